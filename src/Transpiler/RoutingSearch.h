#pragma once
// What the routing files share: the records a routing call hands between the pass, the
// search over starting layouts and the two swap searches, and the helpers both swap
// searches use (layout tables, the forced walk of a stalled search, the lookahead score).
#include <array>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/RoutingPass.h"

namespace Tarvex3 {

namespace routing {

// How a gate acts on one of its qubits. Two gates that share only qubits on which both
// are diagonal in the same basis (Z: the computational one, X: the X basis) commute.
enum class WireKind : unsigned char { Z, X, Other };

// What the commuting search needs to know of each gate, worked out once per routing call.
struct GateTraits {
  std::array<WireKind, 2> kind{WireKind::Other, WireKind::Other};  // on its first and second qubit
  double cost = 0;       // two-qubit cost in CNOTs; 0 for a one-qubit gate
  bool relabel = false;  // a SWAP of the input, which the search turns into a relabelling
};

// The traits of each gate; gate_qubits[i] lists the qubits gate i is followed on.
std::vector<GateTraits> gate_traits(const std::vector<QGate>& gates,
                                    const std::vector<std::vector<size_t>>& gate_qubits);

// The gates of each qubit in groups that may run in any order among themselves: gates of
// one kind in a row on the qubit (a gate of kind Other is a group of its own), or with
// `in_order` every gate on its own. Groups are numbered qubit after qubit.
struct CommutingGroups {
  std::vector<int> members;                  // gate indices, group after group
  std::vector<size_t> group_begin;           // per group its first member; one more at the end
  std::vector<size_t> wire_begin;            // per qubit its first group; one more at the end
  std::vector<std::array<int, 2>> group_of;  // per gate, its group on its first and second qubit
};
CommutingGroups commuting_groups(const std::vector<GateTraits>& traits,
                                 const std::vector<std::vector<size_t>>& gate_qubits, bool in_order);

// One direction of a routing call's gates as the commuting search reads them.
struct SearchGates {
  const std::vector<QGate>& gates;
  const std::vector<std::vector<size_t>>& qubits;
  const std::vector<GateTraits>& traits;
  const CommutingGroups& groups;    // gates that commute may run in either order
  const CommutingGroups& in_order;  // every gate in input order on its qubits
};

// Measurements into one classical bit keep their order: the later one's outcome is what
// the bit holds, and routing, which places a one-qubit gate only when the next gate on its
// qubit needs it, would otherwise let one on another qubit come first. The searches let a
// one-qubit gate run once the gates before it on its qubit have, and place it later: here
// a measurement may run only after the one before it into its bit, holding back its own
// qubit until then, and placing it places that one first.
class BitOrder {
 public:
  explicit BitOrder(const std::vector<QGate>& gates);

  // Whether a measurement follows one into its bit on another qubit; without one, the
  // qubits' own orders keep every bit's, and nothing here needs to be asked.
  bool binds() const { return m_binds; }

  // Whether gate g may run now. A measurement that may not is held and handed to
  // `resume` when the one before it into its bit runs (see ran).
  bool may_run(size_t g) {
    const int e = m_earlier[g];
    if (e < 0 || m_ran[static_cast<size_t>(e)]) return true;
    m_held[g] = 1;
    return false;
  }
  template <class Resume>
  void ran(size_t g, Resume&& resume) {
    m_ran[g] = 1;
    const int later = m_later[g];
    if (later >= 0 && m_held[static_cast<size_t>(later)]) {
      m_held[static_cast<size_t>(later)] = 0;
      resume(static_cast<size_t>(later));
    }
  }

  // Places one-qubit gate g, first placing what it follows and is not placed yet: the
  // gate before it on its qubit, previous(g) (-1 for none or one placed by its own
  // search), and for a measurement the one before it into its bit. Each gate is placed
  // once; a gate that has run may be placed at any time.
  template <class Previous, class Place>
  void place(size_t g, Previous&& previous, Place&& place_gate) {
    m_stack.assign(1, static_cast<int>(g));
    while (!m_stack.empty()) {
      const size_t s = static_cast<size_t>(m_stack.back());
      if (m_placed[s]) {
        m_stack.pop_back();
        continue;
      }
      const int before = previous(s);
      if (before >= 0 && !m_placed[static_cast<size_t>(before)]) {
        m_stack.push_back(before);
        continue;
      }
      if (const int e = m_earlier[s]; e >= 0 && !m_placed[static_cast<size_t>(e)]) {
        m_stack.push_back(e);
        continue;
      }
      m_placed[s] = 1;
      m_stack.pop_back();
      place_gate(s);
    }
  }
  bool placed(size_t g) const { return m_placed[g] != 0; }

 private:
  bool m_binds = false;
  // Per gate, the measurement before (after) it into its bit, -1 for none.
  std::vector<int> m_earlier, m_later;
  std::vector<char> m_ran, m_held, m_placed;
  std::vector<int> m_stack;
};

// A chip's hop distances in one block, row after row.
struct FlatDistances {
  std::vector<int> table;
  size_t nodes = 0;
  explicit FlatDistances(const std::vector<std::vector<int>>& dist);
  int operator()(int a, int b) const { return table[static_cast<size_t>(a) * nodes + static_cast<size_t>(b)]; }
};

}  // namespace routing

// What distinguishes the trials of one routing call.
struct RoutingPass::TrialSettings {
  unsigned seed = 0;             // 0 keeps the first best SWAP on ties; others draw among equal bests
  double merge_bonus = 0.3;      // score taken off a SWAP that merges with a gate on its pair
  int refinements = 1;           // forward and backward layout-only sweeps before the final one
  int finals = 1;                // final sweeps from the refined layout, each with its own seed
  bool mirror = true;            // a three-CNOT gate may leave its qubits exchanged
  bool in_order = false;         // gates run in input order even where they commute
  bool front_scaled_bonus = true;  // the merge bonus is divided by the front's size
  double extended_weight = 0.3;    // weight of the extended set against the front

  // The k-th of the combinations of merge preference (its size, and whether it is on the
  // front's scale) and exchange after three-CNOT gates that trials cycle through: each
  // helps some circuits and costs others SWAPs.
  void cycle(size_t k) {
    static constexpr double kBonus[4] = {0.3, 0.0, 0.1, 0.0};
    merge_bonus = kBonus[k % 4];
    front_scaled_bonus = k % 8 < 4;
    mirror = k % 4 < 2;
  }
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

// The gates of one routing call as every search reads them, forward and reversed.
struct RoutingPass::RoutingInputs {
  std::vector<QGate> gates;
  std::vector<QGate> reversed;
  // Per gate, the qubits the search follows: a two-qubit gate's two (controls first), a
  // one-qubit gate's one, none for a barrier.
  std::vector<std::vector<size_t>> forward_qubits, backward_qubits;
  // {first qubit, second qubit, gate index} per two-qubit gate, in gate order.
  std::vector<std::vector<size_t>> forward_q2, backward_q2;
  std::vector<std::list<std::pair<int, int>>> forward_queues, backward_queues;
  std::set<size_t> single_gates;  // forward indices of the one-qubit gates
  std::vector<routing::GateTraits> forward_traits, backward_traits;
  routing::CommutingGroups forward_groups, backward_groups, forward_in_order, backward_in_order;
  routing::FlatDistances distances{{}};

  routing::SearchGates forward() const {
    return {gates, forward_qubits, forward_traits, forward_groups, forward_in_order};
  }
  routing::SearchGates backward() const {
    return {reversed, backward_qubits, backward_traits, backward_groups, backward_in_order};
  }
  std::vector<size_t> used;       // logical qubits of the gates, ascending
  std::vector<size_t> tied;       // those of them some two-qubit gate acts on, ascending
  std::vector<int> untied;        // the others, ascending
  std::vector<size_t> spare;      // chip nodes that are not used qubit numbers, ascending
  // The opening gates of a long program alone, which the layout-only sweeps of the weighted
  // search read (see head_inputs); null where they would be the whole program.
  std::shared_ptr<const RoutingInputs> head;
};

namespace routing {

bool weighs_distance(const std::string& method);

// Entries of l2p for a layout: one per entry, grown to cover the largest key.
std::vector<int> logical_to_physical(const std::unordered_map<int, int>& layout);

struct FrontEntry {
  int gate;
  int qubit;
  int partner;
};

// Fills the layout: an empty one gets the used qubits on the largest component in a
// shuffled order; then every chip node without a logical qubit gets a spare one. Spare
// numbers already in the layout (a caller's extra entries) are passed over so the layout
// stays one-to-one.
void complete_layout(const DAG& chip, const std::vector<size_t>& used_qubits, const std::vector<size_t>& spare_nodes,
                     std::unordered_map<int, int>& layout, std::mt19937& engine);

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

// The lookahead score with the extended set weighted by `weight`.
double lookahead_score(int q1, int q2, int front_count, int extended_count, long long front_distance,
                       long long extended_distance, const std::vector<std::vector<int>>& dist,
                       const std::vector<int>& front_partners, const std::vector<std::vector<int>>& extended,
                       double weight);

// Two-qubit cost in CNOTs of the kinds routing meets most.
double pair_cost(const QGate& g);

// The largest node number of the chip (0 for none): tables indexed by node hold one more.
inline size_t top_node(const DAG& chip) {
  return chip.node_set.empty() ? 0 : static_cast<size_t>(*chip.node_set.rbegin());
}

}  // namespace routing
}  // namespace Tarvex3
