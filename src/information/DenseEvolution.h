#pragma once
// Applying a circuit to every row of a dense matrix at once: the unitary of a circuit
// and the evolution of a density matrix without one simulation per column.
#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {
namespace QuantumInformation {

/// m <- m U†, U the circuit's unitary over the qubits 0 .. log2(m.cols())-1, gates with
/// their controls, dagger flags and the circuit's marks applied. Returns false, leaving
/// m untouched, when some gate has no dense matrix here (the caller then simulates).
bool apply_circuit_adjoint_on_right(const QCircuit& circuit, Eigen::MatrixXcd& m);

/// m <- U m U†, U as above over the qubits 0 .. log2(m.cols())-1, for a square m. Returns
/// false, leaving m untouched, when some gate has no dense matrix here.
bool conjugate_by_circuit(const QCircuit& circuit, Eigen::MatrixXcd& m);

/// The matrix of `gates`, run in order, over `qubits` (qubits[k] is bit k of its index).
/// Returns false, leaving `out` untouched, when a gate acts outside `qubits` or has no
/// dense matrix here.
bool gates_matrix_on(const std::vector<QGate>& gates, const std::vector<size_t>& qubits, Eigen::MatrixXcd& out);

}  // namespace QuantumInformation
}  // namespace Tarvex3
