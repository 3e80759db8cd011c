#pragma once
// Reading a dict argument entry by entry. PyDict_Next lends its key and value only while
// the dict holds them, and converting a value may run Python code (__float__, __index__,
// __complex__) that drops or replaces entries of that dict, or of another argument's; a
// lent reference kept across such a conversion can point at freed memory. Each entry is
// therefore handed out with references of its own.
#include <pybind11/pybind11.h>

namespace tarvex3_bindings {

/// Calls `f(key, value)` for each entry of the dict `d` in its order, both pybind11::object;
/// stops and returns false at the first call that returns false.
template <class F>
bool each_dict_entry(pybind11::handle d, F&& f) {
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &key, &value))
    if (!f(pybind11::reinterpret_borrow<pybind11::object>(key), pybind11::reinterpret_borrow<pybind11::object>(value)))
      return false;
  return true;
}

}  // namespace tarvex3_bindings
