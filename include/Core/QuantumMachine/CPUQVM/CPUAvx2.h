#pragma once
// Dense three-, four- and five-target gate kernels on 256-bit AVX2/FMA vectors.
//
// Amplitude layout is the store's: bit q of an index is the value of qubit q (qubit 0 is
// the least significant bit); the state is a contiguous vector of std::complex<T>, read and
// written with unaligned 256-bit accesses. A vector holds W = 4 doubles or 8 floats; the
// kernels bundle the groups that differ only in the lowest log2(W) qubits so that every
// broadcast matrix entry serves one group per lane.
//
// Every output amplitude is computed by the same fixed chain of fused multiply-adds over the
// row's matrix entries and the group's old amplitudes, whichever bundle layout the target
// placement selects, so results do not depend on where the targets sit.
//
// Only the callers' processor check makes these kernels safe to run: they must be called
// only when Tarvex3::is_supported_avx2() is true.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace Tarvex3 {

/// True when the processor has AVX2 and FMA and the operating system saves the YMM
/// registers. Probed once per process; safe to call from several threads.
bool is_supported_avx2();

/// Process-wide switch that makes is_supported_avx2() answer false while set, so the
/// scalar dense kernels can be compared against the SIMD ones on the same machine.
void force_scalar_dense_kernels(bool force);

/// Whether force_scalar_dense_kernels(true) is in effect.
bool scalar_dense_kernels_forced();

/// Inserts a zero bit at each of the first `count` positions of `positions`, in list order;
/// with ascending positions the zeros land exactly there (positions 1, 3 and index 5 give 17).
long long _insert(std::vector<size_t>& positions, int count, long long index);

/// Worker count for a loop over n items (Tarvex3::loop_threads): 1 for small loops.
int _omp_thread_num(size_t n);

template <typename S, typename T>
class CPUAvx2 {
 public:
  /// Applies the 8x8 row-major `matrix` (its conjugate transpose when `dagger`) to every
  /// group of the three `targets`, which are sorted ascending in place; the smallest target
  /// is bit 0 of the local index. `controls`, when not empty, lists control qubits: only the
  /// groups whose base index has all of them set are changed.
  void _three_qubit_gate_simd(S state, std::vector<size_t>& targets,
                              std::vector<std::complex<double>>& matrix, bool dagger,
                              size_t qubit_num, const std::vector<size_t>& controls);
  /// The same for four targets and a 16x16 matrix.
  void _four_qubit_gate_simd(S state, std::vector<size_t>& targets,
                             std::vector<std::complex<double>>& matrix, bool dagger,
                             size_t qubit_num, const std::vector<size_t>& controls);
  /// The same for five targets and a 32x32 matrix.
  void _five_qubit_gate_simd(S state, std::vector<size_t>& targets,
                             std::vector<std::complex<double>>& matrix, bool dagger,
                             size_t qubit_num, const std::vector<size_t>& controls);
};

namespace avx2_detail {

/// Entry points of the vector arithmetic, defined in the only translation unit built with
/// -mavx2 -mfma. They take plain pointers so that unit instantiates no library template
/// (which the linker could otherwise pick for scalar callers on processors without AVX2).
/// `targets`: k sorted targets; `mre`/`mim`: the dim x dim private matrix, row-major, split
/// into real and imaginary parts; `ere`/`eim`: its lane-expanded copy for targets among the
/// lowest log2(W) qubits, 32-byte aligned (built by the caller once per gate, see
/// CPUAvx2.cpp); `control_mask`: OR of 2^c over the controls (0 for none).
/// Updates the groups numbered [first, last) (group g's base is g with a zero bit at each
/// target); `first` and `last` are multiples of 64 or last is the group count.
template <typename T, int K>
void dense_gate(T* state, const size_t* targets, const T* mre, const T* mim, const T* ere, const T* eim,
                unsigned long long control_mask, unsigned long long first, unsigned long long last);

}  // namespace avx2_detail
}  // namespace Tarvex3
