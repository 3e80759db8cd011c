// The per-shot path of CPUQVM::run: programs with noise, mid-circuit measurements or
// branches run once per shot.
//
// Every shot draws from an engine of its own, seeded with the shot's seed, and the seeds
// are drawn in shot order from the shared engine on the calling thread. A shot's outcome
// therefore depends only on its seed: the counts are the same whether the shots run one
// after another or on any number of workers, and no two threads ever draw from one
// engine. States that fit kShotWorkersBytes several times run shots on workers (each with
// its own processor, state and noisy-program builder); larger ones run them one after
// another and leave the threads to the kernels.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Random.h"

namespace Tarvex3 {

namespace {

// Shots handed out per parallel region: seeds and keys of one batch are held at a
// time, so a run of millions of shots needs no table of that size.
constexpr size_t kShotBatch = size_t(1) << 14;

}  // namespace

template <typename T>
int CPUQVM<T>::shot_workers(size_t amplitudes, size_t shots) {
  if (shots < 2 || in_parallel_job()) return 1;
  const size_t fit = kShotWorkersBytes / std::max<size_t>(amplitudes * sizeof(std::complex<T>), 1);
  if (fit < 2) return 1;
  const size_t threads = static_cast<size_t>(get_num_threads());
  // Fewer shots than threads would leave threads idle that the kernels can use once
  // the state is large enough for them to split.
  if (shots < threads && amplitudes >= kParallelMinItems) return 1;
  return static_cast<int>(std::min({shots, threads, fit}));
}

template <typename T>
std::string CPUQVM<T>::run_shot(const ShotPlan& plan, NoiseCircuit& builder, std::mt19937_64& engine,
                                uint64_t seed) {
  engine.seed(seed);
  EngineOverride own_draws(engine);
  this->m_result.cbit_values = plan.cleared_cbits;
  this->m_backend.set_qubits_num(plan.n);
  this->m_backend.init_state();
  this->start_pass();
  if (plan.noisy)
    this->process_operations(builder.apply_noise_model(plan.prog, plan.model).operation_list(), false);
  else
    this->process_operations(plan.nodes, false);
  return this->m_result.key();
}

template <typename T>
void CPUQVM<T>::run_shots(const ShotPlan& plan, size_t shots) {
  QResult& r = this->m_result;
  this->set_optimize_status(false);
  // The last run's amplitudes go before the new ones are allocated. A stored initial
  // state can be wider than the program: prepare it once to learn the size the shots
  // will work on.
  std::vector<std::complex<double>>().swap(r.state);
  m_state_in_result = false;
  this->m_backend.set_qubits_num(plan.n);
  this->m_backend.init_state();
  const int workers = shot_workers(this->m_backend.current_state().size(), shots);
  std::mt19937_64& shared = shared_random_engine();

  if (workers == 1) {
    NoiseCircuit builder;
    std::mt19937_64 engine;
    // A run of no shots still leaves the program's final state, as a sampled run does:
    // one pass, drawing its outcomes as a shot would, recorded nowhere.
    for (size_t shot = 0; shot < std::max<size_t>(shots, 1); ++shot) {
      poll_interrupt();
      const std::string key = run_shot(plan, builder, engine, shared());
      if (shots > 0) r.record_key(key, 1);
    }
    hand_state_to_result();
    return;
  }

  struct Worker {
    std::unique_ptr<CPUQVM<T>> processor = std::make_unique<CPUQVM<T>>();
    std::unique_ptr<NoiseCircuit> builder = std::make_unique<NoiseCircuit>();
    std::mt19937_64 engine;
  };
  std::vector<Worker> pool(static_cast<size_t>(workers));
  for (Worker& w : pool) {
    w.processor->m_backend = this->m_backend;
    w.processor->set_optimize_status(false);
  }

  const size_t batch = std::min(shots, kShotBatch);
  std::vector<uint64_t> seeds(batch);
  std::vector<std::string> keys(batch);
  std::vector<std::exception_ptr> errors(batch);
  size_t last_worker = 0;
  for (size_t first = 0; first < shots; first += batch) {
    poll_interrupt();
    const size_t count = std::min(batch, shots - first);
    for (size_t i = 0; i < count; ++i) seeds[i] = shared();
    std::fill(errors.begin(), errors.end(), nullptr);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    // Shots are claimed in order and a claimed shot always finishes (or fails), so every
    // shot before the first failure has run when the region ends. Only the calling
    // thread polls for Ctrl-C; the others stop at their next shot.
    parallel_workers(workers, [&](int index) {
      Worker& w = pool[static_cast<size_t>(index)];
      while (!stop.load(std::memory_order_relaxed)) {
        const size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) break;
        try {
          poll_interrupt();
          keys[i] = w.processor->run_shot(plan, *w.builder, w.engine, seeds[i]);
          if (first + i + 1 == shots) last_worker = static_cast<size_t>(index);
        } catch (...) {
          errors[i] = std::current_exception();
          stop.store(true, std::memory_order_relaxed);
        }
      }
    });
    for (size_t i = 0; i < count; ++i) {
      if (errors[i]) std::rethrow_exception(errors[i]);
      r.record_key(keys[i], 1);
    }
  }
  // The result and the backend show the last shot, as after shots run one by one.
  CPUQVM<T>& last = *pool[last_worker].processor;
  r.cbit_values = std::move(last.m_result.cbit_values);
  this->m_backend = std::move(last.m_backend);
  this->m_applied = last.m_applied;
  hand_state_to_result();
}

template class CPUQVM<double>;
template class CPUQVM<float>;

}  // namespace Tarvex3
