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

}  // namespace Tarvex3::state_groups

namespace Tarvex3::state_avx2 {

// AVX2 builds of the general one- and two-qubit kernels for double precision; call only
// when is_supported_avx2(). `a` is the amplitude vector as interleaved (re, im) doubles,
// `m` the private matrix copy (4 or 16 complex entries, interleaved, dagger applied).
// Same rounding as the portable kernels: no fused multiply-add.
void single_normal(double* a, const state_groups::GroupPlan& plan, size_t q, const double* m);
void double_normal(double* a, const state_groups::GroupPlan& plan, size_t q0, size_t q1,
                   const double* m);

}  // namespace Tarvex3::state_avx2
