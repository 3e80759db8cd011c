#include <deque>

#include "interruptible.h"
#include "lorvane.h"

namespace lorvane_py {
const char* doc(const std::string& body, int indent) {
  static std::deque<std::string> texts;
  texts.push_back("\n@brief " + body + "\n" + std::string(static_cast<size_t>(indent), ' '));
  return texts.back().c_str();
}
}  // namespace lorvane_py

// The module has no docstring of its own; classes register in this order, so that
// signatures name later classes by their native types.
PYBIND11_MODULE(lorvane, m) {
  m.attr("__version__") = TARVEX3_VERSION;
  tarvex3_bindings::install_interrupt_check();
  lorvane_py::bind_parameter(m);
  lorvane_py::bind_gradient_results(m);
  lorvane_py::bind_diff_method(m);
  lorvane_py::bind_expectation_results(m);
  lorvane_py::bind_circuit(m);
  lorvane_py::bind_batch_result(m);
  lorvane_py::bind_param_expression(m);
}
