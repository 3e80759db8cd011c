#pragma once
// Multi-controlled one-qubit unitaries from singly controlled roots and RX rotations,
// and the gate-by-gate rewrite of wide gates used by plain-circuit unrolling.
#include <Eigen/Dense>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Tarvex3 {

/// U4 gate on `target` equal to the a-th root of U (Schur vectors, principal roots),
/// controlled by `control`.
QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int a);

/// q[0..n-2] are controls, q[n-1] the target; every q holds at least two qubits.
class LinearDepthDecomposition {
 public:
  QCircuit PnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger);
  QCircuit PnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger);
  QCircuit Qn(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger);
  QCircuit CnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U);
  /// Exact; 2 * 3^(n-2) - 1 gates.
  QCircuit CnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger);
  /// The gate as a flat list of gates on at most two qubits (wide one-target pieces take
  /// the polynomial multi-controlled forms where those are smaller than CnU).
  std::vector<QGate> decompose(const QGate& gate);
};

}  // namespace Tarvex3
