// Pre-translation of a DAG, translation of a DAG into a program, one-qubit run
// optimisation of a program and the chip instruction list.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Core.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/PreTranslation.h"
#include "gate_matrices.h"

using namespace Tarvex3;
using Eigen::MatrixXcd;
using G = GateType;
using CzMap = std::map<std::pair<size_t, size_t>, std::pair<double, double>>;

namespace {

// The phase is read at the largest entry of b, which keeps the division away from zero, and is
// then scaled to modulus 1, so that only a phase is forgiven and never a change of size. With a =
// i*b the phase is i and the result 0; with a = 2*b the phase is 1 and the result is b's largest
// modulus.
double distance_up_to_phase(const MatrixXcd& a, const MatrixXcd& b) {
  Eigen::Index r, c;
  b.cwiseAbs().maxCoeff(&r, &c);
  const std::complex<double> phase = a(r, c) / b(r, c);
  return (a - (phase / std::abs(phase)) * b).cwiseAbs().maxCoeff();
}

// The classical bit index travels as the gate's single double parameter, so measure(1, 2) is qubit
// 1 into bit 2. This is the form a DAG takes; operate turns it into a QMeasure node.
QGate measure(size_t q, size_t c) { return QGate(G::MEASURE, {q}, {double(c)}); }

// Operations that are not a QGate, QMeasure nodes among them, drop out without notice. Tests that
// care about measurements therefore also look at operation_list() itself.
std::vector<QGate> gates_of(const QProg& p) {
  std::vector<QGate> out;
  for (const QProgOperation& op : p.operation_list())
    if (const auto* g = std::get_if<QGate>(&op)) out.push_back(*g);
  return out;
}

// Kind, qubits, parameters and dagger flag: what makes two gate sequences the same.
std::string describe(const std::vector<QGate>& gates) {
  std::string s;
  for (const QGate& g : gates) {
    s += g.name() + (g.is_dagger() ? "+" : "") + "(";
    for (size_t q : g.qubits()) s += std::to_string(q) + ",";
    // std::to_string prints six decimals, so angles that differ by less than about 1e-6 can
    // describe the same. Tests that need finer agreement compare matrices instead.
    for (double p : g.parameters()) s += std::to_string(p) + ",";
    s += ") ";
  }
  return s;
}

bool in_basis(const QGate& g, const std::vector<G>& basis) {
  return std::find(basis.begin(), basis.end(), g.gate_type()) != basis.end();
}

// Gates enter the DAG in list order, and the result is read back from the same DAG, which
// pre_handle rewrites in place.
std::vector<QGate> pre_handled(const std::vector<QGate>& gates) {
  DAGQCircuit dag;
  for (const QGate& g : gates) dag.add_vertex(g);
  pre_handle(dag);
  return dag.gate_list();
}

// --------------------------------------------------------------------- pre_handle

// Controlled outputs must equal the controlled source exactly: a rule that is right only
// up to a phase would otherwise leave a relative phase on the controls.
TEST(PreHandle, TranslatedGatesKeepControlsDaggerAndPhase) {
  // The cases mix one and two controls, daggers and swapped operands, and stay on qubits 0 to 2,
  // because both matrices are built for three qubits. A case on a higher qubit needs a larger size
  // there.
  const std::vector<QGate> cases{
      SWAP(0, 1).control({2}),
      SWAP(0, 1).dagger(),
      RXX(0, 1, 0.7).control({2}).dagger(),
      U3(0, 0.3, 0.4, 0.5).control({1, 2}).dagger(),
      RPHI(0, 4.0, 0.3).control({1}),
      RPHI(0, 4.0, 0.3).control({1, 2}).dagger(),
      MS(0, 1).control({2}),
      SQISWAP(0, 1).control({2}),
      SQISWAP(1, 0).dagger().control({2}),
  };
  for (const QGate& source : cases) {
    const std::vector<QGate> out = pre_handled({source});
    for (const QGate& g : out) EXPECT_TRUE(in_basis(g, pre_handle_basis())) << source.name() << " gave " << g.name();
    // Only an uncontrolled source may differ by a global phase; with controls the plain entrywise
    // difference has to vanish.
    const MatrixXcd want = embed(source, 3), got = product(out, 3);
    if (source.control_qubits().empty())
      EXPECT_LT(distance_up_to_phase(got, want), 1e-9) << describe({source});
    else
      EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-9) << describe({source});
  }
}

// Each gate is rewritten independently of its neighbours, so cutting the input anywhere must not
// change the result. Two separate runs joined end to end therefore serve as the reference for one
// large run.
TEST(PreHandle, ChunkedOutputMatchesSerial) {
  std::vector<QGate> gates;
  // Four gates are added per pass, so the loop ends after 501 passes with 2004 gates, and the
  // erase below trims them to 2001. The angle 0.1 * i grows with every pass, so RXX gates that
  // come out in the wrong order show up in the description.
  for (size_t i = 0; gates.size() < 2001; ++i) {
    const size_t a = i % 3, b = (i + 1) % 3;
    gates.push_back(SWAP(a, b));
    gates.push_back(H(a));
    gates.push_back(RXX(a, b, 0.1 * double(i)).dagger());
    gates.push_back(RPHI(b, 0.2, 0.1).control({a}));
  }
  gates.erase(gates.begin() + 2001, gates.end());
  for (size_t n : {2000, 2001}) {
    const std::vector<QGate> input(gates.begin(), gates.begin() + n);
    // Serial reference: the same gates in two smaller runs.
    std::vector<QGate> serial = pre_handled(std::vector<QGate>(input.begin(), input.begin() + 1000));
    // This second run holds 1000 gates for n = 2000 and 1001 for n = 2001.
    const std::vector<QGate> rest = pre_handled(std::vector<QGate>(input.begin() + 1000, input.end()));
    serial.insert(serial.end(), rest.begin(), rest.end());

    DAGQCircuit dag;
    for (const QGate& g : input) dag.add_vertex(g);
    pre_handle(dag);
    EXPECT_EQ(describe(dag.gate_list()), describe(serial)) << n;
    // Node ids have to come out as 0, 1, 2 and so on without gaps, in the order nodes() gives
    // them, even when the output was put together from several pieces.
    const std::vector<int> nodes = dag.nodes();
    for (size_t k = 0; k < nodes.size(); ++k) ASSERT_EQ(nodes[k], int(k));
  }
}

TEST(PreHandle, EmptyAndUnreachable) {
  DAGQCircuit empty;
  pre_handle(empty);
  EXPECT_TRUE(empty.gate_list().empty());

  // SWAP has a rule and ECHO does not. The call has to throw with both gates still in the DAG, so
  // a SWAP already translated may not be written back before the whole list has succeeded.
  DAGQCircuit dag;
  dag.add_vertex(SWAP(0, 1));
  dag.add_vertex(ECHO(0));
  EXPECT_THROW(pre_handle(dag), std::runtime_error);
  EXPECT_EQ(describe(dag.gate_list()), describe({SWAP(0, 1), ECHO(0)}));
}

// ------------------------------------------------------- operate into a program

TEST(OperateIntoProgram, TranslatesWideGatesOnly) {
  // H is not in the basis below and still comes out as H, because operate translates just the
  // gates on more than one qubit and hands one-qubit gates on.
  const BasicTranslationPass pass("t", 0);
  DAGQCircuit dag;
  for (const QGate& g : {H(0), CNOT(0, 1), CNOT(1, 0).dagger(), measure(1, 2)}) dag.add_vertex(g);
  const std::string before = describe(dag.gate_list());
  // The basis is an in-out argument: operate appends MEASURE and BARRIER to it, so this vector
  // must not be const and grows during the call.
  std::vector<G> basis{G::CZ, G::RZ, G::X1};
  QProg prog;
  // A gate already in the program must stay in front, which shows that operate appends rather than
  // replaces.
  prog.append_gate(X(2));
  pass.operate(dag, prog, basis);

  EXPECT_EQ(basis, (std::vector<G>{G::CZ, G::RZ, G::X1, G::MEASURE, G::BARRIER}));
  EXPECT_EQ(describe(dag.gate_list()), before);
  // The expected gates come from the same rule search, run with the basis as operate left it. The
  // count of 7 pins the rule that is chosen for CNOT with CZ, RZ and X1.
  const std::vector<QGate> cnot = BasicTranslationPass::translate_gate(CNOT(0, 1), pass.library().basic_search({G::CNOT}, basis));
  ASSERT_EQ(cnot.size(), 7u);
  const std::vector<QGate> daggered =
      BasicTranslationPass::translate_gate(CNOT(1, 0).dagger(), pass.library().basic_search({G::CNOT}, basis));
  std::vector<QGate> want{X(2), H(0)};
  want.insert(want.end(), cnot.begin(), cnot.end());
  want.insert(want.end(), daggered.begin(), daggered.end());
  EXPECT_EQ(describe(gates_of(prog)), describe(want));
  // The extra operation is the measurement, which gates_of leaves out.
  ASSERT_EQ(prog.operation_list().size(), want.size() + 1);
  const auto& m = std::get<QMeasure>(prog.operation_list().back());
  EXPECT_EQ(m.get_qubit(), 1u);
  EXPECT_EQ(m.get_cbit().index, 2u);

  // With an empty basis operate does nothing at all: no gate is appended, and not even MEASURE and
  // BARRIER are added to the vector.
  std::vector<G> none;
  pass.operate(dag, prog, none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(prog.operation_list().size(), want.size() + 1);
}

TEST(MergeAndTranslate, AnEmptyBasisPassesEveryGateOnUnchanged) {
  const BasicTranslationPass pass("t", 0);
  std::vector<QGate> gates{H(0), measure(0, 1), CNOT(0, 1)};
  std::unordered_set<G> types{G::H, G::MEASURE, G::CNOT};
  const std::vector<G> none;
  QProg out;
  // Unlike operate, which appends nothing for an empty basis, this call copies the gates through
  // as they are.
  pass.merage_and_translation(gates, out, types, 1, 0, 1, none);
  EXPECT_EQ(describe(gates_of(out)), describe(gates));  // the Measure gate stays a gate node
  // Appended by anyone else, a Measure gate is refused: a simulator would measure nothing.
  EXPECT_THROW(QProg().append_gate(measure(0, 0)), std::invalid_argument);
}

TEST(OperateIntoProgram, ChunkedMatchesDirect) {
  const BasicTranslationPass pass("t", 0);
  std::vector<QGate> gates;
  // The pattern repeats as CNOT, T, measure, giving 667 of each. The two CNOT qubits differ
  // because i % 4 and (i + 1) % 4 are never equal; for i = 3 the gate is CNOT(3, 0).
  for (size_t i = 0; i < 2001; ++i) gates.push_back(i % 3 == 0 ? CNOT(i % 4, (i + 1) % 4) : (i % 3 == 1 ? T(i % 4) : measure(i % 4, i)));
  // The basis is built anew inside each run, since operate extends the vector it is given and a
  // shared one would carry the additions into the next run.
  auto run = [&](size_t begin, size_t end, QProg& prog) {
    DAGQCircuit dag;
    for (size_t i = begin; i < end; ++i) dag.add_vertex(gates[i]);
    std::vector<G> basis{G::CZ, G::H, G::T, G::RZ, G::X1};
    pass.operate(dag, prog, basis);
  };
  QProg chunked, direct;
  run(0, 2001, chunked);
  run(0, 1000, direct);
  run(1000, 2001, direct);
  EXPECT_EQ(describe(gates_of(chunked)), describe(gates_of(direct)));
  // The descriptions above cover gates only, so the total size is what reveals a lost or doubled
  // measurement.
  EXPECT_EQ(chunked.operation_list().size(), direct.operation_list().size());
}

// ----------------------------------------------------------- one-qubit runs

TEST(OptimizationQ1, RunsBecomeOneTranslatedGateEach) {
  const BasicTranslationPass pass("t", 0);
  QProg prog;
  // The CNOT splits the runs on qubit 0 into H T and X, while H H S RY forms one run on qubit 1
  // and the tiny RZ stands alone on qubit 2.
  for (const QGate& g : {H(0), T(0), CNOT(0, 1), H(1), H(1), RZ(2, 1e-9), X(0), S(1), RY(1, 0.2).dagger()})
    prog.append_gate(g);
  prog.append_measure(QMeasure(Qubit(0), CBit(0)));
  prog.append_gate(X(0));
  // The copy has to be taken before the call, because the pass rewrites prog in place.
  const std::vector<QGate> input = gates_of(prog);
  const std::vector<G> basis{G::RZ, G::X1, G::CZ};
  pass.optimization_q1_gate(prog, basis);

  const std::vector<QGate> out = gates_of(prog);
  // The tolerance is tight enough to notice a dropped RZ(2, 1e-9), which would shift entries by an
  // amount of the order of 1e-9. The product does not see the measurement, and the two X gates
  // around it cancel, so positions are checked separately below.
  EXPECT_LT(distance_up_to_phase(product(out, 3), product(input, 3)), 1e-12);
  size_t cnot = 0, measured = 0, rz_on_2 = 0;
  for (size_t i = 0; i < prog.operation_list().size(); ++i) {
    const QProgOperation& op = prog.operation_list()[i];
    if (std::holds_alternative<QMeasure>(op)) measured = i;
    if (const auto* g = std::get_if<QGate>(&op)) {
      // CNOT is exempt from the basis check: the pass rewrites one-qubit runs and leaves wider
      // gates alone.
      if (g->gate_type() == G::CNOT) cnot = i;
      else EXPECT_TRUE(in_basis(*g, basis)) << g->name();
      if (g->qubits()[0] == 2) ++rz_on_2;
    }
  }
  // H T on qubit 0 before the CNOT; X(0) before the measurement; a tiny rotation survives.
  EXPECT_GT(cnot, 0u);
  EXPECT_GT(measured, cnot + 1);
  EXPECT_EQ(rz_on_2, 1u);
}

TEST(OptimizationQ1, IdentityRunsVanishAndNonUnitaryGatesEndRuns) {
  const BasicTranslationPass pass("t", 0);
  QProg prog;
  prog.append_gate(H(0)).append_gate(H(0)).append_gate(X(1)).append_gate(X(1));
  pass.optimization_q1_gate(prog, {G::U4});
  EXPECT_TRUE(prog.operation_list().empty());

  // The barrier ends the first run, so the two H gates cannot cancel as they did above. Each
  // becomes its own U4, with the barrier still between them.
  QProg barrier;
  barrier.append_gate(H(0)).append_gate(QGate(G::BARRIER, {0}, {})).append_gate(H(0));
  pass.optimization_q1_gate(barrier, {G::U4});
  EXPECT_EQ(describe(gates_of(barrier)).substr(0, 2), "U4");
  ASSERT_EQ(barrier.operation_list().size(), 3u);
  EXPECT_EQ(std::get<QGate>(barrier.operation_list()[1]).gate_type(), G::BARRIER);
}

TEST(OptimizationQ1, RefusalsLeaveTheProgramAlone) {
  const BasicTranslationPass pass("t", 0);
  QCircuit c;
  c.append_gate(H(0));
  QProg nested;
  // A nested circuit is refused with invalid_argument, while a basis with no one-qubit gate to
  // build from, such as CNOT alone, gives runtime_error. In both cases the program keeps its
  // operations.
  nested.append_gate(H(0)).append_circuit(c);
  EXPECT_THROW(pass.optimization_q1_gate(nested, {G::U4}), std::invalid_argument);
  QProg plain;
  plain.append_gate(H(0)).append_gate(T(0));
  EXPECT_THROW(pass.optimization_q1_gate(plain, {G::CNOT}), std::runtime_error);
  EXPECT_EQ(nested.operation_list().size(), 2u);
  EXPECT_EQ(describe(gates_of(plain)), describe({H(0), T(0)}));
}

// ------------------------------------------------------------- chip JSON

struct ChipRun {
  // out receives the translated program and chip_out its lowered form, which holds RPHI and CZ
  // gates only.
  QProg out, chip_out;
  std::unordered_set<G> types;
  std::string json;
};

ChipRun chip_json(std::vector<QGate> gates, const std::vector<G>& basis, int level, const CzMap& comp = {},
                  bool has_comp = false) {
  static const BasicTranslationPass pass("t", 0);
  ChipRun r;
  // The pass expects the caller to supply the largest qubit index and a count of wide gates, so
  // both are derived here from the gates.
  size_t max_qubit = 0, heavy = 0;
  for (const QGate& g : gates) {
    r.types.insert(g.gate_type());
    for (size_t q : g.qubits()) max_qubit = std::max(max_qubit, q);
    // The count relies on the order of the GateType enumerators: every kind from CU onwards is
    // included.
    heavy += int(g.gate_type()) >= int(G::CU);
  }
  // The numbers 30, 40, 10 and 0 must agree with the ChipBackend built in
  // LoweringMatchesTheTranslation, which lists them in the order 10, 0, 30, 40.
  r.json = pass.merage_and_translation_to_json(gates, r.out, r.chip_out, r.types, max_qubit, heavy, level, basis,
                                               comp, has_comp, 30, 40, 10, 0, {});
  return r;
}

const std::vector<G> kChip{G::RPHI, G::RZ, G::CZ};

TEST(ChipJson, ModesAndEdgeCases) {
  // An empty basis is not an error here: the JSON is the empty string, and nothing is written to
  // the program.
  ChipRun none = chip_json({H(0)}, {}, 1);
  EXPECT_EQ(none.json, "");
  EXPECT_TRUE(none.out.operation_list().empty());
  EXPECT_EQ(none.types.size(), 1u);

  // RZ is in the basis, yet a lone RZ still becomes a U3, with first angle 0. As a pure Z rotation
  // it yields no pulse, so the list holds just the closing Measure entry with no qubits.
  ChipRun lone = chip_json({RZ(0, 0.4)}, kChip, 0);
  const std::vector<QGate> u3 = gates_of(lone.out);
  ASSERT_EQ(u3.size(), 1u);
  EXPECT_EQ(u3[0].gate_type(), G::U3);
  EXPECT_NEAR(u3[0].parameters()[0], 0.0, 1e-12);
  EXPECT_EQ(lone.json, "[{\"Measure\":[[],0]}]");

  ChipRun twice = chip_json({H(0), H(0)}, kChip, 1);
  EXPECT_TRUE(twice.out.operation_list().empty());
  EXPECT_EQ(twice.json, "[{\"Measure\":[[],0]}]");

  // The largest qubit index is checked, not trusted.
  std::vector<QGate> wide{CZ(0, 3)};
  // The call below states 1 as the largest index while the CZ reaches qubit 3.
  QProg out, chip_out;
  std::unordered_set<G> types{G::CZ};
  EXPECT_THROW(BasicTranslationPass("t", 0).merage_and_translation_to_json(wide, out, chip_out, types, 1, 0, 1, kChip,
                                                                           {}, false, 30, 40, 10, 0, {}),
               std::invalid_argument);

  try {
    // Compensation is switched on with an empty map, so the pair (0, 1) has no entry and the call
    // fails. The message is compared character for character.
    chip_json({CZ(0, 1)}, kChip, 0, {}, true);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invaild compensate qubit pair 0, 1");
  }
}

// The chip list must be the translated program up to the Z phases left on the qubits'
// frames: chip * out^dagger is diagonal. Daggered inputs and rule outputs included.
TEST(ChipJson, LoweringMatchesTheTranslation) {
  const std::vector<QGate> input{H(0), CNOT(0, 1), CNOT(1, 0).dagger(), RY(1, 0.3), U3(0, 0.1, 0.2, 0.3).dagger(),
                                 CZ(0, 1), RX(1, 0.8)};
  for (int level : {0, 1}) {
    ChipRun r = chip_json(input, kChip, level);
    const MatrixXcd out = product(gates_of(r.out), 2), chip = product(gates_of(r.chip_out), 2);
    EXPECT_LT(distance_up_to_phase(out, product(input, 2)), 1e-9) << level;
    // If chip equals D * out for a diagonal D, this product is D itself, because out is unitary.
    // Subtracting the diagonal then leaves only what the phase frames cannot explain.
    const MatrixXcd d = chip * out.adjoint();
    EXPECT_LT((d - MatrixXcd(d.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), 1e-9) << level;
    for (const QGate& g : gates_of(r.chip_out)) EXPECT_TRUE(g.gate_type() == G::RPHI || g.gate_type() == G::CZ);
    EXPECT_EQ(r.json, r.chip_out.to_instruction(ChipBackend{{}, {}, {}, {}, 10, 0, 30, 40}, 1, false));
  }
}

// The list holds RPHI and CZ pulses with Z rotations as frame phases, so a basis without
// both RPHI and RZ has no list: refused before anything changes, whatever the level.
TEST(ChipJson, ABasisWithoutRphiAndRzIsRefused) {
  const std::vector<std::vector<G>> bases = {
      {G::RPHI, G::CZ}, {G::RPHI, G::CZ, G::U3}, {G::RZ, G::X1, G::CZ}, {G::CZ, G::U3}, {G::RPHI}, {G::RZ}};
  const std::vector<QGate> input{H(0), CNOT(0, 1), measure(1, 0)};
  for (const std::vector<G>& basis : bases)
    for (int level : {0, 1}) {
      std::vector<QGate> gates = input;
      QProg out, chip_out;
      // One gate placed beforehand lets the size check below catch both an append and a clear.
      out.append_gate(X(3));
      std::unordered_set<G> types{G::H, G::CNOT, G::MEASURE};
      try {
        BasicTranslationPass("t", 0).merage_and_translation_to_json(gates, out, chip_out, types, 1, 0, level, basis,
                                                                    {}, false, 30, 40, 10, 0, {});
        ADD_FAILURE() << basis.size() << " kinds, level " << level;
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("holds both RPHI and RZ"), std::string::npos) << e.what();
      }
      EXPECT_EQ(out.operation_list().size(), 1u);
      EXPECT_TRUE(chip_out.operation_list().empty());
      EXPECT_EQ(types, (std::unordered_set<G>{G::H, G::CNOT, G::MEASURE}));
    }
}

// Runs are cut at chunk ends: 20000 gates fuse into one U3, 20001 into four chunks of
// 5001, 5001, 5001 and 4998.
TEST(ChipJson, LargeInputsSplitIntoFourChunks) {
  const double step = 1e-4;
  for (size_t n : {20000, 20001}) {
    ChipRun r = chip_json(std::vector<QGate>(n, RZ(0, step)), kChip, 1);
    const std::vector<QGate> out = gates_of(r.out);
    // A quarter of 20001 rounded up is 5001; three such chunks take 15003 gates and leave 4998 for
    // the last.
    const std::vector<size_t> counts = n == 20000 ? std::vector<size_t>{20000} : std::vector<size_t>{5001, 5001, 5001, 4998};
    ASSERT_EQ(out.size(), counts.size()) << n;
    // Each fused gate must equal one RZ of the summed angle: 2.0 for 20000 gates, 0.5001 for 5001
    // and 0.4998 for 4998. One gate too many or too few shifts the angle by 1e-4, far above the
    // tolerance.
    for (size_t k = 0; k < counts.size(); ++k)
      EXPECT_LT(distance_up_to_phase(out[k].matrix(true), RZ(0, step * double(counts[k])).matrix(true)), 1e-9);
  }
}

TEST(ChipJson, U3FromUnitaryDropsOnlyThePhase) {
  // RZ has zeros off the diagonal and X has zeros on it, so these two inputs test the cases where
  // some angles cannot be read from a zero entry.
  for (const QGate& g : {H(0), RZ(0, 0.3), X(0), RY(0, 2.0).dagger(), U3(0, 3.0, -1.0, 2.5)}) {
    const MatrixXcd m = g.matrix(true);
    const QGate u = u3_gate_from_unitary(0, Eigen::Matrix2cd(m));
    EXPECT_EQ(u.gate_type(), G::U3);
    EXPECT_LT(distance_up_to_phase(u.matrix(true), m), 1e-12) << g.name();
  }
}

}  // namespace
