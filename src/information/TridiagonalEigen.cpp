#include "TridiagonalEigen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Lapack.h"
#include "information/Matrix.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace {
using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Roots of a join, and columns of its products, taken at a time between polls.
constexpr Index kBlock = 64;
// LAPACK's relative machine precision (half the spacing of doubles at 1).
constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

// One subproblem: rows [lo, hi), joined from [lo, mid) and [mid, hi) unless a leaf.
struct Node {
  Index lo, mid, hi;
};

// The tree of halvings down to leaves of at most `leaf` rows; joins listed children first.
void plan(Index lo, Index hi, Index leaf, std::vector<Node>& leaves, std::vector<Node>& joins) {
  if (hi - lo <= leaf) {
    leaves.push_back({lo, hi, hi});
    return;
  }
  const Index mid = lo + (hi - lo) / 2;
  plan(lo, mid, leaf, leaves, joins);
  plan(mid, hi, leaf, leaves, joins);
  joins.push_back({lo, mid, hi});
}

// parallel_for over [0, count) in blocks of kBlock, stopping at a stop request; the
// caller polls after it.
template <class Body>
void blocks(Index count, uint64_t weight, InterruptState* call, Body body) {
  parallel_for(
      uint64_t((count + kBlock - 1) / kBlock),
      [&](uint64_t b0, uint64_t b1) {
        for (uint64_t b = b0; b < b1; ++b) {
          if (interrupted_quietly(call)) return;
          const Index begin = Index(b) * kBlock;
          body(begin, std::min(count, begin + kBlock));
        }
      },
      1, weight);
}

// A leaf by one LAPACK call: its eigenvalues into d, its eigenvectors into z.
bool solve_leaf(double* d, const double* e, Index m, double* z, Index ldz) {
  if (m == 1) {
    z[0] = 1;
    return true;
  }
  const blas_int n = blas_int(m), ld = blas_int(ldz);
  std::vector<double> sub(e, e + m - 1);
  blas_int lwork = -1, liwork = -1, info = 0, iquery = 0;
  double query = 0;
  dstedc_("I", &n, d, sub.data(), z, &ld, &query, &lwork, &iquery, &liwork, &info, 1);
  if (info != 0) return false;
  lwork = blas_int(query);
  liwork = iquery;
  std::vector<double> work(size_t(std::max<blas_int>(lwork, 1)));
  std::vector<blas_int> iwork(size_t(std::max<blas_int>(liwork, 1)));
  dstedc_("I", &n, d, sub.data(), z, &ld, work.data(), &lwork, iwork.data(), &liwork, &info, 1);
  return info == 0;
}

// The eigenpairs of diag(d) + rho z z^T, |z| = 1, rho > 0, d strictly ascending (K of
// them): the roots into lambda, the eigenvectors into the columns of s (K x K). The
// vectors are built from the roots alone, with z recomputed from them (the Gu-Eisenstat
// formula), so that they are orthogonal to working precision however close the roots.
bool secular_eigen(const VectorXd& d, const VectorXd& z, double rho, VectorXd& lambda, MatrixXd& s,
                   InterruptState* call) {
  const Index k = d.size();
  const blas_int kk = blas_int(k);
  lambda.resize(k);
  s.resize(k, k);  // column j: delta_j(i) = d(i) - lambda(j), then the eigenvector
  std::atomic<bool> failed{false};
  blocks(k, uint64_t(k) * 8, call, [&](Index j0, Index j1) {
    for (Index j = j0; j < j1; ++j) {
      const blas_int i = blas_int(j + 1);
      blas_int info = 0;
      dlaed4_(&kk, &i, d.data(), z.data(), s.col(j).data(), &rho, &lambda(j), &info);
      if (info != 0) failed = true;
    }
  });
  poll_interrupt();
  if (failed) return false;
  if (k <= 2) {  // the deltas are then the eigenvectors themselves
    for (Index j = 0; j < k; ++j) s.col(j).normalize();
    return true;
  }
  // w_i^2 = -delta_i(i) prod_{j != i} delta_j(i) / (d_i - d_j), one product per i in j's order.
  VectorXd w(k);
  blocks(k, uint64_t(k), call, [&](Index i0, Index i1) {
    auto wi = w.segment(i0, i1 - i0);
    for (Index i = i0; i < i1; ++i) wi(i - i0) = s(i, i);
    for (Index j = 0; j < k; ++j)
      for (Index i = i0; i < i1; ++i)
        if (i != j) wi(i - i0) *= s(i, j) / (d(i) - d(j));
    for (Index i = i0; i < i1; ++i) wi(i - i0) = std::copysign(std::sqrt(-wi(i - i0)), z(i));
  });
  poll_interrupt();
  blocks(k, uint64_t(k), call, [&](Index j0, Index j1) {
    for (Index j = j0; j < j1; ++j) {
      auto col = s.col(j);
      col = w.cwiseQuotient(col);
      col /= col.norm();
    }
  });
  poll_interrupt();
  return true;
}

// out(:, j0:j1) = a * s(:, j0:j1) for the column blocks of s on the library's threads.
void product(const MatrixXd& a, const MatrixXd& s, MatrixXd& out, InterruptState* call) {
  out.resize(a.rows(), s.cols());
  if (a.cols() == 0) {
    out.setZero();
    return;
  }
  const blas_int m = blas_int(a.rows()), k = blas_int(a.cols());
  const double one = 1, zero = 0;
  blocks(s.cols(), uint64_t(a.rows()) * uint64_t(a.cols()), call, [&](Index j0, Index j1) {
    const blas_int n = blas_int(j1 - j0);
    dgemm_("N", "N", &m, &n, &k, &one, a.data(), &m, s.col(j0).data(), &k, &zero, out.col(j0).data(), &m, 1, 1);
  });
  poll_interrupt();
}

// Joins the halves [0, n1) and [n1, m) of a block, torn apart at the subdiagonal entry
// `beta`: d holds each half's eigenvalues ascending and q (m x m) their eigenvectors,
// block-diagonally. The rank-one update beta (e_last, sgn e_first)(..)^T that undoes the
// tear is solved as LAPACK's divide and conquer does, deflating the components of z at
// rounding level and the pairs of eigenvalues too close to part.
bool join(Eigen::Ref<VectorXd> d, double beta, Eigen::Ref<MatrixXd> q, Index n1, InterruptState* call) {
  const Index m = d.size(), n2 = m - n1;
  VectorXd z(m);
  z.head(n1) = q.row(n1 - 1).head(n1).transpose();
  z.tail(n2) = q.row(n1).tail(n2).transpose() * (beta < 0 ? -1.0 : 1.0);
  z /= std::sqrt(2.0);  // the halves' rows are unit vectors
  const double rho = 2 * std::abs(beta);
  // Which halves a column has entries in: 1 the upper, 2 the lower, 3 both (after a rotation).
  std::vector<uint8_t> side(static_cast<size_t>(m));
  for (Index j = 0; j < m; ++j) side[size_t(j)] = j < n1 ? 1 : 2;
  std::vector<Index> order(static_cast<size_t>(m));
  std::iota(order.begin(), order.end(), Index(0));
  std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) { return d(a) < d(b); });

  const double tol = 8 * kUnitRoundoff * std::max(d.cwiseAbs().maxCoeff(), z.cwiseAbs().maxCoeff());
  std::vector<Index> kept, deflated;  // columns of q going through the secular equation, or not
  Index prev = -1;
  for (Index j : order) {
    if (rho * std::abs(z(j)) <= tol) {
      deflated.push_back(j);
      continue;
    }
    if (prev >= 0) {
      // A rotation of columns prev and j zeroes z(prev); it deflates prev when the
      // off-diagonal entry it leaves, (d_j - d_prev) c s, is rounding.
      const double tau = std::hypot(z(prev), z(j));
      const double c = z(j) / tau, s = -z(prev) / tau;
      if (std::abs((d(j) - d(prev)) * c * s) <= tol) {
        z(j) = tau;
        z(prev) = 0;
        side[size_t(j)] |= side[size_t(prev)];
        side[size_t(prev)] = side[size_t(j)];
        auto x = q.col(prev), y = q.col(j);
        for (Index r = 0; r < m; ++r) {
          const double xr = x(r), yr = y(r);
          x(r) = c * xr + s * yr;
          y(r) = c * yr - s * xr;
        }
        const double dp = d(prev) * c * c + d(j) * s * s;
        d(j) = d(prev) * s * s + d(j) * c * c;
        d(prev) = dp;
        deflated.push_back(prev);
      } else {
        kept.push_back(prev);
      }
    }
    prev = j;
  }
  if (prev >= 0) kept.push_back(prev);

  const Index k = Index(kept.size());
  VectorXd lambda;
  MatrixXd s;
  MatrixXd top, bottom;  // the kept eigenvectors' upper and lower rows
  if (k > 0) {
    VectorXd dk(k), zk(k);
    for (Index i = 0; i < k; ++i) {
      dk(i) = d(kept[size_t(i)]);
      zk(i) = z(kept[size_t(i)]);
    }
    if (!secular_eigen(dk, zk / zk.norm(), rho * zk.squaredNorm(), lambda, s, call)) return false;
    // Q_kept s, each half from the kept columns with entries there.
    auto half = [&](uint8_t which, Index row0, Index rows, MatrixXd& out) {
      std::vector<Index> used;
      for (Index i = 0; i < k; ++i)
        if (side[size_t(kept[size_t(i)])] & which) used.push_back(i);
      const Index width = Index(used.size());
      MatrixXd a(rows, width), sub(width, k);
      blocks(std::max(width, k), uint64_t(rows + k), call, [&](Index c0, Index c1) {
        for (Index u = c0; u < std::min(c1, width); ++u) a.col(u) = q.col(kept[size_t(used[size_t(u)])]).segment(row0, rows);
        for (Index j = c0; j < std::min(c1, k); ++j)
          for (Index u = 0; u < width; ++u) sub(u, j) = s(used[size_t(u)], j);
      });
      poll_interrupt();
      product(a, sub, out, call);
    };
    half(1, 0, n1, top);
    half(2, n1, n2, bottom);
  }

  // Every eigenpair in ascending order: the roots (kept) and the deflated columns.
  struct Pair {
    double value;
    Index from;  // below k: root `from`; else deflated column deflated[from - k]
  };
  std::vector<Pair> pairs;
  pairs.reserve(size_t(m));
  for (Index j = 0; j < k; ++j) pairs.push_back({lambda(j), j});
  for (size_t j = 0; j < deflated.size(); ++j) pairs.push_back({d(deflated[j]), k + Index(j)});
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.value < b.value; });
  MatrixXd joined(m, m);
  blocks(m, uint64_t(m), call, [&](Index j0, Index j1) {
    for (Index j = j0; j < j1; ++j) {
      const Pair& p = pairs[size_t(j)];
      if (p.from < k) {
        joined.col(j).head(n1) = top.col(p.from);
        joined.col(j).tail(n2) = bottom.col(p.from);
      } else {
        joined.col(j) = q.col(deflated[size_t(p.from - k)]);
      }
    }
  });
  poll_interrupt();
  for (Index j = 0; j < m; ++j) d(j) = pairs[size_t(j)].value;
  q = joined;
  return true;
}
}  // namespace

void tridiagonal_eigen(VectorXd& d, const VectorXd& e, MatrixXd& z, Index leaf) {
  const Index n = d.size();
  z.setZero(n, n);
  if (n == 0) return;
  std::vector<Node> leaves, joins;
  plan(0, n, std::max<Index>(leaf, 1), leaves, joins);
  // Tear at each join: T = diag(T1, T2) + |b| u u^T with u = (e_last, sgn(b) e_first).
  for (const Node& j : joins) {
    const double b = std::abs(e(j.mid - 1));
    d(j.mid - 1) -= b;
    d(j.mid) -= b;
  }
  InterruptState* call = current_interrupt_state();
  std::atomic<bool> failed{false};
  parallel_for(
      uint64_t(leaves.size()),
      [&](uint64_t l0, uint64_t l1) {
        for (uint64_t l = l0; l < l1; ++l) {
          if (interrupted_quietly(call)) return;
          const Node& f = leaves[l];
          if (!solve_leaf(&d(f.lo), e.data() + f.lo, f.hi - f.lo, &z(f.lo, f.lo), n)) failed = true;
        }
      },
      1, uint64_t(leaf) * uint64_t(leaf) * uint64_t(leaf) / 64);
  poll_interrupt();
  if (failed) throw_eigen_solver_error();
  for (const Node& j : joins) {
    poll_interrupt();
    const Index m = j.hi - j.lo;
    if (!join(d.segment(j.lo, m), e(j.mid - 1), z.block(j.lo, j.lo, m, m), j.mid - j.lo, call))
      throw_eigen_solver_error();
  }
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
