// Dense three-, four- and five-target gates: AVX2/FMA kernels against the scalar kernels,
// both precisions, targets on the low qubits, on the high qubits and mixed; a one-qubit gate
// on the same state as the memory-bound baseline.
//
// Arguments: targets k, qubits n, placement (0 low, 1 high, 2 mixed), 1 for SIMD / 0 scalar.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

using namespace Tarvex3;

namespace {

// A random unitary, so repeated application keeps the amplitudes away from subnormals.
std::vector<std::complex<double>> random_unitary(size_t dim) {
  const Eigen::Index d = static_cast<Eigen::Index>(dim);
  const Eigen::MatrixXcd q = Eigen::MatrixXcd(Eigen::MatrixXcd::Random(d, d)).householderQr().householderQ();
  std::vector<std::complex<double>> m(dim * dim);
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) m[r * dim + c] = q(r, c);
  return m;
}

// Uniform superposition: every amplitude non-zero from the first iteration on.
template <typename T>
QStateCPU<T> uniform_state(size_t n) {
  QStateCPU<T> s(n);
  s.init_state();
  const T a = static_cast<T>(std::pow(2.0, -0.5 * static_cast<double>(n)));
  for (auto& x : s.current_state()) x = {a, 0};
  return s;
}

std::vector<size_t> placement(size_t k, size_t n, int kind) {
  std::vector<size_t> t;
  switch (kind) {
    case 0: for (size_t j = 0; j < k; ++j) t.push_back(j); break;          // all low
    case 1: for (size_t j = 0; j < k; ++j) t.push_back(n - k + j); break;  // all high
    default:                                                               // one low, rest spread
      t.push_back(0);
      for (size_t j = 1; j < k; ++j) t.push_back(n - 1 - 3 * (j - 1));
  }
  return t;
}

template <typename T>
void BM_dense(benchmark::State& st) {
  const size_t k = static_cast<size_t>(st.range(0));
  const size_t n = static_cast<size_t>(st.range(1));
  const int kind = static_cast<int>(st.range(2));
  const bool simd = st.range(3) != 0;
  if (simd && !is_supported_avx2()) {
    st.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  force_scalar_dense_kernels(!simd);
  QStateCPU<T> s = uniform_state<T>(n);
  auto matrix = random_unitary(size_t{1} << k);
  const auto targets = placement(k, n, kind);
  for (auto _ : st) {
    std::vector<size_t> t = targets;
    s.apply_gate(t, matrix, false);
    benchmark::DoNotOptimize(s.current_state().data());
  }
  force_scalar_dense_kernels(false);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) << n);
}

template <typename T>
void BM_one_qubit(benchmark::State& st) {
  const size_t n = static_cast<size_t>(st.range(0));
  QStateCPU<T> s = uniform_state<T>(n);
  auto matrix = random_unitary(2);
  for (auto _ : st) {
    s._single_qubit_normal_unitary(n / 2, matrix, false);
    benchmark::DoNotOptimize(s.current_state().data());
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) << n);
}

void dense_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"k", "n", "place", "simd"});
  for (int n : {20, 24})
    for (int k : {3, 4, 5})
      for (int place : {0, 1, 2})
        for (int simd : {0, 1}) b->Args({k, n, place, simd});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_dense<double>)->Apply(dense_args);
BENCHMARK(BM_dense<float>)->Apply(dense_args);
BENCHMARK(BM_one_qubit<double>)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_one_qubit<float>)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
