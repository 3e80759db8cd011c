#pragma once
// Helpers shared by the quantum-information suites.
#include <exception>
#include <string>

namespace qinfo_test {
/// The text of the exception `f` throws, or "<no exception>".
template <typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}
}  // namespace qinfo_test
