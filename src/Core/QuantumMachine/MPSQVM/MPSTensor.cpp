/*
 * Does the linear algebra of the chain: singular value splits, and the scaling, joining and
 * splitting of tensors, each a list of matrices with one per pattern of its sites' bits. contract
 * joins two tensors through the bond vector between them, and decompose_nonzero takes a two-site
 * block apart again with one SVD. Both it and truncated_svd go through thin_svd and then
 * kept_values, which sets the length of the new bond. Multiplying outer bonds in before a split
 * and dividing them out afterwards is left to the caller.
 */
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

#include <cmath>
#include <stdexcept>

#include "../../../information/Lapack.h"
#include "Core/Utilities/CheckedSvd.h"
#include "Core/Utilities/Error.h"

namespace Tarvex3 {

namespace {

// m = U diag(s) VH, thin, s descending. LAPACK's divide and conquer is exact on the
// rank-deficient blocks that Eigen's own loses (and several times faster than Eigen's on
// the splits of a chain); a call it reports as failed goes to checked_svd, and so do
// blocks of fewer than 16 columns, which its Jacobi method splits in less time than a
// LAPACK call takes to set up.
struct ThinSvd {
  Eigen::MatrixXcd U, VH;
  Eigen::VectorXd s;
};

ThinSvd checked_thin_svd(const Eigen::MatrixXcd& m) {
  CheckedSvd checked = checked_svd(m);
  return {std::move(checked.U), checked.V.adjoint(), std::move(checked.s)};
}

ThinSvd thin_svd(const Eigen::MatrixXcd& m) {
  using namespace QuantumInformation;
  if (m.cols() < 16) return checked_thin_svd(m);
  ThinSvd out;
  const blas_int rows = static_cast<blas_int>(m.rows()), cols = static_cast<blas_int>(m.cols());
  const blas_int k = std::min(rows, cols), big = std::max(rows, cols);
  // zgesdd_ overwrites its input, so it works on a copy; m has to stay whole for the fallback at
  // the end.
  Eigen::MatrixXcd a = m;
  out.U.resize(rows, k);
  out.VH.resize(k, cols);
  out.s.resize(k);
  // LAPACK's minimum size when singular vectors are wanted. For a 16 x 64 matrix k is 16 and big
  // is 64, so the larger of 1360 and 2576 is taken.
  std::vector<double> rwork(static_cast<size_t>(std::max(5 * k * k + 5 * k, 2 * big * k + 2 * k * k + k)));
  std::vector<blas_int> iwork(static_cast<size_t>(8 * k));
  // With lwork at -1 the first call only writes the best workspace size to query; the second call
  // does the work.
  blas_int info = 0, lwork = -1;
  blas_complex query;
  const blas_int lda = std::max<blas_int>(rows, 1), ldvt = std::max<blas_int>(k, 1);
  SerialBlas serial;
  zgesdd_("S", &rows, &cols, a.data(), &lda, out.s.data(), out.U.data(), &lda, out.VH.data(), &ldvt, &query, &lwork,
          rwork.data(), iwork.data(), &info, 1);
  if (info == 0) {
    lwork = static_cast<blas_int>(query.real());
    std::vector<blas_complex> work(static_cast<size_t>(std::max<blas_int>(lwork, 1)));
    zgesdd_("S", &rows, &cols, a.data(), &lda, out.s.data(), out.U.data(), &lda, out.VH.data(), &ldvt, work.data(),
            &lwork, rwork.data(), iwork.data(), &info, 1);
  }
  if (info == 0 && out.s.allFinite() && out.U.allFinite() && out.VH.allFinite()) return out;
  return checked_thin_svd(m);
}

// How many singular values lie above `cut` times their norm; -1 when one is NaN.
Eigen::Index kept_values(const ThinSvd& svd, double cut_fraction) {
  if (svd.s.hasNaN() || svd.U.hasNaN() || svd.VH.hasNaN()) return -1;
  // The cut is relative, so scaling the matrix keeps the same values. With s = (0.8, 0.6, 0) and a
  // fraction of 0, the zero fails the strict test and two values stay; an all-zero matrix keeps
  // none.
  const double cut = cut_fraction * svd.s.norm();
  Eigen::Index k = 0;
  while (k < svd.s.size() && svd.s[k] > cut) ++k;
  return k;
}

}  // namespace

Eigen::Index truncated_svd(const Eigen::MatrixXcd& m, Eigen::MatrixXcd& u, Eigen::VectorXd& s, Eigen::MatrixXcd& v,
                           double cut_fraction) {
  if (m.size() == 0) return 0;
  const ThinSvd svd = thin_svd(m);
  const Eigen::Index k = kept_values(svd, cut_fraction);
  // Both 0 and -1 leave u, s and v as they were, so a caller must look at the count before using
  // them.
  if (k <= 0) return k;
  u = svd.U.leftCols(k);
  v = svd.VH.topRows(k).adjoint();
  s = svd.s.head(k);
  return k;
}

void MPS_Tensor::handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool on_columns, bool multiply) {
  // The vector (1) changes nothing, and returning here also skips the length check below.
  if (lambda.size() == 1 && lambda[0] == 1.0) return;
  for (auto& m : data) {
    if (m.rows() == 0 || m.cols() == 0) continue;
    if (lambda.size() != (on_columns ? m.cols() : m.rows()))
      throw std::invalid_argument("bond vector length does not match the tensor's bond dimension");
    // Division needs values other than zero, which kept_values' strict test ensures for the bonds
    // it cuts.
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
  // The left tensor's index is the more significant one: two single sites give the patterns 00,
  // 01, 10, 11 in this order.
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

// Returns false, with the outputs untouched, when no singular value passes the cut; decompose
// reports that case as an error instead.
bool MPS_Tensor::decompose_nonzero(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda,
                                   MPS_Tensor& right, double cut) {
  if (block.data.size() != 4) throw std::invalid_argument("decompose needs a block of two sites (4 matrices)");
  const auto& b = block.data;
  const Eigen::Index r0 = b[0].rows(), r2 = b[2].rows(), c0 = b[0].cols(), c1 = b[1].cols();
  Eigen::MatrixXcd c(r0 + r2, c0 + c1);
  // The first site's bit picks the row half, the second's the column half. Four 3 x 5 matrices
  // make c 6 x 10, so the bond has at most 6 values; U is then cut by rows and VH by columns to
  // give each site its pair.
  c << b[0], b[1], b[2], b[3];
  const ThinSvd svd = thin_svd(c);
  const Eigen::Index kept = kept_values(svd, cut);
  if (kept < 0) TARVEX3_REPORT_AT("MPSTensor", 124, "decompose", "svd  error");
  if (kept == 0) return false;
  left.data = {svd.U.topLeftCorner(r0, kept), svd.U.bottomLeftCorner(r2, kept)};
  lambda = svd.s.head(kept);
  right.data = {svd.VH.topLeftCorner(kept, c0), svd.VH.topRightCorner(kept, c1)};
  return true;
}

}  // namespace Tarvex3
