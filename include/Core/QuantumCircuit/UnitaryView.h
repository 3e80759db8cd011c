#pragma once
// A circuit read as one unitary. Every call that takes a circuit for its matrix (the
// expectation values over a circuit, evolve of the simulators and of the
// quantum-information states, Unitary, QCircuit::matrix) reads it through this view, so
// what the view refuses, all of them refuse.
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {

class UnitaryView {
 public:
  /// Refuses a circuit holding a Measure gate at any depth, which has no matrix, with the
  /// program paths' std::invalid_argument ("<entry>: a Measure gate on qubit q would
  /// measure nothing in a program; ..."). The circuit must outlive the view.
  UnitaryView(const QCircuit& circuit, const char* entry);
  /// The same, over the qubits 0 .. width-1 a caller's state holds: the identity on those
  /// the circuit leaves alone. A circuit naming a qubit at or past `width` is refused with
  /// std::invalid_argument "<entry>: the circuit spans s qubits (0 to s-1), wider than the
  /// state's w".
  UnitaryView(const QCircuit& circuit, size_t width, const char* entry);

  const QCircuit& circuit() const { return m_circuit; }
  /// The circuit's qubits, as QCircuit::qubits lists them.
  const std::vector<size_t>& qubits() const { return m_qubits; }
  /// One more than the largest qubit the circuit names (0 when it names none): its own
  /// matrix acts on the qubits 0 .. span-1.
  size_t span() const { return m_span; }
  /// The qubits 0 .. width-1 the view acts on: the caller's width, else span().
  size_t width() const { return m_width; }

 private:
  const QCircuit& m_circuit;
  std::vector<size_t> m_qubits;
  size_t m_span = 0;
  size_t m_width = 0;
};

}  // namespace Tarvex3
