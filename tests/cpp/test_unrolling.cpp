// Unrolling of wide gates (DAG and plain-circuit forms) and the linear-depth
// multi-controlled construction: every output is compared with the gate's own
// controlled matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "Core/Core.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LinearDepthDecomposition.h"
#include "gate_unitary.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using Eigen::MatrixXcd;

namespace {

const double kPi = 3.14159265358979323846;

// Matrix of a gate over qubits 0..n-1 through an ORACLE on its sorted qubits.
MatrixXcd reference(const QGate& g, int n) {
  // The oracle sits on the qubits in ascending order, so this works only because matrix(true)
  // indexes its basis in that same order, however the gate lists its operands. CNOT(3, 1) from the
  // first test relies on it.
  std::vector<size_t> q = g.qubits();
  std::sort(q.begin(), q.end());
  return unitary_of(std::vector<QGate>{QOracle(q, g.matrix(true))}, n);
}

void expect_narrow(const std::vector<QGate>& gates) {
  for (const auto& g : gates) EXPECT_LE(g.qubits_num(), 2u) << g.name();
}

std::vector<QGate> unroll_dag(const QGate& g) {
  QCircuit c;
  c.append_gate(g);
  DAGQCircuit dag = dag_from_qcircuit(c);
  // This overload rewrites the DAG in place, while the circuit overload in unroll_plain returns a
  // new circuit and leaves its argument alone.
  unroll_quantum_circuit(dag);
  return dag.gate_list();
}

std::vector<QGate> unroll_plain(const QGate& g) {
  QCircuit c;
  c.append_gate(g);
  return unroll_quantum_circuit(c).gate_operations();
}

std::vector<QGate> kinds_on(size_t a, size_t b) {
  // Angles within one gate differ, so exchanging two of them would change the matrix. The caller
  // passes a = 3 and b = 1, which also covers operands that are not in ascending order.
  return {X(a),          Z(a),          P(a, 0.4),       RX(a, 0.3),      RY(a, -0.7),   RZ(a, 1.1),
          H(a),          T(a),          S(a),            U3(a, 0.1, 0.2, 0.3),           U4(a, 0.5, 0.1, 0.2, 0.3),
          CNOT(a, b),    CZ(a, b),      CP(a, b, 0.6),   CU(a, b, 0.2, 0.3, 0.4, 0.5),   RXX(a, b, 0.3),
          RYY(a, b, 0.4), RZZ(a, b, 0.5), RZX(a, b, 0.6), SWAP(a, b),     ISWAP(a, b),   SQISWAP(a, b),
          MS(a, b)};
}

}  // namespace

TEST(Unrolling, EveryKindWithExtraControlsBothForms) {
  for (int extra = 0; extra <= 2; ++extra)
    for (bool dag : {false, true})
      for (QGate g : kinds_on(3, 1)) {
        std::vector<size_t> controls;
        // The added controls are none, {0} or {0, 2}, which keeps them apart from the operands 3
        // and 1.
        for (int k = 0; k < extra; ++k) controls.push_back(k == 0 ? 0 : 2);
        // Only gates on three or more qubits are compared: X enters with two added controls (1 + 2
        // = 3), CNOT already with one (2 + 1 = 3).
        if (g.qubits_num() + controls.size() < 3) continue;
        g = g.control(controls);
        if (dag) g.dagger_in_place();
        // Taken after control() and the dagger, so the reference contains both. The entrywise
        // comparisons below forgive no global phase: a result off by a factor e^{ia} fails.
        const MatrixXcd expect = reference(g, 4);
        SCOPED_TRACE(g.name() + " controls " + std::to_string(extra) + (dag ? " dagger" : ""));
        const auto d = unroll_dag(g);
        expect_narrow(d);
        EXPECT_LE((unitary_of(d, 4) - expect).cwiseAbs().maxCoeff(), 1e-9);
        const auto p = unroll_plain(g);
        expect_narrow(p);
        EXPECT_LE((unitary_of(p, 4) - expect).cwiseAbs().maxCoeff(), 1e-9);
      }
}

TEST(Unrolling, OraclesToffoliAndThePhaseFixture) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g;
  MatrixXcd z(8, 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) z(i, j) = cd(g(rng), g(rng));
  // The Q factor of a random complex matrix is unitary and has no symmetry to hide behind, so a
  // mistaken order of the qubits {2, 0, 1} shows up in the entries. The fixed seed keeps the
  // matrix the same from run to run.
  const MatrixXcd u = Eigen::HouseholderQR<MatrixXcd>(z).householderQ();
  for (bool dag : {false, true}) {
    QGate oracle = QOracle({2, 0, 1}, u);
    if (dag) oracle.dagger_in_place();
    EXPECT_LE((unitary_of(unroll_dag(oracle), 3) - reference(oracle, 3)).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LE((unitary_of(unroll_plain(oracle), 3) - reference(oracle, 3)).cwiseAbs().maxCoeff(), 1e-9);
  }
  // A pure phase on two targets under one control is a phase on the control.
  const QGate phased = QOracle({1, 2}, std::exp(cd(0, 0.5)) * MatrixXcd::Identity(4, 4)).control({0});
  EXPECT_LE((unitary_of(unroll_dag(phased), 3) - unitary_of(std::vector<QGate>{P(0, 0.5)}, 3)).cwiseAbs().maxCoeff(),
            1e-12);

  const QGate toffoli = QGateImplementation::getInstance().implement(GateType::TOFFOLI, {0, 1, 2}, {}, {});
  for (const auto& gates : {unroll_dag(toffoli), unroll_plain(toffoli)}) {
    // Six of the fifteen gates are the CNOTs listed below, which leaves nine of other kinds.
    ASSERT_EQ(gates.size(), 15u);
    std::vector<std::vector<size_t>> pairs;
    for (const auto& h : gates)
      if (h.gate_type() == GateType::CNOT) pairs.push_back(h.target_qubits());
    // For a CNOT target_qubits() holds both operands. Each pair occurs twice and the CNOTs alone
    // would cancel to the identity, so the gates between them carry the whole effect.
    EXPECT_EQ(pairs, (std::vector<std::vector<size_t>>{{1, 2}, {0, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 1}}));
    EXPECT_LE((unitary_of(gates, 3) - reference(toffoli, 3)).cwiseAbs().maxCoeff(), 1e-12);
  }
  const QGate wide_toffoli = toffoli.control({3});
  EXPECT_LE((unitary_of(unroll_dag(wide_toffoli), 4) - reference(wide_toffoli, 4)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(Unrolling, PinnedRzzSequenceAndItsMirror) {
  const QGate g = RZZ(1, 2, 0.7).control({0});
  const auto gates = unroll_dag(g);
  ASSERT_EQ(gates.size(), 31u);
  // Index 15 is the middle of 31, with fifteen gates on either side, the length of one unrolled
  // Toffoli. The rotation there keeps qubit 0 as its control.
  EXPECT_EQ(gates[15].gate_type(), GateType::RZ);
  EXPECT_EQ(gates[15].control_qubits(), std::vector<size_t>{0});
  const auto mirror = unroll_dag(g.dagger());
  ASSERT_EQ(mirror.size(), 31u);
  // The inverse of a product is the inverses in reverse order: gate 0 pairs with gate 30, and the
  // middle gate 15 with itself.
  for (size_t i = 0; i < 31; ++i) EXPECT_EQ(mirror[i], gates[30 - i].dagger());
}

TEST(Unrolling, FailureLeavesTheDagUnchanged) {
  QCircuit c;
  // A gate that unrolls normally comes first, so the failure strikes when there is already
  // something that could have been replaced.
  c.append_gate(X(2).control({0, 1}));
  QGate broken = RZ(2, 0.1).control({0, 1});
  broken.set_parameters({std::nan("")});  // a NaN angle can no longer be built, only written in place
  c.append_gate(broken);
  DAGQCircuit dag = dag_from_qcircuit(c);
  // Compares kinds and qubits but not angles: NaN is unequal to itself, so a comparison with
  // parameters would fail even on an untouched DAG.
  auto kinds = [](const DAGQCircuit& d) {
    std::vector<std::pair<GateType, std::vector<size_t>>> out;
    for (const auto& g : d.gate_list()) out.emplace_back(g.gate_type(), g.qubits());
    return out;
  };
  const auto before = kinds(dag);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_THROW(unroll_quantum_circuit(dag), std::invalid_argument);
  EXPECT_EQ(kinds(dag), before);

  DAGQCircuit empty = dag_from_qcircuit(QCircuit());
  EXPECT_NO_THROW(unroll_quantum_circuit(empty));
}

TEST(Unrolling, PlainCircuitMarksAreAppliedOnce) {
  QCircuit c;
  c.append_gate(RY(2, 0.3).control({0, 1})).append_gate(H(0));
  c.dagger_in_place();
  const QCircuit out = unroll_quantum_circuit(c);
  EXPECT_EQ(out.name(), c.name());
  // The dagger mark has to end up either in the gates or on the circuit. Applied in both places it
  // would cancel, giving the controlled RY(0.3) followed by H instead of H followed by the
  // controlled RY(-0.3).
  EXPECT_LE((unitary_of(out, 3) - unitary_of(c, 3)).cwiseAbs().maxCoeff(), 1e-12);

  QCircuit fenced;
  // A barrier spans three qubits yet has no matrix to decompose, so width alone must not send it
  // into unrolling.
  fenced.append_gate(QGateImplementation::getInstance().implement(GateType::BARRIER, {0, 1, 2}, {}, {}));
  const auto kept = unroll_quantum_circuit(fenced).gate_operations();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].gate_type(), GateType::BARRIER);
}

TEST(LinearDepth, CnUCountsAndExactness) {
  LinearDepthDecomposition ld;
  const Eigen::Matrix2cd u = U4(0, 0.3, 0.4, 0.5, 0.6).matrix();
  // The counts follow c(n) = 3c(n - 1) + 2 from c(2) = 1, that is 2 * 3^(n - 2) - 1: 5, 17, 53,
  // and 1457 at the eight qubits used below.
  const size_t counts[] = {1, 5, 17, 53};
  for (int n = 2; n <= 5; ++n) {
    std::vector<size_t> q;
    for (int k = 0; k < n; ++k) q.push_back(k);
    const auto gates = ld.CnU(q, u, false).gate_operations();
    EXPECT_EQ(gates.size(), counts[n - 2]);
    std::vector<size_t> controls(q.begin(), q.end() - 1);
    const QGate ref = QOracle({q.back()}, u).control(controls);
    EXPECT_LE((unitary_of(gates, n) - reference(ref, n)).cwiseAbs().maxCoeff(), 1e-12) << n;
  }
  // Eight qubits: the polynomial form instead of CnU's 1457 gates, still exact.
  const QGate wide = U4(7, 0.3, 0.4, 0.5, 0.6).control({0, 1, 2, 3, 4, 5, 6});
  const auto gates = ld.decompose(wide);
  EXPECT_LT(gates.size(), 1457u);
  EXPECT_LE((unitary_of(gates, 8) - reference(wide, 8)).cwiseAbs().maxCoeff(), 1e-9);
  // A root of a near-scalar matrix stays exact.
  const Eigen::Matrix2cd near = RZ(0, 1e-9).matrix();
  // The eigenvalues e^{+-0.5e-9 i} nearly coincide, which makes eigenvectors computed numerically
  // ill-conditioned. The bound of 1e-15 leaves room for only a few roundings in the square.
  const QGate r = root_matrix(1, 0, near, 2);
  const Eigen::Matrix2cd sq = r.matrix(false) * r.matrix(false);
  EXPECT_LE((sq - near).cwiseAbs().maxCoeff(), 1e-15);
}
