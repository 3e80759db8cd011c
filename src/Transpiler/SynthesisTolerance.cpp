// The tolerance policy shared by the synthesis entries.
#include "Transpiler/SynthesisTolerance.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// The defect a product of unitaries computed in double precision carries anyway.
double rounding_defect(Eigen::Index columns) {
  // Grows with the column count: 4 columns allow 32 epsilon, about 7.1e-15. Counting at least one
  // column keeps the bound above zero for an empty matrix.
  return 8.0 * static_cast<double>(std::max<Eigen::Index>(columns, 1)) * std::numeric_limits<double>::epsilon();
}

// Unitary factor of the polar decomposition: the SVD's singular values are dropped, as if each
// were 1, and the two unitary factors are multiplied back together.
template <class M>
M polar_factor(const M& m) {
  Eigen::JacobiSVD<M> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  return svd.matrixU() * svd.matrixV().adjoint();
}

}  // namespace

// A matrix already orthonormal to rounding comes back bit for bit, so a second call does not
// disturb it. A NaN defect fails the comparison and goes on to checked_svd.
Eigen::MatrixXcd nearest_orthonormal(const Eigen::MatrixXcd& m) {
  if (orthonormality_defect(m) <= rounding_defect(m.cols())) return m;
  const CheckedSvd svd = checked_svd(m);
  return svd.U * svd.V.adjoint();
}

Eigen::Matrix2cd nearest_unitary(const Eigen::Matrix2cd& m) {
  return orthonormality_defect(m) <= rounding_defect(2) ? m : polar_factor(m);
}

Eigen::Matrix4cd nearest_unitary(const Eigen::Matrix4cd& m) {
  return orthonormality_defect(m) <= rounding_defect(4) ? m : polar_factor(m);
}

template <int N>
Eigen::Matrix<cd, N, N> unitary_target(const Eigen::MatrixXcd& U, const char* size_message) {
  // Must come before the copy below, since a fixed-size matrix cannot take other dimensions.
  if (U.rows() != N || U.cols() != N) throw std::invalid_argument(size_message);
  const Eigen::Matrix<cd, N, N> u = U;
  // Written as a negated <= so that a NaN defect is refused too; a plain > would let it through.
  if (!(orthonormality_defect(u) <= kAcceptedDefect))
    throw std::invalid_argument(
        fmt::format("Expected a unitary {0}x{0} matrix (finite entries, U^H U = I within 1e-6).", N));
  return nearest_unitary(u);
}
// The template body lives in this source file, so other files can link only against the sizes
// instantiated here.
template Eigen::Matrix2cd unitary_target<2>(const Eigen::MatrixXcd&, const char*);
template Eigen::Matrix4cd unitary_target<4>(const Eigen::MatrixXcd&, const char*);

double rebuild_error(const Eigen::Ref<const Eigen::MatrixXcd>& rebuilt, const Eigen::Ref<const Eigen::MatrixXcd>& target,
                     bool phase_exact) {
  if (rebuilt.rows() != target.rows() || rebuilt.cols() != target.cols())
    return std::numeric_limits<double>::infinity();
  cd phase(1.0, 0.0);
  if (!phase_exact) {
    // If rebuilt is e^(ia) times target, this sum is e^(ia) times the squared norm of target, and
    // dividing by its modulus leaves e^(ia). A zero overlap has no direction, so the phase stays
    // 1.
    const cd overlap = target.conjugate().cwiseProduct(rebuilt).sum();
    if (std::abs(overlap) > 0) phase = overlap / std::abs(overlap);
  }
  double worst = 0.0;
  for (Eigen::Index j = 0; j < target.cols(); ++j)
    for (Eigen::Index i = 0; i < target.rows(); ++i) {
      const double e = std::norm(rebuilt(i, j) - phase * target(i, j));
      // std::max(worst, NaN) would return worst and hide the bad entry, so NaN is passed straight
      // to the caller.
      if (std::isnan(e)) return e;
      worst = std::max(worst, e);
    }
  return std::sqrt(worst);
}

void require_rebuilt(double error, const std::string& what) {
  // The negated comparison makes a NaN error throw as well.
  if (!(error <= kRebuildTolerance))
    throw std::runtime_error(fmt::format("{}: the synthesised circuit misses its target by {:.3g} in some entry "
                                         "(more than {:g}); no circuit is returned",
                                         what, error, kRebuildTolerance));
}

Eigen::MatrixXcd stacked(const std::vector<Eigen::MatrixXcd>& blocks) {
  Eigen::Index rows = 0;
  for (const auto& b : blocks) rows += b.rows();
  // The width comes from the first block, so all blocks must share its column count. No blocks
  // give a 0 by 0 matrix.
  Eigen::MatrixXcd out(rows, blocks.empty() ? 0 : blocks.front().cols());
  Eigen::Index r = 0;
  for (const auto& b : blocks) {
    out.middleRows(r, b.rows()) = b;
    r += b.rows();
  }
  return out;
}

}  // namespace Tarvex3
