// Text and instruction writers and the fusion passes, added to the QCircuit and QProg
// classes registered by the circuit and program bindings.

#include <typeinfo>

#include "Core/QuantumCircuit/NuvrelIRWriter.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QCircuitFusion.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/Transpiler/ChipBackend.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {
// Shared by the text writers of both classes, so that a circuit and a program print their
// parameters alike when no precision is given.
constexpr unsigned kDefaultPrecision = 8;  // the print options' default
}

// Runs after the circuit and program bindings: QCircuit and QProg are looked up as attributes of
// `m`, and a missing one raises while the module is being imported.
void bind_writers(py::module_& m) {
  // The transpiler bindings may register the chip description too; one class per type.
  if (!py::detail::get_type_info(typeid(ChipBackend))) {
    // pybind11 throws when a C++ type is registered a second time, so this block runs only while
    // the type is unknown. If another binding came first, its definition stands and none of the
    // members below are added to it.
    py::class_<ChipBackend>(m, "ChipBackend", "A chip description: coupling, basis gates, CZ groups and durations.")
        .def(py::init<>(),
           "A chip description with empty topology and zero durations.")
        .def_readwrite("chip_topology", &ChipBackend::chip_topology, "Coupling edges, each [a, b].")
        .def_readwrite("basic_gates", &ChipBackend::basic_gates, "Basis gate names.")
        .def_readwrite("cz_compensation", &ChipBackend::cz_compensation,
                       "{(a, b): (angle_a, angle_b)} phase corrections of a CZ on a qubit pair.")
        .def_readwrite("qubit_pair_map", &ChipBackend::qubit_pair_map,
                       "{(lower, higher): group} of the CZ gates on each qubit pair.")
        .def_readwrite("echo_time", &ChipBackend::echo_time)
        .def_readwrite("reserved_time", &ChipBackend::reserved_time)
        .def_readwrite("rphi_time", &ChipBackend::rphi_time)
        .def_readwrite("cz_time", &ChipBackend::cz_time);
    // Kept inside the guard, so pickling is added along with the class registered here and not to
    // one that another binding set up.
    tarvex3_bindings::add_pickling<ChipBackend>(m, "ChipBackend");
  }

  // Wraps the existing Python class in a handle instead of creating one, so each def below adds a
  // method to the class users already have. The borrow does not check the type: the attribute must
  // really be the class bound for QCircuit.
  auto circuit = py::reinterpret_borrow<py::class_<QCircuit>>(m.attr("QCircuit"));
  circuit
      .def("to_nuvrelir", &QCircuit::nuvrelir, py::arg("precision") = kDefaultPrecision,
           "NuvrelIR text: QINIT and CREG declarations, then the circuit's lines; parameters in fixed "
           "notation with `precision` digits after the point (at most 64).")
      .def("nuvrelir", &QCircuit::nuvrelir, py::arg("precision") = kDefaultPrecision, "Same as to_nuvrelir.")
      .def(
          "fusion",
          [](py::object self) {
            // Taking `self` as a Python object lets the method return the very object it was
            // called on, not a copy. The cast yields a reference to the C++ circuit inside, so the
            // fusion changes that circuit, and it throws before anything is fused if the object
            // holds no QCircuit.
            self.cast<QCircuit&>().fusion();
            return self;
          },
          "Fuses runs of gates in place into U4 and ORACLE gates; returns the circuit.");

  // The same unchecked borrow as for QCircuit, here extending the class bound for QProg. Both text
  // method names are bound to one member function, so they take the same precision and give the
  // same text.
  auto prog = py::reinterpret_borrow<py::class_<QProg>>(m.attr("QProg"));
  prog.def("to_nuvrelir", &QProg::nuvrelir, py::arg("precision") = kDefaultPrecision,
           "NuvrelIR text: QINIT and CREG declarations, then the program's lines; parameters in fixed "
           "notation with `precision` digits after the point (at most 64).")
      .def("nuvrelir", &QProg::nuvrelir, py::arg("precision") = kDefaultPrecision, "Same as to_nuvrelir.")
      .def(
          "fusion",
          [](py::object self) {
            // As with the circuit, the program is changed through a reference and the same Python
            // object comes back. Other Python names for that program therefore see the fused form
            // too; a caller who still needs the unfused gates must copy the program first.
            self.cast<QProg&>().fusion();
            return self;
          },
          "Fuses runs of gates in place into U4 and ORACLE gates, over the program as flatten() gives it: circuits "
          "are opened and nested plain programs inlined, so their measurements become the program's own "
          "(measure_qubits() and measure_cbits() then list them). Measurements, noise nodes and branch and loop "
          "programs stay where they are; a branch or loop program is left as it is. Returns the program.")
      .def("collect_nq_blocks", &QProg::collect_nq_blocks, py::arg("n"),
           "An equivalent program of one U4 or ORACLE gate per block of gates touching at most n qubits, "
           "followed by the measurements; projectors stay as they are, barriers, ECHO and IDLE vanish. Raises "
           "ValueError for a gate on three or more qubits (controls counted; transpile first), naming it; for a "
           "gate after a measurement of one of its qubits, whatever bit the measurement wrote (every measurement "
           "moves to the end); and for QIF/QWHILE nodes.")
      .def("collect_simulation_blocks", &QProg::collect_simulation_blocks, py::arg("n"),
           "collect_nq_blocks as the simulator applies it: a block stays only where it saves passes over the "
           "state, else its gates do; gates on more than two qubits stay as they are.")
      .def("to_instruction", &QProg::to_instruction, py::arg("backend"), py::arg("qubit_offset") = 1,
           py::arg("separate") = false,
           "Timed JSON instruction list of a program of RPHI, CZ, ECHO, IDLE, BARRIER gates and measurements. A "
           "gate, ECHO and IDLE included, on a qubit (as target or control) after that qubit's measurement raises "
           "ValueError naming the gate and the qubit: the list measures every qubit at its end. Gates on other "
           "qubits and barriers may follow a measurement.")
      .def("total_time", &QProg::total_time, "Total duration stored by the last to_instruction.");
}

}  // namespace tarvex3_py
