#include "lorvane.h"

// The module has no docstring of its own; classes register in this order, so that
// signatures name later classes by their native types.
PYBIND11_MODULE(lorvane, m) {
  lorvane_py::bind_parameter(m);
  lorvane_py::bind_diff_method(m);
  lorvane_py::bind_param_expression(m);
}
