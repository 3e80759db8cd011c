// Blocks that need no matrix product. Fusion multiplies gates together, and products of
// diagonal gates (phases, CZ, CP, RZ) stay diagonal, while products with X, CNOT and SWAP
// stay permutations with phases. Such a block moves or scales each amplitude once, so it
// costs one pass over the state whatever its width, where the dense kernels spend 2^k
// multiplications per amplitude. Amplitude layout: see QStateCPU.h.
//
// Both kernels are element-wise (every amplitude is written from its own group only), so
// the result does not depend on how parallel_for cuts the range.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Parallel.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// f * x with the rounding of the dense kernels' single non-zero term: (fr*xr - fi*xi,
// fr*xi + fi*xr), no fused multiply-add. A prepared factor holds (fr, fr) and (-fi, fi),
// so that one product is fr*(xr, xi) + (-fi, fi)*(xi, xr), which rounds the same way
// (x + (-y) is x - y).
template <typename T>
struct Scale;

template <>
struct Scale<double> {
  struct Factor {
    __m128d re, im;
  };
  static Factor prep(const std::complex<double>& f) { return {_mm_set1_pd(f.real()), _mm_set_pd(f.imag(), -f.imag())}; }
  static void one(std::complex<double>* dst, const std::complex<double>* src, const Factor& f) {
    const __m128d x = _mm_loadu_pd(reinterpret_cast<const double*>(src));
    const __m128d xs = _mm_shuffle_pd(x, x, 1);
    _mm_storeu_pd(reinterpret_cast<double*>(dst), _mm_add_pd(_mm_mul_pd(f.re, x), _mm_mul_pd(f.im, xs)));
  }
  // dst[j] = f * src[j] for j < count; dst may be src.
  static void run(std::complex<double>* dst, const std::complex<double>* src, uint64_t count, const Factor& f) {
    for (uint64_t j = 0; j < count; ++j) one(dst + j, src + j, f);
  }
  // a[j] = f[hi | lo[j]] * a[j] for j < count.
  static void each(std::complex<double>* a, uint64_t count, const Factor* f, uint32_t hi, const uint32_t* lo) {
    for (uint64_t j = 0; j < count; ++j) one(a + j, a + j, f[hi | lo[j]]);
  }
};

template <>
struct Scale<float> {
  struct Factor {
    __m128 re, im;  // two complex numbers per register
  };
  static Factor prep(const std::complex<float>& f) {
    return {_mm_set1_ps(f.real()), _mm_setr_ps(-f.imag(), f.imag(), -f.imag(), f.imag())};
  }
  static __m128 mul(const Factor& f, __m128 x) {
    return _mm_add_ps(_mm_mul_ps(f.re, x), _mm_mul_ps(f.im, _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1))));
  }
  static void one(std::complex<float>* dst, const std::complex<float>* src, const Factor& f) {
    const __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src)));
    _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(mul(f, x)));
  }
  static void run(std::complex<float>* dst, const std::complex<float>* src, uint64_t count, const Factor& f) {
    uint64_t j = 0;
    for (; j + 2 <= count; j += 2)
      _mm_storeu_ps(reinterpret_cast<float*>(dst + j), mul(f, _mm_loadu_ps(reinterpret_cast<const float*>(src + j))));
    if (j < count) one(dst + j, src + j, f);
  }
  // a[j] = f[hi | lo[j]] * a[j] for j < count (even): two amplitudes, two factors a register.
  static void each(std::complex<float>* a, uint64_t count, const Factor* f, uint32_t hi, const uint32_t* lo) {
    for (uint64_t j = 0; j < count; j += 2) {
      const Factor& f0 = f[hi | lo[j]];
      const Factor& f1 = f[hi | lo[j + 1]];
      const Factor pair = {_mm_movelh_ps(f0.re, f1.re), _mm_movelh_ps(f0.im, f1.im)};
      float* p = reinterpret_cast<float*>(a + j);
      _mm_storeu_ps(p, mul(pair, _mm_loadu_ps(p)));
    }
  }
};

template <typename T>
inline std::complex<T> times(const std::complex<T>& f, const std::complex<T>& a) {
  return std::complex<T>(f.real() * a.real() - f.imag() * a.imag(), f.real() * a.imag() + f.imag() * a.real());
}

template <typename T>
std::vector<std::complex<T>> narrowed(const std::vector<cd>& v) {
  std::vector<std::complex<T>> out(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    out[i] = std::complex<T>(static_cast<T>(v[i].real()), static_cast<T>(v[i].imag()));
  return out;
}

// The local index of amplitude i: bit j is bit targets[j] of i.
inline uint32_t local_index(uint64_t i, const std::vector<size_t>& targets) {
  uint32_t r = 0;
  for (size_t j = 0; j < targets.size(); ++j) r |= static_cast<uint32_t>((i >> targets[j]) & 1) << j;
  return r;
}

// Work is handed out in stretches of this many amplitudes (fewer on small states), so
// that the bookkeeping of a stretch is spread over many amplitudes and the threads get
// many stretches each.
constexpr size_t kStretchBits = 12;

// Amplitudes below the lowest target or control come in runs that share one factor.
// Runs shorter than four amplitudes are not worth their bookkeeping: 0 then.
size_t run_bits(size_t n, uint64_t fixed) {
  size_t low = 0;
  while (low < n && !((fixed >> low) & 1)) ++low;
  low = std::min({low, n, kStretchBits});
  return low < 2 ? 0 : low;
}

constexpr uint32_t kUntouched = UINT32_MAX;

template <typename T>
void diagonal_pass(std::complex<T>* amp, size_t n, const std::vector<size_t>& targets, uint64_t tmask, uint64_t cmask,
                   const std::vector<std::complex<T>>& factor) {
  using S = Scale<T>;
  const size_t stretch_bits = std::min(n, kStretchBits), rbits = run_bits(n, tmask | cmask);
  const uint64_t stretch = uint64_t{1} << stretch_bits, run = uint64_t{1} << rbits, runs = stretch >> rbits;
  // Per run of a stretch: its local index from the low bits, or kUntouched when a low
  // control is clear there.
  const uint64_t low_controls = cmask & (stretch - 1), high_controls = cmask & ~(stretch - 1);
  std::vector<uint32_t> low_local(runs);
  for (uint64_t u = 0; u < runs; ++u) {
    const uint64_t first = u << rbits;
    low_local[u] = (first & low_controls) == low_controls ? local_index(first, targets) : kUntouched;
  }
  // Factors of exactly 1 leave their amplitudes as the dense product would.
  std::vector<typename S::Factor> prepared(factor.size());
  std::vector<char> is_one(factor.size());
  for (size_t r = 0; r < factor.size(); ++r) {
    prepared[r] = S::prep(factor[r]);
    is_one[r] = factor[r] == std::complex<T>(1);
  }
  const uint32_t* lo = low_local.data();
  const typename S::Factor* f = prepared.data();
  const char* one = is_one.data();
  const std::complex<T>* plain = factor.data();
  parallel_for(
      uint64_t{1} << (n - stretch_bits),
      [&](uint64_t begin, uint64_t end) {
        for (uint64_t s = begin; s < end; ++s) {
          const uint64_t base = s << stretch_bits;
          if ((base & high_controls) != high_controls) continue;
          const uint32_t hi = local_index(base, targets);
          std::complex<T>* a = amp + base;
          if (run == 1) {
            // The factor changes from one amplitude to the next: no skipping, no branches.
            if (low_controls == 0 && stretch >= 2)
              S::each(a, stretch, f, hi, lo);
            else
              for (uint64_t j = 0; j < stretch; ++j)
                if (lo[j] != kUntouched) a[j] = times(plain[hi | lo[j]], a[j]);
            continue;
          }
          for (uint64_t u = 0; u < runs; ++u)
            if (lo[u] != kUntouched && !one[hi | lo[u]]) S::run(a + (u << rbits), a + (u << rbits), run, f[hi | lo[u]]);
        }
      },
      1, stretch);
}

// Group g's base: g with a zero bit inserted at each target position (ascending).
inline uint64_t group_base(uint64_t g, const size_t* ascending, size_t k) {
  for (size_t j = 0; j < k; ++j) {
    const uint64_t below = (uint64_t{1} << ascending[j]) - 1;
    g = (g & below) | ((g & ~below) << 1);
  }
  return g;
}

// Neighbouring groups handled together, one stripe of a member each: the inner loops
// then run over consecutive amplitudes.
constexpr uint64_t kTile = 8;
// Blocks up to this width keep their tile on the stack and run on every thread; wider
// ones share one buffer on the calling thread.
constexpr size_t kStackGroup = 64;

template <typename T>
void permutation_pass(std::complex<T>* amp, size_t n, const std::vector<size_t>& targets, uint64_t tmask,
                      uint64_t cmask, const std::vector<uint32_t>& source, const std::vector<std::complex<T>>& factor) {
  using S = Scale<T>;
  const size_t k = targets.size(), dim = size_t{1} << k;
  std::vector<size_t> ascending(targets);
  std::sort(ascending.begin(), ascending.end());
  std::vector<uint64_t> offset(dim);
  for (size_t r = 0; r < dim; ++r) {
    uint64_t off = 0;
    for (size_t j = 0; j < k; ++j)
      if ((r >> j) & 1) off |= uint64_t{1} << targets[j];
    offset[r] = off;
  }
  // Only rows that change are written, and only the members they take are read: a SWAP
  // leaves half of the state alone.
  std::vector<uint32_t> written, read;
  std::vector<char> needed(dim, 0);
  for (size_t r = 0; r < dim; ++r) {
    if (source[r] == r && factor[r] == std::complex<T>(1)) continue;
    written.push_back(static_cast<uint32_t>(r));
    needed[source[r]] = 1;
  }
  for (size_t r = 0; r < dim; ++r)
    if (needed[r]) read.push_back(static_cast<uint32_t>(r));
  std::vector<typename S::Factor> prepared(dim);
  for (size_t r = 0; r < dim; ++r) prepared[r] = S::prep(factor[r]);

  // Groups whose indices differ only below the lowest target or control have
  // consecutive bases and the same control bits.
  const size_t rbits = run_bits(n, tmask | cmask);
  const uint64_t tile = std::min<uint64_t>(kTile, uint64_t{1} << rbits);
  const uint64_t* off = offset.data();
  const uint32_t* src = source.data();
  const typename S::Factor* f = prepared.data();
  const std::complex<T>* plain = factor.data();
  auto tiles = [&](uint64_t begin, uint64_t end, std::complex<T>* held) {
    if (tile == 1) {
      // Members of a group are apart and every group stands alone: plain gather and scatter.
      for (uint64_t g = begin; g < end; ++g) {
        const uint64_t b = group_base(g, ascending.data(), k);
        if ((b & cmask) != cmask) continue;
        for (uint32_t r : read) held[r] = amp[b | off[r]];
        for (uint32_t r : written) amp[b | off[r]] = times(plain[r], held[src[r]]);
      }
      return;
    }
    for (uint64_t t = begin; t < end; ++t) {
      const uint64_t b = group_base(t * tile, ascending.data(), k);
      if ((b & cmask) != cmask) continue;
      for (uint32_t r : read)
        for (uint64_t w = 0; w < tile; ++w) held[r * tile + w] = amp[b + off[r] + w];
      for (uint32_t r : written) S::run(amp + b + off[r], held + src[r] * tile, tile, f[r]);
    }
  };
  const uint64_t count = (uint64_t{1} << (n - k)) / tile;
  if (dim > kStackGroup) {
    std::vector<std::complex<T>> held(dim * tile);
    tiles(0, count, held.data());
    return;
  }
  parallel_for(
      count,
      [&](uint64_t begin, uint64_t end) {
        std::complex<T> held[kStackGroup * kTile];
        tiles(begin, end, held);
      },
      1, dim * tile);
}

}  // namespace

BlockPattern classify_block(const std::vector<std::complex<double>>& matrix, bool dagger) {
  size_t dim = 1;
  while (dim * dim < matrix.size()) dim *= 2;
  if (matrix.empty() || dim * dim != matrix.size() || dim > (size_t{1} << 31))
    throw std::invalid_argument("block matrix has " + std::to_string(matrix.size()) +
                                " entries, not 4^k for a whole number k");
  BlockPattern p;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> source(dim, kNone);
  std::vector<char> column_used(dim, 0);
  std::vector<cd> factor(dim);
  bool diagonal = true;
  for (size_t r = 0; r < dim; ++r) {
    for (size_t c = 0; c < dim; ++c) {
      const cd e = dagger ? std::conj(matrix[c * dim + r]) : matrix[r * dim + c];
      if (e == cd(0)) continue;
      if (source[r] != kNone || column_used[c]) return p;  // two non-zeros in a row or a column
      source[r] = static_cast<uint32_t>(c);
      column_used[c] = 1;
      factor[r] = e;
      diagonal = diagonal && r == c;
    }
    if (source[r] == kNone) return p;  // a zero row: not invertible, so no permutation either
  }
  p.kind = diagonal ? BlockKind::Diagonal : BlockKind::Permutation;
  p.source = std::move(source);
  p.factor = std::move(factor);
  return p;
}

template <typename T>
void QStateCPU<T>::apply_block_pattern(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                       const BlockPattern& pattern) {
  const size_t n = m_qubit_num;
  if (n >= 63 || amplitudes().size() != (size_t{1} << n))
    throw std::logic_error("state vector is not initialised for " + std::to_string(n) + " qubits");
  if (pattern.kind == BlockKind::General)
    throw std::invalid_argument("apply_block_pattern: a general block needs the dense kernels");
  const size_t k = targets.size();
  if (k == 0 || k > 31 || pattern.factor.size() != (size_t{1} << k) || pattern.source.size() != pattern.factor.size())
    throw std::invalid_argument("apply_block_pattern: " + std::to_string(pattern.factor.size()) +
                                " entries for a block on " + std::to_string(k) + " target qubits");
  uint64_t tmask = 0, cmask = 0;
  for (size_t q : targets) {
    if (q >= n) throw std::out_of_range("qubit " + std::to_string(q) + " out of range for " + std::to_string(n) + " qubits");
    if ((tmask >> q) & 1) throw std::invalid_argument("target qubits must be distinct");
    tmask |= uint64_t{1} << q;
  }
  for (size_t q : controls) {
    if (q >= n) throw std::out_of_range("qubit " + std::to_string(q) + " out of range for " + std::to_string(n) + " qubits");
    cmask |= uint64_t{1} << q;
  }
  // A control on a target is never set together with the target's zero: no amplitude is
  // touched, as in the dense kernels.
  if (cmask & tmask) return;
  for (uint32_t s : pattern.source)
    if (s >= pattern.source.size()) throw std::invalid_argument("apply_block_pattern: source row out of range");
  const std::vector<complex_t> factor = narrowed<T>(pattern.factor);
  if (pattern.kind == BlockKind::Diagonal) diagonal_pass(amplitudes().data(), n, targets, tmask, cmask, factor);
  else permutation_pass(amplitudes().data(), n, targets, tmask, cmask, pattern.source, factor);
}

template <typename T>
bool QStateCPU<T>::apply_cheap_block(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                     const matrix_t& matrix, bool dagger) {
  // In accumulation mode the gate multiplies a matrix from the right: left to the dense path.
  if (m_is_calc_unitary) return false;
  const BlockPattern pattern = classify_block(matrix, dagger);
  if (pattern.kind == BlockKind::General) return false;
  apply_block_pattern(targets, controls, pattern);
  return true;
}

template void QStateCPU<double>::apply_block_pattern(const std::vector<size_t>&, const std::vector<size_t>&,
                                                     const BlockPattern&);
template void QStateCPU<float>::apply_block_pattern(const std::vector<size_t>&, const std::vector<size_t>&,
                                                    const BlockPattern&);
template bool QStateCPU<double>::apply_cheap_block(const std::vector<size_t>&, const std::vector<size_t>&,
                                                   const matrix_t&, bool);
template bool QStateCPU<float>::apply_cheap_block(const std::vector<size_t>&, const std::vector<size_t>&,
                                                  const matrix_t&, bool);

}  // namespace Tarvex3
