#pragma once
// The few BLAS and LAPACK routines the eigen-solvers, the channel products and the
// products of wide gates call, as the Fortran library exports them: every argument by
// address, 32-bit integers, and the hidden lengths of character arguments last. The
// library is OpenBLAS's OpenMP build, pinned by the core's run path. It runs a call on one
// thread inside a parallel region and on omp_get_max_threads() threads of the calling
// thread outside one: SerialBlas holds the latter at 1 for a call's lifetime, so that the
// caller alone decides how many threads run, and every block it hands to BLAS is cut at
// places that do not depend on their number.
#include <complex>
#include <cstddef>

#include <omp.h>

#include "Core/Utilities/Parallel.h"

namespace Tarvex3 {
namespace QuantumInformation {

using blas_int = int;
using blas_complex = std::complex<double>;

extern "C" {
void zgemm_(const char* transa, const char* transb, const blas_int* m, const blas_int* n, const blas_int* k,
            const blas_complex* alpha, const blas_complex* a, const blas_int* lda, const blas_complex* b,
            const blas_int* ldb, const blas_complex* beta, blas_complex* c, const blas_int* ldc, size_t, size_t);
void zgemv_(const char* trans, const blas_int* m, const blas_int* n, const blas_complex* alpha, const blas_complex* a,
            const blas_int* lda, const blas_complex* x, const blas_int* incx, const blas_complex* beta, blas_complex* y,
            const blas_int* incy, size_t);
void zhemv_(const char* uplo, const blas_int* n, const blas_complex* alpha, const blas_complex* a, const blas_int* lda,
            const blas_complex* x, const blas_int* incx, const blas_complex* beta, blas_complex* y, const blas_int* incy,
            size_t);
void zher2k_(const char* uplo, const char* trans, const blas_int* n, const blas_int* k, const blas_complex* alpha,
             const blas_complex* a, const blas_int* lda, const blas_complex* b, const blas_int* ldb, const double* beta,
             blas_complex* c, const blas_int* ldc, size_t, size_t);
void zherk_(const char* uplo, const char* trans, const blas_int* n, const blas_int* k, const double* alpha,
            const blas_complex* a, const blas_int* lda, const double* beta, blas_complex* c, const blas_int* ldc,
            size_t, size_t);
void dgemm_(const char* transa, const char* transb, const blas_int* m, const blas_int* n, const blas_int* k,
            const double* alpha, const double* a, const blas_int* lda, const double* b, const blas_int* ldb,
            const double* beta, double* c, const blas_int* ldc, size_t, size_t);
// H^H (alpha, x) = (beta, 0) with H = I - tau (1, v)(1, v)^H; v overwrites x, beta alpha.
void zlarfg_(const blas_int* n, blas_complex* alpha, blas_complex* x, const blas_int* incx, blas_complex* tau);
// The triangular factor T of a block of reflectors, H_1 ... H_k = I - V T V^H.
void zlarft_(const char* direct, const char* storev, const blas_int* n, const blas_int* k, const blas_complex* v,
             const blas_int* ldv, const blas_complex* tau, blas_complex* t, const blas_int* ldt, size_t, size_t);
// C <- (I - V T V^H) C and its relatives.
void zlarfb_(const char* side, const char* trans, const char* direct, const char* storev, const blas_int* m,
             const blas_int* n, const blas_int* k, const blas_complex* v, const blas_int* ldv, const blas_complex* t,
             const blas_int* ldt, blas_complex* c, const blas_int* ldc, blas_complex* work, const blas_int* ldwork,
             size_t, size_t, size_t, size_t);
// Thin singular value decomposition by divide and conquer (jobz 'S'): a = u diag(s) vt.
void zgesdd_(const char* jobz, const blas_int* m, const blas_int* n, blas_complex* a, const blas_int* lda, double* s,
             blas_complex* u, const blas_int* ldu, blas_complex* vt, const blas_int* ldvt, blas_complex* work,
             const blas_int* lwork, double* rwork, blas_int* iwork, blas_int* info, size_t);
// Eigenvalues and right eigenvectors of a general complex matrix (Hessenberg QR).
void zgeev_(const char* jobvl, const char* jobvr, const blas_int* n, blas_complex* a, const blas_int* lda,
            blas_complex* w, blas_complex* vl, const blas_int* ldvl, blas_complex* vr, const blas_int* ldvr,
            blas_complex* work, const blas_int* lwork, double* rwork, blas_int* info, size_t, size_t);
// Eigenpairs of a real symmetric tridiagonal matrix by divide and conquer.
void dstedc_(const char* compz, const blas_int* n, double* d, double* e, double* z, const blas_int* ldz, double* work,
             const blas_int* lwork, blas_int* iwork, const blas_int* liwork, blas_int* info, size_t);
// The i-th root of the secular equation 1 + rho sum z_j^2 / (d_j - lambda) = 0 (d ascending,
// |z| = 1, rho > 0), and delta_j = d_j - lambda.
void dlaed4_(const blas_int* n, const blas_int* i, const double* d, const double* z, double* delta, const double* rho,
             double* dlam, blas_int* info);
}

/// Holds the calling thread's OpenMP default at one thread for its lifetime, so that
/// BLAS called outside a parallel region runs on that thread alone. The library's own
/// loops keep the call's thread count: it is fixed before the default changes, which it
/// follows when no count was set.
class SerialBlas {
 public:
  SerialBlas() : m_previous(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~SerialBlas() { omp_set_num_threads(m_previous); }
  SerialBlas(const SerialBlas&) = delete;
  SerialBlas& operator=(const SerialBlas&) = delete;

 private:
  ThreadCountScope m_call_threads;  // first: opened before the default is changed
  int m_previous;
};

}  // namespace QuantumInformation
}  // namespace Tarvex3
