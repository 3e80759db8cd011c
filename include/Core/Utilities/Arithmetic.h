#pragma once
// Integer and bit arithmetic every subsystem needs: logarithms of sizes (the qubit count
// of an amplitude list or a matrix side), the integer square root (the side of a flat
// square matrix), the sign a bit parity gives, and pi.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace Tarvex3 {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kInvSqrt2 = std::numbers::sqrt2 / 2;  // halving is exact

/// k with 2^k == n; -1 when n is 0 or not a power of two.
constexpr int exact_log2(uint64_t n) { return std::has_single_bit(n) ? std::countr_zero(n) : -1; }

/// floor(log2(n)) for n >= 1; -1 for 0.
constexpr int floor_log2(uint64_t n) { return static_cast<int>(std::bit_width(n)) - 1; }

/// ceil(log2(n)) for n >= 1, 0 for 0: the qubits that hold n amplitudes or rows.
constexpr size_t ceil_log2(uint64_t n) { return n <= 1 ? 0 : static_cast<size_t>(std::bit_width(n - 1)); }

/// -1 when k & z has an odd number of set bits, else +1: the sign a Z string gives basis state k.
constexpr double parity_sign(uint64_t k, uint64_t z) { return (std::popcount(k & z) & 1) ? -1.0 : 1.0; }

/// floor(sqrt(n)) for every n: the double estimate, corrected by whole steps.
inline uint64_t isqrt(uint64_t n) {
  constexpr uint64_t kLargest = 0xFFFFFFFFu;  // the largest root; its square does not overflow
  uint64_t r = std::min<uint64_t>(static_cast<uint64_t>(std::sqrt(static_cast<double>(n))), kLargest);
  while (r * r > n) --r;
  while (r < kLargest && (r + 1) * (r + 1) <= n) ++r;
  return r;
}

}  // namespace Tarvex3
