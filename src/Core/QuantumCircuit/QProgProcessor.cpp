#include "Core/QuantumCircuit/QProgProcessor.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

namespace {

bool all_true(const std::vector<bool>& values) {
  return std::all_of(values.begin(), values.end(), [](bool v) { return v; });
}

}  // namespace

void QProgProcessor::process_gate(const QGate&) {
  TARVEX3_REPORT_AT("QProgProcessor", 20, "process_gate", "must be implemented by subclass.");
}

void QProgProcessor::process_karus(const Karus&) {
  TARVEX3_REPORT_AT("QProgProcessor", 26, "process_karus", "must be implemented by subclass.");
}

void QProgProcessor::process_measure(const QMeasure&) {
  TARVEX3_REPORT_AT("QProgProcessor", 32, "process_measure", "must be implemented by subclass.");
}

std::vector<bool> QProgProcessor::get_cbit_vals(std::vector<size_t>&) {
  TARVEX3_REPORT_AT("QProgProcessor", 37, "get_cbit_vals", "must be implemented by subclass.");
}

void QProgProcessor::reject_karus_in_pre_pass() {
  TARVEX3_REPORT_AT("QProgProcessor", 49, "operator()", "invalid node.");
}

void QProgProcessor::process_circuit(const QCircuit& circuit) {
  // The stored list of a daggered circuit is already reversed and its marks may differ
  // segment by segment, so the flattened gates (marks applied per gate) are the only
  // faithful order; the inherited dagger and controls still apply on top of them.
  for (const QGate& gate : circuit.gate_operations(false)) process_gate(gate);
}

void QProgProcessor::process_program(const QProg& prog) {
  if (prog.kind() == QProg::kLoop) {
    process_qwhile_prog(prog);
  } else if (prog.kind() == QProg::kBranch) {
    process_qif_prog(prog);
  } else {
    process_plain_nodes(prog.operation_list());
  }
}

// The stored nodes as operations() would list them, without copying them: a copy per
// level of the nested branches below would make a deep nest cost the square of its depth.
void QProgProcessor::process_plain_nodes(const std::vector<QProgOperation>& nodes) {
  for (const auto& node : nodes) {
    poll_interrupt_sparsely();
    if (const auto* nested = std::get_if<QProg>(&node); nested && nested->kind() == QProg::kPlain)
      process_plain_nodes(nested->operation_list());
    else
      dispatch(node);
  }
}

void QProgProcessor::process_qif_prog(const QProg& prog) {
  if (!prog.branches()) throw ArgumentError("The prog is not branch qprog. Shouldn't use branch_exps()");
  const auto& conditions = prog.branches()->conditions;
  for (size_t i = 0; i < conditions.size(); ++i) {
    bool holds = conditions[i].is_else;
    if (!holds) {
      std::vector<size_t> bits = conditions[i].cbits;
      holds = all_true(get_cbit_vals(bits));
    }
    if (holds) {
      process_program(std::get<QProg>(prog.operation_list().at(i)));
      return;
    }
  }
}

void QProgProcessor::process_qwhile_prog(const QProg& prog) {
  if (prog.operation_list().empty()) return;
  std::vector<size_t> bits = prog.loop_condition().value().cbits;
  {
    std::vector<size_t> ask = bits;
    if (!all_true(get_cbit_vals(ask))) return;
  }
  const QProg& body = std::get<QProg>(prog.operation_list().front());
  for (size_t runs = 1;; ++runs) {
    process_program(body);
    if (runs == kMaxLoopTimes)
      throw std::runtime_error("Warrning: The loop body of qwhile node has been processed max_loop_times(" +
                               std::to_string(kMaxLoopTimes) + ").");
    std::vector<size_t> ask = bits;
    if (!all_true(get_cbit_vals(ask))) return;
  }
}

void QProgProcessor::pre_process_program(const QProg& prog) {
  if (prog.kind() != QProg::kPlain) return;
  pre_process_plain_nodes(prog.operation_list());
}

void QProgProcessor::pre_process_plain_nodes(const std::vector<QProgOperation>& nodes) {
  for (const auto& node : nodes) {
    if (!m_optimize_measure) return;
    if (const auto* nested = std::get_if<QProg>(&node); nested && nested->kind() == QProg::kPlain)
      pre_process_plain_nodes(nested->operation_list());
    else
      pre_dispatch(node);
  }
}

void QProgProcessor::clear_measured() {
  m_measured_qubits.clear();
  m_measured_cbits.clear();
  m_measured_read_out.clear();
  m_collapsed.clear();
}

void QProgProcessor::pre_process_gate(const QGate& gate) {
  // A gate on a measured qubit acts on its collapsed state. And a measurement draws from
  // the state normalised as it stands: a projector after it shrinks some of its branches
  // more than others, which outcomes sampled at the end would weigh in. Only a run shot
  // by shot keeps the order.
  if (m_collapsed.follows(gate, m_controls)) m_optimize_measure = false;
}

void QProgProcessor::pre_process_circuit(const QCircuit& circuit) {
  // The flattened gates carry exactly the controls each one is under.
  for (const QGate& gate : circuit.gate_operations(false)) {
    if (!m_optimize_measure) return;
    pre_process_gate(gate);
  }
}

void QProgProcessor::pre_process_measure(const QMeasure& node) {
  // A read-out matrix acts on the outcome alone, so it is applied to each outcome sampled
  // at the end as a collapsing measurement would apply it.
  const size_t q = node.get_qubit();
  const size_t c = node.get_cbit().index;
  m_collapsed.measured(q);
  auto it = std::find(m_measured_cbits.begin(), m_measured_cbits.end(), c);
  if (it != m_measured_cbits.end()) {
    const size_t at = static_cast<size_t>(it - m_measured_cbits.begin());
    m_measured_qubits[at] = q;
    m_measured_read_out[at] = node.get_read_out_probs();
  } else {
    m_measured_qubits.push_back(q);
    m_measured_cbits.push_back(c);
    m_measured_read_out.push_back(node.get_read_out_probs());
  }
}

}  // namespace Tarvex3
