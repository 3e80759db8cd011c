#include "hamiltonian/PauliOperator.h"

#include <algorithm>
#include <stdexcept>

namespace Tarvex3 {

using HamiltonianPauli::BasePauli;
using HamiltonianPauli::KeyType;
using HamiltonianPauli::PauliTerm;

PauliOperator& PauliOperator::push_back(const PauliTerm& term) {
  merge(term.key().words().data(), term.key().significant_words(), term.coef(), term.get_max_qbit_idx(), [&] { return term; });
  return *this;
}

void PauliOperator::align_width() {
  for (auto& [id, term] : m_terms) term.set_max_qbit_idx(m_max_qbit_idx);
}

// -------------------------------------------------------------- construction

PauliOperator::PauliOperator(const std::string& letter) {
  push_back(PauliTerm(letter));
  align_width();
}

PauliOperator::PauliOperator(const std::unordered_map<std::string, std::complex<double>>& terms) {
  // Ascending key order, so the term order does not depend on the hash table.
  std::vector<const std::pair<const std::string, std::complex<double>>*> entries;
  entries.reserve(terms.size());
  for (const auto& entry : terms) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : entries) push_back(PauliTerm(entry->first, entry->second));
  align_width();
}

PauliOperator::PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs) {
  for (size_t i = 0; i < paulis.size(); ++i)
    push_back(PauliTerm(paulis[i], i < coefs.size() ? coefs[i] : std::complex<double>(0, 0)));
  align_width();
}

PauliOperator::PauliOperator(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs,
                             bool reverse) {
  for (size_t i = 0; i < paulis.size() && i < coefs.size(); ++i) {
    PauliTerm term(coefs[i]);
    std::string s = paulis[i];
    if (reverse) std::reverse(s.begin(), s.end());
    for (size_t j = 0; j < s.size(); ++j) term.push_back(s[j], j);
    push_back(term);
  }
  align_width();
}

PauliOperator::PauliOperator(
    const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms) {
  for (const auto& [letters, qubits, coef] : terms) {
    PauliTerm term(coef);
    for (size_t i = 0; i < letters.size(); ++i) {
      if (i >= qubits.size()) throw std::out_of_range("vector");
      term.push_back(letters[i], qubits[i]);
    }
    push_back(term);
  }
  align_width();
}

PauliOperator::PauliOperator(const PauliTerm& term) { push_back(term); }

// ------------------------------------------------------------------ queries

void PauliOperator::set_max_qbit_idx(size_t n) {
  check_pauli_qubit_index(n, "PauliOperator::set_max_qbit_idx");
  // Checked on every term first: a refusal must not leave the operator half widened.
  for (auto& [id, term] : m_terms)
    if (term.get_max_qbit_idx() > n) PauliTerm(term).set_max_qbit_idx(n);
  m_max_qbit_idx = n;
  align_width();
}

std::vector<PauliTerm> PauliOperator::terms() const {
  std::vector<PauliTerm> out;
  out.reserve(m_terms.size());
  for (const auto& [id, term] : m_terms) out.push_back(term);
  return out;
}

std::string PauliOperator::to_string_with_I(bool reverse) const {
  std::string paulis, coefs;
  for (const auto& [id, term] : m_terms) {
    if (term.coef() == std::complex<double>(0, 0)) continue;
    paulis.append("'").append(term.paulis_str("", true, reverse)).append("', ");
    coefs.append(term.coef_str("")).append(", ");
  }
  return "{ qbit_totql = " + std::to_string(m_max_qbit_idx + 1) + ", paulis = [ " + paulis + "], coefs = [ " + coefs +
         "] }";
}

std::string PauliOperator::to_string_without_I(bool reverse) const {
  std::string body;
  for (const auto& [id, term] : m_terms) {
    if (term.coef() == std::complex<double>(0, 0)) continue;
    body.append("'").append(term.paulis_str("", false, reverse)).append("':").append(term.coef_str("")).append(", ");
  }
  return "{ qbit_total = " + std::to_string(m_max_qbit_idx + 1) + ", pauli_with_coef_s = { " + body + "} }";
}

bool PauliOperator::is_equal_with(const PauliOperator& other) {
  if (m_max_qbit_idx != other.m_max_qbit_idx || m_terms.size() != other.m_terms.size()) return false;
  for (const auto& [id, q] : other.m_terms) {
    if (!m_tree.find(q.key())) return false;
    const PauliTerm& mine = m_terms.at(m_tree.get_result());
    if (!mine.is_equal_with(q)) return false;
  }
  return true;
}

std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> PauliOperator::tarvex2_QHamiltonian() const {
  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> out;
  out.reserve(m_terms.size());
  for (const auto& [id, term] : m_terms) {
    std::map<size_t, char> letters;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q)
      letters.emplace_hint(letters.end(), q, BasePauli::name[term.key().code_at(q)][0]);
    out.emplace_back(std::move(letters), term.coef());
  }
  return out;
}

std::vector<std::pair<QCircuit, std::complex<double>>> PauliOperator::to_qcircuits() const {
  std::vector<std::pair<QCircuit, std::complex<double>>> out;
  out.reserve(m_terms.size());
  for (const auto& [id, term] : m_terms) out.push_back(term.to_qcircuit_with_coef());
  return out;
}

// --------------------------------------------------------------- arithmetic

PauliOperator PauliOperator::operator+(const PauliTerm& term) const {
  PauliOperator out = *this;
  return out.update_by_add(term);
}

PauliOperator& PauliOperator::update_by_add(const PauliTerm& term) { return push_back(term); }

PauliOperator PauliOperator::operator+(const PauliOperator& other) {
  PauliOperator out = *this;
  return out.update_by_add(other);
}

PauliOperator& PauliOperator::update_by_add(const PauliOperator& other) {
  if (&other == this) {
    const PauliOperator copy = other;
    return update_by_add(copy);
  }
  for (const auto& [id, term] : other.m_terms) push_back(term);
  align_width();
  return *this;
}

PauliOperator PauliOperator::operator-(const PauliTerm& term) const {
  PauliOperator out = *this;
  return out.update_by_sub(term);
}

PauliOperator& PauliOperator::update_by_sub(const PauliTerm& term) {
  return push_back(term * std::complex<double>(-1, 0));
}

PauliOperator PauliOperator::operator-(const PauliOperator& other) const {
  PauliOperator out = *this;
  return out.update_by_sub(other);
}

PauliOperator& PauliOperator::update_by_sub(const PauliOperator& other) {
  PauliOperator negated = other;
  negated.update_by_multiply(std::complex<double>(-1, 0));
  for (const auto& [id, term] : negated.m_terms) push_back(term);
  align_width();
  return *this;
}

PauliOperator PauliOperator::operator*(const std::complex<double>& c) const {
  PauliOperator out = *this;
  return out.update_by_multiply(c);
}

PauliOperator& PauliOperator::update_by_multiply(const std::complex<double>& c) {
  const std::complex<double> factor = c;  // `c` may alias a coefficient of this operator
  for (auto& [id, term] : m_terms) term.update_by_multiply(factor);
  for (auto it = m_terms.begin(); it != m_terms.end();) {
    if (it->second.coef() == std::complex<double>(0, 0)) {
      m_tree.delete_hash_key_without_free_node(it->second.key());
      m_free_ids.push_back(it->first);
      it = m_terms.erase(it);
    } else {
      ++it;
    }
  }
  align_width();
  return *this;
}

PauliOperator operator*(std::complex<double> c, const PauliOperator& op) { return op * c; }

PauliOperator PauliOperator::operator/(const std::complex<double>& c) const {
  PauliOperator out = *this;
  return out.update_by_divide(c);
}

PauliOperator& PauliOperator::update_by_divide(const std::complex<double>& c) {
  if (c == std::complex<double>(0, 0))
    throw PauliInputError(
        "\nError: "
        "\t<Code Pos> : PauliOperator::update_by_divide\n"
        "\t<Requirement>: Can't divide 0. The scalar must be no zero.\n"
        "\t<Problem>:Here, The scalar equals 0.\n");
  return update_by_multiply(std::complex<double>(1, 0) / c);
}

PauliOperator PauliOperator::operator*(const PauliOperator& other) const {
  // p * q computed on the key: the same phases in the same order as pushing q's letters
  // onto a copy of p, with the term itself built only when its string is new.
  PauliOperator out;
  out.m_tree.reserve_root(std::min(m_terms.size() * other.m_terms.size(), size_t(1) << 22));
  KeyType key;  // reused: copying into it keeps its capacity
  for (const auto& [ip, p] : m_terms)
    for (const auto& [iq, q] : other.m_terms) {
      key = p.key();
      std::complex<double> coef = p.coef();
      coef *= q.coef();
      size_t max_idx = p.get_max_qbit_idx();
      for (const auto& [qbit, letter] : q.factors()) {
        max_idx = std::max(max_idx, qbit);
        BasePauli result = letter;
        if (const int existing = key.code_at(qbit); existing != BasePauli::I) {
          result = BasePauli(existing);
          result.update_by_multiply(letter, coef);
        }
        coef *= std::complex<double>(1, 0);
        key.insert(qbit, result.code());
      }
      out.merge(key.words().data(), key.significant_words(), coef, max_idx,
                [&] { return PauliTerm::from_key(key, coef, max_idx); });
    }
  return out;
}

PauliOperator& PauliOperator::operator*=(const PauliOperator& other) {
  PauliOperator product = *this * other;
  *this = std::move(product);
  return *this;
}

namespace {

void check_tensor_size(size_t left_width, size_t right_width, size_t left_terms, size_t right_terms) {
  if (right_width > kMaxPauliQubitIndex + 1 - left_width)
    throw std::invalid_argument("PauliOperator tensor product: the result would span more than " +
                                std::to_string(kMaxPauliQubitIndex + 1) + " qubits");
  if (right_terms != 0 && left_terms > kMaxPauliTensorTerms / right_terms)
    throw MemoryLimitError("PauliOperator tensor product: " + std::to_string(left_terms) + " x " +
                            std::to_string(right_terms) + " terms is more than the " +
                            std::to_string(kMaxPauliTensorTerms) + " a tensor product may hold");
}

}  // namespace

PauliOperator PauliOperator::operator^(const PauliOperator& other) {
  check_tensor_size(m_max_qbit_idx + 1, other.m_max_qbit_idx + 1, m_terms.size(), other.m_terms.size());
  const PauliOperator right = other;  // `other` may be this operator, whose terms are widened below
  PauliOperator out;
  for (auto& [ip, p] : m_terms) {
    p.set_max_qbit_idx(m_max_qbit_idx);
    for (const auto& [iq, q] : right.m_terms) out.push_back(p ^ q);
  }
  out.align_width();
  return out;
}

PauliOperator& PauliOperator::operator^=(const PauliOperator& other) {
  PauliOperator product = *this ^ other;
  *this = std::move(product);
  return *this;
}

PauliOperator PauliOperator::operator^(size_t n) const {
  PauliOperator out = *this;
  if (n >= 2) {
    const size_t width = m_max_qbit_idx + 1, count = m_terms.size();
    size_t total_width = width, total_terms = count;
    for (size_t i = 1; i < n; ++i) {
      check_tensor_size(total_width, width, total_terms, count);
      total_width += width;
      total_terms *= count;
    }
    for (size_t i = 1; i < n; ++i) out = out ^ *this;
  }
  out.align_width();
  return out;
}

PauliOperator& PauliOperator::operator^=(size_t n) {
  PauliOperator power = *this ^ n;
  *this = std::move(power);
  return *this;
}

}  // namespace Tarvex3
