// Cost of splitting a two-site block of a matrix product state: Eigen's one-sided Jacobi
// decomposition and divide and conquer, and the split the chain uses (LAPACK's divide and
// conquer). Blocks are 2 chi x 2 chi of rank chi, the shape a neighbour swap meets once
// the bond has saturated.
//   build/bench/bench_mps_split --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <random>

#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

using namespace Tarvex3;

namespace {

Eigen::MatrixXcd block(Eigen::Index chi) {
  std::mt19937 rng(static_cast<unsigned>(chi));
  std::normal_distribution<double> g;
  auto random = [&](Eigen::Index r, Eigen::Index c) {
    Eigen::MatrixXcd m(r, c);
    for (Eigen::Index i = 0; i < r; ++i)
      for (Eigen::Index j = 0; j < c; ++j) m(i, j) = {g(rng), g(rng)};
    return m;
  };
  Eigen::MatrixXcd m = random(2 * chi, chi) * random(chi, 2 * chi);
  return m / m.norm();
}

constexpr unsigned kThin = Eigen::ComputeThinU | Eigen::ComputeThinV;

void BM_Jacobi(benchmark::State& state) {
  const Eigen::MatrixXcd m = block(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Eigen::JacobiSVD<Eigen::MatrixXcd>(m, kThin).singularValues());
}

void BM_DivideAndConquer(benchmark::State& state) {
  const Eigen::MatrixXcd m = block(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Eigen::BDCSVD<Eigen::MatrixXcd>(m, kThin).singularValues());
}

void BM_ChainSplit(benchmark::State& state) {
  const Eigen::MatrixXcd m = block(state.range(0));
  Eigen::MatrixXcd u, v;
  Eigen::VectorXd s;
  for (auto _ : state) benchmark::DoNotOptimize(truncated_svd(m, u, s, v));
}

}  // namespace

BENCHMARK(BM_Jacobi)->RangeMultiplier(2)->Range(4, 128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DivideAndConquer)->RangeMultiplier(2)->Range(4, 256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainSplit)->RangeMultiplier(2)->Range(4, 256)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
