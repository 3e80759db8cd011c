#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "ChannelMath.h"
#include "Core/Utilities/Validation.h"
#include "HermitianEigen.h"
#include "information/QuantumChannel.h"
#include "information/Reshape.h"

namespace Tarvex3 {
namespace QuantumInformation {

using namespace channel_math;

namespace {
[[noreturn]] void refuse_dims() {
  refuse_kraus("Kraus Kraus::push_back", "Dim of input should be same with existing Kraus.",
               "Dim of input is different from existing Kraus.");
}

// A d_out x d_in operator is a vector of d_out*d_in entries: other lengths are refused
// with the index-mapping error.
void check_fold(size_t entries, size_t d_out, size_t d_in) { Reshape({entries}, {d_out, d_in}); }

// Columns of a strip of the passes over a Choi matrix's lower triangle.
constexpr Eigen::Index kStrip = 64;

enum class Hermiticity { NONE, WITHIN_TOLERANCE, EXACT };

struct HermiticityScan {
  Hermiticity kind = Hermiticity::NONE;
  double largest = 0;  ///< the largest |Re| or |Im| of an entry; infinite where one is not finite
};

// How far from Hermitian, relative to its largest |Re| or |Im|, a Choi matrix may be and
// still be decomposed as Hermitian.
constexpr double kHermitianGap = 1e-4;

// Whether the d x d `a` is Hermitian within kHermitianGap m, m its largest |Re| or |Im|: a
// real part and an imaginary part of every entry each differ by at most that from those
// of its mirror image's conjugate. The tolerance follows the entries at every scale, as
// the rounding of the sums that made them does (some 1e-16 of the largest entry through
// the Pauli basis), so that every form of one channel takes one path. An absolute 1e-4
// took the Choi matrix of Kraus([s I], [s X]) (mirror entries s^2 and 0) as Hermitian for
// s below 1e-2, which gave the one operator s (I + X) / 2 of another map; above entries of
// 1 it refused the Chi form's rounding. "At most" passes the zero matrix and mirror
// entries that agree to the last bit, where the tolerance of subnormal entries rounds to
// 0. Also whether it is Hermitian to the last bit, as the Choi matrix of a Kraus list
// without a right list is: its Hermitian part is itself. By strips of the lower triangle
// on the library's threads, with polls between. A matrix that holds an infinity or a NaN
// is not Hermitian, nor is one whose kind or totals is_hermitian refuses (`square_kind`
// false: a vector kind, or totals that differ), whose entries are scanned all the same.
HermiticityScan hermiticity(const Eigen::MatrixXcd& a, bool square_kind) {
  const Eigen::Index n = a.rows();
  const Eigen::Index strips = (n + kStrip - 1) / kStrip;
  struct Strip {
    double largest = 0, apart = 0;  // the largest |Re|, |Im| of the entries and of their differences
    bool finite = true, inexact = false;
  };
  std::vector<Strip> found(static_cast<size_t>(strips));
  for_each_lower_strip(n, kStrip, 1, [&](Eigen::Index c0, Eigen::Index width) {
    Strip s;
    for (Eigen::Index c = c0; c < c0 + width; ++c)
      for (Eigen::Index r = c; r < n; ++r) {
        const std::complex<double> x = a(r, c), y = std::conj(a(c, r)), gap = x - y;
        s.finite &= std::isfinite(x.real()) && std::isfinite(x.imag()) && std::isfinite(y.real()) &&
                    std::isfinite(y.imag());
        s.inexact |= x != y;
        s.largest =
            std::max({s.largest, std::abs(x.real()), std::abs(x.imag()), std::abs(y.real()), std::abs(y.imag())});
        s.apart = std::max({s.apart, std::abs(gap.real()), std::abs(gap.imag())});
      }
    found[size_t(c0 / kStrip)] = s;
  });
  Strip all;
  for (const Strip& s : found) {
    all.largest = std::max(all.largest, s.largest);
    all.apart = std::max(all.apart, s.apart);
    all.finite &= s.finite;
    all.inexact |= s.inexact;
  }
  if (!all.finite) return {Hermiticity::NONE, std::numeric_limits<double>::infinity()};
  if (!square_kind || !(all.apart <= kHermitianGap * all.largest))
    return {Hermiticity::NONE, all.largest};
  return {all.inexact ? Hermiticity::WITHIN_TOLERANCE : Hermiticity::EXACT, all.largest};
}

// Powers of two whose squares, summed over a matrix of 2^28 entries, stay far inside the
// range of doubles: a Choi matrix whose entries reach beyond them is decomposed scaled,
// by an even power of two so that its operators scale back exactly.
constexpr int kFarExponent = 256;

// The even e by which a matrix of largest entry `largest` is scaled down, by 2^-e: 0 for
// most matrices, which keep their bits.
int scale_exponent(double largest) {
  if (largest == 0 || (largest < std::ldexp(1.0, kFarExponent) && largest > std::ldexp(1.0, -kFarExponent))) return 0;
  return 2 * (std::ilogb(largest) / 2);
}

// Multiplication by 2^k, exact wherever the product is a normal double: a factor beyond
// the range of doubles (k > 1023, which brings subnormal entries of about 2^-1074 up to 1)
// is applied in two halves. For k = 0 it leaves every bit.
class PowerOfTwo {
 public:
  explicit PowerOfTwo(int k)
      : m_first(std::ldexp(1.0, k > 1023 ? k / 2 : k)), m_second(std::ldexp(1.0, k > 1023 ? k - k / 2 : 0)) {}
  std::complex<double> operator()(const std::complex<double>& z) const { return z * m_first * m_second; }

 private:
  double m_first, m_second;
};

// (a + a†) / 2^(e + 1) by strips, its upper triangle the mirror image of its lower one;
// the halves are scaled before they are added, which for e = 0 gives the same bits.
Eigen::MatrixXcd hermitian_part(const Eigen::MatrixXcd& a, int e) {
  const Eigen::Index n = a.rows();
  const PowerOfTwo half(-e - 1);
  Eigen::MatrixXcd h(n, n);
  for_each_lower_strip(n, kStrip, 1, [&](Eigen::Index c0, Eigen::Index width) {
    for (Eigen::Index c = c0; c < c0 + width; ++c) {
      h(c, c) = half(a(c, c)) + half(std::conj(a(c, c)));
      for (Eigen::Index r = c + 1; r < n; ++r) {
        h(r, c) = half(a(r, c)) + half(std::conj(a(c, r)));
        h(c, r) = std::conj(h(r, c));
      }
    }
  });
  return h;
}

// ||h||_F of a Hermitian h by strips of its lower triangle, whose entries off the diagonal
// count twice; the strips' sums are added in strip order, so the same bits on any thread
// count. Where the squares may have left the range of doubles (or the matrix is zero, or
// not finite), Eigen's scaled sum.
double frobenius_norm(const Eigen::MatrixXcd& h) {
  const Eigen::Index n = h.rows();
  std::vector<double> sums(size_t((n + kStrip - 1) / kStrip), 0.0);
  for_each_lower_strip(n, kStrip, 1, [&](Eigen::Index c0, Eigen::Index width) {
    double sum = 0;
    for (Eigen::Index c = c0; c < c0 + width; ++c)
      sum += std::norm(h(c, c)) + 2 * h.col(c).tail(n - c - 1).squaredNorm();
    sums[size_t(c0 / kStrip)] = sum;
  });
  double total = 0;
  for (double sum : sums) total += sum;
  const double smallest = 1e-280;  // well above the squares of the smallest doubles
  if (std::isfinite(total) && total > smallest) return std::sqrt(total);
  return h.stableNorm();
}

// An eigenvalue below -kRefusedBelow m, m the largest |Re| or |Im| of an entry (the scale
// of the Hermitian test), refuses the matrix: its Kraus form is the zero operator.
constexpr double kRefusedBelow = 1e-4;
// How many times D max(eps ||h||_F, the spacing of subnormals) an eigenvalue must be to be
// the channel's (see below).
constexpr double kRoundingMultiple = 16;

// The eigenpairs of the Hermitian Choi matrix h = C / 2^e that give Kraus operators:
// ascending, every eigenvalue above the rounding of h kept, or `some_below` when one of C
// lies below -max(1e-4 m, the cut), m = `largest`, C's largest |Re| or |Im|.
//
// The refusal follows the entries as the Hermitian test does: a map that is not
// completely positive is so at any scale, and an absolute -1e-4 dropped the eigenvalue
// -2 s^2 of Kraus([s I, s X], [s X, s I]) for s below some 7e-3, which gave the operator
// of its positive part, s (I + X) / sqrt(2), instead of the zero operator; past entries
// of 1 it refused eigenvalues such as -2e-5 m, which it dropped at m = 1.
//
// A computed eigenvalue is the matrix's own only to within the rounding in h's entries
// and in the decomposition. h is made by sums of products (of a Kraus list, of the Pauli
// basis) and the decomposition's Householder steps have a backward error of order
// D eps ||h||_2 for a D x D matrix; ||h||_F, at least ||h||_2 and known before the
// decomposition, stands for it. An eigenvalue within a small multiple of that of zero,
// of either sign, is rounding: the Choi matrix of K < D operators has D - K of them, and
// they are no operators of the channel (on random channels of 1 to 5 qubits, through
// every form, they came to at most a quarter of D eps ||h||_F; 16 times it is the cut).
// Anything above is kept, however small against the largest: for a 6-qubit channel near
// the identity the cut is 1.5e-11 of its largest eigenvalue, so error rates of 1e-5,
// which a fixed cut of 1e-4 dropped (changing the channel), stay far above it. Rounding
// refuses nothing either: with ||C||_F at most sqrt(2) D m, the cut stays under 2e-6 m
// up to D = 2^14, the largest matrix held, and passes 1e-4 m only where the spacing of
// subnormals stands for the rounding; there only an eigenvalue below minus the cut does.
// Entries of C below the normal range (Kraus entries under some 1e-154) are rounded to
// the spacing of subnormal doubles, 2^-1074, which is more than eps times their size:
// that spacing stands for eps ||C||_F where it is larger. Without it, a Choi matrix of 3
// operators of 5 qubits with entries near 1e-316 gave 511 operators, 508 of them the
// rounding of its entries (up to some 70 times the spacing at 4 qubits; the cut is 16 D
// times it), and a matrix whose entries are all within a few spacings of zero keeps none.
EigenpairsAbove weighted_eigenpairs(const Eigen::MatrixXcd& h, int e, double largest) {
  const double norm = frobenius_norm(h);
  if (norm == 0) return {};  // every eigenvalue 0: none kept
  const double rounding = std::max(std::numeric_limits<double>::epsilon() * norm,
                                   std::ldexp(std::numeric_limits<double>::denorm_min(), -e));
  const double cut = kRoundingMultiple * double(h.rows()) * rounding;
  // m / 2^e is scaled before it is multiplied, so a subnormal m keeps its digits.
  return eigenpairs_above(h, cut, std::max(kRefusedBelow * std::ldexp(largest, -e), cut));
}

std::vector<Matrix> to_matrices(const std::vector<Eigen::MatrixXcd>& ops) {
  return std::vector<Matrix>(ops.begin(), ops.end());
}

std::string number(double v) {
  std::ostringstream ss;
  ss.precision(15);
  ss << v;
  return ss.str();
}

std::string operator_text(const Matrix& m, const std::string& sep) {
  std::string out = "[ ";
  for (size_t i = 0; i < m.row_total(); ++i) {
    out += "[";
    for (size_t j = 0; j < m.col_total(); ++j) {
      const auto v = m.at(i, j);
      if (j) out += " ";
      out += number(v.real()) + "+" + number(v.imag()) + "j";
    }
    out += "]" + sep;
  }
  return out + "] ";
}
}  // namespace

Kraus::Kraus() : QuantumChannel(ChannelRepresentation::KRAUS) {}

void Kraus::take_lists(const std::vector<Matrix>& left, const std::vector<Matrix>& right) {
  check_right_list(left, right, "Kraus Kraus::Kraus");
  if (left.empty()) return;
  const size_t rows = left[0].row_total(), cols = left[0].col_total();
  auto check = [&](const Matrix& op, const char* side, size_t k) {
    if (op.row_total() != rows || op.col_total() != cols)
      refuse_kraus("Kraus Kraus::Kraus",
                   "Every Kraus operator should have the dims of the first left one (" + std::to_string(rows) + "x" +
                       std::to_string(cols) + ").",
                   std::string("Here, ") + side + " operator " + std::to_string(k) + " is " +
                       std::to_string(op.row_total()) + "x" + std::to_string(op.col_total()) + ".");
  };
  for (size_t k = 0; k < left.size(); ++k) check(left[k], "left", k);
  for (size_t k = 0; k < right.size(); ++k) check(right[k], "right", k);
  m_output_dim = rows;
  m_input_dim = cols;
  m_left = left;
  m_right = right;
}

Kraus::Kraus(const std::vector<Matrix>& left) : Kraus() { take_lists(left, {}); }
Kraus::Kraus(const std::vector<Eigen::MatrixXcd>& left) : Kraus() { take_lists(to_matrices(left), {}); }
Kraus::Kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right) : Kraus() { take_lists(left, right); }
Kraus::Kraus(const std::vector<Eigen::MatrixXcd>& left, const std::vector<Eigen::MatrixXcd>& right) : Kraus() {
  take_lists(to_matrices(left), to_matrices(right));
}
Kraus::Kraus(const Matrix& op) : Kraus() { take_lists({op}, {}); }
Kraus::Kraus(const Eigen::MatrixXcd& op) : Kraus() { take_lists({Matrix(op)}, {}); }

Kraus::Kraus(const QuantumChannel& other) : QuantumChannel(ChannelRepresentation::KRAUS, other) {
  switch (other.representation()) {
    case ChannelRepresentation::KRAUS:
      m_left = left_of(other);
      m_right = right_of(other);
      break;
    case ChannelRepresentation::CHOI: from_choi(other); break;
    case ChannelRepresentation::SUPEROP: from_superop(other); break;
    case ChannelRepresentation::CHI: from_chi(other); break;
    case ChannelRepresentation::PTM: from_ptm(other); break;
    default: unsupported("Kraus");
  }
}

void Kraus::extract_from_choi(const Matrix& choi) {
  const size_t d = choi.dim();
  const size_t d_out = m_output_dim, d_in = m_input_dim;
  // Column j + k*d_out of a vectorised operator is its element (j, k).
  auto fold = [&](const auto& column, std::complex<double> scale) {
    Matrix op(d_out, d_in, MatrixKind::UNSET);
    for (size_t k = 0; k < d_in; ++k)
      for (size_t j = 0; j < d_out; ++j) op.set_element(j, k, scale * column(Eigen::Index(j + k * d_out)));
    return op;
  };
  // Where every eigenvalue is dropped (a zero matrix, rounding only) or one refuses it,
  // the channel's Kraus form is one zero operator, d_out x d_in as the channel's are.
  auto zero_operator = [&] { emplace_back(Matrix(d_out, d_in, MatrixKind::UNSET), LEFT); };
  if (d == 0) {
    // The channel of Kraus(): no eigenvalue to take. Eigen's solvers do not take a 0x0 matrix.
    check_fold(0, d_out, d_in);
    zero_operator();
    return;
  }
  // The matrix is read where it lies: only one whose totals are not d x d (a vector
  // kind) is copied into a d x d block first. The caller's matrix is not this object's
  // lists, which are all that change here.
  Eigen::MatrixXcd padded;
  const bool square = choi.row_total() == d && choi.col_total() == d;
  if (!square) {
    padded = Eigen::MatrixXcd::Zero(Eigen::Index(d), Eigen::Index(d));
    const Eigen::Index r = std::min<Eigen::Index>(Eigen::Index(d), Eigen::Index(choi.row_total()));
    const Eigen::Index c = std::min<Eigen::Index>(Eigen::Index(d), Eigen::Index(choi.col_total()));
    padded.topLeftCorner(r, c) = choi.dense().topLeftCorner(r, c);
  }
  const Eigen::MatrixXcd& dense = square ? choi.dense() : padded;
  // A matrix far from 1 in size is decomposed as C / 2^e, whose sums of squares and
  // products stay in range, and its operators are scaled back by 2^(e/2).
  const bool vector_kind = choi.kind() == MatrixKind::ROW_VECTOR || choi.kind() == MatrixKind::COLUMN_VECTOR;
  const HermiticityScan scan = hermiticity(dense, square && !vector_kind);
  if (scan.kind != Hermiticity::NONE) {
    // A Hermitian matrix (within 1e-4 m): the eigenpairs of its Hermitian part,
    // ascending. Any eigenvalue below -max(1e-4 m, the cut) leaves only the zero operator.
    check_fold(d, d_out, d_in);
    const int e = scale_exponent(scan.largest);
    Eigen::MatrixXcd part;
    if (scan.kind == Hermiticity::WITHIN_TOLERANCE || e != 0) part = hermitian_part(dense, e);
    const EigenpairsAbove pairs = weighted_eigenpairs(part.size() ? part : dense, e, scan.largest);
    if (pairs.some_below) m_left.clear();
    const double back = std::ldexp(1.0, e / 2);
    for (Eigen::Index i = 0; i < pairs.values.size(); ++i)
      emplace_back(fold(pairs.vectors.col(i), back * std::sqrt(pairs.values(i))), LEFT);
    if (m_left.empty()) zero_operator();
    return;
  }
  // Not Hermitian: singular-value pairs. An infinity or a NaN (a Choi matrix whose sums
  // overflowed) has none.
  require_finite(dense, "Kraus: the Choi matrix");
  const int e = scale_exponent(scan.largest);
  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(e == 0 ? dense : Eigen::MatrixXcd(dense.unaryExpr(PowerOfTwo(-e))),
                                         Eigen::ComputeThinU | Eigen::ComputeThinV);
  check_fold(d, d_out, d_in);
  const auto& sigma = svd.singularValues();
  const double back = std::ldexp(1.0, e / 2);
  for (Eigen::Index i = 0; i < sigma.size(); ++i) {
    const double s = back * std::sqrt(sigma(i));
    m_left.push_back(fold(svd.matrixU().col(i), s));
    m_right.push_back(fold(svd.matrixV().col(i), s));
  }
}

void Kraus::from_choi(const QuantumChannel& other) { extract_from_choi(other); }

void Kraus::from_superop(const QuantumChannel& other) {
  extract_from_choi(superop_to_choi(other, m_output_dim, m_input_dim));
}

void Kraus::from_chi(const QuantumChannel& other) {
  extract_from_choi(from_pauli(qubit_count_of_dim(m_input_dim), other));
}

void Kraus::from_ptm(const QuantumChannel& other) {
  extract_from_choi(superop_to_choi(from_pauli(qubit_count_of_dim(m_input_dim), other), m_output_dim, m_input_dim));
}

void Kraus::push_back(const Matrix& op, POS pos) {
  // The first operator of a channel sets its dimensions; every later one, on either side,
  // must have them. A right operator of another size beside left ones made a channel whose
  // map no form could apply.
  const bool holds_none = m_left.empty() && m_right.empty();
  if (!holds_none && (op.row_total() != m_output_dim || op.col_total() != m_input_dim)) refuse_dims();
  (pos == LEFT ? m_left : m_right).push_back(op);
  if (holds_none) std::tie(m_output_dim, m_input_dim) = std::pair{op.row_total(), op.col_total()};
}

void Kraus::emplace_back(const Matrix& op, POS pos) { push_back(op, pos); }

void Kraus::clear() {
  m_output_dim = m_input_dim = 0;
  m_left.clear();
  m_right.clear();
}

bool Kraus::append(const Kraus& other) {
  if (m_left.empty() && m_right.empty()) {
    // The zero map: the sum is other's map, with other's dimensions and both its lists.
    m_left = other.m_left;
    m_right = other.m_right;
    m_output_dim = other.m_output_dim;
    m_input_dim = other.m_input_dim;
    return true;
  }
  // Adding the zero map leaves this one's, whatever dimensions the empty side was left with.
  if (other.m_left.empty() && other.m_right.empty()) return true;
  if (other.m_output_dim != m_output_dim || other.m_input_dim != m_input_dim) refuse_dims();
  // An operator K without a right list acts as K ρ K†: it is its own right operator. So
  // where only one side has a right list, the other side's operators stand in it, and
  // the result applies the sum of the two maps.
  const bool plain = m_right.empty(), other_plain = other.m_right.empty();
  const bool mirror = plain && !other_plain;
  const std::vector<Matrix> left = other.m_left, right = other_plain && !plain ? other.m_left : other.m_right;
  // Every operator of a channel has its dimensions, so other's all fit this one.
  if (mirror) m_right = m_left;
  m_left.insert(m_left.end(), left.begin(), left.end());
  m_right.insert(m_right.end(), right.begin(), right.end());
  return true;
}

std::string Kraus::to_string(bool line_breaks) const {
  const std::string sep = line_breaks ? "\n" : " ";
  const std::string nl = line_breaks ? "\n" : "";
  std::string left, right;
  for (const Matrix& op : m_left) left += operator_text(op, sep) + sep;
  for (size_t k = 0; k < m_right.size(); ++k)
    right += operator_text(m_right[k], sep) + (k + 1 < m_right.size() ? " " : "") + sep;
  auto block = [&](const std::string& label, const std::string& body) { return "[" + label + nl + body + "]" + nl; };
  return block("Kraus:", block("Kraus_left:", left) + block("Kraus_right:", right));
}

DensityMatrix Kraus::evolve(const State& state) const {
  check_state(state, "Kraus", "The count of state's qbits should be same with Kraus's input dim.");
  check_right_list(m_left, m_right, "Kraus Kraus::evolve");
  const size_t d = m_input_dim;
  // vec(B ρ L†) = (conj(L) ⊗ B) vec(ρ): the sum of the operators' images is the superoperator's
  // image, without the d^2 x d^2 superoperator.
  const Matrix rho = state.get_density_matrix();
  if (rho.row_total() != d || rho.col_total() != d) throw_matrix_product_error();
  // The image lives in the input space: a channel whose output dimension differs is refused
  // as its column-stacked image would be, by the index mapping.
  const Reshape fold({d * d}, {m_output_dim, m_output_dim});
  return DensityMatrix::from_matrix(Matrix(kraus_image(m_left, m_right, rho.dense())));
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
