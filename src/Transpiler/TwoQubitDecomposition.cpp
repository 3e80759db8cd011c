// Two-qubit synthesis: Weyl decomposition, canonical forms, CZ basis decomposer.
#include "Transpiler/TwoQubitDecomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "Core/QuantumCircuit/QuantumGate/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Transpiler/OneQubitRuns.h"
#include "Transpiler/SynthesisTolerance.h"

namespace Tarvex3 {

const Eigen::Matrix2cd i_pauli_x = (Eigen::Matrix2cd() << 0.0, std::complex<double>(0, 1),
                                    std::complex<double>(0, 1), 0.0).finished();
const Eigen::Matrix2cd i_pauli_y = (Eigen::Matrix2cd() << 0.0, 1.0, -1.0, 0.0).finished();
const Eigen::Matrix2cd i_pauli_z = (Eigen::Matrix2cd() << std::complex<double>(0, 1), 0.0, 0.0,
                                    std::complex<double>(0, -1)).finished();

namespace {

using cd = std::complex<double>;
const cd kI(0.0, 1.0);

// A canonical form or a smaller CZ count is taken only when it still rebuilds the
// unitary to this: inputs near a special family stay exact instead of being rounded onto
// it, while gates on the family (up to rounding) keep their short forms.
constexpr double kWorkingPrecision = 1e-12;

Eigen::Matrix2cd identity2() { return Eigen::Matrix2cd::Identity(); }
// Fixed-size copies of the stored dynamic 2x2 factors: products without heap traffic.
Eigen::Matrix2cd f2(const Eigen::MatrixXcd& m) { return m; }

Eigen::Matrix2cd rx2(double t) {
  Eigen::Matrix2cd m;
  m << std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2);
  return m;
}
Eigen::Matrix2cd ry2(double t) {
  Eigen::Matrix2cd m;
  m << std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2);
  return m;
}
Eigen::Matrix2cd rz2(double t) {
  Eigen::Matrix2cd m;
  m << std::exp(-kI * (t / 2)), 0.0, 0.0, std::exp(kI * (t / 2));
  return m;
}

// The phase of T = 4 (cos da cos db cos dc + i sin da sin db sin dc) between two sets of
// coordinates; its modulus gives the fidelity.
cd trace_between(double da, double db, double dc) {
  return 4.0 * cd(std::cos(da) * std::cos(db) * std::cos(dc), std::sin(da) * std::sin(db) * std::sin(dc));
}

double fidelity_of(cd t) {
  const double m = std::abs(t);
  return (m * m + 4.0) / 20.0;
}

// Index of the first largest value; a later one wins only when strictly greater.
int first_largest(const std::array<double, 4>& f) {
  int best = 0;
  for (int j = 1; j < 4; ++j)
    if (f[j] > f[best]) best = j;
  return best;
}

// The diagonalisation's random combinations come from an engine seeded afresh with one
// constant for every matrix: any combination that passes gives a valid record, and a fixed
// one makes a matrix give the same record, and so the same circuit, on every call, thread
// and process. The engine's first draws are made once and read by every call, since
// seeding a Mersenne Twister costs half a decomposition.
constexpr int kDiagonalisationTries = 100;
constexpr unsigned kDiagonalisationSeed = 20260;

const std::array<std::pair<double, double>, kDiagonalisationTries>& diagonalisation_draws() {
  static const auto draws = [] {
    std::mt19937 engine(kDiagonalisationSeed);
    std::normal_distribution<double> dist(0.0, 1.0);
    std::array<std::pair<double, double>, kDiagonalisationTries> out{};
    for (auto& [g1, g2] : out) {
      g1 = dist(engine);
      g2 = dist(engine);
    }
    return out;
  }();
  return draws;
}

Eigen::Matrix4cd magic_basis_matrix() {
  Eigen::Matrix4cd b;
  b << 1.0, kI, 0.0, 0.0,  //
      0.0, 0.0, kI, 1.0,   //
      0.0, 0.0, kI, -1.0,  //
      1.0, -kI, 0.0, 0.0;
  return b;
}

// The cs -> (a, b, c) reduction shared by the full decomposition and the coordinate-only
// path: reduce to [0, 2pi), then order by distance to the nearest multiple of pi/2.
std::array<int, 3> chamber_order(Eigen::Vector3d& cs, const Eigen::Vector4d& d) {
  for (int k = 0; k < 3; ++k) {
    double r = std::fmod((d(k) + d(3)) / 2.0, 2.0 * kPi);
    if (r < 0) r += 2.0 * kPi;
    cs(k) = r;
  }
  std::array<double, 3> t{};
  for (int k = 0; k < 3; ++k) {
    const double r = std::fmod(cs(k), kPi / 2);
    t[k] = std::min(kPi / 2 - r, r);
  }
  std::array<int, 3> idx{0, 1, 2};
  std::stable_sort(idx.begin(), idx.end(), [&](int x, int y) { return t[x] < t[y]; });
  const std::array<int, 3> order{idx[1], idx[2], idx[0]};
  const Eigen::Vector3d old = cs;
  for (int k = 0; k < 3; ++k) cs(k) = old(order[k]);
  return order;
}

// A 2x2 factor that is a scalar to within 1e-12 entrywise: its phase, else nothing.
bool scalar_phase(const Eigen::Matrix2cd& m, double& phase) {
  if (!is_scalar_matrix(m)) return false;
  phase = std::arg(m(0, 0) + m(1, 1));
  return true;
}

// Expected traces for 0 to 3 CZ gates at coordinates (x, y, z) against a basis with
// coordinate bb, and the index of the count with the best fidelity.
std::array<cd, 4> traces_at(double x, double y, double z, double bb) {
  return {trace_between(x, y, z),
          4.0 * cd(std::cos(kPi / 4 - x) * std::cos(bb - y) * std::cos(z),
                   std::sin(kPi / 4 - x) * std::sin(bb - y) * std::sin(z)),
          cd(4.0 * std::cos(z), 0.0), cd(4.0, 0.0)};
}
int best_count(const std::array<cd, 4>& t) {
  std::array<double, 4> f{};
  for (int j = 0; j < 4; ++j) f[j] = fidelity_of(t[j]);
  return first_largest(f);
}

// Moving the Weyl coordinates by (da, db, dc) moves exp(i(a XX + b YY + c ZZ)), and with
// it any record or circuit built on them, by at least half their length in some entry
// (its Frobenius distance is 2 |(da, db, dc)| to first order, and a 4x4 matrix has an entry
// of at least a quarter of its Frobenius norm): a form on other coordinates cannot be
// exact when that exceeds the working precision.
bool cannot_be_exact(double da, double db, double dc) {
  return 0.5 * std::sqrt(da * da + db * db + dc * dc) > kWorkingPrecision;
}

// exp(i(a XX + b YY + c ZZ)): on span{|00>, |11>} it is e^{ic} exp(i(a - b) X), on
// span{|01>, |10>} e^{-ic} exp(i(a + b) X).
Eigen::Matrix4cd canonical_gate(double a, double b, double c) {
  const cd pc = std::polar(1.0, c), mc = std::conj(pc);
  const double cm = std::cos(a - b), sm = std::sin(a - b), cp = std::cos(a + b), sp = std::sin(a + b);
  Eigen::Matrix4cd m = Eigen::Matrix4cd::Zero();
  m(0, 0) = m(3, 3) = pc * cm;
  m(0, 3) = m(3, 0) = pc * cd(0, sm);
  m(1, 1) = m(2, 2) = mc * cp;
  m(1, 2) = m(2, 1) = mc * cd(0, sp);
  return m;
}

}  // namespace

// ------------------------------------------------------------------ conversions

Eigen::MatrixXcd rz_matrix(double theta) { return rz2(theta); }

Eigen::Vector4d euler_angles_zyz(const Eigen::Matrix2cd& V) {
  const auto p = u4_angles_from_unitary(V);
  return {p[2], p[1], p[3], p[0]};
}

Eigen::Vector4d euler_angles_xyx(const Eigen::Matrix2cd& V) {
  Eigen::Matrix2cd W;
  W << V(0, 0) + V(0, 1) + V(1, 0) + V(1, 1), V(0, 0) - V(0, 1) + V(1, 0) - V(1, 1),
      V(0, 0) + V(0, 1) - V(1, 0) - V(1, 1), V(0, 0) - V(0, 1) - V(1, 0) + V(1, 1);
  W *= 0.5;
  const Eigen::Vector4d z = euler_angles_zyz(W);
  const double phi = std::fmod(z(1) + kPi + kPi, 2 * kPi) - kPi;
  const double lam = std::fmod(z(2) + kPi + kPi, 2 * kPi) - kPi;
  return {z(0), phi, lam, z(3) + (phi + lam - z(1) - z(2)) / 2};
}

Eigen::Matrix4cd two_qubit_target(const Eigen::MatrixXcd& U, const char* size_message) {
  return unitary_target<4>(U, size_message);
}

Eigen::Matrix4cd TwoQubitWeylDecomposition::matrix() const {
  return std::exp(kI * global_phase) * kron2(f2(K1l), f2(K1r)) * canonical_gate(a, b, c) * kron2(f2(K2l), f2(K2r));
}

void decompose_two_qubit_product_gate(const Eigen::Matrix4cd& K, Eigen::Matrix2cd& L, Eigen::Matrix2cd& R,
                                      double& phase) {
  R = K.block<2, 2>(0, 0);
  cd detR = R(0, 0) * R(1, 1) - R(0, 1) * R(1, 0);
  if (std::norm(detR) < 0.01) {
    R = K.block<2, 2>(2, 0);
    detR = R(0, 0) * R(1, 1) - R(0, 1) * R(1, 0);
    if (std::norm(detR) < 0.01)
      throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detR < 0.1");
  }
  R /= std::sqrt(detR);
  // L = entries (2m, 2n) of K (I (x) R^H), and tr((L (x) R)^H K), summed entry by entry
  // instead of forming the 4x4 products.
  for (int m = 0; m < 2; ++m)
    for (int n = 0; n < 2; ++n)
      L(m, n) = K(2 * m, 2 * n) * std::conj(R(0, 0)) + K(2 * m, 2 * n + 1) * std::conj(R(0, 1));
  const cd detL = L(0, 0) * L(1, 1) - L(0, 1) * L(1, 0);
  if (std::norm(detL) < 0.81)
    throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detL < 0.9");
  L /= std::sqrt(detL);
  phase = std::arg(detL) / 2;
  cd trace = 0.0;
  for (int m = 0; m < 2; ++m)
    for (int n = 0; n < 2; ++n)
      trace += std::conj(L(m, n)) * (R.conjugate().cwiseProduct(K.block<2, 2>(2 * m, 2 * n))).sum();
  const double deviation = std::abs(std::abs(trace) - 4.0);
  if (!(deviation <= 1e-8))
    throw std::runtime_error("decompose_two_qubit_product_gate: decomposition failed: deviation too large");
}

// ------------------------------------------------------------ Weyl decomposition

TwoQubitWeylDecomposition::TwoQubitWeylDecomposition()
    : magic_basis(magic_basis_matrix()), magic_basis_adjoint_half(0.5 * magic_basis_matrix().adjoint()) {}

TwoQubitWeylDecomposition::TwoQubitWeylDecomposition(const Eigen::MatrixXcd& U, double x)
    : TwoQubitWeylDecomposition() {
  build(U, x);
  // A record handed out is checked here; the basis decomposer builds its own and checks
  // the circuit it makes from it instead.
  require_rebuilt(rebuild_error(matrix(), unitary, true), "TwoQubitWeylDecomposition");
}

void TwoQubitWeylDecomposition::decompose_matrix(const Eigen::Matrix4cd& M, Eigen::Matrix4d& R, Eigen::Matrix4cd& P,
                                                 Eigen::Vector4cd& D) const {
  const Eigen::Matrix4d re = M.real(), im = M.imag();
  // A random real combination of Re M and Im M (which commute for a unitary input)
  // shares their eigenvectors; a try that fails takes the engine's next two numbers. A
  // try that never passes leaves the last one in place: the record built from it is
  // checked against the unitary anyway.
  for (const auto& [g1, g2] : diagonalisation_draws()) {
    R = g1 * re + g2 * im;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(R);
    if (solver.info() != Eigen::Success) throw std::runtime_error("Eigen decomposition failed!");
    P = solver.eigenvectors().cast<cd>();
    // Only the diagonal of P^T M P is needed.
    const Eigen::Matrix4cd MP = M * P;
    for (int k = 0; k < 4; ++k) D(k) = P.col(k).cwiseProduct(MP.col(k)).sum();
    if ((P * D.asDiagonal() * P.transpose()).isApprox(M, 1e-13)) return;
  }
}

double TwoQubitWeylDecomposition::_is_close(double ap, double bp, double cp) const {
  // |T|^2 / 16 = cos^2 da cos^2 db cos^2 dc + sin^2 da sin^2 db sin^2 dc is at most
  // max(cos^2 da, sin^2 da), and the fidelity needs it above 1 - 1.25e-9: most
  // coordinates fail on da alone, before the full trace.
  const double ca = std::cos(a - ap);
  if (std::max(ca * ca, 1 - ca * ca) < 1 - 2e-9) return 0.0;
  const cd t = trace_between(a - ap, b - bp, c - cp);
  return fidelity_of(t) >= 0.999999999 ? 1.0 : 0.0;
}

double TwoQubitWeylDecomposition::_closest_partial_swap(double a_, double b_, double c_) const {
  const double m = (a_ + b_ + c_) / 3;
  const double am = a_ - m, bm = b_ - m, cm = c_ - m;
  const double ab = a_ - b_, bc = b_ - c_, ca = c_ - a_;
  return m + am * bm * cm * (6 + ab * ab + bc * bc * ca * ca) / 18;
}

void TwoQubitWeylDecomposition::reorder_to_weyl_chamber(Eigen::Vector3d& cs, Eigen::Vector4d&,
                                                        Eigen::Matrix4cd&) const {
  for (int i = 0; i < 3; ++i)
    if (std::fmod(cs(i), kPi / 2) > kPi / 4) cs(i) = kPi / 2 - cs(i);
}

void TwoQubitWeylDecomposition::build(const Eigen::MatrixXcd& U_in, double) {
  unitary = two_qubit_target(U_in);
  Eigen::Matrix4cd U = unitary;
  const cd det = U.determinant();
  global_phase = std::arg(det) / 4;
  U *= std::exp(-(cd(std::log(std::abs(det)), std::arg(det))) / 4.0);

  const Eigen::Matrix4cd Up = magic_basis_adjoint_half * U * magic_basis;
  Eigen::Matrix4cd M2 = Up.transpose() * Up;
  M2 = 0.5 * (M2 + M2.transpose()).eval();

  Eigen::Matrix4d R;
  Eigen::Matrix4cd P;
  Eigen::Vector4cd D;
  decompose_matrix(M2, R, P, D);

  Eigen::Vector4d d;
  for (int k = 0; k < 3; ++k) d(k) = -std::arg(D(k)) / 2;
  d(3) = -d(0) - d(1) - d(2);
  Eigen::Vector3d cs;
  const auto order = chamber_order(cs, d);
  // P is real orthogonal: reordered, and its determinant taken, as a real matrix.
  const Eigen::Vector4d d_old = d;
  const Eigen::Matrix4d P_old = P.real();
  Eigen::Matrix4d Pr = P_old;
  for (int k = 0; k < 3; ++k) {
    d(k) = d_old(order[k]);
    Pr.col(k) = P_old.col(order[k]);
  }
  if (Pr.determinant() < 0) Pr.col(3) = -Pr.col(3);

  Eigen::Vector4cd phases;
  for (int k = 0; k < 4; ++k) phases(k) = std::exp(kI * d(k));
  const Eigen::Matrix4cd Pc = Pr.cast<cd>();
  const Eigen::Matrix4cd K1 = magic_basis * ((Up * Pc) * phases.asDiagonal()) * magic_basis_adjoint_half;
  const Eigen::Matrix4cd K2 = magic_basis * Pc.transpose() * magic_basis_adjoint_half;

  Eigen::Matrix2cd l1, r1, l2, r2;
  double p1 = 0, p2 = 0;
  decompose_two_qubit_product_gate(K1, l1, r1, p1);
  decompose_two_qubit_product_gate(K2, l2, r2, p2);
  global_phase += p1 + p2;

  // Chamber reduction; every comparison strict.
  const Eigen::Matrix2cd &iX = i_pauli_x, &iY = i_pauli_y, &iZ = i_pauli_z;
  if (cs(0) > kPi / 2) {
    cs(0) -= 3 * kPi / 2;
    l1 = l1 * iY;
    r1 = r1 * iY;
    global_phase += kPi / 2;
  }
  if (cs(1) > kPi / 2) {
    cs(1) -= 3 * kPi / 2;
    l1 = l1 * iX;
    r1 = r1 * iX;
    global_phase += kPi / 2;
  }
  int conjs = 0;
  if (cs(0) > kPi / 4) {
    cs(0) = kPi / 2 - cs(0);
    l1 = l1 * iY;
    r2 = iY * r2;
    conjs += 1;
    global_phase -= kPi / 2;
  }
  if (cs(1) > kPi / 4) {
    cs(1) = kPi / 2 - cs(1);
    l1 = l1 * iX;
    r2 = iX * r2;
    conjs += 1;
    global_phase += kPi / 2;
    if (conjs == 1) global_phase -= kPi;
  }
  if (cs(2) > kPi / 2) {
    cs(2) -= 3 * kPi / 2;
    l1 = l1 * iZ;
    r1 = r1 * iZ;
    global_phase += kPi / 2;
    if (conjs == 1) global_phase -= kPi;
  }
  if (conjs == 1) {
    cs(2) = kPi / 2 - cs(2);
    l1 = l1 * iZ;
    r2 = iZ * r2;
    global_phase += kPi / 2;
  }
  if (cs(2) > kPi / 4) {
    cs(2) -= kPi / 2;
    l1 = l1 * iZ;
    r1 = r1 * iZ;
    global_phase -= kPi / 2;
  }
  K1l = l1;
  K1r = r1;
  K2l = l2;
  K2r = r2;
  a = cs(1);
  b = cs(0);
  c = cs(2);
  specialise();
}

void TwoQubitWeylDecomposition::specialise() {
  using W = TwoQubitWeylDecomposition;
  using Coordinates = std::array<double, 3>;
  // The families in order of preference, each with the coordinates it moves the record
  // to; they are read from the general record, which a rejected form leaves in place.
  const std::pair<Coordinates (*)(const W&), void (W::*)()> forms[] = {
      {[](const W&) { return Coordinates{0, 0, 0}; }, &W::IdEquivSpecialize},
      // The SWAP form flips onto (pi/4, pi/4, -pi/4) when c <= 0.
      {[](const W& w) { return Coordinates{kPi / 4, kPi / 4, w.c > 0 ? kPi / 4 : -kPi / 4}; },
       &W::SWAPEquivSpecialize},
      {[](const W& w) {
         const double x = w._closest_partial_swap(w.a, w.b, w.c);
         return Coordinates{x, x, x};
       },
       &W::PartialSWAPEquivSpecialize},
      {[](const W& w) {
         const double y = w._closest_partial_swap(w.a, w.b, -w.c);
         return Coordinates{y, y, -y};
       },
       &W::PartialSWAPFlipEquivSpecialize},
      {[](const W& w) { return Coordinates{w.a, 0, 0}; }, &W::ControlledEquivSpecialize},
      {[](const W& w) { return Coordinates{kPi / 4, kPi / 4, w.c}; }, &W::MirrorControlledEquivSpecialize},
      {[](const W& w) { return Coordinates{(w.a + w.b) / 2, (w.a + w.b) / 2, w.c}; }, &W::fSimaabEquivSpecialize},
      {[](const W& w) { return Coordinates{w.a, (w.b + w.c) / 2, (w.b + w.c) / 2}; }, &W::fSimabbEquivSpecialize},
      {[](const W& w) { return Coordinates{w.a, (w.b - w.c) / 2, (w.c - w.b) / 2}; }, &W::fSimabmbEquivSpecialize},
  };
  // A family close to the coordinates proposes its form; the form is kept only when the
  // record still rebuilds the unitary to working precision, so a near miss stays exact
  // in the general form.
  std::optional<W> general;
  for (const auto& [coordinates, form] : forms) {
    const Coordinates t = coordinates(*this);
    if (!_is_close(t[0], t[1], t[2]) || cannot_be_exact(a - t[0], b - t[1], c - t[2])) continue;
    if (!general) general = *this;
    const double a0 = a, b0 = b, c0 = c;
    (this->*form)();
    const double da = flipped ? (kPi / 2 - a0) - a : a0 - a;
    const double db = b0 - b;
    const double dc = flipped ? -c0 - c : c0 - c;
    global_phase += std::arg(trace_between(da, db, dc));
    if (rebuild_error(matrix(), unitary, true) <= kWorkingPrecision) return;
    *this = *general;
  }
  GeneralSpecialize();
}

// ------------------------------------------------------------ specialisations

void TwoQubitWeylDecomposition::IdEquivSpecialize() {
  specialization = "IdEquiv";
  a = b = c = 0;
  K1l = K1l * K2l;
  K1r = K1r * K2r;
  K2l = identity2();
  K2r = identity2();
}

void TwoQubitWeylDecomposition::SWAPEquivSpecialize() {
  specialization = "SWAPEquiv";
  if (c > 0) {
    K1l = K1l * K2r;
    K1r = K1r * K2l;
  } else {
    flipped = true;
    K1l = K1l * i_pauli_z * K2r;
    K1r = K1r * i_pauli_z * K2l;
    global_phase += kPi / 2;
  }
  a = b = c = kPi / 4;
  K2l = identity2();
  K2r = identity2();
}

void TwoQubitWeylDecomposition::PartialSWAPEquivSpecialize() {
  specialization = "PartialSWAPEquiv";
  const double x = _closest_partial_swap(a, b, c);
  a = b = c = x;
  K1l = K1l * K2l;
  K1r = K1r * K2l;
  K2r = K2l.adjoint() * K2r;
  K2l = identity2();
}

void TwoQubitWeylDecomposition::PartialSWAPFlipEquivSpecialize() {
  specialization = "PartialSWAPFlipEquiv";
  const double x = _closest_partial_swap(a, b, -c);
  a = b = x;
  c = -x;
  K1l = K1l * K2l;
  K1r = K1r * i_pauli_z * K2l * i_pauli_z;
  K2r = i_pauli_z * K2l.adjoint() * i_pauli_z * K2r;
  K2l = identity2();
}

void TwoQubitWeylDecomposition::ControlledEquivSpecialize() {
  specialization = "ControlledEquiv";
  const Eigen::Vector4d l = euler_angles_xyx(K2l), r = euler_angles_xyx(K2r);
  b = c = 0;
  K1l = K1l * rx2(l(1));
  K1r = K1r * rx2(r(1));
  K2l = ry2(l(0)) * rx2(l(2));
  K2r = ry2(r(0)) * rx2(r(2));
  global_phase += l(3) + r(3);
}

void TwoQubitWeylDecomposition::MirrorControlledEquivSpecialize() {
  specialization = "MirrorControlledEquiv";
  const Eigen::Vector4d l = euler_angles_zyz(K2l), r = euler_angles_zyz(K2r);
  a = b = kPi / 4;
  K1r = K1r * rz2(l(1));
  K1l = K1l * rz2(r(1));
  K2l = ry2(l(0)) * rz2(l(2));
  K2r = ry2(r(0)) * rz2(r(2));
  global_phase += l(3) + r(3);
}

namespace {
// The aab and abb forms share one move: the outer rotation of K2l (about Z for aab,
// about X for abb) goes onto both outer factors and its inverse onto K2r.
void absorb_shared_rotation(TwoQubitWeylDecomposition& w, bool z_axis) {
  const Eigen::Vector4d l = z_axis ? euler_angles_zyz(w.K2l) : euler_angles_xyx(w.K2l);
  auto rot = [z_axis](double t) { return z_axis ? rz2(t) : rx2(t); };
  w.K1r = w.K1r * rot(l(1));
  w.K1l = w.K1l * rot(l(1));
  w.K2l = ry2(l(0)) * rot(l(2));
  w.K2r = rot(-l(1)) * w.K2r;
  w.global_phase += l(3);
}
}  // namespace

void TwoQubitWeylDecomposition::fSimaabEquivSpecialize() {
  specialization = "fSimaabEquiv";
  a = b = (a + b) / 2;
  absorb_shared_rotation(*this, true);
}

void TwoQubitWeylDecomposition::fSimabbEquivSpecialize() {
  specialization = "fSimabbEquiv";
  b = c = (b + c) / 2;
  absorb_shared_rotation(*this, false);
}

void TwoQubitWeylDecomposition::fSimabmbEquivSpecialize() {
  specialization = "fSimabmbEquiv";
  const Eigen::Vector4d l = euler_angles_xyx(K2l);
  b = (b - c) / 2;
  c = -b;
  K1r = K1r * i_pauli_z * rx2(l(1)) * i_pauli_z;
  K1l = K1l * rx2(l(1));
  K2l = ry2(l(0)) * rx2(l(2));
  K2r = i_pauli_z * rx2(-l(1)) * i_pauli_z * K2r;
  global_phase += l(3);
}

void TwoQubitWeylDecomposition::GeneralSpecialize() { specialization = "General"; }

// ------------------------------------------------------------ basis decomposer

const TwoQubitBasisDecomposer& TwoQubitBasisDecomposer::getInstance() {
  static const TwoQubitBasisDecomposer instance;
  return instance;
}

TwoQubitBasisDecomposer::TwoQubitBasisDecomposer() : TwoQubitBasisDecomposer(CZ(0, 1).matrix(true)) {}

TwoQubitBasisDecomposer::TwoQubitBasisDecomposer(const Eigen::Matrix4cd& basis_gate)
    : basis_matrix(basis_gate),
      basis_is_cz(basis_gate == Eigen::Matrix4cd(Eigen::Vector4cd(1, 1, 1, -1).asDiagonal())) {
  basis.build(basis_gate);
  is_supercontrolled = std::abs(basis.a - kPi / 4) < 1e-9 && std::abs(basis.c) < 1e-9;
  if (!is_supercontrolled)
    throw std::invalid_argument("TwoQubitBasisDecomposer: the basis gate is not supercontrolled");
  computeMatrices();
}

void TwoQubitBasisDecomposer::computeMatrices() {
  const double b = basis.b;
  const cd s1(0.5, -0.5), s2(0.5, 0.5);
  const double r = 1.0 / std::sqrt(2.0);
  const cd emb = std::exp(-kI * b), epb = std::exp(kI * b);
  const cd em2b = std::exp(-2.0 * kI * b), ep2b = std::exp(2.0 * kI * b);
  auto m2 = [](cd x00, cd x01, cd x10, cd x11, cd scale) {
    Eigen::MatrixXcd m(2, 2);
    m << x00, x01, x10, x11;
    return Eigen::MatrixXcd(m * scale);
  };
  const Eigen::MatrixXcd F1 = m2(-kI * emb, emb, -kI * epb, -epb, s1);
  const Eigen::MatrixXcd F2 = m2(kI * emb, -emb, epb, -kI * epb, r);
  const Eigen::MatrixXcd F3 = m2(kI, kI, -1.0, 1.0, s1);
  const Eigen::MatrixXcd F4 = m2(kI, 1.0, -1.0, -kI, r);
  const Eigen::MatrixXcd F5 =
      m2(1.0 + kI * std::cos(2 * b), kI * std::sin(2 * b), kI * std::sin(2 * b), 1.0 - kI * std::cos(2 * b), r);
  const Eigen::MatrixXcd F6 = m2(-kI * em2b, em2b, kI * ep2b, ep2b, s2);
  const Eigen::MatrixXcd F7 = m2(1.0, -1.0, 1.0, 1.0, r);
  const Eigen::MatrixXcd F8 = m2(0.0, 1.0, -1.0, 0.0, 1.0);
  const Eigen::MatrixXcd F9 = m2(emb, emb, -epb, epb, r);
  const Eigen::MatrixXcd F10 = m2(kI * epb, 0.0, 0.0, -kI * emb, 1.0);
  const Eigen::MatrixXcd F11 = m2(epb, -emb, -kI * epb, -kI * emb, s2);

  const Eigen::MatrixXcd k1l = basis.K1l.adjoint(), k1r = basis.K1r.adjoint();
  const Eigen::MatrixXcd k2l = basis.K2l.adjoint(), k2r = basis.K2r.adjoint();
  const Eigen::MatrixXcd iz = i_pauli_z;

  three_l0 = F9 * k1l;
  three_r0 = F10 * k1r;
  three_l1 = k2l * F5 * k1l;
  three_r1a = k2r * F11;
  three_r1b = F6 * k1r;
  three_l2a = k2l * F7;
  three_l2b = F1 * k1l;
  three_r2a = k2r * F8;
  three_r2b = F2 * k1r;
  three_l3 = k2l * F3;
  three_r3 = k2r * F4;

  two_l0 = F3.adjoint() * k1l;
  two_r0 = F4.adjoint() * iz * k1r;
  two_l1a = k2l * F1.adjoint();
  two_l1b = F1 * k1l;
  two_r1a = k2r * iz * F2.adjoint();
  two_r1b = F2 * k1r;
  two_l2 = k2l * F3;
  two_r2 = k2r * F4;
}

std::vector<std::complex<double>> TwoQubitBasisDecomposer::traces(const TwoQubitWeylDecomposition& t) const {
  const auto v = traces_at(t.a, t.b, t.c, basis.b);
  return {v.begin(), v.end()};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp0(const TwoQubitWeylDecomposition& t, double) const {
  return {f2(t.K1r) * f2(t.K2r), f2(t.K1l) * f2(t.K2l)};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp1(const TwoQubitWeylDecomposition& t) const {
  return {f2(basis.K2r).adjoint() * f2(t.K2r), f2(basis.K2l).adjoint() * f2(t.K2l),
          f2(t.K1r) * f2(basis.K1r).adjoint(), f2(t.K1l) * f2(basis.K1l).adjoint()};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp2_supercontrolled(
    const TwoQubitWeylDecomposition& t) const {
  return {f2(two_r2) * f2(t.K2r),
          f2(two_l2) * f2(t.K2l),
          f2(two_r1a) * rz2(2 * t.b) * f2(two_r1b),
          f2(two_l1a) * rz2(-2 * t.a) * f2(two_l1b),
          f2(t.K1r) * f2(two_r0),
          f2(t.K1l) * f2(two_l0)};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp3_supercontrolled(
    const TwoQubitWeylDecomposition& t) const {
  return {f2(three_r3) * f2(t.K2r),
          f2(three_l3) * f2(t.K2l),
          f2(three_r2a) * rz2(2 * t.b) * f2(three_r2b),
          f2(three_l2a) * rz2(-2 * t.a) * f2(three_l2b),
          f2(three_r1a) * rz2(-2 * t.c) * f2(three_r1b),
          f2(three_l1),
          f2(t.K1r) * f2(three_r0),
          f2(t.K1l) * f2(three_l0)};
}

namespace {

// What decompose emits for one CZ count, before any QGate exists: one-qubit gates as U4
// parameters on the low (0) or high (1) qubit, and CZ gates; with the 4x4 matrix that
// these gates make, rebuilt from the parameters the gates will carry.
struct TwoQubitPlan {
  struct Step {
    int qubit;  // 0 low, 1 high; -1 for a CZ
    std::array<double, 4> params;
  };
  std::vector<Step> steps;
  int cz_count = 0;
  Eigen::Matrix4cd matrix = Eigen::Matrix4cd::Identity();
  // The one-qubit gates since the last CZ, applied together as one layer.
  Eigen::Matrix2cd low = Eigen::Matrix2cd::Identity(), high = Eigen::Matrix2cd::Identity();

  TwoQubitPlan() { steps.reserve(11); }
  void one_qubit(int q, const std::array<double, 4>& p) {
    steps.push_back({q, p});
    const Eigen::Matrix2cd g = GateUnitaryMatrix::U4(p[0], p[1], p[2], p[3]);
    (q == 0 ? low : high) = g * (q == 0 ? low : high);
  }
  void end_layer() {
    matrix = kron2(high, low) * matrix;
    low.setIdentity();
    high.setIdentity();
  }
  // The two-qubit gate of the basis: CZ when `gate` is null.
  void entangle(const Eigen::Matrix4cd* gate) {
    end_layer();
    steps.push_back({-1, {}});
    ++cz_count;
    if (gate)
      matrix = (*gate * matrix).eval();
    else
      matrix.row(3) = -matrix.row(3);
  }
};

// The factors of a CZ count laid out as gates. A factor that is a scalar is dropped and
// its phase carried into the last factor; if that one is a scalar too, the phase becomes
// U4(phi, 0, 0, 0) on the low qubit.
// `gates` holds the k two-qubit gates in the order they act; CZ each when empty.
TwoQubitPlan plan_gates(const std::vector<Eigen::Matrix2cd>& factors, int k, double phi,
                        const std::vector<const Eigen::Matrix4cd*>& gates = {}) {
  TwoQubitPlan plan;
  auto emit = [&](const Eigen::Matrix2cd& m, int q) {
    double p = 0;
    if (scalar_phase(m, p)) {
      phi += p;
      return;
    }
    plan.one_qubit(q, u4_angles_from_unitary(m));
  };
  for (int j = 0; j < k; ++j) {
    emit(factors[2 * j], 0);
    emit(factors[2 * j + 1], 1);
    plan.entangle(gates.empty() ? nullptr : gates[static_cast<size_t>(j)]);
  }
  emit(factors[2 * k], 0);
  double last_phase = 0;
  if (scalar_phase(factors[2 * k + 1], last_phase)) {
    phi = std::remainder(phi + last_phase, 2.0 * kPi);
    if (!(std::abs(phi) <= 1e-12)) plan.one_qubit(0, {phi, 0, 0, 0});
  } else {
    plan.one_qubit(1, u4_angles_from_unitary(std::exp(kI * phi) * factors[2 * k + 1]));
  }
  plan.end_layer();
  return plan;
}

// The circuit of the smallest CZ count that rebuilds T's unitary, checked. Both decompose
// and num_basis_gates take their count from here, so a count is never claimed that the
// circuit would not have.
TwoQubitPlan best_plan(const TwoQubitBasisDecomposer& d, const TwoQubitWeylDecomposition& T) {
  // The count of best expected fidelity first. The fidelity of a count whose class the
  // coordinates miss by less than ~1e-8 rounds to 1, so a smaller count is kept only when
  // its circuit rebuilds the unitary; three CZ gates always do. A count whose class lies
  // measurably off the coordinates is passed over without building its circuit.
  const double bb = d.basis.b;
  const std::array<double, 3> miss[] = {{T.a, T.b, T.c}, {kPi / 4 - T.a, bb - T.b, T.c}, {0, 0, T.c}};
  for (int k = best_count(traces_at(T.a, T.b, T.c, bb));; ++k) {
    if (k < 3 && cannot_be_exact(miss[k][0], miss[k][1], miss[k][2])) continue;
    std::vector<Eigen::Matrix2cd> factors;
    switch (k) {
      case 0: factors = d.decomp0(T); break;
      case 1: factors = d.decomp1(T); break;
      case 2: factors = d.decomp2_supercontrolled(T); break;
      default: factors = d.decomp3_supercontrolled(T); break;
    }
    const double phi = T.global_phase - k * d.basis.global_phase + (k == 2 ? kPi : 0.0);
    const std::vector<const Eigen::Matrix4cd*> gates(d.basis_is_cz ? 0 : static_cast<size_t>(k), &d.basis_matrix);
    TwoQubitPlan plan = plan_gates(factors, k, phi, gates);
    const double error = rebuild_error(plan.matrix, T.unitary, true);
    if (k < 3 && !(error <= kWorkingPrecision)) continue;
    require_rebuilt(error, "TwoQubitBasisDecomposer");
    return plan;
  }
}

}  // namespace

namespace {

void require_two_qubits(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) {
  if (target.rows() != 4 || target.cols() != 4) throw std::invalid_argument("Expected a 4x4 matrix for target.");
  if (qubits.size() != 2)
    throw std::invalid_argument("Two-qubit decomposition needs two qubits, got " + std::to_string(qubits.size()) +
                                ".");
  if (qubits[0] == qubits[1]) throw std::invalid_argument("Two-qubit decomposition needs two distinct qubits.");
}

// The plan's gates: its one-qubit steps as U4 gates, and `entangler()` for each of its
// two-qubit steps.
template <class Entangler>
std::vector<QGate> plan_circuit(const TwoQubitPlan& plan, const std::vector<size_t>& qubits, Entangler&& entangler) {
  std::vector<QGate> out;
  auto& factory = QGateImplementation::getInstance();
  for (const auto& step : plan.steps) {
    if (step.qubit < 0)
      entangler(out);
    else
      out.push_back(factory.implement(GateType::U4, {qubits[static_cast<size_t>(step.qubit)]}, {},
                                      {step.params[0], step.params[1], step.params[2], step.params[3]}));
  }
  return out;
}

}  // namespace

QCircuit TwoQubitBasisDecomposer::decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits,
                                            Eigen::Matrix4cd* rebuilt) const {
  require_two_qubits(target, qubits);
  TwoQubitWeylDecomposition T;
  T.build(target);
  const TwoQubitPlan plan = best_plan(*this, T);
  if (rebuilt) *rebuilt = plan.matrix;
  QCircuit circuit;
  const QGate entangler = basis_is_cz ? CZ(qubits[0], qubits[1]) : QOracle(qubits, basis_matrix);
  for (QGate& g : plan_circuit(plan, qubits, [&](std::vector<QGate>& out) { out.push_back(entangler); }))
    circuit.append_gate(std::move(g));
  return circuit;
}

// ------------------------------------------------------ synthesis into other kinds

namespace {

bool is_controlled_kind(GateType kind) {
  return gate_number(kind) >= gate_number(GateType::CY) && gate_number(kind) <= gate_number(GateType::CU3);
}

// The one-qubit kind whose controlled form a controlled kind is (CRZ: RZ).
GateType controlled_base(GateType kind) {
  using G = GateType;
  switch (kind) {
    case G::CY: return G::Y;
    case G::CX1: return G::X1;
    case G::CY1: return G::Y1;
    case G::CZ1: return G::Z1;
    case G::CH: return G::H;
    case G::CT: return G::T;
    case G::CS: return G::S;
    case G::CRX: return G::RX;
    case G::CRY: return G::RY;
    case G::CRZ: return G::RZ;
    case G::CRPHI: return G::RPHI;
    case G::CU1: return G::U1;
    case G::CU2: return G::U2;
    case G::CU3: return G::U3;
    default: return kind;
  }
}

// The gate as callers build it: a controlled kind is its one-qubit kind on b under a control on a.
QGate built_gate(GateType kind, size_t a, size_t b, const std::vector<double>& params) {
  auto& factory = QGateImplementation::getInstance();
  if (!is_controlled_kind(kind)) return factory.implement(kind, {a, b}, {}, params);
  return factory.implement(controlled_base(kind), {b}, {a}, params);
}

// Its matrix with bit 0 on a: the matrices run over the qubits in ascending order.
Eigen::Matrix4cd kind_matrix(GateType kind, const std::vector<double>& params) {
  return built_gate(kind, 0, 1, params).matrix(true);
}

// For a kind with parameters, the parameters of its gate in the Weyl class (|s|, 0, 0);
// nothing for a kind without.
std::optional<std::vector<double>> class_parameters(GateType kind, double s) {
  using G = GateType;
  switch (kind) {
    case G::RXX:
    case G::RYY:
    case G::RZZ:
    case G::RZX: return std::vector<double>{2 * s};
    case G::CP:
    case G::CRX:
    case G::CRY:
    case G::CRZ:
    case G::CU1: return std::vector<double>{4 * s};
    case G::CRPHI: return std::vector<double>{4 * s, 0.0};
    case G::CU3: return std::vector<double>{0.0, 0.0, 4 * s};
    case G::CU: return std::vector<double>{0.0, 0.0, 0.0, 4 * s};
    default: return std::nullopt;
  }
}

// Parameters of a kind without a class parameter: none, except for the controlled U2,
// whose U2(0, pi) is H.
std::vector<double> fixed_parameters(GateType kind) {
  return kind == GateType::CU2 ? std::vector<double>{0.0, kPi} : std::vector<double>{};
}

bool near_coordinates(const TwoQubitWeylDecomposition& x, const TwoQubitWeylDecomposition& y) {
  return std::abs(x.a - y.a) < 1e-9 && std::abs(x.b - y.b) < 1e-9 && std::abs(x.c - y.c) < 1e-9;
}

// exp(-i (x X + y Y + z Z) / 2), smooth in (x, y, z) around 0.
Eigen::Matrix2cd su2(double x, double y, double z) {
  const double t = std::sqrt(x * x + y * y + z * z) / 2;
  const double s = t > 0 ? std::sin(t) / (2 * t) : 0.5;
  Eigen::Matrix2cd m;
  m << cd(std::cos(t), -s * z), cd(-s * y, -s * x), cd(s * y, -s * x), cd(std::cos(t), s * z);
  return m;
}

// The one-qubit gates in a gap between two gates: on the low and on the high qubit.
struct Gap {
  Eigen::Matrix2cd low, high;
};

// The gaps moved by six parameters each (low, then high): base * su2(...).
std::vector<Gap> moved(const std::vector<Gap>& bases, const Eigen::VectorXd& p) {
  std::vector<Gap> out;
  for (size_t j = 0; j < bases.size(); ++j) {
    const Eigen::Index at = 6 * static_cast<Eigen::Index>(j);
    out.push_back({bases[j].low * su2(p[at], p[at + 1], p[at + 2]),
                   bases[j].high * su2(p[at + 3], p[at + 4], p[at + 5])});
  }
  return out;
}

// The gate, then for each gap its one-qubit gates and the gate again.
Eigen::Matrix4cd interleaved(const Eigen::Matrix4cd& gate, const std::vector<Gap>& gaps) {
  Eigen::Matrix4cd out = gate;
  for (const Gap& g : gaps) out = (gate * kron2(g.high, g.low) * out).eval();
  return out;
}

// Damped least squares from p: a forward-difference Jacobian of `miss` (step h), a step
// kept only where it lowers the miss (the damping then falls, else it grows), until
// `steps` steps or done(miss).
template <class Miss, class Done>
Eigen::VectorXd damped_descent(const Miss& miss, Eigen::VectorXd p, int steps, double h, double damping,
                               const Done& done) {
  Eigen::VectorXd r = miss(p);
  Eigen::MatrixXd J(r.size(), p.size());
  for (int step = 0; step < steps && !done(r); ++step) {
    for (Eigen::Index i = 0; i < p.size(); ++i) {
      Eigen::VectorXd q = p;
      q[i] += h;
      J.col(i) = (miss(q) - r) / h;
    }
    Eigen::MatrixXd normal = J.transpose() * J;
    normal.diagonal().array() += damping;
    const Eigen::VectorXd tried = p - normal.ldlt().solve(J.transpose() * r);
    const Eigen::VectorXd r_tried = miss(tried);
    if (r_tried.squaredNorm() < r.squaredNorm()) {
      p = tried;
      r = r_tried;
      damping = std::max(damping / 10, 1e-15);
    } else {
      damping *= 10;
    }
  }
  return p;
}

// One-qubit gates for the k - 1 gaps between k gates of `gate` that give the class of
// local invariants `target`: a damped least-squares descent from the given starts, then
// from a few drawn ones. None where k gates cannot reach the class (or no start finds it).
std::optional<std::vector<Gap>> interleaving(const Eigen::Matrix4cd& gate, int k, const Eigen::Vector3d& target,
                                             std::vector<std::vector<Gap>> starts) {
  // The invariants are flat in some directions at classes with equal coordinates (a CP's,
  // b = c = 0): the search stops near the class, and polish() finishes on the gates.
  constexpr int kDrawn = 6, kSteps = 60;
  constexpr double kStep = 1e-7, kReached = 1e-9;
  const size_t gaps = static_cast<size_t>(k - 1);
  const Eigen::Index n = 6 * static_cast<Eigen::Index>(gaps);
  std::mt19937 engine(7919u * static_cast<unsigned>(k));  // the same gates on every call
  std::uniform_real_distribution<double> draw(-kPi, kPi);
  for (int d = 0; d < kDrawn; ++d) {
    std::vector<Gap> drawn;
    for (size_t j = 0; j < gaps; ++j) {
      const auto one = [&] {  // the draws in a fixed order, whatever the compiler's
        const double a = draw(engine), b = draw(engine), c = draw(engine);
        return Eigen::Matrix2cd(rz2(a) * ry2(b) * rz2(c));
      };
      const Eigen::Matrix2cd low = one();
      drawn.push_back({low, one()});
    }
    starts.push_back(std::move(drawn));
  }
  for (const std::vector<Gap>& bases : starts) {
    const auto miss = [&](const Eigen::VectorXd& p) -> Eigen::VectorXd {
      return local_invariants(interleaved(gate, moved(bases, p))) - target;
    };
    const auto reached = [&](const Eigen::VectorXd& r) { return r.norm() <= kReached; };
    const Eigen::VectorXd p = damped_descent(miss, Eigen::VectorXd::Zero(n), kSteps, kStep, 1e-3, reached);
    if (reached(miss(p))) return moved(bases, p);
  }
  return std::nullopt;
}

// The one-qubit factors (low and high per layer, k + 1 layers) and the phase moved so that
// e^{i phase} times the layers with `gate` between them is `target` to the working
// precision: a damped least-squares descent on the entries. Whether it got there.
bool polish(const Eigen::Matrix4cd& gate, std::vector<Eigen::Matrix2cd>& factors, double& phase,
            const Eigen::Matrix4cd& target) {
  constexpr int kSteps = 40;
  constexpr double kStep = 1e-8;
  const Eigen::Index n = 3 * static_cast<Eigen::Index>(factors.size()) + 1;
  const auto product = [&](const Eigen::VectorXd& p) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    for (size_t j = 0; j < factors.size(); j += 2) {
      if (j > 0) m = (gate * m).eval();
      const Eigen::Index at = 3 * static_cast<Eigen::Index>(j);
      m = (kron2(factors[j + 1] * su2(p[at + 3], p[at + 4], p[at + 5]), factors[j] * su2(p[at], p[at + 1], p[at + 2])) *
           m).eval();
    }
    return Eigen::Matrix4cd(std::exp(kI * (phase + p[n - 1])) * m);
  };
  const auto miss = [&](const Eigen::VectorXd& p) {
    const Eigen::Matrix4cd d = product(p) - target;
    Eigen::VectorXd r(32);
    for (int e = 0; e < 16; ++e) {
      r[2 * e] = d(e).real();
      r[2 * e + 1] = d(e).imag();
    }
    return r;
  };
  const Eigen::VectorXd p = damped_descent(miss, Eigen::VectorXd::Zero(n), kSteps, kStep, 1e-6,
                                           [](const Eigen::VectorXd& r) { return r.lpNorm<Eigen::Infinity>() <= 1e-15; });
  for (size_t j = 0; j < factors.size(); ++j) {
    const Eigen::Index at = 3 * static_cast<Eigen::Index>(j);
    factors[j] = (factors[j] * su2(p[at], p[at + 1], p[at + 2])).eval();
  }
  phase += p[n - 1];
  return rebuild_error(product(Eigen::VectorXd::Zero(n)), target, true) <= kWorkingPrecision;
}

// Three gates of the SQISWAP's class, turned onto the axis pairs XY, XZ and YZ, add up to
// the SWAP's class: the start from which three SQISWAPs find the classes near it.
std::vector<std::vector<Gap>> three_axis_starts() {
  std::vector<std::vector<Gap>> out;
  for (double sign : {1.0, -1.0}) {
    const Eigen::Matrix2cd v = rx2(sign * kPi / 2), w = ry2(sign * kPi / 2);
    const Eigen::Matrix2cd first = v.adjoint(), second = w.adjoint() * v;
    out.push_back({{first, first}, {second, second}});
  }
  return out;
}

}  // namespace

std::string two_qubit_kind_name(GateType kind) {
  return is_controlled_kind(kind) ? "C" + gate_name_of(controlled_base(kind)) : gate_name_of(kind);
}

TwoQubitKindDecomposer::TwoQubitKindDecomposer(GateType kind) : m_kind(kind) {
  const auto refuse = [&] {
    return ArgumentError(two_qubit_kind_name(kind) +
                         " cannot serve as the two-qubit gate of a basis: it cannot express a CNOT");
  };
  const int number = gate_number(kind);
  const bool two_qubit = (number >= gate_number(GateType::CNOT) && number <= gate_number(GateType::SQISWAP)) ||
                         is_controlled_kind(kind);
  if (!two_qubit || kind == GateType::GATE_RESERVED_47) throw refuse();
  if (class_parameters(kind, 0.0)) return;
  // A fixed kind serves through its fewest gates that make a supercontrolled step: its
  // power, or its gates with an X on the low qubit between them (two SQISWAPs so make a
  // CNOT, where their square is an ISWAP, which takes two for a CNOT).
  const Eigen::Matrix4cd gate = kind_matrix(kind, fixed_parameters(kind));
  const Eigen::Matrix2cd x = (Eigen::Matrix2cd() << 0.0, 1.0, 1.0, 0.0).finished();
  for (int n = 1; n <= 4 && m_steps.empty(); ++n)
    for (bool flip : {false, true}) {
      if (flip && n == 1) continue;
      const Eigen::Matrix4cd between = flip ? kron2(identity2(), x) : Eigen::Matrix4cd::Identity();
      Eigen::Matrix4cd step = gate;
      for (int k = 1; k < n; ++k) step = (gate * between * step).eval();
      const TwoQubitWeylDecomposition w(step);
      if (std::abs(w.a - kPi / 4) < 1e-9 && std::abs(w.c) < 1e-9)
        m_steps.push_back({std::make_shared<const TwoQubitBasisDecomposer>(step), n, flip});
    }
  if (m_steps.empty()) throw refuse();
  // A kind whose one gate is not of the CNOT's class reaches most classes with fewer of its
  // gates when free one-qubit gates stand between them (three SQISWAPs reach every class).
  if (m_steps.front().gates > 1) m_gate = gate;
}

std::optional<std::vector<QGate>> TwoQubitKindDecomposer::interleaved_gates(const TwoQubitWeylDecomposition& T,
                                                                            int fewer_than,
                                                                            const std::vector<size_t>& qubits) const {
  const Eigen::Vector3d target = local_invariants(T.unitary);
  for (int k = 1; k < fewer_than && k <= 3; ++k) {
    std::vector<Gap> gaps;
    if (k == 1) {
      if ((local_invariants(*m_gate) - target).norm() > 1e-13) continue;
    } else {
      // Two SQISWAPs reach exactly the classes with a >= b + |c|: past that, no search.
      if (m_kind == GateType::SQISWAP && k == 2 && T.a < T.b + std::abs(T.c) - 1e-9) continue;
      auto found = interleaving(*m_gate, k, target,
                                m_kind == GateType::SQISWAP && k == 3 ? three_axis_starts()
                                                                      : std::vector<std::vector<Gap>>{});
      if (!found) continue;
      gaps = std::move(*found);
    }
    // T = e^{i(pT - pP)} (K1T K1P^H) P (K2P^H K2T) for the product P of the same class.
    TwoQubitWeylDecomposition P;
    P.build(interleaved(*m_gate, gaps));
    std::vector<Eigen::Matrix2cd> factors = {f2(P.K2r).adjoint() * f2(T.K2r), f2(P.K2l).adjoint() * f2(T.K2l)};
    for (const Gap& g : gaps) {
      factors.push_back(g.low);
      factors.push_back(g.high);
    }
    factors.push_back(f2(T.K1r) * f2(P.K1r).adjoint());
    factors.push_back(f2(T.K1l) * f2(P.K1l).adjoint());
    double phase = T.global_phase - P.global_phase;
    if (!polish(*m_gate, factors, phase, T.unitary)) continue;
    const std::vector<const Eigen::Matrix4cd*> gates(static_cast<size_t>(k), &*m_gate);
    const TwoQubitPlan plan = plan_gates(factors, k, phase, gates);
    if (!(rebuild_error(plan.matrix, T.unitary, true) <= kWorkingPrecision)) continue;
    const QGate one = built_kind_gate(m_kind, qubits[0], qubits[1], fixed_parameters(m_kind));
    return plan_circuit(plan, qubits, [&](std::vector<QGate>& out) { out.push_back(one); });
  }
  return std::nullopt;
}

std::vector<QGate> TwoQubitKindDecomposer::decompose(const Eigen::MatrixXcd& target,
                                                     const std::vector<size_t>& qubits) const {
  require_two_qubits(target, qubits);
  TwoQubitWeylDecomposition T;
  T.build(target);
  const size_t a = qubits[0], b = qubits[1];
  if (!m_steps.empty()) {
    // The step that takes the fewest of the kind's gates for this target.
    const Step* chosen = nullptr;
    TwoQubitPlan plan;
    for (const Step& step : m_steps) {
      TwoQubitPlan tried = best_plan(*step.decomposer, T);
      if (!chosen || tried.cz_count * step.gates < plan.cz_count * chosen->gates) {
        chosen = &step;
        plan = std::move(tried);
      }
    }
    if (m_gate)
      if (auto fewer = interleaved_gates(T, plan.cz_count * chosen->gates, qubits)) return std::move(*fewer);
    const QGate one = built_kind_gate(m_kind, a, b, fixed_parameters(m_kind));
    const QGate flip = QGateImplementation::getInstance().implement(GateType::X, {a}, {}, {});
    return plan_circuit(plan, qubits, [&](std::vector<QGate>& out) {
      for (int k = 0; k < chosen->gates; ++k) {
        if (k > 0 && chosen->flip) out.push_back(flip);
        out.push_back(one);
      }
    });
  }
  // exp(i(a XX + b YY + c ZZ)) is the product of its three factors, each a gate of the
  // kind between one-qubit gates; a zero coordinate needs none.
  std::vector<Eigen::Matrix2cd> factors;  // layer after layer: low qubit, then high
  std::vector<Eigen::Matrix4cd> gates;
  std::vector<QGate> made;
  Eigen::Matrix2cd low = f2(T.K2r), high = f2(T.K2l);
  double phase = T.global_phase;
  const double coordinates[3] = {T.a, T.b, T.c};
  for (int p = 0; p < 3; ++p) {
    const double s = coordinates[p];
    if (std::abs(s) <= 1e-15) continue;
    const Eigen::Matrix4cd F = canonical_gate(p == 0 ? s : 0.0, p == 1 ? s : 0.0, p == 2 ? s : 0.0);
    const std::vector<double> params = *class_parameters(m_kind, s);
    const Eigen::Matrix4cd G = kind_matrix(m_kind, params);
    const TwoQubitWeylDecomposition wf(F), wg(G);
    if (!near_coordinates(wf, wg)) throw std::logic_error("TwoQubitKindDecomposer: the gate misses its class");
    // F = e^{i (pf - pg)} (Lf Lg^H (x) Rf Rg^H) G (L2g^H L2f (x) R2g^H R2f)
    factors.push_back(f2(wg.K2r).adjoint() * f2(wf.K2r) * low);
    factors.push_back(f2(wg.K2l).adjoint() * f2(wf.K2l) * high);
    low = f2(wf.K1r) * f2(wg.K1r).adjoint();
    high = f2(wf.K1l) * f2(wg.K1l).adjoint();
    phase += wf.global_phase - wg.global_phase;
    gates.push_back(G);
    made.push_back(built_kind_gate(m_kind, a, b, params));
  }
  factors.push_back(f2(T.K1r) * low);
  factors.push_back(f2(T.K1l) * high);
  std::vector<const Eigen::Matrix4cd*> order;
  for (const Eigen::Matrix4cd& g : gates) order.push_back(&g);
  const TwoQubitPlan plan = plan_gates(factors, static_cast<int>(gates.size()), phase, order);
  require_rebuilt(rebuild_error(plan.matrix, T.unitary, true), "TwoQubitKindDecomposer");
  size_t next = 0;
  return plan_circuit(plan, qubits, [&](std::vector<QGate>& out) { out.push_back(made[next++]); });
}

QGate built_form(const QGate& gate) {
  if (!is_controlled_kind(gate.gate_type())) return gate;
  QGate g(gate);
  g.set_gate_type(controlled_base(gate.gate_type()));
  return g;
}

QGate built_kind_gate(GateType kind, size_t a, size_t b, const std::vector<double>& params) {
  QGate g = built_gate(kind, a, b, params);
  if (is_controlled_kind(kind)) g.set_gate_type(kind);
  return g;
}

Eigen::Vector3d TwoQubitBasisDecomposer::weyl_coordinates(const Eigen::Matrix4cd& U_in) const {
  const Eigen::Matrix4cd U = two_qubit_target(U_in);
  const cd det = U.determinant();
  const cd q = 0.25 * cd(std::log(std::abs(det)), std::arg(det));
  const Eigen::Matrix4cd Us = U / std::exp(q);
  static const Eigen::Matrix4cd B = magic_basis_matrix();
  static const Eigen::Matrix4cd Bh = 0.5 * magic_basis_matrix().adjoint();
  const Eigen::Matrix4cd Up = Bh * Us * B;
  Eigen::Matrix4cd M2 = Up.transpose() * Up;
  M2 = 0.5 * (M2 + M2.transpose()).eval();
  Eigen::ComplexEigenSolver<Eigen::Matrix4cd> solver(M2, false);
  const Eigen::Vector4cd lam = solver.eigenvalues();
  Eigen::Vector4d d;
  for (int k = 0; k < 3; ++k) d(k) = -std::arg(lam(k)) / 2;
  d(3) = -d(0) - d(1) - d(2);
  Eigen::Vector3d cs;
  chamber_order(cs, d);

  bool x_flipped = false, y_flipped = false;
  auto fold = [](double v, bool& flipped) {
    if (v > kPi / 2) v -= 3 * kPi / 2;
    if (v > kPi / 4) {
      v = kPi / 2 - v;
      flipped = true;
    }
    return v;
  };
  const double x = fold(cs(1), x_flipped);
  const double y = fold(cs(0), y_flipped);
  double z = cs(2);
  if (z > kPi / 2) z -= 3 * kPi / 2;
  if (x_flipped != y_flipped) z = kPi / 2 - z;
  if (z > kPi / 4) z -= kPi / 2;
  return {x, y, z};
}

// The expected fidelities alone round a count to 1 for coordinates up to ~1e-8 off its
// class, where decompose needs three CZ gates: the count is the one decompose takes.
int TwoQubitBasisDecomposer::num_basis_gates(const Eigen::Matrix4cd& U) const {
  TwoQubitWeylDecomposition T;
  T.build(U);
  return best_plan(*this, T).cz_count;
}

Eigen::Vector3d local_invariants(const Eigen::Matrix4cd& U) {
  // Makhlin's invariants of m = (B^H U B)^T (B^H U B) in the magic basis B:
  // tr(m)^2 / (16 det U) and (tr(m)^2 - tr(m^2)) / (4 det U), the second real.
  static const Eigen::Matrix4cd B = magic_basis_matrix() / std::sqrt(2.0);
  const Eigen::Matrix4cd ub = B.adjoint() * U * B;
  const Eigen::Matrix4cd m = ub.transpose() * ub;
  const cd det = U.determinant();
  const cd t = m.trace();
  const cd g1 = t * t / (16.0 * det);
  const cd g2 = (t * t - (m * m).trace()) / (4.0 * det);
  return {g1.real(), g1.imag(), g2.real()};
}

bool cnot_equivalent(const Eigen::Matrix4cd& U) {
  // A CNOT's class has invariants (0, 0, 1).
  return (local_invariants(U) - Eigen::Vector3d(0.0, 0.0, 1.0)).norm() < 1e-9;
}

Eigen::ArrayXd modArray(const Eigen::ArrayXd& x, double m) { return x - m * (x / m).floor(); }

double mod(double x, double m) {
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

}  // namespace Tarvex3
