#pragma once
// The chip coupling graph: physical qubits as numbered nodes, couplers as undirected
// edges, with the tables routing and layout read (hop distances, adjacency lists, the
// largest connected component) and a step-bounded subgraph match for layouts.
#include <bitset>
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

/// Candidate pairs (pattern node, chip node) one subgraph-match search may examine before it
/// gives up. A count of steps rather than a span of time, so that a placement is found, or
/// not, alike on every machine, at any load and under sanitizers. About 2 ms of searching
/// on a current desktop core: sparse patterns that fit are found in a few thousand steps;
/// searches that run this long almost always find none, and routing places those qubits.
inline constexpr size_t kVf2StepLimit = 300000;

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
  /// pattern edge on a chip edge; empty when there is none or the search took
  /// vf2_step_limit steps without finding one. Each pattern node is tried on its own
  /// number first, so a pattern that already lies on chip edges keeps its numbering; nodes
  /// without neighbours are placed after the search, as place_untied places them.
  std::optional<std::unordered_map<int, int>> vf2_subgraph_isomorphism(const std::vector<std::set<int>>& pattern);
  std::optional<std::unordered_map<int, int>> vf2_match(const std::vector<std::set<int>>& pattern, MatchState& state,
                                                        int depth);
  bool is_feasible(int p, int c, const std::vector<std::set<int>>& pattern, const MatchState& state) const;

  std::vector<std::vector<int>> adj_mat;
  std::set<int> node_set;
  std::vector<std::vector<int>> edges;  // as the caller listed them
  std::vector<std::vector<int>> dist;
  std::vector<size_t> largest_component;
  size_t vf2_step_limit = kVf2StepLimit;
  // Steps the running (or last) search has taken; vf2_match examines candidates while
  // this is below the limit.
  size_t vf2_steps = 0;
};

/// Places qubits that no two-qubit gate ties to, which cost the same anywhere: each on its
/// own number where `free(number)` holds, then the others, in the order given, on the
/// lowest free numbers below `end`. `take(qubit, number)` records a placement and must
/// make `free(number)` false. Returns the qubits left without a number.
template <class Free, class Take>
std::vector<int> place_untied(const std::vector<int>& qubits, int end, Free&& free, Take&& take) {
  std::vector<int> rest, left;
  for (int q : qubits)
    if (q >= 0 && q < end && free(q))
      take(q, q);
    else
      rest.push_back(q);
  int next = 0;
  for (int q : rest) {
    while (next < end && !free(next)) ++next;
    if (next < end)
      take(q, next);
    else
      left.push_back(q);
  }
  return left;
}

/// place_untied onto the chip nodes that `layout` (logical qubit to node) leaves free,
/// adding the placements to it.
std::vector<int> place_untied_on_chip(const DAG& chip, const std::vector<int>& qubits,
                                      std::unordered_map<int, int>& layout);

/// The nodes reachable from `root` over adj_mat in breadth-first order, `root` first;
/// nodes already marked in `seen` are passed over, the ones visited are marked.
std::vector<size_t> breadth_first(const DAG& chip, size_t root, std::vector<char>& seen);

}  // namespace Tarvex3
