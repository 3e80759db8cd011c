#include "Core/Utilities/Interrupt.h"

#include <atomic>
#include <chrono>

namespace Tarvex3 {

namespace {
std::atomic<InterruptCheck> g_check{nullptr};
thread_local bool t_interruptible = false;
thread_local std::chrono::steady_clock::time_point t_last{};
constexpr auto kPollInterval = std::chrono::milliseconds(50);
}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check); }

void poll_interrupt() {
  if (!t_interruptible) return;
  // One clock read (tens of nanoseconds) per call: one gate of a large state can take
  // seconds, so counting calls would not bound the delay.
  const auto now = std::chrono::steady_clock::now();
  if (now - t_last < kPollInterval) return;
  t_last = now;
  if (InterruptCheck check = g_check.load()) check();
}

InterruptibleScope::InterruptibleScope() : previous_(t_interruptible) {
  t_interruptible = true;
  t_last = std::chrono::steady_clock::now();
}

InterruptibleScope::~InterruptibleScope() { t_interruptible = previous_; }

}  // namespace Tarvex3
