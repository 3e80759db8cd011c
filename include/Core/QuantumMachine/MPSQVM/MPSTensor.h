#pragma once
// One site of a matrix product state in Vidal form (matrix s for qubit value s), or a
// block of adjacent sites contracted into one tensor (2^k matrices, leftmost site the
// most significant bit of the matrix index). Bond vectors between sites are real
// singular values; [1.0] is the trivial bond.
#include <Eigen/Dense>
#include <complex>
#include <vector>

namespace Tarvex3 {

using cmatrix_t = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/// Singular values at or below this fraction of the split block's norm (the square root of
/// the sum of their squares) are dropped at every split. Every block that is split holds
/// its outer bonds, so its norm is the chain's: after projectors that keep little of a
/// state, the cut shrinks with what they kept, and a normalised chain is cut as before.
inline constexpr double kMpsSvdCut = 1e-9;
/// The cut of the splits after a projector gate (P0, P1, P00, P11), which only restore the
/// chain's form: a projector cannot widen a bond, and the branch it keeps beside a far
/// larger one is a Schmidt value far below kMpsSvdCut, which the next projector may keep
/// alone. Only rounding is dropped there, so which branches survive two commuting
/// projectors does not depend on their order. Measurements and noise operators, which draw
/// a branch by its weight, keep kMpsSvdCut.
inline constexpr double kMpsSweepCut = 1e-14;

/// Thin singular value decomposition m = u diag(s) v^H cut to the singular values above
/// `cut` times m's norm; returns how many were kept: 0 when none was (m is zero), -1 when
/// a NaN appeared.
Eigen::Index truncated_svd(const Eigen::MatrixXcd& m, Eigen::MatrixXcd& u, Eigen::VectorXd& s, Eigen::MatrixXcd& v,
                           double cut = kMpsSvdCut);

class MPS_Tensor {
 public:
  MPS_Tensor() = default;
  MPS_Tensor(const cmatrix_t& zero, const cmatrix_t& one) : data{zero, one} {}

  /// Scales every matrix by the bond vector on its columns (M diag(lambda)) or rows
  /// (diag(lambda) M); divides instead when `multiply` is false. [1.0] changes nothing.
  void handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool on_columns, bool multiply);

  /// The block of `left`, the bond `lambda` and `right`: matrix i * |right| + j is
  /// left[i] diag(lambda) right[j].
  static MPS_Tensor contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right);

  /// result = sum over s of left[s] * right[s]; mismatched shapes throw std::runtime_error.
  static void contract_2_dimensions(const MPS_Tensor& left, const MPS_Tensor& right, cmatrix_t& result);

  /// Splits a two-site block into two sites and the bond between them, keeping singular
  /// values above the cut (truncated_svd); a split that keeps none (a zero block, or one
  /// meeting a NaN) reports "svd  error".
  static void decompose(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right);
  /// decompose, except that a zero block returns false and leaves the outputs as they
  /// were; a NaN still reports.
  static bool decompose_nonzero(const MPS_Tensor& block, MPS_Tensor& left, Eigen::VectorXd& lambda,
                                MPS_Tensor& right, double cut = kMpsSvdCut);

  std::vector<cmatrix_t> data;
};

}  // namespace Tarvex3
