#include "Transpiler/ChipGraph.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

namespace Tarvex3 {

namespace {
std::string edge_text(const std::vector<int>& e) {
  std::string s = "[";
  for (size_t i = 0; i < e.size(); ++i) s += (i ? ", " : "") + std::to_string(e[i]);
  return s + "]";
}
}  // namespace

DAG::DAG(const std::vector<std::vector<int>>& topology) {
  for (const auto& e : topology) {
    // An edge of three or more numbers is no coupler: taking two of them would build
    // another chip than the one the caller described.
    if (e.size() != 2)
      throw std::invalid_argument("chip topology: edge " + edge_text(e) + " needs exactly two node numbers.");
    for (int k = 0; k < 2; ++k)
      if (e[k] < 0 || e[k] > kMaxChipNode)
        throw std::invalid_argument("chip topology: node " + std::to_string(e[k]) + " of edge " + edge_text(e) +
                                    " is outside 0.." + std::to_string(kMaxChipNode) + ".");
    if (e[0] == e[1]) throw std::invalid_argument("chip topology: edge " + edge_text(e) + " joins a node to itself.");
  }
  edges = topology;
  for (const auto& e : edges) {
    node_set.insert(e[0]);
    node_set.insert(e[1]);
  }
}

// Each neighbour once, in ascending order: a chip listed with each coupler once, both ways
// or repeated, in any order, gets the same lists, and so the same layouts and routing
// (the search's tie-breaks and the component's visiting order follow these lists).
void DAG::generate_adj_mat() {
  if (node_set.empty()) return;
  adj_mat.assign(static_cast<size_t>(*node_set.rbegin()) + 1, {});
  for (const auto& e : edges) {
    adj_mat[e[0]].push_back(e[1]);
    adj_mat[e[1]].push_back(e[0]);
  }
  for (auto& list : adj_mat) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

// Unit weights: a breadth-first search per source gives the same table as Dijkstra's
// algorithm in O(n (n + e)) instead of O(n^3).
void DAG::dijkstra() {
  if (node_set.empty()) return;
  const size_t n = static_cast<size_t>(*node_set.rbegin()) + 1;
  std::vector<std::vector<int>> neighbours(n);
  for (const auto& e : edges) {
    neighbours[e[0]].push_back(e[1]);
    neighbours[e[1]].push_back(e[0]);
  }
  dist.assign(n, std::vector<int>(n, kNoPath));
  std::vector<int> queue(n);
  for (size_t s = 0; s < n; ++s) {
    std::vector<int>& d = dist[s];
    d[s] = 0;
    size_t head = 0, tail = 0;
    queue[tail++] = static_cast<int>(s);
    while (head < tail) {
      const int t = queue[head++];
      for (int j : neighbours[t])
        if (d[j] == kNoPath) {
          d[j] = d[t] + 1;
          queue[tail++] = j;
        }
    }
  }
}

void DAG::largest_connected_component() {
  if (adj_mat.empty()) return;
  const size_t n = adj_mat.size();
  std::vector<bool> visited(n, false);
  std::vector<size_t> best, comp;
  // Iterative depth-first search with the recursive visiting order: a node is recorded
  // when first reached, then its unvisited neighbours in list order.
  std::vector<std::pair<size_t, size_t>> stack;  // (node, next neighbour position)
  for (size_t i = 0; i < n; ++i) {
    if (visited[i]) continue;
    comp.clear();
    visited[i] = true;
    comp.push_back(i);
    stack.emplace_back(i, 0);
    while (!stack.empty()) {
      auto& [v, pos] = stack.back();
      if (pos == adj_mat[v].size()) {
        stack.pop_back();
        continue;
      }
      const size_t w = static_cast<size_t>(adj_mat[v][pos++]);
      if (visited[w]) continue;
      visited[w] = true;
      comp.push_back(w);
      stack.emplace_back(w, 0);
    }
    if (comp.size() > best.size()) best = comp;
  }
  largest_component = std::move(best);
}

namespace {

// Whether a graph given as neighbour lists can be coloured in two colours with every edge
// joining the two; `edge(p, q)` says which listed neighbours count as edges.
template <class Lists, class Edge>
bool two_colourable(const Lists& lists, Edge&& edge) {
  std::vector<signed char> colour(lists.size(), -1);
  std::vector<size_t> queue;
  for (size_t root = 0; root < lists.size(); ++root) {
    if (colour[root] != -1) continue;
    colour[root] = 0;
    queue.assign(1, root);
    for (size_t k = 0; k < queue.size(); ++k) {
      const size_t p = queue[k];
      for (int q : lists[p]) {
        if (!edge(p, q)) continue;
        const size_t w = static_cast<size_t>(q);
        if (colour[w] == -1) {
          colour[w] = static_cast<signed char>(1 - colour[p]);
          queue.push_back(w);
        } else if (colour[w] == colour[p]) {
          return false;
        }
      }
    }
  }
  return true;
}

// Tests that no placement can pass, so that the search need not spend its budget to find
// none: a pattern node needs its own number among the first `numbers`, with at least as
// many chip neighbours as it has neighbours (so the degrees, largest first, must each fit
// the chip's), and a chip whose nodes split into two sides with every coupler across (a
// grid, a heavy-hex lattice) holds no odd cycle of pattern edges.
bool no_placement(const std::vector<std::vector<int>>& adj, size_t numbers, const std::vector<std::set<int>>& pattern) {
  if (pattern.size() > numbers) return true;
  std::vector<size_t> need, have;
  for (const auto& n : pattern)
    if (!n.empty()) need.push_back(n.size());
  for (size_t c = 0; c < numbers; ++c)
    if (!adj[c].empty()) have.push_back(adj[c].size());
  if (need.size() > have.size()) return true;
  std::sort(need.begin(), need.end(), std::greater<>());
  std::sort(have.begin(), have.end(), std::greater<>());
  for (size_t k = 0; k < need.size(); ++k)
    if (need[k] > have[k]) return true;
  // The search checks an edge to a matched neighbour only: one to a number outside the
  // pattern, or to the node itself, constrains nothing.
  const auto pattern_edge = [&](size_t p, int q) {
    return q >= 0 && static_cast<size_t>(q) < pattern.size() && static_cast<size_t>(q) != p;
  };
  return two_colourable(adj, [](size_t, int) { return true; }) && !two_colourable(pattern, pattern_edge);
}

}  // namespace

std::optional<std::unordered_map<int, int>> DAG::vf2_subgraph_isomorphism(const std::vector<std::set<int>>& pattern) {
  if (!pattern.empty() && !adj_mat.empty() &&
      no_placement(adj_mat, std::min(adj_mat.size(), MatchState{}.used.size()), pattern))
    return std::nullopt;
  MatchState state;
  state.mapping.assign(pattern.size(), -1);
  vf2_steps = 0;
  return vf2_match(pattern, state, 0);
}

std::optional<std::unordered_map<int, int>> DAG::vf2_match(const std::vector<std::set<int>>& pattern,
                                                           MatchState& state, int depth) {
  // Node numbers are capped below the bitset's size, so used.set never throws.
  const int limit = static_cast<int>(std::min(adj_mat.size(), state.used.size()));
  // A node without neighbours fits any free number: searching over it would only repeat
  // the search of the others once per number.
  size_t p = 0;
  while (p < pattern.size() && (state.mapping[p] != -1 || pattern[p].empty())) ++p;
  if (p == pattern.size()) {
    MatchState done = state;
    std::vector<int> untied;
    for (size_t i = 0; i < pattern.size(); ++i)
      if (done.mapping[i] == -1) untied.push_back(static_cast<int>(i));
    const auto free = [&](int c) { return !done.used.test(static_cast<size_t>(c)); };
    const auto take = [&](int q, int c) {
      done.mapping[static_cast<size_t>(q)] = c;
      done.used.set(static_cast<size_t>(c));
    };
    if (!place_untied(untied, limit, free, take).empty()) return std::nullopt;
    std::unordered_map<int, int> out;
    for (size_t i = 0; i < pattern.size(); ++i) out[static_cast<int>(i)] = done.mapping[i];
    return out;
  }
  const int node = static_cast<int>(p);
  // Its own number first, then the others ascending.
  for (int k = -1; k < limit; ++k) {
    const int c = k < 0 ? node : k;
    if ((k >= 0 && k == node) || c >= limit) continue;
    // Out of steps, every level unwinds without a match.
    if (vf2_steps >= vf2_step_limit) return std::nullopt;
    ++vf2_steps;
    if (state.used.test(static_cast<size_t>(c)) || !is_feasible(node, c, pattern, state)) continue;
    state.mapping[p] = c;
    state.used.set(static_cast<size_t>(c));
    if (auto found = vf2_match(pattern, state, depth + 1)) return found;
    state.mapping[p] = -1;
    state.used.reset(static_cast<size_t>(c));
  }
  return std::nullopt;
}

bool DAG::is_feasible(int p, int c, const std::vector<std::set<int>>& pattern, const MatchState& state) const {
  const auto& chip_neighbours = adj_mat[c];
  if (pattern[p].size() > chip_neighbours.size()) return false;
  for (int q : pattern[p]) {
    if (q < 0 || static_cast<size_t>(q) >= state.mapping.size()) continue;
    const int mapped = state.mapping[q];
    if (mapped != -1 && std::find(chip_neighbours.begin(), chip_neighbours.end(), mapped) == chip_neighbours.end())
      return false;
  }
  return true;
}

std::vector<int> place_untied_on_chip(const DAG& chip, const std::vector<int>& qubits,
                                      std::unordered_map<int, int>& layout) {
  if (chip.node_set.empty()) return qubits;
  const int end = *chip.node_set.rbegin() + 1;
  std::vector<char> taken(static_cast<size_t>(end), 0);
  for (const auto& [q, v] : layout)
    if (v >= 0 && v < end) taken[static_cast<size_t>(v)] = 1;
  const auto free = [&](int c) { return !taken[static_cast<size_t>(c)] && chip.node_set.count(c); };
  const auto take = [&](int q, int c) {
    layout[q] = c;
    taken[static_cast<size_t>(c)] = 1;
  };
  return place_untied(qubits, end, free, take);
}

std::vector<size_t> breadth_first(const DAG& chip, size_t root, std::vector<char>& seen) {
  if (seen.size() < chip.adj_mat.size()) seen.resize(chip.adj_mat.size(), 0);
  std::vector<size_t> order = {root};
  seen[root] = 1;
  for (size_t k = 0; k < order.size(); ++k)
    for (int n : chip.adj_mat[order[k]])
      if (!seen[static_cast<size_t>(n)]) {
        seen[static_cast<size_t>(n)] = 1;
        order.push_back(static_cast<size_t>(n));
      }
  return order;
}

}  // namespace Tarvex3
