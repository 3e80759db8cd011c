// Pre-translation of a DAG into the fixed 26-kind set: the same random circuit of 10^4 to
// 10^6 gates on 20 qubits (SWAP, RXX, ISWAP, H, RZ, CNOT in equal parts, so most gates go
// through a rule) translated on the calling thread and in the ten chunks that pre_handle
// uses above 2000 gates. Counter "gates": the output's node count.
//
// Argument: gate count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "Core/Core.h"
#include "Transpiler/PreTranslation.h"

using namespace Tarvex3;

namespace {

std::vector<QGate> random_gates(size_t count, size_t qubits = 20) {
  uint64_t x = 12345;
  auto next = [&x] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  };
  std::vector<QGate> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t a = next() % qubits, b = (a + 1 + next() % (qubits - 1)) % qubits;
    const double angle = static_cast<double>(next() % 10000) / 10000.0 * 2 * M_PI - M_PI;
    switch (next() % 6) {
      case 0: out.push_back(SWAP(a, b)); break;
      case 1: out.push_back(RXX(a, b, angle)); break;
      case 2: out.push_back(ISWAP(a, b)); break;
      case 3: out.push_back(H(a)); break;
      case 4: out.push_back(RZ(a, angle)); break;
      default: out.push_back(CNOT(a, b)); break;
    }
  }
  return out;
}

DAGQCircuit dag_of(const std::vector<QGate>& gates) {
  DAGQCircuit dag;
  for (const QGate& g : gates) dag.add_vertex(g);
  return dag;
}

// Times `translate(dag)` on a fresh DAG of the circuit per iteration.
template <class Translate>
void run(benchmark::State& state, Translate translate) {
  const std::vector<QGate> gates = random_gates(static_cast<size_t>(state.range(0)));
  size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DAGQCircuit dag = dag_of(gates);
    state.ResumeTiming();
    translate(dag);
    nodes = dag.gate_list().size();
  }
  state.counters["gates"] = static_cast<double>(nodes);
}

void BM_PreHandleChunked(benchmark::State& state) { run(state, [](DAGQCircuit& dag) { pre_handle(dag); }); }

// What pre_handle does up to 2000 gates, at every size.
void BM_PreHandleSerial(benchmark::State& state) {
  run(state, [](DAGQCircuit& dag) {
    const std::vector<QGate> list = dag.gate_list();
    GateTypeSet present;
    for (const QGate& g : list) present.insert(g.gate_type());
    const RuleChains chains = EquivalenceLibrary::get_std_library().basic_search(present, pre_handle_basis());
    dag.clear();
    dag.reserve_index(10 * list.size());
    std::vector<std::vector<QGate>> outputs(1);
    PreHandleContext context{chains, outputs, dag};
    pre_handle_chunk(context, list, false, 0);
  });
}

}  // namespace

BENCHMARK(BM_PreHandleSerial)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreHandleChunked)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
