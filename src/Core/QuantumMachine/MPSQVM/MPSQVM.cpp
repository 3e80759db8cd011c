#include "Core/QuantumMachine/MPSQVM/MPSQVM.h"

#include <algorithm>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumCircuit/QCircuitFusion.h"
#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

namespace {

std::vector<size_t> descending(std::vector<size_t> qubits) {
  std::sort(qubits.begin(), qubits.end(), std::greater<>());
  return qubits;
}

}  // namespace

// Gate matrices of this system run over their qubits in ascending order, the smallest
// qubit as bit 0; the chain takes the first listed qubit as the most significant bit,
// so every wide matrix is handed over with its qubits listed in descending order.
// After an operation that moved qubits together the chain returns to qubit q on site q:
// left scrambled, later long-range gates meet far larger bonds (a Fourier ladder of 16
// qubits reaches the full 256 instead of 9; moving back only when the next gate does not
// continue the previous one reaches 20 and is slower still).
template <>
void QuantumState<QStateMPS>::process_gate(const QGate& gate) {
  if (!acts_on_state(gate)) return;
  poll_interrupt();
  const bool dagger = m_dagger != gate.is_dagger();
  const std::vector<size_t> targets = gate.target_qubits();
  std::vector<size_t> controls = gate_controls(gate, targets);
  m_unnormalised = m_unnormalised || is_projector(gate.gate_type());
  m_applied += targets.size();

  if (targets.size() == 1) {
    std::vector<std::complex<double>> matrix = to_row_major_vector(gate.matrix(false));
    if (controls.empty()) {
      m_backend.apply_single_gate(targets[0], matrix, dagger, gate.gate_type());
      return;
    }
    m_backend.apply_single_gate_with_control(targets[0], controls, matrix, dagger, gate.gate_type());
    m_backend.move_all_qubits_to_sorted_ordering();
    return;
  }
  QGate bare = gate.control(std::vector<size_t>{});
  if (bare.is_dagger()) bare = bare.dagger();
  std::vector<std::complex<double>> matrix = to_row_major_vector(bare.matrix(true));
  std::vector<size_t> order = descending(targets);
  if (order.size() == 2) {
    if (controls.empty()) m_backend.apply_double_gate(order[0], order[1], matrix, dagger, gate.gate_type());
    else m_backend.apply_double_gate_with_control(order[0], order[1], controls, matrix, dagger, gate.gate_type());
  } else if (controls.empty()) {
    m_backend.apply_gate(order, matrix, dagger);
  } else {
    m_backend.apply_control_gate(order, controls, matrix, dagger);
  }
  m_backend.move_all_qubits_to_sorted_ordering();
}

// Kraus operators are row-major over the node's qubits in ascending order. Weights come
// from local contractions (never the 2^n vector); the backend recomputes the bonds after
// a non-unitary operator, so later local read-outs stay exact.
template <>
void QuantumState<QStateMPS>::process_karus(const Karus& node) {
  if (node.karus_matrices().size() > 1) normalise_before_draw();
  const std::vector<size_t> order = descending(node.qubits());
  m_applied += order.size();
  const Eigen::Index d = Eigen::Index(1) << order.size();
  apply_drawn_karus(
      node.karus_matrices(),
      [&](const KarusList& ops) {
        std::vector<double> weights;
        weights.reserve(ops.size());
        for (const auto& op : ops)
          weights.push_back(m_backend.local_norm(order, Eigen::Map<const cmatrix_t>(op.data(), d, d)));
        return weights;
      },
      [&](std::vector<std::complex<double>>& m) {
        std::vector<size_t> q(order);
        m_backend.apply_gate(q, m, false);
        m_backend.move_all_qubits_to_sorted_ordering();
      });
}

void MPSQVM::require_init_state_fits(size_t n) {
  constexpr size_t amplitude = sizeof(std::complex<double>);
  require_state_fits(n, amplitude);
  Tarvex3::require_init_state_fits(n, {{amplitude, "the amplitudes given"},
                                       {amplitude, "the list read from them"},
                                       {amplitude, "the initial state it keeps"}});
}

void MPSQVM::init_state(const std::vector<std::complex<double>>& amplitudes) {
  require_init_state_fits(require_state_vector(amplitudes, "init_state amplitudes"));
  QuantumState<QStateMPS>::init_state(amplitudes);
}

std::vector<double> MPSQVM::pmeasure(const std::vector<size_t>& qubits) {
  // The chain is built by the first run (init_state only keeps amplitudes for it).
  if (m_backend.qubits_num() == 0) refuse_reading_before_run("pmeasure");
  std::vector<size_t> listed = reading_qubits(qubits, m_state_qubits, "pmeasure");
  return outcome_distribution(
      listed, "pmeasure", "qubit",
      [&] {
        std::vector<double> weights;
        if (listed.empty()) weights.push_back(m_backend.squared_norm());
        else m_backend.pmeasure(listed, weights);
        return weights;
      },
      m_result.no_state_norm);
}

void MPSQVM::run_pass(const std::vector<QProgOperation>& nodes, size_t n) {
  m_backend.init_state(0, 0, n);
  start_pass();
  process_operations(nodes, false);
  m_result.no_state_norm = no_state_norm();
}

void MPSQVM::run(QProg prog, size_t shots, NoiseModel model) {
  prog = runnable_program(std::move(prog));
  // Before anything sized from the program: a stray qubit index such as 2^28 would
  // otherwise take gigabytes in the result's tables before the chain is refused.
  QStateMPS::require_chain_fits(prog.qubits_num());
  // Kept amplitudes wider than the program give the chain their width, as CPUQVM's
  // state takes it; a chain has at least one site.
  const size_t n = m_backend.chain_qubits(std::max<size_t>(prog.qubits_num(), 1));
  const bool noisy = model.is_enabled();
  std::vector<QProgOperation> nodes;
  const bool sample_once = plan_run(prog, model, nodes);
  require_runnable(prog, noisy);
  const std::map<size_t, bool> cleared = cleared_cbits(prog);

  // From here on, the result and the chain are the new run's.
  QResult& r = m_result;
  restart_result(prog.qubits_num(), cleared);
  // The state's qubits are the chain's, but none for a program without qubits run from no
  // kept amplitudes (its one site is only there to hold a chain).
  const bool no_qubits = prog.qubits_num() == 0 && m_backend.initial_state().empty();
  m_state_qubits = no_qubits ? 0 : n;
  r.state.clear();

  if (sample_once) {
    run_pass(nodes, n);
    // One qubit measured into several bits gives each of them its value: sample the
    // distinct qubits once per shot.
    std::vector<size_t> bit_of;
    const std::vector<size_t> distinct = distinct_measured_qubits(bit_of);
    if (!distinct.empty() && shots > 0) require_state_to_sample();
    std::mt19937_64& engine = random_engine();
    if (!distinct.empty())
      m_backend.sample_noncollapsing(distinct, shots, [&](const std::vector<size_t>& row) {
        for (size_t b = 0; b < m_measured_cbits.size(); ++b)
          r.cbit_values[m_measured_cbits[b]] = recorded_bit(b, row[bit_of[b]] != 0, engine);
        r.record_shot();
      });
  } else {
    // A run of no shots still leaves the program's final chain, as a sampled run does:
    // one pass, drawing its outcomes as a shot would, recorded nowhere.
    for (size_t shot = 0; shot < std::max<size_t>(shots, 1); ++shot) {
      r.cbit_values = cleared;
      if (noisy) {
        set_optimize_status(false);
        run_pass(noise_program(prog, model).operations(), n);
      } else {
        run_pass(nodes, n);
      }
      if (shots > 0) r.record_shot();
    }
  }
  // A chain has at least one site; a program without qubits has the one-amplitude state
  // of no qubits, as on CPUQVM, unless it started from kept amplitudes.
  if (no_qubits) r.state = {1.0};
  else if (n <= kMpsResultStateQubits) r.state = m_backend.get_state_vector();
  else r.state_on_chain = true;
}

}  // namespace Tarvex3
