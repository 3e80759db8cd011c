/*
 * Does the matrix and probability arithmetic for lists of Kraus operators, each held as a flat
 * vector and viewed as a square matrix through Eigen maps. Tensoring or composing two lists forms
 * the pairwise products, then runs them through one reduction that drops zero operators and merges
 * those equal up to a positive factor. No state is kept between calls.
 */
#include "Core/Utilities/Error.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Utilities/Arithmetic.h"

#include <unsupported/Eigen/KroneckerProduct>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Tarvex3::NoiseUtils {

namespace {

Eigen::Map<RowMajorMatrix> as_matrix(NoiseMatrix& m, size_t d) {
  return {m.data(), static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d)};
}

bool near(const std::complex<double>& a, const std::complex<double>& b) {
  return std::abs(a.real() - b.real()) <= kTolerance && std::abs(a.imag() - b.imag()) <= kTolerance;
}

bool is_zero(const NoiseMatrix& m) {
  return std::all_of(m.begin(), m.end(), [](const std::complex<double>& z) { return near(z, 0.0); });
}

}  // namespace

// The map borrows m's storage, so it must not outlive m or a resize of it.
Eigen::Map<const RowMajorMatrix> as_matrix(const NoiseMatrix& m) {
  const auto d = static_cast<Eigen::Index>(isqrt(m.size()));
  return {m.data(), d, d};
}

void assert_probs_equal_to_one(const std::vector<double>& probs) {
  double sum = 0.0;
  for (double p : probs) sum += p;
  // The negated <= also refuses a NaN sum, which a plain > would let through.
  if (!(std::abs(1.0 - sum) <= kTolerance)) throw ArgumentError("The sum of probabilities is not equal to 1");
}

bool matrix_equal(const NoiseMatrix& a, const NoiseMatrix& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!near(a[i], b[i])) return false;
  return true;
}

void unique_vector(std::vector<size_t>& qubits) {
  std::sort(qubits.begin(), qubits.end());
  qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
}

bool optimize_karus_matrices(KarusMatrices& matrices) {
  // all_of holds for an empty matrix, so those go too. With finite entries, each operator left has
  // a nonzero largest entry to divide by.
  std::erase_if(matrices, is_zero);

  // Normalise each operator by its largest entry (first one wins ties), keeping the
  // entry's phase, so that positive multiples become equal.
  std::vector<double> scales;
  scales.reserve(matrices.size());
  for (auto& m : matrices) {
    size_t best = 0;
    for (size_t i = 1; i < m.size(); ++i)
      if (std::norm(m[i]) > std::norm(m[best])) best = i;
    const double s = std::abs(m[best]);
    for (auto& z : m) z /= s;
    scales.push_back(s);
  }

  // Merge equal normalised operators: s_i K and s_j K make sqrt(s_i^2 + s_j^2) K.
  if (matrices.size() > 1) {
    for (size_t i = 0; i < matrices.size(); ++i) {
      for (size_t j = i + 1; j < matrices.size();) {
        // Squares add because an operator acts on both sides of the density matrix: 0.6 X and 0.8
        // X both normalise to X and merge with scale sqrt(0.36 + 0.64) = 1.
        if (matrix_equal(matrices[i], matrices[j])) {
          scales[i] = std::sqrt(scales[i] * scales[i] + scales[j] * scales[j]);
          // The next operator slides into position j, so j stays put after an erase; scales must
          // shrink in step to keep the indices paired.
          matrices.erase(matrices.begin() + static_cast<std::ptrdiff_t>(j));
          scales.erase(scales.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
          ++j;
        }
      }
    }
  }

  // Gives each operator its weight back, merged ones with their combined scale.
  for (size_t i = 0; i < matrices.size(); ++i)
    for (auto& z : matrices[i]) z *= scales[i];
  return true;
}

PauliOps tensor_map(const PauliOps& a, const PauliOps& b) {
  PauliOps out;
  // Keys join with a's part first: X at 0.1 and Z at 0.2 give XZ at 0.02.
  for (const auto& [x, px] : a)
    for (const auto& [y, py] : b) out[x + y] = px * py;
  return out;
}

NoiseMatrix tensor(const NoiseMatrix& a, const NoiseMatrix& b) {
  if (a.empty() || b.empty()) return {};
  // Dimensions multiply: two matrices of 4 entries give d = 2 * 2 = 4, so 16 entries.
  const size_t d = isqrt(a.size()) * isqrt(b.size());
  NoiseMatrix out(d * d);
  as_matrix(out, d) = Eigen::kroneckerProduct(as_matrix(a), as_matrix(b));
  return out;
}

KarusMatrices get_tensor_matrices(const KarusMatrices& a, const KarusMatrices& b) {
  for (const auto* list : {&a, &b})
    for (const auto& m : *list)
      if (m.size() != 4) throw ArgumentError("karus matrices size error");
  KarusMatrices out;
  out.reserve(a.size() * b.size());
  for (const auto& x : a)
    for (const auto& y : b) out.push_back(tensor(x, y));
  optimize_karus_matrices(out);
  return out;
}

size_t get_karus_error_qubit_num(const KarusMatrices& matrices) {
  if (matrices.empty()) throw ArgumentError("karus matrices is empty");
  const size_t entries = matrices.front().size();
  for (const auto& m : matrices)
    if (m.size() != entries) throw ArgumentError("matrices param error");
  return entries == 16 ? 2 : 1;
}

std::vector<double> get_tensor_probs(const std::vector<double>& a, const std::vector<double>& b) {
  assert_probs_equal_to_one(a);
  assert_probs_equal_to_one(b);
  if (a.size() != b.size()) throw ArgumentError("probs size error");
  std::vector<double> out;
  out.reserve(a.size() * b.size());
  // Entry i * b.size() + j is a[i] * b[j]: {0.9, 0.1} and {0.8, 0.2} give {0.72, 0.18, 0.08,
  // 0.02}.
  for (double p : a)
    for (double q : b) out.push_back(p * q);
  return out;
}

NoiseMatrix operator*(const NoiseMatrix& a, const NoiseMatrix& b) {
  const size_t d = isqrt(a.size());
  if (a.size() != b.size() || d * d != a.size())
    throw ArgumentError("matrix product needs two square matrices of one size");
  NoiseMatrix out(a.size());
  // noalias skips Eigen's temporary, which is sound because out is new storage that neither
  // operand shares.
  as_matrix(out, d).noalias() = as_matrix(a) * as_matrix(b);
  return out;
}

// An empty list counts as no error, so the other list comes back as it is, without reduction. In
// each product x * y, b's operator acts on the state first.
KarusMatrices get_compose_karus_matrices(const KarusMatrices& a, const KarusMatrices& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  KarusMatrices out;
  out.reserve(a.size() * b.size());
  for (const auto& x : a)
    for (const auto& y : b) out.push_back(x * y);
  optimize_karus_matrices(out);
  return out;
}

bool is_rotation_gate(GateType type) {
  return type == GateType::RX || type == GateType::RY || type == GateType::RZ || type == GateType::CP;
}

}  // namespace Tarvex3::NoiseUtils
