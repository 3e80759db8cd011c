#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

#include <cmath>
#include <stdexcept>

#include "Core/Utilities/CheckedSvd.h"
#include "Core/Utilities/Error.h"

namespace Tarvex3 {

Eigen::Index truncated_svd(const Eigen::MatrixXcd& m, Eigen::MatrixXcd& u, Eigen::VectorXd& s, Eigen::MatrixXcd& v,
                           double cut_fraction) {
  if (m.size() == 0) return 0;
  const CheckedSvd svd = checked_svd(m);
  const double cut = cut_fraction * svd.s.norm();
  Eigen::Index k = 0;
  while (k < svd.s.size() && svd.s[k] > cut) ++k;
  if (svd.s.hasNaN() || svd.U.hasNaN() || svd.V.hasNaN()) return -1;
  if (k == 0) return 0;
  u = svd.U.leftCols(k);
  v = svd.V.leftCols(k);
  s = svd.s.head(k);
  return k;
}

void MPS_Tensor::handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool on_columns, bool multiply) {
  if (lambda.size() == 1 && lambda[0] == 1.0) return;
  for (auto& m : data) {
    if (m.rows() == 0 || m.cols() == 0) continue;
    if (lambda.size() != (on_columns ? m.cols() : m.rows()))
      throw std::invalid_argument("bond vector length does not match the tensor's bond dimension");
    if (on_columns) {
      if (multiply) m = m * lambda.asDiagonal();
      else m = m * lambda.cwiseInverse().asDiagonal();
    } else {
      if (multiply) m = lambda.asDiagonal() * m;
      else m = lambda.cwiseInverse().asDiagonal() * m;
    }
  }
}

MPS_Tensor MPS_Tensor::contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right) {
  MPS_Tensor scaled(left);
  scaled.handle_gamma_by_lambda(lambda, true, true);
  MPS_Tensor out;
  out.data.reserve(scaled.data.size() * right.data.size());
  for (const auto& l : scaled.data)
    for (const auto& r : right.data) out.data.push_back(l * r);
  return out;
}

void MPS_Tensor::contract_2_dimensions(const MPS_Tensor& left, const MPS_Tensor& right, cmatrix_t& result) {
  if (left.data.empty() || right.data.empty() || left.data[0].cols() != right.data[0].rows())
    throw std::runtime_error("left_columns != right_rows");
  if (left.data.size() != right.data.size()) throw std::runtime_error("left_size != right_size");
  result = cmatrix_t::Zero(left.data[0].rows(), right.data[0].cols());
  for (size_t s = 0; s < left.data.size(); ++s) result.noalias() += left.data[s] * right.data[s];
}

void MPS_Tensor::decompose(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right) {
  if (!decompose_nonzero(block, left, lambda, right)) TARVEX3_REPORT_AT("MPSTensor", 124, "decompose", "svd  error");
}

bool MPS_Tensor::decompose_nonzero(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda,
                                   MPS_Tensor& right, double cut) {
  if (block.data.size() != 4) throw std::invalid_argument("decompose needs a block of two sites (4 matrices)");
  const auto& b = block.data;
  const Eigen::Index r0 = b[0].rows(), r2 = b[2].rows(), c0 = b[0].cols(), c1 = b[1].cols();
  Eigen::MatrixXcd c(r0 + r2, c0 + c1);
  c << b[0], b[1], b[2], b[3];
  Eigen::MatrixXcd u, v;
  Eigen::VectorXd s;
  const Eigen::Index kept = truncated_svd(c, u, s, v, cut);
  if (kept < 0) TARVEX3_REPORT_AT("MPSTensor", 124, "decompose", "svd  error");
  if (kept == 0) return false;
  const Eigen::Index half = u.rows() / 2;
  left.data = {u.topRows(half), u.bottomRows(u.rows() - half)};
  lambda = s;
  const Eigen::MatrixXcd w = v.adjoint();
  const Eigen::Index cols = w.cols() / 2;
  right.data = {w.leftCols(cols), w.rightCols(w.cols() - cols)};
  return true;
}

}  // namespace Tarvex3
