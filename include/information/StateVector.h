#pragma once
// A pure state: 2^n amplitudes in a column vector over the qubits n-1 .. 0 (or a list
// given with the state), amplitude k belonging to basis index k.
#include <complex>
#include <map>
#include <vector>

#include "Core/Utilities/Arithmetic.h"
#include "information/Matrix.h"
#include "information/State.h"

namespace Tarvex3 {
class QCircuit;

namespace QuantumInformation {

class StateVector : public Matrix, public State {
 public:
  using amplitude = std::complex<double>;

  /// One qubit in |0>.
  StateVector();
  /// |0...0> over `qubits`.
  StateVector(std::vector<size_t> qubits, State::SystemType type);
  /// Amplitude k = data[k] over `qubits`; not normalised.
  StateVector(std::vector<size_t> qubits, std::map<size_t, amplitude> data, State::SystemType type);
  StateVector(std::vector<size_t> qubits, std::vector<amplitude> data, State::SystemType type);
  /// ceil(log2(largest key + 1)) qubits, normalised.
  explicit StateVector(std::map<size_t, amplitude> data);
  /// ceil(log2(size)) qubits, zero-padded, normalised.
  explicit StateVector(std::vector<amplitude> data);
  explicit StateVector(const Eigen::VectorXcd& data);
  /// |0...0> on n qubits.
  explicit StateVector(size_t n);

  void repair_dim() override;
  Matrix to_matrix() const override { return Matrix(*this); }
  /// ψ·ψ†, kind SQUARE.
  Matrix get_density_matrix() const override;
  int state_type() const override { return 1; }

  /// (Σ|ψ_k|²)², tr(ρ²) of ρ = ψ·ψ†.
  std::complex<double> purity() const;
  /// Norm 1 within 1e-4.
  bool is_valid() const;
  StateVector normalize() const;
  StateVector& update_by_normalize();
  /// The state run through the circuit: its qubit q is bit q of an amplitude's index,
  /// and the qubits it does not name are left alone (an empty circuit leaves the state).
  /// A circuit wider than the state, or holding a Measure gate, is refused
  /// (std::invalid_argument, UnitaryView). After a circuit holding projectors the state is
  /// normalised, and one that they left empty is refused (std::invalid_argument).
  StateVector evolve(const QCircuit& circuit) const;
  /// The same in place; a refused call leaves the state as it was.
  StateVector& update_by_evolve(const QCircuit& circuit);
  /// The joint state on this state's qubits (more significant) followed by other's.
  StateVector tensor_on_left(const StateVector& other) const;
  bool is_equal_with(const StateVector& other) const;

 private:
  void init_amplitudes(size_t qubit_count);
  friend class StateVectorEvolution;
};

/// A state vector's evolution in two steps, for a caller that must copy the state where
/// it cannot change meanwhile and run the circuit where it may (the Python module copies
/// with the GIL held and runs without it): the constructor copies the qubits and the
/// amplitudes, apply() runs the simulator's kernels on that copy where it lies, and the
/// result is the copy itself. StateVector::evolve and update_by_evolve are these steps,
/// `entry` naming the call in refusals.
class StateVectorEvolution {
 public:
  StateVectorEvolution(const StateVector& state, const char* entry);
  /// Runs the circuit on the amplitudes, with evolve's refusals and normalisation; a
  /// refused circuit leaves them as they were, an interrupted one part-way.
  void apply(const QCircuit& circuit);
  /// The evolved state, on the qubits and with the system type of the one copied.
  StateVector result() &&;

 private:
  StateVector m_state;
  const char* m_entry;
};

/// n-1, ..., 0.
std::vector<size_t> descending_qubits(size_t n);
/// 2^n for a qubit count whose space can be held; refuses n >= 64 and shapes beyond
/// the matrix limit (MemoryError) before anything is allocated.
size_t checked_state_dim(size_t n, bool square);
/// n-1, ..., 0 once checked_state_dim accepts n: a count that cannot be held is refused
/// under its own number, before a list of that many qubits is built.
std::vector<size_t> checked_state_qubits(size_t n, bool square);

}  // namespace QuantumInformation
}  // namespace Tarvex3
