#pragma once
// Fusion of one-qubit runs, shared by the optimisation pass and the merge stages of
// translation: the running product of each qubit's run, and the one test that decides a
// product leaves no gate behind.
#include <Eigen/Dense>
#include <cstddef>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumCircuit/QuantumRegister.h"

namespace Tarvex3 {

/// A scalar matrix to within 1e-12 entry by entry: the identity up to a global phase.
/// Entry by entry, because a trace test |1 - |tr m| / 2| is quadratic in the angle and
/// takes rotations below 3e-6 for the identity; a NaN never passes.
bool is_scalar_matrix(const Eigen::Matrix2cd& m);

/// The matrix a one-qubit gate brings into a product, dagger applied. An oracle carries
/// its caller's matrix, unitary within kAcceptedDefect: it comes in as its nearest
/// unitary, as every synthesis entry takes a matrix (std::invalid_argument beyond that).
Eigen::Matrix2cd one_qubit_unitary(const QGate& g);

/// The running products of the one-qubit runs, one per qubit in use; a later gate
/// multiplies from the left.
class OneQubitRuns {
 public:
  /// `qubits`: every qubit the runs may be on (any order, repeats allowed). With
  /// `write_scalars`, a product equal to a scalar is written out like any other.
  explicit OneQubitRuns(std::vector<size_t> qubits, bool write_scalars = false)
      : m_number(std::move(qubits)),
        m_product(m_number.size(), Eigen::Matrix2cd::Identity()),
        m_pending(m_number.size(), 0),
        m_write_scalars(write_scalars) {}

  void absorb(size_t q, const Eigen::Matrix2cd& m) {
    const size_t k = m_number(q);
    m_product[k] = m * m_product[k];
    m_pending[k] = 1;
  }

  /// Ends q's run, if it has one: a product goes to emit(q, product) and q starts again
  /// from the identity, unless it is a scalar (and scalars are not written): then nothing
  /// is written and the product stays, so that q's next run carries its phase.
  template <class Emit>
  void close(size_t q, Emit&& emit) {
    const size_t k = m_number(q);
    if (!m_pending[k]) return;
    m_pending[k] = 0;
    if (!m_write_scalars && is_scalar_matrix(m_product[k])) return;
    emit(q, static_cast<const Eigen::Matrix2cd&>(m_product[k]));
    m_product[k].setIdentity();
  }

  /// close() on every qubit, in ascending order.
  template <class Emit>
  void close_all(Emit&& emit) {
    for (size_t k = 0; k < m_number.size(); ++k)
      if (m_pending[k]) close(m_number.qubit(k), emit);
  }

 private:
  QubitNumbering m_number;
  std::vector<Eigen::Matrix2cd> m_product;
  std::vector<char> m_pending;
  bool m_write_scalars;
};

}  // namespace Tarvex3
