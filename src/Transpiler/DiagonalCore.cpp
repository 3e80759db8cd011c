// One-qubit gates around a diagonal core (see DiagonalCore.h).
//
// If U = (W1 (x) W0) D (V1 (x) V0) with D diagonal, then U carries the Pauli V0^H Z V0 on
// bit 0 (a Pauli along some axis n) into W0 Z W0^H, again a Pauli on bit 0 alone. For a
// single interaction term exactly one axis per bit does so; for two or three terms none
// does, and for a product every axis does. So the axes are found as the one-dimensional
// null space of a small linear map, V rotates n onto Z, W rotates Z onto the axis n is
// carried to, and what remains between them commutes with Z on both bits: it is diagonal.
#include "Transpiler/DiagonalCore.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "Transpiler/TwoQubitDecomposition.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// A null direction is taken when the map sends it below this (its columns have unit
// norm), and only when the next direction stays clearly above it.
constexpr double kNullTolerance = 1e-9;
constexpr double kSecondDirection = 1e-6;
// The split must rebuild U this well: only rounding separates them.
constexpr double kRebuildTolerance = 1e-12;

const std::array<Eigen::Matrix2cd, 4>& paulis() {
  static const std::array<Eigen::Matrix2cd, 4> p = {Eigen::Matrix2cd::Identity(), cd(0, -1) * i_pauli_x,
                                                    cd(0, -1) * i_pauli_y, cd(0, -1) * i_pauli_z};
  return p;
}

// The Pauli P_a on bit `bit`, the identity on the other.
Eigen::Matrix4cd on_bit(int a, int bit) {
  const auto& p = paulis();
  return bit == 0 ? kron2(p[0], p[a]) : kron2(p[a], p[0]);
}

// Coefficient of P_i (x) P_j (i on bit 1) in the Hermitian M: tr((P_i (x) P_j) M) / 4.
double coefficient(const Eigen::Matrix4cd& M, int i, int j) {
  const Eigen::Matrix4cd P = kron2(paulis()[i], paulis()[j]);
  return P.cwiseProduct(M.transpose()).sum().real() / 4;
}

bool local_to(int i, int j, int bit) { return bit == 0 ? i == 0 && j > 0 : i > 0 && j == 0; }

// Bloch vector of the part of M that is a Pauli on `bit` alone.
Eigen::Vector3d local_part(const Eigen::Matrix4cd& M, int bit) {
  Eigen::Vector3d v;
  for (int a = 1; a <= 3; ++a) v(a - 1) = bit == 0 ? coefficient(M, 0, a) : coefficient(M, a, 0);
  return v;
}

struct Axes {
  Eigen::Vector3d before, after;  // U carries the Pauli along `before` into the one along `after`
};

// The one axis on `bit` whose Pauli U carries into a Pauli on the same bit, or none.
std::optional<Axes> carried_axes(const Eigen::Matrix4cd& U, int bit) {
  // Row per Pauli product outside the bit's own three (the identity's row is always 0),
  // column per axis: how far U P U^H strays from the bit.
  Eigen::Matrix<double, 12, 3> stray;
  std::array<Eigen::Matrix4cd, 3> carried;
  for (int a = 1; a <= 3; ++a) {
    carried[a - 1] = U * on_bit(a, bit) * U.adjoint();
    int row = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if ((i || j) && !local_to(i, j, bit)) stray(row++, a - 1) = coefficient(carried[a - 1], i, j);
  }
  const Eigen::JacobiSVD<Eigen::Matrix<double, 12, 3>> svd(stray, Eigen::ComputeFullV);
  const Eigen::Vector3d s = svd.singularValues();
  if (!(s(2) < kNullTolerance && s(1) > kSecondDirection)) return std::nullopt;
  Eigen::Vector3d n = svd.matrixV().col(2).normalized();
  // The SVD leaves the sign free; the first clearly non-zero component is made positive,
  // from z on, so that an axis along z needs no rotation.
  for (int k : {2, 0, 1})
    if (std::abs(n(k)) > 1e-8) {
      if (n(k) < 0) n = -n;
      break;
    }
  Eigen::Matrix4cd along = Eigen::Matrix4cd::Zero();
  for (int a = 0; a < 3; ++a) along += n(a) * carried[a];
  return Axes{n, local_part(along, bit).normalized()};
}

// A rotation R with R (s . sigma) R^H = Z: the identity for s along +z, otherwise the
// turn about s x z that takes s to +z.
Eigen::Matrix2cd onto_z(const Eigen::Vector3d& s) {
  const Eigen::Vector3d axis = s.cross(Eigen::Vector3d::UnitZ());
  const double sine = axis.norm();
  if (sine < 1e-15 && s(2) > 0) return Eigen::Matrix2cd::Identity();
  const Eigen::Vector3d k = sine < 1e-15 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d(axis / sine);
  const double theta = std::atan2(sine, s(2));
  const auto& p = paulis();
  const Eigen::Matrix2cd k_sigma = k(0) * p[1] + k(1) * p[2] + k(2) * p[3];
  return std::cos(theta / 2) * Eigen::Matrix2cd::Identity() - cd(0, 1) * std::sin(theta / 2) * k_sigma;
}

}  // namespace

std::optional<DiagonalCore> diagonal_core(const Eigen::Matrix4cd& U) {
  DiagonalCore out;
  for (int bit = 0; bit < 2; ++bit) {
    const std::optional<Axes> axes = carried_axes(U, bit);
    if (!axes) return std::nullopt;
    out.before[bit] = onto_z(axes->before);
    out.after[bit] = onto_z(axes->after).adjoint();
  }
  const Eigen::Matrix4cd before = kron2(out.before[1], out.before[0]);
  const Eigen::Matrix4cd after = kron2(out.after[1], out.after[0]);
  const Eigen::Matrix4cd D = after.adjoint() * U * before.adjoint();
  for (int k = 0; k < 4; ++k) out.core(k) = D(k, k) / std::abs(D(k, k));
  const Eigen::Matrix4cd rebuilt = after * out.core.asDiagonal() * before;
  if (!((rebuilt - U).cwiseAbs().maxCoeff() <= kRebuildTolerance)) return std::nullopt;
  return out;
}

int diagonal_cnot_count(const Eigen::Vector4cd& d) {
  // The ZZ part of the phases: 0 for a product, pi for a controlled-Z.
  const double zz = std::abs(std::arg(d(0) * d(3) / (d(1) * d(2))));
  if (zz < kNullTolerance) return 0;
  if (std::abs(zz - std::numbers::pi) < kNullTolerance) return 1;
  return 2;
}

}  // namespace Tarvex3
