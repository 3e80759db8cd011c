// Unrolling of wide gates, on the DAG and on plain circuits.
#include "Transpiler/InitPass.h"

#include <algorithm>
#include <map>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/LinearDepthDecomposition.h"
#include "Transpiler/MultiControlledDecomposition.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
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

// A phase or X kind under five or six controls: its usual form (a controlled diagonal or
// the phase cascade) puts most CNOTs on one target, which routing on a sparse chip pays
// for; the root ladder spreads more CNOTs over more pairs. (With four controls the
// diagonal's 30 CNOTs route to fewer on every chip tried; from seven the ladder is the
// usual form.)
constexpr size_t kRoutedChoiceFrom = 5, kRoutedChoiceUpTo = 6;

// The gate as its one-qubit matrix (dagger applied) under its controls, for the kinds
// with a choice of forms on a chip; false for the others.
bool as_controlled_one_qubit(const QGate& g, Eigen::Matrix2cd& m, std::vector<size_t>& controls, size_t& target) {
  const std::vector<size_t> t = g.target_qubits();
  const std::vector<double> p = g.parameters();
  controls = g.control_qubits();
  GateType kind;
  switch (g.gate_type()) {
    case GateType::X:
    case GateType::Z:
    case GateType::P:
      kind = g.gate_type();
      break;
    case GateType::CNOT:
      kind = GateType::X;
      break;
    case GateType::CZ:
      kind = GateType::Z;
      break;
    case GateType::CP:
      kind = GateType::P;
      break;
    default:
      return false;
  }
  if (t.size() == 2) controls.push_back(t[0]);
  target = t.back();
  m = fresh(kind, target, kind == GateType::P ? std::vector<double>{p.at(0)} : std::vector<double>{}).matrix(false);
  if (g.is_dagger()) m.adjointInPlace();
  return controls.size() >= kRoutedChoiceFrom && controls.size() <= kRoutedChoiceUpTo;
}

// CNOTs of `gates` placed and routed alone on the chip as level 1 does it, each run of
// gates on one pair counted at most three (what the resynthesis of level 2 makes of it;
// the ladder's runs gain most from it), a SWAP as three.
size_t routed_cost(const std::vector<QGate>& gates, const TranspilationParameter& param) {
  QCircuit c;
  for (const QGate& g : gates) c.append_gate(g);
  DAGQCircuit dag = dag_from_qcircuit(c);
  TranspilationParameter placing = param;
  placing.optimization_level = std::min(param.optimization_level, 1);
  placing.routing_method = "default";
  OptimizationPass("pre", 1).operate(dag, placing);
  LayoutPass("default", 1).operate(dag, placing);
  RoutingPass("default", 1).operate(dag, placing);
  // Per qubit, the run it is in (an index into runs) or none.
  std::map<size_t, size_t> run_of;
  std::vector<std::pair<std::pair<size_t, size_t>, size_t>> runs;  // pair, CNOTs
  for (const DAGNode& node : dag.node_list()) {
    const std::vector<size_t> q = node.gate.qubits();
    if (q.size() != 2) continue;
    const std::pair<size_t, size_t> pair = std::minmax(q[0], q[1]);
    const size_t cnots = node.gate.gate_type() == GateType::CNOT || node.gate.gate_type() == GateType::CZ ? 1 : 3;
    const auto a = run_of.find(pair.first), b = run_of.find(pair.second);
    if (a != run_of.end() && b != run_of.end() && a->second == b->second && runs[a->second].first == pair) {
      runs[a->second].second += cnots;
      continue;
    }
    run_of[pair.first] = run_of[pair.second] = runs.size();
    runs.push_back({pair, cnots});
  }
  size_t cost = 0;
  for (const auto& run : runs) cost += std::min<size_t>(run.second, 3);
  return cost;
}

// On a chip, the form of a multi-controlled phase or X that routes to fewer CNOTs alone.
// Equal gates (a Grover oracle and its diffusion repeat theirs) are weighed once.
class RoutedChoice {
 public:
  explicit RoutedChoice(const TranspilationParameter* param) : m_param(param) {}

  void choose(const QGate& g, std::vector<QGate>& made) {
    Eigen::Matrix2cd m;
    std::vector<size_t> controls;
    size_t target;
    // The ladder's runs pay off through level 2's resynthesis; below it the usual form stays.
    if (!m_param || m_param->chip_graph.node_set.empty() || m_param->optimization_level < 2 ||
        !as_controlled_one_qubit(g, m, controls, target))
      return;
    for (const auto& [seen, takes_ladder] : m_seen)
      if (seen.gate_type() == g.gate_type() && seen.qubits() == g.qubits() && seen.parameters() == g.parameters() &&
          seen.is_dagger() == g.is_dagger()) {
        if (takes_ladder) made = mc_root_ladder_decomposition(m, controls, target);
        return;
      }
    std::vector<QGate> ladder = mc_root_ladder_decomposition(m, controls, target);
    // The estimate rewards the ladder's long runs on one pair about as much as its extra
    // CNOTs cost (on grids where routing costs both forms alike): the ladder is taken
    // where routing pays those back on top.
    const size_t extra = two_qubit_cost(ladder) - std::min(two_qubit_cost(ladder), two_qubit_cost(made));
    bool better = false;
    try {
      better = routed_cost(ladder, *m_param) + extra < routed_cost(made, *m_param);
    } catch (const std::exception&) {
      // A chip the gate cannot be routed on alone: the passes after this one say why.
    }
    m_seen.emplace_back(g, better);
    if (better) made = std::move(ladder);
  }

 private:
  const TranspilationParameter* m_param;
  std::vector<std::pair<QGate, bool>> m_seen;
};

}  // namespace

void unroll_quantum_circuit(DAGQCircuit& circuit, bool exact) { unroll_quantum_circuit(circuit, exact, nullptr); }

void unroll_quantum_circuit(DAGQCircuit& circuit, bool exact, const TranspilationParameter* chip) {
  std::map<size_t, std::vector<QGate>> replacements;
  std::vector<size_t> removals;
  RoutedChoice routed(chip);
  for (const DAGNode& node : circuit.node_list()) {
    const QGate& g = node.gate;
    // The simulator applies a gate on three to five qubits with one kernel, a pass or a
    // few over the state, where its unrolled gates would take tens of passes; the gate
    // itself is also exact, so the simulator's form keeps every wide gate.
    if (g.qubits_num() < 3 || g.gate_type() == GateType::BARRIER || exact) continue;
    refuse_projector(g);
    std::vector<QGate> made = unroll_gate(g);
    routed.choose(g, made);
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
  unroll_quantum_circuit(circuit, param.exact, &param);
}

DAGQCircuit InitPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  return dag_from_qcircuit(unroll_quantum_circuit(circuit));
}

}  // namespace Tarvex3
