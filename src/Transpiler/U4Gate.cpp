#include "Transpiler/U4Gate.h"

#include <cmath>
#include <complex>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"

namespace Tarvex3 {

namespace {
using cd = std::complex<double>;
}  // namespace

std::array<double, 4> u4_angles_from_unitary(const Eigen::Matrix2cd& U) {
  const cd det = U(0, 0) * U(1, 1) - U(0, 1) * U(1, 0);
  const double ad = std::arg(det);
  const double p11 = std::arg(U(1, 1));
  const double p10 = std::arg(U(1, 0));
  // std::abs of a complex is hypot: no underflow of the squared modulus of a tiny entry.
  const double gamma = 2.0 * std::atan2(std::abs(U(1, 0)), std::abs(U(0, 0)));
  return {ad * 0.5, (p11 + p10) - ad, gamma, p11 - p10};
}

QGate u4_gate_from_unitary(size_t qubit, const Eigen::Matrix2cd& U) {
  const auto p = u4_angles_from_unitary(U);
  return QGateImplementation::getInstance().implement(GateType::U4, {qubit}, {}, {p[0], p[1], p[2], p[3]});
}

// U is scaled to determinant 1 on the principal branch first, so that the angles carry
// no trace of the dropped phase.
QGate u3_gate_from_unitary(size_t q, const Eigen::Matrix2cd& U) {
  const cd d = U(0, 0) * U(1, 1) - U(1, 0) * U(0, 1);
  const cd s = std::exp(-0.5 * cd(std::log(std::abs(d)), std::arg(d)));
  const Eigen::Matrix2cd V = s * U;
  const double theta = 2 * std::atan2(std::abs(V(1, 0)), std::abs(V(0, 0)));
  const double phi = std::arg(V(1, 1)) + std::arg(V(1, 0));
  const double lambda = std::arg(V(1, 1)) - std::arg(V(1, 0));
  return QGateImplementation::getInstance().implement(GateType::U3, {q}, {}, {theta, phi, lambda});
}

}  // namespace Tarvex3
