#include "HermitianEigen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <Eigen/Householder>
#include <Eigen/Jacobi>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "ChannelMath.h"
#include "information/Matrix.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace {
using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using cplx = std::complex<double>;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Eigen's own bound on the sweeps of the tridiagonal iteration, per eigenvalue.
constexpr Index kSweepsPerValue = 30;

// The pairs above the cut of ascending `values`, whose eigenvectors `vector_of` gives.
template <class VectorOf>
EigenpairsAbove pairs_above(const VectorXd& values, double cut, VectorOf vector_of) {
  EigenpairsAbove out;
  if ((values.array() < -cut).any()) {
    out.some_below = true;
    return out;
  }
  std::vector<Index> kept;
  for (Index i = 0; i < values.size(); ++i)
    if (values(i) > cut) kept.push_back(i);
  out.values.resize(Index(kept.size()));
  for (size_t j = 0; j < kept.size(); ++j) out.values(Index(j)) = values(kept[j]);
  out.vectors = vector_of(kept);
  return out;
}

// ------------------------------------------------------------------ low rank
// a = L L^H by Cholesky with full pivoting, one column of L per step (each O(n * rank)),
// until the remaining diagonal is rounding: the factor of a positive semidefinite matrix
// of that rank. False when the rank passes `max_rank` or the rest is not rounding (the
// matrix is not semidefinite); the caller then takes the whole decomposition.
bool low_rank_factor(const MatrixXcd& a, double scale, Index max_rank, MatrixXcd& l) {
  const Index n = a.rows();
  VectorXd rest = a.diagonal().real();  // diagonal of a - L L^H
  const double stop = double(n) * kEps * std::max(0.0, rest.maxCoeff());
  l.resize(n, max_rank);
  Index rank = 0;
  for (;; ++rank) {
    poll_interrupt();
    Index p = 0;
    if (rest.maxCoeff(&p) <= stop) break;
    if (rank == max_rank) return false;
    VectorXcd col = a.col(p);
    col.noalias() -= l.leftCols(rank) * l.row(p).head(rank).adjoint();
    const double pivot = col(p).real();
    if (!(pivot > stop)) return false;
    l.col(rank) = col / std::sqrt(pivot);
    rest -= l.col(rank).cwiseAbs2();
    rest(p) = 0;
  }
  l.conservativeResize(n, rank);
  // The rest a - L L^H of a semidefinite matrix has entries at most its diagonal; one
  // that is not semidefinite shows larger ones (e.g. [[0, 1], [1, 0]] has a zero diagonal).
  const uint64_t weight = uint64_t(std::max<Index>(rank, 1));  // a column costs n * rank
  // Strips of about 2^24 multiplications between polls.
  const uint64_t strip = std::clamp<uint64_t>((uint64_t(1) << 24) / (uint64_t(n) * weight), 1, 64);
  const int parts = parallel_parts(uint64_t(n), 1, weight);
  std::vector<double> largest(size_t(parts), 0.0);
  InterruptState* call = current_interrupt_state();
  parallel_for(
      uint64_t(n),
      [&](uint64_t c0, uint64_t c1, int part) {
        for (uint64_t c = c0; c < c1; c += strip) {
          if (interrupted_quietly(call)) return;
          const Index w = Index(std::min<uint64_t>(strip, c1 - c));
          MatrixXcd r = a.middleCols(Index(c), w);
          r.noalias() -= l * l.middleRows(Index(c), w).adjoint();
          largest[size_t(part)] = std::max(largest[size_t(part)], r.cwiseAbs().maxCoeff());
        }
      },
      1, weight);
  poll_interrupt();
  return *std::max_element(largest.begin(), largest.end()) <= 1e-12 * scale;
}

// ---------------------------------------------------------- whole decomposition
// Columns the reduction takes at a time: their updates of the rest of the matrix wait
// and go in as one product of rank 2 * kPanel.
constexpr Index kPanel = 32;

// rest <- rest - V W^H - W V^H on the lower triangle, by strips of 32 columns on the
// library's threads, a tall strip paired with a short one (item 2i is strip i, item
// 2i + 1 the i-th from the right) so that every thread gets as many entries. Each column
// is computed by one product whatever the thread count: the same bits on any.
void panel_update(Eigen::Ref<MatrixXcd> rest, const Eigen::Ref<const MatrixXcd>& v,
                  const Eigen::Ref<const MatrixXcd>& w) {
  constexpr Index kStrip = 32;
  const Index m = rest.rows(), strips = (m + kStrip - 1) / kStrip;
  parallel_for(
      uint64_t(strips),
      [&](uint64_t k0, uint64_t k1) {
        for (uint64_t k = k0; k < k1; ++k) {
          const Index s = k % 2 == 0 ? Index(k / 2) : strips - 1 - Index(k / 2);
          const Index c0 = s * kStrip, width = std::min(m, c0 + kStrip) - c0, rows = m - c0;
          auto block = rest.block(c0, c0, rows, width);
          block.noalias() -= v.bottomRows(rows) * w.middleRows(c0, width).adjoint();
          block.noalias() -= w.bottomRows(rows) * v.middleRows(c0, width).adjoint();
        }
      },
      2, uint64_t(m) * uint64_t(v.cols()));
}

// Householder reduction of the Hermitian `t` (lower triangle) to a real tridiagonal matrix
// (diagonal and subdiagonal of `t` afterwards), t = Q T Q^H. Reflector i is
// I - tau_i v_i v_i^H with v_i = (0, .., 0, 1, t(i+2.., i)) (the 1 at row i+1) and
// tau_i = conj(coeffs(i)); Q = H_0 H_1 ... H_{n-2}.
//
// Column i turns the rest B into H B H^H = B - v w^H - w v^H with
// w = conj(tau) (B v - tau/2 (v^H B v) v). The columns of a panel keep their v and w in
// V and W and read B through them (B = t - V W^H - W V^H on what the panel has not yet
// written back); the whole panel goes into the rest at once. One poll per column, whose
// product with the rest is the long step: some 20 ms for the first of 4096.
void tridiagonalize(MatrixXcd& t, VectorXcd& coeffs) {
  const Index n = t.rows();
  coeffs.resize(std::max<Index>(n - 1, 0));
  MatrixXcd v_panel(n, kPanel), w_panel(n, kPanel);
  VectorXcd y, x;
  for (Index p = 0; p + 1 < n; p += kPanel) {
    const Index width = std::min(kPanel, n - 1 - p);
    v_panel.setZero();
    w_panel.setZero();
    for (Index k = 0; k < width; ++k) {
      poll_interrupt();
      const Index i = p + k, m = n - i - 1;
      auto V = v_panel.leftCols(k), W = w_panel.leftCols(k);
      // Column i as the earlier columns of the panel left it.
      t.col(i).tail(m + 1).noalias() -= V.bottomRows(m + 1) * W.row(i).adjoint();
      t.col(i).tail(m + 1).noalias() -= W.bottomRows(m + 1) * V.row(i).adjoint();
      cplx tau;
      double beta;
      t.col(i).tail(m).makeHouseholderInPlace(tau, beta);
      auto v = v_panel.col(k).tail(m);
      v = t.col(i).tail(m);
      v(0) = 1;
      // y = B v through the panel's pending updates.
      y.noalias() = t.bottomRightCorner(m, m).selfadjointView<Eigen::Lower>() * v;
      x.noalias() = W.bottomRows(m).adjoint() * v;
      y.noalias() -= V.bottomRows(m) * x;
      x.noalias() = V.bottomRows(m).adjoint() * v;
      y.noalias() -= W.bottomRows(m) * x;
      auto w = w_panel.col(k).tail(m);
      w = std::conj(tau) * y;
      w += (std::conj(tau) * -0.5 * w.dot(v)) * v;
      t(i + 1, i) = beta;
      coeffs(i) = tau;
    }
    const Index q = p + width;  // the rest starts here
    panel_update(t.bottomRightCorner(n - q, n - q), v_panel.block(q, 0, n - q, width),
                 w_panel.block(q, 0, n - q, width));
  }
}

// A plane rotation of the tridiagonal iteration: z <- z G on the columns k and k + 1.
struct Rotation {
  Index k;
  Eigen::JacobiRotation<double> g;
};

// One implicit QR sweep with Wilkinson's shift over the unreduced block [start, end] of
// the tridiagonal (d, e); its rotations are appended to `rotations`.
void qr_sweep(VectorXd& d, VectorXd& e, Index start, Index end, std::vector<Rotation>& rotations) {
  const double td = (d(end - 1) - d(end)) * 0.5;
  const double ee = e(end - 1);
  double mu = d(end);
  if (td == 0) {
    mu -= std::abs(ee);
  } else if (ee != 0) {
    const double h = std::hypot(td, ee);
    const double ee2 = ee * ee;
    // e^2 may underflow where e does not: divide in the other order then.
    mu -= ee2 == 0 ? ee / ((td + (td > 0 ? h : -h)) / ee) : ee2 / (td + (td > 0 ? h : -h));
  }
  double x = d(start) - mu;
  double z = e(start);
  for (Index k = start; k < end && z != 0; ++k) {
    Eigen::JacobiRotation<double> g;
    g.makeGivens(x, z);
    const double c = g.c(), s = g.s();
    // T <- G^T T G
    const double sdk = s * d(k) + c * e(k);
    const double dkp1 = s * e(k) + c * d(k + 1);
    d(k) = c * (c * d(k) - s * e(k)) - s * (c * e(k) - s * d(k + 1));
    d(k + 1) = s * sdk + c * dkp1;
    e(k) = c * sdk - s * dkp1;
    if (k > start) e(k - 1) = c * e(k - 1) - s * z;
    // Chase the bulge down the band.
    x = e(k);
    if (k < end - 1) {
      z = -s * e(k + 1);
      e(k + 1) = c * e(k + 1);
    }
    rotations.push_back({k, g});
  }
}

// z <- z G_1 G_2 ... for the rotations in order. Rows of z never mix, so blocks of rows
// take the whole list on the library's threads; a block of 64 rows stays in cache from
// one sweep to the next. (A loop of its own: Eigen's rotation of two short columns costs
// more to set up than to run.)
void apply_rotations(const std::vector<Rotation>& rotations, MatrixXd& z, InterruptState* call) {
  constexpr Index kRows = 64;
  const Index stride = z.outerStride();
  parallel_for(
      uint64_t(z.rows()),
      [&](uint64_t r0, uint64_t r1) {
        for (uint64_t r = r0; r < r1; r += kRows) {
          if (interrupted_quietly(call)) return;
          const Index h = std::min<Index>(kRows, Index(r1 - r));
          double* rows = z.data() + r;
          for (const Rotation& g : rotations) {
            // (x, y) <- (c x - s y, s x + c y) on columns k and k + 1
            double* x = rows + g.k * stride;
            double* y = x + stride;
            const double c = g.g.c(), s = g.g.s();
            for (Index i = 0; i < h; ++i) {
              const double xi = x[i], yi = y[i];
              x[i] = c * xi - s * yi;
              y[i] = s * xi + c * yi;
            }
          }
        }
      },
      kRows, uint64_t(rotations.size()));
  poll_interrupt();
}

// Eigenvalues of the real symmetric tridiagonal (d, e) into d (unordered) and
// z <- z G for every rotation G of the iteration, so that z's columns become the
// eigenvectors from an identity. The rotations never feed back into (d, e): they are
// gathered over many sweeps and applied to z together, at about 2^27 updates a time.
void tridiagonal_eigen(VectorXd& d, VectorXd& e, MatrixXd& z) {
  const Index n = d.size();
  const double tiny = std::numeric_limits<double>::min();
  const size_t batch = std::max<size_t>(1, (size_t(1) << 27) / size_t(n));
  InterruptState* call = current_interrupt_state();
  std::vector<Rotation> rotations;
  Index end = n - 1, sweeps = 0;
  while (end > 0) {
    poll_interrupt();
    for (Index i = 0; i < end; ++i) {
      // |e_i| <= eps sqrt(|d_i| + |d_i+1|), scaled so that e_i^2 cannot underflow.
      const double scaled = e(i) / kEps;
      if (std::abs(e(i)) < tiny || scaled * scaled <= std::abs(d(i)) + std::abs(d(i + 1))) e(i) = 0;
    }
    while (end > 0 && e(end - 1) == 0) --end;
    if (end == 0) break;
    if (++sweeps > kSweepsPerValue * n) throw_eigen_solver_error();
    Index start = end - 1;
    while (start > 0 && e(start - 1) != 0) --start;
    qr_sweep(d, e, start, end, rotations);
    if (rotations.size() >= batch) {
      apply_rotations(rotations, z, call);
      rotations.clear();
    }
  }
  apply_rotations(rotations, z, call);
}

// Q x for the columns x of the real `z`, Q the reflectors that tridiagonalize left in `t`:
// strips of columns on the library's threads, each strip taking the reflectors in blocks
// (the last block first, as Q = H_0 ... H_{n-2} acts) and polling between blocks.
MatrixXcd back_transform(const MatrixXcd& t, const VectorXcd& coeffs, const MatrixXd& z) {
  const Index n = t.rows(), cols = z.cols();
  MatrixXcd out = z.cast<cplx>();
  const Index reflectors = n - 1;
  if (reflectors <= 0 || cols == 0) return out;
  const VectorXcd taus = coeffs.conjugate();
  constexpr Index kStrip = 32, kBlock = 256;
  InterruptState* call = current_interrupt_state();
  parallel_for(
      uint64_t(cols),
      [&](uint64_t c0, uint64_t c1) {
        for (uint64_t c = c0; c < c1; c += kStrip) {
          auto strip = out.middleCols(Index(c), Index(std::min<uint64_t>(kStrip, c1 - c)));
          for (Index hi = reflectors; hi > 0; hi -= kBlock) {
            if (interrupted_quietly(call)) return;
            const Index lo = std::max<Index>(0, hi - kBlock);
            // Reflectors lo .. hi-1 act on rows lo+1 .. n-1.
            const auto block = Eigen::householderSequence(t.block(lo, lo, n - lo, hi - lo), taus.segment(lo, hi - lo))
                                   .setShift(1);
            auto rows = strip.bottomRows(n - lo);
            rows.applyOnTheLeft(block);
          }
        }
      },
      kStrip, uint64_t(n));
  poll_interrupt();
  return out;
}

EigenpairsAbove whole_decomposition(const MatrixXcd& a, double scale, double cut) {
  const Index n = a.rows();
  MatrixXcd t = a / scale;
  VectorXcd coeffs;
  tridiagonalize(t, coeffs);
  VectorXd d = t.diagonal().real();
  VectorXd e = n > 1 ? VectorXd(t.diagonal(-1).real()) : VectorXd(VectorXd::Zero(1));
  MatrixXd z = MatrixXd::Identity(n, n);
  tridiagonal_eigen(d, e, z);
  std::vector<Index> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), Index(0));
  std::stable_sort(order.begin(), order.end(), [&](Index i, Index j) { return d(i) < d(j); });
  VectorXd values(n);
  for (Index i = 0; i < n; ++i) values(i) = d(order[size_t(i)]) * scale;
  return pairs_above(values, cut, [&](const std::vector<Index>& kept) {
    MatrixXd chosen(n, Index(kept.size()));
    for (size_t j = 0; j < kept.size(); ++j) chosen.col(Index(j)) = z.col(order[size_t(kept[j])]);
    return back_transform(t, coeffs, chosen);
  });
}
}  // namespace

EigenpairsAbove eigenpairs_above(const MatrixXcd& a, double cut) {
  if (!a.allFinite()) throw_eigen_solver_error();
  if (a.size() == 0) return {};
  const double scale = a.cwiseAbs().maxCoeff();
  if (scale == 0) return {};
  const ThreadCountScope threads;  // the residual's per-worker maxima and its loop agree
  MatrixXcd l;
  if (low_rank_factor(a, scale, a.rows() / 8, l)) {
    // a = L L^H: its eigenpairs are those of the small L^H L = W diag(lambda) W^H, with the
    // eigenvectors L w / sqrt(lambda).
    MatrixXcd gram(l.cols(), l.cols());
    channel_math::polled_product(gram, l.adjoint(), l, false);
    EigenpairsAbove pairs = eigenpairs_above((gram + gram.adjoint()) / 2.0, cut);
    MatrixXcd vectors(a.rows(), pairs.values.size());
    channel_math::polled_product(vectors, l, pairs.vectors, false);
    pairs.vectors = vectors * pairs.values.cwiseSqrt().cwiseInverse().asDiagonal();
    return pairs;
  }
  return whole_decomposition(a, scale, cut);
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
