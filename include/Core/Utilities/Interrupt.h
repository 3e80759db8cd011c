#pragma once
// Long simulations stay interruptible. A front end (the Python companion) installs one
// check that throws when the user asked to stop (Ctrl-C); the simulator polls between
// gates and between shots. Only a thread that opened an InterruptibleScope ever runs
// the check, so worker threads and nested simulations never call into the front end.
namespace Tarvex3 {

/// Throws to abort the running simulation; called on the polling thread.
using InterruptCheck = void (*)();

/// Installs the process-wide check (nullptr removes it).
void set_interrupt_check(InterruptCheck check);

/// Cheap enough for every gate (a clock read): runs the check at most about every 50 ms,
/// and only on a thread inside an InterruptibleScope.
void poll_interrupt();

/// Marks the current thread as one whose simulation may be interrupted.
class InterruptibleScope {
 public:
  InterruptibleScope();
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;

 private:
  bool previous_;
};

}  // namespace Tarvex3
