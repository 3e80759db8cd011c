#pragma once
// Marginal probability tables of a state vector, shared by the backends and results.
#include <complex>
#include <cstddef>
#include <vector>

namespace Tarvex3 {

/// Adds |a_j|^2 of each of the `count` amplitudes to table[o], bit l of o being bit
/// qubits[l] of j (the table has 2^qubits.size() entries, qubits below 64). Each entry
/// adds its amplitudes in ascending order of j, in fixed chunks whose sums are added in
/// order, so the table does not depend on the thread count; an entry with at most 4096
/// amplitudes is the plain running sum started from its old value.
template <typename T>
void add_outcome_probabilities(const std::complex<T>* state, size_t count, const std::vector<size_t>& qubits,
                               double* table);

/// Refuses (std::runtime_error) to draw shots from outcomes whose weights sum to `total`,
/// which is zero or not finite.
[[noreturn]] void refuse_sampling(double total);

}  // namespace Tarvex3
