#pragma once
// The keptrix module body: quantum-information classes and distribution measures.
// Circuits come from the companion module's registered QCircuit type.
#include "held_items.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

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

// Numbers from Python must be finite: the quantum-information classes take them as they
// come, and one NaN or infinity spreads into every result. Each check raises ValueError
// naming `what` and returns its argument.
const Eigen::MatrixXcd& finite(const Eigen::MatrixXcd& data, const char* what);
const std::vector<Eigen::MatrixXcd>& finite(const std::vector<Eigen::MatrixXcd>& data, const char* what);
const std::vector<std::vector<std::complex<double>>>& finite(
    const std::vector<std::vector<std::complex<double>>>& data, const char* what);
/// Amplitudes that a StateVector normalises: finite and not all zero.
const std::vector<std::complex<double>>& normalisable(const std::vector<std::complex<double>>& amplitudes);
const std::map<size_t, std::complex<double>>& normalisable(const std::map<size_t, std::complex<double>>& amplitudes);
const Eigen::VectorXcd& normalisable(const Eigen::VectorXcd& amplitudes);

void bind_distances(py::module_& m);
void bind_matrix(py::module_& m);
void bind_channels(py::module_& m);
void bind_states(py::module_& m);
}  // namespace keptrix_py
