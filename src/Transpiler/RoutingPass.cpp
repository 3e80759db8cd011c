// SABRE routing.
//
// The search keeps a front layer of two-qubit gates whose earlier two-qubit gates have
// all run. Every front gate on coupled physical qubits runs (after the one-qubit gates
// waiting for it); otherwise one SWAP next to a front qubit is chosen by a cost
// function. After as many SWAPs in a row as there are used qubits without any gate
// running, those SWAPs are undone and each front gate is walked together along a
// shortest path instead.
//
// Without a layout or a caller's mapping, two threads race from two starting layouts
// (used qubits in ascending and in descending order on the largest component); each
// refines its layout by a forward and a backward layout-only sweep before its final
// sweep, and the first to finish wins.
#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <future>
#include <queue>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Error.h"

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

double RoutingPass::lookahead_cost_function(int q1, int q2, int front_count, int extended_count,
                                            long long front_distance, long long extended_distance,
                                            const std::vector<std::vector<int>>& dist,
                                            const std::vector<int>& front_partners,
                                            const std::vector<std::vector<int>>& extended) const {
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
         0.1 * static_cast<double>(extended_distance + ext_after - ext_before) / d2;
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
  const std::vector<std::vector<int>> dist = chip.dist;
  const std::set<int> node_set = chip.node_set;
  std::vector<size_t> component = chip.largest_component;
  const std::vector<std::vector<int>> adjacency = chip.adj_mat;

  if (layout.empty()) {
    if (component.size() >= 2) std::shuffle(component.begin(), component.end(), engine);
    for (size_t k = 0; k < used_qubits.size() && k < component.size(); ++k)
      layout[static_cast<int>(used_qubits[k])] = static_cast<int>(component[k]);
  }
  {
    // Every chip node gets a logical qubit; spare logical numbers already in the layout
    // (a caller's extra entries) are passed over so the layout stays one-to-one.
    std::unordered_set<int> taken;
    for (const auto& [k, v] : layout) taken.insert(v);
    size_t k = 0;
    for (int n : node_set) {
      if (taken.count(n)) continue;
      while (k < spare_nodes.size() && layout.count(static_cast<int>(spare_nodes[k]))) ++k;
      if (k == spare_nodes.size()) break;
      layout[static_cast<int>(spare_nodes[k++])] = n;
    }
  }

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
    for (const FrontEntry& e : front) {
      const std::vector<int> path = shortest_path(dist, l2p[e.qubit], l2p[e.partner]);
      const size_t m = path.size(), h = m / 2;
      if (m < 2) continue;
      for (size_t i = 0; i < h; ++i) {
        emit_swap(path[i], path[i + 1]);
        exchange(path[i], path[i + 1]);
      }
      for (size_t j = 0; j + 2 <= h; ++j) {
        emit_swap(path[m - 1 - j], path[m - 2 - j]);
        exchange(path[m - 1 - j], path[m - 2 - j]);
      }
    }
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

// ------------------------------------------------------------------- the pass

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(kRoutingCircuitFormDeprecated);
}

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
  std::vector<std::unordered_map<int, int>> layouts = std::vector<std::unordered_map<int, int>>(2);
  std::atomic<bool> stop[2] = {false, false};
  std::atomic<bool> done{false};
  std::promise<std::pair<DAGQCircuit, int>> result{};
  std::exception_ptr errors[2]{};
};

void RoutingPass::sabre_worker(size_t i, Race& race) const {
  try {
    if (race.done.load()) return;
    sabre_mapping(race.gates, race.forward_qubits, race.used, race.spare, race.forward_queues, race.single_gates,
                  race.chip, race.layouts[i], race.stop[i], race.method, true);
    if (race.done.load()) return;
    sabre_mapping(race.reversed, race.backward_qubits, race.used, race.spare, race.backward_queues,
                  race.single_gates, race.chip, race.layouts[i], race.stop[i], race.method, true);
    if (race.done.load()) return;
    DAGQCircuit routed = sabre_mapping(race.gates, race.forward_qubits, race.used, race.spare, race.forward_queues,
                                       race.single_gates, race.chip, race.layouts[i], race.stop[i], race.method,
                                       false);
    if (!race.done.exchange(true)) {
      race.result.set_value({std::move(routed), static_cast<int>(i)});
      for (size_t j = 0; j < 2; ++j)
        if (j != i) race.stop[j].exchange(true);
    }
  } catch (...) {
    // Handed to the calling thread; the other thread may still win.
    race.errors[i] = std::current_exception();
  }
}

namespace {
// Joins every started thread on any exit, after asking the searches to stop when the
// exit is an exception.
struct JoinAll {
  std::vector<std::thread>& threads;
  std::atomic<bool>* stops;
  ~JoinAll() {
    if (std::uncaught_exceptions() > 0)
      for (int i = 0; i < 2; ++i) stops[i].store(true);
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};
}  // namespace

void RoutingPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const {
  const DAG& chip = param.chip_graph;
  if (skip || chip.node_set.empty()) return;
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
    circuit.m_mapping = std::move(mapping);
    return;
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
    std::atomic<bool> never{false};
    DAGQCircuit routed = sabre_mapping(gates, forward_qubits, used, spare, forward_queues, single_gates, chip,
                                       mapping, never, param.routing_method, false);
    circuit = std::move(routed);
    circuit.m_mapping = std::move(mapping);
    return;
  }

  Race race{gates,          reversed,        forward_qubits, backward_qubits, used, spare, forward_queues,
            backward_queues, single_gates,    chip,           param.routing_method};
  race.layouts = starting_layouts(used, chip.largest_component);
  std::future<std::pair<DAGQCircuit, int>> outcome = race.result.get_future();
  {
    std::vector<std::thread> threads;
    threads.reserve(2);
    JoinAll joiner{threads, race.stop};
    for (size_t i = 0; i < 2; ++i) threads.emplace_back([this, i, &race] { sabre_worker(i, race); });
  }
  if (!race.done.load()) {
    if (race.errors[0]) std::rethrow_exception(race.errors[0]);
    if (race.errors[1]) std::rethrow_exception(race.errors[1]);
    throw std::logic_error("RoutingPass: no routing thread finished.");
  }
  auto [routed, winner] = outcome.get();
  circuit = std::move(routed);
  circuit.m_mapping = race.layouts[winner];
}

}  // namespace Tarvex3
