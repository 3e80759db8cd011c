/*
 * Supplies random engines and draws from them. shared_random_engine keeps one engine per thread,
 * reseeded in a forked child on Linux, unless an EngineOverride on that thread puts the caller's
 * engine in front. The weighted picks turn one uniform number into an index.
 */
#include "Core/Utilities/Random.h"

#include <atomic>
#include <chrono>

#if defined(__linux__)
#include <pthread.h>
#include <unistd.h>
#endif

namespace Tarvex3 {

namespace {
// Forks this process has seen in its line: a child's is one more than its parent's was.
std::atomic<unsigned> g_fork_generation{0};

#if defined(__linux__)
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
#endif

std::mt19937_64::result_type process_id() {
#if defined(__linux__)
  return static_cast<std::mt19937_64::result_type>(getpid());
#else
  return 0;
#endif
}
}  // namespace

void seed_random_engine(std::mt19937_64& engine) {
  static std::atomic<std::mt19937_64::result_type> seeded{0};
  // The multiplier is odd, so different counts give different offsets modulo 2^64, even for
  // engines seeded within one clock tick.
  const std::mt19937_64::result_type offset = seeded.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u;
  engine.seed(5489u);
  engine.seed(static_cast<std::mt19937_64::result_type>(
                  std::chrono::system_clock::now().time_since_epoch().count()) +
              offset + process_id() * 0xD1B54A32D192ED03u);
}

ForkSafeEngine::ForkSafeEngine() : m_engine(make_seeded_engine()), m_generation(g_fork_generation.load()) {}

std::mt19937_64& ForkSafeEngine::get() {
  const unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
  // A forked child inherits a copy of the engine's state and would repeat its parent's numbers
  // without this reseeding.
  if (generation != m_generation) {
    seed_random_engine(m_engine);
    m_generation = generation;
  }
  return m_engine;
}

std::mt19937_64 make_seeded_engine() {
  std::mt19937_64 engine;
  seed_random_engine(engine);
  return engine;
}

namespace {
thread_local std::mt19937_64* t_override = nullptr;
}  // namespace

// Overrides nest by restoring the previous pointer, so they must end in reverse order, and the
// engine must outlive its override.
EngineOverride::EngineOverride(std::mt19937_64& engine) : m_previous(t_override) { t_override = &engine; }
EngineOverride::~EngineOverride() { t_override = m_previous; }

std::mt19937_64& thread_engine(std::mt19937_64& process_engine) { return t_override ? *t_override : process_engine; }

std::mt19937_64& shared_random_engine() {
  thread_local ForkSafeEngine rng;
  return thread_engine(rng.get());
}

double random_generator19937(double a, double b) { return a + (b - a) * uniform_unit(shared_random_engine()); }

// Weights that are zero, negative or NaN are skipped. For weights {1, 0, 3} and u = 0.5, r is 2
// and the running sum goes 1, 4, so index 2 is returned. Without a positive weight the result is
// weights.size().
size_t pick_weighted(double u, std::span<const double> weights) {
  double total = 0.0;
  for (double w : weights)
    if (w > 0) total += w;
  if (!(total > 0)) return weights.size();
  const double r = u * total;
  double running = 0.0;
  size_t last = weights.size();
  for (size_t i = 0; i < weights.size(); ++i) {
    if (!(weights[i] > 0)) continue;
    running += weights[i];
    last = i;
    if (r < running) return i;
  }
  // Reached when r is not below the full sum, as with u = 1; the last positive weight then wins.
  return last;
}

size_t weighted_random_index(std::mt19937_64& engine, const std::vector<double>& weights) {
  const double u = uniform_unit(engine);
  if (weights.size() < 2) return 0;
  const size_t index = pick_weighted(u, weights);
  return index < weights.size() ? index : 0;
}

}  // namespace Tarvex3
