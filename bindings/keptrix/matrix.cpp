/*
 * Carries matrices and amplitudes between Python and C++: checks on what comes in, conversion to
 * numpy on what goes out, and the Python class Matrix on top of both. Each check throws or hands
 * back the very reference it was given, so a constructor call can wrap its argument in one. Text
 * is made from the numpy form, so the array and the printed matrix agree. The module's other
 * bindings share these helpers through keptrix.h.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>

#include <cstring>
#include <sstream>

#include "Core/Utilities/Validation.h"
#include "keptrix.h"
#include "pickling.h"

namespace keptrix_py {
using Tarvex3::QuantumInformation::Matrix;
using cd = std::complex<double>;

// No copy is made: the result refers to the caller's object and must not outlive it.
const Eigen::MatrixXcd& finite(const Eigen::MatrixXcd& data, const char* what) {
  Tarvex3::require_finite(data, what);
  return data;
}

const std::vector<Eigen::MatrixXcd>& finite(const std::vector<Eigen::MatrixXcd>& data, const char* what) {
  for (const auto& m : data) finite(m, what);
  return data;
}

const std::vector<std::vector<cd>>& finite(const std::vector<std::vector<cd>>& data, const char* what) {
  for (const auto& row : data) Tarvex3::require_finite(row, what);
  return data;
}

const std::vector<cd>& normalisable(const std::vector<cd>& amplitudes) {
  // Has to come before the norm test: a NaN in the sum makes the comparison with 0 false, and the
  // amplitudes would pass.
  Tarvex3::require_finite(amplitudes, "StateVector: an amplitude");
  double norm = 0;
  // std::norm is the squared magnitude, so 3+4i adds 25. Terms cannot cancel: the sum is 0 only
  // for an empty list or when every square is 0, as it also is for 1e-200, whose square
  // underflows.
  for (const cd& a : amplitudes) norm += std::norm(a);
  if (norm == 0) throw py::value_error("StateVector: the amplitudes have norm zero and cannot be normalised");
  return amplitudes;
}

// Tests the amplitudes alone, not the indices. An empty dictionary raises, since its sum stays 0.
const std::map<size_t, cd>& normalisable(const std::map<size_t, cd>& amplitudes) {
  std::vector<cd> values;
  for (const auto& [index, a] : amplitudes) values.push_back(a);
  normalisable(values);
  return amplitudes;
}

const Eigen::VectorXcd& normalisable(const Eigen::VectorXcd& amplitudes) {
  normalisable(std::vector<cd>(amplitudes.begin(), amplitudes.end()));
  return amplitudes;
}

py::array_t<std::complex<double>> matrix_to_ndarray(const Matrix& m) {
  const auto rows = py::ssize_t(m.row_total()), cols = py::ssize_t(m.col_total());
  // The array owns new memory, so later writes to it from Python do not reach the matrix.
  py::array_t<std::complex<double>> out({rows, cols});
  // An empty matrix skips the copy but keeps its shape. Otherwise element (r, c) lands at r * cols
  // + c: in a 2x3 matrix, (1, 0) moves from place 1 of the dense block to place 3.
  if (rows && cols) {
    // The dense block is column-major; the array is C-ordered.
    Eigen::Map<Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        out.mutable_data(), rows, cols) = m.dense();
  }
  return out;
}

std::string ndarray_to_string(const Matrix& m) {
  std::ostringstream ss;
  // numpy's print options apply, so by default a large array is shortened with dots.
  ss << std::string(py::str(matrix_to_ndarray(m)));
  return ss.str();
}

// transpose and T, like hermitian_conjugate and adjoint, are two Python names for one C++ method.
void bind_matrix(py::module_& m) {
  py::class_<Matrix>(m, "Matrix")
      .def(py::init<>(), doc({"@brief Construct Matrix using data."}).c_str())
      .def(py::init([](const Eigen::MatrixXcd& data) { return new Matrix(finite(data, "Matrix: the data")); }),
           py::arg("data"), doc({"@brief Construct Matrix using data."}).c_str())
      .def("ndarray", &matrix_to_ndarray,
           doc({"@brief Return internal data as a numpy.ndarray.", "@return numpy.ndarray The internal data."}).c_str())
      .def("row_total", &Matrix::row_total,
           doc({"@brief Return the total rows' total of the matrix.",
                "@return size_t The total rows' total of the matrix."})
               .c_str())
      .def("col_total", &Matrix::col_total,
           doc({"@brief Return the total cols' total of the matrix.",
                "@return size_t The total cols' total of the matrix."})
               .c_str())
      .def("is_hermitian", &Matrix::is_hermitian,
           doc({"@brief Determine if the matrix is Hermitian.", "@return bool if the matrix is Hermitian,return true."})
               .c_str())
      .def("transpose", &Matrix::transpose,
           doc({"@brief Return the corresponding transpose matrix.",
                "@return Matrix the corresponding transpose matrix."})
               .c_str())
      .def("T", &Matrix::transpose,
           doc({"@brief Return the corresponding transpose matrix.",
                "@return Matrix the corresponding transpose matrix."})
               .c_str())
      .def("hermitian_conjugate", &Matrix::hermitian_conjugate,
           doc({"@brief Return the corresponding adjoint matrix (conjugate transpose).",
                "@return Matrix the corresponding adjoint matrix (conjugate transpose)."})
               .c_str())
      .def("adjoint", &Matrix::hermitian_conjugate,
           doc({"@brief Return the corresponding adjoint matrix (conjugate transpose).",
                "@return Matrix the corresponding adjoint matrix (conjugate transpose)."})
               .c_str())
      .def("L2", &Matrix::L2,
           doc({"@brief Return the L2 norm value of the matrix.", "@return Matrix the L2 norm value of the matrix."})
               .c_str())
      .def(
          "__eq__", [](const Matrix& self, const Matrix& other) { return self == other; }, py::is_operator(),
          py::arg("other"),
          doc({"@brief Equality check. Determine if the internal data of two Matrix objects are equal.",
               "@param other another Matrix object", "", "@return bool if they are same, return true."})
              .c_str())
      .def("__str__", &ndarray_to_string)
      .def("at", py::overload_cast<size_t, size_t>(&Matrix::at, py::const_), py::arg("rowIdx"), py::arg("colIdx"),
           doc({"@brief Get element at (rowIdx,colIdx).", "@rowIdx size_t row idx", "@colIdx size_t col idx", "",
                "@return complex the val of the element."})
               .c_str());
  tarvex3_bindings::add_pickling<Matrix>(m, "Matrix");
}
}  // namespace keptrix_py
