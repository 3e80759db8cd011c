#include "Core/Utilities/Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#if defined(__linux__)
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <immintrin.h>
#include <omp.h>

#include "Core/Utilities/Error.h"

namespace Tarvex3 {

namespace {

// 0 until set: the OpenMP runtime's default then answers, which follows
// OMP_NUM_THREADS and otherwise counts the cores.
std::atomic<int> g_threads{0};

thread_local bool t_serial = false;

// True while this thread runs a member of a team.
thread_local bool t_in_team = false;

// The count of the call running on this thread; 0 outside a ThreadCountScope.
thread_local int t_call_threads = 0;

// Whether the call running on this thread fits its loops to the cores available.
thread_local bool t_call_fits = false;

// Set by a front end: calls outside an interruptible one fit the load as well.
std::atomic<bool> g_fit_all{false};

int setting() {
  const int n = g_threads.load(std::memory_order_relaxed);
  if (n > 0) return n;
  const int d = omp_get_max_threads();
  return d < 1 ? 1 : d > kMaxThreads ? kMaxThreads : d;
}

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- waiting

// Sleeps while *word == value (or until woken, or `timeout_ns` passed when positive).
void sleep_while(std::atomic<uint32_t>& word, uint32_t value, int64_t timeout_ns = 0) {
#if defined(__linux__)
  timespec ts{static_cast<time_t>(timeout_ns / 1000000000), static_cast<long>(timeout_ns % 1000000000)};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, timeout_ns > 0 ? &ts : nullptr,
          nullptr, 0);
#else
  if (word.load() == value) std::this_thread::sleep_for(std::chrono::microseconds(50));
#endif
}

void wake_all(std::atomic<uint32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
#endif
}

// How long a pool thread that ran out of work looks for more before it sleeps: long enough
// to catch a call's next loop (a gate's bookkeeping takes a microsecond or two, a short
// Python loop around calls tens of them), short enough that an idle pool soon leaves the
// cores to other processes.
constexpr int64_t kSpinNs = 200'000;

// Pool threads spinning now: they run, yet they are ours to use.
std::atomic<int> g_spinning{0};

// ---------------------------------------------------------------- the pool

struct Team {
  detail::TeamPart part;
  void* body;
  int size;
  std::atomic<int> next{1};  // with members on any thread: the next not yet started
};

void run_member(Team& team, int member) {
  const bool previous = t_in_team;
  t_in_team = true;
  team.part(team.body, member, team.size);
  t_in_team = previous;
}

// Runs `first`, then the members no thread has started yet.
void run_members(Team& team, int first) {
  for (int m = first; m < team.size; m = team.next.fetch_add(1, std::memory_order_relaxed)) run_member(team, m);
}

// A pool thread's one word of state, on which it sleeps and its caller waits.
enum : uint32_t { kIdle = 0, kPosted = 1, kRunning = 2 };

struct Worker {
  std::atomic<uint32_t> state{kIdle};
  std::atomic<bool> sleeping{false};        // the worker sleeps on `state` while it is kIdle
  std::atomic<bool> caller_waiting{false};  // the caller sleeps on `state` until it is kIdle
  // Written before kPosted, read after kRunning: the team, and the member to run (-1: any
  // not yet started).
  Team* team = nullptr;
  int member = -1;
};

void worker_loop(Worker* w) {
  // OpenBLAS runs a call on as many threads of OpenMP's own pool as the calling thread's
  // OpenMP default, outside an OpenMP region. A member's BLAS products stay on its thread,
  // as every other BLAS call of the library (SerialBlas) does: OpenMP's pool never starts,
  // and a forked child, which would not have its threads, never waits for them.
  omp_set_num_threads(1);
  for (;;) {
    uint32_t s = w->state.load(std::memory_order_acquire);
    if (s != kPosted) {
      g_spinning.fetch_add(1, std::memory_order_relaxed);
      const int64_t until = steady_ns() + kSpinNs;
      for (int i = 0; (s = w->state.load(std::memory_order_acquire)) != kPosted; ++i) {
        _mm_pause();
        if ((i & 63) == 63 && steady_ns() > until) break;
      }
      g_spinning.fetch_sub(1, std::memory_order_relaxed);
      while (s != kPosted) {
        w->sleeping.store(true);
        if (w->state.load() == kIdle) sleep_while(w->state, kIdle);
        w->sleeping.store(false);
        s = w->state.load(std::memory_order_acquire);
      }
    }
    uint32_t posted = kPosted;
    // The caller takes back a post for any member once every member has started.
    if (!w->state.compare_exchange_strong(posted, kRunning, std::memory_order_acquire)) continue;
    Team& team = *w->team;
    if (w->member >= 0) run_member(team, w->member);
    else run_members(team, team.next.fetch_add(1, std::memory_order_relaxed));
    w->state.store(kIdle);
    if (w->caller_waiting.load()) wake_all(w->state);
  }
}

struct Pool {
  std::vector<std::unique_ptr<Worker>> workers;
  // Taken by one call at a time; a second call meanwhile runs its members on its own thread.
  std::atomic<bool> busy{false};

  // Up to `n` workers, fewer where the system refuses a thread.
  size_t grow(size_t n) {
    while (workers.size() < n) {
      auto w = std::make_unique<Worker>();
      try {
        std::thread(worker_loop, w.get()).detach();
      } catch (const std::system_error&) {
        break;
      }
      workers.push_back(std::move(w));
    }
    return std::min(n, workers.size());
  }
};

// Never freed: its threads may outlive every static object. A forked child leaves the
// parent's pool (whose threads it does not have) behind and starts an empty one.
std::atomic<Pool*> g_pool{new Pool};

// Waits for a worker to end its post, looking for a stop of `call` meanwhile.
void wait_for(Worker& w, InterruptState* call) {
  const int64_t spin_until = steady_ns() + 100'000;
  for (int i = 0; w.state.load(std::memory_order_acquire) != kIdle; ++i) {
    _mm_pause();
    if ((i & 63) == 63 && steady_ns() > spin_until) break;
  }
  for (uint32_t s; (s = w.state.load(std::memory_order_acquire)) != kIdle;) {
    // The check runs at most every 50 ms anyway; a fired one stays fired.
    if (call) interrupted_quietly(call);
    w.caller_waiting.store(true);
    if (w.state.load() == s) sleep_while(w.state, s, 20'000'000);
    w.caller_waiting.store(false);
  }
}

// ---------------------------------------------------------------- available cores

struct CpuSample {
  int64_t when = 0;          // steady_ns(); 0: none yet
  uint64_t idle = 0, all = 0;  // jiffies of the mask's cores
  int64_t own_ns = 0;        // this process's CPU time
};

struct LoadState {
  std::atomic<bool> reading{false};
  std::atomic<int> cores{0};         // the last count given
  std::atomic<int> over_ticks{0};    // the count the last interval of /proc/stat gave
  std::atomic<int64_t> next_read{0};
  std::atomic<int64_t> next_glance{0};
  CpuSample last;  // under `reading`
};
LoadState g_load;

// Within this interval a call takes the count read before; a longer one also makes the
// deltas of /proc/stat (counted in 10 ms ticks) meaningful.
constexpr int64_t kReadEveryNs = 50'000'000;

// Between two readings of /proc/stat, the threads running now are counted this often: a
// process that starts to compute takes its core at once, and a short call should not
// hand it a member on the strength of an interval that ended before it started.
constexpr int64_t kGlanceEveryNs = 5'000'000;

#if defined(__linux__)
int64_t own_cpu_ns() {
  rusage r{};
  if (getrusage(RUSAGE_SELF, &r) != 0) return 0;
  return (int64_t(r.ru_utime.tv_sec) + r.ru_stime.tv_sec) * 1000000000 +
         (int64_t(r.ru_utime.tv_usec) + r.ru_stime.tv_usec) * 1000;
}

// The idle and total ticks of the cores in `mask`; false when /proc/stat cannot be read.
bool read_cpu_ticks(const cpu_set_t& mask, uint64_t& idle, uint64_t& all) {
  FILE* f = std::fopen("/proc/stat", "re");
  if (!f) return false;
  char line[512];
  idle = all = 0;
  bool any = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "cpu", 3) != 0) break;
    if (line[3] < '0' || line[3] > '9') continue;  // the total line
    unsigned cpu = 0;
    unsigned long long v[8] = {};
    if (std::sscanf(line + 3, "%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7]) < 5)
      continue;
    if (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mask)) continue;
    idle += v[3] + v[4];
    for (unsigned long long x : v) all += x;
    any = true;
  }
  std::fclose(f);
  return any;
}

// Threads running on the whole machine now, this one included; 0 when unknown.
int running_threads() {
  FILE* f = std::fopen("/proc/loadavg", "re");
  if (!f) return 0;
  double a, b, c;
  int running = 0, total = 0;
  const int got = std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total);
  std::fclose(f);
  return got == 5 ? running : 0;
}

// The cores of this process's affinity mask, and whether they are all the machine's.
int mask_cores(cpu_set_t& mask, bool& whole_machine) {
  CPU_ZERO(&mask);
  int cores = 0;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) cores = CPU_COUNT(&mask);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 1) {
    cores = online < 1 ? 1 : static_cast<int>(std::min<long>(online, CPU_SETSIZE));
    CPU_ZERO(&mask);
    for (int i = 0; i < cores; ++i) CPU_SET(i, &mask);
  }
  whole_machine = online >= 1 && cores >= online;
  return cores;
}

// The cores less the threads of other processes running at this moment (the machine's
// count: only meaningful when the mask holds every core); -1 when unknown.
int cores_not_running_others(int cores) {
  const int running = running_threads();
  if (running <= 0) return -1;
  // This thread and our own spinning pool threads run, yet they are ours to use.
  return cores - std::max(0, running - 1 - g_spinning.load(std::memory_order_relaxed));
}

// Sets `over_ticks` to the count the interval of /proc/stat since `last` gives (-1 when
// there is none yet) and returns the count to use now: that one, at most the cores that
// other processes' running threads leave.
int read_available_cores(CpuSample& last, int& over_ticks) {
  cpu_set_t mask;
  bool whole_machine = false;
  const int cores = mask_cores(mask, whole_machine);
  CpuSample now;
  now.when = steady_ns();
  now.own_ns = own_cpu_ns();
  const bool ticks = read_cpu_ticks(mask, now.idle, now.all);
  over_ticks = -1;
  // Over an interval of a few ticks at least: the idle share of the mask's cores, plus the
  // share this process's own threads took (they would be free for this call).
  if (ticks && last.when != 0 && now.when - last.when >= 2 * kReadEveryNs / 5 && now.all > last.all &&
      now.idle >= last.idle) {
    const double wall = double(now.when - last.when) * 1e-9;
    const double idle_share = double(now.idle - last.idle) / double(now.all - last.all);
    const double free = cores * idle_share + double(std::max<int64_t>(0, now.own_ns - last.own_ns)) * 1e-9 / wall;
    over_ticks = std::clamp(static_cast<int>(std::lround(free)), 1, cores);
  }
  if (ticks && (last.when == 0 || now.when - last.when >= 2 * kReadEveryNs / 5)) last = now;
  int count = over_ticks > 0 ? over_ticks : cores;
  // A thread of another process that runs now holds its core whatever the last interval
  // said; with no interval yet this is the only reading.
  if (const int left = whole_machine || over_ticks < 0 ? cores_not_running_others(cores) : -1; left >= 0)
    count = std::min(count, left);
  return std::clamp(count, 1, cores);
}

// The count of the last interval, at most the cores other processes' threads leave now.
int glance_available_cores(int over_ticks) {
  cpu_set_t mask;
  bool whole_machine = false;
  const int cores = mask_cores(mask, whole_machine);
  const int left = whole_machine ? cores_not_running_others(cores) : -1;
  const int count = over_ticks > 0 ? over_ticks : cores;
  return std::clamp(left >= 0 ? std::min(count, left) : count, 1, cores);
}
#else
int hardware_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 1 ? 1 : static_cast<int>(n);
}
int read_available_cores(CpuSample&, int& over_ticks) {
  over_ticks = -1;
  return hardware_cores();
}
int glance_available_cores(int) { return hardware_cores(); }
#endif

// ---------------------------------------------------------------- fork

void after_fork_in_child() {
  g_pool.store(new Pool);  // the parent's is left as it is: its threads are not here
  g_spinning.store(0);
  g_load.reading.store(false);
  g_load.cores.store(0);
  g_load.over_ticks.store(0);
  g_load.next_read.store(0);
  g_load.next_glance.store(0);
  g_load.last = CpuSample{};  // this process's CPU time starts again from 0
}

struct Setup {
  Setup() {
#if defined(__linux__)
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    CpuSample first;
    int over_ticks = 0;
    read_available_cores(first, over_ticks);
    g_load.last = first;
#endif
  }
};
const Setup g_setup;

}  // namespace

int available_cores() {
  const int64_t now = steady_ns();
  int cores = g_load.cores.load(std::memory_order_relaxed);
  const bool interval_ended = cores <= 0 || now >= g_load.next_read.load(std::memory_order_relaxed);
  // Between readings only a count that may have fallen since is looked at again.
  const int over_ticks = g_load.over_ticks.load(std::memory_order_relaxed);
  if (!interval_ended && (over_ticks == 1 || now < g_load.next_glance.load(std::memory_order_relaxed))) return cores;
  // One thread reads; the others take the count it read last.
  if (g_load.reading.exchange(true, std::memory_order_acquire)) return cores > 0 ? cores : 1;
  if (interval_ended) {
    int ticks = -1;
    cores = read_available_cores(g_load.last, ticks);
    g_load.over_ticks.store(ticks, std::memory_order_relaxed);
    g_load.next_read.store(now + kReadEveryNs, std::memory_order_relaxed);
  } else {
    cores = glance_available_cores(over_ticks);
  }
  g_load.cores.store(cores, std::memory_order_relaxed);
  g_load.next_glance.store(now + kGlanceEveryNs, std::memory_order_relaxed);
  g_load.reading.store(false, std::memory_order_release);
  return cores;
}

void fit_loops_to_load(bool on) { g_fit_all.store(on, std::memory_order_relaxed); }

int detail::fitted_parts(int parts) {
  if (parts <= 1) return parts;
  const bool fits = t_call_threads > 0 ? t_call_fits : g_fit_all.load(std::memory_order_relaxed);
  return fits ? std::min(parts, available_cores()) : parts;
}

void set_num_threads(long long n) {
  if (n < 1) TARVEX3_ARG_ERROR("set_num_threads: the thread count must be at least 1, got " << n);
  if (n > kMaxThreads)
    TARVEX3_ARG_ERROR("set_num_threads: the thread count must be at most " << kMaxThreads << ", got " << n);
  g_threads.store(static_cast<int>(n), std::memory_order_relaxed);
}

int get_num_threads() { return t_call_threads > 0 ? t_call_threads : setting(); }

ThreadCountScope::ThreadCountScope() : m_previous(t_call_threads), m_previous_fits(t_call_fits) {
  if (t_call_threads == 0) {
    const int bound = setting();
    // A front end's call (interruptible) shares the machine with whatever else runs on it.
    t_call_fits = bound > 1 && (current_interrupt_state() || g_fit_all.load(std::memory_order_relaxed));
    t_call_threads = t_call_fits ? std::min(bound, available_cores()) : bound;
  }
}
ThreadCountScope::~ThreadCountScope() {
  t_call_threads = m_previous;
  t_call_fits = m_previous_fits;
}

SerialScope::SerialScope() : m_previous(t_serial) { t_serial = true; }
SerialScope::~SerialScope() { t_serial = m_previous; }

bool in_parallel_job() { return t_serial || t_in_team; }

int loop_threads(uint64_t items) {
  if (items < kParallelMinItems || in_parallel_job()) return 1;
  return get_num_threads();
}

int _omp_thread_num(size_t n) { return loop_threads(n); }

namespace {
// Holds the calling thread's OpenMP default at 1 while it runs members, as on the pool's
// threads: a member's BLAS products stay on their thread.
class OneBlasThread {
 public:
  OneBlasThread() : m_previous(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneBlasThread() { omp_set_num_threads(m_previous); }
  OneBlasThread(const OneBlasThread&) = delete;
  OneBlasThread& operator=(const OneBlasThread&) = delete;

 private:
  int m_previous;
};
}  // namespace

void detail::run_team_parts(int size, TeamPart part, void* body, bool any_thread) {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  const OneBlasThread one_blas_thread;
  if (size <= 1 || in_parallel_job() || pool->busy.exchange(true, std::memory_order_acquire)) {
    Team team{part, body, any_thread ? std::max(size, 1) : 1};
    run_members(team, 0);
    return;
  }
  InterruptState* call = current_interrupt_state();
  const size_t helpers = pool->grow(static_cast<size_t>(size - 1));
  Team team{part, body, any_thread ? size : static_cast<int>(helpers) + 1};
  for (size_t i = 0; i < helpers; ++i) {
    Worker& w = *pool->workers[i];
    w.team = &team;
    w.member = any_thread ? -1 : static_cast<int>(i) + 1;
    w.state.store(kPosted);
    if (w.sleeping.load()) wake_all(w.state);
  }
  if (any_thread) run_members(team, 0);
  else run_member(team, 0);
  for (size_t i = 0; i < helpers; ++i) {
    Worker& w = *pool->workers[i];
    uint32_t posted = kPosted;
    // Every member has started: a post for any member that no thread took up is taken back.
    if (!any_thread || !w.state.compare_exchange_strong(posted, kIdle)) wait_for(w, call);
  }
  pool->busy.store(false, std::memory_order_release);
}

void detail::JobsEnded::one_more() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
  }
  m_ended.notify_one();
}

void detail::JobsEnded::wait_for(size_t jobs, InterruptState* call) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_count < jobs) {
    // The check runs at most every 50 ms anyway; a fired one stays fired.
    if (m_ended.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
      lock.unlock();
      interrupted_quietly(call);
      lock.lock();
    }
  }
}

void map_pages_ahead([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end <= begin) return;
#ifdef MADV_HUGEPAGE
  // Large pages, where the system gives them on request: a state of 22 qubits is 32 of
  // them instead of 16384 small ones to map and to look up.
  constexpr uintptr_t huge = uintptr_t(1) << 21;
  const uintptr_t huge_begin = (begin + huge - 1) & ~(huge - 1), huge_end = end & ~(huge - 1);
  if (huge_end > huge_begin) madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
#endif
  // A page holds 256 double-precision amplitudes: the thread count follows the state size.
  parallel_for(
      (end - begin) / page,
      [&](uint64_t first, uint64_t last) {
        // A refusal (an older system) only leaves the pages to be mapped when first written.
        madvise(reinterpret_cast<void*>(begin + first * page), (last - first) * page, MADV_POPULATE_WRITE);
      },
      1, page / 16);
#endif
}

}  // namespace Tarvex3
