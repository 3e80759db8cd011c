// Multi-controlled gates, multiplexors, diagonal gates and Shannon / cosine-sine
// synthesis: every result is checked against an independently built unitary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>

#include "Core/Core.h"
#include "gate_unitary.h"
#include "random_unitary.h"
#include "Core/Utilities/UnitaryEigen.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/MultiControlledDecomposition.h"
#include "Utils/UniformlyControlledGates.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using Eigen::Matrix2cd;
using Eigen::MatrixXcd;

namespace {

const double kPi = 3.14159265358979323846;
const cd iu(0, 1);



// The matrix of `u` (2^m x 2^m over `qubits`, entry k = bit k) on n qubits.
MatrixXcd embed(const MatrixXcd& u, const std::vector<size_t>& qubits, int n) {
  // Wrapping the matrix in a QOracle leaves the bit placement to unitary_of, so an expected matrix
  // for reordered qubits follows the same index convention as the circuits it is compared with.
  return unitary_of(std::vector<QGate>{QOracle(qubits, u)}, n);
}

// Target 2x2 matrix u applied when every control is 1.
MatrixXcd controlled(const Matrix2cd& u, const std::vector<size_t>& controls, size_t target, int n) {
  const size_t dim = size_t{1} << n;
  MatrixXcd m = MatrixXcd::Identity(dim, dim);
  // An empty control list leaves the mask at 0, so the test below passes for every index and the
  // result is plain u on the target.
  size_t cmask = 0;
  for (size_t c : controls) cmask |= size_t{1} << c;
  for (size_t i = 0; i < dim; ++i) {
    // Each pair of rows is visited once, from its member with target bit 0. With controls {0, 1},
    // target 2 and n = 3 the mask is 3, just i = 3 passes, j becomes 7, and u lands on rows and
    // columns 3 and 7 while the rest stays identity.
    if ((i & cmask) != cmask || ((i >> target) & 1)) continue;
    const size_t j = i | (size_t{1} << target);
    m(i, i) = u(0, 0);
    m(i, j) = u(0, 1);
    m(j, i) = u(1, 0);
    m(j, j) = u(1, 1);
  }
  return m;
}

// Largest modulus of an entrywise difference, so a global phase counts as an error here. Use
// dist_up_to_phase where a synthesis does not promise the phase.
double dist(const MatrixXcd& a, const MatrixXcd& b) { return (a - b).cwiseAbs().maxCoeff(); }
double dist_up_to_phase(const MatrixXcd& a, const MatrixXcd& b) {
  // If a = e^(i phi) b with b unitary, then b^H a is e^(i phi) times the identity, and its trace
  // divided by its modulus is exactly that phase.
  const cd t = (b.adjoint() * a).trace();
  // A zero trace carries no phase, so the factor falls back to 1 instead of dividing by zero.
  return dist(a, (std::abs(t) > 0 ? t / std::abs(t) : cd(1)) * b);
}

const Matrix2cd PX = (Matrix2cd() << 0, 1, 1, 0).finished();

// Text form used by the pinned gate lists: name, "+" for a dagger, then each qubit followed by a
// comma, as in "CNOT+(0,1,)". Angles are left out, so a test that cares about them has to read
// parameters() itself.
std::string describe(const QGate& g) {
  std::string s = g.name() + (g.is_dagger() ? "+" : "") + "(";
  for (size_t q : g.qubits()) s += std::to_string(q) + ",";
  return s + ")";
}
std::vector<std::string> describe(const std::vector<QGate>& gates) {
  std::vector<std::string> out;
  for (const auto& g : gates) out.push_back(describe(g));
  return out;
}

size_t count_two_qubit(const QCircuit& c) {
  size_t n = 0;
  // The comparison adds 0 or 1, and any gate on two qubits counts, not just CNOT.
  for (const auto& g : c.gate_operations()) n += g.qubits_num() == 2;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- multi-controlled X

TEST(MultiControlledX, ExactForAnyControlCountAndDagger) {
  // The input gate sits on qubit 0, which is also the target below. The pinned lists pass the same
  // X(0) with target 3 and get gates on 3, so the target argument decides where the result acts.
  const QGate x = X(0);
  for (int nc = 0; nc <= 5; ++nc)
    for (bool dag : {false, true}) {
      std::vector<size_t> controls;
      for (int k = 0; k < nc; ++k) controls.push_back(k + 1);
      const auto gates = mcx_decomposition(dag ? x.dagger() : x, controls, 0);
      // X is its own inverse, so the daggered and plain requests share one expected matrix. The
      // comparison has no phase allowance: a stray phase under the controls would be a real error
      // in a larger circuit.
      EXPECT_LE(dist(unitary_of(gates, nc + 1), controlled(PX, controls, 0, nc + 1)), 1e-12) << nc;
      if (nc == 2) EXPECT_EQ(gates.size(), 15u);
      if (nc == 3) EXPECT_EQ(gates.size(), 31u);
    }
}

TEST(MultiControlledX, PinnedSequences) {
  // With no controls X is written as H Z H, with P playing the part of Z.
  EXPECT_EQ(describe(mcx_decomposition(X(0), {}, 3)), (std::vector<std::string>{"H(3,)", "P(3,)", "H(3,)"}));
  // A phase gate is P(a) = e^(ia/2) RZ(a). Under a control the scalar e^(ia/2) becomes a phase on
  // the control qubit itself, hence the controlled RZ on (1, 3) followed by P on qubit 1. Controls
  // are listed before the target.
  EXPECT_EQ(describe(mcx_decomposition(X(0), {1}, 3)),
            (std::vector<std::string>{"H(3,)", "RZ(1,3,)", "P(1,)", "H(3,)"}));
  // Order matters here as well as content, since the V-chain test finds gates by their position in
  // this 15-gate pattern.
  const std::vector<std::string> toffoli = {"H(2,)",    "CNOT(1,2,)", "T+(2,)", "CNOT(0,2,)", "T(2,)",
                                            "CNOT(1,2,)", "T+(2,)",   "CNOT(0,2,)", "T(1,)",  "T(2,)",
                                            "H(2,)",    "CNOT(0,1,)", "T(0,)",  "T+(1,)",     "CNOT(0,1,)"};
  EXPECT_EQ(describe(mcx_decomposition(X(0), {0, 1}, 2)), toffoli);
  // The inverse of a product reverses the order and inverts each factor, so the last CNOT of the
  // list above comes first, daggered, and the opening H comes last.
  auto reversed = mcx_decomposition(X(0).dagger(), {0, 1}, 2);
  EXPECT_EQ(describe(reversed.back()), "H+(2,)");
  EXPECT_EQ(describe(reversed.front()), "CNOT+(0,1,)");
}

TEST(MultiControlledX, VChainBorrowsAndRestoresAncillas) {
  for (int n : {4, 5}) {
    std::vector<size_t> controls, ancillas;
    for (int k = 0; k < n; ++k) controls.push_back(k);
    // A chain over n controls takes n - 2 ancillas. For n = 4 the controls are 0 to 3, the
    // ancillas 4 and 5 and the target 6, which makes 2n - 1 = 7 qubits.
    for (int k = 0; k < n - 2; ++k) ancillas.push_back(n + k);
    const size_t target = 2 * n - 2;
    const QCircuit c = mcx_vchain_decomposition(n, controls, ancillas, target);
    const auto gates = c.gate_operations();
    // 68 gates for n = 4 and 88 for n = 5, so each further control costs 20 gates.
    EXPECT_EQ(gates.size(), static_cast<size_t>(20 * n - 12));
    // Exact on every ancilla state: the whole unitary is C^nX with identity on ancillas.
    EXPECT_LE(dist(unitary_of(gates, 2 * n - 1), controlled(PX, controls, target, 2 * n - 1)), 1e-12);
    if (n == 4) {
      // Head: the Toffoli on (c3, a1) into t, then the ladder step on a1.
      EXPECT_EQ(describe(gates[1]), "CNOT(5,6,)");
      // Gates 1 and 3 are the first two CNOTs of the pinned Toffoli pattern with its controls 0, 1
      // mapped to 3, 5 and its target to 6.
      EXPECT_EQ(describe(gates[3]), "CNOT(3,6,)");
      // The head takes positions 0 to 14, so the ladder starts at 15. Its step uses five gates
      // where a full Toffoli would use fifteen.
      EXPECT_EQ(describe(std::vector<QGate>(gates.begin() + 15, gates.begin() + 20)),
                (std::vector<std::string>{"H(5,)", "T(5,)", "CNOT(2,5,)", "T+(5,)", "CNOT(4,5,)"}));
    }
  }
  // Three controls or fewer need no ancillas, and zero controls give an empty circuit rather than
  // an X on the target.
  EXPECT_EQ(mcx_vchain_decomposition(3, {0, 1, 2}, {}, 3).operations().size(), 1u);
  EXPECT_EQ(mcx_vchain_decomposition(2, {0, 1}, {}, 3).operations().size(), 15u);
  EXPECT_EQ(mcx_vchain_decomposition(0, {}, {}, 3).operations().size(), 0u);
  try {
    // The declared count of 4 disagrees with the three controls listed. This error is a
    // runtime_error with a fixed text; the argument errors below are invalid_argument, which
    // derives from logic_error and would not be caught here.
    mcx_vchain_decomposition(4, {0, 1, 2}, {4, 5}, 3);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Decompose error!!!!!!!!");
  }
  // Four controls need two ancillas and one is given; the next call gives two, but qubit 3 is
  // already a control.
  EXPECT_THROW(mcx_vchain_decomposition(4, {0, 1, 2, 3}, {4}, 6), std::invalid_argument);
  EXPECT_THROW(mcx_vchain_decomposition(4, {0, 1, 2, 3}, {4, 3}, 6), std::invalid_argument);
  // A repeated control is refused instead of being merged, and the next line refuses a target that
  // is also a control.
  EXPECT_THROW(mcx_decomposition(X(0), {1, 1}, 0), std::invalid_argument);
  EXPECT_THROW(mcx_decomposition(X(0), {1, 2}, 2), std::invalid_argument);
  // Three controls and a target make four qubits, so a list of three is too short.
  EXPECT_THROW(c3x_decomposition({0, 1, 2}), std::invalid_argument);
}

// ---------------------------------------------------------------- SU(2), phase, unitary

TEST(MultiControlledRotations, Su2PinnedRzAndErrors) {
  const auto gates = mc_su2_decomposition(RZ(2, 0.8).control({0, 1}), 2, {0, 1}, 2);
  EXPECT_EQ(describe(gates), (std::vector<std::string>{"CNOT(0,2,)", "RZ(2,)", "CNOT+(1,2,)", "RZ+(2,)",
                                                        "CNOT(0,2,)", "RZ(2,)", "CNOT(1,2,)", "RZ+(2,)"}));
  // The angle is -0.8 / 4. With both controls at 1, each CNOT flips the sign of the rotations
  // after it, so the four quarter turns add up to 0.8. With both at 0, each RZ cancels against an
  // RZ+.
  EXPECT_DOUBLE_EQ(gates[1].parameters()[0], -0.2);
  // The bare RX is accepted without its controls attached. RX equals H RZ H, and the list is two
  // gates longer than the eight for RZ, starting with an H.
  const auto rx = mc_su2_decomposition(RX(2, 0.8), 2, {0, 1}, 2);
  EXPECT_EQ(rx.size(), 10u);
  EXPECT_EQ(rx.front().gate_type(), GateType::H);

  // With one control the gate is already elementary and comes back unchanged as a one-element
  // list.
  const QGate lone = RY(3, 0.1).control({1});
  EXPECT_EQ(mc_su2_decomposition(lone, 1, {1}, 3), std::vector<QGate>{lone});

  // Returns the text of a runtime_error, or an empty string if nothing was thrown. An
  // invalid_argument passes through and fails the test.
  auto message = [](const QGate& g) {
    try {
      mc_su2_decomposition(g, 2, {0, 1}, 2);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // P(0.5) has determinant e^(0.5i), so it is not in SU(2) even though it is unitary.
  EXPECT_EQ(message(P(2, 0.5)), "Unitary must have determinant 1.");
  Matrix2cd no_real;
  // The determinant is 0.36 + 0.64 = 1, so this matrix gets past the first check. Its main
  // diagonal carries phases of 0.3 and -0.3 and its other diagonal is complex too, which leaves
  // the second check to refuse it.
  no_real << 0.6 * std::exp(0.3 * iu), -0.8 * std::exp(-0.5 * iu), 0.8 * std::exp(0.5 * iu), 0.6 * std::exp(-0.3 * iu);
  EXPECT_EQ(message(QOracle({2}, no_real)), "Matrix must have one real diagonal.");
  EXPECT_THROW(mc_su2_decomposition(RZ(2, 0.1), 3, {0, 1}, 2), std::invalid_argument);
}

TEST(MultiControlledRotations, ExactOnOneToFiveControls) {
  // The fixed seed makes the random matrices the same on each run with a given library, so a
  // failure can be reproduced.
  std::mt19937 rng(21);
  for (int nc = 1; nc <= 5; ++nc) {
    const int n = nc + 1;
    std::vector<size_t> controls;
    for (int k = 0; k < nc; ++k) controls.push_back(k);
    // The target is the highest qubit here, whereas the multi-controlled X test puts it at qubit
    // 0, so both ends of the index are exercised.
    const size_t t = nc;
    for (const QGate& rot : {RX(t, 0.7), RY(t, -1.1), RZ(t, 2.3)})
      EXPECT_LE(dist(unitary_of(mc_su2_decomposition(rot.control(controls), nc, controls, t), n),
                     controlled(rot.matrix(), controls, t, n)),
                1e-12);
    // P has determinant e^(0.9i) and cannot go through the SU(2) routine; its controlled phase has
    // to come out exactly.
    const QGate p = P(t, 0.9);
    EXPECT_LE(dist(unitary_of(mc_phase_decomposition(p, controls, t), n), controlled(p.matrix(), controls, t, n)),
              1e-12);
    for (bool dag : {false, true}) {
      const Matrix2cd u = haar(2, rng);
      QGate g = QOracle({t}, u);
      // The dagger is set on the gate while the stored matrix stays u, so this fails if the
      // decomposition reads the matrix and ignores the flag.
      if (dag) g.dagger_in_place();
      const Matrix2cd expect = dag ? Matrix2cd(u.adjoint()) : u;
      EXPECT_LE(dist(unitary_of(mc_unitary_decomposition(g, controls, t), n), controlled(expect, controls, t, n)),
                1e-12)
          << nc << dag;
    }
  }
}

TEST(MultiControlledRotations, PhaseCascadeAndUnitaryEdges) {
  EXPECT_EQ(describe(mc_phase_decomposition(P(0, 0.4), {1}, 0)), (std::vector<std::string>{"RZ(1,0,)", "P(1,)"}));
  // An identity produces no gates at all, however many controls it has.
  EXPECT_TRUE(mc_unitary_decomposition(I(0), {1, 2}, 0).empty());
  // A 1e-9 rotation is kept: nothing small is dropped silently.
  const auto small = mc_unitary_decomposition(RZ(0, 1e-9), {1}, 0);
  // A rotation of 1e-9 differs from the identity by about 5e-10 per diagonal entry, so the bound
  // of 1e-15 would catch its loss.
  EXPECT_LE(dist(unitary_of(small, 2), controlled(RZ(0, 1e-9).matrix(), {1}, 0, 2)), 1e-15);
  EXPECT_FALSE(small.empty());
  // The gate to be controlled must act on one qubit, so a CNOT is refused. The two lines after it
  // cover a target among the controls and a repeated control.
  EXPECT_THROW(mc_unitary_decomposition(CNOT(0, 1), {2}, 1), std::invalid_argument);
  EXPECT_THROW(mc_unitary_decomposition(H(0), {0}, 0), std::invalid_argument);
  EXPECT_THROW(mc_phase_decomposition(P(0, 0.4), {1, 1}, 0), std::invalid_argument);
}

// ---------------------------------------------------------------- rotation ladders, diagonals

TEST(UniformlyControlledRotations, LaddersMatchTheMultiplexedRotation) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> ang(-3, 3);
  // Control position of each CNOT for one, two and three controls. It is the bit that changes
  // between neighbours in the Gray code, closing back to 0: 0, 1, 3, 2, 0 changes bits 0, 1, 0, 1.
  const std::vector<std::vector<size_t>> sequences = {{0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2, 0, 1, 0, 2}};
  for (int k = 1; k <= 3; ++k) {
    std::vector<size_t> controls;
    for (int m = 0; m < k; ++m) controls.push_back(m + 1);
    std::vector<double> angles(size_t{1} << k);
    for (auto& a : angles) a = ang(rng);
    for (bool y : {false, true}) {
      const QCircuit c = y ? ucry_decomposition(controls, 0, angles) : ucrz_decomposition(controls, 0, angles);
      MatrixXcd expect = MatrixXcd::Zero(size_t{2} << k, size_t{2} << k);
      for (size_t v = 0; v < angles.size(); ++v) {
        const Matrix2cd r = y ? RY(0, angles[v]).matrix() : RZ(0, angles[v]).matrix();
        expect.block<2, 2>(2 * v, 2 * v) = r;  // target is bit 0, the controls above it
      }
      // Rows/cols 2v, 2v+1 are (control value v, target 0/1).
      EXPECT_LE(dist(unitary_of(c, k + 1), expect), 1e-12);
      std::vector<size_t> zs;
      // Control m is qubit m + 1, so subtracting 1 gives its position. This relies on
      // target_qubits() of a CNOT listing the control qubit first; the ladder's own target is
      // qubit 0, and 0 - 1 would wrap around.
      for (const auto& g : c.gate_operations())
        if (g.gate_type() == GateType::CNOT) zs.push_back(g.target_qubits()[0] - 1);
      EXPECT_EQ(zs, sequences[k - 1]);
    }
  }
  // With no controls the ladder shrinks to one RZ, and a zero angle leaves the circuit empty.
  EXPECT_TRUE(ucrz_decomposition({}, 0, {0.0}).operations().empty());
  EXPECT_EQ(ucrz_decomposition({}, 0, {0.5}).gate_operations()[0], RZ(0, 0.5));
  // The angle count must be 2^k: two controls need four angles. The next calls cover a target
  // among the controls and an empty angle list.
  EXPECT_THROW(ucrz_decomposition({1, 2}, 0, {0.1, 0.2}), std::invalid_argument);
  EXPECT_THROW(ucry_decomposition({1, 0}, 0, {0.1, 0.2, 0.3, 0.4}), std::invalid_argument);
  EXPECT_THROW(ucry_circuit({1}, 0, {}), std::invalid_argument);
  EXPECT_THROW(_gray_code(-1), std::invalid_argument);
  // A negative width is an invalid argument, while 31 asks for a list of 2^31 entries and is
  // reported as a length error.
  EXPECT_THROW(_gray_code(31), std::length_error);
  EXPECT_EQ(_gray_code(3), (std::vector<int>{0, 1, 3, 2, 6, 7, 5, 4}));
  // Half sum and half difference, here about 0.3 and 0.1. Control value 0 turns by 0.3 + 0.1 = 0.4
  // and control value 1 by 0.3 - 0.1 = 0.2. The expected values are spelled as expressions because
  // the comparison is exact and has to round the same way.
  EXPECT_EQ(_compute_theta({0.4, 0.2}), (std::vector<double>{(0.4 + 0.2) / 2, (0.4 - 0.2) / 2}));
}

TEST(UniformlyControlledRotations, UcryCircuitReadsSortedControlsMostSignificantFirst) {
  const std::vector<double> angles = {0.1, 0.2, 0.3, 0.4};
  // Unlike ucry_decomposition, where controls[m] is bit m of the angle index, this entry point
  // sorts {5, 2} to {2, 5} and takes qubit 2 as the high bit, giving index 2 * q2 + q5.
  const QCircuit c = ucry_circuit({5, 2}, 0, angles);
  EXPECT_EQ(c.operations().size(), 12u);
  // Angle b = 0.2 acts when qubit 2 is 0 and qubit 5 is 1.
  const MatrixXcd u = unitary_of(c, 6);
  // Index 32 has qubit 5 set and the others clear, so rows 32 and 33 are the target's two states
  // under that control value.
  const size_t base = size_t{1} << 5;
  const Matrix2cd block = u({base, base + 1}, {base, base + 1});
  EXPECT_LE(dist(block, RY(0, 0.2).matrix()), 1e-12);
}

TEST(DiagonalGates, PinnedCaseThresholdsAndExactness) {
  // The entries depend on bit 0 alone, and diag(1, i) is RZ(pi/2) up to a global phase, so the
  // multiplexed part has no angle. Its CNOT pair is still emitted. The two operations flatten to
  // three gates because operations() counts nested circuits as one entry.
  const QCircuit c = diagonal_decomposition({0, 1}, {1.0, iu, 1.0, iu});
  ASSERT_EQ(c.operations().size(), 2u);
  EXPECT_EQ(describe(c.gate_operations()), (std::vector<std::string>{"RZ(0,)", "CNOT(1,0,)", "CNOT(1,0,)"}));
  EXPECT_DOUBLE_EQ(c.gate_operations()[0].parameters()[0], kPi / 2);

  // The lambda passes two qubits whatever the length of d, so the two-entry lists below also show
  // that a list shorter than 2^qubits is accepted. One longer than that is refused at the end of
  // this group.
  auto message = [](std::vector<cd> d) {
    try {
      diagonal_decomposition({0, 1}, d);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  // Moduli within the accepted defect (|d|^2 within 1e-6 of 1) are taken as their phases.
  EXPECT_EQ(message({1.0000004, 1.0}), "ok");
  // The squared modulus is off by about 2e-6, beyond the limit; 1.0000004 above is off by about
  // 8e-7 and passes.
  EXPECT_EQ(message({1.000001, 1.0}), "val error");
  EXPECT_EQ(message({1.0, 1.0, 1.0}), "diag size must be 2^k");
  // Comparisons with NaN are false, so a check of the form "defect > limit" would let this value
  // through.
  EXPECT_EQ(message({std::nan(""), 1.0}), "val error");
  EXPECT_TRUE(diagonal_decomposition({}, {}).operations().empty());
  // A single entry is a pure global phase, which this decomposition drops. That is why the random
  // cases below compare up to phase.
  EXPECT_TRUE(diagonal_decomposition({}, {iu}).operations().empty());
  EXPECT_THROW(diagonal_decomposition({0}, {1.0, 1.0, 1.0, 1.0}), std::invalid_argument);

  std::mt19937 rng(41);
  std::uniform_real_distribution<double> ang(-3, 3);
  for (const std::vector<size_t>& qubits : {std::vector<size_t>{0}, {1, 0}, {2, 0, 1}}) {
    std::vector<cd> d(size_t{1} << qubits.size());
    for (auto& x : d) x = std::exp(iu * ang(rng));
    Eigen::VectorXcd v = Eigen::Map<Eigen::VectorXcd>(d.data(), d.size());
    const MatrixXcd expect = embed(v.asDiagonal(), qubits, qubits.size());
    EXPECT_LE(dist_up_to_phase(unitary_of(diagonal_decomposition(qubits, d), qubits.size()), expect), 1e-12);
  }
}

// Random circuits of CNOTs and diagonal one-qubit gates that undo their CNOTs: the
// diagonal read back against the dense product, up to 7 qubits (parities that cross
// every bit); a circuit that leaves a CNOT in permutes and is refused.
TEST(DiagonalGates, DiagonalOfAgreesWithTheDenseProduct) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> ang(-3, 3);
  for (int n = 1; n <= 7; ++n) {
    std::vector<size_t> qubits(n);
    std::iota(qubits.begin(), qubits.end(), 0);
    std::shuffle(qubits.begin(), qubits.end(), rng);
    std::vector<QGate> cnots, gates;
    for (int i = 0; i < 6 * n; ++i) {
      const size_t a = rng() % n, b = rng() % n;
      // With n = 1 the two draws are equal, so that round consists of diagonal gates alone.
      if (a != b && rng() % 2) {
        cnots.push_back(CNOT(qubits[a], qubits[b]));
        gates.push_back(cnots.back());
      } else {
        gates.push_back(rng() % 2 ? RZ(qubits[a], ang(rng)) : (rng() % 2 ? P(qubits[a], ang(rng)) : T(qubits[a])));
      }
    }
    // A CNOT is its own inverse, so repeating them in reverse order cancels the permutation: A, B
    // is followed by B, A. The diagonal gates between them keep their effect, as phases on
    // parities of the qubits.
    gates.insert(gates.end(), cnots.rbegin(), cnots.rend());
    QCircuit c;
    for (const QGate& g : gates) c.append_gate(g);
    const std::vector<cd> got = diagonal_of(c, qubits);
    const MatrixXcd dense = unitary_of(c, n);
    for (size_t x = 0; x < got.size(); ++x) {
      size_t at = 0;  // entry x puts bit j on qubits[j]
      for (int j = 0; j < n; ++j) at |= ((x >> j) & 1) << qubits[j];
      EXPECT_LE(std::abs(got[x] - dense(at, at)), 1e-12) << n << " " << x;
    }
    if (n >= 2) {
      // One more CNOT leaves basis states permuted, so the circuit has no diagonal to read and
      // diagonal_of must throw.
      c.append_gate(CNOT(qubits[0], qubits[1]));
      EXPECT_THROW(diagonal_of(c, qubits), std::runtime_error);
    }
  }
}

// ---------------------------------------------------------------- multiplexors

// The blocks of random multiplexor circuits (one-qubit gates on the target, CNOTs from
// the controls, nested diagonals over all of them) against the dense product, at 0-6
// controls, so the halves the blocks are multiplied in read few and all controls.
TEST(Multiplexors, BlocksAgreeWithTheDenseProduct) {
  std::mt19937 rng(63);
  std::uniform_real_distribution<double> ang(-3, 3);
  for (int k = 0; k <= 6; ++k) {
    std::vector<size_t> controls;
    for (int m = 0; m < k; ++m) controls.push_back(k - m);  // not in index order
    QCircuit c;
    for (int i = 0; i < 5 * (k + 1); ++i) {
      const int kind = static_cast<int>(rng() % 4);
      // Without controls a draw of 0 falls through to the random one-qubit gate, since there is no
      // CNOT to place.
      if (kind == 0 && k > 0) {
        c.append_gate(CNOT(controls[rng() % k], 0));
      } else if (kind == 1) {
        std::vector<double> angles(size_t{1} << k);
        for (double& a : angles) a = ang(rng);
        std::vector<size_t> all{0};
        // The target goes first and is therefore bit 0 of the diagonal's index, with the controls
        // above it in their given order; this matches the 2^(k+1) entries drawn below.
        all.insert(all.end(), controls.begin(), controls.end());
        std::vector<cd> d(size_t{2} << k);
        for (cd& x : d) x = std::exp(iu * ang(rng));
        // This matches the requested diagonal up to phase, which does no harm: the blocks and the
        // dense product are both taken from the same circuit.
        c.append_circuit(diagonal_decomposition(all, d));
      } else {
        c.append_gate(QOracle({0}, haar(2, rng)));
      }
    }
    const std::vector<Matrix2cd> blocks = multiplexor_blocks(c, controls, 0);
    const MatrixXcd dense = unitary_of(c, k + 1);
    for (size_t v = 0; v < blocks.size(); ++v) {
      size_t base = 0;  // bit m of v is controls[m]
      for (int m = 0; m < k; ++m) base |= ((v >> m) & 1) << controls[m];
      for (size_t a = 0; a < 2; ++a)
        for (size_t b = 0; b < 2; ++b) EXPECT_LE(std::abs(blocks[v](a, b) - dense(base | a, base | b)), 1e-12) << k;
    }
  }
}

TEST(Multiplexors, ErrorOrderAndLayout) {
  const MatrixXcd I2 = MatrixXcd::Identity(2, 2);
  auto message = [](const std::vector<size_t>& controls, const std::vector<MatrixXcd>& us) {
    try {
      uc_decomposition(controls, 0, us, false);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  // One matrix is a valid power of two, so the complaint is about the count, which must be 2 for
  // one control.
  EXPECT_EQ(message({1}, {I2}), "not correspond  ctrl qubits size");
  // Three matrices for two controls break both rules, and the power-of-two message wins. An empty
  // list, by contrast, is reported as a count mismatch.
  EXPECT_EQ(message({1, 2}, {I2, I2, I2}), "need power of 2");
  EXPECT_EQ(message({}, {}), "not correspond  ctrl qubits size");
  EXPECT_EQ(message({1}, {}), "not correspond  ctrl qubits size");
  // diag(1, 2) has the right size but is not unitary; the 3x3 identity on the next line is unitary
  // but has the wrong size.
  EXPECT_EQ(message({1}, {I2, MatrixXcd(Eigen::Vector2cd(1, 2).asDiagonal())}), "uc_circuit not valid matrix!");
  EXPECT_EQ(message({1}, {I2, MatrixXcd::Identity(3, 3)}), "uc_circuit not valid matrix!");
  // The scaling moves U^H U by about 2e-8, which is within the accepted defect.
  EXPECT_EQ(message({1}, {I2, (1 + 1e-8) * I2}), "ok");
  EXPECT_THROW(uc_decomposition({0}, 0, {I2, I2}, false), std::invalid_argument);

  std::mt19937 rng(51);
  const QCircuit single = uc_decomposition({}, 3, {haar(2, rng)}, false);
  EXPECT_EQ(single.gate_operations().size(), 1u);

  std::vector<MatrixXcd> four;
  for (int i = 0; i < 4; ++i) four.push_back(haar(2, rng));
  // The last argument is true here, and the result is the bare ladder of four one-qubit gates
  // separated by three CNOTs in Gray code order. The equality checks in the next test pass false.
  const QCircuit two = uc_decomposition({1, 2}, 0, four, true);
  std::vector<std::string> kinds;
  for (const auto& g : two.gate_operations()) kinds.push_back(g.gate_type() == GateType::U4 ? "U4" : describe(g));
  EXPECT_EQ(kinds, (std::vector<std::string>{"U4", "CNOT(1,0,)", "U4", "CNOT(2,0,)", "U4", "CNOT(1,0,)", "U4"}));
}

TEST(Multiplexors, EqualTheBlockDiagonalUpToPhase) {
  std::mt19937 rng(61);
  for (int k = 1; k <= 3; ++k) {
    std::vector<size_t> controls;
    for (int m = 0; m < k; ++m) controls.push_back(m + 1);
    std::vector<MatrixXcd> us;
    MatrixXcd expect = MatrixXcd::Zero(size_t{2} << k, size_t{2} << k);
    for (size_t v = 0; v < (size_t{1} << k); ++v) {
      us.push_back(haar(2, rng));
      // Control m is qubit m + 1, so control value v with the target as bit 0 occupies rows 2v and
      // 2v + 1.
      expect.block(2 * v, 2 * v, 2, 2) = us.back();
    }
    EXPECT_LE(dist_up_to_phase(unitary_of(uc_decomposition(controls, 0, us, false), k + 1), expect), 1e-12);
  }
  // Equal unitaries (x = I in every pair) are handled too.
  const MatrixXcd u = haar(2, rng);
  MatrixXcd expect = MatrixXcd::Zero(8, 8);
  for (int v = 0; v < 4; ++v) expect.block(2 * v, 2 * v, 2, 2) = u;
  EXPECT_LE(dist_up_to_phase(unitary_of(uc_decomposition({1, 2}, 0, {u, u, u, u}, false), 3), expect), 1e-12);
}

// ---------------------------------------------------------------- Shannon / cosine-sine

TEST(ShannonDecomposition, ValidationMessagesInOrder) {
  QSDecomposition qsd;
  auto message = [&](const MatrixXcd& u, std::vector<size_t> q, int mode) {
    try {
      // The mode arrives as an int so that a value outside the two supported modes can be cast and
      // passed. The list order below matters: several inputs break more than one rule and pin
      // which message comes first.
      qsd.synthesize_qcircuit(u, q, static_cast<DecompositionMode>(mode), true);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  const MatrixXcd I4 = MatrixXcd::Identity(4, 4);
  // The 3x3 size is wrong for three qubits as well, yet the unsupported mode is reported first.
  EXPECT_EQ(message(MatrixXcd::Identity(3, 3), {0, 1, 2}, 1), "supports qsd or csd");
  EXPECT_EQ(message(I4, {0, 0}, 2), "input repeated qubits, need check");
  EXPECT_EQ(message(I4, {0, 1, 2}, 2), "matrix dim not matching qubits size");
  // A 6x6 matrix on two qubits gets past the size match and is stopped by the separate
  // power-of-two check.
  EXPECT_EQ(message(MatrixXcd::Identity(6, 6), {0, 1}, 2), "matrix dim need 2**qnum");
  EXPECT_EQ(message(2 * I4, {0, 1}, 3), "is not a unitary matrix");
  // The entries are uninitialised, but the shape alone rules out unitarity, so the outcome does
  // not depend on them.
  EXPECT_EQ(message(MatrixXcd(4, 2), {0, 1}, 2), "is not a unitary matrix");
  // No qubits means dimension 2^0 = 1, so an empty matrix is a mismatch while the 1x1 phase at the
  // end is accepted.
  EXPECT_EQ(message(MatrixXcd(0, 0), {}, 2), "matrix dim not matching qubits size");
  MatrixXcd nan = I4;
  nan(1, 1) = std::nan("");
  EXPECT_EQ(message(nan, {0, 1}, 2), "is not a unitary matrix");
  EXPECT_EQ(message(MatrixXcd::Constant(1, 1, iu), {}, 2), "ok");
}

TEST(ShannonDecomposition, SmallCases) {
  QSDecomposition qsd;
  EXPECT_TRUE(qsd.synthesize_qcircuit(MatrixXcd::Identity(8, 8), {0, 1, 2}, DecompositionMode::QSD, true)
                  .gate_operations()
                  .empty());
  std::mt19937 rng(71);
  const MatrixXcd u2 = haar(2, rng);
  const auto one = qsd.synthesize_qcircuit(u2, {3}, DecompositionMode::QSD, true).gate_operations();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].gate_type(), GateType::U4);
  EXPECT_LE(dist(one[0].matrix(), u2), 1e-14);
  // Reversed order equals the explicit reversed list.
  const MatrixXcd u8 = haar(8, rng);
  // The last argument selects the bit order. With true, qubits[k] is bit k of the matrix index, as
  // in embed; false reverses the list.
  const auto a = qsd.synthesize_qcircuit(u8, {0, 1, 2}, DecompositionMode::QSD, false);
  EXPECT_LE(dist(unitary_of(a, 3), embed(u8, {2, 1, 0}, 3)), 1e-9);
}

TEST(ShannonDecomposition, RandomUnitariesBothModes) {
  std::mt19937 rng(81);
  for (int n = 1; n <= 5; ++n) {
    std::vector<size_t> qubits;
    for (int k = 0; k < n; ++k) qubits.push_back(n - 1 - k);  // a non-trivial order
    const MatrixXcd u = haar(1 << n, rng);
    const MatrixXcd expect = embed(u, qubits, n);
    QSDecomposition qsd;
    // For n = 3 the two-qubit count checked below is (1408 - 576 + 80) / 48 = 19, for n = 4 it is
    // 95 and for n = 5 it is 423. A change that adds even one two-qubit gate fails there while the
    // matrix still matches.
    const QCircuit q = qsd.synthesize_qcircuit(u, qubits, DecompositionMode::QSD, true);
    EXPECT_LE(dist(unitary_of(q, n), expect), 1e-9) << "QSD is exact including phase, n=" << n;
    const QCircuit c = qsd.synthesize_qcircuit(u, qubits, DecompositionMode::CSD, true);
    // CSD mode is held to equality up to a global phase, unlike QSD above, so its output must not
    // be placed under a control without restoring that phase.
    EXPECT_LE(dist_up_to_phase(unitary_of(c, n), expect), 1e-9) << n;
    // The block ZXZ steps with their CZs merged and the two-qubit blocks written up to
    // a diagonal the next one takes in: (22 4^n - 72 2^n + 80) / 48.
    if (n >= 3) EXPECT_EQ(count_two_qubit(q), static_cast<size_t>((22 * (1 << (2 * n)) - 72 * (1 << n) + 80) / 48));
  }
}

TEST(ShannonDecomposition, RepeatedEigenvaluesInTheDemultiplexer) {
  // diag(U0, U1) with U0 U1^H = V diag(i, i, 1, 1) V^H: a degenerate spectrum.
  std::mt19937 rng(91);
  const MatrixXcd V = haar(4, rng), U1 = haar(4, rng);
  // Multiplying by U1 on the right makes U0 U1^H exactly V D V^H, so the repeated eigenvalues i,
  // i, 1, 1 are what the demultiplexer has to diagonalise.
  const MatrixXcd U0 = V * Eigen::Vector4cd(iu, iu, 1, 1).asDiagonal() * V.adjoint() * U1;
  MatrixXcd u = MatrixXcd::Zero(8, 8);
  u.topLeftCorner(4, 4) = U0;
  u.bottomRightCorner(4, 4) = U1;
  QSDecomposition qsd;
  const QCircuit c = qsd.synthesize_qcircuit(u, {0, 1, 2}, DecompositionMode::QSD, true);
  EXPECT_LE(dist(unitary_of(c, 3), u), 1e-9);
}

// The demultiplexer's eigenbasis, over spectra that a general solver or a Schur form gets
// wrong: values in +-pairs, repeated, clustered within 1e-9, at and around -1.
TEST(UnitaryEigen, UnitaryBasisOnStructuredSpectra) {
  std::mt19937 rng(111);
  auto angles = [](int d, auto&& f) {
    Eigen::VectorXd a(d);
    for (int k = 0; k < d; ++k) a(k) = f(k);
    return a;
  };
  // In the first spectrum k = 2 and 3 give the angles 0.3 and 0.3 + pi, a value and its negative.
  // In the last one, pi - 1e-12 and -pi + 1e-12 are nearly 2 pi apart as numbers but 2e-12 apart
  // on the circle, so grouping by raw angle would split one cluster.
  const std::vector<Eigen::VectorXd> spectra = {
      angles(16, [](int k) { return 0.3 * (k / 2) + kPi * (k % 2); }),  // lambda and -lambda
      angles(16, [](int) { return 0.0; }),
      angles(16, [](int k) { return k == 5 ? 0.4 : 0.0; }),
      angles(64, [](int k) { return kPi / 2 * (k % 4); }),
      angles(8, [](int k) { return 1e-9 * k; }),
      angles(2, [](int) { return kPi; }),
      angles(32, [](int k) { return k % 3 == 0 ? kPi : (k % 3 == 1 ? kPi - 1e-12 : -kPi + 1e-12); }),
  };
  for (size_t i = 0; i < spectra.size(); ++i) {
    const Eigen::Index d = spectra[i].size();
    const MatrixXcd q = haar(static_cast<int>(d), rng);
    Eigen::VectorXcd lambda(d);
    for (Eigen::Index k = 0; k < d; ++k) lambda(k) = std::polar(1.0, spectra[i](k));
    const MatrixXcd x = q * lambda.asDiagonal() * q.adjoint();
    const UnitaryEigen e = unitary_eigen(x);
    // Inside a repeated eigenvalue any basis of the eigenspace is valid, so vectors cannot be
    // compared with q. Orthonormal columns and the rebuilt matrix are what the synthesis needs.
    EXPECT_LE(orthonormality_defect(e.vectors), 1e-13) << i;
    EXPECT_LE(dist(e.vectors * e.values.asDiagonal() * e.vectors.adjoint(), x), 1e-12) << i;
  }
}

// Blocks that agree on all but one pair of rows: a one-qubit gate under every other qubit,
// the target at each position, through both modes.
TEST(ShannonDecomposition, ControlledGatesWithTheTargetAnywhere) {
  std::mt19937 rng(121);
  for (int n = 3; n <= 6; ++n)
    for (int t = 0; t < n; ++t) {
      std::vector<size_t> controls;
      for (int q = 0; q < n; ++q)
        if (q != t) controls.push_back(static_cast<size_t>(q));
      std::vector<size_t> qubits(static_cast<size_t>(n));
      std::iota(qubits.begin(), qubits.end(), size_t{0});
      // Both entries are converted to Matrix2cd because the loop's braced list needs a single
      // element type.
      for (const Matrix2cd& g : {Matrix2cd(U3(0, 0.3, 1.1, -0.7).matrix(true)), Matrix2cd(haar(2, rng))}) {
        const MatrixXcd u = controlled(g, controls, static_cast<size_t>(t), n);
        QSDecomposition qsd;
        EXPECT_LE(dist(unitary_of(qsd.synthesize_qcircuit(u, qubits, DecompositionMode::QSD, true), n), u), 1e-9)
            << n << " " << t;
        EXPECT_LE(
            dist_up_to_phase(unitary_of(qsd.synthesize_qcircuit(u, qubits, DecompositionMode::CSD, true), n), u),
            1e-9)
            << n << " " << t;
      }
    }
}

TEST(CosineSine, AnglesAndFactors) {
  std::mt19937 rng(101);
  QSDecomposition qsd;
  // Swaps the two halves, which is X on the top qubit. Its diagonal blocks are zero, so each
  // cosine is 0 and each angle pi/2.
  const MatrixXcd exchange = [] {
    MatrixXcd m = MatrixXcd::Zero(8, 8);
    m.topRightCorner(4, 4) = MatrixXcd::Identity(4, 4);
    m.bottomLeftCorner(4, 4) = MatrixXcd::Identity(4, 4);
    return m;
  }();
  // The identity and the exchange sit at the two ends of the angle range, 0 and pi/2, where a
  // whole set of sines or cosines vanishes and the factors are not unique. They are therefore
  // checked for unitarity, not against fixed matrices.
  for (const MatrixXcd& u : {haar(8, rng), MatrixXcd(MatrixXcd::Identity(8, 8)), exchange}) {
    MatrixXcd L0, L1, R0, R1;
    std::vector<double> theta;
    qsd._cosine_sine_decomposition(u, L0, L1, theta, R0, R1);
    ASSERT_EQ(theta.size(), 4u);
    for (double t : theta) {
      // Both ends are inclusive and have no tolerance, so rounding that pushes an angle just below
      // 0 or above pi/2 fails.
      EXPECT_GE(t, 0.0);
      EXPECT_LE(t, kPi / 2);
    }
    for (const MatrixXcd* f : {&L0, &L1, &R0, &R1}) EXPECT_TRUE(f->isUnitary(1e-12));
  }
  MatrixXcd L0, L1, R0, R1;
  std::vector<double> theta;
  qsd._cosine_sine_decomposition(exchange, L0, L1, theta, R0, R1);
  for (double t : theta) EXPECT_NEAR(t, kPi / 2, 1e-15);
  MatrixXcd bad = haar(8, rng);
  // Shifting one entry by 0.01 spoils the norm of the first row and column, and the decomposition
  // must throw rather than return factors of a non-unitary matrix.
  bad(0, 0) += 0.01;
  EXPECT_THROW(qsd._cosine_sine_decomposition(bad, L0, L1, theta, R0, R1), std::runtime_error);
}
