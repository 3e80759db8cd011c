#pragma once
// The eigen-decomposition behind the Kraus operators of a Choi matrix. Eigen's
// self-adjoint solver is one call of minutes at 6 qubits (4096 x 4096) that Ctrl-C cannot
// reach, and so is LAPACK's; this one makes the same steps out of LAPACK's building blocks
// (Householder panels, a divide and conquer of the tridiagonal matrix, block reflectors)
// with polls between them, and skips most of the work where the matrix has low rank, as
// the Choi matrix of a channel of few Kraus operators has.
#include <Eigen/Dense>

namespace Tarvex3 {
namespace QuantumInformation {

/// The eigenpairs of a Hermitian matrix whose eigenvalues exceed a cut, ascending.
struct EigenpairsAbove {
  bool some_below = false;  ///< some eigenvalue lies below -refused; then no pair is returned
  Eigen::VectorXd values;
  Eigen::MatrixXcd vectors;  ///< orthonormal; column j belongs to values(j)
};

/// `a` must be Hermitian, `cut` > 0 and `refused` > 0: the pairs of eigenvalues above `cut`,
/// none when one lies below -`refused` (those in between are dropped). Throws the
/// eigen-solver error when `a` has an entry that is not finite or the iteration does not
/// converge.
EigenpairsAbove eigenpairs_above(const Eigen::MatrixXcd& a, double cut, double refused);

}  // namespace QuantumInformation
}  // namespace Tarvex3
