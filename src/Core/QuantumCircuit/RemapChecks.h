#pragma once
// Refusals shared by the remaps of circuits and programs, so both forms of both objects
// say one fault in one message.
#include <cstddef>
#include <map>

namespace Tarvex3 {

/// Refuses (std::invalid_argument "remap would put qubits 0 and 1 both on qubit 5", in the
/// words of the merging check of held qubits) a map that sends two keys to one index,
/// whether or not the object holds them. `what`: "qubit" or "bit".
void refuse_merging_map(const std::map<size_t, size_t>& map, const char* what);
/// Refuses (ArgumentError "remap qubits size error.: 4 entries given for 2 qubits", with a
/// report line from `owner` at `line`) a renumbering list whose length is not the number
/// `held` of the object's qubits (`what` "qubits") or bits ("cbits").
void require_remap_length(size_t given, size_t held, const char* what, const char* owner, int line);

}  // namespace Tarvex3
