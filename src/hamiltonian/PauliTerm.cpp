/*
 * Implements a Pauli term as a complex coefficient, a key of letters by qubit and a highest qubit
 * index, which can exceed that of the last non-I letter. Text, single letters and products reach
 * the key through push_back, which multiplies a letter into whatever its qubit already holds.
 * Tensor products move a whole key past the current width through append_shifted instead. Printing
 * and circuit building read back every qubit from 0 to the highest index, so these three pieces of
 * state must stay in step.
 */
#include "hamiltonian/PauliTerm.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"

namespace Tarvex3 {
namespace HamiltonianPauli {

namespace {

const char* const kNotOneChar =
    "\nError.\n"
    "\t<Code Pos>PauliTerm\n"
    "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
    "\t<Problem>Here,the input contains more than a char\n";

const char* const kMissingIndex =
    "\nError:\n"
    "\t<Code Pos>PauliOperator PauliTerm\n"
    "\t<Requstment>tarvex2 style construst function request that there must be integer chars as pauli's qbit idx "
    "in input string.Like \"X0 Z1\" \n"
    "\t<Problem>Here,some pauli without their qbit idx.\n";

// Matching is case-sensitive, and -1 marks every other character, so callers test for a negative
// code before building a BasePauli.
int letter_code(char c) {
  switch (c) {
    case 'I': return BasePauli::I;
    case 'X': return BasePauli::X;
    case 'Y': return BasePauli::Y;
    case 'Z': return BasePauli::Z;
    default: return -1;
  }
}

}  // namespace

// The stream prints a minus itself, so only a non-negative imaginary part gets an explicit plus:
// (1,2) gives "1 + 2j" and (1,-2) gives "1 -2j".
std::string complex_coef_text(std::complex<double> c) {
  std::ostringstream os;
  os << c.real();
  if (c.imag() >= 0) os << " +";
  os << " " << c.imag() << "j";
  return os.str();
}

PauliTerm::PauliTerm() { m_key.insert(0, BasePauli::I); }

PauliTerm::PauliTerm(std::complex<double> coef) : m_coef(coef) { m_key.insert(0, BasePauli::I); }

PauliTerm::PauliTerm(BasePauli::Type type, size_t qbit, std::complex<double> coef) : m_coef(coef) {
  push_back(qbit, BasePauli(static_cast<int>(type)), 1);
}

PauliTerm::PauliTerm(const std::string& letter) {
  if (letter.size() != 1) throw PauliInputError(kNotOneChar);
  // Tested here because push_back silently skips a space or comma, which would otherwise be
  // accepted as a letter.
  if (letter_code(letter[0]) < 0)
    throw PauliInputError(
        "\nError.\n"
        "\t<Code Pos>PauliOperator\n"
        "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
        "\t<Problem>Here,the input contains the invalid char:" +
        letter + "\n");
  push_back(letter[0], 0);
}

// Reads space-separated tokens of one letter followed by digits, so "X0 Z12" puts X on 0 and Z on
// 12. Tokens naming the same qubit multiply from left to right.
PauliTerm::PauliTerm(const std::string& s, std::complex<double> coef) : m_coef(coef) {
  const size_t n = s.size();
  for (size_t p = 0; p < n; ++p) {
    if (s[p] == ' ') continue;
    std::string letter(1, s[p]);
    size_t index = 0;
    size_t e = p + 1;
    for (; e < n && s[e] != ' '; ++e) {
      const char d = s[e];
      if (d < '0' || d > '9') throw PauliInputError(kMissingIndex);
      // Checked digit by digit, so an index never wraps around.
      if (index <= kMaxPauliQubitIndex) index = index * 10 + static_cast<size_t>(d - '0');
    }
    // Past the limit, index stops growing while the remaining digits are still validated, so the
    // message quotes the original text rather than the partial number.
    if (index > kMaxPauliQubitIndex)
      throw std::invalid_argument("PauliTerm: qubit index " + s.substr(p + 1, e - p - 1) + " in \"" + s +
                                  "\" is above the largest Pauli qubit index " + std::to_string(kMaxPauliQubitIndex));
    // Leaves p on the separating space, which the loop's increment then steps over.
    p = e;
    push_back(index, BasePauli(letter), 1);
  }
}

// The width is passed on as given, so it must reach the highest letter in the key: printing and
// circuit building stop there.
PauliTerm PauliTerm::from_key(KeyType key, std::complex<double> coef, size_t max_qbit_idx) {
  return PauliTerm(std::move(key), coef, max_qbit_idx);
}

PauliTerm& PauliTerm::push_back(char letter, size_t qbit) {
  if (letter == ' ' || letter == ',') return *this;
  const int code = letter_code(letter);
  if (code < 0)
    throw PauliInputError(std::string(
                              "\nError: "
                              "\t<Code Pos> : PauliOperator PauliOperator\n"
                              "\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' 'I',and the char ' 'and ',' will "
                              "ignore.\n"
                              "\t<Problem>:Here, exist invalid char:") +
                          letter + "\n");
  return push_back(qbit, BasePauli(code), 1);
}

PauliTerm& PauliTerm::push_back(size_t qbit, const BasePauli& letter, std::complex<double> factor) {
  check_pauli_qubit_index(qbit, "PauliTerm::push_back");
  m_max_qbit_idx = std::max(m_max_qbit_idx, qbit);
  BasePauli result = letter;
  if (const int existing = m_key.code_at(qbit); existing != BasePauli::I) {
    // The letter already stored is the left operand and the new one the right. Order matters
    // because different non-I Paulis anticommute: X then Y gives iZ, Y then X gives -iZ.
    result = BasePauli(existing);
    result.update_by_multiply(letter, m_coef);
  }
  m_coef *= factor;
  m_key.insert(qbit, result.code());
  return *this;
}

// Widening only, though the current value is accepted. The width matters even without new letters,
// since it sets where a tensor product places its right operand.
void PauliTerm::set_max_qbit_idx(size_t n) {
  if (n < m_max_qbit_idx)
    throw PauliInputError(
        "\nError: "
        "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n"
        "\t<Requestment>new max_qbit_idx must larger than old.\n"
        "\t<Problem> Here new max_qbit_idx small than old.\n");
  check_pauli_qubit_index(n, "PauliTerm::set_max_qbit_idx");
  m_max_qbit_idx = n;
}

std::vector<PauliWithQbit> PauliTerm::paulis() const {
  std::vector<PauliWithQbit> out;
  out.reserve(factor_count());
  for_each_factor([&](size_t q, BasePauli p) { out.emplace_back(p, q); });
  return out;
}

// The tolerance is absolute and applies to each part separately, so coefficients 0.00001 and
// 0.00005 count as equal. A NaN coefficient equals nothing, itself included.
bool PauliTerm::is_equal_with(const PauliTerm& other) const {
  return std::abs(m_coef.real() - other.m_coef.real()) < 1e-4 &&
         std::abs(m_coef.imag() - other.m_coef.imag()) < 1e-4 && m_key.is_equal_with(other.m_key);
}

PauliTerm PauliTerm::operator*(const PauliTerm& other) const {
  PauliTerm out = *this;
  return out.update_by_multiply(other);
}

PauliTerm& PauliTerm::update_by_multiply(const PauliTerm& other) {
  m_coef *= other.m_coef;
  const KeyType letters = other.m_key;  // `other` may be this term
  // Pushing changes m_key, so the walk needs the separate copy. Phases from letters that meet on a
  // qubit join the coefficient product already formed.
  letters.for_each_letter([&](size_t q, int code) { push_back(q, BasePauli(code), 1); });
  return *this;
}

PauliTerm PauliTerm::operator*(std::complex<double> c) const {
  PauliTerm out = *this;
  return out.update_by_multiply(c);
}

PauliTerm& PauliTerm::update_by_multiply(const std::complex<double>& c) {
  m_coef *= c;
  return *this;
}

std::complex<double> times_one(std::complex<double> c, size_t times) {
  // A finite non-zero value is a fixed point of the first product, a zero or non-finite
  // one need not be: the products are replayed until the value stops changing.
  const std::complex<double> one(1, 0);
  for (size_t i = 0; i < times; ++i) {
    const std::complex<double> next = c * one;
    // Bytes are compared because == treats -0 and +0 as equal and NaN as different from itself.
    // For example, (0,-0) becomes (0,0) in the first pass, and the second finds no change and
    // stops.
    const bool same = std::memcmp(&next, &c, sizeof c) == 0;
    c = next;
    if (same) break;
  }
  return c;
}

void PauliTerm::append_shifted(const PauliTerm& src, size_t offset) {
  // As pushing src's letters one by one onto qubits this term leaves I: a factor 1 per
  // qubit, the key and the width growing to hold the last.
  check_pauli_qubit_index(offset + src.m_max_qbit_idx, "PauliTerm::push_back");
  m_coef = times_one(m_coef, src.m_max_qbit_idx + 1);
  m_key.place_shifted(src.m_key, offset, src.m_max_qbit_idx);
  m_max_qbit_idx = std::max(m_max_qbit_idx, offset + src.m_max_qbit_idx);
}

PauliTerm PauliTerm::operator^(const PauliTerm& other) const {
  PauliTerm out = *this;
  return out.update_by_tensor(other);
}

// This term keeps qubits 0 to m and qubit q of other lands on m + 1 + q, so X0 with Z1 gives X0
// Z2. No letters meet, hence no phase arises.
PauliTerm& PauliTerm::update_by_tensor(const PauliTerm& other) {
  const size_t m = m_max_qbit_idx;
  // Refused before anything changes: the result would reach past the index limit.
  if (other.m_max_qbit_idx > kMaxPauliQubitIndex - m - 1)
    check_pauli_qubit_index(kMaxPauliQubitIndex + 1, "PauliTerm tensor product");
  m_coef *= other.m_coef;
  const PauliTerm src = other;  // `other` may be this term
  append_shifted(src, m + 1);
  return *this;
}

PauliTerm PauliTerm::operator^(size_t n) const {
  PauliTerm out = *this;
  return out.update_by_tensor(n);
}

// Here n counts doublings, not copies: coefficient 2 on X0 with n = 2 becomes 4 on two qubits,
// then 16 on four.
PauliTerm& PauliTerm::update_by_tensor(size_t n) {
  if (n == 0) return *this;
  // Width after n doublings is 2^n (m0 + 1); refuse it up front when it passes the limit.
  size_t width = m_max_qbit_idx + 1;
  for (size_t i = 0; i < n; ++i) {
    // Comparing with half the limit before doubling keeps width itself from overflowing, and ends
    // the loop early for a huge n.
    if (width > (kMaxPauliQubitIndex + 1) / 2)
      throw std::invalid_argument("PauliTerm power " + std::to_string(n) + ": the result would span more than " +
                                  std::to_string(kMaxPauliQubitIndex + 1) + " qubits");
    width *= 2;
  }
  for (size_t i = 0; i < n; ++i) {
    m_coef *= m_coef;
    const PauliTerm src = *this;
    append_shifted(src, src.m_max_qbit_idx + 1);
  }
  return *this;
}

std::string PauliTerm::coef_str(const std::string& prefix) const { return prefix + complex_coef_text(m_coef); }

// For X0 Z2, with_I gives "XIZ", or "ZIX" reversed. Without it, indices are written and each
// letter leaves a trailing space, as in "X0 Z2 ".
std::string PauliTerm::paulis_str(const std::string& prefix, bool with_I, bool reverse) const {
  std::string out = prefix;
  for (size_t i = 0; i <= m_max_qbit_idx; ++i) {
    const size_t q = reverse ? m_max_qbit_idx - i : i;
    const int code = m_key.code_at(q);
    if (code != BasePauli::I) {
      out += BasePauli::name[code];
      if (!with_I) out += std::to_string(q) + " ";
    } else if (with_I) {
      out += "I";
    }
  }
  return out;
}

std::string PauliTerm::to_string_with_I(bool reverse) const {
  return coef_str("coef = ") + ", " + "order = " + (reverse ? "AB_is_A1_B0" : "AB_is_A0_B1") + ", " +
         paulis_str(" paulis = ", true, reverse) + "\n";
}

std::string PauliTerm::to_string_without_I(bool reverse) const {
  return coef_str("coef = ") + ", " + paulis_str(" paulis = ", false, reverse) + "\n";
}

QCircuit PauliTerm::to_qcircuit() const {
  QCircuit circuit;
  for (size_t q = 0; q <= m_max_qbit_idx; ++q) circuit.append_gate(PauliWithQbit(BasePauli(m_key.code_at(q)), q).to_qgate());
  return circuit;
}

std::pair<QCircuit, std::complex<double>> PauliTerm::to_qcircuit_with_coef() const { return {to_qcircuit(), m_coef}; }

}  // namespace HamiltonianPauli
}  // namespace Tarvex3
