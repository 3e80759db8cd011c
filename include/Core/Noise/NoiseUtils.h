#pragma once
// Products of flat matrices and of whole Kraus lists, the simplification of Kraus
// lists, and small checks. Every comparison uses the tolerance 2^-23, applied to
// absolute values and, for complex numbers, to real and imaginary parts separately.
#include <Eigen/Dense>
#include <string>
#include <vector>

#include "Core/Noise/NoiseDefinition.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3::NoiseUtils {

inline constexpr double kTolerance = 0x1p-23;

using RowMajorMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/// A flat square matrix, stored row by row, seen as a matrix; its side is the integer
/// square root of its size.
Eigen::Map<const RowMajorMatrix> as_matrix(const NoiseMatrix& m);

/// Throws "The sum of probabilities is not equal to 1" unless |1 - sum| <= 2^-23.
void assert_probs_equal_to_one(const std::vector<double>& probs);
bool matrix_equal(const NoiseMatrix& a, const NoiseMatrix& b);
/// Sorts ascending and removes repeats, in place.
void unique_vector(std::vector<size_t>& qubits);

/// Drops zero operators and merges operators that are positive real multiples of one
/// another (K, cK -> sqrt(1 + c^2) K); the channel stays the same. Always true.
bool optimize_karus_matrices(KarusMatrices& matrices);

/// Key x + y with probability p_x * p_y for every pair of keys.
PauliOps tensor_map(const PauliOps& a, const PauliOps& b);
/// Kronecker product a (x) b; a's index is the high part of the result's index.
NoiseMatrix tensor(const NoiseMatrix& a, const NoiseMatrix& b);
/// a_i (x) b_j for every i (outer) and j (inner), simplified; 2x2 matrices only.
KarusMatrices get_tensor_matrices(const KarusMatrices& a, const KarusMatrices& b);
/// 2 for 4x4 matrices, 1 otherwise; throws for an empty list or mixed sizes.
size_t get_karus_error_qubit_num(const KarusMatrices& matrices);
std::vector<double> get_tensor_probs(const std::vector<double>& a, const std::vector<double>& b);
/// A_i B_j for every i (outer) and j (inner), simplified; an empty side yields the other.
KarusMatrices get_compose_karus_matrices(const KarusMatrices& a, const KarusMatrices& b);

/// RX, RY, RZ and CP.
bool is_rotation_gate(GateType type);

/// Matrix product A B (on a state, B acts first). Both must be square of one size.
NoiseMatrix operator*(const NoiseMatrix& a, const NoiseMatrix& b);

}  // namespace Tarvex3::NoiseUtils
