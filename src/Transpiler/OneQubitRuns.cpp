/*
 * Scalar test and matrix lookup for one-qubit gates.
 */
#include "Transpiler/OneQubitRuns.h"

#include <cmath>

#include "Transpiler/SynthesisTolerance.h"

namespace Tarvex3 {

bool is_scalar_matrix(const Eigen::Matrix2cd& m) {
  constexpr double tol = 1e-12;
  // Diagonal entries are compared with each other, not with 1, so diag(i, i) passes.
  return std::abs(m(0, 1)) < tol && std::abs(m(1, 0)) < tol && std::abs(m(0, 0) - m(1, 1)) < tol;
}

Eigen::Matrix2cd one_qubit_unitary(const QGate& g) {
  // Only an oracle's matrix goes through unitary_target.
  if (g.gate_type() != GateType::ORACLE) return g.matrix(true);
  return unitary_target<2>(g.matrix(true), "Expected a 2x2 matrix for a one-qubit oracle.");
}

}  // namespace Tarvex3
