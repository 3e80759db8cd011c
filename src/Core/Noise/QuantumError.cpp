#include "Core/Noise/QuantumError.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/Noise/NoiseUtils.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Random.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

using NoiseUtils::operator*;

namespace {

NoiseMatrix scaled(const NoiseMatrix& m, double factor) {
  NoiseMatrix out(m);
  for (auto& z : out) z *= factor;
  return out;
}

// Shared by every error's Pauli draw on this thread.
std::mt19937_64& error_circuit_engine() {
  thread_local ForkSafeEngine engine;
  return thread_engine(engine.get());
}

// The Pauli strings an error draws from on `qubits`: its own, or a one-qubit error's
// tensored with itself on two qubits (held in `tensored`).
const PauliOps& pauli_strings(const QuantumError& error, const std::vector<size_t>& qubits, PauliOps& tensored) {
  // A Kraus-form error has no Pauli strings to draw from (its map is empty).
  if (error.m_error_type != NoiseOpType::PAULI_OPS || error.m_ops.empty())
    TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, "error_circuit",
                                 "error_circuit needs an error in Pauli form; a Kraus-form error is applied "
                                 "through error_karus.");
  const size_t n = qubits.size();
  if (n == 2) {
    if (error.m_qubit_num == 1) {
      tensored = NoiseUtils::tensor_map(error.m_ops, error.m_ops);
      return tensored;
    }
    if (error.m_qubit_num != 2)
      TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, "error_circuit", "single gate quantum error qubits != 1.");
  } else if (n == 1) {
    if (error.m_qubit_num != 1)
      TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, "error_circuit", "single gate quantum error qubits != 1.");
  } else {
    TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, "error_circuit",
                      "quantum error acts on 1 or 2 qubits, not " << n << ".");
  }
  return error.m_ops;
}

// A string's X/Y/Z gates on the listed qubits; I letters add nothing.
std::vector<QGate> pauli_gates(const std::string& key, const std::vector<size_t>& qubits) {
  if (key.size() != qubits.size())
    TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, "error_circuit", "error_ops and qubits error.");
  std::vector<QGate> gates;
  for (size_t i = 0; i < key.size(); ++i) {
    switch (key[i]) {
      case 'X': gates.push_back(X(qubits[i])); break;
      case 'Y': gates.push_back(Y(qubits[i])); break;
      case 'Z': gates.push_back(Z(qubits[i])); break;
      default: break;
    }
  }
  return gates;
}

// The Pauli draw: one string chosen by weight, in the map's iteration order.
std::vector<QGate> draw_pauli_gates(const QuantumError& error, const std::vector<size_t>& qubits) {
  PauliOps tensored;
  const PauliOps& ops = pauli_strings(error, qubits, tensored);
  std::vector<double> weights;
  weights.reserve(ops.size());
  for (const auto& [key, p] : ops) weights.push_back(p);
  const size_t index = weighted_random_index(error_circuit_engine(), weights);
  auto it = ops.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  return pauli_gates(it->first, qubits);
}

// A Kraus list that describes a channel: one- or two-qubit matrices of one size, finite,
// and trace preserving (sum of K^dagger K = I within 1e-6). Anything else would give
// probabilities that do not add up, or be read out of bounds by the backend.
void require_channel(const KarusMatrices& matrices) {
  const size_t entries = matrices.front().size();
  if (entries != 4 && entries != 16)
    throw std::invalid_argument(fmt::format("Kraus matrices must be 2x2 or 4x4, got {} entries", entries));
  const Eigen::Index d = entries == 4 ? 2 : 4;
  Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(d, d);
  for (const auto& m : matrices) {
    require_finite(m, "Kraus matrix entry");
    const auto k = NoiseUtils::as_matrix(m);
    sum += k.adjoint() * k;
  }
  const double off = (sum - Eigen::MatrixXcd::Identity(d, d)).cwiseAbs().maxCoeff();
  if (!(off <= 1e-6))
    throw std::invalid_argument(fmt::format(
        "Kraus matrices must be trace preserving (sum of K^dagger K = I within 1e-6), off by {:.3g}", off));
}

}  // namespace

QuantumError::QuantumError(const KarusMatrices& matrices)
    : m_qubit_num(NoiseUtils::get_karus_error_qubit_num(matrices)),
      m_error_type(NoiseOpType::KARUS_MATRICES),
      m_karus_matrices(matrices) {
  require_channel(matrices);
}

void QuantumError::set_karus_matrices(const KarusMatrices& matrices) {
  if (!matrices.empty()) {
    NoiseUtils::get_karus_error_qubit_num(matrices);
    require_channel(matrices);
    const size_t entries = m_qubit_num == 2 ? 16 : 4;
    if (matrices.front().size() != entries)
      throw std::invalid_argument(fmt::format("a {}-qubit error needs Kraus matrices of {} entries, got {}",
                                              m_qubit_num, entries, matrices.front().size()));
  } else if (m_error_type != NoiseOpType::PAULI_OPS) {
    throw std::invalid_argument("a Kraus-form error needs at least one Kraus matrix");
  }
  m_karus_matrices = matrices;
}

QuantumError::QuantumError(const PauliOps& ops) {
  if (ops.empty()) throw ArgumentError("quantum error ops is empty.");
  for (const auto& [key, p] : ops)
    for (char c : key)
      if (c != 'X' && c != 'Y' && c != 'Z' && c != 'I') TARVEX3_ARG_RUNTIME_ERROR("quantum error ops in [X, Y, Z, I]");
  // The map is a probability distribution over Pauli strings.
  double total = 0;
  for (const auto& [key, p] : ops) {
    if (!std::isfinite(p) || p < 0)
      throw std::invalid_argument(fmt::format("Pauli error probabilities must be finite and non-negative, got {} for {}", p, key));
    total += p;
  }
  if (!(std::abs(total - 1.0) <= 1e-6))
    throw std::invalid_argument(fmt::format("Pauli error probabilities must sum to 1 (within 1e-6), got {}", total));
  // The qubit count comes from the keys; keys of different lengths would make it depend
  // on the map's iteration order and fail later, at random, in the draw.
  const size_t length = ops.begin()->first.size();
  for (const auto& [key, p] : ops)
    if (key.size() != length)
      TARVEX3_ARG_RUNTIME_ERROR("quantum error ops must all have the same length, found " << length << " and " << key.size()
                                                                                  << ".");
  // An error acts on one qubit or two, as the Kraus form's 2x2 and 4x4 matrices do: a
  // wider one would be refused by every noise model and error circuit only once used.
  if (length != 1 && length != 2)
    throw std::invalid_argument(fmt::format(
        "Pauli strings must have 1 or 2 letters (an error acts on one or two qubits), got {} letters", length));
  m_ops = ops;
  m_qubit_num = length;
  m_error_type = NoiseOpType::PAULI_OPS;
}

KarusMatrices QuantumError::two_qubit_karus_matrices() const {
  return NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices);
}

namespace {
// A tensor product of two one-qubit errors is a two-qubit one, the widest error a gate kind
// takes: a wider operand would make an error that no model accepts.
void require_one_qubit_operands(const QuantumError& a, const QuantumError& b) {
  if (a.m_qubit_num != 1 || b.m_qubit_num != 1) throw ArgumentError("tensor qubit num error");
}
}  // namespace

QuantumError QuantumError::tensor(const QuantumError& other) const {
  require_one_qubit_operands(*this, other);
  if (m_error_type != other.m_error_type) throw ArgumentError("tensor error_type error");
  switch (m_error_type) {
    case NoiseOpType::KARUS_MATRICES:
      return QuantumError(NoiseUtils::get_tensor_matrices(m_karus_matrices, other.m_karus_matrices));
    case NoiseOpType::PAULI_OPS:
      return QuantumError(NoiseUtils::tensor_map(m_ops, other.m_ops));
  }
  TARVEX3_ARG_RUNTIME_ERROR("NoiseOpType error.");
}

void QuantumError::tensor_inplace() {
  require_one_qubit_operands(*this, *this);
  switch (m_error_type) {
    case NoiseOpType::KARUS_MATRICES:
      *this = QuantumError(NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices));
      return;
    case NoiseOpType::PAULI_OPS:
      *this = QuantumError(NoiseUtils::tensor_map(m_ops, m_ops));
      return;
  }
  TARVEX3_ARG_RUNTIME_ERROR("NoiseOpType error.");
}

namespace {

// The Kraus operators a product multiplies. An error built from Pauli strings carries none,
// and the product used to leave it out as if it were no error at all: a one-qubit one
// gets sqrt(p) P per string, as the factories give theirs. A two-qubit one is refused,
// since its letters follow the gate's qubit order and Kraus operators the qubits' numbers.
KarusMatrices product_operators(const QuantumError& error, const char* what) {
  if (!error.m_karus_matrices.empty() || error.m_error_type != NoiseOpType::PAULI_OPS) return error.m_karus_matrices;
  if (error.m_qubit_num != 1)
    throw ArgumentError(std::string(what) +
                        " needs Kraus operators, and a two-qubit error in Pauli form has none: build it from Kraus "
                        "matrices");
  KarusMatrices out;
  for (const auto& [letter, p] : error.m_ops) {
    const NoiseMatrix& pauli = letter == "X"   ? PAULI_X_MATRIX
                               : letter == "Y" ? PAULI_Y_MATRIX
                               : letter == "Z" ? PAULI_Z_MATRIX
                                               : PAULI_I_MATRIX;
    out.push_back(scaled(pauli, std::sqrt(p)));
  }
  return out;
}

}  // namespace

QuantumError QuantumError::compose(const QuantumError& other) const {
  if (m_qubit_num != other.m_qubit_num) throw ArgumentError("compose qubit num error");
  return QuantumError(NoiseUtils::get_compose_karus_matrices(product_operators(*this, "compose"),
                                                             product_operators(other, "compose")));
}

QuantumError QuantumError::expand(const QuantumError& other) const {
  if (m_qubit_num != 1 || other.m_qubit_num != 1) throw ArgumentError("expand qubit num error");
  return QuantumError(NoiseUtils::get_compose_karus_matrices(product_operators(other, "expand"),
                                                             product_operators(*this, "expand")));
}

void QuantumError::compose_inplace() {
  const KarusMatrices operators = product_operators(*this, "compose_inplace");
  *this = QuantumError(NoiseUtils::get_compose_karus_matrices(operators, operators));
}

// The in-place form takes what expand takes: one-qubit errors only.
void QuantumError::expand_inplace() { *this = expand(*this); }

QCircuit QuantumError::error_circuit(const std::vector<size_t>& qubits) const {
  const std::vector<QGate> gates = draw_pauli_gates(*this, qubits);
  QCircuit circuit;
  for (const auto& gate : gates) circuit.append_gate(gate);
  return circuit;
}

std::vector<std::pair<double, std::vector<QGate>>> QuantumError::pauli_branches(
    const std::vector<size_t>& qubits) const {
  PauliOps tensored;
  const PauliOps& ops = pauli_strings(*this, qubits, tensored);
  std::vector<std::pair<double, std::vector<QGate>>> out;
  out.reserve(ops.size());
  for (const auto& [key, p] : ops) out.emplace_back(p, pauli_gates(key, qubits));
  return out;
}

Karus QuantumError::error_karus(const std::vector<size_t>& qubits) const {
  // One node per error: a one-qubit error on two qubits acts on each of them; any other
  // mismatch would hand the backend matrices of the wrong size.
  const size_t n = qubits.size();
  if (n == 2 && m_qubit_num == 1) return Karus(qubits, two_qubit_karus_matrices());
  if (n != 1 && n != 2) TARVEX3_ARG_RUNTIME_ERROR("quantum error acts on 1 or 2 qubits, not " << n << ".");
  if (m_qubit_num != n) TARVEX3_ARG_RUNTIME_ERROR("single gate quantum error qubits != 1.");
  return Karus(qubits, m_karus_matrices);
}

// Factories ---------------------------------------------------------------------------

namespace {

void require_probability(const char* function, const char* name, double p) {
  if (!(p >= 0.0 && p <= 1.0))
    TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, function,
                      function << ": " << name << " must lie in [0, 1], got " << fmt::format("{}", p) << ".");
}

QuantumError single_pauli_error(const char* letter, const NoiseMatrix& pauli, double p) {
  QuantumError error(PauliOps{{letter, p}, {"I", 1.0 - p}});
  error.set_karus_matrices({scaled(PAULI_I_MATRIX, std::sqrt(1.0 - p)), scaled(pauli, std::sqrt(p))});
  return error;
}

}  // namespace

QuantumError pauli_x_error(double p) {
  require_probability(__func__, "probability", p);
  return single_pauli_error("X", PAULI_X_MATRIX, p);
}

QuantumError pauli_y_error(double p) {
  require_probability(__func__, "probability", p);
  return single_pauli_error("Y", PAULI_Y_MATRIX, p);
}

QuantumError pauli_z_error(double p) {
  require_probability(__func__, "probability", p);
  return single_pauli_error("Z", PAULI_Z_MATRIX, p);
}

QuantumError depolarizing_error(double p) {
  require_probability(__func__, "probability", p);
  const double quarter = p / 4;
  const double identity = 1 - 3 * quarter;
  QuantumError error(PauliOps{{"X", quarter}, {"Y", quarter}, {"Z", quarter}, {"I", identity}});
  const double s = std::sqrt(quarter);
  error.set_karus_matrices({scaled(PAULI_I_MATRIX, std::sqrt(identity)), scaled(PAULI_X_MATRIX, s),
                            scaled(PAULI_Y_MATRIX, s), scaled(PAULI_Z_MATRIX, s)});
  return error;
}

QuantumError amplitude_damping_error(double gamma) {
  require_probability(__func__, "gamma", gamma);
  return QuantumError(KarusMatrices{{1.0, 0.0, 0.0, std::sqrt(1.0 - gamma)}, {0.0, std::sqrt(gamma), 0.0, 0.0}});
}

QuantumError phase_damping_error(double lambda) {
  require_probability(__func__, "lambda", lambda);
  return pauli_z_error((1.0 - std::sqrt(1.0 - lambda)) / 2.0);
}

QuantumError decoherence_error(double T1, double T2, double t) {
  // T2 > 2 T1 would give the dephasing part a negative weight; NaNs fail every test here.
  if (!(T1 > 0.0 && T2 > 0.0 && T2 <= 2.0 * T1 && t >= 0.0 && std::isfinite(t)))
    TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumError", __LINE__, __func__,
                      fmt::format("decoherence_error: need T1 > 0, 0 < T2 <= 2 * T1 and a finite t >= 0, got "
                                  "T1 = {}, T2 = {}, t = {}.",
                                  T1, T2, t));
  const double p = 1.0 - std::exp(-t / T1);
  const NoiseMatrix a0 = {1.0, 0.0, 0.0, std::sqrt(1.0 - p)};
  const NoiseMatrix a1 = {0.0, std::sqrt(p), 0.0, 0.0};
  // t / T2 - t / (2 T1) is inf - inf once t is past the times' range by 1e308 (or the
  // times are subnormal): the dephasing rate 1/T2 - 1/(2 T1) is then positive unless
  // T2 = 2 T1, and the exponent is +inf or 0.
  double exponent = t / T2 - t / (2.0 * T1);
  if (std::isnan(exponent)) exponent = T2 / T1 < 2.0 ? std::numeric_limits<double>::infinity() : 0.0;
  const double g = (1.0 - std::exp(-exponent)) * 0.5;
  const NoiseMatrix b0 = scaled(PAULI_I_MATRIX, std::sqrt(1.0 - g));
  const NoiseMatrix b1 = scaled(PAULI_Z_MATRIX, std::sqrt(g));
  return QuantumError(KarusMatrices{a0 * b0, a0 * b1, a1 * b0, a1 * b1});
}

}  // namespace Tarvex3
