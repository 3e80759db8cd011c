/*
 * Gives Python the Parameter type, the differentiation-method enum and the arithmetic expressions
 * of the variational code. The module body calls the three functions at separate points of its
 * fixed order, the expression type last. An expression is used in steps: calculate_expression_val
 * first, then get_expression_val to read the result, while calculate_gradient_val takes a double
 * and works on the placeholders.
 */
#include "lorvane.h"
#include "pickling.h"
#include "parameter_in_use.h"
#include "variational/DiffMethod.h"
#include "variational/ParamExpression.h"

namespace py = pybind11;
using namespace Tarvex3;
using VQCParamSystem::ParamExpression;

namespace lorvane_py {

void bind_parameter(py::module_& m) {
  py::class_<Parameter> cls(m, "Parameter");
  cls.def("size", &Parameter::size);
  tarvex3_bindings::add_pickling<Parameter>(cls);
}

void bind_diff_method(py::module_& m) {
  // export_values also puts the enumerator on the module itself, so lorvane.ADJOINT_DIFF equals
  // lorvane.DiffMethod.ADJOINT_DIFF.
  py::enum_<DiffMethod>(m, "DiffMethod")
      .value("ADJOINT_DIFF", DiffMethod::ADJOINT_DIFF,
             "Adjoint differentiation, as in the paper \"Efficient calculation of gradients in classical "
             "simulations of variational quantum algorithms\" (arXiv:2009.02823).")
      .export_values();
}

void bind_param_expression(py::module_& m) {
  // For 2.0 * e, Python's float declines the operand, so __rmul__ runs and computes e * 2.0. The
  // reflected forms take only a number, because between two expressions the left one's __add__ or
  // __mul__ already answers.
  py::class_<ParamExpression>(m, "ParamExpression")
      .def(py::init<>())
      .def(py::init<const ParamExpression&>())
      .def(
          "calculate_expression_val",
          [](ParamExpression& e) {
            // The guard is a named local so that it lasts until the lambda returns; an unnamed
            // temporary would be gone before the evaluation began.
            tarvex3_bindings::ParameterInUse use(e);
            e.calculate_expression_val();
          },
          doc("Calculate the value of the expression. Please obtain the result using Interface get_expression_val.", 16))
      .def(
          "get_expression_val",
          [](const ParamExpression& e) {
            tarvex3_bindings::ParameterInUse use(e);
            return e.get_expression_val();
          },
          doc("Obtain the val of the expression. Before using the interface ,please using interface "
              "calculate_expression_val firstly.", 16))
      .def(
          "calculate_gradient_val",
          [](ParamExpression& e, double g) {
            tarvex3_bindings::ParameterInUse use(e);
            e.calculate_gradient_val(g);
          },
          doc("Calculate the gradient value of the expression on its placeholders.", 16))
      .def("__str__", &ParamExpression::to_string)
      .def("__add__", [](const ParamExpression& a, const ParamExpression& b) { return a + b; })
      .def("__add__", [](const ParamExpression& a, double x) { return a + x; })
      .def("__radd__", [](const ParamExpression& a, double x) { return a + x; })
      .def("__mul__", [](const ParamExpression& a, const ParamExpression& b) { return a * b; })
      .def("__mul__", [](const ParamExpression& a, double x) { return a * x; })
      .def("__rmul__", [](const ParamExpression& a, double x) { return a * x; });
  // A copy shares no node with the original: evaluating one leaves the other's values alone.
  tarvex3_bindings::add_pickling_through_bytes<ParamExpression>(m, "ParamExpression");
}

}  // namespace lorvane_py
