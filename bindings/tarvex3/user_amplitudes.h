#pragma once
// Amplitudes that users hand to a simulator, sized before they are read.
#include <pybind11/numpy.h>

#include <bit>
#include <complex>
#include <new>
#include <span>
#include <string>

#include "Core/Utilities/Validation.h"
#include "bind.h"

namespace tarvex3_py {

namespace py = pybind11;

// Amplitudes as the core reads them in place: numpy converts other input (lists, other
// dtypes or layouts) once, and hands a C-contiguous complex128 array over as it is.
using amplitude_array = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

namespace detail {
// The items of a sequence that is no array, in a list or tuple that holds them. A list or a
// tuple tells its length truly; any other sequence may lie. The length it claims is held to
// memory alone: `sized` refusing that many amplitudes for memory (MemoryError) refuses the
// call before an item is read, while any other refusal waits for the items themselves. The
// items are then read by one pass of the iterator, in a list that grows as they come, and
// once they outnumber the claim they are sized again at each power of two, so that a
// sequence that claims few items and yields without end stops where they stop fitting.
template <class Sized>
py::object sequence_items(const py::handle& given, Sized& sized) {
  if (PyList_CheckExact(given.ptr()) || PyTuple_CheckExact(given.ptr())) return tarvex3_bindings::held_items(given);
  const Py_ssize_t claimed = PyObject_LengthHint(given.ptr(), 0);
  if (claimed < 0) throw py::error_already_set();
  if (claimed >= 2) {
    try {
      sized(std::bit_width(static_cast<size_t>(claimed) - 1));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  py::list items;
  const py::iterator it = py::iter(given);
  size_t count = 0, sized_to = static_cast<size_t>(std::max<Py_ssize_t>(claimed, 1));
  for (PyObject* item; (item = PyIter_Next(it.ptr())) != nullptr;) {
    items.append(py::reinterpret_steal<py::object>(item));
    if (++count > sized_to) {
      sized_to = std::bit_ceil(count);
      sized(std::countr_zero(sized_to));
    }
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return std::move(items);
}
}  // namespace detail

// Amplitudes that a user hands in, checked in the order of what each check reads: text is
// refused, the shape and a power-of-two length of at least 2 come from the object as it
// is, then `sized(qubits)`, the call's own refusal of that size, and only then the values,
// which must be numbers (numbers.h) before they are converted. Numpy converts the input
// after `sized` has passed it: one value broadcast to 2^30 entries, or a complex64 array,
// becomes 16 GiB only then, and a state too large for the call is refused at once instead
// of after a read of every amplitude.
template <class Sized>
amplitude_array user_amplitudes(const py::handle& given, const char* what, Sized&& sized) {
  const auto type_error = [&](const std::string& got) {
    return py::type_error(std::string(what) + " must be a one-dimensional list or array of complex numbers, got " +
                          got);
  };
  if (tarvex3_bindings::is_text(given)) throw type_error(Py_TYPE(given.ptr())->tp_name);
  // An ndarray as it is, without a copy. Other input is read into a list or tuple first,
  // which raises what its __len__, __iter__ or __getitem__ raise instead of a conversion
  // that hides them.
  const bool as_given = tarvex3_bindings::is_ndarray(given) || !PySequence_Check(given.ptr());
  const py::array as_is = py::array::ensure(
      as_given ? py::reinterpret_borrow<py::object>(given) : detail::sequence_items(given, sized));
  if (!as_is) throw type_error(Py_TYPE(given.ptr())->tp_name);
  if (as_is.ndim() != 1) throw type_error(std::to_string(as_is.ndim()) + " dimensions");
  sized(Tarvex3::require_power_of_two_length(static_cast<size_t>(as_is.size()), what));
  tarvex3_bindings::RefusedNumbers refused;
  const py::object numbers = tarvex3_bindings::numbers_array(as_is, tarvex3_bindings::NumberKind::complex, &refused);
  if (!numbers) throw type_error(refused.text(!as_given));
  const amplitude_array converted = amplitude_array::ensure(numbers);
  if (!converted) throw type_error("an array of " + py::str(as_is.dtype()).cast<std::string>());
  Tarvex3::require_state_vector(
      std::span<const std::complex<double>>(converted.data(), static_cast<size_t>(converted.size())), what);
  return converted;
}

}  // namespace tarvex3_py
