#include "Core/Utilities/CheckedSvd.h"

namespace Tarvex3 {

namespace {
bool columns_orthonormal(const Eigen::MatrixXcd& q, double tol) {
  return (q.adjoint() * q - Eigen::MatrixXcd::Identity(q.cols(), q.cols())).cwiseAbs().maxCoeff() <= tol;
}
}  // namespace

CheckedSvd checked_svd(const Eigen::MatrixXcd& m) {
  constexpr double kTol = 1e-12;
  constexpr unsigned kThin = Eigen::ComputeThinU | Eigen::ComputeThinV;
  if (m.cols() >= 16) {
    Eigen::BDCSVD<Eigen::MatrixXcd> svd(m, kThin);
    CheckedSvd out{svd.matrixU(), svd.matrixV(), svd.singularValues()};
    if (svd.info() == Eigen::Success && out.U.allFinite() && out.V.allFinite() && out.s.allFinite() &&
        columns_orthonormal(out.U, kTol) && columns_orthonormal(out.V, kTol) &&
        (out.U * out.s.asDiagonal() * out.V.adjoint() - m).norm() <= kTol * m.norm())
      return out;
  }
  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(m, kThin);
  return {svd.matrixU(), svd.matrixV(), svd.singularValues()};
}

}  // namespace Tarvex3
