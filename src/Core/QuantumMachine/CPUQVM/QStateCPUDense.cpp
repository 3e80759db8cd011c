// Dense gates on any number of targets: the scalar kernels, the generic path and the
// dispatch to the AVX2/FMA kernels. Amplitude layout: see QStateCPU.h.
//
// A gate on k sorted targets s_0 < ... < s_(k-1) acts on groups of 2^k amplitudes that differ
// only in the target bits; member i of the group with base b is b | offset[i], offset[i] being
// the OR of 2^(s_j) over the set bits j of i (the smallest target is bit 0 of the local index).
#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Parallel.h"

namespace Tarvex3 {
namespace {

using cmatrix = std::vector<std::complex<double>>;

// Splits a group number into the pieces that a zero bit at each sorted target moves apart.
// Built once per call so the per-group base is a few mask operations.
struct GroupBase {
  uint64_t low[64] = {};  // low[j] = 2^(s_j - j) - 1
  size_t k = 0;

  // `sorted`: distinct positions below 64, ascending.
  void init(const size_t* sorted, size_t count) {
    if (count > 64) TARVEX3_ARG_RUNTIME_ERROR("more than 64 target positions in a 64-bit index.");
    k = count;
    for (size_t j = 0; j < k; ++j) low[j] = (uint64_t{1} << (sorted[j] - j)) - 1;
  }
  uint64_t operator()(uint64_t g) const {
    uint64_t b = g & low[0];
    for (size_t j = 1; j < k; ++j) b |= (g & ~low[j - 1] & low[j]) << j;
    return b | ((g & ~low[k - 1]) << k);
  }
};

// Private matrix in the store's precision, conjugate-transposed when dagger is set; float
// stores round each part to the nearest float first.
template <typename T>
void fill_private_matrix(std::complex<T>* M, const cmatrix& matrix, size_t dim, bool dagger) {
  for (size_t r = 0; r < dim; ++r) {
    for (size_t c = 0; c < dim; ++c) {
      const std::complex<double>& e = dagger ? matrix[c * dim + r] : matrix[r * dim + c];
      const T re = static_cast<T>(e.real());
      const T im = static_cast<T>(e.imag());
      M[r * dim + c] = std::complex<T>(re, dagger ? -im : im);
    }
  }
}

// Gather, multiply, scatter over groups [first, last) (those whose base has the controls
// set). DIM is the group size when known at compile time (3, 4 and 5 targets), 0 for the
// generic path; `gathered` and `index` hold dim entries each and `offset` the dim member
// offsets.
template <typename T, size_t DIM>
void dense_groups(std::complex<T>* amp, const GroupBase& base, size_t k, const std::complex<T>* M,
                  const uint64_t* offset, std::complex<T>* gathered, uint64_t* index,
                  uint64_t control_mask, uint64_t first, uint64_t last) {
  const size_t dim = DIM ? DIM : (size_t{1} << k);
  for (uint64_t g = first; g < last; ++g) {
    const uint64_t b = base(g);
    if ((b & control_mask) != control_mask) continue;
    for (size_t i = 0; i < dim; ++i) {
      index[i] = b | offset[i];
      gathered[i] = amp[index[i]];
    }
    for (size_t r = 0; r < dim; ++r) {
      const std::complex<T>* row = M + r * dim;
      T re = 0, im = 0;
      for (size_t c = 0; c < dim; ++c) {
        const T mr = row[c].real(), mi = row[c].imag();
        const T vr = gathered[c].real(), vi = gathered[c].imag();
        re += mr * vr - mi * vi;
        im += mr * vi + mi * vr;
      }
      amp[index[r]] = std::complex<T>(re, im);
    }
  }
}

// Entries between two parts' scratch buffers: at least a cache line apart, so that the
// parts' writes never share a line (small groups would otherwise pack several parts into one).
constexpr size_t scratch_stride(size_t dim) { return dim + 16; }

void member_offsets(const size_t* sorted, size_t k, uint64_t* offset) {
  const size_t dim = size_t{1} << k;
  for (size_t i = 0; i < dim; ++i) {
    uint64_t off = 0;
    for (size_t j = 0; j < k; ++j)
      if ((i >> j) & 1) off |= uint64_t{1} << sorted[j];
    offset[i] = off;
  }
}

uint64_t mask_of(const std::vector<size_t>& qubits) {
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  return mask;
}

// The groups [first, last) of a fixed kernel, compiled once on its own: inlined into the
// polled loop's blocks, the 5-target float body came out 10-20% slower.
template <typename T, size_t K>
[[gnu::noinline]] void fixed_groups(std::complex<T>* amp, const GroupBase& base, const std::complex<T>* M,
                                    const uint64_t* offset, uint64_t control_mask, uint64_t first, uint64_t last) {
  constexpr size_t dim = size_t{1} << K;
  std::array<std::complex<T>, dim> gathered{};
  std::array<uint64_t, dim> index{};
  dense_groups<T, dim>(amp, base, K, M, offset, gathered.data(), index.data(), control_mask, first, last);
}

template <typename T, size_t K>
void fixed_kernel(std::span<std::complex<T>> state, size_t qubit_num,
                  std::vector<size_t>& targets, const cmatrix& matrix, bool dagger,
                  const std::vector<size_t>& controls) {
  constexpr size_t dim = size_t{1} << K;
  std::sort(targets.begin(), targets.end());
  std::array<std::complex<T>, dim * dim> M;
  fill_private_matrix(M.data(), matrix, dim, dagger);
  std::array<uint64_t, dim> offset;
  member_offsets(targets.data(), K, offset.data());
  GroupBase base;
  base.init(targets.data(), K);
  const uint64_t control_mask = mask_of(controls);
  parallel_for_polled(
      uint64_t{1} << (qubit_num - K), dim * dim,
      [&](uint64_t first, uint64_t last) {
        fixed_groups<T, K>(state.data(), base, M.data(), offset.data(), control_mask, first, last);
      },
      1, dim);
}

// Any number of targets; every working buffer is allocated before the first amplitude
// changes, so a failed allocation leaves the state as it was.
template <typename T>
void generic_kernel(std::span<std::complex<T>> state, size_t qubit_num,
                    std::vector<size_t>& targets, const cmatrix& matrix, bool dagger,
                    uint64_t control_mask) {
  std::sort(targets.begin(), targets.end());
  const size_t k = targets.size();
  const size_t dim = size_t{1} << k;
  std::vector<std::complex<T>> M(dim * dim);
  fill_private_matrix(M.data(), matrix, dim, dagger);
  const uint64_t groups = uint64_t{1} << (qubit_num - k);
  const ThreadCountScope one_count;  // the loop runs on as many parts as the buffers hold
  const size_t parts = static_cast<size_t>(parallel_parts(groups, 1, dim));
  const size_t stride = scratch_stride(dim);
  std::vector<uint64_t> offset(dim), index(stride * parts);
  std::vector<std::complex<T>> gathered(stride * parts);
  member_offsets(targets.data(), k, offset.data());
  GroupBase base;
  base.init(targets.data(), k);
  parallel_for_polled(
      groups, uint64_t{dim} * dim,
      [&](uint64_t first, uint64_t last, int part) {
        const size_t at = static_cast<size_t>(part) * stride;
        dense_groups<T, 0>(state.data(), base, k, M.data(), offset.data(), gathered.data() + at,
                           index.data() + at, control_mask, first, last);
      },
      1, dim);
}

// Fused blocks of diagonal, permutation and single-qubit gates are mostly zeros. Skipping
// the zero entries turns a compute-bound dense product into a memory-bound pass; the sums
// keep the dense kernels' order, so only the sign of an exact zero can differ.
template <typename T>
bool sparse_kernel(std::span<std::complex<T>> state, size_t qubit_num, std::vector<size_t>& targets,
                   const cmatrix& matrix, bool dagger, uint64_t control_mask) {
  const size_t k = targets.size();
  const size_t dim = size_t{1} << k;
  size_t nonzero = 0;
  for (const auto& e : matrix) nonzero += e != std::complex<double>(0);
  if (4 * nonzero > matrix.size()) return false;

  std::sort(targets.begin(), targets.end());
  std::vector<std::complex<T>> M(dim * dim);
  fill_private_matrix(M.data(), matrix, dim, dagger);
  // Compressed rows: row r's entries are (column[e], value[e]) for e in [start[r], start[r+1]).
  std::vector<uint32_t> start(dim + 1, 0), column;
  std::vector<std::complex<T>> value;
  column.reserve(nonzero);
  value.reserve(nonzero);
  for (size_t r = 0; r < dim; ++r) {
    for (size_t c = 0; c < dim; ++c) {
      if (M[r * dim + c] == std::complex<T>(0)) continue;
      column.push_back(static_cast<uint32_t>(c));
      value.push_back(M[r * dim + c]);
    }
    start[r + 1] = static_cast<uint32_t>(column.size());
  }
  const uint64_t groups = uint64_t{1} << (qubit_num - k);
  const ThreadCountScope one_count;  // the loop runs on as many parts as the scratch holds
  const size_t parts = static_cast<size_t>(parallel_parts(groups, 1, dim));
  std::vector<uint64_t> offset(dim);
  const size_t stride = scratch_stride(dim);
  std::vector<std::complex<T>> scratch(stride * parts);
  member_offsets(targets.data(), k, offset.data());
  GroupBase base;
  base.init(targets.data(), k);

  std::complex<T>* amp = state.data();
  parallel_for_polled(
      groups, nonzero + dim,
      [&](uint64_t first, uint64_t last, int part) {
        std::complex<T>* gathered = scratch.data() + static_cast<size_t>(part) * stride;
        for (uint64_t g = first; g < last; ++g) {
          const uint64_t b = base(g);
          if ((b & control_mask) != control_mask) continue;
          for (size_t i = 0; i < dim; ++i) gathered[i] = amp[b | offset[i]];
          for (size_t r = 0; r < dim; ++r) {
            T re = 0, im = 0;
            for (uint32_t e = start[r]; e < start[r + 1]; ++e) {
              const T mr = value[e].real(), mi = value[e].imag();
              const T vr = gathered[column[e]].real(), vi = gathered[column[e]].imag();
              re += mr * vr - mi * vi;
              im += mr * vi + mi * vr;
            }
            amp[b | offset[r]] = std::complex<T>(re, im);
          }
        }
      },
      1, dim);
  return true;
}

// Arguments that would make a kernel read or write outside the state are refused before
// anything (the matrix included) is touched.
void check_dense_arguments(const char* func, size_t qubit_num, size_t state_size,
                           const std::vector<size_t>& targets,
                           const std::vector<size_t>& controls, const cmatrix& matrix) {
  if (qubit_num >= 64 || state_size != (uint64_t{1} << qubit_num))
    TARVEX3_ARG_RUNTIME_ERROR(func << ": the state is not initialised for " << qubit_num << " qubits.");
  if (targets.empty()) TARVEX3_ARG_RUNTIME_ERROR(func << ": no target qubit.");
  uint64_t seen = 0;
  for (size_t q : targets) {
    if (q >= qubit_num)
      TARVEX3_ARG_RUNTIME_ERROR(func << ": target qubit " << q << " out of range (" << qubit_num
                          << " qubits).");
    if ((seen >> q) & 1) TARVEX3_ARG_RUNTIME_ERROR(func << ": repeated target qubit " << q << ".");
    seen |= uint64_t{1} << q;
  }
  for (size_t q : controls) {
    if (q >= qubit_num)
      TARVEX3_ARG_RUNTIME_ERROR(func << ": control qubit " << q << " out of range (" << qubit_num
                          << " qubits).");
  }
  const size_t k = targets.size();
  if (2 * k >= 64 || matrix.size() != (uint64_t{1} << (2 * k)))
    TARVEX3_ARG_RUNTIME_ERROR(func << ": matrix has " << matrix.size() << " entries, a gate on " << k
                        << " qubits needs 4^" << k << ".");
}

}  // namespace

template <typename T>
long long QStateCPU<T>::_insert(long long g, std::vector<size_t>& targets) {
  std::sort(targets.begin(), targets.end());
  GroupBase base;
  base.init(targets.data(), targets.size());
  if (targets.empty()) return g;
  return static_cast<long long>(base(static_cast<uint64_t>(g)));
}

template <typename T>
void QStateCPU<T>::_three_qubit_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger,
                                     const std::vector<size_t>& controls) {
  fixed_kernel<T, 3>(amplitudes(), m_qubit_num, targets, matrix, dagger, controls);
}

template <typename T>
void QStateCPU<T>::_four_qubit_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
  fixed_kernel<T, 4>(amplitudes(), m_qubit_num, targets, matrix, dagger, controls);
}

template <typename T>
void QStateCPU<T>::_five_qubit_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
  fixed_kernel<T, 5>(amplitudes(), m_qubit_num, targets, matrix, dagger, controls);
}

template <typename T>
void QStateCPU<T>::apply_gate(std::vector<size_t>& targets, matrix_t& matrix, bool dagger) {
  static const std::vector<size_t> no_controls;
  check_dense_arguments("apply_gate", m_qubit_num, amplitudes().size(), targets, no_controls,
                           matrix);
  const size_t k = targets.size();
  if (m_is_calc_unitary) {
    _transpose_matrix(matrix);
  } else if (k <= 2) {
    // Any matrix on one or two qubits (a Kraus operator, say) has its own vector kernels,
    // each a single pass over the state.
    std::sort(targets.begin(), targets.end());
    if (k == 1) _single_qubit_normal_unitary(targets[0], matrix, dagger);
    else _double_qubit_normal_unitary(targets[0], targets[1], matrix, dagger);
    return;
  } else if (sparse_kernel<T>(amplitudes(), m_qubit_num, targets, matrix, dagger, 0)) {
    return;
  }

  if (k >= 3 && k <= 5 && is_supported_avx2()) {
    CPUAvx2<std::span<complex_t>, T> simd;
    const size_t n = m_qubit_num;
    if (k == 3) simd._three_qubit_gate_simd(amplitudes(), targets, matrix, dagger, n, no_controls);
    if (k == 4) simd._four_qubit_gate_simd(amplitudes(), targets, matrix, dagger, n, no_controls);
    if (k == 5) simd._five_qubit_gate_simd(amplitudes(), targets, matrix, dagger, n, no_controls);
    return;
  }
  switch (k) {
    case 3: _three_qubit_gate(targets, matrix, dagger, no_controls); break;
    case 4: _four_qubit_gate(targets, matrix, dagger, no_controls); break;
    case 5: _five_qubit_gate(targets, matrix, dagger, no_controls); break;
    default: generic_kernel<T>(amplitudes(), m_qubit_num, targets, matrix, dagger, 0); break;
  }
}

template <typename T>
void QStateCPU<T>::apply_control_gate(std::vector<size_t>& targets,
                                      const std::vector<size_t>& controls, matrix_t& matrix,
                                      bool dagger) {
  check_dense_arguments("apply_control_gate", m_qubit_num, amplitudes().size(), targets, controls,
                           matrix);
  if (m_is_calc_unitary) _transpose_matrix(matrix);
  else if (sparse_kernel<T>(amplitudes(), m_qubit_num, targets, matrix, dagger, mask_of(controls))) return;

  switch (targets.size()) {
    case 3: _three_qubit_gate(targets, matrix, dagger, controls); break;
    case 4: _four_qubit_gate(targets, matrix, dagger, controls); break;
    case 5: _five_qubit_gate(targets, matrix, dagger, controls); break;
    default:
      generic_kernel<T>(amplitudes(), m_qubit_num, targets, matrix, dagger, mask_of(controls));
      break;
  }
}

template long long QStateCPU<double>::_insert(long long, std::vector<size_t>&);
template long long QStateCPU<float>::_insert(long long, std::vector<size_t>&);
template void QStateCPU<double>::_three_qubit_gate(std::vector<size_t>&, matrix_t&, bool,
                                                   const std::vector<size_t>&);
template void QStateCPU<float>::_three_qubit_gate(std::vector<size_t>&, matrix_t&, bool,
                                                  const std::vector<size_t>&);
template void QStateCPU<double>::_four_qubit_gate(std::vector<size_t>&, matrix_t&, bool,
                                                  const std::vector<size_t>&);
template void QStateCPU<float>::_four_qubit_gate(std::vector<size_t>&, matrix_t&, bool,
                                                 const std::vector<size_t>&);
template void QStateCPU<double>::_five_qubit_gate(std::vector<size_t>&, matrix_t&, bool,
                                                  const std::vector<size_t>&);
template void QStateCPU<float>::_five_qubit_gate(std::vector<size_t>&, matrix_t&, bool,
                                                 const std::vector<size_t>&);
template void QStateCPU<double>::apply_gate(std::vector<size_t>&, matrix_t&, bool);
template void QStateCPU<float>::apply_gate(std::vector<size_t>&, matrix_t&, bool);
template void QStateCPU<double>::apply_control_gate(std::vector<size_t>&,
                                                    const std::vector<size_t>&, matrix_t&, bool);
template void QStateCPU<float>::apply_control_gate(std::vector<size_t>&,
                                                   const std::vector<size_t>&, matrix_t&, bool);

}  // namespace Tarvex3
