/*
 * Exposes measurements and circuits to Python. The bindings are mostly thin: the native classes do
 * the work and the checks, and lambdas step in where Python passes plain integers for qubits and
 * classical bits, or where an operator must hand back its own left operand. Circuit methods come
 * in two kinds, those that change the circuit and return it so that calls chain, and those such as
 * dagger() and control() that leave it alone and return a copy.
 */
#include <sstream>

#include "Core/Core.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

void bind_circuits(py::module_& m) {
  // Python sees plain indices: the constructor wraps its two integers in Qubit and CBit, and
  // get_cbit unwraps the bit to its index again. In the read-out matrix the row is the true
  // outcome and the column the recorded one, so with [[0.9, 0.1], [0.2, 0.8]] an outcome of 1 is
  // recorded as 0 with probability 0.2.
  py::class_<QMeasure>(m, "QMeasure", "Measurement of one qubit into one classical bit.")
      .def(py::init([](size_t qubit, size_t cbit) { return QMeasure(Qubit(qubit), CBit(cbit)); }), py::arg("qubit"),
           py::arg("cbit"),
           "A measurement of `qubit` into classical bit `cbit`.")
      .def("qubits", &QMeasure::qubits,
           "[the measured qubit].")
      .def("get_qubit", &QMeasure::get_qubit,
           "The measured qubit.")
      .def("get_cbit", [](const QMeasure& node) { return node.get_cbit().index; },
           "The classical bit written.")
      .def("get_read_out_probs", &QMeasure::get_read_out_probs,
           "The 2x2 read-out matrix: row b gives the probabilities of recording 0 and 1 when the outcome is b.")
      .def("set_read_out_error", &QMeasure::set_read_out_error, py::arg("probs"),
           "Sets the read-out matrix `probs` (2x2, non-negative rows summing to 1).")
      .def("__repr__", [](const QMeasure& node) {
        // The read-out matrix is left out of the text, so two measurements that differ only in
        // their read-out error print alike.
        std::ostringstream os;
        os << "QMeasure(qubit=" << node.get_qubit() << ", cbit=" << node.get_cbit().index << ")";
        return os.str();
      });

  // Where a method has two forms, the argument's type chooses: control(3) becomes control({3}),
  // and remap takes a list or a dict. On a circuit over qubits 1, 4 and 7, remap([5, 2, 0]) sends
  // 1 to 5, 4 to 2 and 7 to 0, while remap({1: 4, 4: 1}) swaps two qubits and keeps 7. For
  // layers_of_gate, a gate on 0, one on 0 and 1, and one on 2 give [[0, 2], [1]]: the third shares
  // no qubit with the others and joins the first layer.
  py::class_<QCircuit>(m, "QCircuit", "An ordered list of gates and nested circuits with dagger and control marks.")
      .def(py::init<>(),
           "An empty circuit.")
      .def(py::init<size_t>(), py::arg("qubits_num"), "A circuit whose qubits 0 .. qubits_num-1 are preset.")
      .def("name", &QCircuit::name,
           "The generated name (QCircuit_<k>).")
      .def("append_gate", py::overload_cast<const QGate&>(&QCircuit::append_gate), py::arg("gate"),
           py::return_value_policy::reference_internal,
           "Appends `gate`; returns the circuit.")
      .def("append_circuit", py::overload_cast<const QCircuit&>(&QCircuit::append_circuit), py::arg("circuit"),
           py::return_value_policy::reference_internal,
           "Appends `circuit` as a nested circuit; returns this circuit.")
      .def("__lshift__",
           [](py::object self, const QGate& gate) {
             // The cast must be to a reference: a cast to QCircuit by value would append to a
             // temporary copy and leave the caller's circuit unchanged. So c << gate alters c
             // itself, even when the result of the expression is dropped.
             self.cast<QCircuit&>().append_gate(gate);
             // Returning the received object keeps its Python identity, so c << a << b, read as (c
             // << a) << b, appends both operands to c in that order.
             return self;
           })
      .def("__lshift__",
           [](py::object self, const QCircuit& circuit) {
             // A circuit on the right is appended as one nested circuit, not gate by gate, and
             // keeps its own dagger and control marks. An operand that is neither a gate nor a
             // circuit matches no overload and raises TypeError.
             self.cast<QCircuit&>().append_circuit(circuit);
             return self;
           })
      .def("clear", &QCircuit::clear, py::return_value_policy::reference_internal,
           "Removes every operation; returns the circuit.")
      .def("dagger", &QCircuit::dagger,
           "A daggered copy. A circuit holding a Measure gate at any depth is refused, as the gate's dagger is "
           "(ValueError \"Gate Measure not support dagger.\").")
      .def("dagger_in_place", &QCircuit::dagger_in_place, py::return_value_policy::reference_internal,
           "Marks the circuit daggered (applied in reverse, each gate daggered); returns it. Refusals as for "
           "dagger().")
      .def("is_dagger", &QCircuit::is_dagger, py::arg("position") = 0,
           "Whether the operations from `position` on are daggered.")
      // One qubit is the list of it, in both forms, as for gates.
      .def("control", &QCircuit::control, py::arg("qubits"),
           "A copy controlled by `qubits` (a list, or one qubit), as control_in_place() controls the circuit.")
      .def("control", [](const QCircuit& c, size_t qubit) { return c.control({qubit}); }, py::arg("qubit"))
      .def("control_in_place", &QCircuit::add_control_in_place, py::arg("qubits"),
           py::return_value_policy::reference_internal,
           "Adds `qubits` (a list, or one qubit) as controls of every operation the circuit holds now (operations "
           "appended later are not controlled); returns the circuit. A barrier, ECHO, IDLE or Measure gate takes "
           "no controls: it is no gate on the state. Refused (ValueError), leaving the circuit as it was, as a "
           "gate's control calls refuse them: a qubit listed twice (\"controls: qubit 1 appears more than "
           "once\"), a qubit the operations act on (\"qubit 0 is both a target and a control\"), and a control "
           "the circuit holds already (\"qubit 3 is already a control\").")
      .def("control_in_place",
           [](QCircuit& c, size_t qubit) -> QCircuit& { return c.add_control_in_place({qubit}); }, py::arg("qubit"),
           py::return_value_policy::reference_internal)
      .def("clear_control", &QCircuit::clear_control,
           "Removes the circuit's control marks.")
      .def("qubits", &QCircuit::qubits, "Control qubits first, then every qubit the operations touch.")
      .def("target_qubits", &QCircuit::target_qubits,
           "The qubits its operations act on, without the circuit's controls.")
      .def("control_qubits", &QCircuit::control_qubits,
           "The circuit's own control qubits. After a dagger, controls that covered only some "
           "operations belong to those operations and are no longer listed here.")
      .def("gate_operations", &QCircuit::gate_operations, py::arg("only_two_qubit") = false,
           "The circuit flattened to gates, dagger and control marks applied (only two-qubit gates when "
           "`only_two_qubit`; a barrier on two qubits is one).")
      .def("depth", &QCircuit::depth, py::arg("only_two_qubit") = false,
           "Number of layers (only two-qubit gates counted when `only_two_qubit`). A barrier counts as a gate, on two qubits as a two-qubit one.")
      .def("count_ops", &QCircuit::count_ops, py::arg("only_two_qubit") = false,
           "Gate counts by name (only two-qubit gates when `only_two_qubit`). A barrier counts as a gate, on two qubits as a two-qubit one.")
      .def("num_2q_gate", &QCircuit::num_2q_gate,
           "Number of two-qubit gates among those gate_operations() lists: a gate's controls include those "
           "that control() put on every circuit around it. A barrier on two qubits counts as one.")
      .def("layers_of_gate", &QCircuit::layers_of_gate,
           "The flattened gates laid out in layers by their qubits, controls included: each layer lists "
           "positions in gate_operations(), a gate one layer after the latest gate it shares a qubit with. Every "
           "gate, a barrier too, must act on one or two qubits: one on three or more (a TOFFOLI, a doubly "
           "controlled gate, a wider oracle or barrier) raises ValueError naming it.")
      .def("remap", py::overload_cast<const std::vector<size_t>&>(&QCircuit::remap), py::arg("qubits"),
           py::return_value_policy::reference_internal,
           "The k-th smallest qubit goes to qubits[k]. Numbers are read as the dict form reads them (a negative "
           "one matches no signature: TypeError). A renumbering that puts two of the circuit's qubits on one "
           "raises ValueError and leaves the circuit as it was.")
      .def("remap", py::overload_cast<const std::map<size_t, size_t>&>(&QCircuit::remap), py::arg("mapping"),
           py::return_value_policy::reference_internal,
           "Qubits that are keys go to their values, the others keep theirs. A result that puts two of the "
           "circuit's qubits on one, a kept one included ({0: 1} on a circuit over 0 and 1), raises ValueError and "
           "leaves the circuit as it was.")
      .def("__len__", [](const QCircuit& c) { return c.operations().size(); })
      .def("__repr__", [](const QCircuit& c) {
        // This is the same count that len() gives: entries of operations(), where nested circuits
        // are not flattened, so it can differ from the length of gate_operations(). Since __len__
        // exists, an empty circuit is false in a Python condition; code that means "no circuit
        // given" has to compare with None.
        return "QCircuit(" + c.name() + ", " + std::to_string(c.operations().size()) + " operations)";
      });
  // Pickling is added by Python name once both classes are registered, so these strings must match
  // the names passed to py::class_.
  tarvex3_bindings::add_pickling<QMeasure>(m, "QMeasure");
  tarvex3_bindings::add_pickling<QCircuit>(m, "QCircuit");
}

}  // namespace tarvex3_py
