#pragma once
// One thin singular value decomposition for every caller that must be exact: Eigen 3.4's
// divide and conquer is many times faster once a matrix is wide, but it mis-decomposes
// some rank-deficient matrices (wrong singular values with orthonormal factors), so its
// result is checked and the one-sided Jacobi method, exact to rounding, takes over.
#include <Eigen/Dense>

namespace Tarvex3 {

/// Thin SVD m = U diag(s) V^H, s descending: from 16 columns on by divide and conquer,
/// kept only when U and V have orthonormal columns (entries of X^H X - I within 1e-12)
/// and rebuild m within 1e-12 of its Frobenius norm; otherwise (and below 16 columns,
/// where divide and conquer would hand the matrix to it anyway) by the Jacobi method.
struct CheckedSvd {
  Eigen::MatrixXcd U, V;
  Eigen::VectorXd s;
};
CheckedSvd checked_svd(const Eigen::MatrixXcd& m);

}  // namespace Tarvex3
