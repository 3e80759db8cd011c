#include "Core/QuantumMachine/QResult.h"

#include <algorithm>
#include <stdexcept>

#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Tools/Utils.h"

namespace Tarvex3 {

namespace {
// A distribution over more outcomes than this cannot be a useful list (2^32 doubles
// is already 32 GiB); refuse it instead of exhausting memory.
constexpr size_t max_list_qubits = 32;

// A table over `m` listed entries, refused (std::length_error) past max_list_qubits.
void require_listable(size_t m, const char* what, const char* func) {
  if (m > max_list_qubits)
    throw std::length_error(std::string(func) + ": " + std::to_string(m) + " " + what + " are too many to list");
}

size_t state_qubits(size_t amplitudes) {
  size_t n = 0;
  while ((size_t(2) << n) <= amplitudes) ++n;
  return amplitudes ? n : 0;
}
}  // namespace

void QResult::record_shot() { record_shots(1); }

void QResult::record_shots(size_t count) { record_key(key(), count); }

void QResult::record_key(const std::string& key, size_t count) {
  // A shot that recorded no classical bit has no outcome to count: a run of a program that
  // measures nothing records no shots, shot by shot as when sampled, and its distribution
  // is read from the final state.
  if (key.empty()) return;
  shots += count;
  counts[key] += count;
}

std::string QResult::key() const {
  std::string out;
  out.reserve(cbit_values.size());
  for (auto it = cbit_values.rbegin(); it != cbit_values.rend(); ++it) out += it->second ? '1' : '0';
  return out;
}

size_t QResult::count_entry_bytes(size_t width) {
  // The hash node (the key, its count, the link and the cached hash) behind the
  // allocator's word, and a bucket or two; a key longer than the string holds in place has
  // its characters apart, behind another word, in blocks of 16 bytes.
  constexpr size_t word = sizeof(void*);
  size_t bytes = sizeof(std::string) + sizeof(size_t) + 2 * word + word + 2 * word;
  if (width > std::string().capacity()) bytes += (width + 1 + word + 15) / 16 * 16;
  return bytes;
}

std::vector<double> QResult::state_distribution(const std::vector<size_t>& list, const char* func) const {
  return outcome_distribution(
      list, func, "qubit",
      [&] {
        require_listable(list.size(), "qubits", func);
        std::vector<double> table(size_t(1) << list.size(), 0.0);
        add_outcome_probabilities(state.data(), state.size(), list, table.data());
        return table;
      },
      no_state_norm);
}

std::vector<size_t> QResult::state_qubit_list(const std::vector<size_t>& qubits, const char* func) const {
  if (state.empty()) {
    // A run that starts sets the qubit list before its first pass; a run of no qubits
    // still leaves the one amplitude of the state of none.
    if (qubit_indices.empty()) refuse_reading_before_run(func);
    if (state_on_chain)
      TARVEX3_ARG_RUNTIME_ERROR(func << ": the result holds no amplitudes (MPSQVM keeps them for at most 16 qubits: "
                                        "read its chain with pmeasure)");
    TARVEX3_ARG_RUNTIME_ERROR(func << ": the result holds no amplitudes: the run that made it did not finish");
  }
  return reading_qubits(qubits, state_qubits(state.size()), func);
}

std::map<std::string, size_t> QResult::marginal_counts(const std::vector<size_t>& cbits, int line,
                                                       const char* func) const {
  // Key character i from the right belongs to the i-th smallest recorded classical bit.
  std::vector<size_t> recorded;
  for (const auto& kv : cbit_values) recorded.push_back(kv.first);
  std::vector<size_t> position(cbits.size());
  for (size_t k = 0; k < cbits.size(); ++k) {
    const auto it = std::lower_bound(recorded.begin(), recorded.end(), cbits[k]);
    if (it == recorded.end() || *it != cbits[k]) {
      // Counts are keyed by classical bits: name the number and the bits there are.
      std::string bits;
      for (size_t b : recorded) bits += (bits.empty() ? "" : ", ") + std::to_string(b);
      TARVEX3_ARG_RUNTIME_ERROR_AT("QResult", line, func,
                                   "qubits_list arg error.: " << func << ": " << cbits[k]
                                       << " names no classical bit the run recorded; a result of counts is read by "
                                          "classical bits, and this one recorded "
                                       << (bits.empty() ? std::string("none") : bits));
    }
    position[k] = static_cast<size_t>(it - recorded.begin());
  }
  for (const auto& kv : counts)
    if (kv.first.size() != recorded.size())
      TARVEX3_ARG_RUNTIME_ERROR_AT("QResult", line, func,
                                   "qubits_list arg error.: " << func << ": the count key '" << kv.first << "' has "
                                       << kv.first.size() << " bits where the run recorded " << recorded.size());
  std::map<std::string, size_t> out;
  const size_t width = recorded.size(), m = cbits.size();
  for (const auto& [key, c] : counts) {
    std::string marginal(m, '0');
    for (size_t k = 0; k < m; ++k) marginal[m - 1 - k] = key[width - 1 - position[k]];
    out[marginal] += c;
  }
  return out;
}

std::map<std::string, double> QResult::get_prob_dict(const std::vector<size_t>& qubits) const {
  if (!counts.empty()) {
    return outcome_distribution(qubits, "get_prob_dict", "classical bit", [&] {
      std::map<std::string, double> out;
      if (qubits.empty()) {
        for (const auto& [key, c] : counts) out[key] = double(c);
      } else {
        for (const auto& [key, c] : marginal_counts(qubits, __LINE__, "get_prob_dict")) out[key] = double(c);
      }
      return out;
    });
  }
  const std::vector<size_t> list = state_qubit_list(qubits, "get_prob_dict");
  const std::vector<double> table = state_distribution(list, "get_prob_dict");
  std::map<std::string, double> out;
  for (size_t o = 0; o < table.size(); ++o) out.emplace(Utils::convert_uinteger_to_binary(o, list.size()), table[o]);
  return out;
}

std::vector<double> QResult::get_prob_list(const std::vector<size_t>& qubits) const {
  if (!counts.empty()) {
    return outcome_distribution(qubits, "get_prob_list", "classical bit", [&] {
      if (!qubits.empty()) {
        require_listable(qubits.size(), "classical bits", "get_prob_list");
        std::vector<double> out(size_t(1) << qubits.size(), 0.0);
        for (const auto& [key, c] : marginal_counts(qubits, __LINE__, "get_prob_list"))
          out[std::stoull(key, nullptr, 2)] += double(c);
        return out;
      }
      // Keys can differ in length when shots recorded different classical bits:
      // size by the longest so that every key has its entry. Keys of different lengths
      // can read as one number ("1" and "01"), so their frequencies add up.
      size_t m = 0;
      for (const auto& kv : counts) m = std::max(m, kv.first.size());
      require_listable(m, "classical bits", "get_prob_list");
      std::vector<double> out(size_t(1) << m, 0.0);
      // Shots that recorded no classical bit (the empty key) are the one outcome over zero bits.
      for (const auto& [key, c] : counts) out[key.empty() ? 0 : std::stoull(key, nullptr, 2)] += double(c);
      return out;
    });
  }
  return state_distribution(state_qubit_list(qubits, "get_prob_list"), "get_prob_list");
}

}  // namespace Tarvex3
