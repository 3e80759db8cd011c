#include "DenseEvolution.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Lapack.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace {
using cd = std::complex<double>;

// How two of a gate's columns combine. Every form computes what the sum over an output's
// non-zero terms from 0 computes (combine_terms below), in the same order, and so gives the
// same bits; an output with no term takes 0 plus 0 times its input, +0 like the empty sum.
enum class Shape {
  DENSE2,     // a one-qubit gate with four non-zero entries: two products added
  SUMMED2,    // two columns of a wider gate that combine with each other alone: 0 plus two products
  DIAGONAL2,  // two columns that each combine with nothing but itself: 0 plus a product
  CROSSED2,   // two columns that swap, with factors: 0 plus a product
};

// Two of a gate's columns, offsets a < b, and the 2 x 2 block of coef between them.
struct Pair {
  size_t a = 0, b = 0;
  Shape shape = Shape::DENSE2;
  cd aa = 0, ab = 0, ba = 0, bb = 0;
};

// A gate as columns to combine: for every base index (the gate's acting qubits all 0, its
// `fixed` bits all 1), the columns base + offset[b] are replaced by their combination
// with conj(G).
struct ColumnGate {
  std::vector<size_t> offsets;
  size_t fixed = 0;  // the controls of a gate wider than the loops' matrices: bits set in every base
  Eigen::MatrixXcd coef;  // coef(a, b) = conj(G(a, b))
  // The gate as pairs of columns where each column combines with at most one other (one-
  // qubit gates, permutations with factors, diagonal and controlled one-qubit gates):
  // streamed pair by pair. Empty for other gates.
  std::vector<Pair> pairs;
  // The non-zero coef(a, b) of each output a, inputs ascending: terms first[a] .. first[a + 1]
  // - 1. `gate_term` holds G(a, b) itself, what the columns' pass multiplies by.
  std::vector<size_t> first, input;
  std::vector<cd> term, gate_term;
  bool wide = false;  // more targets than the loops take: BLAS products of strips
};

// The widest matrix the loops below apply entry by entry. A gate on more qubits acts by its
// targets' matrix on the columns whose controls are all 1 (the identity elsewhere), and a
// gate on more targets than this takes BLAS products.
constexpr size_t kMaxDenseGateQubits = 8;
// Rows of a strip of a wide gate's products. Row ranges are cut at multiples of it, so the
// strips, and the products' bits, are the same on any number of threads.
constexpr Eigen::Index kWideStripRows = 64;

// The gate's columns as pairs (see ColumnGate::pairs), or none when some column combines
// with two others, or two columns combine one way only (a triangular block).
std::vector<Pair> pairs_of(const Eigen::MatrixXcd& coef) {
  const Eigen::Index K = coef.rows();
  const auto nonzero = [&](Eigen::Index a, Eigen::Index b) { return coef(a, b) != cd(0); };
  std::vector<Pair> pairs;
  std::vector<size_t> alone;  // columns that combine with nothing but themselves
  for (Eigen::Index a = 0; a < K; ++a) {
    Eigen::Index partner = -1;
    for (Eigen::Index b = 0; b < K; ++b) {
      if (b == a || !(nonzero(a, b) || nonzero(b, a))) continue;
      if (partner >= 0) return {};
      partner = b;
    }
    if (partner < 0) {
      alone.push_back(size_t(a));
      continue;
    }
    if (partner < a) continue;  // taken with its partner
    const Eigen::Index b = partner;
    if (!nonzero(a, b) || !nonzero(b, a)) return {};
    Pair p{size_t(a), size_t(b), Shape::CROSSED2, coef(a, a), coef(a, b), coef(b, a), coef(b, b)};
    if (nonzero(a, a) || nonzero(b, b)) {
      if (!nonzero(a, a) || !nonzero(b, b)) return {};
      p.shape = K == 2 ? Shape::DENSE2 : Shape::SUMMED2;
    }
    pairs.push_back(p);
  }
  // K is even and the pairs take two each, so those alone pair up too.
  for (size_t i = 0; i + 1 < alone.size(); i += 2) {
    const auto a = Eigen::Index(alone[i]), b = Eigen::Index(alone[i + 1]);
    pairs.push_back({alone[i], alone[i + 1], Shape::DIAGONAL2, coef(a, a), 0, 0, coef(b, b)});
  }
  if (alone.size() % 2) return {};
  return pairs;
}

bool to_column_gate(const QGate& gate, size_t n, ColumnGate& out) {
  // A barrier marks time and ECHO and IDLE only take it: the simulator leaves the
  // amplitudes alone for all three, so they combine no columns.
  const GateType type = gate.gate_type();
  if (type == GateType::BARRIER || type == GateType::ECHO || type == GateType::IDLE) {
    out.offsets.clear();
    return true;
  }
  std::set<size_t> qs(gate.controls_ref().begin(), gate.controls_ref().end());
  qs.insert(gate.targets_ref().begin(), gate.targets_ref().end());
  if (qs.size() != gate.qubits_num() || (!qs.empty() && *qs.rbegin() >= n)) return false;
  // Other kinds without a dense matrix go to the simulator, which knows them.
  if (!has_dense_matrix(type)) return false;
  const bool whole = qs.size() <= kMaxDenseGateQubits;
  std::set<size_t> acting = qs;
  out.fixed = 0;
  Eigen::MatrixXcd g;
  try {
    if (whole) {
      g = gate.matrix(true);  // over the gate's qubits ascending, the smallest as bit 0
    } else {
      acting = std::set<size_t>(gate.targets_ref().begin(), gate.targets_ref().end());
      for (size_t q : gate.controls_ref()) out.fixed |= size_t(1) << q;
      g = gate.matrix_expanded();  // over the targets ascending
      if (gate.is_dagger()) g.adjointInPlace();
    }
  } catch (const std::exception&) {
    return false;
  }
  const size_t k = acting.size(), K = size_t(1) << k;
  if (size_t(g.rows()) != K || size_t(g.cols()) != K) return false;
  const std::vector<size_t> qubits(acting.begin(), acting.end());
  out.offsets.assign(K, 0);
  for (size_t idx = 0; idx < K; ++idx)
    for (size_t j = 0; j < k; ++j)
      if ((idx >> j) & 1) out.offsets[idx] |= size_t(1) << qubits[j];
  out.coef = std::move(g);
  out.coef = out.coef.conjugate();  // in place: a wide gate's matrix may take gigabytes
  out.wide = k > kMaxDenseGateQubits;
  if (out.wide) return true;
  out.first.assign(1, 0);
  out.input.clear();
  out.term.clear();
  for (size_t a = 0; a < K; ++a) {
    for (size_t b = 0; b < K; ++b)
      if (out.coef(Eigen::Index(a), Eigen::Index(b)) != cd(0)) {
        out.input.push_back(b);
        out.term.push_back(out.coef(Eigen::Index(a), Eigen::Index(b)));
      }
    out.first.push_back(out.input.size());
  }
  out.gate_term.resize(out.term.size());
  std::transform(out.term.begin(), out.term.end(), out.gate_term.begin(), [](cd c) { return std::conj(c); });
  out.pairs = pairs_of(out.coef);
  return true;
}

// Rows [r0, r1) of m <- m G† for a wide gate. For each base, a strip of rows of the K
// columns the gate combines is gathered side by side (strip x K), multiplied by G† =
// coef^T through BLAS in blocks of output columns of about kWorkPerPoll multiply-adds
// each, and scattered back. Looks for a stop request before each product and returns
// false once there is one, the gate then half applied.
bool wide_gate_rows(const ColumnGate& g, Eigen::MatrixXcd& m, Eigen::Index r0, Eigen::Index r1,
                    InterruptState* call) {
  const size_t N = size_t(m.cols()), K = g.offsets.size();
  const size_t span = g.offsets.back() | g.fixed;
  const Eigen::Index block = std::min<Eigen::Index>(
      Eigen::Index(K), std::max<Eigen::Index>(16, Eigen::Index(kWorkPerPoll / (uint64_t(kWideStripRows) * K))));
  Eigen::MatrixXcd in(kWideStripRows, Eigen::Index(K)), out(kWideStripRows, Eigen::Index(K));
  const blas_int k = blas_int(K), ld = blas_int(kWideStripRows);
  const std::complex<double> one = 1, zero = 0;
  for (size_t base = 0; base < N; ++base) {
    if ((base & span) != g.fixed) continue;
    for (Eigen::Index r = r0; r < r1; r += kWideStripRows) {
      const Eigen::Index rows = std::min(kWideStripRows, r1 - r);
      for (size_t b = 0; b < K; ++b)
        in.col(Eigen::Index(b)).head(rows) = m.col(Eigen::Index(base + g.offsets[b])).segment(r, rows);
      const blas_int h = blas_int(rows);
      for (Eigen::Index a0 = 0; a0 < Eigen::Index(K); a0 += block) {
        if (interrupted_quietly(call)) return false;
        const blas_int w = blas_int(std::min(block, Eigen::Index(K) - a0));
        zgemm_("N", "T", &h, &w, &k, &one, in.data(), &ld, g.coef.data() + a0, &k, &zero, out.data() + a0 * ld, &ld,
               1, 1);
      }
      for (size_t a = 0; a < K; ++a)
        m.col(Eigen::Index(base + g.offsets[a])).segment(r, rows) = out.col(Eigen::Index(a)).head(rows);
    }
  }
  return true;
}

// c v as std::complex<double> computes it whenever that is not NaN (for finite entries
// whose products stay finite), without its test for NaN, which keeps the loops below
// straight.
inline cd times(cd c, cd v) {
  return {c.real() * v.real() - c.imag() * v.imag(), c.real() * v.imag() + c.imag() * v.real()};
}

// The combination of two columns' entries x0, x1 (offsets a < b), in place, with the block
// c of the matrix taken (coef for m G†, G for G m).
struct Dense2 {
  cd c00, c01, c10, c11;
  void operator()(cd& x0, cd& x1) const {
    const cd v0 = x0, v1 = x1;
    x0 = times(c00, v0) + times(c01, v1);
    x1 = times(c10, v0) + times(c11, v1);
  }
};
struct Summed2 {
  cd c00, c01, c10, c11;
  void operator()(cd& x0, cd& x1) const {
    const cd v0 = x0, v1 = x1;
    x0 = cd(0) + times(c00, v0) + times(c01, v1);
    x1 = cd(0) + times(c10, v0) + times(c11, v1);
  }
};
struct Diagonal2 {
  cd c00, c11;
  void operator()(cd& x0, cd& x1) const {
    x0 = cd(0) + times(c00, x0);
    x1 = cd(0) + times(c11, x1);
  }
};
struct Crossed2 {
  cd c01, c10;
  void operator()(cd& x0, cd& x1) const {
    const cd v0 = x0;
    x0 = cd(0) + times(c01, x1);
    x1 = cd(0) + times(c10, v0);
  }
};

// Calls f with the pair's combination, the block taken from coef or from G = conj(coef).
template <typename F>
void with_pair_op(const Pair& p, bool gate_side, F&& f) {
  const auto c = [&](cd v) { return gate_side ? std::conj(v) : v; };
  switch (p.shape) {
    case Shape::DENSE2: f(Dense2{c(p.aa), c(p.ab), c(p.ba), c(p.bb)}); break;
    case Shape::SUMMED2: f(Summed2{c(p.aa), c(p.ab), c(p.ba), c(p.bb)}); break;
    case Shape::DIAGONAL2: f(Diagonal2{c(p.aa), c(p.bb)}); break;
    case Shape::CROSSED2: f(Crossed2{c(p.ab), c(p.ba)}); break;
  }
}

// Calls f(base) for every base below n whose bits in `span` are those of `fixed`, ascending:
// the free bits count up as a subset of their mask.
template <typename F>
void for_each_base(size_t n, size_t span, size_t fixed, F&& f) {
  const size_t free = (n - 1) & ~span;
  size_t x = 0;
  do {
    f(x | fixed);
    x = (x - free) & free;
  } while (x != 0);
}

// The K inputs p[b][r] combined into the outputs p[a][r] for r in [r0, r1), each the sum of
// its terms from 0: rows of the gate's columns (m G†), or one base of a column (G m, p[b] =
// column + offset[b]).
void combine_terms(const ColumnGate& g, bool gate_side, cd* const* p, Eigen::Index r0, Eigen::Index r1, cd* in) {
  const size_t K = g.offsets.size();
  const cd* term = gate_side ? g.gate_term.data() : g.term.data();
  const size_t* input = g.input.data();
  const size_t* first = g.first.data();
  for (Eigen::Index r = r0; r < r1; ++r) {
    for (size_t b = 0; b < K; ++b) in[b] = p[b][r];
    for (size_t a = 0; a < K; ++a) {
      cd acc = 0;
      for (size_t t = first[a]; t < first[a + 1]; ++t) acc += times(term[t], in[input[t]]);
      p[a][r] = acc;
    }
  }
}

// Rows [r0, r1) of m <- m G†, for every gate in turn. Rows never mix, so row blocks
// run independently from the first gate to the last: no thread waits for another between
// gates. Each block looks for a stop request (Ctrl-C) before each gate and leaves the
// rest undone once there is one.
void run_rows(const std::vector<ColumnGate>& gates, Eigen::MatrixXcd& m, Eigen::Index r0, Eigen::Index r1,
              InterruptState* call) {
  const size_t N = size_t(m.cols());
  std::vector<cd*> cols;
  std::vector<cd> in;
  for (const ColumnGate& g : gates) {
    if (interrupted_quietly(call)) return;
    const size_t K = g.offsets.size();
    if (K == 0) continue;
    if (g.wide) {
      if (!wide_gate_rows(g, m, r0, r1, call)) return;
      continue;
    }
    const size_t span = g.offsets.back() | g.fixed;
    cols.resize(K);
    in.resize(K);
    for_each_base(N, span, g.fixed, [&](size_t base) {
      for (size_t b = 0; b < K; ++b) cols[b] = m.col(Eigen::Index(base + g.offsets[b])).data();
      if (g.pairs.empty()) {
        combine_terms(g, false, cols.data(), r0, r1, in.data());
        return;
      }
      // Two columns side by side, streamed.
      for (const Pair& p : g.pairs)
        with_pair_op(p, false, [&, x = cols[p.a], y = cols[p.b]](const auto& op) {
          for (Eigen::Index r = r0; r < r1; ++r) op(x[r], y[r]);
        });
    });
  }
}

// Calls op(col[i + a], col[i + b]) for every base i below n (its bits in `span` those of
// `fixed`). A one-qubit gate's pairs, b the target's stride, run as runs of b bases.
template <typename Op>
void pairs_in_column(cd* col, size_t n, size_t a, size_t b, size_t span, size_t fixed, const Op& op) {
  if (span == b && (b & (b - 1)) == 0) {  // one target, no fixed bits: a = 0
    if (b == 1) {
      for (size_t i = 0; i < n; i += 2) op(col[i], col[i + 1]);
    } else {
      for (size_t hi = 0; hi < n; hi += 2 * b)
        for (size_t i = hi; i < hi + b; ++i) op(col[i], col[i + b]);
    }
    return;
  }
  for_each_base(n, span, fixed, [&](size_t i) { op(col[i + a], col[i + b]); });
}

// Columns [c0, c1) of m <- U m, U = G_T ... G_1: each column is a state of the row qubits,
// so all gates run on one column while it is in cache. Looks for a stop request before
// each column and leaves the rest undone once there is one.
void run_columns(const std::vector<ColumnGate>& gates, Eigen::MatrixXcd& m, Eigen::Index c0, Eigen::Index c1,
                 InterruptState* call) {
  const size_t N = size_t(m.rows());
  std::vector<cd*> entries;
  std::vector<cd> in;
  for (Eigen::Index c = c0; c < c1; ++c) {
    if (interrupted_quietly(call)) return;
    cd* col = m.col(c).data();
    for (const ColumnGate& g : gates) {
      const size_t K = g.offsets.size();
      if (K == 0) continue;
      const size_t span = g.offsets.back() | g.fixed;
      if (!g.pairs.empty()) {
        for (const Pair& p : g.pairs)
          with_pair_op(p, true, [&](const auto& op) {
            pairs_in_column(col, N, g.offsets[p.a], g.offsets[p.b], span, g.fixed, op);
          });
        continue;
      }
      entries.resize(K);
      in.resize(K);
      for (size_t b = 0; b < K; ++b) entries[b] = col + g.offsets[b];
      // Entry `base` of each input is the one the base combines.
      for_each_base(N, span, g.fixed, [&](size_t base) {
        combine_terms(g, true, entries.data(), Eigen::Index(base), Eigen::Index(base) + 1, in.data());
      });
    }
  }
}

// The circuit's gates as columns to combine over n qubits, or false when some gate has no
// dense matrix here.
bool column_gates(const QCircuit& circuit, size_t n, std::vector<ColumnGate>& gates) {
  const std::vector<QGate> flat = circuit.gate_operations(false);
  gates.assign(flat.size(), {});
  for (size_t i = 0; i < flat.size(); ++i)
    if (!to_column_gate(flat[i], n, gates[i])) return false;
  return true;
}

// m <- m U† by row blocks on the library's threads.
void adjoint_on_right(const std::vector<ColumnGate>& gates, Eigen::MatrixXcd& m) {
  const Eigen::Index rows = m.rows();
  InterruptState* call = current_interrupt_state();
  const bool wide = std::any_of(gates.begin(), gates.end(), [](const ColumnGate& g) { return g.wide; });
  // The library's threads share the rows and each runs its BLAS products alone.
  std::optional<SerialBlas> serial_blas;
  if (wide) serial_blas.emplace();
  // Rows are independent; each stands for one amplitude per column.
  parallel_for(
      uint64_t(rows), [&](uint64_t r0, uint64_t r1) { run_rows(gates, m, Eigen::Index(r0), Eigen::Index(r1), call); },
      wide ? uint64_t(kWideStripRows) : 1, uint64_t(m.cols()));
  poll_interrupt();  // reports a stop that ended the loop early
}
}  // namespace

bool apply_circuit_adjoint_on_right(const QCircuit& circuit, Eigen::MatrixXcd& m) {
  const int k = exact_log2(size_t(m.cols()));
  std::vector<ColumnGate> gates;
  if (k < 0 || !column_gates(circuit, size_t(k), gates)) return false;
  // m U† = m G_1† G_2† ... G_T†: the gates in circuit order.
  adjoint_on_right(gates, m);
  return true;
}

bool conjugate_by_circuit(const QCircuit& circuit, Eigen::MatrixXcd& m) {
  const int k = exact_log2(size_t(m.cols()));
  std::vector<ColumnGate> gates;
  if (k < 0 || m.rows() != m.cols() || !column_gates(circuit, size_t(k), gates)) return false;
  if (std::any_of(gates.begin(), gates.end(), [](const ColumnGate& g) { return g.wide; })) {
    // Wide gates take BLAS products of row strips only: U m U† = (U (m U†)†)† with both
    // sides applied on the right.
    adjoint_on_right(gates, m);
    m.adjointInPlace();
    adjoint_on_right(gates, m);
    m.adjointInPlace();
    return true;
  }
  // U on each column, then U† from the right on row blocks: no transposes, every pass over
  // m linear in its size.
  InterruptState* call = current_interrupt_state();
  parallel_for(
      uint64_t(m.cols()),
      [&](uint64_t c0, uint64_t c1) { run_columns(gates, m, Eigen::Index(c0), Eigen::Index(c1), call); }, 1,
      uint64_t(m.rows()) * std::max<uint64_t>(gates.size(), 1));
  poll_interrupt();
  adjoint_on_right(gates, m);
  return true;
}

bool gates_matrix_on(const std::vector<QGate>& gates, const std::vector<size_t>& qubits, Eigen::MatrixXcd& out) {
  std::map<size_t, size_t> to_bit;
  for (size_t q : qubits) to_bit.emplace(q, to_bit.size());
  QCircuit local;
  for (const QGate& g : gates) {
    for (size_t q : g.qubits())
      if (!to_bit.count(q)) return false;
    local.append_gate(g);
  }
  local.remap(to_bit);
  const Eigen::Index dim = Eigen::Index(1) << qubits.size();
  Eigen::MatrixXcd adjoint = Eigen::MatrixXcd::Identity(dim, dim);
  if (!apply_circuit_adjoint_on_right(local, adjoint)) return false;
  out = adjoint.adjoint();
  return true;
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
