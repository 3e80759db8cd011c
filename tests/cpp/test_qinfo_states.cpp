// State vectors, density matrices and unitaries of circuits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "../../src/information/DenseEvolution.h"
#include "Core/Core.h"
#include "Core/Utilities/Parallel.h"
#include "information/DensityMatrix.h"
#include "information/StateVector.h"
#include "information/Unitary.h"
#include "qinfo_test_util.h"

using namespace Tarvex3;
using namespace Tarvex3::QuantumInformation;
using qinfo_test::message_of;
using cd = std::complex<double>;
using Qubits = std::vector<size_t>;

namespace {
const double r2 = 1 / std::sqrt(2.0);

// Returning a VectorXcd by value copies the column out, so the result stays usable after a
// temporary state passed in, such as the result of evolve(), is gone.
Eigen::VectorXcd amplitudes(const StateVector& s) { return s.dense().col(0); }

// Gates are appended in list order, and the list order is the order in time. A matrix product of
// the same gates would read the other way round.
QCircuit circuit_of(std::initializer_list<QGate> gates) {
  QCircuit c;
  for (const QGate& g : gates) c.append_gate(g);
  return c;
}

// Three qubits of mixed gates, a daggered sub-circuit and a controlled one.
QCircuit mixed_circuit() {
  // The gates use qubits 0 to 2 and no higher, so the circuit has dimension 8. The tests that pair
  // it with random_vector(8, ...) or control it on qubit 3 depend on that.
  QCircuit inner = circuit_of({RY(0, 0.3), CNOT(0, 1), T(1)});
  QCircuit c = circuit_of({H(0), RX(2, 0.7), CZ(1, 2), S(2).dagger()});
  // The dagger reverses the order and inverts each gate: T(1) inverted, then CNOT(0, 1), then
  // RY(0, -0.3). Inverting the gates without reversing them would give another unitary, as T and
  // CNOT on qubit 1 do not commute.
  c.append_circuit(inner.dagger());
  c.append_circuit(circuit_of({RZ(1, 0.4), H(1)}).control({2}));
  c.append_gate(U3(0, 0.1, 0.2, 0.3));
  return c;
}

// The fixed seed makes a run repeatable, but the language leaves open which of the two draws
// becomes the real part, and normal_distribution may differ between standard libraries. Tests
// should compare two computations on the vector, not expect particular values. The result is not
// normalised; callers that need a state call normalized().
Eigen::VectorXcd random_vector(Eigen::Index n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  Eigen::VectorXcd v(n);
  for (Eigen::Index i = 0; i < n; ++i) v(i) = cd(nd(gen), nd(gen));
  return v;
}

// Compared as a whole string, so the tabs, line breaks and double space all count.
const std::string kInvalid =
    "\nError:\n\t<Code Pos> DensityMatrix  DensityMatrix::DensityMatrix\n\t<Problem> The density matrix is invalid\n";
}  // namespace

TEST(QIStateVector, ConstructorsDeriveQubitsAndNormalise) {
  struct Case {
    StateVector state;
    Qubits qubits;
    std::vector<cd> amps;
  };
  const double r3 = 1 / std::sqrt(3.0);
  // Without a qubit list the size is rounded up to a power of two and the vector normalised:
  // largest key 3 needs 4 amplitudes, hence qubits {1, 0}; three ones are padded with a zero and
  // become 1/sqrt(3); (3, 4i) has norm 5 and becomes (0.6, 0.8i). A single amplitude gives a state
  // of no qubits. The last case names its qubits, and then the amplitudes stay as given, here 2.
  const Case cases[] = {
      {StateVector(), {0}, {1, 0}},
      {StateVector(size_t(3)), {2, 1, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
      {StateVector(std::map<size_t, cd>{{0, 1}, {3, 1}}), {1, 0}, {r2, 0, 0, r2}},
      {StateVector(std::map<size_t, cd>{{2, 1}}), {1, 0}, {0, 0, 1, 0}},
      {StateVector(std::vector<cd>{1, 1, 1}), {1, 0}, {r3, r3, r3, 0}},
      {StateVector(std::vector<cd>{5}), {}, {1}},
      {StateVector((Eigen::VectorXcd(2) << 3, cd(0, 4)).finished()), {0}, {0.6, cd(0, 0.8)}},
      {StateVector(Qubits{0}, std::vector<cd>{2, 0}, State::Q2Q1Q0), {0}, {2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.state.qubits(), c.qubits);
    EXPECT_EQ(c.state.kind(), MatrixKind::COLUMN_VECTOR);
    // A fatal check, because the loop below indexes the state by the expected length.
    ASSERT_EQ(c.state.dim(), c.amps.size());
    for (size_t k = 0; k < c.amps.size(); ++k) EXPECT_NEAR(std::abs(c.state.at(k) - c.amps[k]), 0, 1e-15) << k;
  }
  // An all-zero input has norm 0, so normalising yields NaN amplitudes; the constructor does not
  // throw here.
  EXPECT_TRUE(std::isnan(StateVector(std::map<size_t, cd>{{0, 0}}).at(0).real()));
}

TEST(QIStateVector, EmptyAndHugeInputsAreRefused) {
  EXPECT_THROW(StateVector(std::vector<cd>{}), std::invalid_argument);
  EXPECT_THROW(StateVector(std::map<size_t, cd>{}), std::invalid_argument);
  EXPECT_THROW(StateVector(Eigen::VectorXcd(0)), std::invalid_argument);
  // 2^64 amplitudes cannot be counted in a 64-bit size_t, so the size has to be refused before it
  // is computed by a shift. 2^40 can be counted, but at 16 bytes an amplitude it would take 16
  // TiB.
  EXPECT_THROW(StateVector(size_t(64)), std::bad_alloc);
  EXPECT_THROW(StateVector(size_t(40)), std::bad_alloc);
  // The largest key sets the size: key 2^64 - 1 would need 64 qubits, and adding 1 to it wraps to
  // 0.
  EXPECT_THROW(StateVector(std::map<size_t, cd>{{~size_t(0), 1}}), std::bad_alloc);
  EXPECT_THROW(DensityMatrix(std::vector<std::vector<cd>>{}), std::invalid_argument);
  EXPECT_THROW(DensityMatrix(std::vector<std::vector<cd>>{{}}), std::invalid_argument);
  EXPECT_THROW(DensityMatrix(std::vector<std::vector<cd>>{{1}, {}}), std::invalid_argument);
  EXPECT_THROW(DensityMatrix(Eigen::MatrixXcd(0, 0)), std::invalid_argument);
  // A density matrix squares the dimension, so 20 qubits already mean 2^40 entries, as many as a
  // state vector of 40 qubits.
  EXPECT_THROW(DensityMatrix(size_t(20)), std::bad_alloc);
}

TEST(QIStateVector, PurityValidityAndEquality) {
  // Purity is the square of the squared norm, and is not rescaled for an unnormalised state:
  // (2^2)^2 = 16.
  EXPECT_EQ(StateVector(Qubits{0}, std::vector<cd>{2, 0}, State::Q2Q1Q0).purity(), cd(16));
  // Brackets the tolerance: 0.36 + 0.8001^2 is about 1.00016 and passes, 0.36 + 0.81^2 = 1.0161
  // does not.
  for (auto [b, valid] : {std::pair{0.8, true}, std::pair{0.8001, true}, std::pair{0.81, false}})
    EXPECT_EQ(StateVector(Qubits{0}, std::vector<cd>{0.6, b}, State::Q2Q1Q0).is_valid(), valid) << b;
  const StateVector a(Qubits{1, 0}, std::vector<cd>{1, 0, 0, 0}, State::Q2Q1Q0);
  // The order of the qubits is part of a state's identity: equal amplitudes over {1, 0} and {0, 1}
  // are different states.
  EXPECT_FALSE(a.is_equal_with(StateVector(Qubits{0, 1}, std::vector<cd>{1, 0, 0, 0}, State::Q2Q1Q0)));
  EXPECT_TRUE(a.is_equal_with(StateVector(Qubits{1, 0}, std::vector<cd>{1, 5e-5, 0, 0}, State::Q2Q1Q0)));
  // A gap of 1e-4 is already too large, while 5e-5 above passes. It sits in the imaginary part to
  // show that this part is compared too.
  EXPECT_FALSE(a.is_equal_with(StateVector(Qubits{1, 0}, std::vector<cd>{1, 0, cd(0, 1e-4), 0}, State::Q2Q1Q0)));
  const StateVector v(std::vector<cd>{3, 4});
  EXPECT_NEAR(v.normalize().L2().real(), 1, 1e-15);
  // The constructor with a qubit list keeps 3 and 4 as they are, so the division by 5 seen here is
  // the work of update_by_normalize.
  EXPECT_EQ(StateVector(Qubits{0}, std::vector<cd>{3, 4}, State::Q2Q1Q0).update_by_normalize().at(1), cd(0.8));
}

TEST(QIStateVector, EvolveMatchesTheCircuitUnitary) {
  const QCircuit c = mixed_circuit();
  const Eigen::MatrixXcd u = Unitary(c, State::Q2Q1Q0).to_eigen();
  const Eigen::VectorXcd psi = random_vector(8, 3);  // not normalised: evolution is linear
  // The qubit list matters here: the constructor from a bare vector would normalise, and the
  // result would then differ from u * psi by a factor.
  const StateVector s(Qubits{2, 1, 0}, std::vector<cd>(psi.data(), psi.data() + 8), State::Q2Q1Q0);
  const StateVector out = s.evolve(c);
  EXPECT_TRUE(amplitudes(out).isApprox(u * psi, 1e-12));
  EXPECT_TRUE(amplitudes(s).isApprox(psi));  // evolve leaves the source alone
  EXPECT_EQ(out.qubits(), s.qubits());

  StateVector two(size_t(2));
  // Qubit 1 is bit 1 of the index, so |00> moves to index 2. The H(0) that follows splits it
  // evenly between indices 2 and 3.
  two.update_by_evolve(circuit_of({X(1)}));
  EXPECT_EQ(two.at(2), cd(1));
  two.update_by_evolve(circuit_of({H(0)}));  // the qubit the circuit leaves alone keeps its bit
  EXPECT_TRUE(amplitudes(two).isApprox(Eigen::Vector4cd(0, 0, r2, r2), 1e-15));
  // The width of a circuit runs from qubit 0 to its highest qubit, so one gate on qubit 2 counts
  // as three qubits.
  EXPECT_EQ(message_of([&] { two.update_by_evolve(circuit_of({X(2)})); }),
            "update_by_evolve: the circuit spans 3 qubits (0 to 2), wider than the state's 2");
  // The amplitude 2i is normalised to i, so its phase survives, and the empty circuit leaves it
  // unchanged.
  StateVector scalar(std::vector<cd>{cd(0, 2)});
  EXPECT_EQ(scalar.evolve(QCircuit()).at(0), cd(0, 1));
}

TEST(QIStateVector, JointStatesAndDensity) {
  const StateVector hi(Qubits{1}, std::vector<cd>{0.6, 0.8}, State::Q2Q1Q0);
  const StateVector lo(Qubits{0}, std::vector<cd>{cd(0, 1), 2}, State::Q2Q1Q0);
  // The state called on supplies the high bits and the argument the low ones, hence index 2 * a +
  // b and qubits {1, 0}. Neither factor is normalised in the process; lo has squared norm 5.
  const StateVector joint = hi.tensor_on_left(lo);
  EXPECT_EQ(joint.qubits(), (Qubits{1, 0}));
  for (size_t a = 0; a < 2; ++a)
    for (size_t b = 0; b < 2; ++b) EXPECT_EQ(joint.at(2 * a + b), hi.at(a) * lo.at(b));
  EXPECT_NE(message_of([&] { hi.tensor_on_left(hi); }).find("Here,they have some same qubits."), std::string::npos);

  const Matrix rho = StateVector(std::vector<cd>{1, cd(0, 1)}).get_density_matrix();
  EXPECT_EQ(rho.kind(), MatrixKind::SQUARE);
  // The sign tells the density matrix from its transpose: entry (0, 1) is psi0 * conj(psi1) =
  // (1/√2)(-i/√2) = -0.5i.
  EXPECT_NEAR(std::abs(rho.at(0, 1) - cd(0, -0.5)), 0, 1e-15);
  EXPECT_EQ(StateVector().state_type(), 1);
  EXPECT_EQ(DensityMatrix().state_type(), 0);
}

TEST(QIDensityMatrix, NestedListsAndValidation) {
  using Rows = std::vector<std::vector<cd>>;
  const DensityMatrix pure(Rows{{1, 0}, {0, 0}});
  EXPECT_EQ(pure.qubits(), Qubits{0});
  EXPECT_EQ(pure.purity(), cd(1));
  // An eigenvector is fixed only up to a phase, so the checks below compare absolute values.
  const auto v = pure.to_statevector();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NEAR(std::abs(v[0]), 1, 1e-12);
  EXPECT_NEAR(std::abs(v[1]), 0, 1e-12);

  const DensityMatrix mixed(Rows{{0.5, 0}, {0, 0.5}});
  EXPECT_EQ(mixed.purity(), cd(0.5));
  // A mixed state has no state vector, which is reported by an empty result and not by an
  // exception.
  EXPECT_TRUE(mixed.to_statevector().empty());

  // One row of three entries is widened to the next power of two in both directions, giving 4 by 4
  // and two qubits.
  const DensityMatrix padded(Rows{{1, 0, 0}});
  EXPECT_EQ(padded.qubits(), (Qubits{1, 0}));
  EXPECT_EQ(padded.row_total(), 4u);

  // The three fail for different reasons: trace 2; trace 1 but eigenvalues (1 ± √2)/2, one of them
  // about -0.207; and trace 1 with an eigenvalue of -2e-4, beyond the tolerance. The braces in
  // DensityMatrix{bad} are needed, since DensityMatrix(bad); as a statement would declare a new
  // variable named bad and check nothing.
  for (const Rows& bad : {Rows{{1, 0}, {0, 1}}, Rows{{1, 0.5}, {0.5, 0}}, Rows{{1 + 2e-4, 0}, {0, -2e-4}}})
    EXPECT_EQ(message_of([&] { DensityMatrix{bad}; }), kInvalid);
  // Eigenvalues of -5e-5 are rounding, not a negative probability.
  EXPECT_NO_THROW(DensityMatrix(Rows{{1 + 5e-5, 0}, {0, -5e-5}}));

  // Only row 0 is given and row 1 counts as zeros, so the matrix is [[1, 1], [0, 0]]: not
  // Hermitian, and triangular, with its eigenvalues on the diagonal.
  const DensityMatrix skew(Qubits{0}, std::map<size_t, std::map<size_t, cd>>{{0, {{0, 1}, {1, 1}}}}, State::Q2Q1Q0);
  // Valid by its general eigenvalues 1 and 0, and read by them: its eigenvector of 1 is |0>.
  EXPECT_TRUE(skew.is_valid());
  const std::vector<cd> psi = skew.to_statevector();
  ASSERT_EQ(psi.size(), 2u);
  EXPECT_NEAR(std::abs(psi[0]), 1, 1e-12);
  EXPECT_NEAR(std::abs(psi[1]), 0, 1e-12);
}

TEST(QIDensityMatrix, PureStatesPassValidation) {
  // ψψ† of random pure states has zero eigenvalues computed a little below 0.
  for (unsigned seed = 0; seed < 20; ++seed) {
    // Normalising first keeps the trace at 1, so the tiny negative eigenvalues are the only thing
    // validation could object to.
    const Eigen::VectorXcd psi = random_vector(8, seed).normalized();
    const Eigen::MatrixXcd rho = psi * psi.adjoint();
    // Braces again, as DensityMatrix(rho); would declare a variable instead of converting the
    // matrix.
    EXPECT_NO_THROW(DensityMatrix{rho}) << seed;
    EXPECT_NO_THROW(DensityMatrix(StateVector(psi)));
  }
}

TEST(QIDensityMatrix, FromStatesEvolutionAndJoints) {
  const DensityMatrix plus(StateVector(std::vector<cd>{1, 1}));
  for (size_t i = 0; i < 2; ++i)
    for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(plus.at(i, j).real(), 0.5, 1e-15);
  EXPECT_EQ(plus.qubits(), Qubits{0});
  // A unitary is not a state, so converting one is refused by an exception.
  EXPECT_EQ(message_of([] { DensityMatrix(Unitary(circuit_of({H(0)}), State::Q2Q1Q0)); }),
            "\nError: \t<Code Pos> : DensityMatrix DensityMatrix::DensityMatrix\n\t<Problem>:Failed convert.\n");
  EXPECT_TRUE(DensityMatrix(DensityMatrix(size_t(1))).is_equal_with(DensityMatrix()));

  const DensityMatrix two(size_t(2));
  EXPECT_THROW(two.evolve(circuit_of({H(2)})), std::invalid_argument);
  const DensityMatrix flipped = two.evolve(circuit_of({X(1)}));
  EXPECT_EQ(flipped.at(2, 2), cd(1));
  // With entry (2, 2) equal to 1, a sum of absolute values of 1 leaves no room for any other
  // entry.
  EXPECT_NEAR(flipped.dense().cwiseAbs().sum(), 1, 1e-15);

  const QCircuit c = mixed_circuit();
  const Eigen::VectorXcd psi = random_vector(8, 9).normalized();
  // Evolves the matrix itself as U ρ U† and compares with the outer product of the evolved vector.
  // A global phase cancels in that product, so only physical differences can fail.
  const DensityMatrix evolved = DensityMatrix(StateVector(psi)).evolve(c);
  const Eigen::VectorXcd out = amplitudes(StateVector(psi).evolve(c));
  EXPECT_TRUE(evolved.dense().isApprox(out * out.adjoint(), 1e-12));

  EXPECT_NE(message_of([] { DensityMatrix().tensor_product_on_left(DensityMatrix()); }).find("same qubits"),
            std::string::npos);
  // The qubits of the object called on come first, so they are the high bits: {0, 1} here. Two
  // default matrices both sit on qubit 0, which is why the product above is refused.
  const DensityMatrix joint = DensityMatrix().tensor_product_on_left(DensityMatrix(Qubits{1}, State::Q2Q1Q0));
  EXPECT_EQ(joint.qubits(), (Qubits{0, 1}));
  EXPECT_EQ(joint.at(0, 0), cd(1));
  EXPECT_EQ(joint.row_total(), 4u);
}

TEST(QIUnitary, CircuitUnitaries) {
  const cd i(0, 1);
  struct Case {
    QCircuit circuit;
    Eigen::MatrixXcd expected;
  };
  // x1 is X on qubit 1 with qubit 0 idle, swapping indices 0 with 2 and 1 with 3. In cnot qubit 0
  // is the control, so only the odd indices 1 and 3 trade places.
  Eigen::MatrixXcd x1 = Eigen::MatrixXcd::Zero(4, 4), cnot = Eigen::MatrixXcd::Zero(4, 4);
  x1(2, 0) = x1(3, 1) = x1(0, 2) = x1(1, 3) = 1;
  cnot(0, 0) = cnot(3, 1) = cnot(2, 2) = cnot(1, 3) = 1;
  const Case cases[] = {
      {QCircuit(), Eigen::MatrixXcd::Ones(1, 1)},
      {circuit_of({H(0)}), (Eigen::MatrixXcd(2, 2) << r2, r2, r2, -r2).finished()},
      {circuit_of({X(1)}), x1},
      {circuit_of({CNOT(0, 1)}), cnot},
      {circuit_of({S(0).dagger()}), (Eigen::MatrixXcd(2, 2) << 1, 0, 0, -i).finished()},
  };
  for (const Case& c : cases) {
    const Unitary u(c.circuit, State::Q2Q1Q0);
    EXPECT_TRUE(u.to_eigen().isApprox(c.expected, 1e-14)) << u.to_eigen();
    EXPECT_EQ(u.kind(), MatrixKind::SQUARE);
    EXPECT_EQ(u.state_type(), 2);
  }
  // Qubit 1 has no gate but still counts, as the span runs from 0 to the highest qubit: 2^3 = 8.
  const Unitary gap(circuit_of({H(0), X(2)}), State::Q2Q1Q0);
  EXPECT_EQ(gap.dim(), 8u);
  EXPECT_EQ(gap.get_density_matrix().row_total(), 0u);
}

TEST(QIUnitary, GateByGateMatchesTheSimulatorColumnByColumn) {
  // Every kind of gate the simulator runs, with controls, daggers and marked sub-circuits.
  QCircuit c = circuit_of({H(0), T(1), S(2).dagger(), X1(3), Y1(0), Z1(1), P(2, 0.3), RX(3, 0.4), RY(0, 0.5),
                           RZ(1, 0.6), U1(2, 0.7), U2(3, 0.1, 0.2), RPHI(0, 0.3, 0.4), U3(1, 0.1, 0.2, 0.3),
                           U4(2, 0.1, 0.2, 0.3, 0.4), CZ(0, 3), MS(1, 2), CNOT(3, 1), SWAP(0, 2), ISWAP(1, 3),
                           SQISWAP(2, 0), CP(0, 1, 0.2), CU(3, 2, 0.1, 0.2, 0.3, 0.4), RXX(0, 1, 0.3), RYY(1, 2, 0.4),
                           RZZ(2, 3, 0.5), RZX(3, 0, 0.6), TOFFOLI(0, 1, 2), CRX(1, 3, 0.2), I(2),
                           QGate(GateType::BARRIER, {0, 1}, {}), X(0).control({1, 3}).dagger(),
                           QOracle({1, 3}, Unitary(circuit_of({H(0), CNOT(0, 1), T(1)}), State::Q2Q1Q0).to_eigen())});
  // The control must be a qubit that mixed_circuit() does not use; 3 is the first free one.
  c.append_circuit(mixed_circuit().dagger().control({3}));
  c.append_circuit(circuit_of({ISWAP(0, 1), RY(2, 0.9)}).dagger());
  const Unitary u(c, State::Q2Q1Q0);
  ASSERT_EQ(u.dim(), 16u);
  QProg prog(c);
  for (size_t j = 0; j < 16; ++j) {
    std::vector<cd> input(16, 0), output;
    // A unit vector at index j makes the simulator return column j of the circuit's unitary, an
    // independent result to compare with.
    input[j] = 1;
    Unitary::evolve_cols(prog, input, output);
    const Eigen::VectorXcd col = Eigen::Map<const Eigen::VectorXcd>(output.data(), 16);
    EXPECT_TRUE(u.to_eigen().col(Eigen::Index(j)).isApprox(col, 1e-12)) << j;
  }
  const Eigen::VectorXcd psi = random_vector(16, 2).normalized();
  const DensityMatrix evolved = DensityMatrix(StateVector(psi)).evolve(c);
  const Eigen::VectorXcd out = u.to_eigen() * psi;
  EXPECT_TRUE(evolved.dense().isApprox(out * out.adjoint(), 1e-12));
}

namespace {
// The Fourier matrix of dimension d between random phases, its rows shuffled: unitary,
// with no zero entry.
Eigen::MatrixXcd dense_unitary(Eigen::Index d, std::mt19937& gen) {
  std::uniform_real_distribution<double> angle(0, 2 * M_PI);
  std::vector<Eigen::Index> rows(static_cast<size_t>(d));
  std::iota(rows.begin(), rows.end(), 0);
  // The plain Fourier matrix is symmetric, so code that used its transpose by mistake would still
  // pass. Shuffled rows and separate left and right phases break the symmetry and keep the matrix
  // unitary.
  std::shuffle(rows.begin(), rows.end(), gen);
  Eigen::VectorXcd left(d), right(d);
  for (Eigen::Index i = 0; i < d; ++i) {
    left(i) = std::polar(1.0, angle(gen));
    right(i) = std::polar(1.0, angle(gen));
  }
  Eigen::MatrixXcd u(d, d);
  // Reducing rows[i] * j modulo d in integers leaves the root of unity unchanged and keeps the
  // angle below one turn, which preserves precision: for d = 512, 511 * 511 = 261121 reduces to 1.
  // Every entry has modulus 1/√d.
  for (Eigen::Index j = 0; j < d; ++j)
    for (Eigen::Index i = 0; i < d; ++i)
      u(i, j) = left(i) * std::polar(1 / std::sqrt(double(d)), 2 * M_PI * double(rows[size_t(i)] * j % d) / double(d)) *
                right(j);
  return u;
}
}  // namespace

// A gate on more than eight qubits, controls included, takes the dense column kernels
// like any other, as its targets' matrix where its controls are 1 (nine targets and more
// by BLAS products of strips of rows), instead of one simulation per column: the same
// columns as the simulator's, and the same bits on one thread and on four.
TEST(QIUnitary, WideGatesTakeTheColumnKernels) {
  struct Case {
    size_t n;
    Qubits targets, controls;
    bool dagger;
  };
  const Case cases[] = {
      {9, {7, 0, 5, 2, 8, 1, 6, 3}, {4}, true},       // eight targets and a control
      {9, {3, 8, 0, 6, 1, 7, 2, 5, 4}, {}, false},     // nine targets, unordered
      {10, {9, 2, 7, 0, 5, 8, 1, 6, 4}, {3}, true},    // nine targets and a control
      {10, {5, 9, 0, 3, 8, 1, 7, 4, 2, 6}, {}, true},  // ten targets
  };
  std::mt19937 gen(5);
  const int threads = get_num_threads();
  for (const Case& c : cases) {
    QGate gate = QOracle(c.targets, dense_unitary(Eigen::Index(1) << c.targets.size(), gen));
    if (!c.controls.empty()) gate = gate.control(c.controls);
    if (c.dagger) gate = gate.dagger();
    // The gates around the wide one reach qubit n - 1, which fixes the width at n, and they expose
    // a wide gate applied at the wrong place in the order.
    const QCircuit circuit = circuit_of({H(0), RX(c.n - 1, 0.3), gate, RY(1, 0.2), CNOT(2, 0)});
    const Eigen::Index d = Eigen::Index(1) << c.n;
    Eigen::MatrixXcd on_one = Eigen::MatrixXcd::Identity(d, d), on_four = on_one;
    set_num_threads(1);
    // Multiplies the matrix in place by the adjoint of the circuit from the right, so the identity
    // turns into U†. The return value tells whether the kernels took the circuit.
    const bool taken = apply_circuit_adjoint_on_right(circuit, on_one);
    set_num_threads(4);
    apply_circuit_adjoint_on_right(circuit, on_four);
    // Restored before the ASSERT, because a fatal failure leaves the test at once and later tests
    // would run with four threads.
    set_num_threads(threads);
    ASSERT_TRUE(taken) << c.n;
    // Exact equality on purpose: a tolerance would hide sums split differently between threads.
    EXPECT_TRUE(on_one == on_four) << c.n;
    QProg prog(circuit);
    // A sample, as simulating all 512 or 1024 columns is slow. Keep d - 1: in the cases with a
    // control, the control bit is 0 in the other three columns, so only the last one runs the wide
    // matrix.
    for (Eigen::Index j : {Eigen::Index(0), Eigen::Index(5), d / 2 + 3, d - 1}) {
      std::vector<cd> input(size_t(d), 0), output;
      input[size_t(j)] = 1;
      Unitary::evolve_cols(prog, input, output);
      // Row j of U† conjugated is column j of U, which is what the simulator returned.
      EXPECT_TRUE(on_four.row(j).adjoint().isApprox(Eigen::Map<const Eigen::VectorXcd>(output.data(), d), 1e-12))
          << c.n << " " << j;
    }
  }
}

TEST(QIUnitary, QubitListPathAgreesWithTheSimulator) {
  // Controls, daggers and the marks of sub-circuits all count on the list path too.
  const QCircuit c = mixed_circuit();
  EXPECT_TRUE(Unitary(Qubits{2, 1, 0}, c, State::Q2Q1Q0).to_eigen().isApprox(Unitary(c, State::Q2Q1Q0).to_eigen(), 1e-12));
  EXPECT_TRUE(Unitary(Qubits{0}, S(0).dagger(), State::Q2Q1Q0)
                  .to_eigen()
                  .isApprox((Eigen::MatrixXcd(2, 2) << 1, 0, 0, cd(0, -1)).finished()));

  Eigen::MatrixXcd x_low = Eigen::MatrixXcd::Zero(4, 4), x_high = Eigen::MatrixXcd::Zero(4, 4);
  x_low(1, 0) = x_low(0, 1) = x_low(3, 2) = x_low(2, 3) = 1;
  x_high(2, 0) = x_high(3, 1) = x_high(0, 2) = x_high(1, 3) = 1;
  // The last qubit in the list is the lowest bit. X(0) therefore flips bit 0 under {1, 0} and bit
  // 1 under {0, 1}.
  EXPECT_EQ(Unitary(Qubits{1, 0}, X(0), State::Q2Q1Q0).to_eigen(), x_low);
  EXPECT_EQ(Unitary(Qubits{0, 1}, X(0), State::Q2Q1Q0).to_eigen(), x_high);

  // Positions in the list set the bits, not the qubit numbers, so gaps and disorder are fine.
  // Controls 4 and 7 are the two high bits and target 5 the low one, so only 110 and 111, indices
  // 6 and 7, are swapped.
  const Unitary toffoli(Qubits{4, 7, 5}, QGate(GateType::TOFFOLI, {4, 7, 5}, {}), State::Q2Q1Q0);
  Eigen::MatrixXcd swap67 = Eigen::MatrixXcd::Identity(8, 8);
  swap67.bottomRightCorner(2, 2) << 0, 1, 1, 0;
  EXPECT_EQ(toffoli.to_eigen(), swap67);
  EXPECT_EQ(toffoli.kind(), MatrixKind::SQUARE);

  Qubits three{2, 1, 0};
  const Unitary u(three, QCircuit(), State::Q2Q1Q0);
  // With a qubit list an empty circuit gives the identity on the whole list, where the constructor
  // without one gives a 1 by 1 matrix.
  EXPECT_EQ(u.from_circuit(three, QCircuit(), State::Q2Q1Q0).dense(), Eigen::MatrixXcd::Identity(8, 8));
  EXPECT_EQ(u.from_gate(three, QGate(GateType::BARRIER, {2, 0}, {}), State::Q2Q1Q0).dense(),
            Eigen::MatrixXcd::Identity(8, 8));

  // Controls count towards the highest index: the target is 2, the control 5. An empty circuit
  // returns 0, so the result alone cannot tell it from a circuit on qubit 0.
  QCircuit ctl = circuit_of({X(2).control({5})});
  EXPECT_EQ(Unitary::get_circuit_max_qbit_idx(ctl), 5u);
  EXPECT_EQ(Unitary::get_circuit_max_qbit_idx(QCircuit()), 0u);
}

TEST(QIUnitary, QubitListErrors) {
  // These three messages are compared in full, so changing their wording in the library means
  // changing it here.
  EXPECT_EQ(message_of([] { Unitary(Qubits{}, H(0), State::Q2Q1Q0); }),
            "\nError: \t<Code Pos> : Unitary Unitary::Unitary\n\t<Requirement>: The input all_qbits_with_order.size() "
            "shuldn't be 0.\n\t<Problem>:Here, all_qbits_with_order.size() == 0.\n");
  EXPECT_EQ(message_of([] { Unitary(Qubits{0}, H(1), State::Q2Q1Q0); }),
            "\nError:\n\t<Code Pos>Unitary Unitary::from_gate\n\t<Requstment>qgate's qbits must be in "
            "all_qbits_with_order.\n\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n");
  // The message ends with the numeric value of the gate type, so renumbering the GateType enum
  // breaks this check.
  EXPECT_EQ(message_of([] { Unitary(Qubits{0}, ECHO(0), State::Q2Q1Q0); }),
            "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum val "
            ":57\n");
  // A qubit listed twice would claim two bits of the index, so the list is refused even though
  // H(0) itself fits.
  EXPECT_THROW(Unitary(Qubits{1, 0, 1}, H(0), State::Q2Q1Q0), std::invalid_argument);
  Qubits none;
  // Called directly, from_circuit makes its own check for an empty list and names itself in the
  // message, not the constructor.
  EXPECT_NE(message_of([&] { Unitary(Qubits{0}, H(0), State::Q2Q1Q0).from_circuit(none, QCircuit(), State::Q2Q1Q0); })
                .find("Unitary::from_circuit"),
            std::string::npos);
  EXPECT_NE(message_of([] { Matrix::convert(Matrix(), {}, {0}); }).find("The input param self shouldn't be 0."),
            std::string::npos);
  EXPECT_NE(message_of([] { Matrix::convert(Matrix(), {0}, {}); }).find("The input param target shouldn't be 0."),
            std::string::npos);
}
