#pragma once
// One noise channel on one or two qubits, in Kraus form (a list of Kraus operators,
// simulated by a Kraus node) or in Pauli form (Pauli strings with probabilities, drawn
// once per noisy-program build into a small circuit of X/Y/Z gates).
#include <utility>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseDefinition.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

class QCircuit;

class QuantumError {
 public:
  /// Kraus form; throws "karus matrices is empty" / "matrices param error".
  explicit QuantumError(const KarusMatrices& matrices);
  /// Pauli form; every key must be made of X, Y, Z, I and all keys must have one length,
  /// 1 or 2 (the Kraus form's matrices are likewise 2x2 or 4x4).
  explicit QuantumError(const PauliOps& ops);

  /// Replaces the Kraus list; it must be a channel of this error's qubit count.
  void set_karus_matrices(const KarusMatrices& matrices);
  /// The Kraus list: empty for an error built from Pauli strings, whose channel is m_ops
  /// (the factories' Pauli-form errors carry both).
  KarusMatrices one_qubit_karus_matrices() const { return m_karus_matrices; }
  /// Every K_i (x) K_j, simplified; 2x2 operators only.
  KarusMatrices two_qubit_karus_matrices() const;

  /// The two one-qubit errors side by side (Pauli keys a + b, Kraus operators a (x) b).
  QuantumError tensor(const QuantumError& other) const;
  void tensor_inplace();
  /// Kraus form of `other` followed by this error (products A_i B_j).
  QuantumError compose(const QuantumError& other) const;
  /// Kraus form of this error followed by `other` (products B_j A_i).
  QuantumError expand(const QuantumError& other) const;
  void compose_inplace();
  /// expand(*this); refuses what expand refuses (an error of two qubits).
  void expand_inplace();

  /// Pauli form: draws one Pauli string and returns its X/Y/Z gates on `qubits`
  /// (a one-qubit error given two qubits acts on each independently).
  QCircuit error_circuit(const std::vector<size_t>& qubits) const;
  /// Pauli form: every string error_circuit may draw on `qubits`, in its order of drawing,
  /// with its probability and its gates.
  std::vector<std::pair<double, std::vector<QGate>>> pauli_branches(const std::vector<size_t>& qubits) const;
  /// Kraus form: the node of this error on `qubits` (a one-qubit error given two qubits
  /// acts on each independently).
  Karus error_karus(const std::vector<size_t>& qubits) const;

  size_t m_qubit_num = 0;
  NoiseOpType m_error_type = NoiseOpType::KARUS_MATRICES;
  KarusMatrices m_karus_matrices;
  PauliOps m_ops;
};

// Factories of the common channels. Probabilities must lie in [0, 1]; for decoherence
// T1 > 0, T2 > 0, T2 <= 2 T1 and a finite t >= 0.
QuantumError pauli_x_error(double p);
QuantumError pauli_y_error(double p);
QuantumError pauli_z_error(double p);
QuantumError depolarizing_error(double p);
QuantumError amplitude_damping_error(double gamma);
QuantumError phase_damping_error(double lambda);
QuantumError decoherence_error(double T1, double T2, double t);

}  // namespace Tarvex3
