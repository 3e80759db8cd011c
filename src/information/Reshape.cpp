#include "information/Reshape.h"

#include <algorithm>
#include <array>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace {
size_t product(const std::vector<size_t>& sizes) {
  size_t p = 1;
  for (size_t s : sizes) {
    if (s != 0 && p > std::numeric_limits<size_t>::max() / s)
      throw std::length_error("Reshape: the product of the dimensions overflows size_t");
    p *= s;
  }
  return p;
}

std::vector<size_t> row_major_strides(const std::vector<size_t>& sizes) {
  std::vector<size_t> strides(sizes.size(), 1);
  for (size_t k = sizes.size(); k-- > 1;) strides[k - 1] = strides[k] * sizes[k];
  return strides;
}

[[noreturn]] void throw_not_n_qubit(const char* where) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> : QuantumChannel " << where << "()\n"
     << "\t<Problem>:Not an n-qubit channel.\n";
  throw std::runtime_error(ss.str());
}

// A 4x4 matrix with two non-zero entries per row, applied along base-4 digits:
// out[k] = coef[k][0] * in[col[k][0]] + coef[k][1] * in[col[k][1]].
struct PauliStep {
  int col[4][2];
  std::complex<double> coef[4][2];
};

constexpr std::complex<double> I1(0, 1);
// Every row of these 4x4 matrices reads the flattened positions {0, 3} (I, Z) or
// {1, 2} (X, Y); only the coefficients differ between the basis and its conjugate,
// adjoint and transpose.
constexpr int kCols[4][2] = {{0, 3}, {1, 2}, {1, 2}, {0, 3}};
PauliStep make_step(std::complex<double> x1, std::complex<double> x2, std::complex<double> y1,
                    std::complex<double> y2) {
  PauliStep s{};
  const std::complex<double> coef[4][2] = {{1, 1}, {x1, x2}, {y1, y2}, {1, -1}};
  for (int k = 0; k < 4; ++k)
    for (int t = 0; t < 2; ++t) {
      s.col[k][t] = kCols[k][t];
      s.coef[k][t] = coef[k][t];
    }
  return s;
}
// Rows I, X, Y, Z over the flattened 2x2 index 2r + c.
const PauliStep kBasis = make_step(1, 1, -I1, I1);
const PauliStep kBasisConj = make_step(1, 1, I1, -I1);
const PauliStep kBasisAdjoint = make_step(1, I1, 1, -I1);
const PauliStep kBasisTranspose = make_step(1, -I1, 1, I1);

// X <- (A ⊗ A ⊗ ... ⊗ A) X, one factor per base-4 digit of the row index. Each digit is
// a pass over the whole matrix, a tenth of a second at 6 qubits: polled by column.
void apply_rows(Eigen::MatrixXcd& x, const PauliStep& a, size_t n) {
  const Eigen::Index d = x.rows();
  for (size_t digit = 0; digit < n; ++digit) {
    const Eigen::Index s = Eigen::Index(1) << (2 * digit);
    for (Eigen::Index c = 0; c < x.cols(); ++c) {
      poll_interrupt();
      std::complex<double>* col = x.col(c).data();
      for (Eigen::Index base = 0; base < d; base += 4 * s)
        for (Eigen::Index t = base; t < base + s; ++t) {
          const std::complex<double> v[4] = {col[t], col[t + s], col[t + 2 * s], col[t + 3 * s]};
          for (int k = 0; k < 4; ++k)
            col[t + k * s] = a.coef[k][0] * v[a.col[k][0]] + a.coef[k][1] * v[a.col[k][1]];
        }
    }
  }
}

// X <- X (A ⊗ ... ⊗ A)^T: whole columns combine, four at a time.
void apply_cols(Eigen::MatrixXcd& x, const PauliStep& a, size_t n) {
  const Eigen::Index d = x.cols();
  Eigen::MatrixXcd group(x.rows(), 4);
  for (size_t digit = 0; digit < n; ++digit) {
    const Eigen::Index s = Eigen::Index(1) << (2 * digit);
    for (Eigen::Index base = 0; base < d; base += 4 * s)
      for (Eigen::Index t = base; t < base + s; ++t) {
        poll_interrupt();
        for (int k = 0; k < 4; ++k) group.col(k) = x.col(t + k * s);
        for (int k = 0; k < 4; ++k)
          x.col(t + k * s) = a.coef[k][0] * group.col(a.col[k][0]) + a.coef[k][1] * group.col(a.col[k][1]);
      }
  }
}

// Position of the flattened index r*2^n + c once the bits of r and c are interleaved
// qubit by qubit (2 r_i + c_i as the base-4 digit of qubit i).
std::vector<Eigen::Index> interleave_permutation(size_t n) {
  const size_t N = size_t(1) << n, D = N * N;
  std::vector<Eigen::Index> perm(D);
  for (size_t j = 0; j < D; ++j) {
    const size_t r = j >> n, c = j & (N - 1);
    size_t p = 0;
    for (size_t b = 0; b < n; ++b) p |= (((r >> b) & 1) << (2 * b + 1)) | (((c >> b) & 1) << (2 * b));
    perm[j] = Eigen::Index(p);
  }
  return perm;
}

size_t checked_dim(size_t n, const char* where) {
  if (n < 1 || n > 15) throw_not_n_qubit(where);  // 4^16 x 4^16 could never be held
  return size_t(1) << (2 * n);
}
}  // namespace

Reshape::Reshape(std::vector<size_t> src_sizes, std::vector<size_t> dst_sizes) {
  init(std::move(src_sizes), std::move(dst_sizes));
}

void Reshape::init(std::vector<size_t> src_sizes, std::vector<size_t> dst_sizes) {
  m_src_sizes.clear();
  m_dst_sizes.clear();
  m_src_strides.clear();
  m_dst_strides.clear();
  if (product(src_sizes) != product(dst_sizes))
    throw std::runtime_error(
        "Warrning: {Position:QuantumInformation > CSquareMatrix > Reshape > init }, {Problem: The input parameters are "
        "incorrect. > src_total must equal dst_total}");
  m_src_strides = row_major_strides(src_sizes);
  m_dst_strides = row_major_strides(dst_sizes);
  m_src_sizes = std::move(src_sizes);
  m_dst_sizes = std::move(dst_sizes);
}

std::vector<size_t> Reshape::get_src_idxs(std::vector<size_t> dst_idxs, bool column_major) const {
  if (dst_idxs.size() != m_dst_sizes.size())
    throw std::runtime_error(
        "Warrning: {Position:QuantumInformation > CSquareMatrix > Reshape >get_src_idxs }, {Problem: The input "
        "parameters are incorrect. > dst_idxs.size() must equal m_dst_sizes.size()}");
  size_t linear = 0;
  if (column_major) {
    size_t stride = 1;
    for (size_t k = 0; k < dst_idxs.size(); ++k) {
      linear += dst_idxs[k] * stride;
      stride *= m_dst_sizes[k];
    }
  } else {
    for (size_t k = 0; k < dst_idxs.size(); ++k) linear += dst_idxs[k] * m_dst_strides[k];
  }
  std::vector<size_t> src(m_src_sizes.size());
  for (size_t k = 0; k < src.size(); ++k) {
    src[k] = linear / m_src_strides[k];
    linear %= m_src_strides[k];
  }
  return src;
}

Reshuffle::Reshuffle(size_t rows, size_t cols, size_t d0, size_t d1, size_t d2, size_t d3)
    : m_reshape_in({rows, cols}, {d0, d1, d2, d3}),
      m_axes{3, 1, 2, 0},
      m_reshape_out({d3, d1, d2, d0}, {d3 * d1, d2 * d0}),
      m_out_rows(d3 * d1),
      m_out_cols(d2 * d0),
      m_rows(rows),
      m_cols(cols),
      m_d{d0, d1, d2, d3} {}

Matrix Reshuffle::operator()(const Matrix& m) const {
  check_matrix_size(m_out_rows, m_out_cols);
  Matrix result;  // kind UNSET
  if (m_out_rows == 0 || m_out_cols == 0) {
    result.set_totals(m_out_rows, m_out_cols);
    return result;
  }
  const size_t d0 = m_d[0], d1 = m_d[1], d2 = m_d[2], d3 = m_d[3];
  Eigen::MatrixXcd out{Eigen::Index(m_out_rows), Eigen::Index(m_out_cols)};
  // Walk M row by row (x3 fastest): the source position p = r*cols + c advances by one.
  // M is addressed through the shape given at construction; beyond its own totals it reads 0.
  const bool inside = m.row_total() >= m_rows && m.col_total() >= m_cols;
  const Eigen::MatrixXcd& src = m.dense();
  std::complex<double>* dst = out.data();
  const size_t ld = m_out_rows;  // column-major destination
  if (inside && m_rows == d0 * d1 && m_cols == d2 * d3 && src.rows() == Eigen::Index(m_rows)) {
    // Row (x0, x1) and column (x2, x3) of M: each run of d1 entries down a column of M
    // lands as a run down a column of the result, so both sides are read and written in
    // storage order rather than one of them a stride apart at every entry.
    for (size_t c = 0; c < m_cols; ++c) {
      poll_interrupt_sparsely();
      const size_t x2 = c / d3, x3 = c % d3;
      const std::complex<double>* column = src.data() + c * m_rows;
      for (size_t x0 = 0; x0 < d0; ++x0)
        std::copy_n(column + x0 * d1, d1, dst + (x2 * d0 + x0) * ld + x3 * d1);
    }
    result.assign_dense(std::move(out));
    return result;
  }
  size_t r = 0, c = 0;
  for (size_t x0 = 0; x0 < d0; ++x0)
    for (size_t x1 = 0; x1 < d1; ++x1) {
      poll_interrupt();  // the whole walk is a tenth of a second for a 6-qubit channel
      for (size_t x2 = 0; x2 < d2; ++x2) {
        std::complex<double>* column = dst + (x2 * d0 + x0) * ld + x1;
        for (size_t x3 = 0; x3 < d3; ++x3) {
          column[x3 * d1] = inside ? src(Eigen::Index(r), Eigen::Index(c)) : m.at(r, c);
          if (++c == m_cols) {
            c = 0;
            ++r;
          }
        }
      }
    }
  result.assign_dense(std::move(out));
  return result;
}

size_t qubit_count_of_dim(size_t d) { return d == 0 ? 0 : static_cast<size_t>(floor_log2(d)); }

Matrix to_pauli(size_t n, const Matrix& m) {
  const size_t D = checked_dim(n, "to_pauli");
  if (m.row_total() != D) throw_not_n_qubit("to_pauli");
  if (m.col_total() != D) throw_matrix_product_error();
  const auto perm = interleave_permutation(n);
  Eigen::MatrixXcd x{Eigen::Index(D), Eigen::Index(D)};
  const Eigen::MatrixXcd& src = m.dense();
  for (size_t l = 0; l < D; ++l) {
    poll_interrupt();  // scattered writes over the whole matrix: a third of a second at 6 qubits
    for (size_t j = 0; j < D; ++j) x(perm[j], perm[l]) = src(Eigen::Index(j), Eigen::Index(l));
  }
  apply_rows(x, kBasis, n);
  apply_cols(x, kBasisConj, n);
  x *= std::complex<double>(1.0 / std::pow(2.0, double(n)), 0);
  Matrix result(0, 0, MatrixKind::UNSET);
  result.assign_dense(std::move(x));
  return result;
}

Matrix from_pauli(size_t n, const Matrix& m) {
  const size_t D = checked_dim(n, "from_pauli");
  if (m.row_total() != D || m.col_total() != D) throw_matrix_product_error();
  Eigen::MatrixXcd z = m.dense();
  apply_rows(z, kBasisAdjoint, n);
  apply_cols(z, kBasisTranspose, n);
  const auto perm = interleave_permutation(n);
  const std::complex<double> scale(1.0 / std::pow(2.0, double(n)), 0);
  Eigen::MatrixXcd q{Eigen::Index(D), Eigen::Index(D)};
  for (size_t l = 0; l < D; ++l) {
    poll_interrupt();
    for (size_t j = 0; j < D; ++j) q(Eigen::Index(j), Eigen::Index(l)) = z(perm[j], perm[l]) * scale;
  }
  Matrix result(0, 0, MatrixKind::UNSET);
  result.assign_dense(std::move(q));
  return result;
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
