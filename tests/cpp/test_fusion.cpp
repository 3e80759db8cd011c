// Circuit fusion and block fusion: fused programs act as the originals. The reference
// unitary is the product of the gates' own matrices, lifted onto the register; it does
// not go through the accumulation kernels the fusion uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>

#include "Core/Core.h"
#include "Transpiler/U4Gate.h"

using namespace Tarvex3;

namespace {

constexpr double kPi = 3.141592653589793;

// The gate's matrix (ascending qubits, smallest = bit 0) acting on an n-qubit register.
Eigen::MatrixXcd lift(const QGate& gate, size_t n) {
  // The matrix is indexed by ascending qubits, so the list is sorted to make qs[j] the qubit
  // behind local bit j. Without it a gate such as CNOT(2, 0) would be lifted with its bits
  // swapped.
  std::vector<size_t> qs = gate.qubits();
  std::sort(qs.begin(), qs.end());
  const Eigen::MatrixXcd M = gate.matrix(true);
  const size_t dim = size_t{1} << n, local_dim = size_t{1} << qs.size();
  size_t mask = 0;
  for (size_t q : qs) mask |= size_t{1} << q;
  // Moves the bits of a local index to the gate's qubits in the register. For qubits {1, 3}, local
  // 2 has bit 1 set and becomes 8.
  auto spread = [&](size_t local) {
    size_t x = 0;
    for (size_t j = 0; j < qs.size(); ++j)
      if (local >> j & 1) x |= size_t{1} << qs[j];
    return x;
  };
  // The reverse of spread: it picks the gate's qubits out of a register index. For qubits {1, 3},
  // index 10 has bits 1 and 3 set and becomes 3.
  auto gather = [&](size_t x) {
    size_t local = 0;
    for (size_t j = 0; j < qs.size(); ++j)
      if (x >> qs[j] & 1) local |= size_t{1} << j;
    return local;
  };
  Eigen::MatrixXcd L = Eigen::MatrixXcd::Zero(dim, dim);
  // A gate cannot change the other qubits, so column c has entries only in rows that agree with c
  // outside the mask. For a gate on qubit 1 of two, column 1 fills rows 1 and 3 with M(0, 0) and
  // M(1, 0). The rest stays zero.
  for (size_t c = 0; c < dim; ++c)
    for (size_t lr = 0; lr < local_dim; ++lr)
      L((c & ~mask) | spread(lr), c) = M(lr, gather(c));
  return L;
}

Eigen::MatrixXcd unitary(const std::vector<QGate>& gates, size_t n) {
  // Each further gate is multiplied from the left, since the first gate acts on the state first.
  // Barriers are skipped because they have no matrix.
  Eigen::MatrixXcd U = Eigen::MatrixXcd::Identity(size_t{1} << n, size_t{1} << n);
  for (const auto& g : gates)
    if (g.gate_type() != GateType::BARRIER) U = lift(g, n) * U;
  return U;
}

std::vector<QGate> gates_of(const QProg& prog) { return prog.gate_operations(false); }

// Needs n of at least 3: the third qubit is drawn even when the gate does not use it, and with
// fewer qubits the search for a different one would not end.
QGate random_gate(std::mt19937& rng, size_t n, bool two_qubit_only) {
  std::uniform_int_distribution<size_t> pick_qubit(0, n - 1);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  const size_t a = pick_qubit(rng);
  size_t b = pick_qubit(rng);
  while (b == a) b = pick_qubit(rng);
  size_t c = pick_qubit(rng);
  while (c == a || c == b) c = pick_qubit(rng);
  // Values 0 to 12 are gates on one or two qubits. The full range adds TOFFOLI, a doubly
  // controlled Y and RXX. Callers that collect blocks ask for the shorter range because larger
  // gates are refused there.
  const int kinds = two_qubit_only ? 13 : 16;
  switch (std::uniform_int_distribution<int>(0, kinds - 1)(rng)) {
    case 0: return H(a);
    case 1: return T(a);
    case 2: return S(a).dagger();
    case 3: return RX(a, angle(rng));
    case 4: return RY(a, angle(rng));
    case 5: return U3(a, angle(rng), angle(rng), angle(rng));
    case 6: return CNOT(a, b);
    case 7: return CZ(a, b);
    case 8: return CP(a, b, angle(rng));
    case 9: return SWAP(a, b);
    case 10: return RZZ(a, b, angle(rng));
    case 11: return CRX(a, b, angle(rng));
    case 12: return CU(a, b, angle(rng), angle(rng), angle(rng), angle(rng)).dagger();
    case 13: return TOFFOLI(a, b, c);
    case 14: return Y(a).control({b, c}).dagger();
    default: return RXX(a, b, angle(rng));
  }
}

void expect_same_unitary(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  // The sizes are checked first, since subtracting matrices of different shape is not valid. The
  // comparison is entry by entry, so a difference in global phase counts as a failure.
  ASSERT_EQ(a.rows(), b.rows());
  EXPECT_LT((a - b).cwiseAbs().maxCoeff(), 1e-9);
}

size_t count_kind(const std::vector<QGate>& gates, GateType kind) {
  return static_cast<size_t>(std::count_if(gates.begin(), gates.end(), [&](const QGate& g) { return g.gate_type() == kind; }));
}

}  // namespace

// ------------------------------------------------------------------ circuit fusion

// Below 18 qubits both the seed passes and the cost pass run; from 18 on only the cost pass.
class FusionRandom : public ::testing::TestWithParam<size_t> {};

TEST_P(FusionRandom, FusedProgramActsAsTheOriginal) {
  const size_t preset = GetParam();
  // The gates stay on four qubits even with a preset of 18. The preset selects the passes, while
  // the reference matrices remain 16 by 16.
  const size_t n = 4;
  std::mt19937 rng(1234 + static_cast<unsigned>(preset));
  for (int trial = 0; trial < 25; ++trial) {
    QProg prog(preset);
    for (int i = 0; i < 12; ++i) prog.append_gate(random_gate(rng, n, false));
    const Eigen::MatrixXcd expected = unitary(gates_of(prog), n);
    // fusion rewrites the program in place, so it works on a copy and the unfused gate count stays
    // available for the comparison.
    QProg fused(prog);
    fused.fusion();
    const auto gates = gates_of(fused);
    // Comparing unitaries alone would also succeed if nothing were fused. The smaller gate count
    // shows that the pass did something.
    EXPECT_LT(gates.size(), gates_of(prog).size());
    for (const auto& g : gates) EXPECT_LE(g.qubits_num(), OCircuitFusion::kMaxWindowQubits);
    expect_same_unitary(unitary(gates, n), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FusionRandom, ::testing::Values(size_t{4}, size_t{18}));

TEST(Fusion, HThenSBecomesOneU4HoldingSTimesH) {
  // Both presets are tried, so the result is checked with and without the seed passes.
  for (size_t preset : {size_t{1}, size_t{18}}) {
    QProg prog(preset);
    prog.append_gate(H(0)).append_gate(S(0));
    prog.fusion();
    const auto gates = gates_of(prog);
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0].gate_type(), GateType::U4);
    // The later gate stands on the left of the product. H times S would be a different matrix, so
    // this also catches a reversed order.
    expect_same_unitary(gates[0].matrix(true), S(0).matrix(true) * H(0).matrix(true));
  }
}

TEST(Fusion, CostPassFusesTheTrailingTwoQubitGate) {
  QProg prog(18);
  prog.append_gate(H(0)).append_gate(T(1)).append_gate(CNOT(0, 1));
  prog.fusion();
  const auto gates = gates_of(prog);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), GateType::ORACLE);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 1}));
  expect_same_unitary(gates[0].matrix(true), unitary({H(0), T(1), CNOT(0, 1)}, 2));

  // flatten() drops the preset qubits, so the program above still runs the seed passes;
  // the cost pass on its own must reach the trailing gate too.
  OCircuitFusion fuser;
  std::vector<QGate> list{H(0), T(1), CNOT(0, 1)};
  std::vector<size_t> qubits{0, 1};
  ASSERT_TRUE(fuser.aggreate(list, qubits));
  // aggreate works inside the list: gates taken into a group turn into GATE_NOP and the fused gate
  // takes the place of the last one. The length stays 3, and whoever uses the list has to skip the
  // empty places.
  EXPECT_EQ(count_kind(list, GateType::GATE_NOP), 2u);
  EXPECT_EQ(list[2].gate_type(), GateType::ORACLE);
  expect_same_unitary(list[2].matrix(true), unitary({H(0), T(1), CNOT(0, 1)}, 2));
}

TEST(Fusion, NothingToFuse) {
  QProg empty;
  empty.fusion();
  EXPECT_TRUE(empty.operation_list().empty());

  QProg one;
  one.append_gate(RX(2, 0.3));
  one.fusion();
  ASSERT_EQ(gates_of(one).size(), 1u);
  // A gate with no partner is kept as it is and not rewritten as a U4.
  EXPECT_EQ(gates_of(one)[0], RX(2, 0.3));
}

TEST(Fusion, CostModel) {
  OCircuitFusion fuser;
  // The results follow the number of different qubits the window touches, both end positions
  // included. Three qubits cost 1.1 and four cost 3.0, while five cost 1.8 to the power of 3,
  // which is 5.832.
  EXPECT_DOUBLE_EQ(fuser.distance_cost({H(0), CNOT(0, 1), X(2)}, 0, 2), 1.1);
  EXPECT_DOUBLE_EQ(fuser.distance_cost({CNOT(0, 1), CNOT(2, 3), H(4)}, 0, 2), std::pow(1.8, 3));
  EXPECT_DOUBLE_EQ(fuser.distance_cost({CNOT(0, 1), CNOT(2, 3)}, 0, 1), 3.0);
  // The list gives costs by qubit count, starting with one qubit. CNOT touches two, so the second
  // entry, 7.5, replaces the built-in cost.
  OCircuitFusion overridden(1.8, {-1.0, 7.5});
  EXPECT_DOUBLE_EQ(overridden.distance_cost({CNOT(0, 1)}, 0, 0), 7.5);

  // A tie goes to the window: the fused gate sits at the window's last position.
  std::vector<QGate> gates{H(0), T(0)};
  std::vector<size_t> qubits{0};
  EXPECT_TRUE(fuser.aggreate(gates, qubits));
  EXPECT_EQ(gates[0].gate_type(), GateType::GATE_NOP);
  EXPECT_EQ(gates[1].gate_type(), GateType::U4);
}

TEST(Fusion, WindowsNeverExceedFiveQubits) {
  // The chain runs over seven qubits and each gate shares one with the next. A single window would
  // need all seven, so at least two gates must remain.
  QProg prog(18);
  for (size_t q = 0; q < 6; ++q) prog.append_gate(CNOT(q, q + 1));
  // Computed before fusion, because the program is changed in place.
  const Eigen::MatrixXcd expected = unitary(gates_of(prog), 7);
  prog.fusion();
  EXPECT_GE(gates_of(prog).size(), 2u);
  for (const auto& g : gates_of(prog)) EXPECT_LE(g.qubits_num(), 5u);
  expect_same_unitary(unitary(gates_of(prog), 7), expected);
}

// The U4 parameter rule reproduces any one-qubit unitary exactly, zeros included.
TEST(Fusion, U4ParameterRule) {
  std::mt19937 rng(7);
  // X and Y have a zero diagonal, while S and Z are zero off the diagonal. In those places an
  // angle cannot be read from the phase of the entry. The factor on Z adds a global phase, which
  // the parameters must reproduce too.
  std::vector<Eigen::MatrixXcd> cases{X(0).matrix(), S(0).matrix(), H(0).matrix(), Y(0).matrix(),
                                      (std::polar(1.0, 2.9) * Eigen::MatrixXcd(Z(0).matrix())).eval()};
  for (int i = 0; i < 20; ++i) {
    const Eigen::MatrixXcd A = Eigen::MatrixXcd::Random(2, 2);
    // The Q factor of a QR decomposition is unitary whatever A holds. Multiplying by the identity
    // turns Eigen's lazy product form into a plain matrix.
    cases.push_back(Eigen::HouseholderQR<Eigen::MatrixXcd>(A).householderQ() * Eigen::MatrixXcd::Identity(2, 2));
  }
  for (const auto& U : cases) {
    const auto p = u4_angles_from_unitary(Eigen::Matrix2cd(U));
    expect_same_unitary(U4(0, p[0], p[1], p[2], p[3]).matrix(), U);
  }
}

TEST(Fusion, RowMajorVector) {
  Eigen::MatrixXcd m(2, 3);
  // The comma form fills row by row, but Eigen stores by column unless told otherwise. Copying the
  // raw storage would give 1, 4, 2, 5, 3, 6.
  m << 1, 2, 3, 4, 5, 6;
  const auto v = to_row_major_vector(m);
  ASSERT_EQ(v.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], std::complex<double>(i + 1));
}

TEST(Fusion, CircuitWithMarksFusesToAPlainEquivalentCircuit) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(T(1)).append_gate(RY(0, 0.7));
  c.dagger_in_place();
  c.append_gate(S(1));
  c.control_in_place({2});
  // Taken while the marks are still set, so the dagger and the control are part of the reference.
  const Eigen::MatrixXcd expected = unitary(c.gate_operations(false), 3);
  c.fusion();
  // The fused gates already contain the effect of the marks. If the marks stayed, dagger and
  // control would be applied a second time.
  EXPECT_TRUE(c.dagger_marks().empty());
  EXPECT_TRUE(c.control_marks().empty());
  expect_same_unitary(unitary(c.gate_operations(false), 3), expected);
}

// Gates without a matrix and nodes that are not gates used to end the program empty or
// vanish; they now stay in place and no fused group reaches across them.
TEST(Fusion, KeepsBarriersMeasurementsNoiseAndBranches) {
  QProg branch_body;
  branch_body.append_gate(X(0));
  auto node = std::make_shared<QIFNode>();
  node->cbits = {0};
  node->nodes = {H(1)};

  QProg prog;
  prog.append_gate(H(0)).append_gate(T(0));
  prog.append_gate(QGate(GateType::BARRIER, {0, 1}, {}));
  prog.append_gate(S(0)).append_gate(ECHO(1)).append_gate(H(1));
  prog.append_measure(QMeasure(Qubit(0), CBit(0)));
  prog.append_gate(X(0)).append_gate(IDLE(0, 20)).append_gate(Y(0)).append_gate(Z(0));
  prog.append_karus(Karus({1}, {{1, 0, 0, 1}}));
  prog.append_prog(QProg::from_qprog_qifnode(node));
  prog.append_gate(H(1)).append_gate(T(1));
  QProg before(prog);
  prog.fusion();

  // The operation's variant index tells the node type: 0 is a gate, 2 noise, 3 a measurement and 4
  // a nested program.
  std::vector<size_t> kinds;
  for (const auto& op : prog.operation_list()) kinds.push_back(op.index());
  // U4(H T), BARRIER, S, ECHO, H, MEASURE, X, IDLE, U4(Y Z), Karus, branch, U4(H T)
  ASSERT_EQ(kinds, (std::vector<size_t>{0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 4, 0}));
  const auto& ops = prog.operation_list();
  EXPECT_EQ(std::get<QGate>(ops[1]).gate_type(), GateType::BARRIER);
  // S(0) stands alone between the barrier and the measurement, so it has no partner and keeps its
  // type. X(0) is shut in the same way by the measurement and the IDLE.
  EXPECT_EQ(std::get<QGate>(ops[2]), S(0));
  EXPECT_EQ(std::get<QGate>(ops[3]).gate_type(), GateType::ECHO);
  EXPECT_EQ(std::get<QGate>(ops[6]), X(0));
  EXPECT_EQ(std::get<QGate>(ops[7]).gate_type(), GateType::IDLE);
  EXPECT_EQ(std::get<QProg>(ops[10]).kind(), QProg::kBranch);
  expect_same_unitary(std::get<QGate>(ops[0]).matrix(true), T(0).matrix() * H(0).matrix());
  expect_same_unitary(std::get<QGate>(ops[8]).matrix(true), Z(0).matrix() * Y(0).matrix());
  expect_same_unitary(std::get<QGate>(ops[11]).matrix(true), T(1).matrix() * H(1).matrix());
}

TEST(Fusion, FailureLeavesTheProgramUnchanged) {
  QProg prog;
  QGate untranslatable = RX(0, 0.1);
  untranslatable.set_gate_type(GateType::U3);  // rewritten in place: too few parameters
  prog.append_gate(H(0)).append_gate(untranslatable);
  const std::string name = prog.name();
  // The error is raised although H(0) comes first and is valid. The checks after it make sure that
  // neither the operations nor the name were touched before the failure.
  EXPECT_THROW(prog.fusion(), std::runtime_error);
  ASSERT_EQ(prog.operation_list().size(), 2u);
  EXPECT_EQ(prog.name(), name);
  EXPECT_EQ(std::get<QGate>(prog.operation_list()[0]), H(0));
}

// ------------------------------------------------------------------ block fusion

class BlockFusionRandom : public ::testing::TestWithParam<int> {};

TEST_P(BlockFusionRandom, BlockedProgramActsAsTheOriginal) {
  const int n = GetParam();
  const size_t qubits = 5;
  std::mt19937 rng(99 + static_cast<unsigned>(n));
  for (int trial = 0; trial < 30; ++trial) {
    QProg prog;
    QCircuit nested;
    for (int i = 0; i < 10; ++i) prog.append_gate(random_gate(rng, qubits, true));
    for (int i = 0; i < 4; ++i) nested.append_gate(random_gate(rng, qubits, true));
    // The nested circuit carries a dagger mark, so collecting must look inside it and take its
    // gates inverted.
    nested.dagger_in_place();
    prog.append_circuit(nested);
    for (int i = 0; i < 10; ++i) prog.append_gate(random_gate(rng, qubits, true));
    const QProg blocked = prog.collect_nq_blocks(n);
    // Every block becomes a matrix gate, also one that holds a single named gate. This holds for
    // block size 1 as well, where two-qubit gates still need an ORACLE.
    for (const auto& g : gates_of(blocked))
      EXPECT_TRUE(g.gate_type() == GateType::U4 || g.gate_type() == GateType::ORACLE);
    expect_same_unitary(unitary(gates_of(blocked), qubits), unitary(gates_of(prog), qubits));
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, BlockFusionRandom, ::testing::Values(1, 2, 3, 4));

TEST(BlockFusion, LayerOfHadamards) {
  QProg prog;
  for (size_t q = 0; q < 4; ++q) prog.append_gate(H(q));
  const auto one = gates_of(prog.collect_nq_blocks(4));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].target_qubits(), (std::vector<size_t>{0, 1, 2, 3}));
  expect_same_unitary(one[0].matrix(true), unitary(gates_of(prog), 4));

  // With two qubits per block the four gates split into neighbouring pairs, and the blocks come
  // out in ascending qubit order.
  const auto two = gates_of(prog.collect_nq_blocks(2));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].target_qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(two[1].target_qubits(), (std::vector<size_t>{2, 3}));
}

TEST(BlockFusion, SingleGates) {
  QProg lone;
  lone.append_gate(RY(3, 0.4));
  auto g = gates_of(lone.collect_nq_blocks(4));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].gate_type(), GateType::U4);
  EXPECT_EQ(g[0].target_qubits(), (std::vector<size_t>{3}));
  expect_same_unitary(g[0].matrix(), RY(3, 0.4).matrix());

  QProg cnot;
  cnot.append_gate(CNOT(0, 1));
  g = gates_of(cnot.collect_nq_blocks(4));
  ASSERT_EQ(g.size(), 1u);
  // The control is qubit 0, which is bit 0. Index 1 means that only the control is set, and
  // flipping the target leads to index 3.
  EXPECT_EQ(std::abs(g[0].matrix(true)(3, 1)), 1.0);

  QProg reversed;
  reversed.append_gate(CNOT(2, 0));
  g = gates_of(reversed.collect_nq_blocks(4));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].target_qubits(), (std::vector<size_t>{0, 2}));
  // Targets are sorted to {0, 2}, so the control on qubit 2 is now bit 1 and the entry moves to
  // column 2. Keeping the gate's own order here would leave it in column 1.
  EXPECT_EQ(std::abs(g[0].matrix(true)(3, 2)), 1.0);
}

// The limit of one qubit cannot split a two-qubit gate. The pair forms a block anyway, and the
// next gate on the same two qubits joins it.
TEST(BlockFusion, SamePairAlwaysSharesABlock) {
  QProg prog;
  prog.append_gate(CNOT(0, 1)).append_gate(CZ(0, 1));
  const auto g = gates_of(prog.collect_nq_blocks(1));
  ASSERT_EQ(g.size(), 1u);
  expect_same_unitary(g[0].matrix(true), CZ(0, 1).matrix(true) * CNOT(0, 1).matrix(true));
}

TEST(BlockFusion, BarriersVanishMeasurementsFollow) {
  QProg prog;
  prog.append_measure(QMeasure(Qubit(2), CBit(2)));
  prog.append_gate(H(0)).append_gate(QGate(GateType::BARRIER, {0, 1}, {})).append_gate(CNOT(0, 1));
  prog.append_measure(QMeasure(Qubit(0), CBit(0)));
  // Vanishing gates after a measurement of their qubits change nothing.
  prog.append_gate(QGate(GateType::BARRIER, {0, 2}, {})).append_gate(ECHO(0)).append_gate(IDLE(2, 5));
  QProg nested;
  nested.append_measure(QMeasure(Qubit(1), CBit(1)));
  prog.append_prog(nested);
  const QProg blocked = prog.collect_nq_blocks(4);
  std::vector<size_t> kinds;
  for (const auto& op : blocked.operation_list()) kinds.push_back(op.index());
  // H and CNOT form one block across the barrier, followed by the three measurements in program
  // order. The measurement of qubit 2 came first in the program but now stands behind the block,
  // which is harmless because no block gate touches that qubit.
  EXPECT_EQ(kinds, (std::vector<size_t>{0, 3, 3, 3}));
  EXPECT_EQ(std::get<QMeasure>(blocked.operation_list()[3]).get_qubit(), 1u);

  QProg measures_only;
  measures_only.append_measure(QMeasure(Qubit(0), CBit(0)));
  EXPECT_EQ(measures_only.collect_nq_blocks(4).operation_list().size(), 1u);
}

// Programs whose meaning would change when measurements move behind every block, or
// whose noise and branches would be dropped, are refused instead.
TEST(BlockFusion, Refusals) {
  // Returns the error text, or "no error" if nothing was thrown, so a refusal that does not happen
  // shows up as a plain string mismatch. Exceptions of other types pass through and fail the test.
  auto message_of = [](const QProg& p) {
    try {
      p.collect_nq_blocks(4);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  QProg toffoli;
  toffoli.append_gate(TOFFOLI(0, 1, 2));
  EXPECT_EQ(message_of(toffoli), "QProg::collect_nq_blocks not support circuits with more than two qubits: "
                                 "QGate(X, targets=[2], controls=[0, 1])");

  QProg noisy;
  noisy.append_gate(H(0)).append_karus(Karus({0}, {{1, 0, 0, 1}}));
  EXPECT_EQ(message_of(noisy), "QProg::collect_nq_blocks not support noise nodes");

  auto node = std::make_shared<QIFNode>();
  node->cbits = {0};
  node->nodes = {H(1)};
  QProg branching;
  branching.append_prog(QProg::from_qprog_qifnode(node));
  EXPECT_EQ(message_of(branching), "QProg::collect_nq_blocks not support branch or loop programs");

  // Moved behind the block, the measurement would read the qubit after X has flipped it and report
  // the opposite value. The check is made per qubit, so the message names the one concerned.
  QProg mid_measure;
  mid_measure.append_measure(QMeasure(Qubit(0), CBit(0)));
  mid_measure.append_gate(X(0));
  EXPECT_EQ(message_of(mid_measure), "QProg::collect_nq_blocks not support gates after a measurement of qubit 0");
}

TEST(BlockFusion, OracleChecks) {
  std::vector<QGate> gates{H(0)};
  std::vector<size_t> repeated{1, 1};
  std::vector<std::complex<double>> state(4);
  std::unordered_map<int, int> local{{0, 0}};
  // The two helpers refuse input with unrelated exception types. runtime_error and
  // invalid_argument do not derive from each other, so a handler for one does not catch the other.
  EXPECT_THROW(QProg::get_circuit_state(state, gates, {0}, local), std::runtime_error);
  std::vector<QGate> none;
  EXPECT_THROW(QProg::generate_operation_oracle(none, repeated), std::invalid_argument);
}
