#include "information/Matrix.h"

#include "Core/Utilities/Error.h"
#include "Lapack.h"
#include "Core/Utilities/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unsupported/Eigen/KroneckerProduct>

namespace Tarvex3 {
namespace QuantumInformation {

namespace {
// 2^28 complex entries are 4 GiB, a 14-qubit operator: several such matrices live at once
// in a product or conversion, and beyond that the machine would only run out of memory.
constexpr size_t kMaxMatrixEntries = size_t(1) << 28;

MatrixKind kind_of(const Eigen::MatrixXcd& m) {
  if (m.rows() < 1 || m.cols() < 1) return MatrixKind::IDENTITY;
  if (m.isIdentity(1e-12)) return MatrixKind::IDENTITY;
  return m.rows() == m.cols() ? MatrixKind::SQUARE : MatrixKind::GENERAL;
}
}  // namespace

void check_matrix_size(size_t rows, size_t cols) {
  if (rows != 0 && cols > kMaxMatrixEntries / rows)
    throw MemoryLimitError("Matrix: a " + std::to_string(rows) + " x " + std::to_string(cols) +
                           " matrix cannot be held (at most 2^28 entries)");
}

void throw_matrix_product_error() {
  std::ostringstream ss;
  ss << "Error.\n\t<Code Pos> MatrixInterface matrix_multply_on_left\n\t<Request> col_total() == other.row_total() "
        "\n\t<Problem>Here,col_total() != other.row_total()\n";
  throw std::runtime_error(ss.str());
}

Matrix::Matrix() = default;

Matrix::Matrix(const Eigen::MatrixXcd& m) : m_data(m), m_kind(kind_of(m)) {}

Matrix::Matrix(const NestedRows& rows, size_t row_total, size_t col_total) : m_kind(MatrixKind::GENERAL) {
  check_matrix_size(row_total, col_total);
  m_data = Eigen::MatrixXcd::Zero(Eigen::Index(row_total), Eigen::Index(col_total));
  for (size_t i = 0; i < rows.size() && i < row_total; ++i)
    for (size_t j = 0; j < rows[i].size() && j < col_total; ++j) m_data(Eigen::Index(i), Eigen::Index(j)) = rows[i][j];
}

Matrix::Matrix(size_t row_total, size_t col_total, MatrixKind kind) : m_kind(kind) {
  check_matrix_size(row_total, col_total);
  m_data = Eigen::MatrixXcd::Zero(Eigen::Index(row_total), Eigen::Index(col_total));
}

void Matrix::set_totals(size_t rows, size_t cols) {
  if (rows == row_total() && cols == col_total()) return;
  check_matrix_size(rows, cols);
  Eigen::MatrixXcd next = Eigen::MatrixXcd::Zero(Eigen::Index(rows), Eigen::Index(cols));
  const Eigen::Index r = std::min<Eigen::Index>(Eigen::Index(rows), m_data.rows());
  const Eigen::Index c = std::min<Eigen::Index>(Eigen::Index(cols), m_data.cols());
  next.topLeftCorner(r, c) = m_data.topLeftCorner(r, c);
  m_data.swap(next);
}

void Matrix::assign_dense(Eigen::MatrixXcd data) { m_data.swap(data); }

void Matrix::set_vector_element(size_t idx, const value_type& value) {
  if (m_kind == MatrixKind::COLUMN_VECTOR)
    set_element(idx, 0, value);
  else if (m_kind == MatrixKind::ROW_VECTOR)
    set_element(0, idx, value);
}

Matrix::NestedRows Matrix::to_nested_vector() const {
  NestedRows rows(row_total(), std::vector<value_type>(col_total()));
  for (size_t i = 0; i < row_total(); ++i)
    for (size_t j = 0; j < col_total(); ++j) rows[i][j] = m_data(Eigen::Index(i), Eigen::Index(j));
  return rows;
}

Matrix Matrix::transpose() const {
  Matrix r;
  r.m_data = m_data.transpose();
  r.m_kind = MatrixKind::UNSET;
  return r;
}

Matrix Matrix::hermitian_conjugate() const {
  Matrix r;
  r.m_data = m_data.adjoint();
  r.m_kind = m_kind == MatrixKind::ROW_VECTOR      ? MatrixKind::COLUMN_VECTOR
             : m_kind == MatrixKind::COLUMN_VECTOR ? MatrixKind::ROW_VECTOR
                                                   : m_kind;
  return r;
}

Matrix Matrix::conjugate() const {
  Matrix r;
  r.m_data = m_data.conjugate();
  r.m_kind = MatrixKind::UNSET;
  return r;
}

Matrix Matrix::stacked(bool as_row) const {
  const size_t n = row_total() * col_total();
  Matrix r = as_row ? Matrix(1, n, MatrixKind::ROW_VECTOR) : Matrix(n, 1, MatrixKind::COLUMN_VECTOR);
  // Element (i, j) goes to position j*dim()+i; for every kind but ROW_VECTOR that is
  // plain column stacking, which the column-major block already is.
  if (m_kind != MatrixKind::ROW_VECTOR) {
    std::copy(m_data.data(), m_data.data() + n, r.m_data.data());
  } else {
    const size_t d = dim();
    for (size_t j = 0; j < col_total(); ++j)
      for (size_t i = 0; i < row_total(); ++i) {
        const size_t pos = j * d + i;
        as_row ? r.set_element(0, pos, at(i, j)) : r.set_element(pos, 0, at(i, j));
      }
  }
  return r;
}

Matrix Matrix::to_row_vector() const { return stacked(true); }

Matrix Matrix::to_col_vector() const { return stacked(false); }

Matrix Matrix::scaled(const value_type& s) const {
  Matrix r(*this);
  r.scale(s);
  return r;
}

Matrix Matrix::matrix_multply_on_left(const Matrix& other) const {
  if (col_total() != other.row_total()) throw_matrix_product_error();
  check_matrix_size(row_total(), other.col_total());
  Matrix r;
  r.m_data.noalias() = m_data * other.m_data;
  r.m_kind = MatrixKind::UNSET;
  return r;
}

Matrix Matrix::tensor_product(const Matrix& other) const {
  const size_t ra = row_total(), ca = col_total(), rb = other.row_total(), cb = other.col_total();
  if ((ra != 0 && rb > std::numeric_limits<size_t>::max() / ra) ||
      (ca != 0 && cb > std::numeric_limits<size_t>::max() / ca))
    throw MemoryLimitError("Matrix: the Kronecker product's shape overflows size_t");
  Matrix r(ra * rb, ca * cb, MatrixKind::UNSET);
  r.m_data = Eigen::kroneckerProduct(m_data, other.m_data);
  return r;
}

Matrix& Matrix::add(const Matrix& other) {
  const Eigen::Index r = std::min(m_data.rows(), other.m_data.rows());
  const Eigen::Index c = std::min(m_data.cols(), other.m_data.cols());
  m_data.topLeftCorner(r, c) += other.m_data.topLeftCorner(r, c);
  return *this;
}

Matrix& Matrix::scale(const value_type& s) {
  m_data *= s;
  return *this;
}

bool Matrix::is_hermitian() const {
  // The conjugate transpose of a vector has the other vector kind, and a non-square
  // matrix changes shape: neither can equal its own conjugate transpose.
  if (m_kind == MatrixKind::ROW_VECTOR || m_kind == MatrixKind::COLUMN_VECTOR) return false;
  if (row_total() != col_total()) return false;
  for (Eigen::Index j = 0; j < m_data.cols(); ++j)
    for (Eigen::Index i = 0; i < m_data.rows(); ++i)
      if (!agree(m_data(i, j), std::conj(m_data(j, i)))) return false;
  return true;
}

Matrix::value_type Matrix::L2() const {
  if (m_data.size() == 0) return 0;
  if (m_kind == MatrixKind::COLUMN_VECTOR) return m_data.col(0).norm();
  if (m_kind == MatrixKind::ROW_VECTOR) return m_data.row(0).norm();
  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(m_data, Eigen::ComputeThinU | Eigen::ComputeThinV);
  return svd.singularValues().size() ? svd.singularValues()(0) : 0.0;
}

bool Matrix::operator==(const Matrix& other) const {
  // By value: the kind is a tag that each operation sets (a transpose of a transpose is
  // UNSET), so two equal matrices may carry different ones.
  if (row_total() != other.row_total() || col_total() != other.col_total()) return false;
  for (Eigen::Index i = 0; i < m_data.rows(); ++i)
    for (Eigen::Index j = 0; j < m_data.cols(); ++j)
      if (!agree(m_data(i, j), other.m_data(i, j))) return false;
  return true;
}

void throw_eigen_solver_error() {
  std::ostringstream ss;
  ss << "Error: \t<Code Pos> : MatrixInterface Matrix::get_eigen_solver()\n\t<Problem>:Eigen::ComplexEigenSolver<"
        "Eigen::MatrixXcd> failed solving and preparing eigen val and eigen vector .\n";
  throw std::runtime_error(ss.str());
}

namespace {
// Below this many elements a plain copy is quicker than mapping pages and starting threads.
constexpr Eigen::Index kLargeCopy = Eigen::Index(1) << 16;

void copy_dense(const Eigen::MatrixXcd& from, Eigen::MatrixXcd& to) {
  if (from.size() < kLargeCopy) to = from;
  else copy_dense_storage(from.data(), from.rows(), from.cols(), to);
}
}  // namespace

void copy_dense_storage(const Matrix::value_type* from, Eigen::Index rows, Eigen::Index cols, Eigen::MatrixXcd& to) {
  if (to.rows() != rows || to.cols() != cols) take_dense_storage(to, rows, cols);
  Matrix::value_type* out = to.data();
  parallel_for(uint64_t(rows * cols), [&](uint64_t first, uint64_t last) { std::copy(from + first, from + last, out + first); });
}

Matrix::Matrix(const Matrix& other) : m_kind(other.m_kind) { copy_dense(other.m_data, m_data); }

Matrix::~Matrix() { keep_dense_storage(m_data); }

namespace {
// Mapping fresh memory costs more than the work on it from a megabyte up (the system
// clears every page, and gives it back as the matrix goes): a state evolved on one thread
// spent a third of its time there. The memory of the last two matrices of 1 to 64 MB (states
// of 16 to 22 qubits, density matrices of 8 to 11) is kept for the next of their size.
constexpr Eigen::Index kKeptMinElements = kLargeCopy, kKeptMaxElements = Eigen::Index(1) << 22;
constexpr size_t kKeptBuffers = 2;
std::mutex g_kept_mutex;
std::array<Eigen::MatrixXcd, kKeptBuffers> g_kept;  // the newest first

bool keepable(Eigen::Index elements) { return elements >= kKeptMinElements && elements <= kKeptMaxElements; }
}  // namespace

void take_dense_storage(Eigen::MatrixXcd& to, Eigen::Index rows, Eigen::Index cols) {
  const Eigen::Index elements = rows * cols;
  if (to.size() == elements) {
    to.resize(rows, cols);  // its own memory serves
    return;
  }
  keep_dense_storage(to);
  Eigen::MatrixXcd().swap(to);  // memory too small or too large to keep goes here
  if (keepable(elements)) {
    const std::lock_guard<std::mutex> lock(g_kept_mutex);
    for (Eigen::MatrixXcd& kept : g_kept)
      if (kept.size() == elements) {
        to.swap(kept);
        to.resize(rows, cols);  // the same element count: the memory stays
        return;
      }
  }
  to.resize(rows, cols);
  if (elements >= kLargeCopy) map_pages_ahead(to.data(), size_t(to.size()) * sizeof(Matrix::value_type));
}

void keep_dense_storage(Eigen::MatrixXcd& from) noexcept {
  if (!keepable(from.size())) return;
  Eigen::MatrixXcd oldest;
  {
    const std::lock_guard<std::mutex> lock(g_kept_mutex);
    oldest.swap(g_kept.back());
    for (size_t i = kKeptBuffers - 1; i > 0; --i) g_kept[i].swap(g_kept[i - 1]);
    g_kept.front().swap(from);
  }
  // `oldest` is given back to the system here, outside the lock.
}

Matrix& Matrix::operator=(const Matrix& other) {
  if (this != &other) {
    copy_dense(other.m_data, m_data);
    m_kind = other.m_kind;
  }
  return *this;
}

EigenDecomposition general_eigen(const Eigen::MatrixXcd& a, bool vectors) {
  const Eigen::Index n = a.rows();
  EigenDecomposition out;
  if (n == 0) return out;
  if (a.cols() != n || !a.allFinite()) throw_eigen_solver_error();
  const SerialBlas serial_blas;
  Eigen::MatrixXcd work_a = a;
  Eigen::VectorXcd w(n);
  const char* job = vectors ? "V" : "N";
  Eigen::MatrixXcd vr(vectors ? n : 1, vectors ? n : 1);
  std::vector<double> rwork(size_t(2 * n));
  const blas_int dim = blas_int(n), one = 1, query = -1;
  blas_int info = 0;
  blas_complex size_needed;
  const blas_int ldvr = blas_int(vr.rows());
  zgeev_("N", job, &dim, work_a.data(), &dim, w.data(), nullptr, &one, vr.data(), &ldvr, &size_needed, &query,
         rwork.data(), &info, 1, 1);
  const blas_int lwork = std::max<blas_int>(blas_int(size_needed.real()), 2 * dim);
  std::vector<blas_complex> work(static_cast<size_t>(lwork));
  zgeev_("N", job, &dim, work_a.data(), &dim, w.data(), nullptr, &one, vr.data(), &ldvr, work.data(), &lwork,
         rwork.data(), &info, 1, 1);
  if (info != 0) throw_eigen_solver_error();
  std::vector<Eigen::Index> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), Eigen::Index(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](Eigen::Index i, Eigen::Index j) { return std::abs(w(i)) < std::abs(w(j)); });
  out.values.resize(n);
  if (vectors) out.vectors.resize(n, n);
  for (Eigen::Index k = 0; k < n; ++k) {
    out.values(k) = w(order[size_t(k)]);
    if (vectors) out.vectors.col(k) = vr.col(order[size_t(k)]);
  }
  return out;
}

EigenDecomposition Matrix::get_eigen_solver() const { return general_eigen(m_data); }

Matrix Matrix::convert(const Matrix& gate_matrix, const std::vector<size_t>& self, const std::vector<size_t>& target) {
  auto refuse = [](const char* which) {
    std::ostringstream ss;
    ss << "Error: " << "\t<Code Pos> : MatrixInterface Matrix::convert\n"
       << "\t<Requirement>: The input param " << which << " shouldn't be 0.\n"
       << "\t<Problem>: Here, it's 0.\n";
    throw std::runtime_error(ss.str());
  };
  if (self.empty()) refuse("self");
  if (target.empty()) refuse("target");
  if (target.size() > 15) check_matrix_size(size_t(1) << 31, size_t(1) << 31);  // refuses with its message
  const size_t n = target.size();
  const size_t extra = n > self.size() ? n - self.size() : 0;
  const Matrix extended =
      extra ? gate_matrix.tensor_product(Matrix(Eigen::MatrixXcd::Identity(Eigen::Index(1) << extra,
                                                                           Eigen::Index(1) << extra)))
            : gate_matrix;

  // Digit position (0 = most significant of E's index) of each target qubit: the
  // qubits of `self` first, then the rest of `target` in target order.
  const std::set<size_t> in_self(self.begin(), self.end());
  std::vector<size_t> order(self);
  for (size_t q : target)
    if (!in_self.count(q)) order.push_back(q);
  std::map<size_t, size_t> position_in_target;
  for (size_t k = 0; k < n; ++k) position_in_target.emplace(target[k], k);
  // shift[k]: where bit (n-1-k) of a target-ordered index lands in E's index.
  std::vector<int> source_bit(order.size(), -1);
  for (size_t o = 0; o < order.size(); ++o) {
    const auto it = position_in_target.find(order[o]);
    if (it != position_in_target.end()) source_bit[o] = int(n - 1 - it->second);
  }
  auto remap = [&](size_t i) {
    size_t r = 0;
    for (size_t o = 0; o < order.size(); ++o) {
      const size_t bit = source_bit[o] < 0 ? 0 : (i >> source_bit[o]) & 1;
      r = (r << 1) | bit;
    }
    return r;
  };
  const size_t dim = size_t(1) << n;
  std::vector<size_t> map_index(dim);
  for (size_t i = 0; i < dim; ++i) map_index[i] = remap(i);
  Matrix result(dim, dim, MatrixKind::UNSET);
  for (size_t j = 0; j < dim; ++j)
    for (size_t i = 0; i < dim; ++i) result.m_data(Eigen::Index(i), Eigen::Index(j)) = extended.at(map_index[i], map_index[j]);
  return result;
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
