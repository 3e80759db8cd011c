// SABRE routing: the search on worked examples, its helpers, the pass's three modes,
// its refusals, and the routed circuit's equivalence to the input over random cases.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <unsupported/Eigen/KroneckerProduct>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>

#include "Core/Core.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Parallel.h"
#include "Transpiler/RoutingPass.h"
#include "random_unitary.h"

using namespace Tarvex3;
using Topology = std::vector<std::vector<int>>;
using Mapping = std::unordered_map<int, int>;
using Queues = std::vector<std::list<std::pair<int, int>>>;

namespace {

TranspilationParameter param_of(const Topology& edges, const std::string& method = "default") {
  return TranspilationParameter(edges, "default", "default", method, "default", "default", "default", 1, {});
}

// The chip graph with the tables the transpiler computes for it.
DAG chip_of(const Topology& edges) { return param_of(edges).chip_graph; }

DAGQCircuit dag_of(const std::vector<QGate>& gates) {
  DAGQCircuit dag;
  for (const QGate& g : gates) dag.add_vertex(g);
  return dag;
}

struct Emitted {
  std::string name;
  std::vector<size_t> targets;
  bool operator==(const Emitted&) const = default;
};
std::vector<Emitted> emitted(const DAGQCircuit& dag) {
  std::vector<Emitted> out;
  for (const QGate& g : dag.gate_list()) out.push_back({g.name(), g.target_qubits()});
  return out;
}

// One search over a single two-qubit gate from a given layout.
DAGQCircuit search_one(const RoutingPass& pass, const QGate& gate, const Topology& edges, Mapping& layout) {
  const DAG chip = chip_of(edges);
  const std::vector<size_t> q = gate.qubits(), used = {std::min(q[0], q[1]), std::max(q[0], q[1])};
  std::vector<size_t> spare;
  for (int n : chip.node_set)
    if (n != static_cast<int>(q[0]) && n != static_cast<int>(q[1])) spare.push_back(n);
  std::vector<std::vector<size_t>> records = {{q[0], q[1], 0}};
  std::atomic<bool> stop{false};
  return pass.sabre_mapping({gate}, {{q[0], q[1]}}, used, spare, pass.get_q2_gates_layers_list(records), {}, chip,
                            layout, stop, "default", false);
}

}  // namespace

// ------------------------------------------------------------ worked searches

TEST(SabreSearch, WorkedExamples) {
  RoutingPass pass("default", 1);
  Mapping layout = {{0, 0}, {2, 2}};
  DAGQCircuit out = search_one(pass, CNOT(0, 2), {{0, 1}, {1, 2}}, layout);
  EXPECT_EQ(emitted(out), (std::vector<Emitted>{{"SWAP", {2, 1}}, {"CNOT", {0, 1}}}));
  EXPECT_EQ(layout, (Mapping{{0, 0}, {2, 1}, {1, 2}}));

  // Two SWAPs without progress reach the stall limit (two used qubits): they are undone
  // and the gate's qubits walk along the path 3-2-1-0 instead.
  layout = {{0, 0}, {3, 3}};
  out = search_one(pass, CNOT(0, 3), {{0, 1}, {1, 2}, {2, 3}}, layout);
  EXPECT_EQ(emitted(out), (std::vector<Emitted>{
                              {"SWAP", {3, 2}}, {"SWAP", {2, 1}}, {"SWAP", {0, 1}}, {"CNOT", {1, 0}}}));
  EXPECT_EQ(out.get_num_gates(), 4u);

  // Layout only: no gates, the layout moved.
  const DAG line = chip_of({{0, 1}, {1, 2}});
  layout = {{0, 0}, {2, 2}};
  std::vector<std::vector<size_t>> records = {{0, 2, 0}};
  std::atomic<bool> stop{false};
  out = pass.sabre_mapping({CNOT(0, 2)}, {{0, 2}}, {0, 2}, {1}, pass.get_q2_gates_layers_list(records), {}, line,
                           layout, stop, "default", true);
  EXPECT_EQ(out.get_num_gates(), 0u);
  EXPECT_EQ(layout.at(2), 1);

  // A stop flag already set: nothing emitted, the layout only filled in.
  layout = {{0, 0}, {2, 2}};
  stop = true;
  out = pass.sabre_mapping({CNOT(0, 2)}, {{0, 2}}, {0, 2}, {1}, pass.get_q2_gates_layers_list(records), {}, line,
                           layout, stop, "decay", false);
  EXPECT_EQ(out.get_num_gates(), 0u);
  EXPECT_EQ(layout, (Mapping{{0, 0}, {2, 2}, {1, 1}}));
}

// An empty layout is drawn onto the chip; the same call draws it the same way every time.
TEST(SabreSearch, AnEmptyLayoutIsPlacedTheSameWayOnEveryCall) {
  RoutingPass pass("default", 1);
  const DAG ring = chip_of({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 0}});
  const std::vector<QGate> gates = {CNOT(0, 3), CNOT(3, 5), CNOT(5, 0)};
  std::vector<std::vector<size_t>> records = {{0, 3, 0}, {3, 5, 1}, {5, 0, 2}};
  for (const std::string method : {"default", "decay"}) {
    std::vector<Mapping> layouts;
    std::vector<std::vector<Emitted>> routed;
    for (int call = 0; call < 3; ++call) {
      Mapping layout;
      std::atomic<bool> stop{false};
      routed.push_back(emitted(pass.sabre_mapping(gates, {{0, 3}, {3, 5}, {5, 0}}, {0, 3, 5}, {1, 2, 4, 6, 7},
                                                  pass.get_q2_gates_layers_list(records), {}, ring, layout, stop,
                                                  method, false)));
      layouts.push_back(layout);
    }
    EXPECT_EQ(layouts[1], layouts[0]) << method;
    EXPECT_EQ(layouts[2], layouts[0]) << method;
    EXPECT_EQ(routed[1], routed[0]) << method;
    EXPECT_EQ(routed[2], routed[0]) << method;
  }
}

TEST(SabreSearch, OneQubitGatesWaitForTheirTwoQubitGate) {
  RoutingPass pass("default", 1);
  // H(0) waits for the CNOT; X(1) after the last CNOT on qubit 1 goes to the end; the
  // barrier vanishes.
  const std::vector<QGate> gates = {H(0), X(1), CNOT(0, 1), QGate(GateType::BARRIER, {0}, {}), X(1), Y(2)};
  const std::vector<std::vector<size_t>> qubit_lists = {{0}, {1}, {0, 1}, {}, {1}, {2}};
  EXPECT_EQ(get_precessor_single_gates_map(qubit_lists),
            (std::vector<std::vector<size_t>>{{}, {}, {0, 1}, {}, {}, {}}));
  std::vector<std::vector<size_t>> records = {{0, 1, 2}};
  Mapping layout = {{0, 0}, {1, 1}, {2, 2}};
  std::atomic<bool> stop{false};
  DAGQCircuit out = pass.sabre_mapping(gates, qubit_lists, {0, 1, 2}, {}, pass.get_q2_gates_layers_list(records),
                                       {0, 1, 4, 5}, chip_of({{0, 1}, {1, 2}}), layout, stop, "default", false);
  std::vector<std::string> names;
  for (const QGate& g : out.gate_list()) names.push_back(g.name());
  EXPECT_EQ(names, (std::vector<std::string>{"H", "X", "CNOT", "X", "Y"}));
}

// ------------------------------------------------------------------- helpers

TEST(SabreSearch, HelperTables) {
  RoutingPass pass("default", 1);
  std::vector<std::vector<size_t>> records = {{0, 2, 0}, {2, 1, 3}};
  const Queues queues = pass.get_q2_gates_layers_list(records);
  ASSERT_EQ(queues.size(), 3u);
  using Pairs = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Pairs(queues[2].begin(), queues[2].end()), (Pairs{{0, 0}, {3, 1}}));

  EXPECT_EQ(shortest_path(chip_of({{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 3}}).dist, 0, 3), (std::vector<int>{0, 4, 3}));
  EXPECT_EQ(shortest_path(chip_of({{0, 1}, {0, 2}, {1, 3}, {2, 3}}).dist, 3, 0), (std::vector<int>{3, 1, 0}));
  EXPECT_TRUE(shortest_path(chip_of({{0, 1}, {2, 3}}).dist, 0, 3).empty());

  // Candidates are listed at the partner's index: for a front gate on 0 and 2, the
  // neighbours of 2 come first.
  std::vector<ScoredSWAP> candidates;
  const DAG line = chip_of({{0, 1}, {1, 2}, {2, 3}});
  pass.get_gate_swap_candidate_list({2, -1, 0, -1}, line.adj_mat, candidates);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(std::make_pair(candidates[0].first, candidates[0].second), std::make_pair(2, 1));
  EXPECT_EQ(std::make_pair(candidates[2].first, candidates[2].second), std::make_pair(0, 1));
  EXPECT_EQ(candidates[0].score, 2147483647.0);
  EXPECT_DOUBLE_EQ(pass.basic_cost_function(2, 1, line.dist, {2, -1, 0, -1}, {1, 1, 1.5, 1}), -1.5);
}

TEST(SabreSearch, DecaySchedule) {
  RoutingPass pass("default", 1);
  std::vector<double> decay(3, 1.0);
  size_t since_reset = 0;
  std::vector<double> seen;
  for (int swap = 1; swap <= 11; ++swap) {
    pass.update_qubit_decay(decay, since_reset, 0, 1, 0.001);
    seen.push_back(decay[0]);
    ++since_reset;
  }
  const std::vector<double> expected = {1.001, 1.002, 1.003, 1.004, 1.005, 1.0, 1.001, 1.002, 1.003, 1.004, 1.0};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-12) << "swap " << i + 1;
  EXPECT_EQ(decay[2], 1.0);
}

TEST(SabreSearch, ExtendedSetCounts) {
  RoutingPass pass("default", 1);
  const DAG grid = chip_of({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
  auto run = [&](const Queues& queues, const std::vector<int>& front_partners) {
    std::vector<int> l2p = {0, 1, 2, 3, 4, 5};
    std::vector<std::vector<int>> extended(7);
    return pass.get_extended_set(queues, l2p, front_partners, grid.dist, extended, std::vector<size_t>(queues.size()))
        .second;
  };
  auto gates_to = [](int partner, int count) {
    std::list<std::pair<int, int>> q;
    for (int i = 0; i < count; ++i) q.emplace_back(i, partner);
    return q;
  };
  // Two front qubits with five gates each: five cycles of two, then a cycle that adds nothing.
  EXPECT_EQ(run({gates_to(4, 5), gates_to(5, 5)}, {1, 0, -1, -1, -1, -1}), 10);
  // Three front qubits with long queues: the cycle that passes 19 finishes at 21.
  EXPECT_EQ(run({gates_to(4, 50), gates_to(5, 50), gates_to(3, 50)}, {1, 0, 3, 2, -1, -1}), 21);
}

TEST(RoutingPass, StartingLayouts) {
  const auto layouts = RoutingPass::starting_layouts({0, 3, 7}, {4, 1, 2, 0});
  EXPECT_EQ(layouts[0], (Mapping{{0, 4}, {3, 1}, {7, 2}}));
  EXPECT_EQ(layouts[1], (Mapping{{7, 4}, {3, 1}, {0, 2}}));
}

// ------------------------------------------------------------------- the pass

TEST(RoutingPass, MessagesAndSkips) {
  RoutingPass pass("default", 1);
  const Topology five = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
  DAGQCircuit six = dag_of({CNOT(0, 1), CNOT(2, 3), CNOT(4, 5)});
  try {
    pass.operate(six, param_of(five));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Your circuit contains 6 qubits that exceed the topology's range 5: routing by search keeps a "
                 "program within one connected part of the chip, and the largest has 5 nodes");
  }
  DAGQCircuit wide = dag_of({H(0), TOFFOLI(0, 1, 2)});
  try {
    pass.operate(wide, param_of(five));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "You must send single/double quantum gates into this pass: RoutingPass got QGate(X, targets=[2], "
                 "controls=[0, 1]) on 3 qubits; InitPass before it unrolls such gates");
  }
  EXPECT_EQ(wide.get_num_gates(), 2u);  // unchanged after a throw
  try {
    pass.operate(QCircuit(), param_of(five));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function "
                 "is deprecated");
  }

  // An unknown routing method is refused before anything else, also where nothing would be
  // routed: it would otherwise route by the basic cost without a word.
  for (const char* method : {"foo", "", "DECAY ", "Default"})
    for (const Topology& chip : {five, Topology{}}) {
      DAGQCircuit dag = dag_of({CNOT(0, 3), H(0)});
      try {
        pass.operate(dag, param_of(chip, method));
        ADD_FAILURE() << method;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), std::string("RoutingPass: unknown routing method \"") + method +
                                "\"; the routing methods are \"default\", \"decay\" and \"lookahead\"");
      }
      EXPECT_EQ(emitted(dag), (std::vector<Emitted>{{"CNOT", {0, 3}}, {"H", {0}}}));
    }

  // Skipped, or no chip: the circuit stays exactly as it was.
  for (bool skip : {true, false}) {
    RoutingPass p("default", 1);
    p.skip = skip;
    DAGQCircuit dag = dag_of({CNOT(0, 3), H(0)});
    p.operate(dag, param_of(skip ? Topology{{0, 1}} : Topology{}));
    EXPECT_EQ(emitted(dag), (std::vector<Emitted>{{"CNOT", {0, 3}}, {"H", {0}}}));
    EXPECT_TRUE(dag.m_mapping.empty());
  }
}

TEST(RoutingPass, RemapRefusesAnUnmappedQubit) {
  // An entry for an unmapped qubit is refused, never widened to a huge index.
  EXPECT_THROW(remap_qgate(CNOT(0, 1), {2, -1}), std::invalid_argument);
  EXPECT_EQ(remap_qgate(CNOT(0, 5), {2, -1}).target_qubits(), (std::vector<size_t>{2, 5}));
}

TEST(RoutingPass, EmptyCircuitMapsEveryNodeToItself) {
  RoutingPass pass("default", 1);
  DAGQCircuit dag;
  pass.operate(dag, param_of({{0, 1}, {1, 2}}));
  EXPECT_EQ(dag.get_num_gates(), 0u);
  EXPECT_EQ(dag.m_mapping, (Mapping{{0, 0}, {1, 1}, {2, 2}}));
}

TEST(RoutingPass, RefusedInputs) {
  RoutingPass pass("default", 1);
  const Topology two_parts = {{0, 1}, {1, 2}, {3, 4}};
  struct Case {
    const char* what;
    std::vector<QGate> gates;
    Mapping mapping;
  };
  const std::vector<Case> cases = {
      {"a gate across components", {CNOT(0, 1)}, {{0, 0}, {1, 3}}},
      {"two qubits on one node", {CNOT(0, 1)}, {{0, 1}, {1, 1}}},
      {"a used qubit without entry", {CNOT(0, 1), H(2)}, {{0, 0}, {1, 1}}},
      {"a value that is no chip node", {CNOT(0, 1)}, {{0, 0}, {1, 7}}},
      {"a negative key", {CNOT(0, 1)}, {{0, 0}, {1, 1}, {-1, 2}}},
      {"a qubit number beyond the tables", {X(70000)}, {}},
  };
  EXPECT_THROW(QGate(GateType::CZ, {1, 1}, {}), std::invalid_argument);  // a gate on one qubit twice
  for (const auto& c : cases) {
    DAGQCircuit dag = dag_of(c.gates);
    dag.m_mapping = c.mapping;
    EXPECT_THROW(pass.operate(dag, param_of(two_parts)), std::invalid_argument) << c.what;
    EXPECT_EQ(dag.get_num_gates(), c.gates.size()) << c.what;
  }

  // Front qubits without any chip neighbour leave no SWAP to choose.
  Mapping layout = {{0, 0}, {1, 1}};
  std::vector<std::vector<size_t>> records = {{0, 1, 0}};
  std::atomic<bool> stop{false};
  EXPECT_THROW(pass.sabre_mapping({CNOT(0, 1)}, {{0, 1}}, {0, 1}, {2, 3}, pass.get_q2_gates_layers_list(records), {},
                                  chip_of({{2, 3}}), layout, stop, "default", false),
               std::runtime_error);
}

TEST(RoutingPass, AFailureInsideATrialReachesTheCaller) {
  RoutingPass pass("default", 1);
  TranspilationParameter param = param_of({{0, 1}, {1, 2}});
  for (auto& list : param.chip_graph.adj_mat) list.clear();  // no SWAP can be chosen
  // Every trial starts 0, 1, 2 on the line in some order, so a pair stands two apart.
  DAGQCircuit dag = dag_of({H(1), CNOT(0, 2), CNOT(1, 2)});
  EXPECT_THROW(pass.operate(dag, param), std::runtime_error);
  EXPECT_EQ(emitted(dag), (std::vector<Emitted>{{"H", {1}}, {"CNOT", {0, 2}}, {"CNOT", {1, 2}}}));
  EXPECT_TRUE(dag.m_mapping.empty());
}

// --------------------------------------------------- random circuits and chips

namespace {

// Unitary of the gates on qubits 0 .. n-1.
Eigen::MatrixXcd unitary(const std::vector<QGate>& gates, size_t n) {
  QCircuit c;
  for (size_t q = 0; q < n; ++q) c.append_gate(I(q));
  for (const QGate& g : gates) c.append_gate(g);
  return c.matrix();
}

// Basis permutation that moves the value of logical qubit q to physical qubit layout[q].
Eigen::MatrixXcd placement(const Mapping& layout, size_t n) {
  const size_t dim = size_t(1) << n;
  Eigen::MatrixXcd p = Eigen::MatrixXcd::Zero(dim, dim);
  for (size_t x = 0; x < dim; ++x) {
    size_t y = 0;
    for (const auto& [l, ph] : layout)
      if ((x >> l) & 1) y |= size_t(1) << ph;
    p(y, x) = 1;
  }
  return p;
}

}  // namespace

// Random programs on small chips and on parts of larger ones (the searches then move qubits
// through nodes the program does not use), with and without a caller's mapping.
TEST(RoutingPass, RoutedCircuitsAreEquivalentOnTheChip) {
  const std::vector<std::pair<Topology, size_t>> chips = {
      {{{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 5},          // line
      {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}, 5},  // ring
      {{{0, 1}, {1, 2}, {1, 3}, {3, 4}}, 5},          // T
      {{{0, 1}, {0, 2}, {1, 3}, {2, 3}}, 4},          // 2 x 2 grid
      {{{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}, 8},  // 2 x 4 grid
      {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {2, 6}, {6, 7}}, 8},  // heavy-hex cell and a tail
  };
  std::mt19937 rng(11);
  RoutingPass pass("default", 1);
  for (int trial = 0; trial < 72; ++trial) {
    // Every chip with every method, with and without a mapping.
    const auto& [edges, nodes] = chips[trial % chips.size()];
    const size_t round = trial / chips.size();
    const std::string method = std::vector<std::string>{"default", "decay", "lookahead"}[round % 3];
    const size_t k = 2 + rng() % std::min<size_t>(nodes - 1, 4);
    // Kinds that commute on a shared qubit (CZ, CP, RZZ, T; CNOTs on a shared control or
    // target), SWAPs, which the weighted search turns into relabellings, oracles, after
    // which it may leave the two qubits exchanged, and oracles of a single interaction
    // term (CNOT RZ CNOT between random one-qubit gates), which it routes as one-qubit
    // gates around a diagonal core.
    std::vector<QGate> gates;
    for (int i = 0; i < 12; ++i) {
      const size_t a = rng() % k, b = (a + 1 + rng() % (k - 1)) % k;
      switch (rng() % 11) {
        case 0: gates.push_back(H(a)); break;
        case 1: gates.push_back(T(a)); break;
        case 2: gates.push_back(CZ(a, b)); break;
        case 3: gates.push_back(CP(a, b, 0.3)); break;
        case 4: gates.push_back(RZZ(a, b, 0.7)); break;
        case 5: gates.push_back(SWAP(a, b)); break;
        case 6: gates.push_back(RX(a, 0.2)); break;
        case 7: gates.push_back(QOracle({std::min(a, b), std::max(a, b)}, haar(4, rng))); break;
        case 8: {
          const Eigen::Matrix4cd zz = Eigen::Vector4cd(1, std::exp(std::complex<double>(0, 0.9)),
                                                       std::exp(std::complex<double>(0, 0.9)), 1).asDiagonal();
          const Eigen::Matrix4cd u = Eigen::kroneckerProduct(haar(2, rng), haar(2, rng)).eval() * zz *
                                     Eigen::kroneckerProduct(haar(2, rng), haar(2, rng)).eval();
          gates.push_back(QOracle({a, b}, u));
          break;
        }
        default: gates.push_back(CNOT(a, b));
      }
    }
    const bool with_mapping = round / 3 % 2 == 1;
    Mapping given;
    if (with_mapping) {
      std::vector<int> order(nodes);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      for (size_t q = 0; q < k; ++q) given[static_cast<int>(q)] = order[q];
    }
    DAGQCircuit dag = dag_of(gates);
    dag.m_mapping = given;
    const TranspilationParameter param = param_of(edges, method);
    const Mapping initial = pass.route(dag, param);

    const DAG& chip = param.chip_graph;
    const std::vector<QGate> routed = dag.gate_list();
    for (const QGate& g : routed) {
      ASSERT_LE(g.qubits_num(), 2u);
      if (g.qubits_num() == 2) {
        const auto q = g.qubits();
        ASSERT_EQ(chip.dist[q[0]][q[1]], 1) << "trial " << trial;
      }
    }
    if (with_mapping)
      for (const auto& [l, p] : given) EXPECT_EQ(initial.at(l), p) << "trial " << trial;
    const Eigen::MatrixXcd lhs = unitary(routed, nodes) * placement(initial, nodes);
    const Eigen::MatrixXcd rhs = placement(dag.m_mapping, nodes) * unitary(gates, nodes);
    EXPECT_LT((lhs - rhs).norm(), 1e-9) << "trial " << trial << " " << method;

    if (with_mapping) {  // a given mapping routes the same way every time
      DAGQCircuit again = dag_of(gates);
      again.m_mapping = given;
      pass.operate(again, param);
      EXPECT_EQ(again.gate_list(), routed);
      EXPECT_EQ(again.m_mapping, dag.m_mapping);
    }
  }
}

// A layout the layout pass found is applied by the first routing pass, only where it still
// puts every two-qubit gate on a coupler; after routing, the gates stand on chip nodes and a
// later routing pass leaves them alone unless a pass since has put a pair off the couplers.
TEST(RoutingPass, AFoundLayoutIsAppliedOnceWhereItFits) {
  RoutingPass pass("default", 1);
  const TranspilationParameter param = param_of({{0, 1}, {1, 2}, {2, 3}});
  const DAG& chip = param.chip_graph;
  const Mapping layout = {{0, 2}, {1, 1}, {2, 3}, {3, 0}};
  DAGQCircuit dag = dag_of({CNOT(0, 1), QGate(GateType::BARRIER, {1}, {}), CNOT(0, 2)});
  dag.m_mapping = layout;
  dag.m_layout_found = true;
  dag.m_measure_gates.push_back(H(0));
  const std::vector<Emitted> relabelled = {{"CNOT", {2, 1}}, {"BARRIER", {1}}, {"CNOT", {2, 3}}};
  for (int run = 0; run < 2; ++run) {  // the second pass finds the gates placed
    EXPECT_EQ(pass.route(dag, param), layout) << run;
    EXPECT_EQ(emitted(dag), relabelled) << run;
    EXPECT_EQ(dag.m_mapping, layout) << run;
    EXPECT_TRUE(dag.m_routed && !dag.m_layout_found) << run;
  }
  EXPECT_EQ(dag.m_measure_gates.size(), 1u);

  // Placed for the first CNOT alone, the layout leaves the second off the couplers: searched.
  const std::vector<QGate> gates = {H(0), CNOT(0, 1), CNOT(0, 2), T(2)};
  DAGQCircuit stale = dag_of(gates);
  stale.m_mapping = {{0, 3}, {1, 2}, {2, 0}, {3, 1}};
  stale.m_layout_found = true;
  const Mapping start = pass.route(stale, param);
  for (const QGate& g : stale.gate_list())
    if (g.qubits_num() == 2) EXPECT_EQ(chip.dist[g.qubits()[0]][g.qubits()[1]], 1);
  EXPECT_LT((unitary(stale.gate_list(), 4) * placement(start, 4) - placement(stale.m_mapping, 4) * unitary(gates, 4))
                .norm(),
            1e-9);

  // A pair put off the couplers after routing is routed from where its qubits stand, and
  // the mapping follows the new SWAPs.
  dag.add_vertex(CNOT(1, 3));
  const std::vector<QGate> before = dag.gate_list();
  pass.operate(dag, param);
  const std::vector<QGate> after = dag.gate_list();
  for (const QGate& g : after)
    if (g.qubits_num() == 2) EXPECT_EQ(chip.dist[g.qubits()[0]][g.qubits()[1]], 1);
  Mapping moved;  // node at the end of the earlier routing -> node now
  for (const auto& [logical, node] : layout) moved[node] = dag.m_mapping.at(logical);
  const auto no_barrier = [](std::vector<QGate> list) {
    std::erase_if(list, [](const QGate& g) { return g.gate_type() == GateType::BARRIER; });
    return list;
  };
  EXPECT_LT((unitary(no_barrier(after), 4) - placement(moved, 4) * unitary(no_barrier(before), 4)).norm(), 1e-9);
}

// A bit holds the outcome of the last measurement into it. Routing places a one-qubit
// gate only when the next gate on its qubit needs it, and must still not let one
// measurement into a bit overtake another on another qubit. No case needs a SWAP from the
// identity mapping, so the routed measurements keep their logical qubits.
TEST(RoutingPass, MeasurementsIntoOneBitKeepTheirOrder) {
  const auto measure = [](size_t q, size_t bit) {
    return QGate(GateType::MEASURE, {q}, {static_cast<double>(bit)});
  };
  using PerBit = std::map<size_t, std::vector<size_t>>;  // bit -> qubits measured into it, in order
  const auto per_bit = [](const std::vector<QGate>& gates) {
    PerBit out;
    for (const QGate& g : gates)
      if (g.gate_type() == GateType::MEASURE)
        out[static_cast<size_t>(g.parameters()[0])].push_back(g.target_qubits()[0]);
    return out;
  };
  const std::vector<std::vector<QGate>> cases = {
      {X(1), measure(1, 0), measure(0, 0), CNOT(0, 1)},  // both wait for the same gate
      {CNOT(0, 1), measure(0, 0), measure(1, 0), CNOT(1, 2)},  // the first waits for the end
      {CNOT(1, 2), measure(1, 0), measure(0, 0), measure(2, 0), CNOT(0, 1), CNOT(1, 2)},  // a chain of three
      {measure(1, 1), measure(0, 0), measure(0, 1), measure(1, 0), CNOT(0, 1)},  // two bits, crosswise
  };
  RoutingPass pass("default", 1);
  for (const std::string method : {"default", "lookahead", "decay"})
    for (size_t k = 0; k < cases.size(); ++k) {
      DAGQCircuit dag = dag_of(cases[k]);
      dag.m_mapping = {{0, 0}, {1, 1}, {2, 2}};
      pass.operate(dag, param_of({{0, 1}, {1, 2}}, method));
      const std::vector<QGate> routed = dag.gate_list();
      for (const QGate& g : routed) EXPECT_NE(g.gate_type(), GateType::SWAP) << method << " case " << k;
      EXPECT_EQ(per_bit(routed), per_bit(cases[k])) << method << " case " << k;
    }
}

// Which trial wins depends on the program, the chip and the method only: the routed gates
// and the final mapping are the same whether the trials share one thread or four. A
// random network keeps every refined starting layout; a Fourier transform, where lines
// lead, drops the later ones, which one thread never starts and four may have finished.
TEST(RoutingPass, SameRoutingOnOneAndFourThreads) {
  Topology heavy;  // two heavy-hex rows of 9 nodes joined by bridges 18, 19 and 20
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c + 1 < 9; ++c) heavy.push_back({9 * r + c, 9 * r + c + 1});
  for (int c = 0, bridge = 18; c < 9; c += 4, ++bridge) heavy.push_back({c, bridge}), heavy.push_back({bridge, 9 + c});
  std::mt19937 rng(5);
  std::vector<QGate> network, fourier;
  for (int i = 0; i < 60; ++i) {
    const size_t a = rng() % 12, b = (a + 1 + rng() % 11) % 12;
    if (i % 3 == 0) network.push_back(RX(a, 0.1 * i));
    network.push_back(i % 2 ? CNOT(a, b) : CP(a, b, 0.2));
  }
  for (size_t j = 12; j-- > 0;) {
    fourier.push_back(H(j));
    for (size_t k = j; k-- > 0;) fourier.push_back(CP(k, j, kPi / std::pow(2.0, static_cast<double>(j - k))));
  }
  const int before = get_num_threads();
  for (const auto& [name, gates] : {std::pair{"network", network}, std::pair{"fourier", fourier}})
    for (const std::string method : {"default", "decay"}) {
      std::vector<std::pair<std::vector<QGate>, Mapping>> runs;
      for (int threads : {1, 4, 1}) {
        set_num_threads(threads);
        DAGQCircuit dag = dag_of(gates);
        RoutingPass("default", 1).operate(dag, param_of(heavy, method));
        runs.emplace_back(dag.gate_list(), dag.m_mapping);
      }
      EXPECT_EQ(runs[1].first, runs[0].first) << name << " " << method;
      EXPECT_EQ(runs[1].second, runs[0].second) << name << " " << method;
      EXPECT_EQ(runs[2].first, runs[0].first) << name << " " << method;
    }
  set_num_threads(before);
}
