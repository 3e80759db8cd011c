// The transpiler's entries: the pass runner and its wrappers, basis names, the caller's
// placement checks, branch programs, and the chip-free decomposition of matrices.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <unsupported/Eigen/KroneckerProduct>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>
#include <variant>

#include "Core/Core.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/MeasuredEnds.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Transpiler.h"
#include "gate_unitary.h"
#include "random_unitary.h"

using namespace Tarvex3;
using Topology = std::vector<std::vector<int>>;
using Mapping = std::unordered_map<int, int>;

namespace {

// Exact distribution of the classical bits: the gates simulated once, then each
// measured qubit's value read into its bit.
std::map<std::string, double> cbit_distribution(const QProg& prog) {
  // Gates and measurements are separated, and each measurement is read from the state after the
  // last gate, wherever it stood in the program. flatten_operations comes first, so nested
  // straight-line programs are counted too.
  QProg gates;
  std::vector<std::pair<size_t, size_t>> measures;
  // n starts at 1 so that even a program without gates has a qubit to simulate. bits stays 0 when
  // nothing is measured, and the whole probability then falls on the empty key.
  size_t n = 1, bits = 0;
  for (const QProgOperation& op : prog.flatten_operations()) {
    if (const auto* g = std::get_if<QGate>(&op)) {
      gates.append_gate(*g);
      for (size_t q : g->qubits()) n = std::max(n, q + 1);
    } else if (const auto* m = std::get_if<QMeasure>(&op)) {
      measures.emplace_back(m->get_qubit(), m->get_cbit().index);
      n = std::max(n, m->get_qubit() + 1);
      bits = std::max(bits, m->get_cbit().index + 1);
    }
  }
  // The identity on the highest qubit makes the simulated state reach every measured qubit, even
  // one that no gate touches.
  gates.append_gate(I(n - 1));
  CPUQVM<double> qvm;
  qvm.run(gates, 0);
  const auto state = qvm.result().state;
  std::map<std::string, double> out;
  for (size_t i = 0; i < state.size(); ++i) {
    std::string key(bits, '0');
    // The highest classical bit is written leftmost: with three bits, bit 0 goes to key[2]. When
    // two measurements write the same bit, the later one overwrites the earlier.
    for (auto [q, c] : measures) key[bits - 1 - c] = ((i >> q) & 1) ? '1' : '0';
    // Basis states that differ only in unmeasured qubits share a key, so their probabilities add
    // up.
    out[key] += std::norm(state[i]);
  }
  // Outcomes with no more than rounding noise are removed, since otherwise they would change the
  // size that the comparison checks first. erase returns the next iterator, which keeps the loop
  // valid.
  for (auto it = out.begin(); it != out.end();) it = it->second < 1e-12 ? out.erase(it) : std::next(it);
  return out;
}

void expect_same_distribution(const QProg& a, const QProg& b) {
  const auto da = cbit_distribution(a), db = cbit_distribution(b);
  // This assertion leaves only the helper when it fails, and the calling test goes on. With equal
  // sizes, a key found only in a makes db.at throw.
  ASSERT_EQ(da.size(), db.size());
  for (const auto& [k, p] : da) EXPECT_NEAR(p, db.at(k), 1e-9) << k;
}

QProg measured(std::vector<QGate> gates, size_t n) {
  QProg prog;
  for (QGate& g : gates) prog.append_gate(std::move(g));
  // Qubit q is read into bit q once all the gates are in place, so the distribution has one digit
  // for each of the n qubits.
  for (size_t q = 0; q < n; ++q) prog.append_measure(QMeasure(Qubit(q), CBit(q)));
  return prog;
}

// The pass list refers to the passes and does not own them, so layout and routing must be declared
// before the transpiler and live as long as it does. A copy of this struct would hold a transpiler
// that still points at the original's passes.
struct ChipPasses {
  LayoutPass layout{"default", 1};
  RoutingPass routing{"default", 1};
  Transpiler transpiler{TranspilationPassList{layout, routing}};
};

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  // A text for the case without an exception lets a table of cases expect success in the same way
  // as it expects a message.
  return "<no throw>";
}

}  // namespace

TEST(TranspilerNames, BasisNamesConvertInOrderOrFailByName) {
  // Both spellings, RPhi and RPHI, give the same kind, and repeated names are kept in place rather
  // than merged.
  EXPECT_EQ(basis_gate_types({"CNOT", "RPhi", "RPHI", "CNOT"}),
            (std::vector<GateType>{GateType::CNOT, GateType::RPHI, GateType::RPHI, GateType::CNOT}));
  ChipPasses p;
  // The calls below are wrong in several ways at once: an edge from a node to itself, a placement
  // of a qubit that does not exist, a matrix of 3 by 2. CNOT and RX are known names, so the
  // message has to start with XYZ.
  const QProg prog = measured({H(0)}, 1);
  // Names are checked before anything else, even before a bad topology or placement.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { basis_gate_types({"CNOT", "RX", "XYZ"}); },
           [&] { p.transpiler.transpile(prog, Topology{{0, 0}}, Mapping{{9, 9}}, 1, {"CNOT", "RX", "XYZ"}); },
           [&] { decompose(Eigen::MatrixXcd(3, 2), {}, {"CNOT", "RX", "XYZ"}); },
       })
    EXPECT_EQ(message_of(call).rfind("XYZ not supported by the basic_gates; a basis takes the gate names ", 0), 0u);
  // The two accepted spellings do not make the lookup blind to case.
  EXPECT_THROW(basis_gate_types({"rphi"}), std::runtime_error);
}

TEST(TranspilerPlacement, CallerMappingIsCheckedOnceTheSameWayInBothForms) {
  ChipPasses p;
  const QProg one = measured({H(0)}, 1);
  const Topology line = {{0, 1}, {1, 2}};
  struct Case {
    QProg prog;
    Topology topology;
    Mapping mapping;
    std::string message;
    std::string chip_message;  // the chip form's, where it words the failure its own way
  };
  const QProg pair = measured({CNOT(0, 1)}, 2);
  QProg upper_pair;  // qubits 1 and 2 only
  upper_pair.append_gate(CNOT(1, 2));
  const std::string off_chip = "The qubits in init_mapping  are not in the chip_topology";
  // Each row breaks one rule of a placement: the node must be on the chip, the qubit must be in
  // the program, the number of entries must equal the number of qubits used, no node may be taken
  // twice, and the nodes of a two-qubit gate must be connected. In the row with the chip {0, 1},
  // {2, 3}, nodes 1 and 2 both exist but lie in separate parts.
  const std::vector<Case> cases = {
      {one, line, {{0, 5}}, "The physical qubit 5 in init_mapping  are not in the chip_topology", off_chip},
      {one, line, {{7, 1}}, "The logic qubit 7 in init_mapping are not in the prog", ""},
      {one, line, {{0, 1}, {1, 2}}, "Error: init_mapping.size() != prog.qubits_num()", ""},
      {one, {}, {{0, 1}}, "The physical qubit 1 in init_mapping  are not in the chip_topology", off_chip},
      {pair, line, {{0, 1}, {1, 1}}, "init_mapping places the logic qubits 0 and 1 on the same physical qubit 1", ""},
      {pair, {{0, 1}, {2, 3}}, {{0, 1}, {1, 2}},
       "init_mapping places the qubits 0 and 1 of gate CNOT on physical qubits 1 and 2, which no chain of couplers "
       "joins",
       ""},
      // Keys are the program's qubits, values chip nodes: a chip numbered from 1 takes
      // qubit 0, and a qubit the program does not use takes no place.
      {pair, {{1, 2}}, {{0, 1}, {1, 2}}, "<no throw>", ""},
      {upper_pair, line, {{0, 0}, {1, 1}, {2, 2}}, "Error: init_mapping.size() != prog.qubits_num()", ""},
  };
  for (const Case& c : cases) {
    // The same case goes through both forms of the call, one with a bare edge list and one with a
    // backend that carries the same edges.
    ChipBackend backend;
    backend.chip_topology = c.topology;
    backend.basic_gates = {"CZ", "RPHI", "RZ"};  // a backend without any is refused first
    const auto by_edges = [&] { p.transpiler.transpile(c.prog, c.topology, c.mapping, 1, {}); };
    const auto by_backend = [&] { p.transpiler.transpile(c.prog, backend, c.mapping, 1); };
    EXPECT_EQ(message_of(by_edges), c.message);
    // An empty chip_message means that the backend form must give the same wording as the edge
    // form.
    EXPECT_EQ(message_of(by_backend), c.chip_message.empty() ? c.message : c.chip_message);
    // The row that is expected to succeed stops here, since the checks of the exception type below
    // would fail on it.
    if (c.message == "<no throw>") continue;
    EXPECT_THROW(by_edges(), ArgumentError);
    EXPECT_THROW(by_backend(), ArgumentError);
  }
  // Malformed edges are refused before any pass runs.
  EXPECT_THROW(p.transpiler.transpile(one, Topology{{0}}, Mapping{}, 1, {}), std::invalid_argument);
}

TEST(TranspilerPlacement, GivenMappingIsKeptAndRoutedEquivalently) {
  ChipPasses p;
  // The two-qubit gates join all three pairs of qubits, and a line has only two couplers. So no
  // placement fits as it stands, and routing has work to do under either mapping.
  const QProg prog = measured({H(0), CNOT(0, 2), RY(1, 0.4), CNOT(2, 1), CZ(0, 1), RX(2, 1.1)}, 3);
  const Topology line = {{0, 1}, {1, 2}};
  for (const Mapping& mapping : {Mapping{}, Mapping{{0, 2}, {1, 0}, {2, 1}}}) {
    for (int level : {0, 1, 2}) {
      const QProg out = p.transpiler.transpile(prog, line, mapping, level, {"CNOT", "RZ", "X1"});
      for (const QGate& g : out.gate_operations()) {
        EXPECT_TRUE(g.gate_type() == GateType::CNOT || g.gate_type() == GateType::RZ ||
                    g.gate_type() == GateType::X1)
            << g.name();
        // SWAP is not in the basis, so those the routing adds must have been rewritten into CNOTs
        // by now, and these have to sit on couplers as well.
        if (g.qubits_num() == 2) {
          const auto q = g.qubits();
          // Neighbours on this line differ by 1. Taking the smaller from the larger avoids
          // wrapping round, as the indices are unsigned.
          EXPECT_EQ(std::max(q[0], q[1]) - std::min(q[0], q[1]), 1u) << "off the line";
        }
      }
      // Routing may leave a qubit on another node than the one it started on. The comparison goes
      // by classical bit, so it holds only if the measurements moved along with their qubits.
      expect_same_distribution(prog, out);
    }
  }
}

TEST(TranspilerLevels, OnlyZeroToTwoAndRoutingRunsPerCall) {
  ChipPasses p;
  const QProg prog = measured({CNOT(0, 2)}, 3);
  for (int level : {-1, 3})
    EXPECT_EQ(message_of([&] { p.transpiler.transpile(prog, Topology{}, Mapping{}, level, {}); }),
              "optimization_level only supports 0,1,2");
  // No chip, then a chip, then none again on the same passes: routing follows each call.
  const Topology line = {{0, 1}, {1, 2}};
  // The basis is empty in the calls below, so a SWAP added by routing stays in the program as a
  // gate that can be counted.
  const auto swaps = [](const QProg& q) {
    size_t n = 0;
    for (const QGate& g : q.gate_operations()) n += g.gate_type() == GateType::SWAP;
    return n;
  };
  const Mapping identity = {{0, 0}, {1, 1}, {2, 2}};
  QProg wide = measured({CNOT(0, 2), H(1)}, 3);
  EXPECT_EQ(swaps(p.transpiler.transpile(wide, Topology{}, Mapping{}, 1, {})), 0u);
  // Qubits 0 and 2 are two couplers apart under this placement, so one SWAP brings them together.
  // The calls without a chip before and after it must add none.
  EXPECT_EQ(swaps(p.transpiler.transpile(wide, line, identity, 1, {})), 1u);
  EXPECT_EQ(swaps(p.transpiler.transpile(wide, Topology{}, Mapping{}, 1, {})), 0u);
}

TEST(TranspilerLevels, ProgramEntriesRouteWhateverTheSkipFlagSays) {
  // A skipped routing pass would leave CNOT(0, 3) off the chip and the caller's placement
  // unapplied: the program entries route on every chip with nodes and leave the flag as
  // it is; the pass runner itself heeds the flag.
  ChipPasses p;
  p.routing.skip = true;
  const Topology line = {{0, 1}, {1, 2}, {2, 3}};
  ChipBackend backend;
  backend.chip_topology = line;
  backend.basic_gates = {"CNOT", "U3"};
  const QProg prog = measured({H(0), CNOT(0, 3)}, 4);
  // Under the second placement qubit 0 sits on node 0 and qubit 3 on node 1, so the CNOT needs no
  // SWAP.
  for (const Mapping& mapping : {Mapping{}, Mapping{{0, 0}, {1, 2}, {2, 3}, {3, 1}}}) {
    for (const QProg& out : {p.transpiler.transpile(prog, line, mapping, 2, {}),
                             p.transpiler.transpile(prog, backend, mapping, 2)}) {
      for (const QGate& g : out.gate_operations()) {
        if (g.qubits_num() != 2) continue;
        std::vector<size_t> q = g.qubits();
        // Only the pair of nodes matters here, not which of them is the control, so the order is
        // removed before the check.
        std::sort(q.begin(), q.end());
        EXPECT_EQ(q[1] - q[0], 1u) << g.name();
        // Without a mapping the transpiler may choose any pair of neighbours. With the one given,
        // the pair must be nodes 0 and 1, which shows that the placement was applied and not
        // merely some valid one.
        if (!mapping.empty()) EXPECT_EQ(q, (std::vector<size_t>{0, 1}));
      }
      expect_same_distribution(prog, out);
    }
    EXPECT_TRUE(p.routing.skip);
  }
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  p.transpiler.transpile(dag, line, "default", "default", "decay", "default", "default", "default", 1, {});
  // The form that takes a DAG runs the passes as they are set. With routing skipped, the CNOT,
  // which is the second gate after the H, still joins qubits 0 and 3.
  EXPECT_EQ(dag.gate_list()[1].qubits(), (std::vector<size_t>{0, 3}));
}

TEST(TranspilerWrappers, NineArgumentFormsForwardTheBasis) {
  // The list holds the translation pass alone, so the only thing at work in these calls is the
  // basis that is handed through.
  BasicTranslationPass translation("default", 1);
  const Transpiler t(TranspilationPassList{translation});
  QCircuit circuit;
  circuit.append_gate(H(0));
  circuit.append_gate(CNOT(0, 1));
  const std::vector<GateType> basis = {GateType::CZ, GateType::RZ, GateType::X1};
  const DAGQCircuit from_circuit =
      t.transpile(circuit, {}, "default", "default", "default", "default", "default", "default", 1, basis);
  const QProg from_prog =
      t.transpile(QProg(circuit), {}, "default", "default", "default", "default", "default", "default", 1, basis);
  std::vector<std::string> a, b;
  for (const QGate& g : from_circuit.gate_list()) a.push_back(g.name());
  for (const QGate& g : from_prog.gate_operations()) b.push_back(g.name());
  // The circuit form and the program form must give the same gate names in the same order.
  EXPECT_EQ(a, b);
  for (const auto& name : b) EXPECT_TRUE(name == "CZ" || name == "RZ" || name == "X1") << name;

  // The runner leaves the DAG as the passes before a failing one made it.
  RoutingPass routing("default", 1);
  const Transpiler failing(TranspilationPassList{translation, routing});
  // Qubit 2 has no node on the chip with the single edge {0, 1}. Routing therefore throws, but
  // only after the translation has already worked on the DAG.
  circuit.append_gate(H(2));
  DAGQCircuit dag = dag_from_qcircuit(circuit);
  EXPECT_THROW(failing.transpile(dag, {{0, 1}}, "", "", "decay", "", "", "", 1, basis), std::runtime_error);
  EXPECT_GT(dag.get_num_gates(), 2u);
}

TEST(TranspilerControlFlow, BranchChildrenTranspiledAndFlatteningRefused) {
  ChipPasses p;
  QIFNode node;
  node.cbits = {0};
  // The bodies use qubits 0 and 2 only, which matters for the size of the mapping below.
  node.nodes = {QProgNode(CNOT(0, 2))};
  QIFNode other;
  other.branch_kind = 2;
  other.nodes = {QProgNode(CZ(2, 0))};
  node.else_branches = {other};
  const QProg branch = QProg::from_qprog_qifnode(std::make_shared<QIFNode>(node));
  ASSERT_EQ(branch.kind(), QProg::kBranch);
  const Topology line = {{0, 1}, {1, 2}};
  // The mapping has two entries because the bodies use two qubits, and it puts them on the
  // neighbouring nodes 0 and 1. Both gates then lie on a coupler without any routing.
  const QProg out = p.transpiler.transpile(branch, line, Mapping{{0, 0}, {2, 1}}, 1, {"CZ", "RZ", "X1"});
  EXPECT_EQ(out.kind(), QProg::kBranch);
  EXPECT_EQ(out.branch_exps().size(), branch.branch_exps().size());
  // There is one child program for each body, in the same order, so the number of operations must
  // not change.
  ASSERT_EQ(out.operation_list().size(), branch.operation_list().size());
  for (const QProgOperation& child : out.operation_list())
    for (const QGate& g : std::get<QProg>(child).gate_operations())
      EXPECT_TRUE(g.gate_type() == GateType::CZ || g.gate_type() == GateType::RZ || g.gate_type() == GateType::X1);

  // A plain program holding the branch, and the forms without recursion, refuse it.
  QProg holder;
  holder.append_gate(H(0));
  holder.append_prog(branch);
  ChipBackend backend;
  backend.basic_gates = {"CZ", "RPHI", "RZ"};
  const std::string refused =
      "transpile: the program holds branch or loop programs, which cannot be flattened into straight-line code";
  EXPECT_EQ(message_of([&] { p.transpiler.transpile(holder, line, Mapping{}, 1, {}); }), refused);
  // The backend form refuses the same branch program that the edge form accepted above, since it
  // does not go into the bodies.
  EXPECT_EQ(message_of([&] { p.transpiler.transpile(branch, backend, Mapping{}, 1); }), refused);
  EXPECT_EQ(message_of([&] {
              p.transpiler.transpile(holder, {}, "default", "default", "default", "default", "default", "default", 1,
                                     {});
            }),
            refused);
}

// Without a caller's mapping the transpiler chooses one placement P for all bodies of a
// branch or loop program, and every routed body acts on the chip exactly as its own gates
// moved to P act (a SWAP in a body included): so it ends where it started, and qubits it
// does not use keep their state.
TEST(TranspilerControlFlow, BodiesStartAndEndOnOnePlacement) {
  // Both lists join all three pairs of qubits, so on a chip without a triangle each body needs
  // routing. The SWAP in the first is an operation of the body itself and must still take effect,
  // unlike one that routing adds and has to undo.
  const std::vector<QGate> first = {H(1), CNOT(0, 2), RY(1, 0.4), CZ(2, 1), SWAP(0, 1), CNOT(0, 2), T(2)};
  const std::vector<QGate> second = {CNOT(2, 0), RX(0, 0.9), CZ(0, 1), CNOT(1, 2), S(1)};
  auto body = [](const std::vector<QGate>& gates) {
    std::vector<QProgNode> nodes(gates.begin(), gates.end());
    return nodes;
  };
  QIFNode branch;
  branch.cbits = {0};
  branch.nodes = body(first);
  QIFNode other;
  other.branch_kind = 2;
  other.nodes = body(second);
  branch.else_branches = {other};
  QWhileNode loop;
  loop.cbits = {0};
  loop.nodes = body(first);
  // Each program is listed with its bodies in the order of its child programs, so routed[i] can be
  // compared with bodies[i].
  const std::vector<std::pair<QProg, std::vector<std::vector<QGate>>>> programs = {
      {QProg::from_qprog_qifnode(std::make_shared<QIFNode>(branch)), {first, second}},
      {QProg::from_qprog_qwhilenode(std::make_shared<QWhileNode>(loop)), {first}}};
  // Lines, a T, and a heavy-hex cell with a tail, of which the bodies use three nodes.
  const std::vector<std::pair<Topology, size_t>> chips = {
      {{{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 5},
      {{{0, 1}, {1, 2}, {1, 3}, {3, 4}}, 5},
      {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {2, 6}}, 7}};
  for (const auto& [chip, nodes] : chips)
    for (const auto& [prog, bodies] : programs)
      for (int level : {0, 1, 2}) {
        const QProg out = Transpiler().transpile(prog, chip, Mapping{}, level, {"CNOT", "RZ", "X1"});
        ASSERT_EQ(out.operation_list().size(), bodies.size());
        std::vector<Eigen::MatrixXcd> routed;
        for (const QProgOperation& child : out.operation_list())
          routed.push_back(unitary_of(std::get<QProg>(child).gate_operations(), nodes));
        // Some placement of qubits 0, 1, 2 on the nodes fits every body.
        bool found = false;
        // The chosen placement is not reported, so all of them are tried: 5 * 4 * 3 = 60 on five
        // nodes and 210 on seven. The loops end at the first that fits.
        for (size_t a = 0; a < nodes && !found; ++a)
          for (size_t b = 0; b < nodes && !found; ++b)
            for (size_t c = 0; c < nodes && !found; ++c) {
              if (a == b || b == c || a == c) continue;
              const std::map<size_t, size_t> to = {{0, a}, {1, b}, {2, c}};
              // One placement has to fit all the bodies. Two bodies that each fit a different one
              // do not count, because the program cannot tell beforehand which body will run.
              found = true;
              for (size_t i = 0; i < bodies.size() && found; ++i) {
                QCircuit placed;
                for (const QGate& g : bodies[i]) placed.append_gate(g);
                placed.remap(to);
                const Eigen::MatrixXcd expect = unitary_of(placed.gate_operations(), nodes);
                // For unitaries of size d the modulus of this trace is at most d, and it reaches d
                // only when the two are equal up to a global phase. On five nodes it must come
                // within a factor of 1 - 1e-9 of 32.
                found = std::abs((expect.adjoint() * routed[i]).trace()) > (size_t(1) << nodes) * (1 - 1e-9);
              }
            }
        EXPECT_TRUE(found) << "level " << level << ", " << bodies.size() << " bodies, chip of " << chip.size()
                           << " edges";
      }
}

TEST(Decompose, MatrixChecksInOrder) {
  const std::vector<std::string> basis = {"CNOT", "RZ", "X1"};
  struct Case {
    Eigen::MatrixXcd matrix;
    std::vector<size_t> qubits;
    std::string message;
  };
  // A row passes the checks that earlier rows fail. Size 3 is no power of 2, and size 1 is the
  // zeroth power, which does not count. The 4 by 2 matrix has a proper row count but is not
  // square. The list {1, 1} has the right length but repeats a qubit. The matrix of ones has a
  // good shape and fails only at the last check.
  const std::vector<Case> cases = {
      {Eigen::MatrixXcd::Identity(3, 3), {}, "decompose: Matrix dimension must be a positive power of 2."},
      {Eigen::MatrixXcd::Identity(1, 1), {}, "decompose: Matrix dimension must be a positive power of 2."},
      {Eigen::MatrixXcd::Identity(4, 2), {}, "decompose: The matrix must be a square matrix."},
      {Eigen::MatrixXcd::Identity(4, 4), {0, 1, 2},
       "decompose: The number of qubits: 3,but the number corresponding to the matrix is 2"},
      {Eigen::MatrixXcd::Identity(4, 4), {1, 1}, "input repeated qubits, need check"},
      {Eigen::MatrixXcd::Ones(4, 4), {}, "is not a unitary matrix"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of([&] { decompose(c.matrix, c.qubits, basis); }), c.message);
}

// Matrix of a circuit on the qubits `on` (lower one the least significant bit).
Eigen::MatrixXcd two_qubit_matrix(const QCircuit& c, const std::vector<size_t>& on) {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(4, 4);
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(2, 2);
  for (const QGate& g : c.gate_operations()) {
    // A gate on a qubit outside the pair is reported here, since the product below would otherwise
    // place it on one of the two.
    for (size_t q : g.qubits()) EXPECT_TRUE(q == on[0] || q == on[1]) << g.name() << " on " << q;
    Eigen::MatrixXcd step = g.matrix(true);
    // The right factor of the Kronecker product acts on the low bit. An X on on[0] exchanges the
    // indices 0 and 1, and one on on[1] exchanges 0 and 2. A two-qubit matrix already covers both
    // bits and is used as it is.
    if (g.qubits_num() == 1)
      step = g.qubits()[0] == on[0] ? Eigen::MatrixXcd(Eigen::kroneckerProduct(id, step))
                                    : Eigen::MatrixXcd(Eigen::kroneckerProduct(step, id));
    // Later gates multiply from the left, as the matrix acts on a column vector.
    m = step * m;
  }
  return m;
}

TEST(Decompose, MatrixSynthesisedOnTheQubitsInTheGivenOrder) {
  std::mt19937 rng(7);
  const Eigen::MatrixXcd u = haar(4, rng);
  // Bit 0 of u on the first qubit listed: on qubits {3, 1}, u with its bits exchanged
  // over the ascending pair (1, 3).
  const Eigen::MatrixXcd swap = SWAP(0, 1).matrix();
  // An empty list of qubits means qubits 0 and 1. Multiplying by SWAP on both sides exchanges the
  // indices 1 and 2 of the rows and columns, so the entry (1, 3) of u moves to (2, 3).
  for (const auto& [qubits, on, expect] :
       std::vector<std::tuple<std::vector<size_t>, std::vector<size_t>, Eigen::MatrixXcd>>{
           {{3, 1}, {1, 3}, swap * u * swap}, {{1, 3}, {1, 3}, u}, {{}, {0, 1}, u}}) {
    const QCircuit c = decompose(u, qubits, {"CNOT", "RZ", "X1"});
    for (const QGate& g : c.gate_operations())
      EXPECT_TRUE(g.gate_type() == GateType::CNOT || g.gate_type() == GateType::RZ || g.gate_type() == GateType::X1);
    // The basis rules may leave a global phase.
    EXPECT_NEAR(std::abs((two_qubit_matrix(c, on).adjoint() * expect).trace()) / 4, 1.0, 1e-9);
  }
}

// A basis that names no gate reaches none: every entry that must translate refuses it, as
// any basis that cannot reach U4, before doing anything else. The main entry alone reads
// an empty list as no basis and leaves the program untranslated.
TEST(Decompose, AnEmptyBasisIsRefusedWhereATranslationMustReachIt) {
  // This is the same text the rule search gives when a kind has rules but none of them reaches the
  // basis.
  const std::string refused = "Cannot convert to the current basic gates";
  QProg prog;
  prog.append_gate(TOFFOLI(0, 1, 2));
  prog.append_gate(CNOT(0, 2));
  QCircuit circuit;
  circuit.append_gate(TOFFOLI(0, 1, 2));
  ChipBackend backend;
  // The backend has couplers but no basic gates, so the empty basis is the one thing wrong with
  // it.
  backend.chip_topology = {{0, 1}, {1, 2}};
  const Transpiler transpiler;
  EXPECT_EQ(message_of([&] { decompose(prog, {}); }), refused);
  EXPECT_EQ(message_of([&] { decompose(circuit, {}); }), refused);
  EXPECT_EQ(message_of([&] { decompose(Eigen::MatrixXcd::Identity(4, 4), {}, {}); }), refused);
  EXPECT_EQ(message_of([&] { transpiler.transpile(prog, backend, Mapping{}, 1); }), refused);
  EXPECT_THROW(translation_basis_types({}), ArgumentError);
  EXPECT_EQ(translation_basis_types({"CZ", "RPhi"}), (std::vector<GateType>{GateType::CZ, GateType::RPHI}));
  std::set<GateType> kinds;
  // This runs at level 0 without a chip, yet the TOFFOLI is still unrolled, since that does not
  // depend on a basis. The set of kinds must show no gate on three qubits.
  for (const QGate& g : transpiler.transpile(prog, Topology{}, Mapping{}, 0, {}).gate_operations())
    kinds.insert(g.gate_type());
  EXPECT_EQ(kinds, (std::set<GateType>{GateType::CNOT, GateType::H, GateType::T}));  // the TOFFOLI unrolled
}


TEST(DefaultPasses, FiveSharedPassesInOrder) {
  DefaultTranspilationPasses defaults;
  // Two calls must return references to the same five objects, which are static members. State set
  // on one of them is therefore seen by every transpiler that uses the default passes.
  const TranspilationPassList a = defaults.get_transpilation_passes(), b = defaults.get_transpilation_passes();
  ASSERT_EQ(a.size(), 5u);
  const std::vector<const TranspilationPass*> expected = {
      &DefaultTranspilationPasses::m_init_pass, &DefaultTranspilationPasses::m_pre_optimization_pass,
      &DefaultTranspilationPasses::m_layout_pass, &DefaultTranspilationPasses::m_routing_pass,
      &DefaultTranspilationPasses::m_post_optimization_pass};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(&a[i].get(), expected[i]) << i;
    EXPECT_EQ(&b[i].get(), expected[i]) << i;
  }
  // The first and the last optimization pass are separate objects, told apart by these names.
  EXPECT_EQ(a[1].get().name(), "pre");
  EXPECT_EQ(a[4].get().name(), "post");
  const Transpiler t;
  ASSERT_EQ(t.passes().size(), 5u);
  EXPECT_EQ(&t.passes()[3].get(), expected[3]);
}

namespace {

struct MeasuredEndCase {
  const char* what;
  // The operations are a variant so that measurements can stand between gates, which is what
  // decides whether a diagonal gate may go.
  std::vector<std::variant<QGate, QMeasure>> ops;
  std::vector<std::string> kept;  // after relabel_swaps, then drop_diagonals_before_measurements
};

QMeasure measure_into(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// Each gate becomes its name and qubits, as in CP 0 1. Angles are left out, and only a measurement
// shows its parameter, which is the index of its classical bit.
std::vector<std::string> gate_texts(const DAGQCircuit& dag) {
  std::vector<std::string> out;
  for (const QGate& g : dag.gate_list()) {
    std::string text = g.name();
    for (size_t q : g.qubits()) text += " " + std::to_string(q);
    if (g.gate_type() == GateType::MEASURE) text += " c" + std::to_string(static_cast<size_t>(g.parameters()[0]));
    out.push_back(text);
  }
  return out;
}

}  // namespace

TEST(MeasuredEnds, SwapsBecomeRelabellingsAndDiagonalsBeforeMeasurementsGo) {
  // In the first case the SWAP goes, the CNOT on 1 and 2 becomes one on 0 and 2, and qubit 0 is
  // read from 1 into the same bit. In the second, after both SWAPs the name 2 stands for what
  // began as qubit 0, so X and the measurement move there. In the third, RZZ, CZ and T go from the
  // end backwards until the CNOT stops it.
  const std::vector<MeasuredEndCase> cases = {
      {"a SWAP renames what follows; each bit reads the same state",
       {H(0), SWAP(0, 1), CNOT(1, 2), measure_into(0, 0), measure_into(1, 1)},
       {"H 0", "CNOT 0 2", "Measure 1 c0", "Measure 0 c1"}},
      {"SWAPs compose",
       {SWAP(0, 1), SWAP(1, 2), X(2), measure_into(2, 0)},
       {"X 0", "Measure 0 c0"}},
      {"diagonals on measured qubits go, back to the first that is not",
       {H(0), CNOT(0, 1), T(0), CZ(0, 1), RZZ(1, 0, 0.3), measure_into(0, 0), measure_into(1, 1)},
       {"H 0", "CNOT 0 1", "Measure 0 c0", "Measure 1 c1"}},
      {"a gate between keeps the diagonal",
       {CZ(0, 1), H(1), measure_into(0, 0), measure_into(1, 1)},
       {"CZ 0 1", "H 1", "Measure 0 c0", "Measure 1 c1"}},
      {"one qubit unmeasured keeps it",
       {CP(0, 1, 0.5), measure_into(0, 0)},
       {"CP 0 1", "Measure 0 c0"}},
      {"measured, then more gates: the diagonal before still goes",
       {CZ(0, 1), measure_into(0, 0), measure_into(1, 1), X(0), measure_into(0, 2)},
       {"Measure 0 c0", "Measure 1 c1", "X 0", "Measure 0 c2"}},
      {"a barrier, a projector and a gate that is not diagonal stay",
       {S(0), QGate(GateType::BARRIER, {0}, {}), QGate(GateType::P0, {1}, {}), RX(2, 0.3), measure_into(0, 0), measure_into(1, 1),
        measure_into(2, 2)},
       {"S 0", "BARRIER 0", "P0 1", "RX 2", "Measure 0 c0", "Measure 1 c1", "Measure 2 c2"}},
  };
  for (const MeasuredEndCase& c : cases) {
    QProg prog;
    for (const auto& op : c.ops) {
      if (const auto* g = std::get_if<QGate>(&op))
        prog.append_gate(*g);
      else
        prog.append_measure(std::get<QMeasure>(op));
    }
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    relabel_swaps(dag);
    // The SWAPs have to go first: a SWAP is not diagonal, and such a gate between a diagonal one
    // and the measurement keeps the diagonal in place. A diagonal gate changes only the phases of
    // basis states, so it can go when all its qubits are measured, while an unmeasured qubit could
    // still make the phase visible.
    drop_diagonals_before_measurements(dag);
    EXPECT_EQ(gate_texts(dag), c.kept) << c.what;
    // The expected texts say what should be left, and this checks separately that the classical
    // bits still have the same distribution.
    expect_same_distribution(prog, dag.to_qprog());
  }
  // Qubit numbers far apart take no table of that size.
  const size_t far = size_t(1) << 40;
  QProg prog;
  // The SWAP gives the name far to qubit 1, so H and CZ move there. The CZ then acts on 1 and 2,
  // both of which are measured, and it goes.
  prog.append_gate(SWAP(1, far)).append_gate(H(far)).append_gate(CZ(far, 2));
  prog.append_measure(measure_into(far, 0)).append_measure(measure_into(2, 1));
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  // Both calls return true here, where each of them has something to remove. Only the texts are
  // checked afterwards, as a state with a qubit numbered 2^40 cannot be simulated.
  EXPECT_TRUE(relabel_swaps(dag));
  EXPECT_TRUE(drop_diagonals_before_measurements(dag));
  EXPECT_EQ(gate_texts(dag), (std::vector<std::string>{"H 1", "Measure 1 c0", "Measure 2 c1"}));
}
