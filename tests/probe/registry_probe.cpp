// Test-only extension: a second module that takes the companion's QGate from the
// shared binding registry without registering it itself.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Core/Core.h"

PYBIND11_MODULE(_registry_probe, m) {
  m.def("describe_gate", [](const Tarvex3::QGate& gate) {
    return pybind11::make_tuple(gate.name(), gate.target_qubits(), gate.control_qubits());
  });
}
