// The C++ cost of two-qubit synthesis, without any Python in the way.
#include <benchmark/benchmark.h>

#include <random>

#include "Transpiler/TwoQubitDecomposition.h"

using namespace Tarvex3;

namespace {

// The fixed seed gives the same matrices on every run, so timings can be compared between runs.
std::vector<Eigen::MatrixXcd> haar_set(int count) {
  std::mt19937 rng(2026);
  std::normal_distribution<double> g;
  std::vector<Eigen::MatrixXcd> out;
  for (int k = 0; k < count; ++k) {
    Eigen::MatrixXcd z(4, 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) z(i, j) = {g(rng), g(rng)};
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(z);
    Eigen::MatrixXcd q = qr.householderQ();
    // Q from a QR factorization is unique only up to a phase per column. Multiplying column j by
    // the phase of R's diagonal entry j removes that dependence on the Householder convention and
    // makes the distribution Haar; Q stays unitary because each factor has modulus one.
    for (int j = 0; j < 4; ++j) q.col(j) *= qr.matrixQR()(j, j) / std::abs(qr.matrixQR()(j, j));
    out.push_back(q);
  }
  return out;
}

const std::vector<Eigen::MatrixXcd>& targets() {
  // Built once, on the first call, then shared, so the three benchmarks cycle through identical
  // inputs. Their modulus 256 must not exceed this count.
  static const auto set = haar_set(256);
  return set;
}

void BM_Decompose(benchmark::State& state) {
  const auto& dec = TwoQubitBasisDecomposer::getInstance();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dec.decompose(targets()[i++ % 256], {0, 1}));
}
BENCHMARK(BM_Decompose);

void BM_WeylDecomposition(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(TwoQubitWeylDecomposition(targets()[i++ % 256]));
}
BENCHMARK(BM_WeylDecomposition);

void BM_WeylCoordinates(benchmark::State& state) {
  const auto& dec = TwoQubitBasisDecomposer::getInstance();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dec.weyl_coordinates(targets()[i++ % 256]));
}
BENCHMARK(BM_WeylCoordinates);

}  // namespace

BENCHMARK_MAIN();
