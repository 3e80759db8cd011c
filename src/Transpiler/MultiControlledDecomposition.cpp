// Multi-controlled X, phase, SU(2) and general one-qubit gates without extra qubits.
#include "Transpiler/MultiControlledDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/U4Gate.h"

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

}  // namespace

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
  std::vector<size_t> C = controls;
  const size_t n = C.size();
  size_t cur = target;
  std::vector<QGate> out;
  for (size_t i = 0; i < n; ++i) {
    const double theta = std::ldexp(lambda, -static_cast<int>(i));
    if (i == n - 1) {
      out.push_back(rz(cur, theta).control(C[0]));
      cur = C[0];
    } else {
      append(out, mc_su2_decomposition(rz(cur, theta).control(C), static_cast<int>(C.size()), C, cur));
      cur = C.back();
      C.pop_back();
    }
  }
  out.push_back(phase(cur, std::ldexp(lambda, -static_cast<int>(n))));
  if (gate.is_dagger()) reverse_with_dagger(out);
  return out;
}

std::vector<QGate> mc_unitary_decomposition(const QGate& gate, const std::vector<size_t>& c, size_t tq) {
  if (gate.target_qubits().size() != 1)
    throw std::invalid_argument("mc_unitary_decomposition: the gate must have exactly one target");
  require_distinct_qubits(joined(c, {tq}), "mc_unitary_decomposition");
  const Eigen::MatrixXcd given = gate.matrix_expanded();
  require_finite(given, "mc_unitary_decomposition matrix");
  if (!(orthonormality_defect(Eigen::Matrix2cd(given)) <= kAcceptedDefect))
    throw std::invalid_argument("mc_unitary_decomposition: the gate's matrix is not unitary within 1e-6");
  const Eigen::Matrix2cd m = nearest_unitary(Eigen::Matrix2cd(given));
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
  if (gate.is_dagger()) reverse_with_dagger(out);
  return out;
}

}  // namespace Tarvex3
