/*
 * Scans a circuit for projectors, then turns the squared norm left after it into a rescaling
 * factor, the target count helping decide when nothing is left.
 */
#include "ProjectedStates.h"

#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/NoState.h"

namespace Tarvex3 {
namespace QuantumInformation {

Projection projection_of(const QCircuit& circuit) {
  Projection p;
  p.projects = find_gate_of_kind_if(circuit, is_projector) != nullptr;
  if (!p.projects) return p;
  // Per target, not per gate: a two-target gate adds 2.
  for (const QGate& g : circuit.gate_operations(false)) p.operations += g.targets_ref().size();
  return p;
}

bool left_no_state(double kept, double before, size_t operations) {
  // The simulators' own rule, on the share of the state that the projectors kept.
  return is_no_state(kept / before, no_state_bound<double>(operations));
}

double normalising_factor(double kept, double before, const Projection& projection, const char* entry) {
  if (left_no_state(kept, before, projection.operations))
    throw std::invalid_argument(std::string(entry) +
                                ": the circuit's projectors leave no state (norm 0), which has no normalised form");
  // Brings the trace to 1 whatever `before` was: kept 0.25 gives 4, while amplitudes need its
  // square root, 2.
  return 1 / kept;
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
