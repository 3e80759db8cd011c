// Block fusion for simulation: groups a program's one- and two-qubit gates into blocks
// that touch at most n qubits each and replaces every block by one dense gate, so that
// the simulator runs one multi-qubit kernel per block instead of many small ones.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QCircuitFusion.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

namespace {

struct Block {
  std::vector<int> gates;  // positions in the gate list, in placement order
  std::unordered_set<int> qubits;
  bool alone = false;  // holds one gate that is emitted as it is; nothing joins it
};

bool in_block(const Block& block, size_t q) { return block.qubits.count(static_cast<int>(q)) != 0; }

// Kahn's algorithm by levels; blocks of one level share no qubit. Returns fewer blocks
// than exist when the dependencies form a cycle.
std::vector<int> order_blocks(const std::vector<Block>& blocks, const std::vector<std::unordered_set<int>>& succ) {
  std::vector<int> indegree(blocks.size(), 0);
  for (const auto& s : succ)
    for (int b : s) ++indegree[static_cast<size_t>(b)];
  std::vector<int> level, order;
  for (size_t b = 0; b < blocks.size(); ++b)
    if (indegree[b] == 0) level.push_back(static_cast<int>(b));
  while (!level.empty()) {
    std::vector<int> next;
    for (int b : level) {
      poll_interrupt_sparsely();
      order.push_back(b);
      for (int s : succ[static_cast<size_t>(b)])
        if (--indegree[static_cast<size_t>(s)] == 0) next.push_back(s);
    }
    std::sort(next.begin(), next.end());
    level = std::move(next);
  }
  return order;
}

// Contiguous runs of the gate list, each closed when the next gate would take it past
// n qubits, and gates that stand alone in blocks of their own. Always a valid
// blocking, used when the layered grouping cannot be ordered.
std::vector<Block> sequential_blocks(const std::vector<QGate>& gates, const std::vector<bool>& alone, int n) {
  std::vector<Block> blocks;
  for (size_t g = 0; g < gates.size(); ++g) {
    std::unordered_set<int> merged = blocks.empty() ? std::unordered_set<int>{} : blocks.back().qubits;
    for (size_t q : gates[g].qubits()) merged.insert(static_cast<int>(q));
    // A gate inside the current block always joins it; one that would grow it past n
    // qubits starts the next block.
    const bool grows = !blocks.empty() && merged.size() > blocks.back().qubits.size();
    if (blocks.empty() || alone[g] || blocks.back().alone || (grows && static_cast<long long>(merged.size()) > n)) {
      Block b;
      b.gates.push_back(static_cast<int>(g));
      for (size_t q : gates[g].qubits()) b.qubits.insert(static_cast<int>(q));
      b.alone = alone[g];
      blocks.push_back(std::move(b));
    } else {
      blocks.back().gates.push_back(static_cast<int>(g));
      blocks.back().qubits = std::move(merged);
    }
  }
  return blocks;
}

// What the state-vector kernels cost, in passes over a large state (one read and one
// write of every amplitude), on one thread at 20-24 qubits (bench/bench_blocks.cpp,
// bench_kernels.cpp). One- and two-qubit gates have kernels that touch only what they
// change (a CZ or CP a quarter of the state, 0.3-0.45 of a pass measured); a diagonal or
// permutation block is one pass; a general four-qubit block multiplies by 4 to 16
// entries per amplitude, 3 to 9 passes. Fixed numbers, so the program, and with it the
// rounding, does not depend on the machine or the thread count.
double member_cost(const QGate& g) {
  if (g.qubits_num() < 2) return 1.0;
  switch (classify_block(to_row_major_vector(g.matrix(true))).kind) {
    case BlockKind::Diagonal: return 0.4;
    case BlockKind::Permutation: return 0.75;
    default: return 1.2;
  }
}

double block_cost(BlockKind kind, size_t qubits) {
  if (qubits < 2) return 1.0;
  if (kind == BlockKind::Diagonal) return 1.0;
  if (kind == BlockKind::Permutation) return 1.5;
  return qubits == 2 ? 1.2 : qubits == 3 ? 2.0 : 5.0;
}

std::vector<size_t> qubits_of(const std::vector<QGate>& gates) {
  std::vector<size_t> qs;
  for (const QGate& g : gates)
    for (size_t q : g.qubits())
      if (std::find(qs.begin(), qs.end(), q) == qs.end()) qs.push_back(q);
  return qs;
}

// Appends the block's gate, or, when that is cheaper to simulate, its gates in block
// order with each run of consecutive diagonal and permutation gates fused when the run
// is cheaper as one block (such a product is diagonal or a permutation itself).
void append_cheapest(std::vector<QGate>& out, const std::vector<QGate>& members, const std::vector<size_t>& qubits) {
  std::vector<QGate> all(members);
  std::vector<size_t> all_qubits(qubits);
  QGate whole = QProg::generate_operation_oracle(all, all_qubits);
  const BlockKind whole_kind =
      qubits.size() < 2 ? BlockKind::General : classify_block(to_row_major_vector(whole.matrix(false))).kind;
  const double whole_cost = block_cost(whole_kind, qubits.size());

  struct Piece {
    std::vector<QGate> gates;
    bool fused;
  };
  std::vector<Piece> pieces;
  double split_cost = 0;
  std::vector<QGate> run;
  double run_cost = 0;
  bool run_diagonal = true;
  auto close_run = [&]() {
    if (run.empty()) return;
    const double fused = block_cost(run_diagonal ? BlockKind::Diagonal : BlockKind::Permutation, qubits_of(run).size());
    const bool fuse = run.size() > 1 && fused < run_cost;
    split_cost += fuse ? fused : run_cost;
    pieces.push_back({run, fuse});
    run.clear();
    run_cost = 0;
    run_diagonal = true;
  };
  for (const QGate& g : members) {
    const BlockKind kind = classify_block(to_row_major_vector(g.matrix(true))).kind;
    if (kind == BlockKind::General) {
      close_run();
      pieces.push_back({{g}, false});
      split_cost += member_cost(g);
      continue;
    }
    run.push_back(g);
    run_cost += member_cost(g);
    run_diagonal = run_diagonal && kind == BlockKind::Diagonal;
  }
  close_run();

  if (whole_cost <= split_cost) {
    out.push_back(std::move(whole));
    return;
  }
  for (Piece& p : pieces) {
    if (p.fused) {
      std::vector<size_t> qs = qubits_of(p.gates);
      out.push_back(QProg::generate_operation_oracle(p.gates, qs));
    } else {
      for (QGate& g : p.gates) out.push_back(std::move(g));
    }
  }
}

}  // namespace

void QProg::get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                              const std::vector<size_t>& qubits, std::unordered_map<int, int>& local) {
  if (std::pow(2.0, static_cast<double>(qubits.size())) != static_cast<double>(state.size()))
    throw ArgumentError("init_state.size() != std::pow(2, qubits.size())");
  const size_t dim = state.size();
  for (const QGate& gate : gates) {
    const std::vector<size_t> q = gate.qubits();
    const std::vector<std::complex<double>> old = state;
    if (q.size() == 2 && gate.gate_type() == GateType::CNOT) {
      const size_t c = size_t{1} << local.at(static_cast<int>(q[0]));
      const size_t t = size_t{1} << local.at(static_cast<int>(q[1]));
      // x: control bit set, target bit clear; swap with its target-flipped partner.
      for (size_t x = 0; x < dim; ++x)
        if ((x & c) && !(x & t)) std::swap(state[x], state[x | t]);
    } else if (q.size() == 2) {
      const Eigen::MatrixXcd M = gate.matrix(true);
      const int a = local.at(static_cast<int>(q[0])), b = local.at(static_cast<int>(q[1]));
      const size_t l = size_t{1} << std::min(a, b), h = size_t{1} << std::max(a, b);
      for (size_t x = 0; x < dim; ++x) {
        const size_t r = ((x & l) ? 1 : 0) + ((x & h) ? 2 : 0);
        const size_t base = x & ~(l | h);
        std::complex<double> sum = 0;
        for (size_t c = 0; c < 4; ++c)
          sum += M(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) *
                 old[base | ((c & 1) ? l : 0) | ((c & 2) ? h : 0)];
        state[x] = sum;
      }
    } else if (q.size() == 1) {
      const Eigen::MatrixXcd M = gate.matrix(true);
      const size_t p = size_t{1} << local.at(static_cast<int>(q[0]));
      for (size_t x = 0; x < dim; ++x) {
        const Eigen::Index row = (x & p) ? 1 : 0;
        state[x] = M(row, 0) * old[x & ~p] + M(row, 1) * old[x | p];
      }
    } else {
      throw ArgumentError("get_circuit_state not support circuits with more than two qubits");
    }
  }
}

QGate QProg::generate_operation_oracle(std::vector<QGate>& gates, std::vector<size_t>& qubits) {
  const size_t k = qubits.size();
  const size_t dim = checked_pow2(k, "block");
  std::sort(qubits.begin(), qubits.end());
  std::unordered_map<int, int> local;
  for (size_t j = 0; j < k; ++j) local[static_cast<int>(qubits[j])] = static_cast<int>(j);

  Eigen::MatrixXcd U(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim));
  for (size_t c = 0; c < dim; ++c) {
    std::vector<std::complex<double>> state(dim, 0.0);
    state[c] = 1.0;
    get_circuit_state(state, gates, qubits, local);
    for (size_t r = 0; r < dim; ++r) U(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = state[r];
  }

  if (k <= 1) {
    return u4_gate_from_unitary(qubits.at(0), Eigen::Matrix2cd(U));
  }
  if (!is_unitary(U, 1e-6)) throw std::invalid_argument("Non-unitary matrix for QOracle-gate.");
  if (static_cast<double>(U.rows() * U.cols()) != std::pow(4.0, static_cast<double>(k)))
    throw ArgumentError("Error: QOracle matrix size");
  if (std::adjacent_find(qubits.begin(), qubits.end()) != qubits.end()) {
    report_line("QGate", 473, "Oracle", "the QOracle qubit_vector has duplicate members");
    throw std::invalid_argument("the QOracle qubit_vector has duplicate members");
  }
  return QGate(U, qubits);
}

// The measurements are placed after all block gates, and the blocks may run in any order
// their dependencies allow, so programs whose results would change by that are refused:
// noise nodes, branch and loop programs, and gates acting on an already measured qubit.
QProg QProg::collect_nq_blocks(int n) const { return collect_blocks(n, false); }

QProg QProg::collect_simulation_blocks(int n) const { return collect_blocks(n, true); }

QProg QProg::collect_blocks(int n, bool by_cost) const {
  if (n < 1) throw std::invalid_argument("collect_nq_blocks: blocks need at least 1 qubit, got " + std::to_string(n));
  if (m_kind != kPlain)
    throw ArgumentError("QProg::collect_nq_blocks not support branch or loop programs");

  // 1. Gates and measurements in program order (circuits opened with their marks,
  //    nested plain programs inlined).
  std::vector<QGate> gates;
  std::vector<QProgOperation> measures;
  std::unordered_set<size_t> measured;
  // Every stage of this function polls: a program of a million gates takes seconds.
  for (auto& op : flatten_operations()) {
    poll_interrupt_sparsely();
    switch (op.index()) {
      case 0: {
        QGate& g = std::get<QGate>(op);
        // Barriers, ECHO and IDLE leave the gate list below: one after a measurement changes nothing.
        const bool vanishes = g.gate_type() == GateType::BARRIER || g.gate_type() == GateType::ECHO ||
                              g.gate_type() == GateType::IDLE;
        for (size_t q : vanishes ? std::vector<size_t>{} : g.qubits())
          if (measured.count(q))
            throw ArgumentError("QProg::collect_nq_blocks not support gates after a measurement of qubit " +
                                     std::to_string(q));
        gates.push_back(std::move(g));
        break;
      }
      case 3:
        measured.insert(std::get<QMeasure>(op).get_qubit());
        measures.push_back(std::move(op));
        break;
      case 2:
        throw ArgumentError("QProg::collect_nq_blocks not support noise nodes");
      default:
        throw ArgumentError("QProg::collect_nq_blocks not support branch or loop programs");
    }
  }

  // 2. Qubit lists for layering; barrier-like gates leave the list. A projector is not
  //    unitary, so no block may multiply it in: it stands alone and is kept as it is,
  //    as are the simulator's gates on more than two qubits.
  std::vector<std::vector<size_t>> layer_qubits;
  std::vector<size_t> removed;
  std::vector<bool> alone;
  for (size_t i = 0; i < gates.size(); ++i) {
    poll_interrupt_sparsely();
    const QGate& g = gates[i];
    const int kind = static_cast<int>(g.gate_type());
    if (kind == 55 || kind == 57 || kind == 58) {
      removed.push_back(i);
      continue;
    }
    const bool wide = by_cost && g.qubits_num() > 2;
    alone.push_back(wide || is_projector(g.gate_type()));
    layer_qubits.push_back(
        wide ? g.qubits()
             : layering_qubits(g, "QProg::collect_nq_blocks not support circuits with more than two qubits"));
    // The placement reads a gate's predecessor on each of its qubits; a gate listing one
    // qubit twice would be its own predecessor.
    if (layer_qubits.back().size() == 2 && layer_qubits.back()[0] == layer_qubits.back()[1])
      throw std::invalid_argument("QProg::collect_nq_blocks: gate " + g.name() + " acts twice on qubit " +
                                  std::to_string(layer_qubits.back()[0]));
  }
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) gates.erase(gates.begin() + static_cast<long>(*it));

  // From here on the gates act on dense qubit numbers, so that the per-qubit tables are
  // sized by the qubits in use and the block qubit sets (of int) hold any qubit; the
  // block gates get the program's qubits back at the end.
  std::vector<size_t> used;
  for (const QGate& g : gates) {
    used.insert(used.end(), g.m_targets.begin(), g.m_targets.end());
    used.insert(used.end(), g.m_controls.begin(), g.m_controls.end());
  }
  const QubitNumbering number(std::move(used));
  for (QGate& g : gates) {
    for (size_t& q : g.m_targets) q = number(q);
    for (size_t& q : g.m_controls) q = number(q);
  }

  // 3./4. Layers, and each gate's place among the gates on each of its qubits.
  const std::vector<std::vector<size_t>> layers = layers_by_qubits(layer_qubits);
  std::vector<std::vector<int>> on_qubit(number.size());
  std::vector<std::vector<size_t>> place(gates.size());
  for (size_t g = 0; g < gates.size(); ++g) {
    poll_interrupt_sparsely();
    for (size_t q : gates[g].qubits()) {
      on_qubit[q].push_back(static_cast<int>(g));
      place[g].push_back(on_qubit[q].size() - 1);
    }
  }

  // 5. Placement.
  std::vector<int> layer_of(gates.size(), 0);
  std::vector<int> block_of(gates.size(), -1);
  std::vector<Block> blocks;
  auto join = [&](size_t g, int b) {
    block_of[g] = b;
    blocks[static_cast<size_t>(b)].gates.push_back(static_cast<int>(g));
    for (size_t q : gates[g].qubits()) blocks[static_cast<size_t>(b)].qubits.insert(static_cast<int>(q));
  };
  auto open = [&](size_t g) {
    blocks.emplace_back();
    blocks.back().alone = alone[g];
    join(g, static_cast<int>(blocks.size()) - 1);
  };
  auto joinable = [&](int b) { return !blocks[static_cast<size_t>(b)].alone; };
  for (size_t l = 0; l < layers.size(); ++l) {
    for (size_t pos = 0; pos < layers[l].size(); ++pos) {
      poll_interrupt_sparsely();
      const size_t g = layers[l][pos];
      layer_of[g] = static_cast<int>(l);
      if (alone[g]) {
        open(g);
        continue;
      }
      const std::vector<size_t> qs = gates[g].qubits();
      const size_t a = qs[0];
      const bool has_b = qs.size() > 1;
      const size_t pa = place[g][0];
      const size_t pb = has_b ? place[g][1] : 0;
      auto pred_block = [&](size_t q, size_t p) { return block_of[static_cast<size_t>(on_qubit[q][p - 1])]; };
      size_t T = 0;
      bool joined = false;
      if (pa == 0 && pb == 0) {
        // rule 5 below
      } else if ((pa == 0) != (pb == 0)) {
        const int b = pa != 0 ? pred_block(a, pa) : pred_block(qs[1], pb);
        std::unordered_set<int> merged = blocks[static_cast<size_t>(b)].qubits;
        for (size_t q : qs) merged.insert(static_cast<int>(q));
        if (joinable(b) && static_cast<int>(merged.size()) <= n) {
          join(g, b);
          joined = true;
        }
      } else {
        const int ba = pred_block(a, pa), bb = pred_block(qs[1], pb);
        if (ba == bb) {
          if (joinable(ba)) {
            join(g, ba);
            joined = true;
          }
        } else {
          const int fa = blocks[static_cast<size_t>(ba)].gates[0], fb = blocks[static_cast<size_t>(bb)].gates[0];
          T = static_cast<size_t>(std::max(fa, fb));
          if (layer_of[static_cast<size_t>(fa)] != layer_of[static_cast<size_t>(fb)]) {
            const int b = layer_of[static_cast<size_t>(fa)] > layer_of[static_cast<size_t>(fb)] ? ba : bb;
            const Block& B = blocks[static_cast<size_t>(b)];
            const bool both_in = in_block(B, a) && in_block(B, qs[1]);
            if (!B.alone && static_cast<int>(B.qubits.size()) < n && !both_in) {
              join(g, b);
              joined = true;
            }
          }
        }
      }
      if (joined) continue;
      // Rule 5: join the block of the gate just before g in this layer, or open one.
      if (pos == 0) {
        open(g);
        continue;
      }
      const int b = block_of[layers[l][pos - 1]];
      const Block& B = blocks[static_cast<size_t>(b)];
      const bool disjoint = std::none_of(qs.begin(), qs.end(), [&](size_t q) { return in_block(B, q); });
      const bool fits = static_cast<int>(B.qubits.size()) != n + 1 &&
                        static_cast<long long>(qs.size() + B.qubits.size()) <= static_cast<long long>(n);
      if (!B.alone && static_cast<size_t>(layer_of[static_cast<size_t>(B.gates[0])]) >= T && disjoint && fits)
        join(g, b);
      else
        open(g);
    }
  }

  // 6./7. Dependencies between blocks, then levels.
  auto dependencies = [&](const std::vector<Block>& bs, const std::vector<int>& owner) {
    std::vector<std::unordered_set<int>> succ(bs.size());
    for (const auto& list : on_qubit)
      for (size_t i = 1; i < list.size(); ++i) {
        poll_interrupt_sparsely();
        const int from = owner[static_cast<size_t>(list[i - 1])], to = owner[static_cast<size_t>(list[i])];
        if (from != to) succ[static_cast<size_t>(from)].insert(to);
      }
    return succ;
  };
  std::vector<int> order = order_blocks(blocks, dependencies(blocks, block_of));
  if (order.size() != blocks.size()) {
    // The grouping made two blocks wait on each other; contiguous runs never do.
    blocks = sequential_blocks(gates, alone, n);
    for (size_t b = 0; b < blocks.size(); ++b)
      for (int g : blocks[b].gates) block_of[static_cast<size_t>(g)] = static_cast<int>(b);
    order = order_blocks(blocks, dependencies(blocks, block_of));
  }

  // 8./9. One gate per block, then the measurements.
  std::vector<QGate> block_gates;
  for (int b : order) {
    poll_interrupt();  // a block's matrix: a simulation of its gates per column
    std::vector<QGate> members;
    for (int g : blocks[static_cast<size_t>(b)].gates) members.push_back(gates[static_cast<size_t>(g)]);
    std::vector<size_t> qubits;
    for (int q : blocks[static_cast<size_t>(b)].qubits) qubits.push_back(static_cast<size_t>(q));
    if (blocks[static_cast<size_t>(b)].alone) block_gates.push_back(std::move(members[0]));
    else if (by_cost) append_cheapest(block_gates, members, qubits);
    else block_gates.push_back(generate_operation_oracle(members, qubits));
  }
  QProg result;
  for (QGate& g : block_gates) {
    poll_interrupt_sparsely();
    for (size_t& q : g.m_targets) q = number.qubit(q);
    for (size_t& q : g.m_controls) q = number.qubit(q);
    result.append_gate(std::move(g));
  }
  for (const auto& m : measures) result.append_measure(std::get<QMeasure>(m));
  return result;
}

}  // namespace Tarvex3
