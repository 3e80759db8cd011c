#pragma once
// When projectors left no state. P0, P1, P00 and P11 shorten a state; where they keep
// nothing, rounding still leaves a residue (H T^8 H is the identity only up to it, and a
// P1 after it keeps some 1e-32 of squared norm in double precision, 1e-15 in single).
// Every simulator, reading, expectation value and gradient asks this one test before it
// reads such a state, so they all agree on which states are none.
#include <algorithm>
#include <cstddef>
#include <limits>

namespace Tarvex3 {

/// The largest squared norm that rounding alone leaves of a state of norm 1 after
/// `operations` operations in a precision of machine epsilon `epsilon`. An operation moves
/// each amplitude by a few units of roundoff of the state's norm at most, so what remains
/// of a state that projectors emptied is within (operations * epsilon)^2; anything larger
/// is a state. Count each gate once per target qubit (a pass over fused blocks counts the
/// gates they hold), and at least one operation. In double precision a program of a
/// thousand gates still reads a kept probability of 1e-24 (an amplitude of 1e-12).
inline double no_state_bound(size_t operations, double epsilon) {
  const double residue = static_cast<double>(std::max<size_t>(operations, 1)) * epsilon;
  return residue * residue;
}

/// The bound for amplitudes of type std::complex<T>.
template <typename T>
double no_state_bound(size_t operations) {
  return no_state_bound(operations, static_cast<double>(std::numeric_limits<T>::epsilon()));
}

/// Whether a state of squared norm `squared_norm` is no state: at or below `bound`
/// (no_state_bound), or NaN. Callers refuse it as they refuse a state of norm zero.
inline bool is_no_state(double squared_norm, double bound) { return !(squared_norm > bound); }

}  // namespace Tarvex3
