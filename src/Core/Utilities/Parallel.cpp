#include "Core/Utilities/Parallel.h"

#include <atomic>
#include <string>

#include "Core/Utilities/Error.h"

namespace Tarvex3 {

char detail::tsan_fork_sync;

namespace {

// 0 until set: the OpenMP runtime's default then answers, which follows
// OMP_NUM_THREADS and otherwise counts the cores.
std::atomic<int> g_threads{0};

thread_local bool t_serial = false;

}  // namespace

void set_num_threads(long long n) {
  if (n < 1) TARVEX3_ARG_ERROR("set_num_threads: the thread count must be at least 1, got " << n);
  if (n > kMaxThreads)
    TARVEX3_ARG_ERROR("set_num_threads: the thread count must be at most " << kMaxThreads << ", got " << n);
  g_threads.store(static_cast<int>(n), std::memory_order_relaxed);
}

int get_num_threads() {
  const int n = g_threads.load(std::memory_order_relaxed);
  if (n > 0) return n;
  const int d = omp_get_max_threads();
  return d < 1 ? 1 : d > kMaxThreads ? kMaxThreads : d;
}

SerialScope::SerialScope() : m_previous(t_serial) { t_serial = true; }
SerialScope::~SerialScope() { t_serial = m_previous; }

bool in_parallel_job() { return t_serial || omp_in_parallel(); }

int loop_threads(uint64_t items) {
  if (items < kParallelMinItems || in_parallel_job()) return 1;
  return get_num_threads();
}

int _omp_thread_num(size_t n) { return loop_threads(n); }

}  // namespace Tarvex3
