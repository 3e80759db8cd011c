/*
 * Computes a thin SVD by divide and conquer, keeping that result only if it passes numerical
 * checks, and otherwise by Jacobi.
 */
#include "Core/Utilities/CheckedSvd.h"

#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

CheckedSvd checked_svd(const Eigen::MatrixXcd& m) {
  constexpr double kTol = 1e-12;
  constexpr unsigned kThin = Eigen::ComputeThinU | Eigen::ComputeThinV;
  if (m.cols() >= 16) {
    Eigen::BDCSVD<Eigen::MatrixXcd> svd(m, kThin);
    CheckedSvd out{svd.matrixU(), svd.matrixV(), svd.singularValues()};
    // The residual limit scales with the norm of m, so a zero matrix needs an exactly zero
    // residual.
    if (svd.info() == Eigen::Success && out.U.allFinite() && out.V.allFinite() && out.s.allFinite() &&
        orthonormality_defect(out.U) <= kTol && orthonormality_defect(out.V) <= kTol &&
        (out.U * out.s.asDiagonal() * out.V.adjoint() - m).norm() <= kTol * m.norm())
      return out;
  }
  // Only the column count matters: a 100x15 matrix comes straight here.
  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(m, kThin);
  return {svd.matrixU(), svd.matrixV(), svd.singularValues()};
}

}  // namespace Tarvex3
