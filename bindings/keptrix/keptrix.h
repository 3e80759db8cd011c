#pragma once
// The keptrix module body: quantum-information classes and distribution measures.
// Circuits come from the companion module's registered QCircuit type.
#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>

#include <complex>
#include <initializer_list>
#include <string>

#include "information/Matrix.h"

namespace keptrix_py {
namespace py = pybind11;

/// The module's docstring layout: a leading newline, the lines, a newline and
/// `tail_blanks` blanks.
std::string doc(std::initializer_list<const char*> lines, int tail_blanks = 12);

/// A new C-ordered complex128 array of shape (row_total, col_total).
py::array_t<std::complex<double>> matrix_to_ndarray(const Tarvex3::QuantumInformation::Matrix& m);
/// numpy's str() of the array form.
std::string ndarray_to_string(const Tarvex3::QuantumInformation::Matrix& m);

void bind_distances(py::module_& m);
void bind_matrix(py::module_& m);
void bind_channels(py::module_& m);
void bind_states(py::module_& m);
}  // namespace keptrix_py
