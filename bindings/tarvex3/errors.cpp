#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "bind.h"

namespace py = pybind11;

namespace tarvex3_py {

// The one place where core exception types meet Python's. pybind11 already maps
// std::invalid_argument to ValueError, std::out_of_range to IndexError and std::bad_alloc
// (MemoryLimitError included, with its message) to MemoryError. What remains are argument
// failures whose C++ type is std::runtime_error: ValueError here. The translator is local
// to this module, so lorvane and keptrix keep the exception types they document.
namespace {
// Runs on the simulating thread (inside an InterruptibleScope), usually without the GIL.
void check_python_signals() {
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}
}  // namespace

void bind_errors(py::module_&) {
  Tarvex3::set_interrupt_check(&check_python_signals);
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Tarvex3::ArgumentError& e) {
      py::set_error(PyExc_ValueError, e.what());
    }
  });
}

}  // namespace tarvex3_py
