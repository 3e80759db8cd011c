// Variational layer: expression trees (evaluation and gradient, linear in the node
// count), template-to-circuit generation, and adjoint gradients against one forward
// simulation of a hardware-efficient ansatz.
#include <benchmark/benchmark.h>

#include <random>

#include "Core/Core.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "variational/VariationalQuantumCircuit.h"

using namespace Tarvex3;
using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamPlaceholder;

namespace {

// A chain of sums and products over 8 elements, `nodes` nodes long.
ParamExpression chain(const std::shared_ptr<Parameter>& p, int64_t nodes) {
  ParamExpression e(ParamPlaceholder{p, 0});
  // Each step adds a leaf and at least one operator, hence the bound of nodes / 2. For nodes =
  // 100, i runs from 1 to 49: the 16 multiples of 3 multiply and halve, the other 33 add.
  for (int64_t i = 1; i < nodes / 2; ++i) {
    ParamExpression leaf(ParamPlaceholder{p, static_cast<size_t>(i % 8)});
    e = (i % 3) ? e + leaf : e * leaf * 0.5;
  }
  return e;
}

std::shared_ptr<Parameter> bound_parameter(size_t n, std::vector<double>& values) {
  auto p = std::make_shared<Parameter>();
  p->set_dims_info({n});
  // Size the vector before taking its data pointer, since a later reallocation would invalidate
  // the pointer. The callers declare the vector ahead of the parameter, so it is destroyed after
  // it.
  values.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) values[i] = 0.01 * static_cast<double>(i % 97);
  p->bind_data(values.data());
  return p;
}

void BM_ExpressionEvaluate(benchmark::State& state) {
  std::vector<double> v;
  auto p = bound_parameter(8, v);
  ParamExpression e = chain(p, state.range(0));
  for (auto _ : state) {
    e.calculate_expression_val();
    benchmark::DoNotOptimize(e.get_expression_val());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpressionEvaluate)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

void BM_ExpressionGradient(benchmark::State& state) {
  std::vector<double> v;
  auto p = bound_parameter(8, v);
  ParamExpression e = chain(p, state.range(0));
  for (auto _ : state) e.calculate_gradient_val(1.0);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpressionGradient)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

void BM_TemplateToCircuit(benchmark::State& state) {
  std::vector<double> v;
  const size_t gates = static_cast<size_t>(state.range(0));
  auto p = bound_parameter(gates, v);
  LorvaneTemplate t;
  for (size_t i = 0; i < gates; ++i) {
    ParamExpression e(ParamPlaceholder{p, i});
    // Every gate gets its own expression over its own element. For example, i = 13 is an RY on
    // qubit 3 with angle 2 * 0.13 = 0.26.
    t.append(i % 2 ? RY(i % 10, e * 2.0) : RZ(i % 10, e + 0.5));
  }
  // One circuit object is reused by all iterations, so its construction is not timed.
  QCircuit c;
  for (auto _ : state) {
    t.to_qcircuit_by_reset(c, false);
    benchmark::DoNotOptimize(c);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TemplateToCircuit)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

// RY/RZ layers and a CNOT ladder on n qubits with `params` parameters.
VariationalQuantumCircuit hardware_efficient(size_t n, size_t params) {
  VariationalQuantumCircuit c;
  c.set_Param({params});
  size_t k = 0;
  // A layer takes up to 2n parameters, and the last one may be partial. With n = 12 and params =
  // 100, four layers use 96, the fifth rotates only qubits 0 and 1, and each of the five is
  // followed by a full CNOT ladder.
  while (k < params) {
    for (size_t q = 0; q < n && k < params; ++q) {
      c << RY(q, c.Param(std::vector<size_t>{k++}));
      // The second check is needed for an odd parameter count, where the last RY has no RZ
      // partner.
      if (k < params) c << RZ(q, c.Param(std::vector<size_t>{k++}));
    }
    for (size_t q = 0; q + 1 < n; ++q) c << CNOT(q, q + 1);
  }
  return c;
}

PauliOperator observable(size_t n) {
  std::unordered_map<std::string, std::complex<double>> terms;
  // Gives n - 1 neighbour terms, so 12 qubits yield 11 of them plus the X0 term.
  for (size_t q = 0; q + 1 < n; ++q) terms["Z" + std::to_string(q) + " Z" + std::to_string(q + 1)] = 0.5;
  terms["X0"] = 0.25;
  return PauliOperator(terms);
}

std::vector<double> angles(size_t count) {
  // Seeded alike on every call, so the gradient and forward benchmarks use equal angles for equal
  // counts.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<double> x(count);
  for (double& a : x) a = u(rng);
  return x;
}

void BM_AdjointGradient(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)), params = static_cast<size_t>(state.range(1));
  VariationalQuantumCircuit c = hardware_efficient(n, params);
  const PauliOperator h = observable(n);
  const std::vector<double> x = angles(params);
  for (auto _ : state) benchmark::DoNotOptimize(c.get_gradients(x.data(), x.size(), h, ADJOINT_DIFF));
}

void BM_ForwardSimulation(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)), params = static_cast<size_t>(state.range(1));
  VariationalQuantumCircuit c = hardware_efficient(n, params);
  const std::vector<double> x = angles(params);
  // Angles are bound once, ahead of the loop, which keeps circuit generation out of the forward
  // time.
  LorvaneResultOld r = c.apply_params(x.data(), x.size(), {params});
  QProg prog(r.at({}));
  for (auto _ : state) {
    // A new machine per iteration means its setup and teardown count towards the measured time.
    CPUQVM<double> m;
    m.run(prog, 1, NoiseModel());
    benchmark::DoNotOptimize(m.current_state());
  }
}

void shapes(benchmark::internal::Benchmark* b) {
  // Nine combinations plus the extra pair below. Both benchmarks apply the same list, so a
  // gradient time can be divided by the forward time of the same shape.
  for (int64_t n : {12, 16, 20})
    for (int64_t p : {20, 100, 500}) b->Args({n, p});
  b->Args({16, 200});  // the shape the Python-layer overhead is quoted at
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_AdjointGradient)->Apply(shapes);
BENCHMARK(BM_ForwardSimulation)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
