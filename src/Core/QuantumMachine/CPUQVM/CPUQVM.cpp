#include "Core/Utilities/Error.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "Core/QuantumCircuit/UnitaryView.h"
#include "Core/QuantumMachine/ShotSampling.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/Transpiler.h"

namespace Tarvex3 {

namespace {
// Programs holding a gate on six or more qubits are simulated as they are.
bool below_six_qubits(const std::vector<QGate>& gates) {
  for (const auto& g : gates)
    if (g.qubits_num() >= 6) return false;
  return true;
}

// Widens single-precision amplitudes into `out` and frees `in`, a chunk at a time: each
// chunk's pages are mapped and its amplitudes converted on all threads. On large states the
// pages of `in` go back to the system as soon as they are converted, so the run never holds
// both vectors in full: at 30 qubits that is 16 GiB instead of 24. That takes seconds, so
// it looks for a stop request between chunks; a stop leaves both vectors empty, since
// neither holds the whole state any more.
void widen_releasing(std::vector<std::complex<float>>& in, std::vector<std::complex<double>>& out) {
  std::vector<std::complex<double>>().swap(out);
  out.reserve(in.size());  // pages are touched only as they are written
  constexpr size_t kChunk = size_t(1) << 20;
  constexpr size_t kReleaseFrom = size_t(1) << 20;
#if defined(__linux__)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t released = (reinterpret_cast<uintptr_t>(in.data()) + page - 1) & ~(page - 1);
#endif
  for (size_t begin = 0; begin < in.size(); begin += kChunk) {
    if (begin > 0) {
      try {
        poll_interrupt();
      } catch (...) {
        std::vector<std::complex<float>>().swap(in);
        std::vector<std::complex<double>>().swap(out);
        throw;
      }
    }
    const size_t end = std::min(in.size(), begin + kChunk);
    map_pages_ahead(out.data() + begin, (end - begin) * sizeof(std::complex<double>));
    out.resize(end);
    const std::complex<float>* from = in.data();
    std::complex<double>* to = out.data();
    parallel_for(end - begin, [=](uint64_t first, uint64_t last) {
      for (uint64_t i = begin + first; i < begin + last; ++i) to[i] = std::complex<double>(from[i].real(), from[i].imag());
    });
#if defined(__linux__)
    // Only whole pages inside the vector's storage: the allocator's own bytes around it
    // stay untouched, and the converted amplitudes are never read again.
    const uintptr_t upto = reinterpret_cast<uintptr_t>(in.data() + end) & ~(page - 1);
    if (in.size() >= kReleaseFrom && upto > released) {
      madvise(reinterpret_cast<void*>(released), upto - released, MADV_DONTNEED);
      released = upto;
    }
#endif
  }
  std::vector<std::complex<float>>().swap(in);
}

// A copy of the amplitudes, converted to To, a chunk at a time with a poll between
// chunks: a state of 25 qubits takes half a second to copy.
template <typename To, typename From>
std::vector<std::complex<To>> copy_polling(const std::vector<std::complex<From>>& from) {
  std::vector<std::complex<To>> out;
  out.reserve(from.size());
  for_each_polled_block(from.size(), size_t(1) << 22, [&](size_t begin, size_t end) {
    out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
               from.begin() + static_cast<std::ptrdiff_t>(end));
  });
  return out;
}
}  // namespace

QProg prepare_large_program(const QProg& prog) {
  if (!below_six_qubits(prog.gate_operations(false))) return prog;
  return Transpiler().transpile_exactly(prog).collect_simulation_blocks(4);
}

template <typename T>
void CPUQVM<T>::hand_state_to_result() {
  auto& amplitudes = this->m_backend.current_state();
  if constexpr (std::is_same_v<T, double>) this->m_result.state = std::exchange(amplitudes, {});
  else widen_releasing(amplitudes, this->m_result.state);
  this->m_result.no_state_norm = this->no_state_norm();
  m_state_in_result = true;
}

template <typename T>
void CPUQVM<T>::reclaim_state() {
  if (!m_state_in_result) return;
  // Single-precision amplitudes were widened exactly, so narrowing restores them bit for
  // bit. A stop leaves them in the result.
  this->m_backend.current_state() = copy_polling<T>(last_result().state);
  m_state_in_result = false;
}

template <typename T>
typename CPUQVM<T>::amplitudes_t CPUQVM<T>::current_state_copy() const {
  if (!m_state_in_result) return copy_polling<T>(this->m_backend.current_state());
  return copy_polling<T>(last_result().state);
}

template <typename T>
std::shared_ptr<const QResult> CPUQVM<T>::shared_result() {
  if (!m_shared) m_shared = std::make_shared<QResult>(std::move(this->m_result));
  return m_shared;
}

template <typename T>
void CPUQVM<T>::start_result() {
  // A result handed out stays with its holders: every run simulates at least one pass,
  // so the new result never needs the earlier amplitudes.
  m_shared.reset();
}

template <typename T>
void CPUQVM<T>::init_state(std::span<const std::complex<double>> amplitudes) {
  if (amplitudes.size() < 2) return;
  this->m_backend.init_state(static_cast<size_t>(floor_log2(amplitudes.size())), amplitudes.data(), amplitudes.size());
  m_state_in_result = false;
}

template <typename T>
void CPUQVM<T>::run_pass(const std::vector<QProgOperation>& nodes, size_t n, const QProg* fused_from) {
  // The last pass's amplitudes go before the new ones are allocated.
  std::vector<std::complex<double>>().swap(this->m_result.state);
  m_state_in_result = false;
  this->m_backend.set_qubits_num(n);
  this->m_backend.init_state();
  this->start_pass();
  this->process_operations(nodes, false);
  if (fused_from) this->count_fused_pass(*fused_from, 0);
  hand_state_to_result();
}

template <typename T>
size_t CPUQVM<T>::measured_qubit_count() const {
  std::vector<size_t> bit_of;
  return this->distinct_measured_qubits(bit_of).size();
}

template <typename T>
typename CPUQVM<T>::RunMemory CPUQVM<T>::footprint(size_t n, bool sampling, size_t shots, size_t cbits,
                                                   size_t measured) const {
  // A held initial state is what the run works on, and it may be wider than the program.
  const auto& stored = this->m_backend.stored_init_state();
  const long double amplitudes =
      std::max(std::ldexp(1.0L, static_cast<int>(n)),
               this->m_backend.holds_init_state() ? static_cast<long double>(stored.size()) : 0.0L);
  RunMemory need;
  need.qubits = static_cast<size_t>(std::ilogb(amplitudes));
  // The result ends with the amplitudes in double precision; a single-precision backend
  // hands them over a piece at a time, so the run holds about one such state throughout.
  need.state = amplitudes * sizeof(std::complex<double>);
  need.kept = static_cast<long double>(stored.size()) * sizeof(std::complex<T>);
  // One key per shot at most, and no more than the recorded bits can tell apart.
  auto keys = [&](size_t bits) {
    const long double outcomes = bits < 64 ? std::ldexp(1.0L, static_cast<int>(bits)) : HUGE_VALL;
    return std::min(static_cast<long double>(shots), outcomes) * QResult::count_entry_bytes(cbits);
  };
  if (sampling) {
    if (measured > 0) need.shots = sampling_bytes(amplitudes, measured, shots) + keys(measured);
    return need;
  }
  need.shots = keys(cbits);
  // Each shot worker runs on its own copy of the backend, stored state included.
  const int workers = amplitudes * sizeof(std::complex<T>) <= kShotWorkersBytes
                          ? shot_workers(static_cast<size_t>(amplitudes), shots)
                          : 1;
  if (workers > 1)
    need.workers = workers * (amplitudes + static_cast<long double>(stored.size())) * sizeof(std::complex<T>);
  return need;
}

template <typename T>
typename CPUQVM<T>::RunMemory CPUQVM<T>::memory_needed(const QProg& prog, size_t shots,
                                                       const NoiseModel& model) const {
  CPUQVM<T> planner;
  std::vector<QProgOperation> nodes;
  const bool sampling = planner.plan_run(prog, model, nodes);
  return footprint(prog.qubits_num(), sampling, shots, prog.cbits().size(), planner.measured_qubit_count());
}

template <typename T>
void CPUQVM<T>::require_memory(const RunMemory& need, size_t shots) const {
  std::string parts = format_bytes(need.state) + " for its state";
  if (need.kept > 0) parts += ", " + format_bytes(need.kept) + " for the initial state it keeps";
  if (need.workers > 0) parts += ", " + format_bytes(need.workers) + " for the states of its shot workers";
  if (need.shots > 0) parts += ", " + format_bytes(need.shots) + " for " + std::to_string(shots) + " shots";
  require_run_fits(need.qubits, need.total(), parts);
}

template <typename T>
void CPUQVM<T>::run(QProg prog, size_t shots, NoiseModel model) {
  prog = runnable_program(std::move(prog));
  const size_t n = prog.qubits_num();
  // Everything sized from the program is checked before the first allocation: a stray
  // qubit index such as 2^29 would otherwise take gigabytes before failing.
  // The result holds the amplitudes in double precision whatever the backend's.
  require_state_fits(n, sizeof(std::complex<double>));
  std::vector<QProgOperation> nodes;
  const bool noisy = model.is_enabled();
  const bool sampling = this->plan_run(prog, model, nodes);
  const bool deferrable = this->is_optimize_measure();
  this->require_runnable(prog, noisy);
  const std::map<size_t, bool> cleared = this->cleared_cbits(prog);
  require_memory(footprint(n, sampling, shots, cleared.size(), measured_qubit_count()), shots);
  this->m_backend.require_init_state_covers(n);
  // Fusing is only sound when sampling: no gate errors to attach to single gates, and every
  // measurement can wait until the end, where block fusion keeps them. Prepared before
  // the result changes, so that Ctrl-C meanwhile leaves the last run's readings.
  const bool fused = sampling && n > kRunFusionQubits && m_large_program_step;
  if (fused) nodes = prepare_large_program(prog).operations();

  // From here on, the result and the state are the new run's.
  start_result();
  this->restart_result(n, cleared);

  if (sampling) {
    run_pass(nodes, n, fused ? &prog : nullptr);
    this->measure_noncollapsing(shots);
    return;
  }
  const ShotPlan plan{prog, nodes, model, noisy, n, cleared, deferrable};
  if (run_pauli_patterns(plan, shots)) return;
  run_shots(plan, shots);
}

template <typename T>
size_t CPUQVM<T>::held_amplitudes() const {
  return m_state_in_result ? last_result().state.size() : this->m_backend.amplitudes().size();
}

template <typename T>
void CPUQVM<T>::require_evolvable(const std::vector<size_t>& qubits) const {
  const size_t held = held_amplitudes();
  for (size_t q : qubits)
    if (q >= 63 || (size_t(1) << (q + 1)) > held)
      throw ArgumentError("evolve: the circuit uses qubit " + std::to_string(q) + " but the state holds " +
                               std::to_string(held) + " amplitudes; run a program or init_state first");
}

template <typename T>
typename CPUQVM<T>::amplitudes_t& CPUQVM<T>::evolve(const QCircuit& circuit) {
  const UnitaryView view(circuit, "evolve");
  require_evolvable(view.qubits());
  return evolve_checked(circuit, view.qubits());
}

template <typename T>
typename CPUQVM<T>::amplitudes_t& CPUQVM<T>::evolve_checked(const QCircuit& circuit,
                                                             const std::vector<size_t>& qubits) {
  reclaim_state();
  if (qubits.size() >= kEvolveFusionQubits) {
    const std::vector<QGate> gates = circuit.gate_operations(false);
    if (gates.size() > kEvolveFusionGates && m_large_program_step && below_six_qubits(gates)) {
      const QProg written(circuit);
      const size_t before = this->m_applied;
      this->process_circuit(prepare_large_program(written).to_circuit());
      this->count_fused_pass(written, before);
      return current_state();
    }
  }
  this->process_circuit(circuit);
  return current_state();
}

template <typename T>
void CPUQVM<T>::require_leading_amplitudes(size_t count) const {
  const size_t held = held_amplitudes();
  if (count > held)
    throw std::length_error("evolve: " + std::to_string(count) + " amplitudes given for a state of " +
                            std::to_string(held));
}

template <typename T>
typename CPUQVM<T>::amplitudes_t& CPUQVM<T>::evolve(const QCircuit& circuit, const amplitudes_t& amplitudes) {
  require_leading_amplitudes(amplitudes.size());
  // Before the amplitudes are overwritten: a refused call changes nothing.
  const UnitaryView view(circuit, "evolve");
  require_evolvable(view.qubits());
  // The given amplitudes are the whole state: a valid state and valid amplitudes make a
  // valid state, which the old state's tail beside them would not.
  amplitudes_t& state = current_state();
  std::copy(amplitudes.begin(), amplitudes.end(), state.begin());
  std::fill(state.begin() + static_cast<std::ptrdiff_t>(amplitudes.size()), state.end(), std::complex<T>(0, 0));
  return evolve_checked(circuit, view.qubits());
}

template class CPUQVM<double>;
template class CPUQVM<float>;

}  // namespace Tarvex3
