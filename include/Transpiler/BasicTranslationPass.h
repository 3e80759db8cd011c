#pragma once
// Basis translation: rewrites every gate into a basis gate set through rule chains of
// the standard equivalence library, optionally fusing runs of one-qubit gates, and
// the lowering to a chip's native CZ and RPHI operations.
#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

class BasicTranslationPass : public TranspilationPass {
 public:
  BasicTranslationPass(const std::string& name, int level);

  /// A one-qubit gate with one control becomes its controlled kind (X, Z, P and U4 the
  /// new two-qubit gates CNOT, CZ, CP and CU); a controlled gate on more than two
  /// qubits is refused.
  void handle_control(QGate& gate) const;

  /// Replaces the DAG's nodes by their translation into param.basic_gates (no edges).
  void operate(DAGQCircuit& dag, const TranspilationParameter& param) const override;
  /// Deprecated: always throws.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

  /// The translation of one gate by its chain (itself when it has none); a daggered
  /// gate's outputs come daggered and in reverse order.
  static std::vector<QGate> translate_gate(const QGate& gate, const RuleChains& chains);
  /// Translates a chunk: outputs go to `emit` in order (moved; a callback taking
  /// `const QGate&` works too).
  void translate_chunk(const std::vector<QGate>& chunk, const RuleChains& chains,
                       const std::function<void(QGate&&)>& emit) const;
  /// Translates a chunk and, when `fuse` is set, merges each run of one-qubit gates into
  /// one U4 gate translated by the chain of U4. With `u4_singles` one-qubit gates and
  /// one-qubit chain outputs become the U4 of their matrix instead of being translated
  /// (the chip's RPHI form without fusion). Qubit indices must not exceed max_qubit.
  void merge_translate_chunk(const std::vector<QGate>& chunk, const RuleChains& chains, size_t max_qubit, bool fuse,
                             bool u4_singles, const std::function<void(QGate&&)>& emit) const;

  /// Translates (and at levels other than 0 fuses) the gates into `out`; Measure gates
  /// become measurements. `types` gains U4 when fusing.
  void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& types,
                              size_t max_qubit, size_t heavy_count, const int& level,
                              const std::vector<GateType>& basis) const;
  /// The chip form: with RPHI and CZ in the basis, gates are lowered to CZ and RPHI with
  /// RZ kept as frame phases and CZ compensation applied.
  void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& types,
                              size_t max_qubit, size_t heavy_count, int level, const std::vector<GateType>& basis,
                              const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
                              const bool& has_compensation) const;

  const EquivalenceLibrary& library() const { return m_equivalence_library; }

 private:
  EquivalenceLibrary m_equivalence_library;
};

/// One gate of the chip lowering: X and X1 become RPHI at the qubit's frame phase, RZ
/// moves the frame (an I gate on qubit 0 is returned and dropped by callers), CZ
/// applies its pair's compensation when asked and comes back unchanged.
QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& phase,
                        const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
                        const bool& has_compensation);

}  // namespace Tarvex3
