#pragma once
// Basis translation: rewrites every gate into a basis gate set through rule chains of
// the standard equivalence library, optionally fusing runs of one-qubit gates, and
// the lowering to a chip's native CZ and RPHI operations.
#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranspilationPass.h"
#include "Transpiler/U4Gate.h"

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
  /// Appends the DAG's gates to `prog`, those on two or more qubits translated into
  /// `basis`, one-qubit gates unchanged, Measure gates as measurements. The DAG is only
  /// read; `basis` itself gains Measure and BARRIER. An empty basis does nothing.
  void operate(DAGQCircuit& dag, QProg& prog, std::vector<GateType>& basis) const;

  /// Rewrites the program in place: every run of one-qubit gates on a qubit becomes one
  /// U4 gate translated into `basis` (a run equal to a scalar matrix leaves nothing, its
  /// phase carried into the qubit's next run); other gates and measurements stay, and
  /// end the runs of their qubits. Circuit, noise and sub-program nodes are refused
  /// before anything changes; on any failure the program is left as it was.
  void optimization_q1_gate(QProg& prog, const std::vector<GateType>& basis) const;

  /// The translation of one gate by its chain (itself when it has none); a daggered
  /// gate's outputs come daggered and in reverse order.
  static std::vector<QGate> translate_gate(const QGate& gate, const RuleChains& chains);
  /// With `keep_one_qubit`, one-qubit gates the rules make are left as they are made.
  static std::vector<QGate> translate_gate(const QGate& gate, const RuleChains& chains, bool keep_one_qubit);
  /// Translates a chunk: outputs go to `emit` in order (moved; a callback taking
  /// `const QGate&` works too).
  void translate_chunk(const std::vector<QGate>& chunk, const RuleChains& chains,
                       const std::function<void(QGate&&)>& emit) const;
  /// Translates a chunk and, when `fuse` is set, merges each run of one-qubit gates into
  /// one U4 gate translated by the chain of U4. With `u4_singles` one-qubit gates and
  /// one-qubit chain outputs become the U4 of their matrix instead of being translated
  /// (the chip's RPHI form without fusion). The runs are kept per qubit in use, whatever
  /// the indices.
  /// With `u3_form` the U3 gate of the same matrix (phase dropped) stands in for the U4
  /// gate everywhere. With `workers` above 1 the translations are made on that many
  /// threads; the output is the same.
  void merge_translate_chunk(const std::vector<QGate>& chunk, const RuleChains& chains, bool fuse,
                             bool u4_singles, const std::function<void(QGate&&)>& emit, bool u3_form = false,
                             int workers = 1) const;

  /// Translates (and at levels other than 0 fuses) the gates into `out`; Measure gates
  /// become measurements. `types` gains U4 when fusing.
  void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& types,
                              size_t max_qubit, size_t heavy_count, const int& level,
                              const std::vector<GateType>& basis) const;
  /// The chip form: with RPHI and CZ in the basis, gates are lowered to CZ and RPHI with
  /// RZ kept as frame phases and CZ compensation applied. The Z rotations the frames still
  /// owe at the end are written last, by ascending qubit, as RZ when the basis holds RZ,
  /// else as two RPHI pulses each (RPHI(pi, a/2) RPHI(pi, 0) = -RZ(a)); they are left
  /// out on a qubit whose last operation is a measurement (BARRIER, ECHO and IDLE aside),
  /// where they would be a global phase. Without compensation the output is the program
  /// up to a global phase.
  void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& types,
                              size_t max_qubit, size_t heavy_count, int level, const std::vector<GateType>& basis,
                              const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
                              const bool& has_compensation) const;

  /// The chip instruction list. The gates are translated into CZ and U3 (fused at levels
  /// other than 0) into `out` and lowered to RPHI and compensated CZ into `chip_out`,
  /// barriers, ECHO, IDLE and measurements going to both; the frame phases left at the end
  /// are not written. Returns chip_out.to_instruction() for a chip with these durations and
  /// pair groups. The basis must hold RPHI and RZ (its other kinds are not used), else
  /// std::invalid_argument, before anything changes; an empty basis gives "" and changes
  /// nothing. `types` gains U3.
  std::string merage_and_translation_to_json(
      std::vector<QGate>& gates, QProg& out, QProg& chip_out, std::unordered_set<GateType>& types, size_t max_qubit,
      size_t heavy_count, int level, const std::vector<GateType>& basis,
      const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
      const bool& has_compensation, int rphi_time, int cz_time, int echo_time, int reserved_time,
      const std::map<std::pair<size_t, size_t>, int>& qubit_pair_map) const;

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
