#pragma once
// The ordered gate list of a variational circuit: fixed gates and variational gates
// over one Parameter, turned into concrete circuits for the values bound at the time.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "variational/VariationalQuantumGate.h"

namespace Tarvex3 {

class LorvaneTemplate {
 public:
  LorvaneTemplate() = default;
  explicit LorvaneTemplate(const std::shared_ptr<const Parameter>& parameter);

  std::shared_ptr<const Parameter> parameter() const { return m_parameter; }
  /// Fixes the parameter; refused while one is fixed (reset() unlocks).
  void set_parameter(std::shared_ptr<const Parameter> parameter);

  /// A gate with fixed parameters; a circuit as its gates, marks applied. A Measure gate,
  /// alone or in the circuit, is refused (std::invalid_argument): it would measure nothing.
  void append(const QGate& gate);
  void append(const QCircuit& circuit);
  /// A gate with mutable angles must share the template's parameter (or gives it one).
  void append(VariationalQuantumGate gate);
  /// Appends copies of the gates other holds when the call begins (so a template
  /// appended to itself doubles).
  void append(LorvaneTemplate& other);
  void collect_variables(VariationalQuantumGate& gate);

  /// Empties circuit, then as to_qcircuit_by_append.
  void to_qcircuit_by_reset(QCircuit& circuit, bool dagger);
  /// Appends the concrete gates; with dagger, the inverse: last gate first, each daggered.
  void to_qcircuit_by_append(QCircuit& circuit, bool dagger);
  std::string to_string() const;
  size_t size() const { return m_gates.size(); }
  void reset();
  bool has_mutable_param() const { return m_has_mutable; }
  std::vector<VariationalQuantumGate>& vqgates() { return m_gates; }
  const std::vector<VariationalQuantumGate>& vqgates() const { return m_gates; }
  LorvaneTemplate& dagger_in_place();
  /// Parameter::size of the template's parameter; throws without one.
  size_t parameter_count() const;
  VQCParamSystem::VariableSet& variables() { return m_variables; }
  LorvaneTemplate another_object(std::shared_ptr<Parameter> parameter,
                                 const std::unordered_map<size_t, size_t>& positions) const;

 private:
  std::vector<VariationalQuantumGate> m_gates;
  std::shared_ptr<const Parameter> m_parameter;
  bool m_locked = false;
  bool m_has_mutable = false;
  VQCParamSystem::VariableSet m_variables;
};

}  // namespace Tarvex3
