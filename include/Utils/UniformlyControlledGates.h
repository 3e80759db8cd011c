#pragma once
// Uniformly controlled gates (multiplexors): one-qubit unitaries, RZ and RY rotations
// selected by the value of k control qubits, and diagonal gates.
//
// Index convention: entry c belongs to the control value c = sum_m b_m 2^m, b_m the
// state of controls[m] (the first control is the least significant bit). A diagonal
// over qubits q_0..q_{k-1} has bit j of its index on q_j.
#include <Eigen/Dense>
#include <complex>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {

/// The 2^n Gray codes i ^ (i >> 1); n must lie in 0..30.
std::vector<int> _gray_code(int n);
/// (-1)^popcount(row & gray(col)).
int _matrix_M_entry(int row, int col);
/// Angles of the rotation ladder that realise the multiplexed angles `alpha`.
std::vector<double> _compute_theta(std::vector<double> alpha);

/// Demultiplexes the 2^k unitaries into the ladder's one-qubit matrices and the diagonal
/// the circuit must end with (over [target, controls...]).
void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& unitaries, std::vector<Eigen::MatrixXcd>& single_qubit_gates,
                 Eigen::VectorXcd& diagonal);

/// RZ(angles[c]) on the target when the controls hold c; 2^k angles, no global phase.
QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);
/// RY(angles[c]) on the target when the controls hold c; 2^k angles.
QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);
/// RY(angles[v]) built from X layers and multi-controlled RY gates; v reads the sorted
/// controls with the smallest qubit index as the most significant digit.
QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles);
/// diag(diagonal) over the first k qubits, up to the mean phase: 2^k entries of modulus 1
/// within the accepted defect, synthesised from their phases and checked.
QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diagonal);
/// The nested RZ ladders of diag(e^{i phases}) over the first log2(#phases) qubits, up
/// to the mean phase. With last_as_phase the last rotation is a P gate: the circuit is
/// then exact, global phase included, when every phase with the last qubit at 0 is 0.
QCircuit diagonal_ladders(const std::vector<size_t>& qubits, std::vector<double> phases, bool last_as_phase);
/// unitaries[c] (each replaced by its nearest unitary) on the target when the controls
/// hold c, up to a global phase; with up_to_diagonal the closing diagonal is left out.
/// The circuit is checked against the blocks before it is returned; `rebuilt`, when
/// given, receives the circuit's own blocks (without the left-out diagonal).
QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& unitaries,
                          bool up_to_diagonal, std::vector<Eigen::Matrix2cd>* rebuilt = nullptr);

/// The diagonal of a circuit of CNOTs and diagonal one-qubit gates over `qubits`
/// (entry x: qubits[j] holds bit j of x). Throws std::runtime_error for any other circuit.
std::vector<std::complex<double>> diagonal_of(const QCircuit& circuit, const std::vector<size_t>& qubits);
/// The 2x2 block per control value of a circuit made of one-qubit gates on `target`,
/// CNOTs from `controls` onto it and nested diagonal circuits over [target, controls...]:
/// the multiplexor it is. Throws std::runtime_error for any other circuit.
std::vector<Eigen::Matrix2cd> multiplexor_blocks(const QCircuit& circuit, const std::vector<size_t>& controls,
                                                 size_t target);

}  // namespace Tarvex3
