#pragma once
// Exact decompositions of multi-controlled one-qubit gates into one- and two-qubit
// gates, without extra qubits (the V-chain borrows qubits and restores them).
// Every result is exact, global phase included; a daggered input gate gives the
// inverse sequence (mc_su2_decomposition leaves that to its callers).
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {

/// X on `target` controlled by `controls`; reads only the dagger flag of `gate`.
std::vector<QGate> mcx_decomposition(const QGate& gate, const std::vector<size_t>& controls, size_t target);
/// The 31-gate triply controlled X: qubits = three controls, then the target.
QCircuit c3x_decomposition(const std::vector<size_t>& qubits);
/// n-controlled X with n - 2 borrowed ancillas in any state (restored); 20 n - 12 gates.
QCircuit mcx_vchain_decomposition(int num_controls, const std::vector<size_t>& controls,
                                  const std::vector<size_t>& ancillas, size_t target);
/// Controlled RX, RY, RZ or a determinant-one matrix with one real diagonal.
std::vector<QGate> mc_su2_decomposition(const QGate& gate, int num_controls, const std::vector<size_t>& controls,
                                        size_t target);
/// Controlled phase P(lambda) as a cascade of controlled RZ rotations.
std::vector<QGate> mc_phase_decomposition(const QGate& gate, const std::vector<size_t>& controls, size_t target);
/// Any controlled one-qubit gate (one target), from its Z-Y-Z Euler angles.
std::vector<QGate> mc_unitary_decomposition(const QGate& gate, const std::vector<size_t>& controls, size_t target);

/// m on `target` under `controls` as singly controlled roots of m around a ladder of
/// controlled RX rotations: 4k(k - 1) CNOTs for k controls, exact with the phase. From
/// seven controls (six for a general m) the cheapest form, and the forms above take it
/// there; below, it has more CNOTs than they do but spreads them over many pairs, which
/// routing on a sparse chip may pay less for.
std::vector<QGate> mc_root_ladder_decomposition(const Eigen::Matrix2cd& m, const std::vector<size_t>& controls,
                                                size_t target);

/// SWAP of a and b controlled by c (at least one control), exact: CNOT(b, a), the X on b
/// controlled by c and a, CNOT(b, a).
std::vector<QGate> controlled_swap(const std::vector<size_t>& c, size_t a, size_t b);
/// The CNOTs a gate list needs: one per CNOT, two per other two-qubit gate.
size_t two_qubit_cost(const std::vector<QGate>& gates);

/// Toggles every gate's dagger flag and reverses the list.
void reverse_with_dagger(std::vector<QGate>& gates);

}  // namespace Tarvex3
