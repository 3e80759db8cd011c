/*
 * Exposes gate kinds, the QGate class and the factory functions to Python. A gate can be built
 * from a kind number, from a matrix, from a name through create_gate, or by a factory such as RX.
 * Construction by kind passes through nameable first, which turns a kind without a name into a
 * ValueError. The enum is registered first because the name tables, converted right after it, hold
 * GateType values that pybind11 can convert only once the type is known.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>

#include "Core/Core.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

// Kinds 14 and 40 to 54 have no name: the C++ constructors answer std::out_of_range
// ("map::at:  key not found"), which says nothing to a Python caller holding GateType.CY.
static GateType nameable(GateType type) {
  // The test is membership in the name table itself, so a kind becomes constructible here as soon
  // as it has an entry there. GateType.CY is a valid enum member and passes argument conversion,
  // yet it stops at this point.
  if (!gate_type_to_name.count(type))
    throw py::value_error("gate kind " + std::to_string(static_cast<int>(type)) +
                          " has no name and cannot be built directly: the controlled kinds 40 to 54 are "
                          "written by basis translation; build the one-qubit gate with a control instead, "
                          "e.g. Y(1).control([0])");
  // Handing the kind back unchanged lets the check sit inside the constructor's argument list:
  // when it throws, the QGate constructor is never entered.
  return type;
}

void bind_gates(py::module_& m) {
  py::enum_<GateType> gt(m, "GateType", "Gate kinds with their fixed numbers.");
  // The enum members come from the name table, so a kind added to the table appears in Python
  // without an edit here. Only the member for "Measure" is respelled, as GateType.MEASURE; the
  // table and the dicts made from it keep "Measure".
  for (const auto& [type, name] : gate_type_to_name) gt.value(name == "Measure" ? "MEASURE" : name.c_str(), type);
  // These controlled kinds are listed by hand because the loop above reaches only kinds with a
  // name. pybind11 refuses a second enum member of the same name, so giving one of them an entry
  // in the table under this spelling means removing it here, or the import fails.
  gt.value("CY", GateType::CY).value("CX1", GateType::CX1).value("CY1", GateType::CY1);
  gt.value("CZ1", GateType::CZ1).value("CH", GateType::CH).value("CT", GateType::CT).value("CS", GateType::CS);
  gt.value("CRX", GateType::CRX).value("CRY", GateType::CRY).value("CRZ", GateType::CRZ);
  gt.value("CRPHI", GateType::CRPHI).value("CU1", GateType::CU1).value("CU2", GateType::CU2);
  gt.value("CU3", GateType::CU3);
  // The conversion builds new Python dicts. Editing them from Python changes neither the C++
  // tables nor what nameable accepts.
  m.attr("gate_type_to_name") = py::cast(gate_type_to_name);
  m.attr("gate_name_to_type") = py::cast(gate_name_to_type);

  // The in-place methods return a reference to the gate itself, and pybind11 would copy such a
  // result by default. The reference_internal policy makes
  // g.dagger_in_place().control_in_place([1]) change g throughout instead of a temporary copy. The
  // one-qubit and list forms of the control calls are separate overloads, told apart by the
  // argument: an int is no sequence, so it falls through to the size_t form. Defining __eq__
  // without __hash__ makes pybind11 mark gates unhashable, so they can't serve as dict keys or set
  // members.
  py::class_<QGate>(m, "QGate", "A gate: kind, target and control qubits, parameters and dagger flag.")
      .def(py::init([](GateType type, std::vector<size_t> qubits, const std::vector<double>& params) {
             // With three positional arguments this overload takes the third as parameters:
             // QGate(GateType.X, [0], [1]) reads [1] as a parameter list, not as a control.
             return QGate(nameable(type), std::move(qubits), params);
           }),
           py::arg("gate_type"), py::arg("qubits"), py::arg("params") = std::vector<double>{},
           "A gate of kind `gate_type` on the target `qubits` with `params`; checked like the factories: the kind's qubit and parameter counts, finite parameters, no qubit twice.")
      .def(py::init([](GateType type, std::vector<size_t> targets, std::vector<size_t> controls,
                       const std::vector<double>& params) {
             // Here params has no default, so a gate with explicit controls needs all four
             // arguments, with an empty list for a kind without parameters.
             return QGate(nameable(type), std::move(targets), std::move(controls), params);
           }),
           py::arg("gate_type"), py::arg("targets"), py::arg("controls"), py::arg("params"),
           "A gate with explicit `targets` and `controls`; no qubit may appear twice among them.")
      .def(py::init<const Eigen::MatrixXcd&, std::vector<size_t>>(), py::arg("matrix"), py::arg("qubits"),
           "An ORACLE gate: `matrix` is 2^k x 2^k for the k `qubits`, finite and unitary within 1e-6; its bit i belongs to qubits[i].")
      .def("gate_type", &QGate::gate_type,
           "The gate kind (GateType).")
      .def("name", &QGate::name,
           "The kind's name, e.g. 'H'.")
      .def("is_dagger", &QGate::is_dagger,
           "True when the gate is applied as its adjoint.")
      .def("parameters", &QGate::parameters,
           "The real parameters in the kind's order.")
      .def("target_qubits", &QGate::target_qubits,
           "The target qubits in the order given.")
      .def("control_qubits", &QGate::control_qubits,
           "The control qubits in the order given or added.")
      .def("qubits", &QGate::qubits, "Controls first, then targets.")
      .def("qubits_num", &QGate::qubits_num,
           "Number of targets plus number of controls.")
      .def("dagger", &QGate::dagger,
           "A copy with the dagger flag inverted. A Measure gate has no adjoint: every dagger call refuses it "
           "(ValueError \"Gate Measure not support dagger.\"), as the control calls do.")
      .def("dagger_in_place", &QGate::dagger_in_place, py::return_value_policy::reference_internal,
           "Inverts the dagger flag; returns the gate. A Measure gate is refused, as by dagger().")
      // Only a bool: None, 0.5 or 2**64 would otherwise set the flag by their truth value.
      .def("set_dagger", &QGate::set_dagger, py::arg("dagger").noconvert(),
           py::return_value_policy::reference_internal,
           "Sets the dagger flag to `dagger`, a bool (anything else matches no signature: TypeError); returns the "
           "gate. True on a Measure gate is refused, as by dagger().")
      .def("clear_control", &QGate::clear_control,
           "Removes every control qubit.")
      // Each control call takes one qubit or a list of them (one qubit is the list of it),
      // value and in-place forms alike.
      .def("control", py::overload_cast<const std::vector<size_t>&>(&QGate::control, py::const_),
           py::arg("controls"), "A copy whose controls are replaced by `controls` (a list, or one qubit): a CRX or "
           "TOFFOLI loses its own control(s) this way; add_control keeps them. Every control call, value and in-place "
           "forms alike, refuses (ValueError) BARRIER, Measure, ECHO and IDLE (\"Gate <name> not support "
           "control.\": they are no gates on the state), a qubit listed twice (\"controls: qubit 1 appears more than "
           "once\") and a target (\"qubit 0 is both a target and a control\"), leaving the gate as it was.")
      .def("control", py::overload_cast<size_t>(&QGate::control, py::const_), py::arg("qubit"))
      .def("control_in_place", py::overload_cast<const std::vector<size_t>&>(&QGate::control_in_place),
           py::arg("controls"), py::return_value_policy::reference_internal,
           "Replaces the controls by `controls` (a list, or one qubit), as control() does; returns the gate.")
      .def("control_in_place",
           [](QGate& g, size_t qubit) -> QGate& { return g.control_in_place(std::vector<size_t>{qubit}); },
           py::arg("qubit"), py::return_value_policy::reference_internal)
      .def("add_control", py::overload_cast<const std::vector<size_t>&>(&QGate::add_control, py::const_),
           py::arg("qubits"),
           "A copy with `qubits` (a list, or one qubit) added to the controls, each kept once. Use this to control "
           "a CRX or TOFFOLI further: control() would replace their own controls. Refusals as for control().")
      .def("add_control", py::overload_cast<size_t>(&QGate::add_control, py::const_), py::arg("qubit"))
      .def("add_control_in_place", py::overload_cast<const std::vector<size_t>&>(&QGate::add_control_in_place),
           py::arg("qubits"), py::return_value_policy::reference_internal,
           "Adds `qubits` (a list, or one qubit) to the controls, as add_control() does; returns the gate.")
      .def("add_control_in_place", py::overload_cast<size_t>(&QGate::add_control_in_place), py::arg("qubit"),
           py::return_value_policy::reference_internal)
      .def("matrix", &QGate::matrix, py::arg("expanded") = true,
           "The gate's own operator: the full matrix over all its qubits, controls included (ascending qubit "
           "order, smallest qubit = least significant bit), dagger applied. With expanded=False, the bare matrix "
           "of the kind and parameters instead, without controls or dagger, in the kind's own qubit order, which is "
           "not always that of matrix(): the control of a CNOT or CU (its first target) is the high bit there, so "
           "CNOT(0, 1).matrix(False) differs from CNOT(0, 1).matrix(), where qubit 0 is the low bit.")
      .def("power", &QGate::power, py::arg("exponent"),
           "A U4 gate on the target, with this gate's controls, whose matrix() is this gate's matrix() (dagger "
           "included) to the power `exponent`, on the principal branch: eigenvalue angles in (-pi, pi], an "
           "eigenvalue on the negative real axis (within rounding) taking +pi, so Z and Z.dagger() both have "
           "the square root S. Targets are counted without controls: CNOT, CZ, CP, CU, SWAP and the other "
           "two-qubit kinds have two, so a power of a CNOT is X(t).control([c]).power(p). A gate on two or more "
           "targets, a projector (P0, P1, not unitary) or a kind without a matrix (BARRIER, Measure, ECHO, IDLE) "
           "raises ValueError, except for exponent 1, which returns an equal gate. So does an exponent beyond "
           "+-2^48, where the eigenvalues' rounding, multiplied by it, leaves no digit of the power.")
      .def("__eq__", [](const QGate& a, const QGate& b) { return a == b; })
      .def("__repr__", &gate_text);
  // Pickling is attached once the class statement above has put QGate into the module.
  tarvex3_bindings::add_pickling<QGate>(m, "QGate");

  // The argument order is the reverse of the QGate matrix constructor: qubits first here, matrix
  // first there.
  m.def("QOracle", &QOracle, py::arg("qubits"), py::arg("matrix"),
           "An ORACLE gate on `qubits` from `matrix` (2^k x 2^k, finite, unitary within 1e-6; bit i of its index is qubits[i]).");
  // Kinds are chosen by string here, so nameable plays no part: a controlled kind without a name
  // has no string to ask for.
  m.def("create_gate", &create_gate, py::arg("name"), py::arg("qubits"),
        py::arg("params") = std::vector<double>{},
           "The gate named `name` (exact, case-sensitive: H, RX, CNOT, TOFFOLI, ...) on `qubits` with `params`; an "
           "unknown name, or lists whose lengths are not the gate's qubit and parameter counts, raise ValueError.");

  // The factories from here on are bound by plain address, which compiles only while each name has
  // a single C++ overload. If one gains a second, its line needs py::overload_cast, as the control
  // methods above use.
  m.def("ECHO", &ECHO, py::arg("qubit"),
           "ECHO gate on `qubit` (a timing slot; leaves the state unchanged).");
  m.def("IDLE", &IDLE, py::arg("qubit"), py::arg("duration"),
           "IDLE gate on `qubit` for `duration` (a whole number in [0, 2^64), truncated).");
  m.def("H", &H, py::arg("qubit"),
           "Hadamard on `qubit`.");
  m.def("T", &T, py::arg("qubit"),
           "T gate on `qubit`.");
  m.def("S", &S, py::arg("qubit"),
           "S gate on `qubit`.");
  m.def("X", &X, py::arg("qubit"),
           "Pauli X on `qubit`.");
  m.def("Y", &Y, py::arg("qubit"),
           "Pauli Y on `qubit`.");
  m.def("Z", &Z, py::arg("qubit"),
           "Pauli Z on `qubit`.");
  m.def("I", &I, py::arg("qubit"),
           "Identity on `qubit`.");
  // A quarter turn: two in a row make RX(pi), which is X up to the global phase -i.
  m.def("X1", &X1, py::arg("qubit"),
           "X1 (RX(pi/2)) on `qubit`.");
  m.def("Y1", &Y1, py::arg("qubit"),
           "Y1 (RY(pi/2)) on `qubit`.");
  // RZ(pi/2) is diag(e^(-i pi/4), e^(i pi/4)), which is S times the phase e^(-i pi/4). Alone the
  // two can't be told apart by measurement, but with a control added that phase becomes relative
  // and the gates differ.
  m.def("Z1", &Z1, py::arg("qubit"),
           "Z1 (RZ(pi/2)) on `qubit`.");
  m.def("P", &P, py::arg("qubit"), py::arg("theta"),
           "Phase gate diag(1, e^(i theta)) on `qubit`.");
  m.def("RX", &RX, py::arg("qubit"), py::arg("theta"),
           "Rotation about X by `theta` on `qubit`.");
  m.def("RY", &RY, py::arg("qubit"), py::arg("theta"),
           "Rotation about Y by `theta` on `qubit`.");
  // RZ spreads the angle over both basis states, where P puts all of it on state 1: P(theta) is
  // e^(i theta/2) RZ(theta). Swapping one for the other under a control therefore changes the
  // circuit.
  m.def("RZ", &RZ, py::arg("qubit"), py::arg("theta"),
           "Rotation about Z by `theta` on `qubit`.");
  // Despite the function's name, the result is not of kind GateType.CRX, which nameable refuses.
  // The same split holds for CRY and CRZ, so code that looks for these gates has to test for the
  // rotation kind plus a control.
  m.def("CRX", &CRX, py::arg("control"), py::arg("target"), py::arg("theta"),
           "RX(`theta`) on `target` controlled by `control` (kind RX with one control).");
  m.def("CRY", &CRY, py::arg("control"), py::arg("target"), py::arg("theta"),
           "RY(`theta`) on `target` controlled by `control` (kind RY with one control).");
  m.def("CRZ", &CRZ, py::arg("control"), py::arg("target"), py::arg("theta"),
           "RZ(`theta`) on `target` controlled by `control` (kind RZ with one control).");
  m.def("U1", &U1, py::arg("qubit"), py::arg("theta"),
           "U1(`theta`) = diag(1, e^(i theta)) on `qubit`.");
  // The last angle is called lam because lambda is a reserved word in Python and could not be
  // passed by keyword.
  m.def("U2", &U2, py::arg("qubit"), py::arg("phi"), py::arg("lam"),
           "U2(`phi`, `lam`) on `qubit`.");
  // With phi = 0 this is RX(theta), and with phi = pi/2 it is RY(theta).
  m.def("RPHI", &RPHI, py::arg("qubit"), py::arg("theta"), py::arg("phi"),
           "Rotation by `theta` about the axis at angle `phi` in the XY plane, on `qubit`.");
  m.def("U3", &U3, py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lam"),
           "U3(`theta`, `phi`, `lam`) on `qubit`.");
  m.def("U4", &U4, py::arg("qubit"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"),
           "U4(`alpha`, `beta`, `gamma`, `delta`) on `qubit`.");
  // The matrix is diag(1, 1, 1, -1), so exchanging the qubits gives the same operation; hence the
  // neutral argument names.
  m.def("CZ", &CZ, py::arg("q0"), py::arg("q1"),
           "Controlled Z on `q0` and `q1`.");
  m.def("MS", &MS, py::arg("q0"), py::arg("q1"),
           "Molmer-Sorensen gate on `q0` and `q1`.");
  // As both qubits are targets, control_qubits() of CNOT(0, 1) is empty, and control([2]) adds a
  // control without losing qubit 0. X(1).control([0]) has the same effect on the state but stores
  // 0 as a control, which control([2]) would replace.
  m.def("CNOT", &CNOT, py::arg("control"), py::arg("target"),
           "CNOT with `control` and `target` (both stored as targets, the control first).");
  m.def("SWAP", &SWAP, py::arg("q0"), py::arg("q1"),
           "SWAP of `q0` and `q1`.");
  m.def("ISWAP", &ISWAP, py::arg("q0"), py::arg("q1"),
           "iSWAP of `q0` and `q1`.");
  // Applying it twice gives ISWAP, not SWAP.
  m.def("SQISWAP", &SQISWAP, py::arg("q0"), py::arg("q1"),
           "Square root of iSWAP on `q0` and `q1`.");
  // At theta = pi this equals CZ. The phase falls only on the state where both qubits are 1, so
  // control and target can be exchanged freely despite their names.
  m.def("CP", &CP, py::arg("control"), py::arg("target"), py::arg("theta"),
           "Controlled phase `theta` with `control` and `target`.");
  m.def("CU", &CU, py::arg("control"), py::arg("target"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
        py::arg("delta"),
           "Controlled U4(`alpha`, `beta`, `gamma`, `delta`) with `control` and `target`.");
  // At theta = pi the exponential becomes -i X(x)X, a flip of both qubits up to a global phase.
  m.def("RXX", &RXX, py::arg("q0"), py::arg("q1"), py::arg("theta"),
           "exp(-i theta/2 X(x)X) on `q0` and `q1`.");
  m.def("RYY", &RYY, py::arg("q0"), py::arg("q1"), py::arg("theta"),
           "exp(-i theta/2 Y(x)Y) on `q0` and `q1`.");
  // This one is diagonal: basis states with equal bits gain e^(-i theta/2), those with different
  // bits e^(i theta/2).
  m.def("RZZ", &RZZ, py::arg("q0"), py::arg("q1"), py::arg("theta"),
           "exp(-i theta/2 Z(x)Z) on `q0` and `q1`.");
  // Unlike RXX, RYY and RZZ, this gate is not symmetric, so the order of the qubits matters.
  m.def("RZX", &RZX, py::arg("q0"), py::arg("q1"), py::arg("theta"),
           "exp(-i theta/2 Z(x)X) on `q0` and `q1`.");
  // There is one target here, so TOFFOLI(0, 1, 2).power(0.5) is allowed, while CNOT(0,
  // 1).power(0.5) raises ValueError because CNOT counts two targets.
  m.def("TOFFOLI", &TOFFOLI, py::arg("control0"), py::arg("control1"), py::arg("target"),
           "X on `target` controlled by `control0` and `control1` (kind X with two controls).");
}

}  // namespace tarvex3_py
