#pragma once
// Pauli decomposition of a real 2^n x 2^n matrix in the real basis I, Z, X, Z*X.
#include <Eigen/Dense>
#include <utility>
#include <vector>

#include "hamiltonian/PauliTerm.h"

namespace Tarvex3 {

/// Largest qubit count MatrixToPauli accepts: it keeps every expanded term (about
/// 2^(3n-1) of them for a dense matrix), which passes 100 MB above 6 qubits.
inline constexpr size_t kMaxMatrixToPauliQubits = 6;
/// Largest qubit count PauliOperator(matrix) accepts by shape: a string's letters fill one
/// key word. Below it, memory decides: the transform's 4^n weights and the operator's
/// terms are checked against the machine's memory before they are allocated.
inline constexpr size_t kMaxMatrixDecompositionQubits = 31;

/// Throws PauliInputError with the shape message unless `matrix` is 2^n x 2^n with
/// n >= 1, and std::invalid_argument when n exceeds `max_qubits`; returns n.
size_t check_pauli_matrix_shape(const Eigen::MatrixXd& matrix, size_t max_qubits, const char* who);

namespace HamiltonianPauli {

class MatrixToPauli {
 public:
  /// Decomposes the transpose of `matrix`: entry (r, c) weighs the basis operator |c><r|.
  explicit MatrixToPauli(const Eigen::MatrixXd& matrix);

  const std::vector<double>& getQMcoe() const { return m_coefficients; }
  const std::vector<PauliTerm>& getQMcir() const { return m_terms; }

  std::vector<int> ASCII2BIN(int value);
  std::pair<std::vector<int>, std::vector<int>> convert2FullBinaryIndex(int width, size_t r, size_t c);
  std::pair<std::vector<PauliTerm>, std::vector<int>> convert2PauliOperator(const std::vector<int>& row_bits,
                                                                            const std::vector<int>& col_bits,
                                                                            const std::vector<size_t>& qubits);
  std::vector<int> convert2Coefficient(const std::vector<int>& row_bits, const std::vector<int>& col_bits);
  void add2CirAndCoeII(std::vector<double>& entries, const std::vector<size_t>& qubits);
  void add2CirAndCoeIJ(std::vector<double>& entries, int r, int c, const std::vector<size_t>& qubits);
  void add2CirAndCoeIorJ(std::vector<double>& entries, int r, int c, const std::vector<size_t>& qubits);
  std::vector<double> mat2array_d(const Eigen::MatrixXd& matrix);
  void matrixDecompositionSub(std::vector<double>& entries, int r, int c, unsigned short kind, int,
                              const std::vector<size_t>& qubits);
  void matrixDecompositionNew(const Eigen::MatrixXd& matrix);

 private:
  void append(const std::vector<double>& weights, double factor, const std::vector<PauliTerm>& terms);

  std::vector<double> m_coefficients;
  std::vector<PauliTerm> m_terms;
};

}  // namespace HamiltonianPauli
}  // namespace Tarvex3
