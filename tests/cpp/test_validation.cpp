// The shared input checks: what they accept, what they refuse and with which type; and
// the integer arithmetic every subsystem uses, against exact 128-bit references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"

using namespace Tarvex3;
using cd = std::complex<double>;

TEST(Validation, FiniteChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Magnitude is no ground for refusal: -1e300 is large but finite.
  EXPECT_NO_THROW(require_finite(std::vector<double>{0.0, -1e300}, "x"));
  EXPECT_THROW(require_finite(nan, "theta"), std::invalid_argument);
  EXPECT_THROW(require_finite(std::vector<double>{1.0, -inf}, "params"), std::invalid_argument);
  // Only the imaginary part is NaN, so a check of the real part alone would let it through.
  EXPECT_THROW(require_finite(cd(0, nan), "amplitude"), std::invalid_argument);
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(2, 2);
  m(1, 0) = cd(inf, 0);
  EXPECT_THROW(require_finite(m, "matrix"), std::invalid_argument);
}

TEST(Validation, UnitaryShapeAndTolerance) {
  Eigen::MatrixXcd h(2, 2);
  h << 1, 1, 1, -1;
  h /= std::sqrt(2.0);
  EXPECT_NO_THROW(require_unitary_on(h, 1, "m"));
  EXPECT_THROW(require_unitary_on(h, 2, "m"), std::invalid_argument);  // 2x2 on two qubits
  // The 3x3 identity is unitary, but one qubit needs 2x2: the size is a condition separate from
  // unitarity.
  EXPECT_THROW(require_unitary_on(Eigen::MatrixXcd::Identity(3, 3), 1, "m"), std::invalid_argument);
  EXPECT_THROW(require_unitary_on(Eigen::MatrixXcd::Identity(2, 4), 1, "m"), std::invalid_argument);
  // Scaling by 1 + e turns U^H U into (1 + e)^2 I, about 1 + 2e. With e = 4e-7 the deviation is
  // 8e-7, inside the default 1e-6; with e = 1e-5 it is 2e-5, outside.
  EXPECT_TRUE(is_unitary(h * cd(1 + 4e-7, 0)));
  EXPECT_FALSE(is_unitary(h * cd(1 + 1e-5, 0)));
  try {
    require_unitary_on(2.0 * h, 1, "oracle matrix");
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The caller's label opens the message, so the text tells which argument was refused.
    EXPECT_STREQ(e.what(), "oracle matrix is not unitary (within 1e-6)");
  }
}

// One test of unitarity for every caller: square, finite, U^H U = I within tol entry by
// entry. A non-finite entry must never pass, whatever the tolerance.
TEST(Validation, UnitarityAndClosenessTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Eigen::MatrixXcd h(2, 2);
  h << 1, 1, 1, -1;
  h /= std::sqrt(2.0);
  Eigen::MatrixXcd with_nan = h, with_inf = Eigen::MatrixXcd::Identity(4, 4);
  with_nan(0, 1) = cd(nan, 0);
  with_inf(3, 3) = cd(0, inf);
  struct Case {
    const char* name;
    Eigen::MatrixXcd m;
    double tol;
    bool unitary;
  };
  const Case cases[] = {
      {"H", h, 1e-12, true},
      {"H scaled by 1 + 4e-7", h * cd(1 + 4e-7, 0), 1e-6, true},
      {"H scaled by 1 + 4e-7, tight", h * cd(1 + 4e-7, 0), 1e-12, false},
      {"2x4 with orthonormal rows", Eigen::MatrixXcd::Identity(2, 4), 1e-6, false},
      {"NaN entry", with_nan, 1e6, false},
      {"infinite entry", with_inf, 1e6, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unitary(c.m, c.tol), c.unitary) << c.name;
    // The same matrix against itself is close exactly when it is finite.
    EXPECT_EQ(matrices_close(c.m, c.m, 0.0), c.m.allFinite()) << c.name;
  }
  // The entries are about 0.707, so the differences are about 7e-11 here and 7e-9 on the next
  // line, on either side of 1e-9.
  EXPECT_TRUE(matrices_close(h, h * cd(1 + 1e-10, 0), 1e-9));
  EXPECT_FALSE(matrices_close(h, h * cd(1 + 1e-8, 0), 1e-9));
  EXPECT_FALSE(matrices_close(h, Eigen::MatrixXcd::Identity(2, 3), 10.0));  // shapes differ
}

TEST(Arithmetic, LogarithmsRootsAndParityAgainstExactReferences) {
  using u128 = unsigned __int128;
  const uint64_t top = ~uint64_t(0);
  // The values sit on and next to powers of two and perfect squares, where rounding through a
  // double would give a result off by one.
  for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(4), uint64_t(5), uint64_t(15),
                     uint64_t(16), uint64_t(17), uint64_t(0xFFFFFFFFu), uint64_t(1) << 32, (uint64_t(1) << 32) + 1,
                     uint64_t(0xFFFFFFFE00000001u) /* (2^32 - 1)^2 */, uint64_t(0xFFFFFFFE00000000u),
                     uint64_t(1) << 62, (uint64_t(1) << 63) - 1, uint64_t(1) << 63, top - 1, top}) {
    // The references need more than 64 bits: for n = top, f + 1 is 64, and (r + 1)^2 with r = 2^32
    // - 1 is 2^64.
    const u128 N = n;
    const int f = floor_log2(n);
    if (n == 0) {
      EXPECT_EQ(f, -1);
      EXPECT_EQ(ceil_log2(n), 0u);
    } else {
      // For n = 17, f is 4 since 16 <= 17 < 32, and the ceiling below is 5 since 16 < 17 <= 32.
      EXPECT_TRUE((u128(1) << f) <= N && N < (u128(1) << (f + 1))) << uint64_t(n);
      const size_t c = ceil_log2(n);
      // The c == 0 case, reached for n = 1, avoids a shift by c - 1, which would wrap around in
      // size_t.
      EXPECT_TRUE(N <= (u128(1) << c) && (c == 0 || (u128(1) << (c - 1)) < N)) << uint64_t(n);
    }
    // Testing n != 0 first keeps the shift from running with f = -1.
    const bool power = n != 0 && (u128(1) << f) == N;
    EXPECT_EQ(exact_log2(n), power ? f : -1) << n;
    const u128 r = isqrt(n);
    EXPECT_TRUE(r * r <= N && N < (r + 1) * (r + 1)) << n;
  }
  for (uint64_t k : {uint64_t(0), uint64_t(1), uint64_t(6), uint64_t(7), top, uint64_t(0x8000000000000001u)})
    for (uint64_t z : {uint64_t(0), uint64_t(1), uint64_t(3), top}) {
      int ones = 0;
      // Counts the common one bits one at a time as the reference. For k = 6, z = 3 the overlap is
      // 2, one bit, so the sign is -1; for k = 7, z = 3 it is 3, two bits, so +1.
      for (uint64_t b = k & z; b != 0; b >>= 1) ones += static_cast<int>(b & 1);
      EXPECT_EQ(parity_sign(k, z), ones % 2 ? -1.0 : 1.0) << k << " " << z;
    }
}

TEST(Validation, StateVectors) {
  EXPECT_EQ(require_power_of_two_length(8, "v"), 3u);
  // Length 1 is 2^0 but is refused too: a state needs at least one qubit.
  for (size_t n : {0u, 1u, 3u, 6u}) EXPECT_THROW(require_power_of_two_length(n, "v"), std::invalid_argument) << n;
  const double r = 1 / std::sqrt(2.0);
  EXPECT_EQ(require_state_vector({r, cd(0, r)}, "v"), 1u);
  EXPECT_THROW(require_state_vector({1, 1}, "v"), std::invalid_argument);                 // norm sqrt 2
  EXPECT_THROW(require_state_vector({1, 0, 0}, "v"), std::invalid_argument);              // length 3
  EXPECT_THROW(require_state_vector({1}, "v"), std::invalid_argument);                    // one amplitude
  EXPECT_THROW(require_state_vector({cd(NAN, 0), 0}, "v"), std::invalid_argument);
  // A norm off by 5e-7 is accepted, while the 2e-6 cases further down are refused.
  EXPECT_NO_THROW(require_state_vector({1 + 5e-7, 0}, "v"));
}

// A refused norm is printed with the digits that tell it from 1, and amplitudes whose
// squares leave double's range still have their own norm.
struct RefusedNorm {
  std::vector<cd> amplitudes;
  const char* printed;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, in place
// of a dump of its bytes.
void PrintTo(const RefusedNorm& c, std::ostream* os) { *os << "amplitudes of norm " << c.printed; }

class NormMessage : public ::testing::TestWithParam<RefusedNorm> {};

TEST_P(NormMessage, ShowsTheNormGiven) {
  try {
    require_state_vector(GetParam().amplitudes, "v");
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    // The comparison runs from "got norm " to the end of the message, so the norm must be the last
    // thing printed.
    EXPECT_EQ(message.substr(message.find("got norm ")), std::string("got norm ") + GetParam().printed) << message;
  }
}

// Six significant digits would print 1.000002 as 1, so more are needed. Squaring 1e-300 underflows
// to 0 and squaring 1e200 overflows to infinity, so a plain sum of squares would report the wrong
// norm for both.
INSTANTIATE_TEST_SUITE_P(Validation, NormMessage,
                         ::testing::Values(RefusedNorm{{1 + 2e-6, 0}, "1.000002"},
                                           RefusedNorm{{0, cd(0, 1 - 2e-6)}, "0.999998"},
                                           RefusedNorm{{0, 0, 0, 0}, "0"}, RefusedNorm{{2, 0}, "2"},
                                           RefusedNorm{{1e-300, 0}, "1e-300"}, RefusedNorm{{0, 1e200}, "1e+200"}));

TEST(Validation, MemoryIsCheckedBeforeAllocation) {
  ASSERT_GT(physical_memory_bytes(), 0u);
  EXPECT_NO_THROW(require_state_fits(20, 16));
  EXPECT_NO_THROW(require_allocatable(1000, 8, "table"));
  // Fifty qubits take 2^50 * 16 bytes, or 16 PiB. From 64 on, even 2^n no longer fits in 64 bits,
  // so the exponent has to be checked before the shift.
  for (size_t n : {size_t(50), size_t(64), size_t(1000), size_t(1) << 40}) EXPECT_THROW(require_state_fits(n, 16), MemoryLimitError) << n;
  // 2^62 * 8 is 2^65, which wraps to 0 in 64 bits and would look like a tiny request if the
  // product were formed first.
  EXPECT_THROW(require_allocatable(size_t(1) << 62, 8, "table"), std::bad_alloc);
  try {
    require_state_fits(40, 16);
    FAIL();
  } catch (const MemoryLimitError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("40 qubits"), std::string::npos) << text;
    // 2^40 amplitudes of 16 bytes are 2^44 bytes, which is 16 TiB.
    EXPECT_NE(text.find("16.0 TiB"), std::string::npos) << text;
    EXPECT_NE(text.find("physical memory"), std::string::npos) << text;
  }
}

TEST(Validation, DistinctQubits) {
  EXPECT_NO_THROW(require_distinct_qubits({3, 1, 2}, "gate"));
  // The repeated qubit is not adjacent to its twin, so comparing neighbours in the given order
  // would miss it. The line above shows that the order itself is free.
  EXPECT_THROW(require_distinct_qubits({0, 1, 0}, "gate"), std::invalid_argument);
}

TEST(ErrorReports, KindsKeepTheMessageAndTheReportLine) {
  // Capture starts before the first macro because each report is written to stderr at the throw,
  // not when the exception is caught.
  testing::internal::CaptureStderr();
  EXPECT_THROW(TARVEX3_ARG_ERROR("bad " << 1), std::invalid_argument);
  EXPECT_THROW(TARVEX3_INDEX_ERROR("index " << 9), std::out_of_range);
  EXPECT_THROW(TARVEX3_MEMORY_ERROR("too big"), std::bad_alloc);
  try {
    TARVEX3_ARG_RUNTIME_ERROR_AT("QGate", 44, "QGate", "Oracle gate arg error.");
  } catch (const std::runtime_error& e) {  // still a runtime_error for C++ callers
    // The object is both a runtime_error and an ArgumentError, so handlers for either type catch
    // it.
    EXPECT_NE(dynamic_cast<const ArgumentError*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "Oracle gate arg error.");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The _AT form reports the class, line and function it is handed, whereas the other macros name
  // the source file, as the next check shows.
  EXPECT_NE(err.find("QGate 44 QGate Oracle gate arg error.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("test_validation "), std::string::npos) << err;
}
