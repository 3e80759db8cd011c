/*
 * Collects fixed and variational gates in one ordered list, tied to at most one Parameter object,
 * and turns the list into concrete circuits, forwards or as the adjoint. The Parameter comes from
 * the constructor, from set_parameter or from the first mutable gate appended; after that each
 * mutable gate must share it. Binding locks the template, and reset() unlocks it at the price of
 * its gates.
 */
#include "variational/LorvaneTemplate.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace Tarvex3 {

LorvaneTemplate::LorvaneTemplate(const std::shared_ptr<const Parameter>& parameter)
    : m_parameter(parameter), m_locked(true) {}

void LorvaneTemplate::set_parameter(std::shared_ptr<const Parameter> parameter) {
  // A successful call locks again, so a second one throws until reset().
  if (m_locked)
    throw std::runtime_error(
        "LorvaneTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");
  m_parameter = std::move(parameter);
  m_locked = true;
}

namespace {
// The circuit is a unitary whose state the expectation values and gradients read, and
// simulators pass over a Measure gate: one would measure nothing.
void refuse_measure_gate(const QGate* gate) {
  if (gate == nullptr) return;
  throw std::invalid_argument(fmt::format(
      "Lorvane <<: a Measure gate on qubit {} would measure nothing in a Lorvane circuit; measure the circuits it "
      "generates with QMeasure(qubit, cbit) in a program instead",
      gate->targets_ref().at(0)));
}
}  // namespace

void LorvaneTemplate::append(const QGate& gate) {
  refuse_measure_gate(gate.gate_type() == GateType::MEASURE ? &gate : nullptr);
  m_gates.emplace_back(gate);
}

void LorvaneTemplate::append(const QCircuit& circuit) {
  // Tested before the loop, so a refused circuit leaves the template unchanged. The flattened
  // gates carry the dagger and control marks of their enclosing circuits.
  refuse_measure_gate(find_gate_of_kind(circuit, GateType::MEASURE));
  for (const QGate& g : circuit.gate_operations(false)) m_gates.emplace_back(g);
}

void LorvaneTemplate::append(VariationalQuantumGate gate) {
  if (gate.has_mutable_param()) {
    if (m_parameter) {
      // Compares the shared pointers: a different Parameter object is refused even when its values
      // are equal.
      if (gate.parameter() != m_parameter)
        throw std::runtime_error("LorvaneTemplate::append : parameters should be same. ");
    } else {
      m_parameter = gate.parameter();
      m_locked = true;
    }
    m_has_mutable = true;
  }
  m_gates.push_back(std::move(gate));
  // Reads the stored gate, because the local one has just been moved from.
  collect_variables(m_gates.back());
}

void LorvaneTemplate::append(LorvaneTemplate& other) {
  // A snapshot, since other may be this template.
  const std::vector<VariationalQuantumGate> gates = other.m_gates;
  // Passes through the checks above, so a Parameter mismatch part-way throws with the earlier
  // gates already appended.
  for (const VariationalQuantumGate& g : gates) append(g);
}

void LorvaneTemplate::collect_variables(VariationalQuantumGate& gate) {
  const VQCParamSystem::VariableSet& vars = gate.variables();
  m_variables.insert(vars.begin(), vars.end());
}

void LorvaneTemplate::to_qcircuit_by_reset(QCircuit& circuit, bool dagger) {
  circuit.clear();
  to_qcircuit_by_append(circuit, dagger);
}

void LorvaneTemplate::to_qcircuit_by_append(QCircuit& circuit, bool dagger) {
  if (!dagger) {
    for (VariationalQuantumGate& g : m_gates) circuit.append_gate(g.to_qgate());
    return;
  }
  // The adjoint of a product reverses its factors: gates g1, g2, g3 are appended as g3†, g2†, g1†.
  // Each is daggered as a concrete copy, which leaves m_gates as it was.
  for (auto it = m_gates.rbegin(); it != m_gates.rend(); ++it) {
    QGate g = it->to_qgate();
    circuit.append_gate(g.dagger_in_place());
  }
}

std::string LorvaneTemplate::to_string() const {
  std::string out;
  for (const VariationalQuantumGate& g : m_gates) out += g.to_string(8);
  return out;
}

void LorvaneTemplate::reset() {
  m_parameter.reset();
  m_locked = false;
  m_has_mutable = false;
  while (!m_gates.empty()) m_gates.pop_back();
}

LorvaneTemplate& LorvaneTemplate::dagger_in_place() {
  // Same reversal as in to_qcircuit_by_append, but done on the stored gates, so later circuits
  // come out as the adjoint.
  std::reverse(m_gates.begin(), m_gates.end());
  for (VariationalQuantumGate& g : m_gates) g.dagger_in_place();
  return *this;
}

size_t LorvaneTemplate::parameter_count() const {
  if (!m_parameter) throw std::runtime_error("LorvaneTemplate::parameter_count : the template has no parameter");
  return m_parameter->size();
}

LorvaneTemplate LorvaneTemplate::another_object(std::shared_ptr<Parameter> parameter,
                                                const std::unordered_map<size_t, size_t>& positions) const {
  LorvaneTemplate copy;
  // The copy is bound by append() at its first mutable gate, not by set_parameter.
  for (const VariationalQuantumGate& g : m_gates) copy.append(g.another_object(parameter, positions));
  return copy;
}

}  // namespace Tarvex3
