#pragma once
// Initial layout: places the circuit's logical qubits on chip nodes so that every
// two-qubit gate lands on a coupler, by a subgraph match of the interaction graph.
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/ChipGraph.h"
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

/// The interaction graph of a circuit: entry q holds the qubits sharing a two-qubit gate with q.
using InteractionGraph = std::vector<std::set<int>>;

struct SabrePreLayout {
  DAG chip_graph;        // a copy of the chip graph with its tables
  int max_distance = 1;  // the largest chip distance an extra edge may span
  bool minimize = false;  // after a match with extra edges, try to need fewer
  std::unordered_map<int, int> layout;  // the last result

  /// Logical qubit -> chip node for every qubit number up to the largest one used;
  /// empty when no placement was found.
  std::unordered_map<int, int> run(DAGQCircuit& circuit);
  /// The same for an interaction graph: on the chip, then on chips widened up to
  /// max_distance; empty for an empty graph.
  std::unordered_map<int, int> place(const InteractionGraph& graph);
  /// A graph whose adjacency lists join every two chip nodes at most `distance` apart.
  DAG add_extra_edges(int distance) const;
  /// The interaction edges (smaller qubit, larger) that `layout` puts on nodes 2 or more apart.
  std::set<std::pair<int, int>> get_extra_edges_used(const InteractionGraph& graph,
                                                     const std::unordered_map<int, int>& layout) const;
  /// A placement on the chip made of the base edges plus the pairs of both sets.
  std::optional<std::unordered_map<int, int>> find_layout(const InteractionGraph& graph,
                                                          const std::vector<std::pair<int, int>>& base_edges,
                                                          const std::set<std::pair<int, int>>& first,
                                                          const std::set<std::pair<int, int>>& second) const;
  /// A placement of the graph that needs no more extra edges than `layout` (itself when
  /// nothing better is found). Tries to drop each extra edge once: at most one search per edge.
  std::unordered_map<int, int> minimize_extra_edges(const InteractionGraph& graph,
                                                    const std::unordered_map<int, int>& layout) const;
};

class LayoutPass : public TranspilationPass {
 public:
  using TranspilationPass::TranspilationPass;
  void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

}  // namespace Tarvex3
