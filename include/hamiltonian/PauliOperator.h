#pragma once
// A sum of Pauli terms in which no Pauli string occurs twice.
#include <Eigen/Dense>
#include <algorithm>
#include <complex>
#include <deque>
#include <map>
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
  const std::map<size_t, Term>& term_map() const { return m_terms; }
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
  /// push_back, giving the new term's place (null when the string merged or the
  /// coefficient was zero).
  Term* push_back_term(const Term& term);
  /// Merge rule for a term given by its key words (trailing zero words dropped):
  /// `make` builds the term only when its string is new, whose place it returns (null
  /// when the string was there or the coefficient zero).
  template <class Make>
  Term* merge(const size_t* words, size_t len, std::complex<double> coef, size_t max_idx, Make&& make);
  /// Fills an operator that never held a term with one term per word, in the given order:
  /// the words are distinct one-word strings (0: no letter), the coefficients not zero, so
  /// the terms, ids 1..N, trie and map come out as N push_backs would leave them, without
  /// a lookup per term. Meant for constructors: a throw leaves the operator to be discarded.
  void assign_distinct(const std::vector<size_t>& words, const std::vector<std::complex<double>>& coefs,
                       size_t max_idx);
  /// The n-fold power (n >= 2) of a non-empty operator whose terms all span its width.
  PauliOperator tensor_power(size_t n) const;
  friend class MatrixPauliTransform;
  friend struct Archive;  // restores the ids and free ids with the terms

  HamiltonianPauli::SequenceTree m_tree;
  size_t m_max_qbit_idx = 0;
  size_t m_id_counter = 0;
  std::deque<size_t> m_free_ids;
  std::map<size_t, Term> m_terms;
  /// True only while every term's width is m_max_qbit_idx (false may be stale: it only
  /// spares an in-place sum the walk over terms that are aligned already).
  bool m_aligned = true;
};

template <class Make>
inline PauliOperator::Term* PauliOperator::merge(const size_t* words, size_t len, std::complex<double> coef,
                                                 size_t max_idx, Make&& make) {
  if (coef == std::complex<double>(0, 0)) return nullptr;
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
    return nullptr;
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
    // New ids mostly come from the counter and so belong at the end of the map.
    if (was_empty || id > m_terms.rbegin()->first) placed = &m_terms.emplace_hint(m_terms.end(), id, make())->second;
    else placed = &m_terms.emplace(id, make()).first->second;
  } catch (...) {
    m_tree.erase(words, len);
    m_free_ids.push_back(id);
    throw;
  }
  // A new term off the width, or a width that grows past the other terms', unaligns.
  if (placed->get_max_qbit_idx() != std::max(m_max_qbit_idx, max_idx) || (max_idx > m_max_qbit_idx && !was_empty))
    m_aligned = false;
  m_max_qbit_idx = std::max(m_max_qbit_idx, max_idx);
  return placed;
}

PauliOperator operator*(std::complex<double> c, const PauliOperator& op);

/// Pairs (i < j) of term strings that fail the commutation test, sorted.
std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& strings, bool qubit_wise);
/// First-fit colouring, highest degree first (ties: smaller vertex first).
std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& vertices);

}  // namespace Tarvex3
