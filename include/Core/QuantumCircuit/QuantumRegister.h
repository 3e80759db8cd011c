#pragma once
// The lazily refreshed qubit cache shared by circuits and programs, and the
// process-wide generator of their unique names.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Utilities/Containers.h"

namespace Tarvex3 {

/// A named list of distinct qubit indices in order of first appearance. Circuits and
/// programs keep one as their qubit cache: the preset qubits first, then those of the
/// owner's operations, merged in order (programs keep a second, without a preset, for
/// their classical bits). Merging only ever adds qubits, so every change of
/// the owner other than an append restarts the list from the preset (invalidate).
struct QuantumRegister {
  std::string name;
  size_t size = 0;             // one more than the largest qubit merged (or the preset size)
  std::vector<size_t> qubits;  // distinct, in order of first appearance
  bool cache_valid = false;    // qubits reflect every operation of the owner
  size_t merged_count = 0;     // leading operations already merged
  std::vector<size_t> preset;  // kept whatever the owner holds (QCircuit(n), QProg(n))
  size_t preset_size = 0;

  /// An empty `qubits` list presets 0 .. size-1; a non-empty one must hold `size` entries.
  QuantumRegister(int size, const std::string& name, const std::vector<size_t>& qubits);

  /// What the owner's change leaves to the next refresh. An append adds operations behind
  /// those merged: only the new ones are merged. Any other change (removing, inserting,
  /// reordering or renumbering operations) may drop a qubit or change which comes first:
  /// the list restarts from the preset and every operation is merged again.
  void invalidate(bool appended_only) {
    cache_valid = false;
    if (appended_only) return;
    qubits = preset;
    size = preset_size;
    merged_count = 0;
  }

  /// Merges the qubits of the operations not merged yet; `qubits_of(op)` lists an
  /// operation's qubits.
  template <class Op, class QubitsOf>
  void refresh(const std::vector<Op>& ops, QubitsOf&& qubits_of) {
    if (cache_valid) return;
    Merger merger(*this);
    for (size_t i = merged_count; i < ops.size(); ++i) merger.add(qubits_of(ops[i]));
    cache_valid = true;
    merged_count = ops.size();
  }

  /// Renumbers the preset qubits through `renumber` (the owner was renumbered); the
  /// owner then invalidates the list.
  template <class Fn>
  void renumber_preset(Fn&& renumber) {
    std::vector<size_t> moved;
    moved.reserve(preset.size());
    for (size_t q : preset) moved.push_back(renumber(q));
    // Merged as operations are: two preset qubits made one stay listed once.
    qubits.clear();
    size = 0;
    Merger(*this).add(moved);
    preset = qubits;
    preset_size = size;
  }

  /// Process-wide counter that numbers unnamed registers; atomic, since circuits and
  /// programs are built on worker threads too.
  static std::atomic<size_t>& next_instances_counter();

  /// Merges list after list into one register (each qubit not yet listed is appended and
  /// `size` grows to cover it), in time linear in the register's qubits and the entries
  /// merged: a refresh over every operation of a program on a million qubits stays linear.
  class Merger {
   public:
    explicit Merger(QuantumRegister& reg) : m_reg(reg), m_distinct(reg.qubits) {}
    void add(const std::vector<size_t>& more);

   private:
    QuantumRegister& m_reg;
    DistinctAppender m_distinct;
  };
};

/// Names of the form "<prefix>_<k>", k counting per prefix from 0.
class NameGenerator {
 public:
  static std::string generate(const std::string& prefix);

 private:
  static std::map<std::string, int> counter_;
  static std::mutex mutex_;
};

/// Largest qubit count accepted where a size presets a register (QCircuit(n), QProg(n)):
/// beyond it the preset list and the reserved operation slots would exhaust memory.
inline constexpr size_t kMaxPresetQubits = size_t(1) << 20;

/// Throws std::invalid_argument naming `who` when `n` exceeds kMaxPresetQubits.
void check_preset_qubits(size_t n, const char* who);

/// Entries of a table indexed by 0 .. largest, that is largest + 1. The largest size_t
/// index has no such count (it wraps to 0): std::length_error instead.
size_t index_table_size(size_t largest);
/// index_table_size, refused (MemoryLimitError) when a table of that many entries of
/// `element_size` bytes cannot fit in memory: tables indexed by qubit are sized by the
/// largest index, which a user can set to anything.
size_t checked_index_table_size(size_t largest, size_t element_size);

/// Numbers the qubits a piece of work uses by 0 .. size()-1, so that its tables indexed
/// by qubit are sized by the work, never by the largest index (one gate on qubit 2^40
/// must not cost terabytes). When the largest qubit is small beside the number of qubits
/// given (the usual case) a qubit keeps its own number and lookups are direct; otherwise
/// the number is its rank among the distinct qubits, in ascending order. Either way
/// size() is at most twice the number of qubits given (repeats counted) plus 64.
class QubitNumbering {
 public:
  QubitNumbering() = default;
  /// The qubits of `qubits` (any order, repeats allowed).
  explicit QubitNumbering(std::vector<size_t> qubits);
  /// Entries a table indexed by the numbers needs.
  size_t size() const { return m_size; }
  /// The number of `qubit`, which must be one of the qubits given.
  size_t operator()(size_t qubit) const {
    if (m_direct) return qubit;
    return static_cast<size_t>(std::lower_bound(m_sorted.begin(), m_sorted.end(), qubit) - m_sorted.begin());
  }
  /// The qubit of a number below size(); numbers follow the qubits' ascending order. With
  /// direct numbers, a number may belong to no qubit given.
  size_t qubit(size_t number) const { return m_direct ? number : m_sorted[number]; }

 private:
  std::vector<size_t> m_sorted;  // distinct, ascending (empty when direct)
  size_t m_size = 0;
  bool m_direct = true;
};

}  // namespace Tarvex3
