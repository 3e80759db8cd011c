#pragma once
// Pauli letters with their product rule, the packed key of a Pauli string, the trie
// that maps keys to term ids, and a letter placed on a qubit.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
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
  size_t word_count() const { return m_word_count; }
  size_t max_idx() const { return m_max_idx; }

 private:
  std::vector<size_t> m_words;
  size_t m_word_count = 0;
  size_t m_max_idx = 0;
};

class SequenceTreeNode {
 public:
  SequenceTreeNode() = default;
  SequenceTreeNode(const SequenceTreeNode& other);
  SequenceTreeNode& operator=(const SequenceTreeNode& other);
  ~SequenceTreeNode() = default;

  std::unordered_map<size_t, std::unique_ptr<SequenceTreeNode>> m_children;
  size_t m_data = ~size_t(0);
  bool m_has_data = false;
};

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
