#include "Core/Utilities/Random.h"

#include <atomic>
#include <chrono>

namespace Tarvex3 {

void seed_random_engine(std::mt19937_64& engine) {
  static std::atomic<std::mt19937_64::result_type> seeded{0};
  const std::mt19937_64::result_type offset = seeded.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u;
  engine.seed(5489u);
  engine.seed(static_cast<std::mt19937_64::result_type>(
                  std::chrono::system_clock::now().time_since_epoch().count()) +
              offset);
}

std::mt19937_64 make_seeded_engine() {
  std::mt19937_64 engine;
  seed_random_engine(engine);
  return engine;
}

namespace {
thread_local std::mt19937_64* t_override = nullptr;
}  // namespace

EngineOverride::EngineOverride(std::mt19937_64& engine) : m_previous(t_override) { t_override = &engine; }
EngineOverride::~EngineOverride() { t_override = m_previous; }

std::mt19937_64& thread_engine(std::mt19937_64& process_engine) { return t_override ? *t_override : process_engine; }

std::mt19937_64& shared_random_engine() {
  thread_local std::mt19937_64 rng = make_seeded_engine();
  return thread_engine(rng);
}

double random_generator19937(double a, double b) { return a + (b - a) * uniform_unit(shared_random_engine()); }

size_t weighted_random_index(std::mt19937_64& engine, const std::vector<double>& weights) {
  const double u = uniform_unit(engine);
  const size_t n = weights.size();
  if (n < 2) return 0;
  double total = 0.0;
  for (double w : weights) total += w;
  // The index is the number of running sums (of the first n-1 normalised weights)
  // not above u, so it never reaches n.
  size_t index = 0;
  double running = 0.0;
  for (size_t i = 0; i + 1 < n; ++i) {
    running += weights[i] / total;
    if (running <= u) ++index;
  }
  return index;
}

}  // namespace Tarvex3
