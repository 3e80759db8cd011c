#pragma once
// Process-wide settings that a C++ test changes for its own duration: the thread count, and
// a stop request (Ctrl-C in the modules) through a check that throws Stop once
// stop_requested is set.
#include <atomic>
#include <stdexcept>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"

namespace run_settings {

// Sets the process-wide thread count for a scope.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : m_saved(Tarvex3::get_num_threads()) { Tarvex3::set_num_threads(n); }
  ~ThreadCount() { Tarvex3::set_num_threads(m_saved); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int m_saved;
};

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("stop") {}
};

inline std::atomic<bool> stop_requested{false};

inline void check_stop() {
  if (stop_requested) throw Stop();
}

// Installs check_stop for a scope, the request not yet made.
class StopCheck {
 public:
  StopCheck() {
    stop_requested = false;
    Tarvex3::set_interrupt_check(&check_stop);
  }
  ~StopCheck() {
    Tarvex3::set_interrupt_check(nullptr);
    stop_requested = false;
  }
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;
};

}  // namespace run_settings
