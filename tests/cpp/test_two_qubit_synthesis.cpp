// Two-qubit synthesis: Weyl decomposition, its canonical forms, the CZ decomposer and
// the coordinate-only count.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>

#include "Core/Core.h"
#include "random_unitary.h"
#include "Transpiler/DiagonalCore.h"
#include "Transpiler/RewriteRules.h"
#include "Transpiler/TwoQubitDecomposition.h"
#include "Transpiler/U4Gate.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using Eigen::Matrix2cd;
using Eigen::Matrix4cd;
using Eigen::MatrixXcd;

namespace {

const double kPi = 3.14159265358979323846;
const cd iu(0, 1);

// The left factor takes the high bit: entry (2i+k, 2j+l) is a(i, j) * b(k, l), so a acts on bit 1
// and b on bit 0. For example, out(2, 1) = a(1, 0) * b(0, 1). The tests below rely on this order
// when they place one-qubit matrices.
Matrix4cd kron(const Matrix2cd& a, const Matrix2cd& b) {
  Matrix4cd out;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) out.block<2, 2>(2 * i, 2 * j) = a(i, j) * b;
  return out;
}


// Returns exp(i(a XX + b YY + c ZZ)), worked out here from the Pauli matrices so that the expected
// value does not come from the decomposition under test. With b = c = 0 and a = pi/4 it is (I + i
// XX) / sqrt(2).
Matrix4cd canonical(double a, double b, double c) {
  const Matrix2cd X = (Matrix2cd() << 0, 1, 1, 0).finished();
  const Matrix2cd Y = (Matrix2cd() << 0, -iu, iu, 0).finished();
  const Matrix2cd Z = (Matrix2cd() << 1, 0, 0, -1).finished();
  const Matrix4cd h = a * kron(X, X) + b * kron(Y, Y) + c * kron(Z, Z);
  // h is Hermitian because the coefficients are real, so its eigenvalues are real and its
  // eigenvectors orthonormal. Exponentiating the eigenvalues therefore gives a unitary to
  // rounding.
  Eigen::SelfAdjointEigenSolver<Matrix4cd> es(h);
  Eigen::Vector4cd e;
  for (int k = 0; k < 4; ++k) e(k) = std::exp(iu * es.eigenvalues()(k));
  return es.eigenvectors() * e.asDiagonal() * es.eigenvectors().adjoint();
}

// K2 acts first, then the interaction, then K1; the l factors sit on bit 1 and the r factors on
// bit 0. Since global_phase is multiplied back in, callers can compare entry by entry instead of
// up to phase.
Matrix4cd rebuild(const TwoQubitWeylDecomposition& w) {
  return std::exp(iu * w.global_phase) * kron(w.K1l, w.K1r) * canonical(w.a, w.b, w.c) * kron(w.K2l, w.K2r);
}

// 4x4 matrix of a circuit of one-qubit gates and CZ on qubits 0 (bit 0) and 1 (bit 1).
MatrixXcd circuit_matrix(const QCircuit& c) {
  Matrix4cd m = Matrix4cd::Identity();
  for (const auto& g : c.gate_operations()) {
    if (g.gate_type() == GateType::CZ) {
      // Each gate is multiplied from the left because a later gate acts after the earlier ones;
      // the other order would rebuild a different circuit.
      m = CZ(0, 1).matrix(true) * m;
    } else {
      const Matrix2cd u = g.matrix(true);
      // A one-qubit gate on a qubit other than 0 is placed on bit 1, so this helper fits circuits
      // on qubits 0 and 1 alone.
      m = (g.target_qubits()[0] == 0 ? kron(Matrix2cd::Identity(), u) : kron(u, Matrix2cd::Identity())) * m;
    }
  }
  return m;
}

// If a = e^(i t) b for unitary b, the trace of b^dagger a is 4 e^(i t) in the 4x4 case, so ph
// recovers e^(i t) and the difference vanishes. A zero trace has no phase to recover and falls
// back to 1, which avoids dividing by zero.
double distance_up_to_phase(const MatrixXcd& a, const MatrixXcd& b) {
  const cd t = (b.adjoint() * a).trace();
  const cd ph = std::abs(t) > 0 ? t / std::abs(t) : cd(1);
  return (a - ph * b).cwiseAbs().maxCoeff();
}

int count(const QCircuit& c, GateType t) {
  int n = 0;
  for (const auto& g : c.gate_operations()) n += g.gate_type() == t;
  return n;
}

}  // namespace

TEST(TwoQubitWeyl, RandomUnitariesRebuildInsideTheChamber) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    const MatrixXcd u = haar(4, rng);
    const TwoQubitWeylDecomposition w(u);
    // Random unitaries have distinct coordinates away from the chamber walls, so no special family
    // should claim them.
    EXPECT_EQ(w.specialization, "General");
    EXPECT_LE((rebuild(w) - u).cwiseAbs().maxCoeff(), 4e-13);
    // The three checks spell out the chamber pi/4 >= a >= b >= |c|, where c alone may be negative.
    // The 1e-12 slack lets rounding put a point just past a wall.
    EXPECT_GE(kPi / 4 + 1e-12, w.a);
    EXPECT_GE(w.a + 1e-12, w.b);
    EXPECT_GE(w.b + 1e-12, std::abs(w.c));
    const QCircuit c = TwoQubitBasisDecomposer::getInstance().decompose(u, {0, 1});
    EXPECT_LE((circuit_matrix(c) - u).cwiseAbs().maxCoeff(), 1e-12) << "phase-exact rebuild";
    EXPECT_EQ(count(c, GateType::CZ), 3);
  }
}

// Interaction coordinates passed to canonical, with the specialization name that the decomposition
// must report for them.
struct FamilyCase {
  double a, b, c;
  const char* form;
};

class TwoQubitFamilies : public ::testing::TestWithParam<FamilyCase> {};

// One-qubit factors on either side leave the coordinates unchanged, so the family must be
// recognised from u alone, whatever locals hide it. Each case is tried with five sets of random
// locals.
TEST_P(TwoQubitFamilies, CanonicalFormIsExactOnItsFamily) {
  const auto& p = GetParam();
  std::mt19937 rng(11);
  for (int trial = 0; trial < 5; ++trial) {
    // The haar calls share one generator and C++ leaves the order of function arguments open, so
    // the matrices drawn may differ between compilers. The checks compare against u itself and do
    // not depend on which factor came first.
    const Matrix4cd u = kron(haar(2, rng), haar(2, rng)) * canonical(p.a, p.b, p.c) * kron(haar(2, rng), haar(2, rng));
    const TwoQubitWeylDecomposition w(u);
    EXPECT_EQ(w.specialization, p.form);
    // The diagonalisation draws a random real combination, so rounding varies from run to run.
    EXPECT_LE((rebuild(w) - u).cwiseAbs().maxCoeff(), 4e-13);
    const QCircuit c = TwoQubitBasisDecomposer::getInstance().decompose(u, {0, 1});
    EXPECT_LE((circuit_matrix(c) - u).cwiseAbs().maxCoeff(), 1e-12);
  }
}

// The SWAP family is listed with both signs of c: moving c by pi/2 multiplies the matrix by i ZZ,
// which is local, so -pi/4 and pi/4 are the same class. In the last three cases a - b is about
// 2e-15, 1e-5 and 6e-5, and the smallest gap alone counts as lying on the aab family.
INSTANTIATE_TEST_SUITE_P(
    Forms, TwoQubitFamilies,
    ::testing::Values(FamilyCase{0, 0, 0, "IdEquiv"}, FamilyCase{kPi / 4, kPi / 4, kPi / 4, "SWAPEquiv"},
                      FamilyCase{kPi / 4, kPi / 4, -kPi / 4, "SWAPEquiv"},
                      FamilyCase{0.3, 0.3, 0.3, "PartialSWAPEquiv"},
                      FamilyCase{0.3, 0.3, -0.3, "PartialSWAPFlipEquiv"},
                      FamilyCase{0.5, 0, 0, "ControlledEquiv"},
                      FamilyCase{kPi / 4, kPi / 4, 0.2, "MirrorControlledEquiv"},
                      FamilyCase{0.6, 0.6, 0.1, "fSimaabEquiv"}, FamilyCase{0.6, 0.2, 0.2, "fSimabbEquiv"},
                      FamilyCase{0.6, 0.2, -0.2, "fSimabmbEquiv"}, FamilyCase{0.6, 0.3, 0.1, "General"},
                      // Off the aab family by rounding, inside its fidelity threshold
                      // (kept exact: no rounding onto the family), and outside it.
                      FamilyCase{0.6 + 1e-15, 0.6 - 1e-15, 0.1, "fSimaabEquiv"},
                      FamilyCase{0.6 + 5e-6, 0.6 - 5e-6, 0.1, "General"},
                      FamilyCase{0.6 + 3e-5, 0.6 - 3e-5, 0.1, "General"}));

TEST(TwoQubitWeyl, SnapsOntoAFamilyOnlyWhatLiesOnIt) {
  const TwoQubitWeylDecomposition on(canonical(0.6 + 1e-15, 0.6 - 1e-15, 0.1));
  // Equality is exact on purpose: the input coordinates differ by about 2e-15, and the snapped
  // ones must be the same double.
  EXPECT_EQ(on.a, on.b);
  const TwoQubitWeylDecomposition near(canonical(0.6 + 5e-6, 0.6 - 5e-6, 0.1));
  // The gap of 2 * 5e-6 = 1e-5 has to come through unchanged; averaging a and b here would make it
  // zero.
  EXPECT_NEAR(near.a - near.b, 1e-5, 1e-12);
}

// The expected c is stored without a sign, as the test compares it with |w.c|. cz is the CZ count
// expected both in the emitted circuit and from num_basis_gates.
struct NamedCase {
  const char* name;
  Matrix4cd u;
  double a, b, c;
  const char* form;
  int cz;
};

TEST(TwoQubitBasisDecomposer, NamedGates) {
  const Matrix4cd swap = SWAP(0, 1).matrix(true), iswap = ISWAP(0, 1).matrix(true);
  const std::vector<NamedCase> cases = {
      {"I", Matrix4cd::Identity(), 0, 0, 0, "IdEquiv", 0},
      {"CZ", CZ(0, 1).matrix(true), kPi / 4, 0, 0, "ControlledEquiv", 1},
      {"CNOT", CNOT(1, 0).matrix(true), kPi / 4, 0, 0, "ControlledEquiv", 1},
      {"c=0", canonical(0.5, 0.2, 0), 0.5, 0.2, 0, "General", 2},
      {"SWAP", swap, kPi / 4, kPi / 4, kPi / 4, "SWAPEquiv", 3},
      {"iSWAP", iswap, kPi / 4, kPi / 4, 0, "MirrorControlledEquiv", 2},
  };
  const auto& dec = TwoQubitBasisDecomposer::getInstance();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const TwoQubitWeylDecomposition w(k.u);
    EXPECT_NEAR(w.a, k.a, 1e-12);
    EXPECT_NEAR(w.b, k.b, 1e-12);
    // On the face a = pi/4 the points (pi/4, b, c) and (pi/4, b, -c) are locally equivalent, so
    // for SWAP either sign of c names the same gate.
    EXPECT_NEAR(std::abs(w.c), k.c, 1e-12);
    EXPECT_EQ(w.specialization, k.form);
    const QCircuit c = dec.decompose(k.u, {0, 1});
    EXPECT_EQ(count(c, GateType::CZ), k.cz);
    EXPECT_EQ(dec.num_basis_gates(k.u), k.cz);
    const auto gates = c.gate_operations();
    // With n CZs there are n + 1 layers of at most two one-qubit gates, giving 2(n + 1) + n = 3n +
    // 2. That allows 2 gates for the identity, 5 for CZ and 11 for SWAP.
    EXPECT_LE(gates.size(), static_cast<size_t>(3 * k.cz + 2));
    for (const auto& g : gates) EXPECT_TRUE(g.gate_type() == GateType::CZ || g.gate_type() == GateType::U4);
    // An empty circuit is right just when the target is the identity with its phase included, so
    // that is checked directly.
    if (gates.empty())
      EXPECT_LE((k.u - Matrix4cd::Identity()).cwiseAbs().maxCoeff(), 1e-12);
    else
      EXPECT_LE((circuit_matrix(c) - k.u).cwiseAbs().maxCoeff(), 1e-12);
  }
  const auto t = dec.traces(TwoQubitWeylDecomposition(swap));
  std::vector<double> f;
  // This is the average gate fidelity in dimension 4, (|t|^2 + 4) / 20 for trace t. The values
  // expected below correspond to |t|^2 = 4, 4, 8 and 16, so SWAP is reached exactly at the last
  // entry, in line with its three CZs.
  for (auto x : t) f.push_back((std::norm(x) + 4) / 20);
  EXPECT_NEAR(f[0], 0.4, 1e-12);
  EXPECT_NEAR(f[1], 0.4, 1e-12);
  EXPECT_NEAR(f[2], 0.6, 1e-12);
  EXPECT_EQ(f[3], 1.0);
}

TEST(TwoQubitBasisDecomposer, QubitOrderPutsBitZeroOnTheFirstQubit) {
  // CNOT with control as the high bit, placed on (1, 0): bit 0 goes to qubit 1, so the
  // circuit is a CNOT controlled by qubit 0.
  const QCircuit c = TwoQubitBasisDecomposer::getInstance().decompose(CNOT(1, 0).matrix(true), {1, 0});
  // The comparison is entry by entry, so a circuit that is right except for its global phase fails
  // here.
  EXPECT_LE((circuit_matrix(c) - CNOT(0, 1).matrix(true)).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LE(distance_up_to_phase(circuit_matrix(c), CNOT(0, 1).matrix(true)), 1e-12);
}

TEST(TwoQubitBasisDecomposer, SmallRotationsAndPhasesSurvive) {
  const auto& dec = TwoQubitBasisDecomposer::getInstance();
  // The left kron slot puts the RZ on bit 1, whatever qubit index it was built with. Its diagonal
  // phases are -5e-8 and 5e-8, so treating the rotation as the identity would leave an error near
  // 5e-8, far above the 1e-12 bound.
  const Matrix4cd small = kron(RZ(0, 1e-7).matrix(), Matrix2cd::Identity()) * CZ(0, 1).matrix(true);
  EXPECT_LE((circuit_matrix(dec.decompose(small, {0, 1})) - small).cwiseAbs().maxCoeff(), 1e-12);

  // A pure phase becomes one U4(phi, 0, 0, 0) on the first qubit.
  const Matrix4cd phased = std::exp(iu * 0.5) * Matrix4cd::Identity();
  // Qubits 3 and 4 show that the caller's labels are carried into the gates. circuit_matrix
  // understands just 0 and 1, so the gate is inspected directly.
  const auto gates = dec.decompose(phased, {3, 4}).gate_operations();
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), GateType::U4);
  EXPECT_EQ(gates[0].target_qubits(), std::vector<size_t>{3});
  EXPECT_NEAR(gates[0].parameters()[0], 0.5, 1e-12);
  // The three rotation angles must be exactly zero, not just small.
  for (int k = 1; k < 4; ++k) EXPECT_EQ(gates[0].parameters()[k], 0.0);

  // Local products: phase-exact with at most one U4 per qubit.
  std::mt19937 rng(3);
  const Matrix4cd local = std::exp(iu * 1.3) * kron(haar(2, rng), haar(2, rng));
  const QCircuit c = dec.decompose(local, {0, 1});
  EXPECT_LE(c.gate_operations().size(), 2u);
  EXPECT_LE((circuit_matrix(c) - local).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(TwoQubitBasisDecomposer, RefusesBadInput) {
  const auto& dec = TwoQubitBasisDecomposer::getInstance();
  // One shape has four rows but the wrong number of columns, the other is square but the wrong
  // size, so checking rows alone or squareness alone would not be enough.
  for (auto shape : {std::pair{4, 2}, std::pair{3, 3}}) {
    try {
      // Reaching FAIL means nothing was thrown. An exception of another type is not caught here
      // and fails the test as well.
      dec.decompose(MatrixXcd::Identity(shape.first, shape.second), {0, 1});
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Expected a 4x4 matrix for target.");
    }
  }
  const MatrixXcd id = MatrixXcd::Identity(4, 4);
  // The qubit list must hold two different qubits: first one is missing, then one is repeated.
  EXPECT_THROW(dec.decompose(id, {0}), std::invalid_argument);
  EXPECT_THROW(dec.decompose(id, {2, 2}), std::invalid_argument);
  MatrixXcd bad = id;
  bad(0, 0) = 2.0;
  EXPECT_THROW(dec.decompose(bad, {0, 1}), std::invalid_argument);
  // NaN needs its own case because comparisons with it are false, so a test of the form "deviation
  // > tolerance" would let it through.
  bad(0, 0) = std::nan("");
  EXPECT_THROW(dec.decompose(bad, {0, 1}), std::invalid_argument);
  EXPECT_THROW(dec.num_basis_gates(bad), std::invalid_argument);
  // The braces matter: with parentheses the statement would declare a new variable called bad
  // instead of constructing from the matrix.
  EXPECT_THROW(TwoQubitWeylDecomposition{bad}, std::invalid_argument);
}

TEST(TwoQubitWeyl, ProductSplitMessages) {
  Matrix2cd l, r;
  double phase;
  // Returns the text of the runtime_error, or an empty string when the split succeeds, so an
  // unexpected success also fails the comparisons below.
  auto message = [&](const Matrix4cd& k) {
    try {
      decompose_two_qubit_product_gate(k, l, r, phase);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  Matrix4cd zero_top = Matrix4cd::Zero();
  EXPECT_EQ(message(zero_top), "decompose_two_qubit_product_gate: unable to decompose: detR < 0.1");
  // The top-left block is a unitary but the rest does not make L a unitary.
  Matrix4cd weak = Matrix4cd::Identity();
  // The matrix is now diag(1, 1, 0.1, 0.1), which is diag(1, 0.1) on bit 1 times the identity on
  // bit 0. It is an exact product, yet its left factor has determinant 0.1, below the 0.9 limit.
  weak(2, 2) = weak(3, 3) = 0.1;
  EXPECT_EQ(message(weak), "decompose_two_qubit_product_gate: unable to decompose: detL < 0.9");
  EXPECT_EQ(message(CZ(0, 1).matrix(true)), "decompose_two_qubit_product_gate: decomposition failed: deviation too large");
  std::mt19937 rng(5);
  const Matrix2cd a = haar(2, rng), b = haar(2, rng);
  decompose_two_qubit_product_gate(std::exp(iu * 0.7) * kron(a, b), l, r, phase);
  // A phase can move between l, r and phase without changing the product, so the whole product is
  // compared rather than l with a or r with b.
  EXPECT_LE((std::exp(iu * phase) * kron(l, r) - std::exp(iu * 0.7) * kron(a, b)).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(TwoQubitBasisDecomposer, CoordinatesIgnoreGlobalPhase) {
  std::mt19937 rng(9);
  const auto& dec = TwoQubitBasisDecomposer::getInstance();
  for (int trial = 0; trial < 10; ++trial) {
    const Matrix4cd u = haar(4, rng);
    const Eigen::Vector3d w = dec.weyl_coordinates(u);
    EXPECT_LE((dec.weyl_coordinates(std::exp(iu * 0.9) * u) - w).cwiseAbs().maxCoeff(), 1e-12);
    const TwoQubitWeylDecomposition full(u);
    // The coordinate-only path must agree with the full decomposition, including the sign of c.
    EXPECT_NEAR(w(0), full.a, 1e-10);
    EXPECT_NEAR(w(1), full.b, 1e-10);
    EXPECT_NEAR(w(2), full.c, 1e-10);
  }
}

TEST(TwoQubitBasisDecomposer, ConcurrentCallsOnTheSharedInstance) {
  std::mt19937 rng(13);
  std::vector<MatrixXcd> targets;
  // The targets are drawn before the threads start, because a std::mt19937 must not be used from
  // several threads at once. The threads then just read them.
  for (int i = 0; i < 64; ++i) targets.push_back(haar(4, rng));
  std::vector<double> worst(4, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int rep = 0; rep < 4; ++rep)
        for (const auto& u : targets) {
          const QCircuit c = TwoQubitBasisDecomposer::getInstance().decompose(u, {0, 1});
          // Each thread writes to its own element of worst, and t is captured by value so the loop
          // counter can move on. That keeps the results free of locks.
          worst[t] = std::max(worst[t], (circuit_matrix(c) - u).cwiseAbs().maxCoeff());
        }
    });
  // The joins must come before worst is read; they also keep the assertions on the main thread.
  for (auto& th : threads) th.join();
  for (double w : worst) EXPECT_LE(w, 1e-12);
}

TEST(TwoQubitGates, PowerSharesTheU4Conversion) {
  std::mt19937 rng(17);
  const Matrix2cd u = haar(2, rng);
  const QGate g = u4_gate_from_unitary(2, u);
  EXPECT_LE((g.matrix() - u).cwiseAbs().maxCoeff(), 1e-14);
  // The square root of a rotation by 0.4 is the rotation by 0.2, compared with its phase.
  EXPECT_LE((RX(0, 0.4).power(0.5).matrix() - RX(0, 0.2).matrix()).cwiseAbs().maxCoeff(), 1e-14);
  // Diagonal and anti-diagonal inputs (zero entries) convert exactly.
  const Matrix2cd d = (Matrix2cd() << std::exp(iu * 0.3), 0, 0, std::exp(-iu * 1.1)).finished();
  const Matrix2cd x = (Matrix2cd() << 0, std::exp(iu * 0.3), std::exp(-iu * 1.1), 0).finished();
  EXPECT_LE((u4_gate_from_unitary(0, d).matrix() - d).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_LE((u4_gate_from_unitary(0, x).matrix() - x).cwiseAbs().maxCoeff(), 1e-15);
}

// Every angle extraction of a 2x2 unitary (U4 with its phase, the ZYZ and XYX Euler
// forms, U3 and the RPHI rule up to phase) rebuilds its matrix from formulas written
// here, on random unitaries and on the ones whose zero entries leave angles free.
TEST(TwoQubitGates, OneQubitAnglesRebuildTheirMatrix) {
  auto rz = [](double t) {
    return Matrix2cd((Matrix2cd() << std::exp(-iu * t / 2.0), 0, 0, std::exp(iu * t / 2.0)).finished());
  };
  auto ry = [](double t) {
    const double c = std::cos(t / 2), s = std::sin(t / 2);
    return Matrix2cd((Matrix2cd() << c, -s, s, c).finished());
  };
  auto rx = [](double t) {
    const double c = std::cos(t / 2), s = std::sin(t / 2);
    return Matrix2cd((Matrix2cd() << c, -iu * s, -iu * s, c).finished());
  };
  // For unitary inputs |tr(a^dagger b)| is at most 2 and reaches 2 when b is a phase times a, so
  // the result is then 0.
  auto off_by_phase = [](const Matrix2cd& a, const Matrix2cd& b) {
    return 1.0 - std::abs((a.adjoint() * b).trace()) / 2.0;
  };
  // Signed zeros matter because the argument of a complex number with both parts -0.0 is -pi,
  // whereas for +0.0 it is 0. An angle read from a zero entry would pick that up.
  const cd nz(-0.0, -0.0);
  // The fixed cases cover diagonal and anti-diagonal matrices, -1 on the branch cut of the
  // argument, and rotations within about 1e-9 of those shapes, where an entry is tiny but still
  // carries an angle.
  std::vector<Matrix2cd> cases{
      Matrix2cd::Identity(),
      std::exp(iu * 2.9) * Matrix2cd::Identity(),
      -Matrix2cd::Identity(),
      (Matrix2cd() << std::exp(iu * 3.1), 0, 0, std::exp(-iu * 2.7)).finished(),
      (Matrix2cd() << -1.0, nz, nz, std::exp(iu * 0.4)).finished(),
      (Matrix2cd() << 0, std::exp(iu * 1.3), std::exp(-iu * 3.0), 0).finished(),
      (Matrix2cd() << nz, -1.0, 1.0, nz).finished(),
      rz(1e-9) * rx(2e-9),
      std::exp(iu * 1.0) * ry(1e-10) * rz(kPi),
      ry(kPi - 1e-9) * rz(0.5),
  };
  std::mt19937 rng(29);
  for (int i = 0; i < 12; ++i) cases.push_back(haar(2, rng));
  for (size_t k = 0; k < cases.size(); ++k) {
    const Matrix2cd& u = cases[k];
    const auto a = u4_angles_from_unitary(u);
    EXPECT_LE((std::exp(iu * a[0]) * rz(a[1]) * ry(a[2]) * rz(a[3]) - u).cwiseAbs().maxCoeff(), 1e-14) << k;
    // The vector holds the middle angle first, then the left one, the right one and the phase,
    // unlike the u4 array above, which starts with the phase. The XYX form below uses the same
    // layout.
    const Eigen::Vector4d z = euler_angles_zyz(u);
    EXPECT_LE((std::exp(iu * z(3)) * rz(z(1)) * ry(z(0)) * rz(z(2)) - u).cwiseAbs().maxCoeff(), 1e-14) << k;
    const Eigen::Vector4d x = euler_angles_xyx(u);
    EXPECT_LE((std::exp(iu * x(3)) * rx(x(1)) * ry(x(0)) * rx(x(2)) - u).cwiseAbs().maxCoeff(), 1e-14) << k;
    // U3 has three angles and no free global phase, so the matrix is rebuilt from its formula and
    // compared up to phase.
    const auto p = u3_gate_from_unitary(0, u).parameters();
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    const Matrix2cd u3 = (Matrix2cd() << c, -std::exp(iu * p[2]) * s, std::exp(iu * p[1]) * s,
                          std::exp(iu * (p[1] + p[2])) * c).finished();
    EXPECT_LE(off_by_phase(u3, u), 1e-14) << k;
  }
  for (const auto& [theta, phi] : {std::pair{0.7, -2.0}, {kPi, 0.3}, {0.0, 1.1}, {2 * kPi, 0.0}}) {
    const std::vector<QGate> out = translate_rphi_to_u3(RPHI(0, theta, phi));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].gate_type(), GateType::U3);
    // rz(phi) * rx(theta) * rz(-phi) is the rotation by theta about the axis at angle phi from X
    // in the XY plane.
    EXPECT_LE(off_by_phase(out[0].matrix(), rz(phi) * rx(theta) * rz(-phi)), 1e-14) << theta << " " << phi;
  }
}

// ------------------------------------------------------------------ diagonal cores

namespace {
// Index 0 of before and after belongs to bit 0, so it goes in the right slot of kron. The before
// factors act first.
Matrix4cd rebuilt(const DiagonalCore& d) {
  return kron(d.after[1], d.after[0]) * d.core.asDiagonal() * kron(d.before[1], d.before[0]);
}
}  // namespace

// A unitary between random one-qubit gates splits into one-qubit factors around a
// diagonal core exactly when its interaction is a single term, small ones included; the
// split rebuilds it to rounding. Two or three terms, products and near-products stay whole.
TEST(DiagonalCore, SplitsExactlyTheSingleTermUnitaries) {
  // cnots is read just for the cases that split; the others end after the has_value check.
  struct Case {
    double a, b, c;
    bool splits;
    int cnots;  // of the core
  };
  // A single term of 1e-4 still has to split, while 1e-9 counts as a near-product and must not. A
  // core takes one CNOT at pi/4 and two at the other angles listed.
  const std::vector<Case> cases = {
      {0.37, 0, 0, true, 2}, {kPi / 4, 0, 0, true, 1}, {1e-4, 0, 0, true, 2}, {0.37, 0.2, 0, false, 0},
      {0.37, 0.2, -0.1, false, 0}, {0.3, 0.3, 0.3, false, 0}, {0, 0, 0, false, 0}, {1e-9, 0, 0, false, 0},
  };
  std::mt19937 rng(21);
  for (const Case& k : cases)
    for (int draw = 0; draw < 20; ++draw) {
      const Matrix4cd U = std::exp(iu * (0.7 * draw)) * kron(haar(2, rng), haar(2, rng)) * canonical(k.a, k.b, k.c) *
                          kron(haar(2, rng), haar(2, rng));
      const std::optional<DiagonalCore> split = diagonal_core(U);
      ASSERT_EQ(split.has_value(), k.splits) << k.a << " " << k.b << " " << k.c << " draw " << draw;
      if (!split) continue;
      EXPECT_LE((rebuilt(*split) - U).cwiseAbs().maxCoeff(), 1e-12);
      // The core entries must be pure phases, so no scale may leak from the one-qubit factors into
      // the diagonal.
      EXPECT_LE((split->core.cwiseAbs() - Eigen::Vector4d::Ones()).cwiseAbs().maxCoeff(), 1e-15);
      EXPECT_EQ(diagonal_cnot_count(split->core), k.cnots);
    }
}

// Factors a gate does not need are exactly the identity: a controlled phase needs none, a
// CNOT turns on its target only, a ZZ rotation after an H only that H's turn.
TEST(DiagonalCore, OnlyTheNeededFactors) {
  const Matrix2cd I = Matrix2cd::Identity(), X = (Matrix2cd() << 0, 1, 1, 0).finished();
  const Matrix2cd P0 = (Matrix2cd() << 1, 0, 0, 0).finished(), P1 = I - P0;
  const Matrix2cd H = (Matrix2cd() << 1, 1, 1, -1).finished() / std::sqrt(2.0);
  const Matrix4cd cp = Eigen::Vector4cd(1, 1, 1, std::exp(iu * 0.4)).asDiagonal();
  const Matrix4cd cnot = kron(P0, I) + kron(P1, X);  // control on bit 1
  // The ZZ part is already diagonal and H acts on bit 1 before it, so before[1] is the one factor
  // expected to differ from the identity.
  const Matrix4cd zz_after_h = Matrix4cd(canonical(0, 0, 0.3)) * kron(H, I);
  struct Case {
    Matrix4cd U;
    std::array<bool, 4> identity;  // before[0], before[1], after[0], after[1]
    int cnots;
  };
  for (const Case& k : std::vector<Case>{{cp, {true, true, true, true}, 2},
                                         {cnot, {false, true, false, true}, 1},
                                         {zz_after_h, {true, false, true, true}, 2}}) {
    const std::optional<DiagonalCore> split = diagonal_core(k.U);
    ASSERT_TRUE(split);
    EXPECT_LE((rebuilt(*split) - k.U).cwiseAbs().maxCoeff(), 1e-12);
    // A precision of 0.0 makes isIdentity demand exact ones and zeros, so a factor that is the
    // identity up to rounding does not pass.
    const std::array<bool, 4> identity = {split->before[0].isIdentity(0.0), split->before[1].isIdentity(0.0),
                                          split->after[0].isIdentity(0.0), split->after[1].isIdentity(0.0)};
    EXPECT_EQ(identity, k.identity);
    EXPECT_EQ(diagonal_cnot_count(split->core), k.cnots);
  }
  // A diagonal with phases p0 to p3 is a product of one-qubit phases when p0 - p1 - p2 + p3 is a
  // multiple of 2 pi. Here 0.2 - 0.5 - 0 + 0.3 = 0, so no CNOT is needed; for cp above the sum is
  // 0.4.
  EXPECT_EQ(diagonal_cnot_count(Eigen::Vector4cd(std::exp(iu * 0.2), std::exp(iu * 0.5), 1.0, std::exp(iu * 0.3))), 0);
}
