#pragma once
// The lorvane module body, one registration group per file, called in the module's
// fixed registration order.
#include <pybind11/pybind11.h>

namespace lorvane_py {
void bind_parameter(pybind11::module_& m);
void bind_diff_method(pybind11::module_& m);
void bind_param_expression(pybind11::module_& m);
}  // namespace lorvane_py
