#pragma once
// The pass framework: the abstract pass, the settings record every pass receives, and
// the placeholder scheduling pass.
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/ChipGraph.h"
#include "Transpiler/DAGQCircuit.h"

namespace Tarvex3 {

/// Settings of one transpilation; built once and handed to every pass by const reference.
struct TranspilationParameter {
  DAG chip_graph;
  std::string method_1;
  std::string method_2;
  std::string routing_method;  // SABRE heuristic: "decay", "lookahead" or "default"
  std::string method_4;
  std::string method_5;
  std::string method_6;
  int optimization_level = 0;
  std::vector<GateType> basic_gates;  // empty: no translation
  /// The simulator's setting: every pass keeps the circuit's matrix to rounding, global
  /// phase included; nothing is approximated and non-unitary gates stay as they are.
  bool exact = false;

  /// Builds the chip graph from the edge list and, for a non-empty one, its distance
  /// table, adjacency lists and largest component. Malformed edges are refused with
  /// std::invalid_argument (see DAG).
  TranspilationParameter(const std::vector<std::vector<int>>& topology, const std::string& method_1,
                         const std::string& method_2, const std::string& routing_method, const std::string& method_4,
                         const std::string& method_5, const std::string& method_6, int optimization_level,
                         const std::vector<GateType>& basic_gates);
};

/// A transpiler pass. Both operations are const: a pass keeps nothing between calls.
class TranspilationPass {
 public:
  TranspilationPass(const std::string& name, int level) : m_name(name), m_level(level) {}
  virtual ~TranspilationPass() = default;

  /// Transforms the circuit in place. Leaves nodes, index and counter consistent; edges
  /// are valid only where the pass built them.
  virtual void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const = 0;
  /// Circuit form, not used by the transpiler; passes that lack it throw.
  virtual DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const = 0;

  const std::string& name() const { return m_name; }
  int level() const { return m_level; }

 protected:
  std::string m_name;
  int m_level;
};

/// Texts of the circuit forms that the routing, optimisation and translation passes lack.
inline constexpr const char* kRoutingCircuitFormDeprecated =
    "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is deprecated";
inline constexpr const char* kOptimizationCircuitFormUnimplemented =
    "OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is an unimplemented "
    "function";
inline constexpr const char* kTranslationCircuitFormDeprecated =
    "DAGQCircuit BasicTranslationPass::operate() has been deprecated";

/// Placeholder: leaves circuits unchanged.
class SchedulingPass : public TranspilationPass {
 public:
  using TranspilationPass::TranspilationPass;
  using TranspilationPass::operate;
  void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

}  // namespace Tarvex3
