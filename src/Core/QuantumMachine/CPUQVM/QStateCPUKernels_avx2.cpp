// AVX2 build of the general two-qubit kernel in double precision. (The one-qubit kernels
// stay 128-bit: they are bound by memory, and on qubit 0 the lane-crossing shuffles that
// a 256-bit build needs cost more than they save.)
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

using state_groups::GroupPlan;

namespace {

// Two complex doubles per 256-bit register; a matrix entry per 128-bit half as its real
// part broadcast and its imaginary part as (-mi, mi).
struct Avx2Double {
  using T = double;
  using V = __m256d;
  struct M {
    __m256d re, im;
  };
  static M prep(const double* e0, const double* e1) {
    return {_mm256_setr_pd(e0[0], e0[0], e1[0], e1[0]), _mm256_setr_pd(-e0[1], e0[1], -e1[1], e1[1])};
  }
  static V swap_parts(V x) { return _mm256_permute_pd(x, 0b0101); }  // (re, im) -> (im, re)
  static V cmul(const M& m, V x, V xs) { return _mm256_add_pd(_mm256_mul_pd(m.re, x), _mm256_mul_pd(m.im, xs)); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  // p in the low half, q in the high half
  static V load2(const double* p, const double* q) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(q), 1);
  }
  static void store2(double* p, double* q, V v) {
    _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(q, _mm256_extractf128_pd(v, 1));
  }
  static void store_lo(double* p, V v) { _mm_storeu_pd(p, _mm256_castpd256_pd128(v)); }
};

}  // namespace

void double_normal(double* a, const GroupPlan& plan, size_t q0, size_t q1, const double* m,
                   uint64_t first, uint64_t last) {
  // Local index k = x0 + 2 x1, x0 being qubit q0.
  const uint64_t o0 = uint64_t{1} << q0, o1 = uint64_t{1} << q1;
  const uint64_t off[4] = {0, o0, o1, o0 + o1};
  state_groups::apply_dense_groups<Avx2Double, 4>(a, plan, off, m, first, last);
}

}  // namespace Tarvex3::state_avx2
