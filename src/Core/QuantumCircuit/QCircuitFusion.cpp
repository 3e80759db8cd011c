#include "Core/QuantumCircuit/QCircuitFusion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

namespace {

// Rebuilds `prog` around a new node list, keeping its name and other fields.
void replace_nodes(QProg& prog, const std::vector<QProgOperation>& nodes) {
  for (size_t i = prog.operation_list().size(); i-- > 0;) prog.erase(i);
  for (const auto& node : nodes) prog.insert(prog.operation_list().size(), node);
}

// The product of `gates` (acting in list order) over `k` local qubits: a store of 2k
// qubits starts as the identity in unitary-accumulation mode, and each kernel call
// multiplies it from the right by one gate, so the gates are fed latest first.
// Gate qubits are local numbers already.
Eigen::MatrixXcd accumulate_unitary(const std::vector<QGate>& gates, size_t k) {
  QStateCPU<double> store;
  store.init_matrix_state(2 * k, {});
  store.is_calc_unitary(true);
  for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
    const QGate& gate = *it;
    std::vector<size_t> q = gate.qubits();
    std::vector<std::complex<double>> m = to_row_major_vector(gate.matrix(true));
    if (q.size() == 1) {
      store.single_qubit_gate_fusion(q[0], m);
    } else if (q.size() == 2) {
      if (gate.gate_type() == GateType::CNOT)
        store.apply_double_gate(q[0], q[1], m, false, GateType::CNOT);  // control first
      else
        store.triple_qubit_gate_fusion(q[0], q[1], m);  // lower qubit is bit 0, as in matrix(true)
    } else {
      store.apply_gate(q, m, false);
    }
  }
  const std::vector<std::complex<double>> amplitudes = store.get_state_vector();
  const Eigen::Index side = Eigen::Index(1) << k;
  Eigen::MatrixXcd U(side, side);
  for (Eigen::Index r = 0; r < side; ++r)
    for (Eigen::Index c = 0; c < side; ++c) U(r, c) = amplitudes[static_cast<size_t>(r * side + c)];
  return U;
}

// Renumbers the qubits of `gates` onto 0 .. k-1 (the k distinct qubits sorted
// ascending, returned in `sorted`).
void localise(std::vector<QGate>& gates, std::vector<size_t>& sorted) {
  sorted.clear();
  for (const auto& g : gates) {
    for (size_t q : g.controls_ref()) sorted.push_back(q);
    for (size_t q : g.targets_ref()) sorted.push_back(q);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto local = [&](size_t q) {
    return static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), q) - sorted.begin());
  };
  for (auto& g : gates) {
    for (auto& q : g.m_targets) q = local(q);
    for (auto& q : g.m_controls) q = local(q);
  }
}

}  // namespace

std::vector<std::complex<double>> to_row_major_vector(const Eigen::MatrixXcd& m) {
  std::vector<std::complex<double>> out(static_cast<size_t>(m.rows() * m.cols()));
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) out[static_cast<size_t>(r * m.cols() + c)] = m(r, c);
  return out;
}

// ------------------------------------------------------------------ set-up

OCircuitFusion::OCircuitFusion(double cost_factor, const std::vector<double>& cost_overrides)
    : m_cost_factor(cost_factor), m_cost_overrides(cost_overrides) {}

// A projector would make its group's product a non-unitary matrix that no fused gate
// can carry: it stays as it is and closes the windows around it.
bool OCircuitFusion::fusable(const QGate& gate) {
  return has_dense_matrix(gate.gate_type()) && !is_projector(gate.gate_type()) && gate.qubits_num() > 0;
}

// ------------------------------------------------------------------ entry points

void OCircuitFusion::fusion(QProg& prog) {
  if (prog.operation_list().empty()) return;
  // Bodies of a branch or loop program run under conditions; they are not merged.
  if (prog.kind() != QProg::kPlain) return;
  // Everything happens on copies: a failure leaves the caller's program as it was.
  QProg flat = prog.flatten();
  std::vector<QProgOperation> nodes = flat.operation_list();
  fuse_flat_nodes(nodes, flat.qubits(), flat.qubits_num());
  replace_nodes(flat, nodes);
  prog = std::move(flat);
}

void OCircuitFusion::fuse_flat_nodes(std::vector<QProgOperation>& nodes, std::vector<size_t> qubits,
                                     size_t qubits_num) {
  // The builders do not read the qubit list: the qubits in use serve, however large
  // their indices.
  if (qubits_num < kSeedPassQubitLimit) {
    n_qubit_fusion(nodes, 1, qubits);
    n_qubit_fusion(nodes, 2, qubits);
  }
  cost_pass(nodes, qubits);
}

void OCircuitFusion::fusion(QCircuit& circuit) {
  QProg prog(circuit);
  fusion(prog);
  circuit = prog.to_circuit();
}

void OCircuitFusion::multi_bit_gate_fusion(QProg& prog) {
  if (prog.operation_list().empty() || prog.kind() != QProg::kPlain) return;
  std::vector<QProgOperation> nodes = prog.operations();
  std::vector<size_t> qubits = prog.qubits();
  cost_pass(nodes, qubits);
  QProg result(prog);
  replace_nodes(result, nodes);
  prog = std::move(result);
}

// ------------------------------------------------------------------ N-qubit passes

bool OCircuitFusion::exclude_escaped_qubits(std::vector<size_t>& fusing_qubits, const QGate& gate) const {
  if (!gate.controls_ref().empty()) return true;
  const std::vector<size_t>& q = gate.targets_ref();
  if (q.empty()) return false;
  if (fusing_qubits.empty()) return true;
  const bool contained = std::all_of(q.begin(), q.end(), [&](size_t x) {
    return std::find(fusing_qubits.begin(), fusing_qubits.end(), x) != fusing_qubits.end();
  });
  if (contained) return false;
  for (size_t x : q) {
    auto it = std::find(fusing_qubits.begin(), fusing_qubits.end(), x);
    if (it != fusing_qubits.end()) fusing_qubits.erase(it);
  }
  return true;
}

QGate& OCircuitFusion::gate_node_ref(std::vector<QProgOperation>& nodes, size_t index) {
  if (index >= nodes.size() || nodes[index].index() != 0)
    TARVEX3_REPORT_AT("QCircuitFusion", 23, "gate_node_ref", "get gate node ref error.");
  return std::get<QGate>(nodes[index]);
}

// Seeds are gates without controls on exactly n qubits; each absorbs the gates before
// and after it that lie inside its qubits. A gate passed over blocks its qubits for the
// rest of the scan, so a member never crosses a gate it shares a qubit with. Nodes that
// are not gates, gates with controls and gates without a matrix end a scan.
//
// The fused gate takes its seed's place and the other members leave the list: they are
// unlinked from a list of the live positions, and the vector is compacted once at the
// end, so that a fusion costs its members rather than a shift of the whole program.
void OCircuitFusion::n_qubit_fusion(std::vector<QProgOperation>& nodes, size_t n, std::vector<size_t>& qubits) {
  const int count = static_cast<int>(nodes.size());
  std::vector<int> next(nodes.size()), prev(nodes.size());
  for (int k = 0; k < count; ++k) {
    next[static_cast<size_t>(k)] = k + 1;
    prev[static_cast<size_t>(k)] = k - 1;
  }
  std::vector<char> removed(nodes.size(), 0);
  auto unlink = [&](int k) {
    const int before = prev[static_cast<size_t>(k)], after = next[static_cast<size_t>(k)];
    if (before >= 0) next[static_cast<size_t>(before)] = after;
    if (after < count) prev[static_cast<size_t>(after)] = before;
    removed[static_cast<size_t>(k)] = 1;
  };
  // One step of a scan: false when the scan ends.
  auto scan = [&](int j, std::vector<size_t>& fusing, std::vector<int>& members) {
    const QGate* gate = std::get_if<QGate>(&nodes[static_cast<size_t>(j)]);
    if (!gate || !gate->controls_ref().empty() || !fusable(*gate)) return false;
    if (exclude_escaped_qubits(fusing, *gate)) return !fusing.empty();
    members.push_back(j);
    return true;
  };

  for (int i = count - 1; i >= 0; i = prev[static_cast<size_t>(i)]) {
    poll_interrupt_sparsely();
    const QGate* seed_ptr = std::get_if<QGate>(&nodes[static_cast<size_t>(i)]);
    if (!seed_ptr || !seed_ptr->controls_ref().empty() || seed_ptr->qubits_num() != n || !fusable(*seed_ptr))
      continue;
    const std::vector<size_t> seed_qubits = seed_ptr->targets_ref();
    std::vector<int> members{i};
    std::vector<size_t> fusing = seed_qubits;
    for (int j = next[static_cast<size_t>(i)]; j < count; j = next[static_cast<size_t>(j)])
      if (!scan(j, fusing, members)) break;
    fusing = seed_qubits;
    for (int j = prev[static_cast<size_t>(i)]; j >= 0; j = prev[static_cast<size_t>(j)])
      if (!scan(j, fusing, members)) break;
    if (members.size() < 2) continue;
    nodes[static_cast<size_t>(i)] = generate_operation(nodes, members, qubits);
    for (int m : members)
      if (m != i) unlink(m);
  }
  size_t kept = 0;
  for (size_t k = 0; k < nodes.size(); ++k)
    if (!removed[k]) {
      if (kept != k) nodes[kept] = std::move(nodes[k]);
      ++kept;
    }
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(kept), nodes.end());
}

QGate OCircuitFusion::generate_operation(std::vector<QProgOperation>& nodes, std::vector<int>& members,
                                         std::vector<size_t>& qubits) {
  // The scans collect members out of order; they act in program order.
  std::vector<int> positions(members);
  std::sort(positions.begin(), positions.end());
  std::vector<QGate> gates;
  gates.reserve(positions.size());
  // The members leave the list (the seed's slot takes the fused gate), so they move.
  for (int p : positions) gates.push_back(std::move(gate_node_ref(nodes, static_cast<size_t>(p))));
  return fused_gate(std::move(gates), qubits);
}

// ------------------------------------------------------------------ cost pass

void OCircuitFusion::add_optimize_qubits(std::vector<size_t>& qubits, const QGate& gate) const {
  for (const auto* list : {&gate.controls_ref(), &gate.targets_ref()})
    for (size_t q : *list)
      if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
}

double OCircuitFusion::distance_cost(const std::vector<QGate>& gates, int from, int until) const {
  std::vector<size_t> fusing;
  for (int i = from; i <= until; ++i) add_optimize_qubits(fusing, gates[static_cast<size_t>(i)]);
  return window_cost(fusing.size());
}

double OCircuitFusion::window_cost(size_t n) const {
  if (n >= 1 && n <= m_cost_overrides.size() && m_cost_overrides[n - 1] > 0) return m_cost_overrides[n - 1];
  switch (n) {
    case 0:
    case 1:
    case 2: return 1.0;
    case 3: return 1.1;
    case 4: return 3.0;
    default: return std::pow(m_cost_factor, static_cast<double>(n) - 2);
  }
}

// costs[i]: the cheapest cover of gates 0..i; to[i]: the first gate of the window that
// ends at i in that cover (i itself when gate i stays alone). Ties go to the fused
// window, and to the widest window among equals.
bool OCircuitFusion::aggreate(std::vector<QGate>& gates, std::vector<size_t>& qubits) {
  const int G = static_cast<int>(gates.size());
  std::vector<double> costs{m_cost_factor};
  std::vector<int> to{0};
  if (G < 2) return false;
  bool chosen = false;
  for (int i = 1; i < G; ++i) {
    to.push_back(i);
    costs.push_back(costs[static_cast<size_t>(i - 1)] + m_cost_factor);
    // A gate without a matrix closes every window: it can neither end nor join one.
    if (!fusable(gates[static_cast<size_t>(i)])) continue;
    // Windows ending at i, widest last: a window's qubit count only grows as it
    // reaches back, so one scan meets every window that fits kMaxWindowQubits.
    std::vector<size_t> fusing;
    add_optimize_qubits(fusing, gates[static_cast<size_t>(i)]);
    for (int j = i - 1; j >= 0; --j) {
      if (!fusable(gates[static_cast<size_t>(j)])) break;
      add_optimize_qubits(fusing, gates[static_cast<size_t>(j)]);
      if (fusing.size() > kMaxWindowQubits) break;
      const double cost = window_cost(fusing.size()) + (j > 0 ? costs[static_cast<size_t>(j - 1)] : 0.0);
      if (costs[static_cast<size_t>(i)] >= cost) {
        costs[static_cast<size_t>(i)] = cost;
        to[static_cast<size_t>(i)] = j;
        chosen = true;
      }
    }
  }
  if (!chosen) return false;
  for (int i = G - 1; i >= 0;) {
    const int j = to[static_cast<size_t>(i)];
    if (j != i) {
      std::vector<size_t> members;
      for (int k = j; k <= i; ++k) members.push_back(static_cast<size_t>(k));
      append_fusion_gate(gates, i, members, qubits);
    }
    i = j - 1;
  }
  return true;
}

void OCircuitFusion::cost_pass(std::vector<QProgOperation>& nodes, std::vector<size_t>& qubits) {
  std::vector<QProgOperation> out;
  out.reserve(nodes.size());
  std::vector<QGate> run;
  auto flush = [&] {
    if (run.empty()) return;
    aggreate(run, qubits);
    for (auto& g : run)
      if (g.gate_type() != GateType::GATE_NOP) out.emplace_back(std::move(g));
    run.clear();
  };
  for (auto& node : nodes) {
    if (auto* gate = std::get_if<QGate>(&node)) {
      if (gate->gate_type() != GateType::GATE_NOP) run.push_back(std::move(*gate));
    } else {
      // Measurements, noise nodes and branch or loop programs stay in place; no window
      // reaches across them.
      flush();
      out.push_back(std::move(node));
    }
  }
  flush();
  nodes = std::move(out);
}

void OCircuitFusion::append_fusion_gate(std::vector<QGate>& gates, int index, std::vector<size_t>& members,
                                        std::vector<size_t>& qubits) {
  std::vector<QGate> group;
  group.reserve(members.size());
  // The members leave the list, so they move into the group.
  for (size_t m : members) group.push_back(std::move(gates[m]));
  gates[static_cast<size_t>(index)] = fused_gate(std::move(group), qubits);
  for (size_t m : members)
    if (m != static_cast<size_t>(index)) gates[m].set_gate_type(GateType::GATE_NOP);
}

// ------------------------------------------------------------------ fused gates

QGate OCircuitFusion::generate_operation1(std::vector<QGate>& members, std::vector<size_t>& qubits) {
  return fused_gate(std::vector<QGate>(members), qubits);
}

QGate OCircuitFusion::fused_gate(std::vector<QGate>&& members, std::vector<size_t>& qubits) {
  std::vector<size_t> sorted;
  localise(members, sorted);
  std::vector<size_t> local_qubits(sorted.size());
  for (size_t j = 0; j < sorted.size(); ++j) local_qubits[j] = j;
  QGate fused = sorted.size() <= 2 ? generate_operation_internal(members, local_qubits, qubits)
                                   : generate_oracle_gate(members, local_qubits, qubits);
  for (auto& q : fused.m_targets) q = sorted[q];
  return fused;
}

QGate OCircuitFusion::generate_operation_internal(const std::vector<QGate>& members,
                                                  const std::vector<size_t>& local_qubits, std::vector<size_t>&) {
  const Eigen::MatrixXcd U = accumulate_unitary(members, local_qubits.size());
  if (local_qubits.size() == 1) {
    return u4_gate_from_unitary(local_qubits[0], Eigen::Matrix2cd(U));
  }
  return QOracle(local_qubits, U);
}

QGate OCircuitFusion::generate_oracle_gate(const std::vector<QGate>& members, const std::vector<size_t>& local_qubits,
                                           std::vector<size_t>&) {
  return QOracle(local_qubits, accumulate_unitary(members, local_qubits.size()));
}

// ------------------------------------------------------------------ members

// The fused operations replace the stored ones (the marks went into them); the object
// keeps its name and its preset qubits, as under any other change.
void QCircuit::fusion() {
  QProg prog(*this);
  prog.fusion();
  QCircuit fused = prog.to_circuit();
  clear();
  m_operations = std::move(fused.m_operations);
}

// The flattened copy's nodes are fused where they stand and then taken over, rather than
// copied into a program of their own first.
void QProg::fusion() {
  if (m_operations.empty() || m_kind != kPlain) return;
  OCircuitFusion fuser(1.8, std::vector<double>(OCircuitFusion::kCostOverrideCount, -1.0));
  QProg flat = flatten();
  std::vector<size_t> qubits = flat.qubits();
  const size_t width = flat.qubits_num();
  std::vector<QProgOperation> nodes = std::move(flat.m_operations);
  fuser.fuse_flat_nodes(nodes, std::move(qubits), width);
  m_operations = std::move(nodes);
  invalidate_caches();
}

}  // namespace Tarvex3
