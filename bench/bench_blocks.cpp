// Four-qubit blocks as fusion makes them: diagonal and permutation blocks through their
// one-pass kernels against the same matrices through the dense kernel, and a general
// block, next to one H gate (one full pass over the state). Targets on the low qubits,
// the high qubits, or spread. Runs on the threads set by OMP_NUM_THREADS.
//
//   bench_blocks --benchmark_filter='/24/'     one size only
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

using namespace Tarvex3;
using cd = std::complex<double>;

namespace {

enum class Shape { Diagonal, Permutation, General };
enum class Path { Cheap, Dense, OneH };

std::vector<cd> block(Shape shape) {
  const size_t dim = 16;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  std::vector<size_t> column(dim);
  std::iota(column.begin(), column.end(), size_t{0});
  if (shape == Shape::Permutation) std::shuffle(column.begin(), column.end(), rng);
  std::vector<cd> m(dim * dim, 0.0);
  for (size_t r = 0; r < dim; ++r) m[r * dim + column[r]] = std::polar(1.0, angle(rng));
  if (shape == Shape::General)  // a Hadamard on local qubit 0 after the phases
    for (size_t r = 0; r < dim; r += 2)
      for (size_t c = 0; c < dim; ++c) {
        const cd a = m[r * dim + c], b = m[(r + 1) * dim + c];
        m[r * dim + c] = (a + b) / std::sqrt(2.0);
        m[(r + 1) * dim + c] = (a - b) / std::sqrt(2.0);
      }
  return m;
}

template <typename T>
void bm_block(benchmark::State& st, Shape shape, Path path, size_t n, int placement) {
  QStateCPU<T> s(n);
  s.init_state();
  const std::vector<std::vector<size_t>> places = {{0, 1, 2, 3}, {n - 1, n - 2, n - 3, n - 4}, {0, 7, n - 5, n - 1}};
  const std::vector<size_t> targets = places[static_cast<size_t>(placement)];
  const std::vector<cd> matrix = block(shape);
  const std::vector<cd> h = {M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
  for (auto _ : st) {
    std::vector<cd> m = path == Path::OneH ? h : matrix;
    std::vector<size_t> t = targets;
    if (path == Path::Cheap) s.apply_cheap_block(t, {}, m, false);
    else if (path == Path::Dense) s.apply_gate(t, m, false);
    else s.apply_single_gate(t[0], m, false, GateType::H);
    benchmark::DoNotOptimize(s.current_state().data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 *
                       static_cast<int64_t>(s.current_state().size() * sizeof(std::complex<T>)));
}

template <typename T>
void register_all(const char* prec) {
  const char* shapes[] = {"diagonal", "permutation", "general"};
  const char* paths[] = {"cheap", "dense", "oneH"};
  const char* placements[] = {"low", "high", "spread"};
  for (size_t n : {20u, 24u})
    for (int sh = 0; sh < 3; ++sh)
      for (int pa = 0; pa < 3; ++pa) {
        if ((sh == 2 && pa == 0) || (pa == 2 && sh != 0)) continue;
        for (int pl = 0; pl < 3; ++pl)
          benchmark::RegisterBenchmark((std::string(shapes[sh]) + "/" + paths[pa] + "/" + prec + "/" +
                                        std::to_string(n) + "/" + placements[pl])
                                           .c_str(),
                                       [=](benchmark::State& st) {
                                         bm_block<T>(st, Shape(sh), Path(pa), n, pl);
                                       })
              ->Unit(benchmark::kMillisecond);
      }
}

}  // namespace

int main(int argc, char** argv) {
  register_all<double>("double");
  register_all<float>("float");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
