#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "ChannelMath.h"
#include "HermitianEigen.h"
#include "information/QuantumChannel.h"
#include "information/Reshape.h"

namespace Tarvex3 {
namespace QuantumInformation {

using namespace channel_math;

namespace {
[[noreturn]] void refuse_dims() {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> Kraus Kraus::push_back\n"
     << "\t<Requestment> Dim of input should be same with existing Kraus.\n"
     << "\t<Problem> Dim of input is different from existing Kraus.\n";
  throw std::runtime_error(ss.str());
}

[[noreturn]] void refuse_lists(const std::string& requirement, const std::string& problem) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> Kraus Kraus::Kraus\n"
     << "\t<Requestment> " << requirement << "\n"
     << "\t<Problem> " << problem << "\n";
  throw std::runtime_error(ss.str());
}

// A d_out x d_in operator is a vector of d_out*d_in entries: other lengths are refused
// with the index-mapping error.
void check_fold(size_t entries, size_t d_out, size_t d_in) { Reshape({entries}, {d_out, d_in}); }

std::vector<Matrix> to_matrices(const std::vector<Eigen::MatrixXcd>& ops) {
  return std::vector<Matrix>(ops.begin(), ops.end());
}

std::string number(double v) {
  std::ostringstream ss;
  ss.precision(15);
  ss << v;
  return ss.str();
}

std::string operator_text(const Matrix& m, const std::string& sep) {
  std::string out = "[ ";
  for (size_t i = 0; i < m.row_total(); ++i) {
    out += "[";
    for (size_t j = 0; j < m.col_total(); ++j) {
      const auto v = m.at(i, j);
      if (j) out += " ";
      out += number(v.real()) + "+" + number(v.imag()) + "j";
    }
    out += "]" + sep;
  }
  return out + "] ";
}
}  // namespace

Kraus::Kraus() : QuantumChannel(ChannelRepresentation::KRAUS) {}

void Kraus::take_lists(const std::vector<Matrix>& left, const std::vector<Matrix>& right) {
  if (!right.empty() && right.size() != left.size())
    refuse_lists("The right Kraus operators should be as many as the left ones.",
                 "Here, there are " + std::to_string(left.size()) + " left and " + std::to_string(right.size()) +
                     " right operators.");
  if (left.empty()) return;
  const size_t rows = left[0].row_total(), cols = left[0].col_total();
  auto check = [&](const Matrix& op, const char* side, size_t k) {
    if (op.row_total() != rows || op.col_total() != cols)
      refuse_lists("Every Kraus operator should have the dims of the first left one (" + std::to_string(rows) + "x" +
                       std::to_string(cols) + ").",
                   std::string("Here, ") + side + " operator " + std::to_string(k) + " is " +
                       std::to_string(op.row_total()) + "x" + std::to_string(op.col_total()) + ".");
  };
  for (size_t k = 0; k < left.size(); ++k) check(left[k], "left", k);
  for (size_t k = 0; k < right.size(); ++k) check(right[k], "right", k);
  m_output_dim = rows;
  m_input_dim = cols;
  m_left = left;
  m_right = right;
}

Kraus::Kraus(const std::vector<Matrix>& left) : Kraus() { take_lists(left, {}); }
Kraus::Kraus(const std::vector<Eigen::MatrixXcd>& left) : Kraus() { take_lists(to_matrices(left), {}); }
Kraus::Kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right) : Kraus() { take_lists(left, right); }
Kraus::Kraus(const std::vector<Eigen::MatrixXcd>& left, const std::vector<Eigen::MatrixXcd>& right) : Kraus() {
  take_lists(to_matrices(left), to_matrices(right));
}
Kraus::Kraus(const Matrix& op) : Kraus() { take_lists({op}, {}); }
Kraus::Kraus(const Eigen::MatrixXcd& op) : Kraus() { take_lists({Matrix(op)}, {}); }

Kraus::Kraus(const QuantumChannel& other) : QuantumChannel(ChannelRepresentation::KRAUS, other) {
  switch (other.representation()) {
    case ChannelRepresentation::KRAUS:
      m_left = left_of(other);
      m_right = right_of(other);
      break;
    case ChannelRepresentation::CHOI: from_choi(other); break;
    case ChannelRepresentation::SUPEROP: from_superop(other); break;
    case ChannelRepresentation::CHI: from_chi(other); break;
    case ChannelRepresentation::PTM: from_ptm(other); break;
    default: unsupported("Kraus");
  }
}

void Kraus::extract_from_choi(const Matrix& choi) {
  const size_t d = choi.dim();
  const size_t d_out = m_output_dim, d_in = m_input_dim;
  Eigen::MatrixXcd dense = Eigen::MatrixXcd::Zero(Eigen::Index(d), Eigen::Index(d));
  const Eigen::Index r = std::min<Eigen::Index>(Eigen::Index(d), Eigen::Index(choi.row_total()));
  const Eigen::Index c = std::min<Eigen::Index>(Eigen::Index(d), Eigen::Index(choi.col_total()));
  dense.topLeftCorner(r, c) = choi.dense().topLeftCorner(r, c);
  // Column j + k*d_out of a vectorised operator is its element (j, k).
  auto fold = [&](const auto& column, std::complex<double> scale) {
    Matrix op(d_out, d_in, MatrixKind::UNSET);
    for (size_t k = 0; k < d_in; ++k)
      for (size_t j = 0; j < d_out; ++j) op.set_element(j, k, scale * column(Eigen::Index(j + k * d_out)));
    return op;
  };
  if (d == 0) {
    // The channel of Kraus(): no eigenvalue to take, so the one zero operator of an
    // all-zero spectrum. Eigen's solvers do not take a 0x0 matrix.
    check_fold(0, d_out, d_in);
    emplace_back(Matrix(d_in, d_in, MatrixKind::UNSET), LEFT);
    return;
  }
  if (choi.is_hermitian()) {
    // A Hermitian matrix (within 1e-4): the eigenpairs of its Hermitian part, eigenvalues
    // taken in ascending modulus as the general solver orders them. Any eigenvalue below
    // -1e-4 leaves only the zero operator.
    check_fold(d, d_out, d_in);
    const EigenpairsAbove pairs = eigenpairs_above((dense + dense.adjoint()) / 2.0, 1e-4);
    if (pairs.some_below) m_left.clear();
    for (Eigen::Index i = 0; i < pairs.values.size(); ++i)
      emplace_back(fold(pairs.vectors.col(i), std::sqrt(pairs.values(i))), LEFT);
    if (m_left.empty()) emplace_back(Matrix(d_in, d_in, MatrixKind::UNSET), LEFT);
    return;
  }
  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
  check_fold(d, d_out, d_in);
  const auto& sigma = svd.singularValues();
  for (Eigen::Index i = 0; i < sigma.size(); ++i) {
    const double s = std::sqrt(sigma(i));
    m_left.push_back(fold(svd.matrixU().col(i), s));
    m_right.push_back(fold(svd.matrixV().col(i), s));
  }
}

void Kraus::from_choi(const QuantumChannel& other) { extract_from_choi(Matrix(other)); }

void Kraus::from_superop(const QuantumChannel& other) {
  extract_from_choi(superop_to_choi(other, m_output_dim, m_input_dim));
}

void Kraus::from_chi(const QuantumChannel& other) {
  extract_from_choi(from_pauli(qubit_count_of_dim(m_input_dim), other));
}

void Kraus::from_ptm(const QuantumChannel& other) {
  extract_from_choi(superop_to_choi(from_pauli(qubit_count_of_dim(m_input_dim), other), m_output_dim, m_input_dim));
}

void Kraus::push_back(const Matrix& op, POS pos) {
  std::vector<Matrix>& list = pos == LEFT ? m_left : m_right;
  if (list.empty()) {
    m_output_dim = op.row_total();
    m_input_dim = op.col_total();
  } else if (op.row_total() != m_output_dim || op.col_total() != m_input_dim) {
    refuse_dims();
  }
  list.push_back(op);
}

void Kraus::emplace_back(const Matrix& op, POS pos) { push_back(op, pos); }

void Kraus::clear() {
  m_output_dim = m_input_dim = 0;
  m_left.clear();
  m_right.clear();
}

bool Kraus::append(const Kraus& other) {
  if (other.m_output_dim != m_output_dim || other.m_input_dim != m_input_dim) refuse_dims();
  const std::vector<Matrix> left = other.m_left, right = other.m_right;
  for (const Matrix& op : left) emplace_back(op, LEFT);
  for (const Matrix& op : right) emplace_back(op, RIGHT);
  return true;
}

std::string Kraus::to_string(bool line_breaks) const {
  const std::string sep = line_breaks ? "\n" : " ";
  const std::string nl = line_breaks ? "\n" : "";
  std::string left, right;
  for (const Matrix& op : m_left) left += operator_text(op, sep) + sep;
  for (size_t k = 0; k < m_right.size(); ++k)
    right += operator_text(m_right[k], sep) + (k + 1 < m_right.size() ? " " : "") + sep;
  auto block = [&](const std::string& label, const std::string& body) { return "[" + label + nl + body + "]" + nl; };
  return block("Kraus:", block("Kraus_left:", left) + block("Kraus_right:", right));
}

DensityMatrix Kraus::evolve(const State& state) const {
  check_state(state, "Kraus", "The count of state's qbits should be same with Kraus's input dim.");
  const size_t d = m_input_dim;
  auto fits = [&](const Matrix& op) { return op.row_total() == m_output_dim && op.col_total() == d; };
  // vec(B ρ L†) = (conj(L) ⊗ B) vec(ρ): the sum of the operators' images is the superoperator's
  // image, without the d^2 x d^2 superoperator. Operators of another shape (dimensions reset by
  // push_back into an empty list) add their Kronecker products over the input space only, which
  // has no such form.
  if (!std::all_of(m_left.begin(), m_left.end(), fits) || !std::all_of(m_right.begin(), m_right.end(), fits))
    return apply_superop(superop_of_kraus(m_left, m_right, d, d), state);
  const Matrix rho = state.get_density_matrix();
  if (rho.row_total() != d || rho.col_total() != d) throw_matrix_product_error();
  // The image lives in the input space: a channel whose output dimension differs is refused
  // as its column-stacked image would be, by the index mapping.
  const Reshape fold({d * d}, {m_output_dim, m_output_dim});
  return DensityMatrix::from_matrix(Matrix(kraus_image(m_left, m_right, rho.dense())));
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
