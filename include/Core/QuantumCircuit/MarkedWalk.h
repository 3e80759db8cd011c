#pragma once
// A walk over a circuit's operations as its marks make them, shared by flattening and
// the NuvrelIR writer: each gate comes out with the controls and the dagger of every
// circuit it lies in (a barrier, ECHO, IDLE or Measure gate, no gate on the state, with
// none of their controls), and nothing above a gate is copied. Pushing a level's controls
// into copies of the circuits below it, level after level, made nested control() circuits
// quadratic in their depth (every level held the controls of all those above) and
// checking each control against every level's qubits cubic.
//
// What marks give the operations: control marks are made with growing counts, and a
// later mark's controls are a suffix of every earlier mark's (a control goes into every
// mark that exists), so an operation takes the controls of the first mark that covers
// it. A circuit daggered from outside has its operations reversed and every dagger flag
// flipped, each operation keeping the controls of the marks that cover it, as
// dagger_in_place leaves them.
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {

class MarkedWalk {
 public:
  /// With `recheck_controls`, every control a mark gives a nested circuit is checked
  /// against its qubits again (each was checked when it was added): a renumbering may
  /// have sent one onto a qubit of a nested circuit since.
  explicit MarkedWalk(bool recheck_controls = false) : m_recheck_controls(recheck_controls) {}
  virtual ~MarkedWalk() = default;

  /// Visits the operations of `circuit` in the order its marks give them, daggered from
  /// outside when `daggered`. Every operation takes its controls before a nested circuit
  /// is visited, so a refusal is the first one that applying the marks meets: a control
  /// among a nested circuit's qubits ("You have set an illegal control qubit {}."), one
  /// that a gate targets (std::invalid_argument).
  void walk(const QCircuit& circuit, bool daggered);

  /// True when the marks of `circuit` (daggered from outside when `daggered_outside`,
  /// given any controls from outside) treat all its operations alike: the same controls,
  /// and each daggered, in `daggered`, or none.
  static bool marks_alike(const QCircuit& circuit, bool daggered_outside, bool& daggered);

 protected:
  /// A gate with every control and the dagger of the circuits around it.
  virtual void visit_gate(QGate&& gate) = 0;
  /// A nested circuit, daggered from outside when `daggered`; inherited_controls() are
  /// the controls it takes from the circuits around it besides its own. Walked by default.
  virtual void visit_circuit(const QCircuit& circuit, bool daggered) { walk(circuit, daggered); }

  bool inherits_controls() const { return !m_inherited.empty(); }
  /// Innermost circuit first.
  std::vector<size_t> inherited_controls() const;

 private:
  bool m_recheck_controls;
  // Controls that the circuits being walked took from the circuits around them, outermost
  // first; the controls taken at the k-th of the levels that took any begin at
  // m_segments[k].
  std::vector<size_t> m_inherited;
  std::vector<size_t> m_segments;
};

}  // namespace Tarvex3
