#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "Core/QuantumMachine/MPSQVM/MPSQVM.h"
#include "bind.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

void bind_mps(py::module_& m) {
  py::class_<MPSQVM>(m, "MPSQVM",
                     "Matrix-product-state simulator: the same programs as CPUQVM on a chain of site tensors, "
                     "for many qubits with little entanglement. Singular values at or below 1e-9 are dropped; "
                     "bond dimensions are not capped.")
      .def(py::init<>(), "A simulator with no run yet; run() builds the chain for each program.")
      .def(
          "run", [](MPSQVM& q, const QProg& prog, size_t shots, const NoiseModel& model) { q.run(prog, shots, model); },
          py::arg("prog"), py::arg("shots"), py::arg("model") = NoiseModel(),
          "Runs the program for `shots` shots, optionally under a noise model; read the outcome with result(). "
          "Without noise and with measurements only at the end, all shots are sampled from one final chain.")
      .def(
          "run",
          [](MPSQVM& q, const QCircuit& circuit, size_t shots, const NoiseModel& model) {
            q.run(QProg(circuit), shots, model);
          },
          py::arg("circuit"), py::arg("shots"), py::arg("model") = NoiseModel(),
          "Runs a circuit as a program of its gates.")
      .def("result", &MPSQVM::result,
           "A copy of the last run's result: counts and, for at most 16 qubits, the final amplitudes.")
      .def("init_state", &MPSQVM::init_state, py::arg("amplitudes"),
           "Sets the state every later run starts from (2^n amplitudes, unit norm).")
      .def(
          "max_bond_dimension", [](const MPSQVM& q) { return q.state().max_bond_dimension(); },
          "Largest bond dimension the chain reached during the last run (its last shot for per-shot runs).")
      .def(
          "pmeasure",
          [](MPSQVM& q, std::vector<size_t> qubits) {
            std::vector<double> probs;
            q.state().pmeasure(qubits, probs);
            return probs;
          },
          py::arg("qubits"),
          "Probabilities of the listed qubits on the last run's final chain; bit k of an index is qubits[k].");
}

}  // namespace tarvex3_py
