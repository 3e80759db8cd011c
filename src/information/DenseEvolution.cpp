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

// How the loops below combine a gate's columns. Each form computes what the sum over an
// output's non-zero terms computes, in the same order, so every form gives the same bits.
enum class Shape {
  TERMS,     // the sum over each output's non-zero terms, for any gate
  DENSE2,    // one qubit, four non-zero entries
  DIAGONAL2, // one qubit, no entry off the diagonal (Z, S, T, RZ, phases, projectors)
  CROSSED2,  // one qubit, no entry on the diagonal (X, Y)
  MONOMIAL,  // every output takes one input times a factor, or none (CNOT, CZ, SWAP, ...)
};

// A gate as columns to combine: for every base index (the gate's acting qubits all 0, its
// `fixed` bits all 1), the columns base + offset[b] are replaced by their combination
// with conj(G).
struct ColumnGate {
  std::vector<size_t> offsets;
  size_t fixed = 0;  // the controls of a gate wider than the loops' matrices: bits set in every base
  Eigen::MatrixXcd coef;  // coef(a, b) = conj(G(a, b))
  // The non-zero coef(a, b) of each a, one run per output: terms first[a] .. first[a + 1] - 1.
  // `gate_term` holds G(a, b) itself, what the columns' pass multiplies by.
  std::vector<size_t> first, input;
  std::vector<cd> term, gate_term;
  // MONOMIAL: output a is input `source[a]` times `factor[a]` (coef) or `gate_factor[a]` (G),
  // a factor 0 where the output has no term (0 + 0 v is +0 for a finite v, as the empty sum).
  std::vector<size_t> source;
  std::vector<cd> factor, gate_factor;
  Shape shape = Shape::TERMS;
  bool wide = false;  // more targets than the loops take: BLAS products of strips
};

// The widest matrix the loops below apply entry by entry. A gate on more qubits acts by its
// targets' matrix on the columns whose controls are all 1 (the identity elsewhere), and a
// gate on more targets than this takes BLAS products.
constexpr size_t kMaxDenseGateQubits = 8;
// Rows of a strip of a wide gate's products. Row ranges are cut at multiples of it, so the
// strips, and the products' bits, are the same on any number of threads.
constexpr Eigen::Index kWideStripRows = 64;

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
  out.shape = Shape::TERMS;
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
  const auto terms_of = [&](size_t a) { return out.first[a + 1] - out.first[a]; };
  bool monomial = true;
  for (size_t a = 0; a < K; ++a) monomial = monomial && terms_of(a) <= 1;
  if (K == 2) {
    const auto zero = [&](Eigen::Index a, Eigen::Index b) { return out.coef(a, b) == cd(0); };
    if (zero(0, 1) && zero(1, 0)) out.shape = Shape::DIAGONAL2;
    else if (zero(0, 0) && zero(1, 1)) out.shape = Shape::CROSSED2;
    else if (terms_of(0) == 2 && terms_of(1) == 2) out.shape = Shape::DENSE2;
  } else if (monomial) {
    out.shape = Shape::MONOMIAL;
    out.source.resize(K);
    out.factor.assign(K, 0);
    out.gate_factor.assign(K, 0);
    for (size_t a = 0; a < K; ++a) {
      out.source[a] = terms_of(a) ? out.input[out.first[a]] : a;
      if (terms_of(a)) out.factor[a] = out.term[out.first[a]], out.gate_factor[a] = out.gate_term[out.first[a]];
    }
  }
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

// The combination of a one-qubit gate's two inputs x0, x1 (entries whose index differs in
// the target's bit alone), in place, with the four entries c of the matrix taken (coef for
// m G†, G for G m). Written as the sum over each output's non-zero terms is: a single term
// is added to 0, two are added in order.
struct Dense2 {
  cd c00, c01, c10, c11;
  void operator()(cd& x0, cd& x1) const {
    const cd v0 = x0, v1 = x1;
    x0 = c00 * v0 + c01 * v1;
    x1 = c10 * v0 + c11 * v1;
  }
};
struct Diagonal2 {
  cd c00, c11;
  void operator()(cd& x0, cd& x1) const {
    x0 = cd(0) + c00 * x0;
    x1 = cd(0) + c11 * x1;
  }
};
struct Crossed2 {
  cd c01, c10;
  void operator()(cd& x0, cd& x1) const {
    const cd v0 = x0;
    x0 = cd(0) + c01 * x1;
    x1 = cd(0) + c10 * v0;
  }
};

// Calls f with the one-qubit gate's combination, the matrix taken as coef or as G.
template <typename F>
void with_pair_op(const ColumnGate& g, bool gate_side, F&& f) {
  const auto c = [&](Eigen::Index a, Eigen::Index b) { return gate_side ? std::conj(g.coef(a, b)) : g.coef(a, b); };
  switch (g.shape) {
    case Shape::DENSE2: f(Dense2{c(0, 0), c(0, 1), c(1, 0), c(1, 1)}); break;
    case Shape::DIAGONAL2: f(Diagonal2{c(0, 0), c(1, 1)}); break;
    case Shape::CROSSED2: f(Crossed2{c(0, 1), c(1, 0)}); break;
    default: break;
  }
}

bool is_pair_shape(Shape s) { return s == Shape::DENSE2 || s == Shape::DIAGONAL2 || s == Shape::CROSSED2; }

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

// The K inputs p[b][r] combined into the outputs p[a][r] for r in [r0, r1): rows of the
// gate's columns (m G†), or one base of a column (G m, p[b] = column + offset[b]). Each
// output is the sum of its terms from 0, or 0 plus its one input times its factor.
void combine(const ColumnGate& g, bool gate_side, cd* const* p, Eigen::Index r0, Eigen::Index r1, cd* in) {
  const size_t K = g.offsets.size();
  if (g.shape == Shape::MONOMIAL) {
    const cd* factor = gate_side ? g.gate_factor.data() : g.factor.data();
    const size_t* source = g.source.data();
    for (Eigen::Index r = r0; r < r1; ++r) {
      for (size_t b = 0; b < K; ++b) in[b] = p[b][r];
      for (size_t a = 0; a < K; ++a) p[a][r] = cd(0) + factor[a] * in[source[a]];
    }
    return;
  }
  const cd* term = gate_side ? g.gate_term.data() : g.term.data();
  const size_t* input = g.input.data();
  const size_t* first = g.first.data();
  for (Eigen::Index r = r0; r < r1; ++r) {
    for (size_t b = 0; b < K; ++b) in[b] = p[b][r];
    for (size_t a = 0; a < K; ++a) {
      cd acc = 0;
      for (size_t t = first[a]; t < first[a + 1]; ++t) acc += term[t] * in[input[t]];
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
    if (is_pair_shape(g.shape)) {
      // Two columns a target's stride apart, streamed side by side.
      const size_t s = g.offsets[1];
      with_pair_op(g, false, [&](const auto& op) {
        for_each_base(N, span, g.fixed, [&](size_t base) {
          cd* p0 = m.col(Eigen::Index(base)).data();
          cd* p1 = m.col(Eigen::Index(base + s)).data();
          for (Eigen::Index r = r0; r < r1; ++r) op(p0[r], p1[r]);
        });
      });
      continue;
    }
    cols.resize(K);
    in.resize(K);
    for_each_base(N, span, g.fixed, [&](size_t base) {
      for (size_t b = 0; b < K; ++b) cols[b] = m.col(Eigen::Index(base + g.offsets[b])).data();
      combine(g, false, cols.data(), r0, r1, in.data());
    });
  }
}

// Calls op(col[i], col[i + s]) for every i of a column of n entries whose bit s is 0 and
// whose `fixed` bits are 1.
template <typename Op>
void pairs_in_column(cd* col, size_t n, size_t s, size_t fixed, const Op& op) {
  if (fixed != 0) {
    for_each_base(n, s | fixed, fixed, [&](size_t i) { op(col[i], col[i + s]); });
  } else if (s == 1) {
    for (size_t i = 0; i < n; i += 2) op(col[i], col[i + 1]);
  } else {
    for (size_t hi = 0; hi < n; hi += 2 * s)
      for (size_t i = hi; i < hi + s; ++i) op(col[i], col[i + s]);
  }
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
      if (is_pair_shape(g.shape)) {
        with_pair_op(g, true, [&](const auto& op) { pairs_in_column(col, N, g.offsets[1], g.fixed, op); });
        continue;
      }
      entries.resize(K);
      in.resize(K);
      for (size_t b = 0; b < K; ++b) entries[b] = col + g.offsets[b];
      // Entry `base` of each input is the one the base combines.
      for_each_base(N, g.offsets.back() | g.fixed, g.fixed, [&](size_t base) {
        combine(g, true, entries.data(), Eigen::Index(base), Eigen::Index(base) + 1, in.data());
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
