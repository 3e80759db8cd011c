#pragma once
// The eigen-decomposition of a unitary matrix with a unitary eigenbasis. A general complex
// eigen-solver's vectors are not orthogonal where eigenvalues repeat or cluster, and the
// Schur form of a unitary with eigenvalues in +-pairs can keep off-diagonal entries near
// 1e-8. The Schur vectors are taken where the form is diagonal to rounding (they keep the
// structure of a structured matrix); otherwise the unitary is turned into a Hermitian matrix
// with the same eigenvectors (a Cayley transform, after a phase puts -1 in the widest gap of
// the spectrum), whose solver's vectors are orthonormal to rounding on every spectrum.
#include <Eigen/Dense>

namespace Tarvex3 {

/// x = vectors * diag(values) * vectors^H, vectors unitary to rounding and values of unit
/// modulus, for a unitary x (square, orthonormal columns within rounding); the residual of
/// each pair is at rounding level times the dimension, whatever the multiplicities.
struct UnitaryEigen {
  Eigen::MatrixXcd vectors;
  Eigen::VectorXcd values;
};
UnitaryEigen unitary_eigen(const Eigen::MatrixXcd& x);

}  // namespace Tarvex3
