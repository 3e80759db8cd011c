// Diagonal and permutation blocks: the classification is exact, and the one-pass kernels
// give what the dense kernels give for the same matrix, for targets in any order and
// position, with and without controls, in both precisions and on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Parallel.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using cvec = std::vector<cd>;
using qlist = std::vector<size_t>;

namespace {

cvec random_vector(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cvec v(size);
  for (auto& x : v) x = cd(u(rng), u(rng));
  return v;
}

// A row-major matrix with one phase per row, at the identity's place or at a random
// permutation's; every third phase is exactly 1, which the kernels may skip.
cvec random_block(size_t k, BlockKind kind, unsigned seed) {
  const size_t dim = size_t{1} << k;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  std::vector<size_t> column(dim);
  std::iota(column.begin(), column.end(), size_t{0});
  if (kind == BlockKind::Permutation)
    while (std::is_sorted(column.begin(), column.end())) std::shuffle(column.begin(), column.end(), rng);
  cvec m(dim * dim, 0.0);
  for (size_t r = 0; r < dim; ++r) m[r * dim + column[r]] = r % 3 ? std::polar(1.0, angle(rng)) : cd(1.0);
  return m;
}

// The same matrix with its local bits renumbered so that bit j belongs to the j-th
// smallest target: the order the dense kernels read.
cvec to_ascending(const cvec& m, const qlist& targets) {
  const size_t k = targets.size(), dim = size_t{1} << k;
  qlist sorted(targets);
  std::sort(sorted.begin(), sorted.end());
  auto renumber = [&](size_t x) {
    size_t y = 0;
    for (size_t j = 0; j < k; ++j) {
      const size_t at = static_cast<size_t>(std::find(sorted.begin(), sorted.end(), targets[j]) - sorted.begin());
      y |= ((x >> j) & 1) << at;
    }
    return y;
  };
  cvec out(dim * dim);
  for (size_t r = 0; r < dim; ++r)
    for (size_t c = 0; c < dim; ++c) out[renumber(r) * dim + renumber(c)] = m[r * dim + c];
  return out;
}

template <typename T>
QStateCPU<T> make_state(size_t n, const cvec& amplitudes) {
  QStateCPU<T> s;
  s.init_state(n, amplitudes);
  return s;
}

// The dense kernel of the target count on sorted targets.
template <typename T>
void apply_dense(QStateCPU<T>& s, const qlist& targets, qlist controls, const cvec& matrix, bool dagger) {
  qlist t(targets);
  std::sort(t.begin(), t.end());
  cvec m = to_ascending(matrix, targets);
  switch (t.size()) {
    case 1:
      if (controls.empty()) s._single_qubit_normal_unitary(t[0], m, dagger);
      else s._single_qubit_normal_unitary(t[0], controls, m, dagger);
      break;
    case 2:
      if (controls.empty()) s._double_qubit_normal_unitary(t[0], t[1], m, dagger);
      else s._double_qubit_normal_unitary(t[0], t[1], controls, m, dagger);
      break;
    case 3: s._three_qubit_gate(t, m, dagger, controls); break;
    case 4: s._four_qubit_gate(t, m, dagger, controls); break;
    case 5: s._five_qubit_gate(t, m, dagger, controls); break;
    default: s.apply_control_gate(t, controls, m, dagger);
  }
}

struct Case {
  size_t n;
  qlist targets;  // bit j of the block's local index is targets[j]
  qlist controls;
  BlockKind kind;
};

// States of 2^15 and 2^16 amplitudes so the threaded paths run; targets unsorted, on
// qubit 0 and on the highest qubit; controls below and above the targets; the last case
// is wider than a block kept on the stack.
const std::vector<Case> kCases = {
    {15, {0}, {}, BlockKind::Diagonal},
    {15, {14}, {3}, BlockKind::Permutation},
    {15, {3, 0}, {}, BlockKind::Permutation},
    {15, {14, 1}, {7}, BlockKind::Diagonal},
    {16, {2, 0, 15}, {}, BlockKind::Diagonal},
    {16, {7, 15, 0}, {4}, BlockKind::Permutation},
    {16, {0, 1, 2, 3}, {}, BlockKind::Diagonal},
    {16, {15, 9, 4, 0}, {}, BlockKind::Permutation},
    {16, {13, 12, 14, 15}, {0, 5}, BlockKind::Diagonal},
    {16, {3, 2, 1, 0}, {15}, BlockKind::Permutation},
    {15, {5, 0, 14, 9, 2}, {}, BlockKind::Permutation},
    {15, {1, 2, 3, 4, 5}, {14, 0}, BlockKind::Diagonal},
    {15, {6, 8, 7, 9, 10}, {1}, BlockKind::Permutation},
    {14, {0, 1, 2, 3, 4, 5, 13}, {}, BlockKind::Permutation},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "n=" << c.n << " targets";
  for (size_t q : c.targets) *os << " " << q;
  *os << " controls";
  for (size_t q : c.controls) *os << " " << q;
  *os << (c.kind == BlockKind::Diagonal ? " diagonal" : " permutation");
}

struct ThreadCount {
  explicit ThreadCount(int n) : previous(get_num_threads()) { set_num_threads(n); }
  ~ThreadCount() { set_num_threads(previous); }
  int previous;
};

template <typename T>
void check_case(const Case& c, bool dagger) {
  const size_t k = c.targets.size();
  const cvec matrix = random_block(k, c.kind, unsigned(7 * c.n + k));
  const cvec input = random_vector(size_t{1} << c.n, unsigned(c.n + 3 * k));
  ASSERT_EQ(classify_block(matrix, dagger).kind, c.kind);

  QStateCPU<T> dense = make_state<T>(c.n, input);
  apply_dense(dense, c.targets, c.controls, matrix, dagger);

  std::vector<std::complex<T>> previous;
  for (int threads : {1, 3}) {
    ThreadCount scope(threads);
    QStateCPU<T> cheap = make_state<T>(c.n, input);
    ASSERT_TRUE(cheap.apply_cheap_block(c.targets, c.controls, matrix, dagger));
    const auto& got = cheap.current_state();
    const auto& want = dense.current_state();
    // The one non-zero term of each row, rounded alike: equal values (zeros may differ in sign).
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "amplitude " << i << ", threads " << threads;
    if (!previous.empty()) {
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::signbit(got[i].real()), std::signbit(previous[i].real())) << i;
        ASSERT_EQ(std::signbit(got[i].imag()), std::signbit(previous[i].imag())) << i;
      }
    }
    previous = got;
  }
}

class CheapBlock : public ::testing::TestWithParam<Case> {};

TEST_P(CheapBlock, MatchesTheDenseKernelInBothPrecisions) {
  for (bool dagger : {false, true}) {
    check_case<double>(GetParam(), dagger);
    check_case<float>(GetParam(), dagger);
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, CheapBlock, ::testing::ValuesIn(kCases));

TEST(BlockClassification, OnlyExactZerosCount) {
  const double h = 1 / std::sqrt(2.0);
  const cd i(0, 1);
  struct Entry {
    const char* what;
    cvec matrix;
    BlockKind kind;
  };
  const std::vector<Entry> table = {
      {"identity", {1, 0, 0, 1}, BlockKind::Diagonal},
      {"phases", {i, 0, 0, 0, 0, -1, 0, 0, 0, 0, std::polar(1.0, 0.3), 0, 0, 0, 0, -i}, BlockKind::Diagonal},
      {"X times a phase", {0, i, i, 0}, BlockKind::Permutation},
      {"SWAP with phases", {1, 0, 0, 0, 0, 0, i, 0, 0, -i, 0, 0, 0, 0, 0, -1}, BlockKind::Permutation},
      {"H", {h, h, h, -h}, BlockKind::General},
      {"diagonal but one tiny entry", {1, 1e-300, 0, 1}, BlockKind::General},
      {"negative zero off the diagonal", {1, cd(-0.0, -0.0), 0, 1}, BlockKind::Diagonal},
      {"projector: a zero row", {1, 0, 0, 0}, BlockKind::General},
      {"two rows from one column", {0, 1, 0, 1}, BlockKind::General},
  };
  for (const auto& e : table) EXPECT_EQ(classify_block(e.matrix).kind, e.kind) << e.what;
}

TEST(BlockClassification, DaggerInvertsThePermutationAndConjugatesThePhases) {
  // Row 0 takes column 1 times i, row 1 takes column 0 times -1; the adjoint's row 1 takes
  // column 0 times -i, its row 0 column 1 times -1.
  const cvec m = {0, cd(0, 1), -1, 0};
  const BlockPattern p = classify_block(m, false), a = classify_block(m, true);
  EXPECT_EQ(p.source, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(p.factor, (cvec{cd(0, 1), -1}));
  EXPECT_EQ(a.source, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(a.factor, (cvec{-1, cd(0, -1)}));
  EXPECT_THROW(classify_block(cvec(8, 1)), std::invalid_argument);
  EXPECT_THROW(classify_block(cvec{}), std::invalid_argument);
}

TEST(CheapBlock, GeneralBlocksAndAccumulationAreLeftToTheDenseKernels) {
  const cvec input = random_vector(32, 2);
  QStateCPU<double> s = make_state<double>(5, input);
  const double h = 1 / std::sqrt(2.0);
  EXPECT_FALSE(s.apply_cheap_block({1}, {}, {h, h, h, -h}, false));
  EXPECT_EQ(s.get_state_vector(), input);

  QStateCPU<double> u;
  u.init_matrix_state(2, {});
  u.is_calc_unitary(true);
  EXPECT_FALSE(u.apply_cheap_block({0}, {}, {0, 1, 1, 0}, false));
}

TEST(CheapBlock, BadArgumentsAreRefusedBeforeAnyChange) {
  const cvec input = random_vector(16, 8);
  const cvec diag = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1};
  QStateCPU<double> s = make_state<double>(4, input);
  EXPECT_THROW(s.apply_cheap_block({0, 4}, {}, diag, false), std::out_of_range);
  EXPECT_THROW(s.apply_cheap_block({0, 1}, {9}, diag, false), std::out_of_range);
  EXPECT_THROW(s.apply_cheap_block({2, 2}, {}, diag, false), std::invalid_argument);
  EXPECT_THROW(s.apply_cheap_block({0, 1, 2}, {}, diag, false), std::invalid_argument);
  EXPECT_THROW(s.apply_cheap_block({}, {}, {1}, false), std::invalid_argument);
  EXPECT_EQ(s.get_state_vector(), input);
  // A control on a target is never satisfied together with the target's zero.
  EXPECT_TRUE(s.apply_cheap_block({0, 1}, {1}, diag, false));
  EXPECT_EQ(s.get_state_vector(), input);

  QStateCPU<float> empty;
  empty.set_qubits_num(3);
  EXPECT_THROW(empty.apply_cheap_block({0}, {}, {1, 0, 0, 1}, false), std::logic_error);
}

}  // namespace
