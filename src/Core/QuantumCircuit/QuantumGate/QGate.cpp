#include "Core/QuantumCircuit/QuantumGate/QGate.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "Core/QuantumCircuit/QuantumGate/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Containers.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

namespace {
// Targets each kind acts on; 0 for kinds that take any positive number (BARRIER, GATE_NOP).
size_t target_count(GateType type) {
  const int k = gate_number(type);
  if ((k >= 2 && k <= 23) || type == GateType::MEASURE || type == GateType::ECHO || type == GateType::IDLE) return 1;
  if (k >= 24 && k <= 37) return 2;
  if (type == GateType::TOFFOLI) return 3;
  return 0;
}

// A gate's own checks write no report line: the gate factories report a failure once
// (QGateImplementation::implement), and a gate built directly fails without one, as the
// other checks of its constructor do.
void refuse(const std::string& message) {
  if (!message.empty()) throw std::invalid_argument(message);
}

// The kinds that are no gate on the state take no control (takes_controls), by whichever
// call it comes.
void refuse_control_of(GateType type) {
  if (!takes_controls(type)) throw ArgumentError(fmt::format("Gate {} not support control.", gate_name_of(type)));
}

// A qubit appears once among a gate's targets and controls: a repeat would make the
// kernels read one amplitude as two and silently compute something else.
void refuse_shared_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& controls) {
  refuse(repeated_qubit_message(targets, "gate targets"));
  require_valid_controls(targets, controls);
}

// l^p on the principal branch, the angle of l taken in (-pi, pi]. An eigenvalue on the
// negative real axis takes +pi whatever the sign of its (rounding-sized) imaginary part:
// Z and its dagger, the same operator, differ only in the sign of a zero, and the
// eigenvalues of RX(2 pi) lie on either side of -1 by sin(pi) = 1.2e-16. The axis is
// widened by 512 eps relative to |l| (1.1e-13): that absorbs the decomposition's few ulps
// and the half ulp of a rotation angle itself up to some 1000 rad, and is far below any
// angle a user means to differ from pi.
std::complex<double> principal_power(std::complex<double> l, double p) {
  const double r = std::abs(l);
  const double tol = 512 * std::numeric_limits<double>::epsilon() * r;
  const double im = (l.real() < 0 && std::abs(l.imag()) <= tol) ? std::abs(l.imag()) : l.imag();
  return std::exp(p * std::complex<double>(std::log(r), std::atan2(im, l.real())));
}
}  // namespace

double checked_idle_duration(double d) {
  // The duration is stored as an unsigned 64-bit count: anything outside that range
  // (or not a number) has no defined conversion.
  if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0)
    throw std::invalid_argument(fmt::format("IDLE duration must be a finite number in [0, 2^64), got {}", d));
  return static_cast<double>(static_cast<unsigned long long>(d));
}

QGate::QGate(GateType type, std::vector<size_t> qubits, const std::vector<double>& params)
    : QGate(type, std::move(qubits), {}, params) {}

QGate::QGate(GateType type, std::vector<size_t> targets, std::vector<size_t> controls,
             const std::vector<double>& params)
    : m_params(params) {
  m_name = gate_name_of(type);
  // Built directly, a gate obeys the same counts and ranges as through the factories.
  // GATE_UNDEFINED is the empty placeholder that is filled in later (variational gates);
  // it has no matrix, so it can never be simulated by mistake.
  const bool placeholder = type == GateType::GATE_UNDEFINED;
  if (type == GateType::ORACLE) throw std::invalid_argument("an ORACLE gate is built from its matrix: QOracle");
  const size_t need = target_count(type);
  if (!placeholder && (targets.empty() || (need != 0 && targets.size() != need)))
    throw std::invalid_argument(fmt::format("gate {} acts on {} target qubit{}, got {}", m_name,
                                            need ? std::to_string(need) : "at least 1", need == 1 ? "" : "s",
                                            targets.size()));
  // A Measure gate (the transpiler's form of a measurement) may carry its classical bit.
  const size_t need_params = GateUnitaryMatrix::parameter_count(type);
  if (!placeholder && params.size() != need_params && !(type == GateType::MEASURE && params.size() == 1))
    throw std::invalid_argument(fmt::format("gate {} takes {} parameter{}, got {}", m_name, need_params,
                                            need_params == 1 ? "" : "s", params.size()));
  for (double p : params) refuse(non_finite_message(p, "gate parameter"));
  if (type == GateType::IDLE) checked_idle_duration(params[0]);
  if (!controls.empty()) refuse_control_of(type);
  refuse_shared_qubits(targets, controls);
  m_node_kind = 0;
  m_targets = std::move(targets);
  m_controls = std::move(controls);
  m_gate_type = type;
}

QGate::QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits) {
  // The side must be exactly 2^k (-1 otherwise, and for an empty matrix): a 3x3 matrix on
  // one qubit would be read past its end.
  const int k = exact_log2(static_cast<uint64_t>(matrix.rows()));
  if (matrix.rows() != matrix.cols() || k != static_cast<int>(qubits.size()))
    TARVEX3_ARG_RUNTIME_ERROR_AT("QGate", 44, "QGate", "Oracle gate arg error.");
  require_distinct_qubits(qubits, "oracle qubits");
  require_unitary_on(matrix, qubits.size(), "oracle matrix");
  m_name = gate_name_of(GateType::ORACLE);
  m_targets = std::move(qubits);
  m_gate_type = GateType::ORACLE;
  m_matrix = matrix;
}

QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix) { return QGate(matrix, qubits); }

std::string gate_text(const QGate& g) {
  std::ostringstream os;
  os << "QGate(" << g.name();
  auto list = [&](const char* label, const auto& v) {
    os << ", " << label << "=[";
    for (size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "") << v[i];
    os << "]";
  };
  list("targets", g.targets_ref());
  if (!g.controls_ref().empty()) list("controls", g.controls_ref());
  if (!g.params_ref().empty()) list("params", g.params_ref());
  if (g.is_dagger()) os << ", dagger=True";
  os << ")";
  return os.str();
}

std::vector<size_t> QGate::qubits() const {
  std::vector<size_t> out(m_controls);
  out.insert(out.end(), m_targets.begin(), m_targets.end());
  return out;
}

void refuse_dagger_of(GateType type) {
  if (type == GateType::MEASURE) throw ArgumentError(fmt::format("Gate {} not support dagger.", gate_name_of(type)));
}

QGate QGate::dagger() const {
  QGate g(*this);
  return g.dagger_in_place();
}

QGate& QGate::dagger_in_place() { return set_dagger(!m_dagger); }

QGate& QGate::set_dagger(bool dagger) {
  if (dagger) refuse_dagger_of(m_gate_type);
  m_dagger = dagger;
  return *this;
}

void QGate::refuse_uncontrollable() const { refuse_control_of(m_gate_type); }

QGate QGate::control(const std::vector<size_t>& controls) const {
  QGate g(*this);
  return g.control_in_place(controls);
}

QGate& QGate::control_in_place(const std::vector<size_t>& controls) {
  refuse_uncontrollable();
  require_valid_controls(m_targets, controls);
  m_controls = controls;
  return *this;
}

QGate QGate::add_control(const std::vector<size_t>& qubits) const {
  QGate g(*this);
  return g.add_control_in_place(qubits);
}

QGate& QGate::add_control_in_place(const std::vector<size_t>& qubits) {
  refuse_uncontrollable();
  // Checked first, so a refusal leaves the gate as it was; one the gate holds already as
  // a control stays once.
  require_valid_controls(m_targets, qubits);
  // A gate deep in controlled circuits takes thousands of controls at once: a search of
  // the growing list per control would be quadratic in them.
  constexpr size_t kSearchedControls = 16;
  if (qubits.size() + m_controls.size() <= kSearchedControls) {
    for (size_t q : qubits)
      if (!contains(m_controls, q)) m_controls.push_back(q);
    return *this;
  }
  std::unordered_set<size_t> held(m_controls.begin(), m_controls.end());
  for (size_t q : qubits)
    if (held.insert(q).second) m_controls.push_back(q);
  return *this;
}

namespace {
// Both forms of matrix() refuse a kind without one in the same words.
std::string matrixless_message(const std::string& name, int kind) {
  return fmt::format("QGate::matrix(): {} (kind {}) has no matrix", name, kind);
}
}  // namespace

Eigen::MatrixXcd QGate::matrix_not_expanded() const {
  using GateUnitaryMatrix::get_unitary_matrix;
  const int k = gate_number(m_gate_type);
  if ((k >= 2 && k <= 13) || k == 24 || k == 25 || k == 26 || k == 27 || k == 30 || (k >= 35 && k <= 37) || k == 39)
    return get_unitary_matrix(m_gate_type, {});
  if ((k >= 15 && k <= 23) || k == 28 || k == 29 || (k >= 31 && k <= 34))
    return get_unitary_matrix(m_gate_type, m_params);
  if (m_gate_type == GateType::ORACLE) return m_matrix;
  TARVEX3_ARG_RUNTIME_ERROR_AT("QGate", 193, "matrix_not_expanded", matrixless_message(m_name, k));
}

Eigen::MatrixXcd QGate::matrix_expanded() const {
  const int k = gate_number(m_gate_type);
  if ((k >= 2 && k <= 13) || (k >= 15 && k <= 37) || k == 39)
    return GateUnitaryMatrix::get_unitary_matrix_order(*this, m_params);
  if (m_gate_type == GateType::ORACLE) return GateUnitaryMatrix::get_unitary_matrix_order(*this, {});
  TARVEX3_ARG_RUNTIME_ERROR_AT("QGate", 267, "matrix_expanded", matrixless_message(m_name, k));
}

Eigen::MatrixXcd QGate::matrix(bool expanded) const {
  if (!expanded) return matrix_not_expanded();
  Eigen::MatrixXcd m = GateUnitaryMatrixUtils::get_multi_controlled_unitary(matrix_expanded(), m_controls, m_targets);
  if (m_dagger) m.adjointInPlace();
  return m;
}

QGate QGate::power(double p) const {
  require_finite(p, "power exponent");
  // Barriers, measurements, ECHO and IDLE are no operators: there is nothing to raise.
  if (!has_dense_matrix(m_gate_type)) {
    if (p == 1) return *this;
    throw std::invalid_argument(
        fmt::format("power: {} has no matrix to raise to a power; only its power 1 exists", m_name));
  }
  if (m_targets.size() != 1) {
    if (p == 1) return *this;
    throw std::invalid_argument(fmt::format(
        "power: {} acts on {} target qubits; only a one-target gate can be raised to a power other than 1", m_name,
        m_targets.size()));
  }
  // The target's operator, dagger applied; on the principal branch a controlled power is
  // the power controlled by the same qubits (the identity block stays the identity).
  Eigen::Matrix2cd m = matrix_not_expanded();
  if (m_dagger) m.adjointInPlace();
  // A projector (P0, P1) has no power that is a gate: its zero eigenvalue has no logarithm
  // and no U4 holds a non-unitary matrix.
  if (!is_unitary(m)) {
    if (p == 1) return *this;
    throw std::invalid_argument(
        fmt::format("power: {} is not unitary; only a unitary gate can be raised to a power other than 1", m_name));
  }
  // The eigenvalues' angles come out of the decomposition within a few ulps (about 1e-15
  // rad) and the power multiplies them by p: beyond 2^48 (2.8e14) that error reaches half
  // a radian and no digit of the result is left; from about 1e18 on the eigenvalues'
  // moduli, 1 within rounding, overflow or vanish as well.
  constexpr double kLargestExponent = 281474976710656.0;  // 2^48
  if (std::abs(p) > kLargestExponent)
    throw std::invalid_argument(fmt::format(
        "power: exponent {} is beyond +-2^48 (2.8e14), where the rounding of the gate's eigenvalue angles "
        "(about 1e-15 rad), multiplied by the exponent, leaves nothing of the power",
        p));
  // The Schur form of a unitary is diagonal and its vectors are orthonormal, also where the
  // two eigenvalues coincide (RX(2 pi) = -I, any chain of powers that reaches +-I), so
  // Q diag(l^p) Q^H is the power; a general eigen-solver's vectors are not orthonormal there.
  const Eigen::ComplexSchur<Eigen::Matrix2cd> schur(m);
  const Eigen::Matrix2cd& q = schur.matrixU();
  Eigen::Vector2cd lp;
  for (Eigen::Index i = 0; i < 2; ++i) lp(i) = principal_power(schur.matrixT()(i, i), p);
  const Eigen::Matrix2cd mp = q * lp.asDiagonal() * q.adjoint();
  QGate out = u4_gate_from_unitary(m_targets[0], mp);
  out.m_controls = m_controls;
  return out;
}

bool QGate::operator==(const QGate& other) const {
  if (!(static_cast<const QNodeBase&>(*this) == static_cast<const QNodeBase&>(other))) return false;
  if (m_dagger != other.m_dagger || m_gate_type != other.m_gate_type || m_params != other.m_params) return false;
  if (m_matrix.rows() != other.m_matrix.rows() || m_matrix.cols() != other.m_matrix.cols()) return false;
  return m_matrix == other.m_matrix;
}

}  // namespace Tarvex3
