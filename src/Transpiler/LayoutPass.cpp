#include "Transpiler/LayoutPass.h"

#include <algorithm>

#include "Transpiler/RoutingPass.h"

namespace Tarvex3 {

namespace {
// The chip node set as adjacency lists of the chip graph hold them.
std::vector<std::pair<int, int>> couplers_of(const DAG& chip) {
  std::vector<std::pair<int, int>> out;
  for (size_t v = 0; v < chip.adj_mat.size(); ++v)
    for (int w : chip.adj_mat[v]) out.emplace_back(static_cast<int>(v), w);
  return out;
}

int distance(const DAG& chip, int a, int b) {
  if (a < 0 || b < 0 || static_cast<size_t>(a) >= chip.dist.size() || static_cast<size_t>(b) >= chip.dist[a].size())
    return kNoPath;
  return chip.dist[a][b];
}
}  // namespace

namespace {
// The interaction graph over the qubit numbers up to the largest used one; none when the
// circuit has no two-qubit gate, empty when it uses more numbers than `chip` has (every
// number is a pattern node needing its own chip number, so no placement exists).
std::optional<InteractionGraph> interaction_graph(const QCircuit& whole, const DAG& chip) {
  const std::vector<QGate> pairs = whole.gate_operations(true);
  const std::vector<size_t> qubits = whole.qubits();
  if (pairs.empty()) return std::nullopt;
  const size_t n = qubits.empty() ? 0 : *std::max_element(qubits.begin(), qubits.end()) + 1;
  if (n > chip.adj_mat.size()) return InteractionGraph{};
  InteractionGraph graph(n);
  for (const QGate& g : pairs) {
    const std::vector<size_t> q = g.qubits();
    graph[q[0]].insert(static_cast<int>(q[1]));
    graph[q[1]].insert(static_cast<int>(q[0]));
  }
  return graph;
}
}  // namespace

std::unordered_map<int, int> SabrePreLayout::run(DAGQCircuit& circuit) {
  const std::optional<InteractionGraph> graph = interaction_graph(circuit.circuit(), chip_graph);
  return graph ? place(*graph) : std::unordered_map<int, int>{};
}

std::unordered_map<int, int> SabrePreLayout::place(const InteractionGraph& graph) {
  if (graph.empty() || max_distance <= 0) return {};
  if (auto found = chip_graph.vf2_subgraph_isomorphism(graph)) return *found;
  for (long d = 2; d <= max_distance; d *= 2) {
    DAG wide = add_extra_edges(static_cast<int>(d));
    if (auto found = wide.vf2_subgraph_isomorphism(graph))
      return minimize ? minimize_extra_edges(graph, *found) : *found;
  }
  return {};
}

DAG SabrePreLayout::add_extra_edges(int d) const {
  DAG out;
  if (chip_graph.node_set.empty()) return out;
  out.adj_mat.assign(static_cast<size_t>(*chip_graph.node_set.rbegin()) + 1, {});
  const size_t rows = chip_graph.dist.size();
  for (size_t e = 0; e < rows; ++e)
    for (size_t i = e + 1; i < rows && i < chip_graph.dist[e].size(); ++i)
      if (chip_graph.dist[e][i] <= d && e < out.adj_mat.size() && i < out.adj_mat.size()) {
        out.adj_mat[e].push_back(static_cast<int>(i));
        out.adj_mat[i].push_back(static_cast<int>(e));
      }
  return out;
}

std::set<std::pair<int, int>> SabrePreLayout::get_extra_edges_used(const InteractionGraph& graph,
                                                                   const std::unordered_map<int, int>& layout) const {
  std::set<std::pair<int, int>> out;
  for (size_t i = 0; i < graph.size(); ++i)
    for (int e : graph[i]) {
      auto a = layout.find(static_cast<int>(i)), b = layout.find(e);
      if (a == layout.end() || b == layout.end()) continue;
      if (distance(chip_graph, a->second, b->second) >= 2)
        out.emplace(std::min(static_cast<int>(i), e), std::max(static_cast<int>(i), e));
    }
  return out;
}

std::optional<std::unordered_map<int, int>> SabrePreLayout::find_layout(
    const InteractionGraph& graph, const std::vector<std::pair<int, int>>& base_edges,
    const std::set<std::pair<int, int>>& first, const std::set<std::pair<int, int>>& second) const {
  std::vector<std::vector<int>> edges;
  edges.reserve(base_edges.size() + first.size() + second.size());
  for (const auto& [a, b] : base_edges) edges.push_back({a, b});
  for (const auto& [a, b] : first) edges.push_back({a, b});
  for (const auto& [a, b] : second) edges.push_back({a, b});
  DAG chip(edges);
  chip.generate_adj_mat();
  return chip.vf2_subgraph_isomorphism(graph);
}

std::unordered_map<int, int> SabrePreLayout::minimize_extra_edges(const InteractionGraph& graph,
                                                                  const std::unordered_map<int, int>& layout) const {
  // The extra couplers the given placement needs, as chip node pairs.
  std::set<std::pair<int, int>> untested;
  for (const auto& [a, b] : get_extra_edges_used(graph, layout)) {
    const int x = layout.at(a), y = layout.at(b);
    untested.emplace(std::min(x, y), std::max(x, y));
  }
  const std::vector<std::pair<int, int>> base = couplers_of(chip_graph);
  std::set<std::pair<int, int>> needed;
  std::unordered_map<int, int> best = layout;
  const std::set<std::pair<int, int>> all = untested;
  for (const auto& edge : all) {
    untested.erase(edge);
    if (auto found = find_layout(graph, base, needed, untested))
      best = *found;  // placed without this edge: leave it out
    else
      needed.insert(edge);
  }
  return best;
}

void LayoutPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const {
  // A routed circuit's gates act on chip nodes already: placing them again would
  // move qubits the mapping has placed.
  if (!circuit.m_mapping.empty() || circuit.m_routed || param.chip_graph.node_set.empty()) return;
  const DAG& chip = param.chip_graph;
  const QCircuit& whole = circuit.circuit();
  const std::optional<InteractionGraph> paired = interaction_graph(whole, chip);
  const InteractionGraph graph = paired.value_or(InteractionGraph{});
  std::unordered_map<int, int> layout;
  if (paired) {
    SabrePreLayout pre{chip, 1, false, {}};
    pre.layout = pre.place(graph);
    if (pre.layout.empty()) return;  // routing places the qubits
    for (const auto& [q, v] : pre.layout)
      if (!graph[static_cast<size_t>(q)].empty()) layout.emplace(q, v);
  }
  // Qubits no two-qubit gate ties to cost the same on any node: each keeps its number
  // where that is a free chip node, the others take the lowest free nodes, so the program
  // grows no wider than it must. Then the numbers the circuit does not use, as far as
  // nodes last.
  std::vector<int> untied, unused;
  std::vector<char> used(chip.adj_mat.size(), 0);
  std::vector<size_t> qubits = whole.qubits();
  std::sort(qubits.begin(), qubits.end());
  for (size_t q : qubits) {
    if (q > kMaxRoutedQubit) return;  // routing refuses such a number
    if (q < used.size()) used[q] = 1;
    if (q >= graph.size() || graph[q].empty()) untied.push_back(static_cast<int>(q));
  }
  if (!place_untied_on_chip(chip, untied, layout).empty()) return;
  const size_t numbers = graph.empty() ? 0 : std::min(graph.size(), used.size());
  for (size_t q = 0; q < numbers; ++q)
    if (!used[q]) unused.push_back(static_cast<int>(q));
  place_untied_on_chip(chip, unused, layout);
  circuit.m_layout_found = true;
  circuit.m_mapping = std::move(layout);
}

DAGQCircuit LayoutPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  return dag_from_qcircuit(circuit);
}

}  // namespace Tarvex3
