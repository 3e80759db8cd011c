#include "Core/Utilities/UnitaryEigen.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// Off the diagonal of a Schur form of a unitary, rounding stays far below this; entries of
// 1e-8 appear where eigenvalues come in +-pairs and the iteration settles early.
constexpr double kSchurOffDiagonal = 1e-13;

// The angle in the middle of the widest gap between the eigenvalues' angles (the circle
// wrapped around), so that e^{i (pi - angle)} x is farthest from having eigenvalue -1.
double widest_gap_middle(const Eigen::VectorXcd& eigenvalues) {
  std::vector<double> angles(static_cast<size_t>(eigenvalues.size()));
  for (Eigen::Index i = 0; i < eigenvalues.size(); ++i) angles[static_cast<size_t>(i)] = std::arg(eigenvalues(i));
  std::sort(angles.begin(), angles.end());
  double best_gap = angles.front() + 2 * kPi - angles.back(), middle = angles.back() + best_gap / 2;
  for (size_t i = 1; i < angles.size(); ++i)
    if (angles[i] - angles[i - 1] > best_gap) {
      best_gap = angles[i] - angles[i - 1];
      middle = angles[i - 1] + best_gap / 2;
    }
  return middle;
}

}  // namespace

UnitaryEigen unitary_eigen(const Eigen::MatrixXcd& x) {
  const Eigen::Index d = x.rows();
  if (d == 0) return {Eigen::MatrixXcd(0, 0), Eigen::VectorXcd(0)};
  // The Schur form first: where it comes out diagonal to rounding its vectors are the
  // answer, and they keep what structure x has (a diagonal x keeps the identity basis).
  const Eigen::ComplexSchur<Eigen::MatrixXcd> schur(x);
  poll_interrupt();
  const Eigen::MatrixXcd& t = schur.matrixT();
  UnitaryEigen out{Eigen::MatrixXcd(), Eigen::VectorXcd(d)};
  for (Eigen::Index i = 0; i < d; ++i) out.values(i) = t(i, i) / std::abs(t(i, i));
  if (schur.info() == Eigen::Success &&
      t.triangularView<Eigen::StrictlyUpper>().toDenseMatrix().cwiseAbs().maxCoeff() <= kSchurOffDiagonal) {
    out.vectors = schur.matrixU();
    return out;
  }
  // Eigenvalues alone are well conditioned for a normal matrix: the Schur diagonal serves.
  const Eigen::MatrixXcd y = std::polar(1.0, kPi - widest_gap_middle(t.diagonal())) * x;
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(d, d);
  // Eigenvalue e^{i psi} of y becomes tan(psi / 2) of k: one to one on the circle without -1,
  // and |1 + e^{i psi}| is at least 2 sin(pi / 2d), so the solve loses at most a factor of d.
  Eigen::MatrixXcd k = cd(0, 1) * (id + y).partialPivLu().solve(id - y);
  k = (0.5 * (k + k.adjoint())).eval();
  poll_interrupt();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(k);
  poll_interrupt();
  out.vectors = solver.eigenvectors();
  // Each value read back from x itself, so that nothing of the transform's rounding stays.
  for (Eigen::Index i = 0; i < d; ++i) {
    const cd v = out.vectors.col(i).dot(x * out.vectors.col(i));
    out.values(i) = std::abs(v) > 0 ? v / std::abs(v) : cd(1.0, 0.0);
  }
  return out;
}

}  // namespace Tarvex3
