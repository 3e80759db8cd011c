#pragma once
// The transpiler's first pass: every gate on three or more qubits (controls counted)
// becomes gates on one and two qubits; barriers stay.
#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

/// Rewrites the DAG in one batch after every replacement is known: a failing gate
/// leaves the DAG unchanged. A projector on three or more qubits is refused with
/// std::invalid_argument naming it. `exact` (the simulator's form) keeps every gate on
/// three or more qubits as it is: the simulator applies one with a single kernel, exactly
/// and for less than its unrolled gates would cost.
void unroll_quantum_circuit(DAGQCircuit& circuit, bool exact = false);
/// With a chip at level 2 (`chip` not null, its graph not empty), a multi-controlled
/// phase or X takes whichever of its forms routes to fewer CNOTs on that chip.
void unroll_quantum_circuit(DAGQCircuit& circuit, bool exact, const TranspilationParameter* chip);
/// Plain-circuit form: a copy of the circuit (name kept, marks dropped) whose gates act
/// on at most two qubits, barriers aside. Projectors are refused as above.
QCircuit unroll_quantum_circuit(const QCircuit& circuit);

class InitPass : public TranspilationPass {
 public:
  InitPass(const std::string& name, int level) : TranspilationPass(name, level) {}
  void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

}  // namespace Tarvex3
