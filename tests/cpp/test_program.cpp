// Programs: caches, views, analysis, remapping, branch and loop programs, and the
// program processor with its measurement pre-pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "Core/Core.h"

using namespace Tarvex3;
using V = std::vector<size_t>;
using Strings = std::vector<std::string>;

namespace {

// The single 2x2 matrix is the identity, so tests get a node of this type on qubit q without it
// changing any state.
Karus identity_noise(size_t q) { return Karus({q}, {{1.0, 0.0, 0.0, 1.0}}); }

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// The text ends each number with a space, hence the gap before the bracket in "H(0 )". The plus
// sign appears when exactly one of the gate's own dagger flag and extra_dagger is set, so two
// daggers cancel. The gate's own controls come before the extra ones, both marked c. The expected
// "CNOT(0 1 )" shows that CNOT holds both its qubits as targets rather than as controls.
std::string describe(const QGate& g, bool extra_dagger = false, const V& extra_controls = {}) {
  std::string s = g.name() + ((g.is_dagger() != extra_dagger) ? "+" : "") + "(";
  for (size_t c : g.controls_ref()) s += "c" + std::to_string(c) + " ";
  for (size_t c : extra_controls) s += "c" + std::to_string(c) + " ";
  for (size_t t : g.targets_ref()) s += std::to_string(t) + " ";
  return s + ")";
}

Strings describe(const std::vector<QGate>& gates) {
  Strings out;
  for (const auto& g : gates) out.push_back(describe(g));
  return out;
}

// The cases follow the order of alternatives in the QProgOperation variant, so a change to that
// order must be matched here. A nested program shows just its kind number: the expectations below
// read prog0 for a branch program and prog3 for a plain body.
std::string describe(const QProgOperation& op) {
  switch (op.index()) {
    case 0: return describe(std::get<QGate>(op));
    case 1: return "circuit";
    case 2: return "karus";
    case 3: {
      const auto& m = std::get<QMeasure>(op);
      return "M(" + std::to_string(m.get_qubit()) + "," + std::to_string(m.get_cbit().index) + ")";
    }
    default: return "prog" + std::to_string(std::get<QProg>(op).kind());
  }
}

Strings describe(const std::vector<QProgOperation>& ops) {
  Strings out;
  for (const auto& op : ops) out.push_back(describe(op));
  return out;
}

// Reads the number after the last underscore. A name without digits there makes std::stoi throw,
// which fails the calling test.
int suffix(const std::string& name) { return std::stoi(name.substr(name.rfind('_') + 1)); }

// Records what a simulator would apply: each gate with the effective dagger flag and
// controls, measurements, and the classical-bit reads; bits come from a script.
class Recorder : public QProgProcessor {
 public:
  Strings log;
  std::map<size_t, bool> bits;
  size_t reads = 0;
  // When set, each read of the bits returns the scripted answer for that read number.
  std::function<bool(size_t)> scripted;

  // The processor's current dagger flag and controls are passed as the extras, so a log entry
  // shows the gate as it acts inside its enclosing circuits, not as it is stored.
  void process_gate(const QGate& gate) override { log.push_back(describe(gate, dagger(), controls())); }
  void process_karus(const Karus&) override { log.push_back("karus"); }
  // While measurements are being deferred, the node goes to the base class bookkeeping and leaves
  // no log entry. Otherwise it is logged at its place in the program.
  void process_measure(const QMeasure& node) override {
    if (is_optimize_measure()) {
      pre_process_measure(node);
      return;
    }
    log.push_back("M(" + std::to_string(node.get_qubit()) + "," + std::to_string(node.get_cbit().index) + ")");
  }
  // The counter goes up once per call, not once per bit, and before the script is asked, so the
  // first read is number 1. With a script, each bit of one call gets the same answer. Without one,
  // a bit missing from the map reads as false.
  std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits) override {
    ++reads;
    std::vector<bool> out;
    for (size_t c : cbits) out.push_back(scripted ? scripted(reads) : bits[c]);
    return out;
  }
};

// Kind 1 marks the head of a QIF chain; its else_branches start empty and are filled by the
// caller.
std::shared_ptr<QIFNode> if_node(V cbits, std::vector<QProgNode> nodes) {
  auto node = std::make_shared<QIFNode>();
  node->branch_kind = 1;
  node->cbits = std::move(cbits);
  node->nodes = std::move(nodes);
  return node;
}

// Kind 3 is a QELSEIF with its own bits and kind 2 is a QELSE, which is given no bits. It returns
// a value because else_branches holds nodes directly, whereas the head is passed around by shared
// pointer.
QIFNode else_node(int kind, V cbits, std::vector<QProgNode> nodes) {
  QIFNode node;
  node.branch_kind = kind;
  node.cbits = std::move(cbits);
  node.nodes = std::move(nodes);
  return node;
}

std::shared_ptr<QWhileNode> while_node(V cbits, std::vector<QProgNode> nodes) {
  auto node = std::make_shared<QWhileNode>();
  node->cbits = std::move(cbits);
  node->nodes = std::move(nodes);
  return node;
}

// QIF c[0] {H q[0]} QELSEIF c[1] {X q[1]} QELSE {Y q[2]}
QProg if_elif_else() {
  // The order of push_back is the order in which the conditions are tried. Each body uses another
  // gate on another qubit, so a log or listing shows at once which body it came from.
  auto node = if_node({0}, {H(0)});
  node->else_branches.push_back(else_node(3, {1}, {X(1)}));
  node->else_branches.push_back(else_node(2, {}, {Y(2)}));
  return QProg::from_qprog_qifnode(node);
}

}  // namespace

// ------------------------------------------------------------------ program value

TEST(ProgramValue, NamesAndCopies) {
  QProg a, b;
  EXPECT_EQ(a.name().rfind("QProg_", 0), 0u);
  // Names carry a running number, so this holds only while no other program is constructed between
  // a and b. A copy keeps the name, while flatten() builds a program with a new one.
  EXPECT_EQ(suffix(b.name()), suffix(a.name()) + 1);
  EXPECT_EQ(QProg(a).name(), a.name());
  EXPECT_NE(a.flatten().name(), a.name());
  EXPECT_EQ(a.kind(), QProg::kPlain);
  EXPECT_FALSE(a.has_control_flow());
  EXPECT_THROW(QProg(size_t(1) << 40), std::invalid_argument);
}

TEST(ProgramValue, QubitAndBitCaches) {
  // A program built with a size lists those qubits before any gate uses them. The count is the
  // highest index plus one, not the length of the list: after H(5) four qubits are listed but
  // qubits_num() is 6.
  QProg p3(3);
  EXPECT_EQ(p3.qubits(), (V{0, 1, 2}));
  EXPECT_EQ(p3.qubits_num(), 3u);
  p3.append_gate(H(5));
  EXPECT_EQ(p3.qubits(), (V{0, 1, 2, 5}));
  EXPECT_EQ(p3.qubits_num(), 6u);

  QProg p;
  p.append_gate(CNOT(1, 0)).append_gate(H(2));
  EXPECT_EQ(p.qubits(), (V{1, 0, 2}));
  EXPECT_EQ(p.qubits_num(), 3u);
  EXPECT_EQ(p.cbits_num(), 0u);
  EXPECT_TRUE(p.cbits().empty());

  QProg m;
  m.append_measure(measure(2, 1)).append_measure(measure(0, 0)).append_measure(measure(2, 3));
  // The measure_ readings are sorted, while cbits() keeps order of first appearance. Bits written
  // as 1, 0, 3 come back as 0, 1, 3 from the first and 1, 0, 3 from the second. Qubit 2 is
  // measured twice and listed once.
  EXPECT_EQ(m.measure_qubits(), (V{0, 2}));
  EXPECT_EQ(m.measure_cbits(), (V{0, 1, 3}));
  EXPECT_EQ(m.cbits(), (V{1, 0, 3}));
  EXPECT_EQ(m.cbits_num(), 4u);
  EXPECT_EQ(m.get_measure_nodes().size(), 3u);
}

// The caches list each qubit and bit once, in order of first appearance, whether a refresh
// scans the list or looks it up in a set (past a few dozen entries), and whether it
// merges all operations at once or a few appended since the last one. Random programs at
// sizes on both sides of that switch, against a plain reference.
class CacheOrder : public ::testing::TestWithParam<size_t> {};

TEST_P(CacheOrder, FirstAppearanceAtEverySize) {
  const size_t n = GetParam();
  // Seeding with the size makes each case repeatable. The generator is not reseeded between the
  // two refresh settings below, so they run on different random programs.
  std::mt19937_64 rng(n);
  std::uniform_int_distribution<size_t> pick(0, 2 * n);
  // Zero means no reading until the end, so all operations are merged in one go. Seven reads the
  // caches along the way, so each refresh has only a few new operations to merge.
  for (const size_t refresh_every : {size_t{0}, size_t{7}}) {
    QProg p;
    V want_q, want_c;
    size_t bound = 0;
    // The plain reference: a linear search before each push keeps the list free of duplicates and
    // in order of first appearance, with none of the set lookups being tested.
    const auto note = [](V& list, size_t x) {
      if (std::find(list.begin(), list.end(), x) == list.end()) list.push_back(x);
    };
    for (size_t i = 0; i < 4 * n; ++i) {
      const size_t a = pick(rng), b = pick(rng);
      // A CNOT needs two different qubits. The skip also passes over the periodic reading at the
      // bottom of the loop for this i.
      if (a == b) continue;
      if (i % 3 == 0) {  // qubit a into bit b
        p.append_measure(measure(a, b));
        note(want_q, a);
        note(want_c, b);
        bound = std::max(bound, a + 1);
      } else {
        p.append_gate(CNOT(a, b));
        note(want_q, a);
        note(want_q, b);
        bound = std::max({bound, a + 1, b + 1});
      }
      if (refresh_every && i % refresh_every == 0) p.qubits_num();
    }
    EXPECT_EQ(p.qubits(), want_q) << n << " " << refresh_every;
    EXPECT_EQ(p.qubits_num(), bound) << n << " " << refresh_every;
    EXPECT_EQ(p.cbits(), want_c) << n << " " << refresh_every;
  }
}

// Numbers are drawn from 0 to 2n, so size 5 gives at most 11 distinct entries and stays with the
// list scan, while the large sizes go well past the switch to a set.
INSTANTIATE_TEST_SUITE_P(Sizes, CacheOrder, ::testing::Values(5, 20, 40, 300, 3000));

TEST(ProgramValue, InsertAndErase) {
  QProg p;
  p.append_gate(H(0)).append_gate(H(1));
  EXPECT_EQ(p.qubits(), (V{0, 1}));
  // An insert index equal to the list size appends. After this the list has three nodes, so 3
  // would be the last accepted index and 4 is refused, leaving the list unchanged.
  p.insert(2, QGate(X(2)));
  try {
    p.insert(4, QGate(X(3)));
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Insert error : index out of range");
  }
  EXPECT_EQ(p.operation_list().size(), 3u);
  (void)p.qubits();
  // A node slid in ahead of the already merged ones reaches the cache where it stands.
  p.insert(0, QGate(Y(7)));
  EXPECT_EQ(p.qubits(), (V{7, 0, 1, 2}));
  EXPECT_EQ(describe(p.operation_list()), (Strings{"Y(7 )", "H(0 )", "H(1 )", "X(2 )"}));
  // The erased node's qubit leaves the cache.
  p.erase(0);
  p.insert(3, QGate(Z(9)));
  EXPECT_EQ(p.qubits(), (V{0, 1, 2, 9}));
  // Unlike insert, erase needs an existing node: with four nodes the last valid index is 3.
  EXPECT_THROW(p.erase(4), std::out_of_range);
}

// Whatever changes a program (appends, inserts anywhere, erases), its cached readings are
// those of a fresh program built from its node list, read or not in between.
TEST(ProgramCaches, EveryChangeReadsAsAFreshCopy) {
  std::mt19937 rng(105);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto node = [&]() -> QProgOperation {
    // The offset added to a runs from 1 to 7 modulo 8, so b can never equal a. For a = 7 and a
    // pick of 6 it gives 14 % 8 = 6.
    const size_t a = pick(8), b = (a + 1 + pick(7)) % 8;
    switch (pick(5)) {
      case 0: return H(a);
      case 1: return CNOT(a, b);
      case 2: return measure(a, pick(6));
      case 3: {
        QCircuit c;
        c.append_gate(CZ(b, a)).append_gate(X(a));
        return c;
      }
      default: {
        QProg nested;
        nested.append_gate(Y(b)).append_measure(measure(a, pick(6)));
        return nested;
      }
    }
  };
  // With a preset of 3, qubits 0 to 2 belong to the program itself and must survive the erasing of
  // every node that uses them. The fresh program gets the same preset for that reason.
  for (size_t preset : {0, 3}) {
    QProg p(preset);
    for (int step = 0; step < 400; ++step) {
      const size_t n = p.operation_list().size();
      // Half of the steps append, a quarter insert anywhere and a quarter erase, so the program
      // tends to grow. An erase drawn on an empty program falls through to the append.
      const size_t kind = pick(4);
      if (kind == 0 && n > 0)
        p.erase(pick(n));
      else if (kind == 1)
        p.insert(pick(n + 1), node());
      else
        p.insert(n, node());
      if (pick(3) == 0) (void)p.qubits(), (void)p.cbits();  // read between changes, or not
      QProg fresh(preset);
      for (const auto& op : p.operation_list()) fresh.insert(fresh.operation_list().size(), op);
      // ASSERT stops at the first step that differs, since later steps would only repeat the same
      // disagreement.
      ASSERT_EQ(p.qubits(), fresh.qubits()) << "step " << step;
      ASSERT_EQ(p.qubits_num(), fresh.qubits_num()) << "step " << step;
      ASSERT_EQ(p.cbits(), fresh.cbits()) << "step " << step;
      ASSERT_EQ(p.cbits_num(), fresh.cbits_num()) << "step " << step;
    }
  }
}

TEST(ProgramViews, FlattenAndOperations) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(S(1));
  QProg nested;
  nested.append_measure(measure(0, 0));
  QProg p;
  // The dagger of a circuit reverses its gates as well as flagging them: H(0), S(1) reads back as
  // S+(1), H+(0). The nested measurement follows, and it does not show up among the gates of
  // to_circuit() further down.
  p.append_circuit(c.dagger()).append_prog(nested);
  EXPECT_EQ(describe(p.flatten().operation_list()), (Strings{"S+(1 )", "H+(0 )", "M(0,0)"}));
  EXPECT_EQ(describe(p.operations()), (Strings{"S+(1 )", "H+(0 )", "M(0,0)"}));
  EXPECT_EQ(describe(p.to_circuit().gate_operations()), (Strings{"S+(1 )", "H+(0 )"}));

  // Branch programs stay whole in operations() and are flattened body by body in flatten().
  QProg with_branch;
  with_branch.append_prog(if_elif_else());
  const auto ops = with_branch.operations();
  ASSERT_EQ(describe(ops), (Strings{"prog0"}));
  // The flattened program is kept in a variable because branch below is a reference into its node
  // list.
  const QProg flat = with_branch.flatten();
  const auto& branch = std::get<QProg>(flat.operation_list().at(0));
  EXPECT_EQ(branch.kind(), QProg::kBranch);
  EXPECT_EQ(branch.branch_exps().size(), 3u);
  // gate_operations() looks into the bodies regardless of their conditions, so it lists gates that
  // could never run together.
  EXPECT_EQ(describe(with_branch.gate_operations()), (Strings{"H(0 )", "X(1 )", "Y(2 )"}));
  // A branch program flattened on its own keeps its bodies as programs.
  EXPECT_EQ(describe(QProg(if_elif_else()).flatten().operations()), (Strings{"prog3", "prog3", "prog3"}));
  // A circuit would run every branch: a program that is or holds one is no circuit.
  QProg outer;
  outer.append_gate(H(3)).append_prog(with_branch);
  // The three cases are a program holding a branch, a branch program itself, and a program with
  // the branch two levels down.
  for (const QProg& prog : {with_branch, if_elif_else(), outer}) {
    try {
      prog.to_circuit();
      ADD_FAILURE() << "to_circuit took a branch program";
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(),
                   "to_circuit: the program holds branch or loop programs, which cannot be flattened into "
                   "straight-line code");
    }
  }
}

// ------------------------------------------------------------------ analysis

TEST(ProgramAnalysis, DepthCountsAndLayers) {
  EXPECT_EQ(QProg().depth(), 0u);
  QProg p;
  // H(0) and H(2) share the first layer and the CNOT must wait for qubit 0, which gives depth 2.
  // The argument true gives 1, in line with counting only the two-qubit gate.
  p.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(H(2));
  EXPECT_EQ(p.depth(false), 2u);
  EXPECT_EQ(p.depth(true), 1u);

  QProg q;
  q.append_gate(H(0)).append_gate(H(1)).append_gate(CNOT(0, 1));
  EXPECT_EQ(q.count_ops(false), (std::unordered_map<std::string, int>{{"H", 2}, {"CNOT", 1}}));

  QProg l;
  l.append_gate(H(0)).append_gate(CNOT(0, 1)).append_karus(identity_noise(1)).append_gate(H(2)).append_gate(X(1));
  l.append_measure(measure(2, 0));
  // A node lands in the layer after the last one that uses any of its qubits. H(2) is appended
  // late but nothing precedes it on qubit 2, so it joins the first layer and its measurement the
  // second. The noise node on qubit 1 is left out and opens no gap: X(1) directly follows the
  // CNOT.
  const auto layers = l.layers_of_operation({});
  std::vector<Strings> got;
  for (const auto& layer : layers) got.push_back(describe(layer));
  EXPECT_EQ(got, (std::vector<Strings>{{"H(0 )", "H(2 )"}, {"CNOT(0 1 )", "M(2,0)"}, {"X(1 )"}}));
}

// ------------------------------------------------------------------ remap

TEST(ProgramRemap, ListForm) {
  QProg p;
  p.append_gate(H(3)).append_gate(H(1));
  QProg moved(p);
  // List entries are matched to the used qubits in ascending order, not in order of appearance.
  // The program uses qubits 1 and 3, so 1 becomes 7 and 3 becomes 9, and H(3), which comes first,
  // turns into H(9).
  moved.remap({7, 9}, {});
  EXPECT_EQ(describe(moved.gate_operations()), (Strings{"H(9 )", "H(7 )"}));
  EXPECT_EQ(moved.qubits(), (V{9, 7}));
  EXPECT_EQ(moved.qubits_num(), 10u);

  try {
    QProg(p).remap({7}, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "remap qubits size error.: 1 entry given for 2 qubits");
  }
  try {
    // Two old qubits sent to one new qubit would merge them. The copy keeps p itself out of the
    // refused call.
    QProg(p).remap({7, 7}, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "remap_qubits contains duplicate values.");
  }
  QProg with_bits;
  with_bits.append_measure(measure(0, 2)).append_measure(measure(1, 3));
  try {
    with_bits.remap({0, 1}, {5});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "remap cbits size error.: 1 entry given for 2 bits");
  }
  // A negative entry is refused even though the count is right. The listing after it shows that
  // neither refused call changed a node.
  EXPECT_THROW(with_bits.remap({0, 1}, {-1, 4}), std::invalid_argument);
  EXPECT_EQ(describe(with_bits.operation_list()), (Strings{"M(0,2)", "M(1,3)"}));
  // No bits given keeps them, as an empty cbit map does.
  with_bits.remap({6, 4}, {});
  EXPECT_EQ(describe(with_bits.operation_list()), (Strings{"M(6,2)", "M(4,3)"}));
  EXPECT_EQ(with_bits.cbits(), (V{2, 3}));

  // Entries take every 64-bit qubit number, as the map form does.
  QProg wide(p);
  // Ascending order again decides: qubit 1 takes 2 to the power 40, which is 1099511627776, and
  // qubit 3 takes 5. The value does not fit in 32 bits, so narrowing anywhere on the way would
  // show.
  wide.remap(std::vector<size_t>{size_t{1} << 40, 5}, std::vector<size_t>{});
  EXPECT_EQ(describe(wide.gate_operations()), (Strings{"H(5 )", "H(1099511627776 )"}));
  EXPECT_EQ(wide.qubits_num(), (size_t{1} << 40) + 1);
}

TEST(ProgramRemap, MapForm) {
  QProg p;
  p.append_gate(H(0)).append_gate(CNOT(0, 1));
  try {
    // The map form names old and new numbers outright, so its message can report both old qubits
    // that collide.
    QProg(p).remap({{0, 5}, {1, 5}}, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "remap would put qubits 0 and 1 both on qubit 5");
  }
  p.remap({{0, 3}, {1, 5}}, {});
  EXPECT_EQ(describe(p.gate_operations()), (Strings{"H(3 )", "CNOT(3 5 )"}));
  EXPECT_EQ(p.qubits(), (V{3, 5}));
  EXPECT_EQ(p.qubits_num(), 6u);
}

TEST(ProgramRemap, ConditionsAndNestedProgramsFollow) {
  // Measure q0 -> c0, then QIF c[0] { measure q1 -> c1 } and QWHILE c[1] { X q1 }.
  QProg p;
  p.append_measure(measure(0, 0));
  std::vector<QProgNode> nodes{if_node({0}, {measure(1, 1)}), while_node({1}, {X(1)})};
  p.from_qprog_nodes(nodes);
  // Qubits 0 and 1 become 4 and 5, bits 0 and 1 become 6 and 7. Condition bits must move along
  // with the measurements that write them, or the branch would test a bit that nothing sets.
  p.remap({4, 5}, {6, 7});
  const auto& branch = std::get<QProg>(p.operation_list().at(1));
  const auto& loop = std::get<QProg>(p.operation_list().at(2));
  EXPECT_EQ(branch.branch_exps().at(0).cbits, (V{6}));
  // The stored hash is computed from the bits, so it has to be renewed when they change; a stale
  // one would upset comparisons between conditions.
  EXPECT_EQ(branch.branch_exps().at(0).hash, CBitConditionExpression({6}).hash);
  EXPECT_EQ(loop.loop_condition()->cbits, (V{7}));
  EXPECT_EQ(describe(std::get<QProg>(branch.operation_list().at(0)).operation_list()), (Strings{"M(5,7)"}));
  // Nested caches follow: no stale number of the old layout is left behind.
  EXPECT_EQ(branch.qubits(), (V{5}));
  EXPECT_EQ(branch.cbits(), (V{7}));

  // A map may name only some of the numbers in use: qubit 5 and bit 6 are not mentioned here and
  // the call is still accepted.
  p.remap(std::map<size_t, size_t>{{4, 0}}, std::map<size_t, size_t>{{7, 2}});
  EXPECT_EQ(std::get<QProg>(p.operation_list().at(2)).loop_condition()->cbits, (V{2}));
}

// ------------------------------------------------------------------ branch and loop programs

TEST(BranchPrograms, BuiltFromHandOverNodes) {
  const QProg p = if_elif_else();
  EXPECT_EQ(p.kind(), QProg::kBranch);
  EXPECT_TRUE(p.has_control_flow());
  ASSERT_EQ(p.operation_list().size(), 3u);
  // Conditions and bodies are parallel lists: entry i of branch_exps() guards program i of
  // operation_list().
  const auto& conds = p.branch_exps();
  EXPECT_EQ(conds[0].cbits, (V{0}));
  EXPECT_FALSE(conds[0].is_else);
  EXPECT_EQ(conds[1].cbits, (V{1}));
  EXPECT_TRUE(conds[2].cbits.empty());
  EXPECT_TRUE(conds[2].is_else);
  for (const auto& op : p.operation_list()) {
    EXPECT_EQ(std::get<QProg>(op).kind(), QProg::kPlain);
    // The bodies hold a single gate each, yet they carry the flag because they sit inside a branch
    // program.
    EXPECT_TRUE(std::get<QProg>(op).has_control_flow());
  }
  EXPECT_FALSE(p.branches()->condition_index.has_value());

  // Bits 0, 1 and 1, 0 are the same set. A second branch with the same condition could never be
  // reached, so building the chain is refused.
  auto same = if_node({0, 1}, {});
  same->else_branches.push_back(else_node(3, {1, 0}, {}));
  try {
    QProg::from_qprog_qifnode(same);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Shouldn't use same CBitConditionExpression");
  }
  // The bits keep the order they were given in, while the hash does not depend on it.
  EXPECT_EQ(CBitConditionExpression({3, 1}).cbits, (V{3, 1}));
  EXPECT_EQ(CBitConditionExpression({3, 1}).hash, CBitConditionExpression({1, 3}).hash);
  // A condition is its set of bits: a bit named twice counts once.
  EXPECT_EQ(CBitConditionExpression({0, 0}).hash, CBitConditionExpression({0}).hash);
  EXPECT_TRUE(CBitConditionExpression({2, 0, 2}).same_as(CBitConditionExpression({0, 2})));
  EXPECT_FALSE(CBitConditionExpression({0, 1}).same_as(CBitConditionExpression({0})));
  // QELSE shares its hash with a condition over no bits and is still another condition;
  // two QELSE parts, or two conditions over no bits, are the same.
  EXPECT_FALSE(CBitConditionExpression().same_as(CBitConditionExpression(V{})));
  auto always = if_node({}, {H(0)});
  always->else_branches.push_back(else_node(2, {}, {X(0)}));
  EXPECT_EQ(QProg::from_qprog_qifnode(always).branch_exps().size(), 2u);
  // The added QELSEIF has no bits, just like the head, so the chain now holds two equal
  // conditions.
  always->else_branches.insert(always->else_branches.begin(), else_node(3, {}, {}));
  EXPECT_THROW(QProg::from_qprog_qifnode(always), std::runtime_error);
  auto two_else = if_node({0}, {});
  two_else->else_branches = {else_node(2, {}, {}), else_node(2, {}, {})};
  EXPECT_THROW(QProg::from_qprog_qifnode(two_else), std::runtime_error);
}

TEST(BranchPrograms, LoopsAndNesting) {
  const QProg loop = QProg::from_qprog_qwhilenode(while_node({2}, {}));
  EXPECT_EQ(loop.kind(), QProg::kLoop);
  // A loop holds exactly one body program, present even when the body has no nodes.
  ASSERT_EQ(loop.operation_list().size(), 1u);
  EXPECT_TRUE(std::get<QProg>(loop.operation_list()[0]).operation_list().empty());
  EXPECT_EQ(loop.loop_condition()->cbits, (V{2}));

  const QProg outer = QProg::from_qprog_qwhilenode(while_node({0}, {if_node({1}, {H(0)})}));
  // Each level is a program of its own: the loop holds its body, and the body holds the branch
  // program as its first node.
  const auto& body = std::get<QProg>(outer.operation_list()[0]);
  const auto& inner = std::get<QProg>(body.operation_list()[0]);
  EXPECT_EQ(inner.kind(), QProg::kBranch);
  EXPECT_TRUE(body.has_control_flow());
  EXPECT_TRUE(inner.has_control_flow());
}

TEST(BranchPrograms, ControlFlowFlagReachesEveryHolder) {
  QProg from_nodes;
  std::vector<QProgNode> nodes{measure(0, 0), if_node({0}, {X(1)})};
  from_nodes.from_qprog_nodes(nodes);
  EXPECT_TRUE(from_nodes.has_control_flow());

  QProg appended;
  appended.append_prog(if_elif_else());
  EXPECT_TRUE(appended.has_control_flow());
  QProg holder;
  holder.append_prog(appended);  // a plain program that holds a branch
  EXPECT_TRUE(holder.has_control_flow());
  QProg inserted;
  inserted.insert(0, if_elif_else());
  EXPECT_TRUE(inserted.has_control_flow());

  QProg plain;
  // Nesting alone does not raise the flag; only a branch or loop somewhere inside does.
  plain.append_prog(QProg());
  EXPECT_FALSE(plain.has_control_flow());
}

// Every node is converted before any is appended: a node refused late in the list leaves
// the program, plain or a loop, without the nodes before it.
TEST(BranchPrograms, RefusedNodesLeaveTheProgramAsItWas) {
  auto repeated = if_node({0}, {X(1)});
  repeated->else_branches.push_back(else_node(3, {0}, {Y(1)}));
  // Each list starts with a valid H(2), on a qubit that neither starting program uses. If it were
  // appended before the later node is refused, both the node count and qubits() would give it
  // away. The second list fails on a plain gate of type MEASURE.
  const std::vector<std::vector<QProgNode>> refused{
      {H(2), repeated},
      {H(2), QGate(GateType::MEASURE, {0}, {0.0})},
  };
  QProg plain;
  plain.append_gate(H(0)).append_measure(measure(0, 0));
  const QProg loop = QProg::from_qprog_qwhilenode(while_node({0}, {CNOT(0, 1)}));
  for (const QProg& start : {plain, loop}) {
    // The list is copied for each run, so a call that alters its argument cannot affect the next
    // starting program.
    for (auto nodes : refused) {
      QProg p = start;
      EXPECT_THROW(p.from_qprog_nodes(nodes), std::exception);
      EXPECT_EQ(p.nuvrelir(8), start.nuvrelir(8));
      EXPECT_EQ(p.operation_list().size(), start.operation_list().size());
      EXPECT_EQ(p.qubits(), start.qubits());
      EXPECT_EQ(p.has_control_flow(), start.has_control_flow());
    }
  }
}

TEST(BranchPrograms, MisuseErrors) {
  QProg plain;
  try {
    plain.add_condition_branch(CBitConditionExpression({0}), QProg());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The prog is not branch qprog, shouldn't add_condition_branch");
  }
  try {
    plain.finished_branch();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The prog is not branch qprog, shouldn't finished_branch()");
  }
  EXPECT_THROW(plain.branch_exps(), std::runtime_error);

  QProg finished = if_elif_else();
  // A program built from a complete QIF chain is already finished. The count after it shows that
  // the refused body was not added.
  EXPECT_THROW(finished.add_condition_branch(CBitConditionExpression({5}), QProg()), std::runtime_error);
  EXPECT_EQ(finished.operation_list().size(), 3u);

  // An open branch program (a hand-over node of another kind) accepts branches until finished.
  auto open_node = if_node({}, {});
  // A head of kind 2 yields a branch program that is still open and has no branches of its own,
  // which is why branch_exps() ends with one entry. The repeated condition is refused while the
  // program is open and adds nothing.
  open_node->branch_kind = 2;
  QProg open = QProg::from_qprog_qifnode(open_node);
  open.add_condition_branch(CBitConditionExpression({4}), QProg());
  EXPECT_THROW(open.add_condition_branch(CBitConditionExpression({4}), QProg()), std::runtime_error);
  open.finished_branch();
  EXPECT_EQ(open.branch_exps().size(), 1u);

  // An empty shared pointer inside the list must raise an error rather than be dereferenced, and
  // so must a null loop node.
  std::vector<QProgNode> null_nodes{std::shared_ptr<QIFNode>()};
  EXPECT_THROW(QProg().from_qprog_nodes(null_nodes), std::runtime_error);
  EXPECT_THROW(QProg::from_qprog_qwhilenode(nullptr), std::runtime_error);
}

// ------------------------------------------------------------------ processor

TEST(Processor, CircuitsDispatchFlattenedGatesWithTheirOwnMarks) {
  QCircuit inner;
  inner.append_gate(H(0)).append_gate(RX(1, 0.5));
  // After the first dagger the circuit runs S+, RX+, H+, then T is appended. The second dagger
  // reverses all of it to T+, H, RX, S, so only T stays daggered. The final control 4 applies to
  // every gate and is listed after the inner control 3.
  QCircuit mixed;
  mixed.append_circuit(inner.control({3})).append_gate(S(2));
  mixed.dagger_in_place();
  mixed.append_gate(T(0));
  mixed.dagger_in_place();  // stored T, [inner C3, S] ; only T's segment daggered
  mixed.control_in_place({4});

  Recorder direct;
  direct.process_circuit(mixed);
  const Strings expect{"T+(c4 0 )", "H(c3 c4 0 )", "RX(c3 c4 1 )", "S(c4 2 )"};
  EXPECT_EQ(direct.log, expect);
  EXPECT_EQ(describe(mixed.gate_operations()), expect);

  Recorder via_program;
  QProg p;
  p.append_circuit(mixed);
  via_program.process_program(p);
  EXPECT_EQ(via_program.log, expect);
  // The dagger flag and controls are in force only while a circuit is processed. Left behind, they
  // would leak into whatever is processed next.
  EXPECT_FALSE(via_program.dagger());
  EXPECT_TRUE(via_program.controls().empty());
}

TEST(Processor, BranchesRunTheFirstHoldingBody) {
  QProg p;
  p.append_prog(if_elif_else());
  Recorder none;  // all bits 0: QELSE
  none.process_program(p);
  EXPECT_EQ(none.log, (Strings{"Y(2 )"}));

  Recorder second;
  second.bits = {{0, false}, {1, true}};
  second.process_program(p);
  EXPECT_EQ(second.log, (Strings{"X(1 )"}));

  Recorder first;
  // Both conditions hold here, and only the body of the first one runs.
  first.bits = {{0, true}, {1, true}};
  first.process_program(p);
  EXPECT_EQ(first.log, (Strings{"H(0 )"}));

  // Two bits that must both read 1, no else: nothing runs.
  QProg two = QProg::from_qprog_qifnode(if_node({1, 0}, {H(0)}));
  Recorder half;
  half.bits = {{1, true}, {0, false}};
  half.process_program(two);
  EXPECT_TRUE(half.log.empty());
}

TEST(Processor, LoopsAreBoundedAtTenThousandRuns) {
  const QProg loop = QProg::from_qprog_qwhilenode(while_node({0}, {X(0)}));
  // The condition is read before the first run, so a bit at 0 means the body never runs.
  Recorder never;
  never.process_program(loop);
  EXPECT_TRUE(never.log.empty());

  Recorder stops;  // condition read 1 .. 9999 holds, the 10000th read (after run 9999) fails
  // There is one read before each run. Reads 1 to 9999 allow 9999 runs and read 10000 ends the
  // loop just under the limit, without an error.
  stops.scripted = [](size_t read) { return read < 10000; };
  EXPECT_NO_THROW(stops.process_program(loop));
  EXPECT_EQ(stops.log.size(), 9999u);

  Recorder forever;
  forever.scripted = [](size_t) { return true; };
  try {
    forever.process_program(loop);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Warrning: The loop body of qwhile node has been processed max_loop_times(10000).");
  }
  EXPECT_EQ(forever.log.size(), 10000u);
  // The error comes right after run 10000, before the condition is read again, so reads and runs
  // are equal.
  EXPECT_EQ(forever.reads, 10000u);
}

TEST(Processor, BaseOperationsMustBeSupplied) {
  // The base class can be constructed, but its handlers throw, so a subclass that forgets one
  // fails loudly instead of skipping nodes.
  QProgProcessor base;
  QProg p;
  p.append_gate(H(0));
  try {
    base.process_program(p);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "must be implemented by subclass.");
  }
  std::vector<size_t> bits{0};
  EXPECT_THROW(base.get_cbit_vals(bits), std::runtime_error);
  EXPECT_THROW(base.process_karus(identity_noise(0)), std::runtime_error);
  EXPECT_THROW(base.process_measure(measure(0, 0)), std::runtime_error);
}

// One row of the table: a program starts by measuring qubit 0 into bit 0, the tail adds what
// follows, and stays tells whether that measurement may still be put off to the end.
struct PrePassCase {
  const char* label;
  std::function<void(QProg&)> tail;  // appended after MEASURE q[0], c[0]
  bool stays;
};

class PrePass : public ::testing::TestWithParam<PrePassCase> {};

TEST_P(PrePass, GatesOnMeasuredQubitsForbidDeferral) {
  QProg p;
  p.append_measure(measure(0, 0));
  GetParam().tail(p);
  Recorder r;
  // The pre-pass starts from permission to defer and can only be seen to withdraw it, so the
  // status has to be set before the call.
  r.set_optimize_status(true);
  r.pre_process_program(p);
  EXPECT_EQ(r.is_optimize_measure(), GetParam().stays);
}

// The label becomes part of the test name, so it must be unique and consist of letters, digits and
// underscores. The rows with false touch qubit 0 in different ways: as target, as control, through
// a circuit's control or inside a nested program.
INSTANTIATE_TEST_SUITE_P(
    Table, PrePass,
    ::testing::Values(PrePassCase{"other_qubit", [](QProg& p) { p.append_gate(H(1)); }, true},
                      PrePassCase{"same_qubit", [](QProg& p) { p.append_gate(H(0)); }, false},
                      PrePassCase{"gate_control", [](QProg& p) { p.append_gate(X(1).add_control(0)); }, false},
                      PrePassCase{"circuit_control",
                                  [](QProg& p) {
                                    // H(1) alone does not touch qubit 0. It is the control put on
                                    // the whole circuit that does, so the pre-pass must take a
                                    // circuit's controls into account.
                                    QCircuit c;
                                    c.append_gate(H(1));
                                    c.control_in_place({0});
                                    p.append_circuit(c);
                                  },
                                  false},
                      PrePassCase{"nested_program",
                                  [](QProg& p) {
                                    QProg inner;
                                    inner.append_gate(CNOT(2, 0));
                                    p.append_prog(inner);
                                  },
                                  false},
                      // The first measurement still collapses qubit 0, though c0 is written again.
                      PrePassCase{"bit_written_again",
                                  [](QProg& p) { p.append_measure(measure(1, 0)).append_gate(H(0)); }, false},
                      // Sampled at the end, outcomes would be weighed by the projector's shrinking.
                      PrePassCase{"projector_elsewhere",
                                  [](QProg& p) { p.append_gate(QGate(GateType::P0, {1}, {}, {})); }, false},
                      PrePassCase{"branch_passed_over",
                                  [](QProg& p) { p.append_prog(QProg::from_qprog_qifnode(if_node({0}, {H(0)}))); },
                                  true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Processor, PrePassRecordsAndRefusesNoise) {
  QProg p;
  // Bit 0 is written twice and the last write counts: qubit 1 replaces qubit 0 as its source. The
  // two recorded lists run in parallel, pairing qubit 1 with bit 0 and qubit 2 with bit 1.
  p.append_measure(measure(0, 0)).append_measure(measure(1, 0)).append_measure(measure(2, 1));
  Recorder r;
  r.set_optimize_status(true);
  r.pre_process_program(p);
  EXPECT_EQ(r.measured_qubits(), (V{1, 2}));
  EXPECT_EQ(r.measured_cbits(), (V{0, 1}));

  QProg noisy;
  noisy.append_karus(identity_noise(0));
  Recorder n;
  n.set_optimize_status(true);
  try {
    n.pre_process_program(noisy);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid node.");
  }
}

TEST(Processor, MeasurementsStayInPlaceAroundBranches) {
  // What a front end does: defer only without control flow.
  QProg p;
  p.append_gate(X(0)).append_measure(measure(0, 0));
  std::vector<QProgNode> nodes{if_node({0}, {H(1)})};
  p.from_qprog_nodes(nodes);
  Recorder r;
  // The branch sets the control flow flag, so deferral is off from the start and the pre-pass loop
  // below ends before it handles a node. The measurement is then logged in its place, ahead of the
  // branch that reads its bit.
  r.set_optimize_status(!p.has_control_flow());
  for (const auto& op : p.operations()) {
    if (!r.is_optimize_measure()) break;
    r.pre_process_operations(std::vector<QProgOperation>{op});
  }
  // Recorder logs measurements without storing an outcome, so the test sets bit 0 itself to make
  // the branch run.
  r.bits = {{0, true}};
  r.process_operations(p.operations(), false);
  EXPECT_EQ(r.log, (Strings{"X(0 )", "M(0,0)", "H(1 )"}));
}
