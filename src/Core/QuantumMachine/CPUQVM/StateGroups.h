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
  uint64_t fixed = 0;  // OR of 2^pos[k]
  bool active = true;
};

// Active groups are numbered 0 .. group_count - 1 in ascending order of their bases, so a
// range of group numbers is a piece of the work that threads can share.
static inline uint64_t group_count(const GroupPlan& plan) {
  return plan.active ? uint64_t{1} << (plan.n - static_cast<size_t>(plan.npos)) : 0;
}

// Base of group g: g with a zero bit at every fixed position, the controls set.
static inline uint64_t group_base(const GroupPlan& plan, uint64_t g) {
  for (int k = 0; k < plan.npos; ++k) {
    const uint64_t below = (uint64_t{1} << plan.pos[k]) - 1;
    g = (g & below) | ((g & ~below) << 1);
  }
  return g | plan.set;
}

// Calls f(base, len) for every stretch of `len` consecutive bases among groups
// [first, last), in ascending order; a stretch never crosses a multiple of
// 2^(lowest fixed position). Internal linkage, so each translation unit keeps the copy
// compiled with its own instruction set.
template <typename F>
static inline void for_each_run(const GroupPlan& plan, uint64_t first, uint64_t last, F&& f) {
  if (first >= last) return;
  if (plan.pos[0] == 0) {
    // Stretches of one group: adding 1 with the fixed bits set carries across them.
    const uint64_t fixed = plan.fixed, set = plan.set;
    uint64_t b = group_base(plan, first) & ~set;
    for (uint64_t g = first; g < last; ++g) {
      f(b | set, uint64_t{1});
      b = ((b | fixed) + 1) & ~fixed;
    }
    return;
  }
  const uint64_t run = uint64_t{1} << plan.pos[0];
  while (first < last) {
    const uint64_t left = run - (first & (run - 1));
    const uint64_t len = left < last - first ? left : last - first;
    f(group_base(plan, first), len);
    first += len;
  }
}

// Dense update of K-member groups (member k at base + off[k]): out_r = sum_c M[r][c] g_c,
// the sum over c ascending, for every active group. Vector policy P holds two complex
// numbers per register (P::T the scalar type, interleaved re, im) and supplies prep,
// swap_parts, cmul, add, load, store, load2, store2 and store_lo. Stretches of at least
// two groups put two neighbouring groups in one register; isolated groups (qubit 0 fixed)
// are paired with the next one. `m` is the K x K matrix, row-major, interleaved. Only
// groups [first, last) are updated; both must be even (or last the group count), so
// a range split keeps the register pairs together.
template <typename P, int K>
static inline void apply_dense_groups(typename P::T* a, const GroupPlan& shared_plan,
                                      const uint64_t (&shared_off)[K], const typename P::T* m,
                                      uint64_t first, uint64_t last) {
  if (first >= last) return;
  // Own copies: the vector stores may alias anything whose address has left this
  // function, so reading the caller's plan and offsets would mean reloading them per group.
  const GroupPlan plan = shared_plan;
  uint64_t off[K];
  for (int c = 0; c < K; ++c) off[c] = shared_off[c];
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
    for_each_run(plan, first, last, [&](uint64_t b, uint64_t len) {
      for (uint64_t j = 0; j < len; j += 2) {
        V g[K], out[K];
        for (int c = 0; c < K; ++c) g[c] = P::load(a + 2 * (b + j + off[c]));
        rows(g, out);
        for (int r = 0; r < K; ++r) P::store(a + 2 * (b + j + off[r]), out[r]);
      }
    });
    return;
  }
  bool pending = false;
  uint64_t held = 0;
  for_each_run(plan, first, last, [&](uint64_t b, uint64_t) {
    if (!pending) {
      held = b;
      pending = true;
      return;
    }
    pending = false;
    V g[K], out[K];
    for (int c = 0; c < K; ++c) g[c] = P::load2(a + 2 * (held + off[c]), a + 2 * (b + off[c]));
    rows(g, out);
    for (int r = 0; r < K; ++r) P::store2(a + 2 * (held + off[r]), a + 2 * (b + off[r]), out[r]);
  });
  if (pending) {
    // A lone group: the low halves carry it, the high halves a harmless copy.
    V g[K], out[K];
    for (int c = 0; c < K; ++c) g[c] = P::load2(a + 2 * (held + off[c]), a + 2 * (held + off[c]));
    rows(g, out);
    for (int r = 0; r < K; ++r) P::store_lo(a + 2 * (held + off[r]), out[r]);
  }
}

}  // namespace Tarvex3::state_groups

namespace Tarvex3::state_avx2 {

// AVX2 build of the general two-qubit kernel for double precision (local index bit 0 is
// qubit q0); call only when is_supported_avx2(). `a` is the amplitude vector as
// interleaved (re, im) doubles, `m` the private matrix copy (16 complex entries,
// interleaved, dagger applied). Same rounding as the portable kernel: no fused
// multiply-add. Updates groups [first, last) only, with the cuts of apply_dense_groups.
void double_normal(double* a, const state_groups::GroupPlan& plan, size_t q0, size_t q1,
                   const double* m, uint64_t first, uint64_t last);

}  // namespace Tarvex3::state_avx2
