// NuvrelIR text writer: one line per gate or measurement, CONTROL / DAGGER blocks for
// marks, QIF / QWHILE blocks for branch and loop programs, and the QINIT / CREG header.
#include "Core/QuantumCircuit/NuvrelIRWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "Core/QuantumCircuit/MarkedWalk.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

namespace {

void check_precision(unsigned precision) {
  if (precision > kMaxIrPrecision)
    TARVEX3_ARG_RUNTIME_ERROR("NuvrelIR precision " << precision << " is larger than the largest supported precision "
                                         << kMaxIrPrecision);
}

// "q[a],q[b],..." raising max_qubit to every index written.
std::string qubit_list(const std::vector<size_t>& qubits, size_t& max_qubit) {
  std::string out;
  for (size_t i = 0; i < qubits.size(); ++i) {
    if (i) out += ",";
    max_qubit = std::max(max_qubit, qubits[i]);
    out += "q[" + std::to_string(qubits[i]) + "]";
  }
  return out;
}

// The line that opens a branch or loop part. A condition over no bits has no text: the
// language names every bit of a condition, and "QIF " alone or a bare "c" does not read.
std::string condition_line(const std::string& keyword, const CBitConditionExpression& condition) {
  if (condition.cbits.empty())
    TARVEX3_ARG_RUNTIME_ERROR(keyword << " condition over no classical bit has no NuvrelIR form: "
                                         "a condition names at least one bit");
  return keyword + " " + condition_text(condition, "c") + "\n";
}

}  // namespace

std::string condition_text(const CBitConditionExpression& condition, const std::string& prefix) {
  if (condition.is_else) return "";
  std::string out;
  for (size_t i = 0; i < condition.cbits.size(); ++i) {
    if (i) out += ",";
    out += prefix + "[" + std::to_string(condition.cbits[i]) + "]";
  }
  return out;
}

// ------------------------------------------------------------------ gate

std::string QGate::ir_str(size_t& max_qubit, unsigned precision) const {
  size_t max_cbit = 0;
  return ir_str(max_qubit, max_cbit, precision);
}

std::string QGate::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned precision) const {
  check_precision(precision);
  // The text has one form of a measurement, the MEASURE line that reads back: a Measure
  // gate's bit is no angle. It takes no control and no dagger, so it needs no block.
  if (m_gate_type == GateType::MEASURE) return measure_from_gate(*this).ir_str(max_qubit, max_cbit);
  std::string out;
  if (!m_controls.empty()) out += "CONTROL " + qubit_list(m_controls, max_qubit) + "\n";
  if (m_dagger) out += "DAGGER\n";
  if (m_gate_type == GateType::CP)
    out += "CR ";
  else if (m_gate_type == GateType::RPHI)
    out += "RPhi ";
  else
    out += name() + " ";
  out += qubit_list(m_targets, max_qubit);
  if (!m_params.empty()) {
    out += ",(";
    for (size_t i = 0; i < m_params.size(); ++i) {
      if (i) out += ",";
      out += fmt::format("{:.{}f}", m_params[i], precision);
    }
    out += ")";
  }
  out += "\n";
  if (m_dagger) out += "ENDDAGGER\n";
  if (!m_controls.empty()) out += "ENDCONTROL\n";
  return out;
}

// ------------------------------------------------------------------ measurement

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
  max_qubit = std::max(max_qubit, m_qubit);
  max_cbit = std::max(max_cbit, static_cast<size_t>(m_cbit));
  return "MEASURE q[" + std::to_string(m_qubit) + "],c[" + std::to_string(static_cast<size_t>(m_cbit)) + "]\n";
}

// ------------------------------------------------------------------ circuit

namespace {

// The reader turns a DAGGER block into a circuit and daggers it, which reverses the
// block. The stored operations of a daggered circuit are already reversed, so the block
// holds them in their original order. Marks that treat operations differently (several
// dagger segments, control marks covering only a prefix) cannot be one block: the
// operations are then written one by one with their marks applied, and a nested circuit
// with the controls and the dagger it takes from them. So is a controlled circuit holding
// a gate that takes no control (a Measure gate, a barrier, ECHO, IDLE): written inside a
// CONTROL block it would read back outside it (a MEASURE line is not read there at all).
// All of it goes to the one text.
bool holds_uncontrolled_gate(const QCircuit& circuit) {
  return find_gate_of_kind_if(circuit, [](GateType t) { return !takes_controls(t); }) != nullptr;
}

class CircuitIrWriter : public MarkedWalk {
 public:
  // `holds_uncontrolled`: the circuit written from the top holds a gate that takes no
  // control somewhere (else no circuit inside it does, and none is searched again).
  CircuitIrWriter(std::string& out, size_t& max_qubit, size_t& max_cbit, unsigned precision, bool holds_uncontrolled)
      : m_out(out),
        m_max_qubit(max_qubit),
        m_max_cbit(max_cbit),
        m_precision(precision),
        m_holds_uncontrolled(holds_uncontrolled) {}

  // `daggered`: daggered from outside; inherited_controls(): controls from outside.
  void write(const QCircuit& circuit, bool daggered) {
    poll_interrupt_sparsely();
    bool block_daggered = false;
    const bool controlled = !circuit.control_marks().empty() || inherits_controls();
    if (!marks_alike(circuit, daggered, block_daggered) ||
        (controlled && m_holds_uncontrolled && holds_uncontrolled_gate(circuit))) {
      walk(circuit, daggered);
      return;
    }
    if (controlled) {
      std::vector<size_t> controls = circuit.control_qubits();
      const std::vector<size_t> inherited = inherited_controls();
      controls.insert(controls.end(), inherited.begin(), inherited.end());
      m_out += "CONTROL " + qubit_list(controls, m_max_qubit) + "\n";
    }
    if (block_daggered) m_out += "DAGGER\n";
    // Daggered from outside, the operations are reversed; a DAGGER block reverses them.
    const auto& ops = circuit.operations();
    if (daggered == block_daggered)
      for (const auto& op : ops) write_whole(op);
    else
      for (auto it = ops.rbegin(); it != ops.rend(); ++it) write_whole(*it);
    if (block_daggered) m_out += "ENDDAGGER\n\n";
    if (controlled) m_out += "ENDCONTROL\n\n";
  }

 private:
  void visit_gate(QGate&& gate) override { m_out += gate.ir_str(m_max_qubit, m_max_cbit, m_precision); }
  void visit_circuit(const QCircuit& circuit, bool daggered) override { write(circuit, daggered); }

  // An operation inside a block: its own marks alone apply.
  void write_whole(const QCircuitOperation& op) {
    if (const auto* gate = std::get_if<QGate>(&op))
      m_out += gate->ir_str(m_max_qubit, m_max_cbit, m_precision);
    else
      CircuitIrWriter(m_out, m_max_qubit, m_max_cbit, m_precision, m_holds_uncontrolled)
          .write(std::get<QCircuit>(op), false);
  }

  std::string& m_out;
  size_t& m_max_qubit;
  size_t& m_max_cbit;
  unsigned m_precision;
  bool m_holds_uncontrolled;
};

}  // namespace

std::string QCircuit::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned precision) const {
  check_precision(precision);
  std::string out;
  CircuitIrWriter(out, max_qubit, max_cbit, precision, holds_uncontrolled_gate(*this))
      .write(*this, false);
  return out;
}

std::string QCircuit::ir_str(size_t& max_qubit, unsigned precision) const {
  size_t max_cbit = 0;
  return ir_str(max_qubit, max_cbit, precision);
}

std::string QCircuit::nuvrelir(unsigned precision) const {
  size_t max_qubit = 0, max_cbit = 0;
  std::string body = ir_str(max_qubit, max_cbit, precision);
  // The circuit's own width, preset qubits included, reads back as it is.
  size_t width = index_table_size(max_qubit);
  for (size_t q : qubits()) width = std::max(width, q + 1);
  // One classical bit at least, as many as the MEASURE lines of Measure gates need.
  return "QINIT " + std::to_string(width) + "\n" + "CREG " + std::to_string(index_table_size(max_cbit)) + "\n" + body;
}

// ------------------------------------------------------------------ program

namespace {

void append_program_ir(const QProg& prog, std::string& out, size_t& max_qubit, size_t& max_cbit,
                       unsigned precision);

// The nodes of a plain program as if flattened: circuits as their gates with the marks
// applied, nested plain programs in place, branch and loop programs with their bodies.
// Everything is appended to one text and nothing is copied on the way down, so the time
// grows with the program's size, not with the square (or cube) of its nesting depth.
void append_plain_ir(const std::vector<QProgOperation>& ops, std::string& out, size_t& max_qubit,
                     size_t& max_cbit, unsigned precision) {
  for (const auto& op : ops) {
    poll_interrupt_sparsely();
    switch (op.index()) {
      case 0:
        out += std::get<QGate>(op).ir_str(max_qubit, max_cbit, precision);
        break;
      case 1:
        for (const auto& gate : std::get<QCircuit>(op).gate_operations(false))
          out += gate.ir_str(max_qubit, max_cbit, precision);
        break;
      case 2:
        std::cerr << "Warrning: \n";
        std::cerr << "\t<Code Pos> QProg\n";
        std::cerr << "\t<Note> The QProg Node is Karus, it will not be show\n";
        out += "// Karus\n";
        break;
      case 3:
        out += std::get<QMeasure>(op).ir_str(max_qubit, max_cbit);
        break;
      case 4: {
        const QProg& nested = std::get<QProg>(op);
        if (nested.kind() == QProg::kPlain)
          append_plain_ir(nested.operation_list(), out, max_qubit, max_cbit, precision);
        else
          append_program_ir(nested, out, max_qubit, max_cbit, precision);
        break;
      }
      default:
        throw std::bad_variant_access();
    }
  }
}

void append_program_ir(const QProg& prog, std::string& out, size_t& max_qubit, size_t& max_cbit,
                       unsigned precision) {
  const auto& ops = prog.operation_list();
  if (prog.kind() == QProg::kBranch) {
    const auto& conditions = prog.branch_exps();
    if (conditions.empty()) return;
    out += condition_line("QIF", conditions[0]);
    append_program_ir(std::get<QProg>(ops.at(0)), out, max_qubit, max_cbit, precision);
    for (size_t i = 1; i < conditions.size(); ++i) {
      if (conditions[i].is_else)
        out += "QELSE\n";
      else
        out += condition_line("QELSEIF", conditions[i]);
      append_program_ir(std::get<QProg>(ops.at(i)), out, max_qubit, max_cbit, precision);
    }
    out += "QENDIF\n";
    return;
  }
  if (prog.kind() == QProg::kLoop) {
    if (ops.empty()) return;
    if (!prog.loop_condition()) TARVEX3_REPORT("loop program " << prog.name() << " has no loop condition");
    out += condition_line("QWHILE", *prog.loop_condition());
    append_program_ir(std::get<QProg>(ops.at(0)), out, max_qubit, max_cbit, precision);
    out += "QENDWHILE\n";
    return;
  }
  append_plain_ir(ops, out, max_qubit, max_cbit, precision);
}

}  // namespace

std::string QProg::ir_str(size_t& max_qubit, size_t& max_cbit, unsigned precision) const {
  check_precision(precision);
  std::string out;
  append_program_ir(*this, out, max_qubit, max_cbit, precision);
  return out;
}

std::string QProg::nuvrelir(unsigned precision) const {
  size_t max_qubit = 0, max_cbit = 0;
  std::string body = ir_str(max_qubit, max_cbit, precision);
  // The program's own width (QProg(n), a QINIT read) reads back as it is.
  const size_t width = std::max(index_table_size(max_qubit), qubits_num());
  return "QINIT " + std::to_string(width) + "\n" + "CREG " + std::to_string(index_table_size(max_cbit)) + "\n" + body;
}

}  // namespace Tarvex3
