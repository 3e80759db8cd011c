#include "Core/Utilities/Interrupt.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Tarvex3 {

struct InterruptState {
  std::atomic<bool> fired{false};
  std::exception_ptr cause;  // written by the owner before `fired` is set
  std::thread::id owner = std::this_thread::get_id();
};

namespace {
std::atomic<InterruptCheck> g_check{nullptr};
thread_local InterruptState* t_state = nullptr;
thread_local bool t_owner = false;
thread_local std::chrono::steady_clock::time_point t_last{};
thread_local unsigned t_sparse_count = 0;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check); }

Interrupted::Interrupted() : std::runtime_error("interrupted") {}
Interrupted::~Interrupted() = default;

namespace {
// On the owner thread: runs the check when the interval has passed. True once the check
// threw; its exception is kept in the state.
bool check_now(InterruptState* s) noexcept {
  // One clock read (tens of nanoseconds) per call: one gate of a large state can take
  // seconds, so counting calls would not bound the delay.
  const auto now = std::chrono::steady_clock::now();
  if (now - t_last < kPollInterval) return false;
  t_last = now;
  InterruptCheck check = g_check.load();
  if (!check) return false;
  try {
    check();
    return false;
  } catch (...) {
    s->cause = std::current_exception();
    s->fired.store(true, std::memory_order_release);
    return true;
  }
}
}  // namespace

void poll_interrupt() {
  InterruptState* s = t_state;
  if (!s) return;
  if (s->fired.load(std::memory_order_acquire)) throw Interrupted();
  if (t_owner && check_now(s)) std::rethrow_exception(s->cause);
}

void poll_interrupt_sparsely() {
  if (t_state && (++t_sparse_count & 1023u) == 0) poll_interrupt();
}

bool interrupted_quietly(InterruptState* call) noexcept {
  if (!call) return false;
  if (call->fired.load(std::memory_order_acquire)) return true;
  return std::this_thread::get_id() == call->owner && check_now(call);
}

bool interrupt_requested() { return t_state && t_state->fired.load(std::memory_order_acquire); }

InterruptibleScope::InterruptibleScope()
    : state_(new InterruptState), previous_(t_state), previous_owner_(t_owner) {
  t_state = state_;
  t_owner = true;
  t_last = std::chrono::steady_clock::now();
}

InterruptibleScope::~InterruptibleScope() {
  t_state = previous_;
  t_owner = previous_owner_;
  delete state_;
}

void InterruptibleScope::rethrow_cause() const {
  if (state_->fired.load(std::memory_order_acquire) && state_->cause) std::rethrow_exception(state_->cause);
  throw Interrupted();
}

InterruptState* current_interrupt_state() { return t_state; }

FollowInterrupts::FollowInterrupts(InterruptState* state) : previous_(t_state), previous_owner_(t_owner) {
  if (state == t_state) return;
  t_state = state;
  t_owner = false;
}

FollowInterrupts::~FollowInterrupts() {
  t_state = previous_;
  t_owner = previous_owner_;
}

}  // namespace Tarvex3
