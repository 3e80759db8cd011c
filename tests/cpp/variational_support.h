#pragma once
// Shared by the variational suites: a bound one-dimensional parameter with leaves on
// its elements, and the text of whatever a call throws.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "variational/ParamExpression.h"

namespace variational_support {

struct Fixture {
  std::shared_ptr<Tarvex3::Parameter> p = std::make_shared<Tarvex3::Parameter>();
  std::vector<double> values;
  explicit Fixture(std::vector<double> v) : values(std::move(v)) {
    p->set_dims_info({values.size()});
    p->bind_data(values.data());
  }
  Tarvex3::VQCParamSystem::ParamExpression leaf(size_t pos) const {
    return Tarvex3::VQCParamSystem::ParamExpression(Tarvex3::VQCParamSystem::ParamPlaceholder{p, pos});
  }
  void rebind() { p->bind_data(values.data()); }
};

template <class F>
std::string message_of(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace variational_support
