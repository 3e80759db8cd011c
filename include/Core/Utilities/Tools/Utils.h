#pragma once
// Small helpers shared by the simulator, the noise model and the transpiler:
// number strings (outcome bit strings among them) and the one-/two-qubit
// classification of gate kinds.
#include <string>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3 {

namespace Utils {
/// `value` in base 2..36, most significant digit first, digits 0-9 then A-Z; 0 gives
/// "" and a base outside 2..36 gives the text "Invalid base".
std::string number_to_base_string(size_t value, size_t base);
/// `value` in base 2..10, most significant digit first; 0 gives "0". A base outside
/// 2..10 throws std::invalid_argument.
std::string convert_int_to_str(size_t value, size_t base);
/// `width` characters '0'/'1', most significant of the low `width` bits first;
/// higher bits of `value` are ignored, width 0 gives "".
std::string convert_uinteger_to_binary(size_t value, size_t width);
}  // namespace Utils

/// The one-qubit kinds that can carry one-qubit noise: I..S (4..13) and P..U4 (15..23).
bool is_single_gate(GateType type);
/// The two-qubit kinds that can carry two-qubit noise: CNOT..SWAP (26..37).
bool is_double_gate(GateType type);

}  // namespace Tarvex3
