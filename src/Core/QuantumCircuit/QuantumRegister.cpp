/*
 * Names and fills qubit registers, and sizes the tables that are indexed by qubit number. A table
 * reaching index q needs q + 1 entries, and one helper does that sum so that its overflow is
 * refused in one place.
 */
#include "Core/QuantumCircuit/QuantumRegister.h"

#include "Core/Utilities/Validation.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "Core/Utilities/Error.h"

namespace Tarvex3 {

std::map<std::string, int> NameGenerator::counter_;
std::mutex NameGenerator::mutex_;

// Each prefix counts from 0: "q" gives q_0, then q_1. The lock covers both the map insertion and
// the increment, so two threads cannot draw the same number.
std::string NameGenerator::generate(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  int& next = counter_[prefix];
  const int k = next++;
  return prefix + "_" + std::to_string(k);
}

std::atomic<size_t>& QuantumRegister::next_instances_counter() {
  // A function-local static is ready even for a register constructed during static initialisation
  // elsewhere.
  static std::atomic<size_t> counter{0};
  return counter;
}

QuantumRegister::QuantumRegister(int size_, const std::string& name_, const std::vector<size_t>& qubits_) {
  // Must precede the casts below, which would turn -1 into a huge size.
  if (size_ < 0) TARVEX3_ARG_RUNTIME_ERROR("negative register size " << size_ << ".");
  if (!qubits_.empty() && qubits_.size() != static_cast<size_t>(size_))
    TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumRegister", 110, "QuantumRegister", "error number of qubits provided.");
  // Only unnamed registers advance the counter.
  name = name_.empty() ? "QuantumRegister" + std::to_string(next_instances_counter()++) : name_;
  size = static_cast<size_t>(size_);
  if (qubits_.empty()) {
    qubits.resize(size);
    for (size_t i = 0; i < size; ++i) qubits[i] = i;
  } else {
    qubits = qubits_;
  }
  preset = qubits;
  preset_size = size;
}

void QuantumRegister::Merger::add(const std::vector<size_t>& more) {
  for (size_t q : more) {
    const size_t bound = index_table_size(q);  // refused before q is listed
    // Size follows the highest index, not the count: adding {4, 2} to an empty register gives 5.
    if (m_distinct.add(q)) m_reg.size = std::max(m_reg.size, bound);
  }
}

void check_preset_qubits(size_t n, const char* who) {
  if (n > kMaxPresetQubits)
    throw std::invalid_argument(std::string(who) + ": qubit number " + std::to_string(n) + " exceeds the limit of " +
                                std::to_string(kMaxPresetQubits) + ".");
}

size_t checked_index_table_size(size_t largest, size_t element_size) {
  const size_t n = index_table_size(largest);
  require_allocatable(n, element_size, "table for qubit index " + std::to_string(largest));
  return n;
}

QubitNumbering::QubitNumbering(std::vector<size_t> qubits) {
  if (qubits.empty()) return;
  // Direct numbers while the table they need stays within twice the qubits given: no
  // sorting then, the common case of every DAG build.
  constexpr size_t kSlack = 64;
  const size_t largest = *std::max_element(qubits.begin(), qubits.end());
  // For {0, 100} the bound is 2 * 2 + 64 = 68, so the list is sorted and the size is 2; {0, 5}
  // stays direct with size 6.
  if (largest < 2 * qubits.size() + kSlack) {
    m_size = largest + 1;
    return;
  }
  // unique drops only adjacent repeats, so the sort has to come first.
  std::sort(qubits.begin(), qubits.end());
  qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
  m_direct = false;
  m_size = qubits.size();
  m_sorted = std::move(qubits);
}

size_t index_table_size(size_t largest) {
  // Adding one to the maximum would wrap to 0 and give an empty table.
  if (largest == std::numeric_limits<size_t>::max())
    throw std::length_error("index " + std::to_string(largest) + " is too large to be counted.");
  return largest + 1;
}

}  // namespace Tarvex3
