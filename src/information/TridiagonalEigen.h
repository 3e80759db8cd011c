#pragma once
// Eigenpairs of a real symmetric tridiagonal matrix by divide and conquer, in steps that
// poll: the matrix is torn into leaves of at most `leaf` rows, each solved by one LAPACK
// call (some 20 ms at 512 rows), and the halves are joined by rank-one updates whose
// roots, eigenvectors and products run in fixed blocks on the library's threads. The
// blocks do not depend on the thread count: the same bits on any.
#include <Eigen/Dense>

namespace Tarvex3 {
namespace QuantumInformation {

/// Rows a leaf takes at most.
inline constexpr Eigen::Index kTridiagonalLeaf = 512;

/// On entry `d` holds the diagonal and `e` the n - 1 subdiagonal entries of T (n = d.size());
/// on return `d` holds T's eigenvalues ascending and `z` (n x n) the orthonormal
/// eigenvectors, column j for d(j). Throws the eigen-solver error when an iteration fails.
void tridiagonal_eigen(Eigen::VectorXd& d, const Eigen::VectorXd& e, Eigen::MatrixXd& z,
                       Eigen::Index leaf = kTridiagonalLeaf);

}  // namespace QuantumInformation
}  // namespace Tarvex3
