#include "Transpiler/MeasuredEnds.h"

#include <algorithm>
#include <list>
#include <numeric>

#include "Core/Utilities/Interrupt.h"
#include "Transpiler/RoutingPass.h"

namespace Tarvex3 {

namespace {

// The DAG's nodes replaced by `gates`, in order, without edges.
void refill(DAGQCircuit& dag, std::vector<QGate>&& gates) {
  dag.clear();
  dag.reserve_index(gates.size());
  for (QGate& g : gates) dag.add_vertex(std::move(g));
}

size_t qubit_span(const DAGQCircuit& dag) {
  size_t span = 0;
  for (const DAGNode& n : dag.node_list())
    for (size_t q : n.gate.qubits()) span = std::max(span, q + 1);
  return span;
}

}  // namespace

bool is_plain_swap(const QGate& g) {
  return g.gate_type() == GateType::SWAP && g.controls_ref().empty() && g.qubits_num() == 2;
}

bool is_diagonal_gate(const QGate& gate) {
  const GateType kind = gate.gate_type();
  if (!has_dense_matrix(kind) || is_projector(kind)) return false;
  const size_t n = gate.qubits_num();
  return (n == 1 || n == 2) && gate.matrix(true).isDiagonal(0.0);
}

bool relabel_swaps(DAGQCircuit& dag) {
  const std::list<DAGNode>& nodes = dag.node_list();
  if (std::none_of(nodes.begin(), nodes.end(), [](const DAGNode& n) { return is_plain_swap(n.gate); }))
    return false;
  // wire[q]: the qubit that holds what the program, at this point, has on qubit q.
  std::vector<int> wire(qubit_span(dag));
  std::iota(wire.begin(), wire.end(), 0);
  std::vector<QGate> out;
  out.reserve(nodes.size());
  for (const DAGNode& n : nodes) {
    poll_interrupt_sparsely();
    if (is_plain_swap(n.gate)) {
      const std::vector<size_t>& t = n.gate.targets_ref();
      std::swap(wire[t[0]], wire[t[1]]);
    } else {
      out.push_back(remap_qgate(n.gate, wire));
    }
  }
  refill(dag, std::move(out));
  return true;
}

bool drop_diagonals_before_measurements(DAGQCircuit& dag) {
  const std::list<DAGNode>& nodes = dag.node_list();
  // Walking back from the end: whether the next operation on each qubit is a measurement.
  std::vector<char> measured_next(qubit_span(dag), 0);
  std::vector<const DAGNode*> dropped;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    poll_interrupt_sparsely();
    const QGate& g = it->gate;
    const std::vector<size_t> qubits = g.qubits();
    if (g.gate_type() == GateType::MEASURE) {
      for (size_t q : qubits) measured_next[q] = 1;
      continue;
    }
    if (!qubits.empty() && std::all_of(qubits.begin(), qubits.end(), [&](size_t q) { return measured_next[q]; }) &&
        is_diagonal_gate(g)) {
      dropped.push_back(&*it);
      continue;
    }
    for (size_t q : qubits) measured_next[q] = 0;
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
