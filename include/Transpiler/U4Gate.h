#pragma once
// The one conversion from a 2x2 unitary to the one-qubit gate angles that rebuild it:
// gate powers, fusion, translation and every synthesis routine share it.
#include <Eigen/Dense>
#include <array>
#include <cstddef>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

/// (alpha, beta, gamma, delta) with U = e^{i alpha} RZ(beta) RY(gamma) RZ(delta), exact
/// for every unitary, zero entries included (the angles a zero entry leaves free cancel
/// in the product).
std::array<double, 4> u4_angles_from_unitary(const Eigen::Matrix2cd& U);

/// A U4 gate on `qubit` whose matrix is the 2x2 unitary U.
QGate u4_gate_from_unitary(size_t qubit, const Eigen::Matrix2cd& U);

/// The U3 gate on q whose matrix is U up to a global phase.
QGate u3_gate_from_unitary(size_t q, const Eigen::Matrix2cd& U);

}  // namespace Tarvex3
