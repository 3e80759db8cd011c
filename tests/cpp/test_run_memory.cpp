// The memory a run really holds, read from the process's peak resident set, against what
// its check sized: a run peaks at about one double-precision state, whether its shots are
// sampled or run one by one, with or without noise, in either precision; only a held
// initial state adds its own. Setting one holds its two copies.
#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

using namespace Tarvex3;

namespace {

// A 128 MiB double-precision state: far above the allocator's threshold for mapping blocks
// of their own, so every state freed goes back to the system at once.
constexpr size_t kQubits = 23;
constexpr double kState = double(size_t(16) << kQubits);
constexpr double kSlack = 12.0 * (1 << 20);

// The value of a "Vm...:   123 kB" line of /proc/self/status, in bytes.
double status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return 1024.0 * std::stod(line.substr(field.size() + 1));
  return -1;
}

// Sets the peak resident set back to the current one; false where the system does not allow it.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

// Few gates, so that every shot of a per-shot run is quick; the state is full size all the same.
QProg spread(size_t n) {
  QProg prog;
  prog.append_gate(H(0)).append_gate(CNOT(0, n - 1)).append_gate(H(n / 2)).append_gate(RY(3, 0.4));
  return prog;
}

struct MemoryCase {
  const char* name;
  QProg prog;
  size_t shots;
  NoiseModel model;
  bool initial_state;
  double states[2];  // double-precision states the run may hold: CPUQVM, CPUQVMFloat
};

std::vector<MemoryCase> memory_cases() {
  std::vector<MemoryCase> cases;
  cases.push_back({"unmeasured", spread(kQubits), 0, NoiseModel(), false, {1, 1}});
  QProg measured = spread(kQubits);
  for (size_t q = 0; q < kQubits; ++q) measured.append_measure(QMeasure(Qubit(q), CBit(q)));
  cases.push_back({"every qubit sampled", measured, 1000, NoiseModel(), false, {1, 1}});
  QProg one = spread(kQubits);
  one.append_measure(QMeasure(Qubit(5), CBit(0)));
  cases.push_back({"one qubit sampled", one, 100000, NoiseModel(), false, {1, 1}});
  QProg mid = spread(kQubits);
  mid.append_measure(QMeasure(Qubit(0), CBit(0))).append_gate(H(0)).append_measure(QMeasure(Qubit(0), CBit(1)));
  cases.push_back({"mid-circuit measurement", mid, 2, NoiseModel(), false, {1, 1}});
  NoiseModel damping;
  damping.add_quantum_error(amplitude_damping_error(0.3), GateType::H, {0});
  cases.push_back({"Kraus noise", one, 2, damping, false, {1, 1}});
  cases.push_back({"held initial state, sampled", one, 1000, NoiseModel(), true, {2, 1.5}});
  return cases;
}

template <typename T>
class RunMemory : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(RunMemory, Precisions);

TYPED_TEST(RunMemory, ARunHoldsWhatItsKindNeedsAndNoMore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow and quarantine are resident memory of their own";
#endif
  if (!reset_peak() || status_bytes("VmHWM") < 0) GTEST_SKIP() << "no peak resident set to read";
  {
    CPUQVM<TypeParam> warm;  // the thread pool and the allocator's arenas, before any reading
    warm.run(spread(16), 10);
  }
  const int precision = std::is_same_v<TypeParam, double> ? 0 : 1;
  for (const MemoryCase& c : memory_cases()) {
    SCOPED_TRACE(c.name);
    // Counted from before the initial state is set: the run keeps it for the runs after it.
    const double before = status_bytes("VmRSS");
    CPUQVM<TypeParam> qvm;
    if (c.initial_state) {
      std::vector<std::complex<double>> zero(size_t(1) << kQubits);
      zero[0] = 1;
      qvm.init_state(zero);
    }
    // The check before the run sizes what the run then holds, no less and not much more.
    const double sized = static_cast<double>(qvm.memory_needed(c.prog, c.shots, c.model).total());
    ASSERT_TRUE(reset_peak());
    qvm.run(c.prog, c.shots, c.model);
    const double held = status_bytes("VmHWM") - before;
    EXPECT_LE(held, c.states[precision] * kState + kSlack)
        << held / kState << " states held, " << c.states[precision] << " expected";
    EXPECT_LE(held, sized + kSlack) << held / kState << " states held, " << sized / kState << " sized";
    EXPECT_LE(sized, c.states[precision] * kState + kSlack) << sized / kState << " states sized";
  }
}

// init_state keeps one copy of the amplitudes and works on another, read from the caller's
// vector where it lies: two double-precision states, or two single-precision ones. A second
// call replaces both copies and holds no more while it does.
TYPED_TEST(RunMemory, InitStateHoldsItsTwoCopiesAndNoMore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow and quarantine are resident memory of their own";
#endif
  if (!reset_peak() || status_bytes("VmHWM") < 0) GTEST_SKIP() << "no peak resident set to read";
  {
    CPUQVM<TypeParam> warm;
    warm.run(spread(16), 10);
  }
  const double states = std::is_same_v<TypeParam, double> ? 2 : 1;
  std::vector<std::complex<double>> first(size_t(1) << kQubits), second(size_t(1) << kQubits);
  first[0] = 1;
  second[1] = 1;  // every page of both written: the caller's, resident before the calls
  const double before = status_bytes("VmRSS");
  CPUQVM<TypeParam> qvm;
  for (const auto* given : {&first, &second}) {
    ASSERT_TRUE(reset_peak());
    qvm.init_state(*given);
    const double held = status_bytes("VmHWM") - before;
    EXPECT_LE(held, states * kState + kSlack) << held / kState << " states held, " << states << " expected";
  }
  EXPECT_EQ(qvm.current_state()[1], std::complex<TypeParam>(1));
}

}  // namespace
