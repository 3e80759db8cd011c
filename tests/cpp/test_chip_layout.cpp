// Chip coupling graph, subgraph matching, the pass framework, initial layout and
// generated topologies.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <stdexcept>

#include "Core/Core.h"
#include "Transpiler/ChipGraph.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/Topology.h"
#include "Transpiler/TranspilationPass.h"

using namespace Tarvex3;
using Topology = std::vector<std::vector<int>>;
using Mapping = std::unordered_map<int, int>;

namespace {

DAG chip_of(const Topology& edges) {
  DAG chip(edges);
  chip.dijkstra();
  chip.generate_adj_mat();
  chip.largest_connected_component();
  return chip;
}

TranspilationParameter param_of(const Topology& edges) {
  return TranspilationParameter(edges, "default", "default", "default", "default", "default", "default", 1, {});
}

DAGQCircuit dag_of(const std::vector<QGate>& gates) {
  QCircuit c;
  for (const QGate& g : gates) c.append_gate(g);
  DAGQCircuit dag = dag_from_qcircuit(c);
  dag.build();
  return dag;
}

}  // namespace

// ------------------------------------------------------------------ chip graph

TEST(ChipGraph, Tables) {
  DAG line = chip_of({{0, 1}, {1, 2}});
  EXPECT_EQ(line.node_set, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(line.adj_mat, (Topology{{1}, {0, 2}, {1}}));
  EXPECT_EQ(line.dist, (Topology{{0, 1, 2}, {1, 0, 1}, {2, 1, 0}}));
  EXPECT_EQ(line.largest_component, (std::vector<size_t>{0, 1, 2}));

  DAG split = chip_of({{0, 1}, {3, 4}, {4, 5}});
  EXPECT_EQ(split.dist[0][3], 2147483647);
  EXPECT_EQ(split.dist[2], (std::vector<int>{INT_MAX, INT_MAX, 0, INT_MAX, INT_MAX, INT_MAX}));
  EXPECT_EQ(split.largest_component, (std::vector<size_t>{3, 4, 5}));
  EXPECT_EQ(chip_of({{0, 1}, {2, 3}}).largest_component, (std::vector<size_t>{0, 1}));

  DAG gap = chip_of({{1, 2}});
  EXPECT_TRUE(gap.adj_mat[0].empty());
  EXPECT_EQ(gap.dist[0][0], 0);
  EXPECT_EQ(gap.largest_component, (std::vector<size_t>{1, 2}));

  // Neighbours once each and ascending, however the couplers are listed; the component in
  // depth-first visiting order over them, which is not numeric order.
  DAG star = chip_of({{0, 3}, {0, 1}, {3, 2}, {1, 0}, {2, 3}});
  EXPECT_EQ(star.adj_mat, (Topology{{1, 3}, {0}, {3}, {0, 2}}));
  EXPECT_EQ(star.largest_component, (std::vector<size_t>{0, 1, 3, 2}));
  EXPECT_EQ(star.dist[1][2], 3);
  EXPECT_EQ(star.edges.size(), 5u);  // the edge list stays as listed
}

TEST(ChipGraph, MalformedTopologiesAreRefused) {
  const std::vector<Topology> bad = {
      {{-1, 2}}, {{0, 0}}, {{1}}, {{}}, {{0, 1}, {0, kMaxChipNode + 1}}, {{0, INT_MAX}}, {{INT_MIN, 0}},
      {{1, 2, 3}}, {{0, 1, 2}, {2, 3}},
  };
  for (const auto& t : bad) {
    EXPECT_THROW(DAG{t}, std::invalid_argument);
    EXPECT_THROW(param_of(t), std::invalid_argument);
  }
  // The largest accepted number builds its tables.
  DAG far = chip_of({{0, kMaxChipNode}, {1, 0}});
  EXPECT_EQ(far.dist.size(), size_t(kMaxChipNode) + 1);
  EXPECT_EQ(far.dist[1][kMaxChipNode], 2);
}

TEST(ChipGraph, SubgraphMatch) {
  const std::vector<std::set<int>> triangle = {{1, 2}, {0, 2}, {0, 1}};
  EXPECT_FALSE(chip_of({{0, 1}, {1, 2}}).vf2_subgraph_isomorphism(triangle));
  auto found = chip_of({{0, 1}, {1, 2}, {0, 2}}).vf2_subgraph_isomorphism(triangle);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Mapping{{0, 0}, {1, 1}, {2, 2}}));

  // Pattern nodes without neighbours are placed after the others, each on its own number
  // where that is free, else on the lowest free number, chip node or not.
  found = chip_of({{1, 2}}).vf2_subgraph_isomorphism({{1}, {0}, {}});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Mapping{{0, 1}, {1, 2}, {2, 0}}));
  found = chip_of({{0, 1}, {1, 2}, {2, 3}}).vf2_subgraph_isomorphism({{}, {}, {3}, {2}});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Mapping{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));

  // The tests that decide "no placement" before searching never turn away a pattern the
  // search itself places, and agree with it where it finds none: random patterns of up to
  // eight nodes (degrees above and below the chip's, odd cycles and none) on a grid and a
  // heavy-hex patch (both two-sided) and on a grid with one diagonal (not two-sided).
  const std::vector<Topology> chips = {
      {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}},
      {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 5}, {4, 6}, {5, 7}, {6, 11}, {7, 8}, {8, 9}, {9, 10}, {10, 11}},
      {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}, {0, 4}},
  };
  std::mt19937 engine(5);
  int placed = 0, refused = 0;
  for (const Topology& edges : chips)
    for (int round = 0; round < 150; ++round) {
      const int n = 2 + static_cast<int>(engine() % 7);
      std::vector<std::set<int>> pattern(static_cast<size_t>(n));
      const int links = 1 + static_cast<int>(engine() % (2 * n));
      for (int k = 0; k < links; ++k) {
        const int a = static_cast<int>(engine() % n), b = static_cast<int>(engine() % n);
        if (a == b) continue;
        pattern[a].insert(b);
        pattern[b].insert(a);
      }
      DAG chip = chip_of(edges);
      const std::optional<Mapping> quick = chip.vf2_subgraph_isomorphism(pattern);
      MatchState plain;
      plain.mapping.assign(pattern.size(), -1);
      chip.vf2_steps = 0;
      const std::optional<Mapping> searched = chip.vf2_match(pattern, plain, 0);
      ASSERT_EQ(quick.has_value(), searched.has_value()) << "chip " << (&edges - chips.data()) << " round " << round;
      if (searched) EXPECT_EQ(*quick, *searched);
      (searched ? placed : refused)++;
    }
  EXPECT_GT(placed, 50);
  EXPECT_GT(refused, 50);

  // The search gives up after a number of steps, not of microseconds: the same pattern
  // on the same chip is placed, or not, on every call, and a limit below what a placement
  // takes fails even where one exists.
  DAG wide = chip_of({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}});
  const std::vector<std::set<int>> far_pair = {{1}, {0}};  // own numbers first: 0 and 1
  ASSERT_TRUE(wide.vf2_subgraph_isomorphism(far_pair));
  const size_t needed = wide.vf2_steps;
  EXPECT_EQ(needed, 2u);
  // A ring of six on the line: no placement; the search runs to its end, the same length
  // every call.
  const std::vector<std::set<int>> ring = {{1, 5}, {0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 0}};
  EXPECT_FALSE(wide.vf2_subgraph_isomorphism(ring));
  const size_t whole = wide.vf2_steps;
  EXPECT_FALSE(wide.vf2_subgraph_isomorphism(ring));
  EXPECT_EQ(wide.vf2_steps, whole);
  EXPECT_LE(whole, kVf2StepLimit);
  wide.vf2_step_limit = needed - 1;
  EXPECT_FALSE(wide.vf2_subgraph_isomorphism(far_pair));
  EXPECT_EQ(wide.vf2_steps, needed - 1);
  wide.vf2_step_limit = whole / 2;
  EXPECT_FALSE(wide.vf2_subgraph_isomorphism(ring));
  EXPECT_EQ(wide.vf2_steps, whole / 2);
}

// -------------------------------------------------------------- pass framework

TEST(PassFramework, ParameterAndSchedulingPass) {
  TranspilationParameter empty = param_of({});
  EXPECT_TRUE(empty.chip_graph.node_set.empty());
  EXPECT_TRUE(empty.chip_graph.dist.empty());
  EXPECT_TRUE(empty.chip_graph.adj_mat.empty());
  TranspilationParameter line = param_of({{0, 1}, {1, 2}});
  EXPECT_EQ(line.chip_graph.dist.size(), 3u);
  EXPECT_EQ(line.chip_graph.largest_component.size(), 3u);

  SchedulingPass pass("default", 1);
  DAGQCircuit dag = dag_of({H(0), CNOT(0, 1)});
  dag.m_mapping = {{0, 1}};
  const auto edges = dag.edges();
  pass.operate(dag, line);
  EXPECT_EQ(dag.edges(), edges);
  EXPECT_EQ(dag.m_mapping, (Mapping{{0, 1}}));
  QCircuit c;
  c.append_gate(H(0));
  EXPECT_EQ(pass.operate(c, line).gate_list(), dag_from_qcircuit(c).gate_list());
  EXPECT_EQ(pass.name(), "default");
}

// --------------------------------------------------------------------- layout

TEST(Layout, PassCases) {
  struct Case {
    const char* what;
    std::vector<QGate> gates;
    Topology chip;
    Mapping expected;
  };
  const std::vector<Case> cases = {
      {"a path fits a line", {CNOT(0, 1), H(2), CNOT(1, 2)}, {{0, 1}, {1, 2}, {2, 3}}, {{0, 0}, {1, 1}, {2, 2}}},
      {"a triangle does not fit a line", {CNOT(0, 1), CNOT(1, 2), CNOT(0, 2)}, {{0, 1}, {1, 2}, {2, 3}}, {}},
      {"no chip", {CNOT(0, 1)}, {}, {}},
      // Qubits no two-qubit gate ties to keep their numbers where those are free chip
      // nodes; the others take the lowest free nodes. Unused numbers below the largest
      // follow the same rule.
      {"one-qubit gates only", {H(0), X(1)}, {{0, 1}}, {{0, 0}, {1, 1}}},
      {"one-qubit gates on a far number", {H(5)}, {{0, 1}, {1, 2}}, {{5, 0}}},
      {"one-qubit gates off the chip's numbers", {H(1), H(4), H(0)}, {{1, 2}, {2, 3}}, {{1, 1}, {0, 2}, {4, 3}}},
      {"gates on couplers keep their numbers", {H(0), CNOT(2, 3), X(5), CNOT(3, 4)},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {"a qubit whose node the pairs need takes the lowest free one", {CNOT(0, 2), H(1)}, {{0, 1}, {1, 2}, {2, 3}},
       {{0, 0}, {2, 1}, {1, 2}}},
      {"unused numbers are placed too", {CNOT(0, 5)}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}},
       {{0, 0}, {5, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 5}}},
      {"a lone qubit moves onto a chip node", {CNOT(0, 1), H(2)}, {{1, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
      {"no chip node left for a lone qubit", {CNOT(0, 1), H(2)}, {{1, 2}}, {}},
      {"more one-qubit gates than nodes", {H(0), H(1), H(2)}, {{0, 1}}, {}},
      {"a huge qubit number gives up at once", {CNOT(0, 1000000000)}, {{0, 1}}, {}},
      {"a huge qubit number without pairs", {H(1000000000)}, {{0, 1}}, {}},
  };
  LayoutPass pass("default", 1);
  for (const auto& c : cases) {
    DAGQCircuit dag = dag_of(c.gates);
    pass.operate(dag, param_of(c.chip));
    EXPECT_EQ(dag.m_mapping, c.expected) << c.what;
    EXPECT_EQ(dag.m_layout_found, !c.expected.empty()) << c.what;
  }

  // A caller's mapping wins over any layout.
  DAGQCircuit dag = dag_of({CNOT(0, 1)});
  dag.m_mapping = {{0, 2}, {1, 0}};
  pass.operate(dag, param_of({{0, 1}, {1, 2}}));
  EXPECT_EQ(dag.m_mapping, (Mapping{{0, 2}, {1, 0}}));
  EXPECT_FALSE(dag.m_layout_found);
  EXPECT_EQ(pass.operate(QCircuit(), param_of({})).get_num_gates(), 0u);
}

TEST(Layout, WidenedChipsAndFewerExtraEdges) {
  SabrePreLayout pre{chip_of({{0, 1}, {1, 2}}), 1, false, {}};
  EXPECT_EQ(pre.add_extra_edges(2).adj_mat, (Topology{{1, 2}, {0, 2}, {0, 1}}));
  EXPECT_EQ(pre.add_extra_edges(1).adj_mat, (Topology{{1}, {0, 2}, {1}}));

  DAGQCircuit triangle = dag_of({CNOT(0, 1), CNOT(1, 2), CNOT(0, 2)});
  EXPECT_TRUE(pre.run(triangle).empty());
  pre.max_distance = 2;
  pre.minimize = true;
  const Mapping layout = pre.run(triangle);
  ASSERT_EQ(layout.size(), 3u);
  const InteractionGraph graph = {{1, 2}, {0, 2}, {0, 1}};
  EXPECT_EQ(pre.get_extra_edges_used(graph, layout).size(), 1u);  // a triangle on a line needs one

  // A placement that used two extra edges where one suffices is improved.
  SabrePreLayout path{chip_of({{0, 1}, {1, 2}, {2, 3}}), 4, true, {}};
  const InteractionGraph chain = {{1}, {0, 2}, {1}};
  EXPECT_EQ(path.get_extra_edges_used(chain, {{0, 3}, {1, 1}, {2, 0}}).size(), 1u);
  const Mapping better = path.minimize_extra_edges(chain, {{0, 3}, {1, 1}, {2, 0}});
  EXPECT_TRUE(path.get_extra_edges_used(chain, better).empty());
}

// ------------------------------------------------------------------ topologies

TEST(Topology, Shapes) {
  EXPECT_EQ(generate_topology(4, "square"), (Topology{{0, 1}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {3, 6}, {4, 5},
                                                      {4, 7}, {5, 8}, {6, 7}, {7, 8}}));
  EXPECT_EQ(generate_topology(5, "square"), generate_topology(4, "square"));
  const Topology grid = generate_topology(9, "square");
  EXPECT_EQ(grid.size(), 24u);
  EXPECT_EQ(DAG(grid).node_set.size(), 16u);
  EXPECT_EQ(generate_topology(1, "square").size(), 4u);
  EXPECT_TRUE(generate_topology(0, "square").empty());
  EXPECT_TRUE(generate_topology(-3, "square").empty());
  EXPECT_EQ(generate_topology(3, "linear"), (Topology{{0, 1}, {1, 2}}));
  EXPECT_TRUE(generate_topology(1, "linear").empty());
  EXPECT_EQ(generate_topology(4, "all-to-all"), (Topology{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  EXPECT_TRUE(generate_topology(-1, "all-to-all").empty());
  EXPECT_EQ(generate_topology(961, "square").size(), 2u * 31 * 32);  // 32 x 32 = 1024 nodes, the largest

  // A misspelt type would otherwise be an empty chip, which routes nothing.
  for (const char* type : {"Square", "line", "ring", ""}) {
    try {
      generate_topology(4, type);
      ADD_FAILURE() << type;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string("generate_topology: unknown topology type \"") + type +
                              "\"; the types are \"square\", \"linear\" and \"all-to-all\"");
    }
  }
}

TEST(Topology, OversizedShapesAreRefused) {
  for (auto [n, type] : std::vector<std::pair<int, const char*>>{
           {INT_MAX, "square"}, {1024, "square"}, {1025, "linear"}, {INT_MAX, "linear"}, {5000, "all-to-all"}})
    EXPECT_THROW(generate_topology(n, type), std::invalid_argument) << type << " " << n;
}
