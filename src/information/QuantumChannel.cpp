#include "information/QuantumChannel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "ChannelMath.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "information/Reshape.h"
#include "information/StateVector.h"
#include "Lapack.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace channel_math {
void refuse_kraus(const std::string& code_pos, const std::string& requirement, const std::string& problem) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> " << code_pos << "\n"
     << "\t<Requestment> " << requirement << "\n"
     << "\t<Problem> " << problem << "\n";
  throw std::runtime_error(ss.str());
}

void check_right_list(const std::vector<Matrix>& left, const std::vector<Matrix>& right, const char* code_pos) {
  if (right.empty() || right.size() == left.size()) return;
  refuse_kraus(code_pos, "The right Kraus operators should be as many as the left ones.",
               "Here, there are " + std::to_string(left.size()) + " left and " + std::to_string(right.size()) +
                   " right operators.");
}

const std::vector<Matrix>& partners(const std::vector<Matrix>& left, const std::vector<Matrix>& right) {
  return right.size() == left.size() ? right : left;
}

void for_each_lower_strip(Eigen::Index n, Eigen::Index strip, uint64_t work_per_entry,
                          const std::function<void(Eigen::Index, Eigen::Index)>& f) {
  const Eigen::Index strips = (n + strip - 1) / strip;
  InterruptState* call = current_interrupt_state();
  parallel_for(
      uint64_t(strips),
      [&](uint64_t k0, uint64_t k1) {
        for (uint64_t k = k0; k < k1; ++k) {
          if (interrupted_quietly(call)) return;
          // item 2i is strip i, item 2i + 1 the i-th from the right
          const Eigen::Index s = k % 2 == 0 ? Eigen::Index(k / 2) : strips - 1 - Eigen::Index(k / 2);
          f(s * strip, std::min(n, (s + 1) * strip) - s * strip);
        }
      },
      2, uint64_t(n) * uint64_t(strip) * work_per_entry / 2);
  poll_interrupt();
}

namespace {
// Bytes of the operators a panel of the Choi product stacks (columns of V, and of W with
// a right list): 1024 operators of 5 qubits, 512 of 6. The output is read and written
// once per panel, so panels of many operators keep the products long and the passes over
// it few.
constexpr size_t kChoiPanelBytes = size_t(32) << 20;
constexpr size_t kChoiPanelMin = 64;
// Columns of the output a strip of the Hermitian update takes.
constexpr Eigen::Index kHermitianStrip = 64;

// Columns of the narrowest strip of a polled product: BLAS multiplies such strips at full
// speed, and one takes at most a few tenths of a second (32 columns of a product of two
// 4096 x 4096 matrices on one thread).
constexpr uint64_t kProductStripMin = 32;

// BLAS's leading dimension of a column-major block: its column stride, at least its rows and 1.
template <class M>
blas_int leading(const M& m) {
  return blas_int(std::max<Eigen::Index>({m.outerStride(), m.rows(), Eigen::Index(1)}));
}

// The lower triangle of out += v v†, by strips of columns on the library's threads with a
// poll between strips: a strip's diagonal block by one Hermitian rank-k update, the rows
// below it by one product. Each strip is the same calls whatever the thread count: the
// same bits on any.
void lower_rank_update(Eigen::MatrixXcd& out, const Eigen::MatrixXcd& v) {
  const Eigen::Index n = out.rows();
  const blas_int k = blas_int(v.cols()), ldv = leading(v), ldo = leading(out);
  for_each_lower_strip(n, kHermitianStrip, uint64_t(v.cols()), [&](Eigen::Index c0, Eigen::Index width) {
    const blas_int w = blas_int(width), below = blas_int(n - c0 - width);
    const double real_one = 1;
    const blas_complex one = 1;
    zherk_("L", "N", &w, &k, &real_one, v.data() + c0, &ldv, &real_one, out.data() + c0 + c0 * n, &ldo, 1, 1);
    if (below > 0)
      zgemm_("N", "C", &below, &w, &k, &one, v.data() + c0 + width, &ldv, v.data() + c0, &ldv, &one,
             out.data() + (c0 + width) + c0 * n, &ldo, 1, 1);
  });
}

// The upper triangle of a Hermitian matrix from its lower one, and a real diagonal: the
// matrix is then exactly Hermitian, as its lower triangle says.
void mirror_lower(Eigen::MatrixXcd& m) {
  const Eigen::Index n = m.rows();
  for_each_lower_strip(n, kHermitianStrip, 1, [&](Eigen::Index c0, Eigen::Index width) {
    for (Eigen::Index c = c0; c < c0 + width; ++c) {
      m(c, c) = m(c, c).real();
      m.row(c).tail(n - c - 1) = m.col(c).tail(n - c - 1).adjoint();
    }
  });
}
}  // namespace

Matrix choi_of_kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right, size_t d_out, size_t d_in) {
  check_matrix_size(d_out, d_in);
  Matrix acc(d_out * d_in, d_out * d_in, MatrixKind::UNSET);
  const std::vector<Matrix>& b = partners(left, right);
  // Σ vec(L) vec(B)† as products V W† of the stacked operators' columns, a panel of
  // operators at a time. Without a right list W is V and the sum is Hermitian: its lower
  // triangle is half the work, and the upper one is its mirror image.
  const Eigen::Index n = Eigen::Index(d_out * d_in);
  const bool hermitian = &b == &left;
  const size_t panel =
      std::max(kChoiPanelMin, kChoiPanelBytes / (sizeof(std::complex<double>) * size_t(std::max<Eigen::Index>(n, 1))));
  const SerialBlas serial_blas;
  Eigen::MatrixXcd v, w;
  for (size_t p = 0; p < left.size(); p += panel) {
    poll_interrupt();
    const auto width = Eigen::Index(std::min(panel, left.size() - p));
    v.resize(n, width);
    for (Eigen::Index k = 0; k < width; ++k)
      v.col(k) = Eigen::Map<const Eigen::VectorXcd>(left[p + size_t(k)].dense().data(), n);
    if (hermitian) {
      lower_rank_update(acc.dense(), v);
      continue;
    }
    w.resize(n, width);
    for (Eigen::Index k = 0; k < width; ++k)
      w.col(k) = Eigen::Map<const Eigen::VectorXcd>(b[p + size_t(k)].dense().data(), n);
    polled_product(acc.dense(), v, w, true, true);
  }
  if (hermitian && !left.empty()) mirror_lower(acc.dense());
  return acc;
}

namespace {
// acc += conj(a) ⊗ b over acc's own shape (what lies outside it is dropped), one column
// of `a` at a time: a whole product is d^2 x d^2, a quarter of a second at 6 qubits.
void add_conjugate_kron(Matrix& acc, const Matrix& a, const Matrix& b) {
  Eigen::MatrixXcd& out = acc.dense();
  const Eigen::MatrixXcd& x = a.dense();
  const Eigen::MatrixXcd& y = b.dense();
  const Eigen::Index rb = y.rows(), cb = y.cols();
  for (Eigen::Index j = 0; j < x.cols() && j * cb < out.cols(); ++j) {
    poll_interrupt();
    const Eigen::Index cols = std::min(cb, out.cols() - j * cb);
    for (Eigen::Index i = 0; i < x.rows() && i * rb < out.rows(); ++i) {
      const Eigen::Index rows = std::min(rb, out.rows() - i * rb);
      out.block(i * rb, j * cb, rows, cols) += std::conj(x(i, j)) * y.topLeftCorner(rows, cols);
    }
  }
}
}  // namespace

Matrix superop_of_kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right, size_t d_out,
                        size_t d_in) {
  check_matrix_size(d_out, d_out);
  check_matrix_size(d_in, d_in);
  Matrix acc(d_out * d_out, d_in * d_in, MatrixKind::UNSET);
  const std::vector<Matrix>& b = partners(left, right);
  for (size_t i = 0; i < left.size(); ++i) add_conjugate_kron(acc, left[i], b[i]);
  return acc;
}

void polled_product(Eigen::Ref<Eigen::MatrixXcd> out, const Eigen::Ref<const Eigen::MatrixXcd>& a,
                    const Eigen::Ref<const Eigen::MatrixXcd>& b, bool add, bool b_adjoint) {
  if (out.size() == 0) return;
  const uint64_t per_column = uint64_t(a.rows()) * uint64_t(a.cols());
  // Strips of at least kProductStripMin columns, which BLAS multiplies at full speed.
  const uint64_t strip = std::max<uint64_t>(kProductStripMin, (uint64_t(1) << 24) / std::max<uint64_t>(per_column, 1));
  const blas_int m = blas_int(out.rows()), k = blas_int(a.cols());
  const blas_int lda = leading(a), ldb = leading(b), ldo = leading(out);
  const blas_complex one = 1, beta = add ? 1 : 0;
  const SerialBlas serial_blas;
  InterruptState* call = current_interrupt_state();
  parallel_for(
      uint64_t(out.cols()),
      [&](uint64_t c0, uint64_t c1) {
        for (uint64_t c = c0; c < c1; c += strip) {
          if (interrupted_quietly(call)) return;
          const auto first = Eigen::Index(c);
          const blas_int width = blas_int(std::min(strip, c1 - c));
          // Columns first.. of b, or of b† (rows first.. of b).
          const blas_complex* b_strip = b_adjoint ? b.data() + first : b.data() + first * b.outerStride();
          zgemm_("N", b_adjoint ? "C" : "N", &m, &width, &k, &one, a.data(), &lda, b_strip, &ldb, &beta,
                 out.data() + first * out.outerStride(), &ldo, 1, 1);
        }
      },
      strip, per_column);
  poll_interrupt();
}

Eigen::MatrixXcd kraus_image(const std::vector<Matrix>& left, const std::vector<Matrix>& right,
                             const Eigen::MatrixXcd& rho) {
  const std::vector<Matrix>& b = partners(left, right);
  const Eigen::Index d = rho.rows();
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(d, d), b_rho(d, d);
  for (size_t k = 0; k < left.size(); ++k) {
    polled_product(b_rho, b[k].dense(), rho, false);
    polled_product(out, b_rho, left[k].dense(), true, true);
  }
  return out;
}

Matrix choi_to_superop(const Matrix& choi, size_t d_out, size_t d_in) {
  return Reshuffle(d_out * d_in, d_out * d_in, d_in, d_out, d_in, d_out)(choi);
}

Matrix superop_to_choi(const Matrix& superop, size_t d_out, size_t d_in) {
  return Reshuffle(d_out * d_out, d_in * d_in, d_out, d_out, d_in, d_in)(superop);
}

size_t pauli_qubits(size_t d_out, size_t d_in) {
  const size_t n = qubit_count_of_dim(d_in);
  if (d_out != d_in || d_in < 2 || (size_t(1) << n) != d_in)
    throw std::runtime_error(
        "\nError: \t<Code Pos> : QuantumChannel to_pauli()\n\t<Problem>:Not an n-qubit channel.\n");
  return n;
}
}  // namespace channel_math

using namespace channel_math;

QuantumChannel::QuantumChannel(ChannelRepresentation representation) : m_representation(int(representation)) {}

QuantumChannel::QuantumChannel(ChannelRepresentation representation, const QuantumChannel& other)
    : m_output_dim(other.m_output_dim), m_input_dim(other.m_input_dim), m_representation(int(representation)) {}

void QuantumChannel::unsupported(const char* cls) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> " << cls << " " << cls << "::" << cls << "\n"
     << "\t<Requestment>Supported QuantumChannel representation are Choi, Kraus, Chi, SuperOp, PTM.\n"
     << "\t<Problem> The input other is not in these.\n";
  throw std::runtime_error(ss.str());
}

bool QuantumChannel::is_equal_with(const QuantumChannel& other) const {
  if (m_output_dim != other.m_output_dim || m_input_dim != other.m_input_dim) return false;
  if (m_representation != other.m_representation) {
    std::cerr << "Warrning: QuantumChannel | is_equal_with | This function is just for compare inner data of same type "
                 "QuantumChannel. Returned false.\n";
    return false;
  }
  if (representation() != ChannelRepresentation::KRAUS)
    return static_cast<const Matrix&>(*this) == static_cast<const Matrix&>(other);
  auto same = [](const std::vector<Matrix>& a, const std::vector<Matrix>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  };
  return same(m_left, other.m_left) && same(m_right, other.m_right);
}

void QuantumChannel::check_state(const State& state, const char* cls, const char* requirement) const {
  if (std::pow(2.0, double(state.qubits().size())) != double(m_input_dim)) {
    std::ostringstream ss;
    ss << "\nError: " << "\t<Code Pos> " << cls << " " << cls << "::evolve\n"
       << "\t<Requestment>" << requirement << "\n"
       << "\t<Problem> Here, they are different..\n";
    throw std::runtime_error(ss.str());
  }
}

DensityMatrix QuantumChannel::apply_superop(const Matrix& superop, const State& state) const {
  const Matrix rho = state.get_density_matrix();
  const Matrix v = rho.to_col_vector();
  if (superop.col_total() != v.row_total()) throw_matrix_product_error();
  const Eigen::MatrixXcd& s = superop.dense();
  // By strips of columns, added in column order: the product reads the whole d^2 x d^2
  // matrix, a tenth of a second at 6 qubits. Each strip is one BLAS product, which
  // streams the matrix at the memory's speed.
  Eigen::VectorXcd w = Eigen::VectorXcd::Zero(s.rows());
  const blas_int m = blas_int(s.rows()), lda = blas_int(std::max<Eigen::Index>(s.outerStride(), 1)), inc = 1;
  const blas_complex one = 1;
  const SerialBlas serial_blas;
  for_each_polled_block(size_t(s.cols()), 512, [&](size_t begin, size_t end) {
    const blas_int cols = blas_int(end - begin);
    zgemv_("N", &m, &cols, &one, s.data() + begin * size_t(s.outerStride()), &lda, v.dense().data() + begin, &inc,
           &one, w.data(), &inc, 1);
  });
  return folded(w);
}

DensityMatrix QuantumChannel::folded(const Eigen::VectorXcd& w) const {
  const size_t d = m_output_dim;
  const Reshape fold({static_cast<size_t>(w.size())}, {d, d});
  return DensityMatrix::from_matrix(Matrix(Eigen::Map<const Eigen::MatrixXcd>(w.data(), Eigen::Index(d), Eigen::Index(d))));
}

// ------------------------------------------------------------------ Choi
Choi::Choi(const QuantumChannel& other) : QuantumChannel(ChannelRepresentation::CHOI, other) {
  switch (other.representation()) {
    case ChannelRepresentation::KRAUS: from_kraus(other); break;
    case ChannelRepresentation::CHOI: static_cast<Matrix&>(*this) = static_cast<const Matrix&>(other); break;
    case ChannelRepresentation::SUPEROP: from_superop(other); break;
    case ChannelRepresentation::CHI: from_chi(other); break;
    case ChannelRepresentation::PTM: from_ptm(other); break;
    default: unsupported("Choi");
  }
}

void Choi::from_kraus(const QuantumChannel& other) {
  check_right_list(left_of(other), right_of(other), "Choi Choi::from_kraus");
  static_cast<Matrix&>(*this) = choi_of_kraus(left_of(other), right_of(other), m_output_dim, m_input_dim);
}

void Choi::from_superop(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) = superop_to_choi(other, m_output_dim, m_input_dim);
}

void Choi::from_chi(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) = from_pauli(qubit_count_of_dim(m_input_dim), other);
}

void Choi::from_ptm(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) =
      superop_to_choi(from_pauli(qubit_count_of_dim(m_input_dim), other), m_output_dim, m_input_dim);
}

DensityMatrix Choi::evolve(const State& state) const {
  check_state(state, "Choi", "The count of state's qbits should be same with Choi's input dim.");
  return apply_superop(choi_to_superop(*this, m_output_dim, m_input_dim), state);
}

// ---------------------------------------------------------------- SuperOp
SuperOp::SuperOp(const QuantumChannel& other) : QuantumChannel(ChannelRepresentation::SUPEROP, other) {
  switch (other.representation()) {
    case ChannelRepresentation::KRAUS: from_kraus(other); break;
    case ChannelRepresentation::CHOI: from_choi(other); break;
    case ChannelRepresentation::SUPEROP: static_cast<Matrix&>(*this) = static_cast<const Matrix&>(other); break;
    case ChannelRepresentation::CHI: from_chi(other); break;
    case ChannelRepresentation::PTM: from_ptm(other); break;
    default: unsupported("SuperOp");
  }
}

void SuperOp::from_kraus(const QuantumChannel& other) {
  check_right_list(left_of(other), right_of(other), "SuperOp SuperOp::from_kraus");
  static_cast<Matrix&>(*this) = superop_of_kraus(left_of(other), right_of(other), m_output_dim, m_input_dim);
}

void SuperOp::from_choi(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) = choi_to_superop(other, m_output_dim, m_input_dim);
}

void SuperOp::from_chi(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) =
      choi_to_superop(from_pauli(qubit_count_of_dim(m_input_dim), other), m_output_dim, m_input_dim);
}

void SuperOp::from_ptm(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) = from_pauli(qubit_count_of_dim(m_input_dim), other);
}

DensityMatrix SuperOp::evolve(const State& state) const {
  check_state(state, "SuperOp", "The count of state's qbits should be same with SuperOp's input dim.");
  return apply_superop(*this, state);
}

// -------------------------------------------------------------------- Chi
Chi::Chi(const QuantumChannel& other) : QuantumChannel(ChannelRepresentation::CHI, other) {
  switch (other.representation()) {
    case ChannelRepresentation::KRAUS: from_kraus(other); break;
    case ChannelRepresentation::CHOI: from_choi(other); break;
    case ChannelRepresentation::SUPEROP: from_superop(other); break;
    case ChannelRepresentation::CHI: static_cast<Matrix&>(*this) = static_cast<const Matrix&>(other); break;
    case ChannelRepresentation::PTM: from_ptm(other); break;
    default: unsupported("Chi");
  }
}

void Chi::from_kraus(const QuantumChannel& other) {
  check_right_list(left_of(other), right_of(other), "Chi Chi::from_kraus");
  const size_t n = pauli_qubits(m_output_dim, m_input_dim);
  static_cast<Matrix&>(*this) = to_pauli(n, choi_of_kraus(left_of(other), right_of(other), m_output_dim, m_input_dim));
}

void Chi::from_choi(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) = to_pauli(pauli_qubits(m_output_dim, m_input_dim), other);
}

void Chi::from_superop(const QuantumChannel& other) {
  const size_t n = pauli_qubits(m_output_dim, m_input_dim);
  static_cast<Matrix&>(*this) = to_pauli(n, superop_to_choi(other, m_output_dim, m_input_dim));
}

void Chi::from_ptm(const QuantumChannel& other) {
  const size_t n = pauli_qubits(m_output_dim, m_input_dim);
  static_cast<Matrix&>(*this) = to_pauli(n, superop_to_choi(from_pauli(n, other), m_output_dim, m_input_dim));
}

DensityMatrix Chi::evolve(const State& state) const {
  check_state(state, "Chi", "The count of state's qbits should be same with Chi's input dim.");
  const Matrix choi = from_pauli(qubit_count_of_dim(m_input_dim), *this);
  return apply_superop(choi_to_superop(choi, m_output_dim, m_input_dim), state);
}

// -------------------------------------------------------------------- PTM
PTM::PTM(const QuantumChannel& other) : QuantumChannel(ChannelRepresentation::PTM, other) {
  switch (other.representation()) {
    case ChannelRepresentation::KRAUS: from_kraus(other); break;
    case ChannelRepresentation::CHOI: from_choi(other); break;
    case ChannelRepresentation::SUPEROP: from_superop(other); break;
    case ChannelRepresentation::CHI: from_chi(other); break;
    case ChannelRepresentation::PTM: static_cast<Matrix&>(*this) = static_cast<const Matrix&>(other); break;
    default: unsupported("PTM");
  }
}

void PTM::from_kraus(const QuantumChannel& other) {
  check_right_list(left_of(other), right_of(other), "PTM PTM::from_kraus");
  const size_t n = pauli_qubits(m_output_dim, m_input_dim);
  static_cast<Matrix&>(*this) = to_pauli(n, superop_of_kraus(left_of(other), right_of(other), m_output_dim, m_input_dim));
}

void PTM::from_choi(const QuantumChannel& other) {
  const size_t n = pauli_qubits(m_output_dim, m_input_dim);
  static_cast<Matrix&>(*this) = to_pauli(n, choi_to_superop(other, m_output_dim, m_input_dim));
}

void PTM::from_superop(const QuantumChannel& other) {
  static_cast<Matrix&>(*this) = to_pauli(pauli_qubits(m_output_dim, m_input_dim), other);
}

void PTM::from_chi(const QuantumChannel& other) {
  const size_t n = pauli_qubits(m_output_dim, m_input_dim);
  static_cast<Matrix&>(*this) = to_pauli(n, choi_to_superop(from_pauli(n, other), m_output_dim, m_input_dim));
}

DensityMatrix PTM::evolve(const State& state) const {
  check_state(state, "PTM", "The count of state's qbits should be same with PTM's input dim.");
  return apply_superop(from_pauli(qubit_count_of_dim(m_input_dim), *this), state);
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
