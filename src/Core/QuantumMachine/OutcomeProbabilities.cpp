/*
 * Adds the squared magnitudes of a state vector's amplitudes into a table indexed by the values of
 * chosen qubits. The parallel path gives each outcome its own walk over the unlisted qubits, split
 * into chunks when that walk is long; irregular input takes a sequential walk instead. Both paths
 * add to what the table already holds, so the caller sets its starting values. The remaining
 * functions check qubit lists and throw the errors for readings that cannot be made.
 */
#include "Core/QuantumMachine/OutcomeProbabilities.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

namespace {

// j with a zero bit at each of the fixed positions (ascending), i.e. free index f
// spread over the free positions.
uint64_t spread_free(uint64_t f, const std::vector<size_t>& sorted) {
  // Ascending order matters: each insertion shifts the bits above it, so later positions already
  // count the earlier gaps. With sorted {1}, f = 0b11 becomes 0b101.
  for (size_t p : sorted) {
    const uint64_t below = (uint64_t{1} << p) - 1;
    f = (f & below) | ((f & ~below) << 1);
  }
  return f;
}

template <typename T>
void add_sequential(const std::complex<T>* state, size_t count, const std::vector<size_t>& qubits,
                    double* table) {
  const size_t k = qubits.size();
  for (size_t j = 0; j < count; ++j) {
    size_t d = 0;
    // Bit l of the outcome comes from qubits[l], so list order sets the table index. A qubit
    // listed twice just fills two equal bits.
    for (size_t l = 0; l < k; ++l) d |= ((j >> qubits[l]) & 1) << l;
    table[d] += static_cast<double>(std::norm(state[j]));
  }
}

}  // namespace

template <typename T>
void add_outcome_probabilities(const std::complex<T>* state, size_t count, const std::vector<size_t>& qubits,
                               double* table) {
  // Ends at floor(log2(count)): 8 gives 3. The bound of 63 stops the shift from wrapping to zero,
  // which would pass the test forever.
  size_t n = 0;
  while ((size_t{2} << n) <= count && n < 63) ++n;
  uint64_t fixed = 0;
  bool distinct = true;
  for (size_t q : qubits) {
    // Testing q < n first keeps the shift below the word width.
    distinct = distinct && q < n && !((fixed >> q) & 1);
    if (q < 64) fixed |= uint64_t{1} << q;
  }
  // Repeated or absent qubits, or a vector that is not a whole register: the plain walk.
  if (count == 0 || count != (size_t{1} << n) || !distinct) {
    add_sequential(state, count, qubits, table);
    return;
  }
  std::vector<size_t> sorted;
  for (size_t p = 0; p < n; ++p)
    if ((fixed >> p) & 1) sorted.push_back(p);
  const size_t k = qubits.size();
  const uint64_t outcomes = uint64_t{1} << k;
  // Distinct qubits below n guarantee k <= n, so this cannot underflow.
  const uint64_t per_outcome = uint64_t{1} << (n - k);
  const uint64_t chunk = per_outcome < kSumChunk ? per_outcome : kSumChunk;
  // Exact only while chunk is a power of two; otherwise trailing amplitudes would be dropped.
  const uint64_t chunks = per_outcome / chunk;

  // Work item i is chunk i / outcomes of outcome i % outcomes: a thread's items read
  // neighbouring amplitudes, whichever qubits are listed.
  auto chunk_sum = [&](uint64_t d, uint64_t c, double start) {
    uint64_t bits = 0;
    for (size_t l = 0; l < k; ++l) bits |= ((d >> l) & 1) << qubits[l];
    uint64_t free = spread_free(c * chunk, sorted);
    double s = start;
    for (uint64_t f = 0; f < chunk; ++f) {
      s += static_cast<double>(std::norm(state[free | bits]));
      // Filling the fixed bits with ones lets the carry pass through them to the next free bit.
      // With fixed 0b010, 0b001 steps to 0b100.
      free = ((free | fixed) + 1) & ~fixed;
    }
    return s;
  };
  if (chunks == 1) {
    parallel_for(
        outcomes,
        [&](uint64_t first, uint64_t last) {
          // Starting from table[d] repeats the additions of the sequential walk in the same order.
          for (uint64_t d = first; d < last; ++d) table[d] = chunk_sum(d, 0, table[d]);
        },
        1, chunk);
    return;
  }
  // Each item writes its own slot, and merging in chunk order keeps rounding independent of how
  // threads divide the work.
  std::vector<double> partial(chunks * outcomes);
  parallel_for(
      chunks * outcomes,
      [&](uint64_t first, uint64_t last) {
        for (uint64_t i = first; i < last; ++i) partial[i] = chunk_sum(i % outcomes, i / outcomes, 0.0);
      },
      1, chunk);
  parallel_for(
      outcomes,
      [&](uint64_t first, uint64_t last) {
        for (uint64_t d = first; d < last; ++d)
          for (uint64_t c = 0; c < chunks; ++c) table[d] += partial[c * outcomes + d];
      },
      1, chunks);
}

// The template body lives here, so other translation units can link only these two precisions.
template void add_outcome_probabilities<double>(const std::complex<double>*, size_t, const std::vector<size_t>&,
                                                double*);
template void add_outcome_probabilities<float>(const std::complex<float>*, size_t, const std::vector<size_t>&,
                                               double*);

void require_listed_once(const std::vector<size_t>& list, const char* who, const char* unit) {
  if (const size_t k = first_repeat(list); k < list.size())
    TARVEX3_ARG_RUNTIME_ERROR(who << ": " << unit << " " << list[k] << " is listed twice");
}

// An empty list means every qubit in ascending order. Repeats pass through unchanged.
std::vector<size_t> reading_qubits(const std::vector<size_t>& qubits, size_t n, const char* who) {
  for (size_t q : qubits)
    if (q >= n) TARVEX3_ARG_RUNTIME_ERROR(who << ": qubit " << q << " is out of range for " << n << " qubits");
  if (!qubits.empty()) return qubits;
  std::vector<size_t> all(n);
  for (size_t q = 0; q < n; ++q) all[q] = q;
  return all;
}

void refuse_reading_before_run(const char* who) {
  TARVEX3_ARG_RUNTIME_ERROR(who << ": nothing has run yet; run a program first");
}

void refuse_distribution(double total, const char* who) {
  // total is the sum of squared magnitudes, so 0.25 is reported as norm 0.5.
  TARVEX3_ARG_RUNTIME_ERROR(who << ": the state has norm " << std::sqrt(total)
                                << ", so a measurement has no distribution to draw from (projectors left nothing of it)");
}

void refuse_sampling(double total) {
  // Shortest form that reads back: a kept 1e-20 must not print as 0.000000.
  throw NoDistributionError(
      fmt::format("measure: the state has no probability distribution to sample (total {})", total));
}

}  // namespace Tarvex3
