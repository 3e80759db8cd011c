// Quantum-information matrices, index transforms and the Pauli basis.
#include <gtest/gtest.h>

#include "qinfo_test_util.h"

#include <random>

#include "information/Matrix.h"
#include "information/Reshape.h"

using namespace Tarvex3::QuantumInformation;
using qinfo_test::message_of;
using cd = std::complex<double>;

namespace {
// The column count is taken from the first row, and the empty check keeps rows[0] from being read
// when there is none: an empty list asks for 0 x 0.
Matrix from_rows(const Matrix::NestedRows& rows) { return Matrix(rows, rows.size(), rows.empty() ? 0 : rows[0].size()); }


// The seed fixes the entries within one build. The two draws for an entry are function arguments,
// whose order C++ leaves open, so compare against values computed from the matrix, not pinned
// numbers.
Eigen::MatrixXcd random_matrix(Eigen::Index r, Eigen::Index c, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  Eigen::MatrixXcd m(r, c);
  for (Eigen::Index i = 0; i < r; ++i)
    for (Eigen::Index j = 0; j < c; ++j) m(i, j) = cd(nd(gen), nd(gen));
  return m;
}

// Compared in full, so the space before the first line break counts. The Pauli transforms are
// expected to give this same text when a size fails at the matrix product.
const std::string kProductError =
    "Error.\n\t<Code Pos> MatrixInterface matrix_multply_on_left\n\t<Request> col_total() == other.row_total() "
    "\n\t<Problem>Here,col_total() != other.row_total()\n";
const std::string kNotNQubit = "\nError: \t<Code Pos> : QuantumChannel to_pauli()\n\t<Problem>:Not an n-qubit channel.\n";
}  // namespace

TEST(QIMatrix, DefaultAndEmptyShapes) {
  Matrix m;
  EXPECT_EQ(m.row_total(), 0u);
  EXPECT_EQ(m.col_total(), 0u);
  EXPECT_EQ(m.kind(), MatrixKind::UNSET);
  // Reading outside the shape gives 0 instead of throwing; several later checks depend on that.
  EXPECT_EQ(m.at(5, 7), cd(0));
  EXPECT_EQ(m.L2(), cd(0));
  Matrix e(Eigen::MatrixXcd(0, 3));
  // With no rows, no entry contradicts the identity pattern, so a 0 x 3 matrix built from Eigen is
  // IDENTITY, while the default-constructed one stays UNSET.
  EXPECT_EQ(e.kind(), MatrixKind::IDENTITY);
  EXPECT_EQ(e.col_total(), 3u);
  EXPECT_EQ(e.L2(), cd(0));
  EXPECT_TRUE(m.is_hermitian());
}

TEST(QIMatrix, KindFromEigen) {
  // The two deviations bracket the identity tolerance: 1e-13 on the diagonal still counts as
  // identity, 1e-11 does not.
  Eigen::MatrixXcd near(2, 2), off(2, 2), wide = Eigen::MatrixXcd::Zero(2, 3);
  near << 1, 0, 0, 1.0 + 1e-13;
  off << 1, 0, 0, 1.0 + 1e-11;
  wide(0, 0) = wide(1, 1) = 1;
  EXPECT_EQ(Matrix(Eigen::MatrixXcd::Identity(2, 2)).kind(), MatrixKind::IDENTITY);
  EXPECT_EQ(Matrix(near).kind(), MatrixKind::IDENTITY);
  EXPECT_EQ(Matrix(off).kind(), MatrixKind::SQUARE);
  // IDENTITY does not imply square: ones on the main diagonal and zeros elsewhere are enough, even
  // for 2 x 3.
  EXPECT_EQ(Matrix(wide).kind(), MatrixKind::IDENTITY);
  wide(0, 2) = 0.5;
  EXPECT_EQ(Matrix(wide).kind(), MatrixKind::GENERAL);
}

TEST(QIMatrix, TransposesAndVectorKinds) {
  Matrix row = from_rows({{1, 2, cd(3, 1)}}).to_row_vector();
  ASSERT_EQ(row.kind(), MatrixKind::ROW_VECTOR);
  const Matrix t = row.transpose();
  // transpose drops the vector kind and does not conjugate (3+i stays 3+i), whereas
  // hermitian_conjugate turns a column into a ROW_VECTOR and conjugates, -3i becoming 3i.
  EXPECT_EQ(t.kind(), MatrixKind::UNSET);
  EXPECT_EQ(t.row_total(), 3u);
  EXPECT_EQ(t.at(2, 0), cd(3, 1));

  const Matrix col = from_rows({{cd(1, 1)}, {2}, {cd(0, -3)}}).to_col_vector();
  const Matrix h = col.hermitian_conjugate();
  EXPECT_EQ(h.kind(), MatrixKind::ROW_VECTOR);
  EXPECT_EQ(h.at(0, 2), cd(0, 3));
  EXPECT_FALSE(col.is_hermitian());
  // The 1 x 1 value 1 equals its own conjugate, yet a column vector is still reported as not
  // Hermitian: here the kind decides, not the entries.
  EXPECT_FALSE(from_rows({{1}}).to_col_vector().is_hermitian());
  // A matrix is flattened column by column: the first column 1, 3 comes before the second, 2, 4.
  EXPECT_EQ(from_rows({{1, 2}, {3, 4}}).to_col_vector().dense(), (Eigen::VectorXcd(4) << 1, 3, 2, 4).finished());
}

TEST(QIMatrix, NormsProductsAndKronecker) {
  EXPECT_EQ(from_rows({{3}, {4}}).to_col_vector().L2(), cd(5));
  // For a matrix that is not a vector, L2 is not the root of the summed squares, which would be
  // sqrt(8), about 2.83; 2.0 is the largest singular value.
  EXPECT_NEAR(Matrix((Eigen::MatrixXcd(2, 2) << 0, 2, 2, 0).finished()).L2().real(), 2.0, 1e-14);

  const Matrix a = from_rows({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(message_of([&] { a.matrix_multply_on_left(a); }), kProductError);
  // The object is the left factor and the argument the right one: the second row of a gives 4*1 +
  // 5*0 + 6*1 = 10.
  const Matrix p = a.matrix_multply_on_left(from_rows({{1}, {0}, {1}}));
  EXPECT_EQ(p.kind(), MatrixKind::UNSET);
  EXPECT_EQ(p.at(1, 0), cd(10));

  const Matrix k = from_rows({{1}, {2}}).tensor_product(from_rows({{3, 4}}));
  EXPECT_EQ(k.dense(), (Eigen::MatrixXcd(2, 2) << 3, 4, 6, 8).finished());
  EXPECT_EQ(k.kind(), MatrixKind::UNSET);
}

TEST(QIMatrix, EqualityToleranceOnEachPart) {
  struct Case {
    cd delta;
    bool equal;
  };
  // The tolerance applies to the real and imaginary parts separately and is strict: a difference
  // of exactly 1e-4 is unequal. The changed entry starts at 0, so the difference is the delta
  // itself, with no rounding at the boundary.
  for (const Case& c : {Case{{5e-5, 0}, true}, Case{{0, 5e-5}, true}, Case{{1e-4, 0}, false}, Case{{0, 1e-4}, false},
                        Case{{2e-4, 0}, false}, Case{{0, -2e-4}, false}}) {
    Matrix a = from_rows({{0, 1}, {1, 0}});
    Matrix b = a;
    b.set_element(0, 0, c.delta);
    EXPECT_EQ(a == b, c.equal) << c.delta;
  }
}

// Equality is by value: the same totals and every element within the tolerance, whatever
// kind the operations that made the two matrices gave them.
TEST(QIMatrix, EqualityIgnoresTheKind) {
  const Matrix square((Eigen::MatrixXcd(2, 2) << 1, 2, 3, 4).finished());
  const Matrix identity(Eigen::MatrixXcd::Identity(2, 2));
  const Matrix row = from_rows({{1, 2, 3}}).to_row_vector();
  struct Case {
    const char* what;
    Matrix a, b;
    bool equal;
  };
  // In the padded case the extra column holds zeros, just what an out-of-range read of the 2 x 2
  // matrix returns, so only a comparison of the totals can tell the two apart.
  const Case cases[] = {
      {"SQUARE and GENERAL", square, from_rows({{1, 2}, {3, 4}}), true},
      {"SQUARE and UNSET", square, square.transpose().transpose(), true},
      {"IDENTITY and UNSET", identity, identity.transpose(), true},
      {"ROW_VECTOR and GENERAL", row, from_rows({{1, 2, 3}}), true},
      {"COLUMN_VECTOR and UNSET", row.hermitian_conjugate(), from_rows({{1, 2, 3}}).transpose(), true},
      {"a transpose that differs", square, square.transpose(), false},
      {"1 x 3 and 3 x 1", row, from_rows({{1}, {2}, {3}}), false},
      {"2 x 2 and 2 x 3, padded with 0", square, from_rows({{1, 2, 0}, {3, 4, 0}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(QIMatrix, AddOverOwnShapeAndStoresOnlyInside) {
  Matrix small = from_rows({{1, 1}, {1, 1}});
  small.add(from_rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(small.row_total(), 2u);
  // Only the top left 2 x 2 block of the argument is added, 1+1, 1+2, 1+4 and 1+5; the target does
  // not grow.
  EXPECT_EQ(small.dense(), (Eigen::MatrixXcd(2, 2) << 2, 3, 5, 6).finished());
  small.set_element(7, 7, 3.0);
  EXPECT_EQ(small.at(7, 7), cd(0));
}

TEST(QIMatrix, EigenSolverAscendingModulus) {
  const auto solver = Matrix((Eigen::MatrixXcd(3, 3) << 3, 0, 0, 0, -1, 0, 0, 0, 2).finished()).get_eigen_solver();
  EXPECT_NEAR(solver.eigenvalues()(0).real(), -1, 1e-12);
  EXPECT_NEAR(solver.eigenvalues()(2).real(), 3, 1e-12);
  // |+><+| on six qubits: 63 equal eigenvalues, where a complex Schur iteration stalled.
  const Eigen::VectorXcd plus = Eigen::VectorXcd::Constant(64, 1.0 / 8);
  const auto pure = Matrix(Eigen::MatrixXcd(plus * plus.adjoint())).get_eigen_solver();
  // The projector has rank one, so 63 eigenvalues are 0 and the single 1 sorts last, at index 63.
  EXPECT_NEAR(std::abs(pure.eigenvalues()(63) - 1.0), 0, 1e-12);
  // An eigenvector is fixed only up to a phase, so the modulus of the overlap is compared, not the
  // vector.
  EXPECT_NEAR(std::abs(pure.eigenvectors().col(63).dot(plus)), 1, 1e-12);
}

TEST(QIReshape, IndexTranslation) {
  const Reshape r({2, 3}, {3, 2});
  // With false the destination is flattened row by row: (1, 1) in 3 x 2 is position 1*2 + 1 = 3,
  // which in 2 x 3 is row 1, column 0.
  EXPECT_EQ(r.get_src_idxs({1, 1}, false), (std::vector<size_t>{1, 0}));
  // With true the first destination index runs fastest, giving 1 + 3*1 = 4, but the source is
  // still split row by row: 4 = 1*3 + 1.
  EXPECT_EQ(r.get_src_idxs({1, 1}, true), (std::vector<size_t>{1, 1}));
  const Reshape fold({4}, {2, 2});
  for (size_t i = 0; i < 2; ++i)
    for (size_t j = 0; j < 2; ++j) EXPECT_EQ(fold.get_src_idxs({i, j}, true)[0], i + 2 * j);
  EXPECT_EQ(message_of([] { Reshape({2, 3}, {4}); }),
            "Warrning: {Position:QuantumInformation > CSquareMatrix > Reshape > init }, {Problem: The input parameters "
            "are incorrect. > src_total must equal dst_total}");
  // The totals agree, 6 = 1*2*3, so construction succeeds and the error comes from passing two
  // indices for three destination sizes.
  EXPECT_EQ(message_of([] { Reshape({6}, {1, 2, 3}).get_src_idxs({0, 1}, false); }),
            "Warrning: {Position:QuantumInformation > CSquareMatrix > Reshape >get_src_idxs }, {Problem: The input "
            "parameters are incorrect. > dst_idxs.size() must equal m_dst_sizes.size()}");
}

TEST(QIReshape, ReshuffleSwapsOuterIndices) {
  Eigen::MatrixXcd m(4, 4);
  for (int i = 0; i < 16; ++i) m(i / 4, i % 4) = i + 1;
  const Matrix out = Reshuffle(4, 4, 2, 2, 2, 2)(Matrix(m));
  // Split each index into two base-2 digits: the first row digit trades places with the last
  // column digit. Output (10, 00) therefore reads input (00, 01).
  EXPECT_EQ(out.at(2, 0), m(0, 1));
  EXPECT_EQ(out.at(0, 1), m(2, 0));
  EXPECT_EQ(out.at(1, 0), m(1, 0));
  EXPECT_EQ(out.at(3, 3), m(3, 3));
  EXPECT_EQ(out.kind(), MatrixKind::UNSET);
  EXPECT_THROW(Reshuffle(4, 4, 2, 2, 2, 3), std::runtime_error);

  const size_t a = 2, b = 3;
  const Matrix start(random_matrix(a * a, b * b, 7));
  // Swapping the same two digits twice restores the input, provided the second call gets the
  // factors in their new order b, a, b, a. The shapes go 4 x 9, 6 x 6, 4 x 9, and unequal a and b
  // expose mixed-up factors.
  const Matrix back = Reshuffle(a * b, a * b, b, a, b, a)(Reshuffle(a * a, b * b, a, a, b, b)(start));
  EXPECT_TRUE(back.dense().isApprox(start.dense()));
}

namespace {
// The Pauli change of basis by its definition: row k is the Pauli string of k
// flattened row by row, the first factor the most significant base-4 digit.
Eigen::MatrixXcd pauli_basis(size_t n) {
  const cd i(0, 1);
  const Eigen::Matrix2cd p[4] = {(Eigen::Matrix2cd() << 1, 0, 0, 1).finished(),
                                 (Eigen::Matrix2cd() << 0, 1, 1, 0).finished(),
                                 (Eigen::Matrix2cd() << 0, -i, i, 0).finished(),
                                 (Eigen::Matrix2cd() << 1, 0, 0, -1).finished()};
  const Eigen::Index N = Eigen::Index(1) << n, D = N * N;
  Eigen::MatrixXcd b(D, D);
  for (Eigen::Index k = 0; k < D; ++k)
    for (Eigen::Index r = 0; r < N; ++r)
      for (Eigen::Index c = 0; c < N; ++c) {
        cd v = 1;
        for (size_t q = 0; q < n; ++q) {
          const size_t shift = n - 1 - q;
          v *= p[(k >> (2 * shift)) & 3]((r >> shift) & 1, (c >> shift) & 1);
        }
        b(k, r * N + c) = v;
      }
  return b;
}

// Eigen stores this type column by column, so this stacks columns, while pauli_basis flattens
// rows. A basis row times a stacked K thus gives the trace of the Pauli string times K, without
// conjugation.
Eigen::VectorXcd stacked(const Eigen::MatrixXcd& k) { return Eigen::Map<const Eigen::VectorXcd>(k.data(), k.size()); }
}  // namespace

TEST(QIPauli, AgreesWithTheDefinitionAndInverts) {
  for (size_t n : {1, 2, 3}) {
    const Eigen::Index D = Eigen::Index(1) << (2 * n);
    const Eigen::MatrixXcd m = random_matrix(D, D, unsigned(n));
    const Eigen::MatrixXcd b = pauli_basis(n);
    // The rows of b are orthogonal with squared length 2^n, so b b† = 2^n I. Dividing by 2^n in
    // each direction makes the two transforms exact inverses.
    const Eigen::MatrixXcd expected = b * m * b.adjoint() / double(1 << n);
    const Matrix chi = to_pauli(n, Matrix(m));
    EXPECT_TRUE(chi.dense().isApprox(expected, 1e-12)) << n;
    EXPECT_EQ(chi.kind(), MatrixKind::UNSET);
    EXPECT_TRUE(from_pauli(n, Matrix(expected)).dense().isApprox(b.adjoint() * expected * b / double(1 << n), 1e-12));
    EXPECT_TRUE(from_pauli(n, chi).dense().isApprox(m, 1e-12)) << n;
  }
}

TEST(QIPauli, SingleEntryTable) {
  const cd i(0, 1);
  const Eigen::Matrix2cd I = Eigen::Matrix2cd::Identity(), X = (Eigen::Matrix2cd() << 0, 1, 1, 0).finished(),
                         Y = (Eigen::Matrix2cd() << 0, -i, i, 0).finished();
  const Eigen::Matrix4cd I2 = Eigen::Matrix4cd::Identity();
  Eigen::MatrixXcd XI(4, 4), IX(4, 4), XII(8, 8);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      XI(r, c) = X(r / 2, c / 2) * I(r % 2, c % 2);
      IX(r, c) = I(r / 2, c / 2) * X(r % 2, c % 2);
    }
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) XII(r, c) = X(r / 4, c / 4) * I2(r % 4, c % 4);
  struct Case {
    size_t n;
    Eigen::MatrixXcd m;
    Eigen::Index row, col;
    double value;
  };
  // Each value is the product of two traces over 2^n: for X and Y on one qubit 2*2/2 = 2, on two
  // qubits 4*4/4 = 4, on three 8*8/8 = 8. Row and column are the base-4 numbers of the strings, so
  // XI is 4, IX is 1 and XII is 16.
  const Case cases[] = {
      {1, stacked(I) * stacked(I).adjoint(), 0, 0, 2},
      {1, stacked(X) * stacked(Y).adjoint(), 1, 2, 2},
      {2, stacked(XI) * stacked(XI).adjoint(), 4, 4, 4},
      {2, stacked(IX) * stacked(IX).adjoint(), 1, 1, 4},
      {3, stacked(XII) * stacked(XII).adjoint(), 16, 16, 8},
  };
  for (const Case& c : cases) {
    Eigen::MatrixXcd expected = Eigen::MatrixXcd::Zero(c.m.rows(), c.m.cols());
    expected(c.row, c.col) = c.value;
    EXPECT_TRUE(to_pauli(c.n, Matrix(c.m)).dense().isApprox(expected, 1e-12)) << c.n << " " << c.row;
  }
}

TEST(QIPauli, RefusesWrongSizesBeforeAllocating) {
  EXPECT_EQ(message_of([] { to_pauli(2, Matrix(4, 4, MatrixKind::UNSET)); }), kNotNQubit);
  // The 4 rows fit one qubit and only the 8 columns do not, so the refusal comes from the matrix
  // product and carries its text.
  EXPECT_EQ(message_of([] { to_pauli(1, Matrix(4, 8, MatrixKind::UNSET)); }), kProductError);
  EXPECT_EQ(message_of([] { from_pauli(2, Matrix(4, 4, MatrixKind::UNSET)); }), kProductError);
  // A 1 x 1 matrix would match 4^0 = 1, yet zero qubits are refused in both directions.
  EXPECT_EQ(message_of([] { to_pauli(0, Matrix(1, 1, MatrixKind::UNSET)); }), kNotNQubit);
  EXPECT_NE(message_of([] { from_pauli(0, Matrix(1, 1, MatrixKind::UNSET)); }).find("Not an n-qubit channel."),
            std::string::npos);
  // A channel of a 2 x 1024 operator would need a 4^10-square basis: refused by size.
  EXPECT_EQ(message_of([] { to_pauli(10, Matrix(2048, 2048, MatrixKind::UNSET)); }), kNotNQubit);
  // 4^64 does not fit in 64 bits; a size wrapped to 0 would match the empty matrix, so the qubit
  // count itself has to be refused.
  EXPECT_EQ(message_of([] { to_pauli(64, Matrix()); }), kNotNQubit);
  EXPECT_EQ(qubit_count_of_dim(0), 0u);
  EXPECT_EQ(qubit_count_of_dim(8), 3u);
  // The result is rounded down, so 8 and 9 both give 3: it does not prove that a dimension is a
  // power of two.
  EXPECT_EQ(qubit_count_of_dim(9), 3u);
}

TEST(QIMatrix, HugeShapesAreRefusedNotAllocated) {
  // The element count 2^80 overflows a 64-bit size_t, so a wrapped product must not pass as a
  // small request.
  EXPECT_THROW(Matrix(size_t(1) << 40, size_t(1) << 40, MatrixKind::UNSET), std::bad_alloc);
  const Matrix big(size_t(1) << 20, 1, MatrixKind::COLUMN_VECTOR);
  // Here the count, 2^40, does fit in size_t, but at 16 bytes an entry the result would need 16
  // TiB.
  EXPECT_THROW(big.tensor_product(big.transpose()), std::bad_alloc);
}
