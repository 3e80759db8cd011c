#pragma once
// Seeding and weighted draws for the 64-bit Mersenne Twister engines of the noise code
// and the state backends. Each caller owns its engine, a function-local thread_local:
// simulators on different threads run without the interpreter lock, and a shared engine
// would be advanced by several threads at once. Nothing here is locked. A thread that
// runs work of its own next to others (a worker of a parallel shot loop) installs an
// engine with EngineOverride, and every draw it makes comes from that engine instead.
#include <cstddef>
#include <random>
#include <span>
#include <vector>

namespace Tarvex3 {

/// Seeds with the default seed 5489, then reseeds with the system clock's tick count
/// plus a distinct offset for every engine seeded before in the process and a multiple of
/// the process id, so engines created on several threads within one clock tick still
/// differ, and so do those of forked children.
void seed_random_engine(std::mt19937_64& engine);

/// A new engine seeded as seed_random_engine does.
std::mt19937_64 make_seeded_engine();

/// A thread's own engine, seeded when created and seeded afresh on its first use in a
/// forked child: the child holds a copy of the parent's engine, and without it every
/// child of one parent would repeat the parent's next draws.
class ForkSafeEngine {
 public:
  ForkSafeEngine();
  std::mt19937_64& get();

 private:
  std::mt19937_64 m_engine;
  unsigned m_generation;
};

/// One engine output scaled by 2^-64: a uniform double in [0, 1).
inline double uniform_unit(std::mt19937_64& engine) { return static_cast<double>(engine()) * 0x1p-64; }

/// While alive, every draw on this thread from the engines above (the shared one, the
/// read-out engines and the error-circuit engine) comes from `engine`.
class EngineOverride {
 public:
  explicit EngineOverride(std::mt19937_64& engine);
  ~EngineOverride();
  EngineOverride(const EngineOverride&) = delete;
  EngineOverride& operator=(const EngineOverride&) = delete;

 private:
  std::mt19937_64* m_previous;
};

/// The engine an EngineOverride installed on this thread, else `process_engine` (the
/// caller's own engine of this thread).
std::mt19937_64& thread_engine(std::mt19937_64& process_engine);

/// This thread's engine of random_generator19937 (or its override).
std::mt19937_64& shared_random_engine();

/// One draw in [a, b) from the calling thread's engine shared by measurement collapse,
/// Kraus selection and shot sampling.
double random_generator19937(double a, double b);

/// The one rule of every draw among outcomes (a measurement's two, a Kraus node's
/// operators, a read-out row, a Pauli error's strings): the uniform `u` in [0, 1), scaled
/// by the sum of the positive weights, takes the first outcome of positive weight whose
/// running sum passes it. Each outcome comes in proportion to its own weight, never one
/// whose weight is 0, negative or NaN (however the weights' sum strays from 1); a draw that
/// rounding leaves past every running sum takes the last outcome of positive weight.
/// Returns weights.size() when no weight is positive.
size_t pick_weighted(double u, std::span<const double> weights);

/// Index drawn from `weights` by pick_weighted. Always consumes exactly one engine output;
/// fewer than two weights, or none positive, give 0.
size_t weighted_random_index(std::mt19937_64& engine, const std::vector<double>& weights);

}  // namespace Tarvex3
