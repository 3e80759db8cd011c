// The shared input checks: what they accept, what they refuse and with which type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"

using namespace Tarvex3;
using cd = std::complex<double>;

TEST(Validation, FiniteChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_NO_THROW(require_finite(std::vector<double>{0.0, -1e300}, "x"));
  EXPECT_THROW(require_finite(nan, "theta"), std::invalid_argument);
  EXPECT_THROW(require_finite(std::vector<double>{1.0, -inf}, "params"), std::invalid_argument);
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
  EXPECT_THROW(require_unitary_on(Eigen::MatrixXcd::Identity(3, 3), 1, "m"), std::invalid_argument);
  EXPECT_THROW(require_unitary_on(Eigen::MatrixXcd::Identity(2, 4), 1, "m"), std::invalid_argument);
  EXPECT_TRUE(is_unitary(h * cd(1 + 4e-7, 0)));
  EXPECT_FALSE(is_unitary(h * cd(1 + 1e-5, 0)));
  try {
    require_unitary_on(2.0 * h, 1, "oracle matrix");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "oracle matrix is not unitary (within 1e-6)");
  }
}

TEST(Validation, StateVectors) {
  EXPECT_EQ(require_power_of_two_length(8, "v"), 3u);
  for (size_t n : {0u, 1u, 3u, 6u}) EXPECT_THROW(require_power_of_two_length(n, "v"), std::invalid_argument) << n;
  const double r = 1 / std::sqrt(2.0);
  EXPECT_EQ(require_state_vector({r, cd(0, r)}, "v"), 1u);
  EXPECT_THROW(require_state_vector({1, 1}, "v"), std::invalid_argument);                 // norm sqrt 2
  EXPECT_THROW(require_state_vector({1, 0, 0}, "v"), std::invalid_argument);              // length 3
  EXPECT_THROW(require_state_vector({1}, "v"), std::invalid_argument);                    // one amplitude
  EXPECT_THROW(require_state_vector({cd(NAN, 0), 0}, "v"), std::invalid_argument);
  EXPECT_NO_THROW(require_state_vector({1 + 5e-7, 0}, "v"));
}

TEST(Validation, MemoryIsCheckedBeforeAllocation) {
  ASSERT_GT(physical_memory_bytes(), 0u);
  EXPECT_NO_THROW(require_state_fits(20, 16));
  EXPECT_NO_THROW(require_allocatable(1000, 8, "table"));
  for (size_t n : {size_t(50), size_t(64), size_t(1000), size_t(1) << 40}) EXPECT_THROW(require_state_fits(n, 16), MemoryLimitError) << n;
  EXPECT_THROW(require_allocatable(size_t(1) << 62, 8, "table"), std::bad_alloc);
  try {
    require_state_fits(40, 16);
    FAIL();
  } catch (const MemoryLimitError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("40 qubits"), std::string::npos) << text;
    EXPECT_NE(text.find("16.0 TiB"), std::string::npos) << text;
    EXPECT_NE(text.find("physical memory"), std::string::npos) << text;
  }
}

TEST(Validation, DistinctQubits) {
  EXPECT_NO_THROW(require_distinct_qubits({3, 1, 2}, "gate"));
  EXPECT_THROW(require_distinct_qubits({0, 1, 0}, "gate"), std::invalid_argument);
}

TEST(ErrorReports, KindsKeepTheMessageAndTheReportLine) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(TARVEX3_ARG_ERROR("bad " << 1), std::invalid_argument);
  EXPECT_THROW(TARVEX3_INDEX_ERROR("index " << 9), std::out_of_range);
  EXPECT_THROW(TARVEX3_MEMORY_ERROR("too big"), std::bad_alloc);
  try {
    TARVEX3_ARG_RUNTIME_ERROR_AT("QGate", 44, "QGate", "Oracle gate arg error.");
  } catch (const std::runtime_error& e) {  // still a runtime_error for C++ callers
    EXPECT_NE(dynamic_cast<const ArgumentError*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "Oracle gate arg error.");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QGate 44 QGate Oracle gate arg error.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("test_validation "), std::string::npos) << err;
}
