#pragma once
// Amplitudes that users hand to a simulator, sized before they are read.
#include <pybind11/numpy.h>

#include <complex>
#include <span>
#include <string>

#include "Core/Utilities/Validation.h"
#include "bind.h"

namespace tarvex3_py {

namespace py = pybind11;

// Amplitudes as the core reads them in place: numpy converts other input (lists, other
// dtypes or layouts) once, and hands a C-contiguous complex128 array over as it is.
using amplitude_array = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// Amplitudes that a user hands in, checked in the order of what each check reads: the
// shape and a power-of-two length of at least 2 from the object as it is, then
// `sized(qubits)`, the call's own refusal of that size, and only then the values. Numpy
// converts the input after `sized` has passed it: one value broadcast to 2^30 entries, or
// a complex64 array, becomes 16 GiB only then, and a state too large for the call is
// refused at once instead of after a read of every amplitude.
template <class Sized>
amplitude_array user_amplitudes(const py::handle& given, const char* what, Sized&& sized) {
  const auto type_error = [&](const std::string& got) {
    return py::type_error(std::string(what) + " must be a one-dimensional list or array of complex numbers, got " +
                          got);
  };
  // An ndarray as it is, without a copy. Other input is read into a tuple first, which
  // raises what its __len__ or __getitem__ raise instead of a conversion that hides them.
  const bool as_given = py::isinstance<py::array>(given) || !PySequence_Check(given.ptr());
  const py::array as_is =
      py::array::ensure(as_given ? py::reinterpret_borrow<py::object>(given) : tarvex3_bindings::held_items(given));
  if (!as_is) throw type_error(Py_TYPE(given.ptr())->tp_name);
  if (as_is.ndim() != 1) throw type_error(std::to_string(as_is.ndim()) + " dimensions");
  sized(Tarvex3::require_power_of_two_length(static_cast<size_t>(as_is.size()), what));
  const amplitude_array converted = amplitude_array::ensure(as_is);
  if (!converted) throw type_error("an array of " + py::str(as_is.dtype()).cast<std::string>());
  Tarvex3::require_state_vector(
      std::span<const std::complex<double>>(converted.data(), static_cast<size_t>(converted.size())), what);
  return converted;
}

}  // namespace tarvex3_py
