#pragma once
// A sum of Pauli terms in which no Pauli string occurs twice.
#include <Eigen/Dense>
#include <algorithm>
#include <complex>
#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "hamiltonian/BasePauli.h"
#include "hamiltonian/PauliTerm.h"

namespace Tarvex3 {

struct Archive;

/// Largest number of terms a tensor product or tensor power may produce: each of its
/// terms is distinct, so the count is the memory the result will take.
inline constexpr size_t kMaxPauliTensorTerms = size_t(1) << 24;

/// Memory one stored term takes with its share of the id map and the trie (an estimate
/// with room to spare), for refusing a result that cannot fit before it is built.
inline constexpr size_t kPauliTermBytes = 256;

/// The terms of an operator by id, in id order. Ids are handed out 1, 2, 3, ... and a
/// freed id is handed out again before a new one, so the ids in use and the free ones
/// together are 1..N: the terms sit in one array at their id's place, a free id's place
/// empty. Lookups by id cost one index, and a term costs no allocation of its own. Reads
/// like a map from id to term; inserting may move the terms.
class PauliTermTable {
 public:
  using Term = HamiltonianPauli::PauliTerm;
  using value_type = std::pair<const size_t, Term>;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PauliTermTable::value_type;
    using Slot = std::conditional_t<Const, const std::optional<value_type>, std::optional<value_type>>;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iter() = default;
    Iter(Slot* at, Slot* end) : m_at(at), m_end(end) { skip(); }
    operator Iter<true>() const
      requires(!Const)
    {
      return Iter<true>(m_at, m_end);
    }
    reference operator*() const { return **m_at; }
    pointer operator->() const { return &**m_at; }
    Iter& operator++() {
      ++m_at;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& other) const { return m_at == other.m_at; }
    bool operator!=(const Iter& other) const { return m_at != other.m_at; }
    Slot* slot() const { return m_at; }

   private:
    void skip() {
      while (m_at != m_end && !m_at->has_value()) ++m_at;
    }
    Slot* m_at = nullptr;
    Slot* m_end = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  PauliTermTable() = default;
  PauliTermTable(const PauliTermTable&) = default;
  PauliTermTable(PauliTermTable&&) noexcept = default;
  PauliTermTable& operator=(PauliTermTable&&) noexcept = default;
  // A term's id is const, so a copy is made whole and moved in.
  PauliTermTable& operator=(const PauliTermTable& other) {
    if (this != &other) *this = PauliTermTable(other);
    return *this;
  }

  iterator begin() { return {m_slots.data(), m_slots.data() + m_slots.size()}; }
  iterator end() { return {m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size()}; }
  const_iterator begin() const { return {m_slots.data(), m_slots.data() + m_slots.size()}; }
  const_iterator end() const { return {m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size()}; }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

  iterator find(size_t id) {
    return has(id) ? iterator(&m_slots[id - 1], m_slots.data() + m_slots.size()) : end();
  }
  const_iterator find(size_t id) const {
    return has(id) ? const_iterator(&m_slots[id - 1], m_slots.data() + m_slots.size()) : end();
  }
  size_t count(size_t id) const { return has(id) ? 1 : 0; }
  const Term& at(size_t id) const {
    if (!has(id)) throw std::out_of_range("PauliTermTable::at: no term has id " + std::to_string(id));
    return m_slots[id - 1]->second;
  }
  /// Places `term` under `id` (not 0) unless a term holds it: the place of every id up to
  /// it is made, empty.
  std::pair<iterator, bool> emplace(size_t id, Term term) {
    if (id == 0) throw std::invalid_argument("PauliTermTable: term ids start at 1");
    if (has(id)) return {find(id), false};
    if (id > m_slots.size()) m_slots.resize(id);
    m_slots[id - 1].emplace(id, std::move(term));
    ++m_count;
    return {find(id), true};
  }
  /// Removes the term; gives the next one.
  iterator erase(const_iterator it) {
    auto* slot = const_cast<std::optional<value_type>*>(it.slot());
    slot->reset();
    --m_count;
    return iterator(slot, m_slots.data() + m_slots.size());
  }
  /// Room for ids up to `ids` without moving the terms.
  void reserve(size_t ids) { m_slots.reserve(ids); }

 private:
  bool has(size_t id) const { return id != 0 && id <= m_slots.size() && m_slots[id - 1].has_value(); }

  std::vector<std::optional<value_type>> m_slots;
  size_t m_count = 0;
};

class PauliOperator {
 public:
  using Term = HamiltonianPauli::PauliTerm;

  PauliOperator() = default;
  /// One letter on qubit 0.
  explicit PauliOperator(const std::string& letter);
  /// "X0 Z1" strings with their coefficients, visited in ascending key order.
  explicit PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms);
  /// "X0 Z1" strings; a string without coefficient is parsed and dropped.
  PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs);
  /// Positional letters: character j is the letter of qubit j (' ' and ',' hold a
  /// place), after reversing each string when `reverse` is set.
  PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs, bool reverse);
  /// (letters, qubits, coefficient): letter i acts on qubits[i].
  explicit PauliOperator(const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms);
  /// The term as it is, without width alignment.
  explicit PauliOperator(const Term& term);
  /// Pauli decomposition of a real 2^n x 2^n matrix, read transposed (see MatrixToPauli).
  explicit PauliOperator(const Eigen::MatrixXd& matrix);

  /// Merges by Pauli string: coefficients add, an exact zero sum removes the term and
  /// frees its id for the next new string.
  PauliOperator& push_back(const Term& term);
  /// Sets the operator's largest index and every term's; an n below some term's
  /// largest index is refused and nothing changes.
  void set_max_qbit_idx(size_t n);
  size_t max_qbit_idx() const { return m_max_qbit_idx; }
  std::vector<Term> terms() const;
  /// Terms by id, in id order (read-only view of what terms() copies).
  const PauliTermTable& term_map() const { return m_terms; }
  size_t term_count() const { return m_terms.size(); }
  size_t id_counter() const { return m_id_counter; }
  const std::deque<size_t>& free_ids() const { return m_free_ids; }

  std::string to_string_with_I(bool reverse) const;
  std::string to_string_without_I(bool reverse) const;

  /// Same width, same strings, coefficients within 1e-4 in each part.
  bool is_equal_with(const PauliOperator& other);
  bool operator==(const PauliOperator& other) { return is_equal_with(other); }

  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> tarvex2_QHamiltonian() const;
  std::vector<std::pair<QCircuit, std::complex<double>>> to_qcircuits() const;

  // Arithmetic: value forms copy the left operand; update_by_ forms change it in place.
  PauliOperator operator+(const Term& term) const;
  PauliOperator& update_by_add(const Term& term);
  PauliOperator operator+(const PauliOperator& other);
  PauliOperator& update_by_add(const PauliOperator& other);
  PauliOperator& operator+=(const PauliOperator& other) { return update_by_add(other); }
  PauliOperator operator-(const Term& term) const;
  PauliOperator& update_by_sub(const Term& term);
  PauliOperator operator-(const PauliOperator& other) const;
  PauliOperator& update_by_sub(const PauliOperator& other);
  PauliOperator& operator-=(const PauliOperator& other) { return update_by_sub(other); }
  PauliOperator operator*(const std::complex<double>& c) const;
  PauliOperator& update_by_multiply(const std::complex<double>& c);
  PauliOperator& operator*=(std::complex<double> c) { return update_by_multiply(c); }
  /// Throws when c is exactly zero; the operator is then unchanged.
  PauliOperator operator/(const std::complex<double>& c) const;
  PauliOperator& update_by_divide(const std::complex<double>& c);
  /// Operator product, this operator on the left; no width alignment.
  PauliOperator operator*(const PauliOperator& other) const;
  PauliOperator& operator*=(const PauliOperator& other);
  /// Tensor product: `other` on the qubits after this operator's; aligns this
  /// operator's terms to its width first.
  PauliOperator operator^(const PauliOperator& other);
  PauliOperator& operator^=(const PauliOperator& other);
  /// n-fold tensor power for n >= 1; n = 0 gives a copy too (not the scalar 1). Unlike
  /// PauliTerm::operator^, which doubles the term n times.
  PauliOperator operator^(size_t n) const;
  PauliOperator& operator^=(size_t n);

  /// Splits the terms into groups that commute pairwise (qubit-wise when the flag is set).
  std::vector<PauliOperator> group_commuting(bool qubit_wise) const;

 private:
  void align_width();
  /// Pushes every term of `other` (not this operator), then aligns the width as
  /// align_width does, at the cost of `other`'s size where the width stays.
  void add_terms_aligned(const PauliOperator& other);
  /// push_back, giving the new term's id (0 when the string merged or the coefficient
  /// was zero).
  size_t push_back_term(const Term& term);
  /// Merge rule for a term given by its key words (trailing zero words dropped):
  /// `make` builds the term only when its string is new, whose id it returns (0 when
  /// the string was there or the coefficient zero).
  template <class Make>
  size_t merge(const size_t* words, size_t len, std::complex<double> coef, size_t max_idx, Make&& make);
  /// Fills an operator that never held a term with one term per word, in the given order:
  /// the words are distinct one-word strings (0: no letter), the coefficients not zero, so
  /// the terms, ids 1..N, trie and map come out as N push_backs would leave them, without
  /// a lookup per term. Meant for constructors: a throw leaves the operator to be discarded.
  void assign_distinct(const std::vector<size_t>& words, const std::vector<std::complex<double>>& coefs,
                       size_t max_idx);
  /// The n-fold power (n >= 2) of a non-empty operator whose terms all span its width.
  PauliOperator tensor_power(size_t n) const;
  class FlatMerge;
  friend class MatrixPauliTransform;
  friend struct Archive;  // restores the ids and free ids with the terms

  HamiltonianPauli::SequenceTree m_tree;
  size_t m_max_qbit_idx = 0;
  size_t m_id_counter = 0;
  std::deque<size_t> m_free_ids;
  PauliTermTable m_terms;
  /// True only while every term's width is m_max_qbit_idx (false may be stale: it only
  /// spares an in-place sum the walk over terms that are aligned already).
  bool m_aligned = true;
};

template <class Make>
inline size_t PauliOperator::merge(const size_t* words, size_t len, std::complex<double> coef, size_t max_idx,
                                   Make&& make) {
  if (coef == std::complex<double>(0, 0)) return 0;
  if (m_tree.find_or_insert(words, len)) {
    const size_t id = m_tree.get_result();
    auto it = m_terms.find(id);
    const std::complex<double> sum = it->second.coef() + coef;
    if (sum == std::complex<double>(0, 0)) {
      m_terms.erase(it);
      m_free_ids.push_back(id);
      m_tree.erase(words, len);
    } else {
      it->second.set_coef(sum);
    }
    return 0;
  }
  size_t id;
  if (!m_free_ids.empty()) {
    id = m_free_ids.back();
    m_free_ids.pop_back();
  } else {
    id = ++m_id_counter;
  }
  m_tree.set_data(id);
  const bool was_empty = m_terms.empty();
  Term* placed;
  try {
    placed = &m_terms.emplace(id, make()).first->second;
  } catch (...) {
    m_tree.erase(words, len);
    m_free_ids.push_back(id);
    throw;
  }
  // A new term off the width, or a width that grows past the other terms', unaligns.
  if (placed->get_max_qbit_idx() != std::max(m_max_qbit_idx, max_idx) || (max_idx > m_max_qbit_idx && !was_empty))
    m_aligned = false;
  m_max_qbit_idx = std::max(m_max_qbit_idx, max_idx);
  return id;
}

PauliOperator operator*(std::complex<double> c, const PauliOperator& op);

/// Pairs (i < j) of term strings that fail the commutation test, sorted.
std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& strings, bool qubit_wise);
/// First-fit colouring, highest degree first (ties: smaller vertex first).
std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& vertices);

}  // namespace Tarvex3
