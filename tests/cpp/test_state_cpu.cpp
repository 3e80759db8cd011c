// State-vector store, measurement, unitary accumulation and the one- and two-qubit
// kernels. Kernel results are checked against the gate's full matrix (QGate::matrix(true),
// controls and dagger included) applied densely to the chosen qubits of the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Core/Core.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using CVec = std::vector<cd>;

namespace {

// Draws complex Gaussian amplitudes for n qubits and divides them by the root of the summed
// squares, so the 2^n entries have norm 1. The generator is seeded locally, so equal arguments
// give equal states.
CVec random_state(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d;
  CVec v(size_t{1} << n);
  double norm = 0;
  for (auto& a : v) {
    a = cd(d(gen), d(gen));
    norm += std::norm(a);
  }
  for (auto& a : v) a /= std::sqrt(norm);
  return v;
}

// Takes the Q factor of a Gaussian matrix's QR decomposition, which is unitary up to rounding. The
// result depends only on dim and seed; VectorBuildsGiveTheSameBits relies on that when it rebuilds
// its matrices from the same seeds.
Eigen::MatrixXcd random_unitary(int dim, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d;
  Eigen::MatrixXcd m(dim, dim);
  for (int r = 0; r < dim; ++r)
    for (int c = 0; c < dim; ++c) m(r, c) = cd(d(gen), d(gen));
  return Eigen::HouseholderQR<Eigen::MatrixXcd>(m).householderQ();
}

// MatrixXcd stores its entries column by column, so copying its buffer directly would hand the
// kernels the transpose. Entry (r, c) goes to r * cols + c: in a 4x4 matrix, (1, 2) lands at 6.
CVec row_major(const Eigen::MatrixXcd& m) {
  CVec v(static_cast<size_t>(m.size()));
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) v[static_cast<size_t>(r * m.cols() + c)] = m(r, c);
  return v;
}

// Dense reference: `m` acts on `qubits` (ascending; the smallest is bit 0 of m's index).
CVec apply_dense(const Eigen::MatrixXcd& m, std::vector<size_t> qubits, CVec psi) {
  std::sort(qubits.begin(), qubits.end());
  const size_t k = qubits.size(), dim = size_t{1} << k;
  // The mask holds the gate's qubits. An index with all of these bits clear is the base of one
  // group of 2^k amplitudes, so skipping the other indices handles each group exactly once.
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  std::vector<size_t> idx(dim);
  CVec out = psi;
  for (size_t b = 0; b < psi.size(); ++b) {
    if (b & mask) continue;
    // Spreads the bits of the local index i over the chosen qubits. With qubits {0, 2} and b = 2,
    // i = 0..3 gives the indices 2, 3, 6 and 7.
    for (size_t i = 0; i < dim; ++i) {
      idx[i] = b;
      for (size_t j = 0; j < k; ++j)
        if (i >> j & 1) idx[i] |= size_t{1} << qubits[j];
    }
    // Reads come from psi and writes go to out, so a row computed earlier cannot leak into the
    // sums of later rows.
    for (size_t r = 0; r < dim; ++r) {
      cd s = 0;
      for (size_t c = 0; c < dim; ++c) s += m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) * psi[idx[c]];
      out[idx[r]] = s;
    }
  }
  return out;
}

// Appends the controls after the targets without caring about their order, because apply_dense
// sorts the list. This relies on matrix(true) being indexed by the gate's qubits in ascending
// order, smallest first.
CVec reference(const QGate& g, const CVec& psi) {
  std::vector<size_t> qubits = g.targets_ref();
  qubits.insert(qubits.end(), g.controls_ref().begin(), g.controls_ref().end());
  return apply_dense(g.matrix(true), qubits, psi);
}

// What the simulator does with a gate: bare matrix, separate controls and dagger flag.
template <typename T>
CVec run_kernel(const QGate& g, size_t n, const CVec& psi) {
  QStateCPU<T> s;
  s.init_state(n, psi);
  // A private copy of the matrix, because with the dagger flag set the kernels may rewrite the
  // caller's entries in place, as DaggerEditsTheCallersMatrix pins down.
  CVec m = row_major(g.matrix(false));
  std::vector<size_t> controls = g.controls_ref();
  const auto& t = g.targets_ref();
  if (t.size() == 1) {
    if (controls.empty())
      s.apply_single_gate(t[0], m, g.is_dagger(), g.gate_type());
    else
      s.apply_single_gate_with_control(t[0], controls, m, g.is_dagger(), g.gate_type());
  } else {
    if (controls.empty())
      s.apply_double_gate(t[0], t[1], m, g.is_dagger(), g.gate_type());
    else
      s.apply_double_gate_with_control(t[0], t[1], controls, m, g.is_dagger(), g.gate_type());
  }
  return s.get_state_vector();
}

// Largest amplitude distance between two vectors. A size mismatch is recorded as a test failure,
// but the loop still stays within the shorter vector, so the call returns instead of reading past
// the end.
double max_diff(const CVec& a, const CVec& b) {
  EXPECT_EQ(a.size(), b.size());
  double d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Passes only if the call throws std::runtime_error, or a type derived from it, with exactly this
// text. An exception of another type is not caught here and reaches the test framework, which
// fails the test.
void expect_runtime_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception; expected \"" << message << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Two-qubit placements leave 5 - 2 = 3 free qubits, and check_against_dense indexes free[2]. A
// smaller value would read past the end of that list.
constexpr size_t kQubits = 5;

// Every placement of a gate over a 5-qubit state, with and without dagger, with zero,
// one and two extra controls, in both precisions.
void check_against_dense(const std::function<QGate(size_t, size_t)>& make, bool two_qubit) {
  // For one-qubit gates the second number of each pair is a filler that the factories ignore.
  // Two-qubit placements come in both orders, such as {0, 4} and {4, 0}, so a mix-up of the two
  // targets shows for gates that are not symmetric.
  std::vector<std::pair<size_t, size_t>> placements =
      two_qubit ? std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 0}, {0, 4}, {4, 0}, {2, 3}, {3, 1}}
                : std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 0}, {2, 0}, {4, 0}};
  unsigned seed = 1;
  for (auto [a, b] : placements) {
    // Qubits the gate does not use, ascending. For placement (3, 1) this is {0, 2, 4}, which makes
    // the control sets {}, {2} and {4, 0}; the last is deliberately out of ascending order for the
    // kernel to cope with.
    std::vector<size_t> free;
    for (size_t q = 0; q < kQubits; ++q)
      if (q != a && (!two_qubit || q != b)) free.push_back(q);
    const std::vector<std::vector<size_t>> control_sets = {{}, {free[1]}, {free[2], free[0]}};
    for (const auto& controls : control_sets)
      for (bool dagger : {false, true}) {
        QGate g = make(a, b);
        // Controls are attached before the dagger, and both the kernel run and the reference read
        // the same finished gate, so they see the same controls and dagger flag.
        if (!controls.empty()) g = g.control(controls);
        if (dagger) g = g.dagger();
        // The seed advances with each combination, so a one-qubit gate meets 4 * 3 * 2 = 24
        // different states and a two-qubit gate 36.
        const CVec psi = random_state(kQubits, seed++);
        const CVec want = reference(g, psi);
        SCOPED_TRACE("qubits " + std::to_string(a) + "," + std::to_string(b) + " controls " +
                     std::to_string(controls.size()) + " dagger " + std::to_string(dagger));
        EXPECT_LT(max_diff(run_kernel<double>(g, kQubits, psi), want), 1e-12);
        // The reference is computed in double from the unrounded state, so the float bound has to
        // cover the rounding of the input, of the matrix and of the arithmetic.
        EXPECT_LT(max_diff(run_kernel<float>(g, kQubits, psi), want), 5e-6);
      }
  }
}

// One row of the parameter tables. The factory takes two qubits so that both suites can share the
// type; one-qubit entries drop the second argument.
struct NamedGate {
  const char* name;
  std::function<QGate(size_t, size_t)> make;
};

// Turns the row's name into the test suffix. GoogleTest needs these to be unique within a suite
// and made of letters, digits or underscores.
std::string gate_name(const testing::TestParamInfo<NamedGate>& info) { return info.param.name; }

}  // namespace

// ------------------------------------------------------------------ kernels

class SingleQubitKernel : public testing::TestWithParam<NamedGate> {};

TEST_P(SingleQubitKernel, MatchesDenseMatrix) { check_against_dense(GetParam().make, false); }

// Rotation and phase entries use fixed angles away from multiples of pi/2, where many matrix
// entries would become 0 or 1 and hide a misplaced term.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SingleQubitKernel,
    testing::Values(
        NamedGate{"H", [](size_t q, size_t) { return H(q); }},
        NamedGate{"X", [](size_t q, size_t) { return X(q); }},
        NamedGate{"Y", [](size_t q, size_t) { return Y(q); }},
        NamedGate{"Z", [](size_t q, size_t) { return Z(q); }},
        NamedGate{"S", [](size_t q, size_t) { return S(q); }},
        NamedGate{"T", [](size_t q, size_t) { return T(q); }},
        NamedGate{"I", [](size_t q, size_t) { return I(q); }},
        NamedGate{"X1", [](size_t q, size_t) { return X1(q); }},
        NamedGate{"Y1", [](size_t q, size_t) { return Y1(q); }},
        NamedGate{"Z1", [](size_t q, size_t) { return Z1(q); }},
        NamedGate{"P", [](size_t q, size_t) { return P(q, 0.7); }},
        NamedGate{"U1", [](size_t q, size_t) { return U1(q, -1.3); }},
        NamedGate{"RX", [](size_t q, size_t) { return RX(q, 0.4); }},
        NamedGate{"RY", [](size_t q, size_t) { return RY(q, 1.1); }},
        NamedGate{"RZ", [](size_t q, size_t) { return RZ(q, 2.2); }},
        NamedGate{"RPHI", [](size_t q, size_t) { return RPHI(q, 0.5, 1.7); }},
        NamedGate{"U2", [](size_t q, size_t) { return U2(q, 0.3, -0.8); }},
        NamedGate{"U3", [](size_t q, size_t) { return U3(q, 0.3, 1.2, -0.8); }},
        NamedGate{"U4", [](size_t q, size_t) { return U4(q, 0.2, 0.3, 1.2, -0.8); }},
        NamedGate{"Oracle", [](size_t q, size_t) { return QOracle({q}, random_unitary(2, 7)); }}),
    gate_name);

class TwoQubitKernel : public testing::TestWithParam<NamedGate> {};

TEST_P(TwoQubitKernel, MatchesDenseMatrix) { check_against_dense(GetParam().make, true); }

// Each factory passes a and b through in order, so the reversed placements really exchange the
// roles of the two qubits. The oracle supplies a dense 4x4 unitary without the zeros or symmetry
// of the named gates.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TwoQubitKernel,
    testing::Values(
        NamedGate{"CNOT", [](size_t a, size_t b) { return CNOT(a, b); }},
        NamedGate{"CZ", [](size_t a, size_t b) { return CZ(a, b); }},
        NamedGate{"SWAP", [](size_t a, size_t b) { return SWAP(a, b); }},
        NamedGate{"CP", [](size_t a, size_t b) { return CP(a, b, 0.9); }},
        NamedGate{"CU", [](size_t a, size_t b) { return CU(a, b, 0.2, 0.3, 1.2, -0.8); }},
        NamedGate{"ISWAP", [](size_t a, size_t b) { return ISWAP(a, b); }},
        NamedGate{"SQISWAP", [](size_t a, size_t b) { return SQISWAP(a, b); }},
        NamedGate{"MS", [](size_t a, size_t b) { return MS(a, b); }},
        NamedGate{"RXX", [](size_t a, size_t b) { return RXX(a, b, 0.6); }},
        NamedGate{"RYY", [](size_t a, size_t b) { return RYY(a, b, -1.4); }},
        NamedGate{"RZZ", [](size_t a, size_t b) { return RZZ(a, b, 2.5); }},
        NamedGate{"RZX", [](size_t a, size_t b) { return RZX(a, b, 0.8); }},
        NamedGate{"Oracle", [](size_t a, size_t b) { return QOracle({a, b}, random_unitary(4, 11)); }}),
    gate_name);

// Moves and sign flips are exact, so these pairs restore the amplitudes bit for bit.
TEST(StateKernels, ExactGatesRestoreBitForBit) {
  const CVec psi = random_state(3, 3);
  QStateCPU<double> s;
  s.init_state(3, psi);
  // The kinds used here are applied without reading a matrix, so an empty vector is enough, even
  // with the dagger flag set.
  CVec none;
  s.apply_single_gate(1, none, false, GateType::X);
  s.apply_single_gate(1, none, false, GateType::X);
  // Y is its own adjoint, so a daggered Y followed by a plain one must cancel just like two plain
  // ones.
  s.apply_single_gate(2, none, true, GateType::Y);
  s.apply_single_gate(2, none, false, GateType::Y);
  s.apply_single_gate(0, none, false, GateType::Z);
  s.apply_single_gate(0, none, false, GateType::Z);
  // S is not its own inverse, so the second call needs the dagger flag. Multiplying by i and then
  // by -i only swaps real and imaginary parts and flips signs, which loses no bits.
  s.apply_single_gate(0, none, false, GateType::S);
  s.apply_single_gate(0, none, true, GateType::S);
  s.apply_double_gate(2, 0, none, true, GateType::CNOT);
  s.apply_double_gate(2, 0, none, false, GateType::CNOT);
  // The second call names the qubits in the opposite order. SWAP and CZ are symmetric in their
  // qubits, so the pair still cancels.
  s.apply_double_gate(1, 2, none, false, GateType::SWAP);
  s.apply_double_gate(2, 1, none, false, GateType::SWAP);
  s.apply_double_gate(0, 1, none, false, GateType::CZ);
  s.apply_double_gate(1, 0, none, false, GateType::CZ);
  EXPECT_EQ(s.get_state_vector(), psi);
}

// The general kernels round exactly like std::complex<T> products summed in the stated
// order, with the matrix rounded to T first; placements cover isolated pairs and groups
// (a target or a control on qubit 0) and runs of them.
template <typename T>
void check_general_kernel_rounding() {
  using C = std::complex<T>;
  const CVec psi = random_state(4, 5);
  const CVec m2 = row_major(random_unitary(2, 1)), m4 = row_major(random_unitary(4, 2));
  // Rounds both parts to T. The state and each matrix entry go through this before any arithmetic;
  // multiplying in double and rounding afterwards could give different last bits for float.
  auto r = [](const cd& z) { return C(static_cast<T>(z.real()), static_cast<T>(z.imag())); };
  std::vector<C> want(psi.size());
  for (size_t i = 0; i < psi.size(); ++i) want[i] = r(psi[i]);
  QStateCPU<T> s;
  s.init_state(4, psi);
  for (size_t q : {size_t{1}, size_t{0}}) {
    // Bases are the indices with bit q clear; the partner is b with that bit set. Both old values
    // are copied out first, since the first write would otherwise corrupt the second row's input.
    for (size_t b = 0; b < want.size(); ++b)
      if (!(b >> q & 1)) {
        const C a0 = want[b], a1 = want[b | size_t{1} << q];
        want[b] = r(m2[0]) * a0 + r(m2[1]) * a1;
        want[b | size_t{1} << q] = r(m2[2]) * a0 + r(m2[3]) * a1;
      }
    // The kernel gets a fresh copy, so an edit of its matrix argument could not affect the
    // expected values computed from m2.
    CVec m = m2;
    s.apply_single_gate(q, m, false, GateType::U4);
  }
  // The expected vector carries over from step to step, as the store does, so one differing bit in
  // an early gate stays visible in the final comparison. The pairs include both ascending and
  // descending target orders.
  const std::vector<std::pair<size_t, size_t>> pairs = {{2, 0}, {3, 1}, {0, 3}};
  for (auto [q0, q1] : pairs) {
    const size_t o0 = size_t{1} << q0, o1 = size_t{1} << q1;
    for (size_t b = 0; b < want.size(); ++b)
      if (!(b & (o0 | o1))) {
        // The first named qubit is local bit 0 even when it is the higher one. For pair (2, 0) and
        // b = 2 the indices are 2, 6, 3 and 7.
        const size_t i[4] = {b, b | o0, b | o1, b | o0 | o1};  // q0 is local bit 0
        const C g[4] = {want[i[0]], want[i[1]], want[i[2]], want[i[3]]};
        for (int k = 0; k < 4; ++k)
          want[i[k]] = r(m4[4 * k]) * g[0] + r(m4[4 * k + 1]) * g[1] + r(m4[4 * k + 2]) * g[2] +
                       r(m4[4 * k + 3]) * g[3];
      }
    CVec m = m4;
    s.apply_double_gate(q0, q1, m, false, GateType::ORACLE);
  }
  // Compares in the store's own type T, with exact equality and no tolerance. Changing the order
  // of additions or fusing a multiply with an add in the kernel can break this.
  const std::vector<C>& got = s.current_state();
  EXPECT_TRUE(got == want);
}

TEST(StateKernels, GeneralKernelsRoundLikeComplexProducts) {
  check_general_kernel_rounding<double>();
  check_general_kernel_rounding<float>();
}

// Pins a side effect that callers have to allow for: with the dagger flag the adjoint is written
// back into the vector they passed. Only the matrices are checked here, so it does not matter that
// some are not unitary.
TEST(StateKernels, DaggerEditsTheCallersMatrix) {
  QStateCPU<double> s;
  s.init_state(2, {});
  const cd i(0, 1);
  // For the diagonal T gate the adjoint only has to conjugate the phase in entry 3.
  CVec t = {1, 0, 0, std::exp(i * 0.25)};
  s.apply_single_gate(0, t, true, GateType::T);
  EXPECT_EQ(t[3], std::conj(std::exp(i * 0.25)));
  // A general gate is conjugated and transposed: 2i at (0, 1) moves to (1, 0) as -2i, and 3 moves
  // to (0, 1). Without the flag, as with g2 below, the entries stay as they were.
  CVec g = {1, 2.0 * i, 3, 4};
  s.apply_single_gate(0, g, true, GateType::U3);
  EXPECT_EQ(g, (CVec{1, 3, -2.0 * i, 4}));
  CVec g2 = {1, 2.0 * i, 3, 4};
  s.apply_single_gate(0, g2, false, GateType::U3);
  EXPECT_EQ(g2, (CVec{1, 2.0 * i, 3, 4}));
  CVec sw = row_major(ISWAP(0, 1).matrix(false));
  s.apply_double_gate(0, 1, sw, true, GateType::ISWAP);
  // Entries 6 and 9 are (1, 2) and (2, 1) of the row-major 4x4 matrix, the two that hold i in
  // ISWAP.
  EXPECT_EQ(sw[6], -i);
  EXPECT_EQ(sw[9], -i);
  CVec cp = row_major(CP(0, 1, 0.5).matrix(false));
  s.apply_double_gate(0, 1, cp, true, GateType::CP);
  EXPECT_EQ(cp[15], std::conj(std::exp(i * 0.5)));
}

// The diagonal kernels read only their diagonal entries.
TEST(StateKernels, DiagonalKernelsIgnoreOffDiagonalEntries) {
  const CVec psi = random_state(1, 9);
  // An RX matrix has non-zero off-diagonal entries, but it is passed under the type RZ. If the
  // kernel read entries 1 or 2, each amplitude would pick up a share of the other one.
  CVec rx = row_major(RX(0, 0.8).matrix(false));
  QStateCPU<double> s;
  s.init_state(1, psi);
  s.apply_single_gate(0, rx, false, GateType::RZ);
  const CVec got = s.get_state_vector();
  EXPECT_EQ(got[0], rx[0] * psi[0]);
  EXPECT_EQ(got[1], rx[3] * psi[1]);
}

TEST(StateKernels, ControlOnATargetChangesNothing) {
  const CVec psi = random_state(3, 4);
  QStateCPU<float> s;
  s.init_state(3, psi);
  // The baseline is read back from the float store rather than taken from psi, because loading has
  // already rounded the amplitudes and an exact comparison with psi would fail.
  const CVec before = s.get_state_vector();
  std::vector<size_t> c = {1};
  CVec none, m = row_major(RX(0, 1.0).matrix(false));
  // Qubit 1 is both target and control. The call must not throw, and no amplitude may move, here
  // or in the SWAP that has its control on one of the two swapped qubits.
  s.apply_single_gate_with_control(1, c, m, false, GateType::RX);
  s.apply_double_gate_with_control(1, 2, c, none, false, GateType::SWAP);
  EXPECT_EQ(s.get_state_vector(), before);
}

// A gate type, kept as a plain integer so the expected message can print it, and the entry point
// that must refuse it.
struct RejectCase {
  int type;
  bool two_qubit;
};

class KernelRejectsType : public testing::TestWithParam<RejectCase> {};

TEST_P(KernelRejectsType, WithMessageAndNoChange) {
  const auto [type, two] = GetParam();
  const CVec psi = random_state(2, 2);
  QStateCPU<double> s;
  s.init_state(2, psi);
  // Sixteen entries are enough for either kernel size. The non-zero imaginary part makes a
  // conjugation visible, so together with dagger = true this proves that the type is checked
  // before the matrix is touched.
  CVec m(16, cd(0.5, 0.25));
  const CVec m_before = m;
  std::vector<size_t> c;
  expect_runtime_error(
      [&] {
        if (two)
          s.apply_double_gate_with_control(0, 1, c, m, true, static_cast<GateType>(type));
        else
          s.apply_single_gate(0, m, true, static_cast<GateType>(type));
      },
      "Error: gate type: " + std::to_string(type));
  // The rejection must come before any amplitude is written, so the state is compared exactly.
  EXPECT_EQ(s.get_state_vector(), psi);
  EXPECT_EQ(m, m_before);
}

INSTANTIATE_TEST_SUITE_P(Table, KernelRejectsType,
                         testing::Values(RejectCase{0, false}, RejectCase{14, false},
                                         RejectCase{26, false}, RejectCase{56, false},
                                         RejectCase{58, false}, RejectCase{5, true},
                                         RejectCase{23, true}, RejectCase{39, true}));

TEST(StateKernels, FloatStoreRoundsMatrixEntries) {
  QStateCPU<float> s;
  s.init_state(1, {0, 1});
  // 1 + 2^-30 fits in a double but lies far below float's spacing of 2^-23 at 1, so it rounds to
  // exactly 1 and the amplitude stays 1.
  CVec m = {1, 0, 0, 1 + std::ldexp(1.0, -30)};
  s.apply_single_gate(0, m, false, GateType::U4);
  EXPECT_EQ(s.get_state_vector()[1], cd(1, 0));
}

TEST(StateKernels, OutOfRangeQubitThrows) {
  QStateCPU<double> s;
  s.init_state(2, {});
  CVec none;
  std::vector<size_t> c = {7};
  // The state has qubits 0 and 1, so target 2 is one past the end; the next line does the same
  // with control 7.
  EXPECT_THROW(s.apply_single_gate(2, none, false, GateType::X), std::out_of_range);
  EXPECT_THROW(s.apply_double_gate_with_control(0, 1, c, none, false, GateType::CZ), std::out_of_range);
  // A repeated target is reported as a different error from a qubit that is out of range.
  EXPECT_THROW(s.apply_double_gate(1, 1, none, false, GateType::SWAP), std::invalid_argument);
  // The constructor sets a qubit count but no amplitudes, so a gate before init_state is a logic
  // error. std::out_of_range and std::invalid_argument derive from std::logic_error, so this check
  // would accept them too.
  QStateCPU<double> uninitialised(3);
  EXPECT_THROW(uninitialised.apply_single_gate(0, none, false, GateType::X), std::logic_error);
}

// ------------------------------------------------------------------- store

TEST(StateStore, IndexHelpers) {
  using S = QStateCPU<double>;
  // _insert opens a zero bit at the given position and shifts the higher bits up: 5 is 101, and a
  // zero at bit 1 gives 1001, which is 9. This is how a running counter becomes a group base.
  EXPECT_EQ(S::_insert(5, size_t{1}), 9);
  // Positions refer to the finished index and may come in either order: 11 with zeros at bits 0
  // and 2 becomes 1010, which is 10.
  EXPECT_EQ(S::_insert(3, size_t{0}, size_t{2}), 10);
  EXPECT_EQ(S::_insert(3, size_t{2}, size_t{0}), 10);
  EXPECT_EQ(S::_insert(5, 0, 2, 4), 34);
  // Six one bits fill the positions left free, 1, 3, 5, 7, 8 and 9, so a bit lost or misplaced at
  // any step would show.
  EXPECT_EQ(S::_insert(0b111111, 0, 2, 4, 6), 0b1110101010);
  EXPECT_EQ(S::_insert(0b11111, 1, 2, 3, 5, 6), 0b1110010001);
  std::vector<size_t> pos = {1, 3};
  // The middle argument says how many positions to use: 101 with zeros at bits 1 and 3 gives
  // 10001, which is 17. With a count of 0 the value comes back unchanged.
  EXPECT_EQ(S::_insert(pos, 2, 5), 17);
  EXPECT_EQ(S::_insert(pos, 0, 5), 5);
}

TEST(StateStore, InitialStates) {
  QStateCPU<double> s(3);
  s.init_state();
  CVec zero(8, 0);
  zero[0] = 1;
  EXPECT_EQ(s.get_state_vector(), zero);

  const CVec v = random_state(2, 8);
  // Passing a state also makes the store hold it as its starting point, so after the X gate a
  // plain init_state() brings v back rather than |00>.
  s.init_state(2, v);
  EXPECT_EQ(s.get_state_vector(), v);
  s.apply_single_gate(0, zero, false, GateType::X);
  s.set_qubits_num(2);
  s.init_state();
  EXPECT_EQ(s.get_state_vector(), v);
  // Once holding is disabled, init_state() falls back to |0...0>.
  s.disable_holding_init_state();
  s.init_state();
  EXPECT_EQ(s.get_state_vector(), (CVec{1, 0, 0, 0}));

  s.init_state(2, v);
  // An empty vector replaces the held v as well, so the following plain init_state() yields |00>
  // and not v.
  s.init_state(2, {});
  s.init_state();
  EXPECT_EQ(s.get_state_vector(), (CVec{1, 0, 0, 0}));

  // The store's own vectors handed back: the call replaces them only after reading them.
  s.init_state(2, v);
  s.apply_single_gate(0, zero, false, GateType::X);
  const CVec flipped = s.get_state_vector();
  // The argument refers to the store's own amplitudes. Clearing or resizing them before the copy
  // would destroy the input. The call also makes the flipped state the held one.
  s.init_state(2, s.current_state());
  EXPECT_EQ(s.get_state_vector(), flipped);
  s.apply_single_gate(1, zero, false, GateType::X);
  // The held state is still the flipped one, so loading it undoes the X on qubit 1 even though the
  // argument lives inside the store.
  s.init_state(2, s.stored_init_state());
  EXPECT_EQ(s.get_state_vector(), flipped);
}

// A store reused for another state, smaller or larger, and large enough to be cleared on
// all threads, starts from |0...0> every time.
TEST(StateStore, ReusedStoreStartsFromZero) {
  QStateCPU<double> s;
  // The sizes go down once and then up twice, so the buffer is both reused with stale data past
  // the new end and grown.
  for (size_t n : {15u, 14u, 15u, 16u}) {
    s.init_state(n, random_state(n, static_cast<unsigned>(n)));  // leaves amplitudes behind
    // Without this the random state would still be held, and init_state() would restore it instead
    // of clearing.
    s.disable_holding_init_state();
    s.init_state();
    const CVec& a = s.current_state();
    ASSERT_EQ(a.size(), size_t{1} << n);
    EXPECT_EQ(a[0], cd(1, 0)) << n;
    // Counting size - 1 exact zeros after the first entry shows that no stale amplitude survived
    // anywhere in the vector.
    EXPECT_EQ(std::count(a.begin() + 1, a.end(), cd(0, 0)), static_cast<long>(a.size() - 1)) << n;
  }
}

// A rejected initial state leaves the amplitudes, the held state and the flag as they were.
TEST(StateStore, FailedInitStateLeavesStoreIntact) {
  const CVec v = random_state(2, 6);
  QStateCPU<double> s;
  s.init_state(2, v);
  // Three entries cannot describe 3 qubits, which need 2^3 = 8.
  expect_runtime_error([&] { s.init_state(3, CVec(3, 1.0)); }, "Error: init_state size.");
  EXPECT_EQ(s.qubits_num(), 3u);
  EXPECT_EQ(s.get_state_vector(), v);
  // The failed call did change the qubit count to 3. A count above the held state's is refused, as
  // HeldStateSetsTheQubitCount shows, so it has to go back to 2 before the held state can be
  // restored.
  s.set_qubits_num(2);
  s.init_state();
  EXPECT_EQ(s.get_state_vector(), v);
}

TEST(StateStore, HeldStateSetsTheQubitCount) {
  const CVec v = random_state(3, 10);
  QStateCPU<double> s;
  s.init_state(3, v);
  // A count below the held state's is overridden: init_state() restores the 3-qubit state and sets
  // the count back to 3. A count above it, 4 here, is an error that leaves the amplitudes alone.
  s.set_qubits_num(2);
  s.init_state();
  EXPECT_EQ(s.qubits_num(), 3u);
  EXPECT_EQ(s.get_state_vector(), v);
  s.set_qubits_num(4);
  expect_runtime_error([&] { s.init_state(); }, "init_state qubits num error.");
  EXPECT_EQ(s.get_state_vector(), v);
}

// A state that cannot fit is refused before allocation, and 2^n never wraps around
// into a tiny vector.
TEST(StateStore, HugeQubitCountsAreRefusedBeforeAllocation) {
  // At 45 qubits the state would take 2^45 * 16 bytes, or 512 TiB. From 60 on the byte count no
  // longer fits in 64 bits, and from 64 on neither does 2^n, so the limit check cannot rely on a
  // plain shift.
  for (size_t n : {45u, 62u, 63u, 64u, 65u, 200u}) {
    QStateCPU<double> s(n);
    EXPECT_THROW(s.init_state(), MemoryLimitError) << n;
    EXPECT_THROW(s.init_state(n, {}), MemoryLimitError) << n;
    EXPECT_THROW(s.init_matrix_state(n, {}), std::bad_alloc) << n;
    // Constructing the store with a huge count allocates nothing, and the refused calls leave it
    // empty too.
    EXPECT_TRUE(s.current_state().empty());
  }
}

TEST(StateStore, FloatStoreRoundsTheInitialState) {
  QStateCPU<float> s;
  s.init_state(1, {0.1, cd(0, 0.3)});
  const CVec got = s.get_state_vector();
  // 0.1 and 0.1f differ as doubles, so equality with the widened float shows that the value was
  // stored in single precision. The vector is not normalised, and the store takes it as given.
  EXPECT_EQ(got[0].real(), static_cast<double>(0.1f));
  EXPECT_EQ(got[1].imag(), static_cast<double>(0.3f));
}

// -------------------------------------------------- measurement, expectation

template <typename T>
class Measurement : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(Measurement, Precisions);

// Outcome frequencies within 5 standard deviations of the Born probability, and every
// collapse leaves a normalised state with the other branch zeroed.
TYPED_TEST(Measurement, StatisticsAndCollapse) {
  // RY(theta) on |0> gives outcome 1 with probability sin^2(theta / 2), so this theta yields p1 =
  // 0.3.
  const double p1 = 0.3, theta = 2 * std::asin(std::sqrt(p1));
  const int shots = 20000;
  int ones = 0;
  CVec ry = row_major(RY(1, theta).matrix(false));
  for (int i = 0; i < shots; ++i) {
    QStateCPU<TypeParam> s(3);
    s.init_state();
    CVec m = ry;
    s.apply_single_gate(1, m, false, GateType::RY);
    const bool one = s.apply_measure(1);
    ones += one;
    const CVec after = s.get_state_vector();
    // Only qubit 1 was rotated, so the collapsed state sits entirely at index 2 (binary 010) for
    // outcome 1 or at index 0 for outcome 0.
    EXPECT_NEAR(std::abs(after[one ? 2 : 0]), 1.0, 1e-6);
    EXPECT_EQ(after[one ? 0 : 2], cd(0, 0));
  }
  // The allowed deviation is 5 * sqrt(0.3 * 0.7 / 20000), about 0.016.
  EXPECT_NEAR(static_cast<double>(ones) / shots, p1, 5 * std::sqrt(p1 * (1 - p1) / shots));
}

// Kraus operators are neither unitary nor sparse: their weights, read off one pass over
// the state, and their application, on the one- and two-qubit vector kernels, both match
// the dense reference, on a small state and on one large enough for the threads.
TYPED_TEST(Measurement, KrausWeightsAndOperatorsMatchTheDenseReference) {
  const double tol = std::is_same_v<TypeParam, float> ? 1e-5 : 1e-12;
  std::mt19937 gen(11);
  std::normal_distribution<double> d;
  auto random_operator = [&](int dim) {
    Eigen::MatrixXcd m(dim, dim);
    for (int r = 0; r < dim; ++r)
      for (int c = 0; c < dim; ++c) m(r, c) = cd(d(gen), d(gen)) / 3.0;
    return m;
  };
  // The qubit lists are ascending, as apply_dense expects, so the same operator index order serves
  // the dense reference and the kernels. The 17-qubit cases cover the lowest qubit, the highest,
  // and both together.
  const std::vector<std::pair<size_t, std::vector<size_t>>> cases = {
      {3, {1}}, {3, {0, 2}}, {17, {0}}, {17, {16}}, {17, {3, 11}}, {17, {0, 16}}};
  for (const auto& [n, qubits] : cases) {
    const CVec psi = random_state(n, static_cast<unsigned>(n + qubits.back()));
    const int dim = 1 << qubits.size();
    const std::vector<Eigen::MatrixXcd> ops = {random_operator(dim), random_operator(dim), random_operator(dim)};
    std::vector<CVec> flat;
    for (const auto& op : ops) flat.push_back(row_major(op));
    QStateCPU<TypeParam> s;
    s.init_state(n, psi);
    // Gives one weight per operator, the squared norm of that operator applied to the state,
    // without changing the store; start is read only afterwards.
    const std::vector<double> weights = s.karus_weights(qubits, flat);
    ASSERT_EQ(weights.size(), ops.size());
    // Taken from the store, so for float the reference starts from the already rounded amplitudes
    // and loading error does not count against the kernels.
    const CVec start = s.get_state_vector();
    for (size_t k = 0; k < ops.size(); ++k) {
      const CVec want = apply_dense(ops[k], qubits, start);
      double norm = 0;
      for (const cd& a : want) norm += std::norm(a);
      EXPECT_NEAR(weights[k], norm, tol * norm) << n << " qubits, operator " << k;
      // Each operator needs its own store, because applying it overwrites the state and does not
      // preserve the norm.
      QStateCPU<TypeParam> t;
      t.init_state(n, start);
      std::vector<size_t> targets = qubits;
      CVec m = flat[k];
      t.apply_gate(targets, m, false);
      const CVec got = t.get_state_vector();
      double worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
      // Weights scale with the squared norm and amplitudes with the norm itself, hence the square
      // root here but not in the check on the weights.
      EXPECT_LT(worst, tol * std::sqrt(norm)) << n << " qubits, operator " << k;
    }
  }
}

TYPED_TEST(Measurement, CertainOutcomes) {
  QStateCPU<TypeParam> s;
  s.init_state(2, {0, 0, 1, 0});  // qubit 1 is 1, qubit 0 is 0
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(s.apply_measure(0));
    EXPECT_TRUE(s.apply_measure(1));  // p0 = 0: never the 1/sqrt(0) branch
  }
  EXPECT_EQ(s.get_state_vector(), (CVec{0, 0, 1, 0}));
  // Outcomes follow the order of the list, and a repeated qubit is reported again with the same
  // value.
  EXPECT_EQ(s.apply_measure(std::vector<size_t>{1, 0, 1}), (std::vector<size_t>{1, 0, 1}));
  EXPECT_TRUE(s.apply_measure(std::vector<size_t>{}).empty());
  // Resetting a qubit that is 1 moves its amplitude from index 2 to index 0. The second reset
  // finds qubit 0 already 0 and must change nothing.
  s.reset(1);
  EXPECT_EQ(s.get_state_vector(), (CVec{1, 0, 0, 0}));
  s.reset(0);
  EXPECT_EQ(s.get_state_vector(), (CVec{1, 0, 0, 0}));
}

TYPED_TEST(Measurement, ProbabilitiesAndExpectation) {
  QStateCPU<TypeParam> s;
  s.init_state(2, {0, 1, 0, 0});  // |01>: qubit 0 is 1
  std::vector<size_t> q = {1, 0};
  std::vector<double> p;
  s.pmeasure(q, p);
  // The first listed qubit is bit 0 of the outcome index. Qubit 1 is 0 and qubit 0 is 1, so the
  // certain outcome is binary 10, index 2.
  EXPECT_EQ(p, (std::vector<double>{0, 0, 1, 0}));
  s.pmeasure(q, p);
  // Probabilities are added to what the vector already holds, so a second call with the same p
  // gives 1 + 1 = 2. Callers wanting a single reading must pass an empty vector.
  EXPECT_EQ(p, (std::vector<double>{0, 0, 2, 0}));
  std::vector<size_t> none;
  std::vector<double> total;
  s.pmeasure(none, total);
  // With no qubits there is a single outcome, and it carries the whole probability.
  EXPECT_EQ(total, (std::vector<double>{1}));

  const CVec psi = random_state(2, 12);
  s.init_state(2, psi);
  CVec id = {1, 0, 0, 1}, proj1 = {0, 0, 0, 1};
  EXPECT_NEAR(s.get_expectation_value({0}, id), 1.0, 1e-6);
  // The projector onto 1 keeps the amplitudes whose bit 0 is set, indices 1 and 3. For the
  // identity and for projectors the squared norm of K psi equals the usual expectation value.
  EXPECT_NEAR(s.get_expectation_value({0}, proj1), std::norm(psi[1]) + std::norm(psi[3]), 1e-6);
  CVec p11(16, 0);
  p11[15] = 1;
  EXPECT_NEAR(s.get_expectation_value({1, 0}, p11), std::norm(psi[3]), 1e-6);
  CVec m(4, 1);
  // Three qubits are rejected; the operator may act on one or two.
  expect_runtime_error([&] { s.get_expectation_value({0, 1, 0}, m); }, "get_expectation_value error");
  EXPECT_LT(max_diff(s.get_state_vector(), psi), 1e-6);  // the store itself is untouched
}

// ||K psi||^2 of random operators that are not unitary (as Kraus operators are not), on
// states of one worker and of several, the listed qubits in either order (the first is bit
// 0 of K's index), against the norm of the dense product.
TYPED_TEST(Measurement, ExpectationIsTheNormOfTheDenseProduct) {
  const double tol = std::is_same_v<TypeParam, double> ? 1e-12 : 1e-5;
  std::mt19937 gen(21);
  std::normal_distribution<double> d;
  for (size_t n : {size_t{3}, size_t{15}}) {
    const CVec psi = random_state(n, static_cast<unsigned>(n));
    QStateCPU<TypeParam> s;
    s.init_state(n, psi);
    const CVec stored = s.get_state_vector();
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{1}, {0, n - 1}, {n - 1, 1}}) {
      const int dim = 1 << qubits.size();
      Eigen::MatrixXcd k(dim, dim);
      for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c) k(r, c) = cd(d(gen), d(gen)) / 2.0;
      // The dense reference takes its qubits ascending: reorder K's bits to match.
      std::vector<size_t> ascending = qubits;
      std::sort(ascending.begin(), ascending.end());
      const bool swapped = ascending != qubits;
      // Exchanges the two bits of a local index, so 1 and 2 trade places while 0 and 3 stay. It is
      // applied to rows and columns alike, which is what relabelling the qubits of an operator
      // requires.
      auto local = [&](int i) { return swapped ? ((i & 1) << 1) | (i >> 1) : i; };
      Eigen::MatrixXcd reordered(dim, dim);
      for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c) reordered(local(r), local(c)) = k(r, c);
      double want = 0;
      for (const cd& a : apply_dense(reordered, ascending, stored)) want += std::norm(a);
      CVec op = row_major(k);
      EXPECT_NEAR(s.get_expectation_value(qubits, op), want, tol * want) << n << " qubits, " << qubits.size();
    }
    // Exact equality after three evaluations: computing an expectation must not apply the operator
    // to the store itself.
    EXPECT_EQ(s.get_state_vector(), stored);
  }
}

// ------------------------------------------------------ unitary accumulation

TEST(UnitaryAccumulation, IdentityAndHelpers) {
  QStateCPU<double> s;
  // An accumulator is a state on twice as many qubits: 4 qubits give 16 amplitudes, read as a
  // row-major 4x4 matrix. An empty argument starts it at the identity, with ones at 0, 5, 10 and
  // 15.
  s.init_matrix_state(4, {});
  CVec id(16, 0);
  for (int i : {0, 5, 10, 15}) id[static_cast<size_t>(i)] = 1;
  EXPECT_EQ(s.get_state_vector(), id);
  // One entry does not fill the 4 that 2 qubits need, and the 4x4 identity from the call before
  // stays in place.
  s.init_matrix_state(2, {1});
  EXPECT_EQ(s.get_state_vector(), id);
  // vectorize_matrix transposes a square matrix. Three entries hold no square larger than 1x1, so
  // only the first value is carried over and the rest are zero.
  EXPECT_EQ(s.vectorize_matrix({1, 2, 3, 4}), (CVec{1, 3, 2, 4}));
  EXPECT_EQ(s.vectorize_matrix({7, 8, 9}), (CVec{7, 0, 0}));

  CVec g = row_major(random_unitary(2, 3)), h = row_major(random_unitary(2, 4));
  QStateCPU<double> acc;
  acc.init_matrix_state(2, {});
  acc.single_qubit_gate_fusion(0, g);
  EXPECT_EQ(acc.get_state_vector(), g);
  // A newly fused gate multiplies from the right: after g and then h the store holds g * h, not h
  // * g.
  acc.single_qubit_gate_fusion(0, h);
  Eigen::Map<const Eigen::Matrix<cd, 2, 2, Eigen::RowMajor>> G(g.data()), Hm(h.data());
  Eigen::Matrix<cd, 2, 2, Eigen::RowMajor> gh = G * Hm;
  EXPECT_LT(max_diff(acc.get_state_vector(), CVec(gh.data(), gh.data() + 4)), 1e-14);
}

// A sequence of gates fed to an accumulator of k = 3 block qubits yields the row-major
// product G1 * G2 * ... of their full matrices, in both precisions.
TEST(UnitaryAccumulation, ProductOfFedGates) {
  const size_t k = 3;
  // Builds the 8x8 matrix of a gate column by column: applying the gate to basis state c yields
  // column c.
  auto full = [&](const QGate& g) {
    std::vector<size_t> qubits = g.targets_ref();
    qubits.insert(qubits.end(), g.controls_ref().begin(), g.controls_ref().end());
    Eigen::MatrixXcd m(8, 8);
    for (size_t c = 0; c < 8; ++c) {
      CVec e(8, 0);
      e[c] = 1;
      const CVec col = apply_dense(g.matrix(true), qubits, e);
      for (size_t r = 0; r < 8; ++r) m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = col[r];
    }
    return m;
  };
  const std::vector<QGate> gates = {H(0), RX(1, 0.4).dagger(), T(2), CNOT(2, 0), RY(0, 0.9).control({1}),
                                    RZZ(1, 2, 0.7), QOracle({2, 0}, random_unitary(4, 5)),
                                    X(1).control({0, 2})};
  Eigen::MatrixXcd want = Eigen::MatrixXcd::Identity(8, 8);
  // Multiplying on the right matches the accumulator's order, in which the gate fed first ends up
  // leftmost.
  for (const auto& g : gates) want = want * full(g);

  QStateCPU<double> acc;
  QStateCPU<float> accf;
  acc.init_matrix_state(2 * k, {});
  accf.init_matrix_state(2 * k, {});
  // In this mode the ordinary gate entry points fold the gate into the stored matrix instead of
  // evolving a state.
  acc.is_calc_unitary(true);
  accf.is_calc_unitary(true);
  for (const auto& g : gates) {
    const auto& t = g.targets_ref();
    std::vector<size_t> c = g.controls_ref();
    for (int prec = 0; prec < 2; ++prec) {
      // Copied anew for each precision, because this mode rewrites the matrix it is given; sharing
      // one copy would feed the float accumulator an altered gate.
      CVec m = row_major(g.matrix(false));
      if (t.size() == 1) {
        if (prec == 0) acc.apply_single_gate_with_control(t[0], c, m, g.is_dagger(), g.gate_type());
        else accf.apply_single_gate_with_control(t[0], c, m, g.is_dagger(), g.gate_type());
      } else if (g.gate_type() == GateType::CNOT || g.gate_type() == GateType::ORACLE) {
        if (prec == 0) acc.apply_double_gate(t[0], t[1], m, g.is_dagger(), g.gate_type());
        else accf.apply_double_gate(t[0], t[1], m, g.is_dagger(), g.gate_type());
      } else {
        // Two-qubit kinds are folded with their ascending-order matrix.
        CVec mt = row_major(g.matrix(true));
        if (prec == 0) acc.triple_qubit_gate_fusion(t[1], t[0], mt);
        else accf.triple_qubit_gate_fusion(t[1], t[0], mt);
      }
    }
  }
  const CVec got = acc.get_state_vector(), gotf = accf.get_state_vector();
  double d = 0, df = 0;
  for (size_t r = 0; r < 8; ++r)
    for (size_t c = 0; c < 8; ++c) {
      const cd w = want(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
      d = std::max(d, std::abs(got[r * 8 + c] - w));
      df = std::max(df, std::abs(gotf[r * 8 + c] - w));
    }
  EXPECT_LT(d, 1e-12);
  EXPECT_LT(df, 5e-6);
}

TEST(UnitaryAccumulation, ModeTransposesAndAcceptsAnyType) {
  QStateCPU<double> acc;
  acc.init_matrix_state(2, {});
  acc.is_calc_unitary(true);
  const cd i(0, 1);
  CVec m = {1, 2.0 * i, 3, 4};
  acc.apply_single_gate(0, m, false, GateType::CNOT);
  // The mode transposes the caller's matrix without conjugating it, so 2i moves but keeps its
  // sign. Folded into the identity, the stored result is still the matrix as first written. The
  // type CNOT on a one-qubit call is accepted, since the type is not checked here.
  EXPECT_EQ(m, (CVec{1, 3, 2.0 * i, 4}));
  EXPECT_EQ(acc.get_state_vector(), (CVec{1, 2.0 * i, 3, 4}));
  CVec md = {1, 2.0 * i, 3, 4};
  acc.apply_single_gate(0, md, true, GateType::X);
  // With the dagger flag, the adjoint followed by the mode's transpose leaves a plain conjugate:
  // the entries keep their places and 2i becomes -2i.
  EXPECT_EQ(md, (CVec{1, -2.0 * i, 3, 4}));
}

TEST(UnitaryAccumulation, PairFusionOrder) {
  const CVec m = row_major(random_unitary(4, 9));
  auto fused = [&](bool triple, size_t a, size_t b) {
    QStateCPU<double> acc;
    acc.init_matrix_state(4, {});
    CVec mm = m;
    if (triple) acc.triple_qubit_gate_fusion(a, b, mm);
    else acc.double_qubit_gate_fusion(a, b, mm);
    return acc.get_state_vector();
  };
  // The triple variant gives the same result for either argument order, while the double variant
  // treats its arguments as ordered: (0, 1) reproduces m on an identity start and (1, 0) does not.
  EXPECT_EQ(fused(true, 1, 0), fused(true, 0, 1));
  EXPECT_EQ(fused(false, 0, 1), m);
  EXPECT_NE(fused(false, 1, 0), m);
}

TEST(UnitaryAccumulation, PhaseEntryPoints) {
  const CVec psi = random_state(2, 13);
  QStateCPU<double> s;
  s.init_state(2, psi);
  // A phase of pi on qubit 1 negates the amplitudes at indices 2 and 3. The daggered P then
  // multiplies indices 1 and 3 by e^(-0.3i), so index 3 gets both factors.
  s.U1(1, M_PI, false);
  s.P(0, 0.3, true);
  const CVec got = s.get_state_vector();
  const cd ph(std::cos(0.3), -std::sin(0.3));
  EXPECT_EQ(got[0], psi[0]);
  EXPECT_NEAR(std::abs(got[1] - ph * psi[1]), 0, 1e-15);
  EXPECT_NEAR(std::abs(got[2] + psi[2]), 0, 1e-15);
  EXPECT_NEAR(std::abs(got[3] + ph * psi[3]), 0, 1e-15);
}

// States of 64 MiB and more take the streaming-store path; it must give the same bits as
// the per-pair formula with std::complex arithmetic.
TEST(StateKernels, LargeStatesGiveTheSameBits) {
  // 2^22 amplitudes of 16 bytes are exactly 64 MiB, the smallest size that takes this path. A
  // smaller n would leave it untested.
  const size_t n = 22;
  CVec psi(size_t{1} << n);
  // The values are not normalised, which does no harm because the kernels are linear and only the
  // bits are compared.
  for (size_t i = 0; i < psi.size(); ++i) psi[i] = cd(std::sin(0.001 * i), std::cos(0.003 * i));
  const CVec u = row_major(U3(0, 0.3, 1.2, -0.8).matrix(false));
  const CVec g = row_major(random_unitary(4, 21));
  QStateCPU<double> s;
  s.init_state(n, psi);
  CVec m = u;
  s.apply_single_gate(0, m, false, GateType::U3);
  m = u;
  // Qubit 0 pairs neighbouring amplitudes and qubit n - 1 pairs amplitudes half the vector apart,
  // the two extremes of stride.
  s.apply_single_gate(n - 1, m, false, GateType::U3);
  CVec none;
  s.apply_single_gate(3, none, false, GateType::H);
  m = g;
  s.apply_double_gate(n - 1, 1, m, false, GateType::ORACLE);

  CVec want = psi;
  for (size_t q : {size_t{0}, n - 1})
    for (size_t b = 0; b < want.size(); ++b)
      if (!(b >> q & 1)) {
        const cd a0 = want[b], a1 = want[b | size_t{1} << q];
        want[b] = u[0] * a0 + u[1] * a1;
        want[b | size_t{1} << q] = u[2] * a0 + u[3] * a1;
      }
  const double h = 0.7071067811865476;
  for (size_t b = 0; b < want.size(); ++b)
    if (!(b & 8)) {
      const cd a0 = want[b], a1 = want[b | 8];
      // H adds first and scales afterwards, on real and imaginary parts separately. Scaling each
      // input before the addition could round differently.
      want[b] = cd((a0.real() + a1.real()) * h, (a0.imag() + a1.imag()) * h);
      want[b | 8] = cd((a0.real() - a1.real()) * h, (a0.imag() - a1.imag()) * h);
    }
  const size_t hi = size_t{1} << (n - 1);
  for (size_t b = 0; b < want.size(); ++b)
    if (!(b & (hi | 2))) {
      // Qubit n - 1 is named first in the kernel call, so it is local bit 0 and b | hi comes
      // before b | 2.
      const size_t i[4] = {b, b | hi, b | 2, b | hi | 2};
      const cd x[4] = {want[i[0]], want[i[1]], want[i[2]], want[i[3]]};
      for (int r = 0; r < 4; ++r)
        want[i[r]] = g[4 * r] * x[0] + g[4 * r + 1] * x[1] + g[4 * r + 2] * x[2] + g[4 * r + 3] * x[3];
    }
  EXPECT_TRUE(s.get_state_vector() == want);
}

// The general two-qubit kernel has a portable and an AVX2 build; every placement (a
// target or a control on qubit 0, runs of groups, a single group) must give the same bits
// in both (the one-qubit cases pin the shared group walk).
TEST(StateKernels, VectorBuildsGiveTheSameBits) {
  if (!is_supported_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const CVec psi = random_state(6, 31);
  const CVec u = row_major(random_unitary(2, 32)), g = row_major(random_unitary(4, 33));
  struct Case {
    std::vector<size_t> targets, controls;
  };
  // The cases with {0}, {1, 2, 3, 4, 5} and {0, 5}, {1, 2, 3, 4} use all six qubits, which leaves
  // a single group to process.
  const std::vector<Case> cases = {{{0}, {}},       {{0}, {1}},      {{0}, {1, 2, 3, 4, 5}},
                                   {{0, 1}, {}},    {{1, 0}, {}},    {{4, 0}, {2}},
                                   {{2, 5}, {}},    {{3, 2}, {0}},   {{1, 4}, {0, 5}},
                                   {{5, 1}, {3}},   {{0, 5}, {1, 2, 3, 4}}};
  auto run = [&](const Case& c, bool scalar, bool dagger) {
    // The switch is set through a free function and outlives the store, so it is set before the
    // gate runs and put back to false afterwards; otherwise later kernels would stay on the
    // portable build.
    force_scalar_dense_kernels(scalar);
    QStateCPU<double> s;
    s.init_state(6, psi);
    std::vector<size_t> controls = c.controls;
    CVec m = c.targets.size() == 1 ? u : g;
    if (c.targets.size() == 1)
      s.apply_single_gate_with_control(c.targets[0], controls, m, dagger, GateType::U3);
    else
      s.apply_double_gate_with_control(c.targets[0], c.targets[1], controls, m, dagger, GateType::ORACLE);
    force_scalar_dense_kernels(false);
    return s.get_state_vector();
  };
  for (const auto& c : cases)
    for (bool dagger : {false, true}) {
      const CVec vec = run(c, false, dagger), portable = run(c, true, dagger);
      EXPECT_TRUE(vec == portable) << "targets " << c.targets[0] << " controls " << c.controls.size();
      // The same dimension and seed reproduce u or g exactly, so the gate built here describes the
      // operation that both builds just ran. This guards against the two agreeing on a wrong
      // result.
      QGate full = QOracle(c.targets, random_unitary(c.targets.size() == 1 ? 2 : 4, c.targets.size() == 1 ? 32 : 33))
                       .control(c.controls);
      if (dagger) full = full.dagger();
      EXPECT_LT(max_diff(vec, reference(full, psi)), 1e-12);
    }
}
