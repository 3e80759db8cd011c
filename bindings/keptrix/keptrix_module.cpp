#include "interruptible.h"
#include "keptrix.h"

namespace keptrix_py {
std::string doc(std::initializer_list<const char*> lines, int tail_blanks) {
  std::string text = "\n";
  bool first = true;
  for (const char* line : lines) {
    if (!first) text += "\n";
    text += line;
    first = false;
  }
  return text + "\n" + std::string(size_t(tail_blanks), ' ');
}
}  // namespace keptrix_py

// Registration order is part of the interface: StateSystemType must precede Unitary,
// whose constructor takes one of its values as a default.
PYBIND11_MODULE(keptrix, m) {
  m.attr("__version__") = TARVEX3_VERSION;
  tarvex3_bindings::install_interrupt_check();
  keptrix_py::bind_distances(m);
  keptrix_py::bind_matrix(m);
  keptrix_py::bind_channels(m);
  keptrix_py::bind_states(m);
}
