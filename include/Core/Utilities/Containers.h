#pragma once
// Membership in the short lists (qubits of a gate, controls, measured qubits) that are
// kept as vectors: a scan beats a set at their sizes and keeps their order.
#include <algorithm>
#include <type_traits>
#include <vector>

namespace Tarvex3 {

template <class T>
bool contains(const std::vector<T>& list, const std::type_identity_t<T>& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

}  // namespace Tarvex3
