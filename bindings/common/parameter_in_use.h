#pragma once
// A gradient request of a lorvane circuit runs without the GIL and rebinds the circuit's
// parameter, adds into its gradients and overwrites the values stored in the expressions
// over it. Every call that evaluates, differentiates or reads the value of such an
// expression (lorvane's ParamExpression, the companion module's variational gates) holds
// the parameter as well, so that it is refused while a request runs instead of racing
// with it. Calls that only read an expression's structure (its text, its operands for a
// new expression, a copy onto another circuit's parameter) need not: the request leaves
// the structure alone.
#include <optional>

#include "interruptible.h"
#include "variational/ParamExpression.h"
#include "variational/Parameter.h"

namespace tarvex3_bindings {

class ParameterInUse {
 public:
  /// No hold for no parameter (a constant expression, a gate without expressions).
  explicit ParameterInUse(const Tarvex3::Parameter* parameter) {
    if (parameter) m_one.emplace(parameter, "this circuit's parameter");
  }
  /// The parameter of the expression's leaves (none for an empty handle).
  explicit ParameterInUse(const Tarvex3::VQCParamSystem::ParamExpression& e)
      : ParameterInUse(e.root() ? e.root()->parameter().get() : nullptr) {}

 private:
  std::optional<OneCallAtATime> m_one;
};

}  // namespace tarvex3_bindings
