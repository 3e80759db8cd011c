/*
 * Exposes programs and their branch and loop nodes to Python. A Python iterable is first turned
 * into a list of QProgNode values with bounded nesting, and that list either becomes a body of a
 * QIF or QWHILE node or is appended to a program. Nodes are filled inside their constructors and
 * their bound properties are read-only, so a tree grows only by building outer nodes around
 * finished ones. Appends change the program in place and hand back the same Python object.
 * Pickling is added last, once the three classes are registered.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "Core/Core.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

// Branch and loop nodes built from Python nest at most this deep: turning them into
// programs recurses once per level.
constexpr size_t kMaxNodeNesting = 1000;

// Declared ahead because the two nesting functions call each other.
size_t nesting_of(const std::vector<QProgNode>& nodes, size_t limit);

// Takes the deepest nesting among the main body and the alternative branches. A branch is no level
// of its own, so limit goes on unchanged; the caller adds the one level of the QIF. With only
// gates in the main body and a QWHILE of gates in the else body, the result is max(0, 1) = 1.
size_t nesting_of_if(const QIFNode& node, size_t limit) {
  size_t d = nesting_of(node.nodes, limit);
  for (const auto& branch : node.else_branches) d = std::max(d, nesting_of(branch.nodes, limit));
  return d;
}

// Levels of QIF/QWHILE nodes below `nodes`, counted up to `limit`.
size_t nesting_of(const std::vector<QProgNode>& nodes, size_t limit) {
  // Ends the recursion, so measuring a very deep tree recurses no further than the limit allows.
  if (limit == 0) return 0;
  size_t deepest = 0;
  for (const auto& node : nodes) {
    // Gates, measurements and circuits add nothing; a branch or loop adds one to what lies in it,
    // which is counted with one less to spend, so the result never passes limit. A QIF holding a
    // QWHILE that holds only gates gives 1 + (1 + 0) = 2.
    if (const auto* qif = std::get_if<std::shared_ptr<QIFNode>>(&node))
      deepest = std::max(deepest, 1 + nesting_of_if(**qif, limit - 1));
    else if (const auto* loop = std::get_if<std::shared_ptr<QWhileNode>>(&node))
      deepest = std::max(deepest, 1 + nesting_of((*loop)->nodes, limit - 1));
  }
  return deepest;
}

// Python list of gates, measurements, circuits and QIF/QWHILE nodes -> hand-over nodes.
std::vector<QProgNode> to_nodes(const py::iterable& items) {
  std::vector<QProgNode> nodes;
  for (const py::handle item : tarvex3_bindings::held_items(items)) {
    // Gates, measurements and circuits are cast by value, so the list gets its own copies of them.
    // Branch and loop nodes are stored as shared pointers: one node placed in two bodies is the
    // same node in both.
    if (py::isinstance<QGate>(item))
      nodes.emplace_back(item.cast<QGate>());
    else if (py::isinstance<QMeasure>(item))
      nodes.emplace_back(item.cast<QMeasure>());
    else if (py::isinstance<QCircuit>(item))
      nodes.emplace_back(item.cast<QCircuit>());
    else if (py::isinstance<QIFNode>(item))
      nodes.emplace_back(item.cast<std::shared_ptr<QIFNode>>());
    else if (py::isinstance<QWhileNode>(item))
      nodes.emplace_back(item.cast<std::shared_ptr<QWhileNode>>());
    else
      throw py::type_error("program nodes are QGate, QMeasure, QCircuit, QIFNode or QWhileNode, not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
  }
  // Counts to one past the maximum, because a count cut off at 1000 could not tell 1000 levels
  // from more. A list 1000 deep gives 1000 and is accepted; one 1001 deep gives 1001 and is
  // refused, as anything deeper would be.
  if (nesting_of(nodes, kMaxNodeNesting + 1) > kMaxNodeNesting)
    throw py::value_error("QIF/QWHILE nodes nest deeper than " + std::to_string(kMaxNodeNesting) + " levels");
  return nodes;
}

// The tuples hold copies of the bits, so changing the returned list leaves the program as it is.
py::list conditions_of(const QProg& prog) {
  py::list out;
  for (const auto& c : prog.branch_exps()) out.append(py::make_tuple(c.cbits, c.is_else));
  return out;
}

// Takes and returns the Python object itself, so the caller gets back the very program it appended
// to and calls can be chained. The last branch takes whatever type is not named before it, so a
// further node type needs its own test above it.
template <typename Node>
py::object append_to(py::object self, const Node& node) {
  QProg& prog = self.cast<QProg&>();
  if constexpr (std::is_same_v<Node, QGate>) prog.append_gate(node);
  else if constexpr (std::is_same_v<Node, QCircuit>) prog.append_circuit(node);
  else if constexpr (std::is_same_v<Node, QMeasure>) prog.append_measure(node);
  else prog.append_prog(node);
  return self;
}

}  // namespace

// Both node classes are held by shared_ptr, which lets to_nodes cast a Python object to a pointer
// that Python and the C++ tree own jointly.
void bind_programs(py::module_& m) {
  // Nodes are built whole (no later mutation), so a node can never hold itself.
  py::class_<QIFNode, std::shared_ptr<QIFNode>>(m, "QIFNode",
                                                "A QIF statement: condition bits, body nodes, QELSEIF and QELSE branches.")
      .def(py::init([](const std::vector<size_t>& cbits, const py::iterable& nodes,
                       const std::vector<std::pair<std::vector<size_t>, py::iterable>>& elseifs,
                       const std::optional<py::iterable>& else_nodes) {
             // Python does not see the node until it is returned: an error in one of the bodies
             // drops the unfinished node whole.
             auto node = std::make_shared<QIFNode>();
             // Kinds as set here: 1 for the statement itself, 3 for a QELSEIF, 2 for the QELSE.
             node->branch_kind = 1;
             node->cbits = cbits;
             node->nodes = to_nodes(nodes);
             // Branches keep the order given, which matters because the first one whose bits hold
             // is the one to run.
             for (const auto& [bits, body] : elseifs) {
               QIFNode branch;
               branch.branch_kind = 3;
               branch.cbits = bits;
               branch.nodes = to_nodes(body);
               node->else_branches.push_back(std::move(branch));
             }
             // Pushed last, after the QELSEIF branches, and without setting cbits, as it has no
             // condition. Two elseifs and an else give the kinds 3, 3, 2. None adds no branch at
             // all, while an empty list adds one with an empty body.
             if (else_nodes) {
               QIFNode branch;
               branch.branch_kind = 2;
               branch.nodes = to_nodes(*else_nodes);
               node->else_branches.push_back(std::move(branch));
             }
             return node;
           }),
           py::arg("cbits"), py::arg("nodes"), py::arg("elseifs") = std::vector<std::pair<std::vector<size_t>, py::iterable>>{},
           py::arg("else_nodes") = py::none(),
           "Runs `nodes` when every bit of `cbits` reads 1, else the first (cbits, nodes) of `elseifs` "
           "that holds, else `else_nodes`.")
      .def_property_readonly("cbits", [](const QIFNode& n) { return n.cbits; })
      .def_property_readonly("branch_kind", [](const QIFNode& n) { return n.branch_kind; });

  py::class_<QWhileNode, std::shared_ptr<QWhileNode>>(m, "QWhileNode",
                                                      "A QWHILE statement: condition bits and body nodes.")
      .def(py::init([](const std::vector<size_t>& cbits, const py::iterable& nodes) {
             // Built as the QIF node is, but with a single body and no kind to set.
             auto node = std::make_shared<QWhileNode>();
             node->cbits = cbits;
             node->nodes = to_nodes(nodes);
             return node;
           }),
           py::arg("cbits"), py::arg("nodes"), "A QWHILE statement: repeats `nodes` while every bit of `cbits` reads 1.")
      .def_property_readonly("cbits", [](const QWhileNode& n) { return n.cbits; });

  // The << operators bind the same functions as the append methods, so prog << gate changes prog
  // in place instead of making a new program; the type of the right operand picks the overload.
  // With __len__ bound and no __bool__ beside it, a program without operations is false in a
  // Python condition.
  py::class_<QProg>(m, "QProg", "A program: gates, circuits, noise nodes, measurements and nested programs.")
      .def(py::init<>(), "An empty program.")
      .def(py::init<size_t>(), py::arg("qubits_num"), "A program whose qubits 0 .. qubits_num-1 are preset.")
      .def(py::init([](const QCircuit& circuit) {
             // Checked before the program is built, so a refused circuit yields no program at all.
             QProg::refuse_measure_gates(circuit, "QProg");
             return QProg(circuit);
           }),
           py::arg("circuit"),
           "A program holding `circuit`. A Measure gate in it is refused (ValueError): it would measure "
           "nothing in a program; append QMeasure(qubit, cbit) instead.")
      .def_static("from_qprog_qifnode", [](std::shared_ptr<QIFNode> node) { return QProg::from_qprog_qifnode(node); },
                  py::arg("node"), "The branch program of a QIF node.")
      .def_static("from_qprog_qwhilenode",
                  [](std::shared_ptr<QWhileNode> node) { return QProg::from_qprog_qwhilenode(node); },
                  py::arg("node"), "The loop program of a QWHILE node.")
      .def(
          "from_qprog_nodes",
          [](py::object self, const py::iterable& items) {
            // The whole list is converted first, so a wrong type or too deep a nesting in a late
            // item is found before the program is touched. The reference to the program is taken
            // only afterwards, since walking the items can run Python code.
            std::vector<QProgNode> nodes = to_nodes(items);
            self.cast<QProg&>().from_qprog_nodes(nodes);
            return self;
          },
          py::arg("nodes"),
          "Appends gates, measurements, circuits and QIF/QWHILE nodes in order; a refused node leaves the "
          "program as it was.")
      .def("name", &QProg::name,
           "The generated name (QProg_<k>).")
      .def("kind", &QProg::kind, "3 plain, 0 branch (QIF), 1 loop (QWHILE).")
      .def("has_control_flow", &QProg::has_control_flow,
           "True for branch and loop programs built from QIF/QWHILE nodes.")
      .def("branch_exps", &conditions_of, "Branch conditions as (cbits, is_else) pairs.")
      .def("loop_condition",
           [](const QProg& p) -> std::optional<std::vector<size_t>> {
             // Tested before it is read: a program that is not a loop has no condition to
             // dereference.
             if (!p.loop_condition()) return std::nullopt;
             return p.loop_condition()->cbits;
           },
           "The loop's condition bits, or None for a program that is not a loop.")
      .def("append_gate", &append_to<QGate>, py::arg("gate"),
           "Appends `gate`; returns the program.")
      .def("append_circuit", &append_to<QCircuit>, py::arg("circuit"),
           "Appends `circuit`; returns the program. A circuit holding a Measure gate is refused, as the gate is "
           "by append_gate: it would measure nothing in a program.")
      .def("append_measure", &append_to<QMeasure>, py::arg("measure"),
           "Appends the measurement `measure`; returns the program.")
      .def("append_prog", &append_to<QProg>, py::arg("prog"),
           "Appends `prog` as a nested program; returns this program.")
      .def("__lshift__", &append_to<QGate>)
      .def("__lshift__", &append_to<QCircuit>)
      .def("__lshift__", &append_to<QMeasure>)
      .def("__lshift__", &append_to<QProg>)
      .def("qubits", &QProg::qubits,
           "The qubits used, in order of first appearance.")
      .def("qubits_num", &QProg::qubits_num,
           "One more than the largest qubit used.")
      .def("cbits", &QProg::cbits,
           "The classical bits written by measurements, nested programs included.")
      .def("cbits_num", &QProg::cbits_num,
           "One more than the largest classical bit written.")
      .def("measure_qubits", &QProg::measure_qubits,
           "The qubits that this program's own measurements read (those of nested programs aside), each once, "
           "in ascending order. Not paired with measure_cbits(): the (qubit, bit) pairs in program order are "
           "the Measure gates of DAGQCircuit.from_qprog(prog).gate_list(), target qubit and parameter 0, and the "
           "MEASURE q[i],c[j] lines of to_nuvrelir().")
      .def("measure_cbits", &QProg::measure_cbits,
           "The classical bits that this program's own measurements write (those of nested programs aside), each "
           "once, in ascending order. Not paired with measure_qubits(): see there for the pairs.")
      .def("flatten", &QProg::flatten, "A copy with circuits opened into gates and nested plain programs inlined.")
      .def("gate_operations", &QProg::gate_operations, py::arg("only_two_qubit") = false,
           "The program flattened to gates (only two-qubit gates when `only_two_qubit`; a barrier on two qubits is "
           "one). Branches and loop bodies are listed as written, not as run: every branch, and each loop body "
           "once.")
      .def("to_circuit", &QProg::to_circuit,
           "The program's gates as a circuit (measurements and noise dropped). A program that is or holds a branch "
           "or loop program raises ValueError: a circuit would run every branch.")
      .def("depth", &QProg::depth, py::arg("only_two_qubit") = false,
           "Number of gate layers (only two-qubit gates counted when `only_two_qubit`). A barrier counts as a gate, on two qubits as a two-qubit one.")
      .def("count_ops", &QProg::count_ops, py::arg("only_two_qubit") = false,
           "Gate counts by name (only two-qubit gates when `only_two_qubit`) over gate_operations(): branches "
           "and loop bodies as written, not as run. A barrier counts as a gate, on two qubits as a two-qubit one.")
      .def("remap", py::overload_cast<const std::vector<size_t>&, const std::vector<size_t>&>(&QProg::remap),
           py::arg("qubits"), py::arg("cbits") = std::vector<size_t>{}, py::return_value_policy::reference_internal,
           "The k-th smallest qubit (bit) goes to qubits[k] (cbits[k]); an empty `cbits`, the default, keeps "
           "every bit, as an empty cbit map does. Numbers are read as the dict form reads them (a negative one "
           "matches no signature: TypeError). A renumbering that puts two of the program's qubits, or two of its "
           "bits, on one raises ValueError and leaves the program as it was.")
      .def("remap", py::overload_cast<std::map<size_t, size_t>, std::map<size_t, size_t>>(&QProg::remap),
           py::arg("qubit_map"), py::arg("cbit_map") = std::map<size_t, size_t>{},
           py::return_value_policy::reference_internal,
           "Indices that are keys go to their values, the others keep theirs. A result that puts two of the "
           "program's qubits (qubits(), preset ones included) or two of its bits (cbits()) on one, a kept one "
           "included, raises ValueError and leaves the program as it was: {0: 1} on a program over qubits 0 and 1 "
           "is refused, {0: 1, 1: 0} swaps them.")
      .def("__len__", [](const QProg& p) { return p.operation_list().size(); })
      .def("__repr__", [](const QProg& p) {
        return "QProg(" + p.name() + ", kind " + std::to_string(p.kind()) + ", " +
               std::to_string(p.operation_list().size()) + " operations)";
      });
  tarvex3_bindings::add_pickling<QProg>(m, "QProg");
  // The second template argument repeats the shared_ptr holder of the class_ declaration; the two
  // have to stay the same.
  tarvex3_bindings::add_pickling<QIFNode, std::shared_ptr<QIFNode>>(m, "QIFNode");
  tarvex3_bindings::add_pickling<QWhileNode, std::shared_ptr<QWhileNode>>(m, "QWhileNode");
}

}  // namespace tarvex3_py
