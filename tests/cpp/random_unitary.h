#pragma once
// Haar-random unitaries for the synthesis tests (QR of a complex Gaussian matrix with
// the phases of R's diagonal moved into Q).
#include <Eigen/Dense>
#include <complex>
#include <random>

inline Eigen::MatrixXcd haar(int n, std::mt19937& rng) {
  std::normal_distribution<double> g;
  Eigen::MatrixXcd z(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) z(i, j) = std::complex<double>(g(rng), g(rng));
  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(z);
  Eigen::MatrixXcd q = qr.householderQ();
  const Eigen::MatrixXcd r = qr.matrixQR();
  for (int j = 0; j < n; ++j) q.col(j) *= r(j, j) / std::abs(r(j, j));
  return q;
}
