// Store, measurement, unitary accumulation and the one- and two-qubit kernels of
// QStateCPU. The amplitude layout is described once in QStateCPU.h.
//
// Every kernel walks only the amplitudes it changes: the target bits and the control
// bits are "fixed" positions, the remaining bits are enumerated by inserting zero bits
// at the fixed positions (then OR-ing the control bits in). The bits below the lowest
// fixed position form a contiguous run, so the innermost loop is a plain stride-1 loop.
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Validation.h"
#include "StateGroups.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// Gate matrices arrive in double precision, and the kernels call this once per entry before their
// loops, so no conversion runs per amplitude. For T = double the values pass through unchanged;
// for T = float each part is rounded on its own.
template <typename T>
inline std::complex<T> narrow(const cd& z) {
  return std::complex<T>(static_cast<T>(z.real()), static_cast<T>(z.imag()));
}

// Same rounding as std::complex's operator* for finite values (a*c - b*d, a*d + b*c,
// no fused multiply-add), without its out-of-line NaN recovery that blocks vectorising.
template <typename T>
inline std::complex<T> cmul(const std::complex<T>& m, const std::complex<T>& a) {
  return std::complex<T>(m.real() * a.real() - m.imag() * a.imag(),
                         m.real() * a.imag() + m.imag() * a.real());
}

// Written out by parts like cmul, so that the scalar kernels are built from plain real arithmetic.
template <typename T>
inline std::complex<T> cadd(const std::complex<T>& a, const std::complex<T>& b) {
  return std::complex<T>(a.real() + b.real(), a.imag() + b.imag());
}

// Amplitude arithmetic of the kernels. Double precision keeps one complex number in an
// SSE2 register; the products are formed as re*(xr, xi) + (-im, im)*(xi, xr), which
// rounds exactly like cmul (x + (-y) is x - y, and (-a)*b is -(a*b)). Single precision
// stays scalar.
template <typename T>
struct Ops;

// The real part sits in the low lane and the imaginary part in the high lane, which is the memory
// order of std::complex<double>. The kernels name no register type themselves; they go through ld,
// st and the operations here, so one kernel body serves both precisions.
template <>
struct Ops<double> {
  using V = __m128d;
  // A matrix entry spread over two registers: re holds (mr, mr) and im holds (-mi, mi), low lane
  // first. It is prepared once per gate and captured by value in the kernel's lambda.
  struct M {
    __m128d re, im;
  };
  // Unaligned loads are needed because std::complex<double> promises just 8-byte alignment, while
  // an aligned SSE2 load needs 16.
  static V ld(const std::complex<double>& p) { return _mm_loadu_pd(reinterpret_cast<const double*>(&p)); }
  static void st(std::complex<double>& p, V v) { _mm_storeu_pd(reinterpret_cast<double*>(&p), v); }
  static M prep(const std::complex<double>& m) {
    // _mm_set_pd takes the high lane first, so the low lane gets -imag. Worked case: m = i and x =
    // 3 + 4i give re*x = (0, 0) and im*xs = (-1, 1)*(4, 3) = (-4, 3), which is i*(3 + 4i).
    return {_mm_set1_pd(m.real()), _mm_set_pd(m.imag(), -m.imag())};
  }
  static V swap(V x) { return _mm_shuffle_pd(x, x, 1); }
  // m * x, given x and its swapped form xs
  static V mul(const M& m, V x, V xs) { return _mm_add_pd(_mm_mul_pd(m.re, x), _mm_mul_pd(m.im, xs)); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V scale(V x, double h) { return _mm_mul_pd(x, _mm_set1_pd(h)); }
  // XOR with -0.0 flips the sign bit of both lanes, so negating needs no arithmetic and changes no
  // other bit of the value.
  static V neg(V x) { return _mm_xor_pd(x, _mm_set1_pd(-0.0)); }
  static V times_i(V x) { return _mm_xor_pd(swap(x), _mm_set_pd(0.0, -0.0)); }        // (-xi, xr)
  static V times_minus_i(V x) { return _mm_xor_pd(swap(x), _mm_set_pd(-0.0, 0.0)); }  // (xi, -xr)
};

template <>
struct Ops<float> {
  using C = std::complex<float>;
  using V = C;
  using M = C;
  static V ld(const C& p) { return p; }
  static void st(C& p, V v) { p = v; }
  static M prep(const C& m) { return m; }
  // Returns x as it stands: the scalar mul ignores its third argument, and swap exists here so
  // that kernels shared with Ops<double> compile. A kernel may therefore use the result of swap as
  // the third argument of mul and for nothing else.
  static V swap(V x) { return x; }
  static V mul(const M& m, V x, V) { return cmul(m, x); }
  static V add(V a, V b) { return cadd(a, b); }
  static V sub(V a, V b) { return C(a.real() - b.real(), a.imag() - b.imag()); }
  static V scale(V x, float h) { return C(x.real() * h, x.imag() * h); }
  static V neg(V x) { return C(-x.real(), -x.imag()); }
  static V times_i(V x) { return C(-x.imag(), x.real()); }
  static V times_minus_i(V x) { return C(x.imag(), -x.real()); }
};

using state_groups::GroupPlan;

// Two complex floats per SSE register, for the general kernels of the float store; the
// products round exactly like cmul<float>, as in Ops<double>.
struct SseFloat {
  using T = float;
  using V = __m128;
  // One register pair holds two separate matrix entries, e0 for the complex number in the low half
  // and e1 for the one in the high half. A register can thus be multiplied by two equal or two
  // different entries in one step.
  struct M {
    __m128 re, im;
  };
  static M prep(const float* e0, const float* e1) {
    return {_mm_setr_ps(e0[0], e0[0], e1[0], e1[0]), _mm_setr_ps(-e0[1], e0[1], -e1[1], e1[1])};
  }
  // Exchanges the real and imaginary part inside each half and leaves the halves in place: lanes
  // (a, b, c, d) become (b, a, d, c).
  static V swap_parts(V x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V cmul(const M& m, V x, V xs) { return _mm_add_ps(_mm_mul_ps(m.re, x), _mm_mul_ps(m.im, xs)); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  // Gathers two complex numbers that need not be neighbours in memory, p into the low half and q
  // into the high half. The zero register gives the first half-load defined upper lanes, which the
  // second half-load then replaces.
  static V load2(const float* p, const float* q) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)),
                        reinterpret_cast<const __m64*>(q));
  }
  static void store2(float* p, float* q, V v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(q), v);
  }
  // Writes the low complex number and leaves the memory after it untouched, for results where the
  // high half of the register is not wanted.
  static void store_lo(float* p, V v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
};


// get_expectation_value weighs operators on one or two qubits only.
void require_expectation_qubits(size_t qubits) {
  // The limit of two also bounds the fixed arrays of get_expectation_value and karus_weights: 4
  // offsets, 16 matrix entries and 32 sums (4 x 4 entries, real and imaginary). Raising it means
  // enlarging those arrays too.
  if (qubits != 1 && qubits != 2)
    TARVEX3_ARG_RUNTIME_ERROR_AT("QStateCPU", 1793, "get_expectation_value", "get_expectation_value error");
}

[[noreturn]] void throw_qubit_range(size_t q, size_t n) {
  throw std::out_of_range("qubit " + std::to_string(q) + " out of range for " +
                          std::to_string(n) + " qubits");
}

// Turns targets and optional controls into the walk that the kernels share. Example with n = 5,
// target 3 and control 1: set = 2 (bits OR-ed into a base), fixed = 10 (bits 1 and 3), pos = {1,
// 3}, npos = 2. A repeated target throws, while a repeated control merges into the same mask bit
// and does no harm.
template <size_t K>
GroupPlan make_plan(size_t n, const size_t (&targets)[K], const std::vector<size_t>* controls) {
  GroupPlan plan;
  plan.n = n;
  uint64_t tmask = 0;
  for (size_t t : targets) {
    // The range check has to come before the shift below, as a shift by 64 or more is undefined.
    // Callers run require_initialised first, which keeps n under 63.
    if (t >= n) throw_qubit_range(t, n);
    if (tmask & (uint64_t{1} << t))
      throw std::invalid_argument("target qubits must be distinct");
    tmask |= uint64_t{1} << t;
  }
  uint64_t cmask = 0;
  if (controls) {
    for (size_t c : *controls) {
      if (c >= n) throw_qubit_range(c, n);
      cmask |= uint64_t{1} << c;
    }
  }
  // A control that is also a target yields an inactive plan instead of an error. The function
  // returns before set, fixed and pos are filled, so those fields mean nothing unless active is
  // true.
  if (cmask & tmask) {
    plan.active = false;
    return plan;
  }
  plan.set = cmask;
  const uint64_t all = tmask | cmask;
  plan.fixed = all;
  // Scanning the bits upwards leaves pos in ascending order whatever order the caller listed the
  // qubits in. for_each_group relies on this when it takes pos[0] as the lowest fixed bit.
  for (size_t b = 0; b < n; ++b)
    if (all & (uint64_t{1} << b)) plan.pos[plan.npos++] = b;
  return plan;
}

using state_groups::group_count;

// Calls f(base) for the bases of groups [first, last), in ascending order.
template <typename F>
inline void for_each_group(const GroupPlan& plan, uint64_t first, uint64_t last, F&& f) {
  if (first >= last) return;
  // With bit 0 fixed there are no free bits below it, so a run would hold a single base and the
  // run walk would gain nothing. The bases are then simply the even indices: group 5 starts at
  // amplitude 10. A plan has at least one target, so npos == 1 also means there are no controls
  // and no bits to OR in.
  if (plan.npos == 1 && plan.pos[0] == 0) {
    for (uint64_t g = first; g < last; ++g) f(g << 1);
    return;
  }
  // Bases inside a run are consecutive, which makes this inner loop the stride-1 loop that the
  // compiler can vectorise.
  state_groups::for_each_run(plan, first, last, [&](uint64_t b, uint64_t len) {
    for (uint64_t j = 0; j < len; ++j) f(b + j);
  });
}

// Calls f(base) for every active group, the groups shared among the threads. `members`
// is the number of amplitudes a group touches. Each worker walks with its own copies of
// the plan and of f (which should hold values, not references): the originals' addresses
// reach the thread runtime, so the compiler would otherwise reload them after every
// amplitude store.
template <typename F>
inline void parallel_groups(const GroupPlan& plan, uint64_t members, const F& f) {
  // The 1 stands where parallel_even_ranges passes 2: these kernels treat each group by itself, so
  // a cut may fall after any group, odd or even.
  parallel_for(
      group_count(plan),
      [&plan, &f](uint64_t first, uint64_t last) {
        const GroupPlan own_plan = plan;
        F own = f;
        for_each_group(own_plan, first, last, own);
      },
      1, members);
}

// Calls f(first, last) on pieces of the group numbers, shared among the threads; every
// cut is even, as the paired register kernels (apply_dense_groups) need.
template <typename F>
inline void parallel_even_ranges(const GroupPlan& plan, uint64_t members, F&& f) {
  parallel_for(group_count(plan), f, 2, members);
}

// The sum of f(base) over every active group, in fixed chunks of groups: the same bits
// on any number of threads.
template <typename F>
inline double sum_groups(const GroupPlan& plan, const F& f) {
  return parallel_sum(group_count(plan), [&plan, &f](uint64_t first, uint64_t last) {
    const GroupPlan own_plan = plan;
    // f and the plan are copied per chunk for the same reason as in parallel_groups, and the sum
    // stays in a local until the chunk is done.
    F own = f;
    double s = 0;
    for_each_group(own_plan, first, last, [&](uint64_t b) { s += own(b); });
    return s;
  });
}

// Tests for too few entries only. A longer matrix is accepted, and the kernels read no further
// than the first `count` entries of it.
void require_entries(const std::vector<cd>& m, size_t count) {
  if (m.size() < count)
    throw std::invalid_argument("gate matrix needs " + std::to_string(count) + " entries, got " +
                                std::to_string(m.size()));
}

[[noreturn]] void reject_type(GateType type) {
  throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
}

// Amplitudes a store fills or copies between two looks for a stop request: milliseconds
// of work, while a whole state of 28 qubits takes a second.
constexpr size_t kStoreChunk = size_t(1) << 22;

// Makes `store` n amplitudes: copies of from[0, n), or zeros without `from`. A new
// store's pages are mapped on all threads before the vector's own (serial) writes, and
// amplitudes an earlier state left are overwritten on all threads. It looks for a stop
// request between chunks (a state of one chunk is made without a look); a stop empties
// `store`, which a part-made state would leave at the wrong size for its qubit count.
template <typename C>
void remake_store(std::vector<C>& store, size_t n, const C* from) {
  // When the capacity falls short, the old buffer is released before the new one is reserved, so
  // the two are not held in memory together. That is also why `from` must not point into `store`:
  // its amplitudes would be gone before the copy starts.
  const bool fresh = store.capacity() < n;
  if (fresh) {
    std::vector<C>().swap(store);
    store.reserve(n);
  }
  // After a fresh reserve the size is 0, so nothing counts as kept. The resize below can only
  // shrink the vector or leave it alone, and so it writes no amplitudes.
  const size_t kept = std::min(store.size(), n);
  store.resize(kept);
  try {
    // A state of 28 qubits takes 64 chunks of 2^22 amplitudes and so polls 63 times; one of 22
    // qubits or fewer is a single chunk and does not poll.
    for (size_t begin = 0; begin < n; begin += kStoreChunk) {
      if (begin > 0) poll_interrupt();
      const size_t end = std::min(n, begin + kStoreChunk);
      // The pointer may reach past the current size, but it stays inside the reserved capacity.
      // Since no step of the loop exceeds that capacity, the vector does not reallocate and the
      // pointer stays valid.
      C* to = store.data() + begin;
      if (fresh) map_pages_ahead(to, (end - begin) * sizeof(C));
      // Amplitudes of the chunk before `over` exist already and are overwritten by the parallel
      // loop; those after it are appended. With kept = 2^22 and n = 2^23 the first chunk is wholly
      // overwritten and the second wholly appended. With kept = 0 the parallel loop has nothing to
      // do.
      const size_t over = std::clamp(kept, begin, end);  // the old amplitudes of this chunk end here
      const C* chunk_from = from ? from + begin : nullptr;
      parallel_for(over - begin, [=](uint64_t first, uint64_t last) {
        if (chunk_from) std::copy(chunk_from + first, chunk_from + last, to + first);
        else std::fill(to + first, to + last, C(0, 0));
      });
      if (from) store.insert(store.end(), from + over, from + end);
      else store.resize(end);
    }
  } catch (...) {
    std::vector<C>().swap(store);
    throw;
  }
}

}  // namespace

// ====================================================================== store

template <typename T>
int QStateCPU<T>::_omp_thread_num(size_t n) const {
  return loop_threads(n);
}

// The kept state may have more qubits than asked for but not fewer: with 8 amplitudes kept, n = 3
// or less passes and n = 4 raises the error. Without a kept state there is nothing to compare and
// the call returns.
template <typename T>
void QStateCPU<T>::require_init_state_covers(size_t n) const {
  // A stored state has 2^k amplitudes.
  if (m_is_init_state && static_cast<size_t>(exact_log2(m_init_state.size())) < n)
    TARVEX3_ARG_RUNTIME_ERROR_AT("QStateCPU", 217, "init_state", "init_state qubits num error.");
}

// Restarts from the kept initial state if there is one, and otherwise from the basis state with
// every qubit 0. The kept state is copied whole and m_qubit_num then follows its size: with
// m_qubit_num = 2 and 8 amplitudes kept, the object ends up with 3 qubits.
template <typename T>
void QStateCPU<T>::init_state() {
  m_lent = {};
  if (m_is_init_state) {
    // Runs before m_state is touched, so a kept state that is too small raises its error while the
    // current amplitudes are still intact.
    require_init_state_covers(m_qubit_num);
    const size_t m = m_init_state.size();
    remake_store(m_state, m, m_init_state.data());
    m_qubit_num = static_cast<size_t>(exact_log2(m));
    return;
  }
  require_state_fits(m_qubit_num, sizeof(complex_t));
  zero_state(checked_pow2(m_qubit_num, "state vector"));
  m_state[0] = complex_t(1, 0);
}

// Leaves a vector of zeros, which is not yet a valid quantum state, and does not set m_qubit_num.
// Callers add the nonzero entries afterwards: init_state writes amplitude 0 and init_matrix_state
// writes a diagonal.
template <typename T>
void QStateCPU<T>::zero_state(size_t dim) {
  m_lent = {};
  remake_store<complex_t>(m_state, dim, nullptr);
}

// Lists the three buffers that exist side by side while init_state takes in given amplitudes. For
// T = double that is 48 bytes per amplitude, so 48 MiB at 20 qubits; for T = float it is 16 + 8 +
// 8 = 32 bytes.
template <typename T>
void QStateCPU<T>::require_init_state_fits(size_t n) {
  require_state_fits(n, sizeof(complex_t));
  Tarvex3::require_init_state_fits(n, {{sizeof(std::complex<double>), "the amplitudes given"},
                                       {sizeof(complex_t), "the initial state it keeps"},
                                       {sizeof(complex_t), "the state made from it"}});
}

// Takes amplitudes in double precision, narrows them to T and keeps two copies: m_state to work
// on, and m_init_state so that a later init_state() can start from it again. The norm is not
// tested here; _verify_state is the method that does so.
template <typename T>
void QStateCPU<T>::init_state(size_t n, const std::complex<double>* state, size_t count) {
  m_lent = {};
  m_qubit_num = n;
  require_state_fits(n, sizeof(complex_t));
  const size_t dim = checked_pow2(n, "state vector");
  // No amplitudes means the all-zeros basis state. Clearing the flag is enough to forget an
  // earlier kept state, because init_state() consults the flag and not the vector, whose memory
  // stays allocated.
  if (count == 0) {
    zero_state(dim);
    m_state[0] = complex_t(1, 0);
    m_is_init_state = false;
    return;
  }
  // Validate before touching the stored state, so a failed call leaves it as it was.
  if (count != dim) throw ArgumentError("Error: init_state size.");
  // Has to come before the old copies are released, so that a refusal still finds them in place.
  require_init_state_fits(n);
  // Both copies are replaced: the old ones go before the new are allocated, unless the
  // amplitudes given lie in one of them (a caller handing back the current state).
  m_is_init_state = false;
  // True when the half-open ranges [state, state + count) and v share memory; ranges that merely
  // touch do not count. std::less is used because it orders any two pointers, whereas the built-in
  // < is unspecified for pointers into unrelated arrays.
  const auto given_in = [&](const std::vector<complex_t>& v) {
    const std::less<const void*> before;
    return before(state, v.data() + v.size()) && before(v.data(), state + count);
  };
  if (!given_in(m_init_state)) std::vector<complex_t>().swap(m_init_state);
  if (!given_in(m_state)) std::vector<complex_t>().swap(m_state);
  // The new state is built completely in its own buffer before m_state is assigned. If `state`
  // points into m_state or m_init_state, it is therefore still readable throughout the conversion.
  std::vector<complex_t> stored(dim);
  parallel_for(dim, [&](uint64_t first, uint64_t last) {
    for (uint64_t i = first; i < last; ++i) stored[i] = narrow<T>(state[i]);
  });
  // This is a copy and the next line a move, in that order: `stored` must still be full here, and
  // afterwards its buffer becomes the kept state without a third allocation.
  m_state = stored;
  m_init_state = std::move(stored);
  // Set last, once both copies exist. If an allocation above throws, the flag is still false and a
  // later init_state() does not try to use a kept state that was already released.
  m_is_init_state = true;
}

// Returns an independent copy widened to double, so it costs 16 bytes per amplitude even when the
// store is in single precision.
template <typename T>
std::vector<std::complex<double>> QStateCPU<T>::get_state_vector() const {
  const std::span<const complex_t> a = amplitudes();
  std::vector<std::complex<double>> out(a.size());
  parallel_for(a.size(), [&](uint64_t first, uint64_t last) {
    for (uint64_t i = first; i < last; ++i) out[i] = std::complex<double>(a[i].real(), a[i].imag());
  });
  return out;
}

// Accepts amplitudes whose squared magnitudes add up to 1 within 1e-10: {0.6, 0.8} passes with
// 0.36 + 0.64, while {1, 1} gives 2 and throws. An empty vector sums to 0 and throws as well.
template <typename T>
void QStateCPU<T>::_verify_state(const std::vector<std::complex<double>>& state) const {
  double sum = 0;
  for (const auto& a : state) sum += std::norm(a);
  if (std::abs(1 - sum) > 1e-10) throw ArgumentError("Error: init_state state.");
}

// Kernels rely on an initialised store; one cheap check per call keeps an uninitialised
// or resized-but-not-reinitialised store from being written out of bounds.
template <typename S>
static void require_initialised(const S& state, size_t n) {
  // The test on n comes first so that the shift is defined. Equality is demanded, not just enough
  // room: for n = 3 the store must hold exactly 8 amplitudes.
  if (n >= 63 || state.size() != (size_t{1} << n))
    throw std::logic_error("state vector is not initialised for " + std::to_string(n) +
                           " qubits");
}

// ============================================================ measurement

template <typename T>
bool QStateCPU<T>::apply_measure(size_t q) {
  // Measures and collapses qubit q in two passes: the first adds up the weight of each outcome,
  // the second zeroes the losing half and rescales the other. For one qubit in state (0.6, 0.8)
  // the weights are 0.36 and 0.64; if 1 is drawn, f = 1/0.8 = 1.25 and the state becomes (0, 1).
  require_initialised(amplitudes(), m_qubit_num);
  const size_t targets[1] = {q};
  const GroupPlan plan = make_plan(m_qubit_num, targets, nullptr);
  complex_t* a = amplitudes().data();
  const uint64_t off = uint64_t{1} << q;
  // Both outcomes' weights in one pass over the state.
  double weights[2] = {0, 0};
  parallel_sums(group_count(plan), 2, weights, [&plan, a, off](uint64_t first, uint64_t last, double* sums) {
    const GroupPlan own_plan = plan;
    // The sums are kept in double even for a float store and live in locals until the chunk ends,
    // so the loop does not write to shared memory for each amplitude.
    double s0 = 0, s1 = 0;
    for_each_group(own_plan, first, last, [&](uint64_t b) {
      s0 += static_cast<double>(std::norm(a[b]));
      s1 += static_cast<double>(std::norm(a[b + off]));
    });
    sums[0] = s0;
    sums[1] = s1;
  });
  // The zero state has no outcome of weight and stays zero: 1, as it always read.
  const bool one = pick_weighted(random_generator19937(0, 1), weights) != 0;
  const double kept = weights[one ? 1 : 0];
  // A kept weight of 0 would make the factor infinite and turn zero amplitudes into NaN, hence the
  // fallback to 1. The root is taken in double and rounded to T once.
  const T f = static_cast<T>(kept > 0 ? 1.0 / std::sqrt(kept) : 1.0);
  if (one) {
    parallel_groups(plan, 2, [=](uint64_t b) {
      a[b] = complex_t(0, 0);
      a[b + off] = complex_t(a[b + off].real() * f, a[b + off].imag() * f);
    });
  } else {
    parallel_groups(plan, 2, [=](uint64_t b) {
      a[b] = complex_t(a[b].real() * f, a[b].imag() * f);
      a[b + off] = complex_t(0, 0);
    });
  }
  return one;
}

// Scales the state to total weight 1 and returns the weight it had before, so the caller can tell
// how much was lost. Amplitudes (1, 1) return 2 and become about (0.707, 0.707).
template <typename T>
double QStateCPU<T>::normalize(double no_state) {
  const std::span<complex_t> state = amplitudes();
  require_initialised(state, m_qubit_num);
  complex_t* a = state.data();
  const double total = parallel_sum(state.size(), [a](uint64_t first, uint64_t last) {
    double s = 0;
    for (uint64_t i = first; i < last; ++i) s += static_cast<double>(std::norm(a[i]));
    return s;
  });
  // Written as !(total > no_state) so that a NaN total also returns here rather than being spread
  // over the state by the scaling. A total of exactly 1 skips the second pass, which would change
  // nothing.
  if (!(total > no_state) || total == 1.0) return total;
  const T f = static_cast<T>(1.0 / std::sqrt(total));
  parallel_for(state.size(), [=](uint64_t first, uint64_t last) {
    for (uint64_t i = first; i < last; ++i) a[i] = complex_t(a[i].real() * f, a[i].imag() * f);
  });
  return total;
}

// Measures the qubits one after another, so each result is drawn from the state already collapsed
// by those before it; out[i] belongs to qubits[i]. A qubit listed twice reads the same value
// again, since its other half is zero by then.
template <typename T>
std::vector<size_t> QStateCPU<T>::apply_measure(std::vector<size_t> qubits) {
  std::vector<size_t> out;
  out.reserve(qubits.size());
  for (size_t q : qubits) out.push_back(apply_measure(q) ? 1 : 0);
  return out;
}

// Forces qubit q to 0 by measuring it and flipping it if it read 1. This collapses the state and
// uses up a random draw, so it also affects qubits entangled with q.
template <typename T>
void QStateCPU<T>::reset(size_t q) {
  if (!apply_measure(q)) return;
  _X(q);
}

// Reads outcome probabilities without collapsing the state. The table has 2^k entries for k listed
// qubits, so 3 qubits need 8.
template <typename T>
void QStateCPU<T>::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probabilities) {
  require_initialised(amplitudes(), m_qubit_num);
  // All qubits are checked before the table is resized, so a bad index leaves the caller's vector
  // as it was.
  for (size_t q : qubits)
    if (q >= m_qubit_num) throw_qubit_range(q, m_qubit_num);
  const size_t k = qubits.size();
  // resize writes 0.0 just into the entries it adds; values already in the caller's table are
  // kept.
  probabilities.resize(checked_pow2(k, "outcome table"), 0.0);
  add_outcome_probabilities(amplitudes().data(), amplitudes().size(), qubits, probabilities.data());
}

template <typename T>
void QStateCPU<T>::require_karus_fits(size_t qubits, size_t operators) {
  // A lone operator is applied without being weighed.
  if (operators > 1) require_expectation_qubits(qubits);
}

// Returns ||K psi||^2, which is <psi|K^dagger K|psi> and not <psi|K|psi>. For K = Z and psi =
// (0.6, 0.8) the result is 1, although the mean of Z is -0.28. The state itself is not changed.
template <typename T>
double QStateCPU<T>::get_expectation_value(std::vector<size_t> qubits, matrix_t& op) {
  require_expectation_qubits(qubits.size());
  require_initialised(amplitudes(), m_qubit_num);
  // ||K psi||^2 group by group: K mixes only the amplitudes of one group, so the product
  // never needs a second state (a noisy run of a large state would hold two). The first
  // listed qubit is bit 0 of the operator's local index.
  const size_t k = qubits.size(), dim = size_t(1) << k;
  require_entries(op, dim * dim);
  std::array<cd, 16> m{};
  std::copy(op.begin(), op.begin() + static_cast<std::ptrdiff_t>(dim * dim), m.begin());
  std::array<uint64_t, 4> off{};
  // off[c] is the distance from a group's base to its member with local index c. For qubits = {3,
  // 1}: off = {0, 8, 2, 10}, because bit 0 of c selects qubit 3 and bit 1 selects qubit 1.
  for (size_t c = 0; c < dim; ++c)
    for (size_t b = 0; b < k; ++b) off[c] |= ((c >> b) & 1) << qubits[b];
  const complex_t* a = amplitudes().data();
  // The matrix and offsets are captured by value, as sum_groups expects, so the copy made per
  // chunk is self-contained. For each row r the inner loop forms one entry of K psi, and the rows'
  // squared magnitudes are added.
  auto weight = [a, m, off, dim](uint64_t base) {
    double s = 0;
    for (size_t r = 0; r < dim; ++r) {
      cd v = 0;
      for (size_t c = 0; c < dim; ++c) v += m[r * dim + c] * cd(a[base + off[c]]);
      s += std::norm(v);
    }
    return s;
  };
  // make_plan takes the number of targets from the array's type, so one and two qubits need
  // separate calls even though `weight` serves both.
  if (k == 1) {
    const size_t targets[1] = {qubits[0]};
    return sum_groups(make_plan(m_qubit_num, targets, nullptr), weight);
  }
  const size_t targets[2] = {qubits[0], qubits[1]};
  return sum_groups(make_plan(m_qubit_num, targets, nullptr), weight);
}

// Gives for every operator the value that get_expectation_value would compute, up to rounding, but
// passes over the state once. That pass gathers the small matrix rho, and each operator is then
// weighed against rho at a cost that does not depend on the state's size. weights[i] belongs to
// ops[i].
template <typename T>
std::vector<double> QStateCPU<T>::karus_weights(const std::vector<size_t>& qubits,
                                                const std::vector<std::vector<std::complex<double>>>& ops) {
  require_expectation_qubits(qubits.size());
  require_initialised(amplitudes(), m_qubit_num);
  const size_t k = qubits.size(), dim = size_t(1) << k;
  // Every operator is checked before the costly pass, so a short matrix anywhere in the list fails
  // early.
  for (const auto& op : ops) require_entries(op, dim * dim);
  std::array<uint64_t, 4> off{};
  for (size_t c = 0; c < dim; ++c)
    for (size_t b = 0; b < k; ++b) off[c] |= ((c >> b) & 1) << qubits[b];
  // rho(c, d) = sum over the groups of a_c conj(a_d), its real and imaginary parts side by
  // side: one pass whatever the number of operators.
  const size_t width = 2 * dim * dim;
  // Entry (c, d) lies at 2*(c*dim + d), with its imaginary part right after it. With dim = 2,
  // rho(1, 0) is at positions 4 and 5. One qubit uses the first 8 slots and two qubits use all 32.
  std::array<double, 32> rho{};
  const complex_t* a = amplitudes().data();
  auto accumulate = [&](const auto& plan) {
    parallel_sums(group_count(plan), width, rho.data(),
                  [&plan, a, off, dim, width](uint64_t first, uint64_t last, double* sums) {
                    const GroupPlan own_plan = plan;
                    std::array<double, 32> s{};
                    std::array<cd, 4> v{};
                    for_each_group(own_plan, first, last, [&](uint64_t b) {
                      // The group's amplitudes are widened to double once, before the dim x dim
                      // products that use each of them several times.
                      for (size_t c = 0; c < dim; ++c) v[c] = cd(a[b + off[c]]);
                      for (size_t c = 0; c < dim; ++c)
                        for (size_t d = 0; d < dim; ++d) {
                          const cd x = v[c] * std::conj(v[d]);
                          s[2 * (c * dim + d)] += x.real();
                          s[2 * (c * dim + d) + 1] += x.imag();
                        }
                    });
                    // Copies `width` values and not the whole array, since for one qubit the last
                    // 24 slots are not part of the sums.
                    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(width), sums);
                  });
  };
  if (k == 1) {
    const size_t targets[1] = {qubits[0]};
    accumulate(make_plan(m_qubit_num, targets, nullptr));
  } else {
    const size_t targets[2] = {qubits[0], qubits[1]};
    accumulate(make_plan(m_qubit_num, targets, nullptr));
  }
  // ||K psi||^2 = sum over rows r of sum over c, d of K(r, c) rho(c, d) conj(K(r, d)).
  std::vector<double> weights;
  weights.reserve(ops.size());
  for (const auto& op : ops) {
    double w = 0;
    for (size_t r = 0; r < dim; ++r)
      for (size_t c = 0; c < dim; ++c)
        for (size_t d = 0; d < dim; ++d) {
          const cd x(rho[2 * (c * dim + d)], rho[2 * (c * dim + d) + 1]);
          // The imaginary parts cancel over the full sum because rho is Hermitian, so only the
          // real part is added. With psi = (0.6, 0.8) and K = diag(1, 0) the one surviving term is
          // rho(0, 0) = 0.36.
          w += (op[r * dim + c] * x * std::conj(op[r * dim + d])).real();
        }
    weights.push_back(w);
  }
  return weights;
}

// =================================================== unitary accumulation

template <typename T>
void QStateCPU<T>::init_matrix_state(size_t n, const std::vector<std::complex<double>>& matrix) {
  if (!matrix.empty()) return;
  require_state_fits(n, sizeof(complex_t));
  const size_t dim = checked_pow2(n, "state vector");
  m_qubit_num = n;
  zero_state(dim);
  // The store holds a flattened d x d matrix, so n counts row and column bits together and has to
  // be even. For n = 4: dim = 16, d = 4, and the ones go to indices 0, 5, 10 and 15, which is the
  // identity.
  const size_t d = isqrt(dim);
  for (size_t i = 0; i < d; ++i) m_state[i * (d + 1)] = complex_t(1, 0);
}

namespace {

// The transpose of a flat square matrix.
template <class C>
std::vector<C> transposed(const std::vector<C>& m) {
  // Expects a perfect square of entries. The result goes into a second vector, so the caller's
  // matrix can be read while it is written: {1, 2, 3, 4} becomes {1, 3, 2, 4}.
  const size_t d = isqrt(m.size());
  std::vector<C> t(m.size());
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < d; ++j) t[i * d + j] = m[j * d + i];
  return t;
}

}  // namespace

// Overwrites the caller's matrix. The gate entry points use it in unitary mode, so a matrix passed
// to them comes back changed.
template <typename T>
void QStateCPU<T>::_transpose_matrix(matrix_t& m) {
  m = transposed(m);
}

// Stacking the columns of a row-major matrix gives the same flat list as its transpose, hence the
// shared helper. The input is left alone.
template <typename T>
std::vector<std::complex<double>> QStateCPU<T>::vectorize_matrix(
    const std::vector<std::complex<double>>& m) const {
  return transposed(m);
}

template <typename T>
std::vector<std::complex<T>> QStateCPU<T>::convert(
    const std::vector<std::complex<double>>& m) const {
  std::vector<complex_t> out(m.size());
  for (size_t i = 0; i < m.size(); ++i) out[i] = narrow<T>(m[i]);
  return out;
}

// Multiplies by the transpose of m, unlike single_normal, which takes m as it stands. With m = {0,
// 1, 0, 0} the new a[b + off] is the old a[b] and the new a[b] is 0. The matrix is read and not
// modified.
template <typename T>
void QStateCPU<T>::single_qubit_gate_fusion(size_t q, matrix_t& m) {
  require_initialised(amplitudes(), m_qubit_num);
  require_entries(m, 4);
  const complex_t m0 = narrow<T>(m[0]), m1 = narrow<T>(m[1]), m2 = narrow<T>(m[2]),
                  m3 = narrow<T>(m[3]);
  const size_t targets[1] = {q};
  const GroupPlan plan = make_plan(m_qubit_num, targets, nullptr);
  const uint64_t off = uint64_t{1} << q;
  complex_t* a = amplitudes().data();
  // Transpose of m on bit q: A <- A * M in the accumulator layout.
  parallel_groups(plan, 2, [=](uint64_t b) {
    const complex_t x0 = a[b], x1 = a[b + off];
    a[b] = cadd(cmul(m0, x0), cmul(m2, x1));
    a[b + off] = cadd(cmul(m1, x0), cmul(m3, x1));
  });
}

namespace {
// Group update x_r <- sum_c M[4c + r] x_c (the transpose of m on the local index whose
// bit 0 is qubit `bit0` and bit 1 qubit `bit1`).
template <typename T>
void fuse_two(std::span<std::complex<T>> state, size_t n, size_t bit0, size_t bit1,
              const std::vector<cd>& m) {
  require_entries(m, 16);
  std::complex<T> M[16];
  for (int i = 0; i < 16; ++i) M[i] = narrow<T>(m[static_cast<size_t>(i)]);
  const size_t targets[2] = {bit0, bit1};
  const GroupPlan plan = make_plan(n, targets, nullptr);
  const uint64_t o0 = uint64_t{1} << bit0, o1 = uint64_t{1} << bit1;
  std::complex<T>* a = state.data();
  parallel_groups(plan, 4, [=](uint64_t b) {
    // All four members are read before the first is written, because every output row needs all
    // the old values.
    const std::complex<T> x[4] = {a[b], a[b + o0], a[b + o1], a[b + o0 + o1]};
    const uint64_t idx[4] = {b, b + o0, b + o1, b + o0 + o1};
    // r selects a column of M here: the entries used are M[r], M[4 + r], M[8 + r] and M[12 + r],
    // which is where the transpose comes from.
    for (int r = 0; r < 4; ++r)
      a[idx[r]] = cadd(cadd(cadd(cmul(M[r], x[0]), cmul(M[4 + r], x[1])), cmul(M[8 + r], x[2])),
                       cmul(M[12 + r], x[3]));
  });
}
}  // namespace

// The order of the arguments matters: a is bit 0 of the matrix's local index and b is bit 1.
// Exchanging them applies a different operation unless the matrix is symmetric under that
// exchange.
template <typename T>
void QStateCPU<T>::double_qubit_gate_fusion(size_t a, size_t b, matrix_t& m) {
  require_initialised(amplitudes(), m_qubit_num);
  fuse_two(amplitudes(), m_qubit_num, a, b, m);
}

// Sorts the two qubits first, so the lower one is bit 0 of the local index whichever way they are
// passed: (5, 2) and (2, 5) do the same. This is the one difference from double_qubit_gate_fusion.
template <typename T>
void QStateCPU<T>::triple_qubit_gate_fusion(size_t a, size_t b, matrix_t& m) {
  require_initialised(amplitudes(), m_qubit_num);
  fuse_two(amplitudes(), m_qubit_num, std::min(a, b), std::max(a, b), m);
}

// Builds diag(1, e^(i theta)) and hands it to the diagonal kernel; dagger turns the phase into
// e^(-i theta). It can bypass the unitary-mode branch of apply_single_gate because a diagonal
// matrix is its own transpose.
template <typename T>
void QStateCPU<T>::U1(size_t q, double theta, bool dagger) {
  matrix_t m = {1, 0, 0, cd(std::cos(theta), std::sin(theta))};
  _U1(q, m, dagger);
}

// Builds the same matrix and runs the same kernel as U1 above, so a change to one of them should
// be weighed for the other.
template <typename T>
void QStateCPU<T>::P(size_t q, double theta, bool dagger) {
  matrix_t m = {1, 0, 0, cd(std::cos(theta), std::sin(theta))};
  _U1(q, m, dagger);
}

// ===================================================== single-qubit kernels
// Pair: a0 at base b (target bit 0), a1 at b + 2^q (target bit 1).

template <typename T>
void QStateCPU<T>::apply_single_gate(size_t qubit, matrix_t& matrix, bool dagger, GateType type) {
  // In unitary mode the gate type is not consulted: whatever the gate, its transposed matrix goes
  // through the dense kernel, so four entries are needed even for X or I. Transposing before the
  // dagger step is sound, since the adjoint of the transpose equals the transpose of the adjoint.
  if (m_is_calc_unitary) {
    _transpose_matrix(matrix);
    _single_qubit_normal_unitary(qubit, matrix, dagger);
    return;
  }
  // Each type goes to the cheapest kernel that fits its matrix. X, Y, Z and H are built into their
  // kernels and are their own inverses, so neither the matrix nor dagger matters to them. S is
  // built in too but needs dagger, and the diagonal gates read just their diagonal entries.
  switch (type) {
    case GateType::P0: case GateType::P1: case GateType::X1: case GateType::Y1:
    case GateType::RX: case GateType::RY: case GateType::RPHI: case GateType::U2:
    case GateType::U3: case GateType::U4: case GateType::ORACLE:
      _single_qubit_normal_unitary(qubit, matrix, dagger); return;
    case GateType::I: case GateType::BARRIER: case GateType::ECHO: return;
    case GateType::X: _X(qubit); return;
    case GateType::Y: _Y(qubit); return;
    case GateType::Z: _Z(qubit); return;
    case GateType::Z1: case GateType::RZ: _RZ(qubit, matrix, dagger); return;
    case GateType::H: _H(qubit, matrix); return;
    case GateType::T: case GateType::U1: _U1(qubit, matrix, dagger); return;
    case GateType::S: _S(qubit, dagger); return;
    case GateType::P: _P(qubit, matrix, dagger); return;
    default: reject_type(type);
  }
}

template <typename T>
void QStateCPU<T>::apply_single_gate_with_control(size_t qubit, std::vector<size_t>& controls,
                                                  matrix_t& matrix, bool dagger, GateType type) {
  if (m_is_calc_unitary) {
    _transpose_matrix(matrix);
    _single_qubit_normal_unitary(qubit, controls, matrix, dagger);
    return;
  }
  // Mirrors the table of apply_single_gate with the controls passed along. A new gate type has to
  // be added to both tables, or the one without it throws from its default branch.
  switch (type) {
    case GateType::P0: case GateType::P1: case GateType::X1: case GateType::Y1:
    case GateType::RX: case GateType::RY: case GateType::RPHI: case GateType::U2:
    case GateType::U3: case GateType::U4: case GateType::ORACLE:
      _single_qubit_normal_unitary(qubit, controls, matrix, dagger); return;
    case GateType::I: case GateType::BARRIER: case GateType::ECHO: return;
    case GateType::X: _X(qubit, controls); return;
    case GateType::Y: _Y(qubit, controls); return;
    case GateType::Z: _Z(qubit, controls); return;
    case GateType::Z1: case GateType::RZ: _RZ(qubit, matrix, dagger, controls); return;
    case GateType::H: _H(qubit, matrix, controls); return;
    case GateType::T: case GateType::U1: _U1(qubit, matrix, dagger, controls); return;
    case GateType::S: _S(qubit, dagger, controls); return;
    case GateType::P: _P(qubit, matrix, dagger, controls); return;
    default: reject_type(type);
  }
}

namespace {

// Runs `f(a0, a1)` on every active pair of target q.
template <typename T, typename F>
inline void pair_walk(std::span<std::complex<T>> state, size_t n, size_t q,
                      const std::vector<size_t>* controls, F&& f) {
  // Checking here covers every kernel built on this walk; those that use apply_dense_groups or the
  // AVX2 kernel repeat the check themselves.
  require_initialised(state, n);
  const size_t targets[1] = {q};
  const GroupPlan plan = make_plan(n, targets, controls);
  const uint64_t off = uint64_t{1} << q;
  std::complex<T>* a = state.data();
  // f is captured by value together with the pointer and the offset, so that the copy each worker
  // makes in parallel_groups holds the prepared matrix entries itself.
  parallel_groups(plan, 2, [a, off, f](uint64_t b) { f(a[b], a[b + off]); });
}

// Applies an arbitrary 2 x 2 matrix, row-major, to each active pair. With dagger set, the caller's
// matrix is itself turned into its adjoint, so passing the same vector again with dagger would
// apply the original matrix.
template <typename T>
void single_normal(std::span<std::complex<T>> state, size_t n, size_t q,
                   const std::vector<size_t>* controls, std::vector<cd>& m, bool dagger) {
  require_entries(m, 4);
  if (dagger) {
    // m[1] is overwritten before m[2] needs its old value, so it is saved first: {a, b, c, d}
    // becomes {a*, c*, b*, d*}.
    const cd m1 = m[1];
    m[0] = std::conj(m[0]);
    m[1] = std::conj(m[2]);
    m[2] = std::conj(m1);
    m[3] = std::conj(m[3]);
  }
  // Single precision fits two amplitudes into one SSE register, so it uses the paired group kernel
  // instead of the pair walk. The ranges are cut at even group numbers so that two groups handled
  // together do not fall to different threads.
  if constexpr (std::is_same_v<T, float>) {
    require_initialised(state, n);
    const size_t targets[1] = {q};
    const GroupPlan plan = make_plan(n, targets, controls);
    const std::complex<float> copy[4] = {narrow<float>(m[0]), narrow<float>(m[1]), narrow<float>(m[2]),
                                         narrow<float>(m[3])};
    const uint64_t off[2] = {0, uint64_t{1} << q};
    parallel_even_ranges(plan, 2, [&](uint64_t first, uint64_t last) {
      state_groups::apply_dense_groups<SseFloat, 2>(reinterpret_cast<float*>(state.data()), plan, off,
                                                    reinterpret_cast<const float*>(copy), first, last);
    });
    return;
  }
  using O = Ops<T>;
  const typename O::M m0 = O::prep(narrow<T>(m[0])), m1 = O::prep(narrow<T>(m[1])),
                      m2 = O::prep(narrow<T>(m[2])), m3 = O::prep(narrow<T>(m[3]));
  pair_walk(state, n, q, controls, [=](std::complex<T>& a0, std::complex<T>& a1) {
    // Both amplitudes and their swapped forms are loaded before either store, since each output
    // depends on both old values.
    const auto x0 = O::ld(a0), x1 = O::ld(a1), s0 = O::swap(x0), s1 = O::swap(x1);
    O::st(a0, O::add(O::mul(m0, x0, s0), O::mul(m1, x1, s1)));
    O::st(a1, O::add(O::mul(m2, x0, s0), O::mul(m3, x1, s1)));
  });
}

// Exchanges the two amplitudes of each pair with no arithmetic, so the values are moved without
// rounding. With one control this is a CNOT.
template <typename T>
void single_X(std::span<std::complex<T>> s, size_t n, size_t q, const std::vector<size_t>* c) {
  using O = Ops<T>;
  pair_walk(s, n, q, c, [](std::complex<T>& a0, std::complex<T>& a1) {
    const auto x0 = O::ld(a0), x1 = O::ld(a1);
    O::st(a0, x1);
    O::st(a1, x0);
  });
}

// Applies [[0, -i], [i, 0]]: the new a0 is -i*a1 and the new a1 is i*a0. Multiplying by i or -i is
// a swap of parts and a sign flip, so no rounding occurs.
template <typename T>
void single_Y(std::span<std::complex<T>> s, size_t n, size_t q, const std::vector<size_t>* c) {
  using O = Ops<T>;
  pair_walk(s, n, q, c, [](std::complex<T>& a0, std::complex<T>& a1) {
    const auto x0 = O::ld(a0), x1 = O::ld(a1);
    O::st(a0, O::times_minus_i(x1));
    O::st(a1, O::times_i(x0));
  });
}

// Negates the amplitudes whose target bit is 1. Those with target bit 0 are neither read nor
// written.
template <typename T>
void single_Z(std::span<std::complex<T>> s, size_t n, size_t q, const std::vector<size_t>* c) {
  using O = Ops<T>;
  pair_walk(s, n, q, c, [](std::complex<T>&, std::complex<T>& a1) { O::st(a1, O::neg(O::ld(a1))); });
}

// Multiplies the target-1 amplitudes by i, or by -i for dagger. The choice is made outside the
// walk so that the inner loop has no branch.
template <typename T>
void single_S(std::span<std::complex<T>> s, size_t n, size_t q, bool dagger,
              const std::vector<size_t>* c) {
  using O = Ops<T>;
  if (dagger)
    pair_walk(s, n, q, c, [](std::complex<T>&, std::complex<T>& a1) { O::st(a1, O::times_minus_i(O::ld(a1))); });
  else
    pair_walk(s, n, q, c, [](std::complex<T>&, std::complex<T>& a1) { O::st(a1, O::times_i(O::ld(a1))); });
}

// New values are (a0 + a1)/sqrt(2) and (a0 - a1)/sqrt(2), so (1, 0) becomes about (0.707, 0.707).
// Adding first and scaling once takes fewer multiplications than the dense kernel.
template <typename T>
void single_H(std::span<std::complex<T>> s, size_t n, size_t q, const std::vector<size_t>* c) {
  using O = Ops<T>;
  pair_walk(s, n, q, c, [](std::complex<T>& a0, std::complex<T>& a1) {
    const auto x0 = O::ld(a0), x1 = O::ld(a1);
    O::st(a0, O::scale(O::add(x0, x1), static_cast<T>(kInvSqrt2)));
    O::st(a1, O::scale(O::sub(x0, x1), static_cast<T>(kInvSqrt2)));
  });
}

// Scales each half of the pair by its own diagonal entry. m[1] and m[2] are not read, so the
// matrix has to be diagonal. Dagger conjugates the two entries in the caller's matrix.
template <typename T>
void single_RZ(std::span<std::complex<T>> s, size_t n, size_t q, std::vector<cd>& m,
               bool dagger, const std::vector<size_t>* c) {
  require_entries(m, 4);
  if (dagger) {
    m[0] = std::conj(m[0]);
    m[3] = std::conj(m[3]);
  }
  using O = Ops<T>;
  const typename O::M m0 = O::prep(narrow<T>(m[0])), m3 = O::prep(narrow<T>(m[3]));
  pair_walk(s, n, q, c, [=](std::complex<T>& a0, std::complex<T>& a1) {
    const auto x0 = O::ld(a0), x1 = O::ld(a1);
    O::st(a0, O::mul(m0, x0, O::swap(x0)));
    O::st(a1, O::mul(m3, x1, O::swap(x1)));
  });
}

// Applies m[3] to the target-1 amplitudes and skips the rest, which is right only for matrices of
// the form diag(1, m[3]). A diagonal matrix with another first entry belongs in single_RZ. Dagger
// changes m[3] in the caller's matrix.
template <typename T>
void single_U1(std::span<std::complex<T>> s, size_t n, size_t q, std::vector<cd>& m,
               bool dagger, const std::vector<size_t>* c) {
  require_entries(m, 4);
  if (dagger) m[3] = std::conj(m[3]);
  using O = Ops<T>;
  const typename O::M m3 = O::prep(narrow<T>(m[3]));
  pair_walk(s, n, q, c, [=](std::complex<T>&, std::complex<T>& a1) {
    const auto x1 = O::ld(a1);
    O::st(a1, O::mul(m3, x1, O::swap(x1)));
  });
}

}  // namespace

// In this and the wrappers that follow, a null control pointer stands for the uncontrolled gate;
// the overloads taking `controls` pass its address to the same kernel.
template <typename T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t qubit, matrix_t& matrix, bool dagger) {
  single_normal(amplitudes(), m_qubit_num, qubit, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t qubit, std::vector<size_t>& controls,
                                                matrix_t& matrix, bool dagger) {
  single_normal(amplitudes(), m_qubit_num, qubit, &controls, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_X(size_t qubit) { single_X(amplitudes(), m_qubit_num, qubit, nullptr); }
template <typename T>
void QStateCPU<T>::_X(size_t qubit, std::vector<size_t>& controls) {
  single_X(amplitudes(), m_qubit_num, qubit, &controls);
}
template <typename T>
void QStateCPU<T>::_Y(size_t qubit) { single_Y(amplitudes(), m_qubit_num, qubit, nullptr); }
template <typename T>
void QStateCPU<T>::_Y(size_t qubit, std::vector<size_t>& controls) {
  single_Y(amplitudes(), m_qubit_num, qubit, &controls);
}
template <typename T>
void QStateCPU<T>::_Z(size_t qubit) { single_Z(amplitudes(), m_qubit_num, qubit, nullptr); }
template <typename T>
void QStateCPU<T>::_Z(size_t qubit, std::vector<size_t>& controls) {
  single_Z(amplitudes(), m_qubit_num, qubit, &controls);
}
template <typename T>
void QStateCPU<T>::_S(size_t qubit, bool dagger) {
  single_S(amplitudes(), m_qubit_num, qubit, dagger, nullptr);
}
template <typename T>
void QStateCPU<T>::_S(size_t qubit, bool dagger, std::vector<size_t>& controls) {
  single_S(amplitudes(), m_qubit_num, qubit, dagger, &controls);
}
// The matrix argument is unnamed because single_H uses its own constant; it is there so the call
// has the same shape as the other gates.
template <typename T>
void QStateCPU<T>::_H(size_t qubit, matrix_t&) { single_H(amplitudes(), m_qubit_num, qubit, nullptr); }
template <typename T>
void QStateCPU<T>::_H(size_t qubit, matrix_t&, std::vector<size_t>& controls) {
  single_H(amplitudes(), m_qubit_num, qubit, &controls);
}
template <typename T>
void QStateCPU<T>::_RZ(size_t qubit, matrix_t& matrix, bool dagger) {
  single_RZ(amplitudes(), m_qubit_num, qubit, matrix, dagger, nullptr);
}
template <typename T>
void QStateCPU<T>::_RZ(size_t qubit, matrix_t& matrix, bool dagger, std::vector<size_t>& controls) {
  single_RZ(amplitudes(), m_qubit_num, qubit, matrix, dagger, &controls);
}
// P runs the same kernel as U1, so the matrix must have 1 as its first entry.
template <typename T>
void QStateCPU<T>::_P(size_t qubit, matrix_t& matrix, bool dagger) {
  single_U1(amplitudes(), m_qubit_num, qubit, matrix, dagger, nullptr);
}
template <typename T>
void QStateCPU<T>::_P(size_t qubit, matrix_t& matrix, bool dagger, std::vector<size_t>& controls) {
  single_U1(amplitudes(), m_qubit_num, qubit, matrix, dagger, &controls);
}
template <typename T>
void QStateCPU<T>::_U1(size_t qubit, matrix_t& matrix, bool dagger) {
  single_U1(amplitudes(), m_qubit_num, qubit, matrix, dagger, nullptr);
}
template <typename T>
void QStateCPU<T>::_U1(size_t qubit, matrix_t& matrix, bool dagger, std::vector<size_t>& controls) {
  single_U1(amplitudes(), m_qubit_num, qubit, matrix, dagger, &controls);
}

// ======================================================== two-qubit kernels
// Group members: A(x0, x1) at base + x0*2^q0 + x1*2^q1, q0 being the first argument.

template <typename T>
void QStateCPU<T>::apply_double_gate(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                                     GateType type) {
  // CNOT is left out of the dense route because its matrix is a real symmetric permutation, equal
  // to its own transpose. Its exchange kernel therefore gives the right result in unitary mode
  // too, and needs no matrix.
  if (m_is_calc_unitary && type != GateType::CNOT) {
    _transpose_matrix(matrix);
    _double_qubit_normal_unitary(q0, q1, matrix, dagger);
    return;
  }
  // CNOT, CZ and SWAP get neither matrix nor dagger: their action is fixed and each undoes itself
  // when applied twice. The others read their entries from the matrix.
  switch (type) {
    case GateType::P00: case GateType::P11: case GateType::MS: case GateType::RYY:
    case GateType::RXX: case GateType::RZZ: case GateType::RZX: case GateType::ORACLE:
      _double_qubit_normal_unitary(q0, q1, matrix, dagger); return;
    case GateType::CNOT: _CNOT(q0, q1); return;
    case GateType::CZ: _CZ(q0, q1); return;
    case GateType::CU: _CU(q0, q1, matrix, dagger); return;
    case GateType::CP: _CP(q0, q1, matrix, dagger); return;
    case GateType::ISWAP: _iSWAP(q0, q1, matrix, dagger); return;
    case GateType::SQISWAP: _iSWAP_theta(q0, q1, matrix, dagger); return;
    case GateType::SWAP: _SWAP(q0, q1); return;
    default: reject_type(type);
  }
}

template <typename T>
void QStateCPU<T>::apply_double_gate_with_control(size_t q0, size_t q1,
                                                  std::vector<size_t>& controls, matrix_t& matrix,
                                                  bool dagger, GateType type) {
  // Follows the uncontrolled version, including the CNOT exception: extra controls keep the
  // permutation symmetric.
  if (m_is_calc_unitary && type != GateType::CNOT) {
    _transpose_matrix(matrix);
    _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger);
    return;
  }
  // The same table as in apply_double_gate with controls added; the two have to be kept in step.
  switch (type) {
    case GateType::P00: case GateType::P11: case GateType::MS: case GateType::RYY:
    case GateType::RXX: case GateType::RZZ: case GateType::RZX: case GateType::ORACLE:
      _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger); return;
    case GateType::CNOT: _CNOT(q0, q1, controls); return;
    case GateType::CZ: _CZ(q0, q1, controls); return;
    case GateType::CU: _CU(q0, q1, matrix, dagger, controls); return;
    case GateType::CP: _CP(q0, q1, matrix, dagger, controls); return;
    case GateType::ISWAP: _iSWAP(q0, q1, matrix, dagger, controls); return;
    case GateType::SQISWAP: _iSWAP_theta(q0, q1, matrix, dagger, controls); return;
    case GateType::SWAP: _SWAP(q0, q1, controls); return;
    default: reject_type(type);
  }
}

namespace {

// Runs `f(A00, A10, A01, A11)` on every active group of (q0, q1); A(x0, x1).
template <typename T, typename F>
inline void group_walk(std::span<std::complex<T>> state, size_t n, size_t q0, size_t q1,
                       const std::vector<size_t>* controls, F&& f) {
  require_initialised(state, n);
  const size_t targets[2] = {q0, q1};
  const GroupPlan plan = make_plan(n, targets, controls);
  // With q0 = 2 and q1 = 0 the members lie at base, base + 4, base + 1 and base + 5, in the order
  // handed to f. The order follows the arguments, not which qubit is lower.
  const uint64_t o0 = uint64_t{1} << q0, o1 = uint64_t{1} << q1, o01 = o0 + o1;
  std::complex<T>* a = state.data();
  parallel_groups(plan, 4, [a, o0, o1, o01, f](uint64_t b) { f(a[b], a[b + o0], a[b + o1], a[b + o01]); });
}

using C4 = const std::vector<size_t>*;

// Applies an arbitrary row-major 4 x 4 matrix whose local index is x0 + 2*x1, so A10 is row 1 and
// A01 is row 2. There are three routes to the same product: the AVX2 kernel for double where the
// processor has it, paired SSE registers for float, and Ops<double> otherwise.
template <typename T>
void double_normal(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c,
                   std::vector<cd>& m, bool dagger) {
  require_entries(m, 16);
  if (dagger) {
    // Exchanges each entry above the diagonal with its mirror and then conjugates all 16, which
    // forms the adjoint in the caller's own matrix. Starting k at r + 1 matters, as visiting a
    // pair twice would undo the exchange.
    for (size_t r = 0; r < 4; ++r)
      for (size_t k = r + 1; k < 4; ++k) std::swap(m[4 * r + k], m[4 * k + r]);
    for (size_t i = 0; i < 16; ++i) m[i] = std::conj(m[i]);
  }
  if constexpr (std::is_same_v<T, double>) {
    if (is_supported_avx2()) {
      require_initialised(s, n);
      const size_t targets[2] = {q0, q1};
      const GroupPlan plan = make_plan(n, targets, c);
      cd copy[16];
      std::copy(m.begin(), m.begin() + 16, copy);
      parallel_even_ranges(plan, 4, [&](uint64_t first, uint64_t last) {
        // The cast to double* relies on std::complex being laid out as real part followed by
        // imaginary part, which the standard guarantees.
        state_avx2::double_normal(reinterpret_cast<double*>(s.data()), plan, q0, q1,
                                  reinterpret_cast<const double*>(copy), first, last);
      });
      return;
    }
  } else {
    require_initialised(s, n);
    const size_t targets[2] = {q0, q1};
    const GroupPlan plan = make_plan(n, targets, c);
    std::complex<float> copy[16];
    for (size_t i = 0; i < 16; ++i) copy[i] = narrow<float>(m[i]);
    const uint64_t o0 = uint64_t{1} << q0, o1 = uint64_t{1} << q1;
    const uint64_t off[4] = {0, o0, o1, o0 + o1};  // local index x0 + 2 x1
    parallel_even_ranges(plan, 4, [&](uint64_t first, uint64_t last) {
      state_groups::apply_dense_groups<SseFloat, 4>(reinterpret_cast<float*>(s.data()), plan, off,
                                                    reinterpret_cast<const float*>(copy), first, last);
    });
    return;
  }
  using O = Ops<T>;
  typename O::M M[16];
  for (size_t i = 0; i < 16; ++i) M[i] = O::prep(narrow<T>(m[i]));
  using C = std::complex<T>;
  group_walk(s, n, q0, q1, c, [=](C& a0, C& a1, C& a2, C& a3) {
    const auto g0 = O::ld(a0), g1 = O::ld(a1), g2 = O::ld(a2), g3 = O::ld(a3);
    const auto s0 = O::swap(g0), s1 = O::swap(g1), s2 = O::swap(g2), s3 = O::swap(g3);
    // r is the position of a row's first entry (0, 4, 8 or 12), not the row number. The rows use
    // the values loaded above, so the stores below cannot disturb one another.
    auto row = [&](int r) {
      return O::add(O::add(O::add(O::mul(M[r], g0, s0), O::mul(M[r + 1], g1, s1)), O::mul(M[r + 2], g2, s2)),
                    O::mul(M[r + 3], g3, s3));
    };
    O::st(a0, row(0));
    O::st(a1, row(4));
    O::st(a2, row(8));
    O::st(a3, row(12));
  });
}

// q0 is the control and q1 the target: where bit q0 is 1, the two values of bit q1 are exchanged.
// With q0 = 0 and q1 = 1 this swaps amplitudes 1 and 3 and leaves 0 and 2 alone.
template <typename T>
void double_CNOT(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c) {
  using C = std::complex<T>;
  using O = Ops<T>;
  group_walk(s, n, q0, q1, c, [](C&, C& a10, C&, C& a11) {
    const auto x10 = O::ld(a10), x11 = O::ld(a11);
    O::st(a10, x11);
    O::st(a11, x10);
  });
}

// Flips the sign where both bits are 1. The two qubits play equal parts, so their order does not
// matter.
template <typename T>
void double_CZ(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c) {
  using C = std::complex<T>;
  using O = Ops<T>;
  group_walk(s, n, q0, q1, c, [](C&, C&, C&, C& a11) { O::st(a11, O::neg(O::ld(a11))); });
}

// Exchanges the amplitudes in which the two bits differ. Where they are equal, swapping the qubits
// changes nothing, so A00 and A11 are skipped.
template <typename T>
void double_SWAP(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c) {
  using C = std::complex<T>;
  using O = Ops<T>;
  group_walk(s, n, q0, q1, c, [](C&, C& a10, C& a01, C&) {
    const auto x10 = O::ld(a10), x01 = O::ld(a01);
    O::st(a10, x01);
    O::st(a01, x10);
  });
}

// Reads m[15] alone and applies it where both bits are 1, taking the rest of the matrix to be the
// identity. A full 16-entry matrix is still required, and dagger conjugates m[15] in place.
template <typename T>
void double_CP(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c,
               std::vector<cd>& m, bool dagger) {
  require_entries(m, 16);
  if (dagger) m[15] = std::conj(m[15]);
  using C = std::complex<T>;
  using O = Ops<T>;
  const typename O::M m15 = O::prep(narrow<T>(m[15]));
  group_walk(s, n, q0, q1, c, [=](C&, C&, C&, C& a11) {
    const auto x = O::ld(a11);
    O::st(a11, O::mul(m15, x, O::swap(x)));
  });
}

// Applies the lower right 2 x 2 block of m to the pair (A10, A11), that is, where q0 is 1. A10
// goes with row and column 2 and A11 with 3. Entries outside the block are ignored, so they are
// taken to be those of the identity.
template <typename T>
void double_CU(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c,
               std::vector<cd>& m, bool dagger) {
  require_entries(m, 16);
  if (dagger) {
    // m[11] is overwritten before m[14] needs its old value, the same precaution as in
    // single_normal, here on the 2 x 2 block.
    const cd m11 = m[11];
    m[10] = std::conj(m[10]);
    m[11] = std::conj(m[14]);
    m[14] = std::conj(m11);
    m[15] = std::conj(m[15]);
  }
  using C = std::complex<T>;
  using O = Ops<T>;
  const typename O::M m10 = O::prep(narrow<T>(m[10])), m11 = O::prep(narrow<T>(m[11])),
                      m14 = O::prep(narrow<T>(m[14])), m15 = O::prep(narrow<T>(m[15]));
  group_walk(s, n, q0, q1, c, [=](C&, C& a10, C&, C& a11) {
    const auto x10 = O::ld(a10), x11 = O::ld(a11), s10 = O::swap(x10), s11 = O::swap(x11);
    O::st(a10, O::add(O::mul(m10, x10, s10), O::mul(m11, x11, s11)));
    O::st(a11, O::add(O::mul(m14, x10, s10), O::mul(m15, x11, s11)));
  });
}

// Exchanges A10 and A01 with a factor on each: the new A01 is m[6]*A10 and the new A10 is
// m[9]*A01. With both entries i, a state with A10 = 1 ends with A01 = i. A00 and A11 keep their
// values.
template <typename T>
void double_iSWAP(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c,
                  std::vector<cd>& m, bool dagger) {
  require_entries(m, 16);
  // Writes -i outright instead of conjugating what is there, so this is the inverse only when the
  // forward entries are i.
  if (dagger) m[6] = m[9] = cd(0, -1);
  using C = std::complex<T>;
  using O = Ops<T>;
  const typename O::M m6 = O::prep(narrow<T>(m[6])), m9 = O::prep(narrow<T>(m[9]));
  group_walk(s, n, q0, q1, c, [=](C&, C& a10, C& a01, C&) {
    const auto x10 = O::ld(a10), x01 = O::ld(a01);
    O::st(a01, O::mul(m6, x10, O::swap(x10)));
    O::st(a10, O::mul(m9, x01, O::swap(x01)));
  });
}

// Mixes A01 and A10 through the middle 2 x 2 block, with A01 on row 1 and A10 on row 2. With
// 1/sqrt(2) on the diagonal and i/sqrt(2) beside it, A10 = 1 becomes A10 = 0.707 and A01 = 0.707i.
template <typename T>
void double_iSWAP_theta(std::span<std::complex<T>> s, size_t n, size_t q0, size_t q1, C4 c,
                        std::vector<cd>& m, bool dagger) {
  require_entries(m, 16);
  // Conjugates the two off-diagonal entries without exchanging them and leaves m[5] and m[10]
  // alone. That is the adjoint when m[6] equals m[9] and the diagonal entries are real.
  if (dagger) {
    m[6] = std::conj(m[6]);
    m[9] = std::conj(m[9]);
  }
  using C = std::complex<T>;
  using O = Ops<T>;
  const typename O::M m5 = O::prep(narrow<T>(m[5])), m6 = O::prep(narrow<T>(m[6])),
                      m9 = O::prep(narrow<T>(m[9])), m10 = O::prep(narrow<T>(m[10]));
  group_walk(s, n, q0, q1, c, [=](C&, C& a10, C& a01, C&) {
    const auto x10 = O::ld(a10), x01 = O::ld(a01), s10 = O::swap(x10), s01 = O::swap(x01);
    O::st(a01, O::add(O::mul(m5, x01, s01), O::mul(m6, x10, s10)));
    O::st(a10, O::add(O::mul(m9, x01, s01), O::mul(m10, x10, s10)));
  });
}

}  // namespace

template <typename T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, matrix_t& matrix,
                                                bool dagger) {
  double_normal(amplitudes(), m_qubit_num, q0, q1, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, std::vector<size_t>& controls,
                                                matrix_t& matrix, bool dagger) {
  double_normal(amplitudes(), m_qubit_num, q0, q1, &controls, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_CNOT(size_t q0, size_t q1) { double_CNOT(amplitudes(), m_qubit_num, q0, q1, nullptr); }
template <typename T>
void QStateCPU<T>::_CNOT(size_t q0, size_t q1, std::vector<size_t>& controls) {
  double_CNOT(amplitudes(), m_qubit_num, q0, q1, &controls);
}
template <typename T>
void QStateCPU<T>::_CZ(size_t q0, size_t q1) { double_CZ(amplitudes(), m_qubit_num, q0, q1, nullptr); }
template <typename T>
void QStateCPU<T>::_CZ(size_t q0, size_t q1, std::vector<size_t>& controls) {
  double_CZ(amplitudes(), m_qubit_num, q0, q1, &controls);
}
template <typename T>
void QStateCPU<T>::_SWAP(size_t q0, size_t q1) { double_SWAP(amplitudes(), m_qubit_num, q0, q1, nullptr); }
template <typename T>
void QStateCPU<T>::_SWAP(size_t q0, size_t q1, std::vector<size_t>& controls) {
  double_SWAP(amplitudes(), m_qubit_num, q0, q1, &controls);
}
template <typename T>
void QStateCPU<T>::_CP(size_t q0, size_t q1, matrix_t& matrix, bool dagger) {
  double_CP(amplitudes(), m_qubit_num, q0, q1, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_CP(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                       std::vector<size_t>& controls) {
  double_CP(amplitudes(), m_qubit_num, q0, q1, &controls, matrix, dagger);
}
// Runs the same kernel as _CP, so it applies m[15] alone and ignores the other entries.
template <typename T>
void QStateCPU<T>::_CR(size_t q0, size_t q1, matrix_t& matrix, bool dagger) {
  double_CP(amplitudes(), m_qubit_num, q0, q1, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_CR(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                       std::vector<size_t>& controls) {
  double_CP(amplitudes(), m_qubit_num, q0, q1, &controls, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_CU(size_t q0, size_t q1, matrix_t& matrix, bool dagger) {
  double_CU(amplitudes(), m_qubit_num, q0, q1, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_CU(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                       std::vector<size_t>& controls) {
  double_CU(amplitudes(), m_qubit_num, q0, q1, &controls, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_iSWAP(size_t q0, size_t q1, matrix_t& matrix, bool dagger) {
  double_iSWAP(amplitudes(), m_qubit_num, q0, q1, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_iSWAP(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                          std::vector<size_t>& controls) {
  double_iSWAP(amplitudes(), m_qubit_num, q0, q1, &controls, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_iSWAP_theta(size_t q0, size_t q1, matrix_t& matrix, bool dagger) {
  double_iSWAP_theta(amplitudes(), m_qubit_num, q0, q1, nullptr, matrix, dagger);
}
template <typename T>
void QStateCPU<T>::_iSWAP_theta(size_t q0, size_t q1, matrix_t& matrix, bool dagger,
                                std::vector<size_t>& controls) {
  double_iSWAP_theta(amplitudes(), m_qubit_num, q0, q1, &controls, matrix, dagger);
}

// The member templates are defined in this source file, so these two instantiations are what other
// translation units link against. A third precision would need its own Ops specialisation and a
// look at double_normal, whose non-double branch is written for float.
template class QStateCPU<double>;
template class QStateCPU<float>;

}  // namespace Tarvex3
