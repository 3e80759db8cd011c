#pragma once
// Rewrites that keep what a program's measurements read, though not its unmeasured state:
// the program entries of the transpiler make them at level 2 (Transpiler.cpp says when).
#include "Transpiler/DAGQCircuit.h"

namespace Tarvex3 {

/// Whether the gate is a SWAP of two targets without controls.
bool is_plain_swap(const QGate& gate);

/// Whether the gate is a unitary on one or two qubits (controls counted) whose matrix is
/// diagonal, every entry off the diagonal exactly zero: RZ, Z, S, T, P, U1, CZ, CP, RZZ, a
/// diagonal ORACLE and the like.
bool is_diagonal_gate(const QGate& gate);

/// Removes every plain SWAP and renames the qubits of every later gate and Measure gate as
/// the SWAP would have moved their states, as routing's own SWAPs become relabellings: each
/// measurement reads the same state into the same bit, and an unmeasured state ends on the
/// qubit the SWAPs would have left elsewhere. Leaves the DAG without edges; returns whether
/// it removed anything.
bool relabel_swaps(DAGQCircuit& dag);

/// Removes every diagonal gate (is_diagonal_gate) each of whose qubits is measured next,
/// with no gate, barrier or other operation between; one removed makes the gate before it
/// a candidate too. Measured in the computational basis, such a gate only multiplies each
/// outcome's branch by a phase, so the counts, and the state after the measurements up to
/// a global phase, stay as they were. Leaves the DAG without edges; returns whether it
/// removed anything.
bool drop_diagonals_before_measurements(DAGQCircuit& dag);

}  // namespace Tarvex3
