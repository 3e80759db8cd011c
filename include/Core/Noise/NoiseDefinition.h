#pragma once
// Shared vocabulary of the noise code.
//
// Matrix layout: a Kraus (or gate) matrix is stored flat, d x d entries in row-major
// order, entry (r, c) at index r * d + c, d = 2^k for k qubits: the order in which the
// state kernels read gate matrices.
#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvex3 {

using NoiseMatrix = std::vector<std::complex<double>>;
using KarusMatrices = std::vector<NoiseMatrix>;
/// Pauli string ("X", "IZ", ...) -> probability; letter i acts on the i-th listed qubit.
using PauliOps = std::unordered_map<std::string, double>;

/// Form of a quantum error.
enum class NoiseOpType : int32_t {
  KARUS_MATRICES = 1,
  PAULI_OPS = 2,
};

enum class NoiseOperatorKind : int32_t {
  BITFLIP_KRAUS_OPERATOR = 0,
  BIT_PHASE_FLIP_OPRATOR = 1,
  DAMPING_KRAUS_OPERATOR = 2,
  DECOHERENCE_KRAUS_OPERATOR = 3,
  DEPHASING_KRAUS_OPERATOR = 4,
  DEPOLARIZING_KRAUS_OPERATOR = 5,
  PHASE_DAMPING_OPRATOR = 6,
};

// Defined once in the core, like the gate-name tables. The spellings are part of the
// system's vocabulary and stay as they are.
extern const std::map<NoiseOperatorKind, std::string> noise_operator_to_name;

// Pauli matrices, flat row-major.
extern const NoiseMatrix PAULI_I_MATRIX;
extern const NoiseMatrix PAULI_X_MATRIX;
extern const NoiseMatrix PAULI_Y_MATRIX;
extern const NoiseMatrix PAULI_Z_MATRIX;

}  // namespace Tarvex3
