#pragma once
// What the states make of a circuit holding projectors (P0, P1, P00, P11). A projector
// leaves a state shorter than it was; evolve and update_by_evolve of StateVector and
// DensityMatrix hand back the normalised state, the one a measurement after the circuit
// draws from and the expectation values read, and refuse a state the projectors emptied.
#include <cstddef>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {
namespace QuantumInformation {

/// What normalising after a circuit needs to know of it.
struct Projection {
  bool projects = false;  ///< the circuit holds a projector, at any depth
  size_t operations = 0;  ///< its gates' targets, counted once each (when it projects)
};
Projection projection_of(const QCircuit& circuit);

/// Whether rounding alone could have left a squared norm (a trace, for a density matrix)
/// of `kept` from one of `before` after `operations` operations: then the projectors left
/// no state, by the rule every simulator and reading keeps (NoState.h).
bool left_no_state(double kept, double before, size_t operations);

/// The factor 1 / kept that normalises a state whose squared norm (trace) went from
/// `before` to `kept` through the circuit; refuses (std::invalid_argument, `entry` leading)
/// a state the projectors left empty.
double normalising_factor(double kept, double before, const Projection& projection, const char* entry);

}  // namespace QuantumInformation
}  // namespace Tarvex3
