#pragma once
// Circuit fusion: rewrites a circuit or program so that runs of gates become one U4 gate
// (a group touching one qubit) or one ORACLE gate (a group touching several qubits)
// holding the product of the group's matrices.
//
// Fused matrices use the local numbering of their group: the group's distinct qubits
// sorted ascending, s_0 < s_1 < ...; bit j of a row or column number is the value of
// qubit s_j (s_0 least significant). The fused gate's targets are s_0, s_1, ... in order.
//
// Deciding which gates to group (the N-qubit seed passes and the cost pass) is kept
// apart from building a group's matrix (the generate_* members), which accumulates the
// members' matrices with the state-vector kernels in unitary-accumulation mode.
#include <Eigen/Dense>
#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

class OCircuitFusion {
 public:
  static constexpr size_t kCostOverrideCount = 64;
  /// Programs of at least this many qubits skip the N-qubit passes.
  static constexpr size_t kSeedPassQubitLimit = 18;
  /// Windows of the cost pass never touch more qubits than this.
  static constexpr size_t kMaxWindowQubits = 5;

  /// `cost_overrides[n - 1]` > 0 replaces the cost of a window touching n qubits.
  explicit OCircuitFusion(double cost_factor = 1.8,
                          const std::vector<double>& cost_overrides = std::vector<double>(kCostOverrideCount, -1.0));

  /// Fuses a circuit in place; it becomes a plain circuit of gates without marks. On
  /// failure the circuit is unchanged.
  void fusion(QCircuit& circuit);
  /// Fuses a plain program in place. Measurements, noise nodes and nested branch and
  /// loop programs are kept where they stand and no fused group reaches across them;
  /// gates without a matrix (BARRIER, ECHO, IDLE, ...) and projectors stay as they are
  /// and break groups. Branch and loop programs themselves are left unchanged. On
  /// failure the program is unchanged.
  void fusion(QProg& prog);
  /// The seed passes and the cost pass over the nodes of a flattened plain program
  /// whose qubits in use are `qubits` and whose width is `qubits_num`.
  void fuse_flat_nodes(std::vector<QProgOperation>& nodes, std::vector<size_t> qubits, size_t qubits_num);
  /// The cost pass alone over a program's gates (same treatment of other nodes).
  void multi_bit_gate_fusion(QProg& prog);

  /// Cost pass over a gate list: a dynamic program over contiguous windows. Fused
  /// members other than the window's last are marked GATE_NOP. True when any window
  /// was fused.
  bool aggreate(std::vector<QGate>& gates, std::vector<size_t>& qubits);
  double distance_cost(const std::vector<QGate>& gates, int from, int until) const;
  /// The cost of one window touching `n` qubits.
  double window_cost(size_t n) const;
  void add_optimize_qubits(std::vector<size_t>& qubits, const QGate& gate) const;
  /// Containment test of the N-qubit scans: false when the gate lies inside `fusing_qubits`;
  /// otherwise the gate's qubits are removed from the set and the answer is true.
  bool exclude_escaped_qubits(std::vector<size_t>& fusing_qubits, const QGate& gate) const;
  void append_fusion_gate(std::vector<QGate>& gates, int index, std::vector<size_t>& members,
                          std::vector<size_t>& qubits);
  /// The fused gate of `members`, given in the order they act.
  QGate generate_operation1(std::vector<QGate>& members, std::vector<size_t>& qubits);
  /// Members already renumbered onto local qubits 0 and 1 (or 0 alone).
  QGate generate_operation_internal(const std::vector<QGate>& members, const std::vector<size_t>& local_qubits,
                                    std::vector<size_t>& qubits);
  QGate generate_oracle_gate(const std::vector<QGate>& members, const std::vector<size_t>& local_qubits,
                             std::vector<size_t>& qubits);

  /// Whether a gate kind has a unitary matrix and so may join a fused group.
  static bool fusable(const QGate& gate);

 private:
  void n_qubit_fusion(std::vector<QProgOperation>& nodes, size_t n, std::vector<size_t>& qubits);
  QGate generate_operation(std::vector<QProgOperation>& nodes, std::vector<int>& members,
                           std::vector<size_t>& qubits);
  /// The fused gate of `members` (in the order they act), renumbering them in place.
  QGate fused_gate(std::vector<QGate>&& members, std::vector<size_t>& qubits);
  QGate& gate_node_ref(std::vector<QProgOperation>& nodes, size_t index);
  /// Runs the cost pass over each maximal run of gates; other nodes stay in place.
  void cost_pass(std::vector<QProgOperation>& nodes, std::vector<size_t>& qubits);

  double m_cost_factor;
  std::vector<double> m_cost_overrides;
};

/// Row-major copy of a dense matrix: entry r * cols + c is m(r, c).
std::vector<std::complex<double>> to_row_major_vector(const Eigen::MatrixXcd& m);

}  // namespace Tarvex3
