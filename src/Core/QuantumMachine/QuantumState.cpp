#include "Core/QuantumMachine/QuantumState.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumCircuit/QCircuitFusion.h"
#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/QuantumMachine/ShotSampling.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/NoState.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Random.h"

namespace Tarvex3 {

namespace {

// Every gate and Kraus node of `ops`, in all branch and loop bodies; circuits are
// flattened (marks applied) only when `open_circuits` is set.
template <class OnGate, class OnKarus>
void visit_applied(const std::vector<QProgOperation>& ops, bool open_circuits, OnGate& on_gate, OnKarus& on_karus) {
  for (const auto& op : ops) {
    poll_interrupt_sparsely();
    if (const auto* gate = std::get_if<QGate>(&op)) {
      on_gate(*gate);
    } else if (const auto* circuit = std::get_if<QCircuit>(&op)) {
      if (open_circuits)
        for (const QGate& g : circuit->gate_operations(false)) on_gate(g);
    } else if (const auto* karus = std::get_if<Karus>(&op)) {
      on_karus(*karus);
    } else if (const auto* nested = std::get_if<QProg>(&op)) {
      visit_applied(nested->operation_list(), open_circuits, on_gate, on_karus);
    }
  }
}

}  // namespace

template <class S>
void QuantumState<S>::require_runnable(const QProg& prog, bool noisy) const {
  if (noisy) NoiseCircuit::require_plain(prog);
  // Only the chain limits the width of a gate.
  constexpr bool mps = std::is_same_v<S, QStateMPS>;
  auto on_gate = [this](const QGate& gate) {
    if constexpr (mps) {
      if (!acts_on_state(gate)) return;
      const std::vector<size_t>& targets = gate.targets_ref();
      QStateMPS::require_gate_fits(targets.size(), gate_controls(gate, targets).size());
    }
  };
  auto on_karus = [noisy](const Karus& node) {
    if (noisy) reject_karus_in_pre_pass();
    if constexpr (mps) QStateMPS::require_gate_fits(node.qubits().size(), 0);
    else S::require_karus_fits(node.qubits().size(), node.karus_matrices().size());
  };
  visit_applied(prog.operation_list(), mps, on_gate, on_karus);
}

template <class S>
std::mt19937_64& QuantumState<S>::random_engine() {
  thread_local ForkSafeEngine engine;
  return thread_engine(engine.get());
}

template <class S>
bool QuantumState<S>::plan_run(const QProg& prog, const NoiseModel& model, std::vector<QProgOperation>& nodes) {
  m_dagger = false;
  m_optimize_measure = true;
  m_controls.clear();
  clear_measured();
  start_pass();
  m_sample_read_out.clear();
  if (prog.has_control_flow()) set_optimize_status(false);
  nodes = prog.operations();
  for (const auto& node : nodes) {
    if (!is_optimize_measure()) break;
    pre_dispatch(node);
  }
  if (!is_optimize_measure()) return false;
  // The matrix the noisy copy of the program would give each measurement.
  static const ReadOutMatrix exact{{1.0, 0.0}, {0.0, 1.0}};
  std::vector<ReadOutMatrix> read_out(m_measured_cbits.size());
  bool any = false;
  for (size_t b = 0; b < read_out.size(); ++b) {
    const ReadOutMatrix* probs = model.read_out_error_of(m_measured_qubits[b]);
    if (probs == nullptr) probs = &m_measured_read_out[b];
    if (*probs == exact) continue;
    read_out[b] = *probs;
    any = true;
  }
  if (any) m_sample_read_out = std::move(read_out);
  return !model.has_quantum_errors();
}

template <class S>
bool QuantumState<S>::recorded_bit(size_t b, bool outcome, std::mt19937_64& engine) const {
  if (m_sample_read_out.empty() || m_sample_read_out[b].empty()) return outcome;
  return weighted_random_index(engine, m_sample_read_out[b][outcome ? 1 : 0]) != 0;
}


template <class S>
std::map<size_t, bool> QuantumState<S>::cleared_cbits(const QProg& prog) {
  std::map<size_t, bool> cleared;
  for (size_t c : prog.cbits()) cleared.emplace(c, false);
  return cleared;
}

template <class S>
void QuantumState<S>::restart_result(size_t qubits, const std::map<size_t, bool>& cbits) {
  QResult& r = m_result;
  r.qubit_indices.resize(qubits);
  for (size_t q = 0; q < qubits; ++q) r.qubit_indices[q] = q;
  r.shots = 0;
  r.no_state_norm = 0;
  r.state_on_chain = false;
  r.cbit_values = cbits;
  r.counts.clear();
}

template <class S>
std::vector<size_t> QuantumState<S>::gate_controls(const QGate& gate, const std::vector<size_t>& targets) const {
  std::vector<size_t> controls = gate.control_qubits();
  controls.insert(controls.end(), m_controls.begin(), m_controls.end());
  std::sort(controls.begin(), controls.end());
  controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
  for (size_t t : targets)
    if (std::binary_search(controls.begin(), controls.end(), t))
      TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumState", __LINE__, "process_gate", "Repeated qubit positions found.");
  if (targets.empty()) TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumState", __LINE__, "process_gate", "gate.qubits_num() == 0.");
  return controls;
}

template <class S>
std::vector<size_t> QuantumState<S>::distinct_measured_qubits(std::vector<size_t>& bit_of) const {
  std::vector<size_t> distinct;
  bit_of.assign(m_measured_qubits.size(), 0);
  for (size_t i = 0; i < m_measured_qubits.size(); ++i) {
    const auto it = std::find(distinct.begin(), distinct.end(), m_measured_qubits[i]);
    bit_of[i] = static_cast<size_t>(it - distinct.begin());
    if (it == distinct.end()) distinct.push_back(m_measured_qubits[i]);
  }
  return distinct;
}

template <class S>
void QuantumState<S>::count_fused_pass(const QProg& written, size_t before) {
  size_t applied = 0;
  auto on_gate = [&applied](const QGate& gate) {
    if (acts_on_state(gate)) applied += gate.targets_ref().size();
  };
  auto on_karus = [&applied](const Karus& node) { applied += node.qubits().size(); };
  visit_applied(written.operation_list(), true, on_gate, on_karus);
  m_applied = before + applied;
}

template <class S>
double QuantumState<S>::no_state_norm() const {
  if constexpr (std::is_same_v<S, QStateCPU<float>>) return no_state_bound<float>(m_applied);
  else return no_state_bound<double>(m_applied);
}

template <class S>
void QuantumState<S>::normalise_before_draw() {
  if (!m_unnormalised) return;
  // Projectors can leave nothing to draw from, as the sampled shots find at the end; a
  // residue of rounding is not scaled up into a state.
  const double bound = no_state_norm();
  const double norm = m_backend.normalize(bound);
  if (is_no_state(norm, bound)) refuse_sampling(norm);
  m_unnormalised = false;
}

template <class S>
void QuantumState<S>::require_state_to_sample() {
  if constexpr (std::is_same_v<S, QStateMPS>) {
    if (!m_unnormalised) return;
    const double norm = m_backend.squared_norm();
    if (is_no_state(norm, no_state_norm())) refuse_sampling(norm);
  } else {
    // The pass handed its amplitudes to the result.
    require_amplitudes_to_sample(m_result.state);
  }
}

template <class S>
void QuantumState<S>::require_amplitudes_to_sample(const std::vector<std::complex<double>>& state) const {
  if (!m_unnormalised) return;
  double norm = 0;
  add_outcome_probabilities(state.data(), state.size(), {}, &norm);
  if (is_no_state(norm, no_state_norm())) refuse_sampling(norm);
}

template <class S>
typename QuantumState<S>::PreparedGate QuantumState<S>::prepare_gate(const QGate& gate) const {
  PreparedGate out;
  out.type = gate.gate_type();
  out.dagger = m_dagger != gate.is_dagger();
  out.targets = gate.target_qubits();
  out.controls = gate_controls(gate, out.targets);
  if (out.type == GateType::TOFFOLI && out.targets.size() == 3) {
    // It flips its last target where the other two are set (its own inverse): the
    // controlled X kernel walks only those amplitudes, a quarter of the state.
    out.controls.insert(out.controls.end(), out.targets.begin(), out.targets.begin() + 2);
    out.targets.erase(out.targets.begin(), out.targets.begin() + 2);
    std::sort(out.controls.begin(), out.controls.end());
    out.type = GateType::X;
    out.matrix = {0.0, 1.0, 1.0, 0.0};
    return out;
  }
  // The dense kernels read a matrix over its targets in ascending order, while an
  // oracle's bit k belongs to its k-th listed target and a TOFFOLI's fixed table flips
  // its lowest bit, which belongs to its last target: renumber wide gates first.
  const bool reorder = out.targets.size() > 2 &&
                       (out.type == GateType::TOFFOLI || !std::is_sorted(out.targets.begin(), out.targets.end()));
  out.matrix = to_row_major_vector(reorder ? gate.matrix_expanded() : gate.matrix(false));
  if (reorder) std::sort(out.targets.begin(), out.targets.end());
  return out;
}

template <class S>
void QuantumState<S>::apply_prepared(PreparedGate& gate) {
  m_unnormalised = m_unnormalised || is_projector(gate.type);
  m_applied += gate.targets.size();
  std::vector<size_t>& targets = gate.targets;
  std::vector<size_t>& controls = gate.controls;
  auto& matrix = gate.matrix;
  const bool dagger = gate.dagger;
  const GateType type = gate.type;
  // Fused blocks are mostly diagonal or permutations with phases: one pass each instead
  // of a dense product.
  if constexpr (requires { m_backend.apply_cheap_block(targets, controls, matrix, dagger); })
    if (type == GateType::ORACLE && m_backend.apply_cheap_block(targets, controls, matrix, dagger)) return;
  switch (targets.size()) {
    case 1:
      if (controls.empty()) m_backend.apply_single_gate(targets[0], matrix, dagger, type);
      else m_backend.apply_single_gate_with_control(targets[0], controls, matrix, dagger, type);
      break;
    case 2:
      if (controls.empty()) m_backend.apply_double_gate(targets[0], targets[1], matrix, dagger, type);
      else m_backend.apply_double_gate_with_control(targets[0], targets[1], controls, matrix, dagger, type);
      break;
    default:
      if (controls.empty()) m_backend.apply_gate(targets, matrix, dagger);
      else m_backend.apply_control_gate(targets, controls, matrix, dagger);
  }
}

template <class S>
void QuantumState<S>::process_gate(const QGate& gate) {
  if (!acts_on_state(gate)) return;
  poll_interrupt();
  PreparedGate prepared = prepare_gate(gate);
  apply_prepared(prepared);
}

void apply_drawn_karus(const KarusList& ops, const std::function<std::vector<double>(const KarusList&)>& weights,
                       const std::function<void(std::vector<std::complex<double>>&)>& apply) {
  if (ops.empty()) return;  // the identity channel: nothing to choose from
  std::vector<std::complex<double>> m(ops[0]);
  if (ops.size() > 1) {
    const std::vector<double> w = weights(ops);
    const size_t k = pick_weighted(random_generator19937(0, 1), w);
    if (k == ops.size()) return;
    m = ops[k];
    const double scale = 1 / std::sqrt(w[k]);
    for (auto& z : m) z *= scale;
  }
  apply(m);
}

template <class S>
void QuantumState<S>::process_karus(const Karus& node) {
  if (node.karus_matrices().size() > 1) normalise_before_draw();
  const std::vector<size_t> qubits = node.qubits();
  m_applied += qubits.size();
  // apply_gate reads a matrix over its qubits in ascending order; the probabilities
  // must be taken over the same order, or the chosen operator is scaled by the norm of
  // another one.
  std::vector<size_t> ascending(qubits);
  std::sort(ascending.begin(), ascending.end());
  apply_drawn_karus(
      node.karus_matrices(), [&](const KarusList& ops) { return m_backend.karus_weights(ascending, ops); },
      [&](std::vector<std::complex<double>>& m) {
        std::vector<size_t> q(qubits);
        m_backend.apply_gate(q, m, false);
      });
}

template <class S>
void QuantumState<S>::process_measure(const QMeasure& node) {
  if (is_optimize_measure()) {
    pre_process_measure(node);
    return;
  }
  const size_t q = node.get_qubit();
  const size_t c = node.get_cbit();
  const auto& probs = node.get_read_out_probs();
  normalise_before_draw();
  ++m_applied;
  const size_t outcome = m_backend.apply_measure(q) ? 1 : 0;
  const size_t index = weighted_random_index(random_engine(), probs.at(outcome));
  m_result.cbit_values[c] = index != 0;
}

template <class S>
std::vector<bool> QuantumState<S>::get_cbit_vals(std::vector<size_t>& cbits) {
  std::vector<bool> out;
  out.reserve(cbits.size());
  for (size_t c : cbits) {
    auto it = m_result.cbit_values.find(c);
    out.push_back(it != m_result.cbit_values.end() && it->second);
  }
  return out;
}

template <class S>
void QuantumState<S>::init_state(const std::vector<std::complex<double>>& amplitudes) {
  if (amplitudes.size() < 2) return;
  size_t n = 0;
  while ((size_t(2) << n) <= amplitudes.size()) ++n;
  m_backend.init_state(n, amplitudes);
}

namespace {
void require_measured_within(const std::vector<size_t>& measured, size_t amplitudes) {
  const size_t state_qubits = amplitudes == 0 ? 0 : static_cast<size_t>(std::bit_width(amplitudes) - 1);
  for (size_t q : measured)
    if (q >= state_qubits)
      TARVEX3_ARG_RUNTIME_ERROR_AT("QuantumState", __LINE__, "measure_noncollapsing", "qubits_list arg error.");
}
}  // namespace

template <class S>
void QuantumState<S>::measure_noncollapsing(size_t shots) {
  if (m_measured_qubits.empty() || shots == 0) return;
  require_measured_within(m_measured_qubits, m_result.state.size());
  require_state_to_sample();
  sample_shots(m_result.state, shots);
}

template <class S>
void QuantumState<S>::sample_shots(const std::vector<std::complex<double>>& state, size_t shots) {
  const std::vector<size_t>& cbits = m_measured_cbits;
  if (m_measured_qubits.empty() || shots == 0) return;
  require_measured_within(m_measured_qubits, state.size());
  // One qubit measured into several classical bits gives each of them the same value:
  // sample over the distinct qubits and read each cbit from its qubit's bit.
  std::vector<size_t> bit_of;
  const std::vector<size_t> distinct = distinct_measured_qubits(bit_of);
  // Keys are written in place: the measured bits' characters change from one outcome to
  // the next, every other bit keeps its value.
  for (size_t c : cbits) m_result.cbit_values.emplace(c, false);
  std::string key = m_result.key();
  std::vector<size_t> position(cbits.size());
  for (size_t b = 0; b < cbits.size(); ++b)
    position[b] = static_cast<size_t>(
        std::distance(m_result.cbit_values.upper_bound(cbits[b]), m_result.cbit_values.end()));
  std::vector<bool> last(cbits.size(), false);
  std::mt19937_64& engine = random_engine();
  auto write = [&](uint64_t o) {
    for (size_t b = 0; b < cbits.size(); ++b) {
      last[b] = recorded_bit(b, (o >> bit_of[b]) & 1, engine);
      key[position[b]] = last[b] ? '1' : '0';
    }
  };
  uint64_t highest = 0;
  sample_outcomes(state, distinct, shots, [&](uint64_t o, size_t count) {
    highest = std::max(highest, o);
    if (m_sample_read_out.empty()) {
      write(o);
      m_result.record_key(key, count);
      return;
    }
    // Every shot draws its own read-out.
    for (size_t i = 0; i < count; ++i) {
      write(o);
      m_result.record_key(key, 1);
    }
  });
  // Without read-out errors the bits stay those of the highest outcome drawn, as before.
  if (m_sample_read_out.empty())
    for (size_t b = 0; b < cbits.size(); ++b) last[b] = (highest >> bit_of[b]) & 1;
  for (size_t b = 0; b < cbits.size(); ++b) m_result.cbit_values[cbits[b]] = last[b];
}

template class QuantumState<QStateCPU<double>>;
template class QuantumState<QStateCPU<float>>;
template class QuantumState<QStateMPS>;

}  // namespace Tarvex3
