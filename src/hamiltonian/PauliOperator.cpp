#include "hamiltonian/PauliOperator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

using HamiltonianPauli::BasePauli;
using HamiltonianPauli::KeyType;
using HamiltonianPauli::PauliTerm;

PauliOperator& PauliOperator::push_back(const PauliTerm& term) {
  push_back_term(term);
  return *this;
}

size_t PauliOperator::push_back_term(const PauliTerm& term) {
  return merge(term.key().words().data(), term.key().significant_words(), term.coef(), term.get_max_qbit_idx(),
               [&] { return term; });
}

void PauliOperator::assign_distinct(const std::vector<size_t>& words, const std::vector<std::complex<double>>& coefs,
                                    size_t max_idx) {
  if (!words.empty() && (max_idx < m_max_qbit_idx || (max_idx > m_max_qbit_idx && !m_terms.empty())))
    m_aligned = false;
  m_tree.insert_distinct_words(words, m_id_counter + 1);
  m_terms.reserve(m_id_counter + words.size());
  for (size_t i = 0; i < words.size(); ++i)
    m_terms.emplace(++m_id_counter,
                    PauliTerm::from_key(KeyType(std::vector<size_t>(1, words[i]), max_idx), coefs[i], max_idx));
  if (!words.empty()) m_max_qbit_idx = std::max(m_max_qbit_idx, max_idx);
}

void PauliOperator::align_width() {
  for (auto& [id, term] : m_terms) term.set_max_qbit_idx(m_max_qbit_idx);
  m_aligned = true;
}

void PauliOperator::add_terms_aligned(const PauliOperator& other) {
  // Where this operator was aligned and its width stays, the terms off it are the new
  // ones: a sum costs the size of `other`, not of this operator, with the widths that
  // aligning every term would give. A wider result aligns every term.
  const bool aligned = m_aligned;
  const size_t width = m_max_qbit_idx;
  std::vector<size_t> added;
  for (const auto& [id, term] : other.m_terms)
    if (const size_t placed = push_back_term(term)) added.push_back(placed);
  if (!aligned || m_max_qbit_idx != width) return align_width();
  for (size_t id : added) m_terms.find(id)->second.set_max_qbit_idx(width);
  m_aligned = true;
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
  add_terms_aligned(other);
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
  add_terms_aligned(negated);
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

namespace {

// The letters where p * q picks up a phase, one 64-bit word (32 qubits) at a time, as the
// low bit of each two-bit code: `plus` where the phase is +i (XY, YZ, ZX), `minus` where
// it is -i (YX, ZY, XZ).
struct AnticommutingLetters {
  uint64_t plus, minus;
};

AnticommutingLetters anticommuting_letters(uint64_t p, uint64_t q) {
  constexpr uint64_t low = KeyType::kLowBits;
  const uint64_t pl = p & low, ph = (p >> 1) & low, ql = q & low, qh = (q >> 1) & low;
  // codes X = 01, Y = 10, Z = 11 as (high, low) bit pairs
  const uint64_t px = pl & ~ph, py = ph & ~pl, pz = pl & ph;
  const uint64_t qx = ql & ~qh, qy = qh & ~ql, qz = ql & qh;
  return {(px & qy) | (py & qz) | (pz & qx), (py & qx) | (pz & qy) | (px & qz)};
}

// c times i^turns, exact when both parts are finite and non-zero.
std::complex<double> quarter_turns(std::complex<double> c, unsigned turns) {
  switch (turns & 3u) {
    case 1: return {-c.imag(), c.real()};
    case 2: return {-c.real(), -c.imag()};
    case 3: return {c.imag(), -c.real()};
    default: return c;
  }
}

// Calls f(slot) for every two-bit slot whose low bit is set in `mask`.
template <class F>
void for_each_slot(uint64_t mask, F&& f) {
  for (; mask != 0; mask &= mask - 1) f(static_cast<unsigned>(std::countr_zero(mask)) / 2);
}

// The coefficient of p * q from c = p.coef * q.coef and the first `count` words of both
// keys (q has no letter beyond them), as pushing q's letters onto p makes it: per letter
// of q the letters' phase (when p has a letter there) and then a factor 1, each a
// complex product. With finite parts, repeated factors 1 act as one, a phase 1 is a
// factor 1 and a factor 1 before a phase changes nothing, so only the anticommuting
// letters need their two products (or, without any, one factor 1); with both parts also
// non-zero every product is exact and the whole is a quarter turn per phase. Non-finite
// parts replay every push.
std::complex<double> product_coef(std::complex<double> c, const size_t* p, const size_t* q, size_t count) {
  const std::complex<double> one(1, 0);
  const auto phase = [&](size_t w, unsigned slot) {
    const int pc = static_cast<int>((p[w] >> (2 * slot)) & 3u), qc = static_cast<int>((q[w] >> (2 * slot)) & 3u);
    return BasePauli::m_mul_coef_result_table[pc][qc];
  };
  const bool finite = std::isfinite(c.real()) && std::isfinite(c.imag());
  if (finite && c.real() != 0 && c.imag() != 0) {
    unsigned turns = 0;
    for (size_t w = 0; w < count; ++w) {
      const auto [plus, minus] = anticommuting_letters(p[w], q[w]);
      turns += static_cast<unsigned>(std::popcount(plus) + 3 * std::popcount(minus));
    }
    return quarter_turns(c, turns);
  }
  if (finite) {
    bool phased = false;
    for (size_t w = 0; w < count; ++w) {
      const auto [plus, minus] = anticommuting_letters(p[w], q[w]);
      for_each_slot(plus | minus, [&](unsigned slot) {
        c *= phase(w, slot);
        c *= one;
        phased = true;
      });
    }
    if (!phased && count > 0) c *= one;
    return c;
  }
  for (size_t w = 0; w < count; ++w)
    for_each_slot((q[w] | (q[w] >> 1)) & KeyType::kLowBits, [&](unsigned slot) {
      if (((p[w] >> (2 * slot)) & 3u) != BasePauli::I) c *= phase(w, slot);
      c *= one;
    });
  return c;
}

}  // namespace

// The merges of many terms into a new operator, as push_back would make them one by one
// (the same sums in the same order, the same ids, free ids, widths and flags), kept in
// flat arrays and a hash table until the end, when the operator's store is built once in
// id order. A string that cancels stays in the table, dead, and comes back under the id
// the merges would give it.
class PauliOperator::FlatMerge {
 public:
  /// Every key is given as `stride` words, zero beyond its last letter, and holds no
  /// letter past qubit `max_idx`; `expected`, the count of merges, sizes the first table.
  FlatMerge(size_t stride, size_t max_idx, size_t expected) : m_stride(std::max<size_t>(stride, 1)) {
    const size_t room = std::min(expected, size_t(1) << 22);
    m_entries.reserve(room);
    m_keys.reserve(room * m_stride);
    // Where the strings are few beside the merges, each string's entry is found at its
    // key's own place: a table small enough to stay in cache, no hashing, no probing.
    if (m_stride == 1 && max_idx < 11 && (size_t(1) << (2 * max_idx + 2)) <= 8 * expected) {
      m_where.assign(size_t(1) << (2 * max_idx + 2), 0);
      return;
    }
    size_t capacity = 16;
    while (capacity < 2 * expected && capacity < (size_t(1) << 16)) capacity *= 2;
    m_slots.assign(capacity, Slot{});
  }

  /// Starts loading the place where `words` is looked up, so that the lookups of a batch
  /// overlap their memory waits.
  void prefetch(const size_t* words) const {
    if (!m_where.empty()) __builtin_prefetch(&m_where[words[0]]);
    else __builtin_prefetch(&m_slots[hash(words) & (m_slots.size() - 1)]);
  }

  /// The merge of one term: its key's words (`key_words` of them kept by the term, `key_max`
  /// its key's largest index), coefficient and width.
  void add(const size_t* words, size_t key_words, size_t key_max, std::complex<double> coef, size_t max_idx) {
    if (coef == std::complex<double>(0, 0)) return;
    if (!m_where.empty()) {
      if (words[0] >= m_where.size()) throw std::logic_error("PauliOperator: a product has a letter past its factors'");
      uint32_t& at = m_where[words[0]];
      if (at != 0) return merge_into(m_entries[at - 1].coef, at, key_words, key_max, coef, max_idx);
      at = static_cast<uint32_t>(m_entries.size() + 1);
      add_entry(words, key_words, key_max, coef, max_idx);
      return;
    }
    Slot& slot = m_slots[probe(words)];
    if (slot.entry != 0) return merge_into(slot.coef, slot.entry, key_words, key_max, coef, max_idx);
    slot.word = words[0];
    slot.entry = m_entries.size() + 1;
    slot.coef = coef;
    add_entry(words, key_words, key_max, coef, max_idx);
    if (2 * m_entries.size() > m_slots.size()) grow();
  }

  /// Builds `out`, an operator that never held a term, from the merges.
  void emit(PauliOperator& out) {
    for (const Slot& s : m_slots)
      if (s.entry != 0) m_entries[s.entry - 1].coef = s.coef;
    // The live entries in id order (without cancellations, the order they came in).
    std::vector<size_t> by_id(m_id_counter + 1, 0);
    for (size_t i = 0; i < m_entries.size(); ++i)
      if (m_entries[i].coef != std::complex<double>(0, 0)) by_id[m_entries[i].id] = i + 1;
    std::vector<size_t> ids, places;
    ids.reserve(m_live);
    places.reserve(m_live);
    for (size_t id = 1; id <= m_id_counter; ++id)
      if (by_id[id] != 0) {
        ids.push_back(id);
        places.push_back(by_id[id] - 1);
      }
    if (m_stride == 1) {
      std::vector<size_t> words(places.size());
      for (size_t k = 0; k < places.size(); ++k) words[k] = m_keys[places[k]];
      out.m_tree.insert_distinct_words(words, ids);
    } else {
      for (size_t k = 0; k < places.size(); ++k) {
        const size_t* w = &m_keys[places[k] * m_stride];
        size_t len = m_entries[places[k]].key_words;
        while (len > 0 && w[len - 1] == 0) --len;
        out.m_tree.find_or_insert(w, len);
        out.m_tree.set_data(ids[k]);
      }
    }
    out.m_terms.reserve(m_id_counter);
    for (size_t k = 0; k < places.size(); ++k) {
      const Entry& e = m_entries[places[k]];
      const size_t* w = &m_keys[places[k] * m_stride];
      out.m_terms.emplace(
          ids[k], PauliTerm::from_key(KeyType(std::vector<size_t>(w, w + e.key_words), e.key_max), e.coef, e.max_idx));
    }
    out.m_id_counter = m_id_counter;
    out.m_free_ids.assign(m_free_ids.begin(), m_free_ids.end());
    out.m_max_qbit_idx = m_max_qbit_idx;
    out.m_aligned = m_aligned;
  }

 private:
  // The sum so far lives in the slot, so that a string met again costs one lookup; a
  // string whose sum came to zero keeps its slot with coefficient zero (no live term
  // has one).
  struct Slot {
    size_t word = 0;   // the key's first word
    size_t entry = 0;  // 1 + the entry's place; 0 for an empty slot
    std::complex<double> coef;
  };
  struct Entry {
    std::complex<double> coef;  // the sum, kept here where strings are found by key (else at the end)
    size_t id = 0, key_max = 0, max_idx = 0, key_words = 0;
  };

  // The merge of a string met before: its sum grows, or, after a sum of zero, it is a
  // new term again.
  void merge_into(std::complex<double>& sum, size_t entry, size_t key_words, size_t key_max,
                  std::complex<double> coef, size_t max_idx) {
    if (sum != std::complex<double>(0, 0)) {
      sum += coef;
      if (sum == std::complex<double>(0, 0)) {
        m_free_ids.push_back(m_entries[entry - 1].id);
        --m_live;
      }
    } else {
      revive(m_entries[entry - 1], key_words, key_max, max_idx);
      sum = coef;
    }
  }
  void add_entry(const size_t* words, size_t key_words, size_t key_max, std::complex<double> coef, size_t max_idx) {
    m_keys.insert(m_keys.end(), words, words + m_stride);
    m_entries.emplace_back().coef = coef;
    revive(m_entries.back(), key_words, key_max, max_idx);
  }

  size_t hash(const size_t* words) const {
    uint64_t h = 0;
    for (size_t i = 0; i < m_stride; ++i) h = (h ^ words[i]) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  size_t probe(const size_t* words) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash(words) & mask;; i = (i + 1) & mask) {
      const Slot& s = m_slots[i];
      if (s.entry == 0) return i;
      if (s.word == words[0] &&
          std::equal(words + 1, words + m_stride, m_keys.begin() + static_cast<ptrdiff_t>((s.entry - 1) * m_stride + 1)))
        return i;
    }
  }
  // Walked in slot order, the entries land in nearly the same order in the larger table.
  void grow() {
    std::vector<Slot> old(2 * m_slots.size());
    old.swap(m_slots);
    for (const Slot& s : old)
      if (s.entry != 0) m_slots[probe(m_stride == 1 ? &s.word : &m_keys[(s.entry - 1) * m_stride])] = s;
  }
  // A new term, as merge places it: the id freed last, else the next one.
  void revive(Entry& e, size_t key_words, size_t key_max, size_t max_idx) {
    if (!m_free_ids.empty()) {
      e.id = m_free_ids.back();
      m_free_ids.pop_back();
    } else {
      e.id = ++m_id_counter;
    }
    e.key_words = key_words;
    e.key_max = key_max;
    e.max_idx = max_idx;
    if (max_idx < m_max_qbit_idx || (max_idx > m_max_qbit_idx && m_live != 0)) m_aligned = false;
    m_max_qbit_idx = std::max(m_max_qbit_idx, max_idx);
    ++m_live;
  }

  size_t m_stride;
  std::vector<Slot> m_slots;
  std::vector<uint32_t> m_where;  // by key: 1 + the entry's place, 0 for none
  std::vector<size_t> m_keys;  // m_stride words per entry
  std::vector<Entry> m_entries;
  std::vector<size_t> m_free_ids;
  size_t m_id_counter = 0, m_live = 0, m_max_qbit_idx = 0;
  bool m_aligned = true;
};

PauliOperator PauliOperator::operator*(const PauliOperator& other) const {
  // p * q on the packed words: the product's codes are p's XOR q's, merged in the order
  // p by p, q by q.
  struct Right {
    const PauliTerm* term;
    size_t words;  // words up to q's last letter
    size_t last;   // q's last letter (valid when words > 0)
  };
  std::vector<Right> rights;
  rights.reserve(other.m_terms.size());
  size_t stride = 0;
  for (const auto& [iq, q] : other.m_terms) {
    Right r{&q, 0, 0};
    if (q.key().last_letter(r.last)) r.words = r.last / 32 + 1;
    stride = std::max(stride, r.words);
    rights.push_back(r);
  }
  for (const auto& [ip, p] : m_terms) stride = std::max(stride, p.key().words().size());
  stride = std::max<size_t>(stride, 1);
  size_t widest = 0;  // the last letter of any product
  for (const auto& [ip, p] : m_terms) {
    size_t last = 0;
    if (p.key().last_letter(last)) widest = std::max(widest, last);
  }
  for (const Right& r : rights) widest = std::max(widest, r.words ? r.last : 0);
  FlatMerge merged(stride, widest, std::min(m_terms.size() * rights.size(), size_t(1) << 22));
  // The products of one p are formed a batch at a time and their lookups started
  // together, then merged in order.
  constexpr size_t kBatch = 16;
  std::vector<size_t> words(kBatch * stride);
  std::complex<double> coefs[kBatch];
  for (const auto& [ip, p] : m_terms) {
    const std::vector<size_t>& pw = p.key().words();
    for (size_t first = 0; first < rights.size(); first += kBatch) {
      const size_t count = std::min(kBatch, rights.size() - first);
      for (size_t b = 0; b < count; ++b) {
        const Right& r = rights[first + b];
        const size_t* qw = r.term->key().words().data();
        size_t* w = &words[b * stride];
        std::fill(std::copy(pw.begin(), pw.end(), w), w + stride, 0);
        coefs[b] = product_coef(p.coef() * r.term->coef(), w, qw, r.words);
        for (size_t k = 0; k < r.words; ++k) w[k] ^= qw[k];
        merged.prefetch(w);
      }
      for (size_t b = 0; b < count; ++b) {
        const Right& r = rights[first + b];
        const size_t key_max = r.words ? std::max(p.key().max_idx(), r.last) : p.key().max_idx();
        const size_t max_idx = r.words ? std::max(p.get_max_qbit_idx(), r.last) : p.get_max_qbit_idx();
        merged.add(&words[b * stride], std::max(pw.size(), r.words), key_max, coefs[b], max_idx);
      }
    }
  }
  PauliOperator out;
  merged.emit(out);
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
  const size_t offset = m_max_qbit_idx + 1;
  PauliOperator out;
  for (auto& [ip, p] : m_terms) p.set_max_qbit_idx(m_max_qbit_idx);
  // Distinct strings make distinct products. Where every product is one word long, spans
  // the whole width and has a coefficient other than zero, none merges or drops: the
  // terms go in at once, in the order and with the ids the merges would give them.
  const size_t width = offset + other.m_max_qbit_idx + 1;
  const bool one_word =
      width <= 32 &&
      std::all_of(m_terms.begin(), m_terms.end(), [](const auto& e) { return e.second.key().words().size() == 1; }) &&
      std::all_of(right.m_terms.begin(), right.m_terms.end(),
                  [&](const auto& e) { return e.second.get_max_qbit_idx() == right.m_max_qbit_idx; });
  if (one_word) {
    std::vector<size_t> words;
    std::vector<std::complex<double>> coefs;
    words.reserve(m_terms.size() * right.m_terms.size());
    coefs.reserve(words.capacity());
    bool zero = false;
    for (const auto& [ip, p] : m_terms)
      for (const auto& [iq, q] : right.m_terms) {
        size_t word = p.key().words()[0];
        KeyType::or_shifted(&word, 1, q.key().words().data(), q.key().significant_words(), offset);
        words.push_back(word);
        coefs.push_back(HamiltonianPauli::times_one(p.coef() * q.coef(), q.get_max_qbit_idx() + 1));
        zero = zero || coefs.back() == std::complex<double>(0, 0);
      }
    if (!zero) {
      out.assign_distinct(words, coefs, width - 1);  // every term on the whole width
      return out;
    }
  }
  size_t stride = ((offset + right.m_max_qbit_idx) >> 5) + 1;
  for (const auto& [ip, p] : m_terms) stride = std::max(stride, p.key().words().size());
  FlatMerge merged(stride, ~size_t(0), std::min(m_terms.size() * right.m_terms.size(), size_t(1) << 22));
  std::vector<size_t> words(stride);
  for (auto& [ip, p] : m_terms) {
    const std::vector<size_t>& pw = p.key().words();
    // p ^ q as PauliTerm::operator^ builds it, merged from its words without the term.
    for (const auto& [iq, q] : right.m_terms) {
      const size_t last = offset + q.get_max_qbit_idx();
      std::fill(std::copy(pw.begin(), pw.end(), words.begin()), words.end(), 0);
      KeyType::or_shifted(words.data(), words.size(), q.key().words().data(), q.key().significant_words(), offset);
      const std::complex<double> coef = HamiltonianPauli::times_one(p.coef() * q.coef(), q.get_max_qbit_idx() + 1);
      merged.add(words.data(), std::max(pw.size(), (last >> 5) + 1), std::max(p.key().max_idx(), last), coef, last);
    }
  }
  merged.emit(out);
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
    const bool full_width = std::all_of(m_terms.begin(), m_terms.end(),
                                        [&](const auto& entry) { return entry.second.get_max_qbit_idx() == m_max_qbit_idx; });
    if (count == 0 || !full_width) {
      // Terms narrower than the operator move the later factors' places: built as n - 1
      // products, each on the last one's width.
      for (size_t i = 1; i < n; ++i) out = out ^ *this;
    } else {
      out = tensor_power(n);
    }
  }
  out.align_width();
  return out;
}

PauliOperator PauliOperator::tensor_power(size_t n) const {
  // Every string of the result at once, in the order of n - 1 products (the first
  // factor's terms outermost), each factor `width` qubits on from the one before, rather
  // than one product per factor: that would copy the strings built so far n times over.
  const size_t width = m_max_qbit_idx + 1, last = n * width - 1;
  std::vector<const PauliTerm*> factors;
  for (const auto& [id, term] : m_terms) factors.push_back(&term);
  std::vector<size_t> pick(n, 0);  // the factor's term of each place
  std::vector<size_t> words((last >> 5) + 1);
  size_t total = 1;
  for (size_t i = 0; i < n && total < (size_t(1) << 22); ++i) total *= factors.size();
  FlatMerge merged(words.size(), last, std::min(total, size_t(1) << 22));
  for (;;) {
    poll_interrupt_sparsely();
    std::fill(words.begin(), words.end(), 0);
    // The coefficient as the products leave it; a product that comes to zero is left out
    // with all its extensions.
    const PauliTerm& first = *factors[pick[0]];
    std::complex<double> coef = first.coef();
    bool dropped = false;
    KeyType::or_shifted(words.data(), words.size(), first.key().words().data(), first.key().significant_words(), 0);
    for (size_t place = 1; place < n && !dropped; ++place) {
      const PauliTerm& q = *factors[pick[place]];
      coef = HamiltonianPauli::times_one(coef * q.coef(), width);
      dropped = coef == std::complex<double>(0, 0);
      KeyType::or_shifted(words.data(), words.size(), q.key().words().data(), q.key().significant_words(),
                          place * width);
    }
    if (!dropped) merged.add(words.data(), words.size(), last, coef, last);
    size_t place = n;
    while (place > 0 && ++pick[place - 1] == factors.size()) pick[--place] = 0;
    if (place == 0) break;
  }
  PauliOperator out;
  merged.emit(out);
  return out;
}

PauliOperator& PauliOperator::operator^=(size_t n) {
  PauliOperator power = *this ^ n;
  *this = std::move(power);
  return *this;
}

}  // namespace Tarvex3
