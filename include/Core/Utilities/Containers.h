#pragma once
// Membership in the short lists (qubits of a gate, controls, measured qubits) that are
// kept as vectors: a scan beats a set at their sizes and keeps their order.
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace Tarvex3 {

template <class T>
bool contains(const std::vector<T>& list, const std::type_identity_t<T>& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

/// Appends to a list of distinct indices, kept in order of first appearance, the indices
/// it lacks. The list is scanned while the scans cost a few times its length; past that
/// its entries go into a set, once, so that appending k indices to a list of n costs
/// O(n + k), not O(n k) (the lists of a program's qubits and bits reach a million
/// entries), and one index appended to a long list costs one scan, not a set.
class DistinctAppender {
 public:
  explicit DistinctAppender(std::vector<size_t>& list) : m_list(list) {}

  /// Appends `x` unless the list holds it; true when it was appended.
  bool add(size_t x) {
    if (!m_indexed && m_scanned <= kScansPerEntry * (m_list.size() + 16)) {
      m_scanned += m_list.size();
      if (contains(m_list, x)) return false;
    } else {
      if (!m_indexed) {
        m_held.reserve(2 * m_list.size());
        m_held.insert(m_list.begin(), m_list.end());
        m_indexed = true;
      }
      if (!m_held.insert(x).second) return false;
    }
    m_list.push_back(x);
    return true;
  }

 private:
  static constexpr size_t kScansPerEntry = 8;
  std::vector<size_t>& m_list;
  size_t m_scanned = 0;               // list entries compared so far
  bool m_indexed = false;             // m_held holds the list's entries
  std::unordered_set<size_t> m_held;
};

}  // namespace Tarvex3
