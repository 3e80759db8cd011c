#include "Core/Utilities/Error.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"

#include <stdexcept>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Validation.h"
#include "Transpiler/Transpiler.h"

namespace Tarvex3 {

namespace {
// The transpiler unrolls gates on three to five qubits; a gate on six or more would
// cost more to synthesise than to simulate, so such inputs are simulated as they are.
bool below_six_qubits(const std::vector<QGate>& gates) {
  for (const auto& g : gates)
    if (g.qubits_num() >= 6) return false;
  return true;
}
}  // namespace

QProg prepare_large_program(const QProg& prog) {
  if (!below_six_qubits(prog.gate_operations(false))) return prog;
  return Transpiler().transpile(prog, {}, {}, 2, {}).collect_nq_blocks(4);
}

template <typename T>
void CPUQVM<T>::reset_processor() {
  this->m_dagger = false;
  this->m_optimize_measure = true;
  this->m_controls.clear();
  this->m_measured_qubits.clear();
  this->m_measured_cbits.clear();
}

template <typename T>
void CPUQVM<T>::run_pass(const std::vector<QProgOperation>& nodes, size_t n) {
  this->m_backend.set_qubits_num(n);
  this->m_backend.init_state();
  this->process_operations(nodes, false);
  this->m_result.state = this->m_backend.get_state_vector();
}

template <typename T>
void CPUQVM<T>::run(QProg prog, size_t shots, NoiseModel model) {
  reset_processor();
  const size_t n = prog.qubits_num();
  // Everything sized from the program is checked before the first allocation: a stray
  // qubit index such as 2^29 would otherwise take gigabytes before failing.
  require_state_fits(n, sizeof(std::complex<T>));
  if (prog.has_control_flow()) this->set_optimize_status(false);

  std::vector<QProgOperation> nodes = prog.operations();
  for (const auto& node : nodes) {
    if (!this->is_optimize_measure()) break;
    this->pre_dispatch(node);
  }
  const bool noisy = model.is_enabled();

  // Every shot starts with all of the program's classical bits at 0, so keys always
  // have the program's full width and no shot sees bits written by an earlier one.
  std::map<size_t, bool> cleared_cbits;
  for (size_t c : prog.cbits()) cleared_cbits.emplace(c, false);

  QResult& r = this->m_result;
  r.qubit_indices.resize(n);
  for (size_t q = 0; q < n; ++q) r.qubit_indices[q] = q;
  r.shots = 0;
  r.cbit_values = cleared_cbits;
  r.counts.clear();

  if (!noisy && this->is_optimize_measure()) {
    // Fusing is only sound here: no noise to attach to single gates, and every
    // measurement can wait until the end, where block fusion keeps them.
    if (n > kRunFusionQubits && m_large_program_step) nodes = prepare_large_program(prog).operations();
    run_pass(nodes, n);
    this->measure_noncollapsing(shots);
    return;
  }
  for (size_t shot = 0; shot < shots; ++shot) {
    poll_interrupt();
    r.cbit_values = cleared_cbits;
    if (noisy) {
      this->set_optimize_status(false);
      const std::vector<QProgOperation> noisy_nodes = noise_program(prog, model).operations();
      run_pass(noisy_nodes, n);
    } else {
      run_pass(nodes, n);
    }
    r.record_shot();
  }
}

template <typename T>
typename CPUQVM<T>::amplitudes_t& CPUQVM<T>::evolve(const QCircuit& circuit) {
  const std::vector<size_t> qubits = circuit.qubits();
  const size_t held = this->m_backend.current_state().size();
  for (size_t q : qubits)
    if (q >= 63 || (size_t(1) << (q + 1)) > held)
      throw ArgumentError("evolve: the circuit uses qubit " + std::to_string(q) + " but the state holds " +
                               std::to_string(held) + " amplitudes; run a program or init_state first");
  if (qubits.size() >= kEvolveFusionQubits) {
    const std::vector<QGate> gates = circuit.gate_operations(false);
    if (gates.size() > kEvolveFusionGates && m_large_program_step && below_six_qubits(gates)) {
      this->process_circuit(prepare_large_program(QProg(circuit)).to_circuit());
      return current_state();
    }
  }
  this->process_circuit(circuit);
  return current_state();
}

template <typename T>
typename CPUQVM<T>::amplitudes_t& CPUQVM<T>::evolve(const QCircuit& circuit, const amplitudes_t& amplitudes) {
  amplitudes_t& state = current_state();
  if (amplitudes.size() > state.size())
    throw std::length_error("evolve: " + std::to_string(amplitudes.size()) + " amplitudes given for a state of " +
                            std::to_string(state.size()));
  std::copy(amplitudes.begin(), amplitudes.end(), state.begin());
  return evolve(circuit);
}

template class CPUQVM<double>;
template class CPUQVM<float>;

}  // namespace Tarvex3
