#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "bind.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {
template <typename T>
py::array_t<std::complex<T>> to_numpy(const std::vector<std::complex<T>>& v) {
  return py::array_t<std::complex<T>>(static_cast<py::ssize_t>(v.size()), v.data());
}

template <typename T>
void bind_qvm(py::module_& m, const char* name, const char* doc) {
  using QVM = CPUQVM<T>;
  py::class_<QVM>(m, name, doc)
      .def(py::init<>())
      .def(
          "run", [](QVM& q, const QProg& prog, size_t shots, const NoiseModel& model) { q.run(prog, shots, model); },
          py::arg("prog"), py::arg("shots"), py::arg("model") = NoiseModel(),
          "Runs the program for `shots` shots, optionally under a noise model; read the outcome with result().")
      .def(
          "run",
          [](QVM& q, const QCircuit& circuit, size_t shots, const NoiseModel& model) {
            q.run(QProg(circuit), shots, model);
          },
          py::arg("circuit"), py::arg("shots"), py::arg("model") = NoiseModel())
      .def("result", &QVM::result, "A copy of the last run's result.")
      .def(
          "evolve", [](QVM& q, const QCircuit& c) { return to_numpy(q.evolve(c)); }, py::arg("circuit"),
          "Applies the circuit to the current state and returns the new amplitudes.")
      .def(
          "evolve",
          [](QVM& q, const QCircuit& c, const std::vector<std::complex<T>>& amplitudes) {
            return to_numpy(q.evolve(c, amplitudes));
          },
          py::arg("circuit"), py::arg("amplitudes"),
          "Overwrites the leading amplitudes of the current state, then applies the circuit.")
      .def("init_state", &QVM::init_state, py::arg("amplitudes"),
           "Sets the state every later run starts from (2^n amplitudes).")
      .def("current_state", [](QVM& q) { return to_numpy(q.current_state()); });
}
}  // namespace

void bind_simulator(py::module_& m) {
  py::class_<QResult>(m, "QResult", "Shots, counts of classical-bit strings and the final state of a run.")
      .def_readonly("shots", &QResult::shots)
      .def_readonly("counts", &QResult::counts, "Counts keyed by bit strings, highest classical bit first.")
      .def_readonly("cbit_values", &QResult::cbit_values)
      .def_readonly("qubit_indices", &QResult::qubit_indices)
      .def_property_readonly("state", [](const QResult& r) { return to_numpy(r.state); },
                             "Final amplitudes (complex128); qubit k is bit k of an index.")
      .def("get_prob_dict", &QResult::get_prob_dict, py::arg("qubits") = std::vector<size_t>{})
      .def("get_prob_list", &QResult::get_prob_list, py::arg("qubits") = std::vector<size_t>{})
      .def("__repr__", [](const QResult& r) {
        return "QResult(shots=" + std::to_string(r.shots) + ", counts=" +
               py::repr(py::cast(r.counts)).cast<std::string>() + ", state of " + std::to_string(r.state.size()) +
               " amplitudes)";
      });

  bind_qvm<double>(m, "CPUQVM", "State-vector simulator in double precision.");
  bind_qvm<float>(m, "CPUQVMFloat", "State-vector simulator in single precision.");

  auto circuit = py::reinterpret_borrow<py::class_<QCircuit>>(m.attr("QCircuit"));
  circuit.def("matrix", &QCircuit::matrix,
              "The circuit's unitary over qubits 0..max (qubit 0 = least significant bit).");
}

}  // namespace tarvex3_py
