#pragma once
// The chip coupling graph: physical qubits as numbered nodes, couplers as undirected
// edges, with the tables routing and layout read (hop distances, adjacency lists, the
// largest connected component) and a time-bounded subgraph match for layouts.
#include <bitset>
#include <chrono>
#include <climits>
#include <cstddef>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Tarvex3 {

/// Node numbers of a chip graph run from 0 to kMaxChipNode. The tables are indexed by
/// node number (the distance table alone has (largest + 1)^2 entries), so one stray
/// large number would allocate gigabytes; larger numbers are refused.
inline constexpr int kMaxChipNode = 1023;
/// Distance between nodes without a path.
inline constexpr int kNoPath = INT_MAX;

/// State of one subgraph-match search.
struct MatchState {
  std::vector<int> mapping;  // pattern node -> chip node, -1 while unmatched
  std::bitset<2048> used;    // chip nodes taken
};

class DAG {
 public:
  DAG() = default;
  /// Copies the edges and collects their ends as nodes. Every edge is exactly two
  /// distinct node numbers in 0 .. kMaxChipNode; anything else is refused with
  /// std::invalid_argument before the graph changes. Every entry that takes a coupling
  /// map builds this graph from it first.
  explicit DAG(const std::vector<std::vector<int>>& edges);

  /// All-pairs hop distances (kNoPath where there is none; 0 on the diagonal).
  void dijkstra();
  /// One adjacency list per number 0 .. largest node: each neighbour once, ascending,
  /// however often and in whichever direction and order `edges` lists a coupler.
  void generate_adj_mat();
  /// The largest connected component of adj_mat, in depth-first visiting order.
  void largest_connected_component();

  /// A placement of the pattern (entry i: neighbours of pattern node i) with every
  /// pattern edge on a chip edge; empty when there is none or the 2 ms budget ran out.
  std::optional<std::unordered_map<int, int>> vf2_subgraph_isomorphism(const std::vector<std::set<int>>& pattern);
  std::optional<std::unordered_map<int, int>> vf2_match(const std::vector<std::set<int>>& pattern, MatchState& state,
                                                        int depth);
  bool is_feasible(int p, int c, const std::vector<std::set<int>>& pattern, const MatchState& state) const;

  std::vector<std::vector<int>> adj_mat;
  std::set<int> node_set;
  std::vector<std::vector<int>> edges;  // as the caller listed them
  std::vector<std::vector<int>> dist;
  std::vector<size_t> largest_component;
  // A steady clock: a wall-clock step backwards must not unbound the search.
  std::chrono::steady_clock::time_point vf2_start_time;
};

/// The nodes reachable from `root` over adj_mat in breadth-first order, `root` first;
/// nodes already marked in `seen` are passed over, the ones visited are marked.
std::vector<size_t> breadth_first(const DAG& chip, size_t root, std::vector<char>& seen);

}  // namespace Tarvex3
