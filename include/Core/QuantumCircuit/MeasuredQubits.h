#pragma once
// The instruction list writes every measurement at its end, and a sampled run takes them
// all at its end, so neither has a place for a gate that acts on a qubit, as target or
// control, after that qubit's measurement.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

/// Collects the measured qubits of an operation sequence in order and refuses a gate that
/// then acts on one of them; a barrier only lines up time and passes.
class MeasuredQubits {
 public:
  void measured(size_t qubit) { m_qubits.insert(qubit); }
  /// The first of the gate's qubits (controls, then targets) already measured; none for a barrier.
  std::optional<size_t> first_measured(const QGate& gate) const;
  /// Whether `qubit` was measured.
  bool holds(size_t qubit) const { return m_qubits.count(qubit) != 0; }
  bool empty() const { return m_qubits.empty(); }
  void clear() { m_qubits.clear(); }
  /// Throws ArgumentError, `who` leading its message, naming the first measured qubit of the gate.
  void check(const QGate& gate, const std::string& who) const;

 private:
  std::unordered_set<size_t> m_qubits;
};

}  // namespace Tarvex3
