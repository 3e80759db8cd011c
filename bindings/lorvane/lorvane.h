#pragma once
// The lorvane module body, one registration group per file, called in the module's
// fixed registration order.
#include <pybind11/pybind11.h>

#include <string>

namespace lorvane_py {
void bind_parameter(pybind11::module_& m);
void bind_gradient_results(pybind11::module_& m);
void bind_diff_method(pybind11::module_& m);
void bind_expectation_results(pybind11::module_& m);
void bind_circuit(pybind11::module_& m);
void bind_batch_result(pybind11::module_& m);
void bind_param_expression(pybind11::module_& m);

/// Method docstring in the module's layout: a newline, "@brief", the body lines, and a
/// closing newline followed by `indent` blanks. The text lives for the process.
const char* doc(const std::string& body, int indent = 12);
}  // namespace lorvane_py
