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

// Two amplitudes from unrelated places in one vector (p in the low half, q in the high).
inline __m256d load2(const double* p, const double* q) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(q), 1);
}

inline void store2(double* p, double* q, __m256d v) {
  _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
  _mm_storeu_pd(q, _mm256_extractf128_pd(v, 1));
}

// K-member groups (K = 2 or 4) at base + off[k], updated as out_r = sum_c M[r][c] g_c with
// the sum over c ascending. Stretches of at least two groups put two neighbouring groups
// in one vector; isolated groups (qubit 0 fixed) are paired with the next one.
template <int K>
void apply_groups(double* a, const GroupPlan& plan, const uint64_t (&off)[K], const double* m) {
  M256 M[K * K];
  for (int i = 0; i < K * K; ++i) M[i] = prep(m + 2 * i, m + 2 * i);
  auto rows = [&](const __m256d (&g)[K], __m256d (&out)[K]) {
    __m256d s[K];
    for (int c = 0; c < K; ++c) s[c] = swap_parts(g[c]);
    for (int r = 0; r < K; ++r) {
      __m256d acc = cmul(M[K * r], g[0], s[0]);
      for (int c = 1; c < K; ++c) acc = _mm256_add_pd(acc, cmul(M[K * r + c], g[c], s[c]));
      out[r] = acc;
    }
  };
  if (plan.pos[0] >= 1) {
    for_each_run(plan, [&](uint64_t b, uint64_t run) {
      for (uint64_t j = 0; j < run; j += 2) {
        __m256d g[K], out[K];
        for (int c = 0; c < K; ++c) g[c] = _mm256_loadu_pd(a + 2 * (b + j + off[c]));
        rows(g, out);
        for (int r = 0; r < K; ++r) _mm256_storeu_pd(a + 2 * (b + j + off[r]), out[r]);
      }
    });
    return;
  }
  bool pending = false;
  uint64_t first = 0;
  for_each_run(plan, [&](uint64_t b, uint64_t) {
    if (!pending) {
      first = b;
      pending = true;
      return;
    }
    pending = false;
    __m256d g[K], out[K];
    for (int c = 0; c < K; ++c) g[c] = load2(a + 2 * (first + off[c]), a + 2 * (b + off[c]));
    rows(g, out);
    for (int r = 0; r < K; ++r) store2(a + 2 * (first + off[r]), a + 2 * (b + off[r]), out[r]);
  });
  if (pending) {
    // A lone group: the low halves carry it, the high halves a harmless copy.
    __m256d g[K], out[K];
    for (int c = 0; c < K; ++c) g[c] = load2(a + 2 * (first + off[c]), a + 2 * (first + off[c]));
    rows(g, out);
    for (int r = 0; r < K; ++r) _mm_storeu_pd(a + 2 * (first + off[r]), _mm256_castpd256_pd128(out[r]));
  }
}

}  // namespace

void single_normal(double* a, const GroupPlan& plan, size_t q, const double* m) {
  const uint64_t off[2] = {0, uint64_t{1} << q};
  apply_groups<2>(a, plan, off, m);
}

void double_normal(double* a, const GroupPlan& plan, size_t q0, size_t q1, const double* m) {
  // Local index k = x0 + 2 x1, x0 being qubit q0.
  const uint64_t o0 = uint64_t{1} << q0, o1 = uint64_t{1} << q1;
  const uint64_t off[4] = {0, o0, o1, o0 + o1};
  apply_groups<4>(a, plan, off, m);
}

}  // namespace Tarvex3::state_avx2
