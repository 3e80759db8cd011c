// Isometry synthesis (both schemes) and its input checks.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Core/Core.h"
#include "Transpiler/IsometryDecomposition.h"
#include "gate_matrices.h"
#include "random_unitary.h"

using namespace Tarvex3;
using Eigen::MatrixXcd;

namespace {

// max |U[:, i] - e^{i phi} M[:, i]| over the columns, one phase for all of them.
double column_distance(const MatrixXcd& U, const MatrixXcd& M) {
  // Eigen's dot conjugates its left operand, so for M = e^{i phi} U the overlap is e^{i phi} times
  // a positive number.
  const std::complex<double> overlap = U.col(0).dot(M.col(0));
  // Only the direction of the overlap is kept: the factor has modulus 1, so a column of the wrong
  // length still counts as an error.
  const std::complex<double> phase = overlap / std::abs(overlap);
  // The phase comes from column 0 alone, so a relative phase between columns shows up as distance.
  // U may be wider than M; its extra columns are ignored.
  return (U.leftCols(M.cols()) * phase - M).cwiseAbs().maxCoeff();
}

// n and m are exponents: n = 3, m = 1 gives an 8x2 matrix. Leading columns of a unitary are
// orthonormal, which makes the result an isometry.
MatrixXcd random_isometry(int n, int m, unsigned seed) {
  std::mt19937 rng(seed);
  return haar(1 << n, rng).leftCols(1 << m);
}

using Shape = std::tuple<int, int, IsoScheme>;
class IsometryColumns : public ::testing::TestWithParam<Shape> {};

TEST_P(IsometryColumns, CircuitReproducesEveryColumn) {
  const int n = std::get<0>(GetParam()), m = std::get<1>(GetParam());
  // The seed depends on the shape but not the scheme, so CCD and KNILL are given the same matrix
  // for equal n and m.
  const MatrixXcd M = random_isometry(n, m, 17 * n + m);
  std::vector<size_t> qubits;
  for (int k = 0; k < n; ++k) qubits.push_back(k);
  const QCircuit c = isometry_decomposition(M, qubits, std::get<2>(GetParam()));
  const std::vector<QGate> gates = c.gate_operations(false);
  for (const QGate& g : gates) EXPECT_LE(g.qubits_num(), 2u) << g.name();
  EXPECT_LT(column_distance(product(gates, n), M), 1e-9);
}

// GoogleTest accepts only unique names of letters, digits and underscores; Shape{3, 1, KNILL}
// becomes "n3m1knill".
std::string shape_name(const ::testing::TestParamInfo<Shape>& info) {
  return "n" + std::to_string(std::get<0>(info.param)) + "m" + std::to_string(std::get<1>(info.param)) +
         (std::get<2>(info.param) == CCD ? "ccd" : "knill");
}

// For each scheme the shapes run from a single column (m = 0) to a full square unitary (m = n).
INSTANTIATE_TEST_SUITE_P(Shapes, IsometryColumns,
                         ::testing::Values(Shape{2, 0, CCD}, Shape{2, 1, CCD}, Shape{2, 2, CCD}, Shape{3, 1, CCD},
                                           Shape{3, 2, CCD}, Shape{3, 3, CCD}, Shape{4, 2, CCD}, Shape{2, 0, KNILL},
                                           Shape{2, 1, KNILL}, Shape{2, 2, KNILL}, Shape{3, 1, KNILL},
                                           Shape{3, 2, KNILL}, Shape{3, 3, KNILL}, Shape{4, 2, KNILL}),
                         shape_name);

// A qubit list other than 0..n-1: list entry k is bit k of the row index.
TEST(Isometry, QubitListEntriesAreIndexBits) {
  const MatrixXcd M = random_isometry(2, 1, 5);
  for (IsoScheme scheme : {CCD, KNILL}) {
    const QCircuit c = isometry_decomposition(M, {3, 1}, scheme);
    // Rows of the 4-qubit unitary with qubit 3 as bit 0 and qubit 1 as bit 1, others 0.
    const MatrixXcd U = product(c.gate_operations(false), 4);
    MatrixXcd cols(4, 2);
    for (int i = 0; i < 2; ++i)
      for (int r = 0; r < 4; ++r) {
        // Bit 0 of r moves to qubit 3 and bit 1 to qubit 1, so r = 0, 1, 2, 3 reads rows 0, 8, 2,
        // 10. The single column bit belongs to list entry 0, so i = 1 reads column 8.
        const int row = ((r & 1) << 3) | ((r >> 1) << 1), col = (i & 1) << 3;
        cols(r, i) = U(row, col);
      }
    // M's columns have unit length, so amplitude leaking into rows where qubit 0 or 2 is 1 would
    // leave these entries too small and fail here.
    EXPECT_LT(column_distance(cols, M), 1e-9) << scheme;
  }
}

TEST(Isometry, BasisStateOnOneQubitIsOneIdentityU4) {
  MatrixXcd M(2, 1);
  M << 1, 0;
  const QCircuit c = isometry_decomposition(M, {0}, CCD);
  const std::vector<QGate> gates = c.gate_operations(false);
  // ASSERT ends the test on a wrong count, before gates[0] is read.
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), GateType::U4);
  // No phase is divided out here, so the gate must equal the identity including its global phase.
  EXPECT_LT((gates[0].matrix(true) - MatrixXcd::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(Isometry, UnknownSchemeIsReportedQuoted) {
  MatrixXcd bad(3, 5);  // not even a shape the schemes accept: nothing is looked at
  testing::internal::CaptureStderr();
  try {
    isometry_decomposition(bad, {}, static_cast<IsoScheme>(2));
    FAIL();
  } catch (const std::runtime_error& e) {
    // The exception text itself contains the double quotes, while the line on stderr has none.
    EXPECT_STREQ(e.what(), "\"type error!\"");
  }
  // The report line names the source as every report line does: no directory, no extension.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decomposition 242 decompose type error!\n");
}

// One rejected input; `message` is a fragment that must occur in the exception text, not the whole
// text.
struct Refused {
  const char* label;
  MatrixXcd M;
  std::vector<size_t> qubits;
  const char* message;
};

TEST(Isometry, ColumnSchemeRefusesWhatItCannotSynthesise) {
  const MatrixXcd iso = random_isometry(2, 1, 9);
  MatrixXcd skew = iso;
  skew(0, 0) += 1e-3;
  MatrixXcd nan = iso;
  // The NaN must be reported as non-finite, not as a failure of orthonormality.
  nan(1, 1) = std::nan("");
  // The "columns" matrix is 4x3 with one column repeated, so it is not orthonormal either; the
  // expected text requires the shape to be reported first.
  const std::vector<Refused> cases{
      {"rows", MatrixXcd::Identity(3, 1), {0, 1}, "row count 3"},
      {"columns", iso.leftCols(1).replicate(1, 3), {0, 1}, "column count 3"},
      {"wide", MatrixXcd::Identity(2, 4), {0}, "exceed"},
      {"short list", iso, {0}, "need 2 qubits"},
      {"repeated", iso, {1, 1}, "twice"},
      {"not orthonormal", skew, {0, 1}, "not orthonormal"},
      {"non-finite", nan, {0, 1}, "non-finite"},
  };
  for (const Refused& c : cases) {
    try {
      isometry_decomposition(c.M, c.qubits, CCD);
      // Records the missing exception and lets the loop go on to the remaining cases.
      ADD_FAILURE() << c.label;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
    }
  }
}

TEST(Isometry, KnillRefusesNonIsometriesAsNonUnitary) {
  MatrixXcd skew = random_isometry(2, 1, 9);
  skew(0, 0) += 1e-3;
  // The explicit MatrixXcd turns the Identity expression into the same type as skew, which the
  // braced list needs to deduce its element type.
  for (const MatrixXcd& M : {skew, MatrixXcd(MatrixXcd::Identity(2, 4))}) {
    try {
      isometry_decomposition(M, {0, 1}, KNILL);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      // This scheme reports through runtime_error; an invalid_argument, as CCD throws, is a
      // logic_error and would not be caught here.
      EXPECT_NE(std::string(e.what()).find("is not a unitary matrix"), std::string::npos) << e.what();
    }
  }
}

TEST(Isometry, CompletionIsUnitaryAndKeepsTheColumns) {
  const MatrixXcd M = random_isometry(3, 1, 3);
  const MatrixXcd U = IsometryDecomposition()._extend_to_unitary(M, 8, 2);
  EXPECT_TRUE(U.isUnitary(1e-12));
  // The comparison is exact, without tolerance: the given columns must come back unchanged, and
  // only the other six are free.
  EXPECT_EQ(U.leftCols(2), M);
}

}  // namespace
