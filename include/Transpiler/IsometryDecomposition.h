#pragma once
// Synthesis of an isometry: a 2^n x 2^m matrix M (m <= n) with orthonormal columns
// becomes a circuit that maps |i> on the first m listed qubits, the other listed qubits
// in |0>, to column i of M (up to one global phase).
//
// Index convention: qubit list entry k is bit k of the row index, and a column index i
// is the input basis state of the first m list entries.
#include <Eigen/Dense>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {

enum IsoScheme : int {
  CCD = 0,    // column by column: disentangle each column, then invert
  KNILL = 1,  // complete to a unitary, then Shannon synthesis
};

class IsometryDecomposition {
 public:
  QCircuit decompose(const Eigen::MatrixXcd& isometry, const std::vector<size_t>& qubits, IsoScheme scheme);

  QCircuit _knill(const Eigen::MatrixXcd& isometry, const std::vector<size_t>& qubits, size_t rows, size_t cols);
  /// The isometry followed by an orthonormal basis of the complement of its columns.
  Eigen::MatrixXcd _extend_to_unitary(const Eigen::MatrixXcd& isometry, size_t rows, size_t cols);

  QCircuit _ccd(const Eigen::MatrixXcd& isometry, const std::vector<size_t>& qubits, size_t n, size_t m);
  /// The circuit that brings column i of V to a phase times |i>, qubit by qubit from
  /// bit 0 upward; V is updated to the circuit's unitary times V. qs[p] holds the
  /// qubit of bit n - 1 - p.
  QCircuit _decompose_column(const std::vector<size_t>& qs, size_t n, size_t i, Eigen::MatrixXcd& V);
  /// The 2x2 unitary that clears bit s of column i's entry pair around index i.
  Eigen::MatrixXcd _mc_unitary(const Eigen::MatrixXcd& V, size_t i, size_t s);
  /// U2 on qs[k] when every qubit of a set bit of `bits` (other positions) holds 1.
  QCircuit _mc_gate(const Eigen::MatrixXcd& U2, const std::vector<size_t>& qs, const std::vector<size_t>& positions,
                    const size_t& k, const std::string& bits);
  /// One 2x2 unitary per value of bits s+1..n-1, each clearing bit s of column i.
  std::vector<Eigen::MatrixXcd> _uc_unitaries(const Eigen::MatrixXcd& V, size_t n, size_t i, size_t s);
  /// A unitary mapping the 2-vector v to |v| times basis state b (identity for v ~ 0).
  Eigen::MatrixXcd _unitary(const Eigen::MatrixXcd& v, int b);
  /// V <- (unitary of the circuit over the bits of qs) * V.
  void _update_isometry(const QCircuit& circuit, const std::vector<size_t>& qs, Eigen::MatrixXcd& V);
};

/// IsometryDecomposition().decompose(isometry, qubits, scheme).
QCircuit isometry_decomposition(const Eigen::MatrixXcd& isometry, const std::vector<size_t>& qubits,
                                IsoScheme scheme);

}  // namespace Tarvex3
