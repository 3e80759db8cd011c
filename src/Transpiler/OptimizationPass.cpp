#include "Transpiler/OptimizationPass.h"

#include <algorithm>
#include <atomic>
#include <complex>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Tools/Utils.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/OneQubitRuns.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/TwoQubitDecomposition.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// Same qubits in the same order: CNOT(0,1) and CNOT(1,0) are different stretches.
bool same_qubits(const QGate& a, const QGate& b) { return a.qubits() == b.qubits(); }

// Cuts every run of `kind` into stretches on the same qubits and hands each to `group`.
template <class F>
void for_each_group(const DAGQCircuit& circuit, GateType kind, F&& group) {
  for (const std::vector<int>& run : circuit.collect_runs(std::set<GateType>{kind})) {
    size_t begin = 0;
    for (size_t i = 1; i <= run.size(); ++i) {
      if (i < run.size() && same_qubits(circuit.node(run[i - 1])->gate, circuit.node(run[i])->gate)) continue;
      group(std::vector<int>(run.begin() + begin, run.begin() + i));
      begin = i;
    }
  }
}

void remove_all(DAGQCircuit& circuit, const std::set<int>& doomed) {
  for (int index : doomed) circuit.remove_vertex(static_cast<size_t>(index));
}

void cancel_pairs(DAGQCircuit& circuit, GateType kind) {
  std::set<int> doomed;
  for_each_group(circuit, kind, [&](const std::vector<int>& group) {
    for (size_t i = group.size() % 2; i < group.size(); ++i) doomed.insert(group[i]);
  });
  remove_all(circuit, doomed);
}

// A daggered rotation turns the other way, so it counts with the opposite sign
// relative to the group's first gate.
void merge_rotations(DAGQCircuit& circuit, GateType kind) {
  std::set<int> doomed;
  for_each_group(circuit, kind, [&](const std::vector<int>& group) {
    if (group.size() < 2) return;
    QGate& first = circuit.node(group[0])->gate;
    double sum = first.parameters().at(0);
    for (size_t i = 1; i < group.size(); ++i) {
      const QGate& g = circuit.node(group[i])->gate;
      const double sign = g.is_dagger() == first.is_dagger() ? 1.0 : -1.0;
      sum += sign * g.parameters().at(0);
      doomed.insert(group[i]);
    }
    first.set_parameters({sum});
  });
  remove_all(circuit, doomed);
}

// Only unitary one-qubit kinds fuse: ECHO, IDLE, BARRIER, the projectors and
// measurements end a run instead (they have no matrix to multiply, or are not unitary).
bool fused_one_qubit(const QGate& g) { return g.qubits_num() == 1 && is_single_gate(g.gate_type()); }

template <class Emit>
void fuse_runs(const std::vector<QGate>& gates, bool write_scalars, Emit&& emit) {
  std::vector<size_t> qubits;
  for (const QGate& g : gates)
    for (size_t q : g.qubits()) qubits.push_back(q);
  OneQubitRuns runs(std::move(qubits), write_scalars);
  const auto write = [&](size_t q, const Eigen::Matrix2cd& m) { emit(u4_gate_from_unitary(q, m)); };
  for (const QGate& g : gates) {
    if (fused_one_qubit(g)) {
      runs.absorb(g.qubits()[0], g.matrix(true));
      continue;
    }
    for (size_t q : g.qubits()) runs.close(q, write);
    emit(g);
  }
  runs.close_all(write);
}

}  // namespace

OptimizationPass::OptimizationPass(const std::string& name, int level)
    : TranspilationPass(name, level), is_pre(name == "pre") {}

void OptimizationPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const {
  switch (param.optimization_level) {
    case 0:
      return;
    case 1:
      // Pairs cancel along the edges, as blocks do at level 2 (see there).
      circuit.build();
      remove_cx(circuit);
      merge_q1_gate(circuit);
      return;
    case 2: {
      if (!is_pre && circuit.m_layout_found && circuit.m_mapping.empty()) return;
      // Blocks follow the edges. In the default list the pass named "pre" comes right after
      // unrolling, which leaves them built; in a list of the caller's it may come first, or
      // after routing, which leaves none, and would then find no block to resynthesise.
      circuit.build();
      while (synthesise_blocks(circuit, !param.exact, param.exact, param.basic_gates)) {
      }
      return;
    }
    default:
      throw ArgumentError("optimization_level only supports 0,1,2");
  }
}

DAGQCircuit OptimizationPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(kOptimizationCircuitFormUnimplemented);
}

void OptimizationPass::remove_cx(DAGQCircuit& circuit) const { cancel_pairs(circuit, GateType::CNOT); }
void OptimizationPass::remove_h(DAGQCircuit& circuit) const { cancel_pairs(circuit, GateType::H); }
void OptimizationPass::merge_rx(DAGQCircuit& circuit) const { merge_rotations(circuit, GateType::RX); }
void OptimizationPass::merge_ry(DAGQCircuit& circuit) const { merge_rotations(circuit, GateType::RY); }
void OptimizationPass::merge_rz(DAGQCircuit& circuit) const { merge_rotations(circuit, GateType::RZ); }

// The refilling rewrites compute the whole new list before touching the circuit, so a
// gate that fails leaves it as it was instead of cut short.
static void refill(DAGQCircuit& circuit, std::vector<QGate>&& gates, size_t reserve) {
  circuit.clear();
  circuit.reserve_index(reserve);
  for (QGate& g : gates) circuit.add_vertex(std::move(g));
}

void OptimizationPass::merge_q1_gate(DAGQCircuit& circuit) const {
  const std::vector<QGate> gates = circuit.gate_list();
  if (gates.empty()) return;
  std::vector<QGate> out;
  out.reserve(gates.size());
  fuse_runs(gates, false, [&](const QGate& g) { out.push_back(g); });
  refill(circuit, std::move(out), gates.size());
}

std::vector<QGate> OptimizationPass::merge_q1_gate(const std::vector<QGate>& gates, size_t max_qubit) const {
  for (const QGate& g : gates)
    for (size_t q : g.qubits())
      if (q > max_qubit)
        throw std::out_of_range("merge_q1_gate: qubit " + std::to_string(q) + " is above the highest qubit index " +
                                std::to_string(max_qubit));
  std::vector<QGate> out;
  out.reserve(gates.size());
  fuse_runs(gates, true, [&](const QGate& g) { out.push_back(g); });
  return out;
}

void OptimizationPass::decompose_oracle(DAGQCircuit& circuit) const {
  const std::vector<QGate> gates = circuit.gate_list();
  if (gates.empty()) return;
  const TwoQubitBasisDecomposer& decomposer = TwoQubitBasisDecomposer::getInstance();
  std::vector<QGate> out;
  out.reserve(gates.size());
  for (const QGate& g : gates) {
    if (g.gate_type() != GateType::ORACLE) {
      out.push_back(g);
      continue;
    }
    for (const QGate& piece : decomposer.decompose(g.oracle_matrix(), g.qubits()).gate_operations(false))
      out.push_back(piece);
  }
  refill(circuit, std::move(out), 10 * gates.size());
}

// ------------------------------------------------------------ block resynthesis

namespace {
// U rearranged so that A (x) B becomes the outer product of B's and A's entries.
Eigen::Matrix4cd realigned(const Eigen::Matrix4cd& U) {
  Eigen::Matrix4cd R;
  for (int i0 = 0; i0 < 2; ++i0)
    for (int j0 = 0; j0 < 2; ++j0)
      for (int i1 = 0; i1 < 2; ++i1)
        for (int j1 = 0; j1 < 2; ++j1) R(2 * i0 + j0, 2 * i1 + j1) = U(2 * i1 + i0, 2 * j1 + j0);
  return R;
}

// False when the second singular value of the realigned U is surely above the tensor
// test's 1e-6, without an SVD: with s the singular values, (sum s^2)^2 - sum s^4 =
// 2 sum_{i<j} s_i^2 s_j^2 <= 6 s_2^2 sum s^2.
bool may_be_tensor_product(const Eigen::Matrix4cd& U) {
  const Eigen::Matrix4cd R = realigned(U);
  const double f2 = R.squaredNorm();
  const double excess = f2 * f2 - (R * R.adjoint()).squaredNorm();
  return excess <= 6 * 1e-12 * f2 * 1.01;
}
}  // namespace

bool is_tensor_product(const Eigen::Matrix4cd& U) {
  const Eigen::Vector4d s = Eigen::JacobiSVD<Eigen::Matrix4cd>(realigned(U)).singularValues();
  return (s.array() > 1e-6).count() == 1;
}

void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B) {
  cd a[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) a[i][j] = std::sqrt(U.block<2, 2>(2 * i, 2 * j).determinant());
  const bool use_00 = std::norm(U(0, 0)) > 1e-10 || std::norm(U(0, 1)) > 1e-10;
  B = use_00 ? Eigen::Matrix2cd(U.block<2, 2>(0, 0) / a[0][0]) : Eigen::Matrix2cd(U.block<2, 2>(0, 2) / a[0][1]);
  // Each root's sign is the one nearer its block: a block only near a product meets no
  // fixed relative precision, and a test against one would flip signs it should keep.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const Eigen::Matrix2cd block = U.block<2, 2>(2 * i, 2 * j);
      if ((block + a[i][j] * B).squaredNorm() < (block - a[i][j] * B).squaredNorm()) a[i][j] = -a[i][j];
    }
  A << a[0][0], a[0][1], a[1][0], a[1][1];
}

namespace {

// The unitary factors of a block that is a tensor product within `tolerance` (entrywise;
// the global phase counts only when `phase_exact`): U ~ A (x) B, A on the higher qubit.
// False when the nearest split misses U by more.
bool split_within(const Eigen::Matrix4cd& U, double tolerance, bool phase_exact, Eigen::Matrix2cd& A,
                  Eigen::Matrix2cd& B) {
  decomposeTensorProduct(U, A, B);
  // Off a product the roots and the reference block are not unitary; the gates will be.
  A = nearest_unitary(A);
  B = nearest_unitary(B);
  return rebuild_error(kron2(A, B), U, phase_exact) <= tolerance;
}

// The exact split of a tensor-product block: its one-qubit factors, appended only when
// they multiply back to U to rounding; a factor that is a scalar hands its phase to the
// other one instead of being dropped with it. False, with nothing appended, otherwise.
bool append_factors_exactly(QCircuit& slot, const Eigen::Matrix4cd& U, size_t q0, size_t q1) {
  Eigen::Matrix2cd A, B;
  if (!split_within(U, 1e-12, true, A, B)) return false;
  if (is_scalar_matrix(A)) {
    slot.append_gate(u4_gate_from_unitary(q0, A(0, 0) * B));
  } else if (is_scalar_matrix(B)) {
    slot.append_gate(u4_gate_from_unitary(q1, B(0, 0) * A));
  } else {
    slot.append_gate(u4_gate_from_unitary(q1, A));
    slot.append_gate(u4_gate_from_unitary(q0, B));
  }
  return true;
}

// The split of a block that is a tensor product within the synthesis tolerance, global
// phase aside: a factor is left out only when the block is rebuilt without it too, so
// whatever is appended rebuilds U. False, with nothing appended, otherwise.
bool append_factors(QCircuit& slot, const Eigen::Matrix4cd& U, size_t q0, size_t q1) {
  Eigen::Matrix2cd A, B;
  if (!split_within(U, kRebuildTolerance, false, A, B)) return false;
  const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
  const bool keep_A = !(rebuild_error(kron2(I2, B), U, false) <= kRebuildTolerance);
  const bool keep_B = !(rebuild_error(kron2(keep_A ? A : I2, I2), U, false) <= kRebuildTolerance);
  if (keep_A) slot.append_gate(u4_gate_from_unitary(q1, A));
  if (keep_B) slot.append_gate(u4_gate_from_unitary(q0, B));
  return true;
}

// Block resynthesis. A block with a single two-qubit gate is left alone, unless
// `lone_blocks` is set and its unitary needs fewer two-qubit gates than the gate's own
// rules write: none for a tensor product (a controlled phase too small to tell from the
// identity, CP(2 pi), RZZ(pi)), one for a gate of the CNOT's class (CP(pi), CRX(pi),
// RZZ(pi/2)), whose rules write two. CNOT, CZ, an oracle and the kinds in `kept` (the
// basis) already cost one.
void resynthesise(const DAGQCircuit& circuit, const Block2q& block, int index, std::vector<QCircuit>& slots,
                  std::vector<unsigned char>& flags, bool lone_blocks, bool exact, const std::vector<GateType>& kept) {
  size_t two_qubit = 0;
  const QGate* lone = nullptr;
  for (size_t n : block.nodes) {
    const QGate& g = circuit.node(n)->gate;
    // Gates without a unitary matrix keep their block as it is.
    if (static_cast<int>(g.gate_type()) > static_cast<int>(GateType::CU3) || is_projector(g.gate_type())) return;
    if (g.qubits_num() == 2) ++two_qubit, lone = &g;
  }
  if (two_qubit == 0 || (two_qubit == 1 && !lone_blocks)) return;
  // One-qubit gates around a lone two-qubit gate change neither whether the block is a
  // tensor product nor its class: lone gates are judged on their own matrix.
  bool one_gate = false;
  if (two_qubit == 1) {
    const Eigen::Matrix4cd m = lone->matrix(true);
    const GateType kind = lone->gate_type();
    one_gate = !exact && kind != GateType::CNOT && kind != GateType::CZ && kind != GateType::ORACLE &&
               std::find(kept.begin(), kept.end(), kind) == kept.end() && cnot_equivalent(m);
    if (!one_gate && !may_be_tensor_product(m)) return;
  }
  const size_t q0 = std::min(block.qubits.at(0), block.qubits.at(1));
  const size_t q1 = std::max(block.qubits.at(0), block.qubits.at(1));
  const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
  Eigen::Matrix4cd U = Eigen::Matrix4cd::Identity();
  for (size_t n : block.nodes) {
    const QGate& g = circuit.node(n)->gate;
    const std::vector<size_t> qs = g.qubits();
    if (qs.size() == 1) {
      const Eigen::Matrix2cd m = one_qubit_unitary(g);
      Eigen::Matrix4cd lifted;
      if (qs[0] == q0)
        lifted = kron2(I2, m);
      else if (qs[0] == q1)
        lifted = kron2(m, I2);
      else
        throw std::runtime_error("unitary_synthesis error");
      U = lifted * U;
    } else {
      // A block gate on other qubits would be folded in with the wrong meaning.
      if (qs.size() != 2 || std::min(qs[0], qs[1]) != q0 || std::max(qs[0], qs[1]) != q1)
        throw std::runtime_error("unitary_synthesis error");
      U = Eigen::Matrix4cd(g.matrix(true)) * U;
    }
  }
  // The tensor test only picks the blocks worth splitting; a block split no closer than
  // the tolerance becomes an oracle, which the two-qubit decomposer rebuilds exactly.
  QCircuit& slot = slots[static_cast<size_t>(index)];
  const bool split = is_tensor_product(U) && (exact ? append_factors_exactly(slot, U, q0, q1)
                                                    : append_factors(slot, U, q0, q1));
  if (!split) {
    if (two_qubit == 1 && !one_gate) return;
    slot.append_gate(QOracle({q0, q1}, U));
  }
  flags[static_cast<size_t>(index)] = 1;
}

}  // namespace

void task(const DAGQCircuit& circuit, const Block2q& block, int index, std::vector<QCircuit>& slots,
          std::vector<unsigned char>& flags) {
  resynthesise(circuit, block, index, slots, flags, false, false, {});
}

void unitary_synthesis_worker(const DAGQCircuit& circuit, const std::vector<Block2q>& blocks,
                              std::vector<QCircuit>& slots, std::vector<unsigned char>& flags, std::vector<int> share) {
  for (int k : share) task(circuit, blocks[static_cast<size_t>(k)], k, slots, flags);
}

bool OptimizationPass::unitary_synthesis(DAGQCircuit& circuit) const {
  return synthesise_blocks(circuit, false, false, {});
}

bool OptimizationPass::synthesise_blocks(DAGQCircuit& circuit, bool lone_blocks, bool exact,
                                         const std::vector<GateType>& kept) const {
  const std::vector<Block2q> blocks = circuit.collect_2q_blocks();
  const size_t n = blocks.size();
  std::vector<QCircuit> slots(n);
  std::vector<unsigned char> flags(n, 0);
  if (n > 999) {
    // Four workers take the blocks in turn; the calling thread is one of them, so a stop
    // request is seen meanwhile. A failure is carried to this thread and the first by
    // block order rethrown after all have ended, with the circuit still untouched.
    constexpr int kWorkers = 4;
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> errors(n);
    parallel_jobs(kWorkers, [&](int) {
      for (size_t i; !interrupt_requested() && (i = next.fetch_add(1)) < n;) {
        try {
          poll_interrupt();
          resynthesise(circuit, blocks[i], static_cast<int>(i), slots, flags, lone_blocks, exact, kept);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    });
    poll_interrupt();  // a stop that ended the loop early, before any worker saw it
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
  } else {
    for (size_t i = 0; i < n; ++i) {
      poll_interrupt();
      resynthesise(circuit, blocks[i], static_cast<int>(i), slots, flags, lone_blocks, exact, kept);
    }
  }
  if (std::none_of(flags.begin(), flags.end(), [](unsigned char f) { return f != 0; })) return false;

  std::map<size_t, std::vector<QGate>> inserts;
  std::vector<size_t> removals;
  for (size_t i = 0; i < n; ++i) {
    poll_interrupt_sparsely();
    if (!flags[i]) continue;
    size_t key = blocks[i].nodes.front();
    for (size_t node : blocks[i].nodes)
      if (circuit.node(node)->gate.qubits_num() == 2) key = node;
    std::vector<QGate>& at = inserts[key];
    for (const QGate& g : slots[i].gate_operations(false)) at.push_back(g);
    removals.insert(removals.end(), blocks[i].nodes.begin(), blocks[i].nodes.end());
  }
  circuit.batch_insert(inserts);
  circuit.remove_vertexs_need_build(removals);
  circuit.build();
  circuit.reallocate_index();
  return true;
}

// ------------------------------------------------------- commutation cancellation

std::string block_index_map_key(const std::string& text, int a, int b) {
  return text + std::to_string(a) + "qubit_wire" + std::to_string(b);
}

std::string cancellation_map_key(const QGate& gate, int, int a, int b) {
  std::string key = gate.name();
  for (size_t q : gate.qubits()) key += "q" + std::to_string(q);
  return key + "," + std::to_string(a) + "," + std::to_string(b);
}

namespace {

double commutation_overlap(const Eigen::MatrixXcd& P, const Eigen::MatrixXcd& Q) {
  if (P.rows() != Q.rows() || P.cols() != Q.cols())
    throw std::invalid_argument("Matrices A and B must have the same dimensions.");
  return std::abs(1.0 - std::abs((Q.conjugate().cwiseProduct(P)).sum()) / static_cast<double>(P.rows()));
}

// Lifts a one-qubit matrix on g onto the sorted pair (t0, t1).
Eigen::MatrixXcd lift(const Eigen::Matrix2cd& m, size_t g, size_t t0, size_t t1) {
  const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
  if (g == t0) return kron2(I2, m);
  if (g == t1) return kron2(m, I2);
  throw std::runtime_error("unitary_synthesis error");
}

bool group_kind(GateType t) {
  switch (t) {
    case GateType::H: case GateType::X: case GateType::Y: case GateType::Z: case GateType::GATE_RESERVED_14:
    case GateType::T: case GateType::S: case GateType::CNOT: case GateType::CZ: case GateType::P:
    case GateType::U1: case GateType::RX: case GateType::RY: case GateType::RZ:
      return true;
    default:
      return false;
  }
}

// Only gates that are their own inverse cancel in pairs: two S gates make Z, two T
// gates make S, so those kinds (like the rotations) only take part in groups.
bool cancelling_kind(GateType t) {
  switch (t) {
    case GateType::H: case GateType::X: case GateType::Y: case GateType::Z: case GateType::CNOT: case GateType::CZ:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool OptimizationPass::check_commutation(DAGQCircuit& circuit, int a, int b, int) const {
  const QGate& A = circuit.node(static_cast<size_t>(a))->gate;
  const QGate& B = circuit.node(static_cast<size_t>(b))->gate;
  const std::vector<size_t> qa = A.qubits(), qb = B.qubits();
  if (qa.empty() || qb.empty()) return true;
  if (std::none_of(qa.begin(), qa.end(), [&](size_t q) { return std::find(qb.begin(), qb.end(), q) != qb.end(); }))
    return true;
  if (qa.size() > 2 || qb.size() > 2)
    throw ArgumentError("OptimizationPass::check_commutation only supports single and double gate");
  Eigen::MatrixXcd ma = A.matrix(true), mb = B.matrix(true);
  if (qa.size() != qb.size()) {
    const std::vector<size_t>& pair = qa.size() == 2 ? qa : qb;
    const size_t t0 = std::min(pair[0], pair[1]), t1 = std::max(pair[0], pair[1]);
    if (qa.size() == 1)
      ma = lift(ma, qa[0], t0, t1);
    else
      mb = lift(mb, qb[0], t0, t1);
  } else if (qa.size() == 2) {
    for (size_t q : qa)
      if (std::find(qb.begin(), qb.end(), q) == qb.end()) return false;
  }
  return commutation_overlap(ma * mb, mb * ma) < 1e-8;
}

bool OptimizationPass::commutation_cancel(DAGQCircuit& circuit) const {
  // The wires of to_qubits_dag, numbered over the qubits in use (ascending, as the qubits
  // are): wire w is the w-th qubit, whatever its index.
  std::vector<size_t> used;
  for (const DAGNode& n : circuit.node_list())
    for (size_t q : n.gate.qubits()) used.push_back(q);
  const QubitNumbering number(std::move(used));
  std::vector<std::list<size_t>> wires(number.size());
  for (const DAGNode& n : circuit.node_list())
    for (size_t q : n.gate.qubits()) wires[number(q)].push_back(n.index);
  std::vector<std::vector<std::vector<int>>> groups(wires.size());
  std::unordered_map<std::string, int> group_number;
  for (size_t w = 0; w < wires.size(); ++w) {
    std::vector<int> current;
    // One member per distinct gate: repeats need no second commutation test.
    std::vector<int> distinct;
    const auto close_group = [&] {
      groups[w].push_back(std::move(current));
      current.clear();
      distinct.clear();
    };
    for (size_t index : wires[w]) {
      const int node = static_cast<int>(index);
      const QGate& g = circuit.node(index)->gate;
      if (!group_kind(g.gate_type())) {
        close_group();
        continue;
      }
      // A gate joins only when it commutes with every member, so that the group's
      // gates really can be brought next to each other.
      const bool joins = std::all_of(distinct.begin(), distinct.end(),
                                     [&](int member) { return check_commutation(circuit, member, node); });
      if (!joins) close_group();
      current.push_back(node);
      if (std::none_of(distinct.begin(), distinct.end(),
                       [&](int member) { return circuit.node(static_cast<size_t>(member))->gate == g; }))
        distinct.push_back(node);
      group_number[block_index_map_key(g.name(), node, static_cast<int>(w))] = static_cast<int>(groups[w].size());
    }
    if (!current.empty()) groups[w].push_back(std::move(current));
  }

  std::map<std::string, std::vector<int>> filed;
  for (size_t w = 0; w < wires.size(); ++w)
    for (size_t t = 0; t < groups[w].size(); ++t)
      for (int node : groups[w][t]) {
        const QGate& g = circuit.node(static_cast<size_t>(node))->gate;
        const std::vector<size_t> qs = g.qubits();
        if (qs.size() > 2) throw ArgumentError("commutation_cancel: only support 1q_gate and 2q_gate");
        if (!cancelling_kind(g.gate_type())) continue;
        if (qs.size() == 1) {
          filed[cancellation_map_key(g, 0, static_cast<int>(t), -1)].push_back(node);
        } else if (number(qs[0]) == w) {
          const int y = group_number.at(block_index_map_key(g.name(), node, static_cast<int>(number(qs[1]))));
          filed[cancellation_map_key(g, 0, static_cast<int>(t), y)].push_back(node);
        }
      }

  std::vector<size_t> removals;
  for (const auto& [key, nodes] : filed)
    for (size_t i = nodes.size() % 2; i < nodes.size(); ++i) removals.push_back(static_cast<size_t>(nodes[i]));
  if (removals.empty()) return false;
  circuit.remove_vertexs_need_build(removals);
  circuit.build();
  return true;
}

}  // namespace Tarvex3
