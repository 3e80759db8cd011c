#pragma once
// Pauli operators acting on state vectors: expectation values over programs, op|psi>,
// the operator's dense matrix and single-letter helpers.
#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "hamiltonian/Hamiltonian.h"

namespace Tarvex3 {

using StateVector_t = std::vector<std::complex<double>>;

/// Real part of <psi|op|psi> for the state `prog` prepares from |0...0>. Without an
/// enabled model the program's gates are simulated once and every term is read off the
/// state (`shots` is not used); with one, every non-identity term runs `shots` noisy shots
/// after basis-change gates and is read from the parity of the measured bits (a program
/// without measurements, at any depth of nesting, gets one per qubit, with a warning; a
/// term on a qubit that no measurement records is refused). The state is the one before
/// the program's measurements, which only mark the qubits read: a gate acting on a qubit
/// after its measurement is refused (std::invalid_argument), and so is a projector after
/// any measurement, which a run applies after drawing that measurement (the test that sends
/// a run shot by shot, MeasuredQubits::follows). A program holding projectors is valued in
/// the normalised state they leave (refused, std::invalid_argument, when they leave no
/// state by the one rule of NoState.h, on both paths).
/// `backend` is "CPU" or "GPU" (both run the CPU simulator); anything else is refused, as
/// are 0 shots under noise and programs with QIF/QWHILE nodes (one report line, then
/// ArgumentError under noise as CPUQVM::run gives it, std::invalid_argument without).
double expval_pauli_operator(const QProg& prog, const PauliOperator& op, size_t shots = 1000,
                             NoiseModel model = NoiseModel(), size_t used_threads = 4, std::string backend = "CPU");
double expval_hamiltonian(const QProg& prog, const Hamiltonian& hamiltonian, size_t shots = 1000,
                          NoiseModel model = NoiseModel(), size_t used_threads = 4, std::string backend = "CPU");
/// The same over the state a circuit prepares, the circuit read as one unitary
/// (UnitaryView): a Measure gate in it, which has no matrix, is refused.
double expval_pauli_operator(const QCircuit& circuit, const PauliOperator& op, size_t shots = 1000,
                             NoiseModel model = NoiseModel(), size_t used_threads = 4, std::string backend = "CPU");
double expval_hamiltonian(const QCircuit& circuit, const Hamiltonian& hamiltonian, size_t shots = 1000,
                          NoiseModel model = NoiseModel(), size_t used_threads = 4, std::string backend = "CPU");

/// The value expval_pauli_operator and expval_hamiltonian report, their refusals led by
/// `who`, the name of the call the user made.
double program_expectation(const QProg& prog, const PauliOperator& op, size_t shots, NoiseModel model,
                           const std::string& backend, const char* who);

/// Refuses (std::invalid_argument, `who` leading the message) a backend name other than
/// "CPU" and "GPU".
void require_expectation_backend(const std::string& backend, const char* who);

/// Re(c) times <psi|P|psi> times the whole complex `factor`; a term without factors gives
/// Re(c) times `factor` without reading the state. Every factor, X, Y and Z alike, must act
/// on a qubit of the state, as for evolve_state_by_pauli_operator (else std::out_of_range):
/// the state is taken as given, not widened.
std::complex<double> pauli_term_expectation(const StateVector_t& state, const HamiltonianPauli::PauliTerm& term,
                                            size_t used_threads, std::complex<double> factor);

/// out (resized to the state's length, earlier entries kept) += op|state>. The state
/// needs 2^n amplitudes, n >= 0 (std::invalid_argument otherwise, an empty one too); every
/// factor, X, Y and Z alike, must act on a qubit of the state, else std::out_of_range. On a
/// refusal `out` is left as it was.
void evolve_state_by_pauli_operator(const StateVector_t& state, const PauliOperator& op, StateVector_t& out);
/// What a factor on a qubit past the state means: refused, or a qubit in |0> that the
/// state leaves out (as the expectation values of a program read it).
enum class QubitsPast { kRefused, kInZero };
/// The same with the operator's Hermitian part, sum Re(c) P: the operator whose
/// expectation expval_pauli_operator reports, and so the one whose gradient that value has.
/// With QubitsPast::kInZero, a term on qubits past the state acts on the state with them
/// in |0> and is read back there: Z past the state is 1, X or Y past it drops the term,
/// and the state is never widened.
void evolve_state_by_hermitian_part(const StateVector_t& state, const PauliOperator& op, StateVector_t& out,
                                    QubitsPast past = QubitsPast::kRefused);
/// out += c * factor-scaled P|state> for one term (the full complex coefficient).
void apply_pauli_term(const StateVector_t& state, const HamiltonianPauli::PauliTerm& term, StateVector_t& out,
                      size_t used_threads, std::complex<double> factor);
/// The operator's dense matrix (transPauliOperatorToMatrix) times the state, with a dump
/// of the inputs on standard output.
StateVector_t evolve_state_by_pauli_operator_v1(const StateVector_t& state, const PauliOperator& op);

/// value *= (-i)^n.
void add_y_phase(uint64_t n, std::complex<double>& value);

/// Dense matrix over qubits 0..max_qbit_idx() holding, at (r, c), the sum of each
/// coefficient times entry (c, r) of its Pauli string's matrix: the transposed
/// orientation that undoes PauliOperator(matrix). Strings with an odd number of Y
/// letters come out negated (X0 Y1 gives minus the usual Kronecker matrix).
/// More than kMaxUnitaryQubits qubits are refused (std::length_error), as for a circuit's Unitary.
Eigen::MatrixXcd transPauliOperatorToMatrix(const PauliOperator& op);
/// What transPauliOperatorToMatrix reads of each term: its X/Y and Z/Y masks over the
/// operator's qubits and its coefficient times its Y phase.
struct PauliMaskWeight {
  uint64_t x, z;
  std::complex<double> weight;
};
/// The terms' masks and weights, refusing (as transPauliOperatorToMatrix does) an operator
/// on more than kMaxUnitaryQubits qubits: a few words per term, so that a caller may read
/// the operator, let it go and build the matrix from these alone.
std::vector<PauliMaskWeight> pauli_mask_weights(const PauliOperator& op);
/// The dense matrix of pauli_mask_weights over `qubits` qubits (the order of `entries` is
/// the order the terms are summed in).
Eigen::MatrixXcd pauli_weights_to_matrix(std::vector<PauliMaskWeight> entries, size_t qubits);

/// Renumbers qubit k as N-1-k in a 2^N x 2^N matrix, 1 <= N <= 8.
Eigen::MatrixXcd reverse_qbit_order(const Eigen::MatrixXcd& src);
Eigen::MatrixXd reverse_qbit_order(const Eigen::MatrixXd& src);

/// One Pauli letter applied in place to a state of n_qubits qubits (2^n_qubits amplitudes).
void X_evolove(std::vector<std::complex<double>>& state, const size_t& n_qubits, size_t qubit);
void Y_evolove(std::vector<std::complex<double>>& state, const size_t& n_qubits, size_t qubit);
void Z_evolove(std::vector<std::complex<double>>& state, const size_t& n_qubits, size_t qubit);

}  // namespace Tarvex3
