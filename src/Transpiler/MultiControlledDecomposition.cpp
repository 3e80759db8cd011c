// Multi-controlled X, phase, SU(2) and general one-qubit gates without extra qubits.
#include "Transpiler/MultiControlledDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/UnitaryEigen.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/U4Gate.h"
#include "Utils/UniformlyControlledGates.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;
// Rotations and phases at or below this modulus are left out.
constexpr double kDropAngle = 1e-12;

QGate make(GateType type, std::vector<size_t> targets, std::vector<double> params = {}) {
  return QGateImplementation::getInstance().implement(type, targets, {}, params);
}
QGate h(size_t q) { return make(GateType::H, {q}); }
QGate t(size_t q) { return make(GateType::T, {q}); }
QGate tdg(size_t q) { return make(GateType::T, {q}).dagger(); }
QGate s_gate(size_t q) { return make(GateType::S, {q}); }
QGate sdg(size_t q) { return make(GateType::S, {q}).dagger(); }
QGate cx(size_t c, size_t q) { return make(GateType::CNOT, {c, q}); }
QGate u1(size_t q, double a) { return make(GateType::U1, {q}, {a}); }
QGate phase(size_t q, double a) { return make(GateType::P, {q}, {a}); }
QGate rz(size_t q, double a) { return make(GateType::RZ, {q}, {a}); }
QGate ry(size_t q, double a) { return make(GateType::RY, {q}, {a}); }

void append(std::vector<QGate>& out, const std::vector<QGate>& more) { out.insert(out.end(), more.begin(), more.end()); }

std::vector<size_t> joined(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The exact doubly controlled X on t (controls u, v), no extra phase.
std::vector<QGate> toffoli(size_t u, size_t v, size_t tq) {
  return {h(tq), cx(v, tq), tdg(tq), cx(u, tq), t(tq),    cx(v, tq),  tdg(tq), cx(u, tq),
          t(v),  t(tq),     h(tq),   cx(u, v),  t(u),     tdg(v),     cx(u, v)};
}

// The controls from which a linear-size form may beat the 2^(k+1) - 2 CNOTs of the
// controlled diagonal; below it the diagonal is always the cheaper.
constexpr size_t kLinearFormsFrom = 6;

// C^k diag(e^{i alpha}, e^{i beta}) on tq: a diagonal over [tq, c...] that is 1 wherever
// the last control is 0, so its ladders with the last rotation as a phase gate are exact.
std::vector<QGate> controlled_diagonal(const std::vector<size_t>& c, size_t tq, double alpha, double beta) {
  // A phase on both values of the target belongs to the controls alone.
  if (std::abs(std::remainder(beta - alpha, 2 * kPi)) <= kDropAngle) {
    if (std::abs(std::remainder(alpha, 2 * kPi)) <= kDropAngle) return {};
    if (c.size() == 1) return {phase(c[0], alpha)};
    return controlled_diagonal(std::vector<size_t>(c.begin(), c.end() - 1), c.back(), 0.0, alpha);
  }
  std::vector<double> phases(size_t{2} << c.size(), 0.0);
  phases[phases.size() - 2] = alpha;
  phases[phases.size() - 1] = beta;
  return diagonal_ladders(joined({tq}, c), std::move(phases), true).gate_operations(false);
}

// W on x under the one control c, exact with its phase: two CNOTs, one for RX(+-pi).
std::vector<QGate> singly_controlled(size_t c, size_t x, const Eigen::Matrix2cd& W) {
  return mc_unitary_decomposition(u4_gate_from_unitary(x, W), {c}, x);
}

Eigen::Matrix2cd rx_matrix(double theta) {
  const cd co(std::cos(theta / 2), 0.0), si(0.0, -std::sin(theta / 2));
  return (Eigen::Matrix2cd() << co, si, si, co).finished();
}

}  // namespace

// m under the controls c as singly controlled gates only: roots m^(1/2^j) from every
// control to the target, around a ladder of controlled RX rotations that flips each
// control under the ones before it (RX(pi) rather than X, so the phases the flips leave
// cancel between the ladder and its inverse). Each control's ladder leaves the one
// before it in place, so the whole ladder is linear in its prefixes: (k - 1)^2
// rotations, 4k(k - 1) CNOTs in all, exact with the global phase.
std::vector<QGate> mc_root_ladder_decomposition(const Eigen::Matrix2cd& m, const std::vector<size_t>& c, size_t tq) {
  require_distinct_qubits(joined(c, {tq}), "mc_root_ladder_decomposition");
  if (c.empty()) return {u4_gate_from_unitary(tq, m)};
  const std::vector<size_t> q = joined(c, {tq});
  const size_t n = q.size();
  struct Rotation {
    size_t control, target;
    double angle;
  };
  // The ladder: for each prefix length j from n - 1 down to 3 the inverse rotations onto
  // q[j - 1], then for j from 2 up to n - 1 the rotations onto q[j - 1].
  std::vector<Rotation> ladder;
  for (size_t j = n - 1; j >= 3; --j)
    for (size_t i = j - 2; i >= 1; --i) ladder.push_back({q[i], q[j - 1], -std::ldexp(kPi, -static_cast<int>(j - 1 - i))});
  for (size_t j = 2; j + 1 <= n; ++j) {
    ladder.push_back({q[0], q[j - 1], std::ldexp(kPi, -static_cast<int>(j - 2))});
    for (size_t i = 1; i + 1 < j; ++i) ladder.push_back({q[i], q[j - 1], std::ldexp(kPi, -static_cast<int>(j - 1 - i))});
  }
  const UnitaryEigen eig = unitary_eigen(m);
  // m^(sign / 2^j) from the principal roots of its eigenvalues: the squares of one are
  // the next, so the roots compose to m.
  auto root = [&](int j, double sign) {
    Eigen::Vector2cd r;
    for (int e = 0; e < 2; ++e) {
      const cd l = eig.values(e);
      r(e) = std::polar(1.0, sign * std::ldexp(std::arg(l), -j));
    }
    return Eigen::Matrix2cd(eig.vectors * r.asDiagonal() * eig.vectors.adjoint());
  };
  std::vector<QGate> out;
  auto rotation = [&](const Rotation& r, double sign) {
    const double a = sign * r.angle;
    // Under one control RX(+-pi) is -+iX: a CNOT and a phase on the control.
    if (std::abs(std::abs(a) - kPi) <= kDropAngle) {
      out.push_back(make(GateType::P, {r.control}, {a > 0 ? -kPi / 2 : kPi / 2}));
      out.push_back(cx(r.control, r.target));
    } else {
      append(out, singly_controlled(r.control, r.target, rx_matrix(a)));
    }
  };
  for (auto it = ladder.rbegin(); it != ladder.rend(); ++it) rotation(*it, -1.0);
  for (size_t i = n - 2; i >= 1; --i) append(out, singly_controlled(q[i], tq, root(static_cast<int>(n - 1 - i), -1.0)));
  for (const Rotation& r : ladder) rotation(r, 1.0);
  append(out, singly_controlled(q[0], tq, root(static_cast<int>(n - 2), 1.0)));
  for (size_t i = 1; i + 1 < n; ++i) append(out, singly_controlled(q[i], tq, root(static_cast<int>(n - 1 - i), 1.0)));
  return out;
}

namespace {

// The cheapest of what `diagonal` builds (a controlled diagonal on k controls), the
// form `other` builds and the root ladder of m. From seven controls the ladder's
// 4k(k - 1) is below the others' 2^(k+1) and 8k^2, and only it is built; the identity
// needs no gate at all.
template <class Diagonal, class Other>
std::vector<QGate> cheapest_of(size_t k, const Eigen::Matrix2cd& m, const std::vector<size_t>& c, size_t tq,
                               Diagonal diagonal, Other other) {
  if (k < kLinearFormsFrom || (m - Eigen::Matrix2cd::Identity()).cwiseAbs().maxCoeff() <= kDropAngle)
    return diagonal();
  std::vector<QGate> best = mc_root_ladder_decomposition(m, c, tq);
  if (k > kLinearFormsFrom) return best;
  for (std::vector<QGate> form : {other(), diagonal()})
    if (two_qubit_cost(form) <= two_qubit_cost(best)) best = std::move(form);
  return best;
}

// P(lambda) under C: RZ(lambda) on the target under C, then P(lambda / 2) on C's last
// qubit under the others, that one again in whichever form is the cheaper.
std::vector<QGate> phase_cascade(double lambda, const std::vector<size_t>& C, size_t target) {
  if (C.empty()) return {phase(target, lambda)};
  if (C.size() == 1) return {rz(target, lambda).control(C[0]), phase(C[0], lambda / 2)};
  std::vector<QGate> out = mc_su2_decomposition(rz(target, lambda).control(C), static_cast<int>(C.size()), C, target);
  append(out, mc_phase_decomposition(phase(C.back(), lambda / 2), std::vector<size_t>(C.begin(), C.end() - 1), C.back()));
  return out;
}

}  // namespace

size_t two_qubit_cost(const std::vector<QGate>& gates) {
  size_t cost = 0;
  for (const QGate& g : gates)
    if (g.qubits_num() == 2) cost += g.gate_type() == GateType::CNOT && g.control_qubits().empty() ? 1 : 2;
  return cost;
}

std::vector<QGate> controlled_swap(const std::vector<size_t>& c, size_t a, size_t b) {
  require_distinct_qubits(joined(c, {a, b}), "controlled_swap");
  std::vector<QGate> out;
  if (c.size() == 1) {
    // CNOT(b, a) H(b) CNOT(a, b), the opening CNOT and the Toffoli's first two gates, is
    // one CNOT between phase gates.
    const std::vector<QGate> tof = toffoli(c[0], a, b);
    out = {sdg(a), cx(b, a), s_gate(a), s_gate(b), h(b)};
    out.insert(out.end(), tof.begin() + 2, tof.end());
  } else {
    out.push_back(cx(b, a));
    append(out, mcx_decomposition(make(GateType::X, {b}), joined(c, {a}), b));
  }
  out.push_back(cx(b, a));
  return out;
}

void reverse_with_dagger(std::vector<QGate>& gates) {
  for (auto& g : gates) g.dagger_in_place();
  std::reverse(gates.begin(), gates.end());
}

QCircuit c3x_decomposition(const std::vector<size_t>& q) {
  if (q.size() < 4) throw std::invalid_argument("c3x_decomposition: needs three controls and a target");
  require_distinct_qubits({q[0], q[1], q[2], q[3]}, "c3x_decomposition");
  const double e = kPi / 8;
  const std::vector<QGate> gates = {
      h(q[3]),         u1(q[0], e),     u1(q[1], e),     u1(q[2], e),     u1(q[3], e),     cx(q[0], q[1]),
      u1(q[1], -e),    cx(q[0], q[1]),  cx(q[1], q[2]),  u1(q[2], -e),    cx(q[0], q[2]),  u1(q[2], e),
      cx(q[1], q[2]),  u1(q[2], -e),    cx(q[0], q[2]),  cx(q[2], q[3]),  u1(q[3], -e),    cx(q[1], q[3]),
      u1(q[3], e),     cx(q[2], q[3]),  u1(q[3], -e),    cx(q[0], q[3]),  u1(q[3], e),     cx(q[2], q[3]),
      u1(q[3], -e),    cx(q[1], q[3]),  u1(q[3], e),     cx(q[2], q[3]),  u1(q[3], -e),    cx(q[0], q[3]),
      h(q[3])};
  QCircuit circuit;
  for (const auto& g : gates) circuit.append_gate(g);
  return circuit;
}

QCircuit mcx_vchain_decomposition(int n, const std::vector<size_t>& c, const std::vector<size_t>& a, size_t tq) {
  QCircuit result;
  if (static_cast<long long>(c.size()) != n) throw std::runtime_error("Decompose error!!!!!!!!");
  if (n >= 4 && a.size() < static_cast<size_t>(n - 2))
    throw std::invalid_argument("mcx_vchain_decomposition: n controls need n - 2 ancillas");
  const std::vector<size_t> used_ancillas(a.begin(), a.begin() + (n >= 4 ? n - 2 : 0));
  require_distinct_qubits(joined(joined(c, used_ancillas), {tq}), "mcx_vchain_decomposition");
  if (n <= 0) return result;
  if (n == 1) {
    result.append_gate(cx(c[0], tq));
    return result;
  }
  if (n == 2) {
    for (const auto& g : toffoli(c[0], c[1], tq)) result.append_gate(g);
    return result;
  }
  if (n == 3) {
    result.append_circuit(c3x_decomposition({c[0], c[1], c[2], tq}));
    return result;
  }
  std::vector<size_t> chain{tq};
  for (int i = n - 3; i >= 0; --i) chain.push_back(a[i]);
  std::vector<QGate> pass;
  for (int i = 0; i <= n - 3; ++i) {
    const size_t x = chain[i];
    if (x == tq) {
      append(pass, toffoli(c[n - 1 - i], a[n - 3 - i], tq));
    } else {
      append(pass, {h(x), t(x), cx(c[n - 1 - i], x), tdg(x), cx(a[n - 3 - i], x)});
    }
  }
  const size_t x = a[0];
  append(pass, {h(x), t(x), cx(c[0], x), tdg(x), cx(c[1], x), t(x), cx(c[0], x), tdg(x), h(x)});
  for (int i = 0; i <= n - 4; ++i)
    append(pass, {cx(a[i], a[i + 1]), t(a[i + 1]), cx(c[i + 2], a[i + 1]), tdg(a[i + 1]), h(a[i + 1])});
  for (int rep = 0; rep < 2; ++rep)
    for (const auto& g : pass) result.append_gate(g);
  return result;
}

std::vector<QGate> mcx_decomposition(const QGate& gate, const std::vector<size_t>& controls, size_t target) {
  require_distinct_qubits(joined(controls, {target}), "mcx_decomposition");
  std::vector<QGate> out;
  if (controls.size() == 3) {
    out = c3x_decomposition(joined(controls, {target})).gate_operations(false);
  } else if (controls.size() == 2) {
    out = toffoli(controls[0], controls[1], target);
  } else {
    out.push_back(h(target));
    append(out, mc_phase_decomposition(phase(target, kPi).control(controls), controls, target));
    out.push_back(h(target));
  }
  if (gate.is_dagger()) reverse_with_dagger(out);
  return out;
}

std::vector<QGate> mc_su2_decomposition(const QGate& gate, int b, const std::vector<size_t>& c, size_t tq) {
  if (b <= 1) return {gate};
  if (c.size() < static_cast<size_t>(b))
    throw std::invalid_argument("mc_su2_decomposition: fewer controls than num_controls");
  require_distinct_qubits(joined(std::vector<size_t>(c.begin(), c.begin() + b), {tq}), "mc_su2_decomposition");

  QGate s = make(GateType::RZ, {tq}, {0.0});
  bool secondary_real = true;
  const GateType type = gate.gate_type();
  if (type == GateType::RY || type == GateType::RZ || type == GateType::RX) {
    const double theta = gate.parameters().at(0);
    require_finite(theta, "mc_su2_decomposition angle");
    s = type == GateType::RY ? ry(tq, -0.25 * theta) : rz(tq, -0.25 * theta);
    secondary_real = type != GateType::RX;
  } else {
    const Eigen::MatrixXcd m = gate.matrix(false);
    const cd det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    if (!(std::abs(det - 1.0) <= 1e-10)) throw std::runtime_error("Unitary must have determinant 1.");
    const bool main_real = std::abs(m(0, 0).imag()) < 1e-10 && std::abs(m(1, 1).imag()) < 1e-10;
    secondary_real = std::abs(m(1, 0).imag()) < 1e-10 && std::abs(m(0, 1).imag()) < 1e-10;
    if (!main_real && !secondary_real) throw std::runtime_error("Matrix must have one real diagonal.");
    const cd x = secondary_real ? m(0, 1) : cd(-m(0, 1).real(), 0.0);
    const cd z = secondary_real ? m(1, 1) : m(1, 1) - cd(0, 1) * m(0, 1).imag();
    Eigen::Matrix2cd sm;
    if (std::abs(z + 1.0) < 1e-10) {
      sm << 1.0, 0.0, 0.0, cd(0, 1);
    } else {
      const double sv = std::sqrt((z.real() + 1) / 2) + 1;
      const double D = 2 * std::sqrt((z.real() + 1) * sv);
      const cd alpha = cd(std::sqrt(sv / 2), z.imag() / D);
      const cd beta = x / D;
      sm << alpha, -std::conj(beta), beta, std::conj(alpha);
    }
    s = u4_gate_from_unitary(tq, sm);
  }

  const int k1 = (b + 1) / 2, k2 = b / 2;
  const std::vector<size_t> c1(c.begin(), c.begin() + k1);
  const std::vector<size_t> a1 = k1 > 2 ? std::vector<size_t>(c.begin() + k1, c.begin() + 2 * k1 - 2) : std::vector<size_t>{};
  const std::vector<size_t> c2(c.begin() + k1, c.end());
  const std::vector<size_t> a2 = k2 > 2 ? std::vector<size_t>(c.begin() + (k1 - k2 + 2), c.begin() + k1) : std::vector<size_t>{};
  const QCircuit v1 = mcx_vchain_decomposition(k1, c1, a1, tq);
  const QCircuit v2 = mcx_vchain_decomposition(k2, c2, a2, tq);

  QCircuit circuit;
  if (!secondary_real) circuit.append_gate(h(tq));
  circuit.append_circuit(v1).append_gate(s).append_circuit(v2.dagger()).append_gate(s.dagger());
  circuit.append_circuit(mcx_vchain_decomposition(k1, c1, a1, tq)).append_gate(s).append_circuit(v2);
  circuit.append_gate(s.dagger());
  if (!secondary_real) circuit.append_gate(h(tq));
  return circuit.gate_operations(false);
}

std::vector<QGate> mc_phase_decomposition(const QGate& gate, const std::vector<size_t>& controls, size_t target) {
  require_distinct_qubits(joined(controls, {target}), "mc_phase_decomposition");
  const double lambda = gate.parameters().at(0);
  require_finite(lambda, "mc_phase_decomposition angle");
  std::vector<QGate> out =
      controls.size() < 2 ? phase_cascade(lambda, controls, target)
                          : cheapest_of(
                                controls.size(), Eigen::Matrix2cd(phase(target, lambda).matrix(false)), controls, target,
                                [&] { return controlled_diagonal(controls, target, 0.0, lambda); },
                                [&] { return phase_cascade(lambda, controls, target); });
  if (gate.is_dagger()) reverse_with_dagger(out);
  return out;
}

namespace {

// The Z-Y-Z Euler angles of m, each rotation and the phase under the controls on their own.
std::vector<QGate> euler_form(const Eigen::Matrix2cd& m, const std::vector<size_t>& c, size_t tq) {
  const auto [half_phi, beta, gamma, delta] = u4_angles_from_unitary(m);
  const double phi = 2 * half_phi;
  const int b = static_cast<int>(c.size());

  // The multi-controlled pieces are exact constructions of their one-qubit matrices; what
  // the target receives under the controls is rebuilt from the pieces kept and compared
  // with the matrix.
  std::vector<QGate> out;
  Eigen::Matrix2cd applied = Eigen::Matrix2cd::Identity();
  if (!(std::abs(phi / 2) <= kDropAngle)) {
    append(out, mc_phase_decomposition(phase(tq, phi).control(c), c, tq));
    append(out, mc_su2_decomposition(rz(tq, -phi).control(c), b, c, tq));
    applied *= std::polar(1.0, phi / 2);
  }
  const QGate rotations[] = {rz(tq, delta), ry(tq, gamma), rz(tq, beta)};
  for (const auto& r : rotations)
    if (!(std::abs(r.parameters()[0]) <= kDropAngle)) {
      append(out, mc_su2_decomposition(r.control(c), b, c, tq));
      applied = Eigen::Matrix2cd(r.matrix(false)) * applied;
    }
  require_rebuilt(rebuild_error(applied, m, true), "mc_unitary_decomposition");
  return out;
}

}  // namespace

std::vector<QGate> mc_unitary_decomposition(const QGate& gate, const std::vector<size_t>& c, size_t tq) {
  if (gate.target_qubits().size() != 1)
    throw std::invalid_argument("mc_unitary_decomposition: the gate must have exactly one target");
  require_distinct_qubits(joined(c, {tq}), "mc_unitary_decomposition");
  const Eigen::MatrixXcd given = gate.matrix_expanded();
  require_finite(given, "mc_unitary_decomposition matrix");
  if (!(orthonormality_defect(Eigen::Matrix2cd(given)) <= kAcceptedDefect))
    throw std::invalid_argument("mc_unitary_decomposition: the gate's matrix is not unitary within 1e-6");
  const Eigen::Matrix2cd m = nearest_unitary(Eigen::Matrix2cd(given));
  std::vector<QGate> out;
  if (c.empty()) {
    out = euler_form(m, c, tq);
  } else {
    // m = V diag(l0, l1) V^H: the controls reach m through V around a controlled diagonal,
    // l0 the eigenvalue nearer 1 (1 itself for the X, Y and Z kinds).
    const bool diagonal = m(0, 1) == 0.0 && m(1, 0) == 0.0;
    const UnitaryEigen eig = diagonal ? UnitaryEigen{} : unitary_eigen(m);
    Eigen::Matrix2cd V = diagonal ? Eigen::Matrix2cd::Identity() : Eigen::Matrix2cd(eig.vectors);
    cd l0 = diagonal ? m(0, 0) : eig.values(0), l1 = diagonal ? m(1, 1) : eig.values(1);
    if (!diagonal && std::abs(l1 - 1.0) < std::abs(l0 - 1.0)) {
      std::swap(l0, l1);
      V.col(0).swap(V.col(1));
    }
    require_rebuilt(rebuild_error(Eigen::Matrix2cd(V * Eigen::Vector2cd(l0, l1).asDiagonal() * V.adjoint()), m, true),
                    "mc_unitary_decomposition");
    auto around = [&](std::vector<QGate> gates) {
      if (!diagonal && !gates.empty()) {
        gates.insert(gates.begin(), u4_gate_from_unitary(tq, V.adjoint()));
        gates.push_back(u4_gate_from_unitary(tq, V));
      }
      return gates;
    };
    out = cheapest_of(
        c.size(), m, c, tq, [&] { return around(controlled_diagonal(c, tq, std::arg(l0), std::arg(l1))); },
        [&] {
          // Linear forms: the Euler angles, or diag(l0, l1) as l0 on the last control under
          // the others and P(arg(l1 / l0)) on the target under all.
          std::vector<QGate> euler = euler_form(m, c, tq);
          std::vector<QGate> phases;
          if (std::abs(std::remainder(std::arg(l0), 2 * kPi)) > kDropAngle)
            phases = mc_phase_decomposition(phase(c.back(), std::arg(l0)), std::vector<size_t>(c.begin(), c.end() - 1),
                                            c.back());
          append(phases, mc_phase_decomposition(phase(tq, std::arg(l1 / l0)), c, tq));
          phases = around(std::move(phases));
          return two_qubit_cost(phases) < two_qubit_cost(euler) ? phases : euler;
        });
  }
  if (gate.is_dagger()) reverse_with_dagger(out);
  return out;
}

}  // namespace Tarvex3
