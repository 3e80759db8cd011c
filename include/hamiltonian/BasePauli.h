#pragma once
// Pauli letters with their product rule, the packed key of a Pauli string, the trie
// that maps keys to term ids, and a letter placed on a qubit.
#include <algorithm>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/Utilities/Error.h"

namespace Tarvex3 {

/// Largest qubit index a Pauli string may carry. Every way in (text, explicit qubits,
/// set_max_qbit_idx, tensor products and powers) refuses indices above it, so keys,
/// texts and circuits of one term stay bounded (65536 qubits, 2 KiB of key words).
inline constexpr size_t kMaxPauliQubitIndex = (size_t(1) << 16) - 1;

/// Throws std::invalid_argument naming `who` when `qbit` exceeds kMaxPauliQubitIndex.
void check_pauli_qubit_index(size_t qbit, const char* who);

/// Malformed Pauli input (letters, strings, shapes): a std::runtime_error carrying the
/// multi-line message, reported to Python as ValueError.
class PauliInputError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

namespace HamiltonianPauli {

class BasePauli {
 public:
  enum Type : int32_t { I = 0, X = 1, Y = 2, Z = 3 };

  BasePauli() = default;
  /// Codes outside 0..3 are refused with std::invalid_argument.
  BasePauli(int code);
  /// "I", "X", "Y" or "Z" (the whole string, upper case).
  BasePauli(std::string& letter);

  bool is_I() const { return m_type == I; }
  bool is_X() const { return m_type == X; }
  bool is_Y() const { return m_type == Y; }
  bool is_Z() const { return m_type == Z; }
  int code() const { return m_type; }

  /// this * other; `coef` picks up the phase.
  BasePauli multiply(const BasePauli& other, std::complex<double>& coef) const;
  BasePauli& update_by_multiply(const BasePauli& other, std::complex<double>& coef);
  std::string to_string() const { return name[m_type]; }

  static const std::string name[4];
  static const int32_t m_mul_type_result_table[4][4];
  static const std::complex<double> m_mul_coef_result_table[4][4];

 private:
  Type m_type = I;
};

/// Two bits per qubit: qubit q is bits 2(q%32), 2(q%32)+1 of word q/32.
class KeyType {
 public:
  KeyType() = default;
  /// A key holding these words, the largest qubit index given.
  KeyType(std::vector<size_t> words, size_t max_idx)
      : m_words(std::move(words)), m_word_count(m_words.size()), m_max_idx(max_idx) {}

  void insert(size_t qbit, int code);
  /// Code of one qubit (0 beyond the stored words).
  int code_at(size_t qbit) const {
    size_t w = qbit >> 5;
    return w < m_word_count ? static_cast<int>((m_words[w] >> (2 * (qbit & 31))) & 3u) : 0;
  }
  std::vector<std::string> to_pauli_strs() const;
  /// Equal strings: trailing zero words (qubits once touched, now I) do not count.
  bool is_equal_with(const KeyType& other) const;
  bool operator==(const KeyType& other) const { return is_equal_with(other); }

  /// Words up to the last non-zero one: the identity of the string, used for lookups.
  size_t significant_words() const {
    size_t n = m_word_count;
    while (n > 0 && m_words[n - 1] == 0) --n;
    return n;
  }
  std::vector<size_t> trimmed_words() const {
    return std::vector<size_t>(m_words.begin(), m_words.begin() + significant_words());
  }
  const std::vector<size_t>& words() const { return m_words; }

  /// Calls f(qubit, code) for every qubit whose code is not I, in ascending qubit order.
  template <class F>
  void for_each_letter(F&& f) const {
    for (size_t w = 0; w < m_word_count; ++w)
      for (uint64_t bits = m_words[w]; bits != 0;) {
        const unsigned slot = static_cast<unsigned>(std::countr_zero(bits)) / 2;
        f(w * 32 + slot, static_cast<int>((bits >> (2 * slot)) & 3u));
        bits &= ~(uint64_t{3} << (2 * slot));
      }
  }
  /// Number of qubits whose code is not I.
  size_t letter_count() const {
    size_t n = 0;
    for (size_t w = 0; w < m_word_count; ++w)
      n += static_cast<size_t>(std::popcount((m_words[w] | (m_words[w] >> 1)) & kLowBits));
    return n;
  }
  /// Largest qubit whose code is not I; false when every code is I.
  bool last_letter(size_t& qbit) const {
    const size_t w = significant_words();
    if (w == 0) return false;
    qbit = (w - 1) * 32 + (63 - static_cast<size_t>(std::countl_zero(m_words[w - 1]))) / 2;
    return true;
  }
  /// The low bit of every two-bit code.
  static constexpr uint64_t kLowBits = 0x5555555555555555ull;
  /// ORs the first `src_words` words of codes into `dst` (`dst_words` long) moved up by
  /// `offset` qubits; the codes they land on must be I.
  static void or_shifted(size_t* dst, size_t dst_words, const size_t* src, size_t src_words, size_t offset) {
    const size_t skip = offset >> 5;
    const unsigned bits = static_cast<unsigned>(2 * (offset & 31));
    for (size_t i = 0; i < src_words && i + skip < dst_words; ++i) {
      dst[i + skip] |= src[i] << bits;
      if (bits != 0 && i + skip + 1 < dst_words) dst[i + skip + 1] |= src[i] >> (64 - bits);
    }
  }
  /// The codes of `src` on qubits 0..last placed on qubits offset..offset + last, where
  /// this key holds only I, as inserting them one by one would: the words grow to hold
  /// qubit offset + last and the largest index covers it.
  void place_shifted(const KeyType& src, size_t offset, size_t last) {
    const size_t needed = ((offset + last) >> 5) + 1;
    if (needed > m_word_count) {
      m_words.resize(needed, 0);
      m_word_count = needed;
    }
    or_shifted(m_words.data(), m_word_count, src.m_words.data(), src.significant_words(), offset);
    m_max_idx = std::max(m_max_idx, offset + last);
  }
  size_t word_count() const { return m_word_count; }
  size_t max_idx() const { return m_max_idx; }

 private:
  std::vector<size_t> m_words;
  size_t m_word_count = 0;
  size_t m_max_idx = 0;
};

class SequenceTreeNode;

/// The children of a trie node by key word: the nodes themselves in one vector, in the
/// order they were created, found through an open-addressing table (linear probing) of
/// (word, position) pairs. A child costs no allocation of its own and a lookup probes a
/// compact table. Nodes move when the vector grows; no child is removed. Most nodes are
/// leaves, so the table lives behind one pointer, null until the first child: a leaf
/// takes a pointer's room.
class SequenceTreeChildren {
 public:
  SequenceTreeChildren() = default;
  SequenceTreeChildren(const SequenceTreeChildren& other);
  SequenceTreeChildren& operator=(const SequenceTreeChildren& other);
  SequenceTreeChildren(SequenceTreeChildren&&) noexcept = default;
  SequenceTreeChildren& operator=(SequenceTreeChildren&&) noexcept = default;

  SequenceTreeNode* find(size_t word);
  const SequenceTreeNode* find(size_t word) const;
  /// The child of `word`, created empty when missing.
  SequenceTreeNode& get_or_create(size_t word);
  /// Room for `count` children without growing.
  void reserve(size_t count);
  /// Starts loading the table slot where `word` is looked up, ahead of a lookup.
  void prefetch(size_t word) const;
  /// Adds a child for each of `words`, none a child yet and none repeated, in the given
  /// order, with the data id_of(i); a word 0 gives `self` the data instead.
  template <class IdOf>
  void add_distinct(const std::vector<size_t>& words, IdOf&& id_of, SequenceTreeNode& self);
  size_t size() const;
  /// f(word, child) for every child, in the order they were created.
  template <class F>
  void for_each(F&& f) const;

 private:
  struct Slot {
    size_t word = 0;
    size_t position = 0;  // 1 + the child's position in m_nodes; 0 for an empty slot
  };
  struct Table {
    std::vector<Slot> slots;  // a power of two in length, at most half full
    std::vector<SequenceTreeNode> nodes;
    std::vector<size_t> words;  // the word of each node
  };
  size_t probe(size_t word) const;  // the slot holding `word`, or the empty slot where it would go
  void rehash(size_t capacity);
  Table& table();  // created on first use

  std::unique_ptr<Table> m_table;
};

class SequenceTreeNode {
 public:
  SequenceTreeChildren m_children;
  size_t m_data = ~size_t(0);
  bool m_has_data = false;
};

// Defined once the node type is complete: a vector's members need their element type whole.
inline size_t SequenceTreeChildren::size() const { return m_table ? m_table->nodes.size() : 0; }

template <class F>
void SequenceTreeChildren::for_each(F&& f) const {
  if (!m_table) return;
  for (size_t i = 0; i < m_table->nodes.size(); ++i) f(m_table->words[i], m_table->nodes[i]);
}

/// Trie from a sequence of 64-bit words to an id. Paths of removed keys stay until the
/// tree goes, so a removed key comes back without allocating.
class SequenceTree {
 public:
  SequenceTree() : m_root(std::make_unique<SequenceTreeNode>()) {}
  SequenceTree(const SequenceTree& other);
  SequenceTree& operator=(const SequenceTree& other);
  /// Moves keep every node in place (the claimed slot stays valid); a moved-from tree
  /// is empty and grows a new root on its next insert.
  SequenceTree(SequenceTree&&) noexcept = default;
  SequenceTree& operator=(SequenceTree&&) noexcept = default;

  void insert(const std::vector<size_t>& seq, size_t data);
  bool find(const std::vector<size_t>& seq);
  /// The key's string (its significant words) is what is looked up.
  bool find(const KeyType& key);
  bool find_or_insert_without_data(const std::vector<size_t>& seq);
  bool find_or_insert_hash_key_without_val(const KeyType& key);
  void insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq, size_t depth);
  /// Writes the id of the key claimed by the last insert-without-data; throws
  /// std::logic_error when no key is claimed (after construction, copy or a write).
  void set_data(size_t data);
  size_t get_result() const { return m_result; }
  void delete_without_free_node(const std::vector<size_t>& seq);
  void delete_hash_key_without_free_node(const KeyType& key);
  /// True when both sequences are stored under the same id (the same key);
  /// m_result then holds b's id.
  bool isEqual(const std::vector<size_t>& a, const std::vector<size_t>& b);
  std::string sequenceToString(const std::vector<size_t>& seq) const;
  void printTree() const;

  /// Room for `count` first key words at the root, ahead of many inserts.
  void reserve_root(size_t count) {
    if (m_root) m_root->m_children.reserve(count);
  }
  /// Stores each word of `words` as its own one-word key (0: the empty key) with the ids
  /// first_id, first_id + 1, ...; none of these keys may be in the tree yet.
  void insert_distinct_words(const std::vector<size_t>& words, size_t first_id);
  /// The same with the ids given, one per word.
  void insert_distinct_words(const std::vector<size_t>& words, const std::vector<size_t>& ids);
  /// Starts loading where the first word of a key is looked up, so that lookups of many
  /// keys computed in a batch overlap their memory waits.
  void prefetch(const size_t* seq, size_t len) const {
    if (m_root && len > 0) m_root->m_children.prefetch(seq[0]);
  }

  // The walks from a node at a depth of the sequence (the forms above start at the root).
  bool findSequence(const std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq, size_t depth);
  void insertSequence(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq, size_t depth,
                      size_t data);
  bool find_or_insert_without_data(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq,
                                   size_t depth);
  void delete_without_free_node(std::unique_ptr<SequenceTreeNode>& node, const std::vector<size_t>& seq, size_t depth);

  // Span forms from the root: the key words are read in place, no vector is built.
  bool find(const size_t* seq, size_t len) { return m_root && find_from(m_root.get(), seq, len, 0); }
  bool find_or_insert(const size_t* seq, size_t len) {
    if (!m_root) m_root = std::make_unique<SequenceTreeNode>();
    return find_or_insert_from(m_root.get(), seq, len, 0);
  }
  void erase(const size_t* seq, size_t len) {
    if (m_root) erase_from(m_root.get(), seq, len, 0);
  }

 private:
  void printTree(const SequenceTreeNode* node, std::vector<size_t>& path, size_t depth) const;
  bool find_from(const SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth);
  bool find_or_insert_from(SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth);
  void erase_from(SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth);
  static SequenceTreeNode* path_to(SequenceTreeNode* node, const size_t* seq, size_t len, size_t depth);

  std::unique_ptr<SequenceTreeNode> m_root;
  size_t* m_data_slot = nullptr;
  size_t m_result = 0;
};

class PauliWithQbit {
 public:
  PauliWithQbit() = default;
  PauliWithQbit(BasePauli pauli, size_t qbit) : m_pauli(pauli), m_qbit(qbit) {}
  size_t qbit() const { return m_qbit; }
  bool is_I() const { return m_pauli.is_I(); }
  bool is_X() const { return m_pauli.is_X(); }
  bool is_Y() const { return m_pauli.is_Y(); }
  bool is_Z() const { return m_pauli.is_Z(); }
  const BasePauli& pauli() const { return m_pauli; }
  QGate to_qgate() const;
  char pauli_char() const { return BasePauli::name[m_pauli.code()][0]; }

  BasePauli m_pauli;
  size_t m_qbit = 0;
};

}  // namespace HamiltonianPauli
}  // namespace Tarvex3
