#pragma once
// The vector arithmetic of one step of the adjoint sweep at a rotation, in the unit built
// with AVX2 (AdjointStep_avx2.cpp): plain pointers only, as in CPUAvx2.h, so that unit
// instantiates no library template. Callers check is_supported_avx2() first.
#include <cstdint>

namespace Tarvex3::adjoint_detail {

/// Which Pauli generator the rotation has.
enum class Generator { X, Y, Z };

/// Over the pairs numbered [first, last) of an uncontrolled rotation on `target` (pair
/// j: amplitude j with a zero bit inserted at the target, and the one 2^target further;
/// `first` and `last` even above qubit 0): adds up Im <lam| sigma |psi> over them, then
/// applies the 2x2 matrix `back` (four complex entries, row-major, as re/im pairs; real
/// for Y, diagonal for Z, real on the diagonal and imaginary off it for X) to both
/// states' pairs. Returns the sum.
template <Generator G>
double rotation_pairs_avx2(double* psi, double* lam, uint64_t first, uint64_t last, unsigned target,
                           const double* back);

}  // namespace Tarvex3::adjoint_detail
