// Pauli operators on states: op|psi>, expectation values, dense matrices and commuting groups.
#include <gtest/gtest.h>

#include "Core/Core.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "hamiltonian/PauliExpectation.h"

using namespace Tarvex3;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;
using State = std::vector<cd>;

namespace {

// Splits the pairs into two parallel vectors, so entry k of one belongs to entry k of the other
// and the terms reach the constructor in the order written. A pair with an empty string is how the
// tests spell a term without letters, that is, a multiple of the identity.
PauliOperator op_of(std::initializer_list<std::pair<const char*, cd>> terms) {
  std::vector<std::string> paulis;
  std::vector<cd> coefs;
  for (const auto& [p, c] : terms) {
    paulis.push_back(p);
    coefs.push_back(c);
  }
  return PauliOperator(paulis, coefs);
}

// The size check is an ASSERT because the loop indexes want by the length of got. A failed ASSERT
// leaves only this helper, so the calling test goes on to its next statement. The distance is
// taken between complex numbers, so a wrong phase fails as surely as a wrong magnitude.
void expect_state(const State& got, const State& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(std::abs(got[k] - want[k]), 0, 1e-12) << k;
}

// These amplitudes differ in both parts, so a swap, a sign or a factor of i shows in the result.
// They are not normalised, as |a|^2 + |b|^2 = 0.37 + 0.58 = 0.95, so a kernel that rescaled its
// output would fail.
const cd a(0.6, 0.1), b(-0.3, 0.7), i1(0, 1);

}  // namespace

struct ApplyCase {
  const char* paulis;
  cd coef;
  State input, output;
};

class ApplyTerm : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTerm, GivesTheLetterAction) {
  const auto& c = GetParam();
  // Starting from an empty vector makes the call size the output itself; expect_state compares the
  // length first.
  State out;
  evolve_state_by_pauli_operator(c.input, op_of({{c.paulis, c.coef}}), out);
  expect_state(out, c.output);
}

// Qubit 0 is the lowest bit of the amplitude index. For "X0 Y1" on amplitude 0, X0 sets bit 0 and
// Y1 sets bit 1 with a factor i, so the amplitude lands at index 3 with value i. The last case
// keeps a complex coefficient whole, unlike the expectation functions, which use its real part.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTerm,
    testing::Values(ApplyCase{"X0", 1, {a, b}, {b, a}}, ApplyCase{"Y0", 1, {a, b}, {-i1 * b, i1 * a}},
                    ApplyCase{"Z0", 1, {a, b}, {a, -b}}, ApplyCase{"", 2, {a, b}, {2. * a, 2. * b}},
                    ApplyCase{"X0 Y1", 1, {1, 0, 0, 0}, {0, 0, 0, i1}},
                    ApplyCase{"Z0", cd(0.5, 0.5), {1, 0}, {cd(0.5, 0.5), 0}}));

TEST(EvolveState, AddsToWhatOutHolds) {
  // Three entries against a state of two: the output is cut to the state's length and the
  // surviving 1 and 2 are added to, not overwritten. A caller wanting op|psi> alone must therefore
  // pass an empty or zeroed vector.
  State out{1, 2, 3};
  evolve_state_by_pauli_operator({a, b}, op_of({{"X0", 1}}), out);
  expect_state(out, {1. + b, 2. + a});
  // The opposite mismatch: one entry grows to two with a zero, and this happens even when the
  // operator has no terms to add.
  State keep{5};
  evolve_state_by_pauli_operator({a, b}, PauliOperator(), keep);
  expect_state(keep, {5, 0});
}

// The calls that take a state as given refuse a letter on a qubit the state lacks, X, Y
// and Z alike: op|psi> has no place for a flipped qubit there, and an expectation takes the
// same rule rather than reading the qubit as |0>.
TEST(EvolveState, RefusesFactorsOutsideTheState) {
  // The state has one qubit, so index 1 is already outside. 64 and 70 also exceed the bits of a
  // 64-bit mask, where a plain shift by the index would be undefined, so the range check has to
  // come before any mask is built.
  for (const char* p : {"X1", "Y1 Z0", "Z1", "Z0 Z5", "Z64", "X70"}) {
    State out{7, 7};
    // The valid Z0 term stands first on purpose. If terms were checked one at a time while being
    // applied, out would already hold 7 + a and 7 - b when the second term throws; the check below
    // demands that nothing was written.
    EXPECT_THROW(evolve_state_by_pauli_operator({a, b}, op_of({{"Z0", 1}, {p, 1}}), out), std::out_of_range) << p;
    expect_state(out, {7, 7});
    EXPECT_THROW(pauli_term_expectation({a, b}, PauliTerm(p, 1), 1, 1), std::out_of_range) << p;
  }
  // A state of no amplitudes is not one of no qubits: it is refused like any length
  // that is not a power of two, also by an operator without terms.
  for (const State& bad : {State{}, State{a, b, a}})
    for (const PauliOperator& op : {op_of({{"Z0", 1}}), PauliOperator()}) {
      // Its length of one differs from both bad states, so a resize before the refusal would be
      // noticed as well as a write.
      State out{7};
      EXPECT_THROW(evolve_state_by_pauli_operator(bad, op, out), std::invalid_argument) << bad.size();
      expect_state(out, {7});
    }
  // Unlike evolve_state_by_pauli_operator, the single-term kernel does not size its output: the
  // caller must supply one as long as the state.
  State short_out(1);
  EXPECT_THROW(apply_pauli_term({a, b}, PauliTerm("X0", 1), short_out, 1, 1), std::invalid_argument);
}

TEST(EvolveState, DiagnosticFormUsesTheDenseMatrix) {
  const PauliOperator op = op_of({{"X0 Z1", 0.5}, {"Y1", cd(0, 2)}});
  const State psi{a, b, 0.5 * a, cd(0.1, -0.2)};
  testing::internal::CaptureStdout();
  const State v1 = evolve_state_by_pauli_operator_v1(psi, op);
  const std::string dump = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
  // header, the operator text and the first amplitude, while the later sections are only searched
  // for by their tags.
  EXPECT_EQ(dump.rfind("pauli_operator:\n" + op.to_string_without_I(false) + "\nstate:\n(0.6,0.1),", 0), 0u);
  for (const char* tag : {"\nmat:\n", "\nmat.T:\n", "\nvec:"}) EXPECT_NE(dump.find(tag), std::string::npos);
  // The transposed matrix equals the operator only for strings with an even number of Y.
  State direct;
  // Transposing negates Y and leaves X and Z alone. "Y1" holds one Y, so its coefficient 2i
  // becomes -2i here, while "X0 Z1" holds none and keeps 0.5.
  evolve_state_by_pauli_operator(psi, op_of({{"X0 Z1", 0.5}, {"Y1", cd(0, -2)}}), direct);
  expect_state(v1, direct);
  // The operator spans two qubits and so gives a 4x4 matrix, which cannot multiply two amplitudes.
  // This form reports invalid_argument where the direct one reports out_of_range.
  EXPECT_THROW(evolve_state_by_pauli_operator_v1({a, b}, op), std::invalid_argument);
}

TEST(SingleLetters, PhaseAndInPlaceKernels) {
  cd v = 1;
  // The value is multiplied by (-i)^n, which repeats every four: 5 acts like 1 and gives -i, 4
  // changes nothing, and 3 gives i, turning 0.3 - 0.4i into 0.4 + 0.3i. Exact comparison is
  // possible because such factors only swap and negate the two parts.
  add_y_phase(5, v);
  EXPECT_EQ(v, cd(0, -1));
  cd w(0.3, -0.4);
  add_y_phase(4, w);
  EXPECT_EQ(w, cd(0.3, -0.4));
  add_y_phase(3, w);
  EXPECT_EQ(w, cd(0.4, 0.3));

  State s{a, b, 0.5 * a, 0.5 * b};
  // The three calls work in place, each on the result of the one before. X on qubit 1 exchanges
  // the halves, Y on qubit 0 mixes neighbours within each half, and Z on qubit 1 negates the upper
  // half, so reordering them changes the expected states.
  X_evolove(s, 2, 1);
  expect_state(s, {0.5 * a, 0.5 * b, a, b});
  Y_evolove(s, 2, 0);
  expect_state(s, {-i1 * 0.5 * b, i1 * 0.5 * a, -i1 * b, i1 * a});
  Z_evolove(s, 2, 1);
  expect_state(s, {-i1 * 0.5 * b, i1 * 0.5 * a, i1 * b, -i1 * a});
  State untouched = s;
  X_evolove(untouched, 64, 3);
  expect_state(untouched, s);
  EXPECT_THROW(X_evolove(s, 2, 2), std::out_of_range);
  EXPECT_THROW(Y_evolove(s, 3, 0), std::invalid_argument);
  EXPECT_THROW(Z_evolove(s, 0, 0), std::invalid_argument);
}

TEST(TermExpectation, RealPartsOfTheCoefficient) {
  const State zero{1, 0};
  EXPECT_EQ(pauli_term_expectation(zero, PauliTerm("Z0", cd(2, 3)), 1, 1), cd(2, 0));
  // A term without letters never needs the state, so even an empty one yields Re(4 + i) = 4. Any
  // letter on the same empty state is out of range.
  EXPECT_EQ(pauli_term_expectation({}, PauliTerm("", cd(4, 1)), 1, 1), cd(4, 0));
  EXPECT_THROW(pauli_term_expectation({}, PauliTerm("Z0", 1), 1, 1), std::out_of_range);
  const double h = std::sqrt(0.5);
  // (1, 1) and (1, i), scaled by h, are the +1 eigenvectors of X and Y. A sign slip in the Y phase
  // would give -1.
  EXPECT_NEAR(pauli_term_expectation({h, h}, PauliTerm("X0", 1), 1, 1).real(), 1, 1e-15);
  EXPECT_NEAR(pauli_term_expectation({h, cd(0, h)}, PauliTerm("Y0", 1), 1, 1).real(), 1, 1e-15);
}

// Re(c) <psi|P|psi> times the whole complex factor, on states whose expectation is exact.
TEST(TermExpectation, MultipliesByTheWholeFactor) {
  const double h = std::sqrt(0.5);
  struct Case {
    State psi;
    const char* term;
    cd factor, expected;
  };
  const Case cases[] = {
      {{1, 0, 0, 1}, "X0 X1", cd(0, 1), cd(0, 1)},            // <X0 X1> = 2 on the unnormalised Bell state, Re(c) 0.5
      {{1, 0, 0, 1}, "Y0 Y1", cd(2, -3), cd(-2, 3)},          // <Y0 Y1> = -2
      {{h, cd(0, h)}, "Y0", cd(-0.5, 0.25), cd(-0.25, 0.125)},  // <Y0> = 1, Re(c) 0.5
      {{0, 1}, "Z0", cd(1, 1), cd(-0.5, -0.5)},
      {{3, 0}, "", cd(0, 2), cd(0, 1)},  // no factor to read: Re(c) times the factor
      {{1, 0, 0, 1}, "X0 X1", 1, 1},
  };
  for (const Case& c : cases) {
    // The coefficient is 0.5 + 7i in each case, so a leaked imaginary part would swamp the result.
    // For "Y0 Y1": 0.5 * -2 = -1, times 2 - 3i gives -2 + 3i. The term without letters ignores the
    // norm: on {3, 0} it gives 0.5 * 2i = i, not nine times that.
    const cd got = pauli_term_expectation(c.psi, PauliTerm(c.term, cd(0.5, 7)), 1, c.factor);
    EXPECT_NEAR(got.real(), c.expected.real(), 1e-15) << c.term << " " << c.factor;
    EXPECT_NEAR(got.imag(), c.expected.imag(), 1e-15) << c.term << " " << c.factor;
  }
}

namespace {

QProg prog_of(std::initializer_list<QGate> gates) {
  QProg p;
  for (const auto& g : gates) p.append_gate(g);
  return p;
}

// The error is attached to X gates alone. With p = 0 the model still contains an error, yet no bit
// ever flips, so sampled results can be compared with exact ones.
NoiseModel bit_flip_on_x(double p) {
  NoiseModel model;
  model.add_all_qubit_quantum_error(pauli_x_error(p), GateType::X);
  return model;
}

}  // namespace

// RX(-pi/2) takes |0> to (1, i)/sqrt(2), where Y is +1. Starting from a program, an operator may
// reach past the qubits used, in contrast to the calls that take a state.
TEST(Expectation, ExactValuesOfSmallPrograms) {
  EXPECT_NEAR(expval_pauli_operator(prog_of({H(0)}), op_of({{"X0", 1}})), 1, 1e-12);
  EXPECT_NEAR(expval_pauli_operator(prog_of({RX(0, -M_PI / 2)}), op_of({{"Y0", 1}})), 1, 1e-12);
  EXPECT_NEAR(expval_pauli_operator(prog_of({X(1)}), op_of({{"Z0 Z1", 1}})), -1, 1e-12);
  EXPECT_NEAR(expval_pauli_operator(prog_of({I(0)}), op_of({{"Z0", cd(2, 3)}})), 2, 1e-12);
  EXPECT_EQ(expval_pauli_operator(prog_of({H(0)}), PauliOperator()), 0);
  // X on a qubit the program never touches has no overlap; Z there reads +1.
  EXPECT_NEAR(expval_pauli_operator(prog_of({H(0)}), op_of({{"X0 X3", 1}, {"X0 Z5", 0.5}})), 0.5, 1e-12);
  EXPECT_NEAR(expval_hamiltonian(prog_of({H(0)}), Hamiltonian(op_of({{"X0", 3}}))), 3, 1e-12);
}

TEST(Expectation, ManyTermsSharingMasksMatchOnePassEach) {
  // Enough terms per X/Y mask to take the transform path; compare with the per-term kernel.
  QCircuit c;
  // Different angles per qubit, followed by a chain of CNOTs, give an entangled state, so a term's
  // value is not simply a product of single-qubit values.
  for (size_t q = 0; q < 5; ++q) c.append_gate(RY(q, 0.3 + 0.4 * q)).append_gate(RZ(q, 0.2 * q));
  for (size_t q = 0; q + 1 < 5; ++q) c.append_gate(CNOT(q, q + 1));
  CPUQVM<double> qvm;
  qvm.run(QProg(c), 1);
  const State psi = qvm.result().state;
  const char* letters = "IXYZ";
  std::vector<std::string> paulis;
  std::vector<cd> coefs;
  for (size_t t = 0; t < 300; ++t) {
    std::string s;
    // Two bits of code choose each qubit's letter, so five qubits have 4^5 = 1024 strings. As 7919
    // is odd, the 300 codes are distinct. For t = 1 the code is 751, whose bit pairs from the low
    // end are 3, 3, 2, 3, 2: "Z0 Z1 Y2 Z3 Y4". With only 32 possible X/Y masks, many terms must
    // share one.
    size_t code = t * 7919 % 1024;
    for (size_t q = 0; q < 5; ++q, code >>= 2) s += std::string(1, letters[code & 3]) + std::to_string(q) + " ";
    paulis.push_back(s);
    // The imaginary 0.3 must drop out of both sums.
    coefs.push_back(cd(0.01 * (t % 13) - 0.05, 0.3));
  }
  const PauliOperator op(paulis, coefs);
  double one_by_one = 0;
  for (const auto& term : op.terms()) one_by_one += pauli_term_expectation(psi, term, 1, 1).real();
  EXPECT_NEAR(expval_pauli_operator(QProg(c), op), one_by_one, 1e-12);
}

TEST(Expectation, RefusesUnknownBackendsAndZeroShots) {
  const QProg p = prog_of({H(0)});
  // Backend names are matched exactly: neither lower case nor a trailing space is accepted.
  for (const char* backend : {"cpu", "CPU ", ""})
    EXPECT_THROW(expval_pauli_operator(p, op_of({{"X0", 1}}), 10, NoiseModel(), 1, backend), std::invalid_argument);
  EXPECT_THROW(expval_pauli_operator(p, op_of({{"X0", 1}}), 0, bit_flip_on_x(0.1), 1, "CPU"), std::invalid_argument);
}

TEST(Expectation, NoisyWarningsAndMeasurements) {
  const PauliOperator z = op_of({{"Z0", 1}});
  for (const auto& [backend, what] : {std::pair{"CPU", "append all measure operations"},
                                      std::pair{"GPU", "append measure operations"}}) {
    testing::internal::CaptureStderr();
    const double v = expval_pauli_operator(prog_of({X(0)}), z, 50, bit_flip_on_x(0.0), 1, backend);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Warning: There is no measure nodes for excuting expectation with noise model. Here, ") +
                  what + " for all qubits\n");
    // X leaves the qubit in |1> and the flip probability is zero, so every shot reads 1 and the
    // average is exactly -1.
    EXPECT_EQ(v, -1);
  }
  QProg measured = prog_of({X(0)});
  measured.append_measure(QMeasure(Qubit(0), CBit(0)));
  testing::internal::CaptureStderr();
  // The program brings its own measurement, so none is appended and no warning appears. Z0
  // contributes 2 * -1 and the identity term 0.5.
  EXPECT_EQ(expval_pauli_operator(measured, op_of({{"Z0", 2}, {"", 0.5}}), 20, bit_flip_on_x(0.0)), -1.5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Expectation, NoisyReadsQubitsThroughTheirClassicalBits) {
  // Qubits 1 and 2 measured into bits 5 and 3: the parity must follow the keys, not the qubit numbers.
  QProg p = prog_of({X(1), H(2)});
  p.append_measure(QMeasure(Qubit(1), CBit(5)));
  p.append_measure(QMeasure(Qubit(2), CBit(3)));
  // Each term has a definite value here: Z1 is -1, X2 is +1 after the H, and their product is -1.
  // Sampling thus has no statistical spread, and 200 shots must reproduce -0.75.
  const PauliOperator op = op_of({{"Z1", 1}, {"X2", 0.5}, {"Z1 X2", 0.25}});
  const double exact = expval_pauli_operator(p, op);
  EXPECT_NEAR(exact, -1 + 0.5 - 0.25, 1e-12);
  EXPECT_NEAR(expval_pauli_operator(p, op, 200, bit_flip_on_x(0.0)), exact, 1e-12);
  // Once a program has measurements, they are not topped up: an operator on the unmeasured qubit 0
  // is refused.
  EXPECT_THROW(expval_pauli_operator(p, op_of({{"Z0", 1}}), 10, bit_flip_on_x(0.0)), std::invalid_argument);
}

// Both paths read the state before the measurements: a gate on a measured qubit (target or
// control, the measurement nested or not) would need the collapsed state instead.
TEST(Expectation, GateAfterItsQubitsMeasurementIsRefusedOnBothPaths) {
  QProg after_target = prog_of({H(0)});
  after_target.append_measure(QMeasure(Qubit(0), CBit(0))).append_gate(H(0));
  QProg nested;
  nested.append_measure(QMeasure(Qubit(0), CBit(0)));
  QProg after_nested = prog_of({H(0)});
  after_nested.append_prog(nested).append_gate(CNOT(0, 1));
  QProg after_control = prog_of({X(1)});
  // Qubit 1 is only the control of this X, so looking at gate targets alone would miss the
  // conflict.
  after_control.append_measure(QMeasure(Qubit(1), CBit(1))).append_gate(X(0).control({1}));
  const PauliOperator z = op_of({{"Z0", 1}});
  for (const QProg& p : {after_target, after_nested, after_control}) {
    EXPECT_THROW(expval_pauli_operator(p, z), std::invalid_argument);
    EXPECT_THROW(expval_pauli_operator(p, z, 10, bit_flip_on_x(0.0)), std::invalid_argument);
  }
  // A gate on another qubit, or a barrier on the measured one, is no such gate.
  QProg other = prog_of({X(0)});
  other.append_measure(QMeasure(Qubit(0), CBit(0)))
      .append_gate(QGate(GateType::BARRIER, {0, 1}, {}))
      .append_gate(X(1))
      .append_measure(QMeasure(Qubit(1), CBit(1)));
  // X(1) runs after qubit 0 is measured but before qubit 1 is, so both read 1: -1 - 0.5 = -1.5.
  EXPECT_EQ(expval_pauli_operator(other, op_of({{"Z0", 1}, {"Z1", 0.5}}), 10, bit_flip_on_x(0.0)), -1.5);
}

TEST(Expectation, NoisyReadsMeasurementsAtAnyDepth) {
  QProg inner, middle;
  inner.append_measure(QMeasure(Qubit(1), CBit(1)));
  middle.append_prog(inner);
  QProg p = prog_of({H(0), X(1)});
  p.append_measure(QMeasure(Qubit(0), CBit(0))).append_prog(middle);
  testing::internal::CaptureStderr();
  // H leaves qubit 0 random, but the operator reads only qubit 1, whose measurement sits two
  // programs deep, so the value is exact.
  EXPECT_EQ(expval_pauli_operator(p, op_of({{"Z1", 1}}), 20, bit_flip_on_x(0.0)), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing added, so no warning
}

TEST(DenseMatrix, TransposedPauliStrings) {
  Eigen::MatrixXcd m = transPauliOperatorToMatrix(op_of({{"Z0", 0.5}}));
  EXPECT_TRUE(m.isApprox(Eigen::Vector2cd(0.5, -0.5).asDiagonal().toDenseMatrix()));
  m = transPauliOperatorToMatrix(op_of({{"Y0", 1}}));
  // Y itself has -i at (0, 1); finding i there shows the transposition.
  EXPECT_EQ(m(0, 1), i1);
  EXPECT_EQ(m(1, 0), -i1);
  m = transPauliOperatorToMatrix(op_of({{"X1", 1}}));
  for (auto [r, c] : {std::pair{0, 2}, {2, 0}, {1, 3}, {3, 1}}) EXPECT_EQ(m(r, c), cd(1, 0));
  // Four entries of modulus 1 were just checked, so a total of 4 leaves room for no others.
  EXPECT_EQ(m.cwiseAbs().sum(), 4);
  PauliOperator wide = op_of({{"", cd(2, 1)}});
  // Without letters the operator implies no width; a highest index of 2 means three qubits and an
  // 8x8 matrix.
  wide.set_max_qbit_idx(2);
  EXPECT_TRUE(transPauliOperatorToMatrix(wide).isApprox(cd(2, 1) * Eigen::MatrixXcd::Identity(8, 8)));
  EXPECT_EQ(transPauliOperatorToMatrix(PauliOperator()), Eigen::MatrixXcd::Zero(2, 2));

  // The matrix constructor's operator converts back to the matrix.
  Eigen::MatrixXd upper(2, 2);
  // An asymmetric matrix is needed to expose a missing transposition. It equals (X + iY)/2, and
  // since the conversion negates Y, the constructor has to produce (X - iY)/2 for the round trip
  // to hold.
  upper << 0, 1, 0, 0;
  EXPECT_TRUE(transPauliOperatorToMatrix(PauliOperator(upper)).isApprox(upper.cast<cd>()));

  // Past 14 qubits the library's limit refuses it, as it does a circuit's Unitary: a bad
  // argument, not the machine's memory.
  for (size_t top : {size_t(14), size_t(20)}) {
    PauliOperator huge("X");
    huge.set_max_qbit_idx(top);
    EXPECT_THROW(transPauliOperatorToMatrix(huge), std::length_error) << top;
  }
}

TEST(DenseMatrix, ReverseQubitOrder) {
  PauliOperator x0_wide = op_of({{"X0", 1}});
  // Widening to two qubits first is essential: X0 alone would give a 2x2 matrix, in which there is
  // no order to reverse.
  x0_wide.set_max_qbit_idx(1);
  const Eigen::MatrixXcd x0 = transPauliOperatorToMatrix(x0_wide);
  EXPECT_EQ(reverse_qbit_order(x0), transPauliOperatorToMatrix(op_of({{"X1", 1}})));
  Eigen::MatrixXd two(2, 2);
  two << 1, 2, 3, 4;
  EXPECT_EQ(reverse_qbit_order(two), two);
  EXPECT_NO_THROW(reverse_qbit_order(Eigen::MatrixXd(Eigen::MatrixXd::Zero(256, 256))));
  // One case per broken condition: 3 is no power of two, 2x4 is not square, 1x1 would mean N = 0,
  // and 512 = 2^9 is one step past the 256 = 2^8 accepted above.
  for (auto [r, c] : std::vector<std::pair<int, int>>{{3, 3}, {2, 4}, {1, 1}, {512, 512}}) {
    try {
      reverse_qbit_order(Eigen::MatrixXd(Eigen::MatrixXd::Zero(r, c)));
      // Reached only if nothing was thrown. The try block replaces EXPECT_THROW because the
      // message text is compared too.
      ADD_FAILURE() << r << "x" << c;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "<Code Pos>Tarvex3::reverse_qbit_order\n<Requirement>The input matrix src'shape should be "
                   "(2^N,2^N),where N>=1 and N<=sizeof(size_t) \n<Problem>The input matrix src'shape isn't "
                   "(2^N,2^N).\n");
    }
  }
}

// Strings that commute on each qubit also commute as a whole, so the general count never exceeds
// the qubit-wise one in these cases.
struct GroupCase {
  std::vector<std::string> paulis;
  size_t qubit_wise_groups, general_groups;
};

class CommutingGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(CommutingGroups, SplitsIntoCommutingSets) {
  const auto& c = GetParam();
  const PauliOperator op(c.paulis, std::vector<cd>(c.paulis.size(), cd(1, 0.5)));
  for (bool qubit_wise : {true, false}) {
    const auto groups = op.group_commuting(qubit_wise);
    EXPECT_EQ(groups.size(), qubit_wise ? c.qubit_wise_groups : c.general_groups);
    size_t terms = 0;
    for (const auto& g : groups) {
      terms += g.term_count();
      // A group keeps the full operator's width even when its own terms touch fewer qubits.
      EXPECT_EQ(g.max_qbit_idx(), op.max_qbit_idx());
      for (const auto& t : g.terms()) EXPECT_EQ(t.coef(), cd(1, 0.5));
    }
    EXPECT_EQ(terms, op.term_count());
  }
}

// "X0 X1" and "Z0 Z1" clash on two qubits; the two sign changes cancel, so they share a general
// group but not a qubit-wise one. X0, Z0 and Y0 clash pairwise and need three groups, and the
// identity adds none.
INSTANTIATE_TEST_SUITE_P(Cases, CommutingGroups,
                         testing::Values(GroupCase{{}, 0, 0}, GroupCase{{"X0"}, 1, 1}, GroupCase{{"X0", "Z0"}, 2, 2},
                                         GroupCase{{"X0 X1", "Z0 Z1"}, 2, 1}, GroupCase{{"X1", "X0"}, 1, 1},
                                         GroupCase{{"X0", "Z0", "Y0", ""}, 3, 3}));

TEST(CommutingGroups, IdentityJoinsTheFirstGroupAndMembersKeepTermOrder) {
  const PauliOperator op(std::vector<std::string>{"Z0", "X0", "", "Z1"}, std::vector<cd>{1, 2, 3, 4});
  const auto groups = op.group_commuting(true);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].to_string_without_I(false),
            "{ qbit_total = 2, pauli_with_coef_s = { 'Z0 ':1 + 0j, '':3 + 0j, 'Z1 ':4 + 0j, } }");
  EXPECT_EQ(groups[1].to_string_without_I(false), "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':2 + 0j, } }");
}

TEST(CommutingGroups, GraphAndColouring) {
  std::vector<std::string> strings{"XX", "ZZ", "IX", "I"};
  // Pairs are positions in the list. "ZZ" and "IX" clash on one qubit, so they are joined in both
  // modes; "XX" and "ZZ" clash on two, an even number, and are joined only qubit-wise.
  EXPECT_EQ(noncommutation_graph(strings, true), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(noncommutation_graph(strings, false), (std::vector<std::pair<int, int>>{{1, 2}}));
  for (const char* bad : {"Q", "x", "X1", " Z"}) {  // letters other than I, X, Y, Z are refused
    std::vector<std::string> with_bad{"XX", bad};
    EXPECT_THROW(noncommutation_graph(with_bad, true), PauliInputError) << bad;
  }
  // Strings of different lengths are compared qubit by qubit (last letter on qubit 0).
  std::vector<std::string> ragged{"ZIX", "Z", "IIIY"};
  EXPECT_EQ(noncommutation_graph(ragged, false), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}}));
  std::vector<std::string> high{"XIII", "IZ"};  // X on qubit 3, Z on qubit 0: no shared qubit
  EXPECT_TRUE(noncommutation_graph(high, true).empty());

  std::vector<int> three{0, 1, 2};
  std::vector<std::pair<int, int>> star{{0, 1}, {0, 2}}, single{{0, 1}};
  // Each vertex takes the lowest colour its neighbours have not used: 1 and 2 both touch only 0
  // and share colour 1. With the single edge, vertex 2 has no neighbours and falls back to colour
  // 0.
  EXPECT_EQ(graph_greedy_color(star, three), (std::map<int, int>{{0, 0}, {1, 1}, {2, 1}}));
  EXPECT_EQ(graph_greedy_color(single, three), (std::map<int, int>{{0, 0}, {1, 1}, {2, 0}}));
  std::vector<std::pair<int, int>> bad_edge{{0, 3}};
  EXPECT_THROW(graph_greedy_color(bad_edge, three), std::out_of_range);
  std::vector<int> bad_vertices{0, 5}, repeated{0, 0};
  EXPECT_THROW(graph_greedy_color(single, bad_vertices), std::out_of_range);
  EXPECT_THROW(graph_greedy_color(single, repeated), std::invalid_argument);
}
