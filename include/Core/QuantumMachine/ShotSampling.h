#pragma once
// The shots of a run whose measurements all wait until the end, drawn from its one final
// state. Nothing of the state's size is allocated: the amplitudes' weights are summed once
// in fixed chunks, and each draw is found by walking the one chunk it falls in, so a
// sampled run holds the state and, per shot, a few words.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Tarvex3 {

/// The most bytes sample_outcomes holds at once beside the state, for `shots` shots that
/// measure `measured` distinct qubits of a state of `amplitudes` amplitudes.
long double sampling_bytes(long double amplitudes, size_t measured, size_t shots);

/// Draws `shots` shots that measure `qubits` (distinct, below the state's qubit count) on
/// `state`: a shot lands on basis index j with probability |a_j|^2 / sum_i |a_i|^2 and reads
/// bit k of its outcome from qubit qubits[k]. Calls record(outcome, count) until the counts
/// add up to `shots`; one outcome may come in several calls. The draws are taken in shot
/// order from the calling thread's shared engine (random_generator19937), one per shot, and
/// the outcomes have the same bits on any number of threads. Refuses (std::runtime_error) a
/// state whose weights sum to zero or to no finite number; polls for Ctrl-C throughout.
void sample_outcomes(const std::vector<std::complex<double>>& state, const std::vector<size_t>& qubits,
                     size_t shots, const std::function<void(uint64_t outcome, size_t count)>& record);

}  // namespace Tarvex3
