#pragma once
// The common base of state vectors, density matrices and unitaries: a qubit list
// (most significant first) and the qubit-order convention, plus the four operations
// through which channels and density matrices read any state.
#include <cstddef>
#include <vector>

#include "information/Matrix.h"

namespace Tarvex3 {
struct Archive;
namespace QuantumInformation {

class State {
 public:
  /// Qubit k is bit k of a basis index: the label "10" has qubit 1 set.
  enum SystemType { Q2Q1Q0 = 1 };

  /// Brings the matrix totals in line with the qubit count (or leaves them).
  virtual void repair_dim() = 0;
  /// A copy of the object's matrix: elements, totals and kind.
  virtual Matrix to_matrix() const = 0;
  /// ρ of the state; an empty matrix for a unitary.
  virtual Matrix get_density_matrix() const = 0;
  /// 0 density matrix, 1 state vector, 2 unitary.
  virtual int state_type() const = 0;

  const std::vector<size_t>& qubits() const { return m_qubits; }
  SystemType system_type() const { return m_system_type; }

 protected:
  friend struct ::Tarvex3::Archive;
  State() = default;
  State(std::vector<size_t> qubits, SystemType type) : m_qubits(std::move(qubits)), m_system_type(type) {}
  State(const State&) = default;
  State& operator=(const State&) = default;
  // Never destroyed through a State pointer.
  ~State() = default;

  std::vector<size_t> m_qubits;
  SystemType m_system_type = Q2Q1Q0;
};

}  // namespace QuantumInformation
}  // namespace Tarvex3
