/*
 * Holds an n-qubit pure state as a column of 2^n amplitudes and runs circuits on it. The
 * constructors fix the qubit list first, taken from the caller or deduced from the data, then
 * allocate a zeroed column and fill it. Those that deduce the qubits also normalise, while those
 * given a list keep the amplitudes as passed. Evolution works on a copy held by
 * StateVectorEvolution, which is then moved out as a new state or swapped into the existing one.
 */
#include "information/StateVector.h"

#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Parallel.h"
#include "information/Unitary.h"
#include "ProjectedStates.h"

namespace Tarvex3 {
namespace QuantumInformation {

// Counts down from n - 1, so 3 qubits give {2, 1, 0} and n = 0 gives an empty list.
std::vector<size_t> descending_qubits(size_t n) {
  std::vector<size_t> q(n);
  for (size_t i = 0; i < n; ++i) q[i] = n - 1 - i;
  return q;
}

size_t checked_state_dim(size_t n, bool square) {
  // Shifting a 64-bit value by 64 or more is undefined, so such counts are refused before 2^n is
  // formed.
  if (n >= 64)
    throw MemoryLimitError("a state of " + std::to_string(n) + " qubits cannot be held (2^n does not fit in 64 bits)");
  const size_t dim = size_t(1) << n;
  // For 3 qubits this checks 8 x 1, or 8 x 8 when square is set.
  check_matrix_size(dim, square ? dim : 1);
  return dim;
}

std::vector<size_t> checked_state_qubits(size_t n, bool square) {
  // Checked before the list is built, so an oversized n is refused without first allocating n
  // entries.
  checked_state_dim(n, square);
  return descending_qubits(n);
}

namespace {
[[noreturn]] void refuse_empty(const char* what) {
  std::ostringstream ss;
  ss << "\nError: \t<Code Pos> : StateVector StateVector::StateVector\n\t<Requirement>: The input " << what
     << " shouldn't be empty.\n\t<Problem>:Here, it is empty.\n";
  throw std::invalid_argument(ss.str());
}
}  // namespace

// Replaces the whole column with zeros, so it must run before any amplitude is set; entries the
// caller leaves out then stay zero.
void StateVector::init_amplitudes(size_t qubit_count) {
  m_data = Eigen::VectorXcd::Zero(Eigen::Index(checked_state_dim(qubit_count, false)));
  m_kind = MatrixKind::COLUMN_VECTOR;
}

StateVector::StateVector() : StateVector(size_t(1)) {}

StateVector::StateVector(std::vector<size_t> qubits, State::SystemType type) : State(std::move(qubits), type) {
  init_amplitudes(m_qubits.size());
  m_data(0, 0) = 1;
}

StateVector::StateVector(std::vector<size_t> qubits, std::map<size_t, amplitude> data, State::SystemType type)
    : State(std::move(qubits), type) {
  init_amplitudes(m_qubits.size());
  for (const auto& [k, a] : data) set_vector_element(k, a);
}

StateVector::StateVector(std::vector<size_t> qubits, std::vector<amplitude> data, State::SystemType type)
    : State(std::move(qubits), type) {
  init_amplitudes(m_qubits.size());
  for (size_t k = 0; k < data.size(); ++k) set_vector_element(k, data[k]);
}

StateVector::StateVector(std::map<size_t, amplitude> data) {
  if (data.empty()) refuse_empty("map");
  const size_t largest = data.rbegin()->first;
  // largest + 1 would wrap to zero here, so asking for 64 qubits makes checked_state_dim throw
  // instead.
  if (largest == std::numeric_limits<size_t>::max()) checked_state_dim(64, false);
  // The smallest n whose 2^n covers the highest index: a largest key of 5 gives ceil_log2(6) = 3,
  // hence 8 amplitudes.
  const size_t n = ceil_log2(largest + 1);
  m_qubits = descending_qubits(n);
  init_amplitudes(n);
  for (const auto& [k, a] : data) set_vector_element(k, a);
  update_by_normalize();
}

StateVector::StateVector(std::vector<amplitude> data) {
  if (data.empty()) refuse_empty("amplitude list");
  // A length that is not a power of two is padded with zeros: 3 amplitudes give n = 2 and a fourth
  // entry of 0.
  const size_t n = ceil_log2(data.size());
  m_qubits = descending_qubits(n);
  init_amplitudes(n);
  for (size_t k = 0; k < data.size(); ++k) set_vector_element(k, data[k]);
  update_by_normalize();
}

// Goes through the list constructor, so an empty vector is refused and the amplitudes are
// normalised.
StateVector::StateVector(const Eigen::VectorXcd& data)
    : StateVector(std::vector<amplitude>(data.data(), data.data() + data.size())) {}

StateVector::StateVector(size_t n) : StateVector(checked_state_qubits(n, false), Q2Q1Q0) {}

void StateVector::repair_dim() {
  const size_t n = m_qubits.size();
  if (std::sqrt(double(dim())) > double(n)) {
    std::cerr << "Warring.\n\t<Code Pos>StateVector StateVector::repair_dim\n\t<Problem>Here,matrix dim greater than "
                 "std::pow(qbit'num)..\n\t<Result> Do nothing.\n";
    return;
  }
  const size_t x = checked_state_dim(n, false);
  if (row_total() <= x && col_total() <= 1) set_totals(x, 1);
}

Matrix StateVector::get_density_matrix() const {
  Matrix rho = matrix_multply_on_left(hermitian_conjugate());
  rho.set_kind(MatrixKind::SQUARE);
  return rho;
}

// For a pure state Tr(rho^2) is the square of the summed |a|^2, so no density matrix is built. A
// normalised state gives 1; unnormalised amplitudes 1 and 1 give 2 * 2 = 4. With no amplitudes the
// sum stays 0 after the warning.
std::complex<double> StateVector::purity() const {
  if (dim() == 0)
    std::cerr << "Warring.\n\t<Code Pos>StateVector StateVector::purity\n\t<Problem>Here,size()<1 . The state vector "
                 "is {}.\n\t<Result> Returned (0,0).\n";
  std::complex<double> s = 0;
  for (size_t k = 0; k < dim(); ++k) {
    const std::complex<double> a(std::abs(at(k)), 0);
    s += a * a;
  }
  return s * s;
}

bool StateVector::is_valid() const {
  const std::complex<double> v = L2();
  return std::abs(v.real() - 1) < kAgreeTolerance && std::abs(v.imag()) < kAgreeTolerance;
}

StateVector StateVector::normalize() const {
  StateVector copy(*this);
  copy.update_by_normalize();
  return copy;
}

StateVector& StateVector::update_by_normalize() {
  const std::complex<double> z = L2();
  if (row_total() == 0 || col_total() == 0) return *this;
  m_data /= z;
  return *this;
}

StateVector StateVector::evolve(const QCircuit& circuit) const {
  StateVectorEvolution evolution(*this, "evolve");
  evolution.apply(circuit);
  return std::move(evolution).result();
}

// The circuit runs on a copy, so if apply throws, this state keeps its old amplitudes.
StateVector& StateVector::update_by_evolve(const QCircuit& circuit) {
  StateVectorEvolution evolution(*this, "update_by_evolve");
  evolution.apply(circuit);
  StateVector evolved = std::move(evolution).result();
  m_data.swap(evolved.m_data);  // the old amplitudes go with `evolved`
  m_kind = MatrixKind::COLUMN_VECTOR;
  return *this;
}

StateVectorEvolution::StateVectorEvolution(const StateVector& state, const char* entry) : m_entry(entry) {
  m_state.m_qubits = state.m_qubits;
  m_state.m_system_type = state.m_system_type;
  copy_dense_storage(state.m_data.data(), Eigen::Index(state.dim()), 1, m_state.m_data);
  m_state.m_kind = MatrixKind::COLUMN_VECTOR;
}

void StateVectorEvolution::apply(const QCircuit& circuit) {
  // Amplitude k belongs to basis index k, so the circuit's qubit q is bit q and the
  // qubits it leaves alone keep their bits: the simulator's layout. Its kernels run on
  // these amplitudes where they lie, lent to a simulator for the call.
  Eigen::MatrixXcd& amplitudes = m_state.m_data;
  // The qubit count comes from the number of amplitudes, not from m_qubits; a negative result
  // means that number is not a power of two.
  const int n = exact_log2(size_t(amplitudes.size()));
  if (n < 0) throw_matrix_product_error();
  const UnitaryView view(circuit, size_t(n), m_entry);
  if (view.span() == 0) return;  // no gate acts on a qubit
  const Projection projection = projection_of(circuit);
  // Must be read before evolve, which overwrites the amplitudes in place; it is needed only when
  // the circuit projects.
  const double before = projection.projects ? amplitudes.squaredNorm() : 0;
  CPUQVM<double> qvm;
  qvm.state().set_qubits_num(size_t(n));
  qvm.state().lend_amplitudes(amplitudes.data(), size_t(amplitudes.size()));
  qvm.evolve(circuit);
  if (!projection.projects) return;
  // The factor applies to the squared norm, so the amplitudes take its square root.
  amplitudes *= std::sqrt(normalising_factor(amplitudes.squaredNorm(), before, projection, m_entry));
}

// Callable only on an rvalue, because it moves the state out and leaves the evolution spent.
StateVector StateVectorEvolution::result() && { return std::move(m_state); }

StateVector StateVector::tensor_on_left(const StateVector& other) const {
  const std::set<size_t> mine(m_qubits.begin(), m_qubits.end());
  for (size_t q : other.m_qubits)
    if (mine.count(q))
      throw std::runtime_error(
          "\nError.\n\t<Code Pos>StateVector StateVector::tensor_on_left\n\t<Request>Self and other should be different "
          "system,which don't have same qubits.\n\t<Problem>Here,they have some same qubits.\n");
  StateVector result(*this);
  // Assigns only the Matrix part, so the qubit list copied from this state survives and the
  // other's qubits can be appended after it.
  static_cast<Matrix&>(result) = tensor_product(other);
  result.m_kind = MatrixKind::COLUMN_VECTOR;
  result.m_qubits.insert(result.m_qubits.end(), other.m_qubits.begin(), other.m_qubits.end());
  return result;
}

// The order of the qubits counts, so {1, 0} and {0, 1} differ even with equal amplitudes; the
// system type is not compared.
bool StateVector::is_equal_with(const StateVector& other) const {
  return m_qubits == other.m_qubits && static_cast<const Matrix&>(*this) == static_cast<const Matrix&>(other);
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
