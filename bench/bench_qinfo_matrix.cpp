// Quantum-information matrices: the Matrix product and Kronecker product against plain
// Eigen on the same data, and the Pauli-basis change (a per-qubit transform) against
// the textbook B·M·B† with the 4^n x 4^n basis built explicitly.
//
// Arguments: the matrix side (products) or the qubit count (Pauli basis).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include "information/Matrix.h"
#include "information/Reshape.h"

using namespace Tarvex3::QuantumInformation;

namespace {
void BM_MatrixProduct(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Matrix a(Eigen::MatrixXcd::Random(n, n).eval()), b(Eigen::MatrixXcd::Random(n, n).eval());
  for (auto _ : state) benchmark::DoNotOptimize(a.matrix_multply_on_left(b));
}
BENCHMARK(BM_MatrixProduct)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_EigenProduct(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n), b = Eigen::MatrixXcd::Random(n, n);
  for (auto _ : state) {
    Eigen::MatrixXcd c = a * b;
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_EigenProduct)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_MatrixKronecker(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Matrix a(Eigen::MatrixXcd::Random(n, n).eval()), b(Eigen::MatrixXcd::Random(n, n).eval());
  for (auto _ : state) benchmark::DoNotOptimize(a.tensor_product(b));
}
BENCHMARK(BM_MatrixKronecker)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_ToPauli(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const Eigen::Index d = Eigen::Index(1) << (2 * n);
  const Matrix m(Eigen::MatrixXcd::Random(d, d).eval());
  for (auto _ : state) benchmark::DoNotOptimize(to_pauli(n, m));
}
BENCHMARK(BM_ToPauli)->DenseRange(2, 6)->Unit(benchmark::kMillisecond);

// The definition: row k of B is the Pauli string k flattened row by row.
void BM_ToPauliByDefinition(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const Eigen::Index N = Eigen::Index(1) << n, d = N * N;
  const std::complex<double> i(0, 1);
  const Eigen::Matrix2cd p[4] = {Eigen::Matrix2cd::Identity(), (Eigen::Matrix2cd() << 0, 1, 1, 0).finished(),
                                 (Eigen::Matrix2cd() << 0, -i, i, 0).finished(),
                                 (Eigen::Matrix2cd() << 1, 0, 0, -1).finished()};
  Eigen::MatrixXcd b(d, d);
  for (Eigen::Index k = 0; k < d; ++k)
    for (Eigen::Index r = 0; r < N; ++r)
      for (Eigen::Index c = 0; c < N; ++c) {
        std::complex<double> v = 1;
        for (size_t q = 0; q < n; ++q) v *= p[(k >> (2 * (n - 1 - q))) & 3]((r >> (n - 1 - q)) & 1, (c >> (n - 1 - q)) & 1);
        b(k, r * N + c) = v;
      }
  const Eigen::MatrixXcd m = Eigen::MatrixXcd::Random(d, d);
  for (auto _ : state) {
    Eigen::MatrixXcd q = b * m * b.adjoint() / double(N);
    benchmark::DoNotOptimize(q.data());
  }
}
BENCHMARK(BM_ToPauliByDefinition)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
