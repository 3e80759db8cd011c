#pragma once
// The one place that decides how many threads a loop runs on and how its range is cut.
// Kernels hand it a range and a body that works on a sub-range; the body must touch
// only the items of its sub-range, so an element-wise loop gives the same bits on any
// number of threads. Sums go through parallel_sum, whose partial sums are cut at fixed
// places and added in order, so they do not change with the thread count either.
//
// Threads come from the library's own pool (parallel_jobs starts its own). A loop started
// while another loop (or a worker marked with SerialScope) is running stays on its thread: a
// program's shots or a unitary's columns run in parallel, or the kernels do, never both.
//
// A call's thread count is at most the count set (or OpenMP's default), and fewer when the
// machine's other processes hold cores: a member of a team that lost its core to another
// process keeps every other member waiting at the end of each loop, so a call counts the
// cores it can get as it starts (ThreadCountScope) and sizes its teams by them. The pool's
// threads wait for work by spinning for a moment and then sleeping, and a loop's part that
// no thread has started yet is taken by whichever thread of the team is free, so a thread
// that comes late holds nothing up. A forked child starts a pool of its own: the parent's
// threads are not there.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

namespace detail {
using TeamPart = void (*)(void* body, int member, int size);

// Runs part(body, member, size) for the members of a team of up to `size`, member 0 on the
// calling thread. With `any_thread`, all `size` members run, each on whichever of the
// team's threads is free first (the calling thread too): a member whose thread has not
// come yet is taken by another. Otherwise each member has a thread of its own, and `size`
// is the number of threads the pool gave.
void run_team_parts(int size, TeamPart part, void* body, bool any_thread);

/// Runs f(member, size) once for each member of a team of up to `threads` (member 0 on
/// the calling thread): the library's one parallel region. With `any_thread`, every one
/// of the `threads` members runs, on whichever thread of the team is free first (a member
/// must then not depend on the thread it runs on); otherwise each member has its own
/// thread, and there may be fewer of them than asked. Inside an interruptible call the
/// calling thread keeps checking for a stop request until every member has ended, so that
/// members still at work hear of it at their next look.
template <typename F>
void run_team(int threads, F&& f, bool any_thread = false) {
  using Body = std::remove_reference_t<F>;
  run_team_parts(
      threads, [](void* body, int member, int size) { (*static_cast<Body*>(body))(member, size); },
      const_cast<void*>(static_cast<const void*>(&f)), any_thread);
}
}  // namespace detail

/// Loops over fewer items than this stay on the calling thread: below it, waking the
/// workers costs more than the loop.
inline constexpr uint64_t kParallelMinItems = uint64_t{1} << 14;

/// Most threads a loop may use: far above any machine's cores, and low enough that a
/// stray count cannot make the runtime allocate memory for millions of threads.
inline constexpr int kMaxThreads = 1024;

/// Sets the number of threads loops may use. Refuses n < 1 and n > kMaxThreads.
void set_num_threads(long long n);

/// The number of threads loops may use: inside a ThreadCountScope the count its call
/// started with (see there); otherwise as set, else OMP_NUM_THREADS when it is set, else
/// the machine's cores (at most kMaxThreads).
int get_num_threads();

/// The cores this process can get now: those of its affinity mask that other processes
/// left idle lately, counting those its own threads use (from /proc/stat and the process's
/// own time, over the last tenth of a second or so; at first from the count of running
/// threads). At least 1. Read again at most every few tens of milliseconds.
int available_cores();

/// Fixes the thread count of the call running on the current thread for the scope's lifetime: every loop, worker
/// team and per-worker buffer of the call is sized by the count read when the outermost scope opened (the count set;
/// in a call that fits the machine's load, at most available_cores()), while set_num_threads in another thread
/// applies from the next call. Without it, a buffer sized by one reading and a loop started by a later one could
/// disagree. A front end that runs calls while its users' other threads go on opens one around each call (inside its
/// InterruptibleScope), and so does a kernel that sizes scratch space per worker. A front end's calls fit the cores
/// left idle (interruptible ones always, every one once fit_loops_to_load(true)); a C++ caller keeps its count.
class ThreadCountScope {
 public:
  ThreadCountScope();
  ~ThreadCountScope();
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  int m_previous;
  bool m_previous_fits;
};

/// Makes every call of this process fit its loops to the cores left idle, not only the
/// interruptible ones: a front end whose short calls (a state's constructor, a copy into an
/// array) run loops of their own turns it on. Within a call, each loop also runs on no more
/// threads than available_cores() offers as it starts (its parts are never more than
/// parallel_parts gives, so per-part buffers still fit), so a load that comes mid-call
/// shrinks the teams from the next loop on.
void fit_loops_to_load(bool on);

namespace detail {
/// The threads a loop of `parts` parts runs on: `parts`, or fewer where the call fits the
/// machine's load and fewer cores are available now.
int fitted_parts(int parts);
}  // namespace detail

/// Marks the current thread as a worker of an outer parallel job for its lifetime:
/// loops started on it stay on it.
class SerialScope {
 public:
  SerialScope();
  ~SerialScope();
  SerialScope(const SerialScope&) = delete;
  SerialScope& operator=(const SerialScope&) = delete;

 private:
  bool m_previous;
};

/// True on a thread inside a parallel loop or a SerialScope, whose loops run on it alone.
bool in_parallel_job();

/// Threads to use for a loop over `items` items: 1 below kParallelMinItems or inside a
/// parallel job, else get_num_threads().
int loop_threads(uint64_t items);

/// The number of threads parallel_for(count, body, align, item_weight) runs on: 1 for a
/// small loop. A body that needs scratch space per worker sizes it by this, inside a
/// ThreadCountScope that also holds the loop.
inline int parallel_parts(uint64_t count, uint64_t align = 1, uint64_t item_weight = 1) {
  const uint64_t items = item_weight != 0 && count > UINT64_MAX / item_weight ? UINT64_MAX : count * item_weight;
  const int threads = loop_threads(items);
  return threads <= 1 || count < 2 * align ? 1 : threads;
}

/// Runs body(begin, end) over disjoint sub-ranges covering [0, count), one per thread,
/// every cut a multiple of `align` (so items that a body handles together stay
/// together). `item_weight` is the number of amplitudes one item stands for, which
/// decides the thread count. A body taking a third argument also gets its sub-range's
/// number, below parallel_parts(count, align, item_weight). With one thread this is
/// body(0, count) on the calling thread. The body must not throw.
template <typename Body>
void parallel_for(uint64_t count, Body&& body, uint64_t align = 1, uint64_t item_weight = 1) {
  constexpr bool numbered = std::is_invocable_v<Body&, uint64_t, uint64_t, int>;
  const int threads = detail::fitted_parts(parallel_parts(count, align, item_weight));
  if (threads <= 1) {
    if constexpr (numbered) body(uint64_t{0}, count, 0);
    else body(uint64_t{0}, count);
    return;
  }
  const uint64_t units = (count + align - 1) / align;
  detail::run_team(threads, [&](int team_member, int team_size) {
    FollowInterrupts no_polls(nullptr);  // the region must not throw; the caller polls around it
    const uint64_t t = static_cast<uint64_t>(team_member);
    const uint64_t nt = static_cast<uint64_t>(team_size);
    const uint64_t per = units / nt, extra = units % nt;
    const uint64_t first = t * per + (t < extra ? t : extra);
    const uint64_t last = first + per + (t < extra ? 1 : 0);
    const uint64_t begin = first * align;
    const uint64_t end = last * align < count ? last * align : count;
    if (begin < end) {
      if constexpr (numbered) body(begin, end, team_member);
      else body(begin, end);
    }
  }, true);
}

/// Work (multiply-adds, or operations of like cost) a thread of parallel_for_polled does
/// between two looks for a stop request: milliseconds, far below the half second a stop
/// may take, and far above the look itself (a clock read) and the body's set-up per block.
inline constexpr uint64_t kWorkPerPoll = uint64_t{1} << 22;

/// parallel_for for a loop that one call may spend seconds in (a dense gate on a large
/// state): each thread goes through its sub-range in blocks of about kWorkPerPoll /
/// `item_work` items, a multiple of `align`, and looks for a stop request of the running
/// call (Interrupt.h) between blocks. Once there is one, every thread leaves the rest of
/// its sub-range undone and the loop throws Interrupted: the items of the blocks done
/// have their new values, the others their old ones. The body gets the same arguments as
/// in parallel_for, sub-ranges cut into blocks; it must not throw.
template <typename Body>
void parallel_for_polled(uint64_t count, uint64_t item_work, Body&& body, uint64_t align = 1,
                         uint64_t item_weight = 1) {
  constexpr bool numbered = std::is_invocable_v<Body&, uint64_t, uint64_t, int>;
  const uint64_t per_block = kWorkPerPoll / (item_work ? item_work : 1);
  const uint64_t block = (per_block > align ? per_block / align : 1) * align;
  InterruptState* call = current_interrupt_state();
  std::atomic<bool> stopped{false};
  parallel_for(
      count,
      [&](uint64_t begin, uint64_t end, int part) {
        for (uint64_t lo = begin; lo < end; lo += block) {
          // None before a thread's first block: a loop of one block per thread costs
          // nothing more than parallel_for, and callers look between gates.
          if (lo != begin && interrupted_quietly(call)) {
            stopped.store(true, std::memory_order_relaxed);
            return;
          }
          const uint64_t hi = end - lo > block ? lo + block : end;
          if constexpr (numbered) body(lo, hi, part);
          else body(lo, hi);
        }
      },
      align, item_weight);
  if (stopped.load(std::memory_order_relaxed)) throw Interrupted();
}

/// Maps the pages of a new buffer of `bytes` bytes at `data` on all threads, each thread
/// its own stretch, so that the system's zeroing of fresh pages (the first touch of a
/// large state) is not left to the one thread that then fills the buffer. Whole pages
/// only; nothing happens for a small buffer or where the system cannot map ahead.
void map_pages_ahead(void* data, size_t bytes);

namespace detail {
// One worker of a whole job: the loops it starts stay on its thread, and it polls for the
// caller's interruptible call.
template <typename Body>
void job_worker(InterruptState* call, Body& body, int worker) {
  SerialScope serial;
  FollowInterrupts follow(call);
  body(worker);
}

// Counts the jobs of parallel_jobs that have ended. The calling thread waits for them
// while it still checks for a stop request of its call (the jobs see it at their next
// poll): a job can run for seconds after the caller's own has ended.
class JobsEnded {
 public:
  void one_more();
  void wait_for(size_t jobs, InterruptState* call);

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  size_t m_count = 0;
};
}  // namespace detail

/// Runs body(worker) once on each of up to `workers` threads (worker 0 is the calling
/// thread), for jobs that are independent as a whole, such as a program's shots. Every
/// worker holds a SerialScope, so the loops its job starts stay on its thread. The
/// runtime may give fewer threads than asked: the body should take its share of the work
/// from a common counter rather than from its worker number. The body must not throw.
/// Every worker polls for the caller's interruptible call (Interrupt.h): a job that
/// polls ends with Interrupted once the caller was interrupted.
template <typename Body>
void parallel_workers(int workers, Body&& body) {
  if (workers <= 1) {
    body(0);
    return;
  }
  InterruptState* call = current_interrupt_state();
  detail::run_team(workers, [&](int team_member, int) { detail::job_worker(call, body, team_member); });
}

/// parallel_workers on threads of its own, for a few coarse jobs of uneven length that may
/// each start loops and wait: the pool's threads stay free for other calls. Starting a
/// thread costs tens of microseconds, so each job should take milliseconds. Where the system refuses a thread, the jobs run on
/// the threads already started.
template <typename Body>
void parallel_jobs(int workers, Body&& body) {
  if (workers <= 1) {
    body(0);
    return;
  }
  InterruptState* call = current_interrupt_state();
  detail::JobsEnded ended;
  auto work = [&body, call, &ended](int worker) {
    detail::job_worker(call, body, worker);
    ended.one_more();
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers - 1));
  try {
    for (int w = 1; w < workers; ++w) threads.emplace_back(work, w);
  } catch (const std::system_error&) {
  }
  detail::job_worker(call, body, 0);
  ended.wait_for(threads.size(), call);
  for (std::thread& t : threads) t.join();
}

/// Items per partial sum of parallel_sum, whatever the thread count.
inline constexpr uint64_t kSumChunk = uint64_t{1} << 12;

/// `width` sums at once: part(begin, end, sums) writes the `width` partial sums of the
/// range [begin, end) into sums[0..width); over the fixed chunks [k*kSumChunk,
/// (k+1)*kSumChunk) of [0, count) they are added in chunk order into out[0..width), so
/// they have the same bits on any number of threads. A range of one chunk is
/// part(0, count, out) itself. A part taking a fourth argument also gets its worker's
/// number, below parallel_parts(ceil(count / kSumChunk), 1, kSumChunk) (0 for one chunk).
template <typename Part>
void parallel_sums(uint64_t count, size_t width, double* out, Part&& part) {
  constexpr bool numbered = std::is_invocable_v<Part&, uint64_t, uint64_t, double*, int>;
  if (count <= kSumChunk) {
    if constexpr (numbered) part(uint64_t{0}, count, out, 0);
    else part(uint64_t{0}, count, out);
    return;
  }
  const uint64_t chunks = (count + kSumChunk - 1) / kSumChunk;
  std::vector<double> partial(chunks * width);
  parallel_for(
      chunks,
      [&](uint64_t b, uint64_t e, int worker) {
        for (uint64_t k = b; k < e; ++k) {
          const uint64_t lo = k * kSumChunk;
          const uint64_t hi = lo + kSumChunk < count ? lo + kSumChunk : count;
          if constexpr (numbered) part(lo, hi, &partial[k * width], worker);
          else part(lo, hi, &partial[k * width]);
        }
      },
      1, kSumChunk);
  for (size_t s = 0; s < width; ++s) {
    double total = 0;
    for (uint64_t k = 0; k < chunks; ++k) total += partial[k * width + s];
    out[s] = total;
  }
}

/// The sum of part(begin, end) over the fixed chunks of parallel_sums, added in chunk
/// order: the same bits on any number of threads.
template <typename Part>
double parallel_sum(uint64_t count, Part&& part) {
  double total = 0;
  parallel_sums(count, 1, &total, [&](uint64_t lo, uint64_t hi, double* sum) { *sum = part(lo, hi); });
  return total;
}

}  // namespace Tarvex3
