// Vector arithmetic of the dense AVX2/FMA kernels. This is the only unit built with
// -mavx2 -mfma, so it uses intrinsics, plain loops and raw pointers only: any library
// template instantiated here could be picked by the linker for scalar callers too.
//
// Bundles. The lowest log2(W) qubits (W lanes: 4 doubles, 8 floats) are either targets
// ("low targets") or free. The groups whose base indices differ only in the free low qubits
// form a bundle of B groups; a 256-bit block of W consecutive amplitudes then holds R = W/B
// consecutive local indices of each of the B groups. Lane l belongs to the group given by its
// free-low bits and holds the local index given by its low-target bits.
//
// Results are computed in that same layout, so every lane does useful work and blocks are
// stored back as computed: lane l of output block b is row bR + rho(l) of l's group. With no
// low target (R = 1) each lane is one group and matrix entries are broadcast; otherwise a
// per-call lane-expanded copy of the matrix gives each lane its own row's entry.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"

namespace Tarvex3::avx2_detail {
namespace {

template <typename T>
struct Lanes;

template <>
struct Lanes<double> {
  using V = __m256d;
  static constexpr int W = 4;
  static constexpr int low_qubits = 2;
  static V set1(double x) { return _mm256_set1_pd(x); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  static V fnmadd(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
  // Four complex values at p split into real and imaginary lanes, lane l = p[l].
  static void load(const double* p, V& re, V& im) {
    const V a = _mm256_loadu_pd(p);      // r0 i0 r1 i1
    const V b = _mm256_loadu_pd(p + 4);  // r2 i2 r3 i3
    const V x = _mm256_permute2f128_pd(a, b, 0x20);  // r0 i0 r2 i2
    const V y = _mm256_permute2f128_pd(a, b, 0x31);  // r1 i1 r3 i3
    re = _mm256_unpacklo_pd(x, y);
    im = _mm256_unpackhi_pd(x, y);
  }
  static void store(double* p, V re, V im) {
    const V lo = _mm256_unpacklo_pd(re, im);  // r0 i0 | r2 i2
    const V hi = _mm256_unpackhi_pd(re, im);  // r1 i1 | r3 i3
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
  }
  static V load_aligned(const double* p) { return _mm256_load_pd(p); }
  // Permutation index taking lane s[l] into lane l (a double is two 32-bit slots).
  static __m256i spread_index(const int32_t* s) {
    alignas(32) int32_t idx[8];
    for (int l = 0; l < 4; ++l) {
      idx[2 * l] = 2 * s[l];
      idx[2 * l + 1] = 2 * s[l] + 1;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(idx));
  }
  static V permute(V v, __m256i p) {
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), p));
  }
  // All-ones in the lanes l with (l & mask) == value.
  static V lane_select(int mask, int value) {
    alignas(32) int64_t m[4];
    for (int l = 0; l < 4; ++l) m[l] = ((l & mask) == value) ? -1 : 0;
    return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(m)));
  }
  static V blend(V a, V b, V sel) { return _mm256_blendv_pd(a, b, sel); }
};

template <>
struct Lanes<float> {
  using V = __m256;
  static constexpr int W = 8;
  static constexpr int low_qubits = 3;
  static V set1(float x) { return _mm256_set1_ps(x); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static V fnmadd(V a, V b, V c) { return _mm256_fnmadd_ps(a, b, c); }
  static void load(const float* p, V& re, V& im) {
    const V a = _mm256_loadu_ps(p);      // r0 i0 r1 i1 | r2 i2 r3 i3
    const V b = _mm256_loadu_ps(p + 8);  // r4 i4 r5 i5 | r6 i6 r7 i7
    // Even slots give r0 r1 r4 r5 | r2 r3 r6 r7; swapping the middle 64-bit pairs orders them.
    const V r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const V i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xD8));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), 0xD8));
  }
  static void store(float* p, V re, V im) {
    const V lo = _mm256_unpacklo_ps(re, im);  // r0 i0 r1 i1 | r4 i4 r5 i5
    const V hi = _mm256_unpackhi_ps(re, im);  // r2 i2 r3 i3 | r6 i6 r7 i7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  static V load_aligned(const float* p) { return _mm256_load_ps(p); }
  static __m256i spread_index(const int32_t* s) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(s));
  }
  static V permute(V v, __m256i p) { return _mm256_permutevar8x32_ps(v, p); }
  static V lane_select(int mask, int value) {
    alignas(32) int32_t m[8];
    for (int l = 0; l < 8; ++l) m[l] = ((l & mask) == value) ? -1 : 0;
    return _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(m)));
  }
  static V blend(V a, V b, V sel) { return _mm256_blendv_ps(a, b, sel); }
};

// Everything about one call that does not change from bundle to bundle.
template <typename T, int K>
struct Plan {
  using L = Lanes<T>;
  using V = typename L::V;
  static constexpr int dim = 1 << K;
  const T* mre;                     // private matrix, row-major (bundles without low targets)
  const T* mim;
  const T* ere;                     // lane-expanded matrix (bundles with low targets)
  const T* eim;
  unsigned long long offset[dim];   // sum of 2^(s_j) over the set bits j of a local index
  __m256i spread[dim];              // lane l <- the lane of l's group holding local index j
  V active;                         // lanes of groups whose free low qubits satisfy the controls
  bool masked_lanes;
};

// Four rows r .. r+3 of the private matrix times the column vectors of W groups (one per
// lane). Four rows give eight independent accumulation chains; each chain keeps the order
// that fixes its rounding.
template <typename T, int K>
inline void rows4(const Plan<T, K>& p, int r, const typename Lanes<T>::V* cre,
                  const typename Lanes<T>::V* cim, typename Lanes<T>::V* ore,
                  typename Lanes<T>::V* oim) {
  using L = Lanes<T>;
  using V = typename L::V;
  constexpr int dim = 1 << K;
  const T* m0 = p.mre + static_cast<size_t>(r) * dim;
  const T* n0 = p.mim + static_cast<size_t>(r) * dim;
  V re[4], im[4];
  for (int q = 0; q < 4; ++q) {
    const V mr = L::set1(m0[q * dim]);
    const V mi = L::set1(n0[q * dim]);
    re[q] = L::fnmadd(cim[0], mi, L::mul(cre[0], mr));
    im[q] = L::fmadd(cim[0], mr, L::mul(cre[0], mi));
  }
  for (int j = 1; j < dim; ++j) {
    const V vr = cre[j];
    const V vi = cim[j];
    for (int q = 0; q < 4; ++q) {
      const V mr = L::set1(m0[q * dim + j]);
      const V mi = L::set1(n0[q * dim + j]);
      re[q] = L::fmadd(vr, mr, re[q]);
      im[q] = L::fmadd(vr, mi, im[q]);
      re[q] = L::fnmadd(vi, mi, re[q]);
      im[q] = L::fmadd(vi, mr, im[q]);
    }
  }
  for (int q = 0; q < 4; ++q) {
    ore[r + q] = re[q];
    oim[r + q] = im[q];
  }
}

// NC accumulations of bundles with low targets, chain c being output block (t + c) % blocks of
// bundle (t + c) / blocks. Lane l of output block b is row bR + rho(l) of l's group: the
// lane-expanded matrix supplies that row's entry for every lane, the spread column vectors that
// group's amplitude, so every lane carries a result.
template <typename T, int K, int R, int NJ, int NC>
inline void chains(const Plan<T, K>& p, int t, const typename Lanes<T>::V (*cre)[1 << K],
                   const typename Lanes<T>::V (*cim)[1 << K], typename Lanes<T>::V (*ore)[(1 << K) / R],
                   typename Lanes<T>::V (*oim)[(1 << K) / R]) {
  using L = Lanes<T>;
  using V = typename L::V;
  constexpr int dim = 1 << K;
  constexpr int W = L::W;
  constexpr int blocks = dim / R;
  V re[NC], im[NC];
  const T* e[NC];
  const T* f[NC];
  int u[NC];
  for (int c = 0; c < NC; ++c) {
    u[c] = (t + c) / blocks;
    const size_t b = static_cast<size_t>((t + c) % blocks);
    e[c] = p.ere + b * dim * W;
    f[c] = p.eim + b * dim * W;
    const V mr = L::load_aligned(e[c]);
    const V mi = L::load_aligned(f[c]);
    re[c] = L::fnmadd(cim[u[c]][0], mi, L::mul(cre[u[c]][0], mr));
    im[c] = L::fmadd(cim[u[c]][0], mr, L::mul(cre[u[c]][0], mi));
  }
  for (int j = 1; j < dim; ++j) {
    for (int c = 0; c < NC; ++c) {
      const V vr = cre[u[c]][j];
      const V vi = cim[u[c]][j];
      const V mr = L::load_aligned(e[c] + j * W);
      const V mi = L::load_aligned(f[c] + j * W);
      re[c] = L::fmadd(vr, mr, re[c]);
      im[c] = L::fmadd(vr, mi, im[c]);
      re[c] = L::fnmadd(vi, mi, re[c]);
      im[c] = L::fmadd(vi, mr, im[c]);
    }
  }
  for (int c = 0; c < NC; ++c) {
    ore[u[c]][(t + c) % blocks] = re[c];
    oim[u[c]][(t + c) % blocks] = im[c];
  }
}

// NJ bundles at once (their first groups' base indices in hs); R local indices per block.
// With few blocks per bundle, several bundles supply the independent chains the FMA latency
// needs; bundles touch disjoint amplitudes.
template <typename T, int K, int R, int NJ>
inline void bundles(const Plan<T, K>& p, T* state, const unsigned long long* hs) {
  using L = Lanes<T>;
  using V = typename L::V;
  constexpr int dim = 1 << K;
  constexpr int blocks = dim / R;
  alignas(32) V bre[NJ][blocks], bim[NJ][blocks];
  // Every load precedes the first store: the update is in place.
  for (int u = 0; u < NJ; ++u)
    for (int b = 0; b < blocks; ++b)
      L::load(state + 2 * (hs[u] + p.offset[b * R]), bre[u][b], bim[u][b]);

  alignas(32) V ore[NJ][blocks], oim[NJ][blocks];
  if constexpr (R == 1) {
    // No low target: lane l is group l of the bundle, block j its local index j.
    static_assert(NJ == 1);
    for (int r = 0; r < dim; r += 4) rows4<T, K>(p, r, bre[0], bim[0], ore[0], oim[0]);
  } else {
    // Column vector j: every lane holds local index j of its own group.
    alignas(32) V cre[NJ][dim], cim[NJ][dim];
    for (int u = 0; u < NJ; ++u) {
      for (int j = 0; j < dim; ++j) {
        if constexpr (R == L::W) {
          // One group per bundle: a broadcast load spares the shuffle unit.
          const T* a = state + 2 * (hs[u] + p.offset[j]);
          cre[u][j] = L::set1(a[0]);
          cim[u][j] = L::set1(a[1]);
        } else {
          cre[u][j] = L::permute(bre[u][j / R], p.spread[j]);
          cim[u][j] = L::permute(bim[u][j / R], p.spread[j]);
        }
      }
    }
    constexpr int total = NJ * blocks;
    constexpr int NC = total >= 4 ? 4 : total;
    for (int t = 0; t < total; t += NC) chains<T, K, R, NJ, NC>(p, t, cre, cim, ore, oim);
  }

  for (int u = 0; u < NJ; ++u) {
    for (int b = 0; b < blocks; ++b) {
      V re = ore[u][b];
      V im = oim[u][b];
      if (p.masked_lanes) {
        re = L::blend(bre[u][b], re, p.active);
        im = L::blend(bim[u][b], im, p.active);
      }
      L::store(state + 2 * (hs[u] + p.offset[b * R]), re, im);
    }
  }
}

// Kept out of line: each bundle layout gets its own register allocation.
template <typename T, int K, int R>
__attribute__((noinline)) void run_bundles(const Plan<T, K>& p, T* state, const size_t* targets,
                                           unsigned long long control_mask, unsigned long long first,
                                           unsigned long long last) {
  constexpr int B = Lanes<T>::W / R;
  constexpr int blocks = (1 << K) / R;
  constexpr int NJ = (R > 1 && blocks < 4) ? 4 / blocks : 1;
  const unsigned long long high_controls =
      control_mask & ~static_cast<unsigned long long>(Lanes<T>::W - 1);
  unsigned long long hs[NJ];
  int pending = 0;
  for (unsigned long long l = first; l < last; l += B) {
    // Base index of the bundle's first group: l with a zero bit at every target.
    unsigned long long h = l;
    for (int j = 0; j < K; ++j) {
      const unsigned long long low = (1ULL << targets[j]) - 1;
      h = (h & low) | ((h & ~low) << 1);
    }
    if ((h & high_controls) != high_controls) continue;
    hs[pending++] = h;
    if (pending == NJ) {
      bundles<T, K, R, NJ>(p, state, hs);
      pending = 0;
    }
  }
  for (int u = 0; u < pending; ++u) bundles<T, K, R, 1>(p, state, hs + u);
}

}  // namespace

template <typename T, int K>
void dense_gate(T* state, const size_t* targets, const T* mre, const T* mim, const T* ere, const T* eim,
                unsigned long long control_mask, unsigned long long first, unsigned long long last) {
  using L = Lanes<T>;
  constexpr int dim = 1 << K;
  constexpr int W = L::W;

  unsigned long long target_mask = 0;
  for (int j = 0; j < K; ++j) target_mask |= 1ULL << targets[j];
  // A control on a target leaves no group with the control set and the target clear.
  if (control_mask & target_mask) return;

  int low_targets = 0;
  int low_mask = 0;
  while (low_targets < K && targets[low_targets] < static_cast<size_t>(L::low_qubits)) {
    low_mask |= 1 << targets[low_targets];
    ++low_targets;
  }

  Plan<T, K> p;
  p.mre = mre;
  p.mim = mim;
  for (int i = 0; i < dim; ++i) {
    unsigned long long off = 0;
    int lane = 0;  // lane of local index i within its block, relative to the group's home
    for (int j = 0; j < K; ++j) {
      if ((i >> j) & 1) {
        off |= 1ULL << targets[j];
        if (j < low_targets) lane |= 1 << targets[j];
      }
    }
    p.offset[i] = off;
    alignas(32) int32_t spread[W];
    for (int l = 0; l < W; ++l) spread[l] = (l & ~low_mask) | lane;
    p.spread[i] = L::spread_index(spread);
  }

  p.ere = ere;
  p.eim = eim;

  const int low_controls = static_cast<int>(control_mask & (W - 1));
  p.masked_lanes = low_controls != 0;
  p.active = L::lane_select(low_controls, low_controls);

  switch (low_targets) {
    case 0: run_bundles<T, K, 1>(p, state, targets, control_mask, first, last); break;
    case 1: run_bundles<T, K, 2>(p, state, targets, control_mask, first, last); break;
    case 2: run_bundles<T, K, 4>(p, state, targets, control_mask, first, last); break;
    default:
      if constexpr (W == 8) run_bundles<T, K, 8>(p, state, targets, control_mask, first, last);
      break;
  }
}

template void dense_gate<double, 3>(double*, const size_t*, const double*, const double*, const double*, const double*,
                                    unsigned long long, unsigned long long, unsigned long long);
template void dense_gate<double, 4>(double*, const size_t*, const double*, const double*, const double*, const double*,
                                    unsigned long long, unsigned long long, unsigned long long);
template void dense_gate<double, 5>(double*, const size_t*, const double*, const double*, const double*, const double*,
                                    unsigned long long, unsigned long long, unsigned long long);
template void dense_gate<float, 3>(float*, const size_t*, const float*, const float*, const float*, const float*,
                                    unsigned long long, unsigned long long, unsigned long long);
template void dense_gate<float, 4>(float*, const size_t*, const float*, const float*, const float*, const float*,
                                    unsigned long long, unsigned long long, unsigned long long);
template void dense_gate<float, 5>(float*, const size_t*, const float*, const float*, const float*, const float*,
                                    unsigned long long, unsigned long long, unsigned long long);

}  // namespace Tarvex3::avx2_detail
