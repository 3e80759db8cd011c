#pragma once
// Pre-translation of a circuit DAG into a fixed set of 26 gate kinds through the
// standard rewrite rules, in ten parallel chunks for large circuits.
#include <cstddef>
#include <vector>

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/EquivalenceLibrary.h"

namespace Tarvex3 {

/// CU, CZ, CP, ORACLE, CNOT, TOFFOLI, H, I, RX, RY, RZ, U1, U2, U3, U4, X, X1, Y, Y1, Z,
/// Z1, S, P, T, Measure, BARRIER.
const std::vector<GateType>& pre_handle_basis();

/// What the chunks share: the chains (read only), one output list per chunk (chunk k
/// writes only list k) and the DAG (touched only on the calling thread).
struct PreHandleContext {
  const RuleChains& chains;
  std::vector<std::vector<QGate>>& outputs;
  DAGQCircuit& dag;
};

/// Translates the gates in order: kinds of the basis are copied, the others replaced by
/// their chain's output carrying the source's controls (with the phase the rule leaves
/// out restored on the controls) and, for a daggered source, inverted. With `parallel`
/// the outputs go to list k, otherwise straight into the DAG as new nodes.
void pre_handle_chunk(PreHandleContext& context, const std::vector<QGate>& gates, bool parallel, size_t k);

/// Rewrites every node of the DAG into the basis above, in place. The nodes come back
/// renumbered 0..N-1 in order, without edges (ready for build()). Up to 2000 gates run
/// on the calling thread, more in ten chunks. A kind without a path into the basis
/// throws before the DAG changes.
void pre_handle(DAGQCircuit& circuit);

}  // namespace Tarvex3
