#pragma once
// Bit masks of a Pauli string on a state: P|k> = (-i)^y_count s(k) |k ^ x> up to the
// string's action, with s(k) = (-1)^popcount(k & z).
#include <bit>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/WalshHadamard.h"
#include "hamiltonian/PauliTerm.h"

namespace Tarvex3 {
namespace pauli_detail {

struct TermMasks {
  uint64_t x = 0;          // qubits with X or Y
  uint64_t z = 0;          // qubits with Z or Y
  unsigned y_count = 0;
  unsigned top = 0;        // highest X/Y qubit
  bool xy_outside = false; // an X or Y factor on a qubit the state lacks: <P> = 0
};

/// Masks of the term's factors on a state of n qubits (n <= 63). Z factors at or beyond
/// n act on |0> and are left out of the masks.
inline TermMasks term_masks(const HamiltonianPauli::PauliTerm& term, size_t n) {
  TermMasks m;
  term.for_each_factor([&](size_t q, HamiltonianPauli::BasePauli p) {
    if (q >= n) {
      m.xy_outside = m.xy_outside || !p.is_Z();
      return;
    }
    const uint64_t bit = uint64_t(1) << q;
    if (p.is_X() || p.is_Y()) {
      m.x |= bit;
      m.top = static_cast<unsigned>(q);
    }
    if (p.is_Z() || p.is_Y()) m.z |= bit;
    if (p.is_Y()) ++m.y_count;
  });
  return m;
}

/// term_masks, refusing (std::out_of_range) a term with a factor, whatever its letter, on a
/// qubit the state lacks: the calls that take a state as given do not widen it, while an
/// expectation over a program reads such a qubit as |0>. `who` names the caller.
inline TermMasks checked_masks(const HamiltonianPauli::PauliTerm& term, size_t n, const char* who) {
  size_t q = 0;
  if (term.key().last_letter(q) && q >= n)
    throw std::out_of_range(std::string(who) + ": the term " + term.paulis_str("", false, false) + "acts on qubit " +
                            std::to_string(q) + ", outside a state of " + std::to_string(n) + " qubits");
  return term_masks(term, n);
}

/// Qubit count of a state of `amplitudes` entries (a power of two, at most 2^63).
inline size_t state_qubit_count(size_t amplitudes, const char* who) {
  const int n = exact_log2(amplitudes);
  if (n < 0)
    throw std::invalid_argument(std::string(who) + ": a state needs 2^n amplitudes, got " +
                                std::to_string(amplitudes));
  return static_cast<size_t>(n);
}

/// i with a 0 bit inserted at position `pos`.
inline uint64_t insert_zero_bit(uint64_t i, unsigned pos) {
  const uint64_t low = (uint64_t(1) << pos) - 1;
  return ((i << 1) & ~((low << 1) | 1)) | (i & low);
}

using ::Tarvex3::walsh_hadamard;

}  // namespace pauli_detail
}  // namespace Tarvex3
