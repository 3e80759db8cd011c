#include "Transpiler/OneQubitRuns.h"

#include <cmath>

namespace Tarvex3 {

bool is_scalar_matrix(const Eigen::Matrix2cd& m) {
  constexpr double tol = 1e-12;
  return std::abs(m(0, 1)) < tol && std::abs(m(1, 0)) < tol && std::abs(m(0, 0) - m(1, 1)) < tol;
}

}  // namespace Tarvex3
