// The polled Hermitian eigen-solver behind Kraus(Choi), against Eigen's self-adjoint
// solver: random matrices at the sizes where its paths switch (a panel of 32 columns, a
// group of 128 in the matrix-vector product, a leaf of 512 rows of the tridiagonal
// solver, the low-rank shortcut up to an eighth of the dimension), degenerate and
// clustered spectra (the deflations of the divide and conquer), and the same bits on any
// thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <omp.h>

#include "../../src/information/HermitianEigen.h"
#include "../../src/information/Lapack.h"
#include "../../src/information/TridiagonalEigen.h"
#include "Core/Utilities/Parallel.h"

using namespace Tarvex3;
using namespace Tarvex3::QuantumInformation;
using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {
struct ThreadCount {
  explicit ThreadCount(int n) : previous(get_num_threads()) { set_num_threads(n); }
  ~ThreadCount() { set_num_threads(previous); }
  int previous;
};

MatrixXcd random_unitary(Index n, std::mt19937& rng) {
  std::normal_distribution<double> g;
  MatrixXcd a(n, n);
  for (Index j = 0; j < n; ++j)
    for (Index i = 0; i < n; ++i) a(i, j) = {g(rng), g(rng)};
  return Eigen::HouseholderQR<MatrixXcd>(a).householderQ();
}

// U diag(values) U^H for a random U.
MatrixXcd with_spectrum(const VectorXd& values, std::mt19937& rng) {
  const MatrixXcd u = random_unitary(values.size(), rng);
  MatrixXcd a = u * values.asDiagonal() * u.adjoint();
  return (a + a.adjoint()) / 2.0;
}

// The spectra of the table: "wishart" (a V V^H of full rank, the Choi matrix of a random
// channel), "rank r" (r random positive values, the rest 0), "three values" (each a third
// of the dimension), "cluster" (values 1 + k 1e-13 beside a spread), "negative" (one value
// -0.5), else values drawn uniformly from [0.01, 1).
VectorXd spectrum(const std::string& kind, Index n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.01, 1.0);
  VectorXd v(n);
  if (kind == "wishart") {
    std::normal_distribution<double> g;
    MatrixXcd a(n, n);
    for (Index j = 0; j < n; ++j)
      for (Index i = 0; i < n; ++i) a(i, j) = {g(rng), g(rng)};
    return Eigen::SelfAdjointEigenSolver<MatrixXcd>(a * a.adjoint() / double(n), Eigen::EigenvaluesOnly)
        .eigenvalues();
  }
  if (kind.rfind("rank ", 0) == 0) {
    const Index r = std::stol(kind.substr(5));
    v.setZero();
    for (Index i = 0; i < r; ++i) v(i) = u(rng);
    return v;
  }
  for (Index i = 0; i < n; ++i) v(i) = u(rng);
  if (kind == "three values")
    for (Index i = 0; i < n; ++i) v(i) = double(1 + 3 * i / n);
  if (kind == "cluster")
    for (Index i = 0; i < n / 2; ++i) v(i) = 1 + 1e-13 * double(i);
  if (kind == "negative") v(n / 3) = -0.5;
  if (kind == "slightly negative") v(n / 3) = -0.01;
  return v;
}

struct Case {
  Index n;
  std::string kind;
};

class HermitianEigenTable : public testing::TestWithParam<Case> {};

// The pairs above the cut are the reference's eigenvalues above it, ascending, with
// orthonormal eigenvectors: A V = V diag(values) and V^H V = I to rounding; an eigenvalue
// below -refused gives none, one between -refused and the cut is dropped.
TEST_P(HermitianEigenTable, PairsAboveTheCutMatchTheReference) {
  const Case c = GetParam();
  std::mt19937 rng(unsigned(c.n) * 7 + unsigned(c.kind.size()));
  const MatrixXcd a = with_spectrum(spectrum(c.kind, c.n, rng), rng);
  const double cut = 1e-4, refused = 0.1;
  const EigenpairsAbove pairs = eigenpairs_above(a, cut, refused);
  const VectorXd reference = Eigen::SelfAdjointEigenSolver<MatrixXcd>(a, Eigen::EigenvaluesOnly).eigenvalues();
  if (reference(0) < -refused) {
    EXPECT_TRUE(pairs.some_below);
    return;
  }
  ASSERT_FALSE(pairs.some_below);
  std::vector<double> above;
  for (Index i = 0; i < reference.size(); ++i)
    if (reference(i) > cut) above.push_back(reference(i));
  ASSERT_EQ(pairs.values.size(), Index(above.size()));
  const double scale = a.cwiseAbs().maxCoeff();
  const double tol = 1e-12 * double(c.n) * scale;
  for (size_t i = 0; i < above.size(); ++i) EXPECT_NEAR(pairs.values(Index(i)), above[i], tol) << i;
  const Index k = pairs.values.size();
  const MatrixXcd& v = pairs.vectors;
  EXPECT_LE((a * v - v * pairs.values.asDiagonal()).cwiseAbs().maxCoeff(), tol);
  EXPECT_LE((v.adjoint() * v - MatrixXcd::Identity(k, k)).cwiseAbs().maxCoeff(), 1e-12 * double(c.n));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HermitianEigenTable,
    testing::Values(Case{1, "wishart"}, Case{2, "wishart"}, Case{3, "wishart"}, Case{31, "wishart"},
                    Case{32, "wishart"}, Case{33, "wishart"}, Case{65, "wishart"}, Case{128, "wishart"},
                    Case{129, "wishart"}, Case{300, "wishart"}, Case{513, "wishart"},
                    Case{64, "rank 8"}, Case{64, "rank 9"}, Case{520, "rank 65"}, Case{520, "rank 66"},
                    Case{520, "rank 519"}, Case{40, "three values"}, Case{520, "three values"},
                    Case{520, "cluster"}, Case{50, "negative"}, Case{520, "negative"},
                    Case{50, "slightly negative"}, Case{520, "slightly negative"}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = std::to_string(info.param.n) + "_" + info.param.kind;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// The divide and conquer on its own, with leaves small enough that every join, its
// deflations and the secular equations of one and two roots are reached on small
// matrices: against Eigen's tridiagonal solver.
TEST(TridiagonalEigen, JoinsOfEveryKindMatchTheReference) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  struct Tri {
    const char* name;
    VectorXd d, e;
  };
  std::vector<Tri> cases;
  for (Index n : {1, 2, 3, 5, 17, 130}) {
    VectorXd d(n), e(std::max<Index>(n - 1, 0));
    for (Index i = 0; i < n; ++i) d(i) = u(rng);
    for (Index i = 0; i + 1 < n; ++i) e(i) = u(rng);
    cases.push_back({"random", d, e});
  }
  const Index n = 101;
  VectorXd d(n), e(n - 1);
  // Wilkinson's W+: pairs of nearly equal eigenvalues.
  for (Index i = 0; i < n; ++i) d(i) = double(std::abs(i - n / 2));
  e.setOnes();
  cases.push_back({"wilkinson", d, e});
  // Equal diagonal, zero and tiny couplings: a split matrix and multiple eigenvalues.
  d.setConstant(0.5);
  for (Index i = 0; i + 1 < n; ++i) e(i) = i % 7 == 0 ? 0.0 : i % 5 == 0 ? 1e-300 : 1e-17;
  cases.push_back({"split", d, e});
  // Glued copies of one block: tight clusters of eigenvalues.
  for (Index i = 0; i < n; ++i) d(i) = double(i % 10);
  for (Index i = 0; i + 1 < n; ++i) e(i) = (i + 1) % 10 == 0 ? 1e-10 : 1.0;
  cases.push_back({"glued", d, e});
  for (const Tri& t : cases)
    for (Index leaf : {1, 2, 3, 8, 512}) {
      VectorXd values = t.d;
      MatrixXd z;
      tridiagonal_eigen(values, t.e, z, leaf);
      const Index m = t.d.size();
      MatrixXd full = MatrixXd::Zero(m, m);
      full.diagonal() = t.d;
      for (Index i = 0; i + 1 < m; ++i) full(i + 1, i) = full(i, i + 1) = t.e(i);
      const VectorXd reference = Eigen::SelfAdjointEigenSolver<MatrixXd>(full, Eigen::EigenvaluesOnly).eigenvalues();
      const double scale = std::max(1.0, full.cwiseAbs().maxCoeff());
      const std::string where = std::string(t.name) + " n=" + std::to_string(m) + " leaf=" + std::to_string(leaf);
      EXPECT_LE((values - reference).cwiseAbs().maxCoeff(), 1e-13 * scale * double(m)) << where;
      EXPECT_LE((full * z - z * values.asDiagonal()).cwiseAbs().maxCoeff(), 1e-13 * scale * double(m)) << where;
      EXPECT_LE((z.transpose() * z - MatrixXd::Identity(m, m)).cwiseAbs().maxCoeff(), 1e-13 * double(m)) << where;
    }
}

// Every block the solver hands to its threads is cut where it would be on one thread; at
// 1100 rows the reduction's matrix-vector products run on threads too (from 1024 rows).
TEST(HermitianEigen, SameBitsOnAnyThreadCount) {
  std::mt19937 rng(5);
  const Index n = 1100;
  VectorXd values = spectrum("uniform", n, rng);
  const MatrixXcd a = with_spectrum(values, rng);
  EigenpairsAbove one, four;
  {
    ThreadCount threads(1);
    one = eigenpairs_above(a, 1e-4, 1e-4);
  }
  {
    ThreadCount threads(4);
    four = eigenpairs_above(a, 1e-4, 1e-4);
  }
  ASSERT_EQ(one.values.size(), n);
  ASSERT_EQ(four.values.size(), n);
  EXPECT_TRUE((one.values.array() == four.values.array()).all());
  EXPECT_TRUE((one.vectors.array() == four.vectors.array()).all());
  std::sort(values.data(), values.data() + n);
  EXPECT_LE((one.values - values).cwiseAbs().maxCoeff(), 1e-12);
  const MatrixXcd& v = one.vectors;
  EXPECT_LE((a * v - v * one.values.asDiagonal()).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LE((v.adjoint() * v - MatrixXcd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-11);
}

// Holding BLAS to one thread leaves the library's loops the call's count. That count
// follows OpenMP's default until one is set, so the check runs in a fresh process (the
// threadsafe death-test style starts the binary again), where no test has set one.
TEST(SerialBlas, KeepsTheCallsThreadCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        omp_set_num_threads(3);
        int inside = 0;
        {
          const SerialBlas serial;
          inside = get_num_threads();
        }
        std::exit(inside == 3 && omp_get_max_threads() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
}  // namespace
