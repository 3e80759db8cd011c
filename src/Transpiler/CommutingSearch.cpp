// The commuting search: the swap search of the weighted method ("decay", optimisation
// level 2). A gate may run once every earlier gate on its qubits that does not commute
// with it has run (the controlled phases of a Fourier transform, the ZZ rotations of a
// QAOA layer), SWAP gates of the input become relabellings, a SWAP that merges with a gate
// already on its pair (one block of at most three CNOTs) scores better, and a three-CNOT
// gate may leave its two qubits exchanged when that brings them nearer their next partners.
// Otherwise it is the SABRE step of SabreSearch.cpp: a front of free gates, SWAPs chosen by
// a lookahead score with decay, and the forced walk after a stall.
#include <algorithm>
#include <array>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Interrupt.h"
#include "RoutingSearch.h"
#include "Transpiler/DiagonalCore.h"
#include "Transpiler/MeasuredEnds.h"

namespace Tarvex3 {

namespace routing {

double pair_cost(const QGate& g) {
  switch (g.gate_type()) {
    case GateType::CNOT: case GateType::CZ: return 1;
    case GateType::ORACLE: {
      const Eigen::MatrixXcd& m = g.oracle_matrix();
      return m.rows() == 4 && m.isDiagonal(0.0) ? diagonal_cnot_count(m.diagonal()) : 3;
    }
    case GateType::SWAP: case GateType::ISWAP: return 3;
    default: return 2;
  }
}

}  // namespace routing

namespace {

using routing::GateTraits;
using routing::WireKind;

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

// CNOTs saved when a SWAP merges with a gate of `cost` CNOTs: a CNOT and a SWAP together
// need two.
double merge_saving(double cost) { return cost + 3 - (cost == 1 ? 2 : 3); }

}  // namespace

std::vector<GateTraits> routing::gate_traits(const std::vector<QGate>& gates,
                                             const std::vector<std::vector<size_t>>& gate_qubits) {
  std::vector<GateTraits> traits(gates.size());
  for (size_t i = 0; i < gates.size(); ++i) {
    poll_interrupt_sparsely();
    const auto& qs = gate_qubits[i];
    for (size_t k = 0; k < qs.size(); ++k) traits[i].kind[k] = wire_kind(gates[i], qs[k]);
    if (qs.size() == 2) {
      traits[i].cost = pair_cost(gates[i]);
      traits[i].relabel = is_plain_swap(gates[i]);
    }
  }
  return traits;
}

routing::CommutingGroups routing::commuting_groups(const std::vector<GateTraits>& traits,
                                                   const std::vector<std::vector<size_t>>& gate_qubits,
                                                   bool in_order) {
  size_t wires = 0;
  for (const auto& qs : gate_qubits)
    for (size_t q : qs) wires = std::max(wires, q + 1);
  // Each qubit's groups as lists first, numbered within the qubit; then laid out flat.
  std::vector<std::vector<std::vector<int>>> lists(wires);
  std::vector<WireKind> last(wires, WireKind::Other);
  std::vector<std::array<int, 2>> local(traits.size());
  for (size_t i = 0; i < traits.size(); ++i)
    for (size_t k = 0; k < gate_qubits[i].size(); ++k) {
      const size_t q = gate_qubits[i][k];
      const WireKind kind = in_order ? WireKind::Other : traits[i].kind[k];
      if (lists[q].empty() || kind == WireKind::Other || kind != last[q]) lists[q].emplace_back();
      last[q] = kind;
      lists[q].back().push_back(static_cast<int>(i));
      local[i][k] = static_cast<int>(lists[q].size() - 1);
    }
  CommutingGroups out;
  out.group_of.resize(traits.size());
  for (const auto& wire : lists) {
    out.wire_begin.push_back(out.group_begin.size());
    for (const auto& group : wire) {
      out.group_begin.push_back(out.members.size());
      out.members.insert(out.members.end(), group.begin(), group.end());
    }
  }
  out.wire_begin.push_back(out.group_begin.size());
  out.group_begin.push_back(out.members.size());
  for (size_t i = 0; i < traits.size(); ++i)
    for (size_t k = 0; k < gate_qubits[i].size(); ++k)
      out.group_of[i][k] = static_cast<int>(out.wire_begin[gate_qubits[i][k]]) + local[i][k];
  return out;
}

routing::FlatDistances::FlatDistances(const std::vector<std::vector<int>>& dist) : nodes(dist.size()) {
  table.reserve(nodes * nodes);
  for (const std::vector<int>& row : dist) table.insert(table.end(), row.begin(), row.end());
}

namespace {

// Readiness of gates when those that commute on every qubit they share may run in either
// order: a gate may run once the groups before its own have run on each of its qubits.
class CommutingOrder {
 public:
  CommutingOrder(const routing::CommutingGroups& groups, const std::vector<std::vector<size_t>>& gate_qubits)
      : m_groups(groups),
        m_qubits(gate_qubits),
        m_remaining(groups.group_begin.size() - 1),
        m_active(groups.wire_begin.size() - 1, 0),
        m_open(gate_qubits.size(), 0) {
    for (size_t k = 0; k + 1 < groups.group_begin.size(); ++k)
      m_remaining[k] = static_cast<int>(groups.group_begin[k + 1] - groups.group_begin[k]);
  }

  // Calls `ready` for every gate that may run from the start.
  template <class Ready>
  void start(Ready&& ready) {
    for (size_t w = 0; w + 1 < m_groups.wire_begin.size(); ++w)
      if (m_groups.wire_begin[w] < m_groups.wire_begin[w + 1]) open(m_groups.wire_begin[w], ready);
  }

  // Marks gate g as run; calls `ready` for every gate that may run now.
  template <class Ready>
  void run(int g, Ready&& ready) {
    const auto& qs = m_qubits[static_cast<size_t>(g)];
    for (size_t k = 0; k < qs.size(); ++k) {
      if (--m_remaining[static_cast<size_t>(m_groups.group_of[static_cast<size_t>(g)][k])] != 0) continue;
      const size_t w = qs[k];
      if (m_groups.wire_begin[w] + m_active[w] + 1 < m_groups.wire_begin[w + 1])
        open(m_groups.wire_begin[w] + ++m_active[w], ready);
    }
  }

 private:
  template <class Ready>
  void open(size_t group, Ready& ready) {
    for (size_t m = m_groups.group_begin[group]; m < m_groups.group_begin[group + 1]; ++m) {
      const int g = m_groups.members[m];
      if (++m_open[static_cast<size_t>(g)] == m_qubits[static_cast<size_t>(g)].size()) ready(g);
    }
  }

  const routing::CommutingGroups& m_groups;
  const std::vector<std::vector<size_t>>& m_qubits;
  std::vector<int> m_remaining;  // per group, its gates not yet run
  std::vector<size_t> m_active;  // per qubit, its group now open (counted from its first)
  std::vector<unsigned char> m_open;
};

// Each qubit's two-qubit gates not yet run, in order, all qubits' in one block. A gate
// leaves both its lists when it runs, mostly from the front of each, which only moves
// where the list starts.
class UpcomingGates {
 public:
  explicit UpcomingGates(const std::vector<std::vector<size_t>>& gate_qubits) {
    size_t wires = 0;
    for (const auto& qs : gate_qubits)
      if (qs.size() == 2) wires = std::max({wires, qs[0] + 1, qs[1] + 1});
    std::vector<size_t> count(wires + 1, 0);
    for (const auto& qs : gate_qubits)
      if (qs.size() == 2)
        for (size_t q : qs) ++count[q + 1];
    for (size_t q = 0; q < wires; ++q) count[q + 1] += count[q];
    m_gates.resize(count[wires]);
    m_first.assign(count.begin(), count.end() - 1);
    m_end = m_first;
    for (size_t i = 0; i < gate_qubits.size(); ++i)
      if (gate_qubits[i].size() == 2)
        for (size_t q : gate_qubits[i]) m_gates[m_end[q]++] = static_cast<int>(i);
  }
  size_t wires() const { return m_first.size(); }
  size_t size(size_t q) const { return m_end[q] - m_first[q]; }
  int operator()(size_t q, size_t pos) const { return m_gates[m_first[q] + pos]; }
  void remove(size_t q, int g) {
    int* first = m_gates.data() + m_first[q];
    int* end = m_gates.data() + m_end[q];
    int* at = std::find(first, end, g);
    if (at == first) {
      ++m_first[q];
      return;
    }
    std::copy(at + 1, end, at);
    --m_end[q];
  }

 private:
  std::vector<int> m_gates;
  std::vector<size_t> m_first, m_end;  // per qubit, its list's range in m_gates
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
    poll_interrupt_sparsely();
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

// One commuting search: its layout, the gates still to run, the routed gates so far, and
// the front and extended set of the SWAP step.
class RoutingPass::CommutingSearch {
 public:
  CommutingSearch(const RoutingPass& pass, const routing::SearchGates& gates, const std::vector<size_t>& used_qubits,
                  const std::vector<size_t>& spare_nodes, const DAG& chip, const routing::FlatDistances& distances,
                  std::unordered_map<int, int>& layout, bool layout_only, const TrialSettings& settings,
                  std::mt19937& engine);

  // Routes every gate, or stops early when `stop` is set (the layout then stays as it was).
  DAGQCircuit run(std::atomic<bool>& stop, std::vector<RoutedSlot>* slots);

 private:
  // How many upcoming gates per qubit decide whether a gate's two qubits are better
  // exchanged after it.
  static constexpr size_t kMirrorLookahead = 2;

  struct Logged {
    int a, b;
    long long merged;
  };
  // The two qubits of each two-qubit gate, and whether it is a SWAP of the input, kept
  // together: the loop looks at every free gate after every SWAP it places.
  struct Pair {
    int a = -1, b = -1;
    bool relabel = false;
  };

  int distance(int a, int b) const { return m_distance(a, b); }
  void exchange(int a, int b);
  void retire(size_t g);
  long long place_swap(int a, int b);
  void put(size_t i);
  void on_ready(int g);
  void drain();
  void flush(size_t q);
  void place_single(int g);
  long long ahead(size_t q, int at, size_t other) const;
  void place(int g);
  bool run_free_gates();
  long long build_front();
  void build_extended_set();
  const ScoredSWAP& choose_swap(long long front_distance);
  bool swap_or_walk(int q1, int q2);
  void follow_swap(int q1, int q2);
  void place_last_single_gates();
  DAGQCircuit finish(std::vector<RoutedSlot>* slots);

  const RoutingPass& m_pass;
  const std::vector<QGate>& m_gates;
  const std::vector<std::vector<size_t>>& m_qubits;
  const std::vector<GateTraits>& m_traits;
  const std::vector<std::vector<int>>& m_dist;
  const routing::FlatDistances& m_distance;
  const std::vector<std::vector<int>>& m_adjacency;
  std::unordered_map<int, int>& m_layout;
  const bool m_layout_only;
  const TrialSettings& m_settings;
  std::mt19937& m_engine;

  std::vector<int> m_l2p;
  std::vector<int> m_p2l;  // per chip node, its logical qubit
  UpcomingGates m_upcoming;

  // The routed gates in emission order, each with a sort key. A gate that a later SWAP on
  // its pair merges with moves to just before that SWAP (key one less than the SWAP's).
  std::vector<RoutedSlot> m_out;
  long long m_placed = 0;  // slots handed out, counted in layout-only searches too
  bool m_moved = false;
  MovableGates m_movable;

  // A one-qubit gate runs as soon as it is free but is placed only right before the next
  // gate on its qubit, or at the end: so measurements stay last, and a two-qubit gate
  // before it on its qubit may still merge with a later SWAP.
  CommutingOrder m_order;
  std::vector<int> m_ready;     // two-qubit gates free to run, in input order when the front is built
  std::vector<int> m_worklist;  // one-qubit gates free to run
  std::vector<std::vector<int>> m_pending;
  routing::BitOrder m_bits;         // measurements into one bit in their order
  std::vector<size_t> m_pending_at;  // per one-qubit gate, its place in its qubit's pending list

  std::vector<double> m_decay;
  std::vector<int> m_front_partners;
  std::vector<std::vector<int>> m_extended;
  std::vector<int> m_in_extended;  // the gates of the extended set, in the order they joined
  bool m_sets_stale = true;        // gates ran since the front and extended set were built
  // The front partners, extended lists and their summed distances hold for the layout as it
  // is: a SWAP alone moves their entries, which follow_swap does in place.
  bool m_positions_current = false;
  long long m_front_distance = 0;
  std::vector<unsigned> m_relabelled;  // per chip node, the last SWAP that relabelled its list
  unsigned m_swap_count = 0;
  std::vector<int> m_touched;  // physical qubits whose front partner or extended list is set
  std::vector<routing::FrontEntry> m_front;
  std::vector<ScoredSWAP> m_candidates;
  std::vector<std::pair<size_t, size_t>> m_active;  // qubit, position in its list
  long long m_extended_distance = 0;
  int m_extended_count = 0;
  const size_t m_limit;
  std::vector<Logged> m_swap_log;
  size_t m_since_gate = 0, m_since_reset = 0;
  std::vector<Pair> m_pairs;
  std::vector<unsigned> m_seen;  // per gate, the last extended set it joined (m_epoch)
  unsigned m_epoch = 0;
};

RoutingPass::CommutingSearch::CommutingSearch(const RoutingPass& pass, const routing::SearchGates& gates,
                                              const std::vector<size_t>& used_qubits,
                                              const std::vector<size_t>& spare_nodes, const DAG& chip,
                                              const routing::FlatDistances& distances,
                                              std::unordered_map<int, int>& layout, bool layout_only,
                                              const TrialSettings& settings, std::mt19937& engine)
    : m_pass(pass),
      m_gates(gates.gates),
      m_qubits(gates.qubits),
      m_traits(gates.traits),
      m_dist(chip.dist),
      m_distance(distances),
      m_adjacency(chip.adj_mat),
      m_layout(layout),
      m_layout_only(layout_only),
      m_settings(settings),
      m_engine(engine),
      m_p2l(routing::top_node(chip) + 1, -1),
      m_upcoming(gates.qubits),
      m_movable(routing::top_node(chip) + 1),
      m_order(settings.in_order ? gates.in_order : gates.groups, gates.qubits),
      m_bits(gates.gates),
      m_decay(routing::top_node(chip) + 1, 1.0),
      m_front_partners(routing::top_node(chip) + 1, -1),
      m_extended(std::max(chip.adj_mat.size(), used_qubits.empty() ? 0 : used_qubits.back() + 1) + 1),
      m_limit(used_qubits.size()),
      m_swap_log(used_qubits.size()),
      m_pairs(m_gates.size()),
      m_seen(m_gates.size(), 0) {
  routing::complete_layout(chip, used_qubits, spare_nodes, layout, engine);
  m_l2p = routing::logical_to_physical(layout);
  for (const auto& [k, v] : layout) m_p2l[static_cast<size_t>(v)] = k;
  m_relabelled.assign(m_extended.size(), 0);
  m_pending.resize(m_upcoming.wires());
  if (m_bits.binds()) m_pending_at.resize(m_gates.size());
  for (size_t i = 0; i < m_gates.size(); ++i)
    if (m_qubits[i].size() == 2)
      m_pairs[i] = {static_cast<int>(std::min(m_qubits[i][0], m_qubits[i][1])),
                    static_cast<int>(std::max(m_qubits[i][0], m_qubits[i][1])), m_traits[i].relabel};
}

void RoutingPass::CommutingSearch::exchange(int a, int b) {
  const int x = m_p2l[static_cast<size_t>(a)], y = m_p2l[static_cast<size_t>(b)];
  std::swap(m_l2p[x], m_l2p[y]);
  std::swap(m_p2l[a], m_p2l[b]);
}

void RoutingPass::CommutingSearch::retire(size_t g) {
  for (size_t q : m_qubits[g]) m_upcoming.remove(q, static_cast<int>(g));
}

// Places SWAP(a, b) on physical qubits; returns the slot of the gate it merged with, or -1.
long long RoutingPass::CommutingSearch::place_swap(int a, int b) {
  const long long slot = m_placed++;
  long long merged = -1;
  if (const MovableGates::Entry* m = m_movable.on_pair(a, b)) {
    merged = m->slot;
    if (!m_layout_only) {
      m_out[static_cast<size_t>(merged)].key = 2 * slot - 1;
      m_moved = true;
    }
  }
  if (!m_layout_only) m_out.push_back({-1, a, b, 2 * slot});
  m_movable.clear(a);
  m_movable.clear(b);
  return merged;
}

void RoutingPass::CommutingSearch::put(size_t i) {
  const long long slot = m_placed++;
  const auto& qs = m_qubits[i];
  if (!m_layout_only)
    m_out.push_back({static_cast<int>(i), m_l2p[qs[0]], qs.size() == 2 ? m_l2p[qs[1]] : -1, 2 * slot});
  const GateTraits& t = m_traits[i];
  for (size_t k = 0; k < qs.size(); ++k) m_movable.pass_over(m_l2p[qs[k]], t.kind[k]);
  if (qs.size() == 2) m_movable.add(m_l2p[qs[0]], m_l2p[qs[1]], slot, t.kind[0], t.kind[1], merge_saving(t.cost));
}

void RoutingPass::CommutingSearch::on_ready(int g) {
  (m_qubits[static_cast<size_t>(g)].size() == 2 ? m_ready : m_worklist).push_back(g);
}

void RoutingPass::CommutingSearch::drain() {
  while (!m_worklist.empty()) {
    const int g = m_worklist.back();
    m_worklist.pop_back();
    const auto& qs = m_qubits[static_cast<size_t>(g)];
    if (m_bits.binds()) {
      if (!m_bits.may_run(static_cast<size_t>(g))) continue;
      m_bits.ran(static_cast<size_t>(g), [this](size_t later) { m_worklist.push_back(static_cast<int>(later)); });
    }
    if (!qs.empty()) {
      if (m_pending.size() <= qs[0]) m_pending.resize(qs[0] + 1);
      if (m_bits.binds()) m_pending_at[static_cast<size_t>(g)] = m_pending[qs[0]].size();
      m_pending[qs[0]].push_back(g);
    }
    m_order.run(g, [this](int h) { on_ready(h); });
  }
}

void RoutingPass::CommutingSearch::flush(size_t q) {
  if (q >= m_pending.size()) return;
  for (int s : m_pending[q]) place_single(s);
  m_pending[q].clear();
}

// Places a pending one-qubit gate; with measurements into one bit on several qubits,
// after the gates it follows (routing::BitOrder). Those ran, so each is placed or pending.
void RoutingPass::CommutingSearch::place_single(int g) {
  if (!m_bits.binds()) return put(static_cast<size_t>(g));
  const auto previous = [this](size_t s) {
    const size_t k = m_pending_at[s];
    return k == 0 ? -1 : m_pending[m_qubits[s][0]][k - 1];
  };
  m_bits.place(static_cast<size_t>(g), previous, [this](size_t s) { put(s); });
}

// Distance from physical qubit `at` to the partners of logical qubit q's next gates,
// other than `other`.
long long RoutingPass::CommutingSearch::ahead(size_t q, int at, size_t other) const {
  long long sum = 0;
  if (q >= m_upcoming.wires()) return sum;
  for (size_t pos = 0; pos < m_upcoming.size(q) && pos < kMirrorLookahead; ++pos) {
    const size_t h = static_cast<size_t>(m_upcoming(q, pos));
    const size_t w = m_qubits[h][0] == q ? m_qubits[h][1] : m_qubits[h][0];
    if (w != other) sum += distance(at, m_l2p[w]);
  }
  return sum;
}

// Runs and places two-qubit gate g after the one-qubit gates waiting on its qubits. A
// gate that costs three CNOTs costs no more with its qubits exchanged after it: that is
// done when it brings them nearer their next partners.
void RoutingPass::CommutingSearch::place(int g) {
  const size_t i = static_cast<size_t>(g);
  const auto& qs = m_qubits[i];
  for (size_t q : qs) flush(q);
  put(i);
  retire(i);
  if (m_settings.mirror && m_traits[i].cost >= 3) {
    const int x = m_l2p[qs[0]], y = m_l2p[qs[1]];
    if (ahead(qs[0], y, qs[1]) + ahead(qs[1], x, qs[0]) < ahead(qs[0], x, qs[1]) + ahead(qs[1], y, qs[0])) {
      place_swap(x, y);
      exchange(x, y);
    }
  }
  m_order.run(g, [this](int h) { on_ready(h); });
  drain();
}

// Runs every free gate on coupled qubits, in input order: first those free before the
// call, then each batch of gates they free in turn. Returns whether any ran. Input order
// rather than the order gates became free: that order follows the one-qubit gates between
// them, so the same interactions spelled with other one-qubit gates (a ZZ phase as RZZ, or
// as CNOT, RZ, CNOT taken into one block with its neighbours) would meet the front in
// another order and route apart. The free gates stay sorted between calls.
bool RoutingPass::CommutingSearch::run_free_gates() {
  bool ran = false;
  const size_t before = m_ready.size();
  for (size_t begin = 0, end = before; begin < end; begin = end, end = m_ready.size()) {
    if (begin > 0) std::sort(m_ready.begin() + static_cast<long>(begin), m_ready.end());
    for (size_t k = begin; k < end; ++k) {
      const int g = m_ready[k];
      const Pair& pair = m_pairs[static_cast<size_t>(g)];
      const bool relabel = pair.relabel;
      if (!relabel && distance(m_l2p[pair.a], m_l2p[pair.b]) != 1) continue;
      const auto& qs = m_qubits[static_cast<size_t>(g)];
      m_ready[k] = -1;
      ran = true;
      if (relabel) {
        // A SWAP of the input only renames: later gates follow the qubits' new places.
        for (size_t q : qs) flush(q);
        exchange(m_l2p[qs[0]], m_l2p[qs[1]]);
        retire(static_cast<size_t>(g));
        m_order.run(g, [this](int h) { on_ready(h); });
        drain();
        continue;
      }
      place(g);
      m_since_gate = 0;
    }
  }
  if (ran) {
    // Those left of the ones free before are still in order: the new ones merge in.
    const auto kept = static_cast<long>(before - static_cast<size_t>(std::count(m_ready.begin(), m_ready.begin() + static_cast<long>(before), -1)));
    std::erase(m_ready, -1);
    std::sort(m_ready.begin() + kept, m_ready.end());
    std::inplace_merge(m_ready.begin(), m_ready.begin() + kept, m_ready.end());
  }
  return ran;
}

// The front holds, in order, the free gates whose qubits no earlier front gate uses. Only
// the entries the last step set are reset. Returns the summed front distance.
long long RoutingPass::CommutingSearch::build_front() {
  for (int x : m_touched) {
    m_front_partners[static_cast<size_t>(x)] = -1;
    m_extended[static_cast<size_t>(x)].clear();
  }
  m_touched.clear();
  long long front_distance = 0;
  auto enter = [&](int a, int b) {
    m_front_partners[a] = b;
    m_front_partners[b] = a;
    m_touched.push_back(a);
    m_touched.push_back(b);
    front_distance += distance(a, b);
  };
  if (!m_sets_stale) {
    for (const routing::FrontEntry& e : m_front) enter(m_l2p[e.qubit], m_l2p[e.partner]);
    return front_distance;
  }
  m_front.clear();
  for (int g : m_ready) {
    const Pair& pair = m_pairs[static_cast<size_t>(g)];
    const int a = m_l2p[pair.a], b = m_l2p[pair.b];
    if (m_front_partners[a] != -1 || m_front_partners[b] != -1) continue;
    m_front.push_back({g, pair.a, pair.b});
    enter(a, b);
  }
  return front_distance;
}

// Extended set: the next gates of the front qubits outside the front, each once, taken
// one per qubit per round until more than 19 are in. Which gates they are changes only
// when gates run: between such steps, only where their qubits are is worked out anew.
void RoutingPass::CommutingSearch::build_extended_set() {
  m_extended_distance = 0;
  m_extended_count = 0;
  auto enter = [&](int h) {
    const Pair& pair = m_pairs[static_cast<size_t>(h)];
    const int a = m_l2p[pair.a], b = m_l2p[pair.b];
    m_extended[a].push_back(b);
    m_extended[b].push_back(a);
    m_touched.push_back(a);
    m_touched.push_back(b);
    m_extended_distance += distance(a, b);
    ++m_extended_count;
  };
  if (!m_sets_stale) {
    for (int h : m_in_extended) enter(h);
    return;
  }
  m_sets_stale = false;
  m_active.clear();
  for (const routing::FrontEntry& e : m_front)
    for (int q : {e.qubit, e.partner})
      if (static_cast<size_t>(q) < m_upcoming.wires()) m_active.emplace_back(static_cast<size_t>(q), 0);
  std::sort(m_active.begin(), m_active.end());
  m_in_extended.clear();
  ++m_epoch;
  for (bool added = true; added && m_extended_count <= 19;) {
    added = false;
    for (auto& [q, pos] : m_active) {
      const size_t count = m_upcoming.size(q);
      for (; pos < count; ++pos) {
        const Pair& pair = m_pairs[static_cast<size_t>(m_upcoming(q, pos))];
        if (m_front_partners[m_l2p[pair.a]] != m_l2p[pair.b]) break;
      }
      if (pos == count) continue;
      const int h = m_upcoming(q, pos++);
      added = true;
      if (m_seen[static_cast<size_t>(h)] == m_epoch) continue;
      m_seen[static_cast<size_t>(h)] = m_epoch;
      m_in_extended.push_back(h);
      enter(h);
    }
  }
}

// The SWAP next to a front qubit of least score; with a seed, drawn among the equal bests.
const ScoredSWAP& RoutingPass::CommutingSearch::choose_swap(long long front_distance) {
  m_candidates.clear();
  for (const routing::FrontEntry& e : m_front)
    for (int a : {m_l2p[e.partner], m_l2p[e.qubit]})
      for (int b : m_adjacency[static_cast<size_t>(a)]) m_candidates.push_back(ScoredSWAP{a, b, 2147483647.0});
  if (m_candidates.empty())
    throw std::runtime_error("RoutingPass: a qubit of a front gate has no chip neighbour to swap with.");
  const int front_count = static_cast<int>(m_front.size());
  // The lookahead score of SabreSearch.cpp on the flat distance table.
  const double front_scale = front_count > 0 ? front_count : 1.0;
  const double extended_scale = m_extended_count > 0 ? m_extended_count : 1.0;
  for (ScoredSWAP& c : m_candidates) {
    const int q1 = c.first, q2 = c.second;
    const int* d1 = m_distance.table.data() + static_cast<size_t>(q1) * m_distance.nodes;
    const int* d2 = m_distance.table.data() + static_cast<size_t>(q2) * m_distance.nodes;
    long long before = 0, after = 0, ext_before = 0, ext_after = 0;
    if (const int p = m_front_partners[q1]; p != -1) {
      before += d1[p];
      after += d2[p];
    }
    if (const int p = m_front_partners[q2]; p != -1) {
      before += d2[p];
      after += d1[p];
    }
    if (static_cast<size_t>(q1) < m_extended.size())
      for (int x : m_extended[q1]) {
        ext_before += d1[x];
        ext_after += d2[x];
      }
    if (static_cast<size_t>(q2) < m_extended.size())
      for (int x : m_extended[q2]) {
        ext_before += d2[x];
        ext_after += d1[x];
      }
    c.score = (static_cast<double>(front_distance + after - before) / front_scale +
               m_settings.extended_weight * static_cast<double>(m_extended_distance + ext_after - ext_before) / extended_scale) *
              std::max(m_decay[q1], m_decay[q2]);
    // A SWAP that merges with a gate already on its pair costs less than three CNOTs. On
    // the scale of the front term, whose distances are averaged over the front, the bonus
    // weighs a merge against progress on every front gate; a fixed one outweighs progress
    // on a wide front, yet finds merges the scaled one passes over: trials use both.
    if (m_settings.merge_bonus == 0) continue;
    if (const MovableGates::Entry* m = m_movable.on_pair(c.first, c.second))
      c.score -= m_settings.merge_bonus * m->saving / 2.0 / (m_settings.front_scaled_bonus ? front_count : 1);
  }
  const ScoredSWAP* best = &m_candidates.front();
  for (const ScoredSWAP& c : m_candidates)
    if (best->score > c.score) best = &c;
  if (m_settings.seed != 0) {
    size_t ties = 0;
    for (const ScoredSWAP& c : m_candidates)
      if (c.score <= best->score && std::uniform_int_distribution<size_t>(0, ties++)(m_engine) == 0) best = &c;
  }
  return *best;
}

// Makes SWAP(q1, q2). After as many SWAPs in a row as there are used qubits without a gate
// running, undoes them and walks each front gate together instead. Returns whether it walked.
bool RoutingPass::CommutingSearch::swap_or_walk(int q1, int q2) {
  exchange(q1, q2);
  m_pass.update_qubit_decay(m_decay, m_since_reset, q1, q2, 0.001);
  const long long merged = place_swap(q1, q2);

  if (m_since_gate >= m_limit) throw std::logic_error("RoutingPass: the swap search made no progress.");
  m_swap_log[m_since_gate++] = {q1, q2, merged};
  if (m_since_gate < m_limit) {
    ++m_since_reset;
    return false;
  }

  if (!m_layout_only)
    for (size_t k = m_since_gate; k-- > 0;) {
      exchange(m_swap_log[k].a, m_swap_log[k].b);
      m_out.pop_back();
      --m_placed;
      if (m_swap_log[k].merged >= 0) m_out[static_cast<size_t>(m_swap_log[k].merged)].key = 2 * m_swap_log[k].merged;
    }
  m_movable.clear_all();
  for (const routing::FrontEntry& e : m_front)
    routing::walk_together(m_dist, m_l2p[e.qubit], m_l2p[e.partner], [&](int a, int b) {
      place_swap(a, b);
      exchange(a, b);
    });
  m_pass.reset_qubit_decay(m_decay);
  m_since_reset = 0;
  return true;
}

// After SWAP(q1, q2) with no gate run, the front and extended set hold the same gates: only
// the entries on q1 and q2 move, as the qubits did, and the distances change by those
// entries' alone. The same tables as building them anew, for a few entries' work.
void RoutingPass::CommutingSearch::follow_swap(int q1, int q2) {
  const auto moved = [&](int v) { return v == q1 ? q2 : v == q2 ? q1 : v; };
  const size_t a = static_cast<size_t>(q1), b = static_cast<size_t>(q2);
  // Distances first, from the entries where they were.
  const int* d1 = m_distance.table.data() + a * m_distance.nodes;
  const int* d2 = m_distance.table.data() + b * m_distance.nodes;
  if (const int p = m_front_partners[a]; p != -1 && p != q2) m_front_distance += d2[p] - d1[p];
  if (const int p = m_front_partners[b]; p != -1 && p != q1) m_front_distance += d1[p] - d2[p];
  if (a < m_extended.size())
    for (int x : m_extended[a])
      if (x != q2) m_extended_distance += d2[x] - d1[x];
  if (b < m_extended.size())
    for (int x : m_extended[b])
      if (x != q1) m_extended_distance += d1[x] - d2[x];

  const int f1 = m_front_partners[a], f2 = m_front_partners[b];
  if (f1 != -1 && f1 != q2) m_front_partners[static_cast<size_t>(f1)] = q2;
  if (f2 != -1 && f2 != q1) m_front_partners[static_cast<size_t>(f2)] = q1;
  m_front_partners[a] = f2 == -1 ? -1 : moved(f2);
  m_front_partners[b] = f1 == -1 ? -1 : moved(f1);

  if (a < m_extended.size() && b < m_extended.size()) {
    // Each other list that names q1 or q2 is renamed once, however often it names them.
    ++m_swap_count;
    for (size_t end : {a, b})
      for (int x : m_extended[end]) {
        const size_t y = static_cast<size_t>(x);
        if (x == q1 || x == q2 || m_relabelled[y] == m_swap_count) continue;
        m_relabelled[y] = m_swap_count;
        for (int& e : m_extended[y]) e = moved(e);
      }
    std::swap(m_extended[a], m_extended[b]);
    for (size_t end : {a, b})
      for (int& e : m_extended[end]) e = moved(e);
  }
  m_touched.push_back(q1);
  m_touched.push_back(q2);
}

// The one-qubit gates after the last two-qubit gate on their qubits, in input order.
void RoutingPass::CommutingSearch::place_last_single_gates() {
  std::vector<int> last;
  for (auto& list : m_pending) last.insert(last.end(), list.begin(), list.end());
  std::sort(last.begin(), last.end());
  for (int s : last) place_single(s);
}

DAGQCircuit RoutingPass::CommutingSearch::finish(std::vector<RoutedSlot>* slots) {
  if (m_moved)
    std::stable_sort(m_out.begin(), m_out.end(),
                     [](const RoutedSlot& x, const RoutedSlot& y) { return x.key < y.key; });
  if (slots) {
    *slots = std::move(m_out);
    return DAGQCircuit();
  }
  return routed_circuit(m_gates, m_qubits, m_out);
}

DAGQCircuit RoutingPass::CommutingSearch::run(std::atomic<bool>& stop, std::vector<RoutedSlot>* slots) {
  m_order.start([this](int h) { on_ready(h); });
  drain();
  std::sort(m_ready.begin(), m_ready.end());
  while (!m_ready.empty()) {
    if (stop.load()) return finish(slots);
    poll_interrupt_sparsely();  // a sweep over a long program takes seconds
    if (run_free_gates()) {
      m_sets_stale = true;
      m_positions_current = false;
      continue;
    }
    // No free gate can run: choose one SWAP.
    if (!m_positions_current) {
      m_front_distance = build_front();
      build_extended_set();
      m_positions_current = true;
    }
    const ScoredSWAP& best = choose_swap(m_front_distance);
    const int q1 = best.first, q2 = best.second;
    if (swap_or_walk(q1, q2))
      m_positions_current = false;
    else
      follow_swap(q1, q2);
  }
  place_last_single_gates();
  // SWAPs only move the qubits the layout holds: each keeps its entry, with its new node.
  for (auto& [q, node] : m_layout) node = m_l2p[static_cast<size_t>(q)];
  return finish(slots);
}

DAGQCircuit RoutingPass::commuting_search(const routing::SearchGates& gates, const std::vector<size_t>& used_qubits,
                                          const std::vector<size_t>& spare_nodes, const DAG& chip,
                                          const routing::FlatDistances& distances,
                                          std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                          bool layout_only, const TrialSettings& settings, std::mt19937& engine,
                                          std::vector<RoutedSlot>* slots) const {
  CommutingSearch search(*this, gates, used_qubits, spare_nodes, chip, distances, layout, layout_only, settings,
                         engine);
  return search.run(stop, slots);
}

}  // namespace Tarvex3
