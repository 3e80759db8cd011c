#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <sstream>

#include "Core/Core.h"
#include "bind.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

static std::string gate_repr(const QGate& g) {
  std::ostringstream os;
  os << "QGate(" << g.name();
  auto list = [&](const char* label, const auto& v) {
    os << ", " << label << "=[";
    for (size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "") << v[i];
    os << "]";
  };
  list("targets", g.targets_ref());
  if (!g.controls_ref().empty()) list("controls", g.controls_ref());
  if (!g.params_ref().empty()) list("params", g.params_ref());
  if (g.is_dagger()) os << ", dagger=True";
  os << ")";
  return os.str();
}

void bind_gates(py::module_& m) {
  py::enum_<GateType> gt(m, "GateType", "Gate kinds with their fixed numbers.");
  for (const auto& [type, name] : gate_type_to_name) gt.value(name == "Measure" ? "MEASURE" : name.c_str(), type);
  gt.value("CY", GateType::CY).value("CX1", GateType::CX1).value("CY1", GateType::CY1);
  gt.value("CZ1", GateType::CZ1).value("CH", GateType::CH).value("CT", GateType::CT).value("CS", GateType::CS);
  gt.value("CRX", GateType::CRX).value("CRY", GateType::CRY).value("CRZ", GateType::CRZ);
  gt.value("CRPHI", GateType::CRPHI).value("CU1", GateType::CU1).value("CU2", GateType::CU2);
  gt.value("CU3", GateType::CU3);
  m.attr("gate_type_to_name") = py::cast(gate_type_to_name);
  m.attr("gate_name_to_type") = py::cast(gate_name_to_type);

  py::class_<QGate>(m, "QGate", "A gate: kind, target and control qubits, parameters and dagger flag.")
      .def(py::init<GateType, std::vector<size_t>, const std::vector<double>&>(), py::arg("gate_type"),
           py::arg("qubits"), py::arg("params") = std::vector<double>{})
      .def(py::init<GateType, std::vector<size_t>, std::vector<size_t>, const std::vector<double>&>(),
           py::arg("gate_type"), py::arg("targets"), py::arg("controls"), py::arg("params"))
      .def(py::init<const Eigen::MatrixXcd&, std::vector<size_t>>(), py::arg("matrix"), py::arg("qubits"))
      .def("gate_type", &QGate::gate_type)
      .def("name", &QGate::name)
      .def("is_dagger", &QGate::is_dagger)
      .def("parameters", &QGate::parameters)
      .def("target_qubits", &QGate::target_qubits)
      .def("control_qubits", &QGate::control_qubits)
      .def("qubits", &QGate::qubits, "Controls first, then targets.")
      .def("qubits_num", &QGate::qubits_num)
      .def("dagger", &QGate::dagger, "A copy with the dagger flag inverted.")
      .def("dagger_in_place", &QGate::dagger_in_place, py::return_value_policy::reference_internal)
      .def("set_dagger", &QGate::set_dagger, py::arg("dagger"), py::return_value_policy::reference_internal)
      .def("clear_control", &QGate::clear_control)
      .def("control", py::overload_cast<const std::vector<size_t>&>(&QGate::control, py::const_),
           py::arg("controls"), "A copy whose controls are replaced by the list.")
      .def("control", py::overload_cast<size_t>(&QGate::control, py::const_), py::arg("qubit"),
           "A copy controlled by one qubit only.")
      .def("control_in_place", &QGate::control_in_place, py::arg("controls"),
           py::return_value_policy::reference_internal)
      .def("add_control", &QGate::add_control, py::arg("qubit"))
      .def("add_control_in_place", py::overload_cast<size_t>(&QGate::add_control_in_place), py::arg("qubit"),
           py::return_value_policy::reference_internal)
      .def("add_control_in_place", py::overload_cast<const std::vector<size_t>&>(&QGate::add_control_in_place),
           py::arg("qubits"), py::return_value_policy::reference_internal)
      .def("matrix", &QGate::matrix, py::arg("expanded") = false,
           "The bare matrix of the kind, or with expanded=True the full matrix over all qubits "
           "(ascending qubit order, smallest qubit = least significant bit), dagger applied.")
      .def("power", &QGate::power, py::arg("exponent"))
      .def("__eq__", [](const QGate& a, const QGate& b) { return a == b; })
      .def("__copy__", [](const QGate& g) { return QGate(g); })
      .def("__deepcopy__", [](const QGate& g, py::dict) { return QGate(g); }, py::arg("memo"))
      .def("__repr__", &gate_repr);

  m.def("QOracle", &QOracle, py::arg("qubits"), py::arg("matrix"));
  m.def("create_gate", &create_gate, py::arg("name"), py::arg("qubits"),
        py::arg("params") = std::vector<double>{});

  m.def("ECHO", &ECHO, py::arg("qubit"));
  m.def("IDLE", &IDLE, py::arg("qubit"), py::arg("duration"));
  m.def("H", &H, py::arg("qubit"));
  m.def("T", &T, py::arg("qubit"));
  m.def("S", &S, py::arg("qubit"));
  m.def("X", &X, py::arg("qubit"));
  m.def("Y", &Y, py::arg("qubit"));
  m.def("Z", &Z, py::arg("qubit"));
  m.def("I", &I, py::arg("qubit"));
  m.def("X1", &X1, py::arg("qubit"));
  m.def("Y1", &Y1, py::arg("qubit"));
  m.def("Z1", &Z1, py::arg("qubit"));
  m.def("P", &P, py::arg("qubit"), py::arg("theta"));
  m.def("RX", &RX, py::arg("qubit"), py::arg("theta"));
  m.def("RY", &RY, py::arg("qubit"), py::arg("theta"));
  m.def("RZ", &RZ, py::arg("qubit"), py::arg("theta"));
  m.def("CRX", &CRX, py::arg("control"), py::arg("target"), py::arg("theta"));
  m.def("CRY", &CRY, py::arg("control"), py::arg("target"), py::arg("theta"));
  m.def("CRZ", &CRZ, py::arg("control"), py::arg("target"), py::arg("theta"));
  m.def("U1", &U1, py::arg("qubit"), py::arg("theta"));
  m.def("U2", &U2, py::arg("qubit"), py::arg("phi"), py::arg("lam"));
  m.def("RPHI", &RPHI, py::arg("qubit"), py::arg("theta"), py::arg("phi"));
  m.def("U3", &U3, py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lam"));
  m.def("U4", &U4, py::arg("qubit"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"));
  m.def("CZ", &CZ, py::arg("q0"), py::arg("q1"));
  m.def("MS", &MS, py::arg("q0"), py::arg("q1"));
  m.def("CNOT", &CNOT, py::arg("control"), py::arg("target"));
  m.def("SWAP", &SWAP, py::arg("q0"), py::arg("q1"));
  m.def("ISWAP", &ISWAP, py::arg("q0"), py::arg("q1"));
  m.def("SQISWAP", &SQISWAP, py::arg("q0"), py::arg("q1"));
  m.def("CP", &CP, py::arg("control"), py::arg("target"), py::arg("theta"));
  m.def("CU", &CU, py::arg("control"), py::arg("target"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
        py::arg("delta"));
  m.def("RXX", &RXX, py::arg("q0"), py::arg("q1"), py::arg("theta"));
  m.def("RYY", &RYY, py::arg("q0"), py::arg("q1"), py::arg("theta"));
  m.def("RZZ", &RZZ, py::arg("q0"), py::arg("q1"), py::arg("theta"));
  m.def("RZX", &RZX, py::arg("q0"), py::arg("q1"), py::arg("theta"));
  m.def("TOFFOLI", &TOFFOLI, py::arg("control0"), py::arg("control1"), py::arg("target"));
}

}  // namespace tarvex3_py
