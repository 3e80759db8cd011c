// Per-gate time of the one- and two-qubit kernels on 20, 24 and 26 qubits, low and high
// targets, both precisions (and U3 on 1, 2, 4, ... threads, threads/*), next to a plain copy of a buffer of the same size (the
// machine's memory-bandwidth yardstick: one read and one write of the state) and an
// in-place sign flip of the same buffer. bytes_per_second counts one read and one write
// of the whole state per gate, whatever the gate actually touches.
//
//   bench_kernels --benchmark_filter='/24/'     one size only
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Parallel.h"

using namespace Tarvex3;
using cd = std::complex<double>;

namespace {

std::vector<cd> row_major(const Eigen::MatrixXcd& m) {
  std::vector<cd> v(static_cast<size_t>(m.size()));
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) v[static_cast<size_t>(r * m.cols() + c)] = m(r, c);
  return v;
}

enum class Kind { H, X, RZ, U3, CNOT, CZ, CP, Generic4, CCX };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::H: return "H";
    case Kind::X: return "X";
    case Kind::RZ: return "RZ";
    case Kind::U3: return "U3";
    case Kind::CNOT: return "CNOT";
    case Kind::CZ: return "CZ";
    case Kind::CP: return "CP";
    case Kind::Generic4: return "Generic4x4";
    case Kind::CCX: return "CCX";
  }
  return "?";
}

template <typename T>
void bm_gate(benchmark::State& st, Kind kind, size_t n, bool high) {
  QStateCPU<T> s(n);
  s.init_state();
  // Low placement: qubits 0 (and 1, 2); high: n-1 (and n-2, n-3).
  const size_t a = high ? n - 1 : 0, b = high ? n - 2 : 1, c = high ? n - 3 : 2;
  const std::vector<cd> h = row_major(H(a).matrix(false)), rz = row_major(RZ(a, 0.3).matrix(false)),
                        u3 = row_major(U3(a, 0.3, 0.5, 0.7).matrix(false)),
                        cp = row_major(CP(a, b, 0.4).matrix(false)),
                        g4 = row_major(RXX(a, b, 0.4).matrix(false)), x = row_major(X(a).matrix(false));
  std::vector<size_t> controls = {b, c};
  std::vector<cd> m;
  for (auto _ : st) {
    switch (kind) {
      case Kind::H: m = h; s.apply_single_gate(a, m, false, GateType::H); break;
      case Kind::X: s.apply_single_gate(a, m, false, GateType::X); break;
      case Kind::RZ: m = rz; s.apply_single_gate(a, m, false, GateType::RZ); break;
      case Kind::U3: m = u3; s.apply_single_gate(a, m, false, GateType::U3); break;
      case Kind::CNOT: s.apply_double_gate(a, b, m, false, GateType::CNOT); break;
      case Kind::CZ: s.apply_double_gate(a, b, m, false, GateType::CZ); break;
      case Kind::CP: m = cp; s.apply_double_gate(a, b, m, false, GateType::CP); break;
      case Kind::Generic4: m = g4; s.apply_double_gate(a, b, m, false, GateType::ORACLE); break;
      case Kind::CCX: s.apply_single_gate_with_control(a, controls, m, false, GateType::X); break;
    }
    benchmark::DoNotOptimize(s.current_state().data());
    benchmark::ClobberMemory();
  }
  // Bytes of one read and one write of the whole state, to compare with the copy.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 *
                       static_cast<int64_t>(s.current_state().size() * sizeof(std::complex<T>)));
}

template <typename T>
void bm_copy(benchmark::State& st, size_t n) {
  std::vector<std::complex<T>> src(size_t{1} << n, std::complex<T>(1, 0)), dst(src.size());
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(std::complex<T>));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 *
                       static_cast<int64_t>(src.size() * sizeof(std::complex<T>)));
}

// Second yardstick: one in-place read and write of every amplitude (sign flip), the
// memory traffic of an in-place kernel that touches every cache line.
template <typename T>
void bm_inplace(benchmark::State& st, size_t n) {
  std::vector<std::complex<T>> buf(size_t{1} << n, std::complex<T>(1, 0));
  T* p = reinterpret_cast<T*>(buf.data());
  const size_t count = 2 * buf.size();
  for (auto _ : st) {
    for (size_t i = 0; i < count; ++i) p[i] = -p[i];
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 2 *
                       static_cast<int64_t>(buf.size() * sizeof(std::complex<T>)));
}

// Thread scaling on 24 qubits: a U3 gate on a low or a high qubit beside an in-place sign
// flip of the same state shared the same way (the memory yardstick at that thread count).
template <typename T>
void bm_threads(benchmark::State& st, const char* what) {
  const int saved = get_num_threads();
  set_num_threads(static_cast<int>(st.range(0)));
  const size_t n = 24;
  QStateCPU<T> s(n);
  s.init_state();
  const std::vector<cd> u3 = row_major(U3(0, 0.3, 0.5, 0.7).matrix(false));
  T* p = reinterpret_cast<T*>(s.current_state().data());
  const uint64_t count = 2 * s.current_state().size();
  std::vector<cd> m;
  for (auto _ : st) {
    if (what[0] == 'f') {
      parallel_for(count, [p](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) p[i] = -p[i];
      });
    } else {
      m = u3;
      s.apply_single_gate(what[0] == 'l' ? 0 : n - 1, m, false, GateType::U3);
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  set_num_threads(saved);
}

template <typename T>
void register_all(const char* prec) {
  for (const char* what : {"flip", "low", "high"}) {
    auto* b = benchmark::RegisterBenchmark((std::string("threads/") + prec + "/24/" + what).c_str(),
                                           [what](benchmark::State& st) { bm_threads<T>(st, what); });
    for (int t = 1; t < 2 * get_num_threads(); t *= 2) b->Arg(t);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (size_t n : {20u, 24u, 26u}) {
    benchmark::RegisterBenchmark((std::string("copy/") + prec + "/" + std::to_string(n) + "/").c_str(),
                                 [n](benchmark::State& st) { bm_copy<T>(st, n); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("inplace/") + prec + "/" + std::to_string(n) + "/").c_str(),
                                 [n](benchmark::State& st) { bm_inplace<T>(st, n); })
        ->Unit(benchmark::kMillisecond);
    for (Kind k : {Kind::H, Kind::X, Kind::RZ, Kind::U3, Kind::CNOT, Kind::CZ, Kind::CP, Kind::Generic4,
                   Kind::CCX})
      for (bool high : {false, true})
        benchmark::RegisterBenchmark((std::string(kind_name(k)) + "/" + prec + "/" + std::to_string(n) +
                                      "/" + (high ? "high" : "low"))
                                         .c_str(),
                                     [k, n, high](benchmark::State& st) { bm_gate<T>(st, k, n, high); })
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
