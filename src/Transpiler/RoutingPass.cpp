// The routing pass: rewrites a circuit so that every two-qubit gate acts on coupled chip
// qubits. A circuit the layout pass placed exactly is only relabelled; from a caller's
// mapping one swap search routes it (SabreSearch.cpp, CommutingSearch.cpp); otherwise the
// search over starting layouts chooses where it starts (StartingLayoutSearch.cpp).
#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <stdexcept>
#include <unordered_set>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "RoutingSearch.h"
#include "Transpiler/DiagonalCore.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

QGate remap_qgate(const QGate& gate, const std::vector<int>& mapping) {
  QGate out(gate);
  auto relabel = [&](std::vector<size_t>& qubits) {
    for (size_t& q : qubits) {
      if (q >= mapping.size()) continue;
      if (mapping[q] < 0)
        throw std::invalid_argument(fmt::format("remap_qgate: qubit {} of gate {} has no mapping.", q, gate.name()));
      q = static_cast<size_t>(mapping[q]);
    }
  };
  relabel(out.m_targets);
  relabel(out.m_controls);
  return out;
}

void refuse_qubits_beyond_chip(size_t qubits, size_t nodes) {
  throw ArgumentError(fmt::format(
      "Your circuit contains {0} qubits that exceed the topology's range {1}: routing by search keeps a program "
      "within one connected part of the chip, and the largest has {1} nodes",
      qubits, nodes));
}

void require_routing_method(const std::string& method) {
  if (method != "default" && method != "decay" && method != "lookahead")
    throw std::invalid_argument(fmt::format(
        "RoutingPass: unknown routing method \"{}\"; the routing methods are \"default\", \"decay\" and "
        "\"lookahead\"",
        method));
}

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(kRoutingCircuitFormDeprecated);
}

void RoutingPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const { route(circuit, param); }

namespace {

void check_mapping_key(int k) {
  if (k < 0 || static_cast<size_t>(k) > kMaxRoutedQubit)
    throw std::invalid_argument(fmt::format("RoutingPass: mapping key {} is not a qubit number.", k));
}

// Routing moves one or two qubits per gate, controls counted; barriers are dropped. A
// wider gate is refused wherever it stands: an exact layout, found from the two-qubit
// gates alone, says nothing about it either.
void refuse_unroutable(const QGate& g) {
  const size_t n = g.qubits_num();
  if (g.gate_type() == GateType::BARRIER || n == 1 || n == 2) return;
  throw ArgumentError(
      fmt::format("You must send single/double quantum gates into this pass: RoutingPass got {} on {} qubits{}",
                  gate_text(g), n, n > 2 ? "; InitPass before it unrolls such gates" : ""));
}

// Whether every qubit of the gates stands on a chip node (`node_of`, -1 for none) and
// every two-qubit gate on a coupler.
template <class NodeOf>
bool on_couplers(const std::vector<QGate>& gates, const DAG& chip, NodeOf&& node_of) {
  for (const QGate& g : gates) {
    const std::vector<size_t> qubits = g.qubits();
    for (size_t q : qubits)
      if (!chip.node_set.count(node_of(q))) return false;
    if (g.gate_type() != GateType::BARRIER && qubits.size() == 2 &&
        chip.dist[node_of(qubits[0])][node_of(qubits[1])] != 1)
      return false;
  }
  return true;
}

// Whether a layout the layout pass found still places the gates as they now stand.
bool fits_layout(const std::vector<QGate>& gates, const std::unordered_map<int, int>& layout, const DAG& chip) {
  return on_couplers(gates, chip, [&](size_t q) {
    const auto it = q > kMaxRoutedQubit ? layout.end() : layout.find(static_cast<int>(q));
    return it == layout.end() ? -1 : it->second;
  });
}

// The gates with every qubit renamed by the mapping (logical to physical).
DAGQCircuit relabelled(const std::vector<QGate>& gates, const std::unordered_map<int, int>& mapping) {
  std::vector<int> table(mapping.size(), -1);
  for (const auto& [k, v] : mapping) {
    check_mapping_key(k);
    if (static_cast<size_t>(k) >= table.size()) table.resize(static_cast<size_t>(k) + 1, -1);
    table[k] = v;
  }
  DAGQCircuit out;
  for (const QGate& g : gates) out.add_vertex(remap_qgate(g, table));
  return out;
}

// A caller's mapping: every used qubit on its own chip node, and the two qubits of every
// two-qubit gate in one component (SWAPs never leave a component).
void check_caller_mapping(const std::unordered_map<int, int>& mapping, const std::vector<size_t>& used,
                          const std::vector<std::vector<size_t>>& q2, const DAG& chip) {
  std::unordered_map<int, int> owner;
  for (const auto& [k, v] : mapping) {
    check_mapping_key(k);
    if (!chip.node_set.count(v))
      throw std::invalid_argument(fmt::format("RoutingPass: qubit {} is mapped to {}, which is no chip node.", k, v));
    if (!owner.emplace(v, k).second)
      throw std::invalid_argument(
          fmt::format("RoutingPass: qubits {} and {} are both mapped to chip node {}.", owner[v], k, v));
  }
  for (size_t q : used)
    if (!mapping.count(static_cast<int>(q)))
      throw std::invalid_argument(fmt::format("RoutingPass: used qubit {} is missing from the mapping.", q));
  for (const auto& r : q2) {
    const int a = mapping.at(static_cast<int>(r[0])), b = mapping.at(static_cast<int>(r[1]));
    if (chip.dist[a][b] == kNoPath)
      throw std::invalid_argument(fmt::format(
          "RoutingPass: qubits {} and {} share a gate but are mapped to chip nodes {} and {}, which no path joins.",
          r[0], r[1], a, b));
  }
}

// The weighted search lets gates that commute run in either order. A two-qubit block
// (level 2 consolidates each run of gates on one pair into an oracle before routing)
// commutes with its neighbours through its interaction only, whatever one-qubit gates it
// absorbed: so a block whose interaction is a single term is routed as its one-qubit
// factors around a diagonal core, which the search sees commute like an RZZ.
std::vector<QGate> with_diagonal_cores(std::vector<QGate> gates) {
  std::vector<QGate> out;
  out.reserve(gates.size());
  for (QGate& g : gates) {
    poll_interrupt_sparsely();
    const auto& t = g.targets_ref();
    if (g.gate_type() != GateType::ORACLE || t.size() != 2 || !g.controls_ref().empty() ||
        g.oracle_matrix().isDiagonal(0.0)) {
      out.push_back(std::move(g));
      continue;
    }
    // The full matrix (dagger applied) has bit 0 on the smaller qubit.
    const std::optional<DiagonalCore> split = diagonal_core(g.matrix(true));
    if (!split) {
      out.push_back(std::move(g));
      continue;
    }
    const std::array<size_t, 2> q = {std::min(t[0], t[1]), std::max(t[0], t[1])};
    for (int k = 0; k < 2; ++k)
      if (!split->before[k].isIdentity(0.0)) out.push_back(u4_gate_from_unitary(q[k], split->before[k]));
    out.push_back(QOracle({q[0], q[1]}, Eigen::Matrix4cd(split->core.asDiagonal())));
    for (int k = 0; k < 2; ++k)
      if (!split->after[k].isIdentity(0.0)) out.push_back(u4_gate_from_unitary(q[k], split->after[k]));
  }
  return out;
}

}  // namespace

RoutingPass::RoutingInputs RoutingPass::routing_inputs(std::vector<QGate> gates, const DAG& chip) const {
  RoutingInputs in;
  {
    std::unordered_set<size_t> seen;
    for (const QGate& g : gates) {
      poll_interrupt_sparsely();
      for (size_t q : g.qubits())
        if (seen.insert(q).second) in.used.push_back(q);
    }
  }
  if (in.used.size() > chip.largest_component.size())
    refuse_qubits_beyond_chip(in.used.size(), chip.largest_component.size());
  for (size_t q : in.used)
    if (q > kMaxRoutedQubit)
      throw std::invalid_argument(
          fmt::format("RoutingPass: qubit {} is above the largest routable qubit number {}.", q, kMaxRoutedQubit));
  for (int n : chip.node_set)
    if (std::find(in.used.begin(), in.used.end(), static_cast<size_t>(n)) == in.used.end()) in.spare.push_back(n);

  in.reversed.reserve(gates.size());
  for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
    poll_interrupt_sparsely();
    in.reversed.push_back(*it);
  }
  std::sort(in.used.begin(), in.used.end());
  const size_t n = gates.size();
  in.forward_qubits.resize(n);
  in.backward_qubits.resize(n);
  auto describe = [&](const QGate& g, size_t i, std::vector<std::vector<size_t>>& qubit_lists,
                      std::vector<std::vector<size_t>>& q2, bool forward) {
    refuse_unroutable(g);
    if (g.gate_type() == GateType::BARRIER) return;
    if (g.qubits_num() == 2) {
      const std::vector<size_t> q = g.qubits();
      if (q[0] == q[1])
        throw std::invalid_argument(fmt::format("RoutingPass: gate {} acts twice on qubit {}.", g.name(), q[0]));
      qubit_lists[i] = {q[0], q[1]};
      q2.push_back({q[0], q[1], i});
    } else {
      qubit_lists[i] = {g.targets_ref().empty() ? g.controls_ref()[0] : g.targets_ref()[0]};
      if (forward) in.single_gates.insert(i);
    }
  };
  // Forward first, so that a refusal names the first gate routing cannot take.
  for (size_t i = 0; i < n; ++i) {
    poll_interrupt_sparsely();
    describe(gates[i], i, in.forward_qubits, in.forward_q2, true);
  }
  for (size_t i = 0; i < n; ++i) {
    poll_interrupt_sparsely();
    describe(in.reversed[i], i, in.backward_qubits, in.backward_q2, false);
  }
  {
    std::vector<char> paired(in.used.empty() ? 0 : in.used.back() + 1, 0);
    for (const auto& r : in.forward_q2) paired[r[0]] = paired[r[1]] = 1;
    for (size_t q : in.used)
      if (paired[q])
        in.tied.push_back(q);
      else
        in.untied.push_back(static_cast<int>(q));
  }
  in.forward_queues = get_q2_gates_layers_list(in.forward_q2);
  in.backward_queues = get_q2_gates_layers_list(in.backward_q2);
  in.forward_traits = routing::gate_traits(gates, in.forward_qubits);
  in.backward_traits.assign(in.forward_traits.rbegin(), in.forward_traits.rend());
  in.forward_groups = routing::commuting_groups(in.forward_traits, in.forward_qubits, false);
  in.backward_groups = routing::commuting_groups(in.backward_traits, in.backward_qubits, false);
  in.forward_in_order = routing::commuting_groups(in.forward_traits, in.forward_qubits, true);
  in.backward_in_order = routing::commuting_groups(in.backward_traits, in.backward_qubits, true);
  in.distances = routing::FlatDistances(chip.dist);
  in.gates = std::move(gates);
  return in;
}

// A starting layout serves the gates it starts: once the search has run a thousand or so
// two-qubit gates, where the qubits started no longer tells where they are. So the forward
// and backward sweeps that refine a starting layout read only the program's opening gates,
// and their cost stops growing with the program.
std::shared_ptr<const RoutingPass::RoutingInputs> RoutingPass::head_inputs(const RoutingInputs& in,
                                                                          const DAG& chip) const {
  size_t pairs = 0, cut = 0;
  while (cut < in.gates.size() && pairs < kRefinedPairs) pairs += in.forward_qubits[cut++].size() == 2;
  if (cut == in.gates.size()) return nullptr;
  return std::make_shared<const RoutingInputs>(
      routing_inputs(std::vector<QGate>(in.gates.begin(), in.gates.begin() + static_cast<long>(cut)), chip));
}

std::unordered_map<int, int> RoutingPass::search(DAGQCircuit& circuit, std::unordered_map<int, int> mapping,
                                                const TranspilationParameter& param) const {
  const DAG& chip = param.chip_graph;
  std::vector<QGate> gates = circuit.gate_list();
  if (param.routing_method == "decay") gates = with_diagonal_cores(std::move(gates));
  RoutingInputs in = routing_inputs(std::move(gates), chip);
  if (mapping.empty()) {
    if (param.routing_method == "decay") in.head = head_inputs(in, chip);
    return search_layouts(in, chip, param.routing_method, circuit);
  }

  check_caller_mapping(mapping, in.used, in.forward_q2, chip);
  std::unordered_map<int, int> start = mapping;
  std::mt19937 unused;
  routing::complete_layout(chip, in.used, in.spare, start, unused);  // what the search starts from
  std::atomic<bool> never{false};
  DAGQCircuit routed = sabre_mapping(in.gates, in.forward_qubits, in.used, in.spare, in.forward_queues,
                                     in.single_gates, chip, mapping, never, param.routing_method, false);
  circuit = std::move(routed);
  circuit.m_mapping = std::move(mapping);
  return start;
}

std::unordered_map<int, int> RoutingPass::route(DAGQCircuit& circuit, const TranspilationParameter& param) const {
  require_routing_method(param.routing_method);
  const DAG& chip = param.chip_graph;
  if (skip || chip.node_set.empty()) return circuit.m_mapping;
  std::unordered_map<int, int> mapping = circuit.m_mapping;
  std::unordered_map<int, int> start;
  if (circuit.m_routed || (circuit.m_layout_found && !mapping.empty())) {
    const std::vector<QGate> gates = circuit.gate_list();
    for (const QGate& g : gates) refuse_unroutable(g);
    if (circuit.m_routed) {
      // Routed before: the gates stand on chip nodes. Only a pass since then that put a
      // pair off the couplers calls for SWAPs, searched from where the qubits stand.
      const auto here = [](size_t q) { return q > static_cast<size_t>(kMaxChipNode) ? -1 : static_cast<int>(q); };
      if (on_couplers(gates, chip, here)) return mapping;
      std::unordered_map<int, int> identity;
      for (const QGate& g : gates)
        for (size_t q : g.qubits()) identity[here(q)] = here(q);
      search(circuit, std::move(identity), param);
      std::unordered_map<int, int> end = mapping;  // where the new SWAPs take each qubit
      for (auto& [logical, node] : end)
        if (const auto it = circuit.m_mapping.find(node); it != circuit.m_mapping.end()) node = it->second;
      circuit.m_mapping = std::move(end);
      return mapping;
    }
    if (fits_layout(gates, mapping, chip)) {
      circuit = relabelled(gates, mapping);
      circuit.m_mapping = mapping;
      start = std::move(mapping);
    } else {
      // Found for gates that a pass since then changed (unrolling, say): the search
      // places the qubits instead.
      start = search(circuit, {}, param);
    }
  } else {
    start = search(circuit, std::move(mapping), param);
  }
  // Applied once: a later routing pass takes the gates as they then stand.
  circuit.m_routed = true;
  circuit.m_layout_found = false;
  return start;
}

}  // namespace Tarvex3
