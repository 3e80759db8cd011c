#include "information/DensityMatrix.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/UnitaryView.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Parallel.h"
#include "DenseEvolution.h"
#include "HermitianEigen.h"
#include "ProjectedStates.h"
#include "information/StateVector.h"
#include "information/Unitary.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace {
Eigen::MatrixXcd zero_state(size_t n) {
  const Eigen::Index d = Eigen::Index(checked_state_dim(n, true));
  Eigen::MatrixXcd rho = Eigen::MatrixXcd::Zero(d, d);
  rho(0, 0) = 1;
  return rho;
}

// (I ⊗ U) ρ (I ⊗ U)† for U on the qubits 0 .. s-1 of ρ. An index of ρ is h·2^s + l, l
// the bits of U's qubits: U acts on every block of 2^s rows, each column on its own, then
// U† on every block of 2^s columns, each row on its own; threads take ranges of columns,
// then of rows, and look for a stop request between blocks of them.
Eigen::MatrixXcd on_low_qubits(const Eigen::MatrixXcd& u, Eigen::MatrixXcd rho) {
  const Eigen::Index d = u.rows(), n = rho.rows();
  const uint64_t work = uint64_t(n) * uint64_t(d);  // multiply-adds per column, or per row
  parallel_for_polled(uint64_t(n), work, [&](uint64_t c0, uint64_t c1) {
    const Eigen::Index c = Eigen::Index(c0), w = Eigen::Index(c1 - c0);
    for (Eigen::Index r = 0; r < n; r += d) rho.block(r, c, d, w) = u * rho.block(r, c, d, w);
  }, 1, uint64_t(n));
  const Eigen::MatrixXcd u_adjoint = u.adjoint();
  parallel_for_polled(uint64_t(n), work, [&](uint64_t r0, uint64_t r1) {
    const Eigen::Index r = Eigen::Index(r0), h = Eigen::Index(r1 - r0);
    for (Eigen::Index c = 0; c < n; c += d) rho.block(r, c, h, d) = rho.block(r, c, h, d) * u_adjoint;
  }, 1, uint64_t(n));
  return rho;
}

[[noreturn]] void refuse_empty() {
  throw std::invalid_argument(
      "\nError:\n\t<Code Pos> DensityMatrix  DensityMatrix::DensityMatrix\n\t<Requirement> The input data shouldn't be "
      "empty, nor hold an empty row.\n\t<Problem> Here, it is empty.\n");
}
}  // namespace

DensityMatrix::DensityMatrix() : DensityMatrix(std::vector<size_t>{0}, Q2Q1Q0) {}

DensityMatrix::DensityMatrix(std::vector<size_t> qubits, State::SystemType type) : State(std::move(qubits), type) {
  m_data = zero_state(m_qubits.size());
  m_kind = MatrixKind::SQUARE;
}

DensityMatrix::DensityMatrix(const State& state) : State(state.qubits(), state.system_type()) {
  switch (state.state_type()) {
    case 0:
      static_cast<Matrix&>(*this) = state.to_matrix();
      break;
    case 1: {
      const Matrix psi = state.to_matrix();
      static_cast<Matrix&>(*this) = psi.matrix_multply_on_left(psi.hermitian_conjugate());
      break;
    }
    default:
      throw std::runtime_error("\nError: \t<Code Pos> : DensityMatrix DensityMatrix::DensityMatrix\n\t<Problem>:Failed convert.\n");
  }
  m_kind = MatrixKind::SQUARE;
}

DensityMatrix::DensityMatrix(std::vector<size_t> qubits, const std::map<size_t, std::map<size_t, element>>& data,
                             State::SystemType type)
    : DensityMatrix(std::move(qubits), type) {
  m_data.setZero();
  for (const auto& [i, row] : data)
    for (const auto& [j, v] : row) set_element(i, j, v);
  validate();
}

DensityMatrix::DensityMatrix(std::vector<size_t> qubits, const std::vector<std::vector<element>>& data,
                             State::SystemType type)
    : DensityMatrix(std::move(qubits), type) {
  m_data.setZero();
  for (size_t i = 0; i < data.size(); ++i)
    for (size_t j = 0; j < data[i].size(); ++j) set_element(i, j, data[i][j]);
  validate();
}

DensityMatrix::DensityMatrix(const std::vector<std::vector<element>>& data) {
  size_t s = data.size();
  if (data.empty()) refuse_empty();
  for (const auto& row : data) {
    if (row.empty()) refuse_empty();
    s = std::max(s, row.size());
  }
  const size_t n = ceil_log2(s);
  m_qubits = descending_qubits(n);
  m_data = zero_state(n);
  m_data(0, 0) = 0;
  m_kind = MatrixKind::SQUARE;
  for (size_t i = 0; i < data.size(); ++i)
    for (size_t j = 0; j < data[i].size(); ++j) set_element(i, j, data[i][j]);
  validate();
}

DensityMatrix::DensityMatrix(const Eigen::MatrixXcd& data) {
  if (data.rows() < 1 && data.cols() < 1) refuse_empty();
  const size_t n = ceil_log2(size_t(std::max(data.rows(), data.cols())));
  m_qubits = descending_qubits(n);
  m_data = zero_state(n);
  m_data(0, 0) = 0;
  m_data.topLeftCorner(data.rows(), data.cols()) = data;
  m_kind = MatrixKind::SQUARE;
  validate();
}

// |0..0><0..0| is always valid: no eigen-decomposition of a 4^n matrix to confirm it.
DensityMatrix::DensityMatrix(size_t n) : DensityMatrix(checked_state_qubits(n, true), Q2Q1Q0) {}

DensityMatrix DensityMatrix::from_matrix(const Matrix& rho) {
  const size_t n = ceil_log2(rho.dim());
  DensityMatrix result(descending_qubits(n), Q2Q1Q0);
  result.m_data.setZero();
  const Eigen::Index r = std::min(result.m_data.rows(), Eigen::Index(rho.row_total()));
  const Eigen::Index c = std::min(result.m_data.cols(), Eigen::Index(rho.col_total()));
  result.m_data.topLeftCorner(r, c) = rho.dense().topLeftCorner(r, c);
  return result;
}

void DensityMatrix::validate() const {
  if (!is_valid())
    throw std::runtime_error(
        "\nError:\n\t<Code Pos> DensityMatrix  DensityMatrix::DensityMatrix\n\t<Problem> The density matrix is invalid\n");
}

void DensityMatrix::repair_dim() {
  const size_t n = m_qubits.size();
  if (std::sqrt(double(dim())) > double(n))
    throw std::runtime_error(
        "\nError:\n\t<Code Pos> DensityMatrix DensityMatrix::repair_dim\n\t<Requstment>matrix dim shouldn't be greater "
        "than std::pow(qbit'num). \n\t<Problem>Here,matrix dim greater than std::pow(qbit'num)..\n");
  const size_t e = checked_state_dim(n, true);
  if (row_total() <= e && col_total() <= e) set_totals(e, e);
}

bool DensityMatrix::is_valid() const {
  element t = 0;
  for (size_t i = 0; i < dim(); ++i) t += at(i, i);
  if (!(std::abs(t.real() - 1) < kAgreeTolerance && std::abs(t.imag()) < kAgreeTolerance)) return false;
  // Rounding leaves the zero eigenvalues of a valid state a little either side of 0;
  // 1e-4, the margin that Choi eigenvalues get relative to their largest entry, decides
  // here as an absolute one, the scale of a trace-1 matrix.
  if (is_hermitian()) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(hermitian_part(), Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) throw_eigen_solver_error();
    return solver.eigenvalues().minCoeff() >= -kAgreeTolerance;
  }
  const EigenDecomposition general = general_eigen(square_part(), false);
  return (general.values.real().array() >= -kAgreeTolerance).all();
}

Eigen::MatrixXcd DensityMatrix::square_part() const {
  const Eigen::Index d = Eigen::Index(std::min(dim(), std::min(row_total(), col_total())));
  return m_data.topLeftCorner(d, d);
}

Eigen::MatrixXcd DensityMatrix::hermitian_part() const {
  const Eigen::MatrixXcd rho = square_part();
  return (rho + rho.adjoint()) / 2.0;
}

std::complex<double> DensityMatrix::purity() const {
  const Eigen::Index d = Eigen::Index(std::min(dim(), std::min(row_total(), col_total())));
  const auto rho = m_data.topLeftCorner(d, d);
  return rho.cwiseProduct(rho.transpose()).sum();
}

DensityMatrix DensityMatrix::evolve(const QCircuit& circuit) const {
  DensityMatrix copy(*this);
  copy.evolve_in_place(circuit, "evolve", true);
  return copy;
}

DensityMatrix& DensityMatrix::update_by_evolve(const QCircuit& circuit) {
  evolve_in_place(circuit, "update_by_evolve", false);
  return *this;
}

void DensityMatrix::evolve_in_place(const QCircuit& circuit, const char* entry, bool scratch) {
  const int n = exact_log2(dim());
  if (n < 0 || row_total() != col_total()) throw_matrix_product_error();
  const UnitaryView view(circuit, size_t(n), entry);
  if (view.span() == 0) return;  // no gate acts on a qubit
  const Projection projection = projection_of(circuit);
  const double before = projection.projects ? m_data.trace().real() : 0;
  // Projectors may leave nothing, which is refused: then the work goes on a copy, and the
  // state stays as it was (unless it is a scratch copy itself).
  Eigen::MatrixXcd projected;
  Eigen::MatrixXcd& rho = projection.projects && !scratch ? (projected = m_data) : m_data;
  // Gate by gate, each entry of ρ takes a few multiply-adds per gate and side; through the
  // circuit's own unitary on its qubits, 2^span. A narrow circuit of many gates takes the
  // second way. The dense column kernels apply gates of any width that have a dense matrix
  // and leave the qubits the circuit does not name alone; for other kinds the circuit's
  // unitary comes from the simulator, column by column.
  const bool narrow = view.span() < view.width() && (size_t(1) << view.span()) < circuit.gate_operations(false).size();
  if (narrow || !conjugate_by_circuit(circuit, rho)) {
    const Eigen::MatrixXcd u = circuit_unitary(view);
    rho = on_low_qubits(u, rho);
  }
  if (projection.projects) {
    rho *= normalising_factor(rho.trace().real(), before, projection, entry);
    if (&rho != &m_data) m_data.swap(rho);
  }
  m_kind = MatrixKind::SQUARE;
}

std::vector<DensityMatrix::element> DensityMatrix::to_statevector() const {
  // Read as is_valid reads it: a pure state has one eigenvalue 1 and the rest 0, each
  // within the tolerance.
  Eigen::VectorXcd psi;
  if (is_hermitian()) {
    // Only the pairs above the tolerance are needed, and a pure state has one: the
    // low-rank path finds it without the whole decomposition.
    const EigenpairsAbove pairs = eigenpairs_above(hermitian_part(), kAgreeTolerance, kAgreeTolerance);
    if (pairs.some_below || pairs.values.size() != 1 || !agree(pairs.values(0), 1)) return {};
    psi = pairs.vectors.col(0);
  } else {
    const EigenDecomposition general = general_eigen(square_part());
    Eigen::Index one = -1;
    for (Eigen::Index i = 0; i < general.values.size(); ++i) {
      const element l = general.values(i);
      if (agree(l, 0)) continue;
      if (!agree(l, 1) || one >= 0) return {};
      one = i;
    }
    if (one < 0) return {};
    psi = general.vectors.col(one);
  }
  psi.normalize();
  return std::vector<element>(psi.data(), psi.data() + psi.size());
}

DensityMatrix DensityMatrix::tensor_product_on_left(const DensityMatrix& other) const {
  const std::set<size_t> mine(m_qubits.begin(), m_qubits.end());
  for (size_t q : other.m_qubits)
    if (mine.count(q))
      throw std::runtime_error(
          "\nError.\n\t<Code Pos>DensityMatrix DensityMatrix::tensor_product_on_left\n\t<Request>Self and other should "
          "be different system,which don't have same qubits.\n\t<Problem>Here,they have some same qubits.\n");
  DensityMatrix result(*this);
  result.m_qubits.insert(result.m_qubits.end(), other.m_qubits.begin(), other.m_qubits.end());
  static_cast<Matrix&>(result) = tensor_product(other);
  result.m_kind = MatrixKind::SQUARE;
  return result;
}

bool DensityMatrix::is_equal_with(const DensityMatrix& other) const {
  return m_qubits == other.m_qubits && static_cast<const Matrix&>(*this) == static_cast<const Matrix&>(other);
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
