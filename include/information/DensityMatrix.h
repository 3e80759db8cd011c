#pragma once
// A mixed state ρ: 2^n x 2^n over the qubits n-1 .. 0 (or a list given with it).
// Constructors that take elements from outside check trace 1 and no negative eigenvalue.
#include <complex>
#include <map>
#include <vector>

#include "information/Matrix.h"
#include "information/State.h"

namespace Tarvex3 {
class QCircuit;

namespace QuantumInformation {

class DensityMatrix : public SquareMatrix, public State {
 public:
  using element = std::complex<double>;

  /// |0><0| on one qubit.
  DensityMatrix();
  DensityMatrix(std::vector<size_t> qubits, State::SystemType type);
  /// ψ·ψ† of a state vector or a copy of a density matrix; refuses a unitary.
  explicit DensityMatrix(const State& state);
  DensityMatrix(std::vector<size_t> qubits, const std::map<size_t, std::map<size_t, element>>& data,
                State::SystemType type);
  DensityMatrix(std::vector<size_t> qubits, const std::vector<std::vector<element>>& data, State::SystemType type);
  explicit DensityMatrix(const std::vector<std::vector<element>>& data);
  explicit DensityMatrix(const Eigen::MatrixXcd& data);
  explicit DensityMatrix(size_t n);
  DensityMatrix(const DensityMatrix&) = default;
  DensityMatrix& operator=(const DensityMatrix&) = default;
  DensityMatrix(DensityMatrix&&) = default;
  DensityMatrix& operator=(DensityMatrix&&) = default;

  void repair_dim() override;
  Matrix to_matrix() const override { return Matrix(*this); }
  Matrix get_density_matrix() const override { return Matrix(*this); }
  int state_type() const override { return 0; }

  /// Trace 1 within 1e-4 and no eigenvalue below -1e-4: the eigenvalues of the Hermitian
  /// part of a matrix Hermitian within 1e-4, the real parts of the general eigenvalues of
  /// any other.
  bool is_valid() const;
  /// tr(ρ·ρ).
  std::complex<double> purity() const;
  /// U ρ U†, U the circuit's unitary over the state's qubits as for StateVector::evolve:
  /// the identity on the qubits it does not name; a wider circuit or a Measure gate is
  /// refused (std::invalid_argument, UnitaryView). After a circuit holding projectors ρ is
  /// normalised to trace 1, and one that they left empty is refused
  /// (std::invalid_argument).
  DensityMatrix evolve(const QCircuit& circuit) const;
  /// The same in place; a refused call leaves the state as it was, an interrupted one
  /// part-way.
  DensityMatrix& update_by_evolve(const QCircuit& circuit);
  /// update_by_evolve for a caller that evolves a copy in place, `entry` naming its call
  /// in refusals.
  /// `scratch`: the object is a copy its caller drops when the call is refused, so the
  /// work after projectors needs no copy of its own to leave it as it was.
  void evolve_in_place(const QCircuit& circuit, const char* entry, bool scratch);
  /// The state vector of a pure ρ (one eigenvalue 1, the rest 0, each within 1e-4, read
  /// from the eigenvalues is_valid reads), its eigenvector of eigenvalue 1 of norm 1; else
  /// empty.
  std::vector<element> to_statevector() const;
  DensityMatrix tensor_product_on_left(const DensityMatrix& other) const;
  bool is_equal_with(const DensityMatrix& other) const;

  /// A density matrix holding `rho` (kind SQUARE) over the qubits n-1 .. 0 of the
  /// smallest n with 2^n >= its dimension; a smaller ρ is padded with zeros. Not validated.
  static DensityMatrix from_matrix(const Matrix& rho);

 private:
  void validate() const;
  /// ρ over the dimension, and its Hermitian part (ρ + ρ†)/2.
  Eigen::MatrixXcd square_part() const;
  Eigen::MatrixXcd hermitian_part() const;
};

}  // namespace QuantumInformation
}  // namespace Tarvex3
