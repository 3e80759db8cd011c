#pragma once
// Seeding and weighted draws for the process-wide 64-bit Mersenne Twister engines of
// the noise code and the state backends. Each caller owns its engine (a function-local
// static); nothing here is locked: callers hold the interpreter lock.
#include <cstddef>
#include <random>
#include <vector>

namespace Tarvex3 {

/// Seeds with the default seed 5489, then reseeds with the system clock's tick count.
void seed_random_engine(std::mt19937_64& engine);

/// A new engine seeded as seed_random_engine does.
std::mt19937_64 make_seeded_engine();

/// One engine output scaled by 2^-64: a uniform double in [0, 1).
inline double uniform_unit(std::mt19937_64& engine) { return static_cast<double>(engine()) * 0x1p-64; }

/// One draw in [a, b) from the process-wide engine shared by measurement collapse,
/// Kraus selection and shot sampling.
double random_generator19937(double a, double b);

/// Index drawn from the discrete distribution of `weights` (taken relative to their
/// sum). Always consumes exactly one engine output; fewer than two weights give 0.
size_t weighted_random_index(std::mt19937_64& engine, const std::vector<double>& weights);

}  // namespace Tarvex3
