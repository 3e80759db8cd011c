#include "Transpiler/Transpiler.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_set>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/ChipGraph.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/MeasuredEnds.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/TwoQubitDecomposition.h"

namespace Tarvex3 {

std::vector<GateType> basis_gate_types(const std::vector<std::string>& names) {
  // The controlled kinds have no gate names of their own (a CRZ is built as an RZ with a
  // control), yet a basis may hold them by their translation names.
  using G = GateType;
  static const std::map<std::string, GateType> controlled = [] {
    std::map<std::string, GateType> out;
    for (G kind : {G::CY, G::CX1, G::CY1, G::CZ1, G::CH, G::CT, G::CS, G::CRX, G::CRY, G::CRZ, G::CRPHI, G::CU1,
                   G::CU2, G::CU3})
      out.emplace(two_qubit_kind_name(kind), kind);
    return out;
  }();
  // A spelling from another toolkit (cx, sx) is no name here: list the names that are.
  static const std::string taken = [] {
    std::string list;
    for (const auto& [type, name] : gate_type_to_name) list += (list.empty() ? "" : ", ") + name;
    for (const auto& [name, type] : controlled) list += ", " + name;
    return list;
  }();
  std::vector<GateType> types;
  types.reserve(names.size());
  for (const std::string& name : names) {
    const auto found = controlled.find(name);
    types.push_back(found != controlled.end()
                        ? found->second
                        : gate_types_named({name}, "", " not supported by the basic_gates; a basis takes the gate names " +
                                                           taken + " (spelled as here, case included)")[0]);
  }
  return types;
}

void require_translation_basis(const std::vector<std::string>& names) {
  if (names.empty()) throw ArgumentError("Cannot convert to the current basic gates");
}

std::vector<GateType> translation_basis_types(const std::vector<std::string>& names) {
  require_translation_basis(names);
  return basis_gate_types(names);
}

// Built at load in this order; the translation pass copies the rule library once here.
InitPass DefaultTranspilationPasses::m_init_pass("default", 1);
LayoutPass DefaultTranspilationPasses::m_layout_pass("default", 1);
RoutingPass DefaultTranspilationPasses::m_routing_pass("default", 1);
BasicTranslationPass DefaultTranspilationPasses::m_translation_pass("default", 1);
OptimizationPass DefaultTranspilationPasses::m_pre_optimization_pass("pre", 1);
OptimizationPass DefaultTranspilationPasses::m_post_optimization_pass("post", 1);
SchedulingPass DefaultTranspilationPasses::m_scheduling_pass("default", 1);

TranspilationPassList DefaultTranspilationPasses::get_transpilation_passes() {
  return {m_init_pass, m_pre_optimization_pass, m_layout_pass, m_routing_pass, m_post_optimization_pass};
}

Transpiler::Transpiler() : m_passes(DefaultTranspilationPasses().get_transpilation_passes()) {}

namespace {

constexpr const char* kDefault = "default";

// The SABRE heuristic each level routes with.
std::string routing_method(int level) { return static_cast<unsigned>(level) >= 2 ? "decay" : kDefault; }

TranspilationParameter chip_free_parameter(int level, const std::vector<GateType>& basis) {
  return TranspilationParameter({}, kDefault, kDefault, "decay", kDefault, kDefault, kDefault, level, basis);
}

void check_level(int level) {
  if (level < 0 || level > 2) throw ArgumentError("optimization_level only supports 0,1,2");
}

// Straight-line programs only: the DAG would flatten a branch or loop into code that
// always runs.
void refuse_control_flow(const QProg& prog, const char* entry) { prog.require_straight_line(entry); }

// Connected components of the chip, by union of the edge ends.
class ChipComponents {
 public:
  explicit ChipComponents(const DAG& chip) : m_parent(chip.node_set.empty() ? 0 : *chip.node_set.rbegin() + 1) {
    std::iota(m_parent.begin(), m_parent.end(), 0);
    for (const auto& e : chip.edges) m_parent[root(e[0])] = root(e[1]);
  }
  int root(int v) {
    while (m_parent[v] != v) v = m_parent[v] = m_parent[m_parent[v]];
    return v;
  }

 private:
  std::vector<int> m_parent;
};

// The entries differ only in how they word a physical qubit that is no chip node.
enum class MappingWording { Main, Backend };

// The one validation of a caller's placement, whichever entry it came through: one
// entry per used qubit, each from a used (logical) qubit to a chip node; then one
// logical qubit per chip node, every used qubit placed, and the qubits of every
// multi-qubit gate starting in one chip component (SWAPs never cross components, so
// such a gate could never be routed).
void check_init_mapping(const QProg& prog, const DAGQCircuit& dag, const DAG& chip,
                        const std::unordered_map<int, int>& mapping, MappingWording wording) {
  if (mapping.empty()) return;
  std::vector<size_t> used = prog.qubits();
  std::sort(used.begin(), used.end());
  if (mapping.size() != used.size()) throw ArgumentError("Error: init_mapping.size() != prog.qubits_num()");
  const std::set<int>& nodes = chip.node_set;
  for (const auto& [logical, physical] : mapping) {
    if (!nodes.count(physical))
      throw ArgumentError(wording == MappingWording::Main
                              ? fmt::format("The physical qubit {} in init_mapping  are not in the chip_topology",
                                            physical)
                              : std::string("The qubits in init_mapping  are not in the chip_topology"));
    if (logical < 0 || !std::binary_search(used.begin(), used.end(), static_cast<size_t>(logical)))
      throw ArgumentError(fmt::format("The logic qubit {} in init_mapping are not in the prog", logical));
  }
  std::unordered_map<int, int> owner;
  for (const auto& [logical, physical] : mapping)
    if (const auto [it, fresh] = owner.emplace(physical, logical); !fresh)
      throw ArgumentError(fmt::format("init_mapping places the logic qubits {} and {} on the same physical qubit {}",
                                      std::min(it->second, logical), std::max(it->second, logical), physical));
  for (size_t q : used)
    if (q > static_cast<size_t>(kMaxChipNode) || !mapping.count(static_cast<int>(q)))
      throw ArgumentError(fmt::format("The logic qubit {} of the prog is not in init_mapping", q));
  ChipComponents components(chip);
  for (const DAGNode& node : dag.node_list()) {
    const QGate& g = node.gate;
    if (g.gate_type() >= GateType::BARRIER || g.qubits_num() < 2) continue;
    const std::vector<size_t> qs = g.qubits();
    const int first = static_cast<int>(qs[0]);
    for (size_t k = 1; k < qs.size(); ++k)
      if (components.root(mapping.at(first)) != components.root(mapping.at(static_cast<int>(qs[k]))))
        throw ArgumentError(fmt::format(
            "init_mapping places the qubits {} and {} of gate {} on physical qubits {} and {}, which no chain of "
            "couplers joins",
            qs[0], qs[k], g.name(), mapping.at(first), mapping.at(static_cast<int>(qs[k]))));
  }
}

// SWAPs on chip couplers after which every logical qubit of `start` is back on its node
// there, from where `mapping` has it (both logical to physical); `mapping` is updated. A
// node that no qubit of `start` was on ends up holding whatever the moves leave there.
// Nodes are settled leaves first along a breadth-first tree of each component, each one
// receiving its qubit along a shortest path through the nodes not yet settled, which stay
// connected.
std::vector<QGate> restoring_swaps(std::unordered_map<int, int>& mapping, const std::unordered_map<int, int>& start,
                                   const DAG& chip) {
  const auto placement_of = [&](int q) {
    const auto it = mapping.find(q);
    return it == mapping.end() ? -1 : it->second;
  };
  if (std::all_of(start.begin(), start.end(), [&](const auto& e) { return placement_of(e.first) == e.second; }))
    return {};
  const size_t n = chip.adj_mat.size();
  std::vector<int> holder(n, -1);  // logical qubit on each node
  for (const auto& [q, node] : mapping) holder[static_cast<size_t>(node)] = q;
  // Destination of what each node holds: a placed qubit its node; anything else a node
  // that no placed qubit needs, in the same component.
  std::vector<int> goal(n, -1);
  std::vector<char> wanted(n, 0);
  for (const auto& [q, node] : start) wanted[static_cast<size_t>(node)] = 1;
  std::vector<char> settled(n, 1);
  for (int v : chip.node_set) settled[static_cast<size_t>(v)] = 0;
  std::vector<std::vector<size_t>> trees;  // breadth-first order of each component
  std::vector<char> seen(n, 0);
  for (int root : chip.node_set) {
    if (seen[static_cast<size_t>(root)]) continue;
    std::vector<size_t> order = breadth_first(chip, static_cast<size_t>(root), seen);
    std::vector<size_t> free_nodes, loose;  // unwanted nodes; nodes whose content is not placed
    for (size_t v : order) {
      const int q = holder[v];
      const auto it = q < 0 ? start.end() : start.find(q);
      if (it != start.end())
        goal[v] = it->second;
      else if (!wanted[v])
        goal[v] = static_cast<int>(v);
      else
        loose.push_back(v);
      if (!wanted[v] && (it != start.end())) free_nodes.push_back(v);
    }
    for (size_t k = 0; k < loose.size(); ++k) goal[loose[k]] = static_cast<int>(free_nodes.at(k));
    trees.push_back(std::move(order));
  }
  std::vector<QGate> swaps;
  std::vector<int> parent(n);
  for (const std::vector<size_t>& order : trees)
    for (size_t k = order.size(); k-- > 0;) {
      const size_t v = order[k];
      size_t from = v;
      for (size_t u : order)
        if (!settled[u] && goal[u] == static_cast<int>(v)) from = u;
      if (from != v) {
        // Shortest path from `from` to v through unsettled nodes.
        std::fill(parent.begin(), parent.end(), -1);
        std::vector<size_t> queue = {from};
        parent[from] = static_cast<int>(from);
        for (size_t i = 0; i < queue.size() && parent[v] < 0; ++i)
          for (int w : chip.adj_mat[queue[i]])
            if (!settled[static_cast<size_t>(w)] && parent[static_cast<size_t>(w)] < 0) {
              parent[static_cast<size_t>(w)] = static_cast<int>(queue[i]);
              queue.push_back(static_cast<size_t>(w));
            }
        std::vector<size_t> path = {v};
        while (path.back() != from) path.push_back(static_cast<size_t>(parent[path.back()]));
        for (size_t i = path.size() - 1; i > 0; --i) {
          const size_t a = path[i], b = path[i - 1];
          swaps.push_back(SWAP(a, b));
          std::swap(holder[a], holder[b]);
          std::swap(goal[a], goal[b]);
        }
      }
      settled[v] = 1;
    }
  for (size_t v = 0; v < n; ++v)
    if (holder[v] >= 0) mapping[holder[v]] = static_cast<int>(v);
  return swaps;
}

// Which routing passes route. The pass runner leaves it to each pass's `skip`; the program
// entries route with every routing pass of the list wherever the chip has nodes, as if
// `skip` were reset from the chip on each call (a skipped pass would leave gates off the
// chip and a caller's placement unapplied), without writing the flag: the default passes
// are shared by transpilations that may overlap.
enum class Routing {
  AsFlagged,
  OnTheChip,
  OnTheChipKeepingLayout,  // and back: every chip node ends holding what it held before
};

// Runs the passes in order; with Routing::OnTheChipKeepingLayout, the circuit leaves a
// routing pass with every chip node holding what it held when routing started, through
// SWAPs appended to it.
void run_passes(const TranspilationPassList& passes, DAGQCircuit& dag, const TranspilationParameter& param,
                Routing routing_rule) {
  // A stop request is honoured between passes, and inside one only where the calling
  // thread synthesises a matrix itself (threads a pass starts never poll, or catch).
  for (const TranspilationPass& pass : passes) {
    poll_interrupt();
    const auto* routing = dynamic_cast<const RoutingPass*>(&pass);
    if (!routing) {
      pass.operate(dag, param);
      continue;
    }
    std::optional<RoutingPass> unskipped;
    if (routing_rule != Routing::AsFlagged && routing->skip) {
      unskipped.emplace(*routing);
      unskipped->skip = false;
      routing = &*unskipped;
    }
    if (routing_rule != Routing::OnTheChipKeepingLayout) {
      routing->operate(dag, param);
      continue;
    }
    const std::unordered_map<int, int> start = routing->route(dag, param);
    if (!param.chip_graph.node_set.empty())
      for (QGate& swap : restoring_swaps(dag.m_mapping, start, param.chip_graph)) dag.add_vertex(std::move(swap));
  }
}

// The DAG's gates made ready for the final translation, with what it needs to know.
struct TranslationInput {
  std::vector<QGate> gates;
  std::unordered_set<GateType> types;
  size_t max_qubit = 0;
  size_t heavy_count = 0;  // gates of the kinds from CU on, which translate into many
};

TranslationInput translation_input(const DAGQCircuit& dag, const BasicTranslationPass& pass) {
  TranslationInput in;
  in.gates = dag.gate_list();
  for (QGate& g : in.gates) {
    pass.handle_control(g);
    in.types.insert(g.gate_type());
    if (g.gate_type() >= GateType::CU) ++in.heavy_count;
    for (size_t q : g.qubits()) in.max_qubit = std::max(in.max_qubit, q);
  }
  return in;
}

// The width of the program as level 1 routes it on the chip: the largest node its gates
// then use, plus one (translation moves no qubit).
size_t level_one_width(const Transpiler& transpiler, const QProg& prog,
                       const std::vector<std::vector<int>>& chip_topology) {
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  const TranspilationParameter param(chip_topology, kDefault, kDefault, routing_method(1), kDefault, kDefault,
                                     kDefault, 1, {});
  run_passes(transpiler.passes(), dag, param, Routing::OnTheChip);
  size_t width = 0;
  for (const QGate& g : dag.gate_list())
    for (size_t q : g.qubits()) width = std::max(width, q + 1);
  return width;
}

// Level 2 searches many starting layouts and keeps the cheapest, which on a large chip may
// be a patch across rows where level 1 keeps to the low end: the program would come out
// wider, needing more qubits to simulate than level 1 gives it. So level 2 works on the
// chip's nodes below level 1's width (the same chip where that is all of it), as long as
// they hold the program in one connected part. Empty: the whole chip.
std::vector<std::vector<int>> within_level_one(const Transpiler& transpiler, const QProg& prog,
                                               const std::vector<std::vector<int>>& chip_topology, const DAG& chip) {
  // A program on every node of the chip already is as narrow as any level leaves it.
  if (chip.node_set.empty() || prog.qubits().size() > static_cast<size_t>(*chip.node_set.rbegin())) return {};
  size_t bound = 0;
  try {
    bound = level_one_width(transpiler, prog, chip_topology);
  } catch (const ArgumentError&) {
    return {};  // level 2 refuses the program in its own words
  } catch (const std::invalid_argument&) {
    return {};
  }
  if (bound > static_cast<size_t>(*chip.node_set.rbegin())) return {};
  std::vector<std::vector<int>> low;
  for (const std::vector<int>& e : chip_topology)
    if (static_cast<size_t>(std::max(e[0], e[1])) < bound) low.push_back(e);
  const TranspilationParameter cut(low, kDefault, kDefault, kDefault, kDefault, kDefault, kDefault, 2, {});
  if (cut.chip_graph.largest_component.size() < prog.qubits().size()) return {};
  return low;
}

// What the program entries share: a DAG of the program, checked placement, the passes
// with routing on exactly when there is a chip, then the translation `finish` makes.
// With `placement` (already checked), the program starts and ends on that placement. A
// `body` is one of a branch or loop program's plain programs.
template <class Finish>
QProg transpile_program(const Transpiler& transpiler, const QProg& prog,
                        const std::vector<std::vector<int>>& chip_topology,
                        const std::unordered_map<int, int>& init_mapping, int level,
                        const std::vector<GateType>& basis, MappingWording wording, Finish&& finish,
                        const std::unordered_map<int, int>* placement = nullptr, bool body = false) {
  const DAG chip(chip_topology);  // refuses malformed edges before any work
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  if (!placement) check_init_mapping(prog, dag, chip, init_mapping, wording);
  const std::unordered_map<int, int>& mapping = placement ? *placement : init_mapping;
  if (!mapping.empty()) {
    dag.m_mapping.max_load_factor(mapping.max_load_factor());
    dag.m_mapping = mapping;
  }
  std::vector<std::vector<int>> low;
  if (level == 2 && !body && mapping.empty()) low = within_level_one(transpiler, prog, chip_topology, chip);
  // An empty topology gives an empty chip graph, which the routing passes leave alone.
  const TranspilationParameter param(low.empty() ? chip_topology : low, kDefault, kDefault, routing_method(level),
                                     kDefault, kDefault, kDefault, level, basis);
  // Level 2 keeps what the measurements read, not the unmeasured state where routing
  // moves it: the program's own SWAPs become relabellings wherever routing's do, and
  // diagonal gates right before measurements go. The bodies of branch and loop programs
  // keep theirs, as they keep one placement.
  if (level == 2 && !body) {
    const bool routes =
        !param.chip_graph.node_set.empty() &&
        std::any_of(transpiler.passes().begin(), transpiler.passes().end(), [](const TranspilationPass& p) {
          return dynamic_cast<const RoutingPass*>(&p) != nullptr;
        });
    if (routes) relabel_swaps(dag);
    drop_diagonals_before_measurements(dag);
  }
  run_passes(transpiler.passes(), dag, param, placement ? Routing::OnTheChipKeepingLayout : Routing::OnTheChip);
  if (basis.empty()) return dag.to_qprog();
  const BasicTranslationPass translation(kDefault, 1);
  TranslationInput in = translation_input(dag, translation);
  QProg out;
  finish(translation, in, out);
  return out;
}

// The plain programs of a branch or loop program, depth first.
void collect_bodies(const QProg& prog, std::vector<const QProg*>& bodies) {
  for (const QProgOperation& op : prog.operation_list()) {
    const QProg* body = std::get_if<QProg>(&op);
    if (!body) throw ArgumentError("transpile: a branch or loop program may hold only programs");
    if (body->kind() == QProg::kPlain)
      bodies.push_back(body);
    else
      collect_bodies(*body, bodies);
  }
}

// The placement that every body of a branch or loop program starts and ends on: the
// caller's, or the one routing would start the bodies' gates from, one after another.
std::unordered_map<int, int> shared_placement(const QProg& all, const std::vector<std::vector<int>>& chip_topology,
                                              const std::unordered_map<int, int>& init_mapping, int level) {
  const DAG chip(chip_topology);
  DAGQCircuit dag;
  dag.from_qprog(all, false, false);
  check_init_mapping(all, dag, chip, init_mapping, MappingWording::Main);
  if (!init_mapping.empty()) return init_mapping;
  const TranspilationParameter param(chip_topology, kDefault, kDefault, routing_method(level), kDefault, kDefault,
                                     kDefault, level, {});
  const InitPass init(kDefault, 1);
  const LayoutPass layout(kDefault, 1);
  const RoutingPass routing(kDefault, 1);
  init.operate(dag, param);
  layout.operate(dag, param);
  const std::unordered_map<int, int> start = routing.route(dag, param);
  std::unordered_map<int, int> placement;
  for (size_t q : all.qubits()) placement[static_cast<int>(q)] = start.at(static_cast<int>(q));
  return placement;
}

// A circuit's gates for decompose: ECHO and IDLE time their own qubit and stay where they
// are, as transpile keeps them; barriers are left out. A Measure gate would vanish unseen
// from the circuit that comes back, so it is refused as a program refuses it.
void fill_keeping_timing(DAGQCircuit& dag, const QCircuit& circuit) {
  QProg::refuse_measure_gates(circuit, "decompose");
  for (QGate& g : circuit.gate_operations(false)) {
    poll_interrupt_sparsely();
    const GateType kind = g.gate_type();
    if (takes_controls(kind) || kind == GateType::ECHO || kind == GateType::IDLE) dag.add_vertex(std::move(g));
  }
}

}  // namespace

Transpiler::Transpiler(const TranspilationPassList& passes) : m_passes(passes) {}

void Transpiler::transpile(DAGQCircuit& circuit, std::vector<std::vector<int>> chip_topology, std::string method_1,
                           std::string method_2, std::string routing_method, std::string method_4,
                           std::string method_5, std::string method_6, int optimization_level,
                           std::vector<GateType> basic_gates) const {
  const TranspilationParameter param(chip_topology, method_1, method_2, routing_method, method_4, method_5, method_6,
                                     optimization_level, basic_gates);
  run_passes(m_passes, circuit, param, Routing::AsFlagged);
}

DAGQCircuit Transpiler::transpile(const QCircuit& circuit, std::vector<std::vector<int>> chip_topology,
                                  std::string method_1, std::string method_2, std::string routing_method,
                                  std::string method_4, std::string method_5, std::string method_6,
                                  int optimization_level, std::vector<GateType> basic_gates) const {
  DAGQCircuit dag = dag_from_qcircuit(circuit);
  transpile(dag, std::move(chip_topology), std::move(method_1), std::move(method_2), std::move(routing_method),
            std::move(method_4), std::move(method_5), std::move(method_6), optimization_level,
            std::move(basic_gates));
  return dag;
}

QProg Transpiler::transpile(const QProg& prog, std::vector<std::vector<int>> chip_topology, std::string method_1,
                            std::string method_2, std::string routing_method, std::string method_4,
                            std::string method_5, std::string method_6, int optimization_level,
                            std::vector<GateType> basic_gates) const {
  refuse_control_flow(prog, "transpile");
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  transpile(dag, std::move(chip_topology), std::move(method_1), std::move(method_2), std::move(routing_method),
            std::move(method_4), std::move(method_5), std::move(method_6), optimization_level,
            std::move(basic_gates));
  return dag.to_qprog();
}

QProg Transpiler::transpile_exactly(const QProg& prog) const {
  refuse_control_flow(prog, "transpile");
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  TranspilationParameter param = chip_free_parameter(2, {});
  param.exact = true;
  run_passes(m_passes, dag, param, Routing::AsFlagged);
  return dag.to_qprog();
}

QProg Transpiler::transpile(const QProg& prog, const std::vector<std::vector<int>>& chip_topology,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level,
                            const std::vector<std::string>& basic_gates) const {
  const std::vector<GateType> basis = basis_gate_types(basic_gates);
  check_level(optimization_level);
  auto finish = [&](const BasicTranslationPass& pass, TranslationInput& in, QProg& out) {
    pass.merage_and_translation(in.gates, out, in.types, in.max_qubit, in.heavy_count, optimization_level, basis);
  };
  if (prog.kind() != QProg::kPlain) {
    std::vector<const QProg*> bodies;
    collect_bodies(prog, bodies);
    QProg all;
    for (const QProg* body : bodies) {
      refuse_control_flow(*body, "transpile");
      all.append_prog(*body);
    }
    // On a chip every body starts and ends on one placement, so that each branch, and each
    // iteration of a loop, finds its qubits where the others left them.
    std::optional<std::unordered_map<int, int>> placement;
    if (!chip_topology.empty()) placement = shared_placement(all, chip_topology, init_mapping, optimization_level);
    std::function<QProg(const QProg&)> rebuild = [&](const QProg& outer) {
      QProg copy(outer);
      for (size_t i = 0; i < outer.operation_list().size(); ++i) {
        const QProg& body = std::get<QProg>(outer.operation_list()[i]);
        QProg done = body.kind() == QProg::kPlain
                         ? transpile_program(*this, body, chip_topology, init_mapping, optimization_level, basis,
                                             MappingWording::Main, finish, placement ? &*placement : nullptr, true)
                         : rebuild(body);
        copy.erase(i);
        copy.insert(i, std::move(done));
      }
      return copy;
    };
    return rebuild(prog);
  }
  refuse_control_flow(prog, "transpile");
  return transpile_program(*this, prog, chip_topology, init_mapping, optimization_level, basis, MappingWording::Main,
                           finish);
}

QProg Transpiler::transpile(const QProg& prog, const ChipBackend& backend,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level) const {
  const std::vector<GateType> basis = translation_basis_types(backend.basic_gates);
  refuse_control_flow(prog, "transpile");
  check_level(optimization_level);
  require_couplers(prog, backend.chip_topology);
  const bool has_compensation = !backend.cz_compensation.empty();
  return transpile_program(*this, prog, backend.chip_topology, init_mapping, optimization_level, basis,
                           MappingWording::Backend,
                           [&](const BasicTranslationPass& pass, TranslationInput& in, QProg& out) {
                             pass.merage_and_translation(in.gates, out, in.types, in.max_qubit, in.heavy_count,
                                                         optimization_level, basis, backend.cz_compensation,
                                                         has_compensation);
                           });
}

void check_init_mapping(const QProg& prog, const DAGQCircuit& dag, const DAG& chip,
                        const std::unordered_map<int, int>& mapping) {
  check_init_mapping(prog, dag, chip, mapping, MappingWording::Main);
}

void require_couplers(const QProg& prog, const std::vector<std::vector<int>>& chip_topology) {
  if (!chip_topology.empty()) return;
  std::set<size_t> coupled;  // the qubits that would need a coupler
  for (const QGate& g : prog.gate_operations())
    if (g.gate_type() < GateType::BARRIER && g.qubits_num() >= 2)
      for (size_t q : g.qubits()) coupled.insert(q);
  if (!coupled.empty()) refuse_qubits_beyond_chip(coupled.size(), 0);
}

namespace {

// The one path of every decompose form, whatever it was read from: unrolling, two-qubit
// block resynthesis, then translation with one-qubit runs fused, so that one operation
// gives the same gates in each form.
QProg decompose_dag(DAGQCircuit& dag, const std::vector<GateType>& basis) {
  const TranspilationParameter param = chip_free_parameter(2, basis);
  const InitPass init(kDefault, 1);
  const OptimizationPass optimization("pre", 2);
  const BasicTranslationPass translation(kDefault, 1);
  poll_interrupt();  // between the stages, as between the passes of a transpilation
  init.operate(dag, param);
  poll_interrupt();
  optimization.operate(dag, param);
  poll_interrupt();
  TranslationInput in = translation_input(dag, translation);
  QProg out;
  translation.merage_and_translation(in.gates, out, in.types, in.max_qubit, in.heavy_count, 2, basis);
  return out;
}

}  // namespace

QProg decompose(const QProg& prog, std::vector<std::string> basic_gates) {
  const std::vector<GateType> basis = translation_basis_types(basic_gates);
  refuse_control_flow(prog, "decompose");
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  return decompose_dag(dag, basis);
}

QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates) {
  const std::vector<GateType> basis = translation_basis_types(basic_gates);
  DAGQCircuit dag;
  fill_keeping_timing(dag, circuit);
  return decompose_dag(dag, basis).to_circuit();
}

QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates) {
  const std::vector<GateType> basis = translation_basis_types(basic_gates);
  if (matrix.rows() != matrix.cols()) throw ArgumentError("decompose: The matrix must be a square matrix.");
  const auto dim = static_cast<size_t>(matrix.rows());
  const int k = exact_log2(dim);
  if (k < 1) throw ArgumentError("decompose: Matrix dimension must be a positive power of 2.");
  const size_t n = static_cast<size_t>(k);
  if (qubits.empty()) {
    qubits.resize(n);
    std::iota(qubits.begin(), qubits.end(), size_t(0));
  } else if (qubits.size() != n) {
    throw ArgumentError(fmt::format("decompose: The number of qubits: {},but the number corresponding to the matrix is {}",
                                    qubits.size(), n));
  }
  // Bit k of the matrix index stays on qubits[k], as in every other synthesis entry.
  if (n <= 2) {
    // The operation of its oracle: the circuit form's path, so that both give one gate
    // list. Refused as the synthesis refuses it.
    std::vector<size_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      throw ArgumentError("input repeated qubits, need check");
    if (!(orthonormality_defect(matrix) <= kAcceptedDefect)) throw ArgumentError("is not a unitary matrix");
    QCircuit oracle;
    oracle.append_gate(QOracle(qubits, matrix));
    return decompose(oracle, basic_gates);
  }
  QSDecomposition synthesis;
  const QCircuit synthesised = synthesis.synthesize_qcircuit(matrix, qubits, DecompositionMode::QSD, true);
  DAGQCircuit dag;
  fill_keeping_timing(dag, synthesised);
  return decompose_dag(dag, basis).to_circuit();
}

}  // namespace Tarvex3
