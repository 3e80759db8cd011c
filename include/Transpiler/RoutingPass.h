#pragma once
// Routing: rewrites a circuit so that every two-qubit gate acts on coupled chip qubits,
// inserting SWAPs found by a SABRE search, and leaves the final logical-to-physical
// mapping in the circuit.
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/ChipGraph.h"
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

namespace routing {
struct SearchGates;
struct FlatDistances;
}

/// Logical qubit numbers index the search's tables; larger numbers are refused.
inline constexpr size_t kMaxRoutedQubit = 65535;

/// Refuses (ArgumentError) a circuit whose `qubits` qubits need more chip nodes than the
/// largest connected part of the chip has (`nodes`).
[[noreturn]] void refuse_qubits_beyond_chip(size_t qubits, size_t nodes);

/// Refuses (std::invalid_argument, naming the accepted names) a routing method other
/// than "default", "decay" and "lookahead": a misspelt name would otherwise route by the
/// basic cost without a word.
void require_routing_method(const std::string& method);

/// A SWAP candidate: a front qubit, one of its chip neighbours, and its score.
struct ScoredSWAP {
  int first;
  int second;
  double score = 2147483647.0;
};

class RoutingPass : public TranspilationPass {
 public:
  RoutingPass(const std::string& name, int level) : TranspilationPass(name, level) {}

  /// When set, operate leaves circuits untouched (a chip graph without nodes has the same
  /// effect), and so does the pass runner, Transpiler::transpile on a DAG. The program
  /// entries of Transpiler route wherever the chip has nodes, whatever this says, and
  /// never write it: the default passes are shared.
  bool skip = false;

  /// Routes the circuit in place; on a throw the circuit is unchanged. The routing
  /// method is checked first (require_routing_method), also when nothing is routed.
  /// A layout the layout pass found is applied where it still puts every two-qubit gate
  /// on a coupler, and searched afresh where it no longer does; a circuit routed before
  /// (m_routed) stays as it is while its gates stand on couplers.
  void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
  /// operate, returning the layout the routed circuit starts from (logical to physical;
  /// the circuit's mapping afterwards is the layout it ends in). For a circuit routed
  /// before, the mapping it had when this pass began.
  std::unordered_map<int, int> route(DAGQCircuit& circuit, const TranspilationParameter& param) const;
  /// Not supported: throws std::runtime_error.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

  /// Per logical qubit, its two-qubit gates in order as (gate index, other qubit), from
  /// records {first qubit, second qubit, gate index}.
  std::vector<std::list<std::pair<int, int>>> get_q2_gates_layers_list(
      std::vector<std::vector<size_t>>& q2_gates) const;

  /// One SABRE search over the gates (see the notes in SabreSearch.cpp). `layout`
  /// is read, extended to every chip node and, when the search completes, replaced by
  /// the final layout. Returns the routed circuit (empty with `layout_only`).
  DAGQCircuit sabre_mapping(const std::vector<QGate>& gates, const std::vector<std::vector<size_t>>& gate_qubits,
                            const std::vector<size_t>& used_qubits, const std::vector<size_t>& spare_nodes,
                            std::vector<std::list<std::pair<int, int>>> queues, std::set<size_t> single_gates,
                            const DAG& chip, std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                            const std::string& method, bool layout_only) const;

  /// Fills `extended` with the upcoming two-qubit gates of the front qubits; returns
  /// (half the summed distance, number of entries).
  std::pair<long long, int> get_extended_set(const std::vector<std::list<std::pair<int, int>>>& queues,
                                             const std::vector<int>& l2p, const std::vector<int>& front_partners,
                                             const std::vector<std::vector<int>>& dist,
                                             std::vector<std::vector<int>>& extended,
                                             const std::vector<size_t>& qubit_range) const;
  void get_gate_swap_candidate_list(const std::vector<int>& front_partners,
                                    const std::vector<std::vector<int>>& adjacency,
                                    std::vector<ScoredSWAP>& candidates) const;
  double basic_cost_function(int q1, int q2, const std::vector<std::vector<int>>& dist,
                             const std::vector<int>& front_partners, const std::vector<double>& decay) const;
  double lookahead_cost_function(int q1, int q2, int front_count, int extended_count, long long front_distance,
                                 long long extended_distance, const std::vector<std::vector<int>>& dist,
                                 const std::vector<int>& front_partners,
                                 const std::vector<std::vector<int>>& extended) const;
  double decay_cost_function(int q1, int q2, int front_count, int extended_count, long long front_distance,
                             long long extended_distance, const std::vector<std::vector<int>>& dist,
                             const std::vector<int>& front_partners, const std::vector<std::vector<int>>& extended,
                             const std::vector<double>& decay) const;
  void reset_qubit_decay(std::vector<double>& decay) const;
  /// The decay schedule after a SWAP on (q1, q2): while fewer than five SWAPs followed the
  /// last reset, both qubits grow by `delta`; the next SWAP resets every factor instead.
  void update_qubit_decay(std::vector<double>& decay, size_t& since_reset, int q1, int q2, double delta) const;

  /// The first two trials' starting layouts: the used qubits (ascending) on the
  /// component's nodes in stored order, then the same with the qubit order reversed.
  static std::vector<std::unordered_map<int, int>> starting_layouts(const std::vector<size_t>& used,
                                                                    const std::vector<size_t>& component);

 private:
  struct TrialSettings;
  struct Trial;
  struct TrialPool;
  struct RoutedSlot;
  struct RoutingInputs;
  class CommutingSearch;

  /// Routes the circuit's gates by search from `mapping` (logical to physical; empty: the
  /// search over starting layouts) and leaves the routed gates and the final layout in
  /// `circuit`; returns the layout the routed circuit starts from.
  std::unordered_map<int, int> search(DAGQCircuit& circuit, std::unordered_map<int, int> mapping,
                                      const TranspilationParameter& param) const;
  /// The search inputs of the gates: used qubits, spare nodes, per-gate qubit lists and
  /// queues forward and reversed. Refuses what the searches cannot route.
  RoutingInputs routing_inputs(std::vector<QGate> gates, const DAG& chip) const;
  /// Two-qubit gates that the layout-only sweeps of the weighted search read at most.
  static constexpr size_t kRefinedPairs = 1000;
  /// The search inputs of the opening gates that hold kRefinedPairs two-qubit gates; null
  /// when that is every gate.
  std::shared_ptr<const RoutingInputs> head_inputs(const RoutingInputs& in, const DAG& chip) const;
  /// Two-qubit gates per segment of route_in_segments, and the routings tried for each.
  static constexpr size_t kSegmentPairs = 150;
  static constexpr size_t kSegmentRoutings = 16;
  /// Routes the gates from `layout` one segment after the other, each segment the best of
  /// kSegmentRoutings routings from where the one before left the qubits; leaves the routed
  /// gates in `slots` and the final layout in `layout`, and returns their two-qubit cost.
  /// SIZE_MAX, with nothing left, when the gates make one segment.
  size_t route_in_segments(const RoutingInputs& in, const DAG& chip, const TrialSettings& settings,
                           std::unordered_map<int, int>& layout, std::vector<RoutedSlot>& slots) const;
  /// Routes from each of the trials' starting layouts and leaves the winner in `circuit`;
  /// returns the layout the winner starts from.
  std::unordered_map<int, int> search_layouts(const RoutingInputs& in, const DAG& chip, const std::string& method,
                                              DAGQCircuit& circuit) const;
  /// The "decay" search: gates that commute on every qubit they share may run in either
  /// order, SWAP gates of the input become relabellings, and SWAPs that merge with a gate
  /// on their pair are preferred. `seed` 0 keeps the first best SWAP on ties. With
  /// `slots`, the routed gates are left there (see RoutedSlot) and the result is empty.
  DAGQCircuit commuting_search(const routing::SearchGates& gates, const std::vector<size_t>& used_qubits,
                               const std::vector<size_t>& spare_nodes, const DAG& chip,
                               const routing::FlatDistances& distances, std::unordered_map<int, int>& layout,
                               std::atomic<bool>& stop, bool layout_only, const TrialSettings& settings,
                               std::mt19937& engine, std::vector<RoutedSlot>* slots = nullptr) const;
  /// The circuit of the routed gates a search left in `slots`.
  static DAGQCircuit routed_circuit(const std::vector<QGate>& gates,
                                    const std::vector<std::vector<size_t>>& gate_qubits,
                                    const std::vector<RoutedSlot>& slots);
  /// The starting layouts and settings of the trials of one routing call.
  static std::vector<Trial> routing_trials(const std::vector<size_t>& used, const DAG& chip,
                                                 const std::string& method);
  /// Body of routing worker i: takes trials in turn until none is left; each runs its
  /// forward and backward layout sweeps, then its final sweeps.
  void sabre_worker(size_t i, TrialPool& pool) const;
};

/// Two-qubit cost of a routed circuit: its two-qubit gates in CNOTs, where gates that follow
/// each other on one pair count as one block of at most three.
size_t routed_cost(const DAGQCircuit& circuit);

/// For each two-qubit gate, the one-qubit gates that must be emitted right before it.
std::vector<std::vector<size_t>> get_precessor_single_gates_map(const std::vector<std::vector<size_t>>& gate_qubits);

/// Nodes of a shortest path from source to target over the pairs where matrix[i][j] == 1,
/// both ends included; empty when there is none.
std::vector<int> shortest_path(const std::vector<std::vector<int>>& matrix, int source, int target);

/// A copy of the gate with every target and control q below mapping.size() replaced by
/// mapping[q]; a negative (unmapped) entry is refused with std::invalid_argument.
QGate remap_qgate(const QGate& gate, const std::vector<int>& mapping);

}  // namespace Tarvex3
