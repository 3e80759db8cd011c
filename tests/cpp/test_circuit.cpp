// Circuits: names, qubit cache, dagger and control marks, flattening, layering,
// analysis and remapping; measurement nodes and print options.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "Core/Core.h"
#include "gate_matrices.h"

using namespace Tarvex3;
using Eigen::MatrixXcd;
using V = std::vector<size_t>;

namespace {

// |0><0| (x) I + |1><1| (x) U for a control qubit `c` above the qubits of U.
MatrixXcd controlled_on_top(const MatrixXcd& u) {
  const auto d = u.rows();
  MatrixXcd out = MatrixXcd::Identity(2 * d, 2 * d);
  out.bottomRightCorner(d, d) = u;
  return out;
}

std::string describe(const QGate& g) {
  std::string s = g.name() + (g.is_dagger() ? "+" : "") + "(";
  for (size_t c : g.controls_ref()) s += "c" + std::to_string(c) + " ";
  for (size_t t : g.targets_ref()) s += std::to_string(t) + " ";
  return s + ")";
}

std::vector<std::string> describe(const std::vector<QGate>& gates) {
  std::vector<std::string> out;
  for (const auto& g : gates) out.push_back(describe(g));
  return out;
}

int suffix(const std::string& name) { return std::stoi(name.substr(name.rfind('_') + 1)); }

}  // namespace

// ------------------------------------------------------------------ names, registers, qubits

TEST(CircuitNames, ConsecutiveNumbersAndCopiesShareNames) {
  QCircuit a, b;
  EXPECT_EQ(a.name().rfind("QCircuit_", 0), 0u);
  EXPECT_EQ(suffix(b.name()), suffix(a.name()) + 1);
  QCircuit copy(a);
  EXPECT_EQ(copy.name(), a.name());
  EXPECT_EQ(NameGenerator::generate("TestPrefixXYZ"), "TestPrefixXYZ_0");
  EXPECT_EQ(NameGenerator::generate("TestPrefixXYZ"), "TestPrefixXYZ_1");
}

TEST(QuantumRegisterTest, PresetAndSizeCheck) {
  EXPECT_EQ(QuantumRegister(2, "r", {}).qubits, (V{0, 1}));
  try {
    QuantumRegister(2, "r", {0, 1, 2});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error number of qubits provided.");
  }
  EXPECT_THROW(QuantumRegister(-1, "r", {}), std::runtime_error);
  EXPECT_EQ(QuantumRegister(0, "", {}).name.rfind("QuantumRegister", 0), 0u);
}

TEST(CircuitQubits, CacheKeepsPresetAndFirstAppearanceOrder) {
  QCircuit c3(3);
  EXPECT_EQ(c3.qubits(), (V{0, 1, 2}));
  c3.append_gate(H(5));
  EXPECT_EQ(c3.qubits(), (V{0, 1, 2, 5}));

  QCircuit c;
  c.append_gate(H(1)).append_gate(X(0).add_control(1));
  EXPECT_EQ(c.qubits(), (V{1, 0}));
}

TEST(CircuitQubits, AbsurdPresetSizesAreRefused) {
  EXPECT_THROW(QCircuit(size_t(INT_MAX) + 1), std::invalid_argument);
  EXPECT_THROW(QCircuit(size_t(1) << 40), std::invalid_argument);
  EXPECT_THROW(QCircuit(SIZE_MAX), std::invalid_argument);
  EXPECT_NO_THROW(QCircuit(64));
}

// ------------------------------------------------------------------ mark bookkeeping

TEST(CircuitMarks, DaggerSegments) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(X(1)).append_gate(Y(2));  // A B C
  c.dagger_in_place();
  EXPECT_EQ(describe(OperationHandler::gate_operations(c.operations(), false)),
            (std::vector<std::string>{"Y(2 )", "X(1 )", "H(0 )"}));
  EXPECT_EQ(c.dagger_marks(), (std::vector<DaggerMark>{{3, true}}));
  EXPECT_EQ(c.daggered_count(), 3u);

  c.append_gate(Z(3));  // D
  c.dagger_in_place();
  EXPECT_EQ(describe(OperationHandler::gate_operations(c.operations(), false)),
            (std::vector<std::string>{"Z(3 )", "H(0 )", "X(1 )", "Y(2 )"}));
  EXPECT_EQ(c.dagger_marks(), (std::vector<DaggerMark>{{1, true}, {3, false}}));
  EXPECT_TRUE(c.is_dagger(0));
  EXPECT_FALSE(c.is_dagger(1));
  EXPECT_FALSE(c.is_dagger(4));

  const QCircuit before(c);
  (void)c.dagger();
  EXPECT_EQ(c.dagger_marks(), before.dagger_marks());
  EXPECT_EQ(describe(c.gate_operations()), describe(before.gate_operations()));
}

TEST(CircuitMarks, ThreeDaggersFlattenSegmentBySegment) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(S(1)).append_gate(T(2));  // A B C
  c.dagger_in_place();
  c.append_gate(X(3));  // D
  c.dagger_in_place();
  c.append_gate(Y(4));  // E
  c.dagger_in_place();
  EXPECT_EQ(describe(OperationHandler::gate_operations(c.operations(), false)),
            (std::vector<std::string>{"Y(4 )", "T(2 )", "S(1 )", "H(0 )", "X(3 )"}));
  EXPECT_EQ(c.dagger_marks(), (std::vector<DaggerMark>{{1, true}, {3, true}, {1, false}}));
  EXPECT_EQ(describe(c.gate_operations()),
            (std::vector<std::string>{"Y+(4 )", "T+(2 )", "S+(1 )", "H+(0 )", "X(3 )"}));
}

TEST(CircuitMarks, ControlMarks) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(X(1));
  c.control_in_place({4});
  EXPECT_EQ(c.control_marks(), (std::vector<ControlMark>{{2, {4}}}));
  EXPECT_EQ(c.control_qubits(), (V{4}));
  EXPECT_EQ(c.qubits(), (V{4, 0, 1}));
  try {
    c.control_in_place({4});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "qubit 4 is already a control");
  }
  c.append_gate(H(0));
  c.control_in_place({5});
  EXPECT_EQ(c.control_marks(), (std::vector<ControlMark>{{2, {4, 5}}, {3, {5}}}));
  EXPECT_EQ(describe(c.gate_operations()), (std::vector<std::string>{"H(c4 c5 0 )", "X(c4 c5 1 )", "H(c5 0 )"}));

  const auto marks = c.control_marks();
  c.control_in_place({});
  EXPECT_EQ(c.control_marks(), marks);
  // A qubit listed twice in one call would count twice as a control qubit.
  EXPECT_THROW(c.control_in_place({7, 7}), std::invalid_argument);
  // A control that is already a target qubit is illegal.
  EXPECT_THROW(QCircuit(c).control_in_place({1}), std::invalid_argument);
}

// The whole list is checked before anything changes: a list refused at any place leaves
// no control of it and no new mark, over any arrangement of earlier marks.
TEST(CircuitMarks, ARefusedControlListChangesNothing) {
  QCircuit two;
  two.append_gate(H(0)).append_gate(CNOT(0, 1));
  QCircuit partly = two.control({3});
  partly.append_gate(X(1));  // the next control makes a second mark
  QCircuit nested;
  nested.append_gate(H(5)).append_circuit(partly);
  nested.dagger_in_place();
  const std::vector<std::pair<QCircuit, V>> refused{
      {two, {2, 0}}, {two, {0}}, {two, {2, 2}}, {partly, {4, 3}}, {partly, {4, 1}}, {nested, {4, 6, 5}},
  };
  for (const auto& [start, controls] : refused) {
    QCircuit c = start;
    EXPECT_THROW(c.control_in_place(controls), std::invalid_argument);
    EXPECT_THROW(c.add_control_in_place(controls), std::invalid_argument);
    EXPECT_EQ(c.control_marks(), start.control_marks());
    EXPECT_EQ(c.dagger_marks(), start.dagger_marks());
    EXPECT_EQ(c.qubits(), start.qubits());
    EXPECT_EQ(c.nuvrelir(8), start.nuvrelir(8));
    EXPECT_EQ(describe(c.gate_operations()), describe(start.gate_operations()));
  }
}

// Whatever changes a circuit (appends, clear, dagger, control, remap), qubits() is what
// its stored operations give read afresh: its controls, then the preset qubits and those
// of the operations in stored order, each once.
TEST(CircuitCaches, EveryChangeReadsAsAFreshCopy) {
  std::mt19937 rng(105);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (size_t preset : {0, 2}) {
    QCircuit c(preset);
    for (int step = 0; step < 400; ++step) {
      const size_t a = pick(6), b = (a + 1 + pick(5)) % 6;
      const V used = c.qubits();
      switch (pick(7)) {
        case 0: c.clear(); break;
        case 1: c.dagger_in_place(); break;
        case 2: {
          const size_t free = 6 + pick(3);
          if (std::find(used.begin(), used.end(), free) == used.end()) c.control_in_place({free});
          break;
        }
        case 3: {
          V sorted = used;
          std::sort(sorted.begin(), sorted.end());
          V to(sorted.size());
          std::iota(to.begin(), to.end(), size_t(0));
          std::shuffle(to.begin(), to.end(), rng);
          c.remap(to);
          break;
        }
        case 4: {
          QCircuit nested;
          nested.append_gate(CNOT(b, a)).append_gate(T(b));
          c.append_circuit(nested);
          break;
        }
        default: c.append_gate(pick(2) ? H(a) : CZ(a, b));
      }
      if (pick(3) == 0) (void)c.qubits();  // read between changes, or not
      V expected = c.control_qubits();
      const size_t head = expected.size();
      auto add = [&](const V& qs) {
        for (size_t q : qs)
          if (std::find(expected.begin() + static_cast<std::ptrdiff_t>(head), expected.end(), q) == expected.end())
            expected.push_back(q);
      };
      add(c.qubit_cache().preset);
      for (const auto& op : c.operations()) add(std::visit([](const auto& node) { return node.qubits(); }, op));
      ASSERT_EQ(c.qubits(), expected) << "step " << step;
    }
  }
}

TEST(CircuitMarks, ClearDropsMarksSoLaterDaggersStayConsistent) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(X(1));
  c.dagger_in_place();
  c.control_in_place({3});
  c.clear();
  EXPECT_TRUE(c.operations().empty());
  EXPECT_TRUE(c.dagger_marks().empty());
  EXPECT_TRUE(c.control_marks().empty());
  EXPECT_EQ(c.daggered_count(), 0u);

  c.append_gate(S(0));
  c.dagger_in_place();
  EXPECT_EQ(c.dagger_marks(), (std::vector<DaggerMark>{{1, true}}));
  EXPECT_EQ(describe(c.gate_operations()), (std::vector<std::string>{"S+(0 )"}));
  EXPECT_EQ(c.layers_of_operation({}).size(), 1u);
}

// ------------------------------------------------------------------ flattening against matrices

TEST(CircuitFlatten, NestedDaggeredAndControlledMatchTheMatrixProduct) {
  QCircuit inner;
  inner.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(RX(1, 0.37)).append_gate(T(0));
  const MatrixXcd u_inner = product(inner.gate_operations(), 2);

  // Daggered inner under control 2: C_2(U^dagger).
  QCircuit outer;
  outer.append_circuit(inner.dagger());
  outer.control_in_place({2});
  const MatrixXcd expect = controlled_on_top(u_inner.adjoint());
  EXPECT_LT((product(outer.gate_operations(), 3) - expect).cwiseAbs().maxCoeff(), 1e-12);

  // Dagger the whole controlled block again: back to C_2(U).
  const QCircuit twice = outer.dagger();
  EXPECT_LT((product(twice.gate_operations(), 3) - controlled_on_top(u_inner)).cwiseAbs().maxCoeff(), 1e-12);

  // Mixed segments: [inner, RY(1)] daggered, then S(0) appended, then daggered again.
  QCircuit mixed;
  mixed.append_circuit(inner).append_gate(RY(1, 0.9));
  mixed.dagger_in_place();
  mixed.append_gate(S(0));
  mixed.dagger_in_place();
  // Stored: S, inner, RY; first segment daggered: S^dagger, then inner and RY as written.
  const MatrixXcd want = product({RY(1, 0.9)}, 2) * u_inner * product({S(0).dagger()}, 2);
  EXPECT_LT((product(mixed.gate_operations(), 2) - want).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(CircuitFlatten, NestedCircuitUnderSeveralControlMarks) {
  QCircuit inner;
  inner.append_gate(H(0)).append_gate(CNOT(0, 1));
  QCircuit outer;
  outer.append_circuit(inner);
  outer.control_in_place({2});
  outer.append_gate(X(0));
  outer.control_in_place({3});
  ASSERT_EQ(outer.control_marks(), (std::vector<ControlMark>{{1, {2, 3}}, {2, {3}}}));
  std::vector<QGate> flat;
  ASSERT_NO_THROW(flat = outer.gate_operations());
  EXPECT_EQ(describe(flat), (std::vector<std::string>{"H(c2 c3 0 )", "CNOT(c2 c3 0 1 )", "X(c3 0 )"}));

  const MatrixXcd u_inner = product(inner.gate_operations(), 2);
  // Qubits 2 and 3 both on: inner; then X(0) whenever qubit 3 is on.
  MatrixXcd c23 = MatrixXcd::Identity(16, 16);
  c23.bottomRightCorner(4, 4) = u_inner;
  const MatrixXcd expect = product({X(0).add_control(3)}, 4) * c23;
  EXPECT_LT((product(flat, 4) - expect).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(outer.layers_of_operation({{"all", 1}}).size(), 3u);
}

// Each level's controls reach the gates below it after those of the levels inside it; a
// daggered level reverses what it holds and toggles every gate in it.
TEST(CircuitFlatten, NestedControlsReachTheGatesInnermostFirst) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(0, 1).add_control(2));
  for (size_t k = 3; k <= 5; ++k) {
    QCircuit outer;
    outer.append_circuit(k == 4 ? c.dagger() : c);
    outer.control_in_place({k});
    c = outer;
  }
  EXPECT_EQ(describe(c.gate_operations()),
            (std::vector<std::string>{"CNOT+(c2 c3 c4 c5 0 1 )", "H+(c3 c4 c5 0 )"}));
  QProg prog;
  prog.append_circuit(c);
  EXPECT_EQ(prog.nuvrelir(8),
            "QINIT 6\nCREG 1\nCONTROL q[2],q[3],q[4],q[5]\nDAGGER\nCNOT q[0],q[1]\nENDDAGGER\nENDCONTROL\n"
            "CONTROL q[3],q[4],q[5]\nDAGGER\nH q[0]\nENDDAGGER\nENDCONTROL\n");
}

// A barrier only orders what runs on its own qubits: it takes no controls from the
// circuits around it, wherever their marks are applied (flattening, layering, the dagger
// that settles a mark over only some operations, the text form), and is no two-qubit gate.
TEST(CircuitFlatten, BarriersTakeNoEnclosingControls) {
  QCircuit inner;
  inner.append_gate(H(0)).append_gate(QGate(GateType::BARRIER, {0}, {})).append_gate(RX(0, 0.4));
  const QCircuit c = inner.control({1, 2});
  const std::vector<std::string> flat{"H(c1 c2 0 )", "BARRIER(0 )", "RX(c1 c2 0 )"};
  EXPECT_EQ(describe(c.gate_operations()), flat);
  EXPECT_EQ(describe(QProg(c.nuvrelir(8), false).gate_operations()), flat);
  const auto layers = c.layers_of_operation({{"all", 1}});
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(describe(std::get<QGate>(layers[1].at(0))), "BARRIER(0 )");

  const QCircuit once = inner.control({1});
  EXPECT_EQ(once.num_2q_gate(), 2);
  EXPECT_EQ(once.count_ops(false), (std::unordered_map<std::string, int>{{"CH", 1}, {"BARRIER", 1}, {"CRX", 1}}));

  QCircuit partly;
  partly.append_circuit(once);
  partly.control_in_place({2});
  partly.append_gate(X(3));
  partly.control_in_place({4});
  partly.dagger_in_place();  // the mark of 2 over the first operation goes into it
  EXPECT_EQ(describe(partly.gate_operations()),
            (std::vector<std::string>{"X+(c4 3 )", "RX+(c1 c2 c4 0 )", "BARRIER+(0 )", "H+(c1 c2 c4 0 )"}));
}

// A control may only be refused when the circuit is taken apart after a renumbering sent
// it onto a qubit of a nested circuit (here one it only holds as a preset qubit).
TEST(CircuitFlatten, ControlsMovedOntoNestedQubitsAreRefused) {
  QCircuit preset(3);
  preset.append_gate(X(0));

  QCircuit renumbered;
  renumbered.append_circuit(preset);
  renumbered.control_in_place({5});
  const auto before = describe(renumbered.gate_operations());
  try {
    renumbered.remap(std::map<size_t, size_t>{{5, 1}});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "remap would put qubits 1 and 5 both on qubit 1");
  }
  EXPECT_EQ(describe(renumbered.gate_operations()), before);
  QProg prog;
  prog.append_circuit(renumbered);
  EXPECT_THROW(prog.remap(std::map<size_t, size_t>{{5, 1}}, {}), std::invalid_argument);
}

// A control mark covers the operations the circuit held when it was made. The dagger of a
// circuit applies the adjoint of each operation in reverse order, every operation keeping
// its controls; a mark over every operation stays a mark (and the circuit's controls).
struct DaggerCase {
  const char* label;
  QCircuit (*build)();
  std::vector<QGate> applies;  // what the circuit does, gate by gate
  size_t qubits;               // spanned by `applies`
  std::vector<std::string> daggered;
  std::vector<ControlMark> marks_after;
  std::string text_after;  // the dagger's NuvrelIR body, precision 8
};

void PrintTo(const DaggerCase& c, std::ostream* os) { *os << c.label; }

class CircuitDagger : public ::testing::TestWithParam<DaggerCase> {};

TEST_P(CircuitDagger, IsTheAdjointWithEveryControlInPlace) {
  const auto& p = GetParam();
  const QCircuit c = p.build();
  const QCircuit d = c.dagger();
  const MatrixXcd u = product(p.applies, p.qubits);
  EXPECT_LT((product(c.gate_operations(), p.qubits) - u).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((product(d.gate_operations(), p.qubits) - u.adjoint()).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((product(d.dagger().gate_operations(), p.qubits) - u).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(describe(d.gate_operations()), p.daggered);
  EXPECT_EQ(d.control_marks(), p.marks_after);
  EXPECT_EQ(d.control_qubits(), p.marks_after.empty() ? V{} : p.marks_after.front().controls);
  EXPECT_EQ(d.nuvrelir(8), "QINIT " + std::to_string(p.qubits) + "\nCREG 1\n" + p.text_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CircuitDagger,
    ::testing::Values(
        DaggerCase{"ControlsAddedAfterEveryAppend",
                   [] {
                     QCircuit c;
                     c.append_gate(H(0)).append_gate(CNOT(0, 1));
                     c.control_in_place({3});
                     return c;
                   },
                   {H(0).add_control(3), CNOT(0, 1).add_control(3)}, 4,
                   {"CNOT+(c3 0 1 )", "H+(c3 0 )"}, {{2, {3}}},
                   "CONTROL q[3]\nDAGGER\nH q[0]\nCNOT q[0],q[1]\nENDDAGGER\n\nENDCONTROL\n\n"},
        DaggerCase{"NestedCircuitUnderAMarkThenAGateAppended",
                   [] {
                     QCircuit inner;
                     inner.append_gate(H(0));
                     QCircuit mid;
                     mid.append_circuit(inner);
                     mid.control_in_place({1});
                     mid.append_gate(X(2));
                     return mid;
                   },
                   {H(0).add_control(1), X(2)}, 3, {"X+(2 )", "H+(c1 0 )"}, {},
                   "DAGGER\nCONTROL q[1]\nH q[0]\nENDCONTROL\n\nX q[2]\nENDDAGGER\n\n"},
        // The operations under both marks keep the first's own control; the second covers all.
        DaggerCase{"MarkOverSomeThenMarkOverAll",
                   [] {
                     QCircuit c;
                     c.append_gate(H(0));
                     c.control_in_place({2});
                     c.append_gate(X(1));
                     c.control_in_place({3});
                     return c;
                   },
                   {H(0).add_control(2).add_control(3), X(1).add_control(3)}, 4,
                   {"X+(c3 1 )", "H+(c2 c3 0 )"}, {{2, {3}}},
                   "CONTROL q[3]\nDAGGER\nCONTROL q[2]\nH q[0]\nENDCONTROL\nX q[1]\nENDDAGGER\n\nENDCONTROL\n\n"},
        // Appended after the mark, a circuit may use its control qubit.
        DaggerCase{"LaterCircuitOnTheControlQubit",
                   [] {
                     QCircuit preset(3);
                     preset.append_gate(X(0));
                     QCircuit c;
                     c.append_gate(H(7));
                     c.control_in_place({2});
                     c.append_circuit(preset);
                     return c;
                   },
                   {H(7).add_control(2), X(0)}, 8, {"X+(0 )", "H+(c2 7 )"}, {},
                   "DAGGER\nCONTROL q[2]\nH q[7]\nENDCONTROL\nX q[0]\nENDDAGGER\n\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// ------------------------------------------------------------------ analysis tables

struct AnalysisCase {
  const char* label;
  std::vector<QGate> gates;
  std::vector<std::vector<size_t>> layers;
  size_t depth;
  size_t depth_two;
  std::unordered_map<std::string, int> ops;
};

class CircuitAnalysis : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(CircuitAnalysis, LayersDepthAndCounts) {
  const auto& p = GetParam();
  QCircuit c;
  for (const auto& g : p.gates) c.append_gate(g);
  EXPECT_EQ(c.layers_of_gate(), p.layers);
  EXPECT_EQ(c.depth(false), p.depth);
  EXPECT_EQ(c.depth(true), p.depth_two);
  EXPECT_EQ(c.count_ops(false), p.ops);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CircuitAnalysis,
    ::testing::Values(AnalysisCase{"empty", {}, {}, 0, 0, {}},
                      // Independent gates share a layer.
                      AnalysisCase{"parallel", {H(0), CNOT(0, 1), H(2)}, {{0, 2}, {1}}, 2, 1, {{"H", 2}, {"CNOT", 1}}},
                      // A gate waiting in a pass blocks its qubits for later gates of the same pass.
                      AnalysisCase{"blocked", {X(0), CNOT(0, 1), X(0)}, {{0}, {1}, {2}}, 3, 1, {{"X", 2}, {"CNOT", 1}}},
                      AnalysisCase{"controlled", {X(0).add_control(1)}, {{0}}, 1, 1, {{"CX", 1}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CircuitAnalysisMore, ControlsCountInKeysAndTwoQubitCounts) {
  QCircuit c;
  c.append_gate(TOFFOLI(1, 2, 0));
  QCircuit inner;
  inner.append_gate(X(0));
  inner.control_in_place({3});
  c.append_circuit(inner);
  EXPECT_EQ(c.count_ops(false), (std::unordered_map<std::string, int>{{"CCX", 1}, {"CX", 1}}));
  // num_2q_gate counts the gates as flattened: the nested X takes the control 3.
  EXPECT_EQ(c.num_2q_gate(), 1);
  EXPECT_EQ(c.gate_operations(true).size(), 1u);
  EXPECT_EQ(QCircuit().num_2q_gate(), 0);
  // One more level: H(5) gains 6 (two qubits), the X gains 6 besides 3 (three).
  QCircuit outer;
  outer.append_gate(H(5)).append_circuit(inner);
  outer.control_in_place({6});
  EXPECT_EQ(outer.num_2q_gate(), 1);
  EXPECT_EQ(outer.dagger().num_2q_gate(), 1);
  EXPECT_EQ(outer.count_ops(true), (std::unordered_map<std::string, int>{{"CH", 1}}));
  EXPECT_THROW(c.get_qubits_of_gates(), std::runtime_error);
}

TEST(CircuitAnalysisMore, SingleAndDoubleSplitAndQubitsOfGates) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(1, 2)).append_gate(X(1).add_control(0)).append_gate(H(3));
  EXPECT_EQ(c.get_qubits_of_gates(), (std::vector<V>{{0}, {1, 2}, {1, 0}, {3}}));
  using Split = std::pair<V, V>;
  EXPECT_EQ(c.layer_of_gate_with_single_double_gates_seperated(),
            (std::vector<Split>{{{0, 3}, {1}}, {{}, {2}}}));
}

TEST(CircuitLayers, OptionsSelectHowNestedCircuitsOpen) {
  QCircuit inner;
  inner.append_gate(H(0)).append_gate(CNOT(0, 1));
  QCircuit other;
  other.append_gate(X(2));
  QCircuit c;
  c.append_circuit(inner).append_circuit(other).append_gate(Y(3));

  auto kinds = [](const std::vector<std::vector<QProgOperation>>& layers) {
    std::vector<std::vector<size_t>> out;
    for (const auto& l : layers) {
      out.emplace_back();
      for (const auto& n : l) out.back().push_back(n.index());
    }
    return out;
  };
  EXPECT_EQ(kinds(c.layers_of_operation({{"all", 1}})), (std::vector<V>{{0, 0, 0}, {0}}));
  EXPECT_EQ(kinds(c.layers_of_operation({})), (std::vector<V>{{1, 1, 0}}));
  EXPECT_EQ(kinds(c.layers_of_operation({{inner.name(), 1}})), (std::vector<V>{{0, 1, 0}, {0}}));

  // One level open keeps the nested circuit's own dagger.
  QCircuit holder;
  QCircuit wrapped;
  wrapped.append_gate(S(0));
  QCircuit daggered = wrapped.dagger();
  holder.append_circuit(daggered);
  const auto layers = holder.layers_of_operation({{daggered.name(), 2}});
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_TRUE(std::get<QGate>(layers[0][0]).is_dagger());
}

// ------------------------------------------------------------------ remap

TEST(CircuitRemap, ListAndMapForms) {
  QCircuit c;
  c.append_gate(H(3)).append_gate(CNOT(3, 4));
  QCircuit moved(c);
  moved.remap({5, 6});
  EXPECT_EQ(describe(moved.gate_operations()), (std::vector<std::string>{"H(5 )", "CNOT(5 6 )"}));

  QCircuit one(c);
  one.remap(std::map<size_t, size_t>{{3, 0}});
  EXPECT_EQ(describe(one.gate_operations()), (std::vector<std::string>{"H(0 )", "CNOT(0 4 )"}));
}

TEST(CircuitRemap, Errors) {
  QCircuit c;
  c.append_gate(H(3)).append_gate(CNOT(3, 4));
  const auto before = describe(c.gate_operations());
  try {
    c.remap({1});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "remap qubits size error.: 1 entry given for 2 qubits");
  }
  try {
    c.remap({1, 1});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "remap_qubits contains duplicate values.");
  }
  try {
    c.remap({-1, 2});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "remap_qubits contains negative values.");
  }
  EXPECT_EQ(describe(c.gate_operations()), before);
}

TEST(CircuitRemap, ControlMarksAndNestedCircuitsFollow) {
  QCircuit inner;
  inner.append_gate(X(1));
  QCircuit c;
  c.append_gate(H(0)).append_circuit(inner);
  c.control_in_place({4});
  (void)c.qubits();  // fill the nested caches before renumbering
  c.remap({4, 5, 6});  // 0 -> 4, 1 -> 5, 4 -> 6
  EXPECT_EQ(describe(c.gate_operations()), (std::vector<std::string>{"H(c6 4 )", "X(c6 5 )"}));
  EXPECT_EQ(c.control_qubits(), (V{6}));
  const V qs = c.qubits();
  for (size_t q : {4, 5, 6}) EXPECT_NE(std::find(qs.begin(), qs.end(), q), qs.end()) << q;
}

// ------------------------------------------------------------------ measurement, options

// Tables indexed by qubit are sized by the qubits given: direct numbers while the largest
// qubit is small beside them, ranks (in ascending qubit order) otherwise.
TEST(QubitNumbering, DirectWhileSmallRanksOtherwise) {
  const size_t huge = size_t(1) << 40;
  struct Case {
    V qubits;
    size_t size;
    V numbers;  // of `qubits`, in order
  };
  const std::vector<Case> cases{
      {{}, 0, {}},
      {{3, 0, 3}, 4, {3, 0, 3}},
      {{0, 67}, 68, {0, 67}},  // 67 < 2 * 2 + 64: still direct
      {{0, 68}, 2, {0, 1}},
      {{7, huge, 0, huge + 1, 7}, 4, {1, 2, 0, 3, 1}},
      {{SIZE_MAX}, 1, {0}},
  };
  for (const Case& c : cases) {
    const QubitNumbering number(c.qubits);
    EXPECT_EQ(number.size(), c.size);
    for (size_t i = 0; i < c.qubits.size(); ++i) {
      EXPECT_EQ(number(c.qubits[i]), c.numbers[i]);
      EXPECT_EQ(number.qubit(c.numbers[i]), c.qubits[i]);
    }
  }
}

TEST(MeasureNode, DefaultsAndReadOut) {
  QMeasure m(Qubit(3), CBit(1));
  EXPECT_EQ(m.m_name, "unknown");
  EXPECT_EQ(m.m_node_kind, 1);
  EXPECT_TRUE(m.m_targets.empty() && m.m_controls.empty());
  EXPECT_EQ(m.qubits(), (V{3}));
  EXPECT_EQ(m.get_cbit().index, 1u);
  EXPECT_EQ(m.get_read_out_probs(), (std::vector<std::vector<double>>{{1.0, 0.0}, {0.0, 1.0}}));
  testing::internal::CaptureStderr();
  for (const std::vector<std::vector<double>>& bad :
       {std::vector<std::vector<double>>{{0.9, 0.1, 0.0}}, {{0.9, 0.1}, {0.5, 0.6}}, {{1.1, -0.1}, {0, 1}}})
    EXPECT_THROW(m.set_read_out_error(bad), std::invalid_argument);
  testing::internal::GetCapturedStderr();
  const std::vector<std::vector<double>> flip{{0.9, 0.1}, {0.2, 0.8}};
  m.set_read_out_error(flip);
  const QMeasure copy(m);
  EXPECT_EQ(copy.get_read_out_probs(), flip);
  EXPECT_EQ(copy.get_qubit(), 3u);
}

TEST(PrintOptions, Defaults) {
  EXPECT_EQ(TarvexOptions::cout_options.at("precision"), 8);
  EXPECT_EQ(TarvexOptions::cout_options.at("param_show"), 1);
  EXPECT_EQ(TarvexOptions::cout_options.at("linewidth"), 120);
}
