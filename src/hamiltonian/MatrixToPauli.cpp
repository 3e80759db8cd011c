#include "hamiltonian/MatrixToPauli.h"

#include <bit>
#include <cmath>

#include "hamiltonian/PauliOperator.h"

namespace Tarvex3 {

size_t check_pauli_matrix_shape(const Eigen::MatrixXd& matrix, size_t max_qubits, const char* who) {
  const auto rows = matrix.rows();
  // A 1 x 1 matrix has no qubit to expand on, so it is refused like any other wrong shape.
  if (rows != matrix.cols() || rows < 2 || !std::has_single_bit(static_cast<size_t>(rows)))
    throw PauliInputError("The input matrix is not a 2^n-dimensional square matrix!");
  const size_t n = static_cast<size_t>(std::countr_zero(static_cast<size_t>(rows)));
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

// (-1)^(number of bits set in both a and b)
inline int parity_sign(size_t a, size_t b) { return (std::popcount(a & b) & 1) ? -1 : 1; }

// Weights of the diagonal's Z-strings: x[k] = sum_j sign(j, k) a(j, j), j ascending.
std::vector<double> diagonal_weights(const std::vector<double>& entries, size_t rows) {
  std::vector<double> x(rows, 0.0);
  for (size_t k = 0; k < rows; ++k)
    for (size_t j = 0; j < rows; ++j) x[k] += parity_sign(j, k) * entries[j * rows + j];
  return x;
}

}  // namespace

// Streams the expansion of MatrixToPauli straight into an operator: the same terms,
// weights and push order, without keeping 2^(3n-1) terms around.
class MatrixPauliBuilder {
 public:
  MatrixPauliBuilder(PauliOperator& op, size_t n) : m_op(op), m_n(n), m_rows(size_t(1) << n) {}

  void run(const std::vector<double>& entries) {
    walk_pairs(entries, m_rows, [&](size_t d, size_t i, int kind) {
      const double a_di = entries[d * m_rows + i], a_id = entries[i * m_rows + d];
      for (size_t k = 0; k < m_rows; ++k) {
        if (kind == 1) emit(d, i, k, 1.0 * (parity_sign(d, k) * a_di + parity_sign(i, k) * a_id));
        else if (kind == 2) emit(d, i, k, a_di * static_cast<double>(parity_sign(d, k)));
        else emit(i, d, k, a_id * static_cast<double>(parity_sign(i, k)));
      }
    });
    const std::vector<double> x = diagonal_weights(entries, m_rows);
    for (size_t k = 0; k < m_rows; ++k) emit(0, 0, k, 1.0 * x[k]);
  }

 private:
  // Term k of |r><c| times weight v / 2^n.
  void emit(size_t r, size_t c, size_t k, double v) {
    if (!(v != 0.0)) return;
    static const std::complex<double> kPowersOfI[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const size_t diff = r ^ c;
    // On a differing qubit the letter is X, or Y = -i Z X when k chooses the second letter;
    // elsewhere I or Z. The term's own coefficient is i per Z X pair.
    size_t word = 0;
    for (size_t q = 0; q < m_n; ++q) {
      const size_t x = (diff >> q) & 1, z = (k >> q) & 1;
      const size_t code = x ? (z ? 2 : 1) : (z ? 3 : 0);
      word |= code << (2 * q);
    }
    const std::complex<double> coef =
        kPowersOfI[std::popcount(diff & k) & 3] * std::complex<double>(v / static_cast<double>(m_rows), 0);
    m_op.merge(&word, word ? 1 : 0, coef, m_n - 1, [&] {
      HamiltonianPauli::PauliTerm term;
      for (size_t q = m_n; q-- > 0;) {
        const size_t x = (diff >> q) & 1, z = (k >> q) & 1;
        if (x) {
          if (z) term.push_back('Z', q).push_back('X', q);
          else term.push_back('X', q);
        } else {
          term.push_back(z ? 'Z' : 'I', q);
        }
      }
      term.set_coef(coef);
      return term;
    });
  }

  PauliOperator& m_op;
  size_t m_n, m_rows;
};

PauliOperator::PauliOperator(const Eigen::MatrixXd& matrix) {
  const size_t n = check_pauli_matrix_shape(matrix, kMaxMatrixDecompositionQubits, "PauliOperator");
  MatrixPauliBuilder(*this, n).run(std::vector<double>(matrix.data(), matrix.data() + matrix.size()));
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
  const int n = static_cast<int>(std::ceil(std::log2(static_cast<double>(static_cast<int>(rows)))));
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
