#include "Core/Utilities/Error.h"
#include "bind.h"
#include "interruptible.h"

namespace py = pybind11;

namespace tarvex3_py {

// The one place where core exception types meet Python's. pybind11 already maps
// std::invalid_argument to ValueError, std::out_of_range to IndexError and std::bad_alloc
// (MemoryLimitError included, with its message) to MemoryError. What remains are argument
// failures whose C++ type is std::runtime_error: ValueError here. The translator is local
// to this module, so lorvane and keptrix keep the exception types they document.
void bind_errors(py::module_&) {
  tarvex3_bindings::install_interrupt_check();
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Tarvex3::ArgumentError& e) {
      py::set_error(PyExc_ValueError, e.what());
    }
  });
}

}  // namespace tarvex3_py
