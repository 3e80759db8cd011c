#pragma once
// The tolerance policy of every entry that synthesises a circuit from a matrix.
//
// An entry accepts a matrix whose columns are orthonormal within kAcceptedDefect (every
// entry of M^H M - I), replaces it by the nearest matrix with orthonormal columns (for a
// square matrix its nearest unitary) and computes on that exact input. Before a circuit
// is returned, its rebuilt matrix is compared with the projected one: a circuit that
// misses it by more than kRebuildTolerance in some entry is never returned, an error is.
#include <Eigen/Dense>
#include <complex>
#include <string>
#include <vector>

#include "Core/Utilities/CheckedSvd.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

inline constexpr double kAcceptedDefect = 1e-6;
inline constexpr double kRebuildTolerance = 1e-9;

/// The matrix with orthonormal columns nearest to m in the Frobenius norm: W V^H from one
/// thin SVD m = W S V^H (the polar factor). A matrix whose defect is already at rounding
/// level comes back as it is: projecting it would only move it by that rounding.
Eigen::MatrixXcd nearest_orthonormal(const Eigen::MatrixXcd& m);
Eigen::Matrix2cd nearest_unitary(const Eigen::Matrix2cd& m);
Eigen::Matrix4cd nearest_unitary(const Eigen::Matrix4cd& m);

/// The unitary an entry computes on: the N x N matrix U (N = 2 or 4) replaced by its
/// nearest unitary. Refuses (std::invalid_argument) another shape with `size_message`,
/// and a matrix with a non-finite entry or farther than kAcceptedDefect from unitary.
template <int N>
Eigen::Matrix<std::complex<double>, N, N> unitary_target(const Eigen::MatrixXcd& U, const char* size_message);


/// Largest |rebuilt - e^{i phi} target| over the entries; phi = 0 when `phase_exact`,
/// else the phase that aligns target with rebuilt.
double rebuild_error(const Eigen::Ref<const Eigen::MatrixXcd>& rebuilt, const Eigen::Ref<const Eigen::MatrixXcd>& target,
                     bool phase_exact);

/// Throws std::runtime_error naming `what` and the miss when `error` exceeds
/// kRebuildTolerance (a NaN error too).
void require_rebuilt(double error, const std::string& what);

/// The blocks one under the other, (sum of rows) x cols: entry errors and the aligning
/// phase of a block-diagonal matrix, without its zero blocks.
Eigen::MatrixXcd stacked(const std::vector<Eigen::MatrixXcd>& blocks);

}  // namespace Tarvex3
