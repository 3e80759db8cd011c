// Linear-depth multi-controlled unitaries and the per-gate rewrite for plain circuits.
#include "Transpiler/LinearDepthDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/UnitaryEigen.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/MultiControlledDecomposition.h"
#include "Transpiler/U4Gate.h"

using cd = std::complex<double>;

namespace {
using Tarvex3::kPi;

Tarvex3::QGate controlled_rx(size_t target, size_t control, double angle) {
  return Tarvex3::QGateImplementation::getInstance().implement(Tarvex3::GateType::RX, {target}, {}, {angle}).control(control);
}
}  // namespace

namespace Tarvex3 {

// Builds U^(1/a) under one control by taking the principal a-th root of each eigenvalue and
// keeping the eigenvectors. For U = X and a = 2 the eigenvalues 1 and -1 become 1 and i, so the
// gate applied twice gives X again.
QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int a) {
  // A unitary eigenbasis, also where the eigenvalues coincide (U near a scalar).
  const UnitaryEigen eig = unitary_eigen(U);
  const Eigen::Matrix2cd V = eig.vectors;
  Eigen::Vector2cd roots;
  for (int k = 0; k < 2; ++k) {
    const cd l = eig.values(k);
    roots(k) = std::exp(cd(std::log(std::abs(l)), std::arg(l)) / static_cast<double>(a));
  }
  const Eigen::Matrix2cd M = V * roots.asDiagonal() * V.adjoint();
  return u4_gate_from_unitary(target, M).control(control);
}

// Rotates the last qubit under q[1] to q[n - 2], with angles that double towards the target: for
// four qubits pi/4 under q[1] and pi/2 under q[2]. The share of q[0] is left to CnRx, which places
// it separately. Below three qubits the circuit is empty, and the n >= 3 test also keeps the
// unsigned n - 2 from wrapping.
QCircuit LinearDepthDecomposition::PnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd&, bool dagger) {
  QCircuit c;
  const size_t n = q.size();
  for (size_t i = 1; n >= 3 && i <= n - 2; ++i) c.append_gate(controlled_rx(q[n - 1], q[i], std::ldexp(kPi, -static_cast<int>(n - 1 - i))));
  if (dagger) c.dagger_in_place();
  return c;
}

// The counterpart of PnRx with roots of U in place of rotations: for four qubits U^(1/4) under
// q[1] and U^(1/2) under q[2]. CnU adds the remaining U^(1/4) under q[0], so the exponents sum to
// 1 when all controls are set.
QCircuit LinearDepthDecomposition::PnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
  QCircuit c;
  const size_t n = q.size();
  for (size_t i = 1; n >= 3 && i <= n - 2; ++i) c.append_gate(root_matrix(q[n - 1], q[i], U, 1 << (n - 1 - i)));
  if (dagger) c.dagger_in_place();
  return c;
}

// Flips each inner control q[k - 1] under all the qubits before it, using CnRx on growing
// prefixes; the last qubit is never touched. Each prefix is shorter than q, so the mutual
// recursion with CnRx ends at two qubits, where CnRx is a single controlled RX(pi).
QCircuit LinearDepthDecomposition::Qn(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
  QCircuit c;
  for (size_t k = 2; q.size() >= 3 && k <= q.size() - 1; ++k)
    c.append_circuit(CnRx(std::vector<size_t>(q.begin(), q.begin() + k), U));
  if (dagger) c.dagger_in_place();
  return c;
}

// Multi-controlled RX(pi) on the last qubit; q needs at least two entries. With three qubits and
// both controls set, the first Qn turns q[1] off, so the inverse pi/2 does not fire, the second Qn
// restores q[1], and the two closing pi/2 rotations add up to pi. With only one control set, the
// inverse rotation fires and cancels the one that follows.
QCircuit LinearDepthDecomposition::CnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U) {
  const size_t k = q.size();
  QCircuit c;
  c.append_circuit(Qn(q, U, true)).append_circuit(PnRx(q, U, true)).append_circuit(Qn(q, U, false));
  c.append_gate(controlled_rx(q[k - 1], q[0], std::ldexp(kPi, -static_cast<int>(k - 2))));
  c.append_circuit(PnRx(q, U, false));
  return c;
}

// The same five steps as CnRx with roots of U on the target, so the order matters: the inverse
// roots must run while the inner controls are flipped, the forward ones after they are restored.
// For two qubits Qn and PnU are empty and one controlled U remains.
QCircuit LinearDepthDecomposition::CnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
  const size_t n = q.size();
  QCircuit c;
  c.append_circuit(Qn(q, U, true)).append_circuit(PnU(q, U, true)).append_circuit(Qn(q, U, false));
  c.append_gate(root_matrix(q[n - 1], q[0], U, 1 << (n - 2)));
  c.append_circuit(PnU(q, U, false));
  if (dagger) c.dagger_in_place();
  return c;
}

std::vector<QGate> LinearDepthDecomposition::decompose(const QGate& gate) {
  const std::vector<size_t> q = gate.qubits();
  std::vector<size_t> qr = gate.control_qubits();
  const std::vector<size_t> targets = gate.target_qubits();
  // Controls stay in front and the targets are reversed, so for a two-target gate a piece on qr
  // acts on the first target under the second.
  qr.insert(qr.end(), targets.rbegin(), targets.rend());
  auto& factory = QGateImplementation::getInstance();
  auto bare = [&](GateType t, std::vector<double> p = {}) -> Eigen::Matrix2cd {
    return factory.implement(t, {0}, {}, p).matrix(false);
  };
  auto u4dg = [&](double a, double b, double g, double d) -> Eigen::Matrix2cd {
    return Eigen::Matrix2cd(bare(GateType::U4, {a, b, g, d}).adjoint());
  };
  // One multi-controlled piece: CnU's 2 3^(n-2) - 1 controlled roots (two CNOTs each)
  // grow as 3^n, so from three qubits on the multi-controlled form is used whenever it
  // needs fewer CNOTs.
  auto piece = [&](const std::vector<size_t>& list, const Eigen::Matrix2cd& m) -> QCircuit {
    // The last entry of the list is the qubit acted on, all others are its controls. The bound for
    // three entries is 2 * (2 * 3 - 1) = 10 CNOTs and for four it is 34; on a tie CnU is used.
    const size_t n = list.size();
    if (n >= 3) {
      const std::vector<size_t> controls(list.begin(), list.end() - 1);
      const std::vector<QGate> poly = mc_unitary_decomposition(QOracle({list.back()}, m), controls, list.back());
      const double cnu_cost = 2 * (2 * std::pow(3.0, static_cast<double>(n) - 2) - 1);
      if (static_cast<double>(two_qubit_cost(poly)) < cnu_cost) {
        QCircuit c;
        for (const auto& g : poly) c.append_gate(g);
        return c;
      }
    }
    return CnU(list, m, false);
  };

  QCircuit result;
  const bool dag = gate.is_dagger();
  const int type = static_cast<int>(gate.gate_type());
  const std::vector<double> p = gate.parameters();
  switch (gate.gate_type()) {
    case GateType::I:
    case GateType::BARRIER:
      break;
    // X and Z are their own inverses, as is SWAP below, so these branches need no dagger step.
    case GateType::CNOT:
      result = piece(q, bare(GateType::X));
      break;
    case GateType::CZ:
      result = piece(q, bare(GateType::Z));
      break;
    case GateType::CU:
      result = piece(q, bare(GateType::U4, {p.at(0), p.at(1), p.at(2), p.at(3)}));
      if (dag) result.dagger_in_place();
      break;
    case GateType::CP:
      result = piece(q, (Eigen::Matrix2cd() << 1.0, 0.0, 0.0, std::exp(cd(0, p.at(0)))).finished());
      if (dag) result.dagger_in_place();
      break;
    case GateType::ISWAP:
      result.append_circuit(piece(q, u4dg(kPi / 2, kPi, 0, 0)))
          .append_circuit(piece(q, u4dg(-kPi / 2, 2 * kPi, kPi, 0)))
          .append_circuit(piece(qr, u4dg(-kPi / 2, kPi, kPi, 0)))
          .append_circuit(piece(q, u4dg(kPi / 2, 2 * kPi, kPi, 0)));
      if (dag) result.dagger_in_place();
      break;
    case GateType::SQISWAP:
      // B0 first: the pieces in the other order multiply to the adjoint.
      result.append_circuit(piece(q, u4dg(-kPi / 2, 2 * kPi, kPi, 0)))
          .append_circuit(piece(qr, u4dg(kPi / 2, 0, kPi / 2, kPi)))
          .append_circuit(piece(q, u4dg(kPi / 2, 2 * kPi, kPi, 0)))
          .append_circuit(piece(q, u4dg(kPi / 2, kPi, 0, 0)));
      if (dag) result.dagger_in_place();
      break;
    case GateType::SWAP:
      for (const QGate& g : controlled_swap(gate.control_qubits(), targets[0], targets[1])) result.append_gate(g);
      break;
    default:
      // The ranges compare raw GateType values, so reordering that enumeration changes which gates
      // land here. Each of them must have a 2x2 matrix, and the dagger is applied to that matrix
      // before it is split up.
      if ((type >= 5 && type <= 13) || (type >= 16 && type <= 23)) {
        Eigen::Matrix2cd m = gate.matrix(false);
        if (dag) m.adjointInPlace();
        result.append_circuit(piece(q, m));
      } else {
        // Any other gate is synthesised from its whole matrix over the sorted qubits.
        std::vector<size_t> sorted = q;
        std::sort(sorted.begin(), sorted.end());
        QSDecomposition qsd;
        qsd.mode = DecompositionMode::QSD;
        qsd.keep_qubit_order = false;
        result = qsd.synthesize_qcircuit(gate.matrix(true), sorted, DecompositionMode::QSD, true);
      }
  }
  return result.gate_operations(false);
}

}  // namespace Tarvex3
