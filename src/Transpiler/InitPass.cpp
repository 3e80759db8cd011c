// Unrolling of wide gates, on the DAG and on plain circuits.
#include "Transpiler/InitPass.h"

#include <algorithm>
#include <map>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/LinearDepthDecomposition.h"
#include "Transpiler/MultiControlledDecomposition.h"
#include "Transpiler/TwoQubitDecomposition.h"

namespace Tarvex3 {

namespace {

// A projector on three or more qubits has no decomposition into unitary gates; no
// unrolling may drop it or replace it by something else.
void refuse_projector(const QGate& g) {
  if (!is_projector(g.gate_type())) return;
  std::string controls;
  for (size_t q : g.control_qubits()) controls += (controls.empty() ? "" : ", ") + std::to_string(q);
  throw std::invalid_argument("unroll_quantum_circuit: " + g.name() + " with controls [" + controls +
                              "] is a projector, not a unitary gate, and cannot be unrolled into one- and "
                              "two-qubit gates");
}

QGate fresh(GateType type, size_t q, std::vector<double> p = {}) {
  return QGateImplementation::getInstance().implement(type, {q}, {}, p);
}

std::vector<size_t> plus(std::vector<size_t> c, size_t q) {
  c.push_back(q);
  return c;
}

void append(std::vector<QGate>& out, const std::vector<QGate>& more) { out.insert(out.end(), more.begin(), more.end()); }

// The fifteen-gate Toffoli on its three listed qubits (controls first, then target).
std::vector<QGate> toffoli_gates(const QGate& g) {
  const std::vector<size_t> q = g.target_qubits();
  return mcx_decomposition(fresh(GateType::X, q[2]), {q[0], q[1]}, q[2]);
}

QSDecomposition oracle_synthesis() {
  QSDecomposition qsd;
  qsd.mode = DecompositionMode::QSD;
  qsd.two_qubit_decomposer = &TwoQubitBasisDecomposer::getInstance();
  return qsd;
}

// The gates of a one- or two-qubit circuit, each put under the extra controls c.
std::vector<QGate> recontrol(const std::vector<QGate>& gates, const std::vector<size_t>& c, bool rotations_su2) {
  std::vector<QGate> out;
  for (const QGate& h : gates) {
    const std::vector<size_t> hq = h.qubits();
    if (hq.size() == 1) {
      const size_t q = hq[0];
      const GateType t = h.gate_type();
      if (rotations_su2 && (t == GateType::RX || t == GateType::RY || t == GateType::RZ))
        append(out, mc_su2_decomposition(h.control(c), static_cast<int>(c.size()), c, q));
      else
        append(out, mc_unitary_decomposition(h.control(c), c, q));
    } else {
      const std::vector<size_t> c2 = plus(c, hq[0]);
      if (h.gate_type() == GateType::CZ)
        append(out, mc_phase_decomposition(fresh(GateType::P, hq[1], {kPi}).control(c2), c2, hq[1]));
      else
        append(out, mcx_decomposition(fresh(GateType::X, hq[1]).control(c2), c2, hq[1]));
    }
  }
  return out;
}

std::vector<QGate> unroll_gate(const QGate& g) {
  const std::vector<size_t> c = g.control_qubits();
  const std::vector<size_t> t = g.target_qubits();
  const std::vector<double> p = g.parameters();
  const int nc = static_cast<int>(c.size());
  std::vector<QGate> out;
  bool reverse = false;
  auto A = [&] { return mcx_decomposition(fresh(GateType::X, t[1]).control(plus(c, t[0])), plus(c, t[0]), t[1]); };
  auto B = [&] { return mc_su2_decomposition(fresh(GateType::RZ, t[1], {p.at(0)}).control(c), nc, c, t[1]); };
  auto H = [&](size_t q) { return mc_unitary_decomposition(fresh(GateType::H, q).control(c), c, q); };
  switch (g.gate_type()) {
    case GateType::X:
      return mcx_decomposition(g, c, t[0]);
    case GateType::P:
      return mc_phase_decomposition(g, c, t[0]);
    case GateType::Z:
      return mc_phase_decomposition(fresh(GateType::P, t[0], {kPi}), c, t[0]);
    case GateType::RX:
    case GateType::RY:
    case GateType::RZ:
      out = mc_su2_decomposition(g, nc, c, t[0]);
      reverse = true;
      break;
    case GateType::CNOT:
      return mcx_decomposition(fresh(GateType::X, t[1]).control(plus(c, t[0])), plus(c, t[0]), t[1]);
    case GateType::CZ:
      return mc_phase_decomposition(fresh(GateType::P, t[1], {kPi}).control(plus(c, t[0])), plus(c, t[0]), t[1]);
    case GateType::CP:
      out = mc_phase_decomposition(fresh(GateType::P, t[1], {p.at(0)}).control(plus(c, t[0])), plus(c, t[0]), t[1]);
      reverse = true;
      break;
    case GateType::CU:
      out = mc_unitary_decomposition(
          fresh(GateType::U4, t[1], {p.at(0), p.at(1), p.at(2), p.at(3)}).control(plus(c, t[0])), plus(c, t[0]), t[1]);
      reverse = true;
      break;
    case GateType::RZZ: {
      const auto a = A(), b = B();
      append(out, a), append(out, b), append(out, a);
      reverse = true;
      break;
    }
    case GateType::RXX: {
      const auto a = A(), b = B(), h0 = H(t[0]), h1 = H(t[1]);
      for (const auto* part : {&h0, &h1, &a, &b, &a, &h0, &h1}) append(out, *part);
      reverse = true;
      break;
    }
    case GateType::RYY: {
      const auto a = A(), b = B();
      auto rx = [&](size_t q, double angle) {
        return mc_su2_decomposition(fresh(GateType::RX, q, {angle}).control(c), nc, c, q);
      };
      const auto v0 = rx(t[0], kPi / 2), v1 = rx(t[1], kPi / 2), w0 = rx(t[0], -kPi / 2), w1 = rx(t[1], -kPi / 2);
      for (const auto* part : {&v0, &v1, &a, &b, &a, &w0, &w1}) append(out, *part);
      reverse = true;
      break;
    }
    case GateType::RZX: {
      const auto a = A(), b = B(), h1 = H(t[1]);
      for (const auto* part : {&h1, &a, &b, &a, &h1}) append(out, *part);
      reverse = true;
      break;
    }
    case GateType::SWAP:
      return controlled_swap(c, t[0], t[1]);  // its own inverse
    case GateType::TOFFOLI:
      // Three targets: the two-qubit decomposer cannot take it; the extra controls join
      // the Toffoli's own two.
      if (c.empty()) return toffoli_gates(g);
      out = mcx_decomposition(fresh(GateType::X, t[2]), plus(plus(c, t[0]), t[1]), t[2]);
      reverse = true;
      break;
    case GateType::ORACLE: {
      QSDecomposition qsd = oracle_synthesis();
      if (c.empty()) {
        std::vector<size_t> sorted = g.qubits();
        std::sort(sorted.begin(), sorted.end());
        return qsd.synthesize_qcircuit(g.matrix(true), sorted, DecompositionMode::QSD, true).gate_operations(false);
      }
      if (t.size() == 1) return mc_unitary_decomposition(g, c, t[0]);
      std::vector<size_t> sorted = t;
      std::sort(sorted.begin(), sorted.end());
      out = recontrol(qsd.synthesize_qcircuit(g.matrix_expanded(), sorted, DecompositionMode::QSD, true)
                          .gate_operations(false),
                      c, true);
      reverse = true;
      break;
    }
    default:
      if (t.size() == 1) return mc_unitary_decomposition(g, c, t[0]);
      {
        const TwoQubitBasisDecomposer own;
        out = recontrol(own.decompose(g.matrix_expanded(), t).gate_operations(false), c, false);
      }
      reverse = true;
  }
  if (reverse && g.is_dagger()) reverse_with_dagger(out);
  return out;
}

}  // namespace

void unroll_quantum_circuit(DAGQCircuit& circuit, bool exact) {
  std::map<size_t, std::vector<QGate>> replacements;
  std::vector<size_t> removals;
  for (const DAGNode& node : circuit.node_list()) {
    const QGate& g = node.gate;
    // The simulator applies a gate on three to five qubits with one kernel, a pass or a
    // few over the state, where its unrolled gates would take tens of passes; the gate
    // itself is also exact, so the simulator's form keeps every wide gate.
    if (g.qubits_num() < 3 || g.gate_type() == GateType::BARRIER || exact) continue;
    refuse_projector(g);
    std::vector<QGate> made = unroll_gate(g);
    replacements[node.index] = std::move(made);
    removals.push_back(node.index);
  }
  circuit.batch_insert(replacements);
  circuit.remove_vertexs_need_build(removals);
  circuit.reallocate_index();
  circuit.build();
}

QCircuit unroll_quantum_circuit(const QCircuit& circuit) {
  QCircuit result(circuit);
  // clear() drops the marks too: the gates below already carry them.
  result.clear();
  LinearDepthDecomposition linear;
  for (const QGate& g : circuit.gate_operations(false)) {
    if (g.qubits_num() <= 2 || g.gate_type() == GateType::BARRIER) {
      result.append_gate(g);
      continue;
    }
    refuse_projector(g);
    std::vector<QGate> replacement;
    if (g.gate_type() == GateType::TOFFOLI && g.control_qubits().empty()) {
      replacement = toffoli_gates(g);
    } else if (g.gate_type() == GateType::ORACLE) {
      std::vector<size_t> sorted = g.qubits();
      std::sort(sorted.begin(), sorted.end());
      replacement = oracle_synthesis()
                        .synthesize_qcircuit(g.matrix(true), sorted, DecompositionMode::QSD, true)
                        .gate_operations(false);
    } else {
      replacement = linear.decompose(g);
    }
    for (auto& h : replacement) result.append_gate(std::move(h));
  }
  return result;
}

void InitPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const {
  unroll_quantum_circuit(circuit, param.exact);
}

DAGQCircuit InitPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  return dag_from_qcircuit(unroll_quantum_circuit(circuit));
}

}  // namespace Tarvex3
