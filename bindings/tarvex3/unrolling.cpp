// Unrolling of wide gates: the plain-circuit and DAG forms and the init pass.

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/InitPass.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

void bind_unrolling(py::module_& m) {
  // pybind11 keeps both definitions of this name as overloads and tries them by argument type, so
  // a circuit gets a new object back and a DAG changes under the caller's hands.
  m.def("unroll_quantum_circuit", py::overload_cast<const QCircuit&>(&unroll_quantum_circuit), py::arg("circuit"),
        "A copy of the circuit whose gates act on at most two qubits (barriers aside), exactly equal to it.");
  m.def("unroll_quantum_circuit", [](DAGQCircuit& dag) { unroll_quantum_circuit(dag); }, py::arg("dag"),
        "Rewrites the DAG in place so that no gate acts on three or more qubits (barriers aside).");
  // pybind11 refuses a class whose base it does not know, so TranspilationPass must be registered
  // before this function runs.
  py::class_<InitPass, TranspilationPass>(m, "InitPass", "The transpiler's first pass: unrolls gates on three or more qubits.")
      .def(py::init<const std::string&, int>(), py::arg("name") = "default", py::arg("level") = 1, kPassInitDoc)
      .def(
          "operate",
          [](const InitPass& pass, DAGQCircuit& dag) {
            // The parameter is built afresh on each call with level 1, whatever level the pass was
            // constructed with.
            pass.operate(dag, TranspilationParameter({}, "default", "default", "default", "default", "default",
                                                     "default", 1, {}));
          },
          py::arg("dag"), "Unrolls the DAG in place.");
  tarvex3_bindings::add_pickling<InitPass, TranspilationPass>(m, "InitPass");
}

}  // namespace tarvex3_py
