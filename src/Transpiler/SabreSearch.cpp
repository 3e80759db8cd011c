// The SABRE step: one swap search over a gate list from a given layout.
//
// The search keeps a front layer of two-qubit gates whose earlier two-qubit gates have
// all run. Every front gate on coupled physical qubits runs (after the one-qubit gates
// waiting for it); otherwise one SWAP next to a front qubit is chosen by a cost
// function. After as many SWAPs in a row as there are used qubits without any gate
// running, those SWAPs are undone and each front gate is walked together along a
// shortest path instead.
//
// The weighted method ("decay", optimisation level 2) hands the gates to the commuting
// search (CommutingSearch.cpp) instead.
#include <algorithm>
#include <functional>
#include <queue>
#include <random>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Interrupt.h"
#include "RoutingSearch.h"

namespace Tarvex3 {

namespace {
constexpr unsigned kEmptyLayoutSeed = 5489u;
}  // namespace

namespace routing {

bool weighs_distance(const std::string& method) { return method == "decay" || method == "lookahead"; }

std::vector<int> logical_to_physical(const std::unordered_map<int, int>& layout) {
  std::vector<int> l2p(layout.size(), -1);
  for (const auto& [k, v] : layout) {
    if (static_cast<size_t>(k) >= l2p.size()) l2p.resize(static_cast<size_t>(k) + 1, -1);
    l2p[k] = v;
  }
  return l2p;
}

void complete_layout(const DAG& chip, const std::vector<size_t>& used_qubits, const std::vector<size_t>& spare_nodes,
                     std::unordered_map<int, int>& layout, std::mt19937& engine) {
  if (layout.empty()) {
    std::vector<size_t> component = chip.largest_component;
    if (component.size() >= 2) std::shuffle(component.begin(), component.end(), engine);
    for (size_t k = 0; k < used_qubits.size() && k < component.size(); ++k)
      layout[static_cast<int>(used_qubits[k])] = static_cast<int>(component[k]);
  }
  // Routing completes a layout before every sweep: a flag per node instead of a hash set.
  std::vector<char> taken(routing::top_node(chip) + 1, 0);
  for (const auto& [k, v] : layout)
    if (v >= 0 && static_cast<size_t>(v) < taken.size()) taken[static_cast<size_t>(v)] = 1;
  size_t k = 0;
  for (int n : chip.node_set) {
    if (taken[static_cast<size_t>(n)]) continue;
    while (k < spare_nodes.size() && layout.count(static_cast<int>(spare_nodes[k]))) ++k;
    if (k == spare_nodes.size()) break;
    layout[static_cast<int>(spare_nodes[k++])] = n;
  }
}

BitOrder::BitOrder(const std::vector<QGate>& gates) {
  // Per bit, its last measurement so far and that one's qubit.
  std::unordered_map<double, std::pair<int, size_t>> last;
  std::vector<std::pair<int, int>> links;  // (earlier, later) into one bit
  for (size_t i = 0; i < gates.size(); ++i) {
    const QGate& g = gates[i];
    if (g.gate_type() != GateType::MEASURE || g.params_ref().empty() || g.targets_ref().empty()) continue;
    const size_t q = g.targets_ref()[0];
    const auto [at, fresh] = last.try_emplace(g.params_ref()[0], static_cast<int>(i), q);
    if (fresh) continue;
    links.emplace_back(at->second.first, static_cast<int>(i));
    m_binds = m_binds || at->second.second != q;
    at->second = {static_cast<int>(i), q};
  }
  if (!m_binds) return;
  m_earlier.assign(gates.size(), -1);
  m_later.assign(gates.size(), -1);
  m_ran.assign(gates.size(), 0);
  m_held.assign(gates.size(), 0);
  m_placed.assign(gates.size(), 0);
  for (const auto& [e, l] : links) {
    m_earlier[static_cast<size_t>(l)] = e;
    m_later[static_cast<size_t>(e)] = l;
  }
}

}  // namespace routing

using routing::FrontEntry;
using routing::weighs_distance;

// ------------------------------------------------------------- free helpers

std::vector<std::vector<size_t>> get_precessor_single_gates_map(const std::vector<std::vector<size_t>>& gate_qubits) {
  std::vector<std::vector<size_t>> result(gate_qubits.size());
  std::unordered_map<size_t, std::vector<size_t>> pending;
  pending.max_load_factor(1.0);
  auto flush = [&](size_t q, std::vector<size_t>& into) {
    auto it = pending.find(q);
    if (it == pending.end()) return;
    into.insert(into.end(), it->second.begin(), it->second.end());
    pending.erase(it);
  };
  for (size_t t = 0; t < gate_qubits.size(); ++t) {
    const auto& qs = gate_qubits[t];
    if (qs.size() == 1) {
      pending[qs[0]].push_back(t);
    } else if (qs.size() == 2) {
      flush(qs[0], result[t]);
      flush(qs[1], result[t]);
    }
  }
  return result;
}

std::vector<int> shortest_path(const std::vector<std::vector<int>>& matrix, int source, int target) {
  const int n = static_cast<int>(matrix.size());
  if (source < 0 || target < 0 || source >= n || target >= n) return {};
  std::vector<int> distance(n, kNoPath), pred(n, -1);
  distance[source] = 0;
  using Item = std::pair<int, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  heap.emplace(0, source);
  while (!heap.empty()) {
    const auto [d, node] = heap.top();
    heap.pop();
    if (d > distance[node]) continue;
    const auto& row = matrix[node];
    for (int i = 0; i < n && i < static_cast<int>(row.size()); ++i)
      if (row[i] == 1 && distance[node] + 1 < distance[i]) {
        distance[i] = distance[node] + 1;
        pred[i] = node;
        heap.emplace(distance[i], i);
      }
  }
  if (distance[target] == kNoPath) return {};
  std::vector<int> path;
  for (int v = target; v != -1; v = pred[v]) path.push_back(v);
  std::reverse(path.begin(), path.end());
  return path;
}

// ------------------------------------------------------------ search helpers

std::vector<std::list<std::pair<int, int>>> RoutingPass::get_q2_gates_layers_list(
    std::vector<std::vector<size_t>>& q2_gates) const {
  std::vector<std::list<std::pair<int, int>>> lists;
  for (const auto& r : q2_gates) {
    const size_t a = r[0], b = r[1];
    if (lists.size() < a + 1) lists.resize(a + 1);
    if (lists.size() < b + 1) lists.resize(b + 1);
    lists[a].emplace_back(static_cast<int>(r[2]), static_cast<int>(b));
    lists[b].emplace_back(static_cast<int>(r[2]), static_cast<int>(a));
  }
  return lists;
}

std::pair<long long, int> RoutingPass::get_extended_set(const std::vector<std::list<std::pair<int, int>>>& queues,
                                                        const std::vector<int>& l2p,
                                                        const std::vector<int>& front_partners,
                                                        const std::vector<std::vector<int>>& dist,
                                                        std::vector<std::vector<int>>& extended,
                                                        const std::vector<size_t>& qubit_range) const {
  using Cursor = std::list<std::pair<int, int>>::const_iterator;
  std::vector<std::pair<size_t, Cursor>> active;
  for (size_t i = 0; i < qubit_range.size() && i < queues.size(); ++i) {
    if (queues[i].empty() || i >= l2p.size() || l2p[i] < 0) continue;
    if (front_partners[l2p[i]] != -1) active.emplace_back(i, queues[i].begin());
  }
  int count = 0;
  long long total = 0;
  while (true) {
    bool added = false;
    for (auto& [i, cursor] : active) {
      if (cursor == queues[i].end()) continue;
      const int a = l2p[cursor->second], b = l2p[i];
      extended[a].push_back(b);
      extended[b].push_back(a);
      total += dist[a][b];
      ++cursor;
      ++count;
      added = true;
    }
    if (count > 19 || !added) break;
  }
  return {total / 2, count};
}

void RoutingPass::get_gate_swap_candidate_list(const std::vector<int>& front_partners,
                                               const std::vector<std::vector<int>>& adjacency,
                                               std::vector<ScoredSWAP>& candidates) const {
  for (size_t i = 0; i < front_partners.size(); ++i) {
    const int a = front_partners[i];
    if (a == -1) continue;
    for (int b : adjacency[a]) candidates.push_back(ScoredSWAP{a, b, 2147483647.0});
  }
}

namespace {
// Front distances of the candidate's two qubits before and after the swap, in 64 bits.
std::pair<long long, long long> front_change(int q1, int q2, const std::vector<std::vector<int>>& dist,
                                             const std::vector<int>& fp) {
  long long before = 0, after = 0;
  if (fp[q1] != -1) {
    before += dist[q1][fp[q1]];
    after += dist[q2][fp[q1]];
  }
  if (fp[q2] != -1) {
    before += dist[q2][fp[q2]];
    after += dist[q1][fp[q2]];
  }
  return {before, after};
}

long long summed(int from, const std::vector<int>& to, const std::vector<std::vector<int>>& dist) {
  long long s = 0;
  for (int x : to) s += dist[from][x];
  return s;
}
}  // namespace

double RoutingPass::basic_cost_function(int q1, int q2, const std::vector<std::vector<int>>& dist,
                                        const std::vector<int>& front_partners,
                                        const std::vector<double>& decay) const {
  const auto [before, after] = front_change(q1, q2, dist, front_partners);
  return std::max(decay[q1], decay[q2]) * static_cast<double>(after - before);
}

namespace routing {
double lookahead_score(int q1, int q2, int front_count, int extended_count, long long front_distance,
                       long long extended_distance, const std::vector<std::vector<int>>& dist,
                       const std::vector<int>& front_partners, const std::vector<std::vector<int>>& extended,
                       double weight) {
  const auto [before, after] = front_change(q1, q2, dist, front_partners);
  long long ext_before = 0, ext_after = 0;
  if (static_cast<size_t>(q1) < extended.size()) {
    ext_before += summed(q1, extended[q1], dist);
    ext_after += summed(q2, extended[q1], dist);
  }
  if (static_cast<size_t>(q2) < extended.size()) {
    ext_before += summed(q2, extended[q2], dist);
    ext_after += summed(q1, extended[q2], dist);
  }
  const double d1 = front_count > 0 ? front_count : 1.0;
  const double d2 = extended_count > 0 ? extended_count : 1.0;
  return static_cast<double>(front_distance + after - before) / d1 +
         weight * static_cast<double>(extended_distance + ext_after - ext_before) / d2;
}
}  // namespace routing

double RoutingPass::lookahead_cost_function(int q1, int q2, int front_count, int extended_count,
                                            long long front_distance, long long extended_distance,
                                            const std::vector<std::vector<int>>& dist,
                                            const std::vector<int>& front_partners,
                                            const std::vector<std::vector<int>>& extended) const {
  return routing::lookahead_score(q1, q2, front_count, extended_count, front_distance, extended_distance, dist,
                                  front_partners, extended, 0.1);
}

double RoutingPass::decay_cost_function(int q1, int q2, int front_count, int extended_count, long long front_distance,
                                        long long extended_distance, const std::vector<std::vector<int>>& dist,
                                        const std::vector<int>& front_partners,
                                        const std::vector<std::vector<int>>& extended,
                                        const std::vector<double>& decay) const {
  return lookahead_cost_function(q1, q2, front_count, extended_count, front_distance, extended_distance, dist,
                                 front_partners, extended) *
         std::max(decay[q1], decay[q2]);
}

void RoutingPass::reset_qubit_decay(std::vector<double>& decay) const { std::fill(decay.begin(), decay.end(), 1.0); }

void RoutingPass::update_qubit_decay(std::vector<double>& decay, size_t& since_reset, int q1, int q2,
                                     double delta) const {
  if (since_reset < 5) {
    decay[q1] += delta;
    decay[q2] += delta;
  } else {
    reset_qubit_decay(decay);
    since_reset = 0;
  }
}

// ------------------------------------------------------------------ the search

DAGQCircuit RoutingPass::sabre_mapping(const std::vector<QGate>& gates,
                                       const std::vector<std::vector<size_t>>& gate_qubits,
                                       const std::vector<size_t>& used_qubits, const std::vector<size_t>& spare_nodes,
                                       std::vector<std::list<std::pair<int, int>>> queues,
                                       std::set<size_t> single_gates, const DAG& chip,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& method, bool layout_only) const {
  // Preparation. An empty layout is shuffled onto the chip by an engine of fixed seed, so
  // that the same call places the qubits the same way every time.
  std::mt19937 engine(kEmptyLayoutSeed);
  if (method == "decay") {
    const std::vector<routing::GateTraits> traits = routing::gate_traits(gates, gate_qubits);
    const routing::CommutingGroups groups = routing::commuting_groups(traits, gate_qubits, false);
    return commuting_search({gates, gate_qubits, traits, groups, groups}, used_qubits, spare_nodes, chip,
                            routing::FlatDistances(chip.dist), layout, stop, layout_only, TrialSettings{}, engine);
  }
  const std::vector<std::vector<int>> dist = chip.dist;
  const std::set<int> node_set = chip.node_set;
  const std::vector<std::vector<int>> adjacency = chip.adj_mat;
  routing::complete_layout(chip, used_qubits, spare_nodes, layout, engine);

  DAGQCircuit result;
  const size_t top = node_set.empty() ? 0 : static_cast<size_t>(*node_set.rbegin());
  std::vector<std::vector<size_t>> waiting;
  if (!layout_only) waiting = get_precessor_single_gates_map(gate_qubits);
  std::vector<double> decay(top + 1, 1.0);
  std::vector<int> front_partners(top + 1, -1);
  std::vector<int> readiness(gates.size(), 0);

  std::vector<FrontEntry> front;
  auto pop_head = [&](size_t q) {
    if (q < queues.size() && !queues[q].empty()) queues[q].pop_front();
  };
  // A qubit's next gate counts it; the gate joins the front when both qubits did.
  auto count_head = [&](size_t q) {
    if (q >= queues.size() || queues[q].empty()) return;
    const auto [t, p] = queues[q].front();
    if (++readiness[t] == 2) {
      front.push_back({t, static_cast<int>(q), p});
      pop_head(static_cast<size_t>(p));
      pop_head(q);
    }
  };
  // Where a measurement follows one into its bit on another qubit, a qubit counts for its
  // next two-qubit gate only once its one-qubit gates before that gate may run, and each
  // one-qubit gate is placed after those it follows (routing::BitOrder).
  routing::BitOrder bits(gates);
  std::vector<std::vector<size_t>> wire;  // per logical qubit, its gates in order
  std::vector<size_t> at;                 // per qubit, its first gate that has not run
  std::vector<size_t> place_in_wire;      // per one-qubit gate, its position on its qubit
  std::vector<size_t> resumed;            // qubits whose held measurement may now run
  if (bits.binds()) {
    place_in_wire.resize(gates.size());
    for (size_t g = 0; g < gates.size(); ++g)
      for (size_t q : gate_qubits[g]) {
        if (wire.size() <= q) wire.resize(q + 1);
        place_in_wire[g] = wire[q].size();
        wire[q].push_back(g);
      }
    at.assign(wire.size(), 0);
  }
  auto advance = [&](size_t q) {
    if (!bits.binds()) return count_head(q);
    resumed.assign(1, q);
    while (!resumed.empty()) {
      const size_t w = resumed.back();
      resumed.pop_back();
      for (; at[w] < wire[w].size(); ++at[w]) {
        const size_t g = wire[w][at[w]];
        if (gate_qubits[g].size() == 2) {
          count_head(w);
          break;
        }
        if (!bits.may_run(g)) break;
        bits.ran(g, [&](size_t later) { resumed.push_back(gate_qubits[later][0]); });
      }
    }
  };
  // After the two-qubit gate at qubit q's place has run.
  auto pass = [&](size_t q) {
    if (bits.binds()) ++at[q];
    advance(q);
  };
  for (size_t q = 0; q < (bits.binds() ? wire.size() : queues.size()); ++q) advance(q);

  const std::vector<size_t> qubit_range(queues.size());
  std::vector<int> l2p = routing::logical_to_physical(layout);
  std::unordered_map<int, int> p2l;
  for (const auto& [k, v] : layout) p2l[v] = k;

  const size_t ext_size = std::max(adjacency.size(), used_qubits.empty() ? 0 : used_qubits.back() + 1) + 1;
  std::vector<std::vector<int>> extended(ext_size);
  const double delta = weighs_distance(method) ? 0.001 : -0.001;
  const size_t limit = used_qubits.size();
  std::vector<std::pair<long long, long long>> swap_log(limit);
  size_t since_gate = 0, since_reset = 0;  // K and C
  std::vector<ScoredSWAP> candidates;

  auto emit = [&](const QGate& g) {
    if (!layout_only) result.add_vertex(remap_qgate(g, l2p));
  };
  auto exchange = [&](int a, int b) {
    const int x = p2l.at(a), y = p2l.at(b);
    std::swap(l2p[x], l2p[y]);
    std::swap(p2l[a], p2l[b]);
  };
  auto emit_swap = [&](int a, int b) {
    if (!layout_only) result.add_vertex(SWAP(static_cast<size_t>(a), static_cast<size_t>(b)));
  };
  auto emit_single = [&](size_t s) {
    if (!bits.binds()) return emit(gates[s]);
    // The gate before g on its qubit, unless that is the two-qubit gate that ran last there.
    const auto previous = [&](size_t g) -> int {
      const size_t k = place_in_wire[g];
      if (k == 0) return -1;
      const size_t before = wire[gate_qubits[g][0]][k - 1];
      return gate_qubits[before].size() == 1 ? static_cast<int>(before) : -1;
    };
    bits.place(s, previous, [&](size_t g) { emit(gates[g]); });
  };

  std::vector<FrontEntry> executed;
  while (!front.empty()) {
    if (stop.load()) return result;
    poll_interrupt();  // a sweep over a long program takes seconds

    executed.clear();
    for (const FrontEntry& e : front) {
      if (dist[l2p[e.qubit]][l2p[e.partner]] != 1) continue;
      executed.push_back(e);
      if (!layout_only) {
        for (size_t s : waiting[e.gate]) {
          emit_single(s);
          if (!bits.binds()) single_gates.erase(s);
        }
        emit(gates[e.gate]);
      }
      since_gate = 0;
    }
    if (!executed.empty()) {
      std::erase_if(front, [&](const FrontEntry& e) {
        return std::any_of(executed.begin(), executed.end(), [&](const FrontEntry& x) { return x.gate == e.gate; });
      });
      for (const FrontEntry& e : executed) {
        pass(static_cast<size_t>(e.qubit));
        pass(static_cast<size_t>(e.partner));
      }
      continue;
    }

    // No front gate can run: choose one SWAP.
    std::fill(front_partners.begin(), front_partners.end(), -1);
    for (auto& list : extended) list.clear();
    long long front_distance = 0;
    for (const FrontEntry& e : front) {
      const int a = l2p[e.qubit], b = l2p[e.partner];
      front_partners[a] = b;
      front_partners[b] = a;
      if (weighs_distance(method)) front_distance += dist[a][b];
    }
    candidates.clear();
    get_gate_swap_candidate_list(front_partners, adjacency, candidates);
    if (candidates.empty())
      throw std::runtime_error("RoutingPass: a qubit of a front gate has no chip neighbour to swap with.");

    // The extended set depends only on the front layer: build it once for all candidates.
    std::pair<long long, int> ext{0, 0};
    if (weighs_distance(method))
      ext = get_extended_set(queues, l2p, front_partners, dist, extended, qubit_range);
    const int front_count = static_cast<int>(front.size());
    for (ScoredSWAP& c : candidates) {
      if (method == "decay")
        c.score = decay_cost_function(c.first, c.second, front_count, ext.second, front_distance, ext.first, dist,
                                      front_partners, extended, decay);
      else if (method == "lookahead")
        c.score = lookahead_cost_function(c.first, c.second, front_count, ext.second, front_distance, ext.first,
                                          dist, front_partners, extended);
      else
        c.score = basic_cost_function(c.first, c.second, dist, front_partners, decay);
    }
    const ScoredSWAP* best = &candidates.front();
    for (const ScoredSWAP& c : candidates)
      if (best->score > c.score) best = &c;
    const int q1 = best->first, q2 = best->second;

    exchange(q1, q2);
    update_qubit_decay(decay, since_reset, q1, q2, delta);
    emit_swap(q1, q2);

    // After a stall the walk lets a front gate run, so the log never needs more than
    // one slot per used qubit; a search that still overflows it cannot progress.
    if (since_gate >= limit) throw std::logic_error("RoutingPass: the swap search made no progress.");
    swap_log[since_gate++] = {q1, q2};
    if (since_gate < limit) {
      ++since_reset;
      continue;
    }

    // Stall: undo the SWAPs since the last gate ran and walk each front gate together.
    if (!layout_only) {
      for (size_t k = since_gate; k-- > 0;) {
        exchange(static_cast<int>(swap_log[k].first), static_cast<int>(swap_log[k].second));
        result.remove_back();
      }
    }
    for (const FrontEntry& e : front)
      routing::walk_together(dist, l2p[e.qubit], l2p[e.partner], [&](int a, int b) {
        emit_swap(a, b);
        exchange(a, b);
      });
    reset_qubit_decay(decay);
    since_reset = 0;
  }

  if (!layout_only)
    for (size_t s : single_gates) emit_single(s);
  layout.clear();
  for (size_t i = 0; i < l2p.size(); ++i)
    if (l2p[i] != -1) layout[static_cast<int>(i)] = l2p[i];
  return result;
}

}  // namespace Tarvex3
