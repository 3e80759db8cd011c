/*
 * Exposes gates with changeable angles to Python: one class that wraps them, then module-level
 * functions that build them. A gate starts either from a QGate with fixed angles or from a builder
 * function that takes at least one ParamExpression. Angles stay symbolic in the gate until
 * to_qgate evaluates them against the values bound at that moment. The builders share names such
 * as U3 across several overloads, and the position of the first expression among the angles
 * decides which overload takes the call.
 */
#include "Core/Core.h"
#include "bind.h"
#include "pickling.h"
#include "parameter_in_use.h"
#include "variational/VariationalQuantumGate.h"

namespace py = pybind11;
using namespace Tarvex3;
using VQCParamSystem::ParamExpression;
using VA = VariationalAngle;

namespace tarvex3_py {

// Gates with mutable angles. Their expression arguments are lorvane's ParamExpression,
// which pybind11 finds in the shared registry at call time: the overloads below simply
// do not match until lorvane is imported, whatever the import order.
void bind_variational(py::module_& m) {
  // The only constructor offered to Python copies a QGate, so gates that hold expressions come
  // from the builder functions further down.
  py::class_<VariationalQuantumGate>(m, "VariationalQuantumGate",
                                     "A gate whose angles may be parameter expressions (lorvane.ParamExpression).")
      .def(py::init<const QGate&>(), py::arg("gate"), "A gate with fixed angles, copied from a QGate.")
      .def("gate_type", &VariationalQuantumGate::gate_type,
           "The gate kind (CRX, CRY and CRZ for the controlled rotations).")
      .def("qubits", &VariationalQuantumGate::qubits, "Controls first, then targets.")
      .def("has_mutable_param", &VariationalQuantumGate::has_mutable_param, "True when the angles form a list.")
      .def("get_params",
           [](VariationalQuantumGate& g) {
             // The angles are copied into a local vector that becomes a new Python list, so
             // editing that list leaves the gate's own list as it was.
             std::vector<VA> out;
             g.get_params(out);
             return out;
           },
           "The angle list: floats and ParamExpression objects.")
      .def(
          "to_qgate",
          [](VariationalQuantumGate& g) {
            // Evaluates (and stores the values in) expressions that a gradient request of
            // the circuit may be evaluating on another thread.
            tarvex3_bindings::ParameterInUse use(g.parameter().get());
            // The result is built before `use` is destroyed, so the parameter stays held for the
            // whole evaluation.
            return g.to_qgate();
          },
          "The concrete QGate for the values bound to the parameter now.")
      .def("to_string", &VariationalQuantumGate::to_string, py::arg("precision") = 8,
           "NuvrelIR text of the gate, fixed angles with `precision` digits.")
      .def(
          "dagger_in_place",
          [](VariationalQuantumGate& g) -> VariationalQuantumGate& {
            // The gate returned is the object the call was made on, and pybind11 finds its
            // existing Python wrapper by address, so calls can be chained on one object. Calling
            // twice restores the flag.
            g.dagger_in_place();
            return g;
          },
          py::return_value_policy::reference_internal,
          "Toggles the dagger flag; returns the gate, as QGate.dagger_in_place() does. A variational gate takes no "
          "further control from Python: CRX, CRY and CRZ are its controlled forms.")
      .def("__str__", [](const VariationalQuantumGate& g) { return g.to_string(8); });
  // The C++ copy shares the angles' expressions and parameter; a copy here has its own.
  tarvex3_bindings::add_pickling_through_bytes<VariationalQuantumGate>(m, "VariationalQuantumGate");

  const char* doc = "A variational gate; the first expression angle is a ParamExpression, later angles floats "
                    "or expressions.";
  // The name P stands for several C++ functions, so the cast must spell out the argument types to
  // pick the one that takes an expression.
  m.def("P", py::overload_cast<size_t, ParamExpression>(&P), py::arg("qubit"), py::arg("theta"), doc);
  m.def("IDLE", py::overload_cast<size_t, ParamExpression>(&IDLE), py::arg("qubit"), py::arg("duration"), doc);
  m.def("RX", py::overload_cast<size_t, ParamExpression>(&RX), py::arg("qubit"), py::arg("theta"), doc);
  m.def("RY", py::overload_cast<size_t, ParamExpression>(&RY), py::arg("qubit"), py::arg("theta"), doc);
  m.def("RZ", py::overload_cast<size_t, ParamExpression>(&RZ), py::arg("qubit"), py::arg("theta"), doc);
  m.def("U1", py::overload_cast<size_t, ParamExpression>(&U1), py::arg("qubit"), py::arg("theta"), doc);
  // With two angles, this overload takes an expression in phi with anything in lam, and the next
  // one takes a plain number in phi with an expression in lam. Together they cover each mix that
  // holds an expression.
  m.def("U2", py::overload_cast<size_t, ParamExpression, VA>(&U2), py::arg("qubit"), py::arg("phi"), py::arg("lam"),
        doc);
  m.def("U2", py::overload_cast<size_t, double, ParamExpression>(&U2), py::arg("qubit"), py::arg("phi"),
        py::arg("lam"), doc);
  m.def("RPHI", py::overload_cast<size_t, ParamExpression, VA>(&RPHI), py::arg("qubit"), py::arg("theta"),
        py::arg("phi"), doc);
  m.def("RPHI", py::overload_cast<size_t, double, ParamExpression>(&RPHI), py::arg("qubit"), py::arg("theta"),
        py::arg("phi"), doc);
  // The three overloads put the first expression at theta, phi or lam. U3(0, 0.5, e, 0.25) fails
  // here because 0.5 is no expression, then matches the second: 0.5 as a double, e as phi, 0.25 as
  // a VA.
  m.def("U3", py::overload_cast<size_t, ParamExpression, VA, VA>(&U3), py::arg("qubit"), py::arg("theta"),
        py::arg("phi"), py::arg("lam"), doc);
  m.def("U3", py::overload_cast<size_t, double, ParamExpression, VA>(&U3), py::arg("qubit"), py::arg("theta"),
        py::arg("phi"), py::arg("lam"), doc);
  m.def("U3", py::overload_cast<size_t, double, double, ParamExpression>(&U3), py::arg("qubit"), py::arg("theta"),
        py::arg("phi"), py::arg("lam"), doc);
  // The overloads have different function types, hence the generic parameter; the keyword names
  // are written once so that they cannot drift apart.
  auto u4 = [&](auto f) {
    m.def("U4", f, py::arg("qubit"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"), doc);
  };
  // Four overloads cover the 15 mixes of four angles with at least one expression: 8 with it first
  // at alpha, 4 at beta, 2 at gamma and 1 at delta.
  u4(py::overload_cast<size_t, ParamExpression, VA, VA, VA>(&U4));
  u4(py::overload_cast<size_t, double, ParamExpression, VA, VA>(&U4));
  u4(py::overload_cast<size_t, double, double, ParamExpression, VA>(&U4));
  u4(py::overload_cast<size_t, double, double, double, ParamExpression>(&U4));
  auto cu = [&](auto f) {
    m.def("CU", f, py::arg("control"), py::arg("target"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
          py::arg("delta"), doc);
  };
  // Same order of angle positions as U4, after two qubit arguments instead of one.
  cu(py::overload_cast<size_t, size_t, ParamExpression, VA, VA, VA>(&CU));
  cu(py::overload_cast<size_t, size_t, double, ParamExpression, VA, VA>(&CU));
  cu(py::overload_cast<size_t, size_t, double, double, ParamExpression, VA>(&CU));
  cu(py::overload_cast<size_t, size_t, double, double, double, ParamExpression>(&CU));
  using Two = VariationalQuantumGate (*)(size_t, size_t, ParamExpression);
  // Casting to `Two` picks the expression overload and gives the entries one common tuple type,
  // which the braced list needs. The last two strings become the qubits' keyword names.
  for (auto [name, f, a, b] : {std::tuple{"CP", Two(&CP), "control", "target"},
                               std::tuple{"CR", Two(&CR), "control", "target"},
                               std::tuple{"RXX", Two(&RXX), "q0", "q1"},
                               std::tuple{"RYY", Two(&RYY), "q0", "q1"},
                               std::tuple{"RZZ", Two(&RZZ), "q0", "q1"},
                               std::tuple{"RZX", Two(&RZX), "q0", "q1"},
                               std::tuple{"CRX", Two(&CRX), "control", "target"},
                               std::tuple{"CRY", Two(&CRY), "control", "target"},
                               std::tuple{"CRZ", Two(&CRZ), "control", "target"}})
    m.def(name, f, py::arg(a), py::arg(b), py::arg("theta"), doc);
}

}  // namespace tarvex3_py
