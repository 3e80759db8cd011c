#include "Core/Noise/NoiseModel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "Core/Noise/NoiseUtils.h"
#include "Core/Utilities/Containers.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"
#include "Core/Utilities/Tools/Utils.h"

namespace Tarvex3 {

namespace {

// Sorted union of the caller's qubits and the kind's current list (created if absent).
std::vector<size_t>& merge_into(std::map<GateType, std::vector<size_t>>& lists, GateType type,
                                const std::vector<size_t>& qubits) {
  auto& list = lists[type];
  list.insert(list.end(), qubits.begin(), qubits.end());
  NoiseUtils::unique_vector(list);
  return list;
}

// A gate kind takes errors of its own width: found out when the error is added rather
// than at run time, when the first noisy gate is written.
void require_error_fits(GateType type, const QuantumError& error) {
  if (is_single_gate(type) && error.m_qubit_num != 1)
    throw std::invalid_argument("a one-qubit gate kind takes a one-qubit error, got a " +
                                std::to_string(error.m_qubit_num) + "-qubit error");
  if (is_double_gate(type) && error.m_qubit_num != 1 && error.m_qubit_num != 2)
    throw std::invalid_argument("a two-qubit gate kind takes a one- or two-qubit error, got a " +
                                std::to_string(error.m_qubit_num) + "-qubit error");
}

}  // namespace

bool NoiseModel::is_enabled() const {
  return !m_single_tuples.empty() || !m_double_tuples.empty() || !m_read_out_errors.empty();
}

// Every refusal of adding `error` to `type`, before anything changes: a refused call
// leaves the model as it was, also when it names several kinds.
void NoiseModel::check_addable(const QuantumError& error, GateType type, const std::vector<size_t>& qubits) {
  if (!is_single_gate(type) && !is_double_gate(type))
    TARVEX3_ARG_RUNTIME_ERROR_AT(source_tag(__FILE__).c_str(), __LINE__, "add_quantum_error",
                                 "add_quantum_error gate type error.");
  if (is_double_gate(type) && qubits.size() == 1) throw ArgumentError("double gate error at least 2 qubits.");
  require_error_fits(type, error);
}

void NoiseModel::add_quantum_error(const QuantumError& error, GateType type, std::vector<size_t> qubits) {
  check_addable(error, type, qubits);
  add_checked(error, type, qubits);
}

void NoiseModel::add_checked(const QuantumError& error, GateType type, const std::vector<size_t>& qubits) {
  if (is_single_gate(type)) {
    const auto merged = merge_into(m_single_qubits, type, qubits);
    set_single_gate_error(type, error, merged);
  } else if (qubits.empty()) {
    m_double_qubits[type].clear();
    set_double_gate_error(type, error, {});
  } else {
    const auto merged = merge_into(m_double_qubits, type, qubits);
    set_double_gate_error(type, error, merged);
  }
}

void NoiseModel::add_quantum_error(const QuantumError& error, std::vector<GateType> types, std::vector<size_t> qubits) {
  for (GateType type : types) check_addable(error, type, qubits);
  for (GateType type : types) add_checked(error, type, qubits);
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, GateType type) {
  add_quantum_error(error, type, std::vector<size_t>{});
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> types) {
  add_quantum_error(error, std::move(types), std::vector<size_t>{});
}

void NoiseModel::set_single_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits) {
  if (!is_single_gate(type)) throw ArgumentError("set qubits error");
  if (qubits.empty()) {
    update_error_tuple(type, -1, error);
    return;
  }
  for (size_t q : qubits) update_error_tuple(type, static_cast<int>(q), error);
}

void NoiseModel::set_double_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits) {
  if (!is_double_gate(type)) throw ArgumentError("set qubits error");
  if (qubits.empty()) {
    update_error_tuple(type, -1, -1, error);
    return;
  }
  std::set<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < qubits.size(); ++i)
    for (size_t j = i + 1; j < qubits.size(); ++j)
      pairs.emplace(std::min(qubits[i], qubits[j]), std::max(qubits[i], qubits[j]));
  for (const auto& [a, b] : pairs) update_error_tuple(type, static_cast<int>(a), static_cast<int>(b), error);
}

void NoiseModel::update_error_tuple(GateType type, int qubit, const QuantumError& error) {
  if (!is_single_gate(type)) throw ArgumentError("update quantum error tuple error");
  require_error_fits(type, error);
  for (auto& tuple : m_single_tuples) {
    // The wildcard joins the type's first tuple (through add_quantum_error alone that
    // is always the wildcard tuple itself).
    if (tuple.gate_type == type && (qubit == -1 || tuple.qubit == qubit)) {
      tuple.errors.push_back(error);
      return;
    }
  }
  m_single_tuples.push_back({type, qubit, {error}});
}

void NoiseModel::update_error_tuple(GateType type, int first, int second, const QuantumError& error) {
  if (!is_double_gate(type)) throw ArgumentError("update quantum error tuple error");
  require_error_fits(type, error);
  if (first == -1 && second == -1) {
    // Every pair tuple of the type so far gets the error; the walk ends at the wildcard.
    for (auto& tuple : m_double_tuples) {
      if (tuple.gate_type != type) continue;
      tuple.errors.push_back(error);
      if (tuple.first == -1 && tuple.second == -1) return;
    }
    m_double_tuples.push_back({type, -1, -1, {error}});
    return;
  }
  for (auto& tuple : m_double_tuples) {
    if (tuple.gate_type == type && tuple.first == first && tuple.second == second) {
      tuple.errors.push_back(error);
      return;
    }
  }
  m_double_tuples.push_back({type, first, second, {error}});
}

bool NoiseModel::check(GateType type, std::vector<size_t> qubits) const {
  if (is_single_gate(type)) {
    auto it = m_single_qubits.find(type);
    if (it == m_single_qubits.end() || qubits.empty()) return false;
    return it->second.empty() || contains(it->second, qubits[0]);
  }
  auto it = m_double_qubits.find(type);
  if (it == m_double_qubits.end() || qubits.size() < 2) return false;
  return it->second.empty() || (contains(it->second, qubits[0]) && contains(it->second, qubits[1]));
}

std::vector<QuantumError> NoiseModel::get_quantum_error(GateType type, const std::vector<size_t>& qubits) const {
  if (is_single_gate(type)) {
    if (qubits.empty()) throw ArgumentError("get_quantum_error: a one-qubit gate kind needs one qubit.");
    for (const auto& tuple : m_single_tuples)
      if (tuple.gate_type == type && (tuple.qubit == -1 || tuple.qubit == static_cast<int>(qubits[0])))
        return tuple.errors;
    throw ArgumentError("get_quantum_error");
  }
  if (qubits.size() < 2) throw ArgumentError("get_quantum_error: a two-qubit gate kind needs two qubits.");
  const int lo = static_cast<int>(std::min(qubits[0], qubits[1]));
  const int hi = static_cast<int>(std::max(qubits[0], qubits[1]));
  for (const auto& tuple : m_double_tuples) {
    if (tuple.gate_type != type) continue;
    if ((tuple.first == -1 && tuple.second == -1) || (tuple.first == lo && tuple.second == hi)) return tuple.errors;
  }
  throw ArgumentError("get_quantum_error");
}

void NoiseModel::add_read_out_error(const ReadOutMatrix& probs, int qubit) {
  if (probs.size() != 2) TARVEX3_ARG_RUNTIME_ERROR("add_read_out_error arg error.");
  // Each row is the distribution of the recorded value for one outcome.
  if (!rows_are_distributions(probs)) TARVEX3_ARG_RUNTIME_ERROR("single qubit read out arg error.");
  m_read_out_errors[qubit] = probs;
}

void NoiseModel::add_all_qubit_read_out_error(const ReadOutMatrix& probs) { add_read_out_error(probs, -1); }

}  // namespace Tarvex3
