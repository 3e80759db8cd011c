#pragma once
// The transpiler: runs a list of passes over a circuit DAG and, for whole programs,
// checks the initial mapping, switches routing off without a chip and translates the
// result into a basis gate set. Also the chip-free decomposition entries.
#include <Eigen/Dense>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/Transpiler/ChipBackend.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

class InitPass;
class LayoutPass;
class RoutingPass;
class BasicTranslationPass;
class OptimizationPass;

using TranspilationPassList = std::vector<std::reference_wrapper<TranspilationPass>>;

/// The process-wide default passes, built once at load and shared by every default
/// transpiler. Passes keep no state between calls, so sharing them is safe.
class DefaultTranspilationPasses {
 public:
  DefaultTranspilationPasses() = default;
  virtual ~DefaultTranspilationPasses() = default;

  /// init, pre-optimisation, layout, routing, post-optimisation; the same five objects
  /// on every call.
  TranspilationPassList get_transpilation_passes();

  static InitPass m_init_pass;
  static LayoutPass m_layout_pass;
  static RoutingPass m_routing_pass;
  static BasicTranslationPass m_translation_pass;
  static OptimizationPass m_pre_optimization_pass;
  static OptimizationPass m_post_optimization_pass;
  static SchedulingPass m_scheduling_pass;
};

/// Basis gate names as kinds, in order and with repetitions ("RPhi" is RPHI). A name
/// outside the name table is refused with "<name> not supported by the basic_gates".
std::vector<GateType> basis_gate_types(const std::vector<std::string>& names);
/// Refuses a basis that a translation must reach when it names no gate: it reaches none,
/// so it is refused as every basis that cannot reach U4 is, with ArgumentError "Cannot
/// convert to the current basic gates". The decompose entries and the backend form of
/// transpile take only such a basis; the main transpile entry reads an empty list as no
/// basis (untranslated), which Python writes None, and refuses a given [] through this.
void require_translation_basis(const std::vector<std::string>& names);
/// require_translation_basis, then basis_gate_types.
std::vector<GateType> translation_basis_types(const std::vector<std::string>& names);

class Transpiler {
 public:
  /// The default pass list.
  Transpiler();
  /// The caller's passes, run in list order; they must outlive the transpiler.
  explicit Transpiler(const TranspilationPassList& passes);

  /// The pass runner: builds the settings record from the nine arguments and runs every
  /// pass on the circuit in place. A throw leaves the circuit as the earlier passes made it.
  void transpile(DAGQCircuit& circuit, std::vector<std::vector<int>> chip_topology, std::string method_1,
                 std::string method_2, std::string routing_method, std::string method_4, std::string method_5,
                 std::string method_6, int optimization_level, std::vector<GateType> basic_gates) const;
  DAGQCircuit transpile(const QCircuit& circuit, std::vector<std::vector<int>> chip_topology, std::string method_1,
                        std::string method_2, std::string routing_method, std::string method_4,
                        std::string method_5, std::string method_6, int optimization_level,
                        std::vector<GateType> basic_gates) const;
  QProg transpile(const QProg& prog, std::vector<std::vector<int>> chip_topology, std::string method_1,
                  std::string method_2, std::string routing_method, std::string method_4, std::string method_5,
                  std::string method_6, int optimization_level, std::vector<GateType> basic_gates) const;

  /// The main entry: a program for the chip of the given coupling edges (none: no
  /// routing), starting from init_mapping ({logical: physical}; empty: the layout pass
  /// chooses), at level 0, 1 or 2, translated into the named basis (none: untranslated).
  /// Every RoutingPass of the list routes wherever the chip has nodes, its skip flag
  /// notwithstanding (the flag is not written), so no two-qubit gate stays off the chip's
  /// couplers and init_mapping is applied; the backend form likewise.
  /// Branch and loop programs are transpiled child by child; with a chip, every child
  /// starts and ends on one placement (the caller's, else one chosen for all children),
  /// so each branch and each loop iteration finds its qubits where the last left them.
  QProg transpile(const QProg& prog, const std::vector<std::vector<int>>& chip_topology,
                  const std::unordered_map<int, int>& init_mapping, const int& optimization_level,
                  const std::vector<std::string>& basic_gates) const;
  /// The chip form: the backend's coupling edges and basis, lowered with its CZ
  /// compensation. Programs with branches or loops are refused.
  QProg transpile(const QProg& prog, const ChipBackend& backend, const std::unordered_map<int, int>& init_mapping,
                  const int& optimization_level) const;

  /// The simulator's form: a plain program without a chip at level 2, every pass in its
  /// exact setting (TranspilationParameter::exact), so that the result computes the
  /// program's matrix to rounding, global phase included. Gates on three or more qubits
  /// (controls counted) and gates that cannot be rewritten exactly, projectors among them,
  /// stay as they are. Branch and loop programs are refused.
  QProg transpile_exactly(const QProg& prog) const;

  const TranspilationPassList& passes() const { return m_passes; }

 private:
  TranspilationPassList m_passes;
};

/// The one rule for a caller's placement ({logical: physical}), wherever it is given
/// (`transpile` and routing alone): empty means none; otherwise exactly the program's
/// qubits, each on its own chip node, and the qubits of every multi-qubit gate in one
/// connected part of the chip. Throws ArgumentError naming the first entry that breaks it.
/// `dag` holds the program's gates, `chip` is the chip's graph.
void check_init_mapping(const QProg& prog, const DAGQCircuit& dag, const DAG& chip,
                        const std::unordered_map<int, int>& mapping);

/// The entries above take an empty edge list for no chip. A chip that a caller does give
/// may have no coupler: on it a program (every body of a branch or loop program too) may
/// hold only one-qubit gates, which stay on their qubits; a gate on two or more qubits is
/// refused (ArgumentError) as routing refuses qubits beyond a chip's largest connected
/// part. A chip with couplers is left to routing.
void require_couplers(const QProg& prog, const std::vector<std::vector<int>>& chip_topology);

/// Rewrites a program into the basis without a chip: unrolling, then translation.
/// Measurements, barriers, ECHO and IDLE stay as they are.
QProg decompose(const QProg& prog, std::vector<std::string> basic_gates);
/// Rewrites a circuit into the basis: unrolling, block resynthesis, fused translation.
/// ECHO and IDLE stay on their qubits, between the same gates; barriers and Measure gates
/// are dropped.
QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates);
/// Synthesises the unitary on the qubits (empty: 0 .. n-1; bit k of the matrix index on
/// qubits[k]) and translates it.
QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates);

}  // namespace Tarvex3
