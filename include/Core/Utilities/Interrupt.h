#pragma once
// Long calls stay interruptible. A front end (the Python modules) installs one check
// that throws when the user asked to stop (Ctrl-C) and opens an InterruptibleScope around
// each long call; the core polls between gates, shots, terms and columns. Only the thread
// that opened the scope runs the check; worker threads that the call starts through
// parallel_workers follow it and stop at their next poll once it fired. Inside the
// element-wise loops of parallel_for polls do nothing, since a parallel region must not
// throw: a long region asks interrupted_quietly instead.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>

namespace Tarvex3 {

/// Throws to abort the running call; called on the polling thread, also inside parallel
/// regions and catch-alls, so it must return or throw and never end the thread.
using InterruptCheck = void (*)();

/// Installs the process-wide check (nullptr removes it).
void set_interrupt_check(InterruptCheck check);

/// What a worker thread throws when the call it works for was interrupted.
class Interrupted : public std::runtime_error {
 public:
  Interrupted();
  ~Interrupted() override;
};

/// Cheap enough for every gate (a clock read): runs the check at most about every 50 ms
/// on the thread inside an InterruptibleScope, and throws Interrupted on every thread of
/// the call once the check has thrown. Does nothing on other threads.
void poll_interrupt();

/// poll_interrupt() on every 1024th call on this thread: once per item of a loop whose
/// items take about a microsecond or less (a gate copied, a node linked), where a clock
/// read per item would show. One count for all such loops, so that nested walks (a
/// circuit of small subcircuits) poll as often as flat ones.
void poll_interrupt_sparsely();

/// f(begin, end) over [0, n) in blocks of `block`, polling before each: for a pass whose
/// items are too quick to poll for each but that takes seconds as a whole.
template <class F>
void for_each_polled_block(size_t n, size_t block, F&& f) {
  for (size_t begin = 0; begin < n; begin += block) {
    poll_interrupt();
    f(begin, std::min(n, begin + block));
  }
}

/// True once the check of the current thread's call has thrown: a loop that keeps going
/// after a failure (to report the first in order) stops taking new work.
bool interrupt_requested();

struct InterruptState;

/// The poll for the body of a parallel region, which must not throw: true once the call
/// (`call`, taken with current_interrupt_state() before the region) was interrupted. On
/// the thread that owns the call it runs the check like poll_interrupt and keeps what the
/// check threw; the caller's poll_interrupt() after the region reports the stop.
bool interrupted_quietly(InterruptState* call) noexcept;

/// Marks the current thread as the one whose call may be interrupted.
class InterruptibleScope {
 public:
  InterruptibleScope();
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;

  /// Throws what the check threw (a worker may have reported Interrupted first); throws
  /// Interrupted when the check never fired.
  [[noreturn]] void rethrow_cause() const;

 private:
  InterruptState* state_;
  InterruptState* previous_;
  bool previous_owner_;
};

/// The call state the current thread polls for (null outside any call), to hand to
/// worker threads.
InterruptState* current_interrupt_state();

/// Makes a worker thread follow `state`'s call for its lifetime; changes nothing on a
/// thread that already polls for it (the owner, as worker 0 of its own team). With a
/// null state it silences the thread's polls (the members of a parallel region).
class FollowInterrupts {
 public:
  explicit FollowInterrupts(InterruptState* state);
  ~FollowInterrupts();
  FollowInterrupts(const FollowInterrupts&) = delete;
  FollowInterrupts& operator=(const FollowInterrupts&) = delete;

 private:
  InterruptState* previous_;
  bool previous_owner_;
};

}  // namespace Tarvex3
