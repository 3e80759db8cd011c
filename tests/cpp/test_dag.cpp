// Circuit DAG: the edge rule, edits, copies, conversions and the read-only analyses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

#include "Core/Core.h"
#include "Transpiler/DAGQCircuit.h"

using namespace Tarvex3;
using Edges = std::vector<std::pair<int, int>>;
using Ints = std::vector<int>;

namespace {

QGate gate_of(GateType t, std::vector<size_t> qubits) { return QGate(t, std::move(qubits), {}); }
// The classical bit number travels as a gate parameter, which is a double, so tests can also pass
// values no bit can have, such as -1.0, 1.5 or NaN.
QGate measure(size_t q, double cbit) { return QGate(GateType::MEASURE, {q}, {cbit}); }

// Nodes added one by one (so kinds above 54 stay), edges built.
DAGQCircuit dag_of(const std::vector<QGate>& gates) {
  DAGQCircuit dag;
  for (const QGate& g : gates) dag.add_vertex(g);
  dag.build();
  return dag;
}

// Names come in list order, which can differ from index order: an inserted gate gets a fresh index
// but sits in the middle of the list.
std::vector<std::string> names(const DAGQCircuit& dag) {
  std::vector<std::string> out;
  for (const QGate& g : dag.gate_list()) out.push_back(g.name());
  return out;
}

template <class T>
std::vector<T> as_vector(const std::vector<std::list<T>>& lists, size_t i) {
  return std::vector<T>(lists[i].begin(), lists[i].end());
}

}  // namespace

// ------------------------------------------------------------------ the edge rule

struct EdgeCase {
  const char* what;
  std::vector<QGate> gates;
  // Expected (from, to) pairs of node indices in the order edges() reports them; indices follow
  // the order in which the gates were added.
  Edges edges;
};

TEST(DagBuild, EdgeRuleTable) {
  // With one control or more, the gate's width is targets plus controls: CNOT on {0, 1} with
  // control 2 counts as three qubits and cuts like TOFFOLI. In the "target side first" row the
  // target is qubit 1, whose predecessor is node 0, so {0, 2} precedes {1, 2}.
  const std::vector<EdgeCase> cases = {
      {"chain through a CNOT", {X(0), CNOT(0, 1), X(1)}, {{0, 1}, {1, 2}}},
      {"one edge for two gates on one pair", {CNOT(0, 1), CNOT(0, 1)}, {{0, 1}}},
      {"reversed pair still one edge", {CNOT(0, 1), CNOT(1, 0)}, {{0, 1}}},
      {"controlled gate: target side first", {X(1), X(0), QGate(GateType::X, {1}, {0}, {})}, {{0, 2}, {1, 2}}},
      {"barrier cuts", {X(0), gate_of(GateType::BARRIER, {0}), X(0)}, {}},
      {"measurement cuts", {X(0), measure(0, 0), X(0)}, {}},
      {"ECHO and IDLE cut", {X(0), ECHO(0), X(0), IDLE(0, 1.0), X(0)}, {}},
      {"a three-qubit gate cuts every qubit", {X(0), X(5), TOFFOLI(0, 1, 2), X(0), X(5)}, {}},
      {"a control makes a gate wide", {X(0), QGate(GateType::CNOT, {0, 1}, {2}, {}), X(0)}, {}},
      {"qubits beyond the initial table", {X(150), CNOT(150, 3), X(3)}, {{0, 1}, {1, 2}}},
      {"independent qubits", {X(0), X(1), X(0)}, {{0, 2}}},
      {"a stray huge qubit number", {X(1000000000), CNOT(1000000000, 0), X(0)}, {{0, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    DAGQCircuit dag = dag_of(c.gates);
    EXPECT_EQ(dag.edges(), c.edges) << c.what;
    // Building twice, or after renumbering, gives the same graph.
    dag.reallocate_index();
    // No node was removed, so renumbering leaves the indices as they were and the same expected
    // pairs hold. A build that added to the old edges instead of replacing them would fail here.
    dag.build();
    EXPECT_EQ(dag.edges(), c.edges) << c.what;
  }
}

TEST(DagBuild, PredecessorOrderAndErrors) {
  // The gates are added with qubit 1 first, so that predecessor order and index order differ:
  // qubit 0 leads back to node 1 and qubit 1 to node 0.
  DAGQCircuit dag = dag_of({H(1), H(0), CNOT(0, 1)});
  EXPECT_EQ(dag.in_neighbors(2), (std::vector<size_t>{1, 0}));  // first target (qubit 0) side first
  EXPECT_EQ(dag.in_edges(2), (std::vector<std::vector<size_t>>{{1, 2}, {0, 2}}));
  EXPECT_EQ(dag.out_edges(0), (std::vector<std::vector<size_t>>{{0, 2}}));
  EXPECT_EQ(dag.out_degree(1), 1u);

  // A gate without qubits, which build() would refuse, can no longer be made at all.
  EXPECT_THROW(gate_of(GateType::H, {}), std::invalid_argument);
}

// ------------------------------------------------------------------------ edits

TEST(DagEdit, RemoveVertexReconnectsThroughSharedQubits) {
  DAGQCircuit dag = dag_of({H(0), CNOT(0, 1), H(0), H(1)});
  // Before the removal the edges are 0-1, 1-2 and 1-3. Qubit 0 joins node 0 to node 2, while qubit
  // 1 has nothing before the CNOT, so node 3 is left without a predecessor.
  dag.remove_vertex(size_t{1});
  EXPECT_EQ(dag.edges(), (Edges{{0, 2}}));
  EXPECT_EQ(dag.in_degree(3), 0u);
  EXPECT_TRUE(dag.circuit_stale());

  // A removed or unknown index is refused, never dereferenced.
  EXPECT_THROW(dag.remove_vertex(size_t{1}), std::out_of_range);
  // Here one end exists and the other does not; a single unknown end is enough for a refusal.
  EXPECT_THROW(dag.add_edge(size_t{0}, size_t{99}), std::out_of_range);
  EXPECT_THROW(dag.remove_edge(size_t{1}, size_t{2}), std::out_of_range);
  EXPECT_THROW(dag.in_degree(1), std::out_of_range);

  // One qubit links only one pair: the latest predecessor to the earliest successor.
  DAGQCircuit two = dag_of({X(0), X(1), CNOT(0, 1), X(0), X(1)});
  // Qubit 0 joins 0 to 3 and qubit 1 joins 1 to 4. Joining every predecessor to every successor
  // would also give the false dependencies 0-4 and 1-3.
  two.remove_vertex(size_t{2});
  EXPECT_EQ(two.edges(), (Edges{{0, 3}, {1, 4}}));
}

TEST(DagEdit, InsertAndBatchInsert) {
  DAGQCircuit dag = dag_of({X(0), Y(0), Z(0)});
  try {
    // insert() puts gates behind the given node but refuses the last node, index 2 here, whereas
    // batch_insert() below accepts the last node's key and appends.
    dag.insert(2, {H(0)});  // after the last node
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DAGQCircuit::insert: index out of range");
  }
  dag.insert(0, {S(0)});  // index 3, between X and Y
  EXPECT_EQ(names(dag), (std::vector<std::string>{"X", "S", "Y", "Z"}));

  // Keys in another order than their nodes in the list; the last node's key appends.
  std::map<size_t, std::vector<QGate>> inserts{{1, {H(0)}}, {2, {T(0), I(0)}}, {3, {RX(0, 1.0)}}};
  // Keys are node indices, not positions. The list holds indices 0, 3, 1, 2, so RX (key 3) follows
  // S, H (key 1) follows Y, and T and I (key 2) follow Z in their given order.
  dag.batch_insert(inserts);
  EXPECT_EQ(names(dag), (std::vector<std::string>{"X", "S", "RX", "Y", "H", "Z", "T", "I"}));
  EXPECT_EQ(dag.node_count(), 8u);

  std::map<size_t, std::vector<QGate>> missing{{0, {H(0)}}, {42, {H(0)}}};
  EXPECT_THROW(dag.batch_insert(missing), std::runtime_error);
  EXPECT_EQ(dag.get_num_gates(), 9u);  // the entry before the failure stays inserted
}

TEST(DagEdit, RemoveNeedBuildChecksFirstThenRenumber) {
  DAGQCircuit dag = dag_of({X(0), CNOT(0, 1), Y(1), Z(0)});
  try {
    // Index 1 is valid and comes before the unknown 7, so the unchanged count of four below shows
    // that the whole list is checked before anything is removed, unlike batch_insert().
    dag.remove_vertexs_need_build({1, 7});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DAGQCircuit::remove_vertexs_need_build: vertex not found.");
  }
  EXPECT_EQ(dag.get_num_gates(), 4u);
  // A repeated index counts once. This call leaves the graph to be restored by the caller:
  // renumbering closes the gap at index 1, then build() links X and Z, now nodes 0 and 2, over
  // qubit 0.
  dag.remove_vertexs_need_build({1, 1});
  dag.reallocate_index();
  dag.build();
  EXPECT_EQ(dag.nodes(), (Ints{0, 1, 2}));
  EXPECT_EQ(dag.edges(), (Edges{{0, 2}}));
  EXPECT_EQ(names(dag), (std::vector<std::string>{"X", "Y", "Z"}));

  dag.remove_back();
  EXPECT_EQ(names(dag), (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(dag.edges().empty());  // Z's edge from X went with it
  dag.clear();
  EXPECT_EQ(dag.get_num_gates(), 0u);
  // clear() also restarts the numbering, so the next node gets index 0 again.
  EXPECT_EQ(dag.add_vertex(X(0)), 0u);
}

// ---------------------------------------------------------- copies and moves

TEST(DagCopy, CopyRepointsEdgesAndDropsMeasuresAndLayoutFlag) {
  QProg prog;
  prog.append_gate(H(0)).append_gate(CNOT(0, 1));
  prog.append_measure(QMeasure(Qubit(1), CBit(3)));
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  dag.build();
  dag.m_mapping = {{0, 5}};
  dag.m_layout_found = true;

  DAGQCircuit copy(dag);
  EXPECT_EQ(copy.edges(), dag.edges());
  EXPECT_TRUE(copy.m_measure_gates.empty());
  EXPECT_FALSE(copy.m_layout_found);
  EXPECT_EQ(copy.m_mapping, dag.m_mapping);
  for (const DAGNode& n : copy.node_list()) {
    // Equal indices alone would not prove a deep copy. The neighbour pointers must lead to the
    // copy's own nodes, or they would dangle once the source is cleared.
    for (const DAGNode* p : n.pre_nodes) EXPECT_EQ(p, copy.node(p->index));
    for (const DAGNode* s : n.post_nodes) EXPECT_EQ(s, copy.node(s->index));
  }
  const Edges before = copy.edges();
  dag.clear();
  EXPECT_EQ(copy.edges(), before);  // nothing of the source is shared

  // Move assignment keeps the target's measure list and layout flag.
  DAGQCircuit target;
  target.m_measure_gates.push_back(measure(0, 0));
  target.m_layout_found = true;
  // The target starts with one measure gate and a set flag, while the source has an empty list and
  // a cleared flag, so the checks below can tell kept values from moved ones. The nodes, edges and
  // mapping do come from the source.
  target = std::move(copy);
  EXPECT_EQ(target.edges(), before);
  EXPECT_EQ(target.m_measure_gates.size(), 1u);
  EXPECT_TRUE(target.m_layout_found);
  EXPECT_EQ(target.m_mapping, (std::unordered_map<int, int>{{0, 5}}));

  DAGQCircuit assigned;
  assigned = target;  // copy assignment: own nodes, never the source's pointers
  target.clear();
  EXPECT_EQ(assigned.edges(), before);
}

// ----------------------------------------------------------------- conversions

TEST(DagConvert, CircuitAndProgramRoundTrip) {
  QCircuit circuit;
  circuit.append_gate(H(0)).append_gate(gate_of(GateType::BARRIER, {0, 1})).append_gate(IDLE(1, 2.0));
  circuit.append_gate(CNOT(0, 1));
  // This conversion leaves out BARRIER and IDLE, so two of the four gates remain; from_qprog()
  // below keeps its BARRIER as a node.
  DAGQCircuit from_c = dag_from_qcircuit(circuit);
  EXPECT_EQ(names(from_c), (std::vector<std::string>{"H", "CNOT"}));

  QProg prog;
  prog.append_gate(H(0)).append_gate(gate_of(GateType::BARRIER, {0, 1}));
  prog.append_measure(QMeasure(Qubit(1), CBit(2)));
  DAGQCircuit from_p;
  from_p.from_qprog(prog, false, false);
  EXPECT_EQ(names(from_p), (std::vector<std::string>{"H", "BARRIER", "Measure"}));
  // A program's measurement is held twice, as a node in the gate list and as an entry in
  // m_measure_gates.
  ASSERT_EQ(from_p.m_measure_gates.size(), 1u);
  const QProg back = from_p.to_qprog();
  ASSERT_EQ(back.operation_list().size(), 3u);
  // The reference points into the program's operation list, so the program must stay in a named
  // variable. std::get throws if the node did not come back as a QMeasure.
  const auto& m = std::get<QMeasure>(back.operation_list()[2]);
  EXPECT_EQ(m.get_qubit(), 1u);
  EXPECT_EQ(m.get_cbit().index, 2u);

  QProg wide;
  // One target and six controls make seven qubits. The same program is refused with the last
  // argument true and accepted with it false.
  wide.append_gate(QGate(GateType::X, {0}, {1, 2, 3, 4, 5, 6}, {}));
  DAGQCircuit rejected;
  rejected.add_vertex(X(9));
  EXPECT_THROW(rejected.from_qprog(wide, false, true), std::runtime_error);
  // The X(9) added beforehand is gone: a failed from_qprog() leaves the DAG empty, whereas a
  // refused from_circuit() keeps the old nodes.
  EXPECT_EQ(rejected.get_num_gates(), 0u);
  rejected.from_qprog(wide, false, false);
  EXPECT_EQ(rejected.get_num_gates(), 1u);
}

TEST(DagConvert, CircuitMeasureGatesAreRefusedAtAnyDepth) {
  // Dropped, a Measure gate would vanish unseen: refused as a program refuses it, before
  // the DAG's nodes change, whichever way the circuit nests it.
  QCircuit inner;
  inner.append_gate(measure(1, 0.0));
  QCircuit nested;
  nested.append_gate(X(2)).append_circuit(inner);
  QCircuit twice;
  twice.append_circuit(nested);
  // Neither a daggered nor a controlled circuit can hold a Measure gate: both refuse it.
  for (const QCircuit& holder : {inner, nested, twice}) {
    QCircuit circuit;
    circuit.append_gate(H(0)).append_circuit(holder).append_gate(CNOT(0, 1));
    DAGQCircuit dag = dag_of({X(3)});
    try {
      dag.from_circuit(circuit, false);
      // ADD_FAILURE records the error and goes on, so the remaining checks and the other nestings
      // still run; FAIL would leave the test here.
      ADD_FAILURE() << "a Measure gate was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "from_circuit: a Measure gate on qubit 1 would measure nothing in a program; append "
                   "QMeasure(qubit, cbit) instead");
    }
    EXPECT_EQ(names(dag), (std::vector<std::string>{"X"}));
    EXPECT_THROW(dag_from_qcircuit(circuit), std::invalid_argument);
  }
}

TEST(DagConvert, MeasureNodesNeedAValidClassicalBit) {
  for (const QGate& bad : {measure(0, -1.0), measure(0, 1.5), QGate(GateType::MEASURE, {0}, {})}) {
    DAGQCircuit dag;
    // add_vertex() takes a Measure gate with a negative, fractional or absent bit; the check comes
    // when the DAG is turned into a program.
    dag.add_vertex(bad);
    EXPECT_THROW(dag.to_qprog(), std::invalid_argument);
  }
  // Measure gates without a qubit or with a NaN bit are refused when they are built.
  EXPECT_THROW(QGate(GateType::MEASURE, {}, {1.0}), std::invalid_argument);
  EXPECT_THROW(measure(0, std::nan("")), std::invalid_argument);
}

TEST(DagConvert, CircuitCacheRebuiltOnlyAfterEdits) {
  DAGQCircuit dag = dag_of({H(0), X(1)});
  // The circuit's name serves as a mark of the cached object: it repeats while the cache is reused
  // and changes once an edit forces a rebuild. It is copied into a string so that it outlives that
  // rebuild.
  const std::string first = dag.circuit().name();
  EXPECT_EQ(dag.circuit().name(), first);
  EXPECT_FALSE(dag.circuit_stale());
  dag.add_vertex(Y(2));
  EXPECT_NE(dag.circuit().name(), first);
  EXPECT_EQ(dag.circuit().gate_operations().size(), 3u);
}

// -------------------------------------------------------------------- analyses

TEST(DagAnalyses, EmptyDag) {
  DAGQCircuit dag;
  dag.build();
  EXPECT_EQ(dag.get_depth(), 0u);
  EXPECT_TRUE(dag.layers().empty());
  EXPECT_TRUE(dag.collect_runs(true).empty());
  EXPECT_TRUE(dag.collect_2q_blocks().empty());
  EXPECT_TRUE(dag.longest_path().empty());
}

TEST(DagAnalyses, LayersAndDepth) {
  struct Case {
    std::vector<QGate> gates;
    std::vector<Ints> layers;
  };
  // Layers hold node indices. In the second case the measurement cuts qubit 0, so nodes 0, 1 and 2
  // have no predecessors and share the first layer; CNOT waits for node 2, giving depth 2 although
  // qubit 0 carries four operations.
  const std::vector<Case> cases = {
      {{H(0), H(1), CNOT(0, 1)}, {{0, 1}, {2}}},
      {{X(0), measure(0, 0), X(0), CNOT(0, 1)}, {{0, 1, 2}, {3}}},
      {{CNOT(0, 1), X(0), X(1), CNOT(1, 2)}, {{0}, {1, 2}, {3}}},
  };
  for (const auto& c : cases) {
    DAGQCircuit dag = dag_of(c.gates);
    EXPECT_EQ(dag.layers(), c.layers);
    EXPECT_EQ(dag.get_depth(), c.layers.size());
  }
}

TEST(DagAnalyses, RunsAndQubitLists) {
  EXPECT_EQ(dag_of({CNOT(0, 1), CNOT(0, 1), H(0)}).collect_runs(std::set<GateType>{GateType::CNOT}),
            (std::vector<Ints>{{0, 1}}));
  // The two CNOTs are still linked directly over qubit 1, but the H between them on qubit 0 is
  // enough to split the run.
  EXPECT_EQ(dag_of({CNOT(0, 1), H(0), CNOT(0, 1)}).collect_runs(std::set<GateType>{GateType::CNOT}),
            (std::vector<Ints>{{0}, {2}}));
  EXPECT_EQ(dag_of({H(0), H(0), X(0), H(0)}).collect_runs(std::set<GateType>{GateType::H}),
            (std::vector<Ints>{{0, 1}, {3}}));
  // With a bool, true collects runs of one-qubit gates and false runs of two-qubit gates, here on
  // the same circuit.
  EXPECT_EQ(dag_of({H(0), X(0), CNOT(0, 1), CZ(0, 1), Y(1)}).collect_runs(true), (std::vector<Ints>{{0, 1}, {4}}));
  EXPECT_EQ(dag_of({H(0), X(0), CNOT(0, 1), CZ(0, 1), Y(1)}).collect_runs(false), (std::vector<Ints>{{2, 3}}));

  const auto qubits = dag_of({X(0), CNOT(5, 2), Y(5)}).to_qubits_dag();
  // There is one list per qubit number up to the highest in use, 5, so unused qubits such as 3 get
  // an empty list. Each list names the nodes on that qubit in circuit order.
  ASSERT_EQ(qubits.size(), 6u);
  EXPECT_EQ(as_vector(qubits, 5), (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(qubits[3].empty());
  EXPECT_EQ(dag_of({X(0), CNOT(0, 1), X(2), CZ(1, 2)}).two_qubit_gate_nodes(), (Ints{1, 3}));
  EXPECT_EQ(dag_of({X(0), CNOT(0, 1), X(2)}).get_initial_front_layer_gates().size(), 2u);
}

TEST(DagAnalyses, TwoQubitBlocks) {
  auto blocks = dag_of({H(0), CNOT(0, 1), CNOT(0, 1), RZ(1, 0.3)}).collect_2q_blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].qubits, (std::vector<size_t>{0, 1}));
  // A block takes in the one-qubit gates on its pair both before and after the two-qubit gates, so
  // H and RZ belong to it.
  EXPECT_EQ(blocks[0].nodes, (std::vector<size_t>{0, 1, 2, 3}));

  blocks = dag_of({CNOT(0, 1), CNOT(1, 2)}).collect_2q_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].nodes, (std::vector<size_t>{1}));

  // A measurement ends a block and is never taken into one.
  blocks = dag_of({CNOT(0, 1), measure(0, 0), CNOT(0, 1)}).collect_2q_blocks();
  ASSERT_EQ(blocks.size(), 2u);

  DAGQCircuit wide = dag_of({CNOT(0, 1), TOFFOLI(0, 1, 2)});
  EXPECT_EQ(wide.collect_2q_blocks().size(), 1u);  // the wide gate has no edges
  // build() never links a three-qubit gate, so the edge is added by hand to make the block walk
  // reach it and hit the refusal.
  wide.add_edge(size_t{0}, size_t{1});
  try {
    wide.collect_2q_blocks();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "collect_2q_blocks not support more then 2q gate.");
  }
}

namespace {
// The exhaustive search the longest path must agree with: from every start index in
// order (or from `only`), every backward path, keeping the first strictly longer one.
Ints longest_by_search(const DAGQCircuit& dag, int only = -1) {
  Ints best, path;
  std::function<void(const DAGNode*)> dfs = [&](const DAGNode* n) {
    path.push_back(static_cast<int>(n->index));
    // A path is compared once it reaches a node without predecessors. The strict comparison keeps
    // the first of several equally long paths, which fixes the tie-breaking that longest_path()
    // must match.
    if (n->pre_nodes.empty()) {
      if (path.size() > best.size()) best = path;
    } else {
      for (const DAGNode* p : n->pre_nodes) dfs(p);
    }
    path.pop_back();
  };
  // Looking nodes up by counter needs indices without gaps, as in a freshly built DAG. The number
  // of backward paths can grow exponentially, so this search suits small circuits.
  for (size_t i = 0; i < dag.get_num_gates(); ++i)
    if (only < 0 || static_cast<int>(i) == only) dfs(dag.node(i));
  // Paths are gathered from their end back to their start. The whole-DAG answer is turned round to
  // run forward, while a single start's answer stays backward, as longest_path_dfs() reports it.
  if (only < 0) std::reverse(best.begin(), best.end());
  return best;
}

// Layers as removing each layer's nodes from a copy gives them.
std::vector<Ints> layers_by_removal(const DAGQCircuit& dag) {
  DAGQCircuit copy(dag);
  std::vector<Ints> out;
  Ints layer;
  for (const DAGNode& n : copy.node_list())
    if (n.pre_nodes.empty()) layer.push_back(static_cast<int>(n.index));
  while (!layer.empty()) {
    out.push_back(layer);
    Ints next;
    for (int i : layer) {
      DAGNode* n = copy.node(i);
      // A successor is ready when the current node is its last remaining predecessor. For H(0),
      // H(1), CNOT(0, 1), node 0 still sees two predecessors and skips the CNOT; after its removal
      // node 1 sees one and adds it.
      for (const DAGNode* s : n->post_nodes)
        if (s->pre_nodes.size() == 1) next.push_back(static_cast<int>(s->index));
      // Removal comes after the scan because it takes the node's links away. A node in the current
      // layer has no predecessors, so removing it creates no new edges.
      copy.remove_vertex(n);
    }
    layer = next;
  }
  return out;
}
}  // namespace

TEST(DagAnalyses, LongestPathAndLayersAgreeWithTheReferenceWalks) {
  EXPECT_EQ(dag_of({X(0), X(1), X(0), X(1), X(0)}).longest_path(), (Ints{0, 2, 4}));

  // The seed is fixed, so a failing trial number names the same circuit on every run.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<QGate> gates;
    const int n = 1 + static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) {
      // b is a plus 1, 2 or 3 modulo 4, so it never equals a and two-qubit gates get distinct
      // qubits; a = 3 with an offset of 3 gives b = 2.
      const size_t a = rng() % 4, b = (a + 1 + rng() % 3) % 4;
      switch (rng() % 4) {
        case 0: gates.push_back(H(a)); break;
        case 1: gates.push_back(CNOT(a, b)); break;
        case 2: gates.push_back(CZ(b, a)); break;
        // One in five of these picks is a measurement, so some circuits have chains cut in the
        // middle.
        default: gates.push_back(rng() % 5 == 0 ? measure(a, 0) : X(a));
      }
    }
    DAGQCircuit dag = dag_of(gates);
    EXPECT_EQ(dag.longest_path(), longest_by_search(dag)) << "trial " << trial;
    // The search step from each start alone, its memo shared across the starts.
    Ints marks, path;
    for (int i = 0; i < n; ++i) {
      Ints from_i;
      // marks and path are carried over from start to start. An answer that depended on which
      // starts were searched earlier would differ from the fresh search below, and path must be
      // handed back empty each time.
      longest_path_dfs(dag, i, marks, path, from_i);
      EXPECT_EQ(from_i, longest_by_search(dag, i)) << "trial " << trial << " start " << i;
      EXPECT_TRUE(path.empty());
    }
    EXPECT_EQ(dag.layers(), layers_by_removal(dag)) << "trial " << trial;
  }
}

TEST(DagAnalyses, LongChainsDoNotRecurse) {
  QCircuit chain;
  // All gates act on one qubit, so they form a single chain and both path length and depth equal
  // the gate count. A walk using one stack frame per node could exhaust the stack at this length.
  for (int i = 0; i < 100000; ++i) chain.append_gate(X(0));
  DAGQCircuit dag = dag_from_qcircuit(chain);
  dag.build();
  EXPECT_EQ(dag.longest_path().size(), 100000u);
  EXPECT_EQ(dag.get_depth(), 100000u);
}
