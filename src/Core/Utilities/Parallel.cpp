#include "Core/Utilities/Parallel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <immintrin.h>

#include "Core/Utilities/Error.h"

namespace Tarvex3 {

char detail::tsan_fork_sync;

namespace {

// 0 until set: the OpenMP runtime's default then answers, which follows
// OMP_NUM_THREADS and otherwise counts the cores.
std::atomic<int> g_threads{0};

thread_local bool t_serial = false;

// The count of the call running on this thread; 0 outside a ThreadCountScope.
thread_local int t_call_threads = 0;

int setting() {
  const int n = g_threads.load(std::memory_order_relaxed);
  if (n > 0) return n;
  const int d = omp_get_max_threads();
  return d < 1 ? 1 : d > kMaxThreads ? kMaxThreads : d;
}

}  // namespace

void set_num_threads(long long n) {
  if (n < 1) TARVEX3_ARG_ERROR("set_num_threads: the thread count must be at least 1, got " << n);
  if (n > kMaxThreads)
    TARVEX3_ARG_ERROR("set_num_threads: the thread count must be at most " << kMaxThreads << ", got " << n);
  g_threads.store(static_cast<int>(n), std::memory_order_relaxed);
}

int get_num_threads() { return t_call_threads > 0 ? t_call_threads : setting(); }

ThreadCountScope::ThreadCountScope() : m_previous(t_call_threads) {
  if (t_call_threads == 0) t_call_threads = setting();
}
ThreadCountScope::~ThreadCountScope() { t_call_threads = m_previous; }

SerialScope::SerialScope() : m_previous(t_serial) { t_serial = true; }
SerialScope::~SerialScope() { t_serial = m_previous; }

bool in_parallel_job() { return t_serial || omp_in_parallel(); }

int loop_threads(uint64_t items) {
  if (items < kParallelMinItems || in_parallel_job()) return 1;
  return get_num_threads();
}

int _omp_thread_num(size_t n) { return loop_threads(n); }

void detail::TeamEnded::one_more(int others) noexcept {
  if (m_count.fetch_add(1, std::memory_order_acq_rel) + 1 < others) return;
  // The first member may have found the count short just now and be about to wait.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ended.notify_one();
}

void detail::TeamEnded::wait_for(int others, InterruptState* call) noexcept {
  const auto all_ended = [&] { return m_count.load(std::memory_order_acquire) == others; };
  // Most parts end within microseconds of each other: a short spin saves the wake-up.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  while (!all_ended() && std::chrono::steady_clock::now() < spin_until) _mm_pause();
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!all_ended()) {
    // The check runs at most every 50 ms anyway; a fired one stays fired.
    lock.unlock();
    interrupted_quietly(call);
    lock.lock();
    m_ended.wait_for(lock, std::chrono::milliseconds(20), all_ended);
  }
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
