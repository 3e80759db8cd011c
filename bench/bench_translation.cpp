// Basis translation (merge-and-translate) of random circuits of 10^4 to 10^6 gates on 20
// qubits, gate mix H, RZ, RX, U3, CNOT, CZ in equal parts (the generator matches
// bench/translation_workloads.py gate for gate), into {CNOT, RZ, X1}, {CZ, RZ, X1} and
// {CNOT, U3}; level 0 translates gate by gate, level 1 also fuses one-qubit runs.
// Counter "gates": the output's gate count. Above 20000 gates the stage runs 20 tasks.
// Arguments: gate count, basis index (0..2), level.
//
// BM_MergeAndTranslateBlocks: what the stage gets after routing a quantum volume circuit,
// two-qubit blocks as Haar-random 4x4 oracles, each pair of qubits joined by a SWAP in a
// third of the cases, into {CZ, RZ, X1} at level 2, on 1 and on 8 threads. Arguments:
// block count, threads.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <random>

#include "Core/Core.h"
#include "Core/Utilities/Parallel.h"
#include "Transpiler/BasicTranslationPass.h"

using namespace Tarvex3;

namespace {

struct Lcg {
  uint64_t x;
  uint64_t next() {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  }
  double angle() { return static_cast<double>(next() % 10000) / 10000.0 * 2 * M_PI - M_PI; }
};

std::vector<QGate> random_gates(size_t count, size_t qubits = 20) {
  Lcg rng{12345};
  std::vector<QGate> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t kind = rng.next() % 6;
    const size_t a = rng.next() % qubits, b = (a + 1 + rng.next() % (qubits - 1)) % qubits;
    switch (kind) {
      case 0: out.push_back(H(a)); break;
      case 1: out.push_back(RZ(a, rng.angle())); break;
      case 2: out.push_back(RX(a, rng.angle())); break;
      case 3: {
        const double t = rng.angle(), p = rng.angle(), l = rng.angle();
        out.push_back(U3(a, t, p, l));
        break;
      }
      case 4: out.push_back(CNOT(a, b)); break;
      default: out.push_back(CZ(a, b));
    }
  }
  return out;
}

// One call of the merge-and-translate stage as the transpiler makes it, the gate kinds and
// the count of heavy gates gathered first; returns the number of gates it emitted.
size_t merge_and_translate(const BasicTranslationPass& pass, std::vector<QGate>& gates, size_t max_qubit, int level,
                           const std::vector<GateType>& basis) {
  std::unordered_set<GateType> types;
  size_t heavy = 0;
  for (const QGate& g : gates) {
    types.insert(g.gate_type());
    heavy += gate_number(g.gate_type()) >= 28;
  }
  QProg out;
  pass.merage_and_translation(gates, out, types, max_qubit, heavy, level, basis);
  const size_t produced = out.operation_list().size();
  benchmark::DoNotOptimize(produced);
  return produced;
}

void BM_MergeAndTranslate(benchmark::State& state) {
  static const std::vector<std::vector<GateType>> bases = {
      {GateType::CNOT, GateType::RZ, GateType::X1}, {GateType::CZ, GateType::RZ, GateType::X1},
      {GateType::CNOT, GateType::U3}};
  std::vector<QGate> gates = random_gates(static_cast<size_t>(state.range(0)));
  const std::vector<GateType>& basis = bases[state.range(1)];
  const int level = static_cast<int>(state.range(2));
  const BasicTranslationPass pass("default", 1);
  size_t produced = 0;
  for (auto _ : state) produced = merge_and_translate(pass, gates, 19, level, basis);
  state.counters["gates"] = static_cast<double>(produced);
}
BENCHMARK(BM_MergeAndTranslate)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::vector<QGate> routed_blocks(size_t count, size_t qubits = 27) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  std::vector<QGate> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t a = rng() % (qubits - 1), b = a + 1;
    Eigen::Matrix4cd z;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) z(r, c) = {normal(rng), normal(rng)};
    const Eigen::Matrix4cd q = Eigen::HouseholderQR<Eigen::Matrix4cd>(z).householderQ();
    out.push_back(QOracle({a, b}, q));
    if (rng() % 3 == 0) out.push_back(SWAP(a, b));
  }
  return out;
}

void BM_MergeAndTranslateBlocks(benchmark::State& state) {
  const int saved = get_num_threads();
  set_num_threads(static_cast<int>(state.range(1)));
  std::vector<QGate> gates = routed_blocks(static_cast<size_t>(state.range(0)));
  const std::vector<GateType> basis = {GateType::CZ, GateType::RZ, GateType::X1};
  const BasicTranslationPass pass("default", 1);
  size_t produced = 0;
  for (auto _ : state) produced = merge_and_translate(pass, gates, 26, 2, basis);
  state.counters["gates"] = static_cast<double>(produced);
  set_num_threads(saved);
}
BENCHMARK(BM_MergeAndTranslateBlocks)
    ->ArgsProduct({{300, 1000, 2000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
