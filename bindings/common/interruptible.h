#pragma once
// How every long call of the three modules runs: without the GIL, so that other Python
// threads go on, and stopped by Ctrl-C. The core polls the check installed here between
// gates, shots, terms and columns (Core/Utilities/Interrupt.h); the call then ends with
// the exception Python's SIGINT handler raised (KeyboardInterrupt by default).
//
// With the GIL released another thread may use the same Python objects: a call copies
// what it reads before it starts, and an object that the call changes is either a copy
// swapped in afterwards or held by OneCallAtATime. set_num_threads in another thread
// applies from the next call.
#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"

namespace tarvex3_bindings {

// Runs on the thread of the interruptible call, without the GIL.
inline void check_python_signals() {
  pybind11::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

/// Each module installs the same check when it is imported (any one of them serves all).
inline void install_interrupt_check() { Tarvex3::set_interrupt_check(&check_python_signals); }

/// f() without the GIL, interruptible, on the thread count read as it starts. f must read
/// only copies of Python-owned objects, or objects that a OneCallAtATime holds.
template <class F>
decltype(auto) interruptible(F&& f) {
  Tarvex3::ThreadCountScope thread_count;
  Tarvex3::InterruptibleScope scope;
  try {
    pybind11::gil_scoped_release release;
    return f();
  } catch (const Tarvex3::Interrupted&) {
    // A worker thread may report the stop before the thread that saw Ctrl-C does.
    scope.rethrow_cause();
  }
}

/// A binding of the free function f that converts (and so copies) its arguments with the
/// GIL held, then runs f on them through interruptible().
template <class R, class... A>
auto interruptible_function(R (*f)(A...)) {
  return [f](std::decay_t<A>... args) -> R { return interruptible([&]() -> R { return f(args...); }); };
}

/// Keeps one object in one call at a time: a second thread calling into a busy object
/// gets RuntimeError "<what> is already running a call in another thread" instead of a
/// data race. Made and destroyed with the GIL held.
class OneCallAtATime {
 public:
  OneCallAtATime(const void* object, const char* what) : object_(object) {
    std::lock_guard<std::mutex> lock(mutex());
    if (!busy().insert(object_).second)
      throw std::runtime_error(std::string(what) + " is already running a call in another thread");
  }
  ~OneCallAtATime() {
    std::lock_guard<std::mutex> lock(mutex());
    busy().erase(object_);
  }
  OneCallAtATime(const OneCallAtATime&) = delete;
  OneCallAtATime& operator=(const OneCallAtATime&) = delete;

 private:
  // One set per module: each module guards only its own objects.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::unordered_set<const void*>& busy() {
    static std::unordered_set<const void*> s;
    return s;
  }
  const void* object_;
};

}  // namespace tarvex3_bindings
