#include <pybind11/pybind11.h>

// Quantum information: states, unitaries, channels and distances. The classes are
// registered as the information core lands.
PYBIND11_MODULE(keptrix, m) { (void)m; }
