#include "Core/QuantumMachine/ShotSampling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Random.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

namespace {

// A pass over the draws of a hundred million shots takes seconds, and one draw too little
// time to poll for each: passes poll between blocks of this many.
constexpr size_t kDrawBlock = size_t(1) << 16;
// Chunks of kSumChunk items walked between two polls: four million amplitudes.
constexpr size_t kChunksPerPoll = 1024;
// Outcomes are drawn from their table when it has at most 1/64 of the state's entries.
constexpr size_t kTableMargin = 6;
// The most bytes held per shot at once: the draws and the tables that sort them, then the
// draws and the item each lands on, then those items and a tally no longer than they are.
constexpr size_t kShotBytes = 24;

bool from_table(size_t qubits, size_t measured) { return measured + kTableMargin <= qubits; }

// Sorts draws that are spread evenly over [0, total) in linear expected time: one
// bucket per draw, in order, then the few draws of each bucket sorted. Multiplying by a
// positive factor and truncating keeps the order, so the buckets are ordered too.
void sort_draws(std::vector<double>& draws, double total) {
  const size_t n = draws.size();
  if (n < 64 || n > UINT32_MAX) {
    std::sort(draws.begin(), draws.end());
    return;
  }
  require_allocatable(n, sizeof(double) + sizeof(uint32_t), "shot sorting table");
  const double scale = static_cast<double>(n) / total;
  auto bucket = [&](double r) { return std::min(static_cast<size_t>(r * scale), n - 1); };
  std::vector<uint32_t> start(n + 1, 0);
  for_each_polled_block(n, kDrawBlock, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) ++start[bucket(draws[i]) + 1];
  });
  for (size_t b = 0; b < n; ++b) start[b + 1] += start[b];
  std::vector<double> sorted(n);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for_each_polled_block(n, kDrawBlock, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) sorted[fill[bucket(draws[i])]++] = draws[i];
  });
  for_each_polled_block(n, kDrawBlock, [&](size_t lo, size_t hi) {
    for (size_t b = lo; b < hi; ++b)
      if (start[b + 1] - start[b] > 1) std::sort(sorted.begin() + start[b], sorted.begin() + start[b + 1]);
  });
  draws.swap(sorted);
}

// body(c) for every chunk c of [0, chunks), the chunks shared among the threads and a poll
// between blocks of them.
template <class Body>
void for_each_chunk(uint64_t chunks, const Body& body) {
  for_each_polled_block(chunks, kChunksPerPoll, [&](size_t lo, size_t hi) {
    parallel_for(
        hi - lo,
        [&](uint64_t first, uint64_t last) {
          for (uint64_t c = lo + first; c < lo + last; ++c) body(c);
        },
        1, kSumChunk);
  });
}

// Weights come as weight(j) for j in [0, count): |a_j|^2 of a state's amplitudes, or the
// entries of a table of outcome probabilities.

// prefix[c]: the summed weight of the items before chunk c (chunks of kSumChunk items),
// each chunk summed on its own and the sums added in chunk order, so the same bits on any
// number of threads. prefix.back() is the total weight.
template <class Weight>
std::vector<double> chunk_prefix(uint64_t count, const Weight& weight) {
  const uint64_t chunks = (count + kSumChunk - 1) / kSumChunk;
  std::vector<double> prefix(chunks + 1, 0.0);
  for_each_chunk(chunks, [&](uint64_t c) {
    const uint64_t end = std::min(count, (c + 1) * kSumChunk);
    double s = 0;
    for (uint64_t j = c * kSumChunk; j < end; ++j) s += weight(j);
    prefix[c + 1] = s;
  });
  for (uint64_t c = 0; c < chunks; ++c) prefix[c + 1] += prefix[c];
  return prefix;
}

// index[i]: the item draws[i] lands on, the first item of positive weight at which the
// running weight, summed in item order, passes the draw. The draws are sorted and below
// the total; those in [prefix[c], prefix[c + 1]) belong to chunk c, which walks its items
// from prefix[c]. The walk's own running sum can end a rounding error below
// prefix[c + 1]; a draw left above it takes the chunk's last item of positive weight.
template <class Weight>
std::vector<uint64_t> locate_draws(uint64_t count, const Weight& weight, const std::vector<double>& prefix,
                                   const std::vector<double>& draws) {
  std::vector<uint64_t> index(draws.size());
  for_each_chunk(prefix.size() - 1, [&](uint64_t c) {
    size_t i = static_cast<size_t>(std::lower_bound(draws.begin(), draws.end(), prefix[c]) - draws.begin());
    const size_t end =
        static_cast<size_t>(std::lower_bound(draws.begin() + i, draws.end(), prefix[c + 1]) - draws.begin());
    double running = prefix[c];
    uint64_t last_positive = c * kSumChunk;
    const uint64_t stop = std::min(count, (c + 1) * kSumChunk);
    for (uint64_t j = c * kSumChunk; j < stop && i < end; ++j) {
      const double w = weight(j);
      if (!(w > 0)) continue;
      running += w;
      last_positive = j;
      while (i < end && draws[i] < running) index[i++] = j;
    }
    while (i < end) index[i++] = last_positive;
  });
  return index;
}

// `shots` draws spread over the total weight, sorted, each landed on its item.
template <class Weight>
std::vector<uint64_t> draw_items(uint64_t count, const Weight& weight, size_t shots) {
  const std::vector<double> prefix = chunk_prefix(count, weight);
  // Draws are scaled by the weights' actual total, so that rounding (or an unnormalised
  // state) never loses a shot.
  const double total = prefix.back();
  if (!(total > 0) || !std::isfinite(total)) refuse_sampling(total);
  require_allocatable(shots, kShotBytes, "shot sampling table");
  std::vector<double> draws(shots);
  // A draw of exactly 1 (the engine's top outputs round up to it) would fall past every
  // item: it is taken just below the total instead.
  const double below_total = std::nextafter(total, 0.0);
  for_each_polled_block(shots, kDrawBlock, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) draws[i] = std::min(random_generator19937(0, 1) * total, below_total);
  });
  sort_draws(draws, total);
  return locate_draws(count, weight, prefix, draws);
}

// Bit k of the outcome is bit qubits[k] of the basis index.
uint64_t outcome_of(uint64_t j, const std::vector<size_t>& qubits) {
  uint64_t o = 0;
  for (size_t k = 0; k < qubits.size(); ++k) o |= ((j >> qubits[k]) & 1) << k;
  return o;
}

// Calls record(f(items[i]), count) for each run of equal items.
template <class F>
void record_runs(const std::vector<uint64_t>& items, const F& f,
                 const std::function<void(uint64_t outcome, size_t count)>& record) {
  for (size_t i = 0; i < items.size();) {
    poll_interrupt_sparsely();
    size_t next = i + 1;
    while (next < items.size() && items[next] == items[i]) ++next;
    record(f(items[i]), next - i);
    i = next;
  }
}

}  // namespace

long double sampling_bytes(long double amplitudes, size_t measured, size_t shots) {
  if (shots == 0) return 0;
  const size_t qubits = static_cast<size_t>(std::ilogb(amplitudes));
  const long double table = from_table(qubits, measured) ? std::ldexp(1.0L, static_cast<int>(measured)) : 0.0L;
  return static_cast<long double>(shots) * kShotBytes + table * sizeof(double);
}

void sample_outcomes(const std::vector<std::complex<double>>& state, const std::vector<size_t>& qubits,
                     size_t shots, const std::function<void(uint64_t outcome, size_t count)>& record) {
  if (shots == 0) return;
  const size_t n = state.empty() ? 0 : static_cast<size_t>(std::bit_width(state.size()) - 1);
  const size_t m = qubits.size();
  if (from_table(n, m)) {
    // Few outcomes: their table, a small fraction of the state, is summed in one pass and
    // the draws land on its entries, each an outcome, in ascending order.
    std::vector<double> table(size_t{1} << m, 0.0);
    add_outcome_probabilities(state.data(), state.size(), qubits, table.data());
    const std::vector<uint64_t> outcomes =
        draw_items(table.size(), [t = table.data()](uint64_t o) { return t[o]; }, shots);
    record_runs(outcomes, [](uint64_t o) { return o; }, record);
    return;
  }
  const std::complex<double>* a = state.data();
  const std::vector<uint64_t> index = draw_items(state.size(), [a](uint64_t j) { return std::norm(a[j]); }, shots);
  if (m < 64 && (uint64_t{1} << m) <= shots) {
    // No more outcomes than shots: a tally of them is no larger than the draws were.
    std::vector<size_t> tally(size_t{1} << m, 0);
    for_each_polled_block(shots, kDrawBlock, [&](size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) ++tally[outcome_of(index[i], qubits)];
    });
    for_each_polled_block(tally.size(), kDrawBlock, [&](size_t lo, size_t hi) {
      for (size_t o = lo; o < hi; ++o)
        if (tally[o]) record(o, tally[o]);
    });
    return;
  }
  // Shots on one basis index are neighbours, since the draws were sorted.
  record_runs(index, [&](uint64_t j) { return outcome_of(j, qubits); }, record);
}

}  // namespace Tarvex3
