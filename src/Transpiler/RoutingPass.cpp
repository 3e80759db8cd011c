// SABRE routing.
//
// The search keeps a front layer of two-qubit gates whose earlier two-qubit gates have
// all run. Every front gate on coupled physical qubits runs (after the one-qubit gates
// waiting for it); otherwise one SWAP next to a front qubit is chosen by a cost
// function. After as many SWAPs in a row as there are used qubits without any gate
// running, those SWAPs are undone and each front gate is walked together along a
// shortest path instead.
//
// The weighted method ("decay", optimisation level 2) runs the commuting search: a gate
// may run once every earlier gate on its qubits that does not commute with it has run (the
// controlled phases of a Fourier transform, the ZZ rotations of a QAOA layer), SWAP gates
// of the input become relabellings, a SWAP that merges with a gate already on its pair
// (one block of at most three CNOTs) scores better, and a three-CNOT gate may leave its
// two qubits exchanged when that brings them nearer their next partners.
//
// Without a layout or a caller's mapping, several trials run on threads of their own: the
// used qubits in ascending and in descending order on the largest component, or with the
// weighted method two dozen other starting layouts and settings (see routing_trials), and
// then a second round that goes on refining the best of them. A trial may refine its layout by
// forward and backward layout-only sweeps before its final sweeps; every trial runs to its
// end and the routed circuit of least two-qubit cost wins, then the one of least depth,
// then the earliest trial, so the result depends neither on timing nor on the number of
// threads.
#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <queue>
#include <random>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Parallel.h"

namespace Tarvex3 {

namespace {

bool weighs_distance(const std::string& method) { return method == "decay" || method == "lookahead"; }

// Entries of l2p for a layout: one per entry, grown to cover the largest key.
std::vector<int> logical_to_physical(const std::unordered_map<int, int>& layout) {
  std::vector<int> l2p(layout.size(), -1);
  for (const auto& [k, v] : layout) {
    if (static_cast<size_t>(k) >= l2p.size()) l2p.resize(static_cast<size_t>(k) + 1, -1);
    l2p[k] = v;
  }
  return l2p;
}

struct FrontEntry {
  int gate;
  int qubit;
  int partner;
};

}  // namespace

// What distinguishes the trials of one routing call.
struct RoutingPass::TrialSettings {
  unsigned seed = 0;             // 0 keeps the first best SWAP on ties; others draw among equal bests
  double merge_bonus = 0.3;      // score taken off a SWAP that merges with a gate on its pair
  int refinements = 1;           // forward and backward layout-only sweeps before the final one
  int finals = 1;                // final sweeps from the refined layout, each with its own seed
  bool mirror = true;            // a three-CNOT gate may leave its qubits exchanged
  bool in_order = false;         // gates run in input order even where they commute
  bool front_scaled_bonus = true;  // the merge bonus is divided by the front's size
};

struct RoutingPass::Trial {
  std::unordered_map<int, int> layout;  // where the trial starts
  TrialSettings settings;
};

// One routed gate as the weighted search emits it: input gate `gate` on the physical
// qubits p0 (and p1) of its first (and second) qubit, or SWAP(p0, p1) when `gate` is -1.
// The search keeps these and builds gates only for the circuit that wins.
struct RoutingPass::RoutedSlot {
  int gate;
  int p0, p1;
  long long key;  // emission order, moved where a gate merges with a later SWAP
};

// ------------------------------------------------------------- free helpers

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

namespace {
// The lookahead score with the extended set weighted by `weight`.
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
}  // namespace

double RoutingPass::lookahead_cost_function(int q1, int q2, int front_count, int extended_count,
                                            long long front_distance, long long extended_distance,
                                            const std::vector<std::vector<int>>& dist,
                                            const std::vector<int>& front_partners,
                                            const std::vector<std::vector<int>>& extended) const {
  return lookahead_score(q1, q2, front_count, extended_count, front_distance, extended_distance, dist, front_partners,
                         extended, 0.1);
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

std::vector<std::unordered_map<int, int>> RoutingPass::starting_layouts(const std::vector<size_t>& used,
                                                                        const std::vector<size_t>& component) {
  std::vector<std::unordered_map<int, int>> layouts(2);
  for (size_t k = 0; k < used.size() && k < component.size(); ++k) {
    layouts[0][static_cast<int>(used[k])] = static_cast<int>(component[k]);
    layouts[1][static_cast<int>(used[used.size() - 1 - k])] = static_cast<int>(component[k]);
  }
  return layouts;
}

// ------------------------------------------------------------------ the search

namespace {

// Fills the layout: an empty one gets the used qubits on the largest component in a
// shuffled order; then every chip node without a logical qubit gets a spare one. Spare
// numbers already in the layout (a caller's extra entries) are passed over so the layout
// stays one-to-one.
void complete_layout(const DAG& chip, const std::vector<size_t>& used_qubits, const std::vector<size_t>& spare_nodes,
                     std::unordered_map<int, int>& layout, std::mt19937& engine) {
  if (layout.empty()) {
    std::vector<size_t> component = chip.largest_component;
    if (component.size() >= 2) std::shuffle(component.begin(), component.end(), engine);
    for (size_t k = 0; k < used_qubits.size() && k < component.size(); ++k)
      layout[static_cast<int>(used_qubits[k])] = static_cast<int>(component[k]);
  }
  std::unordered_set<int> taken;
  for (const auto& [k, v] : layout) taken.insert(v);
  size_t k = 0;
  for (int n : chip.node_set) {
    if (taken.count(n)) continue;
    while (k < spare_nodes.size() && layout.count(static_cast<int>(spare_nodes[k]))) ++k;
    if (k == spare_nodes.size()) break;
    layout[static_cast<int>(spare_nodes[k++])] = n;
  }
}

// The forced move of a stalled search: the two ends of a shortest path from `from` to `to`
// step towards each other, first from the start, then from the end, until they are
// neighbours; `swap` makes each step.
template <class Swap>
void walk_together(const std::vector<std::vector<int>>& dist, int from, int to, Swap&& swap) {
  const std::vector<int> path = shortest_path(dist, from, to);
  const size_t m = path.size(), h = m / 2;
  if (m < 2) return;
  for (size_t i = 0; i < h; ++i) swap(path[i], path[i + 1]);
  for (size_t j = 0; j + 2 <= h; ++j) swap(path[m - 1 - j], path[m - 2 - j]);
}

}  // namespace

DAGQCircuit RoutingPass::sabre_mapping(const std::vector<QGate>& gates,
                                       const std::vector<std::vector<size_t>>& gate_qubits,
                                       const std::vector<size_t>& used_qubits, const std::vector<size_t>& spare_nodes,
                                       std::vector<std::list<std::pair<int, int>>> queues,
                                       std::set<size_t> single_gates, const DAG& chip,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& method, bool layout_only) const {
  // Preparation.
  std::random_device device("/dev/urandom");
  std::mt19937 engine(device());
  if (method == "decay")
    return commuting_search(gates, gate_qubits, used_qubits, spare_nodes, chip, layout, stop, layout_only,
                            TrialSettings{}, engine);
  const std::vector<std::vector<int>> dist = chip.dist;
  const std::set<int> node_set = chip.node_set;
  const std::vector<std::vector<int>> adjacency = chip.adj_mat;
  complete_layout(chip, used_qubits, spare_nodes, layout, engine);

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
  for (size_t q = 0; q < queues.size(); ++q) count_head(q);

  const std::vector<size_t> qubit_range(queues.size());
  std::vector<int> l2p = logical_to_physical(layout);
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

  std::vector<FrontEntry> executed;
  while (!front.empty()) {
    if (stop.load()) return result;

    executed.clear();
    for (const FrontEntry& e : front) {
      if (dist[l2p[e.qubit]][l2p[e.partner]] != 1) continue;
      executed.push_back(e);
      if (!layout_only) {
        for (size_t s : waiting[e.gate]) {
          emit(gates[s]);
          single_gates.erase(s);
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
        count_head(static_cast<size_t>(e.qubit));
        count_head(static_cast<size_t>(e.partner));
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
      walk_together(dist, l2p[e.qubit], l2p[e.partner], [&](int a, int b) {
        emit_swap(a, b);
        exchange(a, b);
      });
    reset_qubit_decay(decay);
    since_reset = 0;
  }

  if (!layout_only)
    for (size_t s : single_gates) emit(gates[s]);
  layout.clear();
  for (size_t i = 0; i < l2p.size(); ++i)
    if (l2p[i] != -1) layout[static_cast<int>(i)] = l2p[i];
  return result;
}

// ------------------------------------------------------- the commuting search

namespace {

// How a gate acts on one of its qubits. Two gates that share only qubits on which both
// are diagonal in the same basis (Z: the computational one, X: the X basis) commute.
enum class WireKind : unsigned char { Z, X, Other };

bool diagonal_gate(const QGate& g) {
  switch (g.gate_type()) {
    case GateType::I: case GateType::Z: case GateType::Z1: case GateType::T: case GateType::S: case GateType::P:
    case GateType::RZ: case GateType::U1: case GateType::CZ: case GateType::CP: case GateType::RZZ:
      return true;
    case GateType::ORACLE:
      return g.oracle_matrix().isDiagonal(0.0);
    default:
      return false;
  }
}

bool x_kind(GateType t) { return t == GateType::X || t == GateType::RX || t == GateType::X1; }

WireKind wire_kind(const QGate& g, size_t q) {
  if (g.gate_type() >= GateType::BARRIER) return WireKind::Other;
  if (diagonal_gate(g)) return WireKind::Z;
  const auto& controls = g.controls_ref();
  if (std::find(controls.begin(), controls.end(), q) != controls.end()) return WireKind::Z;
  const auto& targets = g.targets_ref();
  if (g.gate_type() == GateType::CNOT && controls.empty() && targets.size() == 2)
    return q == targets[0] ? WireKind::Z : WireKind::X;
  if (g.gate_type() == GateType::RXX && controls.empty()) return WireKind::X;
  if (x_kind(g.gate_type()) && targets.size() == 1) return WireKind::X;
  return WireKind::Other;
}

bool plain_swap(const QGate& g) {
  return g.gate_type() == GateType::SWAP && g.controls_ref().empty() && g.qubits_num() == 2;
}

// Two-qubit cost in CNOTs of the kinds routing meets most.
double pair_cost(const QGate& g) {
  switch (g.gate_type()) {
    case GateType::CNOT: case GateType::CZ: return 1;
    case GateType::SWAP: case GateType::ORACLE: case GateType::ISWAP: return 3;
    default: return 2;
  }
}

// CNOTs saved when a SWAP merges with the gate: a CNOT and a SWAP together need two.
double merge_saving(const QGate& g) {
  const double c = pair_cost(g);
  return c + 3 - (c == 1 ? 2 : 3);
}

// Readiness of gates when those that commute on every qubit they share may run in either
// order. Each qubit's gates fall into groups of consecutive gates of one kind on it
// (a gate of kind Other is a group of its own); a gate may run once the groups before
// its own have run on each of its qubits.
class CommutingOrder {
 public:
  // With `in_order`, every gate is a group of its own: gates run in input order on each qubit.
  CommutingOrder(const std::vector<QGate>& gates, const std::vector<std::vector<size_t>>& gate_qubits, bool in_order)
      : m_qubits(gate_qubits), m_group(gates.size()), m_open(gates.size(), 0) {
    size_t wires = 0;
    for (const auto& qs : gate_qubits)
      for (size_t q : qs) wires = std::max(wires, q + 1);
    m_wires.resize(wires);
    std::vector<WireKind> last(wires, WireKind::Other);
    for (size_t i = 0; i < gates.size(); ++i)
      for (size_t k = 0; k < gate_qubits[i].size(); ++k) {
        const size_t q = gate_qubits[i][k];
        const WireKind kind = in_order ? WireKind::Other : wire_kind(gates[i], q);
        Wire& w = m_wires[q];
        if (w.members.empty() || kind == WireKind::Other || kind != last[q]) {
          w.members.emplace_back();
          w.remaining.push_back(0);
        }
        last[q] = kind;
        w.members.back().push_back(static_cast<int>(i));
        ++w.remaining.back();
        m_group[i][k] = static_cast<int>(w.members.size() - 1);
      }
  }

  // Calls `ready` for every gate that may run from the start.
  template <class Ready>
  void start(Ready&& ready) {
    for (Wire& w : m_wires)
      if (!w.members.empty()) open(w.members[0], ready);
  }

  // Marks gate g as run; calls `ready` for every gate that may run now.
  template <class Ready>
  void run(int g, Ready&& ready) {
    const auto& qs = m_qubits[static_cast<size_t>(g)];
    for (size_t k = 0; k < qs.size(); ++k) {
      Wire& w = m_wires[qs[k]];
      if (--w.remaining[static_cast<size_t>(m_group[static_cast<size_t>(g)][k])] != 0) continue;
      if (w.active + 1 < w.members.size()) open(w.members[++w.active], ready);
    }
  }

 private:
  struct Wire {
    std::vector<std::vector<int>> members;
    std::vector<int> remaining;
    size_t active = 0;
  };
  template <class Ready>
  void open(const std::vector<int>& group, Ready& ready) {
    for (int g : group)
      if (++m_open[static_cast<size_t>(g)] == m_qubits[static_cast<size_t>(g)].size()) ready(g);
  }

  const std::vector<std::vector<size_t>>& m_qubits;
  std::vector<Wire> m_wires;
  std::vector<std::array<int, 2>> m_group;
  std::vector<unsigned char> m_open;
};

// Per physical qubit, the placed two-qubit gates on it that could still move to the end of
// both their wires because everything placed on those wires after them commutes with
// them. A SWAP on the same pair merges with such a gate into one two-qubit block.
class MovableGates {
 public:
  struct Entry {
    long long slot;
    int partner;
    WireKind kind;  // the gate's kind on this qubit
    double saving;  // CNOTs a SWAP saves by merging with it
  };
  explicit MovableGates(size_t nodes) : m_lists(nodes) {}

  // A gate of `kind` on x placed after the entries: those it does not commute with stay put.
  void pass_over(int x, WireKind kind) {
    auto& list = m_lists[static_cast<size_t>(x)];
    for (size_t i = 0; i < list.size();) {
      if (kind != WireKind::Other && list[i].kind == kind) {
        ++i;
        continue;
      }
      forget(list[i].partner, list[i].slot);
      list.erase(list.begin() + static_cast<long>(i));
    }
  }
  void add(int a, int b, long long slot, WireKind ka, WireKind kb, double saving) {
    for (int x : {a, b}) {
      auto& list = m_lists[static_cast<size_t>(x)];
      if (list.size() == kDepth) {
        forget(list.front().partner, list.front().slot);
        list.erase(list.begin());
      }
    }
    m_lists[static_cast<size_t>(a)].push_back({slot, b, ka, saving});
    m_lists[static_cast<size_t>(b)].push_back({slot, a, kb, saving});
  }
  void clear(int x) {
    for (const Entry& e : m_lists[static_cast<size_t>(x)]) forget(e.partner, e.slot);
    m_lists[static_cast<size_t>(x)].clear();
  }
  void clear_all() {
    for (auto& list : m_lists) list.clear();
  }
  // The latest movable gate on the pair (a, b), if any.
  const Entry* on_pair(int a, int b) const {
    const auto& list = m_lists[static_cast<size_t>(a)];
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->partner == b) return &*it;
    return nullptr;
  }

 private:
  static constexpr size_t kDepth = 8;
  void forget(int x, long long slot) {
    auto& list = m_lists[static_cast<size_t>(x)];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.slot == slot; }), list.end());
  }
  std::vector<std::vector<Entry>> m_lists;
};

}  // namespace

// The gates of routed slots, in their order, as a circuit.
DAGQCircuit RoutingPass::routed_circuit(const std::vector<QGate>& gates,
                                        const std::vector<std::vector<size_t>>& gate_qubits,
                                        const std::vector<RoutedSlot>& slots) {
  DAGQCircuit result;
  result.reserve_index(slots.size());
  for (const RoutedSlot& s : slots) {
    if (s.gate < 0) {
      result.add_vertex(SWAP(static_cast<size_t>(s.p0), static_cast<size_t>(s.p1)));
      continue;
    }
    QGate g = gates[static_cast<size_t>(s.gate)];
    const size_t first = gate_qubits[static_cast<size_t>(s.gate)][0];
    auto relabel = [&](std::vector<size_t>& qubits) {
      for (size_t& q : qubits) q = static_cast<size_t>(q == first ? s.p0 : s.p1);
    };
    relabel(g.m_targets);
    relabel(g.m_controls);
    result.add_vertex(std::move(g));
  }
  return result;
}

DAGQCircuit RoutingPass::commuting_search(const std::vector<QGate>& gates,
                                          const std::vector<std::vector<size_t>>& gate_qubits,
                                          const std::vector<size_t>& used_qubits,
                                          const std::vector<size_t>& spare_nodes, const DAG& chip,
                                          std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                          bool layout_only, const TrialSettings& settings,
                                          std::mt19937& engine, std::vector<RoutedSlot>* slots) const {
  // Weight of the extended set against the front, and how many upcoming gates per qubit
  // decide whether a gate's two qubits are better exchanged after it.
  constexpr double kExtendedWeight = 0.3;
  constexpr size_t kMirrorLookahead = 2;
  const std::vector<std::vector<int>>& dist = chip.dist;
  const std::vector<std::vector<int>>& adjacency = chip.adj_mat;
  complete_layout(chip, used_qubits, spare_nodes, layout, engine);

  const size_t top = chip.node_set.empty() ? 0 : static_cast<size_t>(*chip.node_set.rbegin());
  std::vector<int> l2p = logical_to_physical(layout);
  std::unordered_map<int, int> p2l;
  for (const auto& [k, v] : layout) p2l[v] = k;
  auto exchange = [&](int a, int b) {
    const int x = p2l.at(a), y = p2l.at(b);
    std::swap(l2p[x], l2p[y]);
    std::swap(p2l[a], p2l[b]);
  };

  // Each qubit's two-qubit gates not yet run, in order; a gate leaves both its lists when
  // it runs (mostly from near the front, where a deque erases without shifting the rest).
  std::vector<std::deque<int>> upcoming;
  for (size_t i = 0; i < gates.size(); ++i)
    if (gate_qubits[i].size() == 2)
      for (size_t q : gate_qubits[i]) {
        if (upcoming.size() <= q) upcoming.resize(q + 1);
        upcoming[q].push_back(static_cast<int>(i));
      }
  auto retire = [&](size_t g) {
    for (size_t q : gate_qubits[g]) upcoming[q].erase(std::find(upcoming[q].begin(), upcoming[q].end(), g));
  };

  // The routed gates in emission order, each with a sort key. A gate that a later SWAP on
  // its pair merges with moves to just before that SWAP (key one less than the SWAP's).
  std::vector<RoutedSlot> out;
  long long placed = 0;  // slots handed out, counted in layout-only searches too
  bool moved = false;
  MovableGates movable(top + 1);

  // Places SWAP(a, b) on physical qubits; returns the slot of the gate it merged with, or -1.
  auto place_swap = [&](int a, int b) -> long long {
    const long long slot = placed++;
    long long merged = -1;
    if (const MovableGates::Entry* m = movable.on_pair(a, b)) {
      merged = m->slot;
      if (!layout_only) {
        out[static_cast<size_t>(merged)].key = 2 * slot - 1;
        moved = true;
      }
    }
    if (!layout_only) out.push_back({-1, a, b, 2 * slot});
    movable.clear(a);
    movable.clear(b);
    return merged;
  };
  auto put = [&](size_t i) {
    const long long slot = placed++;
    const auto& qs = gate_qubits[i];
    if (!layout_only) out.push_back({static_cast<int>(i), l2p[qs[0]], qs.size() == 2 ? l2p[qs[1]] : -1, 2 * slot});
    for (size_t q : qs) movable.pass_over(l2p[q], wire_kind(gates[i], q));
    if (qs.size() == 2)
      movable.add(l2p[qs[0]], l2p[qs[1]], slot, wire_kind(gates[i], qs[0]), wire_kind(gates[i], qs[1]),
                  merge_saving(gates[i]));
  };

  // A one-qubit gate runs as soon as it is free but is placed only right before the next
  // gate on its qubit, or at the end: so measurements stay last, and a two-qubit gate
  // before it on its qubit may still merge with a later SWAP.
  CommutingOrder order(gates, gate_qubits, settings.in_order);
  std::vector<int> ready;     // two-qubit gates free to run, in the order they became free
  std::vector<int> worklist;  // one-qubit gates free to run
  std::vector<std::vector<int>> pending(upcoming.size());
  auto on_ready = [&](int g) { (gate_qubits[static_cast<size_t>(g)].size() == 2 ? ready : worklist).push_back(g); };
  auto drain = [&] {
    while (!worklist.empty()) {
      const int g = worklist.back();
      worklist.pop_back();
      const auto& qs = gate_qubits[static_cast<size_t>(g)];
      if (!qs.empty()) {
        if (pending.size() <= qs[0]) pending.resize(qs[0] + 1);
        pending[qs[0]].push_back(g);
      }
      order.run(g, on_ready);
    }
  };
  auto flush = [&](size_t q) {
    if (q >= pending.size()) return;
    for (int s : pending[q]) put(static_cast<size_t>(s));
    pending[q].clear();
  };
  // Distance from physical qubit `at` to the partners of logical qubit q's next gates,
  // other than `other`.
  auto ahead = [&](size_t q, int at, size_t other) {
    long long sum = 0;
    if (q >= upcoming.size()) return sum;
    for (size_t pos = 0; pos < upcoming[q].size() && pos < kMirrorLookahead; ++pos) {
      const size_t h = static_cast<size_t>(upcoming[q][pos]);
      const size_t w = gate_qubits[h][0] == q ? gate_qubits[h][1] : gate_qubits[h][0];
      if (w != other) sum += dist[at][l2p[w]];
    }
    return sum;
  };
  // Runs and places two-qubit gate g after the one-qubit gates waiting on its qubits. A
  // gate that costs three CNOTs costs no more with its qubits exchanged after it: that is
  // done when it brings them nearer their next partners.
  auto place = [&](int g) {
    const size_t i = static_cast<size_t>(g);
    const auto& qs = gate_qubits[i];
    for (size_t q : qs) flush(q);
    put(i);
    retire(i);
    if (settings.mirror && pair_cost(gates[i]) >= 3) {
      const int x = l2p[qs[0]], y = l2p[qs[1]];
      if (ahead(qs[0], y, qs[1]) + ahead(qs[1], x, qs[0]) < ahead(qs[0], x, qs[1]) + ahead(qs[1], y, qs[0])) {
        place_swap(x, y);
        exchange(x, y);
      }
    }
    order.run(g, on_ready);
    drain();
  };
  auto finish = [&] {
    if (moved)
      std::stable_sort(out.begin(), out.end(), [](const RoutedSlot& x, const RoutedSlot& y) { return x.key < y.key; });
    if (slots) {
      *slots = std::move(out);
      return DAGQCircuit();
    }
    return routed_circuit(gates, gate_qubits, out);
  };

  order.start(on_ready);
  drain();

  std::vector<double> decay(top + 1, 1.0);
  std::vector<int> front_partners(top + 1, -1);
  const size_t ext_size = std::max(adjacency.size(), used_qubits.empty() ? 0 : used_qubits.back() + 1) + 1;
  std::vector<std::vector<int>> extended(ext_size);
  std::vector<int> in_extended;
  std::vector<int> touched;  // physical qubits whose front partner or extended list is set
  std::vector<FrontEntry> front;
  std::vector<ScoredSWAP> candidates;
  std::vector<std::pair<size_t, size_t>> active;  // qubit, position in its list
  const size_t limit = used_qubits.size();
  struct Logged {
    int a, b;
    long long merged;
  };
  std::vector<Logged> swap_log(limit);
  size_t since_gate = 0, since_reset = 0;

  // The two qubits of each two-qubit gate, and whether it is a SWAP of the input, kept
  // together: the loop below looks at every free gate after every SWAP it places.
  struct Pair {
    int a = -1, b = -1;
    bool relabel = false;
  };
  std::vector<Pair> pairs(gates.size());
  for (size_t i = 0; i < gates.size(); ++i)
    if (gate_qubits[i].size() == 2)
      pairs[i] = {static_cast<int>(gate_qubits[i][0]), static_cast<int>(gate_qubits[i][1]), plain_swap(gates[i])};

  while (!ready.empty()) {
    if (stop.load()) return finish();

    // Run every free gate on coupled qubits; gates freed meanwhile are looked at too.
    bool ran = false;
    for (size_t k = 0; k < ready.size(); ++k) {
      const int g = ready[k];
      const Pair& pair = pairs[static_cast<size_t>(g)];
      const bool relabel = pair.relabel;
      if (!relabel && dist[l2p[pair.a]][l2p[pair.b]] != 1) continue;
      const auto& qs = gate_qubits[static_cast<size_t>(g)];
      ready[k] = -1;
      ran = true;
      if (relabel) {
        // A SWAP of the input only renames: later gates follow the qubits' new places.
        for (size_t q : qs) flush(q);
        exchange(l2p[qs[0]], l2p[qs[1]]);
        retire(static_cast<size_t>(g));
        order.run(g, on_ready);
        drain();
        continue;
      }
      place(g);
      since_gate = 0;
    }
    if (ran) {
      std::erase(ready, -1);
      continue;
    }

    // No free gate can run: choose one SWAP. The front holds, in order, the free gates
    // whose qubits no earlier front gate uses.
    // Only the entries the last step set are reset.
    for (int x : touched) {
      front_partners[static_cast<size_t>(x)] = -1;
      extended[static_cast<size_t>(x)].clear();
    }
    touched.clear();
    front.clear();
    long long front_distance = 0;
    for (int g : ready) {
      const Pair& pair = pairs[static_cast<size_t>(g)];
      const int a = l2p[pair.a], b = l2p[pair.b];
      if (front_partners[a] != -1 || front_partners[b] != -1) continue;
      front.push_back({g, pair.a, pair.b});
      front_partners[a] = b;
      front_partners[b] = a;
      touched.push_back(a);
      touched.push_back(b);
      front_distance += dist[a][b];
    }
    // Extended set: the next gates of the front qubits outside the front, each once, taken
    // one per qubit per round until more than 19 are in.
    active.clear();
    for (const FrontEntry& e : front)
      for (int q : {e.qubit, e.partner})
        if (static_cast<size_t>(q) < upcoming.size()) active.emplace_back(static_cast<size_t>(q), 0);
    std::sort(active.begin(), active.end());
    in_extended.clear();
    long long extended_distance = 0;
    int extended_count = 0;
    for (bool added = true; added && extended_count <= 19;) {
      added = false;
      for (auto& [q, pos] : active) {
        for (; pos < upcoming[q].size(); ++pos) {
          const size_t h = static_cast<size_t>(upcoming[q][pos]);
          if (front_partners[l2p[gate_qubits[h][0]]] != l2p[gate_qubits[h][1]]) break;
        }
        if (pos == upcoming[q].size()) continue;
        const int h = upcoming[q][pos++];
        added = true;
        if (std::find(in_extended.begin(), in_extended.end(), h) != in_extended.end()) continue;
        in_extended.push_back(h);
        const auto& qs = gate_qubits[static_cast<size_t>(h)];
        const int a = l2p[qs[0]], b = l2p[qs[1]];
        extended[a].push_back(b);
        extended[b].push_back(a);
        touched.push_back(a);
        touched.push_back(b);
        extended_distance += dist[a][b];
        ++extended_count;
      }
    }
    candidates.clear();
    for (const FrontEntry& e : front)
      for (int a : {l2p[e.partner], l2p[e.qubit]})
        for (int b : adjacency[static_cast<size_t>(a)]) candidates.push_back(ScoredSWAP{a, b, 2147483647.0});
    if (candidates.empty())
      throw std::runtime_error("RoutingPass: a qubit of a front gate has no chip neighbour to swap with.");
    const int front_count = static_cast<int>(front.size());
    for (ScoredSWAP& c : candidates) {
      c.score = lookahead_score(c.first, c.second, front_count, extended_count, front_distance, extended_distance,
                                dist, front_partners, extended, kExtendedWeight) *
                std::max(decay[c.first], decay[c.second]);
      // A SWAP that merges with a gate already on its pair costs less than three CNOTs. On
      // the scale of the front term, whose distances are averaged over the front, the bonus
      // weighs a merge against progress on every front gate; a fixed one outweighs progress
      // on a wide front, yet finds merges the scaled one passes over: trials use both.
      if (const MovableGates::Entry* m = movable.on_pair(c.first, c.second))
        c.score -= settings.merge_bonus * m->saving / 2.0 / (settings.front_scaled_bonus ? front_count : 1);
    }
    const ScoredSWAP* best = &candidates.front();
    for (const ScoredSWAP& c : candidates)
      if (best->score > c.score) best = &c;
    if (settings.seed != 0) {
      size_t ties = 0;
      for (const ScoredSWAP& c : candidates)
        if (c.score <= best->score && std::uniform_int_distribution<size_t>(0, ties++)(engine) == 0) best = &c;
    }
    const int q1 = best->first, q2 = best->second;
    exchange(q1, q2);
    update_qubit_decay(decay, since_reset, q1, q2, 0.001);
    const long long merged = place_swap(q1, q2);

    if (since_gate >= limit) throw std::logic_error("RoutingPass: the swap search made no progress.");
    swap_log[since_gate++] = {q1, q2, merged};
    if (since_gate < limit) {
      ++since_reset;
      continue;
    }

    // Stall: undo the SWAPs since the last gate ran and walk each front gate together.
    if (!layout_only)
      for (size_t k = since_gate; k-- > 0;) {
        exchange(swap_log[k].a, swap_log[k].b);
        out.pop_back();
        --placed;
        if (swap_log[k].merged >= 0) out[static_cast<size_t>(swap_log[k].merged)].key = 2 * swap_log[k].merged;
      }
    movable.clear_all();
    for (const FrontEntry& e : front)
      walk_together(dist, l2p[e.qubit], l2p[e.partner], [&](int a, int b) {
        place_swap(a, b);
        exchange(a, b);
      });
    reset_qubit_decay(decay);
    since_reset = 0;
  }

  // The one-qubit gates after the last two-qubit gate on their qubits, in input order.
  std::vector<int> last;
  for (auto& list : pending) last.insert(last.end(), list.begin(), list.end());
  std::sort(last.begin(), last.end());
  for (int s : last) put(static_cast<size_t>(s));
  layout.clear();
  for (size_t i = 0; i < l2p.size(); ++i)
    if (l2p[i] != -1) layout[static_cast<int>(i)] = l2p[i];
  return finish();
}

// ------------------------------------------------------------------- the pass

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(kRoutingCircuitFormDeprecated);
}

// The trials of one routing call, shared by its workers. Every trial runs to its end and
// each worker keeps the best routed circuit it found; the best of all is the one of least
// two-qubit cost, then least depth, then earliest trial, so the result depends neither on
// the number of workers nor on which of them is faster.
struct RoutingPass::Race {
  const std::vector<QGate>& gates;
  const std::vector<QGate>& reversed;
  const std::vector<std::vector<size_t>>& forward_qubits;
  const std::vector<std::vector<size_t>>& backward_qubits;
  const std::vector<size_t>& used;
  const std::vector<size_t>& spare;
  const std::vector<std::list<std::pair<int, int>>>& forward_queues;
  const std::vector<std::list<std::pair<int, int>>>& backward_queues;
  const std::set<size_t>& single_gates;
  const DAG& chip;
  const std::string& method;
  std::vector<Trial> trials{};
  struct Best {
    DAGQCircuit circuit;             // the routed circuit, or
    std::vector<RoutedSlot> slots;   // the weighted search's routed gates
    std::unordered_map<int, int> start;  // the refined layout the final sweep started from
    std::unordered_map<int, int> layout;
    size_t cost = SIZE_MAX;
    size_t depth = SIZE_MAX;
    size_t trial = SIZE_MAX;  // trial index, then final sweep within it
    size_t final_sweep = 0;
    bool beaten_by(size_t c, size_t d, size_t t, size_t f) const {
      return std::tie(c, d, t, f) < std::tie(cost, depth, trial, final_sweep);
    }
  };
  std::vector<Best> best{};
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> errors{};
};

namespace {
// The two-qubit cost and the depth of a routed gate sequence, which `each(visit)` walks in
// order calling visit(first qubit, second qubit or SIZE_MAX, two-qubit cost in CNOTs).
template <class Each>
size_t cost_of(Each&& each) {
  // Two-qubit gates that follow each other on the same pair, with nothing else on either
  // qubit between them, become one block of at most three CNOTs.
  std::unordered_map<size_t, size_t> last;  // qubit -> block of its last two-qubit gate
  std::vector<double> blocks;
  each([&](size_t a, size_t b, double cost) {
    if (b == SIZE_MAX) return;
    const auto x = last.find(a), y = last.find(b);
    if (x != last.end() && y != last.end() && x->second == y->second) {
      blocks[x->second] += cost;
      return;
    }
    last[a] = last[b] = blocks.size();
    blocks.push_back(cost);
  });
  double total = 0;
  for (double c : blocks) total += std::min(c, 3.0);
  return static_cast<size_t>(total);
}

// Gates on the longest chain of gates that share a qubit.
template <class Each>
size_t depth_of(Each&& each) {
  std::unordered_map<size_t, size_t> level;
  size_t depth = 0;
  each([&](size_t a, size_t b, double) {
    size_t d = level[a];
    if (b != SIZE_MAX) d = std::max(d, level[b]);
    level[a] = ++d;
    if (b != SIZE_MAX) level[b] = d;
    depth = std::max(depth, d);
  });
  return depth;
}

// Walks a routed circuit as cost_of and depth_of want it.
auto circuit_walk(const DAGQCircuit& circuit) {
  return [&circuit](auto&& visit) {
    for (const DAGNode& node : circuit.node_list()) {
      const std::vector<size_t> q = node.gate.qubits();
      if (q.size() == 1) visit(q[0], SIZE_MAX, 0.0);
      if (q.size() == 2) visit(q[0], q[1], pair_cost(node.gate));
    }
  };
}
}  // namespace

size_t routed_cost(const DAGQCircuit& circuit) { return cost_of(circuit_walk(circuit)); }

void RoutingPass::sabre_worker(size_t worker, Race& race) const {
  try {
    for (size_t t = race.next++; t < race.trials.size(); t = race.next++) {
      if (race.stop.load()) return;
      const Trial& trial = race.trials[t];
      std::unordered_map<int, int> layout = trial.layout;
      std::mt19937 engine(trial.settings.seed);
      TrialSettings settings = trial.settings;
      const bool weighted = race.method == "decay";
      std::vector<RoutedSlot> slots;  // a weighted final sweep's gates
      auto sweep = [&](bool forward, bool layout_only) {
        const auto& gates = forward ? race.gates : race.reversed;
        const auto& qubits = forward ? race.forward_qubits : race.backward_qubits;
        if (weighted)
          return commuting_search(gates, qubits, race.used, race.spare, race.chip, layout, race.stop, layout_only,
                                  settings, engine, layout_only ? nullptr : &slots);
        return sabre_mapping(gates, qubits, race.used, race.spare, forward ? race.forward_queues : race.backward_queues,
                             race.single_gates, race.chip, layout, race.stop, race.method, layout_only);
      };
      for (int r = 0; r < trial.settings.refinements; ++r) {
        sweep(true, true);
        sweep(false, true);
      }
      const std::unordered_map<int, int> start = layout;
      for (int f = 0; f < trial.settings.finals; ++f) {
        if (f > 0) {
          // Another final sweep from the same refined layout, drawing its ties anew.
          layout = start;
          settings.seed = trial.settings.seed * 7919u + static_cast<unsigned>(f);
          engine.seed(settings.seed);
        }
        DAGQCircuit routed = sweep(true, false);
        if (race.stop.load()) return;
        // The weighted search's gates become a circuit only for the trial that wins.
        const auto walk_slots = [&](auto&& visit) {
          for (const RoutedSlot& s : slots)
            visit(static_cast<size_t>(s.p0), s.p1 < 0 ? SIZE_MAX : static_cast<size_t>(s.p1),
                  s.gate < 0 ? 3.0 : pair_cost(race.gates[static_cast<size_t>(s.gate)]));
        };
        const size_t cost = weighted ? cost_of(walk_slots) : cost_of(circuit_walk(routed));
        Race::Best& best = race.best[worker];
        if (cost > best.cost) continue;
        const size_t depth = weighted ? depth_of(walk_slots) : depth_of(circuit_walk(routed));
        if (best.beaten_by(cost, depth, t, static_cast<size_t>(f)))
          best = {std::move(routed), std::move(slots), start, std::move(layout), cost, depth, t,
                  static_cast<size_t>(f)};
      }
    }
  } catch (...) {
    race.errors[worker] = std::current_exception();
    race.stop.store(true);
  }
}

namespace {

// The component's nodes from the most central one (least summed distance to the others)
// outwards; ties go to the node stored first.
std::vector<size_t> by_centrality(const DAG& chip) {
  std::vector<std::pair<long long, size_t>> keyed;
  for (size_t c : chip.largest_component) {
    long long sum = 0;
    for (size_t d : chip.largest_component) sum += chip.dist[c][d];
    keyed.emplace_back(sum, keyed.size());
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<size_t> out;
  for (const auto& [sum, k] : keyed) out.push_back(chip.largest_component[k]);
  return out;
}

// k connected nodes grown from `centre`: each step takes the node outside the patch with
// the most couplers into it, then the one nearest the centre, then the engine's choice.
std::vector<size_t> dense_patch(const DAG& chip, size_t centre, size_t k, std::mt19937& engine) {
  const size_t n = chip.adj_mat.size();
  std::vector<int> links(n, 0);
  std::vector<char> inside(n, 0);
  std::vector<unsigned> draw(n);
  for (unsigned& d : draw) d = static_cast<unsigned>(engine());
  std::vector<size_t> patch;
  std::vector<size_t> frontier;
  auto take = [&](size_t v) {
    inside[v] = 1;
    patch.push_back(v);
    for (int w : chip.adj_mat[v])
      if (!inside[static_cast<size_t>(w)] && links[static_cast<size_t>(w)]++ == 0) frontier.push_back(static_cast<size_t>(w));
  };
  take(centre);
  while (patch.size() < k) {
    size_t pick = SIZE_MAX, at = 0;
    for (size_t i = 0; i < frontier.size(); ++i) {
      const size_t v = frontier[i];
      if (pick == SIZE_MAX ||
          std::make_tuple(-links[v], chip.dist[centre][v], draw[v]) <
              std::make_tuple(-links[pick], chip.dist[centre][pick], draw[pick]))
        pick = v, at = i;
    }
    if (pick == SIZE_MAX) break;
    frontier.erase(frontier.begin() + static_cast<long>(at));
    take(pick);
  }
  return patch;
}

// k nodes in depth-first order from `start`, stepping first to the neighbour with the
// fewest unvisited neighbours of its own (then the engine's choice): mostly one long path
// of couplers, with short jumps back where it runs into a dead end.
std::vector<size_t> path_patch(const DAG& chip, size_t start, size_t k, std::mt19937& engine) {
  const size_t n = chip.adj_mat.size();
  std::vector<char> seen(n, 0);
  std::vector<unsigned> draw(n);
  for (unsigned& d : draw) d = static_cast<unsigned>(engine());
  auto onward = [&](size_t v) {
    int c = 0;
    for (int w : chip.adj_mat[v]) c += !seen[static_cast<size_t>(w)];
    return c;
  };
  std::vector<size_t> order, stack = {start}, next;
  while (!stack.empty() && order.size() < k) {
    const size_t v = stack.back();
    stack.pop_back();
    if (seen[v]) continue;
    seen[v] = 1;
    order.push_back(v);
    next.clear();
    for (int w : chip.adj_mat[v])
      if (!seen[static_cast<size_t>(w)]) next.push_back(static_cast<size_t>(w));
    // Pushed last, visited first.
    std::sort(next.begin(), next.end(), [&](size_t a, size_t b) {
      return std::make_pair(onward(a), draw[a]) > std::make_pair(onward(b), draw[b]);
    });
    stack.insert(stack.end(), next.begin(), next.end());
  }
  return order;
}

}  // namespace

std::vector<RoutingPass::Trial> RoutingPass::routing_trials(const std::vector<size_t>& used, const DAG& chip,
                                                            const std::string& method) {
  // Without the weighted search: the two layouts of the stored component order. With it:
  // - dense patches: the used qubits shuffled onto patches grown around the most central
  //   nodes and around drawn ones, refined by forward and backward sweeps; the settings
  //   cycle through the merge preference (its size, and whether it is on the front's
  //   scale) and the exchange after three-CNOT gates, which help some circuits and cost
  //   others SWAPs;
  // - lines: the used qubits in order, and reversed, along depth-first paths from the
  //   outermost nodes and from drawn ones, not refined (a refining sweep breaks up the
  //   line that suits chains of gates such as a Fourier transform's); the second eight
  //   run the gates in input order, which on some chips routes such chains with fewer
  //   SWAPs than taking every commuting gate as soon as it can run.
  // Each trial draws from its own fixed seed, so the trials depend only on the input.
  constexpr size_t kPatchTrials = 8, kLineTrials = 16;
  constexpr int kPatchRefinements = 2, kPatchFinals = 2;
  std::vector<Trial> trials{};
  if (method != "decay" || used.empty()) {
    for (auto& layout : starting_layouts(used, chip.largest_component)) trials.push_back({std::move(layout), {}});
    return trials;
  }
  const std::vector<size_t> central = by_centrality(chip);
  const std::vector<size_t>& component = chip.largest_component;
  std::vector<size_t> shuffled = used;
  for (size_t t = 0; t < kPatchTrials; ++t) {
    std::mt19937 draw(static_cast<unsigned>(0x9e3779b9u * (t + 1)));
    const size_t centre = t % 2 == 0 ? central[(t / 2) % central.size()] : component[draw() % component.size()];
    const std::vector<size_t> nodes = dense_patch(chip, centre, used.size(), draw);
    std::shuffle(shuffled.begin(), shuffled.end(), draw);
    static constexpr double kBonus[4] = {0.3, 0.0, 0.1, 0.0};
    TrialSettings settings;
    settings.seed = static_cast<unsigned>(t + 5);
    settings.merge_bonus = kBonus[t % 4];
    settings.front_scaled_bonus = t % 8 < 4;
    settings.mirror = t % 4 < 2;
    settings.refinements = kPatchRefinements;
    settings.finals = kPatchFinals;
    trials.push_back({starting_layouts(shuffled, nodes)[0], settings});
  }
  for (size_t t = 0; t < kLineTrials; ++t) {
    std::mt19937 draw(static_cast<unsigned>(0x85ebca6bu * (t + 1)));
    const size_t start = t % 2 == 0 ? central[central.size() - 1 - (t / 2) % central.size()]
                                    : component[draw() % component.size()];
    const std::vector<size_t> nodes = path_patch(chip, start, used.size(), draw);
    TrialSettings settings;
    settings.seed = static_cast<unsigned>(t + 101);
    settings.merge_bonus = t % 2 == 0 ? 0.3 : 0.1;
    settings.in_order = t >= kLineTrials / 2;
    settings.front_scaled_bonus = false;
    settings.refinements = 0;
    trials.push_back({starting_layouts(used, nodes)[t % 4 < 2 ? 0 : 1], settings});
  }
  return trials;
}

void RoutingPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const { route(circuit, param); }

std::unordered_map<int, int> RoutingPass::route(DAGQCircuit& circuit, const TranspilationParameter& param) const {
  const DAG& chip = param.chip_graph;
  if (skip || chip.node_set.empty()) return circuit.m_mapping;
  std::unordered_map<int, int> mapping = circuit.m_mapping;
  std::vector<QGate> gates = circuit.gate_list();

  if (circuit.m_layout_found && !mapping.empty()) {
    std::vector<int> table(mapping.size(), -1);
    for (const auto& [k, v] : mapping) {
      if (k < 0 || static_cast<size_t>(k) > kMaxRoutedQubit)
        throw std::invalid_argument(fmt::format("RoutingPass: mapping key {} is not a qubit number.", k));
      if (static_cast<size_t>(k) >= table.size()) table.resize(static_cast<size_t>(k) + 1, -1);
      table[k] = v;
    }
    DAGQCircuit relabelled;
    for (const QGate& g : gates) relabelled.add_vertex(remap_qgate(g, table));
    circuit = std::move(relabelled);
    circuit.m_mapping = mapping;
    return mapping;
  }

  // Search inputs.
  std::vector<size_t> used;
  {
    std::unordered_set<size_t> seen;
    for (const QGate& g : gates)
      for (size_t q : g.qubits())
        if (seen.insert(q).second) used.push_back(q);
  }
  if (used.size() > chip.largest_component.size())
    throw ArgumentError(fmt::format("Your circuit contains {} qubits that exceed the topology's range {}",
                                    used.size(), chip.largest_component.size()));
  for (size_t q : used)
    if (q > kMaxRoutedQubit)
      throw std::invalid_argument(
          fmt::format("RoutingPass: qubit {} is above the largest routable qubit number {}.", q, kMaxRoutedQubit));
  std::vector<size_t> spare;
  for (int n : chip.node_set)
    if (std::find(used.begin(), used.end(), static_cast<size_t>(n)) == used.end()) spare.push_back(n);

  std::vector<QGate> reversed(gates.rbegin(), gates.rend());
  std::sort(used.begin(), used.end());
  const size_t n = gates.size();
  std::vector<std::vector<size_t>> forward_qubits(n), backward_qubits(n), forward_q2, backward_q2;
  std::set<size_t> single_gates;
  auto describe = [&](const QGate& g, size_t i, std::vector<std::vector<size_t>>& qubit_lists,
                      std::vector<std::vector<size_t>>& q2, bool forward) {
    if (g.gate_type() == GateType::BARRIER) return;
    if (g.qubits_num() == 2) {
      const std::vector<size_t> q = g.qubits();
      if (q[0] == q[1])
        throw std::invalid_argument(fmt::format("RoutingPass: gate {} acts twice on qubit {}.", g.name(), q[0]));
      qubit_lists[i] = {q[0], q[1]};
      q2.push_back({q[0], q[1], i});
    } else if (g.qubits_num() == 1) {
      qubit_lists[i] = {g.targets_ref().empty() ? g.controls_ref()[0] : g.targets_ref()[0]};
      if (forward) single_gates.insert(i);
    } else {
      throw ArgumentError("You must send single/double quantum gates into this pass");
    }
  };
  for (size_t i = 0; i < n; ++i) {
    describe(gates[i], i, forward_qubits, forward_q2, true);
    describe(reversed[i], i, backward_qubits, backward_q2, false);
  }
  const auto forward_queues = get_q2_gates_layers_list(forward_q2);
  const auto backward_queues = get_q2_gates_layers_list(backward_q2);

  if (!mapping.empty()) {
    // A caller's mapping: every used qubit on its own chip node, and the two qubits of
    // every two-qubit gate in one component (SWAPs never leave a component).
    std::unordered_map<int, int> owner;
    for (const auto& [k, v] : mapping) {
      if (k < 0 || static_cast<size_t>(k) > kMaxRoutedQubit)
        throw std::invalid_argument(fmt::format("RoutingPass: mapping key {} is not a qubit number.", k));
      if (!chip.node_set.count(v))
        throw std::invalid_argument(fmt::format("RoutingPass: qubit {} is mapped to {}, which is no chip node.", k, v));
      if (!owner.emplace(v, k).second)
        throw std::invalid_argument(
            fmt::format("RoutingPass: qubits {} and {} are both mapped to chip node {}.", owner[v], k, v));
    }
    for (size_t q : used)
      if (!mapping.count(static_cast<int>(q)))
        throw std::invalid_argument(fmt::format("RoutingPass: used qubit {} is missing from the mapping.", q));
    for (const auto& r : forward_q2) {
      const int a = mapping.at(static_cast<int>(r[0])), b = mapping.at(static_cast<int>(r[1]));
      if (chip.dist[a][b] == kNoPath)
        throw std::invalid_argument(fmt::format(
            "RoutingPass: qubits {} and {} share a gate but are mapped to chip nodes {} and {}, which no path joins.",
            r[0], r[1], a, b));
    }
    std::unordered_map<int, int> start = mapping;
    std::mt19937 unused;
    complete_layout(chip, used, spare, start, unused);  // what the search starts from
    std::atomic<bool> never{false};
    DAGQCircuit routed = sabre_mapping(gates, forward_qubits, used, spare, forward_queues, single_gates, chip,
                                       mapping, never, param.routing_method, false);
    circuit = std::move(routed);
    circuit.m_mapping = std::move(mapping);
    return start;
  }

  Race race{gates,          reversed,        forward_qubits, backward_qubits, used, spare, forward_queues,
            backward_queues, single_gates,    chip,           param.routing_method};
  race.trials = routing_trials(used, chip, param.routing_method);
  // Inside a parallel job (a program's shots, say) the trials stay on the calling thread.
  const size_t threads = in_parallel_job() ? 1 : static_cast<size_t>(get_num_threads());
  race.best.resize(std::min(threads, race.trials.size()));
  race.errors.resize(race.best.size());
  size_t first = 0;  // the first trial of this round
  auto run_trials = [&] {
    race.next = first;
    const int workers = static_cast<int>(std::min(race.best.size(), race.trials.size() - first));
    parallel_jobs(workers, [this, &race](int worker) { sabre_worker(static_cast<size_t>(worker), race); });
    for (const std::exception_ptr& e : race.errors)
      if (e) std::rethrow_exception(e);
    first = race.trials.size();
  };
  auto best_of_all = [&]() -> Race::Best& {
    Race::Best* winner = &race.best.front();
    for (Race::Best& b : race.best)
      if (winner->beaten_by(b.cost, b.depth, b.trial, b.final_sweep)) winner = &b;
    return *winner;
  };
  run_trials();
  // A second round goes on from the best trial of the first when that one refined its
  // layout: it refines further from where its routing ended, under new seeds derived from
  // its own. (A line, which refining breaks up, gains too little from more routings of
  // the same start to pay for them.)
  constexpr int kFollowUps = 8;
  if (param.routing_method == "decay" && best_of_all().trial != SIZE_MAX &&
      race.trials[best_of_all().trial].settings.refinements > 0) {
    const Race::Best& lead = best_of_all();
    const Trial won = race.trials[lead.trial];
    for (int k = 0; k < kFollowUps; ++k) {
      Trial more{lead.layout, won.settings};
      more.settings.refinements = 1;
      more.settings.finals = 1;
      more.settings.seed = won.settings.seed * 31u + 1000u + static_cast<unsigned>(k);
      race.trials.push_back(std::move(more));
    }
    run_trials();
  }
  Race::Best* winner = &best_of_all();
  Race::Best& best = *winner;
  if (best.trial == SIZE_MAX) throw std::logic_error("RoutingPass: no routing trial finished.");
  circuit = param.routing_method == "decay" ? routed_circuit(gates, forward_qubits, best.slots)
                                            : std::move(best.circuit);
  circuit.m_mapping = std::move(best.layout);
  return std::move(best.start);
}

}  // namespace Tarvex3
