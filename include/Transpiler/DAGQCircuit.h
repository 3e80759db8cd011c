#pragma once
// The transpiler's working form of a circuit: gates as nodes of a dependency graph, in
// circuit order, each with edges to the gates that must wait for it. Passes edit it in
// place; the qubit mapping and the layout flag carry the placement between passes.
//
// Nodes live in a std::list so their addresses stay valid while others are inserted or
// removed; edges are raw pointers between nodes of the same DAG and are only valid
// after build() or the repairing edits (remove_vertex, add_edge, remove_edge).
#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

struct Archive;

struct DAGNode {
  size_t index;
  QGate gate;
  std::list<DAGNode*> pre_nodes;   // predecessors, in the order the edges were added
  std::list<DAGNode*> post_nodes;  // successors, likewise

  DAGNode(size_t i, const QGate& g) : index(i), gate(g) {}
  DAGNode(size_t i, QGate&& g) : index(i), gate(std::move(g)) {}

  /// Drops the first predecessor (successor) whose index is `index`.
  void remove_pre_node(size_t index);
  void remove_post_node(size_t index);
  /// Unlinks this node from all its neighbours' lists; its own lists stay as they are.
  void remove_edges();
};

/// Gates on one qubit pair: the seed gate's qubits and the block's node indices in an
/// order in which they can be applied.
struct Block2q {
  std::vector<size_t> qubits;
  std::vector<size_t> nodes;
};

class DAGQCircuit {
 public:
  DAGQCircuit();
  DAGQCircuit(const DAGQCircuit& other);
  DAGQCircuit(DAGQCircuit&& other) noexcept = default;
  /// Same fields as the move assignment, taken from a copy of `other`.
  DAGQCircuit& operator=(const DAGQCircuit& other);
  /// Takes over nodes, index, counter, cached circuit and mapping; the measure-gate list
  /// and the layout and routed flags of the target stay as they were.
  DAGQCircuit& operator=(DAGQCircuit&& other) noexcept;
  ~DAGQCircuit() = default;

  // ------------------------------------------------------------------ filling
  /// Replaces the nodes by the circuit's flattened gates; BARRIER, ECHO and IDLE are
  /// dropped. A Measure gate at any depth is refused first, as a program refuses it
  /// (QProg::refuse_measure_gates, naming `entry`): dropped, it would vanish unseen.
  void from_circuit(const QCircuit& circuit, bool only_two_qubit, const char* entry = "from_circuit");
  /// Replaces the nodes by the program's gates and measurements (as Measure gates).
  void from_qprog(const QProg& prog, bool unused, bool reject_wide_controls);
  /// Appends a node without edges; returns its index.
  size_t add_vertex(const QGate& gate);
  size_t add_vertex(QGate&& gate);
  size_t append_node(const QGate& gate) { return add_vertex(gate); }

  // -------------------------------------------------------------------- edges
  /// Discards every edge and rebuilds all of them from the node order.
  void build();
  void add_edge(DAGNode* from, DAGNode* to);
  void add_edge(size_t from, size_t to);
  void remove_edge(DAGNode* from, DAGNode* to);
  void remove_edge(size_t from, size_t to);

  // -------------------------------------------------------------------- edits
  void insert(size_t index, const std::vector<QGate>& gates);
  void batch_insert(std::map<size_t, std::vector<QGate>>& inserts);
  /// Removes the node and links its predecessors to its successors where they share a qubit.
  void remove_vertex(DAGNode* node);
  void remove_vertex(size_t index);
  void remove_vertexs_need_build(const std::vector<size_t>& indices);
  void remove_back();
  void reallocate_index();
  void clear();

  // -------------------------------------------------------------- conversions
  QProg to_qprog() const;
  const QCircuit& circuit();
  std::vector<QGate> gate_list() const;
  std::vector<QGate> gates() const;
  std::vector<int> nodes() const;
  std::vector<std::pair<int, int>> edges() const;

  // ----------------------------------------------------------------- analyses
  size_t get_num_gates() const { return m_nodes.size(); }
  size_t in_degree(size_t index) const;
  size_t out_degree(size_t index) const;
  std::vector<size_t> in_neighbors(size_t index) const;
  std::vector<size_t> out_neighbors(size_t index) const;
  std::vector<std::vector<size_t>> in_edges(size_t index) const;
  std::vector<std::vector<size_t>> out_edges(size_t index) const;
  std::vector<QGate> two_qubit_gates() const;
  std::vector<int> two_qubit_gate_nodes() const;
  std::vector<QGate> get_initial_front_layer_gates() const;
  size_t get_depth() const;
  std::vector<std::vector<int>> layers() const;
  /// One list per qubit index up to the largest, so refused (MemoryLimitError) when that
  /// table cannot fit; the passes number the qubits in use instead.
  std::vector<std::list<size_t>> to_qubits_dag() const;
  std::vector<std::vector<int>> collect_runs(const std::set<GateType>& types) const;
  std::vector<std::vector<int>> collect_runs(bool single) const;
  std::vector<Block2q> collect_2q_blocks() const;
  std::vector<int> longest_path() const;

  // ------------------------------------------------------------------- access
  const std::list<DAGNode>& node_list() const { return m_nodes; }
  std::list<DAGNode>& node_list() { return m_nodes; }
  /// The live node with that index; std::out_of_range for an index of no live node.
  DAGNode* node(size_t index) const;
  const std::vector<DAGNode*>& node_index() const { return m_node_index; }
  size_t node_count() const { return m_node_count; }
  bool circuit_stale() const { return m_circuit_stale; }
  void reserve_index(size_t n) {
    m_node_index.reserve(n);
    m_positions.reserve(n);
  }

  std::vector<QGate> m_measure_gates;

 private:
  struct NoReserve {};
  explicit DAGQCircuit(NoReserve);
  friend DAGQCircuit dag_from_qcircuit(const QCircuit& circuit, const char* entry);
  friend struct Archive;  // the byte form restores the node indices and edge order as they were

  void drop_nodes();
  template <class Gate>
  size_t append_new_node(Gate&& gate);
  DAGNode* live_node(size_t index, const char* who) const;
  // The layering walk shared by layers() and get_depth(); calls `layer` per layer.
  template <class F>
  void walk_layers(F&& layer) const;

  std::list<DAGNode> m_nodes;
  std::vector<DAGNode*> m_node_index;
  size_t m_node_count = 0;
  // List position of each indexed node (end() for removed ones), so removal is O(1).
  std::vector<std::list<DAGNode>::iterator> m_positions;
  QCircuit m_circuit;
  bool m_circuit_stale = true;

 public:
  std::unordered_map<int, int> m_mapping;  // logical qubit -> physical qubit
  bool m_layout_found = false;
  /// Set by routing: the gates act on chip nodes, and m_mapping holds where each logical
  /// qubit ends. Like m_layout_found, neither copied nor taken over by an assignment.
  bool m_routed = false;
};

/// Whether a qubit of `b` (controls, then targets) shared with `a` is not yet in `used`;
/// every such qubit is added to `used`.
/// The longest backward dependency chain from node `index` (index first, a node without
/// predecessors last), the first such an exhaustive search would meet; it replaces
/// `longest` when strictly longer. `marks` carries the chain lengths already known from
/// call to call (start with it empty or all 0); `path` is scratch and comes back empty.
void longest_path_dfs(const DAGQCircuit& dag, int index, std::vector<int>& marks, std::vector<int>& path,
                      std::vector<int>& longest);

bool check_gate_connected(const QGate& a, const QGate& b, std::set<int>& used);

/// A DAG filled from the circuit (no edges yet); see from_circuit.
DAGQCircuit dag_from_qcircuit(const QCircuit& circuit, const char* entry = "from_circuit");

}  // namespace Tarvex3
