// NuvrelIR text of gates, measurements, circuits and programs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Core/Core.h"

using namespace Tarvex3;

namespace {

std::string gate_text(const QGate& g, unsigned precision = 8) {
  size_t max_qubit = 0;
  return g.ir_str(max_qubit, precision);
}

QProg branch_program(const std::vector<std::vector<size_t>>& conditions, bool with_else) {
  auto node = std::make_shared<QIFNode>();
  node->branch_kind = 1;
  node->cbits = conditions[0];
  node->nodes = {H(0)};
  for (size_t i = 1; i < conditions.size(); ++i) {
    QIFNode elif;
    elif.branch_kind = 3;
    elif.cbits = conditions[i];
    elif.nodes = {X(static_cast<size_t>(i))};
    node->else_branches.push_back(elif);
  }
  if (with_else) {
    QIFNode other;
    other.branch_kind = 2;
    other.nodes = {Y(2)};
    node->else_branches.push_back(other);
  }
  return QProg::from_qprog_qifnode(node);
}

}  // namespace

TEST(IrWriter, ProgramOfGatesAndMeasurements) {
  QProg prog;
  prog.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(RX(1, 1.5707963267948966));
  prog.append_measure(QMeasure(Qubit(0), CBit(0))).append_measure(QMeasure(Qubit(1), CBit(1)));
  EXPECT_EQ(prog.nuvrelir(8),
            "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nRX q[1],(1.57079633)\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n");
}

TEST(IrWriter, EmptyProgramAndLoneMeasurement) {
  EXPECT_EQ(QProg().nuvrelir(8), "QINIT 1\nCREG 1\n");
  QProg prog;
  prog.append_measure(QMeasure(Qubit(0), CBit(5)));
  EXPECT_EQ(prog.nuvrelir(8), "QINIT 1\nCREG 6\nMEASURE q[0],c[5]\n");
}

// Gate lines: renamed kinds, parameters, control and dagger blocks, precision.
struct GateCase {
  const char* label;
  QGate gate;
  unsigned precision;
  const char* text;
};

class IrGateLine : public ::testing::TestWithParam<GateCase> {};

TEST_P(IrGateLine, Text) { EXPECT_EQ(gate_text(GetParam().gate, GetParam().precision), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, IrGateLine,
    ::testing::Values(GateCase{"cp_as_cr", CP(0, 1, 0.5), 2, "CR q[0],q[1],(0.50)\n"},
                      GateCase{"rphi", RPHI(0, 0.5, 1.0), 2, "RPhi q[0],(0.50,1.00)\n"},
                      GateCase{"precision0_up", RX(0, 1.5), 0, "RX q[0],(2)\n"},
                      GateCase{"precision0_down", RX(0, 0.4), 0, "RX q[0],(0)\n"},
                      GateCase{"controlled_dagger", X(2).dagger().control({0, 1}), 8,
                               "CONTROL q[0],q[1]\nDAGGER\nX q[2]\nENDDAGGER\nENDCONTROL\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IrWriter, GateRaisesMaxQubitButNeverLowersIt) {
  size_t max_qubit = 1;
  X(2).control({7}).ir_str(max_qubit, 8);
  EXPECT_EQ(max_qubit, 7u);
  H(0).ir_str(max_qubit, 8);
  EXPECT_EQ(max_qubit, 7u);
}

TEST(IrWriter, PrecisionIsBounded) {
  EXPECT_NO_THROW(gate_text(RX(0, 0.1), kMaxIrPrecision));
  EXPECT_THROW(gate_text(RX(0, 0.1), kMaxIrPrecision + 1), std::runtime_error);
  EXPECT_THROW(gate_text(RX(0, 0.1), 4000000000u), std::runtime_error);
  QProg prog;
  prog.append_gate(RX(0, 0.1));
  EXPECT_THROW(prog.nuvrelir(1000), std::runtime_error);
}

TEST(IrWriter, BranchAndLoopPrograms) {
  QProg branch = branch_program({{0}, {1, 2}}, true);
  QProg prog;
  prog.append_prog(branch);
  EXPECT_EQ(prog.nuvrelir(8),
            "QINIT 3\nCREG 1\nQIF c[0]\nH q[0]\nQELSEIF c[1],c[2]\nX q[1]\nQELSE\nY q[2]\nQENDIF\n");

  // A condition bit alone does not declare a classical bit.
  EXPECT_EQ(branch_program({{7}}, false).nuvrelir(8), "QINIT 1\nCREG 1\nQIF c[7]\nH q[0]\nQENDIF\n");

  auto loop = std::make_shared<QWhileNode>();
  loop->cbits = {0};
  loop->nodes = {H(0)};
  EXPECT_EQ(QProg::from_qprog_qwhilenode(loop).nuvrelir(8), "QINIT 1\nCREG 1\nQWHILE c[0]\nH q[0]\nQENDWHILE\n");
}

TEST(IrWriter, KarusNodeIsAPlaceholderLine) {
  QProg prog;
  prog.append_gate(H(0));
  prog.append_karus(Karus({0}, {{1, 0, 0, 1}}));
  prog.append_gate(X(1));
  EXPECT_EQ(prog.nuvrelir(8), "QINIT 2\nCREG 1\nH q[0]\n// Karus\nX q[1]\n");
}

TEST(IrWriter, ProgramWritesCircuitsAsMarkedGates) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(S(1));
  c.dagger_in_place();
  QProg prog;
  prog.append_circuit(c);
  EXPECT_EQ(prog.nuvrelir(8), "QINIT 2\nCREG 1\nDAGGER\nS q[1]\nENDDAGGER\nDAGGER\nH q[0]\nENDDAGGER\n");
}

TEST(IrWriter, CircuitDeclaresOneClassicalBitAndControlBlock) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(0, 1));
  c.control_in_place({3});
  EXPECT_EQ(c.nuvrelir(8), "QINIT 4\nCREG 1\nCONTROL q[3]\nH q[0]\nCNOT q[0],q[1]\nENDCONTROL\n\n");
}

// A daggered circuit stores its operations reversed; the reader daggers a DAGGER block
// again, which reverses it once more. The block must therefore hold the original order.
TEST(IrWriter, DaggeredCircuitBlockHoldsOriginalOrder) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(T(0)).append_gate(CNOT(0, 1));
  c.dagger_in_place();
  EXPECT_EQ(c.nuvrelir(8), "QINIT 2\nCREG 1\nDAGGER\nH q[0]\nT q[0]\nCNOT q[0],q[1]\nENDDAGGER\n\n");

  // Daggered twice: nothing daggered, stored order is the original order again.
  c.dagger_in_place();
  EXPECT_EQ(c.nuvrelir(8), "QINIT 2\nCREG 1\nH q[0]\nT q[0]\nCNOT q[0],q[1]\n");
}

// Marks that do not treat every operation alike are written gate by gate with the
// marks applied, which is exactly the circuit's flattened meaning.
TEST(IrWriter, MixedMarksAreWrittenPerOperation) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(T(1)).append_gate(S(2));
  c.dagger_in_place();
  c.append_gate(RX(0, 0.25));
  c.control_in_place({5});
  c.append_gate(Y(1));
  c.dagger_in_place();

  std::string expected;
  size_t max_qubit = 0;
  for (const QGate& g : c.gate_operations(false)) expected += g.ir_str(max_qubit, 8);
  size_t written_max = 0;
  EXPECT_EQ(c.ir_str(written_max, 8), expected);
  EXPECT_EQ(written_max, 5u);
  EXPECT_NE(expected.find("CONTROL q[5]\nDAGGER\nRX q[0],(0.25000000)\nENDDAGGER\nENDCONTROL\n"), std::string::npos);
}

// A circuit under a mixed level is written as a block that takes the controls the
// level gives it after its own; inside a block each operation keeps only its own marks.
TEST(IrWriter, NestedCircuitsOfMixedLevelsTakeTheirControls) {
  QCircuit inner;
  inner.append_gate(H(0)).append_gate(T(1));
  inner.dagger_in_place();
  inner.append_gate(S(1));  // two dagger segments: written gate by gate
  QCircuit mid;
  mid.append_circuit(inner).append_gate(X(2));
  mid.control_in_place({5});
  mid.dagger_in_place();  // one block, controlled and daggered
  QCircuit outer;
  outer.append_circuit(mid);
  outer.control_in_place({6});
  outer.append_gate(Y(3));  // the control covers `mid` alone
  EXPECT_EQ(outer.nuvrelir(8),
            "QINIT 7\nCREG 1\nCONTROL q[5],q[6]\nDAGGER\nDAGGER\nT q[1]\nENDDAGGER\nDAGGER\nH q[0]\nENDDAGGER\n"
            "S q[1]\nX q[2]\nENDDAGGER\n\nENDCONTROL\n\nY q[3]\n");
}

TEST(IrWriter, ConditionText) {
  EXPECT_EQ(condition_text(CBitConditionExpression({3, 1}), "c"), "c[3],c[1]");
  EXPECT_EQ(condition_text(CBitConditionExpression(), "c"), "");
}
