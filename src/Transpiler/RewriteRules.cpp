/*
 * Turns one gate into an equivalent list of gates of other kinds, written in the order they act,
 * so the first entry is applied first. The rules are stateless: they read the qubits and
 * parameters of the gate through small accessors and leave it unchanged. Many one-qubit results
 * match only up to a global phase, which is harmless on a free-standing gate but would become a
 * real phase under a control. The rules rarely check the gate's kind, so the caller must choose
 * the one that fits. Most use closed formulas; the RPHI and oracle rules work from the gate's
 * matrix instead.
 */
#include "Transpiler/RewriteRules.h"

#include <cmath>
#include <complex>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/TwoQubitDecomposition.h"

namespace {
using Tarvex3::kPi;
constexpr double kPi4 = kPi / 4;
constexpr double kPi2 = kPi / 2;
constexpr double k3Pi4 = 3 * kPi / 4;
constexpr double k3Pi2 = 3 * kPi / 2;
constexpr double k2Pi = 2 * kPi;
constexpr double k5Pi2 = 5 * kPi / 2;
// Radians, absolute. An angle this close to a special value is treated as that value, so the short
// forms below may differ from the requested rotation by up to this much.
constexpr double kAngleTol = 1e-6;
}  // namespace

namespace Tarvex3 {

// Maps an angle into one turn from 0. For rotations by half angles the added turn flips the sign
// of the matrix, which is only a global phase.
double normalize_angle(double x) {
  const double r = std::fmod(x, k2Pi);
  // fmod keeps the sign of x: -pi/2 stays -pi/2 and becomes 3pi/2 here, which is why the special
  // cases below test 3pi/2 and not -pi/2.
  return r < 0 ? r + k2Pi : r;
}

namespace {

using Gates = std::vector<QGate>;

// Qubit k of qubits() (controls first, then targets) without building the list.
size_t qubit_at(const QGate& g, size_t k) {
  const auto& c = g.controls_ref();
  // There is no bounds check: k must be below the number of controls and targets together.
  return k < c.size() ? c[k] : g.targets_ref()[k - c.size()];
}
size_t q0(const QGate& g) { return qubit_at(g, 0); }
size_t q1(const QGate& g) { return qubit_at(g, 1); }
double param(const QGate& g, size_t k) { return g.params_ref()[k]; }
bool near(double a, double c) { return std::abs(a - c) < kAngleTol; }

void append(Gates& out, const Gates& more) { out.insert(out.end(), more.begin(), more.end()); }

// U3 into Z rotations around a quarter-turn gate Q and a half-turn gate F.
template <class Quarter, class Half>
Gates u3_by_cases(const QGate& g, Quarter quarter, Half half) {
  // The angles are normalised first because near() does not wrap around a full turn.
  const size_t q = q0(g);
  const double t = normalize_angle(param(g, 0)), p = normalize_angle(param(g, 1)), l = normalize_angle(param(g, 2));
  // With no tilt the two Z rotations meet and add up, so neither Q nor F is needed.
  if (near(t, 0)) return {RZ(q, p + l)};
  // One quarter turn is enough here: U3(pi/2, 0, pi), a Hadamard, becomes RZ(pi/2), Q, RZ(pi/2).
  if (near(t, kPi2)) return {RZ(q, l - kPi2), quarter(q), RZ(q, p + kPi2)};
  if (near(t, kPi)) return {RZ(q, l), half(q), RZ(q, p + kPi)};
  if (near(t, k3Pi2)) return {RZ(q, l + kPi2), quarter(q), RZ(q, p - kPi2)};
  // The general angle needs two quarter turns; theta enters only through the RZ between them, so Q
  // itself never depends on the parameters.
  return {RZ(q, l), quarter(q), RZ(q, t + kPi), quarter(q), RZ(q, p + kPi)};
}

// U3(theta, phi, lambda) of a U4(alpha, beta, gamma, delta): the phase alpha is dropped.
QGate u3_of_u4(const QGate& g) { return U3(q0(g), param(g, 2), param(g, 1), param(g, 3)); }

// The six-gate controlled-U3 list on control a, target b.
Gates cu3_list(size_t a, size_t b, double theta, double phi, double lambda) {
  // With a at 0 the CNOTs do nothing and the gates on b cancel to the identity. With a at 1 the
  // CNOTs flip the sign of the middle -theta/2, so the halves add up to theta, and the U1 on a
  // makes up the phase (phi + lambda)/2 that the flip leaves behind.
  return {U1(a, (phi + lambda) / 2), U1(b, (lambda - phi) / 2), CNOT(a, b),
          U3(b, -theta / 2, 0, -(phi + lambda) / 2), CNOT(a, b), U3(b, theta / 2, phi, 0)};
}

// The angle of a controlled kind that carries it as parameter 0 or fixes it.
double angle_or(const QGate& g, GateType carrier, double fixed) {
  // Parameter 0 is read only for the carrier kind, so the other kind need not hold any parameters.
  return g.gate_type() == carrier ? param(g, 0) : fixed;
}

}  // namespace

// --------------------------------------------------------------- one qubit

Gates translate_u3_to_rx_rz(const QGate& g) {
  // A gate of another kind gives an empty list. The other U3 rules make no such check.
  if (g.gate_type() != GateType::U3) return {};
  return u3_by_cases(g, [](size_t q) { return RX(q, kPi2); }, [](size_t q) { return RX(q, kPi); });
}
Gates translate_u3_to_rphi_rz(const QGate& g) {
  // With its axis angle at 0, RPHI is a rotation about X, so the same case table applies.
  return u3_by_cases(g, [](size_t q) { return RPHI(q, kPi2, 0); }, [](size_t q) { return RPHI(q, kPi, 0); });
}
Gates translate_u3_to_x1_rz(const QGate& g) {
  return u3_by_cases(g, [](size_t q) { return X1(q); }, [](size_t q) { return X(q); });
}
Gates translate_u4_to_x1_rz(const QGate& g) { return translate_u3_to_x1_rz(u3_of_u4(g)); }

Gates translate_u3_to_u4(const QGate& g) {
  // U4 takes theta third, between phi and lambda; this is the reverse of the reordering in
  // u3_of_u4.
  return {U4(q0(g), 0, param(g, 1), param(g, 0), param(g, 2))};
}
Gates translate_h_to_RZ_X1(const QGate& g) {
  const size_t q = q0(g);
  return {RZ(q, kPi2), X1(q), RZ(q, kPi2)};
}
// S, T and P leave the amplitude of 0 alone while RZ splits the angle over both states, so these
// three rules change the global phase.
Gates translate_s_to_RZ(const QGate& g) { return {RZ(q0(g), kPi2)}; }
Gates translate_t_to_RZ(const QGate& g) { return {RZ(q0(g), kPi4)}; }
Gates translate_p_to_RZ(const QGate& g) { return {RZ(q0(g), param(g, 0))}; }
Gates translate_x_to_x1(const QGate& g) { return {X1(q0(g)), X1(q0(g))}; }
Gates translate_y_to_x1_rz(const QGate& g) {
  const size_t q = q0(g);
  return {RZ(q, -kPi), X1(q), X1(q)};
}
Gates translate_z_to_rz(const QGate& g) { return {RZ(q0(g), -kPi)}; }
// Gives a gate of angle 0 rather than an empty list, so the qubit still appears in the circuit.
Gates translate_i_to_u1(const QGate& g) { return {U1(q0(g), 0)}; }
Gates translate_y1_to_rz_x1(const QGate& g) {
  const size_t q = q0(g);
  return {RZ(q, -kPi2), X1(q), RZ(q, kPi2)};
}
Gates translate_z1_to_rz(const QGate& g) { return {RZ(q0(g), kPi2)}; }

Gates translate_rx_to_rz_x1(const QGate& g) {
  const size_t q = q0(g);
  const double t = normalize_angle(param(g, 0));
  // A rotation by nothing disappears: the empty list stands for the identity.
  if (near(t, 0)) return {};
  if (near(t, kPi2)) return {X1(q)};
  if (near(t, kPi)) return {X1(q), X1(q)};
  // RX(3pi/2) is RX(-pi/2) up to sign, and half turns about Z on both sides reverse the sense of
  // X1.
  if (near(t, k3Pi2)) return {RZ(q, -kPi), X1(q), RZ(q, -kPi)};
  // The U3 form with phi = -pi/2 and lambda = pi/2; the last angle is pi/2 plus a full turn, which
  // changes only the sign.
  return {RZ(q, kPi2), X1(q), RZ(q, t + kPi), X1(q), RZ(q, k5Pi2)};
}

Gates translate_ry_to_rz_x1(const QGate& g) {
  const size_t q = q0(g);
  const double t = normalize_angle(param(g, 0));
  if (near(t, 0)) return {};
  if (near(t, kPi2)) return {RZ(q, -kPi2), X1(q), RZ(q, kPi2)};
  if (near(t, kPi)) return {RZ(q, -kPi), X1(q), X1(q)};
  if (near(t, k3Pi2)) return {RZ(q, kPi2), X1(q), RZ(q, -kPi2)};
  // At t = pi the middle RZ would have angle 0, which is why the case above is this list without
  // it.
  return {RZ(q, -kPi), X1(q), RZ(q, kPi - t), X1(q)};
}

Gates translate_rphi_to_u3(const QGate& g) {
  return {u3_gate_from_unitary(q0(g), Eigen::Matrix2cd(g.matrix(false)))};
}

Gates translate_rz_to_u1(const QGate& g) { return {U1(q0(g), param(g, 0))}; }
Gates translate_z_to_u1(const QGate& g) { return {U1(q0(g), kPi)}; }
Gates translate_t_to_u1(const QGate& g) { return {U1(q0(g), kPi4)}; }
Gates translate_p_to_u1(const QGate& g) { return {U1(q0(g), param(g, 0))}; }
Gates translate_s_to_u1(const QGate& g) { return {U1(q0(g), kPi2)}; }
Gates translate_u1_to_u3(const QGate& g) { return {U3(q0(g), 0, 0, param(g, 0))}; }
Gates translate_u2_to_u3(const QGate& g) { return {U3(q0(g), kPi2, param(g, 0), param(g, 1))}; }
Gates translate_u4_to_u3(const QGate& g) { return {u3_of_u4(g)}; }
Gates translate_y_to_u3(const QGate& g) { return {U3(q0(g), kPi, kPi2, kPi2)}; }
Gates translate_ry_to_u3(const QGate& g) { return {U3(q0(g), param(g, 0), 0, 0)}; }
Gates translate_x_to_u3(const QGate& g) { return {U3(q0(g), kPi, 0, kPi)}; }
Gates translate_rx_to_u3(const QGate& g) { return {U3(q0(g), param(g, 0), -kPi2, kPi2)}; }
Gates translate_h_to_u2(const QGate& g) { return {U2(q0(g), 0, kPi)}; }
Gates translate_x_to_rx(const QGate& g) { return {RX(q0(g), kPi)}; }
Gates translate_x1_to_rx(const QGate& g) { return {RX(q0(g), kPi2)}; }
Gates translate_y_to_ry(const QGate& g) { return {RY(q0(g), kPi)}; }
Gates translate_h_to_rx_ry(const QGate& g) {
  const size_t q = q0(g);
  // The order matters: RX after RY gives the Hadamard up to phase, the reverse order does not.
  return {RY(q, kPi2), RX(q, kPi)};
}
Gates translate_x1_to_rphi(const QGate& g) { return {RPHI(g.targets_ref()[0], kPi2, 0)}; }

// ------------------------------------------------------- two qubit, controlled

Gates translate_ch_to_cx_h_p(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // The gates after the CNOT undo those before it, so a control at 0 leaves b alone; at 1 they
  // turn the X into H exactly.
  return {P(b, kPi2), H(b), P(b, kPi4), CNOT(a, b), P(b, -kPi4), H(b), P(b, -kPi2)};
}
Gates translate_cu1_to_cx_u1(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  const double l = param(g, 0);
  // For both qubits at 1 the phases on a and b add to l, because b is 0 during the middle U1. With
  // only one qubit at 1 the halves cancel.
  return {U1(a, l / 2), CNOT(a, b), U1(b, -l / 2), CNOT(a, b), U1(b, l / 2)};
}
Gates translate_cu2_to_cx_u1_u3(const QGate& g) { return cu3_list(q0(g), q1(g), kPi2, param(g, 0), param(g, 1)); }
Gates translate_cu3_to_cx_u1_u3(const QGate& g) {
  return cu3_list(q0(g), q1(g), param(g, 0), param(g, 1), param(g, 2));
}
Gates translate_cu4_to_cx_p_u3(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  const double al = param(g, 0), be = param(g, 1), ga = param(g, 2), de = param(g, 3);
  // Under a control alpha cannot be dropped. The first P carries the phase of U4 relative to U3,
  // the second belongs to the controlled-U3 list: alpha 1.0, beta 0.4 and delta 0.2 give 0.7 and
  // 0.3.
  return {P(a, al - (be + de) / 2), P(a, (be + de) / 2), P(b, (de - be) / 2), CNOT(a, b),
          U3(b, -ga / 2, 0, -(be + de) / 2), CNOT(a, b), U3(b, ga / 2, be, 0)};
}
Gates translate_cp_to_cx_p(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // CT and CS fix their angle; any other kind must carry it as parameter 0.
  const double l = g.gate_type() == GateType::CT ? kPi4 : g.gate_type() == GateType::CS ? kPi2 : param(g, 0);
  return {P(a, l / 2), CNOT(a, b), P(b, -l / 2), CNOT(a, b), P(b, l / 2)};
}
Gates translate_cy_to_cx_p(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {P(b, -kPi2), CNOT(a, b), P(b, kPi2)};
}
Gates translate_cz_to_cx_h(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {H(b), CNOT(a, b), H(b)};
}
Gates translate_cx_to_cz_h(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {H(b), CZ(a, b), H(b)};
}
Gates translate_crx_to_cx_u1_u3(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  const double t = angle_or(g, GateType::CRX, kPi2);
  return {U1(b, kPi2), CNOT(a, b), U3(b, -t / 2, 0, 0), CNOT(a, b), U3(b, t / 2, -kPi2, 0)};
}
Gates translate_cry_to_cx_ry(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  const double t = angle_or(g, GateType::CRY, kPi2);
  // The CNOTs reverse the second rotation when a is 1, so the halves add to t; otherwise they
  // cancel. The RZ version below works the same way.
  return {RY(b, t / 2), CNOT(a, b), RY(b, -t / 2), CNOT(a, b)};
}
Gates translate_crz_to_cx_rz(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  const double t = angle_or(g, GateType::CRZ, kPi2);
  return {RZ(b, t / 2), CNOT(a, b), RZ(b, -t / 2), CNOT(a, b)};
}

// The controlled RPHI's full matrix runs over its qubits in ascending order (the lower
// one is bit 0), and an oracle's bit k belongs to its k-th listed qubit: list them sorted.
Gates translate_crphi_to_oracle(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  QGate controlled = RPHI(b, param(g, 0), param(g, 1));
  controlled.control_in_place({a});
  // For control 3 and target 1 the list is {1, 3}, which puts the control on bit 1.
  return {QOracle({std::min(a, b), std::max(a, b)}, controlled.matrix(true))};
}

Gates translate_rxx_to_cx_rz_h(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // H on both qubits turns XX into ZZ, and the middle three gates are the RZZ rule below.
  return {H(a), H(b), CNOT(a, b), RZ(b, param(g, 0)), CNOT(a, b), H(b), H(a)};
}
Gates translate_ryy_to_cx_rx_rz(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {RX(a, kPi2), RX(b, kPi2), CNOT(a, b), RZ(b, param(g, 0)), CNOT(a, b), RX(a, -kPi2), RX(b, -kPi2)};
}
Gates translate_rzx_to_cx_rz_h(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {H(b), CNOT(a, b), RZ(b, param(g, 0)), CNOT(a, b), H(b)};
}
Gates translate_rzz_to_cx_rz(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // The first CNOT writes the parity of the pair onto b, RZ turns by that parity, and the second
  // CNOT restores b.
  return {CNOT(a, b), RZ(b, param(g, 0)), CNOT(a, b)};
}
Gates translate_ms_to_cz_u3(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {U3(a, kPi2, -kPi4, -kPi), U3(b, kPi2, -k3Pi4, 0), CZ(a, b), U3(a, kPi2, 0, k3Pi4),
          U3(b, kPi2, -kPi, -k3Pi4)};
}

// CZ = RZ(pi/2) x RZ(pi/2) . exp(i pi/4 ZZ) and exp(i pi/4 ZZ) = (H x H) MS (X x X) (H x H)
// up to phase; the one-qubit factors around MS reduce to RY(pi/2) before it and
// RPHI(pi, pi/4) . RY(pi/2) after it on each qubit.
Gates translate_cz_to_ms_u3(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {RPHI(a, kPi2, kPi2), RPHI(b, kPi2, kPi2), MS(a, b),    RPHI(a, kPi2, kPi2),
          RPHI(a, kPi, kPi4),  RPHI(b, kPi2, kPi2), RPHI(b, kPi, kPi4)};
}

Gates translate_iswap_to_cx_s_h(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // The last four gates act as a CZ followed by an exchange. The S gates give i to the states with
  // a single 1, and CZ cancels the -1 they leave when both are 1.
  return {S(a), S(b), H(a), CNOT(a, b), CNOT(b, a), H(b)};
}

// exp(i c (XX + YY)): RX(pi/2) on both qubits turns YY into ZZ, and
// CNOT(a, b) . (RX_a(-2c) x RZ_b(-2c)) . CNOT(a, b) = exp(i c (XX + ZZ)). Each CNOT is
// H . CZ . H on b, and every rotation is written in RZ and X1.
Gates translate_sqiswap_to_cz_rz_x1(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // X1 is the RX(pi/2) that opens the basis change; the two RX(-pi/2) at the end close it.
  Gates out = {X1(a), X1(b)};
  const Gates h = translate_h_to_RZ_X1(H(b));
  append(out, h);
  out.push_back(CZ(a, b));
  append(out, h);
  // Here c is pi/8, so -2c is -pi/4. It normalises to 7pi/4 and takes the general five-gate form.
  append(out, translate_rx_to_rz_x1(RX(a, -kPi4)));
  // Must stay between the second and third H on b: those belong to the two CNOTs around it.
  out.push_back(RZ(b, -kPi4));
  append(out, h);
  out.push_back(CZ(a, b));
  append(out, h);
  append(out, translate_rx_to_rz_x1(RX(a, -kPi2)));
  append(out, translate_rx_to_rz_x1(RX(b, -kPi2)));
  return out;
}

Gates translate_swap_to_cx(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {CNOT(a, b), CNOT(b, a), CNOT(a, b)};
}
Gates translate_cx_to_cz_rz_x1(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  // Each triple around the CZ is the Hadamard of translate_h_to_RZ_X1.
  return {RZ(b, kPi2), X1(b), RZ(b, kPi2), CZ(a, b), RZ(b, kPi2), X1(b), RZ(b, kPi2)};
}
Gates translate_cx_to_cp_u3(const QGate& g) {
  const size_t a = q0(g), b = q1(g);
  return {U3(b, kPi2, 0, kPi), CP(a, b, kPi), U3(b, kPi2, 0, kPi)};
}

// A one-qubit oracle is one U4 gate, computed like every synthesised matrix: on its
// nearest unitary and checked against it.
Gates translate_oracle_to_cz_u4(const QGate& g) {
  const std::vector<size_t> q = g.qubits();
  // Controls count towards the two, since qubits() lists them along with the targets.
  if (q.size() > 2) throw ArgumentError("translate_oracle_to_cx_u4 only support two qubits oracle");
  if (q.size() == 2)
    return TwoQubitBasisDecomposer::getInstance().decompose(g.matrix(false), q).gate_operations(false);
  const Eigen::Matrix2cd u = unitary_target<2>(g.matrix(false), "Expected a 2x2 matrix for a one-qubit oracle.");
  QGate out = u4_gate_from_unitary(q.at(0), u);
  // Checked before returning, so an inaccurate U4 is reported here instead of entering the
  // circuit.
  require_rebuilt(rebuild_error(out.matrix(false), u, true), "translate_oracle_to_cz_u4");
  return {out};
}

}  // namespace Tarvex3
