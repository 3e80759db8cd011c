// The transpiler's circuit DAG and chip topologies.

#include <algorithm>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

// What a routing run hands back to Python.
struct RoutingResult {
  // The field order matters: unpickling fills this struct by position.
  QProg prog;
  // Taken from the DAG's m_mapping after the pass has run, where the initial mapping was placed
  // beforehand.
  std::unordered_map<int, int> final_layout;
  // Counts what routing added, not every SWAP in prog; route works out the difference.
  size_t swap_count = 0;
};

// Looks at the gate type alone, so a swap written out as other gates, such as three CNOTs, is not
// counted.
size_t swaps_in(const std::vector<QGate>& gates) {
  return static_cast<size_t>(
      std::count_if(gates.begin(), gates.end(), [](const QGate& g) { return g.gate_type() == GateType::SWAP; }));
}

// `prog` is the program `dag` was made from: the caller's mapping is checked against both
// as transpile checks it.
RoutingResult route(const RoutingPass& pass, const QProg& prog, DAGQCircuit dag,
                    const std::vector<std::vector<int>>& topology, const std::unordered_map<int, int>& init_mapping,
                    const std::string& method) {
  // Runs first, so a program that the couplers rule out is refused before the parameters are built
  // or the DAG is touched. The DAG came in by value, and the changes below stay in this call.
  require_couplers(prog, topology);
  // Only the topology and the routing method vary here; the other choices are left at fixed
  // values. Building the parameters also provides chip_graph, which the mapping check on the next
  // line needs.
  const TranspilationParameter param(topology, "default", "default", method, "default", "default", "default", 1, {});
  check_init_mapping(prog, dag, param.chip_graph, init_mapping);
  // Has to be counted before the pass runs, because operate rewrites this same DAG and the input's
  // SWAP gates can no longer be told from inserted ones.
  const size_t before = swaps_in(dag.gate_list());
  // The mapping travels inside the DAG: operate finds the starting layout in m_mapping and leaves
  // the final one there. Setting it after the checks means that an unchecked mapping does not
  // reach the pass.
  dag.m_mapping = init_mapping;
  pass.operate(dag, param);
  // The count starts at 0 and is filled in below, once the SWAP gates of the routed DAG are known.
  RoutingResult out{dag.to_qprog(), dag.m_mapping, 0};
  // The weighted search turns the input's SWAP gates into relabellings: none of them stays.
  const size_t kept = method == "decay" ? 0 : before;
  // With 2 SWAP gates in the input and 5 after routing, "lookahead" reports 5 - 2 = 3 inserted,
  // while "decay" has kept = 0 and reports 5.
  const size_t after = swaps_in(dag.gate_list());
  // Both counts are unsigned, so the comparison keeps a smaller `after` from wrapping round to a
  // huge number: after = 1 with kept = 2 gives 0.
  out.swap_count = after >= kept ? after - kept : 0;
  return out;
}

// {source: [(sorted target names, rule name), ...]} in each source's registration order.
py::dict rules_of(const EquivalenceLibrary& library) {
  // A std::map sorts the sources by name, and a Python dict keeps insertion order, so the result
  // does not depend on how the library orders its keys.
  std::map<std::string, py::list> by_source;
  for (const auto& [key, rules] : library.m_equivalences) {
    // The first kind in the key names the source. Indexing creates an empty list for a new name;
    // keys that lead to the same name would add to one list.
    py::list& list = by_source[translation_kind_name(*key.begin())];
    for (const Rule& rule : rules) {
      std::vector<std::string> targets;
      // A rule is a pair: the gate kinds it produces and the builder that writes them. Both are
      // turned into names here, so Python never holds a reference into the library.
      for (GateType t : rule.first) targets.push_back(translation_kind_name(t));
      // Sorting by name hides the order in which the rule stores its kinds. The rules themselves
      // are not sorted, since their order carries meaning.
      std::sort(targets.begin(), targets.end());
      list.append(py::make_tuple(targets, builder_name(rule.second)));
    }
  }
  py::dict out;
  for (auto& [name, list] : by_source) out[py::str(name)] = list;
  return out;
}

// Translates names to gate kinds, lets the library search, and translates the chains back to
// names. The library is only read, so one object can serve repeated searches.
py::dict chains_of(const EquivalenceLibrary& library, const std::vector<std::string>& present,
                   const std::vector<std::string>& basis) {
  const std::vector<GateType> present_kinds = kinds_named(present);
  // Turning the list into a set drops repeats: a gate named twice in `present` is searched for
  // once. The basis stays a list in the caller's order.
  const GateTypeSet kinds(present_kinds.begin(), present_kinds.end());
  const std::vector<GateType> basis_kinds = kinds_named(basis);
  const RuleChains chains = library.basic_search(kinds, basis_kinds);
  py::dict out;
  for (const auto& [kind, steps] : chains) {
    std::vector<std::string> names;
    // A step is stored as a type-erased callable; target<translation_step>() gives access to the
    // object inside, whose builder names the rule. As with std::function, it yields null for any
    // other type, so each step must have been made from a translation_step. Order within a chain
    // is kept, because the rules apply one after another.
    for (const TranslationStep& step : steps) names.push_back(builder_name(step.target<translation_step>()->builder));
    out[py::str(translation_kind_name(kind))] = names;
  }
  return out;
}

}  // namespace

// Base classes have to be registered before classes derived from them, so TranspilationPass must
// stay ahead of RoutingPass. The pickling helpers look classes up by name, so each call comes
// after its class is defined.
void bind_transpiler(py::module_& m) {
  // Python gets these from collect_2q_blocks; with no constructor bound, it cannot make one
  // directly.
  py::class_<Block2q>(m, "Block2q", "Gates on one qubit pair: the seed gate's qubits and the node indices in order.")
      .def_readonly("qubits", &Block2q::qubits, "Qubits of the block's first two-qubit gate (controls first).")
      .def_readonly("nodes", &Block2q::nodes, "Node indices, each after its predecessors within the block.")
      .def("__repr__", [](const Block2q& b) {
        return "Block2q(qubits=" + py::repr(py::cast(b.qubits)).cast<std::string>() +
               ", nodes=" + py::repr(py::cast(b.nodes)).cast<std::string>() + ")";
      });

  // There is no plain constructor: both factories fill the nodes and then call build(), so a DAG
  // made through them comes with its edges.
  py::class_<DAGQCircuit>(m, "DAGQCircuit",
                          "A circuit as a dependency graph: one node per gate, an edge from each gate to the next "
                          "gate on one of its qubits. Measurements, barriers, ECHO/IDLE and gates on three or more "
                          "qubits cut every dependency across them.")
      .def_static(
          "from_circuit",
          [](const QCircuit& circuit) {
            // Filling and building are separate steps. The order is fixed, since the edges are
            // worked out from the nodes already present.
            DAGQCircuit dag = dag_from_qcircuit(circuit);
            dag.build();
            return dag;
          },
          py::arg("circuit"),
          "The DAG of the circuit's flattened gates. BARRIER, ECHO and IDLE are dropped, so none of them cuts "
          "dependencies here; from_qprog keeps them. A Measure gate, at any depth, raises ValueError as in a "
          "program: measure with QMeasure in a QProg and take from_qprog.")
      .def_static(
          "from_qprog",
          [](const QProg& prog) {
            // Starts from an empty DAG, which from_qprog fills in place; returning the local
            // object hands it to Python without a reference back to the program.
            DAGQCircuit dag;
            dag.from_qprog(prog, false, false);
            dag.build();
            return dag;
          },
          py::arg("prog"),
          "The DAG of the program's gates and measurements (as Measure nodes), barriers, ECHO and IDLE included; "
          "noise is not taken.")
      .def("__len__", &DAGQCircuit::get_num_gates, "Number of nodes.")
      .def("gate_list", &DAGQCircuit::gate_list, "Copies of the node gates in node order.")
      .def("nodes", &DAGQCircuit::nodes, "Node indices in node order.")
      .def("edges", &DAGQCircuit::edges, "(from, to) node-index pairs.")
      .def("layers", &DAGQCircuit::layers,
           "Node indices layer by layer: each node in the layer after its last predecessor. Measurements, "
           "barriers, ECHO, IDLE and gates on three or more qubits cut every dependency on every qubit: they have "
           "no edges and sit in the first layer, and so does the next gate on each qubit after them.")
      .def("depth", &DAGQCircuit::get_depth,
           "Number of layers. Measurements, barriers, ECHO, IDLE and gates on three or more qubits cut every "
           "dependency on every qubit, so the gates after one start again at layer 1 (from_circuit drops "
           "barriers, ECHO and IDLE: there only wide gates cut).")
      .def("collect_2q_blocks", &DAGQCircuit::collect_2q_blocks,
           "Blocks of consecutive gates on one qubit pair (with the one-qubit gates around them).")
      .def("longest_path", &DAGQCircuit::longest_path, "Node indices of a longest dependency chain, first gate first.")
      .def("to_qprog", &DAGQCircuit::to_qprog, "The nodes as a program; Measure nodes become measurements.")
      .def("__repr__",
           [](const DAGQCircuit& d) { return "DAGQCircuit(" + std::to_string(d.get_num_gates()) + " nodes)"; });

  // This type exists only in this file, as the return value of the two run overloads, and gets its
  // pickling inline below.
  py::class_<RoutingResult>(m, "RoutingResult", "A routed program with its final layout and SWAP count.")
      .def_readonly("prog", &RoutingResult::prog, "The routed program on physical qubits.")
      .def_readonly("final_layout", &RoutingResult::final_layout,
                    "{logical: physical} at the end of the program, one entry per chip node. A node without a "
                    "program qubit is keyed by a stand-in, a chip node number that is no program qubit: before "
                    "routing the stand-ins, ascending, go to the free nodes, ascending, and the value is where the "
                    "SWAPs left that empty place.")
      .def_readonly("swap_count", &RoutingResult::swap_count, "SWAP gates the routing inserted.")
      .def("__repr__", [](const RoutingResult& r) {
        // Counts the entries of the program's operation list, so measurements count as well as
        // gates: 10 gates and 2 measurements show as "12 operations".
        return "RoutingResult(" + std::to_string(r.prog.operation_list().size()) +
               " operations, swap_count=" + std::to_string(r.swap_count) + ")";
      })
      // Its parts pickle themselves; the layout and count are plain Python values.
      .def(py::pickle(
          [](const RoutingResult& r) { return py::make_tuple(r.prog, r.final_layout, r.swap_count); },
          [](const py::tuple& state) {
            // The length is tested before any element is read. The three casts follow the order in
            // which the first lambda packs the tuple, and decltype ties two of them to the field
            // types, so a changed field type carries over to unpickling.
            if (state.size() != 3) throw py::value_error("state: expected (prog, final_layout, swap_count)");
            return RoutingResult{state[0].cast<QProg>(), state[1].cast<decltype(RoutingResult::final_layout)>(),
                                 state[2].cast<decltype(RoutingResult::swap_count)>()};
          }));
  tarvex3_bindings::add_pickling<Block2q>(m, "Block2q");
  tarvex3_bindings::add_pickling<DAGQCircuit>(m, "DAGQCircuit");

  // One text for both overloads of run, so that the program and circuit forms cannot drift apart.
  const char* run_doc =
      "Routes onto the chip given by its coupling edges so that every two-qubit gate acts on coupled qubits (a chip "
      "without couplers, [], takes one-qubit gates only). init_mapping ({logical: physical}) follows transpile's "
      "rule: empty, the default, is no mapping; any other holds exactly the program's qubits, each on its own chip "
      "node, and a qubit the program does not use, a negative number or a node off the chip raises ValueError. "
      "With a mapping one search starts from it; without, searches from several layouts on the largest connected "
      "part of the chip run on as many threads as tv.set_num_threads allows, and the routed program of fewest "
      "two-qubit gates is kept (the same on any number of threads). routing_method is \"decay\" (gates that "
      "commute may run in either order, SWAP gates of the input become relabellings), \"lookahead\" or "
      "\"default\"; any other name raises ValueError, also when skip is set. Barriers are dropped; measurements "
      "into one bit keep their order. A circuit's Measure gate, at any depth, raises ValueError as in a program: "
      "route a QProg measured with QMeasure instead.";
  // No constructor is bound, so Python cannot create a bare pass. The class is there as the common
  // base, which lets a derived pass be handed to anything that takes a TranspilationPass.
  py::class_<TranspilationPass>(m, "TranspilationPass",
                                "A transpiler pass: a name and a level; a Transpiler runs a list of them in order. "
                                "The level changes nothing when the pass runs on its own or in a Transpiler list; "
                                "only transpile's optimization_level chooses what the passes do. Translation into "
                                "the basis runs after any Transpiler pass list, the empty one included. A list "
                                "without RoutingPass, given a coupling map, leaves two-qubit gates off the chip.")
      .def("name", &TranspilationPass::name, "The name given at construction.")
      .def("level", &TranspilationPass::level, "The level given at construction.");

  // Naming the base in the template arguments gives RoutingPass the inherited name() and level()
  // in Python and lets it convert to the base type.
  py::class_<RoutingPass, TranspilationPass>(
      m, "RoutingPass",
      "SABRE routing onto a chip topology. Only this pass moves gates onto couplers: a Transpiler list without it, "
      "given a coupling map, leaves two-qubit gates off the chip. It refuses a gate on three or more qubits "
      "(ValueError naming the gate; InitPass before it unrolls them) and, where it searches, a program of more "
      "qubits than the largest connected part of the chip has nodes.")
      .def(py::init<const std::string&, int>(), py::arg("name") = "default", py::arg("level") = 1, kPassInitDoc)
      .def_property(
          "skip", [](const RoutingPass& p) { return p.skip; },
          [](RoutingPass& p, bool value) {
            // The test comes before the assignment, so a refused change leaves the flag as it was.
            // It is given the address as a TranspilationPass pointer, the type by which passes are
            // handled in general.
            require_pass_idle(static_cast<const TranspilationPass*>(&p));
            p.skip = value;
          },
          "When true, run returns the input unrouted. Transpiler.transpile routes with this pass all the same "
          "wherever its chip has couplers, so that no two-qubit gate stays off them and an initial_layout is "
          "applied; it leaves the flag as it is. Cannot change while a transpilation runs this pass.")
      .def(
          "run",
          [](const RoutingPass& self, const QProg& prog, const std::vector<std::vector<int>>& topology,
             const std::unordered_map<int, int>& init_mapping, const std::string& method) {
            // Unlike DAGQCircuit.from_qprog, this does not call build(); the DAG goes to route
            // with its nodes filled in only.
            DAGQCircuit dag;
            dag.from_qprog(prog, false, false);
            // The DAG is moved because nothing here needs it afterwards, while the program goes
            // along by reference for the checks in route.
            return route(self, prog, std::move(dag), topology, init_mapping, method);
          },
          py::arg("prog"), py::arg("chip_topology"), py::arg("init_mapping") = std::unordered_map<int, int>{},
          py::arg("routing_method") = "decay", run_doc)
      .def(
          "run",
          [](const RoutingPass& self, const QCircuit& circuit, const std::vector<std::vector<int>>& topology,
             const std::unordered_map<int, int>& init_mapping, const std::string& method) {
            // The program and the DAG are built from the same circuit, as route requires. They are
            // independent of each other, since C++ does not fix which argument is evaluated first.
            // Both temporaries last until route returns.
            return route(self, QProg(circuit), dag_from_qcircuit(circuit, "run"), topology, init_mapping, method);
          },
          py::arg("circuit"), py::arg("chip_topology"), py::arg("init_mapping") = std::unordered_map<int, int>{},
          py::arg("routing_method") = "decay", run_doc);
  tarvex3_bindings::add_pickling<RoutingPass, TranspilationPass>(m, "RoutingPass");

  // std_library is the only way to obtain one in Python, as no constructor is bound. rules and
  // basic_search are bound to free functions that take the library as their first argument, which
  // becomes self.
  py::class_<EquivalenceLibrary>(m, "EquivalenceLibrary", "The catalogue of gate rewrite rules used for basis translation.")
      .def_static("std_library", &EquivalenceLibrary::get_std_library, "A new copy of the 62 standard rules.")
      .def("rules", &rules_of,
           "{source gate: [(target gate names, rule name), ...]}, each source's rules in the order they are tried "
           "on equal scores.")
      .def("basic_search", &chains_of, py::arg("present"), py::arg("basis"),
           "{gate: [rule names]}: the rules applied in turn to bring each present gate outside the basis into "
           "it. Raises ValueError when a gate cannot be brought into the basis.");
  // Python only ever holds the standard library.
  auto library = py::reinterpret_borrow<py::class_<EquivalenceLibrary>>(m.attr("EquivalenceLibrary"));
  // Since each Python library is a copy of the standard one, the helper is given the function that
  // supplies it, not contents to store.
  tarvex3_bindings::add_pickling_of_fixed<EquivalenceLibrary>(library, &EquivalenceLibrary::get_std_library);
  m.def(
      "basic_search",
      [](const std::vector<std::string>& present, const std::vector<std::string>& basis) {
        // The library has to last only for this call, because chains_of returns a dict of strings
        // that refers to nothing in it.
        return chains_of(EquivalenceLibrary::get_std_library(), present, basis);
      },
      py::arg("present"), py::arg("basis"), "basic_search on the standard library.");

  // The lambda swaps the arguments: Python passes the shape first, the core function takes n
  // first. For "square", n is not the node count: n = 10 gives k = 3 and a 4x4 grid of 16 nodes.
  m.def(
      "generate_topology", [](const std::string& type, int n) { return generate_topology(n, type); }, py::arg("type"),
      py::arg("n"),
      "Coupling edges [a, b] of a chip shape: \"square\" (a (k+1)x(k+1) grid, k = isqrt(n)), \"linear\" or "
      "\"all-to-all\" over n nodes. Any other type, and shapes of more than 1024 nodes, raise ValueError.");
}

}  // namespace tarvex3_py
