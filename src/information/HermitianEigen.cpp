#include "HermitianEigen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "ChannelMath.h"
#include "information/Matrix.h"
#include "Lapack.h"
#include "TridiagonalEigen.h"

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

// The pairs above the cut of ascending `values`, whose eigenvectors `vector_of` gives, or
// none when one lies below -refused.
template <class VectorOf>
EigenpairsAbove pairs_above(const VectorXd& values, double cut, double refused, VectorOf vector_of) {
  EigenpairsAbove out;
  if ((values.array() < -refused).any()) {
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

// The largest of `strip_max(c, w)` over strips of at most `strip` of the n columns c ..
// c + w - 1, on the library's threads with a poll between strips (`weight`: the cost of a
// column); NaN once one strip gives NaN. The maximum does not depend on how the strips
// are shared.
template <class StripMax>
double polled_strip_maximum(Index n, uint64_t strip, uint64_t weight, StripMax strip_max) {
  std::vector<double> largest(size_t(parallel_parts(uint64_t(n), 1, weight)), 0.0);
  InterruptState* call = current_interrupt_state();
  parallel_for(
      uint64_t(n),
      [&](uint64_t c0, uint64_t c1, int part) {
        double& most = largest[size_t(part)];
        for (uint64_t c = c0; c < c1 && !std::isnan(most); c += strip) {
          if (interrupted_quietly(call)) return;
          const double m = strip_max(Index(c), Index(std::min(strip, c1 - c)));
          if (std::isnan(m) || m > most) most = m;
        }
      },
      1, weight);
  poll_interrupt();
  double out = 0;
  for (double most : largest)
    if (std::isnan(most) || most > out) out = most;  // a NaN stays: nothing is greater
  return out;
}

// ------------------------------------------------------------------ low rank
// a = L L^H + R by Cholesky with full pivoting, one column of L per step (each O(n * rank)),
// until the trace of the remainder R is at most `cut`: for a semidefinite R that bounds
// its every eigenvalue, so a's eigenvalues that L leaves out are at most the cut, which
// drops them anyway. An eigenvalue above the cut whose vector is spread thin over the
// diagonal (a weight of 3e-11 on a Fourier matrix, beside a reset channel) leaves no
// diagonal entry above rounding but a trace above the cut: then, as when the rank passes
// `max_rank` or a pivot is rounding, false, and the caller takes the whole decomposition.
// At the end ||R||_2, at most the largest column sum of |R_ij| for a Hermitian R, must be
// within the cut and `refused`, or a is not semidefinite (e.g. [[0, 1], [1, 0]] has a zero
// diagonal) and false again.
bool low_rank_factor(const MatrixXcd& a, double cut, double refused, Index max_rank, MatrixXcd& l) {
  const Index n = a.rows();
  VectorXd rest = a.diagonal().real();  // diagonal of a - L L^H
  const double stop = double(n) * kEps * std::max(0.0, rest.maxCoeff());
  l.resize(n, max_rank);
  Index rank = 0;
  for (;; ++rank) {
    poll_interrupt();
    if (rest.cwiseMax(0.0).sum() <= cut) break;
    Index p = 0;
    if (rest.maxCoeff(&p) <= stop || rank == max_rank) return false;
    VectorXcd col = a.col(p);
    col.noalias() -= l.leftCols(rank) * l.row(p).head(rank).adjoint();
    const double pivot = col(p).real();
    if (!(pivot > stop)) return false;
    l.col(rank) = col / std::sqrt(pivot);
    rest -= l.col(rank).cwiseAbs2();
    rest(p) = 0;
  }
  l.conservativeResize(n, rank);
  const uint64_t weight = uint64_t(std::max<Index>(rank, 1));  // a column costs n * rank
  // Strips of about 2^24 multiplications between polls.
  const uint64_t strip = std::clamp<uint64_t>((uint64_t(1) << 24) / (uint64_t(n) * weight), 1, 64);
  const double largest_column_sum = polled_strip_maximum(n, strip, weight, [&](Index c, Index w) {
    MatrixXcd r = a.middleCols(c, w);
    r.noalias() -= l * l.middleRows(c, w).adjoint();
    return r.cwiseAbs().colwise().sum().maxCoeff();
  });
  return largest_column_sum <= std::min(cut, refused);
}

// ---------------------------------------------------------- whole decomposition
// The reduction to a real tridiagonal matrix T = Q^H A Q and the back-transform of T's
// eigenvectors follow LAPACK's blocked Householder method (the Hermitian reduction, lower
// triangle, and the application of Q in blocks of reflectors), through BLAS on blocks
// whose cuts do not depend on the thread count, with polls between them. The matrix is
// column-major with leading dimension n throughout.

// Columns a panel of the reduction takes, and reflectors a block of the back-transform:
// their updates of the rest go in as one product of rank 2 * kPanel.
constexpr Index kPanel = 32;
// Columns of a strip of a trailing update or of the back-transform, and of a group of
// the matrix-vector product: the units the library's threads share.
constexpr Index kStrip = 64;
constexpr Index kGroup = 128;
// The matrix-vector product is one BLAS call below this size, where it takes about a
// millisecond: starting threads for it would cost more than they gain. From this size on
// it is cut into groups on any thread count, one included.
constexpr Index kParallelProduct = 1024;

// Items in the order tall, short, tall, ...: item 2i is strip i, item 2i + 1 the i-th
// from the right, so that consecutive items (what a thread gets) pair long and short work.
inline Index paired(uint64_t item, Index strips) {
  return item % 2 == 0 ? Index(item / 2) : strips - 1 - Index(item / 2);
}

// y = B v for the Hermitian B (m x m, lower triangle at b, leading dimension ld), the
// long step of each column of the reduction. Column groups of kGroup are shared by the
// library's threads, each group reading its part of the lower triangle once (in row
// blocks that stay in cache for the two products over them): y over the group's own rows
// is its own, and the group's part of y below it is summed after, group by group in
// order. The product of one column is short (milliseconds) and there are thousands: its
// threads block rather than spin while they wait, and take groups from a counter, so
// that a busy machine that holds one of them back does not hold back the product.
void hermitian_product(const cplx* b, Index m, Index ld, const cplx* v, cplx* y) {
  const blas_int lda = blas_int(ld), one_i = 1;
  const cplx one = 1, zero = 0;
  if (m < kParallelProduct) {
    const blas_int n = blas_int(m);
    zhemv_("L", &n, &one, b, &lda, v, &one_i, &zero, y, &one_i, 1);
    return;
  }
  const Index groups = (m + kGroup - 1) / kGroup;
  MatrixXcd below(m, groups);  // column g: group g's part of the rows under it
  std::atomic<Index> next{0};
  parallel_jobs(parallel_parts(uint64_t(m), 1, uint64_t(m)), [&](int) {
    const SerialBlas serial_blas;  // a job's own thread has OpenMP's default count
    for (Index g = next++; g < groups; g = next++) {
      const Index c0 = g * kGroup, c1 = std::min(m, c0 + kGroup);
      const blas_int w = blas_int(c1 - c0);
      zhemv_("L", &w, &one, b + c0 + c0 * ld, &lda, v + c0, &one_i, &zero, y + c0, &one_i, 1);
      for (Index r0 = c1; r0 < m; r0 += kGroup) {
        const blas_int h = blas_int(std::min(m, r0 + kGroup) - r0);
        const cplx* rows = b + r0 + c0 * ld;
        zgemv_("C", &h, &w, &one, rows, &lda, v + r0, &one_i, &one, y + c0, &one_i, 1);
        zgemv_("N", &h, &w, &one, rows, &lda, v + c0, &one_i, &zero, below.col(g).data() + r0, &one_i, 1);
      }
    }
  });
  for (Index g = 0; g + 1 < groups; ++g) {
    const Index c1 = (g + 1) * kGroup;
    Eigen::Map<VectorXcd>(y + c1, m - c1) += below.col(g).tail(m - c1);
  }
}

// rest <- rest - V W^H - W V^H on the lower triangle of the trailing matrix (m x m at
// `rest`), by strips of kStrip columns on the library's threads: each strip's diagonal
// block by one rank-2k update and the rows below it by two products.
void trailing_update(cplx* rest, Index m, Index ld, const cplx* v, const cplx* w, Index ldw, Index k,
                     InterruptState* call) {
  const Index strips = (m + kStrip - 1) / kStrip;
  parallel_for(
      uint64_t(strips),
      [&](uint64_t s0, uint64_t s1) {
        for (uint64_t item = s0; item < s1; ++item) {
          if (interrupted_quietly(call)) return;
          const Index s = paired(item, strips);
          const Index c0 = s * kStrip, width = std::min(m, c0 + kStrip) - c0, below = m - c0 - width;
          const blas_int nw = blas_int(width), kk = blas_int(k), lda = blas_int(ld), ldb = blas_int(ldw);
          const cplx minus = -1, one = 1;
          const double real_one = 1;
          zher2k_("L", "N", &nw, &kk, &minus, v + c0, &ldb, w + c0, &ldb, &real_one, rest + c0 + c0 * ld, &lda, 1,
                  1);
          if (below == 0) continue;
          const blas_int nb = blas_int(below);
          cplx* target = rest + (c0 + width) + c0 * ld;
          zgemm_("N", "C", &nb, &nw, &kk, &minus, v + c0 + width, &ldb, w + c0, &ldb, &one, target, &lda, 1, 1);
          zgemm_("N", "C", &nb, &nw, &kk, &minus, w + c0 + width, &ldb, v + c0, &ldb, &one, target, &lda, 1, 1);
        }
      },
      1, uint64_t(m) * uint64_t(kStrip) * uint64_t(k));
  poll_interrupt();
}

// Householder reduction of the Hermitian `t` (lower triangle) to the real tridiagonal
// (d, e), t = Q T Q^H with Q = H_0 H_1 ... H_{n-2}, H_i = I - tau_i v_i v_i^H: v_i is 1 at
// row i + 1 and t(i+2.., i) below it. A panel's columns read the rest B of the matrix
// through their pending updates, B - V W^H - W V^H, one matrix-vector product with B per
// column (the step between polls: some 30 ms for the first of 4096 on one thread); the
// panel's updates then go into the rest at once.
void tridiagonalize(MatrixXcd& t, VectorXcd& taus, VectorXd& d, VectorXd& e) {
  const Index n = t.rows(), ld = n;
  taus.setZero(std::max<Index>(n - 1, 0));
  d.resize(n);
  e.resize(std::max<Index>(n - 1, 0));
  InterruptState* call = current_interrupt_state();
  MatrixXcd w(n, kPanel);  // row r: global row p + r of the panel starting at p
  for (Index p = 0; p + 1 < n; p += kPanel) {
    const Index width = std::min(kPanel, n - 1 - p);
    for (Index k = 0; k < width; ++k) {
      poll_interrupt();
      const Index c = p + k, m = n - c - 1;
      auto col = t.col(c).tail(m + 1);  // rows c.. of column c
      auto V = t.block(c, p, m + 1, k);  // the panel's reflectors, rows c..
      auto W = w.block(c - p, 0, m + 1, k);
      // Column c as the panel's earlier columns left it.
      t(c, c) = t(c, c).real();
      if (k > 0) {
        col.noalias() -= V * W.row(0).adjoint();
        col.noalias() -= W * V.row(0).adjoint();
        t(c, c) = t(c, c).real();
      }
      // The reflector that zeroes rows c+2.. of column c.
      cplx alpha = t(c + 1, c);
      const blas_int len = blas_int(m), one_i = 1;
      cplx* x = m > 1 ? &t(c + 2, c) : &t(c + 1, c);
      zlarfg_(&len, &alpha, x, &one_i, &taus(c));
      e(c) = alpha.real();
      t(c + 1, c) = 1;
      const cplx tau = taus(c);
      // w = tau (B v - V (W^H v) - W (V^H v)), then w -= tau/2 (w^H v) v.
      auto v = t.col(c).tail(m);
      auto wk = w.col(k).segment(c + 1 - p, m);
      hermitian_product(&t(c + 1, c + 1), m, ld, v.data(), wk.data());
      poll_interrupt();
      if (k > 0) {
        auto Vb = t.block(c + 1, p, m, k);
        auto Wb = w.block(c + 1 - p, 0, m, k);
        const VectorXcd wv = Wb.adjoint() * v;
        wk.noalias() -= Vb * wv;
        const VectorXcd vv = Vb.adjoint() * v;
        wk.noalias() -= Wb * vv;
      }
      wk *= tau;
      const cplx half = -0.5 * tau * wk.dot(v);
      wk += half * v;
    }
    const Index q = p + width;  // the rest starts here
    if (q < n)
      trailing_update(&t(q, q), n - q, ld, &t(q, p), &w(q - p, 0), n, width, call);
    for (Index k = 0; k < width; ++k) {
      const Index c = p + k;
      t(c + 1, c) = e(c);
      d(c) = t(c, c).real();
    }
  }
  d(n - 1) = t(n - 1, n - 1).real();
}

// Q x for the columns x = z(:, kept[j]), Q the reflectors tridiagonalize left in `t`:
// strips of kStrip columns on the library's threads, each taking the blocks of kPanel
// reflectors last first (Q = H_0 ... H_{n-2} acts so), one block reflector I - V T V^H at
// a time.
MatrixXcd back_transform(const MatrixXcd& t, const VectorXcd& taus, const MatrixXd& z, const std::vector<Index>& kept) {
  const Index n = t.rows(), cols = Index(kept.size()), reflectors = n - 1;
  MatrixXcd out(n, cols);
  if (reflectors <= 0) {
    for (Index j = 0; j < cols; ++j) out.col(j) = z.col(kept[size_t(j)]).cast<cplx>();
    return out;
  }
  const Index blocks = (reflectors + kPanel - 1) / kPanel;
  InterruptState* call = current_interrupt_state();
  // T of each block, side by side.
  MatrixXcd factors(kPanel, kPanel * blocks);
  parallel_for(
      uint64_t(blocks),
      [&](uint64_t b0, uint64_t b1) {
        for (uint64_t b = b0; b < b1; ++b) {
          if (interrupted_quietly(call)) return;
          const Index i0 = Index(b) * kPanel, ib = std::min(kPanel, reflectors - i0);
          const blas_int rows = blas_int(n - 1 - i0), k = blas_int(ib), ldv = blas_int(n), ldt = blas_int(kPanel);
          zlarft_("F", "C", &rows, &k, &t(i0 + 1, i0), &ldv, &taus(i0), &factors(0, i0), &ldt, 1, 1);
        }
      },
      1, uint64_t(n) * uint64_t(kPanel) * uint64_t(kPanel));
  poll_interrupt();
  const Index strips = (cols + kStrip - 1) / kStrip;
  parallel_for(
      uint64_t(strips),
      [&](uint64_t s0, uint64_t s1) {
        MatrixXcd work(kStrip, kPanel);
        for (uint64_t s = s0; s < s1; ++s) {
          const Index c0 = Index(s) * kStrip;
          const blas_int width = blas_int(std::min(cols, c0 + kStrip) - c0);
          for (Index j = c0; j < c0 + width; ++j) out.col(j) = z.col(kept[size_t(j)]).cast<cplx>();
          for (Index b = blocks - 1; b >= 0; --b) {
            if (interrupted_quietly(call)) return;
            const Index i0 = b * kPanel, ib = std::min(kPanel, reflectors - i0);
            // Reflectors i0 .. i0+ib-1 act on rows i0+1 .. n-1.
            const blas_int rows = blas_int(n - 1 - i0), k = blas_int(ib), ldv = blas_int(n), ldt = blas_int(kPanel),
                           ldc = blas_int(n), ldw = blas_int(kStrip);
            zlarfb_("L", "N", "F", "C", &rows, &width, &k, &t(i0 + 1, i0), &ldv, &factors(0, i0), &ldt,
                    &out(i0 + 1, c0), &ldc, work.data(), &ldw, 1, 1, 1, 1);
          }
        }
      },
      1, uint64_t(n) * uint64_t(n) * uint64_t(kStrip));
  poll_interrupt();
  return out;
}

EigenpairsAbove whole_decomposition(const MatrixXcd& a, double scale, double cut, double refused) {
  const Index n = a.rows();
  const SerialBlas serial_blas;
  // a / scale, by strips between polls (a quarter of a second at 4096 x 4096).
  MatrixXcd t(n, n);
  for_each_polled_block(size_t(n), size_t(kStrip), [&](size_t c0, size_t c1) {
    t.middleCols(Index(c0), Index(c1 - c0)) = a.middleCols(Index(c0), Index(c1 - c0)) / scale;
  });
  VectorXcd taus;
  VectorXd d, e;
  tridiagonalize(t, taus, d, e);
  MatrixXd z;
  tridiagonal_eigen(d, e, z);
  return pairs_above(d * scale, cut, refused, [&](const std::vector<Index>& kept) { return back_transform(t, taus, z, kept); });
}

// The largest modulus of a's entries, or NaN when one is not finite (at 4096 x 4096, 16M
// moduli take a quarter of a second on one thread).
double largest_modulus(const MatrixXcd& a) {
  return polled_strip_maximum(a.cols(), uint64_t(kStrip), uint64_t(a.rows()), [&](Index c, Index w) {
    const auto strip = a.middleCols(c, w);
    return strip.allFinite() ? strip.cwiseAbs().maxCoeff() : std::numeric_limits<double>::quiet_NaN();
  });
}

EigenpairsAbove pairs_of(const MatrixXcd& a, double cut, double refused) {
  if (a.size() == 0) return {};
  const double scale = largest_modulus(a);
  if (std::isnan(scale)) throw_eigen_solver_error();
  if (scale == 0) return {};
  MatrixXcd l;
  if (low_rank_factor(a, cut, refused, a.rows() / 8, l)) {
    // a = L L^H: its eigenpairs are those of the small L^H L = W diag(lambda) W^H, with the
    // eigenvectors L w / sqrt(lambda).
    MatrixXcd gram(l.cols(), l.cols());
    channel_math::polled_product(gram, l.adjoint(), l, false);
    EigenpairsAbove pairs = pairs_of((gram + gram.adjoint()) / 2.0, cut, refused);
    MatrixXcd vectors(a.rows(), pairs.values.size());
    channel_math::polled_product(vectors, l, pairs.vectors, false);
    pairs.vectors = vectors * pairs.values.cwiseSqrt().cwiseInverse().asDiagonal();
    return pairs;
  }
  return whole_decomposition(a, scale, cut, refused);
}
}  // namespace

EigenpairsAbove eigenpairs_above(const MatrixXcd& a, double cut, double refused) {
  const ThreadCountScope threads;  // the scans' per-worker results and their loops agree
  return pairs_of(a, cut, refused);
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
