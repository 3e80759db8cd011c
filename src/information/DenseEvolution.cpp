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
// A gate as columns to combine: for every base index (the gate's acting qubits all 0, its
// `fixed` bits all 1), the columns base + offset[b] are replaced by their combination
// with conj(G).
struct ColumnGate {
  std::vector<size_t> offsets;
  size_t fixed = 0;  // the controls of a gate wider than the loops' matrices: bits set in every base
  Eigen::MatrixXcd coef;  // coef(a, b) = conj(G(a, b))
  // The non-zero coef(a, b) of each a: permutations and diagonal gates combine one
  // column per output, controlled gates mostly one.
  std::vector<std::vector<std::pair<size_t, std::complex<double>>>> terms;
  bool dense2 = false;  // a one-qubit gate with four non-zero entries
  bool wide = false;    // more targets than the loops take: BLAS products of strips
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
  out.terms.assign(out.wide ? 0 : K, {});
  for (size_t a = 0; a < out.terms.size(); ++a)
    for (size_t b = 0; b < K; ++b)
      if (out.coef(Eigen::Index(a), Eigen::Index(b)) != std::complex<double>(0))
        out.terms[a].emplace_back(b, out.coef(Eigen::Index(a), Eigen::Index(b)));
  out.dense2 = K == 2 && out.terms[0].size() == 2 && out.terms[1].size() == 2;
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

// Rows [r0, r1) of m <- m G†, for every gate in turn. Rows never mix, so row blocks
// run independently from the first gate to the last: no thread waits for another between
// gates. Each block looks for a stop request (Ctrl-C) before each gate and leaves the
// rest undone once there is one.
void run_rows(const std::vector<ColumnGate>& gates, Eigen::MatrixXcd& m, Eigen::Index r0, Eigen::Index r1,
              InterruptState* call) {
  const size_t N = size_t(m.cols());
  std::vector<std::complex<double>*> cols;
  std::vector<std::complex<double>> in;
  for (const ColumnGate& g : gates) {
    if (interrupted_quietly(call)) return;
    const size_t K = g.offsets.size();
    if (K == 0) continue;
    if (g.wide) {
      if (!wide_gate_rows(g, m, r0, r1, call)) return;
      continue;
    }
    cols.resize(K);
    in.resize(K);
    const size_t span = g.offsets.back() | g.fixed;
    for (size_t base = 0; base < N; ++base) {
      if ((base & span) != g.fixed) continue;
      for (size_t b = 0; b < K; ++b) cols[b] = m.col(Eigen::Index(base + g.offsets[b])).data();
      if (g.dense2) {
        const std::complex<double> c00 = g.coef(0, 0), c01 = g.coef(0, 1), c10 = g.coef(1, 0), c11 = g.coef(1, 1);
        std::complex<double>* p0 = cols[0];
        std::complex<double>* p1 = cols[1];
        for (Eigen::Index r = r0; r < r1; ++r) {
          const std::complex<double> v0 = p0[r], v1 = p1[r];
          p0[r] = c00 * v0 + c01 * v1;
          p1[r] = c10 * v0 + c11 * v1;
        }
        continue;
      }
      for (Eigen::Index r = r0; r < r1; ++r) {
        for (size_t b = 0; b < K; ++b) in[b] = cols[b][r];
        for (size_t a = 0; a < K; ++a) {
          std::complex<double> acc = 0;
          for (const auto& [b, c] : g.terms[a]) acc += c * in[b];
          cols[a][r] = acc;
        }
      }
    }
  }
}

// Columns [c0, c1) of m <- U m, U = G_T ... G_1: each column is a state of the row qubits,
// so all gates run on one column while it is in cache. G(a, b) = conj(coef(a, b)). Looks
// for a stop request before each column and leaves the rest undone once there is one.
void run_columns(const std::vector<ColumnGate>& gates, Eigen::MatrixXcd& m, Eigen::Index c0, Eigen::Index c1,
                 InterruptState* call) {
  const size_t N = size_t(m.rows());
  std::vector<std::complex<double>> in;
  for (Eigen::Index c = c0; c < c1; ++c) {
    if (interrupted_quietly(call)) return;
    std::complex<double>* col = m.col(c).data();
    for (const ColumnGate& g : gates) {
      const size_t K = g.offsets.size();
      if (K == 0) continue;
      in.resize(K);
      const size_t span = g.offsets.back() | g.fixed;
      const std::complex<double> u00 = std::conj(g.coef(0, 0)), u01 = g.dense2 ? std::conj(g.coef(0, 1)) : 0.0,
                                 u10 = g.dense2 ? std::conj(g.coef(1, 0)) : 0.0,
                                 u11 = g.dense2 ? std::conj(g.coef(1, 1)) : 0.0;
      for (size_t base = 0; base < N; ++base) {
        if ((base & span) != g.fixed) continue;
        if (g.dense2) {
          std::complex<double>& a0 = col[base + g.offsets[0]];
          std::complex<double>& a1 = col[base + g.offsets[1]];
          const std::complex<double> v0 = a0, v1 = a1;
          a0 = u00 * v0 + u01 * v1;
          a1 = u10 * v0 + u11 * v1;
          continue;
        }
        for (size_t b = 0; b < K; ++b) in[b] = col[base + g.offsets[b]];
        for (size_t a = 0; a < K; ++a) {
          std::complex<double> acc = 0;
          for (const auto& [b, coef] : g.terms[a]) acc += std::conj(coef) * in[b];
          col[base + g.offsets[a]] = acc;
        }
      }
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
