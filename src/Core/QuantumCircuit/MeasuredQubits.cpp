/*
 * Classifies a gate against the qubits already measured, reporting the first one it touches,
 * controls before targets.
 */
#include "Core/QuantumCircuit/MeasuredQubits.h"

namespace Tarvex3 {

MeasuredQubits::Follower MeasuredQubits::follows(const QGate& gate, const std::vector<size_t>& controls) const {
  Follower f;
  if (m_qubits.empty()) return f;
  for (const std::vector<size_t>* qubits : {&gate.controls_ref(), &controls, &gate.targets_ref()})
    for (size_t q : *qubits)
      if (holds(q)) return {Follower::kActsOnMeasured, q};
  // A projector is reported even on unmeasured qubits, but only once something has been measured.
  if (is_projector(gate.gate_type())) f.kind = Follower::kProjector;
  return f;
}

}  // namespace Tarvex3
