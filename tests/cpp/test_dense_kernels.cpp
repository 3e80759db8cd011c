// Dense multi-qubit kernels: AVX2/FMA kernels against the scalar kernels against a brute-force
// reference, over every placement class of the targets among the low qubits, controlled
// dense gates, both precisions and dagger.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Parallel.h"
#include "run_settings.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using cvec = std::vector<cd>;
using qlist = std::vector<size_t>;

namespace {

struct ScalarOnly {
  ScalarOnly() { force_scalar_dense_kernels(true); }
  ~ScalarOnly() { force_scalar_dense_kernels(false); }
};

cvec random_vector(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cvec v(size);
  for (auto& x : v) x = cd(u(rng), u(rng));
  return v;
}

// Brute force over basis indices: new[x] = sum_c M'(r, c) old[x with its target bits set to c],
// r being x's own target bits (smallest target = bit 0); groups missing a control are copied.
cvec reference(const cvec& in, qlist targets, const cvec& m, bool dagger, const qlist& controls) {
  std::sort(targets.begin(), targets.end());
  const size_t k = targets.size(), dim = size_t{1} << k;
  auto entry = [&](size_t r, size_t c) { return dagger ? std::conj(m[c * dim + r]) : m[r * dim + c]; };
  cvec out(in.size());
  for (size_t x = 0; x < in.size(); ++x) {
    bool active = true;
    for (size_t c : controls) active = active && ((x >> c) & 1);
    if (!active) {
      out[x] = in[x];
      continue;
    }
    size_t r = 0, cleared = x;
    for (size_t j = 0; j < k; ++j) {
      r |= ((x >> targets[j]) & 1) << j;
      cleared &= ~(size_t{1} << targets[j]);
    }
    cd sum = 0;
    for (size_t c = 0; c < dim; ++c) {
      size_t y = cleared;
      for (size_t j = 0; j < k; ++j) y |= ((c >> j) & 1) << targets[j];
      sum += entry(r, c) * in[y];
    }
    out[x] = sum;
  }
  return out;
}

// The vector kernels' fixed accumulation chain, one amplitude at a time in precision T; the
// SIMD result must match it bit for bit whichever bundle layout computed it.
template <typename T>
std::vector<std::complex<T>> fma_chain(const std::vector<std::complex<T>>& in, qlist targets,
                                       const cvec& m, bool dagger) {
  std::sort(targets.begin(), targets.end());
  const size_t k = targets.size(), dim = size_t{1} << k;
  std::vector<std::complex<T>> out(in.size());
  for (size_t x = 0; x < in.size(); ++x) {
    size_t r = 0, cleared = x;
    for (size_t j = 0; j < k; ++j) {
      r |= ((x >> targets[j]) & 1) << j;
      cleared &= ~(size_t{1} << targets[j]);
    }
    T re = 0, im = 0;
    for (size_t c = 0; c < dim; ++c) {
      size_t y = cleared;
      for (size_t j = 0; j < k; ++j) y |= ((c >> j) & 1) << targets[j];
      const cd e = dagger ? std::conj(m[c * dim + r]) : m[r * dim + c];
      const T mr = static_cast<T>(e.real()), mi = static_cast<T>(e.imag());
      const T vr = in[y].real(), vi = in[y].imag();
      if (c == 0) {
        re = vr * mr;
        re = std::fma(-vi, mi, re);
        im = vr * mi;
        im = std::fma(vi, mr, im);
      } else {
        re = std::fma(vr, mr, re);
        im = std::fma(vr, mi, im);
        re = std::fma(-vi, mi, re);
        im = std::fma(vi, mr, im);
      }
    }
    out[x] = {re, im};
  }
  return out;
}

template <typename T>
constexpr double tolerance() {
  return std::is_same_v<T, double> ? 1e-12 : 2e-5;
}

template <typename T>
void expect_near(const cvec& got, const cvec& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double scale = 1;
  for (const cd& w : want) scale = std::max(scale, std::abs(w));
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_LE(std::abs(got[i] - want[i]), tolerance<T>() * scale) << what << " amplitude " << i;
}

template <typename T>
QStateCPU<T> make_state(size_t n, const cvec& amplitudes) {
  QStateCPU<T> s;
  s.init_state(n, amplitudes);
  return s;
}

std::string label(const qlist& q) {
  std::string s;
  for (size_t x : q) s += std::to_string(x) + ",";
  return s;
}

// --------------------------------------------- placements of the targets

struct Placement {
  size_t n;
  qlist targets;  // caller order, deliberately unsorted
};

// Every bundle class of both precisions: targets covering all, some or none of the low
// qubits (0-1 in double, 0-2 in single precision), for three, four and five targets.
const std::vector<Placement> kPlacements = {
    {5, {4, 1, 0}}, {5, {4, 0, 2}}, {5, {2, 4, 1}}, {5, {3, 4, 2}},  // three targets
    {6, {2, 0, 1}}, {6, {0, 3, 4}}, {6, {3, 1, 4}}, {6, {5, 3, 4}},
    {3, {2, 0, 1}},                                                  // one group
    {7, {3, 0, 1, 2}}, {7, {6, 0, 1, 5}}, {7, {2, 6, 1, 4}}, {7, {5, 0, 3, 6}},  // four
    {7, {1, 5, 3, 4}}, {7, {6, 3, 4, 5}}, {8, {7, 2, 3, 5}},
    {8, {4, 0, 1, 2, 3}}, {8, {7, 0, 1, 6, 3}}, {8, {1, 2, 6, 7, 4}},  // five
    {8, {0, 7, 4, 5, 6}}, {8, {2, 3, 4, 7, 6}}, {8, {6, 7, 3, 4, 5}}, {5, {4, 3, 2, 1, 0}},
};

void PrintTo(const Placement& p, std::ostream* os) { *os << "n=" << p.n << " targets " << label(p.targets); }

template <typename T>
void check_placement(const Placement& p, bool dagger) {
  const size_t n = p.n, k = p.targets.size();
  const cvec matrix = random_vector(size_t{1} << (2 * k), 7 + static_cast<unsigned>(n * 31 + k));
  const cvec input = random_vector(size_t{1} << n, 11 + static_cast<unsigned>(p.targets[0]));
  const std::string what = "targets " + label(p.targets) + " n=" + std::to_string(n) +
                           (dagger ? " dagger" : "");

  QStateCPU<T> scalar = make_state<T>(n, input);
  const cvec start = scalar.get_state_vector();  // rounded to T already
  const cvec want = reference(start, p.targets, matrix, dagger, {});
  qlist sorted = p.targets;
  std::sort(sorted.begin(), sorted.end());

  {
    ScalarOnly guard;
    qlist t = p.targets;
    cvec m = matrix;
    scalar.apply_gate(t, m, dagger);
    EXPECT_EQ(t, sorted) << what;
    EXPECT_EQ(m, matrix) << what;
    expect_near<T>(scalar.get_state_vector(), want, what + " scalar");
  }

  if (!is_supported_avx2()) return;
  QStateCPU<T> simd = make_state<T>(n, input);
  const auto chain = fma_chain<T>(simd.current_state(), p.targets, matrix, dagger);
  qlist t = p.targets;
  cvec m = matrix;
  simd.apply_gate(t, m, dagger);
  EXPECT_EQ(t, sorted) << what;
  EXPECT_EQ(m, matrix) << what;
  const auto& got = simd.current_state();
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].real(), chain[i].real()) << what << " simd amplitude " << i;
    ASSERT_EQ(got[i].imag(), chain[i].imag()) << what << " simd amplitude " << i;
  }
  expect_near<T>(simd.get_state_vector(), want, what + " simd");
  expect_near<T>(simd.get_state_vector(), scalar.get_state_vector(), what + " simd vs scalar");
}

class DensePlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(DensePlacement, DoubleSimdScalarAndReferenceAgree) {
  check_placement<double>(GetParam(), false);
  check_placement<double>(GetParam(), true);
}

TEST_P(DensePlacement, FloatSimdScalarAndReferenceAgree) {
  check_placement<float>(GetParam(), false);
  check_placement<float>(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Bundles, DensePlacement, ::testing::ValuesIn(kPlacements));

// ------------------------------------------------------- controlled gates

struct Controlled {
  size_t n;
  qlist targets;
  qlist controls;
};

// Controls on low and on high qubits, fixed-size kernels and the generic path (2 and 6 targets).
const std::vector<Controlled> kControlled = {
    {6, {4, 1, 2}, {0}},       {6, {0, 1, 2}, {5}},          {7, {5, 3, 6}, {0, 2}},
    {7, {3, 1, 2, 0}, {6, 4}}, {8, {7, 6, 2, 3}, {1}},       {8, {1, 3, 5, 7, 6}, {0, 2}},
    {8, {0, 1, 2, 3, 4}, {7}}, {6, {5, 2}, {0, 3}},          {8, {0, 2, 3, 4, 6, 7}, {5}},
};

void PrintTo(const Controlled& c, std::ostream* os) {
  *os << "n=" << c.n << " targets " << label(c.targets) << " controls " << label(c.controls);
}

template <typename T>
void check_controlled(const Controlled& c, bool dagger) {
  const size_t n = c.n, k = c.targets.size();
  const cvec matrix = random_vector(size_t{1} << (2 * k), 3 + static_cast<unsigned>(k));
  const cvec input = random_vector(size_t{1} << n, 5 + static_cast<unsigned>(n));
  const std::string what = "targets " + label(c.targets) + " controls " + label(c.controls);
  QStateCPU<T> s = make_state<T>(n, input);
  const cvec want = reference(s.get_state_vector(), c.targets, matrix, dagger, c.controls);
  qlist t = c.targets;
  cvec m = matrix;
  s.apply_control_gate(t, c.controls, m, dagger);
  expect_near<T>(s.get_state_vector(), want, what);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));

  // The vector kernels honour a control list too, lane by lane when a control is a free low qubit.
  if (k < 3 || k > 5 || !is_supported_avx2()) return;
  QStateCPU<T> v = make_state<T>(n, input);
  t = c.targets;
  CPUAvx2<std::span<std::complex<T>>, T> simd;
  if (k == 3) simd._three_qubit_gate_simd(v.amplitudes(), t, m, dagger, n, c.controls);
  if (k == 4) simd._four_qubit_gate_simd(v.amplitudes(), t, m, dagger, n, c.controls);
  if (k == 5) simd._five_qubit_gate_simd(v.amplitudes(), t, m, dagger, n, c.controls);
  expect_near<T>(v.get_state_vector(), want, what + " simd");
}

class DenseControlled : public ::testing::TestWithParam<Controlled> {};

TEST_P(DenseControlled, MatchesReferenceInBothPrecisions) {
  for (bool dagger : {false, true}) {
    check_controlled<double>(GetParam(), dagger);
    check_controlled<float>(GetParam(), dagger);
  }
}

INSTANTIATE_TEST_SUITE_P(Controls, DenseControlled, ::testing::ValuesIn(kControlled));

TEST(DenseControlled, ControlOnATargetLeavesTheStateAlone) {
  const cvec input = random_vector(32, 1);
  QStateCPU<double> s = make_state<double>(5, input);
  qlist t = {0, 2, 3};
  cvec m = random_vector(64, 2);
  s.apply_control_gate(t, {2}, m, false);
  EXPECT_EQ(s.get_state_vector(), input);
}

// ----------------------------------------------------------- generic path

TEST(DenseGeneric, FewAndManyTargetsMatchReference) {
  // One and two targets (noise operators), six targets, and k = n (a single group).
  const std::vector<Placement> cases = {{4, {2}}, {5, {3, 0}}, {8, {7, 0, 5, 2, 3, 1}}, {6, {5, 4, 3, 2, 1, 0}}};
  for (const auto& p : cases) {
    for (bool dagger : {false, true}) {
      const size_t k = p.targets.size();
      const cvec matrix = random_vector(size_t{1} << (2 * k), 9);
      QStateCPU<double> s = make_state<double>(p.n, random_vector(size_t{1} << p.n, 4));
      const cvec want = reference(s.get_state_vector(), p.targets, matrix, dagger, {});
      qlist t = p.targets;
      cvec m = matrix;
      s.apply_gate(t, m, dagger);
      expect_near<double>(s.get_state_vector(), want, "generic " + label(p.targets));
      EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    }
  }
}

// A permutation sending local index 1 to 4 (4 to 2, 2 to 1): |q0=1> becomes |q2=1>, and the
// dagger undoes it; on both the scalar and the vector kernels.
TEST(DenseKernels, PermutationFollowsTheLocalBitOrder) {
  cvec m(64, 0);
  const size_t to[8] = {0, 4, 1, 3, 2, 5, 6, 7};  // column c goes to row to[c]
  for (size_t c = 0; c < 8; ++c) m[to[c] * 8 + c] = 1;
  for (bool scalar : {false, true}) {
    if (scalar) force_scalar_dense_kernels(true);
    for (bool dagger : {false, true}) {
      cvec start(8, 0), want(8, 0);
      start[1] = 1;
      want[dagger ? 2 : 4] = 1;
      QStateCPU<float> s = make_state<float>(3, start);
      qlist t = {2, 0, 1};
      s.apply_gate(t, m, dagger);
      EXPECT_EQ(s.get_state_vector(), want) << (scalar ? "scalar" : "simd") << dagger;
      EXPECT_EQ(t, (qlist{0, 1, 2}));
    }
    force_scalar_dense_kernels(false);
  }
}

TEST(DenseKernels, UnitaryAccumulationTransposesTheCallersMatrix) {
  QStateCPU<double> s;
  s.init_matrix_state(6, {});
  s.is_calc_unitary(true);
  const cvec matrix = random_vector(64, 3);
  cvec m = matrix;
  qlist t = {0, 1, 2};
  s.apply_gate(t, m, false);
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 8; ++j) EXPECT_EQ(m[i * 8 + j], matrix[j * 8 + i]);
}

// Arguments that would send a kernel outside the state are refused with nothing changed.
TEST(DenseKernels, BadArgumentsAreRefusedBeforeAnyChange) {
  const cvec input = random_vector(16, 8);
  struct Bad {
    qlist targets, controls;
    size_t matrix_size;
  };
  const std::vector<Bad> bad = {
      {{}, {}, 1}, {{0, 1, 1}, {}, 64}, {{0, 1, 4}, {}, 64}, {{0, 1, 2}, {}, 63}, {{0, 1, 2}, {9}, 64},
  };
  for (const auto& b : bad) {
    QStateCPU<double> s = make_state<double>(4, input);
    qlist t = b.targets;
    cvec m = random_vector(b.matrix_size, 1);
    const cvec m0 = m;
    if (b.controls.empty())
      EXPECT_THROW(s.apply_gate(t, m, false), std::runtime_error) << label(b.targets);
    else
      EXPECT_THROW(s.apply_control_gate(t, b.controls, m, false), std::runtime_error);
    EXPECT_EQ(s.get_state_vector(), input);
    EXPECT_EQ(m, m0);
  }
  QStateCPU<float> empty(4);  // never initialised
  qlist t = {0, 1, 2};
  cvec m(64, 1);
  EXPECT_THROW(empty.apply_gate(t, m, false), std::runtime_error);
}

// ----------------------------------------------------------- stop requests

// A dense gate on a large state can take seconds, so the kernels look for a stop request
// (Ctrl-C) between blocks of their groups and end part-way: the groups done hold the gate's
// result and the others their old amplitudes, never a mix within a group (so a unitary
// gate keeps the norm). Every kernel family, both precisions, on one thread and on three.
struct StoppedGate {
  const char* kernel;
  size_t k;
  qlist controls;
  size_t nonzero_per_row;  // 0 for a dense matrix
};

const std::vector<StoppedGate> kStoppedGates = {
    {"vector", 3, {}, 0},  {"vector", 4, {}, 0},  {"vector", 5, {}, 0}, {"fixed", 3, {}, 0},
    {"fixed", 4, {1}, 0},  {"fixed", 5, {}, 0},   {"generic", 6, {}, 0}, {"generic", 7, {1}, 0},
    {"sparse", 6, {}, 16},
};

void PrintTo(const StoppedGate& g, std::ostream* os) {
  *os << g.kernel << " k=" << g.k << " controls " << label(g.controls);
}

// Each row of the matrix holds `per_row` entries at random columns (all of them when 0).
cvec gate_matrix(size_t k, size_t per_row, unsigned seed) {
  const size_t dim = size_t{1} << k;
  cvec m = random_vector(dim * dim, seed);
  if (per_row == 0) return m;
  std::mt19937 rng(seed);
  for (size_t r = 0; r < dim; ++r) {
    std::vector<size_t> columns(dim);
    for (size_t c = 0; c < dim; ++c) columns[c] = c;
    std::shuffle(columns.begin(), columns.end(), rng);
    for (size_t j = per_row; j < dim; ++j) m[r * dim + columns[j]] = 0;
  }
  return m;
}

template <typename T>
void check_stopped_gate(const StoppedGate& g, int threads) {
  const bool vector = std::string(g.kernel) == "vector";
  if (vector && !is_supported_avx2()) GTEST_SKIP() << "no AVX2/FMA on this processor";
  const size_t k = g.k, dim = size_t{1} << k;
  // About four blocks of kWorkPerPoll in all.
  const uint64_t work = g.nonzero_per_row ? dim * (g.nonzero_per_row + 1) : dim * dim;
  const size_t n = k + static_cast<size_t>(std::bit_width(4 * kWorkPerPoll / work - 1));
  qlist targets = {0};  // a low target: the vector kernels' bundles with a lane exchange
  for (size_t j = 1; j < k; ++j) targets.push_back(n - j);
  const cvec matrix = gate_matrix(k, g.nonzero_per_row, 3 + static_cast<unsigned>(k));
  const std::string what = g.kernel + (" k=" + std::to_string(k) + " n=" + std::to_string(n)) + " " +
                           std::to_string(threads) + " threads";
  const auto apply = [&](QStateCPU<T>& s) {
    qlist t = targets;
    cvec m = matrix;
    if (g.controls.empty()) s.apply_gate(t, m, false);
    else s.apply_control_gate(t, g.controls, m, false);
  };
  QStateCPU<T> state = make_state<T>(n, random_vector(size_t{1} << n, 17));
  const std::vector<std::complex<T>> before = state.current_state();
  QStateCPU<T> whole = state;
  {
    run_settings::ThreadCount use(threads);
    std::optional<ScalarOnly> scalar;
    if (!vector) scalar.emplace();
    apply(whole);
    run_settings::StopCheck check;
    InterruptibleScope call;
    run_settings::stop_requested = true;
    // Past the check's interval, so that the calling thread's first look runs it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_THROW(apply(state), Interrupted) << what;
  }

  uint64_t target_mask = 0;
  for (size_t t : targets) target_mask |= uint64_t{1} << t;
  const auto& got = state.current_state();
  const auto& after = whole.current_state();
  size_t done = 0, left = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (before[i] == after[i]) continue;  // a group the controls leave alone
    ASSERT_TRUE(got[i] == before[i] || got[i] == after[i]) << what << " amplitude " << i;
    const size_t base = i & ~target_mask;  // the group's first member
    ASSERT_EQ(got[i] == after[i], got[base] == after[base]) << what << " amplitude " << i;
    ++(got[i] == after[i] ? done : left);
  }
  EXPECT_GT(done, 0u) << what;
  EXPECT_GT(left, 0u) << what;
}

class DenseStopped : public ::testing::TestWithParam<StoppedGate> {};

TEST_P(DenseStopped, EndsBetweenBlocksOfWholeGroups) {
  for (int threads : {1, 3}) {
    check_stopped_gate<double>(GetParam(), threads);
    check_stopped_gate<float>(GetParam(), threads);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DenseStopped, ::testing::ValuesIn(kStoppedGates));

// ----------------------------------------------------------- index helpers

TEST(DenseIndexHelpers, ZeroBitsLandAtTheTargets) {
  qlist t = {3, 1};
  EXPECT_EQ(QStateCPU<double>::_insert(5, t), 17);
  EXPECT_EQ(t, (qlist{1, 3}));
  qlist high = {40, 32};  // positions beyond 32 bits
  EXPECT_EQ(QStateCPU<float>::_insert((1LL << 39) | (1LL << 31), high), (1LL << 41) | (1LL << 31));
  qlist p = {2, 5, 7};
  EXPECT_EQ(_insert(p, 3, 15), 27);
  EXPECT_EQ(_insert(p, 0, 15), 15);
  qlist q = {1, 3};
  EXPECT_EQ(_insert(q, 2, 5), 17);
  EXPECT_EQ(_omp_thread_num(0), 1);
  EXPECT_EQ(_omp_thread_num(size_t{1} << 40), get_num_threads());
}

TEST(DenseProbe, ForcingScalarOverridesTheProbe) {
  const bool native = is_supported_avx2();
  EXPECT_EQ(native, is_supported_avx2());  // cached answer
  force_scalar_dense_kernels(true);
  EXPECT_FALSE(is_supported_avx2());
  EXPECT_TRUE(scalar_dense_kernels_forced());
  force_scalar_dense_kernels(false);
  EXPECT_EQ(is_supported_avx2(), native);
}

}  // namespace
