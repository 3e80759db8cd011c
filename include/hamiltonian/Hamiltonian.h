/*
 * Wraps a PauliOperator by value and gives it value-style arithmetic in its own type. Constructors
 * hand their input to the matching PauliOperator constructor; binary operators compute on the
 * wrapped operators and wrap the result anew, while compound forms change m_op in place and return
 * the Hamiltonian for chaining. Term merging, input checks and errors are therefore
 * PauliOperator's business.
 */
#pragma once
// The observable type of the variational layer: one PauliOperator, every call forwarded.
#include "hamiltonian/PauliOperator.h"

namespace Tarvex3 {

class Hamiltonian {
 public:
  Hamiltonian() = default;
  // Left implicit so that the PauliOperator results below, or a PauliOperator passed as an
  // operand, convert; the argument is copied into m_op.
  Hamiltonian(const PauliOperator& op) : m_op(op) {}
  explicit Hamiltonian(const std::string& letter) : m_op(letter) {}
  explicit Hamiltonian(const std::unordered_map<std::string, std::complex<double>>& terms) : m_op(terms) {}
  Hamiltonian(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs)
      : m_op(paulis, coefs) {}
  Hamiltonian(const std::vector<std::string>& paulis, const std::vector<std::complex<double>>& coefs, bool reverse)
      : m_op(paulis, coefs, reverse) {}
  explicit Hamiltonian(const std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>& terms)
      : m_op(terms) {}
  explicit Hamiltonian(const Eigen::MatrixXd& matrix) : m_op(matrix) {}

  // The reference is into this object: it follows later in-place updates and must not outlive the
  // Hamiltonian.
  const PauliOperator& paulis() const { return m_op; }

  // Needs a non-const left operand, unlike operator-.
  Hamiltonian operator+(const Hamiltonian& other) { return Hamiltonian(m_op + other.m_op); }
  Hamiltonian operator-(const Hamiltonian& other) const { return Hamiltonian(m_op - other.m_op); }
  Hamiltonian operator*(const Hamiltonian& other) const { return Hamiltonian(m_op * other.m_op); }
  Hamiltonian operator*(const std::complex<double>& c) const { return Hamiltonian(m_op * c); }
  Hamiltonian operator/(const std::complex<double>& c) const { return Hamiltonian(m_op / c); }
  // In C++ ^ binds looser than + and *, so a ^ b + c means a ^ (b + c); parenthesise mixed
  // expressions.
  Hamiltonian operator^(const Hamiltonian& other) { return Hamiltonian(m_op ^ other.m_op); }
  Hamiltonian operator^(size_t n) const { return Hamiltonian(m_op ^ n); }

  Hamiltonian& update_by_add(const Hamiltonian& other) { m_op.update_by_add(other.m_op); return *this; }
  Hamiltonian& update_by_sub(const Hamiltonian& other) { m_op.update_by_sub(other.m_op); return *this; }
  Hamiltonian& update_by_multiply(const std::complex<double>& c) { m_op.update_by_multiply(c); return *this; }
  Hamiltonian& update_by_divide(const std::complex<double>& c) { m_op.update_by_divide(c); return *this; }
  Hamiltonian& operator+=(const Hamiltonian& other) { m_op += other.m_op; return *this; }
  Hamiltonian& operator-=(const Hamiltonian& other) { m_op -= other.m_op; return *this; }
  Hamiltonian& operator*=(const Hamiltonian& other) { m_op *= other.m_op; return *this; }
  // Taking the factor by value keeps it fixed while the terms are being scaled.
  Hamiltonian& operator*=(std::complex<double> c) { m_op *= c; return *this; }
  Hamiltonian& operator^=(const Hamiltonian& other) { m_op ^= other.m_op; return *this; }
  Hamiltonian& operator^=(size_t n) { m_op ^= n; return *this; }

  std::string to_string_with_I(bool reverse) const { return m_op.to_string_with_I(reverse); }
  std::string to_string_without_I(bool reverse) const { return m_op.to_string_without_I(reverse); }
  bool is_equal_with(const Hamiltonian& other) { return m_op.is_equal_with(other.m_op); }
  bool operator==(const Hamiltonian& other) { return m_op == other.m_op; }
  std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> tarvex2_QHamiltonian() const {
    return m_op.tarvex2_QHamiltonian();
  }

 private:
  PauliOperator m_op;
};

// Lets the scalar stand on the left: 2.0 * h converts 2.0 to complex and evaluates h * c.
inline Hamiltonian operator*(std::complex<double> c, const Hamiltonian& h) { return h * c; }

}  // namespace Tarvex3
