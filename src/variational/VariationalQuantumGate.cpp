/*
 * Holds gates whose angles may be constants or ParamExpressions, and turns them into plain QGates
 * once values are bound. The factories at the end build a QGate with zero angles as a template and
 * pass it with the angle list to the main constructor, which checks the list and ties it to one
 * shared Parameter. to_qgate then evaluates the list and writes the results into a copy of the
 * template, so one object can be generated repeatedly with new values. An empty angle list marks a
 * fixed gate, whose angles are those of the stored QGate itself.
 */
#include "variational/VariationalQuantumGate.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"

namespace Tarvex3 {

using VQCParamSystem::ParamExpression;

namespace {

QGate default_gate() {
  QGate g(GateType::GATE_UNDEFINED, std::vector<size_t>{}, std::vector<double>{});
  g.m_name = "unknown";
  return g;
}

// Appends qubits in the given order, so {0, 3} becomes q[0],q[3]; an empty list appends nothing.
void write_qubits(std::string& out, const std::vector<size_t>& qubits) {
  for (size_t i = 0; i < qubits.size(); ++i) {
    if (i) out += ",";
    out += "q[" + std::to_string(qubits[i]) + "]";
  }
}

}  // namespace

VariationalQuantumGate::VariationalQuantumGate() : m_gate(default_gate()) {}

// Wraps a fixed gate: the angle list stays empty, so to_qgate hands this gate back unchanged.
VariationalQuantumGate::VariationalQuantumGate(const QGate& gate) : m_gate_type(gate.gate_type()), m_gate(gate) {}

VariationalQuantumGate::VariationalQuantumGate(const QGate& gate, std::vector<VariationalAngle>& params,
                                               GateType type)
    : m_gate(default_gate()) {
  // Without angles there is nothing to vary, so the type argument is ignored and the gate's own
  // type is kept.
  if (params.empty()) {
    m_gate = gate;
    m_gate_type = gate.gate_type();
    return;
  }
  for (const VariationalAngle& entry : params) {
    if (const auto* e = std::get_if<ParamExpression>(&entry)) {
      if (e->empty()) throw std::invalid_argument("VariationalQuantumGate: an angle is an empty ParamExpression");
      std::shared_ptr<Parameter> p = e->parameter();
      // The first expression sets the shared Parameter and later ones must point to the same
      // object; the comparison is by pointer, so two Parameters with equal contents are still
      // refused.
      if (m_parameter && p != m_parameter)
        throw std::runtime_error(" VariationalQuantumGate: the mutalbe params has different parameter.\n");
      if (!m_parameter) m_parameter = p;
      m_params.push_back(*e);
      // The stored copy is passed because collect_variables takes a non-const reference, while
      // entry is const.
      collect_variables(std::get<ParamExpression>(m_params.back()));
    } else {
      // A constant angle is read as it is at every generation: checked once, here.
      const double value = std::get<double>(entry);
      // Each accepted entry adds one element to m_params, so its size is the zero-based index of
      // the angle being checked, which the message reports.
      if (!std::isfinite(value))
        throw std::invalid_argument(
            fmt::format("variational gate {}: angle {} must be finite, got {}", gate.name(), m_params.size(), value));
      m_params.push_back(entry);
    }
  }
  m_gate = gate;
  // The type comes from the caller because it can differ from the gate's own: CRX passes an RX
  // gate with a control, but the type CRX.
  m_gate_type = type;
}

void VariationalQuantumGate::collect_variables(ParamExpression& expression) {
  const VQCParamSystem::VariableSet& vars = expression.variables();
  m_variables.insert(vars.begin(), vars.end());
}

// Turns the object into a fixed gate. The reset has to empty the old angle list, or to_qgate would
// write those angles over the new gate's own.
VariationalQuantumGate& VariationalQuantumGate::operator=(const QGate& gate) {
  reset();
  m_gate = gate;
  m_gate_type = gate.gate_type();
  return *this;
}

void VariationalQuantumGate::reset() {
  m_parameter.reset();
  m_gate_type = GateType::GATE_UNDEFINED;
  m_gate = default_gate();
  m_params.clear();
}

// Evaluates the angles in list order, keeping constants in their places: {0.5, e, 0.25} with e
// evaluating to 1.2 gives {0.5, 1.2, 0.25}. Throws if an expression yields infinity or NaN.
QGate VariationalQuantumGate::to_qgate() {
  if (m_params.empty()) return m_gate;
  std::vector<double> values;
  values.reserve(m_params.size());
  for (VariationalAngle& entry : m_params) {
    if (auto* e = std::get_if<ParamExpression>(&entry)) {
      // The evaluation has to run first, so that the value read next reflects the current
      // bindings.
      e->calculate_expression_val();
      // Finite constants can still overflow together (x * 1e300 * 1e300).
      const double value = e->get_expression_val();
      if (!std::isfinite(value))
        throw std::invalid_argument(fmt::format("variational gate {}: angle {} evaluates to {} at the bound values",
                                                m_gate.name(), values.size(), value));
      values.push_back(value);
    } else {
      values.push_back(std::get<double>(entry));
    }
  }
  // Only the copy receives the values; m_gate stays as the template for the next call.
  QGate g(m_gate);
  g.set_parameters(std::move(values));
  return g;
}

// Writes the gate as text, with the CONTROL block outside the DAGGER block, so the closing words
// come in reverse order. With control 1 and target 0, the text starts with CONTROL q[1], then the
// gate line with q[0], and finishes with ENDCONTROL.
std::string VariationalQuantumGate::to_string(unsigned int precision) const {
  std::string out;
  const std::vector<size_t>& controls = m_gate.controls_ref();
  if (!controls.empty()) {
    out += "CONTROL ";
    write_qubits(out, controls);
    out += "\n";
  }
  if (m_gate.is_dagger()) out += "DAGGER\n";
  // These two spellings are chosen by the recorded type; other gates print the stored gate's name.
  if (m_gate_type == GateType::CP) out += "CR ";
  else if (m_gate_type == GateType::RPHI) out += "RPhi ";
  else out += m_gate.name() + " ";
  write_qubits(out, m_gate.targets_ref());
  // The inner braces take the precision, so 0.5 at precision 3 prints as 0.500.
  auto angle = [precision](double v) { return fmt::format("{:.{}f}", v, precision); };
  if (m_params.empty()) {
    const std::vector<double>& values = m_gate.params_ref();
    if (!values.empty()) {
      out += ",(";
      for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + angle(values[i]);
      out += ")";
    }
  } else {
    out += ",(";
    for (size_t i = 0; i < m_params.size(); ++i) {
      if (i) out += ",";
      // Expressions print through their own to_string, so precision affects constants only.
      if (const auto* e = std::get_if<ParamExpression>(&m_params[i])) out += e->to_string();
      else out += angle(std::get<double>(m_params[i]));
    }
    out += ")";
  }
  out += "\n";
  if (m_gate.is_dagger()) out += "ENDDAGGER\n";
  if (!controls.empty()) out += "ENDCONTROL\n";
  return out;
}

// Yields plain numbers for a fixed gate only; once there is an angle list, out comes back empty
// even if its entries are all constants.
void VariationalQuantumGate::get_params(std::vector<double>& out) const {
  out.clear();
  if (m_params.empty()) out = m_gate.parameters();
}

void VariationalQuantumGate::get_params(std::vector<VariationalAngle>& out) {
  if (&out != &m_params) out = m_params;
}

// Makes the same gate over another Parameter: expressions are rebuilt with the given positions,
// constants are copied. Going through the constructor repeats its checks and sets the shared
// Parameter again.
VariationalQuantumGate VariationalQuantumGate::another_object(
    std::shared_ptr<Parameter> parameter, const std::unordered_map<size_t, size_t>& positions) const {
  std::vector<VariationalAngle> params;
  params.reserve(m_params.size());
  for (const VariationalAngle& entry : m_params) {
    if (const auto* e = std::get_if<ParamExpression>(&entry)) params.emplace_back(e->another_object(parameter, positions));
    else params.push_back(entry);
  }
  return VariationalQuantumGate(m_gate, params, m_gate_type);
}

// -------------------------------------------------------------------- factories

namespace {

// The zeros only give the gate the right number of angles; to_qgate replaces them.
QGate template_gate(GateType type, std::vector<size_t> targets, size_t angles) {
  return QGateImplementation::getInstance().implement(type, targets, {}, std::vector<double>(angles, 0.0));
}

void require_distinct(size_t a, size_t b, const char* factory) {
  if (a == b)
    throw std::invalid_argument(fmt::format("{}: the two qubits must differ, both are {}", factory, a));
}

VariationalQuantumGate make(GateType type, std::vector<size_t> targets, std::vector<VariationalAngle> params) {
  const QGate gate = template_gate(type, std::move(targets), params.size());
  return VariationalQuantumGate(gate, params, type);
}

VariationalQuantumGate one_qubit(GateType type, size_t q, std::vector<VariationalAngle> params) {
  return make(type, {q}, std::move(params));
}

VariationalQuantumGate two_qubit(GateType type, size_t q0, size_t q1, std::vector<VariationalAngle> params,
                                 const char* factory) {
  require_distinct(q0, q1, factory);
  return make(type, {q0, q1}, std::move(params));
}

// Builds the base rotation on the target, adds the control to it, and records the controlled type
// separately.
VariationalQuantumGate controlled_rotation(GateType base, GateType type, size_t control, size_t target,
                                           ParamExpression e, const char* factory) {
  require_distinct(control, target, factory);
  const QGate gate = template_gate(base, {target}, 1).add_control(control);
  std::vector<VariationalAngle> params{std::move(e)};
  return VariationalQuantumGate(gate, params, type);
}

}  // namespace

VariationalQuantumGate P(size_t q, ParamExpression e) { return one_qubit(GateType::P, q, {e}); }
VariationalQuantumGate IDLE(size_t q, ParamExpression e) { return one_qubit(GateType::IDLE, q, {e}); }
VariationalQuantumGate RX(size_t q, ParamExpression e) { return one_qubit(GateType::RX, q, {e}); }
VariationalQuantumGate RY(size_t q, ParamExpression e) { return one_qubit(GateType::RY, q, {e}); }
VariationalQuantumGate RZ(size_t q, ParamExpression e) { return one_qubit(GateType::RZ, q, {e}); }
VariationalQuantumGate U1(size_t q, ParamExpression e) { return one_qubit(GateType::U1, q, {e}); }
// Overloads differ in where the first expression stands: plain doubles come before it, and later
// angles may be either kind. This guarantees at least one expression in the list.
VariationalQuantumGate U2(size_t q, ParamExpression e, VariationalAngle v) { return one_qubit(GateType::U2, q, {e, v}); }
VariationalQuantumGate U2(size_t q, double d, ParamExpression e) { return one_qubit(GateType::U2, q, {d, e}); }
VariationalQuantumGate RPHI(size_t q, ParamExpression e, VariationalAngle v) {
  return one_qubit(GateType::RPHI, q, {e, v});
}
VariationalQuantumGate RPHI(size_t q, double d, ParamExpression e) { return one_qubit(GateType::RPHI, q, {d, e}); }
VariationalQuantumGate U3(size_t q, ParamExpression e, VariationalAngle v1, VariationalAngle v2) {
  return one_qubit(GateType::U3, q, {e, v1, v2});
}
// For example, angles 0.5, e, 0.25 fit this overload and are stored in that order.
VariationalQuantumGate U3(size_t q, double d, ParamExpression e, VariationalAngle v) {
  return one_qubit(GateType::U3, q, {d, e, v});
}
VariationalQuantumGate U3(size_t q, double d1, double d2, ParamExpression e) {
  return one_qubit(GateType::U3, q, {d1, d2, e});
}
VariationalQuantumGate U4(size_t q, ParamExpression e, VariationalAngle v1, VariationalAngle v2, VariationalAngle v3) {
  return one_qubit(GateType::U4, q, {e, v1, v2, v3});
}
VariationalQuantumGate U4(size_t q, double d, ParamExpression e, VariationalAngle v1, VariationalAngle v2) {
  return one_qubit(GateType::U4, q, {d, e, v1, v2});
}
VariationalQuantumGate U4(size_t q, double d1, double d2, ParamExpression e, VariationalAngle v) {
  return one_qubit(GateType::U4, q, {d1, d2, e, v});
}
VariationalQuantumGate U4(size_t q, double d1, double d2, double d3, ParamExpression e) {
  return one_qubit(GateType::U4, q, {d1, d2, d3, e});
}
// Follows the same overload pattern with four angles, but refuses equal qubits.
VariationalQuantumGate CU(size_t q0, size_t q1, ParamExpression e, VariationalAngle v1, VariationalAngle v2,
                          VariationalAngle v3) {
  return two_qubit(GateType::CU, q0, q1, {e, v1, v2, v3}, "CU");
}
VariationalQuantumGate CU(size_t q0, size_t q1, double d, ParamExpression e, VariationalAngle v1,
                          VariationalAngle v2) {
  return two_qubit(GateType::CU, q0, q1, {d, e, v1, v2}, "CU");
}
VariationalQuantumGate CU(size_t q0, size_t q1, double d1, double d2, ParamExpression e, VariationalAngle v) {
  return two_qubit(GateType::CU, q0, q1, {d1, d2, e, v}, "CU");
}
VariationalQuantumGate CU(size_t q0, size_t q1, double d1, double d2, double d3, ParamExpression e) {
  return two_qubit(GateType::CU, q0, q1, {d1, d2, d3, e}, "CU");
}
VariationalQuantumGate CP(size_t q0, size_t q1, ParamExpression e) {
  return two_qubit(GateType::CP, q0, q1, {e}, "CP");
}
// Builds the same CP gate as the CP factory; only the name in the equal-qubits error differs.
VariationalQuantumGate CR(size_t q0, size_t q1, ParamExpression e) {
  return two_qubit(GateType::CP, q0, q1, {e}, "CR");
}
// Both qubits go in as targets here, unlike CRX, CRY and CRZ, which attach the first one as a
// control.
VariationalQuantumGate RXX(size_t q0, size_t q1, ParamExpression e) {
  return two_qubit(GateType::RXX, q0, q1, {e}, "RXX");
}
VariationalQuantumGate RYY(size_t q0, size_t q1, ParamExpression e) {
  return two_qubit(GateType::RYY, q0, q1, {e}, "RYY");
}
VariationalQuantumGate RZZ(size_t q0, size_t q1, ParamExpression e) {
  return two_qubit(GateType::RZZ, q0, q1, {e}, "RZZ");
}
VariationalQuantumGate RZX(size_t q0, size_t q1, ParamExpression e) {
  return two_qubit(GateType::RZX, q0, q1, {e}, "RZX");
}
VariationalQuantumGate CRX(size_t control, size_t target, ParamExpression e) {
  return controlled_rotation(GateType::RX, GateType::CRX, control, target, std::move(e), "CRX");
}
VariationalQuantumGate CRY(size_t control, size_t target, ParamExpression e) {
  return controlled_rotation(GateType::RY, GateType::CRY, control, target, std::move(e), "CRY");
}
VariationalQuantumGate CRZ(size_t control, size_t target, ParamExpression e) {
  return controlled_rotation(GateType::RZ, GateType::CRZ, control, target, std::move(e), "CRZ");
}

}  // namespace Tarvex3
