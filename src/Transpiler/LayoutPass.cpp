#include "Transpiler/LayoutPass.h"

#include <algorithm>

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

std::unordered_map<int, int> SabrePreLayout::run(DAGQCircuit& circuit) {
  const QCircuit& whole = circuit.circuit();
  const std::vector<QGate> pairs = whole.gate_operations(true);
  const std::vector<size_t> qubits = whole.qubits();
  if (pairs.empty() || max_distance <= 0) return {};
  const size_t n = qubits.empty() ? 0 : *std::max_element(qubits.begin(), qubits.end()) + 1;
  // Every number below n is a pattern node needing its own chip number: with more
  // pattern nodes than chip numbers no placement exists (and the graph is not built).
  if (n > chip_graph.adj_mat.size()) return {};
  InteractionGraph graph(n);
  for (const QGate& g : pairs) {
    const std::vector<size_t> q = g.qubits();
    graph[q[0]].insert(static_cast<int>(q[1]));
    graph[q[1]].insert(static_cast<int>(q[0]));
  }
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
  SabrePreLayout pre{param.chip_graph, 1, false, {}};
  pre.layout = pre.run(circuit);
  std::unordered_map<int, int>& layout = pre.layout;

  // A qubit without two-qubit gates matches any free number, which need not be a chip
  // node: move such qubits onto unused chip nodes. Numbers the circuit does not use at
  // all are dropped when nodes run short; a used qubit that finds no node means no layout.
  if (!layout.empty()) {
    const auto& nodes = param.chip_graph.node_set;
    std::set<int> taken;
    for (const auto& [q, v] : layout)
      if (nodes.count(v)) taken.insert(v);
    std::set<int> used;
    for (size_t q : circuit.circuit().qubits()) used.insert(static_cast<int>(q));
    std::vector<int> strays;
    for (const auto& [q, v] : layout)
      if (!nodes.count(v)) strays.push_back(q);
    std::sort(strays.begin(), strays.end(), [&](int a, int b) {
      return std::make_pair(!used.count(a), a) < std::make_pair(!used.count(b), b);
    });
    auto free = nodes.begin();
    for (int q : strays) {
      while (free != nodes.end() && taken.count(*free)) ++free;
      if (free != nodes.end()) {
        layout[q] = *free;
        taken.insert(*free);
      } else if (used.count(q)) {
        layout.clear();
        break;
      } else {
        layout.erase(q);
      }
    }
  }
  if (!layout.empty()) circuit.m_layout_found = true;
  circuit.m_mapping = layout;
}

DAGQCircuit LayoutPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  return dag_from_qcircuit(circuit);
}

}  // namespace Tarvex3
