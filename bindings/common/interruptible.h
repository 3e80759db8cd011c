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
//
// Python runs signal handlers on its main thread alone, so only a call made there asks
// for the GIL to look for Ctrl-C. Once the interpreter finalises (the main thread ended
// while another was inside a call), it ends any other thread that asks for the GIL by
// unwinding its stack, which the C++ frames of a call cannot let through (a parallel
// region, a catch-all that keeps a worker's error): a call on another thread stops at its
// next poll instead and its thread then waits, off the interpreter, for the process to end.
#include <pybind11/pybind11.h>

#include <chrono>
#include <thread>
#include <type_traits>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/OneCallAtATime.h"
#include "Core/Utilities/Parallel.h"

namespace tarvex3_bindings {

namespace detail {
// The thread that runs Python's signal handlers, known once a module is imported.
inline unsigned long& main_thread_ident() {
  static unsigned long ident = 0;
  return ident;
}

inline bool on_main_thread() { return PyThread_get_thread_ident() == main_thread_ident(); }

// True when asking for the GIL would end the current thread; needs no GIL.
inline bool interpreter_ends_this_thread() { return _Py_IsFinalizing() && !on_main_thread(); }

// Keeps the GIL released for its lifetime and takes it back at the end, unless the
// interpreter would end the thread for it: the thread then waits for the process to exit.
class GilReleased {
 public:
  GilReleased() : m_state(PyEval_SaveThread()) {}
  // Not noexcept: should the interpreter start finalising while this thread waits for the
  // GIL, the unwinding that ends the thread passes through here.
  ~GilReleased() noexcept(false) {
    if (interpreter_ends_this_thread())
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    PyEval_RestoreThread(m_state);
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* m_state;
};
}  // namespace detail

// Runs on the thread of the interruptible call, without the GIL.
inline void check_python_signals() {
  if (!detail::on_main_thread()) {
    if (_Py_IsFinalizing()) throw Tarvex3::Interrupted();
    return;  // no signal can be pending for this call
  }
  pybind11::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

/// Each module installs the same check when it is imported (any one of them serves all).
/// Every call from Python then fits its loops to the cores left idle, short calls that are
/// not interruptible too: a Python process shares its machine with whatever else runs.
inline void install_interrupt_check() {
  Tarvex3::fit_loops_to_load(true);
  detail::main_thread_ident() =
      _PyOS_IsMainThread()
          ? PyThread_get_thread_ident()
          : pybind11::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  Tarvex3::set_interrupt_check(&check_python_signals);
}

/// f() without the GIL, interruptible, on the thread count read as it starts: the count
/// set, at most the cores other processes leave idle then. f must read only copies of
/// Python-owned objects, or objects that a OneCallAtATime holds.
template <class F>
decltype(auto) interruptible(F&& f) {
  Tarvex3::InterruptibleScope scope;
  Tarvex3::ThreadCountScope thread_count;  // inside the call: it fits the cores left idle
  try {
    detail::GilReleased release;
    // A stop seen while the caller only waited (for its jobs, say) ends the call even when
    // the work ran to its end.
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      if (Tarvex3::interrupt_requested()) scope.rethrow_cause();
    } else {
      decltype(auto) result = f();
      if (Tarvex3::interrupt_requested()) scope.rethrow_cause();
      return result;
    }
  } catch (const Tarvex3::Interrupted&) {
    // A worker thread may report the stop before the thread that saw Ctrl-C does.
    scope.rethrow_cause();
  }
}

/// For a call that changes an object: f() computes the new value aside, as interruptible()
/// runs it; then, with the GIL held, a Ctrl-C that came after the work's last poll stops the
/// call here, and only then commit(value) puts the value in place and returns the call's
/// result. commit must be quick and must not fail (moves, no copies, no large frees: see
/// release_after_return), so that a call that raises KeyboardInterrupt has changed nothing
/// and one that changed its object returns.
template <class F, class C>
decltype(auto) interruptible_update(F&& f, C&& commit) {
  auto value = interruptible(std::forward<F>(f));
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
  return commit(std::move(value));
}

/// Lets go of what a changed object held before once the call has returned to Python (on
/// the main thread; elsewhere at once): giving back the memory of a large state takes
/// milliseconds, and a Ctrl-C that comes meanwhile is then raised after the call, which
/// has completed, instead of by it.
template <class T>
void release_after_return(T&& old) {
  using Held = std::decay_t<T>;
  auto* held = new Held(std::move(old));
  const auto release = [](void* p) {
    delete static_cast<Held*>(p);
    return 0;
  };
  if (detail::on_main_thread() && Py_AddPendingCall(release, held) == 0) return;
  delete held;
}

/// A binding of the free function f that converts (and so copies) its arguments with the
/// GIL held, then runs f on them through interruptible().
template <class R, class... A>
auto interruptible_function(R (*f)(A...)) {
  return [f](std::decay_t<A>... args) -> R { return interruptible([&]() -> R { return f(args...); }); };
}

/// Keeps one object in one call at a time: a second thread calling into a busy object
/// gets RuntimeError "<what> is already running a call in another thread" instead of a
/// data race. One record for all three modules. Made and destroyed with the GIL held.
using Tarvex3::OneCallAtATime;

}  // namespace tarvex3_bindings
