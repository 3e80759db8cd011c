#include "Core/Noise/NoiseCircuit.h"

#include "Core/Utilities/Error.h"

#include <variant>

#include "Core/Noise/NoiseUtils.h"

namespace Tarvex3 {

namespace {
// Noise has no defined place in the branches of QIF/QWHILE nodes.
[[noreturn]] void refuse_branches(const QProg& nested) {
  TARVEX3_ARG_RUNTIME_ERROR("a noise model cannot be applied to a program with QIF/QWHILE nodes (" << nested.name()
                                                                                                    << ")");
}
}  // namespace

void NoiseCircuit::require_plain(const QProg& prog) {
  if (const QProg* nested = prog.nested_branch_or_loop()) refuse_branches(*nested);
}

NoiseCircuit& NoiseCircuit::get_instance() {
  thread_local NoiseCircuit m_instance;
  return m_instance;
}

const QProg& NoiseCircuit::apply_noise_model(const QProg& prog, const NoiseModel& model) {
  m_model = &model;
  m_noisy_prog = QProg();
  m_dagger = false;
  m_controls.clear();
  clear_measured();
  // The top-level list is walked as a plain sequence, whatever the program's kind.
  process_nodes(prog.operation_list());
  m_model = nullptr;
  return m_noisy_prog;
}

const QProg* NoiseCircuit::pauli_sites(const QProg& prog, const NoiseModel& model, std::vector<PauliSite>& sites) {
  sites.clear();
  m_sites = &sites;
  m_kraus_written = false;
  try {
    apply_noise_model(prog, model);
  } catch (...) {
    m_sites = nullptr;
    throw;
  }
  m_sites = nullptr;
  return m_kraus_written ? nullptr : &m_noisy_prog;
}

void NoiseCircuit::process_nodes(const std::vector<QProgOperation>& nodes) {
  for (const auto& node : nodes) {
    if (const auto* nested = std::get_if<QProg>(&node); nested && nested->kind() == QProg::kPlain) {
      process_nodes(nested->operation_list());
      continue;
    }
    if (const auto* nested = std::get_if<QProg>(&node)) refuse_branches(*nested);
    // Kraus nodes go to the base, which refuses them here.
    dispatch(node);
  }
}

void NoiseCircuit::process_gate(const QGate& gate) { append_noisy_gate(gate); }

void NoiseCircuit::process_circuit(const QCircuit& circuit) {
  // marked_operations()[i] is operations()[i] with this circuit's dagger and control
  // marks applied. A daggered circuit's list is stored reversed already, so position
  // order is execution order.
  for (const auto& op : circuit.marked_operations()) {
    if (const auto* gate = std::get_if<QGate>(&op))
      append_noisy_gate(*gate);
    else
      process_circuit(std::get<QCircuit>(op));
  }
}

void NoiseCircuit::append_noisy_gate(const QGate& gate) {
  const GateType type = gate.gate_type();
  if (gate_number(type) > 54) return;  // BARRIER, Measure, ECHO, IDLE: neither copied nor noisy

  std::vector<size_t> controls = gate.control_qubits();
  NoiseUtils::unique_vector(controls);
  m_noisy_prog.append_gate(gate.control(controls));

  // A gate's errors belong to what it does to its targets: CRX(0, 1) is an RX on qubit 1
  // and TOFFOLI an X on its last qubit, so their controls are neither key nor noisy.
  const std::vector<size_t> targets = gate.target_qubits();
  const std::vector<QuantumError>* errors = m_model->errors_of(type, targets);
  if (errors == nullptr) return;
  for (const QuantumError& error : *errors) {
    if (error.m_error_type != NoiseOpType::PAULI_OPS) {
      m_kraus_written = true;
      m_noisy_prog.append_karus(error.error_karus(targets));
    } else if (m_sites) {
      m_sites->push_back(PauliSite{m_noisy_prog.operation_list().size(), &error, targets});
    } else {
      m_noisy_prog.append_circuit(error.error_circuit(targets));
    }
  }
}

void NoiseCircuit::process_measure(const QMeasure& node) {
  QMeasure copy(node);
  if (const ReadOutMatrix* probs = m_model->read_out_error_of(node.get_qubit())) copy.set_read_out_error(*probs);
  m_noisy_prog.append_measure(copy);
}

const QProg& noise_program(const QProg& prog, const NoiseModel& model) {
  return NoiseCircuit::get_instance().apply_noise_model(prog, model);
}

}  // namespace Tarvex3
