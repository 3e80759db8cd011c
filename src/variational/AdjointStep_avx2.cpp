// One step of the adjoint sweep on 256-bit vectors, each complex amplitude a (re, im)
// half of a register: two pairs per register pair when the target is above qubit 0, one
// pair per register (its two amplitudes side by side) on qubit 0.
#include <immintrin.h>

#include "AdjointStep.h"

namespace Tarvex3::adjoint_detail {
namespace {

inline __m256d swap_parts(__m256d v) { return _mm256_permute_pd(v, 0b0101); }
inline __m256d swap_halves(__m256d v) { return _mm256_permute2f128_pd(v, v, 1); }
// x * m for a complex m given as (re, re, ...) and (-im, im, ...).
inline __m256d cmul(__m256d x, __m256d m_re, __m256d m_im) {
  return _mm256_fmadd_pd(x, m_re, _mm256_mul_pd(swap_parts(x), m_im));
}
// Lanes of a sum of the step's lane products, combined into the step's Im with signs.
inline double combine(__m256d acc, __m256d signs) {
  double lanes[4];
  _mm256_storeu_pd(lanes, _mm256_mul_pd(acc, signs));
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Target 0: a register holds one pair, [a(2j) | a(2j + 1)]; `diag` and `off` hold the
// matrix rows as (m00 | m11) and (m01 | m10).
template <Generator G>
double qubit0_pairs(double* psi, double* lam, uint64_t first, uint64_t last, const double* back) {
  const __m256d diag_re = _mm256_setr_pd(back[0], back[0], back[6], back[6]);
  const __m256d diag_im = _mm256_setr_pd(-back[1], back[1], -back[7], back[7]);
  const __m256d off_re = _mm256_setr_pd(back[2], back[2], back[4], back[4]);
  const __m256d off_im = _mm256_setr_pd(-back[3], back[3], -back[5], back[5]);
  __m256d acc = _mm256_setzero_pd();
  for (uint64_t j = first; j < last; ++j) {
    double* pa = psi + 4 * j;
    double* la = lam + 4 * j;
    const __m256d p = _mm256_loadu_pd(pa), l = _mm256_loadu_pd(la);
    if constexpr (G == Generator::Z) {
      acc = _mm256_fmadd_pd(l, swap_parts(p), acc);  // (l0r p0i, l0i p0r, l1r p1i, l1i p1r)
      _mm256_storeu_pd(pa, cmul(p, diag_re, diag_im));
      _mm256_storeu_pd(la, cmul(l, diag_re, diag_im));
    } else {
      const __m256d ps = swap_halves(p), ls = swap_halves(l);
      if constexpr (G == Generator::X) {
        acc = _mm256_fmadd_pd(l, swap_parts(ps), acc);  // (l0r p1i, l0i p1r, l1r p0i, l1i p0r)
        _mm256_storeu_pd(pa, _mm256_fmadd_pd(p, diag_re, _mm256_mul_pd(swap_parts(ps), off_im)));
        _mm256_storeu_pd(la, _mm256_fmadd_pd(l, diag_re, _mm256_mul_pd(swap_parts(ls), off_im)));
      } else {
        acc = _mm256_fmadd_pd(l, ps, acc);  // (l0r p1r, l0i p1i, l1r p0r, l1i p0i)
        _mm256_storeu_pd(pa, _mm256_fmadd_pd(p, diag_re, _mm256_mul_pd(ps, off_re)));
        _mm256_storeu_pd(la, _mm256_fmadd_pd(l, diag_re, _mm256_mul_pd(ls, off_re)));
      }
    }
  }
  // Z: Im(conj l0 p0) - Im(conj l1 p1); X: Im(conj l0 p1) + Im(conj l1 p0);
  // Y: Re(conj l1 p0) - Re(conj l0 p1).
  if constexpr (G == Generator::Z) return combine(acc, _mm256_setr_pd(1, -1, -1, 1));
  else if constexpr (G == Generator::X) return combine(acc, _mm256_setr_pd(1, -1, 1, -1));
  else return combine(acc, _mm256_setr_pd(-1, -1, 1, 1));
}

}  // namespace

template <Generator G>
double rotation_pairs_avx2(double* psi, double* lam, uint64_t first, uint64_t last, unsigned target,
                           const double* back) {
  if (target == 0) return qubit0_pairs<G>(psi, lam, first, last, back);
  const uint64_t stride = uint64_t{1} << target;
  __m256d m_re[4], m_im[4];
  for (int k = 0; k < 4; ++k) {
    m_re[k] = _mm256_set1_pd(back[2 * k]);
    m_im[k] = _mm256_setr_pd(-back[2 * k + 1], back[2 * k + 1], -back[2 * k + 1], back[2 * k + 1]);
  }
  // Lane products as in the one-pair SSE step: Z and X take lane 0 - lane 1 of each
  // complex half, Y their sum.
  __m256d acc = _mm256_setzero_pd();
  for (uint64_t j = first; j < last;) {
    const uint64_t i0 = ((j >> target) << (target + 1)) | (j & (stride - 1));
    const uint64_t run = (last - j < stride - (j & (stride - 1))) ? last - j : stride - (j & (stride - 1));
    // Runs start and end on even pairs: the chunks and the stride are even.
    for (uint64_t i = i0; i < i0 + run; i += 2) {
      const uint64_t i1 = i + stride;
      const __m256d p0 = _mm256_loadu_pd(psi + 2 * i), p1 = _mm256_loadu_pd(psi + 2 * i1);
      const __m256d l0 = _mm256_loadu_pd(lam + 2 * i), l1 = _mm256_loadu_pd(lam + 2 * i1);
      if constexpr (G == Generator::Z) {
        acc = _mm256_fnmadd_pd(l1, swap_parts(p1), _mm256_fmadd_pd(l0, swap_parts(p0), acc));
        _mm256_storeu_pd(psi + 2 * i, cmul(p0, m_re[0], m_im[0]));
        _mm256_storeu_pd(psi + 2 * i1, cmul(p1, m_re[3], m_im[3]));
        _mm256_storeu_pd(lam + 2 * i, cmul(l0, m_re[0], m_im[0]));
        _mm256_storeu_pd(lam + 2 * i1, cmul(l1, m_re[3], m_im[3]));
      } else if constexpr (G == Generator::X) {
        acc = _mm256_fmadd_pd(l1, swap_parts(p0), _mm256_fmadd_pd(l0, swap_parts(p1), acc));
        _mm256_storeu_pd(psi + 2 * i, _mm256_fmadd_pd(p0, m_re[0], _mm256_mul_pd(swap_parts(p1), m_im[1])));
        _mm256_storeu_pd(psi + 2 * i1, _mm256_fmadd_pd(p1, m_re[3], _mm256_mul_pd(swap_parts(p0), m_im[2])));
        _mm256_storeu_pd(lam + 2 * i, _mm256_fmadd_pd(l0, m_re[0], _mm256_mul_pd(swap_parts(l1), m_im[1])));
        _mm256_storeu_pd(lam + 2 * i1, _mm256_fmadd_pd(l1, m_re[3], _mm256_mul_pd(swap_parts(l0), m_im[2])));
      } else {
        acc = _mm256_fnmadd_pd(l0, p1, _mm256_fmadd_pd(l1, p0, acc));
        _mm256_storeu_pd(psi + 2 * i, _mm256_fmadd_pd(p0, m_re[0], _mm256_mul_pd(p1, m_re[1])));
        _mm256_storeu_pd(psi + 2 * i1, _mm256_fmadd_pd(p0, m_re[2], _mm256_mul_pd(p1, m_re[3])));
        _mm256_storeu_pd(lam + 2 * i, _mm256_fmadd_pd(l0, m_re[0], _mm256_mul_pd(l1, m_re[1])));
        _mm256_storeu_pd(lam + 2 * i1, _mm256_fmadd_pd(l0, m_re[2], _mm256_mul_pd(l1, m_re[3])));
      }
    }
    j += run;
  }
  return G == Generator::Y ? combine(acc, _mm256_set1_pd(1)) : combine(acc, _mm256_setr_pd(1, -1, 1, -1));
}

template double rotation_pairs_avx2<Generator::X>(double*, double*, uint64_t, uint64_t, unsigned, const double*);
template double rotation_pairs_avx2<Generator::Y>(double*, double*, uint64_t, uint64_t, unsigned, const double*);
template double rotation_pairs_avx2<Generator::Z>(double*, double*, uint64_t, uint64_t, unsigned, const double*);

}  // namespace Tarvex3::adjoint_detail
