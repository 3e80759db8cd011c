// The picture: layering, wire labels, placement of operations, wrapping, merging and
// output of the text drawing.
#include "Visualization/DrawText.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <unordered_map>
#include <stdexcept>

#include "Core/QuantumCircuit/NuvrelIRWriter.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/TarvexOptions.h"
#include "Core/Utilities/Containers.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

WriteQCircuitTextFile& WriteQCircuitTextFile::get_instance(const std::string& name) {
  // The static object is built on the first call, so name counts only then. Later calls get the
  // same open file whatever name they pass.
  static WriteQCircuitTextFile instance(name);
  return instance;
}

WriteQCircuitTextFile::WriteQCircuitTextFile(const std::string& name) : m_name(name) {
  // Opening for output alone empties an existing file. Binary mode keeps each "\n" as one byte on
  // every platform.
  m_out.open(name, std::ios::out | std::ios::binary);
}

void WriteQCircuitTextFile::write(const std::string& text) {
  if (!m_out.is_open()) {
    // Reported, never thrown: the drawing itself has already been returned.
    Tarvex3::report_line(Tarvex3::source_tag(__FILE__).c_str(), 58, "write", "Can NOT open the output file: " + m_name);
    return;
  }
  // The separator closes the previous drawing, so it carries that drawing's number: the second
  // write first prints the end mark of QCircuit_0. The last drawing has no end mark after it.
  if (m_count > 0)
    m_out << "\n\n\n" << "//-----------------------  QCircuit_" << (m_count - 1) << " END -----------------------"
          << "\n\n\n";
  m_out << text << "\n";
  // The writer lives until the program ends, so flushing here makes each drawing readable in the
  // file at once.
  m_out.flush();
  ++m_count;
}

namespace {

/// Byte length of the UTF-8 character that starts with `lead`.
size_t char_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  // "─" starts with byte 0xE2, and 0xE2 >> 4 is 0xE, so it counts as three bytes.
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A byte that cannot start a character counts as one, so split_chars still moves forward on
  // malformed text.
  return 1;
}

std::vector<std::string> split_chars(const std::string& row) {
  std::vector<std::string> out;
  for (size_t i = 0; i < row.size();) {
    // The minimum keeps a character that is cut off at the end of the row from reaching past it.
    // The step is at least 1, so the loop ends.
    const size_t n = std::min(char_len(static_cast<unsigned char>(row[i])), row.size() - i);
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

// Gives the character for one column where the bottom row of the upper wire (u) meets the top row
// of the lower wire (l). A blank gives way to the other character, except that "!" against a blank
// vanishes. A barrier mark therefore survives between two wires only if both rows carry it, or
// turns into "─" where it meets that line.
std::string merged_char(const std::string& u, const std::string& l) {
  if (u == " ") return (l == " " || l == "!") ? " " : l;
  if (l == " ") return u == "!" ? " " : u;
  if (u == l) return u;
  if ((u == "!" && l == "─") || (u == "─" && l == "!")) return "─";
  // With a box right above another, "└─┘" over "┌─┐" becomes "├─┤": the corners come from this
  // table and the middle from the equality test above. A pair that is not listed shows as "@".
  static const std::map<std::pair<std::string, std::string>, std::string> junctions = {
      {{"─", "┌"}, "┬"}, {{"─", "┐"}, "┬"}, {{"┬", "│"}, "┬"}, {{"└", "┐"}, "┼"}, {{"└", "┌"}, "├"},
      {{"└", "─"}, "┴"}, {{"┘", "┌"}, "┼"}, {{"┘", "┐"}, "┤"}, {{"┘", "─"}, "┴"}, {{"│", "┴"}, "┴"},
      {{"╥", "║"}, "╥"},
  };
  const auto it = junctions.find({u, l});
  return it == junctions.end() ? "@" : it->second;
}

std::vector<size_t> sorted(std::vector<size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// No wire number can exceed this value, so a span ending here covers every wire below its start.
constexpr size_t kLastWire = std::numeric_limits<size_t>::max();

bool is_control_flow(const QProg& prog) { return prog.kind() != QProg::kPlain; }

// What an operation covers in the drawing: the qubits tested against the spans taken
// before it, and its own span [lo, hi]. A measurement's double line runs from its qubit
// down past every lower wire to the classical wire, so its span ends at the last wire.
struct Extent {
  std::vector<size_t> qubits;
  size_t lo = 0;
  size_t hi = 0;
};

Extent extent_of(const QProgOperation& op) {
  Extent e{std::visit([](const auto& node) { return node.qubits(); }, op)};
  // The iterators below may be dereferenced only for a non-empty list. Without qubits the span
  // stays 0 to 0, and again_layer skips the operation by its empty list.
  if (e.qubits.empty()) return e;
  const auto [lo, hi] = std::minmax_element(e.qubits.begin(), e.qubits.end());
  e.lo = *lo;
  e.hi = std::holds_alternative<QMeasure>(op) ? kLastWire : *hi;
  return e;
}

// ------------------------------------------------------------------ program layers

// The classical bits that an operation reads (branch and loop conditions, nested ones
// included) and writes (measurements, also those inside branches and loops).
struct BitUse {
  std::vector<size_t> reads;
  std::vector<size_t> writes;
};

// Walks nested programs to any depth and adds to the same BitUse. A bit may be listed more than
// once, which does no harm because layer_by_dependencies only takes maxima over the lists.
void collect_bit_use(const QProg& prog, BitUse& use) {
  if (prog.kind() == QProg::kBranch) {
    for (const auto& condition : prog.branch_exps())
      use.reads.insert(use.reads.end(), condition.cbits.begin(), condition.cbits.end());
  } else if (prog.kind() == QProg::kLoop && prog.loop_condition()) {
    const auto& bits = prog.loop_condition()->cbits;
    use.reads.insert(use.reads.end(), bits.begin(), bits.end());
  }
  for (const auto& op : prog.operation_list()) {
    if (const auto* m = std::get_if<QMeasure>(&op)) use.writes.push_back(m->get_cbit().index);
    else if (const auto* nested = std::get_if<QProg>(&op)) collect_bit_use(*nested, use);
  }
}

BitUse bit_use_of(const QProgOperation& op) {
  BitUse use;
  if (const auto* m = std::get_if<QMeasure>(&op)) use.writes.push_back(m->get_cbit().index);
  else if (const auto* p = std::get_if<QProg>(&op)) collect_bit_use(*p, use);
  return use;
}

// The operations a program draws, in program order: plain nested programs are opened in
// place (their measurements kept), branch and loop programs stay whole, circuits open
// as the layer options say, and Kraus noise is not drawn.
void collect_drawn(const std::vector<QProgOperation>& ops, const std::map<std::string, int>& options,
                   std::vector<QProgOperation>& out) {
  // A nested program that stays closed is pushed whole and later drawn as one box or frame by
  // handle_prog_node.
  for (const auto& op : ops) {
    poll_interrupt_sparsely();
    const auto* nested = std::get_if<QProg>(&op);
    if (nested && !is_control_flow(*nested) && OperationHandler::open_level(options, nested->name()) != 0)
      collect_drawn(nested->operation_list(), options, out);
    else if (nested)
      out.push_back(op);
    else
      OperationHandler::append_expanded(op, options, out);
  }
}

// Each operation goes to the layer after the last one that it must follow: an earlier
// operation on one of its qubits, the last earlier write of a bit it reads or writes, and
// the last earlier read of a bit it writes. On qubits alone this is the layering of
// circuits, so gates draw alike in both.
std::vector<std::vector<QProgOperation>> layer_by_dependencies(std::vector<QProgOperation> ops) {
  // Counting from 1 leaves 0 free to mean that a qubit or bit has not been used yet.
  std::unordered_map<size_t, size_t> qubit_layer, written, read;  // layers count from 1
  auto after = [](const std::unordered_map<size_t, size_t>& last, size_t key) {
    const auto it = last.find(key);
    return it == last.end() ? size_t(0) : it->second;
  };
  std::vector<size_t> layer_of(ops.size(), 0);
  size_t layer_count = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    poll_interrupt_sparsely();
    const std::vector<size_t> qubits = std::visit([](const auto& node) { return node.qubits(); }, ops[i]);
    if (qubits.empty()) continue;  // an empty sub-circuit or branch: nothing to draw
    const BitUse bits = bit_use_of(ops[i]);
    // Example: a measurement of qubit 0 into bit 0 gets layer 1. A branch on qubit 1 that reads
    // bit 0 shares no qubit with it, but written[0] is 1, so the branch goes to layer 2.
    size_t layer = 0;
    for (size_t q : qubits) layer = std::max(layer, after(qubit_layer, q));
    // Reads wait for writes only, so two branches on the same bit but on different qubits can
    // share a layer.
    for (size_t b : bits.reads) layer = std::max(layer, after(written, b));
    for (size_t b : bits.writes) layer = std::max({layer, after(written, b), after(read, b)});
    ++layer;
    for (size_t q : qubits) qubit_layer[q] = layer;
    // Reads of one bit are not ordered among themselves, so a later read can sit in an earlier
    // layer, and the maximum must be kept. Qubit uses and writes need no maximum, since each new
    // one lies strictly after the one before.
    for (size_t b : bits.reads) read[b] = std::max(after(read, b), layer);
    for (size_t b : bits.writes) written[b] = layer;
    layer_of[i] = layer;
    layer_count = std::max(layer_count, layer);
  }
  // Operations are moved out in program order, so the order inside a layer follows the program.
  // Those whose layer is still 0 had no qubits and are dropped.
  std::vector<std::vector<QProgOperation>> layers(layer_count);
  for (size_t i = 0; i < ops.size(); ++i)
    if (layer_of[i] != 0) layers[layer_of[i] - 1].push_back(std::move(ops[i]));
  return layers;
}

// The text of a branch or loop frame: its keyword and the bits each condition reads.
std::string control_flow_text(const QProg& prog) {
  // When condition_text yields nothing the frame shows a bare "c", so an otherwise unreadable
  // condition still appears as "QIF c".
  auto condition = [](const std::string& keyword, const CBitConditionExpression& c) {
    const std::string bits = condition_text(c, "c");
    return keyword + " " + (bits.empty() ? "c" : bits);
  };
  if (prog.kind() == QProg::kLoop)
    return prog.loop_condition() ? condition("QWHILE", *prog.loop_condition()) : "QWHILE";
  // All branches share one frame, so their texts are joined with blanks: the first gets QIF, later
  // ones QELSEIF, and an else branch only its keyword.
  std::string text;
  const auto& conditions = prog.branch_exps();
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) text += " ";
    if (conditions[i].is_else) text += "QELSE";
    else text += condition(i == 0 ? "QIF" : "QELSEIF", conditions[i]);
  }
  return text.empty() ? "QIF" : text;
}

}  // namespace

// ------------------------------------------------------------------ construction

DrawPicture::DrawPicture(const QProg& prog, std::map<std::string, int> layer_options, unsigned int line_width)
    : AbstractDraw(prog, layer_options, line_width), draw_encoding("gbk") {
  std::vector<QProgOperation> ops;
  // A branch or loop passed in directly is kept as one operation. Opening it would draw its body
  // without the condition.
  if (is_control_flow(prog)) ops.emplace_back(prog);
  else collect_drawn(prog.operation_list(), this->layer_options, ops);
  layers = layer_by_dependencies(std::move(ops));
  again_layer();
}

DrawPicture::DrawPicture(const QCircuit& circuit, std::map<std::string, int> layer_options, unsigned int line_width)
    : AbstractDraw(QProg(circuit), layer_options, line_width), draw_encoding("gbk") {
  // The circuit computes its own layers here, but they still go through again_layer, because
  // operations on separate qubits can cross each other in the picture.
  layers = circuit.layers_of_operation(layer_options);
  again_layer();
}

// Splits each layer until no operation has a qubit inside the span of one taken before it in the
// same round. With a CNOT on qubits 0 and 2 followed by an H on qubit 1, the H lies inside [0, 2]
// and moves to a new layer. In the reverse order both stay together: qubits 0 and 2 lie outside
// [1, 1], and span_column later places the CNOT to the right of the H.
void DrawPicture::again_layer() {
  std::vector<std::vector<QProgOperation>> old = std::move(layers);
  layers.clear();
  for (const auto& layer : old) {
    std::vector<Extent> extents;
    extents.reserve(layer.size());
    for (const auto& op : layer) extents.push_back(extent_of(op));
    while (true) {
      // Spans start empty in each round, so the first operation left is always taken and the loop
      // must end.
      std::vector<std::vector<size_t>> spans;
      std::vector<size_t> taken;
      for (size_t pos = 0; pos < layer.size(); ++pos) {
        auto& e = extents[pos];
        if (e.qubits.empty() || has_overlap(e.qubits, spans)) continue;
        taken.push_back(pos);
        spans.push_back({e.lo, e.hi});
      }
      if (taken.empty()) break;
      std::vector<QProgOperation> next;
      next.reserve(taken.size());
      for (size_t pos : taken) {
        // An empty qubit list marks the operation as placed, and the test above then passes over
        // it in later rounds.
        extents[pos].qubits.clear();
        next.push_back(layer[pos]);
      }
      layers.push_back(std::move(next));
    }
  }
}

// Creates the first segment of every wire and must run before draw_by_layer, whose placements look
// the wires up. The classical bits are not used, as one classical wire under key 0 serves them
// all.
void DrawPicture::init(std::vector<size_t>& qubits, std::vector<size_t>& /*cbits*/) {
  for (size_t q : qubits) {
    // The list may name a qubit twice, for example as a target and as a control. Each still gets
    // one wire.
    if (quantum_wires.count(q)) continue;
    std::string label = fmt::format("q_{}:", q);
    if (label.size() < 6) label.append(6 - label.size(), ' ');
    label += "|0>─";
    auto wire = std::make_shared<QuantumWire>();
    // The "─" at the end is three bytes but one column, hence the 2. For qubit 0 the label has 6 +
    // 3 + 3 = 12 bytes and 10 columns.
    wire->set_name(label, static_cast<int>(label.size()) - 2);
    quantum_wires[q].push_back(wire);
  }
  std::string label = " c :";
  label.append(6 - label.size(), ' ');
  label += " / ═";
  auto wire = std::make_shared<ClassWire>();
  // The same sum as for the qubits, with one "═": 12 bytes and 10 columns, so both kinds of wire
  // start level.
  wire->set_name(label, static_cast<int>(label.size()) - 2);
  class_wires[0].push_back(wire);
  if (quantum_wires.empty()) throw std::invalid_argument("a drawing needs at least one qubit");
  text_len = quantum_wires.begin()->second.front()->get_wire_len();
}

// ------------------------------------------------------------------ layer loop

void DrawPicture::draw_by_layer() {
  // Without layers the bare wires still have to be merged, since present prints whatever rows
  // mergeLine leaves.
  if (layers.empty()) {
    mergeLine();
    return;
  }
  size_t remaining = layers.size();
  DrawByLayer handler(this);
  for (auto& layer : layers) {
    for (auto& node : layer) {
      // The numbers are the positions of the alternatives in QProgOperation. Reordering that
      // variant would send nodes to the wrong handler, where std::get throws
      // std::bad_variant_access.
      switch (node.index()) {
        case 0: handler.handle_gate_node(node); break;
        case 1: handler.handle_circuit_node(node); break;
        case 2: break;  // noise nodes are not drawn
        case 3: handler.handle_measure_node(node); break;
        case 4: handler.handle_prog_node(node); break;
        default: throw std::invalid_argument("Unknown QProgNodeType");
      }
    }
    // Levelling comes first, then the separator, then the wrap test. After the separator all qubit
    // wires have the same length, which auto_wrap relies on when it measures only the first.
    updateTextPicLen();
    append_layer_line();
    // remaining still counts this layer, so a wrap happens only if at least three more follow.
    // With 10 layers the last possible wrap comes after the 7th, and the tail may run past
    // line_width.
    if (remaining >= 4) auto_wrap();
    --remaining;
  }
  mergeLine();
}

void DrawByLayer::handle_measure_node(QProgOperation& node) { m_picture->appendMeasure(std::get<QMeasure>(node)); }

void DrawByLayer::handle_gate_node(QProgOperation& node) {
  const QGate& gate = std::get<QGate>(node);
  std::string text = gate.name();
  // The order of the targets is kept, because append_frame labels each wire with the target's
  // position in this list.
  std::vector<size_t> targets = gate.target_qubits();
  std::vector<size_t> controls = gate.control_qubits();
  const int type = static_cast<int>(gate.gate_type());
  // Must come before any placement, since the length of the text decides the width of the box.
  if (m_picture->param_show) m_picture->append_gate_param(text, node);

  if (text == "BARRIER") {
    m_picture->append_barrier_gate(text, targets, controls);
  } else if (targets.size() == 1) {
    m_picture->append_single_gate(text, targets, controls);
  } else if (targets.size() == 2 && type >= 26 && type <= 29) {
    // For these types the first target acts as the control and gets a dot, and the second gets the
    // box. Further controls of the gate are added as more dots.
    std::vector<size_t> ctrl{targets[0]};
    m_picture->append_ctrl_gate(text, targets[1], ctrl, controls);
  } else if (targets.size() == 2 && type == static_cast<int>(GateType::SWAP)) {
    m_picture->append_swap_gate(text, targets, controls);
  } else if (targets.size() == 2 && ((type >= 30 && type <= 36) || type == 38)) {
    // ISWAP and SQISWAP are framed with their names: crosses would read as SWAP.
    if (controls.empty()) m_picture->append_double_gate(text, targets);
    else m_picture->append_controlled_frame(text, targets, controls);
  } else if (type == 38) {
    m_picture->append_oracle_gate(text, targets);
  } else {
    // Any other gate is drawn as a frame over all its qubits, so nothing goes missing.
    m_picture->append_multi_qubit(text, targets, controls);
  }
}

void DrawByLayer::handle_circuit_node(QProgOperation& node) {
  const QCircuit& circuit = std::get<QCircuit>(node);
  // Sorting makes the labels in the frame run 0, 1, 2 and so on from top to bottom.
  std::vector<size_t> q = sorted(circuit.qubits());
  std::vector<size_t> c = sorted(circuit.control_qubits());
  if (q.size() == 2) m_picture->append_double_gate(circuit.name(), q);
  else if (q.size() == 1) m_picture->append_single_gate(circuit.name(), q, c);
  else m_picture->append_oracle_gate(circuit.name(), q);
}

void DrawByLayer::handle_prog_node(QProgOperation& node) {
  const QProg& prog = std::get<QProg>(node);
  // Only branches and loops show a keyword and a condition. A plain program left closed shows its
  // name.
  const std::string text = is_control_flow(prog) ? control_flow_text(prog) : prog.name();
  std::vector<size_t> q = sorted(prog.qubits());
  std::vector<size_t> none;
  if (q.size() == 2) m_picture->append_double_gate(text, q);
  else if (q.size() == 1) m_picture->append_single_gate(text, q, none);
  else m_picture->append_oracle_gate(text, q);
}

void GetUsedQubits::handle_measure_node(QProgOperation& node) { m_qubits.push_back(std::get<QMeasure>(node).get_qubit()); }

// Nothing here removes duplicates, so a qubit can appear more than once in m_qubits.
void GetUsedQubits::handle_gate_node(QProgOperation& node) {
  const QGate& gate = std::get<QGate>(node);
  for (size_t q : gate.qubits()) m_qubits.push_back(q);
  for (size_t q : gate.control_qubits()) m_qubits.push_back(q);
}

void GetUsedQubits::handle_circuit_node(QProgOperation& node) {
  const QCircuit& circuit = std::get<QCircuit>(node);
  for (size_t q : circuit.qubits()) m_qubits.push_back(q);
  for (size_t q : circuit.control_qubits()) m_qubits.push_back(q);
}

void GetUsedQubits::handle_prog_node(QProgOperation& node) {
  const QProg& prog = std::get<QProg>(node);
  std::cout << "handle_prog_node" << std::endl;
  for (size_t q : prog.qubits()) m_qubits.push_back(q);
}

// ------------------------------------------------------------------ placement helpers

Wire& DrawPicture::wire_of(size_t qubit) {
  // Placements go to the last segment, the one opened by the latest wrap. The placement methods
  // also call this just for its check, so that an unknown qubit throws before any wire has been
  // changed.
  const auto it = quantum_wires.find(qubit);
  if (it == quantum_wires.end() || it->second.empty())
    throw std::out_of_range(fmt::format("the drawing has no wire for qubit {}", qubit));
  return *it->second.back();
}

Wire& DrawPicture::class_wire() {
  const auto it = class_wires.find(0);
  if (it == class_wires.end() || it->second.empty()) throw std::out_of_range("the drawing has no classical wire");
  return *it->second.back();
}

// An empty range gives -1, a column at which pad_to adds nothing.
int DrawPicture::getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last) {
  int len = -1;
  for (auto it = first; it != last; ++it) len = std::max(len, it->second.back()->get_wire_len());
  return len;
}

// Includes the wires between lo and hi even if the operation does not use them, so that a
// connecting line crosses them in a column that is still free.
int DrawPicture::span_column(size_t lo, size_t hi) {
  return getMaxQuWireLength(quantum_wires.lower_bound(lo), quantum_wires.upper_bound(hi));
}

// Expects qubits in ascending order, so that front() is the topmost wire and back() the lowest. A
// lone qubit gets no connector, and one in the middle gets both.
void DrawPicture::set_connect_direction(const size_t& qubit, const std::vector<size_t>& qubits, DrawBox& box) {
  if (qubits.size() == 1) return;
  if (qubit == qubits.front()) {
    box.set_bot_connected();
  } else if (qubit != qubits.back()) {
    box.set_bot_connected();
    box.set_top_connected();
  } else {
    box.set_top_connected();
  }
}

// Covers the wires from first up to but not including last. Callers pass the wire after one member
// and the next member itself: for members 0 and 3 the line goes on wires 1 and 2, and for
// neighbours the range is empty.
void DrawPicture::append_line_boxes(size_t first, size_t last, int column, DrawBox& box) {
  if (first >= last || quantum_wires.empty()) return;
  for (auto it = quantum_wires.lower_bound(first); it != quantum_wires.end() && it->first < last; ++it)
    it->second.back()->append(box, column);
}

void DrawPicture::append_ctrl_line(size_t first, size_t last, int column) {
  ControlLine line;
  append_line_boxes(first, last, column, line);
}

void DrawPicture::append_barrier_line(size_t first, size_t last, int column) {
  BarrierBridgeLine line;
  append_line_boxes(first, last, column, line);
}

// Called only when param_show is set, so the renamed texts, the parameters and ".dag" appear only
// then. With precision 2, an angle of 1.5708 turns "RX" into "RX(1.57)".
void DrawPicture::append_gate_param(std::string& text, QProgOperation& node) {
  const QGate& gate = std::get<QGate>(node);
  const std::vector<double> params = gate.parameters();
  if (text == "CPHASE") text = "CR";
  if (text == "OracularGate") text = "Unitary";
  const int precision = TarvexOptions::cout_options["precision"];
  if (!params.empty()) {
    text += "(";
    for (size_t i = 0; i < params.size(); ++i) {
      if (i) text += ", ";
      text += fmt::format("{:.{}f}", params[i], precision);
    }
    text += ")";
  }
  if (gate.is_dagger()) text += ".dag";
}

// ------------------------------------------------------------------ placements

void DrawPicture::append_controlled(const std::string& text, size_t target, std::vector<size_t> qubits) {
  std::sort(qubits.begin(), qubits.end());
  // Called for the check alone: a missing wire throws here, before half of the gate has been
  // drawn.
  for (size_t q : qubits) wire_of(q);
  const int c = span_column(qubits.front(), qubits.back());
  BoxOnQuWire box(text);
  // Dots and lines go under the middle of the box, the same column that its connectors use. "H" is
  // 3 wide, so a box at column 10 has its controls at column 11.
  const int mid = c + box.get_len() / 2;
  for (size_t i = 0; i < qubits.size(); ++i) {
    const size_t q = qubits[i];
    if (q == target) {
      set_connect_direction(q, qubits, box);
      wire_of(q).append(box, c);
    } else {
      ControlQuBit dot;
      set_connect_direction(q, qubits, dot);
      // A dot ends further left than the box, which leaves the wires uneven until updateTextPicLen
      // levels them at the end of the layer.
      wire_of(q).append(dot, mid);
    }
    if (i > 0) append_ctrl_line(qubits[i - 1] + 1, q, mid);
  }
}

void DrawPicture::append_single_gate(std::string text, std::vector<size_t>& targets, std::vector<size_t>& controls) {
  if (targets.empty()) throw std::invalid_argument(fmt::format("cannot draw {} without a target", text));
  if (text == "BARRIER") {
    std::vector<size_t> q{targets[0]};
    q.insert(q.end(), controls.begin(), controls.end());
    append_barrier_gate(text, q, controls);
    return;
  }
  // The target is passed separately as well, since append_controlled sorts the list and the
  // position of the target is lost.
  std::vector<size_t> q{targets[0]};
  q.insert(q.end(), controls.begin(), controls.end());
  append_controlled(text, targets[0], q);
}

void DrawPicture::append_ctrl_gate(std::string text, size_t target, std::vector<size_t>& ctrl_qubits,
                                   std::vector<size_t>& controls) {
  // Both kinds of control end up as dots on one line. Only target carries the box.
  std::vector<size_t> q{target};
  q.insert(q.end(), ctrl_qubits.begin(), ctrl_qubits.end());
  q.insert(q.end(), controls.begin(), controls.end());
  append_controlled(text, target, q);
}

void DrawPicture::append_swap_gate(std::string /*text*/, std::vector<size_t>& targets, std::vector<size_t>& controls) {
  if (targets.empty()) throw std::invalid_argument("cannot draw a swap without targets");
  const size_t a = targets.front();
  const size_t b = targets.back();
  std::vector<size_t> q{a, b};
  q.insert(q.end(), controls.begin(), controls.end());
  std::sort(q.begin(), q.end());
  for (size_t x : q) wire_of(x);
  // There is no box here, so crosses, dots and lines all share column c, with no shift to a
  // middle.
  const int c = span_column(q.front(), q.back());
  bool first_end = true;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] == a || q[i] == b) {
      // The flag follows the sorted wires, so the upper cross is the SwapFrom whichever target
      // came first in the gate.
      if (first_end) {
        SwapFrom end;
        set_connect_direction(q[i], q, end);
        wire_of(q[i]).append(end, c);
      } else {
        SwapTo end;
        set_connect_direction(q[i], q, end);
        wire_of(q[i]).append(end, c);
      }
      first_end = false;
    } else {
      ControlQuBit dot;
      set_connect_direction(q[i], q, dot);
      wire_of(q[i]).append(dot, c);
    }
    if (i > 0) append_ctrl_line(q[i - 1] + 1, q[i], c);
  }
}

void DrawPicture::append_barrier_gate(std::string text, std::vector<size_t>& qubits, std::vector<size_t>& /*controls*/) {
  if (qubits.empty()) return;
  std::vector<size_t> q = sorted(qubits);
  for (size_t x : q) wire_of(x);
  const int c = span_column(q.front(), q.back());
  // The mark stands where the middle of a box with this text would be, although no box is drawn.
  // "BARRIER" would give a box 9 wide, so the marks go to c + 4.
  const int mid = c + BoxOnQuWire(text).get_len() / 2;
  for (size_t i = 0; i < q.size(); ++i) {
    BarrierLine mark;
    mark.get_mid_str() = "!";
    set_connect_direction(q[i], q, mark);
    wire_of(q[i]).append(mark, mid);
    // Wires between two members are not part of the barrier but must carry its line, or the merge
    // would leave a gap there.
    if (i > 0) append_barrier_line(q[i - 1] + 1, q[i], mid);
  }
}

void DrawPicture::append_frame(const std::string& text, const std::vector<size_t>& qubits, bool oracle,
                               int column, bool top_connected, bool bot_connected) {
  if (qubits.empty()) throw std::invalid_argument(fmt::format("cannot draw {} over no qubits", text));
  // All wires are checked first, so an unknown qubit throws before any part has been appended.
  for (size_t q : qubits) wire_of(q);
  const auto [lo_it, hi_it] = std::minmax_element(qubits.begin(), qubits.end());
  std::vector<size_t> wires;
  // Takes in every wire between the lowest and the highest qubit, used or not, so the frame has no
  // gaps.
  for (auto it = quantum_wires.lower_bound(*lo_it); it != quantum_wires.upper_bound(*hi_it); ++it)
    wires.push_back(it->first);
  if (wires.size() == 1) {
    // A frame needs two edges; one wire takes the plain box.
    std::vector<size_t> q{wires[0]};
    append_controlled(text, wires[0], q);
    return;
  }
  // A negative column asks for the first free one over the frame's own wires.
  // append_controlled_frame passes its own, which also allows for the controls outside.
  const int c = column >= 0 ? column : span_column(wires.front(), wires.back());
  // With 3 wires this is the middle one and the name stands on it. With 4 wires it is the third,
  // and the name goes to its top row, halfway down the frame.
  const size_t m = wires[wires.size() / 2];
  const bool odd = wires.size() % 2 == 1;
  for (size_t i = 0; i < wires.size(); ++i) {
    const size_t r = wires[i];
    const auto pos = std::find(qubits.begin(), qubits.end(), r);
    const bool in_list = pos != qubits.end();
    // The label is the position in qubits, not the wire number. For qubits {2, 0} wire 0 shows 1,
    // wire 2 shows 0, and wire 1 between them stays blank.
    const std::string label = in_list ? fmt::format("{}", pos - qubits.begin()) : " ";
    const char* l = label.c_str();
    std::unique_ptr<FormattedBox> part;
    // The edges are tested before the middle, because with two wires the lower one is also m and
    // must still close the frame.
    if (i == 0) part = std::make_unique<BoxMoreTopWire>(text, l);
    else if (i + 1 == wires.size() && wires.size() == 2 && !oracle) part = std::make_unique<BoxMoreBotWire>(text, l);
    else if (i + 1 == wires.size()) part = std::make_unique<BoxMoreOraBotWire>(text, l);
    else if (r == m && odd) part = std::make_unique<BoxMoreMidWire>(text, oracle ? l : " ");
    else if (r == m) part = std::make_unique<BoxMoreMidTWire>(text, oracle ? l : " ");
    else part = std::make_unique<BoxMoreMidBWire>(text, l);
    // Frame parts take no connectors of their own; a control line meets the outer edge.
    if (i == 0 && top_connected) part->set_str_at_column(part->get_top_str(), part->get_len() / 2, "┴");
    // The edge rows consist of box-drawing characters only, as set_str_at_column needs. In the
    // merge "┬" over the "│" of a control line stays "┬", and "│" over "┴" stays "┴".
    if (i + 1 == wires.size() && bot_connected)
      part->set_str_at_column(part->get_bot_str(), part->get_len() / 2, "┬");
    wire_of(r).append(*part, c);
  }
}

void DrawPicture::append_controlled_frame(const std::string& text, std::vector<size_t>& targets,
                                          std::vector<size_t>& controls) {
  const auto [lo, hi] = std::minmax_element(targets.begin(), targets.end());
  const size_t first = *lo;
  const size_t last = *hi;
  // A control between the targets has no wire of its own outside the frame: frame it too.
  if (std::any_of(controls.begin(), controls.end(), [&](size_t c) { return c >= first && c <= last; })) {
    append_multi_qubit(text, targets, controls);
    return;
  }
  std::vector<size_t> all(targets);
  all.insert(all.end(), controls.begin(), controls.end());
  std::sort(all.begin(), all.end());
  for (size_t q : all) wire_of(q);
  // Measured over targets and controls together. The frame's own span could give a smaller column,
  // and the control line would then miss the middle of the frame.
  const int c = span_column(all.front(), all.back());
  // A connector is set only on a side that has a control beyond it. With targets 2 and 3 and a
  // control on 0, the top edge is connected, wire 0 gets the dot and wire 1 the line.
  append_frame(text, targets, false, c, all.front() < first, all.back() > last);
  // The label does not affect the width, so any part with this text gives the right middle.
  const int mid = c + BoxMoreTopWire(text, " ").get_len() / 2;
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t q = all[i];
    if (q < first || q > last) {
      ControlQuBit dot;
      set_connect_direction(q, all, dot);
      wire_of(q).append(dot, mid);
    }
    // The line joins consecutive members except inside the frame.
    if (i > 0 && !(all[i - 1] >= first && q <= last)) append_ctrl_line(all[i - 1] + 1, q, mid);
  }
}

// Passing false lets a two-wire frame use the bottom part that carries the name, as there is no
// wire in the middle to hold it.
void DrawPicture::append_double_gate(std::string text, std::vector<size_t>& qubits) { append_frame(text, qubits, false); }

void DrawPicture::append_oracle_gate(std::string text, std::vector<size_t>& qubits) { append_frame(text, qubits, true); }

void DrawPicture::append_multi_qubit(const std::string& text, std::vector<size_t>& qubits, std::vector<size_t>& controls) {
  // Controls come after the targets and are drawn as members of the frame: with two targets the
  // first control is labelled 2.
  std::vector<size_t> all(qubits);
  all.insert(all.end(), controls.begin(), controls.end());
  if (all.size() == 2) append_double_gate(text, all);
  else append_oracle_gate(text, all);
}

void DrawPicture::appendMeasure(const QMeasure& measure) {
  const size_t q = measure.get_qubit();
  const size_t k = measure.get_cbit();
  // Throws for an unknown qubit, so the find calls below can rely on the wire being there.
  Wire& wire = wire_of(q);
  // The double line crosses every lower wire on its way down, so all of them count towards the
  // free column, not just the measured one.
  const int c = getMaxQuWireLength(quantum_wires.find(q), quantum_wires.end());
  MeasureFrom from;
  const int d = wire.append(from, c);
  MeasureTo to(k);
  // The mark on the classical wire stands at d - 2, the column that the line uses on the lower
  // wires too. Labels for bits below 100 are two wide and end at d, so nothing is widened. A
  // four-digit label ends at d + 2, and the wire grows to d + 1.
  const int label_end = class_wire().append(to, d - 2);
  // The next mark stands two columns into whatever follows on this wire; a label wider
  // than that room widens the measurement's column, so a blank still parts the labels.
  if (label_end - 1 > wire.get_wire_len()) wire.update_wire_len(label_end - 1);
  MeasureLine line("╫");
  // Starts below the measured wire, which already has its box.
  for (auto it = std::next(quantum_wires.find(q)); it != quantum_wires.end(); ++it) it->second.back()->append(line, d - 2);
}

// ------------------------------------------------------------------ separators, wrapping

void DrawPicture::append_separator(DrawBox& box) {
  if (quantum_wires.empty()) return;
  // One common column for all qubit wires: append pads the shorter ones, so the separator stands
  // upright. The classical wire gets none.
  const int c = getMaxQuWireLength(quantum_wires.begin(), quantum_wires.end());
  for (auto& [q, segments] : quantum_wires) segments.back()->append(box, c);
}

void DrawPicture::append_layer_line() {
  LayerLine line;
  append_separator(line);
}

void DrawPicture::append_wrap_line() {
  WrapLine line;
  append_separator(line);
}

void DrawPicture::append_time_sequence_line() {
  if (quantum_wires.empty()) return;
  const int c = getMaxQuWireLength(quantum_wires.begin(), quantum_wires.end());
  TimeSequenceLine line;
  // The topmost wire carries the number, and the wires below get ":" in the same starting column.
  line.set_time(time_value);
  auto it = quantum_wires.begin();
  it->second.back()->append(line, c);
  line.get_top_str() = ":";
  line.get_mid_str() = ":";
  line.get_bot_str() = ":";
  // set_time made the box as wide as the number. The reused box is now one column, and its length
  // must say so or the wires would be counted too long.
  line.m_len = 1;
  for (++it; it != quantum_wires.end(); ++it) it->second.back()->append(line, c);
}

void DrawPicture::push_segment(WireMap& wires, bool quantum) {
  for (auto& [key, segments] : wires) {
    std::shared_ptr<Wire> wire;
    if (quantum) wire = std::make_shared<QuantumWire>();
    else wire = std::make_shared<ClassWire>();
    // The first 9 bytes are the label without its closing line character, for example "q_0:  |0>".
    // They are plain ASCII, so the cut splits no character and bytes equal columns.
    const std::string label = segments.front()->get_mid_line().substr(0, 9);
    wire->set_name(label, static_cast<int>(label.size()));
    segments.push_back(wire);
  }
}

void DrawPicture::auto_wrap() {
  // A line_width of 0 switches wrapping off.
  if (line_width == 0 || quantum_wires.empty()) return;
  const int len = quantum_wires.begin()->second.back()->get_wire_len();
  if (len <= static_cast<long long>(line_width)) return;
  // The wrap mark must go on before the new segments are pushed, since everything is appended to
  // the last segment. Both maps then grow by one, which keeps their segment counts equal for
  // mergeLine and present.
  append_wrap_line();
  push_segment(quantum_wires, true);
  push_segment(class_wires, false);
}

void DrawPicture::updateTextPicLen() {
  const int w = getMaxQuWireLength(quantum_wires.begin(), quantum_wires.end());
  // The classical wire is left out here. It catches up when the next measurement pads it to its
  // column.
  for (auto& [q, segments] : quantum_wires) segments.back()->update_wire_len(w);
  text_len = w;
}

// ------------------------------------------------------------------ merging, output

void DrawPicture::merge(const std::string& upper, std::string& lower) {
  // Works on characters, not bytes, so that position i means the same column in both rows even
  // where they mix blanks with three-byte characters.
  const std::vector<std::string> u = split_chars(upper);
  const std::vector<std::string> l = split_chars(lower);
  std::string out;
  size_t i = 0;
  for (; i < u.size(); ++i) {
    if (i >= l.size()) {
      // The upper row is longer, so its tail is kept as it is. The loop after this one does the
      // same for a longer lower row.
      for (size_t j = i; j < u.size(); ++j) out += u[j];
      lower = out;
      return;
    }
    out += merged_char(u[i], l[i]);
  }
  for (size_t j = i; j < l.size(); ++j) out += l[j];
  lower = out;
}

void DrawPicture::mergeLine() {
  if (quantum_wires.empty()) return;
  const size_t segments = quantum_wires.begin()->second.size();
  for (size_t i = 0; i < segments; ++i) {
    // Goes down the segment wire by wire, pressing each bottom row into the top row below it. The
    // last wire, the classical one, is never marked as merged and so still prints its bottom row
    // with the bit numbers.
    Wire* prev = quantum_wires.begin()->second[i].get();
    auto step = [&](const std::vector<std::shared_ptr<Wire>>& wire) {
      Wire* cur = wire.at(i).get();
      merge(prev->get_bot_line(), cur->get_top_line());
      // A merged wire no longer prints its bottom row. This may run only once per picture: a
      // second pass would press "└" onto a finished "├", a pair without a junction, and give "@".
      prev->set_merged(true);
      prev = cur;
    };
    for (auto it = std::next(quantum_wires.begin()); it != quantum_wires.end(); ++it) step(it->second);
    for (auto& [k, wire] : class_wires) step(wire);
  }
}

// Expects mergeLine to have run. Prints segment by segment, each with all qubit wires, the
// classical wire and a blank line after it.
std::string DrawPicture::present(const std::string& file) {
  std::string out = "\n";
  const size_t segments = quantum_wires.empty() ? 0 : quantum_wires.begin()->second.size();
  for (size_t i = 0; i < segments; ++i) {
    for (auto& [q, wire] : quantum_wires) out += wire.at(i)->draw();
    for (auto& [k, wire] : class_wires) out += wire.at(i)->draw();
    out += "\n";
  }
  if (!file.empty()) WriteQCircuitTextFile::get_instance(file).write(out);
  return out;
}

// ------------------------------------------------------------------ small members

bool DrawPicture::has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& spans) {
  // Both ends of a span count as covered. Only single qubits are tested, so an operation that
  // reaches around a span without a qubit in it does not overlap.
  for (size_t q : qubits)
    for (const auto& s : spans)
      if (s.size() >= 2 && s[0] <= q && q <= s[1]) return true;
  return false;
}

// Sorts both arguments in place, as std::set_difference needs, so the caller's order is lost.
// Repeats count singly: {3, 1, 1} without {1} leaves {1, 3}.
std::vector<size_t> DrawPicture::get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<size_t> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

bool DrawPicture::is_qubit_in_vec(size_t qubit, const std::vector<size_t>& qubits) { return contains(qubits, qubit); }

// ------------------------------------------------------------------ stream output

namespace {

std::string finish(DrawPicture& picture, bool param_show, std::vector<size_t> qubits, std::vector<size_t> cbits) {
  picture.set_param_show(param_show);
  // init throws when there is no qubit at all, so an empty circuit is drawn as one bare wire for
  // qubit 0.
  if (qubits.empty()) qubits = {0};
  // The wires must exist before the layers are drawn, and drawing ends with the merge that present
  // depends on.
  picture.init(qubits, cbits);
  picture.draw_by_layer();
  return picture.present("");
}

}  // namespace

std::string draw_circuit_text(const QCircuit& circuit, unsigned int line_width, bool param_show) {
  QCircuit flat;
  for (const auto& gate : circuit.gate_operations(false)) flat.append_gate(gate);
  DrawPicture picture(flat, {{"all", 1}}, line_width);
  // Control qubits are added so that each dot finds its wire. Repeats are fine, as init skips a
  // qubit that already has one.
  std::vector<size_t> qubits = circuit.qubits();
  const std::vector<size_t> controls = circuit.control_qubits();
  qubits.insert(qubits.end(), controls.begin(), controls.end());
  // The second list only fills the parameter for classical bits, which init ignores.
  return finish(picture, param_show, qubits, qubits);
}

std::string draw_prog_text(const QProg& prog, unsigned int line_width, bool param_show) {
  DrawPicture picture(prog.flatten(), {{"all", 1}}, line_width);
  // The wires come from the program as given, while the layers come from its flattened form.
  return finish(picture, param_show, prog.qubits(), prog.cbits());
}

std::ostream& operator<<(std::ostream& out, const QCircuit& circuit) {
  // Options are read at each output, so a change applies from the next drawing on.
  auto& options = TarvexOptions::cout_options;
  const int param_show = options["param_show"];
  const int line_width = options["linewidth"];
  return out << draw_circuit_text(circuit, static_cast<unsigned int>(line_width), param_show != 0);
}

std::ostream& operator<<(std::ostream& out, const QProg& prog) {
  auto& options = TarvexOptions::cout_options;
  const int param_show = options["param_show"];
  const int line_width = options["linewidth"];
  return out << draw_prog_text(prog, static_cast<unsigned int>(line_width), param_show != 0);
}

}  // namespace Tarvex3
