#pragma once
// Marginal probability tables of a state vector, shared by the backends and results, and
// the one reading of a result as a distribution.
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/QuantumMachine/NoState.h"

namespace Tarvex3 {

/// Adds |a_j|^2 of each of the `count` amplitudes to table[o], bit l of o being bit
/// qubits[l] of j (the table has 2^qubits.size() entries, qubits below 64). Each entry
/// adds its amplitudes in ascending order of j, in fixed chunks whose sums are added in
/// order, so the table does not depend on the thread count; an entry with at most 4096
/// amplitudes is the plain running sum started from its old value.
template <typename T>
void add_outcome_probabilities(const std::complex<T>* state, size_t count, const std::vector<size_t>& qubits,
                               double* table);

/// What refuse_sampling throws: a std::runtime_error that a caller reading a value from a
/// run can tell from the run's other failures.
class NoDistributionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Refuses (NoDistributionError) to draw shots from outcomes whose weights sum to `total`,
/// which is zero or not finite.
[[noreturn]] void refuse_sampling(double total);

/// Refuses (ArgumentError, `who` leading the message) a list that names one entry twice;
/// `unit` says what the list holds ("qubit", "classical bit").
void require_listed_once(const std::vector<size_t>& list, const char* who, const char* unit);

/// The qubits a reading of a state of `n` qubits covers, as every reading takes them:
/// `qubits` as listed, or all n when the list is empty. A qubit at or past n is refused
/// (ArgumentError, `who` leading the message).
std::vector<size_t> reading_qubits(const std::vector<size_t>& qubits, size_t n, const char* who);

/// Refuses (ArgumentError, `who` leading the message) a reading that no run has filled
/// yet (init_state alone prepares nothing to read).
[[noreturn]] void refuse_reading_before_run(const char* who);

/// Refuses (ArgumentError) to read as a distribution outcomes whose weights sum to
/// `total`, which is zero or not finite: projectors left no state to measure.
[[noreturn]] void refuse_distribution(double total, const char* who);

namespace outcome_detail {
inline double& weight(double& w) { return w; }
template <class Key>
double& weight(std::pair<const Key, double>& entry) {
  return entry.second;
}
}  // namespace outcome_detail

/// A result read as a distribution, as every reading gives it (QResult::get_prob_list and
/// get_prob_dict, MPSQVM::pmeasure): the distribution a measurement of the listed qubits
/// (or classical bits) would draw from. The list names each entry once (a repeat is
/// refused); `weigh()` returns the outcomes' weights (a vector, or a map to doubles), and
/// they are divided by their sum, since a measurement draws from the state normalised as it
/// stands (projectors leave it shorter than norm 1); a sum that is no state by the one
/// rule (at or below `no_state`, the state's no_state_norm; 0 for counts), or one that is
/// not finite, is refused. Refusals are ArgumentError (Python ValueError), `who` leading them.
template <class Weigh>
auto outcome_distribution(const std::vector<size_t>& list, const char* who, const char* unit, Weigh&& weigh,
                          double no_state = 0) {
  require_listed_once(list, who, unit);
  auto table = weigh();
  double total = 0;
  for (auto& w : table) total += outcome_detail::weight(w);
  if (is_no_state(total, no_state) || !std::isfinite(total)) refuse_distribution(total, who);
  for (auto& w : table) outcome_detail::weight(w) /= total;
  return table;
}

}  // namespace Tarvex3
