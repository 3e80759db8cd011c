/*
 * Checks sizes, numbers, matrices and qubit lists before they are used, and turns a failed check
 * into an error that names the offending argument. The memory checks meet in one test that
 * compares a byte count, held in floating point, with the machine's physical memory. The numeric
 * checks build on each other: finiteness comes first, then shape, norm or unitarity, because NaN
 * would slip through some of the later comparisons. Several checks come in two forms, one that
 * returns a verdict or message and one that raises it. No state is kept between calls.
 */
#include "Core/Utilities/Validation.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"

namespace Tarvex3 {

// Returns 0 when sysconf cannot tell the page count or page size; callers must read 0 as
// "unknown", not as "no memory".
size_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

std::string format_bytes(long double bytes) {
  static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  // Stops at EiB, the last entry of units, even if the value is still 1024 or more. 1536 bytes
  // take one step and print as "1.5 KiB".
  while (bytes >= 1024 && unit < 6) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} bytes", static_cast<unsigned long long>(bytes));
  // Reached only past 1024 EiB, where three significant digits keep the text short: 2^80 bytes
  // print as "1.05e+06 EiB".
  if (bytes >= 1024) return fmt::format("{:.3g} {}", static_cast<double>(bytes), units[unit]);
  return fmt::format("{:.1f} {}", static_cast<double>(bytes), units[unit]);
}

namespace {
// After a refusal by fits, "unknown" can appear only for a request above half the size_t range,
// since smaller ones pass when the memory size is unknown.
std::string physical_memory_text() {
  const size_t phys = physical_memory_bytes();
  return phys ? format_bytes(static_cast<long double>(phys)) : std::string("unknown");
}

bool fits(long double bytes) {
  const size_t phys = physical_memory_bytes();
  // This bound holds even when the physical memory is unknown, so a count beyond half of size_t is
  // refused on every machine.
  if (bytes > static_cast<long double>(std::numeric_limits<size_t>::max() / 2)) return false;
  return phys == 0 || bytes <= static_cast<long double>(phys);
}
}  // namespace

void require_allocatable(size_t count, size_t element_size, const std::string& what) {
  // Multiplied in long double because the size_t product could wrap: with 64 bits, 2^61 entries of
  // 16 bytes would come out as 0 and pass.
  const long double bytes = static_cast<long double>(count) * static_cast<long double>(element_size);
  if (!fits(bytes))
    TARVEX3_MEMORY_ERROR(what << " of " << count << " entries needs " << format_bytes(bytes)
                              << ", more than the machine's physical memory (" << physical_memory_text() << ")");
}

// Only bytes is tested; parts is explanatory text, so the caller must keep the two in agreement.
void require_memory_fits(const std::string& call, long double bytes, const std::string& parts) {
  if (fits(bytes)) return;
  TARVEX3_MEMORY_ERROR(call << " needs " << format_bytes(bytes) << " (" << parts
                            << "), more than the machine's physical memory (" << physical_memory_text() << ")");
}

void require_run_fits(size_t qubits, long double bytes, const std::string& parts) {
  require_memory_fits("a run of " + std::to_string(qubits) + " qubits", bytes, parts);
}

// The copies are judged by their sum, as memory held together. For 30 qubits, copies of 16 and 8
// bytes per amplitude are listed as 16.0 GiB and 8.0 GiB, and 24 GiB is tested.
void require_init_state_fits(size_t qubits, std::initializer_list<AmplitudeCopy> copies) {
  long double total = 0;
  std::string parts;
  for (const AmplitudeCopy& copy : copies) {
    const long double bytes = std::ldexp(static_cast<long double>(copy.amplitude_size), static_cast<int>(qubits));
    total += bytes;
    parts += (parts.empty() ? "" : ", ") + format_bytes(bytes) + " for " + copy.what;
  }
  require_memory_fits("init_state of " + std::to_string(qubits) + " qubits", total, parts);
}

void require_state_fits(size_t qubits, size_t amplitude_size) {
  // 2^qubits may not fit in any integer: compare in floating point, print as a power.
  const long double bytes = std::ldexp(static_cast<long double>(amplitude_size), static_cast<int>(std::min<size_t>(qubits, 100000)));
  if (fits(bytes)) return;
  // From 100 qubits on the size is printed as a product, such as "2^120 x 16 bytes". The cap on
  // the exponent above keeps the cast to int in range and is still far too large to fit.
  const std::string need = qubits < 100 ? format_bytes(bytes)
                                        : fmt::format("2^{} x {} bytes", qubits, amplitude_size);
  TARVEX3_MEMORY_ERROR("a state of " << qubits << " qubits (largest qubit index " << qubits - 1 << ") needs " << need
                                     << ", more than the machine's physical memory (" << physical_memory_text()
                                     << ")");
}

// An empty result means the value is finite; callers test for that instead of catching an
// exception.
std::string non_finite_message(double value, const std::string& what) {
  if (std::isfinite(value)) return {};
  std::ostringstream message;
  message << what << " must be finite, got " << value;
  return message.str();
}

void require_finite(double value, const std::string& what) {
  if (const std::string message = non_finite_message(value, what); !message.empty()) TARVEX3_ARG_ERROR(message);
}

void require_finite(std::complex<double> value, const std::string& what) {
  if (!std::isfinite(value.real()) || !std::isfinite(value.imag()))
    TARVEX3_ARG_ERROR(what << " must be finite, got (" << value.real() << ", " << value.imag() << ")");
}

void require_finite(const std::vector<double>& values, const std::string& what) {
  for (double v : values) require_finite(v, what);
}

void require_finite(const std::vector<std::complex<double>>& values, const std::string& what) {
  for (const auto& v : values) require_finite(v, what);
}

void require_finite(const Eigen::MatrixXcd& m, const std::string& what) {
  if (!m.allFinite()) TARVEX3_ARG_ERROR(what << " must be finite, it holds NaN or infinite entries");
}

namespace {

// Largest modulus among the entries of M^H M - I, which is 0 when the columns are orthonormal. For
// 1.1 times the identity the diagonal products are 1.21, so the defect is 0.21.
template <class M>
double defect_of(const M& m) {
  // Needed because std::max(worst, NaN) keeps worst: a matrix of NaN would otherwise report a
  // defect of 0.
  if (!m.allFinite()) return std::numeric_limits<double>::infinity();
  if (m.size() == 0) return 0.0;
  // Holds a squared modulus, as std::norm returns, so one square root at the end is enough.
  double worst = 0.0;
  if constexpr (M::ColsAtCompileTime == Eigen::Dynamic) {
    const Eigen::MatrixXcd gram = m.adjoint() * m;
    for (Eigen::Index j = 0; j < gram.cols(); ++j)
      for (Eigen::Index i = 0; i < gram.rows(); ++i)
        worst = std::max(worst, std::norm(gram(i, j) - (i == j ? 1.0 : 0.0)));
  } else {
    // The Gram matrix is Hermitian: its upper triangle, column by column.
    for (Eigen::Index j = 0; j < m.cols(); ++j)
      for (Eigen::Index i = 0; i <= j; ++i)
        worst = std::max(worst, std::norm(m.col(i).dot(m.col(j)) - (i == j ? 1.0 : 0.0)));
  }
  return std::sqrt(worst);
}

}  // namespace

double orthonormality_defect(const Eigen::MatrixXcd& m) { return defect_of(m); }
double orthonormality_defect(const Eigen::Matrix2cd& m) { return defect_of(m); }
double orthonormality_defect(const Eigen::Matrix4cd& m) { return defect_of(m); }

// The defect looks at columns only, and a tall matrix can have orthonormal ones, so squareness is
// tested separately. A non-finite matrix has an infinite defect and fails any finite tolerance.
bool is_unitary(const Eigen::MatrixXcd& m, double tol) { return m.rows() == m.cols() && orthonormality_defect(m) <= tol; }

// Compares entry by entry, so a global phase counts as a difference. Different shapes give false
// rather than an error, and two empty matrices of the same shape are close.
bool matrices_close(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b, double tol) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  if (!a.allFinite() || !b.allFinite()) return false;
  // Squared moduli against tol^2: the same test without a hypot per entry.
  const double tol2 = tol * tol;
  for (Eigen::Index j = 0; j < a.cols(); ++j)
    for (Eigen::Index i = 0; i < a.rows(); ++i)
      if (!(std::norm(a(i, j) - b(i, j)) <= tol2)) return false;
  return true;
}

void require_unitary_on(const Eigen::MatrixXcd& m, size_t qubits, const std::string& what) {
  if (m.rows() != m.cols() || m.rows() < 1)
    TARVEX3_ARG_ERROR(what << " must be square, got " << m.rows() << "x" << m.cols());
  const size_t side = static_cast<size_t>(m.rows());
  // The test for 31 comes first so that the shift is evaluated only for small exponents; the
  // message switches to "2^n" at the same bound. Two qubits need a side of 4.
  if (qubits >= 31 || side != (size_t(1) << qubits))
    TARVEX3_ARG_ERROR(what << " must be " << (qubits < 31 ? std::to_string(size_t(1) << qubits) : "2^" + std::to_string(qubits))
                           << "x" << (qubits < 31 ? std::to_string(size_t(1) << qubits) : "2^" + std::to_string(qubits))
                           << " for " << qubits << " qubits, got " << m.rows() << "x" << m.cols());
  // Comes before the unitarity test, which would also refuse NaN but would report it as "not
  // unitary".
  require_finite(m, what);
  if (!is_unitary(m)) TARVEX3_ARG_ERROR(what << " is not unitary (within 1e-6)");
}

// Returns the exponent, which is the number of qubits for a state vector: length 8 gives 3. Length
// 1 has exponent 0 and is refused.
size_t require_power_of_two_length(size_t n, const std::string& what) {
  const int k = exact_log2(n);
  if (k < 1) TARVEX3_ARG_ERROR(what << " must have a power-of-two length of at least 2, got " << n);
  return static_cast<size_t>(k);
}

size_t require_state_vector(std::span<const std::complex<double>> amplitudes, const std::string& what) {
  const size_t k = require_power_of_two_length(amplitudes.size(), what);
  for (const auto& a : amplitudes) require_finite(a, what);
  long double norm2 = 0;
  for (const auto& a : amplitudes) norm2 += static_cast<long double>(std::norm(a));
  // The only successful exit; everything below serves the error message. Amplitudes 0.6 and 0.8
  // give 0.36 + 0.64 = 1 and return 1 qubit.
  if (std::fabs(std::sqrt(static_cast<double>(norm2)) - 1.0) <= 1e-6) return k;
  // Squares in double decide rightly: those that leave its range are far from a norm of 1.
  // They would print a norm of 1e-300 as 0 and one of 1e200 as inf, so such a norm is
  // summed again from squares in long double. It is printed in the shortest text that
  // reads back as it: 1 + 2e-6 shows as 1.000002, not as 1.
  if (!(norm2 >= 1e-250L && norm2 <= 1e300L)) {
    norm2 = 0;
    for (const auto& a : amplitudes) {
      const long double re = a.real(), im = a.imag();
      norm2 += re * re + im * im;
    }
  }
  TARVEX3_ARG_ERROR(what << " must have norm 1 (within 1e-6), got norm "
                         << fmt::format("{}", static_cast<double>(std::sqrt(norm2))));
}

// Each row must hold exactly two probabilities. An empty list passes, so a caller that needs a
// certain number of rows must check it, as require_read_out_matrix does before calling.
bool rows_are_distributions(const std::vector<std::vector<double>>& rows) {
  for (const auto& row : rows) {
    if (row.size() != 2) return false;
    for (double p : row)
      if (!std::isfinite(p) || p < 0) return false;
    if (!(std::abs(row[0] + row[1] - 1.0) < 1e-6)) return false;
  }
  return true;
}

void require_read_out_matrix(const std::vector<std::vector<double>>& probs) {
  if (probs.size() != 2 || !rows_are_distributions(probs))
    TARVEX3_ARG_ERROR("a read-out matrix is 2x2 with rows of two non-negative probabilities summing to 1");
}

// Gives the index of the earliest entry that equals one before it, or the list's size if there is
// none: {4, 7, 4, 7} gives 2. Both branches must keep this result.
size_t first_repeat(const std::vector<size_t>& list) {
  // Every gate is checked when it is built: short lists compare pairwise, without a set.
  const size_t n = list.size();
  // At 16 entries this makes at most 120 comparisons and allocates nothing.
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (list[i] == list[j]) return i;
    return n;
  }
  std::unordered_set<size_t> seen;
  for (size_t i = 0; i < n; ++i)
    if (!seen.insert(list[i]).second) return i;
  return n;
}

std::string repeated_qubit_message(const std::vector<size_t>& qubits, const std::string& what) {
  const size_t repeated = first_repeat(qubits);
  // The size is the "no repeat" answer and must not be used as an index.
  if (repeated == qubits.size()) return {};
  return fmt::format("{}: qubit {} appears more than once", what, qubits[repeated]);
}

void require_distinct_qubits(const std::vector<size_t>& qubits, const std::string& what) {
  if (const std::string message = repeated_qubit_message(qubits, what); !message.empty()) TARVEX3_ARG_ERROR(message);
}

// Repeats among the controls are reported before any overlap with the targets. Repeats among the
// targets themselves are not looked for here.
void require_valid_controls(const std::vector<size_t>& targets, const std::vector<size_t>& controls) {
  if (const std::string message = repeated_qubit_message(controls, "controls"); !message.empty())
    throw std::invalid_argument(message);
  if (controls.empty()) return;
  // A gate has a few targets, a circuit may act on thousands of qubits: a set then.
  if (targets.size() <= 16) {
    for (size_t c : controls)
      if (std::find(targets.begin(), targets.end(), c) != targets.end())
        throw std::invalid_argument(fmt::format("qubit {} is both a target and a control", c));
    return;
  }
  // Built once from the targets, so each control costs one lookup instead of a scan of a long
  // target list.
  const std::unordered_set<size_t> held(targets.begin(), targets.end());
  for (size_t c : controls)
    if (held.count(c)) throw std::invalid_argument(fmt::format("qubit {} is both a target and a control", c));
}

}  // namespace Tarvex3
