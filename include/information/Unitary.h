#pragma once
// The unitary of a circuit, built by simulating every computational basis column.
#include <Eigen/Dense>
#include <complex>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "information/State.h"

namespace Tarvex3 {
namespace QuantumInformation {

class Unitary {
 public:
  /// Dimension 2^(m+1), m the circuit's largest qubit index (1 x 1 without qubits);
  /// entry (i, j) is amplitude i of the state the circuit makes from basis state j.
  Unitary(const QCircuit& circuit, State::SystemType type);
  Eigen::MatrixXcd to_eigen() const { return m_matrix; }
  /// Runs the program once from `input` and replaces `output` by the final amplitudes.
  static void evolve_cols(QProg& prog, const std::vector<std::complex<double>>& input,
                          std::vector<std::complex<double>>& output);

 private:
  Eigen::MatrixXcd m_matrix;
};

/// Largest qubit count whose circuit unitary is built (2^14 x 2^14 entries is 4 GiB).
inline constexpr size_t kMaxUnitaryQubits = 14;

}  // namespace QuantumInformation
}  // namespace Tarvex3
