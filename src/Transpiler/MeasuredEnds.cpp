/*
 * Shortens a circuit held as a DAG: plain SWAPs become a renaming of the qubits in later gates,
 * and diagonal gates directly before measurements are removed. Both passes walk the node list,
 * copy out the gates to keep and hand them to refill, which leaves no edges, so these must be
 * built again after a true result. A false result means the DAG is unchanged.
 */
#include "Transpiler/MeasuredEnds.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

namespace {

// The DAG's nodes replaced by `gates`, in order, without edges.
void refill(DAGQCircuit& dag, std::vector<QGate>&& gates) {
  dag.clear();
  dag.reserve_index(gates.size());
  for (QGate& g : gates) dag.add_vertex(std::move(g));
}

}  // namespace

bool is_plain_swap(const QGate& g) {
  return g.gate_type() == GateType::SWAP && g.controls_ref().empty() && g.qubits_num() == 2;
}

bool is_diagonal_gate(const QGate& gate) {
  const GateType kind = gate.gate_type();
  // Projectors are not unitary, so removing one could change the outcome.
  if (!has_dense_matrix(kind) || is_projector(kind)) return false;
  const size_t n = gate.qubits_num();
  // The tolerance of zero accepts only off-diagonal entries that are exactly zero.
  return (n == 1 || n == 2) && gate.matrix(true).isDiagonal(0.0);
}

// The final renaming is not returned, so a qubit's state may end on another qubit; measurements
// are renamed too and follow it.
bool relabel_swaps(DAGQCircuit& dag) {
  const std::list<DAGNode>& nodes = dag.node_list();
  if (std::none_of(nodes.begin(), nodes.end(), [](const DAGNode& n) { return is_plain_swap(n.gate); }))
    return false;
  // wire[q]: the qubit that holds what the program, at this point, has on qubit q (q where
  // absent). Keyed, not indexed: qubit numbers may be far apart.
  std::unordered_map<size_t, size_t> wire;
  const auto wire_of = [&](size_t q) {
    const auto it = wire.find(q);
    return it == wire.end() ? q : it->second;
  };
  std::vector<QGate> out;
  out.reserve(nodes.size());
  for (const DAGNode& n : nodes) {
    poll_interrupt_sparsely();
    if (is_plain_swap(n.gate)) {
      const std::vector<size_t>& t = n.gate.targets_ref();
      // After SWAP(0, 1), wire maps 0 to 1 and 1 to 0, so a later H on 0 is emitted on 1.
      const size_t a = wire_of(t[0]);
      wire[t[0]] = wire_of(t[1]);
      wire[t[1]] = a;
      continue;
    }
    QGate& g = out.emplace_back(n.gate);
    for (size_t& q : g.m_targets) q = wire_of(q);
    for (size_t& q : g.m_controls) q = wire_of(q);
  }
  refill(dag, std::move(out));
  return true;
}

bool drop_diagonals_before_measurements(DAGQCircuit& dag) {
  const std::list<DAGNode>& nodes = dag.node_list();
  const auto is_measure = [](const DAGNode& n) { return n.gate.gate_type() == GateType::MEASURE; };
  if (std::none_of(nodes.begin(), nodes.end(), is_measure)) return false;
  // Walking back from the end: the qubits whose next operation is a measurement.
  std::unordered_set<size_t> measured_next;
  std::vector<const DAGNode*> dropped;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    poll_interrupt_sparsely();
    const QGate& g = it->gate;
    const std::vector<size_t> qubits = g.qubits();
    if (is_measure(*it)) {
      measured_next.insert(qubits.begin(), qubits.end());
      continue;
    }
    if (!qubits.empty() &&
        std::all_of(qubits.begin(), qubits.end(), [&](size_t q) { return measured_next.count(q) != 0; }) &&
        is_diagonal_gate(g)) {
      // The qubits stay in measured_next, so a run of diagonal gates goes as a whole. A CZ with
      // only one qubit measured next stays, and also keeps earlier gates on that qubit.
      dropped.push_back(&*it);
      continue;
    }
    for (size_t q : qubits) measured_next.erase(q);
  }
  if (dropped.empty()) return false;
  std::vector<QGate> kept;
  kept.reserve(nodes.size() - dropped.size());
  for (const DAGNode& n : nodes) {
    if (!dropped.empty() && dropped.back() == &n)
      dropped.pop_back();  // listed last to first
    else
      kept.push_back(n.gate);
  }
  refill(dag, std::move(kept));
  return true;
}

}  // namespace Tarvex3
