#pragma once
// The state-vector simulator: runs programs for a number of shots, with or without a
// noise model, and evolves its current state by circuits.
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace Tarvex3 {

class NoiseCircuit;

template <typename T>
class CPUQVM : public QuantumState<QStateCPU<T>> {
 public:
  using amplitudes_t = std::vector<std::complex<T>>;

  /// Simulates once and samples every shot from the final state when the model holds no
  /// gate errors and all measurements can be deferred, each sampled outcome recorded
  /// through its read-out matrices; otherwise simulates once per shot
  /// (each shot on a fresh noisy copy of the program under an enabled model). A run of 0
  /// shots records nothing but still simulates once: the result holds that pass's final
  /// state, which on the per-shot path drew its measurements, branches and noise as one
  /// shot would. Every refusal that does not depend on outcomes comes before the result or
  /// the state changes.
  void run(QProg prog, size_t shots, NoiseModel model = NoiseModel());
  /// Applies the circuit to the current amplitudes; a Measure gate in it, which has no
  /// matrix, is refused (std::invalid_argument, UnitaryView).
  amplitudes_t& evolve(const QCircuit& circuit);
  /// Makes the given amplitudes the current state (its leading ones; the rest, past them,
  /// are cleared, and the qubit count stays), then applies the circuit; a circuit past the
  /// state is refused before the amplitudes are written.
  amplitudes_t& evolve(const QCircuit& circuit, const amplitudes_t& amplitudes);
  /// Refuses (std::length_error) `count` leading amplitudes for a current state that holds
  /// fewer: evolve's check of its amplitudes' length, which needs nothing but the count.
  void require_leading_amplitudes(size_t count) const;
  QResult result() const { return last_result(); }
  /// The last run's result without copying it. A later run starts a new one, so a result
  /// handed out here never changes; the simulator keeps reading it until then.
  std::shared_ptr<const QResult> shared_result();
  amplitudes_t& current_state() { return state().current_state(); }
  /// A copy of the current amplitudes, taken straight from the result when the backend
  /// has not needed them back since the last run.
  amplitudes_t current_state_copy() const;
  /// The backend, holding the current amplitudes.
  QStateCPU<T>& state() {
    reclaim_state();
    return this->m_backend;
  }
  /// Sets the state every later run starts from (at least two amplitudes, else nothing
  /// changes), read where it lies: the simulator keeps one copy and works on another, and
  /// refuses (MemoryLimitError) before allocating them when they do not fit in physical
  /// memory beside the amplitudes given.
  void init_state(std::span<const std::complex<double>> amplitudes);
  void init_state(const std::vector<std::complex<double>>& amplitudes) { init_state(std::span(amplitudes)); }
  /// What a run holds at its peak, in bytes, by what holds it.
  struct RunMemory {
    size_t qubits = 0;        // of the state the run works on
    long double state = 0;    // its amplitudes, in the end the result's double-precision ones
    long double kept = 0;     // the stored initial state, kept for later runs
    long double workers = 0;  // the states of per-shot workers (see kShotWorkersBytes)
    long double shots = 0;    // the tables of sampled shots and the counts' keys
    long double total() const { return state + kept + workers + shots; }
  };
  /// What run(prog, shots, model) would hold at its peak on this simulator, with its stored
  /// initial state and the current thread count. run refuses (MemoryLimitError) before it
  /// allocates anything when this is more than the machine's physical memory.
  RunMemory memory_needed(const QProg& prog, size_t shots, const NoiseModel& model) const;
  /// Whether wide programs and long circuits are transpiled and fused before simulation
  /// (on by default). Callers that prepared the input themselves switch it off.
  void set_large_program_step(bool enabled) { m_large_program_step = enabled; }

 private:
  /// What every shot of a per-shot run shares; read-only while shots run.
  struct ShotPlan {
    const QProg& prog;
    const std::vector<QProgOperation>& nodes;
    const NoiseModel& model;
    bool noisy;
    size_t n;
    const std::map<size_t, bool>& cleared_cbits;
    bool deferrable;  // every measurement can wait until the end
  };

  bool m_large_program_step = true;
  // After a pass the amplitudes live only in the result (a second full copy would double
  // the memory of a large run); the backend takes them back when it next needs them.
  bool m_state_in_result = false;
  // The result once shared_result() handed it out; m_result is then empty until the next run.
  std::shared_ptr<QResult> m_shared;

  const QResult& last_result() const { return m_shared ? *m_shared : this->m_result; }
  /// How many amplitudes the current state holds, wherever they lie.
  size_t held_amplitudes() const;
  /// Refuses a circuit on a qubit past the current state.
  void require_evolvable(const std::vector<size_t>& qubits) const;
  /// evolve once require_evolvable has taken the circuit's qubits.
  amplitudes_t& evolve_checked(const QCircuit& circuit, const std::vector<size_t>& qubits);
  void reclaim_state();
  void hand_state_to_result();
  void start_result();
  /// Distinct qubits the last pre-pass found measured.
  size_t measured_qubit_count() const;
  /// The memory of a run of a program over n qubits with `cbits` classical bits, of which
  /// the pre-pass found `measured` distinct qubits measured.
  RunMemory footprint(size_t n, bool sampling, size_t shots, size_t cbits, size_t measured) const;
  /// Refuses a run that needs more than physical memory, saying what needs it.
  void require_memory(const RunMemory& need, size_t shots) const;
  /// Workers of a per-shot run of `shots` shots on a state of `amplitudes` amplitudes.
  static int shot_workers(size_t amplitudes, size_t shots);
  /// One pass over `nodes` from a fresh state, handed to the result; `fused_from` names the
  /// program when the nodes are its fused blocks (count_fused_pass).
  void run_pass(const std::vector<QProgOperation>& nodes, size_t n, const QProg* fused_from = nullptr);
  /// Runs and records `shots` shots, each from its own seed drawn in shot order from the
  /// shared engine, on worker threads while their states fit kShotWorkersBytes
  /// (CPUQVMShots.cpp); 0 shots run one pass that records nothing.
  void run_shots(const ShotPlan& plan, size_t shots);
  /// Runs `shots` (at least one) shots of a program whose measurements all wait until the
  /// end and whose errors are all in Pauli form: every shot's strings are drawn first, and
  /// each distinct draw is simulated once, from the noiseless state at its first error, and
  /// its shots sampled from its final state. False, with nothing done, for other programs
  /// (CPUQVMPatterns.cpp).
  bool run_pauli_patterns(const ShotPlan& plan, size_t shots);
  /// One shot on this processor, every draw from `engine` seeded with `seed`; returns
  /// the shot's key.
  std::string run_shot(const ShotPlan& plan, NoiseCircuit& builder, std::mt19937_64& engine, uint64_t seed);
};

/// The most that the states of a per-shot run's workers take together. Shots run on
/// worker threads, one shot per worker at a time with the kernels on its thread, as many
/// workers as the threads, the shots and this budget allow; a state too large for two of
/// them runs its shots one after another with the kernels spread over the threads. A shot
/// of Kraus noise or mid-circuit measurements is a long series of short passes, each a
/// parallel region when the kernels hold the threads: whole shots per thread share none.
inline constexpr size_t kShotWorkersBytes = size_t(1) << 30;

/// Programs of more qubits than this go through block fusion before simulation.
inline constexpr size_t kRunFusionQubits = 10;
/// Circuits of at least this many qubits and more than kEvolveFusionGates gates do too.
inline constexpr size_t kEvolveFusionQubits = 18;
inline constexpr size_t kEvolveFusionGates = 1000;

/// The simulator's large-input rewrite: transpiled without a chip at level 2 in the
/// transpiler's exact setting (two-qubit blocks resynthesised wherever that holds the
/// program's matrix to rounding, global phase included), then consecutive one- and
/// two-qubit gates fused into blocks of at most four qubits where that saves simulation
/// work (QProg::collect_simulation_blocks). Gates on three to five qubits, projectors and
/// gates that cannot be rewritten exactly pass through as they are: one kernel applies
/// each. Leaves the program as it is when it holds a gate on six or more qubits.
QProg prepare_large_program(const QProg& prog);

}  // namespace Tarvex3
