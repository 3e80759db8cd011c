#pragma once
// A gate whose angles may be parameter expressions: a template QGate (qubits, controls,
// dagger flag, placeholder angles) with a list of angles, each a fixed number or an
// expression over one Parameter. to_qgate evaluates the expressions for the values
// bound at the time of the call.
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "variational/ParamExpression.h"

namespace Tarvex3 {

using VariationalAngle = std::variant<double, VQCParamSystem::ParamExpression>;

class VariationalQuantumGate {
 public:
  /// No angles, no Parameter, and the default template gate (named "unknown").
  VariationalQuantumGate();
  /// A fixed gate: no angle list, the gate's own kind.
  VariationalQuantumGate(const QGate& gate);
  /// Every expression in params must refer to one Parameter; an empty expression
  /// handle is refused with std::invalid_argument.
  VariationalQuantumGate(const QGate& gate, std::vector<VariationalAngle>& params, GateType type);

  void collect_variables(VQCParamSystem::ParamExpression& expression);
  VariationalQuantumGate& operator=(const QGate& gate);
  void reset();

  std::shared_ptr<Parameter> parameter() const { return m_parameter; }
  bool has_mutable_param() const { return !m_params.empty(); }
  GateType gate_type() const { return m_gate_type; }
  std::vector<size_t> qubits() const { return m_gate.qubits(); }
  const QGate& template_gate() const { return m_gate; }

  QGate to_qgate();
  std::string to_string(unsigned int precision) const;
  void get_params(std::vector<double>& out) const;
  void get_params(std::vector<VariationalAngle>& out);
  const std::vector<VariationalAngle>& params() const { return m_params; }
  void dagger_in_place() { m_gate.dagger_in_place(); }
  VQCParamSystem::VariableSet& variables() { return m_variables; }
  VariationalQuantumGate another_object(std::shared_ptr<Parameter> parameter,
                                        const std::unordered_map<size_t, size_t>& positions) const;

 private:
  std::vector<VariationalAngle> m_params;
  std::shared_ptr<Parameter> m_parameter;
  VQCParamSystem::VariableSet m_variables;
  GateType m_gate_type = GateType::GATE_UNDEFINED;
  QGate m_gate{GateType::GATE_UNDEFINED, std::vector<size_t>{}, std::vector<double>{}};
};

// Factories: one expression angle at least, the first expression always of the plain
// expression type, later angles numbers or expressions. Two-qubit kinds take their
// qubits in target order; the controlled rotations take (control, target). Equal
// qubits are refused with std::invalid_argument.
VariationalQuantumGate P(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate IDLE(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RX(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RY(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RZ(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate U1(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate U2(size_t q, VQCParamSystem::ParamExpression e, VariationalAngle v);
VariationalQuantumGate U2(size_t q, double d, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RPHI(size_t q, VQCParamSystem::ParamExpression e, VariationalAngle v);
VariationalQuantumGate RPHI(size_t q, double d, VQCParamSystem::ParamExpression e);
VariationalQuantumGate U3(size_t q, VQCParamSystem::ParamExpression e, VariationalAngle v1, VariationalAngle v2);
VariationalQuantumGate U3(size_t q, double d, VQCParamSystem::ParamExpression e, VariationalAngle v);
VariationalQuantumGate U3(size_t q, double d1, double d2, VQCParamSystem::ParamExpression e);
VariationalQuantumGate U4(size_t q, VQCParamSystem::ParamExpression e, VariationalAngle v1, VariationalAngle v2, VariationalAngle v3);
VariationalQuantumGate U4(size_t q, double d, VQCParamSystem::ParamExpression e, VariationalAngle v1, VariationalAngle v2);
VariationalQuantumGate U4(size_t q, double d1, double d2, VQCParamSystem::ParamExpression e, VariationalAngle v);
VariationalQuantumGate U4(size_t q, double d1, double d2, double d3, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CU(size_t q0, size_t q1, VQCParamSystem::ParamExpression e, VariationalAngle v1, VariationalAngle v2, VariationalAngle v3);
VariationalQuantumGate CU(size_t q0, size_t q1, double d, VQCParamSystem::ParamExpression e, VariationalAngle v1, VariationalAngle v2);
VariationalQuantumGate CU(size_t q0, size_t q1, double d1, double d2, VQCParamSystem::ParamExpression e, VariationalAngle v);
VariationalQuantumGate CU(size_t q0, size_t q1, double d1, double d2, double d3, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CP(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CR(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RXX(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RYY(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RZZ(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RZX(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CRX(size_t control, size_t target, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CRY(size_t control, size_t target, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CRZ(size_t control, size_t target, VQCParamSystem::ParamExpression e);

}  // namespace Tarvex3
