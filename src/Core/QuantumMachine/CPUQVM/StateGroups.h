#pragma once
// Internal to the state-vector kernels: how a kernel's amplitude groups are enumerated,
// shared by the portable kernels and their AVX2 variants.
#include <cstddef>
#include <cstdint>

namespace Tarvex3::state_groups {

// The positions fixed by a gate (its targets and its controls, ascending) and the bits
// that must be set in every group base (the controls). `active` is false when no group
// can be active (a control lies on a target).
struct GroupPlan {
  size_t n = 0;
  size_t pos[64];
  int npos = 0;
  uint64_t set = 0;
  bool active = true;
};

// Calls f(base, run) for every stretch of `run` consecutive active group bases starting
// at `base`, in ascending order; run = 2^(lowest fixed position). Internal linkage, so
// each translation unit keeps the copy compiled with its own instruction set.
template <typename F>
static inline void for_each_run(const GroupPlan& plan, F&& f) {
  if (!plan.active) return;
  const size_t low = plan.pos[0];
  const uint64_t run = uint64_t{1} << low;
  const uint64_t outer = uint64_t{1} << (plan.n - static_cast<size_t>(plan.npos) - low);
  for (uint64_t o = 0; o < outer; ++o) {
    uint64_t b = o << (low + 1);  // free bits above the lowest fixed position
    for (int k = 1; k < plan.npos; ++k) {
      const uint64_t below = (uint64_t{1} << plan.pos[k]) - 1;
      b = (b & below) | ((b & ~below) << 1);  // zero bit at the k-th fixed position
    }
    f(b | plan.set, run);
  }
}

// Dense update of K-member groups (member k at base + off[k]): out_r = sum_c M[r][c] g_c,
// the sum over c ascending, for every active group. Vector policy P holds two complex
// numbers per register (P::T the scalar type, interleaved re, im) and supplies prep,
// swap_parts, cmul, add, load, store, load2, store2 and store_lo. Stretches of at least
// two groups put two neighbouring groups in one register; isolated groups (qubit 0 fixed)
// are paired with the next one. `m` is the K x K matrix, row-major, interleaved.
template <typename P, int K>
static inline void apply_dense_groups(typename P::T* a, const GroupPlan& plan,
                                      const uint64_t (&off)[K], const typename P::T* m) {
  using V = typename P::V;
  typename P::M M[K * K];
  for (int i = 0; i < K * K; ++i) M[i] = P::prep(m + 2 * i, m + 2 * i);
  auto rows = [&](const V (&g)[K], V (&out)[K]) {
    V s[K];
    for (int c = 0; c < K; ++c) s[c] = P::swap_parts(g[c]);
    for (int r = 0; r < K; ++r) {
      V acc = P::cmul(M[K * r], g[0], s[0]);
      for (int c = 1; c < K; ++c) acc = P::add(acc, P::cmul(M[K * r + c], g[c], s[c]));
      out[r] = acc;
    }
  };
  if (plan.pos[0] >= 1) {
    for_each_run(plan, [&](uint64_t b, uint64_t run) {
      for (uint64_t j = 0; j < run; j += 2) {
        V g[K], out[K];
        for (int c = 0; c < K; ++c) g[c] = P::load(a + 2 * (b + j + off[c]));
        rows(g, out);
        for (int r = 0; r < K; ++r) P::store(a + 2 * (b + j + off[r]), out[r]);
      }
    });
    return;
  }
  bool pending = false;
  uint64_t first = 0;
  for_each_run(plan, [&](uint64_t b, uint64_t) {
    if (!pending) {
      first = b;
      pending = true;
      return;
    }
    pending = false;
    V g[K], out[K];
    for (int c = 0; c < K; ++c) g[c] = P::load2(a + 2 * (first + off[c]), a + 2 * (b + off[c]));
    rows(g, out);
    for (int r = 0; r < K; ++r) P::store2(a + 2 * (first + off[r]), a + 2 * (b + off[r]), out[r]);
  });
  if (pending) {
    // A lone group: the low halves carry it, the high halves a harmless copy.
    V g[K], out[K];
    for (int c = 0; c < K; ++c) g[c] = P::load2(a + 2 * (first + off[c]), a + 2 * (first + off[c]));
    rows(g, out);
    for (int r = 0; r < K; ++r) P::store_lo(a + 2 * (first + off[r]), out[r]);
  }
}

}  // namespace Tarvex3::state_groups

namespace Tarvex3::state_avx2 {

// AVX2 build of the general two-qubit kernel for double precision (local index bit 0 is
// qubit q0); call only when is_supported_avx2(). `a` is the amplitude vector as
// interleaved (re, im) doubles, `m` the private matrix copy (16 complex entries,
// interleaved, dagger applied). Same rounding as the portable kernel: no fused
// multiply-add.
void double_normal(double* a, const state_groups::GroupPlan& plan, size_t q0, size_t q1,
                   const double* m);

}  // namespace Tarvex3::state_avx2
