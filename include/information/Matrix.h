#pragma once
// The complex matrix under every quantum-information object: states, unitaries and
// channel representations. Elements live in a dense column-major block of exactly
// row_total x col_total entries; reads beyond the totals give 0 and writes beyond them
// are dropped, so an operation never sees anything outside its operand's shape.
#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <vector>

namespace Tarvex3 {
struct Archive;
namespace QuantumInformation {

/// Shape tag set by the operation that produced a matrix; never re-derived from the data.
enum class MatrixKind : int {
  ROW_VECTOR = 0,
  COLUMN_VECTOR = 1,
  SQUARE = 2,
  GENERAL = 3,
  IDENTITY = 4,  // identity, or a matrix with a zero dimension
  UNSET = 5,
};

/// Two numbers agree when their real parts and their imaginary parts each differ by
/// strictly less than 1e-4 (a NaN never agrees).
inline constexpr double kAgreeTolerance = 1e-4;
inline bool agree(const std::complex<double>& a, const std::complex<double>& b) {
  return std::abs(a.real() - b.real()) < kAgreeTolerance && std::abs(a.imag() - b.imag()) < kAgreeTolerance;
}

/// The eigenvalues of a square matrix with its right eigenvectors (column j belongs to
/// eigenvalue j, of norm 1).
struct EigenDecomposition {
  Eigen::VectorXcd values;
  Eigen::MatrixXcd vectors;
  const Eigen::VectorXcd& eigenvalues() const { return values; }
  const Eigen::MatrixXcd& eigenvectors() const { return vectors; }
};

/// The eigen-decomposition of any square matrix by LAPACK's general solver, which holds
/// on repeated and clustered eigenvalues (Eigen's complex Schur iteration stalls on some
/// of them, |+><+| on six qubits among others); eigenvalues in ascending modulus, ties
/// in the solver's order; no eigenvectors without `vectors`. Throws the eigen-solver error
/// when it does not converge or an entry is not finite.
EigenDecomposition general_eigen(const Eigen::MatrixXcd& a, bool vectors = true);

class Matrix {
 public:
  using value_type = std::complex<double>;
  using NestedRows = std::vector<std::vector<value_type>>;

  /// 0 x 0, kind UNSET.
  Matrix();
  /// Every element copied; kind IDENTITY (isIdentity at 1e-12, or a zero dimension),
  /// else SQUARE or GENERAL.
  explicit Matrix(const Eigen::MatrixXcd& m);
  /// Kind GENERAL; rows[i][j] for every element present, the rest 0. Elements outside
  /// the totals are dropped.
  Matrix(const NestedRows& rows, size_t row_total, size_t col_total);
  /// All-zero matrix of the given shape and kind.
  Matrix(size_t row_total, size_t col_total, MatrixKind kind);
  /// Copies of large matrices (states of many qubits) map their pages ahead and copy on
  /// the library's threads.
  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  Matrix(Matrix&&) noexcept = default;
  Matrix& operator=(Matrix&&) noexcept = default;
  /// Gives the memory of a large matrix to the next one of its size (keep_dense_storage).
  ~Matrix();

  size_t row_total() const { return static_cast<size_t>(m_data.rows()); }
  size_t col_total() const { return static_cast<size_t>(m_data.cols()); }
  /// col_total for a ROW_VECTOR, row_total otherwise.
  size_t dim() const { return m_kind == MatrixKind::ROW_VECTOR ? col_total() : row_total(); }
  MatrixKind kind() const { return m_kind; }
  void set_kind(MatrixKind kind) { m_kind = kind; }
  /// Changes the declared shape, keeping the elements of the overlap; new ones are 0.
  void set_totals(size_t row_total, size_t col_total);

  value_type at(size_t row, size_t col) const {
    return row < row_total() && col < col_total() ? m_data(Eigen::Index(row), Eigen::Index(col)) : value_type(0);
  }
  /// Element (idx, 0): the amplitude read of a column vector.
  value_type at(size_t idx) const { return at(idx, 0); }
  void set_element(size_t row, size_t col, const value_type& value) {
    if (row < row_total() && col < col_total()) m_data(Eigen::Index(row), Eigen::Index(col)) = value;
  }
  /// (idx, 0) of a COLUMN_VECTOR, (0, idx) of a ROW_VECTOR; nothing for other kinds.
  void set_vector_element(size_t idx, const value_type& value);
  NestedRows to_nested_vector() const;

  Matrix transpose() const;
  Matrix hermitian_conjugate() const;
  Matrix conjugate() const;
  Matrix to_row_vector() const;
  Matrix to_col_vector() const;
  Matrix scaled(const value_type& s) const;
  /// this · other; refuses mismatched inner dimensions.
  Matrix matrix_multply_on_left(const Matrix& other) const;
  /// this ⊗ other, this giving the more significant index.
  Matrix tensor_product(const Matrix& other) const;

  /// Adds other over this matrix's own shape; other's elements outside it are ignored.
  Matrix& add(const Matrix& other);
  Matrix& scale(const value_type& s);

  bool is_hermitian() const;
  /// Euclidean norm of a vector kind, largest singular value otherwise; 0 when empty.
  value_type L2() const;
  /// Same totals and every element within agree(), whatever the kinds.
  bool operator==(const Matrix& other) const;
  /// Eigenvalues in ascending modulus with their normalised eigenvectors.
  EigenDecomposition get_eigen_solver() const;

  /// The dense form: row_total x col_total (its shape is the totals).
  const Eigen::MatrixXcd& dense() const { return m_data; }
  Eigen::MatrixXcd& dense() { return m_data; }
  /// Replaces the elements and the shape at once; the kind is kept.
  void assign_dense(Eigen::MatrixXcd data);

  /// The matrix acting as gate_matrix on the qubits `self` (first = most significant)
  /// and as the identity on the other qubits of `target`, indexed in `target` order.
  static Matrix convert(const Matrix& gate_matrix, const std::vector<size_t>& self,
                        const std::vector<size_t>& target);

 protected:
  friend struct ::Tarvex3::Archive;
  Matrix stacked(bool as_row) const;

  Eigen::MatrixXcd m_data;
  MatrixKind m_kind = MatrixKind::UNSET;
};

/// A Matrix that states and unitaries use; nothing checks that it is square.
class SquareMatrix : public Matrix {
 public:
  using Matrix::Matrix;
  SquareMatrix() = default;
  explicit SquareMatrix(const Matrix& m) : Matrix(m) {}
};

/// Refuses shapes whose element count overflows or cannot reasonably be held
/// (std::bad_alloc), before anything is allocated.
void check_matrix_size(size_t rows, size_t cols);

/// Memory of large dense matrices, kept between them: `to` takes the shape rows x cols on
/// memory that a matrix of that many elements left (keep_dense_storage), or on fresh
/// memory (mapped ahead when large). Its elements are unspecified.
void take_dense_storage(Eigen::MatrixXcd& to, Eigen::Index rows, Eigen::Index cols);
/// Takes `from`'s memory for the next take_dense_storage of its size, leaving it empty.
void keep_dense_storage(Eigen::MatrixXcd& from) noexcept;
/// `to` becomes the rows x cols elements at `from` (column-major), copied on the library's
/// threads into its own memory when it has that shape, else into take_dense_storage's.
void copy_dense_storage(const Matrix::value_type* from, Eigen::Index rows, Eigen::Index cols, Eigen::MatrixXcd& to);

/// The refusal of a product whose inner dimensions differ.
[[noreturn]] void throw_matrix_product_error();
/// The refusal of an eigen-decomposition that did not converge.
[[noreturn]] void throw_eigen_solver_error();

}  // namespace QuantumInformation
}  // namespace Tarvex3
