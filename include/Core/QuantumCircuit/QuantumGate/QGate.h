#pragma once
// The gate value: kind, qubits, real parameters, dagger flag and, for ORACLE gates,
// the dense matrix. Copies are deep; there is no virtual interface.
#include <Eigen/Dense>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3 {

/// Leading part shared by gates and measurement nodes.
struct QNodeBase {
  std::string m_name = "unknown";
  int32_t m_node_kind = 0;  // 0 gate, 1 measurement
  std::vector<size_t> m_targets;
  std::vector<size_t> m_controls;
  std::vector<size_t> m_reserved;  // never filled; kept so copies carry it

  bool operator==(const QNodeBase&) const = default;
};

class QGate : public QNodeBase {
 public:
  QGate(GateType type, std::vector<size_t> qubits, const std::vector<double>& params);
  QGate(GateType type, std::vector<size_t> targets, std::vector<size_t> controls,
        const std::vector<double>& params);
  /// ORACLE gate on `qubits` holding `matrix` (its bit k belongs to the k-th qubit).
  QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits);

  GateType gate_type() const { return m_gate_type; }
  std::string name() const { return m_name; }
  bool is_dagger() const { return m_dagger; }
  std::vector<double> parameters() const { return m_params; }
  std::vector<size_t> target_qubits() const { return m_targets; }
  std::vector<size_t> control_qubits() const { return m_controls; }
  /// Controls first, then targets, each in stored order.
  std::vector<size_t> qubits() const;
  size_t qubits_num() const { return m_targets.size() + m_controls.size(); }

  // Cheap read access for hot paths (kernels, fusion) that must not copy.
  const std::vector<size_t>& targets_ref() const { return m_targets; }
  const std::vector<size_t>& controls_ref() const { return m_controls; }
  const std::vector<double>& params_ref() const { return m_params; }
  const Eigen::MatrixXcd& oracle_matrix() const { return m_matrix; }

  // A Measure gate has no adjoint: dagger(), dagger_in_place() and set_dagger(true) refuse
  // it (refuse_dagger_of) as the control calls refuse it.
  QGate dagger() const;
  QGate& dagger_in_place();
  QGate& set_dagger(bool dagger);
  void clear_control() { m_controls.clear(); }

  // Every control call refuses the kinds that take no control (takes_controls: BARRIER,
  // Measure, ECHO, IDLE) with "Gate <name> not support control.", then the controls that
  // require_valid_controls refuses (a qubit listed twice, a target), before anything
  // changes. One qubit q is the list {q}. (control_in_place has no one-qubit overload:
  // control_in_place({}) must stay the empty list.)

  /// Controls replaced by `controls`, in their order.
  QGate control(const std::vector<size_t>& controls) const;
  QGate& control_in_place(const std::vector<size_t>& controls);
  QGate control(size_t q) const { return control(std::vector<size_t>{q}); }
  /// Appends each qubit unless the gate holds it already as a control.
  QGate add_control(const std::vector<size_t>& qubits) const;
  QGate& add_control_in_place(const std::vector<size_t>& qubits);
  QGate add_control(size_t q) const { return add_control(std::vector<size_t>{q}); }
  QGate& add_control_in_place(size_t q) { return add_control_in_place(std::vector<size_t>{q}); }

  /// The gate's own operator: the full matrix over all its qubits, controls included
  /// (ascending qubit order, smallest = bit 0), dagger applied. With `expanded` false,
  /// the bare matrix of the kind instead, without controls or dagger, for callers that
  /// apply those themselves.
  Eigen::MatrixXcd matrix(bool expanded = true) const;
  Eigen::MatrixXcd matrix_not_expanded() const;
  Eigen::MatrixXcd matrix_expanded() const;

  /// One-target gates: a U4 gate on the target, with this gate's controls, whose target
  /// matrix is the p-th power of this gate's, dagger applied; so its matrix() is this
  /// gate's matrix() to the power p. Principal branch: eigenvalue angles in (-pi, pi], one
  /// on the negative real axis (within rounding) taking +pi. Targets are counted without
  /// controls: CNOT, CZ, CP, CU, SWAP and the other two-qubit kinds have two, so
  /// X(t).control({c}) is the CNOT that can be raised. A gate on another number of
  /// targets, of a kind whose matrix is not unitary (P0, P1), or of a kind without a
  /// matrix (BARRIER, Measure, ECHO, IDLE): an unchanged copy for p == 1, else
  /// std::invalid_argument. So is an exponent beyond +-2^48, where the rounding of the
  /// eigenvalue angles, multiplied by p, leaves no digit of the result.
  QGate power(double p) const;

  /// NuvrelIR lines of the gate (parameters fixed-point with `precision` digits);
  /// raises max_qubit to every qubit written. A Measure gate is written as the MEASURE
  /// line of its measurement (measure_from_gate), which raises max_cbit to its bit.
  std::string ir_str(size_t& max_qubit, size_t& max_cbit, unsigned precision) const;
  std::string ir_str(size_t& max_qubit, unsigned precision) const;

  /// Replaces the parameter vector by one of any length (variational gates fill in
  /// their evaluated angles this way); the kind and qubits stay.
  void set_parameters(std::vector<double> params) { m_params = std::move(params); }

  /// Basis translation rewrites a gate's kind in place (to the controlled kinds 40..54).
  void set_gate_type(GateType type) { m_gate_type = type; }

  bool operator==(const QGate& other) const;
  bool operator!=(const QGate& other) const { return !(*this == other); }

 private:
  void refuse_uncontrollable() const;

  bool m_dagger = false;
  GateType m_gate_type = GateType::GATE_UNDEFINED;
  std::vector<double> m_params;
  Eigen::MatrixXcd m_matrix;
};

/// ORACLE gate on `qubits`; throws "Oracle gate arg error." when the matrix does not fit.
QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix);

/// The gate as "QGate(X, targets=[2], controls=[0, 1])": its name, its target qubits,
/// then its controls, parameters and dagger flag where it has them (Python's repr too).
std::string gate_text(const QGate& gate);

/// Refuses (ArgumentError, "Gate Measure not support dagger.") the dagger of a kind that
/// has no adjoint, the Measure gate, in the voice of the control calls' refusal.
void refuse_dagger_of(GateType type);

/// An IDLE duration as stored: truncated toward zero to an unsigned 64-bit count.
/// Refuses (std::invalid_argument) NaN, infinities, negatives and values >= 2^64.
double checked_idle_duration(double duration);

}  // namespace Tarvex3
