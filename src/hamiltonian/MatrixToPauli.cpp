#include "hamiltonian/MatrixToPauli.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Validation.h"
#include "PauliMasks.h"
#include "hamiltonian/PauliOperator.h"

namespace Tarvex3 {

size_t check_pauli_matrix_shape(const Eigen::MatrixXd& matrix, size_t max_qubits, const char* who) {
  const auto rows = matrix.rows();
  // A 1 x 1 matrix has no qubit to expand on, so it is refused like any other wrong shape.
  const int k = exact_log2(static_cast<size_t>(rows));
  if (rows != matrix.cols() || k < 1) throw PauliInputError("The input matrix is not a 2^n-dimensional square matrix!");
  const size_t n = static_cast<size_t>(k);
  if (n > max_qubits)
    throw std::invalid_argument(std::string(who) + ": a matrix on " + std::to_string(n) +
                                " qubits is above the limit of " + std::to_string(max_qubits) + " qubits");
  return n;
}

namespace {

// Walks the pairs above the diagonal in decomposition order; kind 1: both entries are
// non-zero, 2: only a(d, i), 3: only a(i, d) (NaN counts as non-zero).
template <class OnPair>
void walk_pairs(const std::vector<double>& entries, size_t rows, OnPair&& on_pair) {
  for (size_t d = 0; d + 1 < rows; ++d)
    for (size_t i = d + 1; i < rows; ++i) {
      const bool upper = entries[d * rows + i] != 0.0, lower = entries[i * rows + d] != 0.0;
      if (upper && lower) on_pair(d, i, 1);
      else if (upper) on_pair(d, i, 2);
      else if (lower) on_pair(d, i, 3);
    }
}

// Bit q of v (below 2^32) moved to bit 2q: each step doubles the gaps between groups.
uint64_t spread_bits(uint64_t v) {
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | (v << 2)) & 0x3333333333333333ull;
  return (v | (v << 1)) & 0x5555555555555555ull;
}

}  // namespace

// The operator of a real matrix from one Walsh-Hadamard transform per X/Y pattern.
//
// With a(r, c) the entry paired with |r><c| (the input read transposed, see MatrixToPauli),
// the string with X/Y on the set bits of x and Z/Y on those of k has the coefficient
// i^popcount(x & k) / 2^n * sum_r (-1)^popcount(r & k) a(r, r ^ x). For x != 0 the sum runs
// over the pairs d < d ^ x as sum_d (-1)^popcount(d & k) u_s(d), u_s(d) = a(d, d ^ x) +
// s a(d ^ x, d) with s = (-1)^popcount(x & k): the weight the expansion gives the pair, so
// a string first has a non-zero weight (survives) at the first d where u_s(d) / 2^n is not
// 0, and the strings of one x and one s all survive at the same pair. Terms go into the
// operator in the order in which they first survive in the expansion's walk (pairs by
// row, then column; strings of a pair by ascending k; the diagonal's Z strings last), each
// once with its whole coefficient; strings whose coefficient is exactly 0 are left out.
class MatrixPauliTransform {
 public:
  MatrixPauliTransform(const Eigen::MatrixXd& matrix, size_t n)
      : m_n(n), m_rows(size_t(1) << n), m_entries(matrix.data()) {
    require_allocatable(m_rows * m_rows, sizeof(double), "Pauli weights of the matrix");
    m_weights.resize(m_rows * m_rows);
    m_first.assign(2 * m_rows, kNone);
  }

  void run(PauliOperator& op) {
    transform();
    const std::vector<uint64_t> order = survival_order();
    require_allocatable(order.size(), kPauliTermBytes, "Pauli terms of the matrix");
    std::vector<size_t> words(order.size());
    std::vector<std::complex<double>> coefs(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const uint64_t x = order[i] / m_rows, k = order[i] % m_rows;
      words[i] = static_cast<size_t>(spread_bits(x ^ k) | (spread_bits(k) << 1));
      coefs[i] = coefficient(x, k);
    }
    op.assign_distinct(words, coefs, m_n - 1);
  }

 private:
  static constexpr size_t kNone = ~size_t(0);

  double a(size_t r, size_t c) const { return m_entries[r * m_rows + c]; }

  // m_weights[x * 2^n + k]: the sum for the string (x, k), not yet divided by 2^n;
  // m_first[2x + (s < 0)]: the first pair d of pattern x whose u_s survives.
  void transform() {
    const size_t half = m_rows / 2;
    const double scale = static_cast<double>(m_rows);
    parallel_for(
        m_rows - 1,
        [&](uint64_t begin, uint64_t end) {
          std::vector<double> u[2] = {std::vector<double>(half), std::vector<double>(half)};
          for (uint64_t x = begin + 1; x <= end; ++x) {
            const uint64_t low = (uint64_t{1} << (63 - std::countl_zero(x))) - 1;  // bits below x's highest
            for (uint64_t j = 0; j < half; ++j) {
              const uint64_t d = (j & low) | ((j & ~low) << 1);  // d: bit `highest` clear
              const double upper = a(d, d ^ x), lower = a(d ^ x, d);
              u[0][j] = upper + lower;
              u[1][j] = upper - lower;
              for (int s = 0; s < 2; ++s)
                if (m_first[2 * x + s] == kNone && u[s][j] / scale != 0.0) m_first[2 * x + s] = d;
            }
            pauli_detail::walsh_hadamard(u[0].data(), half);
            pauli_detail::walsh_hadamard(u[1].data(), half);
            double* row = &m_weights[x * m_rows];
            for (uint64_t k = 0; k < m_rows; ++k)
              row[k] = u[std::popcount(x & k) & 1][(k & low) | ((k >> 1) & ~low)];
          }
        },
        1, m_rows);
    for (size_t j = 0; j < m_rows; ++j) m_weights[j] = a(j, j);
    pauli_detail::walsh_hadamard(m_weights.data(), m_rows);
  }

  std::complex<double> coefficient(uint64_t x, uint64_t k) const {
    // The string's own phase as its letter pushes leave it, times the real weight.
    static const std::complex<double> kPowersOfI[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return kPowersOfI[std::popcount(x & k) & 3] *
           std::complex<double>(m_weights[x * m_rows + k] / static_cast<double>(m_rows), 0);
  }

  // The strings with a non-zero coefficient as x * 2^n + k, in first-survival order.
  std::vector<uint64_t> survival_order() const {
    struct Group {
      uint64_t d, x;
      unsigned signs;  // bit 0: s = +1 survives at this pair, bit 1: s = -1
    };
    std::vector<Group> groups;
    for (uint64_t x = 1; x < m_rows; ++x) {
      const size_t plus = m_first[2 * x], minus = m_first[2 * x + 1];
      if (plus != kNone && plus == minus) groups.push_back({plus, x, 3});
      else {
        if (plus != kNone) groups.push_back({plus, x, 1});
        if (minus != kNone) groups.push_back({minus, x, 2});
      }
    }
    std::sort(groups.begin(), groups.end(),
              [](const Group& l, const Group& r) { return l.d != r.d ? l.d < r.d : (l.d ^ l.x) < (r.d ^ r.x); });
    std::vector<uint64_t> order;
    for (const Group& g : groups)
      for (uint64_t k = 0; k < m_rows; ++k)
        if ((g.signs >> (std::popcount(g.x & k) & 1)) & 1u && coefficient(g.x, k) != std::complex<double>(0, 0))
          order.push_back(g.x * m_rows + k);
    for (uint64_t k = 0; k < m_rows; ++k)
      if (coefficient(0, k) != std::complex<double>(0, 0)) order.push_back(k);
    return order;
  }

  size_t m_n, m_rows;
  const double* m_entries;  // a(r, c) at r * 2^n + c: the matrix's own column-major storage
  std::vector<double> m_weights;
  std::vector<size_t> m_first;
};

PauliOperator::PauliOperator(const Eigen::MatrixXd& matrix) {
  const size_t n = check_pauli_matrix_shape(matrix, kMaxMatrixDecompositionQubits, "PauliOperator");
  MatrixPauliTransform(matrix, n).run(*this);
}

namespace HamiltonianPauli {

MatrixToPauli::MatrixToPauli(const Eigen::MatrixXd& matrix) {
  check_pauli_matrix_shape(matrix, kMaxMatrixToPauliQubits, "MatrixToPauli");
  matrixDecompositionNew(matrix);
}

std::vector<int> MatrixToPauli::ASCII2BIN(int value) {
  std::vector<int> bits;
  do {
    bits.push_back(value & 1);
    value >>= 1;
  } while (value > 0);
  return bits;
}

std::pair<std::vector<int>, std::vector<int>> MatrixToPauli::convert2FullBinaryIndex(int width, size_t r, size_t c) {
  auto full = [&](size_t v) {
    std::vector<int> bits = ASCII2BIN(static_cast<int>(v));
    while (static_cast<int>(bits.size()) < width) bits.push_back(0);
    return std::vector<int>(bits.rbegin(), bits.rend());
  };
  return {full(r), full(c)};
}

std::pair<std::vector<PauliTerm>, std::vector<int>> MatrixToPauli::convert2PauliOperator(
    const std::vector<int>& row_bits, const std::vector<int>& col_bits, const std::vector<size_t>& qubits) {
  const size_t L = row_bits.size();
  const size_t count = size_t(1) << L;
  std::vector<PauliTerm> terms(count);
  std::vector<int> signs(count);
  for (size_t k = 0; k < count; ++k) {
    int sign = 1;
    for (size_t v = 0; v < L; ++v) {
      const size_t q = qubits[L - 1 - v];
      const bool same = row_bits[v] == col_bits[v];
      if ((k >> (L - 1 - v)) & 1) {
        if (same) terms[k].push_back('Z', q);
        else terms[k].push_back('Z', q).push_back('X', q);
        if (row_bits[v] == 1) sign = -sign;
      } else {
        terms[k].push_back(same ? 'I' : 'X', q);
      }
    }
    signs[k] = sign;
  }
  return {std::move(terms), std::move(signs)};
}

std::vector<int> MatrixToPauli::convert2Coefficient(const std::vector<int>& row_bits, const std::vector<int>&) {
  const size_t L = row_bits.size();
  std::vector<int> signs(size_t(1) << L, 1);
  for (size_t k = 0; k < signs.size(); ++k)
    for (size_t v = 0; v < L; ++v)
      if (((k >> (L - 1 - v)) & 1) && row_bits[v] == 1) signs[k] = -signs[k];
  return signs;
}

void MatrixToPauli::append(const std::vector<double>& weights, double factor, const std::vector<PauliTerm>& terms) {
  const double scale = static_cast<double>(weights.size());
  for (size_t k = 0; k < weights.size(); ++k) {
    const double v = factor * weights[k];
    if (v != 0.0) {
      m_coefficients.push_back(v / scale);
      m_terms.push_back(terms[k]);
    }
  }
}

void MatrixToPauli::add2CirAndCoeII(std::vector<double>& entries, const std::vector<size_t>& qubits) {
  const int n = static_cast<int>(qubits.size());
  const size_t rows = size_t(1) << n;
  auto [rb, cb] = convert2FullBinaryIndex(n, 0, 0);
  auto [terms, signs0] = convert2PauliOperator(rb, cb, qubits);
  std::vector<std::vector<int>> signs{signs0};
  for (size_t j = 1; j < rows; ++j) {
    auto [jr, jc] = convert2FullBinaryIndex(n, j, j);
    signs.push_back(convert2Coefficient(jr, jc));
  }
  std::vector<double> x(rows, 0.0);
  for (size_t k = 0; k < rows; ++k)
    for (size_t j = 0; j < rows; ++j) x[k] += signs[j][k] * entries[j * rows + j];
  append(x, 1.0, terms);
}

void MatrixToPauli::add2CirAndCoeIJ(std::vector<double>& entries, int r, int c, const std::vector<size_t>& qubits) {
  const int n = static_cast<int>(qubits.size());
  const size_t rows = size_t(1) << n;
  auto [rb, cb] = convert2FullBinaryIndex(n, static_cast<size_t>(r), static_cast<size_t>(c));
  auto [terms, s1] = convert2PauliOperator(rb, cb, qubits);
  const std::vector<int> s2 = convert2Coefficient(cb, rb);
  const double a_rc = entries[static_cast<size_t>(r) * rows + static_cast<size_t>(c)];
  const double a_cr = entries[static_cast<size_t>(c) * rows + static_cast<size_t>(r)];
  std::vector<double> w(rows);
  for (size_t k = 0; k < rows; ++k) w[k] = s1[k] * a_rc + s2[k] * a_cr;
  append(w, 1.0, terms);
}

void MatrixToPauli::add2CirAndCoeIorJ(std::vector<double>& entries, int r, int c, const std::vector<size_t>& qubits) {
  const int n = static_cast<int>(qubits.size());
  const size_t rows = size_t(1) << n;
  auto [rb, cb] = convert2FullBinaryIndex(n, static_cast<size_t>(r), static_cast<size_t>(c));
  auto [terms, s] = convert2PauliOperator(rb, cb, qubits);
  append(std::vector<double>(s.begin(), s.end()), entries[static_cast<size_t>(r) * rows + static_cast<size_t>(c)],
         terms);
}

std::vector<double> MatrixToPauli::mat2array_d(const Eigen::MatrixXd& matrix) {
  return std::vector<double>(matrix.data(), matrix.data() + matrix.size());
}

void MatrixToPauli::matrixDecompositionSub(std::vector<double>& entries, int r, int c, unsigned short kind, int,
                                           const std::vector<size_t>& qubits) {
  if (kind == 1) add2CirAndCoeIJ(entries, r, c, qubits);
  else if (kind == 2) add2CirAndCoeIorJ(entries, r, c, qubits);
  else if (kind == 3) add2CirAndCoeIorJ(entries, c, r, qubits);
}

void MatrixToPauli::matrixDecompositionNew(const Eigen::MatrixXd& matrix) {
  std::vector<double> entries = mat2array_d(matrix);
  const size_t rows = static_cast<size_t>(matrix.rows());
  const int n = static_cast<int>(ceil_log2(rows));
  std::vector<size_t> qubits;
  for (int q = 0; q < n; ++q) qubits.push_back(static_cast<size_t>(q));
  if (rows >= 2)
    walk_pairs(entries, rows, [&](size_t d, size_t i, int kind) {
      matrixDecompositionSub(entries, static_cast<int>(d), static_cast<int>(i), static_cast<unsigned short>(kind), 0,
                             qubits);
    });
  add2CirAndCoeII(entries, qubits);
}

}  // namespace HamiltonianPauli
}  // namespace Tarvex3
