#pragma once
// The optimisation pass: level 1 cancels CNOT pairs and fuses one-qubit runs, level 2
// resynthesises two-qubit blocks; further rewrites (rotation merging, oracle
// decomposition, commutation cancellation) are offered for direct use.
#include <Eigen/Dense>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

class OptimizationPass : public TranspilationPass {
 public:
  /// A pass named exactly "pre" resynthesises at level 2 without consulting the layout.
  OptimizationPass(const std::string& name, int level);

  /// Level 0: nothing; 1: edges built, then remove_cx and merge_q1_gate (edges left unbuilt); 2:
  /// block resynthesis until nothing changes, lone two-qubit gates included where fewer
  /// two-qubit gates rebuild them (synthesise_blocks). Other levels throw before any change.
  void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

  /// Whether the name given was exactly "pre"; fixed at construction.
  const bool is_pre;

  /// Adjacent equal CNOTs (H gates) cancel in pairs; of an odd stretch the first stays.
  void remove_cx(DAGQCircuit& circuit) const;
  void remove_h(DAGQCircuit& circuit) const;
  /// Adjacent rotations of one kind on one qubit become the first, carrying the sum.
  void merge_rx(DAGQCircuit& circuit) const;
  void merge_ry(DAGQCircuit& circuit) const;
  void merge_rz(DAGQCircuit& circuit) const;
  /// Every run of one-qubit gates on a qubit becomes one U4 gate (none for a product
  /// that is the identity up to phase); nodes renumbered, edges left unbuilt.
  void merge_q1_gate(DAGQCircuit& circuit) const;
  /// List form: every pending product is written out; qubit indices above max_qubit are
  /// refused with std::out_of_range.
  std::vector<QGate> merge_q1_gate(const std::vector<QGate>& gates, size_t max_qubit) const;
  /// Two-qubit ORACLE gates become CZ and U4 gates; edges left unbuilt.
  void decompose_oracle(DAGQCircuit& circuit) const;
  /// Blocks with two or more two-qubit gates become one ORACLE gate, or at most two U4
  /// gates when these rebuild their unitary within kRebuildTolerance (global phase aside);
  /// blocks holding a gate without a unitary matrix stay. True when anything changed.
  bool unitary_synthesis(DAGQCircuit& circuit) const;
  /// Removes self-inverse gates that cancel after commuting the gates between them away.
  bool commutation_cancel(DAGQCircuit& circuit) const;
  /// Whether the gates of nodes a and b commute (up to a global phase).
  bool check_commutation(DAGQCircuit& circuit, int a, int b, int unused = 0) const;

 private:
  /// unitary_synthesis; with `lone_blocks` also blocks of one two-qubit gate whose unitary
  /// is a tensor product, or (but in the `exact` setting) of the CNOT's class where the gate
  /// is neither CNOT, CZ, an oracle nor a kind in `kept`. `exact` (the simulator's setting)
  /// splits a block only where the factors reproduce it to rounding and carries the phase
  /// of a scalar factor instead of dropping it.
  bool synthesise_blocks(DAGQCircuit& circuit, bool lone_blocks, bool exact, const std::vector<GateType>& kept) const;
};

/// Resynthesises block `index` into slots[index] and sets flags[index] when it is to be
/// replaced. Reads the circuit only.
void task(const DAGQCircuit& circuit, const Block2q& block, int index, std::vector<QCircuit>& slots,
          std::vector<unsigned char>& flags);
/// Thread body: task() for each block index of `share`, in order.
void unitary_synthesis_worker(const DAGQCircuit& circuit, const std::vector<Block2q>& blocks,
                              std::vector<QCircuit>& slots, std::vector<unsigned char>& flags, std::vector<int> share);

/// Whether U is A (x) B for two 2x2 matrices (one singular value of the reshuffle above 1e-6).
bool is_tensor_product(const Eigen::Matrix4cd& U);
/// U = A (x) B with det(B) = 1 (A acts on the higher qubit) when U is a tensor product.
/// Near one, each entry of A takes the sign nearer its block; A and B are then only near
/// unitary and A (x) B only near U, which the caller checks.
void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B);

/// text + a + "qubit_wire" + b.
std::string block_index_map_key(const std::string& text, int a, int b);
/// Gate name, "q<k>" per qubit, then ",a" and ",b".
std::string cancellation_map_key(const QGate& gate, int unused, int a, int b);

}  // namespace Tarvex3
