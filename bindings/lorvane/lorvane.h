#pragma once
// The lorvane module body, one registration group per file, called in the module's
// fixed registration order.
#include "held_items.h"

#include <pybind11/pybind11.h>

#include <string>
#include <tuple>

#include "variational/ParamExpression.h"

// The (placeholder, placeholder) pairs of a placeholder map hold their items: see held_items.h.
namespace pybind11::detail {
template <>
struct type_caster<std::tuple<Tarvex3::VQCParamSystem::ParamExpression, Tarvex3::VQCParamSystem::ParamExpression>>
    : tarvex3_bindings::held_tuple_caster<std::tuple, Tarvex3::VQCParamSystem::ParamExpression,
                                          Tarvex3::VQCParamSystem::ParamExpression> {};
}  // namespace pybind11::detail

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
