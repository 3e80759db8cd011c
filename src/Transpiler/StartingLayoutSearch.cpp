// The search over starting layouts: without a layout or a caller's mapping, several
// trials route the circuit from different starting layouts, on threads of their own: the
// used qubits in ascending and in descending order on the largest component, or with the
// weighted method 38 other starting layouts and settings (see routing_trials; the later
// ones of each kind only where the first of that kind do not trail by far), then a round
// that routes the best refined ones again; last, the weighted method routes the program
// again from where the winner started, segment by segment (see route_in_segments), and
// keeps that where it costs less.
// A trial may refine its layout by forward and backward layout-only sweeps (over the
// opening gates of a long program) before its final sweeps; every trial that counts runs
// to its end and the routed circuit of least two-qubit cost wins, then the one of least
// depth, then the earliest trial, so the result depends neither on timing nor on the
// number of threads.
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>

#include "Core/Utilities/Parallel.h"
#include "RoutingSearch.h"

namespace Tarvex3 {

std::vector<std::unordered_map<int, int>> RoutingPass::starting_layouts(const std::vector<size_t>& used,
                                                                        const std::vector<size_t>& component) {
  std::vector<std::unordered_map<int, int>> layouts(2);
  for (size_t k = 0; k < used.size() && k < component.size(); ++k) {
    layouts[0][static_cast<int>(used[k])] = static_cast<int>(component[k]);
    layouts[1][static_cast<int>(used[used.size() - 1 - k])] = static_cast<int>(component[k]);
  }
  return layouts;
}

// The trials of one routing call, shared by its workers. Every trial runs to its end and
// each worker keeps the best routed circuit it found; the best of all is the one of least
// two-qubit cost, then least depth, then earliest trial, so the result depends neither on
// the number of workers nor on which of them is faster.
struct RoutingPass::TrialPool {
  const RoutingInputs& in;
  const DAG& chip;
  const std::string& method;
  std::vector<Trial> trials{};
  std::vector<size_t> round{};  // the trials of the round under way, in the order workers take them
  struct Best {
    DAGQCircuit circuit;             // the routed circuit, or
    std::vector<RoutedSlot> slots;   // the weighted search's routed gates
    std::unordered_map<int, int> start;  // the refined layout the final sweep started from
    std::unordered_map<int, int> layout;
    size_t cost = SIZE_MAX;
    size_t depth = SIZE_MAX;
    size_t width = SIZE_MAX;  // the largest node the routed gates touch, plus one
    size_t trial = SIZE_MAX;  // trial index, then final sweep within it
    size_t final_sweep = 0;
    // Where routings cost the same (a small program), the narrowest wins: the program then
    // grows no wider than it must.
    bool beaten_by(size_t c, size_t d, size_t w, size_t t, size_t f) const {
      return std::tie(c, d, w, t, f) < std::tie(cost, depth, width, trial, final_sweep);
    }
    bool beaten_by(const Best& b) const { return beaten_by(b.cost, b.depth, b.width, b.trial, b.final_sweep); }
  };
  std::vector<Best> best{};
  // Per trial, the least two-qubit cost of its final sweeps and the layout they started
  // from; each written only by the worker that runs the trial.
  std::vector<size_t> cost{};
  std::vector<std::unordered_map<int, int>> start{};
  // Trials held back, refined ones (kHeldRefined) and lines (kHeldLine). Held lines count
  // only if the lines among the other trials of their round do not trail; held refined
  // trials only if the refined ones among the others and the held lines that count do not.
  // Whoever finishes the last trial a finding rests on makes it; until then a held trial
  // keeps its result apart, so that only the findings, not how far a held trial got before
  // them, decide what counts.
  static constexpr char kHeldRefined = 1, kHeldLine = 2;
  std::vector<char> held{};
  std::vector<Best> held_best{};
  std::atomic<size_t> unheld_left{0}, lines_left{0};  // trials the findings wait for
  std::atomic<bool> drop_refined{false}, drop_lines{false};
  bool dropped(size_t t) const {
    return (held[t] == kHeldRefined && drop_refined.load()) || (held[t] == kHeldLine && drop_lines.load());
  }
  // Whether the best refined trial (or line) trails the best of all by more than a tenth,
  // among the trials not held and, with `lines`, the held lines.
  bool trails(bool refined, bool lines = false) const {
    size_t lead = SIZE_MAX, kind = SIZE_MAX;
    for (size_t t = 0; t < trials.size(); ++t) {
      const size_t c = held[t] == kHeldLine ? (lines ? held_best[t].cost : SIZE_MAX) : cost[t];
      lead = std::min(lead, c);
      if ((trials[t].settings.refinements > 0) == refined) kind = std::min(kind, c);
    }
    return kind == SIZE_MAX || kind - lead > lead / 10;
  }
  // Trial t has run or been dropped: the findings that waited for it are made.
  void finished(size_t t) {
    if (!held[t] && --unheld_left == 0) drop_lines = trails(false);
    if (held[t] != kHeldRefined && --lines_left == 0) drop_refined = trails(true, !drop_lines.load());
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> errors{};
};

namespace {
// Qubits no two-qubit gate ties to cost the same on any node. Wherever a trial starts the
// others, each keeps its number where that node is free and the rest take the lowest free
// nodes, so the program grows no wider than it must; spare qubits then fill the chip.
void settle_untied(const std::vector<size_t>& tied, const std::vector<int>& untied, const DAG& chip,
                   std::unordered_map<int, int>& layout) {
  if (untied.empty()) return;
  std::unordered_map<int, int> kept;
  for (size_t q : tied)
    if (const auto it = layout.find(static_cast<int>(q)); it != layout.end()) kept.emplace(it->first, it->second);
  place_untied_on_chip(chip, untied, kept);
  layout = std::move(kept);
}

// A number per qubit, `none` until set. Routed gates act on chip nodes: a short vector.
class PerQubit {
 public:
  explicit PerQubit(size_t none) : m_none(none) {}
  size_t& operator[](size_t q) {
    if (q >= m_values.size()) m_values.resize(q + 1, m_none);
    return m_values[q];
  }

 private:
  size_t m_none;
  std::vector<size_t> m_values;
};

// The two-qubit cost and the depth of a routed gate sequence, which `each(visit)` walks in
// order calling visit(first qubit, second qubit or SIZE_MAX, two-qubit cost in CNOTs).
template <class Each>
size_t cost_of(Each&& each) {
  // Two-qubit gates that follow each other on the same pair, with nothing else on either
  // qubit between them, become one block of at most three CNOTs.
  PerQubit last(SIZE_MAX);  // qubit -> block of its last two-qubit gate
  std::vector<double> blocks;
  each([&](size_t a, size_t b, double cost) {
    if (b == SIZE_MAX) return;
    const size_t x = last[a], y = last[b];
    if (x != SIZE_MAX && x == y) {
      blocks[x] += cost;
      return;
    }
    last[a] = last[b] = blocks.size();
    blocks.push_back(cost);
  });
  double total = 0;
  for (double c : blocks) total += std::min(c, 3.0);
  return static_cast<size_t>(total);
}

// Two-qubit gates on the longest chain of them that share a qubit. One-qubit gates are
// left out: they merge into their neighbours, and how many there are depends on how the
// program spells its interactions.
template <class Each>
size_t depth_of(Each&& each) {
  PerQubit level(0);
  size_t depth = 0;
  each([&](size_t a, size_t b, double) {
    if (b == SIZE_MAX) return;
    const size_t at_a = level[a], at_b = level[b];  // values: a lookup may grow the table
    const size_t d = std::max(at_a, at_b) + 1;
    level[a] = d;
    level[b] = d;
    depth = std::max(depth, d);
  });
  return depth;
}

// The largest qubit the walked gates touch, plus one.
template <class Each>
size_t width_of(Each&& each) {
  size_t width = 0;
  each([&](size_t a, size_t b, double) {
    width = std::max(width, a + 1);
    if (b != SIZE_MAX) width = std::max(width, b + 1);
  });
  return width;
}

// Walks a routed circuit as cost_of and depth_of want it.
auto circuit_walk(const DAGQCircuit& circuit) {
  return [&circuit](auto&& visit) {
    for (const DAGNode& node : circuit.node_list()) {
      const std::vector<size_t> q = node.gate.qubits();
      if (q.size() == 1) visit(q[0], SIZE_MAX, 0.0);
      if (q.size() == 2) visit(q[0], q[1], routing::pair_cost(node.gate));
    }
  };
}
}  // namespace

size_t routed_cost(const DAGQCircuit& circuit) { return cost_of(circuit_walk(circuit)); }

namespace {
// Walks a weighted search's routed gates as cost_of and depth_of want them; `traits` are
// those of the gates the slots index.
template <class Slots>
auto slot_walk(const Slots& slots, const std::vector<routing::GateTraits>& traits) {
  return [&slots, &traits](auto&& visit) {
    for (const auto& s : slots)
      visit(static_cast<size_t>(s.p0), s.p1 < 0 ? SIZE_MAX : static_cast<size_t>(s.p1),
            s.gate < 0 ? 3.0 : traits[static_cast<size_t>(s.gate)].cost);
  };
}
}  // namespace

// Which SWAPs a routing makes is decided by many near-ties; over a long program the
// routings of one start differ by a few hundredths, and drawing whole routings again gains
// little of it. Drawn segment by segment, each segment the best of its draws, the gains
// of the segments add up. A segment ends its gates before the next starts: what the
// boundary costs (no gate runs early across it, no SWAP merges across it) is small beside
// a few hundred two-qubit gates.
size_t RoutingPass::route_in_segments(const RoutingInputs& in, const DAG& chip, const TrialSettings& settings,
                                      std::unordered_map<int, int>& layout, std::vector<RoutedSlot>& slots) const {
  std::vector<size_t> cuts = {0};
  for (size_t i = 0, pairs = 0; i < in.gates.size(); ++i)
    if (in.forward_qubits[i].size() == 2 && ++pairs % kSegmentPairs == 0 && i + 1 < in.gates.size())
      cuts.push_back(i + 1);
  cuts.push_back(in.gates.size());
  if (cuts.size() <= 2) return SIZE_MAX;
  const size_t threads = in_parallel_job() ? 1 : static_cast<size_t>(get_num_threads());
  const size_t workers = std::min(kSegmentRoutings, threads);
  slots.clear();
  for (size_t s = 0; s + 1 < cuts.size(); ++s) {
    const auto begin = in.gates.begin();
    const RoutingInputs part = routing_inputs(
        std::vector<QGate>(begin + static_cast<long>(cuts[s]), begin + static_cast<long>(cuts[s + 1])), chip);
    struct Draw {
      std::vector<RoutedSlot> slots;
      std::unordered_map<int, int> layout;
      size_t cost = SIZE_MAX;
    };
    std::vector<Draw> draws(kSegmentRoutings);
    std::vector<std::exception_ptr> errors(workers);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    parallel_jobs(static_cast<int>(workers), [&](int worker) {
      try {
        for (size_t k = next++; k < kSegmentRoutings && !stop.load(); k = next++) {
          Draw& d = draws[k];
          d.layout = layout;
          TrialSettings drawn = settings;
          drawn.refinements = 0;
          drawn.seed = settings.seed * 613u + static_cast<unsigned>(s * kSegmentRoutings + k) + 1u;
          drawn.cycle(k);
          std::mt19937 engine(drawn.seed);
          commuting_search(part.forward(), in.used, in.spare, chip, in.distances, d.layout, stop, false, drawn, engine,
                           &d.slots);
          d.cost = cost_of(slot_walk(d.slots, part.forward_traits));
        }
      } catch (...) {
        errors[static_cast<size_t>(worker)] = std::current_exception();
        stop.store(true);
      }
    });
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
    size_t best = 0;
    for (size_t k = 1; k < draws.size(); ++k)
      if (draws[k].cost < draws[best].cost) best = k;
    for (RoutedSlot slot : draws[best].slots) {
      if (slot.gate >= 0) slot.gate += static_cast<int>(cuts[s]);
      slots.push_back(slot);
    }
    layout = std::move(draws[best].layout);
  }
  return cost_of(slot_walk(slots, in.forward_traits));
}

void RoutingPass::sabre_worker(size_t worker, TrialPool& pool) const {
  try {
    for (size_t k = pool.next++; k < pool.round.size(); k = pool.next++) {
      if (pool.stop.load()) return;
      const size_t t = pool.round[k];
      const bool held = pool.held[t];
      if (pool.dropped(t)) {
        pool.finished(t);
        continue;
      }
      const Trial& trial = pool.trials[t];
      std::unordered_map<int, int> layout = trial.layout;
      std::mt19937 engine(trial.settings.seed);
      // Spare qubits on the free nodes now, as every sweep would put them: the start
      // reported for the winner then places every qubit its final layout does.
      settle_untied(pool.in.tied, pool.in.untied, pool.chip, layout);
      routing::complete_layout(pool.chip, pool.in.used, pool.in.spare, layout, engine);
      TrialSettings settings = trial.settings;
      const bool weighted = pool.method == "decay";
      std::vector<RoutedSlot> slots;  // a weighted final sweep's gates
      auto sweep = [&](bool forward, bool layout_only) {
        const RoutingInputs& in = pool.in;
        const auto& gates = forward ? in.gates : in.reversed;
        const auto& qubits = forward ? in.forward_qubits : in.backward_qubits;
        if (weighted) {
          const RoutingInputs& read = layout_only && in.head ? *in.head : in;
          return commuting_search(forward ? read.forward() : read.backward(), in.used, in.spare, pool.chip,
                                  in.distances, layout, pool.stop, layout_only, settings, engine,
                                  layout_only ? nullptr : &slots);
        }
        return sabre_mapping(gates, qubits, in.used, in.spare, forward ? in.forward_queues : in.backward_queues,
                             in.single_gates, pool.chip, layout, pool.stop, pool.method, layout_only);
      };
      for (int r = 0; r < trial.settings.refinements; ++r) {
        sweep(true, true);
        sweep(false, true);
      }
      if (trial.settings.refinements > 0 && !pool.in.untied.empty()) {
        // The sweeps moved untied qubits with the SWAPs they passed through.
        settle_untied(pool.in.tied, pool.in.untied, pool.chip, layout);
        routing::complete_layout(pool.chip, pool.in.used, pool.in.spare, layout, engine);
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
        if (pool.stop.load()) return;
        // The weighted search's gates become a circuit only for the trial that wins.
        const auto walk_slots = slot_walk(slots, pool.in.forward_traits);
        const size_t cost = weighted ? cost_of(walk_slots) : cost_of(circuit_walk(routed));
        if (!held && cost < pool.cost[t]) {
          pool.cost[t] = cost;
          pool.start[t] = start;
        }
        TrialPool::Best& best = held ? pool.held_best[t] : pool.best[worker];
        if (cost > best.cost) continue;
        const size_t depth = weighted ? depth_of(walk_slots) : depth_of(circuit_walk(routed));
        const size_t width = weighted ? width_of(walk_slots) : width_of(circuit_walk(routed));
        if (best.beaten_by(cost, depth, width, t, static_cast<size_t>(f)))
          best = {std::move(routed), std::move(slots), start, std::move(layout), cost, depth, width, t,
                  static_cast<size_t>(f)};
      }
      pool.finished(t);
    }
  } catch (...) {
    pool.errors[worker] = std::current_exception();
    pool.stop.store(true);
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
      if (!inside[static_cast<size_t>(w)] && links[static_cast<size_t>(w)]++ == 0)
        frontier.push_back(static_cast<size_t>(w));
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
  // - dense patches, refined by forward and backward sweeps: two grown from the outermost
  //   node, the used qubits laid in order and shuffled, then the used qubits shuffled onto
  //   patches grown around the most central nodes, drawn ones and the outermost ones in
  //   turn (a patch at the chip's edge leaves the routing less room to spread the qubits
  //   apart, which suits random networks of gates); the settings cycle through the merge
  //   preference (its size, and whether it is on the front's scale) and the exchange
  //   after three-CNOT gates, which help some circuits and cost others SWAPs;
  // - lines: the used qubits in order, and reversed, along depth-first paths from the
  //   outermost nodes and from drawn ones, not refined (a refining sweep breaks up the
  //   line that suits chains of gates such as a Fourier transform's); the second eight
  //   run the gates in input order, which on some chips routes such chains with fewer
  //   SWAPs than taking every commuting gate as soon as it can run; then the first eight
  //   again with the gates ahead weighed a third as much: a Fourier transform nearly as
  //   wide as a chip with few long paths (a heavy-hex one) then routes from some starts
  //   with far fewer SWAPs, where looking far ahead draws its chain apart.
  // Each trial draws from its own fixed seed, so the trials depend only on the input.
  constexpr size_t kOuterTrials = 2, kPatchTrials = 12, kLineTrials = 16, kNearLineTrials = 8;
  constexpr double kNearWeight = 0.1;
  constexpr int kPatchRefinements = 2, kPatchFinals = 1;
  std::vector<Trial> trials{};
  if (method != "decay" || used.empty()) {
    for (auto& layout : starting_layouts(used, chip.largest_component)) trials.push_back({std::move(layout), {}});
    return trials;
  }
  const std::vector<size_t> central = by_centrality(chip);
  const std::vector<size_t>& component = chip.largest_component;
  // The k-th patch trial: `order` laid on `nodes`, refined, under its own seed.
  const auto add_patch = [&](const std::vector<size_t>& order, const std::vector<size_t>& nodes, unsigned seed,
                             size_t k) {
    TrialSettings settings;
    settings.seed = seed;
    settings.cycle(k);
    settings.refinements = kPatchRefinements;
    settings.finals = kPatchFinals;
    trials.push_back({starting_layouts(order, nodes)[0], settings});
  };
  for (size_t t = 0; t < kOuterTrials; ++t) {
    std::mt19937 draw(static_cast<unsigned>(0x51ed27u * (t + 1)));
    const std::vector<size_t> nodes = dense_patch(chip, central.back(), used.size(), draw);
    std::vector<size_t> order = used;
    if (t % 2 == 1) std::shuffle(order.begin(), order.end(), draw);
    add_patch(order, nodes, static_cast<unsigned>(t + 901), t);
  }
  std::vector<size_t> shuffled = used;
  for (size_t t = 0; t < kPatchTrials; ++t) {
    std::mt19937 draw(static_cast<unsigned>(0x9e3779b9u * (t + 1)));
    const size_t drawn = component[draw() % component.size()], k = (t / 3) % central.size();
    const size_t centre = t % 3 == 0 ? central[k] : t % 3 == 1 ? drawn : central[central.size() - 1 - k];
    const std::vector<size_t> nodes = dense_patch(chip, centre, used.size(), draw);
    std::shuffle(shuffled.begin(), shuffled.end(), draw);
    add_patch(shuffled, nodes, static_cast<unsigned>(t + 5), t);
  }
  for (size_t kk = 0; kk < kLineTrials + kNearLineTrials; ++kk) {
    const size_t k = kk % kLineTrials;
    // Lines that run commuting gates early and lines in input order take turns, so that
    // the first lines, on which the others are held, try both.
    const size_t t = k % 2 == 0 ? k / 2 : kLineTrials / 2 + k / 2;
    std::mt19937 draw(static_cast<unsigned>(0x85ebca6bu * (t + 1)));
    const size_t start = t % 2 == 0 ? central[central.size() - 1 - (t / 2) % central.size()]
                                    : component[draw() % component.size()];
    const std::vector<size_t> nodes = path_patch(chip, start, used.size(), draw);
    TrialSettings settings;
    settings.seed = static_cast<unsigned>(t + 101);
    settings.merge_bonus = t % 2 == 0 ? 0.3 : 0.1;
    settings.in_order = t >= kLineTrials / 2;
    settings.front_scaled_bonus = false;
    if (kk >= kLineTrials) settings.extended_weight = kNearWeight;
    settings.refinements = 0;
    trials.push_back({starting_layouts(used, nodes)[t % 4 < 2 ? 0 : 1], settings});
  }
  return trials;
}


namespace {
// The routed gates moved, coupler for coupler, onto the lowest chip nodes that take them:
// a search ranks its starting layouts by cost, and a patch in the middle of a large chip
// costs no less than one at its low end, where the program then stays as narrow as it came.
// Per chip number, its new number; empty where no lower nodes take the gates.
std::vector<int> lowest_relabelling(const std::vector<QGate>& gates, const DAG& chip) {
  const size_t numbers = chip.adj_mat.size();
  std::vector<char> tied(numbers, 0), untied(numbers, 0);
  std::vector<std::set<int>> coupled(numbers);
  for (const QGate& g : gates) {
    const std::vector<size_t> q = g.qubits();
    if (g.gate_type() != GateType::BARRIER && q.size() == 2) {
      coupled[q[0]].insert(static_cast<int>(q[1]));
      coupled[q[1]].insert(static_cast<int>(q[0]));
      tied[q[0]] = tied[q[1]] = 1;
    } else {
      for (size_t v : q) untied[v] = 1;
    }
  }
  std::vector<int> nodes;  // the tied nodes, ascending: pattern node i is nodes[i]
  std::vector<int> index(numbers, -1);
  for (size_t v = 0; v < numbers; ++v)
    if (tied[v]) {
      index[v] = static_cast<int>(nodes.size());
      nodes.push_back(static_cast<int>(v));
    }
  if (nodes.empty() || static_cast<size_t>(nodes.back()) + 1 == nodes.size()) return {};
  std::vector<std::set<int>> pattern(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i)
    for (int w : coupled[static_cast<size_t>(nodes[i])]) pattern[i].insert(index[static_cast<size_t>(w)]);
  // The chip cut down to its numbers below `end`; feasible sets grow with `end`, so the
  // least is found by bisection.
  const auto placed_below = [&](int end) -> std::optional<std::unordered_map<int, int>> {
    DAG low;
    // A tenth of a layout's search: a pattern that fits is found in a few thousand steps,
    // and a large routed program, which rarely fits lower, costs no more than a millisecond.
    low.vf2_step_limit = kVf2StepLimit / 10;
    low.adj_mat.resize(static_cast<size_t>(end));
    for (int v = 0; v < end; ++v)
      for (int w : chip.adj_mat[static_cast<size_t>(v)])
        if (w < end) low.adj_mat[static_cast<size_t>(v)].push_back(w);
    return low.vf2_subgraph_isomorphism(pattern);
  };
  std::optional<std::unordered_map<int, int>> best;
  int lo = static_cast<int>(nodes.size()), hi = nodes.back();  // a placement below hi + 1 exists
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (auto found = placed_below(mid)) {
      best = std::move(found);
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (!best) return {};
  std::vector<int> to(numbers, -1);
  std::vector<char> taken(numbers, 0);
  for (const auto& [i, v] : *best) {
    to[static_cast<size_t>(nodes[static_cast<size_t>(i)])] = v;
    taken[static_cast<size_t>(v)] = 1;
  }
  // Qubits of one-qubit gates alone keep their node where it is free, as they were placed.
  std::vector<int> alone;
  for (size_t v = 0; v < numbers; ++v)
    if (untied[v] && !tied[v]) alone.push_back(static_cast<int>(v));
  const auto free = [&](int c) { return !taken[static_cast<size_t>(c)] && chip.node_set.count(c) != 0; };
  const auto take = [&](int v, int c) {
    to[static_cast<size_t>(v)] = c;
    taken[static_cast<size_t>(c)] = 1;
  };
  place_untied(alone, static_cast<int>(numbers), free, take);
  // The nodes no gate touches fill the numbers left, in order, so every layout stays one to one.
  int next = 0;
  for (int v : chip.node_set) {
    if (to[static_cast<size_t>(v)] >= 0) continue;
    while (!free(next)) ++next;
    take(v, next);
  }
  return to;
}
}  // namespace

std::unordered_map<int, int> RoutingPass::search_layouts(const RoutingInputs& in, const DAG& chip,
                                                         const std::string& method, DAGQCircuit& circuit) const {
  TrialPool pool{in, chip, method};
  pool.trials = routing_trials(in.tied, chip, method);
  // Inside a parallel job (a program's shots, say) the trials stay on the calling thread.
  const size_t threads = in_parallel_job() ? 1 : static_cast<size_t>(get_num_threads());
  pool.best.resize(std::min(threads, pool.trials.size()));
  pool.errors.resize(pool.best.size());
  size_t first = 0;  // the first trial of this round
  auto run_trials = [&] {
    pool.cost.resize(pool.trials.size(), SIZE_MAX);
    pool.start.resize(pool.trials.size());
    pool.held.resize(pool.trials.size(), 0);
    pool.held_best.resize(pool.trials.size());
    pool.round.clear();
    for (size_t t = first; t < pool.trials.size(); ++t) pool.round.push_back(t);
    const auto held_from = [&](char kind) {
      return static_cast<size_t>(std::count(pool.held.begin() + static_cast<long>(first), pool.held.end(), kind));
    };
    pool.unheld_left = held_from(0);
    pool.lines_left = held_from(0) + held_from(TrialPool::kHeldLine);
    const int workers = static_cast<int>(std::min(pool.best.size(), pool.round.size()));
    // One worker takes the held lines after the others and the held refined trials last,
    // so that it need not run those that will not count; more take the trials in order, as
    // the others would wait for a held trial started last.
    if (workers == 1)
      std::stable_sort(pool.round.begin(), pool.round.end(), [&](size_t a, size_t b) {
        const auto rank = [&](size_t t) { return pool.held[t] == TrialPool::kHeldRefined ? 2 : pool.held[t] ? 1 : 0; };
        return rank(a) < rank(b);
      });
    pool.next = 0;
    parallel_jobs(workers, [this, &pool](int worker) { sabre_worker(static_cast<size_t>(worker), pool); });
    for (const std::exception_ptr& e : pool.errors)
      if (e) std::rethrow_exception(e);
    for (size_t t = first; t < pool.trials.size(); ++t) {
      TrialPool::Best& held = pool.held_best[t];
      const bool counts = pool.held[t] && !pool.dropped(t) && held.trial != SIZE_MAX;
      pool.held[t] = 0;
      if (!counts) continue;
      pool.cost[t] = held.cost;
      pool.start[t] = held.start;
      if (pool.best.front().beaten_by(held))
        pool.best.front() = std::move(held);
    }
    first = pool.trials.size();
  };
  auto best_of_all = [&]() -> TrialPool::Best& {
    TrialPool::Best* winner = &pool.best.front();
    for (TrialPool::Best& b : pool.best)
      if (winner->beaten_by(b)) winner = &b;
    return *winner;
  };
  // Where a refined trial leads the first four lines by more than a tenth (QAOA's or a
  // random network's scattered pairs), the other lines trail as well; where a line leads the
  // first eight refined trials that far (a Fourier transform's chains), the other refined
  // ones do. The rest of a kind count only where its first do not trail (and on one thread
  // run only then).
  constexpr std::array<size_t, 2> kFirstOfKind = {8, 4};
  pool.held.assign(pool.trials.size(), 0);
  if (method == "decay") {
    std::array<size_t, 2> seen{};
    for (size_t t = 0; t < pool.trials.size(); ++t) {
      const size_t kind = pool.trials[t].settings.refinements > 0 ? 0 : 1;
      if (seen[kind]++ >= kFirstOfKind[kind]) pool.held[t] = kind == 0 ? TrialPool::kHeldRefined : TrialPool::kHeldLine;
    }
  }
  run_trials();
  // A trial that routes once more, without refining, from a layout an earlier trial
  // refined to, under its own seed and the k-th settings of the cycle.
  const auto reroute = [](const std::unordered_map<int, int>& start, const TrialSettings& settings, unsigned seed,
                          size_t k) {
    Trial more{start, settings};
    more.settings.refinements = 0;
    more.settings.finals = 1;
    more.settings.seed = seed;
    more.settings.cycle(k);
    return more;
  };
  // One routing ranks a refined layout by a noisy sample, and the rounds below spend most
  // of the effort on the leader: the three best refined trials first route four more
  // times each from the layout they refined to.
  constexpr size_t kContenders = 3, kContenderRoutings = 4;
  if (method == "decay") {
    std::vector<size_t> contenders;
    for (size_t t = 0; t < pool.trials.size(); ++t)
      if (pool.trials[t].settings.refinements > 0 && pool.cost[t] != SIZE_MAX) contenders.push_back(t);
    std::stable_sort(contenders.begin(), contenders.end(),
                     [&](size_t a, size_t b) { return pool.cost[a] < pool.cost[b]; });
    if (contenders.size() > kContenders) contenders.resize(kContenders);
    // Nor would more routings of a patch catch up there.
    if (pool.trails(true)) contenders.clear();
    for (size_t t : contenders)
      for (size_t k = 0; k < kContenderRoutings; ++k) {
        const TrialSettings& settings = pool.trials[t].settings;
        Trial more = reroute(pool.start[t], settings, settings.seed * 57u + 3000u + static_cast<unsigned>(k), k + t);
        pool.trials.push_back(std::move(more));
      }
    if (!contenders.empty()) run_trials();
  }
  TrialPool::Best& best = best_of_all();
  if (best.trial == SIZE_MAX) throw std::logic_error("RoutingPass: no routing trial finished.");
  if (method == "decay") {
    // How ties between equal SWAPs fall and which settings route decide much of the
    // cost: the winner's start routed again, segment by segment under seeds of their own
    // and the settings cycled, is kept where it costs less.
    std::unordered_map<int, int> layout = best.start;
    std::vector<RoutedSlot> slots;
    if (route_in_segments(in, chip, pool.trials[best.trial].settings, layout, slots) < best.cost) {
      best.slots = std::move(slots);
      best.layout = std::move(layout);
    }
  }
  circuit = method == "decay" ? routed_circuit(in.gates, in.forward_qubits, best.slots) : std::move(best.circuit);
  const std::vector<int> to = lowest_relabelling(circuit.gate_list(), chip);
  if (!to.empty()) {
    DAGQCircuit moved;
    for (const QGate& g : circuit.gate_list()) moved.add_vertex(remap_qgate(g, to));
    circuit = std::move(moved);
    for (auto* layout : {&best.layout, &best.start})
      for (auto& [q, v] : *layout) v = to[static_cast<size_t>(v)];
  }
  circuit.m_mapping = std::move(best.layout);
  return std::move(best.start);
}

}  // namespace Tarvex3
