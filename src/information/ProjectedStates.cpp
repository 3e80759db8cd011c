#include "ProjectedStates.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace Tarvex3 {
namespace QuantumInformation {

Projection projection_of(const QCircuit& circuit) {
  Projection p;
  p.projects = find_gate_of_kind_if(circuit, is_projector) != nullptr;
  if (!p.projects) return p;
  for (const QGate& g : circuit.gate_operations(false)) p.operations += g.targets_ref().size();
  return p;
}

bool left_no_state(double kept, double before, size_t operations) {
  const double residue = double(std::max<size_t>(operations, 1)) * std::numeric_limits<double>::epsilon();
  return !(kept > residue * residue * before);
}

double normalising_factor(double kept, double before, const Projection& projection, const char* entry) {
  if (left_no_state(kept, before, projection.operations))
    throw std::invalid_argument(std::string(entry) +
                                ": the circuit's projectors leave no state (norm 0), which has no normalised form");
  return 1 / kept;
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
