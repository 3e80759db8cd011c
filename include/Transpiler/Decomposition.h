#pragma once
// Synthesis of a 2^n x 2^n unitary on an ordered qubit list: the quantum Shannon
// decomposition (QSD) with the cosine-sine decomposition, or cosine-sine splitting
// down to multiplexed one-qubit gates (CSD).
//
// Index convention: qubit list entry k is bit k of the matrix index (the last entry is
// the most significant bit).
#include <Eigen/Dense>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/TwoQubitDecomposition.h"

namespace Tarvex3 {

enum class DecompositionMode : int { QSD = 2, CSD = 3 };

struct QSDecomposition {
  DecompositionMode mode = DecompositionMode::QSD;
  bool keep_qubit_order = true;
  const TwoQubitBasisDecomposer* two_qubit_decomposer = &TwoQubitBasisDecomposer::getInstance();
  /// While a Shannon synthesis runs: its two-qubit blocks in emission order, each left in
  /// the circuit as a placeholder until they are written with their neighbours' diagonals.
  std::vector<std::pair<Eigen::Matrix4cd, std::vector<size_t>>>* leaves = nullptr;

  /// Validates (U unitary within kAcceptedDefect), then synthesises the nearest unitary of
  /// U on `qubits` (reversed first when keep_qubit_order is false) and checks the circuit
  /// against it: QSD results rebuild it including the global phase, CSD results up to a
  /// global phase (std::runtime_error when they do not).
  QCircuit synthesize_qcircuit(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, DecompositionMode mode,
                               bool keep_qubit_order);

  /// The recursive steps; `rebuilt`, when given, receives the matrix (or the blocks) that
  /// the returned circuit makes, composed from the gates it emits.
  QCircuit _decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits,
                      Eigen::MatrixXcd* rebuilt = nullptr);
  QCircuit _demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits,
                        std::vector<Eigen::MatrixXcd>* rebuilt = nullptr);
  QCircuit _qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits,
                           std::vector<Eigen::MatrixXcd>* rebuilt = nullptr);
  /// The block ZXZ step of a matrix with no structure found.
  QCircuit _zxz(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, Eigen::MatrixXcd* rebuilt);
  /// Circuits for matrices with structure (a qubit permutation, a diagonal, an idle qubit, a
  /// controlled one-qubit gate, a multiplexor on any qubit); false when none applies.
  bool _structured(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, QCircuit& out,
                   Eigen::MatrixXcd* rebuilt);
  QCircuit _cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits,
                           std::vector<Eigen::MatrixXcd>* rebuilt = nullptr);
  /// U = diag(L0, L1) [[C, -S], [S, C]] diag(R0, R1), C = diag(cos theta), S = diag(sin theta),
  /// theta_j in [0, pi/2] appended to `angles`.
  void _cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0, Eigen::MatrixXcd& L1,
                                  std::vector<double>& angles, Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1);
};

}  // namespace Tarvex3
