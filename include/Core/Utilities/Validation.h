#pragma once
// Checks for values that enter the core from users: finite numbers, unitary and
// power-of-two shaped matrices, normalised amplitude lists, and allocations sized from
// a qubit index or a count, refused before they are tried. Each throws with a message
// naming what was wrong: std::invalid_argument for bad values, MemoryLimitError (a
// std::bad_alloc) for sizes that cannot be allocated.
#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace Tarvex3 {

/// The machine's physical memory in bytes (0 when it cannot be read).
size_t physical_memory_bytes();

/// "1.5 GiB"-style text of a byte count.
std::string format_bytes(long double bytes);

/// Refuses (MemoryLimitError) an allocation of `count` elements of `element_size`
/// bytes that overflows size_t or exceeds the machine's physical memory; `what` names
/// the table in the message.
void require_allocatable(size_t count, size_t element_size, const std::string& what);

/// Refuses (MemoryLimitError) a state vector over `qubits` qubits (qubits 0..qubits-1)
/// with amplitudes of `amplitude_size` bytes that cannot fit in physical memory. The
/// message names the qubit count and the memory it needs.
void require_state_fits(size_t qubits, size_t amplitude_size);

/// Refuses (MemoryLimitError) a call that holds `bytes` at its peak, more than physical
/// memory: "<call> needs <bytes> (<parts>), more than the machine's physical memory (...)",
/// `call` naming it with its size ("a run of 29 qubits") and `parts` saying what holds the
/// bytes ("16.0 GiB for its state, ...").
void require_memory_fits(const std::string& call, long double bytes, const std::string& parts);

/// require_memory_fits for a run on a state of `qubits` qubits.
void require_run_fits(size_t qubits, long double bytes, const std::string& parts);

/// What an init_state of `qubits` qubits holds at its peak: copies of 2^qubits amplitudes,
/// each of `amplitude_size` bytes and held for `what` ("the amplitudes given").
struct AmplitudeCopy {
  size_t amplitude_size;
  const char* what;
};
/// Refuses (MemoryLimitError) an init_state whose copies cannot fit in physical memory:
/// "init_state of 29 qubits needs 24.0 GiB (8.0 GiB for the amplitudes given, ...)".
/// The caller has passed require_state_fits for the state itself.
void require_init_state_fits(size_t qubits, std::initializer_list<AmplitudeCopy> copies);

/// Refuses (std::invalid_argument) a NaN or infinite value; `what` names it.
void require_finite(double value, const std::string& what);
/// The text require_finite refuses `value` with, or "" when it is finite: for a check whose
/// caller reports the failure itself.
std::string non_finite_message(double value, const std::string& what);
void require_finite(std::complex<double> value, const std::string& what);
void require_finite(const std::vector<double>& values, const std::string& what);
void require_finite(const std::vector<std::complex<double>>& values, const std::string& what);
void require_finite(const Eigen::MatrixXcd& m, const std::string& what);

/// Largest |(M^H M - I)_ij|; infinity when M has a non-finite entry.
double orthonormality_defect(const Eigen::MatrixXcd& m);
double orthonormality_defect(const Eigen::Matrix2cd& m);
double orthonormality_defect(const Eigen::Matrix4cd& m);

/// True when m is square and U^dagger U is the identity within `tol` in every entry
/// (never for a matrix with a non-finite entry).
bool is_unitary(const Eigen::MatrixXcd& m, double tol = 1e-6);

/// True when a and b have one shape, are finite, and differ by at most `tol` in modulus
/// in every entry.
bool matrices_close(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b, double tol);

/// Refuses (std::invalid_argument) a matrix that is not 2^qubits x 2^qubits, not finite,
/// or not unitary within 1e-6. `what` names the matrix ("oracle matrix").
void require_unitary_on(const Eigen::MatrixXcd& m, size_t qubits, const std::string& what);

/// log2 of `n` when it is a power of two of at least 2, else std::invalid_argument.
size_t require_power_of_two_length(size_t n, const std::string& what);

/// Refuses (std::invalid_argument) amplitudes whose length is not a power of two of at
/// least 2, that are not finite, or whose norm is not 1 within 1e-6; returns the qubit count.
/// Reads them where they are: a caller's large array is not copied to be checked.
size_t require_state_vector(std::span<const std::complex<double>> amplitudes, const std::string& what);
inline size_t require_state_vector(const std::vector<std::complex<double>>& amplitudes, const std::string& what) {
  return require_state_vector(std::span(amplitudes), what);
}

/// True when every row has two finite, non-negative entries summing to 1 within 1e-6.
bool rows_are_distributions(const std::vector<std::vector<double>>& rows);

/// Refuses (std::invalid_argument) a read-out matrix that is not 2x2 and row-stochastic:
/// row b is the distribution of the recorded value when the outcome is b.
void require_read_out_matrix(const std::vector<std::vector<double>>& probs);

/// Position of the first entry that repeats an earlier one, list.size() when none does.
size_t first_repeat(const std::vector<size_t>& list);
/// Refuses (std::invalid_argument) a qubit that appears twice in the list.
void require_distinct_qubits(const std::vector<size_t>& qubits, const std::string& what);
/// The text require_distinct_qubits refuses the list with, or "" when no qubit repeats.
std::string repeated_qubit_message(const std::vector<size_t>& qubits, const std::string& what);
/// The one check of every control call, on gates and circuits, value and in-place forms:
/// refuses (std::invalid_argument) a control listed twice ("controls: qubit 1 appears more
/// than once") and one of the qubits `targets` the controlled object acts on ("qubit 0 is
/// both a target and a control").
void require_valid_controls(const std::vector<size_t>& targets, const std::vector<size_t>& controls);

}  // namespace Tarvex3
