#pragma once
// The unitary of a circuit, built by simulating every computational basis column, or of
// a gate or circuit over an explicit, ordered qubit list.
#include <Eigen/Dense>
#include <complex>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/UnitaryView.h"
#include "information/Matrix.h"
#include "information/State.h"

namespace Tarvex3 {
namespace QuantumInformation {

class Unitary : public SquareMatrix, public State {
 public:
  /// Dimension 2^(m+1), m the circuit's largest qubit index (1 x 1 without qubits);
  /// entry (i, j) is amplitude i of the state the circuit makes from basis state j. A
  /// Measure gate is refused (UnitaryView), and so is a projector (P0, P1, P00, P11), whose
  /// matrix is not unitary (std::invalid_argument naming it).
  Unitary(const QCircuit& circuit, State::SystemType type);
  /// The gate's matrix over the listed qubits (first = most significant), its controls
  /// and dagger flag applied.
  Unitary(std::vector<size_t> all_qbits_with_order, const QGate& gate, State::SystemType type);
  /// The product of the circuit's gate matrices over the listed qubits, with the dagger
  /// and control marks of the circuit and its sub-circuits applied.
  Unitary(std::vector<size_t> all_qbits_with_order, const QCircuit& circuit, State::SystemType type);

  Eigen::MatrixXcd to_eigen() const { return m_data; }
  /// Runs the program once from `input` and replaces `output` by the final amplitudes.
  static void evolve_cols(QProg& prog, const std::vector<std::complex<double>>& input,
                          std::vector<std::complex<double>>& output);

  /// Largest target or control qubit of the circuit, sub-circuits included; 0 when empty.
  static size_t get_circuit_max_qbit_idx(const QCircuit& circuit);
  Matrix from_gate(std::vector<size_t>& all_qbits_with_order, const QGate& gate, State::SystemType type) const;
  Matrix from_circuit(std::vector<size_t>& all_qbits_with_order, const QCircuit& circuit,
                      State::SystemType type) const;
  /// The gate's bare matrix for its type and parameters (no controls, no dagger).
  Matrix matrix_from_gate(const QGate& gate) const;
  /// TOFFOLI: exchanges basis states 6 and 7.
  Matrix toffoli_matrix() const;

  void repair_dim() override {}
  Matrix to_matrix() const override { return Matrix(*this); }
  Matrix get_density_matrix() const override { return Matrix(); }
  int state_type() const override { return 2; }
};

/// The matrix of the view's circuit over the qubits 0 .. span()-1, qubit k bit k of an
/// index: what Unitary and QCircuit::matrix hold, and what a wider state applies on its
/// low qubits.
Eigen::MatrixXcd circuit_unitary(const UnitaryView& view);

/// Largest qubit count whose circuit unitary is built (2^14 x 2^14 entries is 4 GiB).
inline constexpr size_t kMaxUnitaryQubits = 14;

/// Refuses a dense 2^qubits x 2^qubits matrix above kMaxUnitaryQubits with
/// std::length_error "<subject> on <qubits> qubits needs a 2^q x 2^q matrix; at most 14
/// qubits are supported": a limit of the library, not of the machine (Python ValueError).
void require_dense_matrix_qubits(size_t qubits, const std::string& subject);

}  // namespace QuantumInformation
}  // namespace Tarvex3
