#pragma once
// The instruction list writes every measurement at its end, and a sampled run takes them
// all at its end, so neither has a place for a gate that acts on a qubit, as target or
// control, after that qubit's measurement.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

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

  /// Why `gate`, met after the measurements recorded here, keeps them from all being taken
  /// from the final state, as a sampled run takes them: it acts on a measured qubit, as
  /// target or control (with the enclosing circuits' `controls`), and `qubit` names the
  /// first such (controls first); or it is a projector, which after any measurement weighs
  /// the branches that measurement drew unequally, whatever qubits it acts on. The one
  /// test of both a run's choice to go shot by shot and the refusals of what an expectation
  /// value cannot read.
  struct Follower {
    enum Kind { kIndependent, kActsOnMeasured, kProjector } kind = kIndependent;
    size_t qubit = 0;
    explicit operator bool() const { return kind != kIndependent; }
  };
  Follower follows(const QGate& gate, const std::vector<size_t>& controls = {}) const;

 private:
  std::unordered_set<size_t> m_qubits;
};

}  // namespace Tarvex3
