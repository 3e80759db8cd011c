#pragma once
// What a run produced: shot count, classical-bit values and counts of their bit
// strings, and the final amplitudes. Keys put the highest classical bit first.
#include <complex>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvex3 {

class QResult {
 public:
  size_t shots = 0;
  std::vector<size_t> qubit_indices;
  std::vector<std::complex<double>> state;  // bit k of an index is qubit k
  std::map<size_t, bool> cbit_values;
  std::unordered_map<std::string, size_t> counts;
  /// Squared norms of `state` at or below this are no state (NoState.h): the rounding
  /// residue of the operations its pass applied.
  double no_state_norm = 0;
  /// The run kept its amplitudes on MPSQVM's chain only (more than kMpsResultStateQubits
  /// qubits): an empty `state` then says so rather than that the run did not finish.
  bool state_on_chain = false;

  /// Adds one shot under the key of the current cbit_values.
  void record_shot();
  /// Adds `count` shots under the key of the current cbit_values.
  void record_shots(size_t count);
  /// Adds `count` shots under `key`; an empty key (no classical bit recorded) adds none.
  void record_key(const std::string& key, size_t count);
  /// The key of the current cbit_values: one character per entry, highest bit first.
  std::string key() const;
  /// About the memory one entry of `counts` takes with a key of `width` characters.
  static size_t count_entry_bytes(size_t width);
  /// The distribution of the listed qubits, as a measurement of them would draw it: from
  /// counts when shots were recorded, else from `state` normalised (it is shorter than norm
  /// 1 after projectors), keyed with the last listed first. On `state`, an empty list reads
  /// every qubit of the state and a qubit past it is refused (reading_qubits); on counts a
  /// non-empty list names recorded classical bits and the counts are marginalised onto
  /// them, the last listed bit first in the key. A qubit (or bit) listed twice, and a state
  /// that projectors left empty (no_state_norm), are refused (ArgumentError), and so is a
  /// result that no run has filled.
  std::map<std::string, double> get_prob_dict(const std::vector<size_t>& qubits) const;
  /// The same as a list: entry o is the probability that qubits[k] reads bit k of o
  /// (all qubits of the state when the list is empty).
  std::vector<double> get_prob_list(const std::vector<size_t>& qubits) const;

 private:
  std::map<std::string, size_t> marginal_counts(const std::vector<size_t>& cbits, int line, const char* func) const;
  /// The qubits the state path of both readings reads, refusals first.
  std::vector<size_t> state_qubit_list(const std::vector<size_t>& qubits, const char* func) const;
  /// The state path of both readings over the qubits state_qubit_list gave.
  std::vector<double> state_distribution(const std::vector<size_t>& list, const char* func) const;
};

}  // namespace Tarvex3
