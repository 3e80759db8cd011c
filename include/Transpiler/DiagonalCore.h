#pragma once
// A two-qubit unitary whose interaction is a single term (locally a ZZ rotation: a
// controlled phase, a CNOT, CNOT RZ CNOT with any one-qubit gates around it) written as
// one-qubit gates around a diagonal core. Routing takes the core for the interaction: it
// commutes with every other diagonal gate on its qubits, as the gate spelled RZZ does.
//
// Index convention: a 4x4 matrix acts on the index 2*h + l; A (x) B puts A on h (bit 1)
// and B on l (bit 0).
#include <Eigen/Dense>
#include <array>
#include <optional>

namespace Tarvex3 {

/// U = (after[1] (x) after[0]) diag(core) (before[1] (x) before[0]): entry k of `before`
/// and `after` acts on bit k. A factor that is not needed is exactly the identity.
struct DiagonalCore {
  std::array<Eigen::Matrix2cd, 2> before;
  std::array<Eigen::Matrix2cd, 2> after;
  Eigen::Vector4cd core;  // unit-modulus diagonal
};

/// The split of a unitary U whose interaction is a single term, rebuilding U to rounding
/// (every entry within 1e-12); none for a unitary of two or three interaction terms, for
/// one that is a product of one-qubit unitaries, and for one the split would not rebuild.
std::optional<DiagonalCore> diagonal_core(const Eigen::Matrix4cd& U);

/// CNOTs a diagonal two-qubit unitary needs: 0 for a product, 1 for a controlled-Z up to
/// one-qubit phases, 2 otherwise.
int diagonal_cnot_count(const Eigen::Vector4cd& diagonal);

}  // namespace Tarvex3
