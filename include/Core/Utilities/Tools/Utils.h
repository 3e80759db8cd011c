#pragma once
// Small helpers shared by the simulator, the noise model and the transpiler:
// outcome bit strings and the one-/two-qubit classification of gate kinds.
#include <string>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3 {

namespace Utils {
/// `width` characters '0'/'1', most significant of the low `width` bits first;
/// higher bits of `value` are ignored, width 0 gives "".
std::string convert_uinteger_to_binary(size_t value, size_t width);
}  // namespace Utils

/// The one-qubit kinds that can carry one-qubit noise: I..S (4..13) and P..U4 (15..23).
bool is_single_gate(GateType type);
/// The two-qubit kinds that can carry two-qubit noise: CNOT..SWAP (26..37).
bool is_double_gate(GateType type);

}  // namespace Tarvex3
