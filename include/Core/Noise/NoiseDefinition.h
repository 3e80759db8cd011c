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

// Inline like the gate-name tables, so static initialisers elsewhere see it built.
// The spellings are part of the system's vocabulary and stay as they are.
inline const std::map<NoiseOperatorKind, std::string> noise_operator_to_name = {
    {NoiseOperatorKind::BITFLIP_KRAUS_OPERATOR, "BITFLIP_KRAUS_OPERATOR"},
    {NoiseOperatorKind::BIT_PHASE_FLIP_OPRATOR, "BIT_PHASE_FLIP_OPRATOR"},
    {NoiseOperatorKind::DAMPING_KRAUS_OPERATOR, "DAMPING_KRAUS_OPERATOR"},
    {NoiseOperatorKind::DECOHERENCE_KRAUS_OPERATOR, "DECOHERENCE_KRAUS_OPERATOR"},
    {NoiseOperatorKind::DEPHASING_KRAUS_OPERATOR, "DEPHASING_KRAUS_OPERATOR"},
    {NoiseOperatorKind::DEPOLARIZING_KRAUS_OPERATOR, "DEPOLARIZING_KRAUS_OPERATOR"},
    {NoiseOperatorKind::PHASE_DAMPING_OPRATOR, "PHASE_DAMPING_OPRATOR"},
};

// Pauli matrices, flat row-major.
inline const NoiseMatrix PAULI_I_MATRIX = {1.0, 0.0, 0.0, 1.0};
inline const NoiseMatrix PAULI_X_MATRIX = {0.0, 1.0, 1.0, 0.0};
inline const NoiseMatrix PAULI_Y_MATRIX = {0.0, std::complex<double>(0.0, -1.0), std::complex<double>(0.0, 1.0), 0.0};
inline const NoiseMatrix PAULI_Z_MATRIX = {1.0, 0.0, 0.0, -1.0};

}  // namespace Tarvex3
