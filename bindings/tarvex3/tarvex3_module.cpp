/*
 * Builds the Python module by running the bind functions on one module object; their order
 * matters, since bind_simulator looks up QCircuit and needs NoiseModel for a default argument,
 * both of which must be registered earlier.
 */
#include "bind.h"

PYBIND11_MODULE(tarvex3, m) {
  m.attr("__version__") = TARVEX3_VERSION;
  m.doc() = "Core types of the toolkit: gates, circuits, programs, noise and simulation.";
  tarvex3_py::bind_errors(m);
  tarvex3_py::bind_gates(m);
  tarvex3_py::bind_circuits(m);
  tarvex3_py::bind_programs(m);
  tarvex3_py::bind_noise(m);
  tarvex3_py::bind_simulator(m);
  tarvex3_py::bind_writers(m);
  tarvex3_py::bind_compiler(m);
  tarvex3_py::bind_synthesis(m);
  tarvex3_py::bind_pauli(m);
  tarvex3_py::bind_drawing(m);
  tarvex3_py::bind_transpiler(m);
  tarvex3_py::bind_unrolling(m);
  tarvex3_py::bind_optimization(m);
  tarvex3_py::bind_mps(m);
  tarvex3_py::bind_periphery(m);
  tarvex3_py::bind_variational(m);
  tarvex3_py::bind_pipeline(m);
}
