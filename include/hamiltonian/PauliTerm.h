#pragma once
// One weighted Pauli string: a complex coefficient times letters on distinct qubits.
// The letters live only in the packed key (two bits per qubit), so a term costs one
// small word vector however many letters it has.
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "hamiltonian/BasePauli.h"

namespace Tarvex3 {
namespace HamiltonianPauli {

class PauliTerm {
 public:
  /// No factor, coefficient 1, one zero key word.
  PauliTerm();
  explicit PauliTerm(std::complex<double> coef);
  PauliTerm(BasePauli::Type type, size_t qbit, std::complex<double> coef);
  /// One letter "I", "X", "Y" or "Z" on qubit 0.
  explicit PauliTerm(const std::string& letter);
  /// A product written "X0 Z1": letters each followed by a decimal qubit index,
  /// separated by spaces; a letter without digits stands on qubit 0.
  PauliTerm(const std::string& text, std::complex<double> coef);

  /// ' ' and ',' add nothing; 'I', 'X', 'Y', 'Z' multiply that letter onto `qbit`.
  PauliTerm& push_back(char letter, size_t qbit);
  /// Multiplies `letter` onto `qbit` (existing letter on the left) and the coefficient by `factor`.
  PauliTerm& push_back(size_t qbit, const BasePauli& letter, std::complex<double> factor);

  /// The term whose letters are the key's codes (as the key's words hold them).
  static PauliTerm from_key(KeyType key, std::complex<double> coef, size_t max_qbit_idx);

  std::complex<double> coef() const { return m_coef; }
  void set_coef(std::complex<double> c) { m_coef = c; }
  size_t get_max_qbit_idx() const { return m_max_qbit_idx; }
  void set_max_qbit_idx(size_t n);
  std::vector<PauliWithQbit> paulis() const;
  /// Calls f(qubit, BasePauli) for every letter other than I, in ascending qubit order.
  template <class F>
  void for_each_factor(F&& f) const {
    m_key.for_each_letter([&](size_t q, int code) { f(q, BasePauli(code)); });
  }
  size_t factor_count() const { return m_key.letter_count(); }
  bool has_factors() const { return m_key.significant_words() != 0; }
  const KeyType& key() const { return m_key; }
  /// Coefficients within 1e-4 in each part and the same Pauli string.
  bool is_equal_with(const PauliTerm& other) const;

  PauliTerm operator*(const PauliTerm& other) const;
  PauliTerm& update_by_multiply(const PauliTerm& other);
  PauliTerm operator*(std::complex<double> c) const;
  PauliTerm& update_by_multiply(const std::complex<double>& c);

  /// `other` placed after this term's qubits.
  PauliTerm operator^(const PauliTerm& other) const;
  PauliTerm& update_by_tensor(const PauliTerm& other);
  /// n doubling passes: 2^n copies of the string side by side, coefficient to the 2^n;
  /// n = 0 gives the term itself. Not the n-fold power of PauliOperator::operator^.
  PauliTerm operator^(size_t n) const;
  PauliTerm& update_by_tensor(size_t n);

  std::string coef_str(const std::string& prefix) const;
  std::string paulis_str(const std::string& prefix, bool with_I, bool reverse) const;
  std::string to_string_with_I(bool reverse) const;
  std::string to_string_without_I(bool reverse) const;

  QCircuit to_qcircuit() const;
  std::pair<QCircuit, std::complex<double>> to_qcircuit_with_coef() const;

 private:
  PauliTerm(KeyType key, std::complex<double> coef, size_t max_qbit_idx)
      : m_key(std::move(key)), m_coef(coef), m_max_qbit_idx(max_qbit_idx) {}
  /// Pushes the letters of `src` on qubits 0..src's width onto offset + qubit.
  void append_shifted(const PauliTerm& src, size_t offset);

  KeyType m_key;
  std::complex<double> m_coef{1, 0};
  size_t m_max_qbit_idx = 0;
};

/// c multiplied `times` times by the complex 1, as that many letter pushes leave a
/// coefficient (which need not be c itself: the sign of a zero part may change).
std::complex<double> times_one(std::complex<double> c, size_t times);

/// Text of a complex coefficient: real part, " +" when the imaginary part is not
/// negative, " ", imaginary part, "j" (stream default number format).
std::string complex_coef_text(std::complex<double> c);

}  // namespace HamiltonianPauli
}  // namespace Tarvex3
