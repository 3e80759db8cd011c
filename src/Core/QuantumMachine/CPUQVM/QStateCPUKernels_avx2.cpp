// AVX2 builds of the general one- and two-qubit kernels in double precision.
//
// A 256-bit vector holds two complex amplitudes (re, im, re, im). A product m * x is
// formed as (mr, mr) * (xr, xi) + (-mi, mi) * (xi, xr): the same two roundings per part as
// the portable kernels (x + (-y) is x - y, and (-a) * b is -(a * b)), and the sums run over
// the columns in the same order, so both builds give the same bits. This unit is compiled
// with -mavx2 -mfma, but -ffp-contract=off keeps every multiply and add separate.
//
// Only raw pointers and intrinsics are used here: no inline library function is emitted
// from this unit, so none can stand in for the portable copy on processors without AVX2.
#include <immintrin.h>

#include "StateGroups.h"

namespace Tarvex3::state_avx2 {

using state_groups::for_each_run;
using state_groups::GroupPlan;

namespace {

// A matrix entry per 128-bit half: real parts broadcast, imaginary parts as (-mi, mi).
struct M256 {
  __m256d re, im;
};

// Entry e0 (interleaved re, im) in the low half, e1 in the high half.
inline M256 prep(const double* e0, const double* e1) {
  return {_mm256_setr_pd(e0[0], e0[0], e1[0], e1[0]), _mm256_setr_pd(-e0[1], e0[1], -e1[1], e1[1])};
}

// (re, im) -> (im, re) within each half.
inline __m256d swap_parts(__m256d x) { return _mm256_permute_pd(x, 0b0101); }

inline __m256d cmul(const M256& m, __m256d x, __m256d xs) {
  return _mm256_add_pd(_mm256_mul_pd(m.re, x), _mm256_mul_pd(m.im, xs));
}

struct M128 {
  __m128d re, im;
};

inline M128 prep1(const double* e) { return {_mm_set1_pd(e[0]), _mm_setr_pd(-e[1], e[1])}; }

inline __m128d cmul1(const M128& m, __m128d x, __m128d xs) {
  return _mm_add_pd(_mm_mul_pd(m.re, x), _mm_mul_pd(m.im, xs));
}

inline __m128d swap1(__m128d x) { return _mm_shuffle_pd(x, x, 1); }

}  // namespace

void single_normal(double* a, const GroupPlan& plan, size_t q, const double* m) {
  const uint64_t off = uint64_t{1} << q;
  if (q == 0) {
    // The pair (b, b + 1) fills one vector: lanes (a0, a1). Low half: m0 a0 + m1 a1; high
    // half: m3 a1 + m2 a0, the same sum as m2 a0 + m3 a1.
    const M256 A = prep(m + 0, m + 6), B = prep(m + 2, m + 4);
    for_each_run(plan, [&](uint64_t b, uint64_t) {
      double* p = a + 2 * b;
      const __m256d x = _mm256_loadu_pd(p);
      const __m256d xp = _mm256_permute2f128_pd(x, x, 1);  // (a1, a0)
      _mm256_storeu_pd(p, _mm256_add_pd(cmul(A, x, swap_parts(x)), cmul(B, xp, swap_parts(xp))));
    });
    return;
  }
  if (plan.pos[0] >= 1) {
    // Runs of at least two pairs: two neighbouring pairs per vector.
    const M256 m0 = prep(m + 0, m + 0), m1 = prep(m + 2, m + 2), m2 = prep(m + 4, m + 4),
               m3 = prep(m + 6, m + 6);
    for_each_run(plan, [&](uint64_t b, uint64_t run) {
      double* p0 = a + 2 * b;
      double* p1 = a + 2 * (b + off);
      for (uint64_t j = 0; j < 2 * run; j += 4) {
        const __m256d x0 = _mm256_loadu_pd(p0 + j), x1 = _mm256_loadu_pd(p1 + j);
        const __m256d s0 = swap_parts(x0), s1 = swap_parts(x1);
        _mm256_storeu_pd(p0 + j, _mm256_add_pd(cmul(m0, x0, s0), cmul(m1, x1, s1)));
        _mm256_storeu_pd(p1 + j, _mm256_add_pd(cmul(m2, x0, s0), cmul(m3, x1, s1)));
      }
    });
    return;
  }
  // A control on qubit 0: isolated pairs.
  const M128 m0 = prep1(m + 0), m1 = prep1(m + 2), m2 = prep1(m + 4), m3 = prep1(m + 6);
  for_each_run(plan, [&](uint64_t b, uint64_t) {
    double* p0 = a + 2 * b;
    double* p1 = a + 2 * (b + off);
    const __m128d x0 = _mm_loadu_pd(p0), x1 = _mm_loadu_pd(p1);
    const __m128d s0 = swap1(x0), s1 = swap1(x1);
    _mm_storeu_pd(p0, _mm_add_pd(cmul1(m0, x0, s0), cmul1(m1, x1, s1)));
    _mm_storeu_pd(p1, _mm_add_pd(cmul1(m2, x0, s0), cmul1(m3, x1, s1)));
  });
}

void double_normal(double* a, const GroupPlan& plan, size_t q0, size_t q1, const double* m) {
  // Local index k = x0 + 2 x1; member k of the group at base b sits at b + off[k].
  const uint64_t o0 = uint64_t{1} << q0, o1 = uint64_t{1} << q1;
  const uint64_t off[4] = {0, o0, o1, o0 + o1};
  auto entry = [m](int r, int c) { return m + 2 * (4 * r + c); };

  if (plan.pos[0] >= 1) {
    // Runs of at least two groups: two neighbouring groups per vector.
    M256 M[16];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) M[4 * r + c] = prep(entry(r, c), entry(r, c));
    for_each_run(plan, [&](uint64_t b, uint64_t run) {
      double* p[4] = {a + 2 * (b + off[0]), a + 2 * (b + off[1]), a + 2 * (b + off[2]),
                      a + 2 * (b + off[3])};
      for (uint64_t j = 0; j < 2 * run; j += 4) {
        __m256d g[4], s[4];
        for (int c = 0; c < 4; ++c) {
          g[c] = _mm256_loadu_pd(p[c] + j);
          s[c] = swap_parts(g[c]);
        }
        for (int r = 0; r < 4; ++r) {
          __m256d acc = cmul(M[4 * r], g[0], s[0]);
          for (int c = 1; c < 4; ++c) acc = _mm256_add_pd(acc, cmul(M[4 * r + c], g[c], s[c]));
          _mm256_storeu_pd(p[r] + j, acc);
        }
      }
    });
    return;
  }
  if (q0 == 0 || q1 == 0) {
    // One target on qubit 0: vector P holds members (0, lo) and vector Q members (hi, hi + lo),
    // lo and hi being the local bits of the target on qubit 0 and of the other target.
    const int lo = q0 == 0 ? 1 : 2, hi = 3 - lo;
    const uint64_t other = q0 == 0 ? o1 : o0;
    const int kp[2] = {0, lo}, kq[2] = {hi, hi + lo};
    M256 MP[4], MQ[4];  // column c of rows (kp0, kp1) and of rows (kq0, kq1)
    for (int c = 0; c < 4; ++c) {
      MP[c] = prep(entry(kp[0], c), entry(kp[1], c));
      MQ[c] = prep(entry(kq[0], c), entry(kq[1], c));
    }
    for_each_run(plan, [&](uint64_t b, uint64_t) {
      double* pp = a + 2 * b;
      double* pq = a + 2 * (b + other);
      const __m256d P = _mm256_loadu_pd(pp), Q = _mm256_loadu_pd(pq);
      __m256d g[4];  // member k broadcast to both halves
      g[kp[0]] = _mm256_permute2f128_pd(P, P, 0x00);
      g[kp[1]] = _mm256_permute2f128_pd(P, P, 0x11);
      g[kq[0]] = _mm256_permute2f128_pd(Q, Q, 0x00);
      g[kq[1]] = _mm256_permute2f128_pd(Q, Q, 0x11);
      __m256d s[4];
      for (int c = 0; c < 4; ++c) s[c] = swap_parts(g[c]);
      __m256d outp = cmul(MP[0], g[0], s[0]), outq = cmul(MQ[0], g[0], s[0]);
      for (int c = 1; c < 4; ++c) {
        outp = _mm256_add_pd(outp, cmul(MP[c], g[c], s[c]));
        outq = _mm256_add_pd(outq, cmul(MQ[c], g[c], s[c]));
      }
      _mm256_storeu_pd(pp, outp);
      _mm256_storeu_pd(pq, outq);
    });
    return;
  }
  // A control on qubit 0: isolated groups.
  M128 M[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) M[4 * r + c] = prep1(entry(r, c));
  for_each_run(plan, [&](uint64_t b, uint64_t) {
    __m128d g[4], s[4];
    for (int c = 0; c < 4; ++c) {
      g[c] = _mm_loadu_pd(a + 2 * (b + off[c]));
      s[c] = swap1(g[c]);
    }
    for (int r = 0; r < 4; ++r) {
      __m128d acc = cmul1(M[4 * r], g[0], s[0]);
      for (int c = 1; c < 4; ++c) acc = _mm_add_pd(acc, cmul1(M[4 * r + c], g[c], s[c]));
      _mm_storeu_pd(a + 2 * (b + off[r]), acc);
    }
  });
}

}  // namespace Tarvex3::state_avx2
