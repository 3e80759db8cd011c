// Scalar side of the AVX2/FMA dense kernels: the processor probe, the index helpers and the
// per-call preparation (sorting, private matrix). Built without -mavx2, so everything here
// runs on any x86-64; only avx2_detail::dense_gate touches the wide registers.
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/Utilities/Parallel.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Tarvex3 {
namespace {

bool probe_avx2_fma() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax <= 6) return false;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  const bool fma = (ecx >> 12) & 1;
  const bool osxsave = (ecx >> 27) & 1;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool avx2 = (ebx >> 5) & 1;
  if (!fma || !avx2 || !osxsave) return false;
  // The processor may have the instructions while the operating system (or a hypervisor)
  // does not save the YMM state; executing them would then fault. XCR0 bits 1 and 2 are
  // the SSE and AVX state.
  unsigned int xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  return (xcr0_lo & 0x6) == 0x6;
#else
  return false;
#endif
}

std::atomic<bool> g_force_scalar{false};

}  // namespace

bool is_supported_avx2() {
  // Initialised once, thread-safely, on first use.
  static const bool supported = probe_avx2_fma();
  return supported && !g_force_scalar.load(std::memory_order_relaxed);
}

void force_scalar_dense_kernels(bool force) {
  g_force_scalar.store(force, std::memory_order_relaxed);
}

bool scalar_dense_kernels_forced() { return g_force_scalar.load(std::memory_order_relaxed); }

namespace {

template <typename T, int K>
void prepare_and_run(std::span<std::complex<T>> state, std::vector<size_t>& targets,
                     const std::vector<std::complex<double>>& matrix, bool dagger,
                     size_t qubit_num, const std::vector<size_t>& controls) {
  std::sort(targets.begin(), targets.end());
  constexpr size_t dim = size_t{1} << K;
  // Private matrix, split into real and imaginary parts so the kernel broadcasts plain
  // scalars; in single precision each part is rounded to float once, here.
  T mre[dim * dim];
  T mim[dim * dim];
  for (size_t r = 0; r < dim; ++r) {
    for (size_t c = 0; c < dim; ++c) {
      const std::complex<double>& e = dagger ? matrix[c * dim + r] : matrix[r * dim + c];
      mre[r * dim + c] = static_cast<T>(e.real());
      mim[r * dim + c] = dagger ? -static_cast<T>(e.imag()) : static_cast<T>(e.imag());
    }
  }
  // Lane-expanded matrix, for the vector kernel's bundles with low targets (the lowest
  // log2(W) qubits, W = 4 doubles or 8 floats): entry (b, j, l) = M(bR + rho(l), j), rho(l)
  // gathering the bits of lane l at the low targets, R = 2^(low targets). (dim / R) * dim * W
  // entries, at most dim * dim * W / 2 since R >= 2 there. Built once per call, not per block.
  constexpr size_t W = 32 / sizeof(T);
  constexpr size_t low_qubits = W == 4 ? 2 : 3;
  size_t low_targets = 0;
  while (low_targets < static_cast<size_t>(K) && targets[low_targets] < low_qubits) ++low_targets;
  const size_t R = size_t{1} << low_targets;
  alignas(32) T ere[dim * dim * (W / 2)];
  alignas(32) T eim[dim * dim * (W / 2)];
  if (R > 1) {
    for (size_t b = 0; b < dim / R; ++b) {
      for (size_t j = 0; j < dim; ++j) {
        for (size_t l = 0; l < W; ++l) {
          size_t rho = 0;
          for (size_t q = 0; q < low_targets; ++q) rho |= ((l >> targets[q]) & 1) << q;
          const size_t row = b * R + rho;
          ere[(b * dim + j) * W + l] = mre[row * dim + j];
          eim[(b * dim + j) * W + l] = mim[row * dim + j];
        }
      }
    }
  }
  unsigned long long control_mask = 0;
  for (size_t c : controls) control_mask |= 1ULL << c;
  // std::complex<T> is layout-compatible with T[2]. Cuts at multiples of 64 groups, between
  // threads and between the blocks a stop request may end on, keep every bundle of the
  // vector kernel whole.
  T* amp = reinterpret_cast<T*>(state.data());
  parallel_for_polled(
      uint64_t{1} << (qubit_num - K), dim * dim,
      [&](uint64_t first, uint64_t last) {
        avx2_detail::dense_gate<T, K>(amp, targets.data(), mre, mim, ere, eim, control_mask, first, last);
      },
      64, dim);
}

}  // namespace

template <typename S, typename T>
void CPUAvx2<S, T>::_three_qubit_gate_simd(S state, std::vector<size_t>& targets,
                                           std::vector<std::complex<double>>& matrix,
                                           bool dagger, size_t qubit_num,
                                           const std::vector<size_t>& controls) {
  prepare_and_run<T, 3>(state, targets, matrix, dagger, qubit_num, controls);
}

template <typename S, typename T>
void CPUAvx2<S, T>::_four_qubit_gate_simd(S state, std::vector<size_t>& targets,
                                          std::vector<std::complex<double>>& matrix,
                                          bool dagger, size_t qubit_num,
                                          const std::vector<size_t>& controls) {
  prepare_and_run<T, 4>(state, targets, matrix, dagger, qubit_num, controls);
}

template <typename S, typename T>
void CPUAvx2<S, T>::_five_qubit_gate_simd(S state, std::vector<size_t>& targets,
                                          std::vector<std::complex<double>>& matrix,
                                          bool dagger, size_t qubit_num,
                                          const std::vector<size_t>& controls) {
  prepare_and_run<T, 5>(state, targets, matrix, dagger, qubit_num, controls);
}

template class CPUAvx2<std::span<std::complex<double>>, double>;
template class CPUAvx2<std::span<std::complex<float>>, float>;

long long _insert(std::vector<size_t>& positions, int count, long long index) {
  for (int j = 0; j < count; ++j) {
    const size_t p = positions[static_cast<size_t>(j)];
    index = (index & ((1LL << p) - 1)) | ((index >> p) << (p + 1));
  }
  return index;
}

}  // namespace Tarvex3
