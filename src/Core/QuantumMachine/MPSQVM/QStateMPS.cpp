/*
 * Simulates a quantum register as a chain of sites, each with two matrices in m_gammas, joined by
 * the Schmidt values in m_lambdas. Qubits may sit on any site: m_qubit_order maps a site to its
 * qubit, m_qubit_location is the inverse, and neighbour swaps keep both in step. The chain must be
 * built by init_state before gates or read-outs. A gate on several qubits brings them together,
 * contracts their sites into a block, applies its matrix and splits the block by SVD. Read-outs
 * contract only part of the chain where they can, which needs it canonical, so bonds left stale by
 * non-unitary changes are recomputed outwards.
 */
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Random.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

namespace {

// Stands for the missing bond at either end of the chain. handle_gamma_by_lambda treats exactly
// this vector as a no-op, so the end sites need no branches of their own.
const Eigen::VectorXd& trivial_bond() {
  static const Eigen::VectorXd one = Eigen::VectorXd::Ones(1);
  return one;
}

// Dense operators over this many qubits are the most a gate, a read-out block or a
// reduced density matrix may span (4^12 amplitudes of 16 bytes: 256 MiB). This limit and
// the marginals' below are the simulator's, not the machine's: a wider request is a bad
// argument, whatever memory is free.
constexpr size_t kMaxDenseQubits = 12;
// Longest chain built: each site costs a few hundred bytes before any entanglement.
constexpr size_t kMaxChainQubits = 1 << 20;
// Marginal distributions over more qubits than this are refused.
constexpr size_t kMaxProbabilityQubits = 20;
// Full state vectors beyond this many qubits are refused before allocation.
constexpr size_t kMaxStateVectorQubits = 28;

// The matrix over a block whose bit order differs from the operator's: operator qubit t
// (bit k-1-t of op's index) sits at block bit k-1-pos[t].
cmatrix_t permuted(const cmatrix_t& op, const std::vector<size_t>& pos) {
  const size_t k = pos.size();
  const Eigen::Index d = op.rows();
  std::vector<Eigen::Index> map(d);
  // For two qubits with pos = {1, 0}, index 1 (binary 01) has the bit of operator qubit 1, which
  // goes to block bit 1 - 0 = 1, so map[1] = 2 and likewise map[2] = 1.
  for (Eigen::Index i = 0; i < d; ++i) {
    Eigen::Index j = 0;
    for (size_t t = 0; t < k; ++t)
      if ((i >> (k - 1 - t)) & 1) j |= Eigen::Index(1) << (k - 1 - pos[t]);
    map[i] = j;
  }
  cmatrix_t out(d, d);
  // Rows and columns move by the same map, so the result is the same operator written in the
  // block's basis.
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) out(map[r], map[c]) = op(r, c);
  return out;
}

// Index i of a run of sites (first site most significant) renumbered by qubit: bit k of
// the result is the bit of the site at position pos[k] of the run.
size_t in_qubit_order(size_t i, const std::vector<size_t>& pos) {
  const size_t m = pos.size();
  size_t x = 0;
  // With pos = {2, 0, 1} and i = 4 (binary 100), only the site at position 0 is set. That is qubit
  // 1's site, so the result is 2.
  for (size_t k = 0; k < m; ++k)
    if ((i >> (m - 1 - pos[k])) & 1) x |= size_t(1) << k;
  return x;
}

// Returns the squared norm, without a square root. It is the weight of the whole state only if the
// block has its outer bonds multiplied in and the chain beyond them is orthonormal.
double block_norm(const MPS_Tensor& block) {
  double sum = 0;
  for (const auto& m : block.data) sum += m.squaredNorm();
  return sum;
}

}  // namespace

// ------------------------------------------------------------------ text helpers

std::string index_to_binary_string(uint128_t value, int width) {
  std::string out;
  if (width <= 0) return out;
  out.reserve(static_cast<size_t>(width));
  // Positions from 128 up print as 0 without shifting, since a shift by the full width of the type
  // is undefined. A width too small drops the high bits: 5 gives 0101 at width 4 and 01 at width
  // 2.
  for (int p = width - 1; p >= 0; --p) out += (p < 128 && ((value >> p) & 1)) ? '1' : '0';
  return out;
}

bool parse_uint128(const char* text, uint128_t& value) {
  value = 0;
  if (text == nullptr) return false;
  const char* p = text;
  if (*p == '+') ++p;
  unsigned base = 10;
  // The prefix picks the base as in C++ literals: 017 reads as 15 and 0x1F as 31. A zero followed
  // by 8 or 9 stays decimal, and so does a lone 0.
  if (p[0] == '0' && p[1] != '\0') {
    if (p[1] >= '0' && p[1] <= '7') {
      base = 8;
      ++p;
    } else if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    }
  }
  for (; *p; ++p) {
    // Digit separators are skipped, so 1'000 reads as 1000.
    if (*p == '\'') continue;
    unsigned digit;
    const char c = *p;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (digit >= base) return false;
    // The arithmetic is unsigned and wraps modulo 2^128 when the text is too long. After a false
    // return, value holds the digits read up to the bad one.
    value = value * base + digit;
  }
  return true;
}

// ------------------------------------------------------------------ checks

void QStateMPS::require_chain(const char* what) const {
  // The second test catches a chain whose split stopped halfway, as the number of sites must match
  // the number of qubits.
  if (m_qubits_num == 0 || m_gammas.size() != m_qubits_num)
    throw std::runtime_error(std::string(what) + ": the state has no qubits; initialise it first");
}

// Checks that a chain exists, that each index is in range and that none is repeated. An empty list
// passes, so callers that need a qubit test for that themselves. The pairwise comparison is
// quadratic, which is cheap for the short lists of gates.
void QStateMPS::check_qubits(const std::vector<size_t>& qubits, const char* what) const {
  require_chain(what);
  for (size_t i = 0; i < qubits.size(); ++i) {
    if (qubits[i] >= m_qubits_num)
      TARVEX3_INDEX_ERROR(what << ": qubit " << qubits[i] << " is out of range for " << m_qubits_num << " qubits");
    for (size_t j = 0; j < i; ++j)
      if (qubits[j] == qubits[i]) TARVEX3_ARG_ERROR(what << ": qubit " << qubits[i] << " is listed twice");
  }
}

void QStateMPS::check_site(size_t site, const char* what) const {
  if (site >= m_qubits_num)
    TARVEX3_INDEX_ERROR(what << ": site " << site << " is out of range for " << m_qubits_num << " sites");
}

// Bounds the widths before they are used as shift counts. Twelve targets alone pass, but eleven
// targets with two controls make 13 and are refused.
void QStateMPS::require_gate_fits(size_t targets, size_t controls) {
  if (targets > kMaxDenseQubits) TARVEX3_ARG_ERROR("a dense operator over " << targets << " qubits is too large");
  if (controls > 0 && targets + controls > kMaxDenseQubits)
    TARVEX3_ARG_ERROR("a controlled gate over " << targets + controls << " qubits is too large");
}

cmatrix_t QStateMPS::matrix_of(const matrix_t& m, size_t qubits, bool dagger) const {
  require_gate_fits(qubits, 0);
  // The shift comes after the check above, so d is at most 4096 and d * d cannot overflow.
  const size_t d = size_t(1) << qubits;
  if (m.size() != d * d)
    TARVEX3_ARG_ERROR("a matrix over " << qubits << " qubits needs " << d * d << " entries, got " << m.size());
  // The Map only views the caller's entries; assigning it to out makes a copy, so taking the
  // adjoint in place leaves m as it was.
  cmatrix_t out = Eigen::Map<const cmatrix_t>(m.data(), Eigen::Index(d), Eigen::Index(d));
  if (dagger) out.adjointInPlace();
  return out;
}

// The controls are the high bits of the index and the targets the low ones, so the last rows and
// columns are the patterns with all controls at 1. For two controls and one target, the 2 x 2
// matrix lands on indices 6 and 7 of an 8 x 8 identity.
cmatrix_t QStateMPS::controlled(const cmatrix_t& target, size_t total_qubits) const {
  const Eigen::Index dim = Eigen::Index(1) << total_qubits;
  cmatrix_t f = cmatrix_t::Identity(dim, dim);
  f.bottomRightCorner(target.rows(), target.cols()) = target;
  return f;
}

// m_lambdas[i] lies between sites i and i + 1, so the bond to the left of a site is the one at
// site - 1. Both functions return a copy, which stays valid while the chain is being changed.
Eigen::VectorXd QStateMPS::outer_left(size_t site) const { return site > 0 ? m_lambdas[site - 1] : trivial_bond(); }

Eigen::VectorXd QStateMPS::outer_right(size_t site) const {
  return site + 1 < m_qubits_num ? m_lambdas[site] : trivial_bond();
}

// ------------------------------------------------------------------ initialisation

void QStateMPS::init_state(size_t /*qubits*/, const std::vector<std::complex<double>>& amplitudes) {
  // Cleared before the checks, so a refused list also drops the amplitudes kept earlier.
  m_initial_state.clear();
  if (amplitudes.empty()) return;
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4 and is
  // refused.
  if ((amplitudes.size() & (amplitudes.size() - 1)) != 0)
    TARVEX3_ARG_ERROR("init_state: " << amplitudes.size() << " amplitudes is not a power of two");
  double sum = 0;
  for (const auto& a : amplitudes) sum += std::norm(a);
  // Negated, so that a NaN sum fails as well.
  if (!(std::fabs(sum - 1) <= 1e-6)) TARVEX3_ARG_RUNTIME_ERROR_AT("QStateMPS", 342, "init_state", "state error");
  // The amplitudes are only kept here. The chain is built from them later, by the overload that
  // takes the number of qubits.
  m_initial_state = amplitudes;
  m_has_initial_state = true;
}

void QStateMPS::require_chain_fits(size_t n) {
  if (n > kMaxChainQubits) TARVEX3_MEMORY_ERROR("init_state: a chain of " << n << " qubits is too long");
}

void QStateMPS::refuse_kept_amplitudes(size_t n) const {
  TARVEX3_ARG_ERROR("init_state: " << m_initial_state.size() << " kept amplitudes do not describe " << n << " qubits");
}

// Kept amplitudes fix the width of the register. With 8 of them the chain has 3 qubits: a program
// on 2 qubits still gets 3, and one on 4 is refused.
size_t QStateMPS::chain_qubits(size_t n) const {
  if (m_initial_state.empty()) return n;
  const size_t kept = static_cast<size_t>(floor_log2(m_initial_state.size()));
  if (kept < n)
    TARVEX3_ARG_ERROR("run: the program uses " << n << " qubits, more than the " << kept
                                               << " of the state given to init_state");
  return kept;
}

void QStateMPS::init_state(size_t /*x*/, size_t /*y*/, size_t n) {
  if (n == 0) TARVEX3_ARG_ERROR("init_state: a matrix product state needs at least one qubit");
  require_chain_fits(n);
  if (!m_initial_state.empty()) {
    // n is compared with 63 first so that the shift stays within the type.
    if (n >= 63 || m_initial_state.size() != (size_t(1) << n)) refuse_kept_amplitudes(n);
    const cmatrix_t row = Eigen::Map<const cmatrix_t>(m_initial_state.data(), 1, m_initial_state.size());
    init_matrix_state(n, row);
    // The split puts the most significant index bit on site 0, but qubit 0 is the least
    // significant bit of an amplitude's index. Reversing the placement instead of the data puts
    // qubit n - 1 on site 0. For n = 3 both lists become {2, 1, 0}, which is its own inverse, so
    // they still agree.
    std::reverse(m_qubit_order.begin(), m_qubit_order.end());
    std::reverse(m_qubit_location.begin(), m_qubit_location.end());
    return;
  }
  m_qubits_num = n;
  // Every qubit starts as 0: the 1 x 1 matrix for outcome 0 is 1 and the one for outcome 1 is 0,
  // with trivial bonds between them.
  m_gammas.assign(n, MPS_Tensor(cmatrix_t::Ones(1, 1), cmatrix_t::Zero(1, 1)));
  m_lambdas.assign(n - 1, trivial_bond());
  m_peak_bond = 1;
  m_qubit_order.resize(n);
  std::iota(m_qubit_order.begin(), m_qubit_order.end(), size_t(0));
  m_qubit_location = m_qubit_order;
}

// Represents a state without any amplitude, such as the result of projecting onto an outcome of no
// weight. The bonds become 1 rather than 0, so later divisions by them stay defined, and the
// placement of the qubits is kept.
void QStateMPS::become_zero() {
  m_gammas.assign(m_qubits_num, MPS_Tensor(cmatrix_t::Zero(1, 1), cmatrix_t::Zero(1, 1)));
  m_lambdas.assign(m_qubits_num - 1, trivial_bond());
}

// Looking at the first site is enough because become_zero clears all of them. The tolerance is 0,
// so a very small state does not count as zero.
bool QStateMPS::is_zero() const {
  const auto& site = m_gammas.front().data;
  return std::all_of(site.begin(), site.end(), [](const cmatrix_t& m) { return m.isZero(0); });
}

void QStateMPS::init_state() {
  if (m_has_initial_state) {
    // The overload clears m_initial_state before it reads its argument, so passing the member
    // itself would hand it an empty list.
    const std::vector<std::complex<double>> copy(m_initial_state);
    init_state(0, copy);
  }
}

// Copies the chain and its placement but not the kept amplitudes. The const read-outs use it to
// get a scratch chain whose qubits they can move.
void QStateMPS::init_state(const QStateMPS& other) {
  if (&other == this) return;
  m_qubits_num = other.m_qubits_num;
  m_gammas = other.m_gammas;
  m_lambdas = other.m_lambdas;
  m_qubit_order = other.m_qubit_order;
  m_qubit_location = other.m_qubit_location;
  m_peak_bond = other.m_peak_bond;
}

// Here a matrix without any value above the cut is an error, while execute_multi_qubit_gate calls
// split_matrix itself and turns that case into the zero state.
void QStateMPS::init_matrix_state(size_t n, const cmatrix_t& matrix) {
  if (!split_matrix(n, matrix)) TARVEX3_REPORT_AT("QStateMPS", 401, "init_matrix_state", "svd error");
}

// Splits off one site at a time from the left. The row index of the matrix is the bond to the left
// of the run; the column index holds the n site bits, first site most significant, followed by the
// bond to the right. Returns false when nothing passes the cut, with the chain then incomplete.
bool QStateMPS::split_matrix(size_t n, const cmatrix_t& matrix) {
  if (n == 0) TARVEX3_ARG_ERROR("init_matrix_state: at least one site is needed");
  m_gammas.clear();
  m_lambdas.clear();
  m_qubit_order.resize(n);
  std::iota(m_qubit_order.begin(), m_qubit_order.end(), size_t(0));
  m_qubit_location = m_qubit_order;
  // Counted up as sites are added, so that the count matches the sites at each step.
  m_qubits_num = 0;
  m_peak_bond = 1;
  if (n == 1) {
    const Eigen::Index half = matrix.cols() / 2;
    m_gammas.emplace_back(matrix.leftCols(half), matrix.rightCols(matrix.cols() - half));
    m_qubits_num = 1;
    return true;
  }
  cmatrix_t rest = matrix;
  Eigen::MatrixXcd v;
  Eigen::VectorXd s;
  for (size_t t = 0; t + 1 < n; ++t) {
    // What remains after a split is diag(s) V^H, formed as the adjoint of V diag(s). Its rows are
    // the bond just made and its columns the patterns of the sites still to come.
    if (t > 0) rest = mul_v_by_s(v, s).adjoint();
    const Eigen::Index r = rest.rows(), c = rest.cols(), half = c / 2;
    Eigen::MatrixXcd x(2 * r, half);
    // The left half of the columns has this site's bit at 0 and the right half at 1; stacking them
    // moves that bit into the rows. For n = 3 and one row of 8, x is first 2 x 4. With 2 values
    // kept, the next rest is 2 x 4 and x is 4 x 2.
    x << rest.leftCols(half), rest.rightCols(half);
    Eigen::MatrixXcd u;
    const Eigen::Index kept = truncated_svd(x, u, s, v);
    if (kept < 0) TARVEX3_REPORT_AT("QStateMPS", 401, "init_matrix_state", "svd error");
    if (kept == 0) return false;
    MPS_Tensor site(u.topRows(r), u.bottomRows(r));
    // u has orthonormal columns and so contains the previous bond. Dividing it out of the rows
    // leaves the bare site matrices, with each bond stored once, in m_lambdas.
    if (t > 0) site.handle_gamma_by_lambda(m_lambdas.back(), false, false);
    m_gammas.push_back(std::move(site));
    m_peak_bond = std::max(m_peak_bond, static_cast<size_t>(s.size()));
    // Pushed as a copy, because s is still needed to form the next rest.
    m_lambdas.push_back(s);
    ++m_qubits_num;
  }
  // The last site is V^H without s, since that bond has just been stored on its own.
  const cmatrix_t w = v.adjoint();
  const Eigen::Index half = w.cols() / 2;
  m_gammas.emplace_back(w.leftCols(half), w.rightCols(w.cols() - half));
  ++m_qubits_num;
  return true;
}

cmatrix_t QStateMPS::mul_v_by_s(const cmatrix_t& v, const Eigen::VectorXd& s) {
  if (s.size() == 1 && s[0] == 1.0) return v;
  return v * s.asDiagonal();
}

void QStateMPS::reset(size_t /*qubit*/) {}

// ------------------------------------------------------------------ placement

template <class Change>
QStateMPS::StaleBonds QStateMPS::update_pair(size_t p, Change&& change, StaleBonds ask, double cut) {
  // Before anything changes: a stop between two pairs leaves a valid chain (one wide
  // gate's moves and splits can take seconds on large bonds).
  poll_interrupt();
  // The outer bonds are multiplied into the pair before the split, so that the singular values are
  // the Schmidt values of the whole state at this cut and dropping the small ones loses the least
  // weight. The same copies are divided out again afterwards.
  const Eigen::VectorXd left_bond = outer_left(p);
  const Eigen::VectorXd right_bond = outer_right(p + 1);
  // The work is done on copies and the chain is written only after the split has succeeded, so an
  // exception up to then leaves it as it was.
  MPS_Tensor a = m_gammas[p], b = m_gammas[p + 1];
  a.handle_gamma_by_lambda(left_bond, false, true);
  b.handle_gamma_by_lambda(right_bond, true, true);
  MPS_Tensor block = MPS_Tensor::contract(a, m_lambdas[p], b);
  change(block);
  // Tested on the changed block while the outer bonds still have their old values, as the split
  // below changes only the bond in the middle.
  const StaleBonds stale = stale_bonds(block, p, p + 1, ask);
  MPS_Tensor left, right;
  Eigen::VectorXd bond;
  // When no value passes the cut the state has vanished. The whole chain is set to zero, and there
  // is nothing left for a sweep to refresh.
  if (!MPS_Tensor::decompose_nonzero(block, left, bond, right, cut)) {
    become_zero();
    return {false, false};
  }
  left.handle_gamma_by_lambda(left_bond, false, false);
  right.handle_gamma_by_lambda(right_bond, true, false);
  m_gammas[p] = std::move(left);
  m_gammas[p + 1] = std::move(right);
  m_peak_bond = std::max(m_peak_bond, static_cast<size_t>(bond.size()));
  m_lambdas[p] = std::move(bond);
  return stale;
}

// Tells which of the bonds next to sites first to last no longer describe the state after the
// block was changed. The block must have both outer bonds multiplied in. Only the sides asked for
// are computed, and a side at the end of the chain has no bond and is never stale.
QStateMPS::StaleBonds QStateMPS::stale_bonds(const MPS_Tensor& block, size_t first, size_t last,
                                             StaleBonds ask) const {
  // The vectors beyond a bond stay orthonormal, and its values stay the cut's Schmidt
  // values, exactly when the block's Gram matrix over that bond is still the diagonal of
  // the values' squares.
  const auto holds = [](const cmatrix_t& gram, const Eigen::VectorXd& bond) {
    cmatrix_t off = gram;
    // For a bond (0.8, 0.6) the Gram matrix must be diag(0.64, 0.36). If a projector has halved
    // the weight evenly it is diag(0.32, 0.18), and the 0.32 left over marks the bond as stale.
    off.diagonal() -= bond.cwiseAbs2().cast<std::complex<double>>();
    return off.cwiseAbs().maxCoeff() <= 1e-12 * bond.squaredNorm();
  };
  StaleBonds out{false, false};
  if (ask.left && first > 0) {
    cmatrix_t gram = cmatrix_t::Zero(block.data[0].rows(), block.data[0].rows());
    // Summing m m^H over all patterns traces out the block's sites and leaves the left bond; the
    // m^H m below does the same for the right one.
    for (const auto& m : block.data) gram.noalias() += m * m.adjoint();
    out.left = !holds(gram, m_lambdas[first - 1]);
  }
  if (ask.right && last + 1 < m_qubits_num) {
    cmatrix_t gram = cmatrix_t::Zero(block.data[0].cols(), block.data[0].cols());
    for (const auto& m : block.data) gram.noalias() += m.adjoint() * m;
    out.right = !holds(gram, m_lambdas[last]);
  }
  return out;
}

// Splits pairs outwards from the changed sites until a bond is found that still holds or the end
// is reached. With five sites and a change at site 2, the right sweep takes the pairs (2,3) and
// (3,4) and the left one (1,2) and (0,1).
void QStateMPS::restore_canonical_form(size_t first, size_t last, StaleBonds stale, double cut) {
  // Each re-split reads its pair between orthonormal vectors on both sides (the ones just
  // split on one side, the untouched chain on the other), so the bond it yields is exact;
  // the sweep goes on while the next bond out is stale, through product bonds too when
  // the norm changed.
  const auto keep = [](MPS_Tensor&) {};
  for (size_t b = last; stale.right && b + 1 < m_qubits_num; ++b)
    stale.right = update_pair(b, keep, {false, true}, cut).right;
  for (size_t b = first; stale.left && b > 0; --b) stale.left = update_pair(b - 1, keep, {true, false}, cut).left;
}

void QStateMPS::swap_neighbours(size_t lo) {
  // The block's matrices are in the order 00, 01, 10, 11, so exchanging the middle two swaps the
  // bits of the two sites. A swap is unitary and leaves the outer bonds valid, so no sweep
  // follows.
  update_pair(lo, [](MPS_Tensor& block) { std::swap(block.data[1], block.data[2]); });
  std::swap(m_qubit_order[lo], m_qubit_order[lo + 1]);
  // Location is rewritten from the new order, which keeps m_qubit_location[m_qubit_order[s]] == s
  // for both sites.
  m_qubit_location[m_qubit_order[lo]] = lo;
  m_qubit_location[m_qubit_order[lo + 1]] = lo + 1;
}

void QStateMPS::swap_qubits_location(size_t a, size_t b) {
  require_chain("swap_qubits_location");
  check_site(a, "swap_qubits_location");
  check_site(b, "swap_qubits_location");
  if (a == b) TARVEX3_ARG_ERROR("swap_qubits_location: a site cannot be swapped with itself");
  const size_t lo = std::min(a, b), hi = std::max(a, b);
  if (hi == lo + 1) {
    swap_neighbours(lo);
    return;
  }
  // The first loop carries the qubit at lo up to hi, which shifts those in between one site down.
  // The second brings the qubit that was at hi from hi - 1 down to lo and shifts them back. For
  // sites 1 and 4 the swaps start at 1, 2, 3, 2, 1.
  for (size_t j = lo; j < hi; ++j) swap_neighbours(j);
  for (size_t j = hi - 1; j-- > lo;) swap_neighbours(j);
}

void QStateMPS::change_qubits_location(size_t from, size_t to) {
  if (from == to) return;
  check_site(from, "change_qubits_location");
  check_site(to, "change_qubits_location");
  // The qubit travels by neighbour swaps, so each one it passes shifts one site towards where it
  // came from and their relative order is kept.
  if (from < to)
    for (size_t j = from; j < to; ++j) swap_neighbours(j);
  else
    for (size_t j = from; j > to; --j) swap_neighbours(j - 1);
}

// Brings the listed sites together around their median, so that both sides travel. sorted returns
// the old sites in ascending order and targets the adjacent sites they moved to. The relative
// order along the chain is kept, not the order of the list.
void QStateMPS::centralize_and_sort_qubits(const std::vector<size_t>& sites, std::vector<size_t>& sorted,
                                           std::vector<size_t>& targets) {
  require_chain("centralize_and_sort_qubits");
  for (size_t s : sites) check_site(s, "centralize_and_sort_qubits");
  sorted = sites;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    TARVEX3_ARG_ERROR("centralize_and_sort_qubits: a site is listed twice");
  const size_t count = sorted.size();
  targets.assign(count, 0);
  if (count == 0) return;
  const size_t m = (count - 1) / 2;
  const size_t median = sorted[m];
  // For sites {1, 4, 8} the median is 4 and the targets are 3, 4, 5. Distinct sorted sites
  // guarantee that median is at least m, so the subtraction cannot wrap.
  for (size_t i = 0; i < count; ++i) targets[i] = median - m + i;
  // Moves run from the median outwards. A move shifts only the sites between its ends, so those
  // already placed and those still waiting keep their positions; another order could push a
  // waiting qubit off the site recorded in sorted.
  for (size_t i = m; i < count; ++i) change_qubits_location(sorted[i], targets[i]);
  for (size_t i = m; i-- > 0;) change_qubits_location(sorted[i], targets[i]);
}

// Places the listed entries side by side, in list order, with the last one on the highest site
// among them. order tracks which entry sits on each site during the swaps, and gather passes it
// site numbers as they were at the start.
void QStateMPS::move_qubits_to_right_end(const std::vector<size_t>& qubits, std::vector<size_t>& positions,
                                         std::vector<size_t>& order) {
  if (qubits.empty()) return;
  const size_t top = *std::max_element(qubits.begin(), qubits.end());
  size_t moved = 0;
  // Starts with the last entry, which goes to top; each one before it goes one site lower. For {4,
  // 1}, entry 1 moves to site 4 and pushes entry 4 down to site 3, exactly where it belongs.
  for (size_t i = qubits.size(); i-- > 0;) {
    // Looked up afresh for each entry, because earlier moves may have shifted it.
    auto it = std::find(order.begin(), order.end(), qubits[i]);
    if (it != order.end()) {
      size_t j = static_cast<size_t>(it - order.begin());
      while (j < top - moved && j + 1 < order.size()) {
        swap_neighbours(j);
        std::swap(order[j], order[j + 1]);
        ++j;
      }
    }
    ++moved;
  }
  const size_t count = qubits.size();
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = top + 1 + i - count;
}

// Qubits are placed in ascending order. When q is handled, the sites below q already hold their
// final qubits, so q can only be at q or to its right and moves left without disturbing them.
void QStateMPS::move_all_qubits_to_sorted_ordering() {
  for (size_t q = 0; q < m_qubits_num; ++q) {
    const size_t j = m_qubit_location[q];
    for (size_t s = j; s > q; --s) swap_neighbours(s - 1);
  }
}

bool QStateMPS::sorted_placement() const {
  // The locations are a permutation of 0 to n - 1, so steps of exactly one mean that each qubit
  // sits on the site of its own number.
  for (size_t i = 1; i < m_qubits_num; ++i)
    if (m_qubit_location[i - 1] + 1 != m_qubit_location[i]) return false;
  return true;
}

// Contracts sites first to last into one matrix per bit pattern, first site most significant, with
// the bonds on both sides and in between multiplied in. In a canonical chain the squared norm of
// one of these matrices is then the weight of its pattern.
MPS_Tensor QStateMPS::convert_qstate_to_mps_form(size_t first, size_t last) const {
  check_site(first, "convert_qstate_to_mps_form");
  check_site(last, "convert_qstate_to_mps_form");
  if (first > last) TARVEX3_ARG_ERROR("convert_qstate_to_mps_form: first site after last site");
  if (last - first + 1 > 2 * kMaxDenseQubits)
    TARVEX3_MEMORY_ERROR("a block of " << last - first + 1 << " sites is too large");
  MPS_Tensor block = m_gammas[first];
  block.handle_gamma_by_lambda(outer_left(first), false, true);
  for (size_t j = first + 1; j <= last; ++j) block = MPS_Tensor::contract(block, m_lambdas[j - 1], m_gammas[j]);
  block.handle_gamma_by_lambda(outer_right(last), true, true);
  return block;
}

void QStateMPS::positions_in_sorted_order(const std::vector<size_t>& v, std::vector<size_t>& output) {
  std::vector<size_t> sorted(v);
  std::sort(sorted.begin(), sorted.end());
  if (output.size() < v.size()) output.resize(v.size());
  // Gives the rank of each entry: {7, 2, 5} becomes {2, 0, 1}. output only grows, so entries
  // beyond v's length keep their old values.
  for (size_t i = 0; i < v.size(); ++i)
    output[i] = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), v[i]) - sorted.begin());
}

// Makes the listed qubits neighbours in list order and returns their first and last site, so that
// the first qubit becomes the most significant bit of the block, as the operators expect. The list
// must not be empty. Nothing moves if they are already such a run.
std::pair<size_t, size_t> QStateMPS::gather(const std::vector<size_t>& qubits) {
  const size_t k = qubits.size();
  std::vector<size_t> sites(k);
  for (size_t t = 0; t < k; ++t) sites[t] = m_qubit_location[qubits[t]];
  bool run = true;
  // Only an ascending run counts. Sites {4, 1} are gathered at {3, 4}; neighbours in the wrong
  // order, such as {4, 3}, are exchanged.
  for (size_t t = 1; t < k; ++t) run = run && sites[t] == sites[t - 1] + 1;
  if (run) return {sites[0], sites[k - 1]};
  const size_t top = *std::max_element(sites.begin(), sites.end());
  std::vector<size_t> order(m_qubits_num);
  std::iota(order.begin(), order.end(), size_t(0));
  std::vector<size_t> positions(k);
  move_qubits_to_right_end(sites, positions, order);
  return {top + 1 - k, top};
}

// ------------------------------------------------------------------ gates

void QStateMPS::apply_matrix_to_tensor(MPS_Tensor& tensor, const cmatrix_t& matrix, bool swapped) {
  if (matrix.rows() != static_cast<Eigen::Index>(tensor.data.size()) || matrix.cols() != matrix.rows())
    throw std::invalid_argument("apply_matrix_to_tensor: the matrix does not match the tensor");
  // Only an exact identity is skipped: a rotation by a tiny angle is what keeps a tiny amplitude.
  if (matrix == cmatrix_t::Identity(matrix.rows(), matrix.cols())) return;
  // The matrix takes its first qubit as the high bit. If that qubit sits on the right site of the
  // pair, the patterns 01 and 10 are exchanged before and after, which saves a swap in the chain.
  if (swapped) std::swap(tensor.data[1], tensor.data[2]);
  // Each new matrix mixes several old ones, so the results are collected apart until the last has
  // been computed.
  std::vector<cmatrix_t> out(tensor.data.size());
  for (Eigen::Index j = 0; j < matrix.rows(); ++j) {
    out[j] = cmatrix_t::Zero(tensor.data[0].rows(), tensor.data[0].cols());
    for (Eigen::Index l = 0; l < matrix.cols(); ++l)
      if (matrix(j, l) != std::complex<double>(0)) out[j] += matrix(j, l) * tensor.data[l];
  }
  tensor.data = std::move(out);
  if (swapped) std::swap(tensor.data[1], tensor.data[2]);
}

// A unitary on one site only mixes its two matrices and leaves each bond valid, so the work ends
// there. Any other matrix changes weights elsewhere in the chain, and the stale bonds are
// recomputed outwards from the site.
void QStateMPS::change_site(size_t site, const cmatrix_t& matrix, double cut) {
  apply_matrix_to_tensor(m_gammas[site], matrix, false);
  if (is_unitary(matrix, 1e-12)) return;
  restore_canonical_form(site, site, stale_bonds(convert_qstate_to_mps_form(site, site), site, site, {true, true}),
                         cut);
}

void QStateMPS::apply_single_gate(size_t qubit, matrix_t& matrix, bool dagger, GateType /*type*/) {
  check_qubits({qubit}, "apply_single_gate");
  // A gate that is not unitary is a projector: see kMpsSweepCut.
  change_site(m_qubit_location[qubit], matrix_of(matrix, 1, dagger), kMpsSweepCut);
}

void QStateMPS::execute_one_qubit_gate(size_t qubit, const cmatrix_t& matrix) {
  check_qubits({qubit}, "execute_one_qubit_gate");
  if (matrix.rows() != 2 || matrix.cols() != 2) TARVEX3_ARG_ERROR("execute_one_qubit_gate: the matrix must be 2x2");
  change_site(m_qubit_location[qubit], matrix);
}

void QStateMPS::execute_two_qubit_gate(size_t q0, size_t q1, const cmatrix_t& matrix) {
  check_qubits({q0, q1}, "execute_two_qubit_gate");
  if (matrix.rows() != 4 || matrix.cols() != 4) TARVEX3_ARG_ERROR("execute_two_qubit_gate: the matrix must be 4x4");
  const size_t i = m_qubit_location[q0], j = m_qubit_location[q1];
  // Only q1 travels; q0 stays on site i. With i = 2 and j = 6, swaps at 5, 4 and 3 bring q1 to
  // site 3; with i = 6 and j = 2, swaps at 2, 3 and 4 bring it to site 5.
  if (j > i + 1) {
    for (size_t s = j; s > i + 1; --s) swap_neighbours(s - 1);
  } else if (i > 0 && j + 1 < i) {
    for (size_t s = j; s + 1 < i; ++s) swap_neighbours(s);
  }
  // j is the site before the move, but q1 never crosses q0, so the comparison still tells which of
  // the two is on the left.
  const bool swapped = j < i;
  const size_t p = swapped ? i - 1 : i;
  const bool unitary = is_unitary(matrix, 1e-12);
  // A pair gate that is not unitary is a projector (P00, P11): see kMpsSweepCut.
  const double cut = unitary ? kMpsSvdCut : kMpsSweepCut;
  // Bonds are tested only for a matrix that is not unitary, which saves two Gram matrices on each
  // ordinary gate.
  const StaleBonds stale = update_pair(
      p, [&](MPS_Tensor& block) { apply_matrix_to_tensor(block, matrix, swapped); }, {!unitary, !unitary}, cut);
  restore_canonical_form(p, p + 1, stale, cut);
}

void QStateMPS::execute_multi_qubit_gate(std::vector<size_t> qubits, const cmatrix_t& matrix) {
  check_qubits(qubits, "execute_multi_qubit_gate");
  const size_t k = qubits.size();
  if (k == 0) TARVEX3_ARG_ERROR("execute_multi_qubit_gate: no qubits");
  if (k > kMaxDenseQubits) TARVEX3_ARG_ERROR("a gate over " << k << " qubits is too large");
  if (matrix.rows() != (Eigen::Index(1) << k) || matrix.cols() != matrix.rows())
    TARVEX3_ARG_ERROR("execute_multi_qubit_gate: a gate over " << k << " qubits needs a " << (size_t(1) << k)
                                                                 << "x" << (size_t(1) << k) << " matrix");
  const auto [first, last] = gather(qubits);
  MPS_Tensor block = convert_qstate_to_mps_form(first, last);
  apply_matrix_to_tensor(block, matrix, false);
  // Tested on the block rather than the matrix: cheaper than a unitarity test of a wide
  // matrix, and it also spares the sweep where a non-unitary matrix acts unitarily.
  const StaleBonds stale = stale_bonds(block, first, last, {true, true});
  const Eigen::Index rows = block.data[0].rows(), cols = block.data[0].cols();
  cmatrix_t p(rows, cols * static_cast<Eigen::Index>(block.data.size()));
  // Puts the matrices side by side, so that the column index is the bit pattern followed by the
  // right bond, the layout split_matrix reads.
  for (size_t i = 0; i < block.data.size(); ++i) p.middleCols(static_cast<Eigen::Index>(i) * cols, cols) = block.data[i];
  QStateMPS split;
  if (!split.split_matrix(k, p)) {
    become_zero();
    return;
  }
  m_peak_bond = std::max(m_peak_bond, split.m_peak_bond);
  // If the gate covers the whole register there are no outer bonds and the new chain replaces the
  // old one. The placement lists are not taken from split: gather has already updated them, while
  // split only has its own default numbering.
  if (k == m_qubits_num) {
    m_gammas = std::move(split.m_gammas);
    m_lambdas = std::move(split.m_lambdas);
    return;
  }
  for (size_t t = 0; t < k; ++t) m_gammas[first + t] = std::move(split.m_gammas[t]);
  // A run of k sites has k - 1 inner bonds; the bonds on either side of it are not touched here.
  for (size_t t = 0; t + 1 < k; ++t) m_lambdas[first + t] = std::move(split.m_lambdas[t]);
  // The block was contracted with its outer bonds, so the first and last sites still contain them.
  // Dividing them out restores the form in which each bond is stored once.
  if (first > 0) m_gammas[first].handle_gamma_by_lambda(m_lambdas[first - 1], false, false);
  if (last + 1 < m_qubits_num) m_gammas[last].handle_gamma_by_lambda(m_lambdas[last], true, false);
  restore_canonical_form(first, last, stale);
}

void QStateMPS::apply_controlled(const std::vector<size_t>& qubits, size_t targets, const matrix_t& matrix,
                                 bool dagger, const char* what) {
  check_qubits(qubits, what);
  require_gate_fits(targets, qubits.size() - targets);
  // The target matrix goes in as given and the adjoint is taken of the finished operator. The
  // identity part is its own adjoint, so this equals controlling the adjoint; passing dagger to
  // matrix_of as well would undo it.
  cmatrix_t f = controlled(matrix_of(matrix, targets, false), qubits.size());
  if (dagger) f.adjointInPlace();
  // Two qubits take the cheaper path, which moves one qubit, accepts either order and splits once.
  if (qubits.size() == 2) execute_two_qubit_gate(qubits[0], qubits[1], f);
  else execute_multi_qubit_gate(qubits, f);
}

void QStateMPS::apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, matrix_t& matrix,
                                               bool dagger, GateType /*type*/) {
  // Controls come first and the target last, the order in which controlled builds its matrix. The
  // entry is added to the caller's own vector.
  controls.push_back(target);
  apply_controlled(controls, 1, matrix, dagger, "apply_single_gate_with_control");
}

void QStateMPS::apply_double_gate(size_t q0, size_t q1, matrix_t& matrix, bool dagger, GateType /*type*/) {
  check_qubits({q0, q1}, "apply_double_gate");
  execute_two_qubit_gate(q0, q1, matrix_of(matrix, 2, dagger));
}

void QStateMPS::apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls, matrix_t& matrix,
                                               bool dagger, GateType /*type*/) {
  controls.push_back(q0);
  controls.push_back(q1);
  apply_controlled(controls, 2, matrix, dagger, "apply_double_gate_with_control");
}

void QStateMPS::apply_control_gate(std::vector<size_t>& targets, std::vector<size_t> controls, matrix_t& matrix,
                                   bool dagger) {
  controls.insert(controls.end(), targets.begin(), targets.end());
  apply_controlled(controls, targets.size(), matrix, dagger, "apply_control_gate");
}

void QStateMPS::apply_gate(std::vector<size_t>& qubits, matrix_t& matrix, bool dagger) {
  check_qubits(qubits, "apply_gate");
  execute_multi_qubit_gate(qubits, matrix_of(matrix, qubits.size(), dagger));
}

// ------------------------------------------------------------------ measurement

bool QStateMPS::apply_measure(size_t qubit) {
  check_qubits({qubit}, "apply_measure");
  // Both weights come from the state as it is, not from 1 - p0: the chain's norm is 1 only
  // within what init_state accepts. The zero state has no outcome of weight: 1, as on a
  // state vector, and it stays zero.
  const MPS_Tensor site = convert_qstate_to_mps_form(m_qubit_location[qubit], m_qubit_location[qubit]);
  // The site has both its bonds multiplied in, so these two squared norms are the weights of
  // outcome 0 and outcome 1 in the whole state.
  const double weights[2] = {site.data[0].squaredNorm(), site.data[1].squaredNorm()};
  const bool one = pick_weighted(random_generator19937(0, 1), weights) != 0;
  const double kept = weights[one ? 1 : 0];
  cmatrix_t projector = cmatrix_t::Zero(2, 2);
  // The factor makes the collapsed state's norm 1: an outcome of weight 0.25 is scaled by 2.
  // Without any weight the factor stays 1, which avoids a division by zero.
  projector(one ? 1 : 0, one ? 1 : 0) = kept > 0 ? 1 / std::sqrt(kept) : 1.0;
  // The projector is not unitary, so change_site also refreshes the bonds that the collapse
  // affects, which the next measurement relies on.
  change_site(m_qubit_location[qubit], projector);
  return one;
}

double QStateMPS::squared_norm() const {
  require_chain("squared_norm");
  if (is_zero()) return 0.0;
  // The chain is canonical, so the first site with its bond holds the whole norm.
  return block_norm(convert_qstate_to_mps_form(0, 0));
}

double QStateMPS::normalize(double no_state) {
  require_chain("normalize");
  // The scaled site's bonds are recomputed like those of any non-unitary one-site gate.
  const double norm = squared_norm();
  // Returns the norm found before scaling. Written with a negation so that a NaN also returns
  // here, without touching the chain.
  if (!(norm > no_state) || norm == 1.0) return norm;
  // Scaling one site scales the whole state: a squared norm of 0.25 multiplies site 0 by 2.
  change_site(0, cmatrix_t::Identity(2, 2) / std::sqrt(norm));
  return norm;
}

bool QStateMPS::qubit_measure(size_t qubit) {
  check_qubits({qubit}, "qubit_measure");
  if (!sorted_placement()) move_all_qubits_to_sorted_ordering();
  return apply_measure(qubit);
}

bool QStateMPS::measure_one_collapsing(size_t qubit) { return qubit_measure(qubit); }

std::vector<size_t> QStateMPS::apply_measure(std::vector<size_t> qubits) {
  check_qubits(qubits, "apply_measure");
  if (!sorted_placement()) move_all_qubits_to_sorted_ordering();
  std::vector<size_t> out;
  out.reserve(qubits.size());
  // Each measurement collapses the chain before the next one, so later outcomes are drawn given
  // the earlier ones and entangled qubits come out correlated.
  for (size_t q : qubits) out.push_back(apply_measure(q) ? 1 : 0);
  return out;
}

std::vector<std::vector<size_t>> QStateMPS::measure_all_noncollapsing(std::vector<size_t> qubits, int shots) {
  check_qubits(qubits, "measure_all_noncollapsing");
  if (shots < 0) TARVEX3_ARG_ERROR("measure_all_noncollapsing: the shot count must not be negative");
  std::vector<std::vector<size_t>> rows;
  rows.reserve(static_cast<size_t>(shots));
  if (qubits.empty()) {
    // The chain is sorted even when nothing is measured, as it is on the other path, so the
    // placement afterwards does not depend on the list.
    if (!sorted_placement()) move_all_qubits_to_sorted_ordering();
    rows.assign(static_cast<size_t>(shots), {});
    return rows;
  }
  sample_noncollapsing(qubits, static_cast<size_t>(shots), [&](const std::vector<size_t>& row) { rows.push_back(row); });
  return rows;
}

void QStateMPS::sample_noncollapsing(const std::vector<size_t>& qubits, size_t shots,
                                     const std::function<void(const std::vector<size_t>&)>& each) {
  check_qubits(qubits, "sample_noncollapsing");
  if (!sorted_placement()) move_all_qubits_to_sorted_ordering();
  if (qubits.empty() || shots == 0) return;
  if (is_zero()) refuse_sampling(0.0);
  // Sites right of the last measured one never need a draw: the chain is right-canonical,
  // so each conditional probability only needs the prefix drawn so far.
  const size_t last = *std::max_element(qubits.begin(), qubits.end());
  std::vector<int> slot(last + 1, -1);
  // Once sorted, site i holds qubit i, so the same index serves both. Sites that keep -1 are not
  // part of the result.
  for (size_t k = 0; k < qubits.size(); ++k) slot[qubits[k]] = static_cast<int>(k);
  // Each site's matrices with its right bond multiplied in, prepared once for all shots.
  std::vector<std::array<cmatrix_t, 2>> factors(last + 1);
  for (size_t i = 0; i <= last; ++i) {
    MPS_Tensor t = m_gammas[i];
    t.handle_gamma_by_lambda(outer_right(i), true, true);
    factors[i] = {t.data[0], t.data[1]};
  }
  // One row is reused for all shots, so a callback that wants to keep it has to copy it.
  std::vector<size_t> row(qubits.size(), 0);
  for (size_t shot = 0; shot < shots; ++shot) {
    poll_interrupt();
    // v is the row vector of the prefix drawn so far, from 1 x 1 at the start to 1 x bond. It
    // lives only for its shot, so the chain is not collapsed.
    cmatrix_t v = cmatrix_t::Ones(1, 1);
    for (size_t i = 0; i <= last; ++i) {
      cmatrix_t w0 = v * factors[i][0];
      cmatrix_t w1 = v * factors[i][1];
      const double weights[2] = {w0.squaredNorm(), w1.squaredNorm()};
      const bool one = pick_weighted(random_generator19937(0, 1), weights) != 0;
      const double n0 = weights[0], n1 = weights[1];
      // Dividing by the root of the drawn weight keeps v at length 1, so the next two weights are
      // conditional probabilities and do not shrink along the chain.
      v = one ? w1 / std::sqrt(n1) : w0 / std::sqrt(n0);
      // Unlisted sites are drawn too and their outcome is dropped, which samples the marginal of
      // the listed qubits.
      if (slot[i] >= 0) row[static_cast<size_t>(slot[i])] = one ? 1 : 0;
    }
    each(row);
  }
}

// Returns the contracted block of the listed qubits and, in sites, where they sit in this chain.
// The index of the block follows the order of the sites along the chain, not the order of the
// list.
MPS_Tensor QStateMPS::centralized_block(const std::vector<size_t>& qubits, size_t max_qubits, const char* what,
                                        std::vector<size_t>& sites) const {
  check_qubits(qubits, what);
  if (qubits.empty()) TARVEX3_ARG_ERROR(what << ": no qubits listed");
  if (qubits.size() > max_qubits) TARVEX3_ARG_ERROR(what << ": " << qubits.size() << " qubits are too many");
  sites.resize(qubits.size());
  for (size_t k = 0; k < qubits.size(); ++k) sites[k] = m_qubit_location[qubits[k]];
  // Gathering moves qubits, so it is done on a copy and this chain keeps its placement.
  QStateMPS copy;
  copy.init_state(*this);
  std::vector<size_t> sorted, targets;
  copy.centralize_and_sort_qubits(sites, sorted, targets);
  return copy.convert_qstate_to_mps_form(targets.front(), targets.back());
}

// A marginal is read by two sweeps that meet at one bond, never by moving the measured
// sites together: each site's two matrices carry its bond towards the meeting point (the
// chain is canonical, so the bonds outside the outermost measured sites are their Schmidt
// values and everything beyond them contracts to the identity), the sites between
// measured ones are traced on the way, and each side keeps one environment per outcome of
// the measured sites it passed. The meeting bond is the one whose sweeps cost least.
namespace {

using SiteFactor = std::array<cmatrix_t, 2>;

// One side's environments, one per outcome of the measured sites passed (bit j: the j-th
// passed): rows X whose Gram matrix X^H X is the environment while they are no more than
// its columns (a sweep from a short outer bond stays a few amplitudes wide), else that
// Gram matrix itself.
struct Environment {
  bool gram = false;
  std::vector<cmatrix_t> parts;
  // The environment of all outcomes together is known without a sweep while nothing is
  // measured (the chain is canonical: it is diag(bond^2) after each site, the identity
  // where `bond` is empty), so the second outcome of the first measured site is that less
  // the first, not carried until it is needed.
  bool implicit_one = false;
  Eigen::VectorXd bond;
};

// Rows, form and branch count of a side's environments, for the cost of a meeting bond.
struct SweepShape {
  double cost = 0;
  double rows = 1;
  double branches = 1;
  bool gram = false;
  bool implicit_one = false;
};

// What passing a site of matrices din x dout does to a side's shape.
void pass_shape(SweepShape& shape, double din, double dout, bool measured, bool known_total) {
  // Mirrors pass_site: the order of its steps and the conditions for changing form must stay the
  // same in both, or the chosen meeting bond no longer fits the real work. A measured site first
  // needs the implicit outcome made explicit, which turns the side into Gram matrices.
  if (measured && shape.implicit_one) {
    shape.cost += shape.gram ? din * din : shape.rows * din * din;
    shape.gram = true;
    shape.rows = din;
    shape.implicit_one = false;
  }
  const double carried = shape.implicit_one ? shape.branches - 1 : shape.branches;
  // At the first measured site with a known total only outcome 0 is computed, hence half the work,
  // and outcome 1 follows by subtraction.
  const bool split_once = measured && shape.branches == 1 && known_total;
  const double halves = split_once ? 0.5 : 1;
  if (shape.gram) {
    // Each of the two site matrices needs two products, E F and then F^H (E F), which cost din *
    // din * dout and din * dout * dout.
    shape.cost += carried * halves * 2 * (din * din * dout + din * dout * dout);
  } else {
    shape.cost += carried * halves * 2 * shape.rows * din * dout;
    // A measured site keeps the number of rows and a traced one doubles it. Three rows that pass a
    // traced site onto a bond of 5 would become 6, so the side changes to 5 x 5 Gram matrices;
    // past a measured site they stay 3.
    const double rows = measured ? shape.rows : 2 * shape.rows;
    if (rows > dout) {
      shape.cost += carried * 2 * shape.rows * dout * dout;
      shape.gram = true;
      shape.rows = dout;
    } else {
      shape.rows = rows;
    }
  }
  if (measured) shape.branches *= 2;
  if (split_once) shape.implicit_one = true;
}

// Reads only parts that are stored, so the implicit outcome has to go through make_explicit first.
cmatrix_t gram_of(const Environment& env, size_t x) {
  if (env.gram) return env.parts[x];
  return env.parts[x].adjoint() * env.parts[x];
}

// Carries the implicit outcome from here on, every part as a Gram matrix.
void make_explicit(Environment& env) {
  if (!env.implicit_one) return;
  cmatrix_t first = gram_of(env, 0);
  const Eigen::Index d = first.rows();
  cmatrix_t total = env.bond.size() == 0 ? cmatrix_t(cmatrix_t::Identity(d, d))
                                         : cmatrix_t(env.bond.cwiseAbs2().cast<std::complex<double>>().asDiagonal());
  total -= first;
  // Outcome 0 stays at index 0 and the difference becomes outcome 1, the numbering pass_site would
  // have given if it had carried both.
  env.parts = {std::move(first), std::move(total)};
  env.gram = true;
  env.implicit_one = false;
}

// `bond` is what the environment of all outcomes is after the site (see Environment);
// `known_total` says whether that holds there.
void pass_site(Environment& env, const SiteFactor& f, bool measured, const Eigen::VectorXd& bond, bool known_total) {
  // Has to come first: splitting by another outcome needs every current branch in hand, and the
  // total in env.bond belongs to the bond before this site.
  if (measured) make_explicit(env);
  const bool split_once = measured && env.parts.size() == 1 && known_total;
  const size_t count = env.parts.size();
  std::vector<cmatrix_t> next(measured && !split_once ? 2 * count : count);
  const Eigen::Index rows = env.parts[0].rows(), dout = f[0].cols();
  // Rows are kept while there are no more than the next bond is wide; beyond that the square Gram
  // matrix is the smaller form.
  const bool to_gram = !env.gram && (measured ? rows : 2 * rows) > dout;
  for (size_t x = 0; x < count; ++x) {
    const cmatrix_t& e = env.parts[x];
    if (!measured) next[x] = env.gram || to_gram ? cmatrix_t::Zero(dout, dout) : cmatrix_t(2 * rows, dout);
    for (size_t s = 0; s < (split_once ? 1 : 2); ++s) {
      cmatrix_t t = e * f[s];
      if (env.gram || to_gram) {
        cmatrix_t g(dout, dout);
        // Uses F^H E F for a Gram matrix. From rows, the Gram matrix is that of the product X F
        // itself, without forming X^H X first.
        if (env.gram) g.noalias() = f[s].adjoint() * t;
        else g.noalias() = t.adjoint() * t;
        // The new outcome becomes the highest bit, as count is a power of two: with two parts, x =
        // 1 and s = 1 go to index 3. An unmeasured site adds both outcomes together instead.
        if (measured) next[x + s * count] = std::move(g);
        else next[x] += g;
      } else if (measured) {
        next[x + s * count] = std::move(t);
      } else {
        // Stacking the rows of both outcomes traces the site out, because the Gram matrix of
        // stacked rows is the sum of their Gram matrices.
        next[x].middleRows(Eigen::Index(s) * rows, rows) = t;
      }
    }
  }
  env.parts = std::move(next);
  env.gram = env.gram || to_gram;
  env.implicit_one = env.implicit_one || split_once;
  env.bond = bond;
}

// The starting rows of a side: for X = diag(bond), X^H X is diag(bond^2), the environment of
// everything beyond the outermost measured site.
cmatrix_t diagonal_rows(const Eigen::VectorXd& bond) {
  return bond.cast<std::complex<double>>().asDiagonal();
}

}  // namespace

void QStateMPS::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
  check_qubits(qubits, "pmeasure");
  if (qubits.empty()) TARVEX3_ARG_ERROR("pmeasure: no qubits listed");
  if (qubits.size() > kMaxProbabilityQubits) TARVEX3_ARG_ERROR("pmeasure: " << qubits.size() << " qubits are too many");
  const size_t k = qubits.size();
  std::vector<char> measured(m_qubits_num, 0);
  for (size_t q : qubits) measured[m_qubit_location[q]] = 1;
  size_t first = m_qubits_num, last = 0;
  for (size_t q : qubits) {
    first = std::min(first, m_qubit_location[q]);
    last = std::max(last, m_qubit_location[q]);
  }
  const auto rows_of = [&](size_t s) { return static_cast<double>(m_gammas[s].data[0].rows()); };
  const auto cols_of = [&](size_t s) { return static_cast<double>(m_gammas[s].data[0].cols()); };

  // The left side runs over sites first .. p, the right side over last .. p + 1; p = last
  // leaves the right side empty (the identity). Each side may take its first measured
  // site's second outcome from the total (Environment) or carry it: the former halves the
  // work up to the next measured site, but makes the side's environments Gram matrices
  // there, which for a run of measured sites on a narrow bond costs far more.
  const size_t span = last - first + 1;
  // Indexed first by whether the side takes outcomes from the total, then by bond: left[t][i]
  // describes the left side after sites first to first + i, and right[t][i] the right side after
  // last down to first + i + 1. Entries of the same index therefore meet at one bond.
  std::array<std::vector<SweepShape>, 2> left, right;
  for (int taken = 0; taken < 2; ++taken) {
    left[taken].resize(span);
    right[taken].resize(span);
    SweepShape shape;
    shape.rows = rows_of(first);
    for (size_t s = first; s <= last; ++s) {
      // The last site of the chain has no bond to its right that could supply the total, so
      // nothing is taken from it there.
      pass_shape(shape, rows_of(s), cols_of(s), measured[s], taken && s + 1 < m_qubits_num);
      left[taken][s - first] = shape;
    }
    shape = SweepShape();
    shape.rows = cols_of(last);
    for (size_t s = last; s > first; --s) {
      pass_shape(shape, cols_of(s), rows_of(s), measured[s], taken);
      right[taken][s - 1 - first] = shape;
    }
  }
  // A side that still has an implicit outcome at the meeting bond must form it there, so that work
  // is charged to the bond.
  const auto explicit_cost = [](const SweepShape& side, double d) {
    return side.implicit_one ? (side.gram ? d * d : side.rows * d * d) : 0.0;
  };
  size_t p = last;
  bool left_taken = false, right_taken = false;
  double best = -1;
  for (int lt = 0; lt < 2; ++lt) {
    const SweepShape& l = left[lt].back();
    // Starts with the left side running through to last, where each branch needs only a trace or a
    // squared norm.
    const double cost = l.cost + explicit_cost(l, cols_of(last)) + l.branches * l.rows * cols_of(last);
    if (best < 0 || cost < best) {
      best = cost;
      left_taken = lt;
    }
  }
  for (size_t b = first; b < last; ++b)
    for (int lt = 0; lt < 2; ++lt)
      for (int rt = 0; rt < 2; ++rt) {
        const SweepShape& l = left[lt][b - first];
        const SweepShape& r = right[rt][b - first];
        const double d = cols_of(b), pairs = l.branches * r.branches;
        double cost = l.cost + r.cost + explicit_cost(l, d) + explicit_cost(r, d);
        const bool lgram = l.gram || l.implicit_one, rgram = r.gram || r.implicit_one;
        // If both sides still hold rows, each pair of outcomes costs one product of rows.
        // Otherwise each pair is an elementwise sum over d x d entries, and a side still in rows
        // first pays for its Gram matrices.
        if (!lgram && !rgram) {
          cost += pairs * l.rows * r.rows * d;
        } else {
          cost += pairs * d * d;
          if (!lgram) cost += l.branches * l.rows * d * d;
          if (!rgram) cost += r.branches * r.rows * d * d;
        }
        // Strict, so on a tie the meeting bond found earlier stays.
        if (cost < best) {
          best = cost;
          p = b;
          left_taken = lt;
          right_taken = rt;
        }
      }

  Environment lenv, renv;
  lenv.parts.push_back(diagonal_rows(outer_left(first)));
  for (size_t s = first; s <= p; ++s) {
    poll_interrupt();
    MPS_Tensor t = m_gammas[s];
    // With its right bond multiplied in, the left environment of all outcomes after this site is
    // diag(bond^2), which is what pass_site gets as the total.
    t.handle_gamma_by_lambda(outer_right(s), true, true);
    const bool inner = s + 1 < m_qubits_num;
    pass_site(lenv, {t.data[0], t.data[1]}, measured[s], inner ? m_lambdas[s] : Eigen::VectorXd(),
              left_taken && inner);
  }
  // The right side runs on transposed matrices, so that it too grows its rows.
  renv.parts.push_back(diagonal_rows(outer_right(last)));
  for (size_t s = last; s > p; --s) {
    poll_interrupt();
    MPS_Tensor t = m_gammas[s];
    // The bond at p is already in the left side, so the site next to it goes without; otherwise
    // its values would count twice.
    if (s > p + 1) t.handle_gamma_by_lambda(m_lambdas[s - 1], false, true);
    // Without the bond at p (the left side's), all outcomes together are the identity.
    pass_site(renv, {t.data[0].transpose(), t.data[1].transpose()}, measured[s],
              s > p + 1 ? m_lambdas[s - 1] : Eigen::VectorXd(), right_taken);
  }

  make_explicit(lenv);
  make_explicit(renv);
  // Bit j of a side's outcome is its j-th measured site in the order it passed them;
  // bit q of a probability's index is qubits[q].
  std::vector<size_t> bit_of_site(m_qubits_num, 0);
  // Translates from sites back to the caller's list, so the order in which the sweeps pass the
  // sites does not show in the result.
  for (size_t q = 0; q < k; ++q) bit_of_site[m_qubit_location[qubits[q]]] = q;
  std::vector<size_t> left_bits, right_bits;
  for (size_t s = first; s <= p; ++s)
    if (measured[s]) left_bits.push_back(bit_of_site[s]);
  for (size_t s = last; s > p; --s)
    if (measured[s]) right_bits.push_back(bit_of_site[s]);
  // Moves bit j of a side's outcome to the result bit of its j-th site. With bits = {2, 0},
  // outcome 1 becomes 4 and outcome 3 becomes 5. The two sides fill different bits, so their parts
  // can be joined with an or.
  const auto spread = [](const std::vector<size_t>& bits, size_t x) {
    size_t out = 0;
    for (size_t j = 0; j < bits.size(); ++j)
      if ((x >> j) & 1) out |= size_t(1) << bits[j];
    return out;
  };
  probs.assign(size_t(1) << k, 0.0);
  if (p == last) {
    for (size_t x = 0; x < lenv.parts.size(); ++x) {
      const cmatrix_t& e = lenv.parts[x];
      // A trace of the Gram matrix X^H X and the squared norm of X are the same number.
      probs[spread(left_bits, x)] = lenv.gram ? e.trace().real() : e.squaredNorm();
    }
    return;
  }
  std::vector<size_t> right_index(renv.parts.size());
  for (size_t y = 0; y < renv.parts.size(); ++y) right_index[y] = spread(right_bits, y);
  if (!lenv.gram && !renv.gram) {
    // tr(X^H X (Y^H Y)^T) = ||X Y^T||^2
    for (size_t x = 0; x < lenv.parts.size(); ++x) {
      const size_t ix = spread(left_bits, x);
      for (size_t y = 0; y < renv.parts.size(); ++y)
        probs[ix | right_index[y]] = (lenv.parts[x] * renv.parts[y].transpose()).squaredNorm();
    }
    return;
  }
  std::vector<cmatrix_t> rgram(renv.parts.size());
  for (size_t y = 0; y < renv.parts.size(); ++y) rgram[y] = gram_of(renv, y);
  // The elementwise sum of L and R is tr(L R^T), and R needs no further transpose because the
  // right side ran on transposed matrices.
  for (size_t x = 0; x < lenv.parts.size(); ++x) {
    const cmatrix_t l = gram_of(lenv, x);
    const size_t ix = spread(left_bits, x);
    for (size_t y = 0; y < renv.parts.size(); ++y)
      probs[ix | right_index[y]] = (l.array() * rgram[y].array()).sum().real();
  }
}

std::complex<double> QStateMPS::pmeasure_bin_index(std::string name) {
  return pmeasure_bin_subset(std::vector<std::string>{std::move(name)}).front();
}

std::complex<double> QStateMPS::pmeasure_dec_index(std::string name) {
  return pmeasure_dec_subset(std::vector<std::string>{std::move(name)}).front();
}

std::vector<std::complex<double>> QStateMPS::pmeasure_bin_subset(std::vector<std::string> names) {
  for (const auto& name : names)
    if (name.size() != m_qubits_num) throw std::runtime_error("pmeasure_bin_index str size error");
  std::vector<std::complex<double>> out;
  if (names.empty()) return out;
  require_chain("pmeasure_bin_subset");
  std::vector<MPS_Tensor> factors(m_gammas);
  // Multiplying the bonds in once leaves one vector-matrix product per site for each name.
  for (size_t s = 0; s + 1 < m_qubits_num; ++s) factors[s].handle_gamma_by_lambda(m_lambdas[s], true, true);
  for (const auto& name : names) {
    cmatrix_t r = cmatrix_t::Identity(1, 1);
    for (size_t s = 0; s < m_qubits_num; ++s) {
      // Names are written with the highest qubit first, so qubit q is read at n - 1 - q. In 011 on
      // three qubits, qubits 0 and 1 are 1 and qubit 2 is 0, whichever sites they are on.
      const char c = name[m_qubits_num - 1 - m_qubit_order[s]];
      if (c != '0' && c != '1') throw std::runtime_error("pmeasure_bin_index str error");
      r = r * factors[s].data[c - '0'];
    }
    // The end bonds have length 1, so the product of all sites is the 1 x 1 amplitude.
    out.push_back(r(0, 0));
  }
  return out;
}

std::vector<std::complex<double>> QStateMPS::pmeasure_dec_subset(std::vector<std::string> names) {
  std::vector<std::string> binary;
  binary.reserve(names.size());
  for (const auto& name : names) {
    uint128_t value = 0;
    // Text that cannot be parsed becomes all ones, which the next step turns into a name of ones
    // only.
    if (!parse_uint128(name.c_str(), value)) value = ~uint128_t(0);
    binary.push_back(index_to_binary_string(value, static_cast<int>(m_qubits_num)));
  }
  return pmeasure_bin_subset(std::move(binary));
}

// ------------------------------------------------------------------ read-outs

std::vector<std::complex<double>> QStateMPS::get_state_vector() const {
  require_chain("get_state_vector");
  const size_t n = m_qubits_num;
  if (n > kMaxStateVectorQubits)
    TARVEX3_MEMORY_ERROR("get_state_vector: 2^" << n << " amplitudes do not fit; use pmeasure or sampling");
  // Contract left to right: row i of `acc` is the prefix pattern i (site 0 most
  // significant) times the bond that follows it.
  cmatrix_t acc = cmatrix_t::Ones(1, 1);
  for (size_t s = 0; s < n; ++s) {
    MPS_Tensor t = m_gammas[s];
    t.handle_gamma_by_lambda(outer_right(s), true, true);
    const Eigen::Index rows = acc.rows(), cols = t.data[0].cols();
    // Bonds can make an intermediate matrix larger than the result: 2^20 rows and a bond of 512
    // would need 2^30 entries and are refused. The product is taken in double so that it cannot
    // wrap.
    if (static_cast<double>(rows) * 2 * static_cast<double>(cols) > static_cast<double>(size_t(1) << kMaxStateVectorQubits))
      TARVEX3_MEMORY_ERROR("get_state_vector: the contraction of " << n << " qubits does not fit");
    const cmatrix_t zero = acc * t.data[0];
    const cmatrix_t one = acc * t.data[1];
    cmatrix_t next(2 * rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
      // Appending the new site's bit to prefix i gives the prefixes 2i and 2i + 1, which keeps
      // site 0 the most significant.
      next.row(2 * i) = zero.row(i);
      next.row(2 * i + 1) = one.row(i);
    }
    acc = std::move(next);
  }
  std::vector<std::complex<double>> out(static_cast<size_t>(acc.rows()));
  // The rows are in site order; each amplitude is written to the index in which qubit k is bit k.
  for (size_t i = 0; i < out.size(); ++i) out[in_qubit_order(i, m_qubit_location)] = acc(static_cast<Eigen::Index>(i), 0);
  return out;
}

// Gives the expectation of Z on each listed qubit. The sites between them are added with the
// identity, because the contraction has to run through the chain without gaps. An empty product is
// 1.
std::complex<double> QStateMPS::expectation_value_pauli(const std::vector<size_t>& qubits) const {
  check_qubits(qubits, "expectation_value_pauli");
  if (qubits.empty()) return 1.0;
  std::vector<size_t> sites;
  for (size_t q : qubits) sites.push_back(m_qubit_location[q]);
  const size_t first = *std::min_element(sites.begin(), sites.end());
  const size_t last = *std::max_element(sites.begin(), sites.end());
  const size_t listed = sites.size();
  // Searches only the listed entries; the ones appended here are the gaps, and each site is
  // visited once.
  for (size_t s = first; s <= last; ++s)
    if (std::find(sites.begin(), sites.begin() + static_cast<long>(listed), s) == sites.begin() + static_cast<long>(listed))
      sites.push_back(s);
  const std::vector<GateType> paulis(listed, GateType::Z);
  return expectation_value_pauli_internal(sites, paulis, first, last, sites.size() - listed);
}

// Applies a Pauli matrix to a site's two matrices. For Y the new matrix 0 is -i times the old 1
// and the new 1 is i times the old 0, so both are computed before either is stored.
void apply_pauli_to_site(MPS_Tensor& tensor, GateType type) {
  using C = std::complex<double>;
  switch (type) {
    case GateType::I: return;
    case GateType::X: std::swap(tensor.data[0], tensor.data[1]); return;
    case GateType::Y: {
      cmatrix_t zero = C(0, -1) * tensor.data[1];
      cmatrix_t one = C(0, 1) * tensor.data[0];
      tensor.data[0] = std::move(zero);
      tensor.data[1] = std::move(one);
      return;
    }
    case GateType::Z: tensor.data[1] = -tensor.data[1]; return;
    default: throw std::invalid_argument("illegal gate for contract_with_self");
  }
}

std::complex<double> QStateMPS::expectation_value_pauli_internal(const std::vector<size_t>& sites,
                                                                 const std::vector<GateType>& paulis, size_t first,
                                                                 size_t last, size_t added) const {
  // The operators are listed in reverse: the last one belongs to the first site in sites. The
  // added identities follow, so the gap sites must come at the end of sites.
  std::vector<GateType> list(paulis.rbegin(), paulis.rend());
  list.insert(list.end(), added, GateType::I);
  if (list.size() != sites.size() || last < first || last - first + 1 != sites.size())
    TARVEX3_ARG_ERROR("expectation_value_pauli_internal: the sites must cover first .. last once each");
  std::vector<GateType> by_site(sites.size(), GateType::I);
  for (size_t j = 0; j < sites.size(); ++j) {
    check_site(sites[j], "expectation_value_pauli_internal");
    if (sites[j] < first || sites[j] > last) TARVEX3_ARG_ERROR("expectation_value_pauli_internal: site outside range");
    by_site[sites[j] - first] = list[j];
  }
  cmatrix_t e;
  for (size_t s = first; s <= last; ++s) {
    MPS_Tensor a = m_gammas[s];
    // Each site brings the bond to its left and only the last one also the bond to its right, so
    // every bond in the range is counted once.
    if (s > 0) a.handle_gamma_by_lambda(m_lambdas[s - 1], false, true);
    if (s == last && last + 1 < m_qubits_num) a.handle_gamma_by_lambda(m_lambdas[last], true, true);
    MPS_Tensor bra;
    // Taken before the operator is applied, as that changes a in place and must act on one side
    // only.
    bra.data = {a.data[0].adjoint(), a.data[1].adjoint()};
    apply_pauli_to_site(a, by_site[s - first]);
    // Everything to the left of first contracts to the identity in a canonical chain, so the sweep
    // can start here with the plain sum of bra times ket.
    if (s == first) {
      MPS_Tensor::contract_2_dimensions(bra, a, e);
    } else {
      cmatrix_t next = cmatrix_t::Zero(a.data[0].cols(), a.data[0].cols());
      for (size_t b = 0; b < 2; ++b) next.noalias() += bra.data[b] * e * a.data[b];
      e = std::move(next);
    }
  }
  // The sites to the right of last contract to the identity as well, so the trace closes the
  // chain.
  return e.trace();
}

double QStateMPS::get_expectation_value(std::vector<size_t> qubits, matrix_t& list) {
  const size_t d = isqrt(list.size());
  if (d * d != list.size() || d == 0) TARVEX3_ARG_ERROR("get_expectation_value: the operator list is not square");
  return get_expectation_value(qubits, Eigen::Map<const cmatrix_t>(list.data(), Eigen::Index(d), Eigen::Index(d)));
}

double QStateMPS::get_expectation_value(const std::vector<size_t>& qubits, const cmatrix_t& matrix) {
  if (qubits.size() == 2) return double_expectation_value(qubits, matrix);
  if (qubits.size() == 1) return single_expectation_value(qubits, matrix);
  TARVEX3_ARG_RUNTIME_ERROR_AT("QStateMPS", 1264, "get_expectation_value", "expectation_value param error");
}

double QStateMPS::single_expectation_value(const std::vector<size_t>& qubits, const cmatrix_t& matrix) {
  if (qubits.size() != 1 || matrix.rows() != 2 || matrix.cols() != 2)
    TARVEX3_ARG_ERROR("single_expectation_value: one qubit and a 2x2 matrix are needed");
  return local_norm(qubits, matrix.transpose());
}

double QStateMPS::double_expectation_value(const std::vector<size_t>& qubits, const cmatrix_t& matrix) {
  if (qubits.size() != 2 || matrix.rows() != 4 || matrix.cols() != 4)
    TARVEX3_ARG_ERROR("double_expectation_value: two qubits and a 4x4 matrix are needed");
  if (qubits[0] == qubits[1]) TARVEX3_ARG_RUNTIME_ERROR_AT("QStateMPS", 54, "insert", "insert error");
  return local_norm(qubits, matrix.transpose());
}

// Returns the squared norm of the state after op has acted on the listed qubits, which for a
// projector is the weight of its subspace. The state itself stays as it is: op is applied to a
// contracted block, and qubits are moved only in a copy.
double QStateMPS::local_norm(const std::vector<size_t>& qubits, const cmatrix_t& op) const {
  check_qubits(qubits, "local_norm");
  const size_t k = qubits.size();
  if (k == 0 || k > kMaxDenseQubits || op.rows() != (Eigen::Index(1) << k) || op.cols() != op.rows())
    TARVEX3_ARG_ERROR("local_norm: a 2^k x 2^k operator over k distinct qubits is needed");
  std::vector<size_t> sites(k);
  for (size_t t = 0; t < k; ++t) sites[t] = m_qubit_location[qubits[t]];
  const size_t lo = *std::min_element(sites.begin(), sites.end());
  const size_t hi = *std::max_element(sites.begin(), sites.end());
  if (hi - lo + 1 == k) {
    // Already neighbours in some order: contract in place, the operator's bits permuted.
    std::vector<size_t> pos(k);
    // For qubits on sites {5, 4}, lo is 4 and pos is {1, 0}; permuted then reorders the operator's
    // bits, which is cheaper than moving sites.
    for (size_t t = 0; t < k; ++t) pos[t] = sites[t] - lo;
    MPS_Tensor block = convert_qstate_to_mps_form(lo, hi);
    apply_matrix_to_tensor(block, permuted(op, pos), false);
    return block_norm(block);
  }
  QStateMPS copy;
  copy.init_state(*this);
  // gather puts the qubits in list order, so op fits the block without permuting.
  const auto [first, last] = copy.gather(qubits);
  MPS_Tensor block = copy.convert_qstate_to_mps_form(first, last);
  apply_matrix_to_tensor(block, op, false);
  return block_norm(block);
}

cmatrix_t QStateMPS::density_matrix(const std::vector<size_t>& qubits) const {
  std::vector<size_t> sites;
  const MPS_Tensor t = centralized_block(qubits, kMaxDenseQubits, "density_matrix", sites);
  const Eigen::Index dim = static_cast<Eigen::Index>(t.data.size());
  cmatrix_t rho(dim, dim);
  for (Eigen::Index i = 0; i < dim; ++i)
    for (Eigen::Index j = 0; j <= i; ++j) {
      // Summing over both bond indices traces out the rest of the chain. The result is Hermitian,
      // so only the lower triangle is computed and the upper one is its conjugate. Rows and
      // columns follow the order of the sites in the block.
      rho(i, j) = (t.data[i].array() * t.data[j].array().conjugate()).sum();
      rho(j, i) = std::conj(rho(i, j));
    }
  return rho;
}

}  // namespace Tarvex3
