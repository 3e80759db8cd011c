// The kernels share their loops among threads. Whatever the thread count, a state, a
// probability table and a measurement collapse must come out with the same bits, so these
// tests run the same work on 1, 2, 3 and all threads over states large enough (2^16
// amplitudes) that every threaded path is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Core/Core.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Random.h"
#include "run_settings.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using CVec = std::vector<cd>;

namespace {

constexpr size_t kQubits = 16;

using run_settings::ThreadCount;

// One, two, three (an uneven split) and all of the machine's threads.
std::vector<int> thread_counts() {
  std::vector<int> counts = {1, 2, 3};
  if (get_num_threads() > 3) counts.push_back(get_num_threads());
  return counts;
}

CVec random_vector(size_t size, std::mt19937& gen) {
  std::normal_distribution<double> d;
  CVec v(size);
  for (auto& a : v) a = cd(d(gen), d(gen));
  return v;
}

CVec random_state(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  CVec v = random_vector(size_t{1} << n, gen);
  double norm = 0;
  for (const auto& a : v) norm += std::norm(a);
  for (auto& a : v) a /= std::sqrt(norm);
  return v;
}

template <typename V>
bool same_bits(const V& a, const V& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

// One gate as the simulator hands it to the store.
struct Op {
  std::vector<size_t> targets, controls;
  CVec matrix;
  GateType type = GateType::ORACLE;
  bool dagger = false;
};

template <typename T>
void apply(QStateCPU<T>& s, Op op) {
  auto& t = op.targets;
  auto& c = op.controls;
  switch (t.size()) {
    case 1:
      if (c.empty()) s.apply_single_gate(t[0], op.matrix, op.dagger, op.type);
      else s.apply_single_gate_with_control(t[0], c, op.matrix, op.dagger, op.type);
      return;
    case 2:
      if (c.empty()) s.apply_double_gate(t[0], t[1], op.matrix, op.dagger, op.type);
      else s.apply_double_gate_with_control(t[0], t[1], c, op.matrix, op.dagger, op.type);
      return;
    default:
      if (c.empty()) s.apply_gate(t, op.matrix, op.dagger);
      else s.apply_control_gate(t, c, op.matrix, op.dagger);
  }
}

// Every kernel kind, uncontrolled and controlled, on random qubits, then each width again
// with the highest qubit among the targets: a split of the group numbers (not only of an
// outer loop) must still share such a gate among the threads.
std::vector<Op> random_circuit(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  auto distinct = [&](size_t count) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    std::shuffle(q.begin(), q.end(), gen);
    q.resize(count);
    return q;
  };
  const GateType one[] = {GateType::H, GateType::X, GateType::Y, GateType::Z,  GateType::S,
                          GateType::RZ, GateType::U1, GateType::P, GateType::U3, GateType::RX};
  const GateType two[] = {GateType::CNOT, GateType::CZ,    GateType::SWAP,    GateType::CP,
                          GateType::CU,   GateType::ISWAP, GateType::SQISWAP, GateType::ORACLE};
  std::vector<Op> ops;
  auto add = [&](size_t width, size_t controls, GateType type, bool sparse) {
    std::vector<size_t> q = distinct(width + controls);
    Op op;
    op.targets.assign(q.begin(), q.begin() + static_cast<long>(width));
    op.controls.assign(q.begin() + static_cast<long>(width), q.end());
    const size_t dim = size_t{1} << width;
    op.matrix = random_vector(dim * dim, gen);
    if (sparse) {
      // A permutation with phases: the dense gate takes its sparse path.
      std::vector<size_t> perm(dim);
      for (size_t i = 0; i < dim; ++i) perm[i] = i;
      std::shuffle(perm.begin(), perm.end(), gen);
      for (size_t r = 0; r < dim; ++r)
        for (size_t c = 0; c < dim; ++c)
          if (c != perm[r]) op.matrix[r * dim + c] = 0;
    }
    op.type = type;
    op.dagger = gen() & 1;
    ops.push_back(op);
  };
  for (size_t controls : {0, 2}) {
    for (GateType t : one) add(1, controls, t, false);
    for (GateType t : two) add(2, controls, t, false);
    for (size_t width : {3, 4, 5}) add(width, controls, GateType::ORACLE, false);
    add(3, controls, GateType::ORACLE, true);
  }
  add(6, 0, GateType::ORACLE, false);
  for (size_t width : {1, 2, 3, 4, 5}) {
    add(width, 0, width == 1 ? GateType::U3 : GateType::ORACLE, false);
    ops.back().targets[0] = n - 1;
    for (size_t i = 1; i < width; ++i) ops.back().targets[i] = n - 1 - i;
  }
  return ops;
}

template <typename T>
class Threads : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(Threads, Precisions);

TYPED_TEST(Threads, GatesGiveTheSameBits) {
  const CVec psi = random_state(kQubits, 7);
  const std::vector<Op> ops = random_circuit(kQubits, 8);
  for (bool scalar : {false, true}) {
    force_scalar_dense_kernels(scalar);
    std::vector<std::complex<TypeParam>> first;
    for (int threads : thread_counts()) {
      ThreadCount use(threads);
      QStateCPU<TypeParam> s;
      s.init_state(kQubits, psi);
      for (const Op& op : ops) apply(s, op);
      if (first.empty()) first = s.current_state();
      EXPECT_TRUE(same_bits(s.current_state(), first)) << threads << " threads, scalar " << scalar;
    }
    force_scalar_dense_kernels(false);
  }
}

// Another thread may change the count while gates run: the buffers a kernel keeps per
// worker must match the loop that uses them, and the bits are those of a fixed count.
TYPED_TEST(Threads, GatesGiveTheSameBitsWhileAnotherThreadChangesTheCount) {
  const CVec psi = random_state(kQubits, 7);
  const std::vector<Op> ops = random_circuit(kQubits, 8);
  auto run = [&] {
    QStateCPU<TypeParam> s;
    s.init_state(kQubits, psi);
    for (const Op& op : ops) apply(s, op);
    return s.current_state();
  };
  ThreadCount use(2);
  const std::vector<std::complex<TypeParam>> fixed = run();
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    while (!stop) {
      set_num_threads(1);
      set_num_threads(2);
    }
  });
  for (int round = 0; round < 10; ++round) EXPECT_TRUE(same_bits(run(), fixed)) << "round " << round;
  stop = true;
  toggler.join();
}

TYPED_TEST(Threads, ProbabilitiesAndExpectationsGiveTheSameBits) {
  const CVec psi = random_state(kQubits, 9);
  const std::vector<std::vector<size_t>> lists = {
      {}, {0}, {kQubits - 1}, {5, 0, 11}, {kQubits - 1, 2, 7, 3, 12, 1, 9, 14, 4, 6, 10, 13, 8}};
  CVec op = {cd(0.3, 0), cd(0.1, -0.2), cd(0.1, 0.2), cd(-0.7, 0)};
  std::vector<std::vector<double>> first;
  std::vector<double> first_expectation;
  for (int threads : thread_counts()) {
    ThreadCount use(threads);
    QStateCPU<TypeParam> s;
    s.init_state(kQubits, psi);
    QResult r;
    r.state = psi;
    std::vector<std::vector<double>> tables;
    for (auto list : lists) {
      std::vector<double> p;
      s.pmeasure(list, p);
      tables.push_back(p);
      tables.push_back(r.get_prob_list(list));
    }
    std::vector<double> expectation;
    for (std::vector<size_t> q : {std::vector<size_t>{3}, std::vector<size_t>{kQubits - 1}}) {
      CVec m = op;
      expectation.push_back(s.get_expectation_value(q, m));
    }
    if (first.empty()) {
      first = tables;
      first_expectation = expectation;
    }
    for (size_t i = 0; i < tables.size(); ++i)
      EXPECT_TRUE(same_bits(tables[i], first[i])) << threads << " threads, table " << i;
    EXPECT_TRUE(same_bits(expectation, first_expectation)) << threads << " threads";
  }
  // With few amplitudes per entry, each entry is the running sum in index order, divided
  // by the entries' sum in entry order.
  QResult r;
  r.state = psi;
  const std::vector<size_t>& wide = lists.back();
  std::vector<double> want(size_t{1} << wide.size(), 0.0);
  for (size_t j = 0; j < psi.size(); ++j) {
    size_t o = 0;
    for (size_t l = 0; l < wide.size(); ++l) o |= ((j >> wide[l]) & 1) << l;
    want[o] += std::norm(psi[j]);
  }
  double sum = 0;
  for (double w : want) sum += w;
  for (double& w : want) w /= sum;
  EXPECT_TRUE(same_bits(r.get_prob_list(wide), want));
  double total = 0;
  for (double p : r.get_prob_list({})) total += p;
  EXPECT_NEAR(total, 1.0, 1e-12);
}

// The draw decides the outcome, so each thread count measures fresh copies until it sees
// the wanted outcome; the collapsed state must then be the same bits.
TYPED_TEST(Threads, CollapseGivesTheSameBits) {
  const CVec psi = random_state(kQubits, 10);
  for (size_t q : {size_t{0}, kQubits - 1}) {
    for (bool outcome : {false, true}) {
      std::vector<std::complex<TypeParam>> first;
      for (int threads : thread_counts()) {
        ThreadCount use(threads);
        bool seen = false;
        for (int attempt = 0; attempt < 64 && !seen; ++attempt) {
          QStateCPU<TypeParam> s;
          s.init_state(kQubits, psi);
          if (s.apply_measure(q) != outcome) continue;
          seen = true;
          if (first.empty()) first = s.current_state();
          EXPECT_TRUE(same_bits(s.current_state(), first)) << "qubit " << q << ", " << threads << " threads";
        }
        EXPECT_TRUE(seen) << "qubit " << q << " never read " << outcome;
      }
    }
  }
}

TYPED_TEST(Threads, UnitaryAccumulationGivesTheSameBits) {
  std::mt19937 gen(11);
  const CVec u2 = random_vector(4, gen), u4 = random_vector(16, gen);
  std::vector<std::complex<TypeParam>> first;
  for (int threads : thread_counts()) {
    ThreadCount use(threads);
    QStateCPU<TypeParam> s;
    s.init_matrix_state(kQubits, {});
    for (size_t q : {size_t{0}, size_t{5}, kQubits - 1}) {
      CVec m = u2;
      s.single_qubit_gate_fusion(q, m);
    }
    for (auto [a, b] : {std::pair<size_t, size_t>{0, 1}, {9, 3}, {kQubits - 1, 0}}) {
      CVec m = u4;
      s.double_qubit_gate_fusion(a, b, m);
      m = u4;
      s.triple_qubit_gate_fusion(a, b, m);
    }
    if (first.empty()) first = s.current_state();
    EXPECT_TRUE(same_bits(s.current_state(), first)) << threads << " threads";
  }
}

TEST(ParallelFor, CoversTheRangeOnceWithAlignedCuts) {
  ThreadCount use(3);
  struct Case {
    uint64_t count, align, weight;
    int parts;
  };
  const std::vector<Case> cases = {
      {kParallelMinItems - 1, 1, 1, 1},  // small: one part
      {1000, 64, 1 << 8, 3},             // 16 units of 64 over 3 threads: cuts at 384 and 704
      {kParallelMinItems, 2, 1, 3},
      {5, 4, kParallelMinItems, 1},      // fewer than two units
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parallel_parts(c.count, c.align, c.weight), c.parts) << c.count;
    std::vector<std::atomic<int>> hits(c.count);
    std::atomic<int> pieces{0}, misaligned{0}, bad_part{0};
    parallel_for(
        c.count,
        [&](uint64_t begin, uint64_t end, int part) {
          ++pieces;
          if (begin % c.align || (end % c.align && end != c.count)) ++misaligned;
          if (part < 0 || part >= c.parts) ++bad_part;
          for (uint64_t i = begin; i < end; ++i) ++hits[i];
        },
        c.align, c.weight);
    EXPECT_EQ(pieces.load(), c.parts) << c.count;
    EXPECT_EQ(misaligned.load(), 0);
    EXPECT_EQ(bad_part.load(), 0);
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& h) { return h == 1; }));
  }
}

TEST(ParallelFor, NestedLoopsStayOnTheirThread) {
  ThreadCount use(4);
  std::atomic<int> nested_parts{0};
  parallel_for(kParallelMinItems, [&](uint64_t, uint64_t) {
    nested_parts += parallel_parts(kParallelMinItems);
    EXPECT_TRUE(in_parallel_job());
  });
  EXPECT_EQ(nested_parts.load(), 4);
  EXPECT_FALSE(in_parallel_job());
  {
    SerialScope serial;
    EXPECT_EQ(loop_threads(uint64_t{1} << 30), 1);
  }
  EXPECT_EQ(loop_threads(uint64_t{1} << 30), 4);
  EXPECT_THROW(set_num_threads(0), std::invalid_argument);
  EXPECT_EQ(get_num_threads(), 4);
}

// A call keeps the count it started with while another thread changes the setting; the
// change applies from the next call.
TEST(ThreadCountScope, ACallKeepsItsCountUntilItEnds) {
  ThreadCount use(3);
  {
    ThreadCountScope call;
    set_num_threads(2);
    EXPECT_EQ(get_num_threads(), 3);
    EXPECT_EQ(loop_threads(uint64_t{1} << 30), 3);
    {
      ThreadCountScope helper;  // a kernel's own scope inside the call
      EXPECT_EQ(parallel_parts(uint64_t{1} << 30), 3);
    }
    EXPECT_EQ(get_num_threads(), 3);
    int other_call = 0;
    std::thread([&] {
      ThreadCountScope other;
      other_call = get_num_threads();
    }).join();
    EXPECT_EQ(other_call, 2);
  }
  EXPECT_EQ(get_num_threads(), 2);
}

// A stop request (Ctrl-C in the modules) reaches every thread of the call.
using run_settings::Stop;
using run_settings::stop_requested;
using run_settings::StopCheck;

// The two ways to run whole jobs on several threads: a team of the pool, threads of their own.
using JobRunner = void (*)(int, const std::function<void(int)>&);
const std::pair<const char*, JobRunner> kJobRunners[] = {
    {"team", [](int n, const std::function<void(int)>& body) { parallel_workers(n, body); }},
    {"threads", [](int n, const std::function<void(int)>& body) { parallel_jobs(n, body); }},
};

TEST(Interrupts, EveryWorkerOfTheCallStopsAndTheCauseComesBack) {
  for (const auto& [name, run] : kJobRunners) {
    SCOPED_TRACE(name);
    ThreadCount use(4);
    StopCheck check;
    stop_requested = true;
    EXPECT_NO_THROW(poll_interrupt());  // outside a call nothing is checked
    InterruptibleScope call;
    std::atomic<int> workers{0}, by_cause{0}, by_worker_stop{0}, serial_loops{0};
    std::atomic<unsigned> seen{0};
    run(4, [&](int worker) {
      ++workers;
      seen |= 1u << worker;
      serial_loops += in_parallel_job() && parallel_parts(kParallelMinItems) == 1;
      try {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);  // only when broken
        while (std::chrono::steady_clock::now() < until) poll_interrupt();
      } catch (const Stop&) {
        ++by_cause;
      } catch (const Interrupted&) {
        ++by_worker_stop;
      }
    });
    EXPECT_EQ(workers.load(), 4);
    EXPECT_EQ(seen.load(), 0xfu);
    EXPECT_EQ(serial_loops.load(), 4);
    EXPECT_FALSE(in_parallel_job());
    EXPECT_EQ(by_cause.load(), 1);  // the calling thread runs the check
    EXPECT_EQ(by_worker_stop.load(), 3);
    EXPECT_TRUE(interrupt_requested());
    EXPECT_THROW(call.rethrow_cause(), Stop);
  }
}

// Only the calling thread runs the check, so it goes on checking once its own part has
// ended: a stop requested while another worker is still at work (one that lost its core
// on a busy machine, or got the heavy part) reaches that worker at its next look. Here
// the caller's part ends at once and the request comes after it.
TEST(Interrupts, AStopAfterTheCallersPartEndedReachesTheOthers) {
  ThreadCount use(2);
  StopCheck check;
  const auto budget = std::chrono::milliseconds(3000);  // spent only when broken
  for (const auto& [name, run] : kJobRunners) {
    SCOPED_TRACE(name);
    InterruptibleScope call;
    std::atomic<bool> caller_done{false};
    std::atomic<int> stopped{0};
    run(2, [&](int worker) {
      if (worker == 0) {
        caller_done = true;
        return;
      }
      const auto until = std::chrono::steady_clock::now() + budget;
      while (!caller_done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      stop_requested = true;
      try {
        while (std::chrono::steady_clock::now() < until) poll_interrupt();
      } catch (const Interrupted&) {
        ++stopped;
      }
    });
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_THROW(call.rethrow_cause(), Stop);
    stop_requested = false;
  }

  // A polled loop: the caller's half of the blocks is empty, the other half slow.
  InterruptibleScope call;
  constexpr uint64_t kHalf = 1000;
  std::atomic<bool> caller_done{false};
  std::atomic<uint64_t> slow_blocks{0};
  const auto run = [&] {
    parallel_for_polled(
        2 * kHalf, kWorkPerPoll,
        [&](uint64_t begin, uint64_t end) {
          if (end <= kHalf) {
            caller_done = end == kHalf;
            return;
          }
          if (begin == kHalf) {
            const auto until = std::chrono::steady_clock::now() + budget;
            while (!caller_done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            stop_requested = true;
          }
          std::this_thread::sleep_for(budget / kHalf);
          ++slow_blocks;
        },
        1, kParallelMinItems);
  };
  EXPECT_THROW(run(), Interrupted);
  EXPECT_THROW(call.rethrow_cause(), Stop);
  EXPECT_LT(slow_blocks.load(), kHalf);
}

TEST(Interrupts, PollsInsideAParallelLoopStaySilent) {
  ThreadCount use(4);
  StopCheck check;
  stop_requested = true;
  InterruptibleScope call;
  // A body that throws would end the process: polls past the check's interval stay silent.
  std::atomic<int> parts{0};
  parallel_for(kParallelMinItems, [&](uint64_t, uint64_t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
    while (std::chrono::steady_clock::now() < until) poll_interrupt();
    ++parts;
  });
  EXPECT_EQ(parts.load(), 4);
  // The caller checks again after the loop, unless it did while it waited for the others:
  // either way the call stops, the check's exception as its cause.
  EXPECT_THROW(poll_interrupt(), std::runtime_error);  // Stop, or Interrupted
  EXPECT_TRUE(interrupt_requested());
  EXPECT_THROW(call.rethrow_cause(), Stop);
}

// A loop that one call may spend seconds in goes through each thread's sub-range in aligned
// blocks and looks for a stop request between them: once there is one, every thread leaves
// the rest of its sub-range undone and the loop throws. Blocks of 8 items here (align 4,
// about 10 items' work per look), on one thread and on three.
TEST(ParallelForPolled, AStopEndsEveryThreadBetweenBlocks) {
  constexpr uint64_t kCount = 3000, kAlign = 4, kBlock = 8;
  const uint64_t item_work = kWorkPerPoll / 10, item_weight = kParallelMinItems;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ThreadCount use(threads);
    StopCheck check;
    for (bool stop : {false, true}) {
      std::vector<std::atomic<int>> hits(kCount);
      std::atomic<int> bad_block{0};
      const auto run = [&] {
        parallel_for_polled(
            kCount, item_work,
            [&](uint64_t begin, uint64_t end) {
              if (begin % kAlign || end - begin > kBlock) ++bad_block;
              for (uint64_t i = begin; i < end; ++i) ++hits[i];
            },
            kAlign, item_weight);
      };
      InterruptibleScope call;
      if (!stop) {
        EXPECT_NO_THROW(run());
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& h) { return h == 1; }));
        EXPECT_EQ(bad_block.load(), 0);
        continue;
      }
      stop_requested = true;
      // Past the check's interval, so that the calling thread's first look runs it.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      EXPECT_THROW(run(), Interrupted);
      EXPECT_THROW(call.rethrow_cause(), Stop);
      EXPECT_EQ(bad_block.load(), 0);
      // Each sub-range is done from its start, in whole blocks; the calling thread's (the
      // first) stops after one block, the others at their next look.
      const uint64_t part = kCount / static_cast<uint64_t>(threads);
      for (uint64_t first = 0; first < kCount; first += part) {
        uint64_t done = first;
        while (done < first + part && hits[done] == 1) ++done;
        EXPECT_GE(done - first, kBlock);
        EXPECT_TRUE(done == first + part || (done - first) % kBlock == 0) << done;
        for (uint64_t i = done; i < first + part; ++i) ASSERT_EQ(hits[i].load(), 0) << i;
      }
      for (uint64_t i = kBlock; i < part; ++i) ASSERT_EQ(hits[i].load(), 0) << i;
    }
  }
}

// A member whose thread has not come yet is taken by a thread of the team that is free: a
// loop ends even while every other thread of the pool is held up.
TEST(ParallelFor, MembersNotStartedAreTakenByAFreeThread) {
  ThreadCount use(4);
  std::atomic<bool> release{false};
  std::atomic<int> parts{0};
  std::thread held([&] {
    // A job that holds the pool's other threads while the loop below runs.
    parallel_workers(4, [&](int worker) {
      if (worker == 0) return;
      while (!release) std::this_thread::yield();
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  parallel_for(uint64_t{1} << 20, [&](uint64_t, uint64_t) { ++parts; });
  EXPECT_EQ(parts.load(), 4);
  release = true;
  held.join();
}

// Waits for the child `pid` at most `seconds`; kills it when it has not ended. True when
// it exited with status 0.
bool child_succeeded(pid_t pid, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// The pool's threads are not copied into a forked child: the child starts threads of its
// own, and its loops, teams and shot workers end with the parent's results.
TEST(Fork, AChildRunsTeamsAfterItsParentDid) {
  ThreadCount use(4);
  const auto sum = [] { return parallel_sum(uint64_t{1} << 20, [](uint64_t lo, uint64_t hi) { return double(hi - lo); }); };
  const auto workers = [] {
    std::atomic<int> ran{0};
    parallel_workers(4, [&](int) { ++ran; });
    return ran.load();
  };
  ASSERT_EQ(sum(), double(uint64_t{1} << 20));
  ASSERT_EQ(workers(), 4);
  const CVec psi = random_state(kQubits, 7);
  const std::vector<Op> ops = random_circuit(kQubits, 8);
  const auto gates = [&] {
    QStateCPU<double> s;
    s.init_state(kQubits, psi);
    for (const Op& op : ops) apply(s, op);
    return s.current_state();
  };
  const auto state = gates();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(sum() == double(uint64_t{1} << 20) && workers() == 4 && same_bits(gates(), state) ? 0 : 1);
  EXPECT_TRUE(child_succeeded(pid, 60));
}

// Forked children hold copies of their parent's engines: each draws afresh.
TEST(Fork, ChildrenDrawApartFromTheParentAndEachOther) {
  random_generator19937(0, 1);  // the parent's engine exists before the fork
  constexpr int kChildren = 3;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      double draws[4];
      for (double& d : draws) d = random_generator19937(0, 1);
      const ssize_t written = write(fds[1], draws, sizeof draws);
      _exit(written == ssize_t(sizeof draws) ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(fds[1]);
  for (pid_t pid : pids) EXPECT_TRUE(child_succeeded(pid, 60));
  std::vector<std::vector<double>> seen;
  double draws[4];
  while (read(fds[0], draws, sizeof draws) == ssize_t(sizeof draws)) seen.emplace_back(draws, draws + 4);
  close(fds[0]);
  std::vector<double> parent(4);
  for (double& d : parent) d = random_generator19937(0, 1);
  seen.push_back(parent);
  ASSERT_EQ(seen.size(), size_t(kChildren + 1));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
