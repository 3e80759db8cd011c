#include "Transpiler/BasicTranslationPass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <exception>
#include <fmt/format.h>
#include <stdexcept>

#include "Core/QuantumCircuit/MeasuredQubits.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumCircuit/QuantumRegister.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Transpiler/ChipBackend.h"
#include "Transpiler/RewriteRules.h"
#include "Transpiler/OneQubitRuns.h"
#include "Transpiler/TwoQubitDecomposition.h"
#include "Transpiler/U4Gate.h"

namespace Tarvex3 {

namespace {

constexpr size_t kDirectLimit = 2000;       // operate: gates translated on the calling thread
constexpr size_t kOperateChunks = 10;
constexpr size_t kMergeDirectLimit = 20000;  // merge stages: gates, and heavy gates ...
constexpr size_t kMergeHeavyLimit = 2000;    // ... translated on the calling thread
constexpr size_t kMergeChunks = 20;
constexpr size_t kChipChunks = 4;
// A merge stage's walk spreads its translations over threads from this much work on, and
// gives each thread at least this much, about two milliseconds: starting a thread, and on
// a busy machine waiting for it to be scheduled, must not cost more than it saves. An
// oracle's synthesis counts kOracleWork, any other gate 1 (about a microsecond each).
constexpr size_t kWorkPerThread = 2048;
constexpr size_t kOracleWork = 32;
constexpr size_t kTranslationsPerClaim = 16;  // translations a thread claims at a time

using Emit = std::function<void(QGate&&)>;

// A one-qubit gate that may join a fused run: a unitary kind with a matrix.
bool fusable(const QGate& g) {
  if (g.qubits_num() != 1) return false;
  const int k = gate_number(g.gate_type());
  return k > gate_number(GateType::P1) && k < gate_number(GateType::BARRIER) && k != 14;
}

size_t first_qubit(const QGate& g) { return g.controls_ref().empty() ? g.targets_ref()[0] : g.controls_ref()[0]; }

// Every qubit of the gates, repeats included.
std::vector<size_t> qubits_of(const std::vector<QGate>& gates) {
  std::vector<size_t> qubits;
  for (const QGate& g : gates) {
    qubits.insert(qubits.end(), g.controls_ref().begin(), g.controls_ref().end());
    qubits.insert(qubits.end(), g.targets_ref().begin(), g.targets_ref().end());
  }
  return qubits;
}

std::vector<GateType> with_passthrough(std::vector<GateType> basis, std::initializer_list<GateType> kinds) {
  basis.insert(basis.end(), kinds.begin(), kinds.end());
  return basis;
}

bool holds(const std::vector<GateType>& basis, GateType kind) {
  return std::find(basis.begin(), basis.end(), kind) != basis.end();
}

void check_qubits_within(const std::vector<QGate>& gates, size_t max_qubit) {
  for (const QGate& g : gates)
    for (size_t q : g.qubits())
      if (q > max_qubit)
        throw std::invalid_argument(fmt::format(
            "merage_and_translation: gate {} acts on qubit {}, above the largest qubit index {} given.", g.name(), q,
            max_qubit));
}

// Runs `work(chunk, result)` over `count` chunks of the gates in parallel jobs, one thread
// each, and returns the results in chunk order, after every job has finished; the first
// failure in chunk order is rethrown.
std::vector<std::vector<QGate>> in_chunks(const std::vector<QGate>& gates, size_t count,
                                          const std::function<void(const std::vector<QGate>&, std::vector<QGate>&)>& work) {
  const size_t n = gates.size();
  const size_t size = (n + count - 1) / count;
  std::vector<std::vector<QGate>> results(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<size_t> next{0};
  parallel_jobs(static_cast<int>(count), [&](int) {
    for (size_t k; (k = next.fetch_add(1)) < count;) {
      try {
        const size_t begin = std::min(k * size, n), end = k + 1 == count ? n : std::min((k + 1) * size, n);
        const std::vector<QGate> chunk(gates.begin() + begin, gates.begin() + end);
        results[k].reserve(10 * chunk.size());
        work(chunk, results[k]);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return results;
}

// Threads for the translations of a direct walk over `gates` (oracles weigh most); one
// inside a parallel job.
int walk_workers(const std::vector<QGate>& gates) {
  if (in_parallel_job()) return 1;
  size_t work = 0;
  for (const QGate& g : gates) work += g.gate_type() == GateType::ORACLE ? kOracleWork : 1;
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(get_num_threads(), work / kWorkPerThread)));
}

// Direct translation for small inputs, one walk over all gates whose translations may be
// spread over threads (workers > 1); otherwise `work` runs over up to `max_chunks` chunks
// in parallel tasks, one thread each, and the results are emitted in chunk order.
void direct_or_chunked(const std::vector<QGate>& gates, size_t heavy_count, size_t max_chunks, QProg& out,
                       const std::function<void(const std::vector<QGate>&, const Emit&, int workers)>& work,
                       const Emit& to_out) {
  const size_t n = gates.size();
  if (heavy_count <= kMergeHeavyLimit && n <= kMergeDirectLimit) {
    // Gathered first so that the program's operation list grows once; on a failure the
    // gates emitted so far still reach `out`, as if appended directly.
    std::vector<QGate> emitted;
    emitted.reserve(10 * n);
    auto deliver = [&] {
      out.reserve(out.operation_list().size() + emitted.size());
      for (QGate& g : emitted) {
        poll_interrupt_sparsely();
        to_out(std::move(g));
      }
    };
    try {
      work(gates, [&](QGate&& g) { emitted.push_back(std::move(g)); }, walk_workers(gates));
    } catch (...) {
      deliver();
      throw;
    }
    deliver();
    return;
  }
  std::vector<std::vector<QGate>> collected =
      in_chunks(gates, std::max<size_t>(1, std::min(n, max_chunks)),
                [&](const std::vector<QGate>& chunk, std::vector<QGate>& result) {
                  work(chunk, [&](QGate&& g) { result.push_back(std::move(g)); }, 1);
                });
  size_t total = out.operation_list().size();
  for (const auto& r : collected) total += r.size();
  out.reserve(total);
  for (auto& r : collected)
    for (QGate& g : r) {
      poll_interrupt_sparsely();
      to_out(std::move(g));
    }
}


// Two-qubit kinds that the rules carry every two-qubit gate into at the count the Weyl
// class needs (a CP, which they reach through CNOT(pi)s, takes one gate per coordinate).
bool reached_by_rules(GateType kind) {
  return kind == GateType::CNOT || kind == GateType::CZ || kind == GateType::MS;
}

bool two_qubit_kind(GateType kind) {
  const int k = gate_number(kind);
  return (k >= gate_number(GateType::CNOT) && k <= gate_number(GateType::SWAP)) ||
         (k >= gate_number(GateType::CY) && k <= gate_number(GateType::CU3));
}

// A basis whose two-qubit kind the rules do not reach (ISWAP, RZZ, CRZ, ...) gets the
// program's other two-qubit gates synthesised into that kind from their matrices, with
// U4 gates between; the first such kind listed serves. `types` is brought up to date.
void into_two_qubit_kind(std::vector<QGate>& gates, std::unordered_set<GateType>& types,
                         const std::vector<GateType>& basis) {
  if (std::any_of(basis.begin(), basis.end(), reached_by_rules)) return;
  const auto listed = std::find_if(basis.begin(), basis.end(), two_qubit_kind);
  if (listed == basis.end()) return;
  const auto needs = [&](const QGate& g) {
    return g.qubits_num() == 2 && gate_number(g.gate_type()) < gate_number(GateType::BARRIER) &&
           !is_projector(g.gate_type()) && !holds(basis, g.gate_type());
  };
  if (std::none_of(gates.begin(), gates.end(), needs)) return;
  const TwoQubitKindDecomposer synthesis(*listed);
  std::vector<QGate> out;
  out.reserve(gates.size());
  for (QGate& g : gates) {
    if (!needs(g)) {
      out.push_back(std::move(g));
      continue;
    }
    poll_interrupt_sparsely();
    std::vector<size_t> q = g.qubits();
    std::sort(q.begin(), q.end());
    for (QGate& made : synthesis.decompose(built_form(g).matrix(true), q)) out.push_back(std::move(made));
  }
  gates = std::move(out);
  types.clear();
  for (const QGate& g : gates) types.insert(g.gate_type());
}

// A Z rotation commutes with a diagonal two-qubit gate. In a basis of U3 and a diagonal
// two-qubit kind (RZZ, CP, CRZ, CZ) each U3 that is one (U3(0, p, l), U1(p + l) exactly)
// is carried past the diagonal gates after it into the next U3 on its qubit, where it
// costs no gate: U3(t, p, l) U1(a) = U3(t, p, l + a). A rotation that meets another gate
// first is written right before it; one that adds up to the identity is not written.
void carry_z_rotations(std::vector<QGate>& gates, const std::vector<GateType>& basis) {
  const auto diagonal_pair = [](const QGate& g) {
    return g.qubits_num() == 2 && gate_number(g.gate_type()) < gate_number(GateType::BARRIER) &&
           !is_projector(g.gate_type()) && built_form(g).matrix(true).isDiagonal(0.0);
  };
  if (!holds(basis, GateType::U3) || std::none_of(gates.begin(), gates.end(), diagonal_pair)) return;
  // Synthesis leaves theta a few ulps off 0 where it means 0: U3(t, p, l) is then U1(p + l)
  // to within |t| / 2.
  const auto z_rotation = [](const QGate& g) {
    return g.gate_type() == GateType::U3 && !g.is_dagger() && g.controls_ref().empty() &&
           std::abs(g.params_ref()[0]) <= 1e-14;
  };
  std::map<size_t, double> pending;  // qubit -> angle of the rotation carried along it
  std::vector<QGate> out;
  out.reserve(gates.size());
  const auto write = [&](size_t q, double angle) {
    angle = std::remainder(angle, 2 * kPi);
    if (angle != 0.0) out.push_back(U3(q, 0.0, 0.0, angle));
  };
  const auto flush = [&](size_t q) {
    if (const auto it = pending.find(q); it != pending.end()) {
      write(q, it->second);
      pending.erase(it);
    }
  };
  for (QGate& g : gates) {
    const std::vector<size_t> qubits = g.qubits();
    if (z_rotation(g)) {
      pending[qubits[0]] += g.params_ref()[1] + g.params_ref()[2];
      continue;
    }
    if (g.gate_type() == GateType::U3 && !g.is_dagger() && g.controls_ref().empty()) {
      if (const auto it = pending.find(qubits[0]); it != pending.end()) {
        std::vector<double> p = g.params_ref();
        p[2] = std::remainder(p[2] + it->second, 2 * kPi);
        g.set_parameters(std::move(p));
        pending.erase(it);
      }
    } else if (!diagonal_pair(g)) {
      for (size_t q : qubits) flush(q);
    }
    out.push_back(std::move(g));
  }
  for (const auto& [q, angle] : pending) write(q, angle);
  gates = std::move(out);
}

// The chip stages share one set-up: an RPHI basis (paired with `rphi_partner`) is reached through
// CZ and the fused one-qubit kind, which is also the kind every fused run becomes.
struct ChipTranslation {
  bool rphi_form;
  RuleChains chains;
};

ChipTranslation prepare_chip_translation(const EquivalenceLibrary& library, std::vector<QGate>& gates,
                                         std::unordered_set<GateType>& types, size_t max_qubit, bool fuse,
                                         const std::vector<GateType>& basis, GateType rphi_partner,
                                         GateType fused_kind) {
  const bool rphi_form = holds(basis, GateType::RPHI) && holds(basis, rphi_partner);
  check_qubits_within(gates, max_qubit);
  if (!rphi_form) into_two_qubit_kind(gates, types, basis);
  const std::vector<GateType> basis_list =
      with_passthrough(rphi_form ? std::vector<GateType>{GateType::CZ, fused_kind} : basis,
                       {GateType::MEASURE, GateType::BARRIER, GateType::ECHO, GateType::IDLE});
  if (rphi_form || fuse) types.insert(fused_kind);
  return {rphi_form, library.basic_search(types, basis_list)};
}

}  // namespace

BasicTranslationPass::BasicTranslationPass(const std::string& name, int level)
    : TranspilationPass(name, level), m_equivalence_library(EquivalenceLibrary::get_std_library()) {}

DAGQCircuit BasicTranslationPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(kTranslationCircuitFormDeprecated);
}

void BasicTranslationPass::handle_control(QGate& gate) const {
  // Every translation prepares each gate here first, so a gate on three or more qubits,
  // controls counted, is refused here alike (barriers aside): no rule carries one into a
  // basis, and the unrolling that would is another pass's work.
  const size_t n = gate.qubits_num();
  if (n > 2 && gate.gate_type() < GateType::BARRIER)
    throw ArgumentError(fmt::format("BasicTranslationPass only supports one and two qubit gates. It got {} on {} "
                                    "qubits; InitPass before it unrolls such gates",
                                    gate_text(gate), n));
  if (gate.controls_ref().empty() || n < 2) return;
  const std::vector<size_t> q = gate.qubits();
  const size_t c = q[0], t = q[1];
  auto replace = [&](GateType kind, std::vector<double> params) {
    QGate made = QGateImplementation::getInstance().implement(kind, {c, t}, {}, params);
    made.set_dagger(gate.is_dagger());
    gate = std::move(made);
  };
  using G = GateType;
  switch (gate.gate_type()) {
    case G::X: replace(G::CNOT, {}); return;
    case G::Z: replace(G::CZ, {}); return;
    case G::P: replace(G::CP, {gate.params_ref().at(0)}); return;
    case G::U4: replace(G::CU, gate.parameters()); return;
    case G::Y: gate.set_gate_type(G::CY); return;
    case G::X1: gate.set_gate_type(G::CX1); return;
    case G::Y1: gate.set_gate_type(G::CY1); return;
    case G::Z1: gate.set_gate_type(G::CZ1); return;
    case G::H: gate.set_gate_type(G::CH); return;
    case G::T: gate.set_gate_type(G::CT); return;
    case G::S: gate.set_gate_type(G::CS); return;
    case G::GATE_RESERVED_14: gate.set_gate_type(G::GATE_RESERVED_47); return;
    case G::RX: gate.set_gate_type(G::CRX); return;
    case G::RY: gate.set_gate_type(G::CRY); return;
    case G::RZ: gate.set_gate_type(G::CRZ); return;
    case G::RPHI: gate.set_gate_type(G::CRPHI); return;
    case G::U1: gate.set_gate_type(G::CU1); return;
    case G::U2: gate.set_gate_type(G::CU2); return;
    case G::U3: gate.set_gate_type(G::CU3); return;
    case G::ORACLE: {
      // A one-qubit oracle with its control is the two-qubit oracle of its whole matrix,
      // which the oracle rules can translate; the dagger flag stays a flag.
      const QGate plain = QGate(gate).set_dagger(false);
      QGate made = QOracle({std::min(c, t), std::max(c, t)}, plain.matrix(true));
      made.set_dagger(gate.is_dagger());
      gate = std::move(made);
      return;
    }
    default: return;
  }
}

std::vector<QGate> BasicTranslationPass::translate_gate(const QGate& gate, const RuleChains& chains) {
  return translate_gate(gate, chains, false);
}

std::vector<QGate> BasicTranslationPass::translate_gate(const QGate& gate, const RuleChains& chains,
                                                        bool keep_one_qubit) {
  const auto found = chains.find(gate.gate_type());
  if (found == chains.end() || found->second.empty()) return {gate};
  std::vector<QGate> list{gate}, next;
  for (const TranslationStep& step : found->second) {
    const translation_step* known = step.target<translation_step>();
    if (known == nullptr) {
      list = step(list);
      continue;
    }
    // The step's own work, moving the gates it passes over instead of copying them.
    next.clear();
    next.reserve(list.size() + 8);
    for (QGate& g : list) {
      if (g.gate_type() != known->source || (keep_one_qubit && fusable(g))) {
        next.push_back(std::move(g));
        continue;
      }
      std::vector<QGate> made = known->builder(g);
      next.insert(next.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    }
    list.swap(next);
  }
  if (gate.is_dagger()) {
    for (QGate& g : list) g.dagger_in_place();
    std::reverse(list.begin(), list.end());
  }
  return list;
}

void BasicTranslationPass::translate_chunk(const std::vector<QGate>& chunk, const RuleChains& chains,
                                           const Emit& emit) const {
  for (const QGate& g : chunk) {
    poll_interrupt_sparsely();
    for (QGate& o : translate_gate(g, chains)) emit(std::move(o));
  }
}

void BasicTranslationPass::operate(DAGQCircuit& dag, const TranspilationParameter& param) const {
  if (param.basic_gates.empty()) return;
  // ECHO and IDLE time their qubit and stay as they are, as in the chip translation.
  const std::vector<GateType> basis = with_passthrough(
      param.basic_gates, {GateType::MEASURE, GateType::BARRIER, GateType::ECHO, GateType::IDLE});
  std::vector<QGate> gates = dag.gate_list();
  GateTypeSet present;
  present.max_load_factor(1.0);
  for (QGate& g : gates) {
    poll_interrupt_sparsely();
    handle_control(g);
    present.insert(g.gate_type());
  }
  into_two_qubit_kind(gates, present, param.basic_gates);
  const RuleChains chains = m_equivalence_library.basic_search(present, basis);
  dag.clear();
  dag.reserve_index(10 * gates.size());
  const Emit to_dag = [&](QGate&& g) { dag.add_vertex(built_form(g)); };
  if (gates.size() <= kDirectLimit) {
    translate_chunk(gates, chains, to_dag);
    return;
  }
  std::vector<std::vector<QGate>> results =
      in_chunks(gates, kOperateChunks, [&](const std::vector<QGate>& chunk, std::vector<QGate>& result) {
        translate_chunk(chunk, chains, [&](QGate&& g) { result.push_back(std::move(g)); });
      });
  for (auto& r : results)
    for (QGate& g : r) {
      poll_interrupt_sparsely();
      to_dag(std::move(g));
    }
}

namespace {

// What a merge walk does with a gate.
enum class WalkStep {
  Pass,       // barrier kinds: ends its qubits' runs and goes out as it is
  Absorb,     // a one-qubit gate joining its qubit's run
  AsU4,       // a one-qubit gate going out as the U4 (or U3) of its matrix
  Translate,  // translated by its chain; with fusion the one-qubit outputs join runs
};

WalkStep walk_step(const QGate& g, bool fuse, bool u4_singles) {
  if (gate_number(g.gate_type()) >= gate_number(GateType::BARRIER)) return WalkStep::Pass;
  if (!fusable(g)) return WalkStep::Translate;
  if (fuse) return WalkStep::Absorb;
  return u4_singles ? WalkStep::AsU4 : WalkStep::Translate;
}

// Translations made on `workers` threads: slot i holds make(i), or the exception it threw.
// Each slot depends on its own input alone, so the slots are the same on any number of
// threads.
struct Translated {
  std::vector<QGate> gates;
  std::exception_ptr failure;
};

template <class Make>
std::vector<Translated> translate_all(size_t count, int workers, Make&& make) {
  std::vector<Translated> out(count);
  std::atomic<size_t> next{0};
  parallel_jobs(workers, [&](int) {
    for (size_t begin; (begin = next.fetch_add(kTranslationsPerClaim)) < count;)
      for (size_t i = begin; i < std::min(count, begin + kTranslationsPerClaim); ++i) {
        try {
          poll_interrupt();
          out[i].gates = make(i);
        } catch (...) {
          out[i].failure = std::current_exception();
        }
      }
  });
  return out;
}

}  // namespace

void BasicTranslationPass::merge_translate_chunk(const std::vector<QGate>& chunk, const RuleChains& chains,
                                                 bool fuse, bool u4_singles, const Emit& emit, bool u3_form,
                                                 int workers) const {
  // Runs are kept per qubit in use (translations stay on their gate's qubits).
  OneQubitRuns runs(fuse ? qubits_of(chunk) : std::vector<size_t>{});
  auto one_qubit_gate = [u3_form](size_t q, const Eigen::Matrix2cd& m) {
    return u3_form ? u3_gate_from_unitary(q, m) : u4_gate_from_unitary(q, m);
  };
  auto absorb = [&](const QGate& g) { runs.absorb(first_qubit(g), one_qubit_unitary(g)); };
  auto as_u4 = [&](const QGate& g) { return one_qubit_gate(first_qubit(g), one_qubit_unitary(g)); };

  // On several threads the gates' translations are made before the walk and the runs'
  // translations after it, in the order the walk wants them; the walk itself, and so
  // which gates go out where, is the same on any number of threads.
  const bool spread = workers > 1;
  std::vector<Translated> ahead;
  if (spread) {
    std::vector<size_t> translated;
    for (size_t i = 0; i < chunk.size(); ++i)
      if (walk_step(chunk[i], fuse, u4_singles) == WalkStep::Translate) translated.push_back(i);
    ahead = translate_all(translated.size(), workers,
                          [&](size_t k) { return translate_gate(chunk[translated[k]], chains, fuse); });
  }
  size_t next_ahead = 0;
  auto translation = [&](const QGate& g) {
    if (!spread) return translate_gate(g, chains, fuse);
    Translated& made = ahead[next_ahead++];
    if (made.failure) std::rethrow_exception(made.failure);
    return std::move(made.gates);
  };
  // With threads, the walk's output waits here, and each closed run as its qubit and
  // product, to be made a gate and translated with the others.
  std::vector<QGate> walked;
  std::vector<std::pair<size_t, Eigen::Matrix2cd>> closed;
  std::vector<size_t> closed_at;  // how many walked gates go out before each closed run
  if (spread) {
    size_t most = chunk.size();  // every translated output and every gate passed on
    for (const Translated& made : ahead) most += made.gates.size();
    walked.reserve(most);
  }
  auto put = [&](QGate&& g) {
    if (spread)
      walked.push_back(std::move(g));
    else
      emit(std::move(g));
  };
  // A run equal to a scalar is dropped, and its phase stays in the product so that the
  // next run on q carries it.
  const auto flush = [&](size_t q, const Eigen::Matrix2cd& m) {
    if (spread) {
      closed.emplace_back(q, m);
      closed_at.push_back(walked.size());
      return;
    }
    for (QGate& o : translate_gate(one_qubit_gate(q, m), chains)) emit(std::move(o));
  };

  std::exception_ptr stopped;
  try {
    for (const QGate& g : chunk) {
      poll_interrupt_sparsely();
      switch (walk_step(g, fuse, u4_singles)) {
        case WalkStep::Pass:
          if (fuse)
            for (size_t q : g.targets_ref()) runs.close(q, flush);
          put(QGate(g));
          continue;
        case WalkStep::Absorb:
          absorb(g);
          continue;
        case WalkStep::AsU4:
          put(as_u4(g));
          continue;
        case WalkStep::Translate:
          break;
      }
      // One-qubit gates a rule makes are multiplied into the run they join, so when runs
      // are fused they need no translation of their own.
      for (QGate& o : translation(g)) {
        if (fuse && fusable(o)) {
          absorb(o);
          continue;
        }
        if (fuse)
          for (size_t q : o.qubits()) runs.close(q, flush);
        put(u4_singles && fusable(o) ? as_u4(o) : std::move(o));
      }
    }
    runs.close_all(flush);
  } catch (...) {
    if (!spread) throw;
    stopped = std::current_exception();  // what was walked before still goes out
  }
  if (!spread) return;
  std::vector<Translated> run_gates = translate_all(closed.size(), workers, [&](size_t k) {
    return translate_gate(one_qubit_gate(closed[k].first, closed[k].second), chains);
  });
  size_t next_run = 0;
  for (size_t i = 0; i <= walked.size(); ++i) {
    for (; next_run < closed.size() && closed_at[next_run] == i; ++next_run) {
      Translated& made = run_gates[next_run];
      if (made.failure) std::rethrow_exception(made.failure);
      for (QGate& o : made.gates) emit(std::move(o));
    }
    if (i < walked.size()) emit(std::move(walked[i]));
  }
  if (stopped) std::rethrow_exception(stopped);
}

void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& out,
                                                  std::unordered_set<GateType>& types, size_t max_qubit,
                                                  size_t heavy_count, const int& level,
                                                  const std::vector<GateType>& basis) const {
  if (basis.empty()) {
    // Every gate unchanged, a Measure gate included (append_gate would refuse it).
    for (const QGate& g : gates) out.insert(out.operation_list().size(), g);
    return;
  }
  check_qubits_within(gates, max_qubit);
  const std::vector<GateType> basis_list =
      with_passthrough(basis, {GateType::MEASURE, GateType::BARRIER, GateType::ECHO, GateType::IDLE});
  const bool fuse = level != 0;
  into_two_qubit_kind(gates, types, basis);
  if (fuse) types.insert(GateType::U4);
  const RuleChains chains = m_equivalence_library.basic_search(types, basis_list);

  const Emit to_out = [&](QGate&& g) {
    if (g.gate_type() == GateType::MEASURE)
      out.append_measure(measure_from_gate(g));
    else
      out.append_gate(built_form(g));
  };
  const auto translate = [&](const std::vector<QGate>& chunk, const Emit& emit, int workers) {
    merge_translate_chunk(chunk, chains, fuse, false, emit, false, workers);
  };
  if (!fuse) return direct_or_chunked(gates, heavy_count, kMergeChunks, out, translate, to_out);
  // Fused runs of one-qubit gates meet again once Z rotations pass the diagonal gates.
  std::vector<QGate> translated;
  QProg unused;
  direct_or_chunked(gates, heavy_count, kMergeChunks, unused, translate,
                    [&](QGate&& g) { translated.push_back(std::move(g)); });
  carry_z_rotations(translated, basis);
  out.reserve(out.operation_list().size() + translated.size());
  for (QGate& g : translated) to_out(std::move(g));
}

namespace {

// One gate of the chip lowering; frame(q) is the frame phase of qubit q.
template <class Frame>
QGate lower_to_rphi(const QGate& gate, Frame&& frame,
                    const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
                    bool has_compensation) {
  const std::vector<size_t> q = gate.qubits();
  switch (gate.gate_type()) {
    case GateType::X: return RPHI(q.at(0), kPi, frame(q.at(0)));
    case GateType::X1: return RPHI(q.at(0), kPi / 2, frame(q.at(0)));
    case GateType::RZ:
      frame(q.at(0)) -= gate.params_ref().at(0);
      return QGateImplementation::getInstance().implement(GateType::I, {0}, {}, {});
    case GateType::CZ:
      if (has_compensation) {
        const size_t lo = std::min(q.at(0), q.at(1)), hi = std::max(q.at(0), q.at(1));
        const auto found = cz_compensation.find({lo, hi});
        if (found == cz_compensation.end())
          throw std::runtime_error(fmt::format("invaild compensate qubit pair {}, {}", q[0], q[1]));
        frame(lo) -= found->second.first;
        frame(hi) -= found->second.second;
      }
      return gate;
    default:
      throw std::runtime_error(fmt::format("decompose_to_RPhi: Not case {}", gate_name_of(gate.gate_type())));
  }
}

// The frame phases of a lowering, one per qubit the gates use. After the gates written so
// far, qubit q still owes RZ(-phase(q)): a Z rotation commutes to the end of a run of RPHI
// pulses by shifting their axes, and through a CZ unchanged.
class FramePhases {
 public:
  explicit FramePhases(const std::vector<QGate>& gates)
      : m_number(qubits_of(gates)), m_phase(m_number.size(), 0.0), m_measured(m_number.size(), 0) {}
  double& operator()(size_t q) { return m_phase[m_number(q)]; }

  // A measurement leaves its qubit in a basis state, on which a Z rotation is only a global
  // phase; a later unitary gate makes the rotation count again.
  void note(const QGate& g) {
    if (g.gate_type() == GateType::MEASURE)
      m_measured[m_number(first_qubit(g))] = 1;
    else if (gate_number(g.gate_type()) < gate_number(GateType::BARRIER))
      for (size_t q : g.qubits()) m_measured[m_number(q)] = 0;
  }

  // write(q, angle) for the rotation RZ(angle) each qubit still owes, in ascending qubit
  // order, except on qubits that a measurement ends; a whole turn is only a phase.
  template <class Write>
  void settle(Write&& write) const {
    for (size_t k = 0; k < m_phase.size(); ++k) {
      const double angle = std::remainder(-m_phase[k], 2 * kPi);
      if (!m_measured[k] && std::abs(angle) > kSettledAngle) write(m_number.qubit(k), angle);
    }
  }

 private:
  // Below this a rotation moves no amplitude by more than 1e-12.
  static constexpr double kSettledAngle = 2e-12;
  QubitNumbering m_number;
  std::vector<double> m_phase;
  std::vector<char> m_measured;
};

}  // namespace

QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& phase,
                        const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
                        const bool& has_compensation) {
  auto frame = [&](size_t k) -> double& {
    if (k >= phase.size())
      throw std::out_of_range(fmt::format("decompose_to_RPhi: qubit {} has no frame phase.", k));
    return phase[k];
  };
  return lower_to_rphi(gate, frame, cz_compensation, has_compensation);
}

void BasicTranslationPass::merage_and_translation(
    std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& types, size_t max_qubit, size_t heavy_count,
    int level, const std::vector<GateType>& basis,
    const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
    const bool& has_compensation) const {
  if (basis.empty()) {  // as the plain stage: the gates go out unchanged
    merage_and_translation(gates, out, types, max_qubit, heavy_count, level, basis);
    return;
  }
  const bool fuse = level != 0;
  // Plain locals: clang 14 cannot capture structured bindings in the lambdas below.
  const ChipTranslation prepared = prepare_chip_translation(m_equivalence_library, gates, types, max_qubit, fuse,
                                                            basis, GateType::CZ, GateType::U4);
  const bool rphi_form = prepared.rphi_form;
  const RuleChains& chains = prepared.chains;
  if (gates.empty()) return;

  FramePhases phase(gates);
  const Emit to_out = [&](QGate&& g) {
    if (rphi_form) phase.note(g);
    if (g.gate_type() == GateType::MEASURE) {
      out.append_measure(measure_from_gate(g));
    } else if (!rphi_form || gate_number(g.gate_type()) >= gate_number(GateType::BARRIER)) {
      out.append_gate(built_form(g));
    } else if (g.qubits_num() == 1) {
      const QGate u4 = g.gate_type() == GateType::U4 && !g.is_dagger()
                           ? g
                           : u4_gate_from_unitary(first_qubit(g), Eigen::Matrix2cd(g.matrix(true)));
      for (const QGate& o : translate_u4_to_x1_rz(u4)) {
        const QGate lowered = lower_to_rphi(o, phase, cz_compensation, has_compensation);
        if (o.gate_type() != GateType::RZ) out.append_gate(lowered);
      }
    } else {
      out.append_gate(lower_to_rphi(g, phase, cz_compensation, has_compensation));
    }
  };
  const bool u4_singles = rphi_form && !fuse;
  direct_or_chunked(
      gates, heavy_count, kChipChunks, out,
      [&](const std::vector<QGate>& chunk, const Emit& emit, int workers) {
        merge_translate_chunk(chunk, chains, fuse, u4_singles, emit, false, workers);
      },
      to_out);
  if (!rphi_form) return;
  // The rotations the frames still owe, so that the output keeps the program's state.
  // RPHI(pi, a / 2) RPHI(pi, 0) = -RZ(a): two pulses when the basis has no RZ.
  const bool rz_in_basis = holds(basis, GateType::RZ);
  phase.settle([&](size_t q, double angle) {
    if (rz_in_basis) {
      out.append_gate(RZ(q, angle));
    } else {
      out.append_gate(RPHI(q, kPi, 0));
      out.append_gate(RPHI(q, kPi, angle / 2));
    }
  });
}


void BasicTranslationPass::operate(DAGQCircuit& dag, QProg& prog, std::vector<GateType>& basis) const {
  if (basis.empty()) return;
  basis.push_back(GateType::MEASURE);
  basis.push_back(GateType::BARRIER);
  std::vector<QGate> gates = dag.gate_list();
  GateTypeSet present;
  present.max_load_factor(1.0);
  for (QGate& g : gates) {
    poll_interrupt_sparsely();
    handle_control(g);
    present.insert(g.gate_type());
  }
  into_two_qubit_kind(gates, present, basis);
  const RuleChains chains = m_equivalence_library.basic_search(present, basis);

  // One-qubit gates pass unchanged; Measure gates stay gates until they reach `prog`.
  auto translate_chunk = [&](const std::vector<QGate>& chunk, const Emit& emit) {
    for (const QGate& g : chunk) {
      poll_interrupt_sparsely();
      if (g.gate_type() == GateType::MEASURE || g.qubits_num() == 1) {
        emit(QGate(g));
        continue;
      }
      for (QGate& o : translate_gate(g, chains)) emit(std::move(o));
    }
  };
  const Emit to_prog = [&](QGate&& g) {
    if (g.gate_type() == GateType::MEASURE)
      prog.append_measure(measure_from_gate(g));
    else
      prog.append_gate(built_form(g));
  };
  if (gates.size() <= kDirectLimit) {
    translate_chunk(gates, to_prog);
    return;
  }
  std::vector<std::vector<QGate>> results =
      in_chunks(gates, kOperateChunks,
                [&](const std::vector<QGate>& chunk, std::vector<QGate>& result) {
                  translate_chunk(chunk, [&](QGate&& g) { result.push_back(std::move(g)); });
                });
  for (auto& r : results)
    for (QGate& g : r) {
      poll_interrupt_sparsely();
      to_prog(std::move(g));
    }
}

void BasicTranslationPass::optimization_q1_gate(QProg& prog, const std::vector<GateType>& basis) const {
  // Everything is checked and built aside; the program changes only at the very end.
  const std::vector<QProgOperation>& source = prog.operation_list();
  std::vector<size_t> used;
  for (const QProgOperation& op : source) {
    if (const auto* g = std::get_if<QGate>(&op)) {
      for (size_t q : g->qubits()) used.push_back(q);
    } else if (const auto* m = std::get_if<QMeasure>(&op)) {
      used.push_back(m->get_qubit());
    } else {
      throw std::invalid_argument(
          "optimization_q1_gate: the program holds a circuit, noise or sub-program node; only gates and "
          "measurements can be optimised (flatten the program first)");
    }
  }
  const RuleChains chains = m_equivalence_library.basic_search({GateType::U4}, basis);
  OneQubitRuns runs(std::move(used));
  std::vector<QProgOperation> rebuilt;
  rebuilt.reserve(source.size());
  // A run equal to a scalar leaves nothing; its phase stays in the product, so the
  // qubit's next run carries it.
  const auto flush = [&](size_t q, const Eigen::Matrix2cd& m) {
    for (QGate& o : translate_gate(u4_gate_from_unitary(q, m), chains)) rebuilt.emplace_back(std::move(o));
  };
  for (const QProgOperation& op : source) {
    if (const auto* g = std::get_if<QGate>(&op)) {
      if (fusable(*g)) {
        runs.absorb(first_qubit(*g), one_qubit_unitary(*g));
        continue;
      }
      for (size_t q : g->qubits()) runs.close(q, flush);
    } else {
      runs.close(std::get<QMeasure>(op).get_qubit(), flush);
    }
    rebuilt.push_back(op);
  }
  runs.close_all(flush);

  QProg result(prog);
  for (size_t i = result.operation_list().size(); i-- > 0;) result.erase(i);
  result.reserve(rebuilt.size());
  for (QProgOperation& op : rebuilt) {
    if (auto* g = std::get_if<QGate>(&op))
      result.append_gate(std::move(*g));
    else
      result.append_measure(std::get<QMeasure>(op));
  }
  prog = std::move(result);
}

std::string BasicTranslationPass::merage_and_translation_to_json(
    std::vector<QGate>& gates, QProg& out, QProg& chip_out, std::unordered_set<GateType>& types, size_t max_qubit,
    size_t heavy_count, int level, const std::vector<GateType>& basis,
    const std::map<std::pair<size_t, size_t>, std::pair<double, double>>& cz_compensation,
    const bool& has_compensation, int rphi_time, int cz_time, int echo_time, int /*unused*/,
    const std::map<std::pair<size_t, size_t>, int>& qubit_pair_map) const {
  if (basis.empty()) return "";
  // The list holds RPHI and CZ pulses only, Z rotations being frame phases: another basis
  // has no list to give.
  if (!holds(basis, GateType::RPHI) || !holds(basis, GateType::RZ))
    throw std::invalid_argument(
        "The chip instruction list needs a basis that holds both RPHI and RZ (its pulses are RPHI and CZ, "
        "with Z rotations kept as frame phases).");
  // Judged on the gates as given: whether a gate after a measurement leaves a pulse behind
  // (an RZ or a run fused away leaves none) must not decide whether the program is taken.
  MeasuredQubits measured;
  for (const QGate& g : gates) {
    if (g.gate_type() == GateType::MEASURE)
      measured.measured(first_qubit(g));
    else
      measured.check(g, "chip_instruction");
  }
  const bool fuse = level != 0;
  const RuleChains chains = prepare_chip_translation(m_equivalence_library, gates, types, max_qubit, fuse, basis,
                                                     GateType::RZ, GateType::U3)
                                .chains;

  FramePhases phase(gates);
  // Lowering to the chip's RPHI and CZ: Z rotations only move the qubit's frame.
  auto lower = [&](const QGate& g) {
    if (g.qubits_num() != 1) {
      chip_out.append_gate(lower_to_rphi(g, phase, cz_compensation, has_compensation));
      return;
    }
    // A daggered or non-U3 gate is lowered by its matrix, dagger applied.
    const QGate u3 = g.gate_type() == GateType::U3 && !g.is_dagger()
                         ? g
                         : u3_gate_from_unitary(first_qubit(g), Eigen::Matrix2cd(g.matrix(true)));
    for (const QGate& x : translate_u3_to_x1_rz(u3)) {
      const QGate lowered = lower_to_rphi(x, phase, cz_compensation, has_compensation);
      if (x.gate_type() != GateType::RZ) chip_out.append_gate(lowered);
    }
  };
  const Emit to_out = [&](QGate&& g) {
    if (g.gate_type() == GateType::MEASURE) {
      out.append_measure(measure_from_gate(g));
      chip_out.append_measure(measure_from_gate(g));
    } else if (gate_number(g.gate_type()) >= gate_number(GateType::BARRIER)) {
      chip_out.append_gate(g);
      out.append_gate(std::move(g));
    } else {
      lower(g);
      out.append_gate(std::move(g));
    }
  };
  if (!gates.empty())
    direct_or_chunked(
        gates, heavy_count, kChipChunks, out,
        [&](const std::vector<QGate>& chunk, const Emit& emit, int workers) {
          merge_translate_chunk(chunk, chains, fuse, !fuse, emit, true, workers);
        },
        to_out);

  ChipBackend chip;
  chip.cz_compensation = cz_compensation;
  chip.qubit_pair_map = qubit_pair_map;
  chip.echo_time = echo_time;
  chip.rphi_time = rphi_time;
  chip.cz_time = cz_time;
  return chip_out.to_instruction(chip, 1, !qubit_pair_map.empty());
}

}  // namespace Tarvex3
