// Text drawing: boxes, wire segments, layering, placement, wrapping, merging, output
// and the stream operators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <climits>
#include <random>
#include <sstream>

#include "Core/Core.h"
#include "Visualization/DrawText.h"

using namespace Tarvex3;
using V = std::vector<size_t>;

namespace {

// Width in columns of a UTF-8 row (box-drawing characters are one column each).
int columns(const std::string& row) {
  // Bytes of the form 10xxxxxx continue a character, so counting the other bytes counts
  // characters. "─" is three bytes long but adds one to the result.
  int n = 0;
  for (unsigned char c : row)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Rows of a drawing without its leading line end: row 2k + 1 is the middle row of the
// k-th wire, row 2k + 2 the text row below it.
std::vector<std::string> lines_of(const std::string& text) {
  // One leading line end is dropped, so that index 0 is the top row of the first wire. getline
  // adds no empty row after a final line end, but an empty line inside the text stays as a row,
  // which the wrapping test counts on.
  std::vector<std::string> out;
  std::stringstream ss(text.substr(text.empty() || text[0] != '\n' ? 0 : 1));
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// A picture of `circuit` with wires for `qubits`, drawn but not wrapped.
std::string draw(const QCircuit& circuit, V qubits, unsigned width = 0, bool param_show = false) {
  // The order matters: the picture is built with its width, init creates the wires, and then the
  // layers are drawn onto them. The same numbers are passed for qubits and classical bits, so
  // tests that call this helper look at the quantum rows.
  DrawPicture p(circuit, {{"all", 1}}, width);
  p.set_param_show(param_show);
  p.init(qubits, qubits);
  p.draw_by_layer();
  return p.present("");
}

// Copies the process-wide print options when it is created and puts them back when it goes out of
// scope, also when an ASSERT leaves the test early. A test that changes precision or param_show
// needs one, or its values leak into later tests.
struct OptionsGuard {
  std::unordered_map<std::string, int> saved = TarvexOptions::cout_options;
  ~OptionsGuard() { TarvexOptions::cout_options = saved; }
};

}  // namespace

// ------------------------------------------------------------------ boxes and wires

TEST(DrawBoxes, GateFrameAndConnectors) {
  // The box is the text plus one border column on each side, here 8 + 2 = 10. Connectors sit in
  // column length / 2 counted from 0, so column 5 carries the "┴" and the "┬".
  BoxOnQuWire box("RX(1.57)");
  EXPECT_EQ(box.get_len(), 10);
  EXPECT_EQ(box.get_top_str(), "┌────────┐");
  EXPECT_EQ(box.get_mid_str(), "┤RX(1.57)├");
  EXPECT_EQ(box.get_bot_str(), "└────────┘");
  box.set_top_connected();
  EXPECT_EQ(box.get_top_str(), "┌────┴───┐");
  box.set_bot_connected();
  EXPECT_EQ(box.get_bot_str(), "└────┬───┘");
  std::string row = "───";
  // The row has columns 0 to 2, so column 3 is one past the end and is refused instead of
  // extending the row.
  EXPECT_THROW(box.set_str_at_column(row, 3, "┴"), std::out_of_range);
  EXPECT_EQ(box.set_str_at_column(row, 5, ""), 0);
}

// The opening part has no lower edge and the closing part no upper edge, so stacked they form one
// two-wire frame. The name stands in the row between the wires, while the wire rows hold the
// position labels. The width is the name plus two blanks and a border on both sides: 2 + 4 + 2 = 8
// for "CZ".
TEST(DrawBoxes, FrameParts) {
  BoxMoreTopWire top("CZ", "0");
  BoxMoreBotWire bot("CZ", "1");
  EXPECT_EQ(top.get_len(), 8);
  EXPECT_EQ(top.get_top_str() + "\n" + top.get_mid_str() + "\n" + top.get_bot_str(), "┌──────┐\n┤0     ├\n│      │");
  EXPECT_EQ(bot.get_top_str() + "\n" + bot.get_mid_str() + "\n" + bot.get_bot_str(), "│  CZ  │\n┤1     ├\n└──────┘");
  BoxMoreMidWire mid("ABC", " ");
  EXPECT_EQ(mid.get_len(), 9);
  EXPECT_EQ(mid.get_mid_str(), "┤  ABC  ├");
  BoxMoreMidBWire wide("AB", "10");  // a two-digit label widens the row by one column
  EXPECT_EQ(columns(wide.get_mid_str()), wide.get_len() + 1);
}

// The end mark of a measurement is at least two columns wide, with short bit numbers aligned to
// the right, so 3 becomes " 3".
TEST(DrawBoxes, MeasureEndsAndTimeMark) {
  EXPECT_EQ(MeasureTo(3).get_bot_str(), " 3");
  EXPECT_EQ(MeasureTo(12).get_bot_str(), "12");
  EXPECT_EQ(MeasureTo(12).get_top_str(), "");
  EXPECT_EQ(MeasureTo(12).get_len(), 2);
  // A longer label widens the mark's box, so that what follows is padded from its end.
  MeasureTo wide(12345);
  EXPECT_EQ(wide.get_len(), 5);
  EXPECT_EQ(wide.get_mid_str(), "╩════");
  EXPECT_EQ(wide.get_bot_str(), "12345");
  // The time mark is as wide as its number: 120 takes three columns, and the two lower rows are
  // filled up to that width with "──" and blanks.
  TimeSequenceLine t;
  t.set_time(120);
  EXPECT_EQ(t.get_len(), 3);
  EXPECT_EQ(t.get_top_str(), "120");
  EXPECT_EQ(t.get_mid_str(), ":──");
  EXPECT_EQ(t.get_bot_str(), ":  ");
  TimeSequenceLine one;
  one.set_time(7);
  EXPECT_EQ(one.get_len(), 1);
  EXPECT_EQ(one.get_mid_str(), ":");
}

// The wire starts with 5 columns. Asking for column 8 pads the middle row with three "─" and the
// top row with blanks, then places the 3-column box, so the wire ends at 8 + 3 = 11.
TEST(DrawWires, AppendPadsUpToTheColumnAndReturnsTheRequestedEnd) {
  QuantumWire w;
  w.set_name("abcde", 5);
  BoxOnQuWire h("H");
  EXPECT_EQ(w.append(h, 8), 11);
  EXPECT_EQ(w.get_mid_line(), "abcde───┤H├");
  EXPECT_EQ(w.get_top_line(), "        ┌─┐");
  EXPECT_EQ(w.get_wire_len(), 11);
  // The return value is the requested column plus the box length, 2 + 3 = 5, not the real end of
  // the wire. The box was added after column 11, so the length is 14. Code that needs the real end
  // must read get_wire_len.
  EXPECT_EQ(w.append(h, 2), 5);  // already past the column: the box goes at the end
  EXPECT_EQ(w.get_wire_len(), 14);
  w.update_wire_len(16);
  EXPECT_EQ(columns(w.get_mid_line()), 16);
  EXPECT_EQ(lines_of(w.draw()).size(), 3u);
  // A merged wire shares one text row with its neighbour and therefore prints two rows instead of
  // three.
  w.set_merged(true);
  EXPECT_EQ(lines_of(w.draw()).size(), 2u);
}

// ------------------------------------------------------------------ merging

TEST(DrawMerge, RulesTable) {
  // Characters are combined column by column. A blank gives way to a line character, crossing or
  // touching lines become a junction ("─" over "┌" gives "┬"), and a pair without a rule becomes
  // "@". The longer row keeps its tail, so "ab" over "wxyz" gives "@@yz". Order matters for "!":
  // it survives over another "!", but yields to a blank or a "─" on either side.
  struct Case {
    const char* upper;
    const char* lower;
    const char* merged;
  } cases[] = {
      {"└─┘", "┌─┐", "├─┤"},     {"  │  ", "┌─┴─┐", "┌─┴─┐"}, {"│", "─", "@"},       {"!", " ", " "},
      {" ", "!", " "},           {"!", "!", "!"},           {"!", "─", "─"},       {"─", "!", "─"},
      {"abc", "", "abc"},        {"", "xy", "xy"},          {"ab", "  cd", "abcd"}, {"ab", "wxyz", "@@yz"},
      {"╥", "║", "╥"},           {"─┘", "┌┐", "┬┤"},        {":", "─", "@"},       {">", ">", ">"},
  };
  for (const auto& c : cases) {
    // merge writes its result into the second argument, so the row is copied out of the table
    // first.
    std::string lower = c.lower;
    DrawPicture::merge(c.upper, lower);
    EXPECT_EQ(lower, c.merged) << c.upper << " over " << c.lower;
  }
}

// ------------------------------------------------------------------ layering

TEST(DrawLayers, AgainLayerSplitsBySpans) {
  // Order decides the first two cases. H(1) after CNOT(0, 2) lies under the control line and needs
  // a new layer, while H(1) before it can share the layer because the CNOT is then placed further
  // right. In the third case Z(0) waits for X(0), which uses the same qubit.
  struct Case {
    std::vector<QGate> gates;
    std::vector<size_t> layer_sizes;
  } cases[] = {
      {{CNOT(0, 2), H(1)}, {1, 1}},
      {{H(1), CNOT(0, 2)}, {2}},
      {{X(0), Y(1), Z(0)}, {2, 1}},
      {{H(0), H(1), H(2)}, {3}},
  };
  for (const auto& c : cases) {
    QCircuit circuit;
    for (const auto& g : c.gates) circuit.append_gate(g);
    // The layers can be read without init or any drawing, so no wires are needed here.
    DrawPicture p(circuit, {{"all", 1}}, 0);
    std::vector<size_t> sizes;
    for (const auto& layer : p.get_layers()) sizes.push_back(layer.size());
    EXPECT_EQ(sizes, c.layer_sizes);
  }
}

namespace {

// Wraps the body in a branch node with a single condition bit and returns it as a program, so it
// can be inserted like other operations. The body is taken by value and moved into the node.
QProg branch_on(size_t bit, std::vector<QProgNode> body) {
  auto node = std::make_shared<QIFNode>();
  node->cbits = {bit};
  node->nodes = std::move(body);
  return QProg::from_qprog_qifnode(node);
}

// The loop counterpart of branch_on: the same single condition bit and body, held by a while node.
QProg loop_on(size_t bit, std::vector<QProgNode> body) {
  auto node = std::make_shared<QWhileNode>();
  node->cbits = {bit};
  node->nodes = std::move(body);
  return QProg::from_qprog_qwhilenode(node);
}

}  // namespace

// The cases cover three reasons for a new layer: a qubit already in use, a classical bit written
// and read by different operations, and a vertical line crossing a wire. A measurement of qubit 0
// draws a line down across qubit 2, so H(2) has to wait, whereas X(0) lies above a measurement of
// qubit 1 and can share its layer.
TEST(DrawLayers, ProgramsAreLayeredByQubitsBitsAndSpans) {
  const QMeasure m0(Qubit(0), CBit(0)), m1(Qubit(1), CBit(0)), m2(Qubit(2), CBit(0));
  struct Case {
    const char* what;
    std::vector<QProgOperation> ops;
    std::vector<size_t> layer_sizes;
  } cases[] = {
      {"a qubit inside an earlier span", {CNOT(0, 2), H(1)}, {1, 1}},
      {"a span around an earlier gate", {H(1), CNOT(0, 2)}, {2}},
      {"a measurement's line reaches the last wire", {m0, H(2)}, {1, 1}},
      {"above a measurement is free", {m1, X(0)}, {2}},
      {"a branch after the write of its bit", {m0, branch_on(0, {X(2)})}, {1, 1}},
      {"a write after the read of its bit", {branch_on(0, {X(0)}), m2}, {1, 1}},
      {"a write inside a loop counts", {loop_on(1, {QMeasure(Qubit(1), CBit(0))}), branch_on(0, {X(0)})}, {1, 1}},
      {"unrelated bits and qubits share a layer", {branch_on(1, {X(0)}), QMeasure(Qubit(2), CBit(0))}, {2}},
      {"noise is not drawn", {Karus({0}, {{1, 0, 0, 1}}), H(0)}, {1}},
  };
  for (const auto& c : cases) {
    QProg prog;
    // The operations are held in a variant, so visit hands insert the concrete node. Inserting at
    // the current size appends, which keeps the order of the table.
    for (const auto& op : c.ops) std::visit([&](const auto& node) { prog.insert(prog.operation_list().size(), node); }, op);
    DrawPicture p(prog, {{"all", 1}}, 0);
    std::vector<size_t> sizes;
    for (const auto& layer : p.get_layers()) sizes.push_back(layer.size());
    EXPECT_EQ(sizes, c.layer_sizes) << c.what;
  }
}

namespace {

// Where one operation drew: the wires from the first to the last that it inked and the
// columns from its first ink to its last. Padding (blank, filler, blank) is no ink.
struct Ink {
  // Both ranges include their ends, so a one-column mark on one wire has equal first and last
  // values. Wires are numbered by their position in the picture, not by qubit number.
  size_t first_wire, last_wire;
  int first_col, last_col;
};

// Splits a row into UTF-8 characters, so that index i of the result is column i. Each piece is a
// lead byte with the continuation bytes behind it. Indexing the string itself would land inside a
// box-drawing character.
std::vector<std::string> chars_of(const std::string& row) {
  std::vector<std::string> out;
  for (size_t i = 0; i < row.size();) {
    size_t n = 1;
    while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

// Draws `prog` as the stream does, one operation at a time, and returns where each
// operation of each layer drew.
std::vector<std::vector<Ink>> ink_by_layer(const QProg& prog) {
  DrawPicture p(prog.flatten(), {{"all", 1}}, 0);
  V qubits = prog.qubits(), cbits = prog.cbits();
  // A program without qubits still gets the wire of qubit 0, as in the empty drawings tested
  // below.
  if (qubits.empty()) qubits = {0};
  p.init(qubits, cbits);
  DrawByLayer handler(&p);
  std::vector<std::vector<Ink>> out;
  for (auto layer : p.get_layers()) {
    out.emplace_back();
    for (auto& node : layer) {
      // Lengths of the wires just before one operation draws. Whatever lies beyond them afterwards
      // belongs to that operation. This relies on width 0: a wrap would start a new last segment
      // and the saved lengths would no longer fit.
      std::vector<int> before;
      for (const auto& [q, wire] : p.get_quantum_wires()) before.push_back(wire.back()->get_wire_len());
      handler.handle_node(static_cast<int>(node.index()), node);
      // The start values are an empty range: the first column with ink replaces all four through
      // min and max. If last_col is still -1 at the end, the operation drew nothing.
      Ink ink{SIZE_MAX, 0, INT_MAX, -1};
      size_t w = 0;
      for (const auto& [q, wire] : p.get_quantum_wires()) {
        Wire& seg = *wire.back();
        const auto top = chars_of(seg.get_top_line()), mid = chars_of(seg.get_mid_line()),
                   bot = chars_of(seg.get_bot_line());
        // Only the new columns are read. at() throws if one of the three rows is shorter than the
        // wire length, so the loop also checks that the rows of a wire stay equally long.
        for (int col = before[w]; col < seg.get_wire_len(); ++col) {
          // A column that is blank, "─", blank is plain wire used to reach the box's position.
          // Counting it as ink would report overlaps between operations that merely share a
          // stretch of wire.
          if (top.at(col) == " " && mid.at(col) == "─" && bot.at(col) == " ") continue;
          ink = {std::min(ink.first_wire, w), std::max(ink.last_wire, w), std::min(ink.first_col, col),
                 std::max(ink.last_col, col)};
        }
        ++w;
      }
      if (ink.last_col >= 0) out.back().push_back(ink);
    }
    // These steps close a layer after its last operation has been measured. The lengths are read
    // afresh before the next operation, so columns added here are not charged to an operation.
    p.updateTextPicLen();
    p.append_layer_line();
  }
  return out;
}

// Random programs of gates, controlled gates, barriers, measurements, branches and loops.
QProg random_program(std::mt19937& rng) {
  // At least three qubits are needed, because the gate generator below asks for three different
  // ones even when the chosen gate uses fewer.
  const size_t n = std::uniform_int_distribution<size_t>(3, 7)(rng);
  // Shuffles the qubit numbers and keeps the first k, which makes the picks distinct. k must not
  // exceed n.
  auto pick = [&](size_t k) {
    V all(n);
    for (size_t i = 0; i < n; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    return V(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
  };
  auto gate = [&]() -> QGate {
    const V q = pick(3);
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
      case 0: return H(q[0]);
      case 1: return RX(q[0], 0.5);
      case 2: return CNOT(q[0], q[1]);
      case 3: return CZ(q[0], q[1]);
      case 4: return RXX(q[0], q[1], 0.25);
      case 5: return std::uniform_int_distribution<int>(0, 1)(rng) ? SWAP(q[0], q[1]) : ISWAP(q[0], q[1]);
      case 6: return X(q[0]).control(V{q[1], q[2]});
      default: return QGate(GateType::BARRIER, V{q[0], q[1]}, V{}, {});
    }
  };
  auto measure = [&] {
    // Only bits 0 to 2 are used for writes, and the conditions below read the same three, so reads
    // and writes of one bit meet often and put pressure on the layering.
    return QMeasure(Qubit(pick(1)[0]), CBit(std::uniform_int_distribution<size_t>(0, 2)(rng)));
  };
  QProg prog;
  const int ops = std::uniform_int_distribution<int>(4, 20)(rng);
  for (int i = 0; i < ops; ++i) {
    // Of ten equally likely values, 0 to 5 give a gate, 6 and 7 a measurement, 8 a branch and 9 a
    // loop.
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    const size_t bit = std::uniform_int_distribution<size_t>(0, 2)(rng);
    if (kind < 6) prog.append_gate(gate());
    else if (kind < 8) prog.append_measure(measure());
    else if (kind == 8) prog.append_prog(branch_on(bit, {gate(), measure()}));
    else prog.append_prog(loop_on(bit, {gate()}));
  }
  return prog;
}

}  // namespace

TEST(DrawLayers, NoOperationDrawsOverAnother) {
  // The fixed seed repeats the same programs from run to run. Shuffles and distributions differ
  // between standard libraries, so a failing trial number may mean another program on another
  // platform. That is why the assertion prints the program.
  std::mt19937 rng(72);
  for (int trial = 0; trial < 400; ++trial) {
    const QProg prog = random_program(rng);
    const auto layers = ink_by_layer(prog);
    for (const auto& layer : layers)
      for (size_t a = 0; a < layer.size(); ++a)
        for (size_t b = a + 1; b < layer.size(); ++b) {
          const Ink& x = layer[a];
          const Ink& y = layer[b];
          // Two operations collide only if their wire ranges and their column ranges both
          // intersect. H(1) and CNOT(0, 2) in one layer share wire 1, so their columns must be
          // apart. The test uses the whole bounding box, so drawing into a gap inside another
          // operation's box fails too.
          const bool wires = x.first_wire <= y.last_wire && y.first_wire <= x.last_wire;
          const bool cols = x.first_col <= y.last_col && y.first_col <= x.last_col;
          ASSERT_FALSE(wires && cols) << "trial " << trial << ":\n" << prog.nuvrelir(2);
        }
  }
}

// ------------------------------------------------------------------ labels and golden drawings

TEST(DrawPicture, HThenCnotGolden) {
  // The label fills columns 0 to 9, H takes 10 to 12, and a blank column 13 ends the layer. The
  // CNOT box is six wide and starts at 14, so its connector and the control dot both stand at 14 +
  // 6 / 2 = 17.
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(0, 1));
  std::ostringstream out;
  out << c;
  const std::string expected =
      "\n"
      "          ┌─┐        \n"
      "q_0:  |0>─┤H├ ───*── \n"
      "          └─┘ ┌──┴─┐ \n"
      "q_1:  |0>──── ┤CNOT├ \n"
      "              └────┘ \n"
      " c :   / ═\n"
      "          \n"
      "\n";
  EXPECT_EQ(out.str(), expected);
}

// With no operations the stream falls back to a single q_0 wire and the classical line instead of
// printing nothing.
TEST(DrawPicture, EmptyCircuitAndProgramDrawQubitZero) {
  std::ostringstream a, b;
  a << QCircuit();
  b << QProg();
  const std::string expected = "\n          \nq_0:  |0>─\n          \n c :   / ═\n          \n\n";
  EXPECT_EQ(a.str(), expected);
  EXPECT_EQ(b.str(), expected);
}

// Labels are padded after the colon, so indices of up to three digits share a width of 10 and
// wires line up. Longer indices widen the label: 1000 gives 2 + 4 + 1 + 3 + 1 = 11 columns.
TEST(DrawPicture, LabelWidths) {
  struct Case {
    size_t qubit;
    std::string label;
    int width;
  } cases[] = {{0, "q_0:  |0>─", 10}, {12, "q_12: |0>─", 10}, {100, "q_100:|0>─", 10}, {1000, "q_1000:|0>─", 11},
               {10000, "q_10000:|0>─", 12}, {size_t(1) << 40, "q_1099511627776:|0>─", 20}};
  for (const auto& c : cases) {
    DrawPicture p(QProg(), {}, 0);
    V q{c.qubit};
    p.init(q, q);
    const auto& wire = *p.get_quantum_wires().at(c.qubit).front();
    EXPECT_EQ(const_cast<Wire&>(wire).get_mid_line(), c.label);
    EXPECT_EQ(wire.get_wire_len(), c.width);
  }
  DrawPicture p(QProg(), {}, 0);
  // The list is unsorted and names qubit 3 twice. Wires are keyed by qubit, so two remain and they
  // are in ascending order.
  V q{3, 1, 3};
  p.init(q, q);
  EXPECT_EQ(p.get_quantum_wires().size(), 2u);
  EXPECT_EQ(p.get_quantum_wires().begin()->first, 1u);
}

TEST(DrawPicture, PlacementsOfTwoQubitGates) {
  // CNOT with its control below the target, a control line crossing qubit 1.
  const auto cnot = lines_of(draw(QCircuit().append_gate(CNOT(2, 0)), {0, 1, 2}));
  EXPECT_NE(cnot[1].find("┤CNOT├"), std::string::npos);
  EXPECT_NE(cnot[3].find("┼"), std::string::npos);
  EXPECT_NE(cnot[5].find("*─"), std::string::npos);

  // SWAP keeps its crosses; ISWAP and SQISWAP are framed with their names.
  const auto swap = lines_of(draw(QCircuit().append_gate(SWAP(0, 2)), {0, 1, 2}));
  // The cross is a single column, followed by the blank that closes the layer.
  EXPECT_EQ(swap[1], "q_0:  |0>─X ");
  EXPECT_EQ(swap[5], "q_2:  |0>─X ");
  for (const auto& [gate, text] : {std::pair{ISWAP(0, 2), "ISWAP"}, std::pair{SQISWAP(0, 2), "SQISWAP"}}) {
    const auto rows = lines_of(draw(QCircuit().append_gate(gate), {0, 1, 2}));
    EXPECT_NE(rows[1].find("┤0 "), std::string::npos) << text;
    EXPECT_NE(rows[3].find(std::string("┤  ") + text + "  ├"), std::string::npos) << text;
    EXPECT_NE(rows[5].find("┤1 "), std::string::npos) << text;
    EXPECT_EQ(rows[1].find("X"), std::string::npos) << text;
  }

  // RXX over distant qubits frames every wire between them; labels give list positions.
  const auto rxx = lines_of(draw(QCircuit().append_gate(RXX(2, 0, 0.5)), {0, 1, 2}));
  // Labels follow the gate's own qubit list, which is {2, 0}. Qubit 0 is therefore labelled 1 and
  // qubit 2 is labelled 0, although qubit 0 is drawn on top.
  EXPECT_NE(rxx[1].find("┤1      ├"), std::string::npos);
  EXPECT_NE(rxx[3].find("┤  RXX  ├"), std::string::npos);
  EXPECT_NE(rxx[5].find("┤0      ├"), std::string::npos);

  // The CZ frame on neighbours, text in the closing part.
  const auto cz = lines_of(draw(QCircuit().append_gate(RZZ(0, 1, 0.5)), {0, 1}));
  EXPECT_NE(cz[2].find("│  RZZ  │"), std::string::npos);
}

TEST(DrawPicture, ControlledFramesKeepTheirControls) {
  // Controls outside the targets: dots joined to the frame's edge through the wires between.
  const auto below = lines_of(draw(QCircuit().append_gate(RXX(0, 1, 0.5).control(V{3})), {0, 1, 2, 3}));
  EXPECT_NE(below[4].find("└───┬───┘"), std::string::npos);
  EXPECT_NE(below[5].find("┼"), std::string::npos);
  EXPECT_NE(below[7].find("*─"), std::string::npos);
  // find returns byte offsets, not columns. The comparison holds because both rows have labels of
  // the same length followed by the same filler character, so equal offsets mean that the crossing
  // and the dot are in one column.
  EXPECT_EQ(below[5].find("┼"), below[7].find("*─") + 0);
  // The mirrored case: the control is above the frame, so the connector is on the frame's upper
  // edge, in the row between qubits 1 and 2.
  const auto above = lines_of(draw(QCircuit().append_gate(ISWAP(2, 3).control(V{0})), {0, 1, 2, 3}));
  EXPECT_NE(above[1].find("*─"), std::string::npos);
  EXPECT_NE(above[4].find("┴"), std::string::npos);
  EXPECT_NE(above[6].find("│  ISWAP  │"), std::string::npos);
  // A control between the targets: one frame over all three, the control third in the list.
  const auto between = lines_of(draw(QCircuit().append_gate(ISWAP(0, 2).control(V{1})), {0, 1, 2}));
  // The labels number the targets first and the controls after them. The targets 0 and 2 take 0
  // and 1, which leaves 2 for the control on qubit 1.
  EXPECT_NE(between[3].find("┤2"), std::string::npos);
  EXPECT_EQ(between[3].find("*─"), std::string::npos);
}

TEST(DrawPicture, ControlledBoxAndBarrier) {
  // H on 1 controlled by 3: box with a bottom connector, line across 2, dot on 3.
  QGate h = H(1).control(V{3});
  const auto rows = lines_of(draw(QCircuit().append_gate(h), {0, 1, 2, 3}));
  EXPECT_NE(rows[3].find("┤H├"), std::string::npos);
  EXPECT_NE(rows[5].find("┼"), std::string::npos);
  EXPECT_NE(rows[7].find("*─"), std::string::npos);

  QProg prog;
  // Only qubits 0 and 2 are named, so this checks what happens on the wire between them.
  prog.append_gate(QGate(GateType::BARRIER, {0, 2}, {}, {}));
  DrawPicture p(prog, {{"all", 1}}, 0);
  V q{0, 1, 2};
  p.init(q, q);
  p.draw_by_layer();
  const auto& w = p.get_quantum_wires();
  // "!" at column 10 + 4 on wires 0 and 2, a blank bridge on wire 1.
  EXPECT_EQ(const_cast<Wire&>(*w.at(0).back()).get_mid_line(), "q_0:  |0>─────! ");
  EXPECT_EQ(const_cast<Wire&>(*w.at(1).back()).get_mid_line(), "q_1:  |0>─────  ");
  EXPECT_EQ(const_cast<Wire&>(*w.at(2).back()).get_mid_line(), "q_2:  |0>─────! ");
}

TEST(DrawPicture, LeftoverGatesAreFramedNotDropped) {
  // A three-target TOFFOLI is outside every placement rule; it is framed whole.
  const QGate wide(GateType::TOFFOLI, V{0, 1, 2}, V{}, {});
  const std::string toffoli = draw(QCircuit().append_gate(wide), {0, 1, 2});
  EXPECT_NE(toffoli.find("TOFFOLI"), std::string::npos);
  EXPECT_NE(toffoli.find("┤0"), std::string::npos);
  EXPECT_NE(toffoli.find("┤2"), std::string::npos);

  // A one-qubit kind given two targets cannot be built any more.
  EXPECT_THROW(QGate(GateType::U4, V{0, 1}, V{}, {0, 0, 0, 0}), std::invalid_argument);

  // An oracle over four qubits, the text on the upper-middle wire of an even frame.
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(16, 16);
  // With an even number of wires there is no middle one, so the name goes into the text row under
  // the second wire, row 4. The third wire follows in row 5 with label 2.
  const auto rows = lines_of(draw(QCircuit().append_gate(QOracle({0, 1, 2, 3}, m)), {0, 1, 2, 3}));
  EXPECT_NE(rows[4].find("ORACLE"), std::string::npos);
  EXPECT_NE(rows[5].find("┤2"), std::string::npos);

  // Frames over no qubits and qubits without wires are refused.
  DrawPicture p(QProg(), {}, 0);
  V q{0};
  p.init(q, q);
  V none, missing{5};
  EXPECT_THROW(p.append_oracle_gate("ORACLE", none), std::invalid_argument);
  EXPECT_THROW(p.append_double_gate("RXX", missing), std::out_of_range);
  EXPECT_THROW(p.append_single_gate("H", missing, none), std::out_of_range);
}

// The classical line is row 7 here, because three qubits come before it (2 * 3 + 1). The
// measurement line crosses qubit 2 with "╫", ends in "╩" on the classical line and has the bit
// number below it. Qubit 0 lies above and stays untouched.
TEST(DrawPicture, MeasurementCrossesLowerWires) {
  QProg prog;
  prog.append_gate(H(0)).append_gate(H(2)).append_measure(QMeasure(Qubit(1), CBit(0)));
  std::ostringstream out;
  out << prog;
  const auto rows = lines_of(out.str());
  EXPECT_NE(rows[3].find("─┤M├"), std::string::npos);
  EXPECT_NE(rows[5].find("╫"), std::string::npos);
  EXPECT_NE(rows[7].find("╩═"), std::string::npos);
  EXPECT_EQ(rows[8].substr(rows[8].size() - 2), " 0");
  EXPECT_EQ(rows[1].find("┤M├"), std::string::npos);
}

TEST(DrawPicture, SubCircuitsProgramsAndKrausThroughDirectCalls) {
  QCircuit sub;
  sub.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(X(2));
  QProg inner;
  inner.append_gate(X(1)).append_gate(Y(2));
  QProg prog;
  prog.append_circuit(sub);
  prog.append_prog(inner);
  prog.append_karus(Karus({0}, {{1, 0, 0, 1}}));
  DrawPicture p(prog, {}, 0);  // no "all": nodes stay whole
  V q{0, 1, 2};
  p.init(q, q);
  p.draw_by_layer();
  const std::string text = p.present("");
  const auto rows = lines_of(text);
  EXPECT_NE(rows[3].find("┤1 " + sub.name()), std::string::npos);  // name in the middle of an odd frame
  EXPECT_NE(text.find(inner.name()), std::string::npos);           // two qubits: two-wire frame
  // The label 1 on qubit 2 must come from the inner program, whose list is {1, 2}. In the
  // sub-circuit's frame this qubit has label 2.
  EXPECT_NE(rows[5].find("┤1"), std::string::npos);
}

TEST(DrawPicture, ParameterTextAndDagger) {
  OptionsGuard guard;
  struct Case {
    QGate gate;
    int precision;
    std::string text;
  } cases[] = {
      {RX(0, 1.5708), 2, "RX(1.57)"},
      {RZ(0, 3.0), 0, "RZ(3)"},
      {S(0).dagger(), 8, "S.dag"},
      {U2(0, 0.1, 0.2), 8, "U2(0.10000000, 0.20000000)"},
  };
  for (auto& c : cases) {
    TarvexOptions::cout_options["precision"] = c.precision;
    QProgOperation node = c.gate;
    DrawPicture p(QProg(), {}, 0);
    // append_gate_param extends the text it is given, so the gate name has to be in it beforehand.
    std::string text = c.gate.name();
    p.append_gate_param(text, node);
    EXPECT_EQ(text, c.text);
  }
  TarvexOptions::cout_options["precision"] = 2;
  EXPECT_NE(draw(QCircuit().append_gate(RX(0, 1.5708)), {0}, 0, true).find("┤RX(1.57)├"), std::string::npos);
  // With param_show off the dagger mark is left out as well, not just the parameters.
  EXPECT_NE(draw(QCircuit().append_gate(S(0).dagger()), {0}, 0, false).find("┤S├"), std::string::npos);
}

TEST(DrawPicture, StreamReadsPrintOptions) {
  OptionsGuard guard;
  QCircuit c;
  c.append_gate(RX(0, 0.5));
  TarvexOptions::cout_options.erase("param_show");
  std::ostringstream out;
  out << c;
  EXPECT_NE(out.str().find("┤RX├"), std::string::npos);
  // Printing without the option stores it with the value 0, so at() finds the key that was erased
  // above.
  EXPECT_EQ(TarvexOptions::cout_options.at("param_show"), 0);
  TarvexOptions::cout_options["param_show"] = 1;
  std::ostringstream shown;
  shown << c.dagger();
  // The eight decimals come from the precision in force in this process. The test does not set it,
  // so it depends on earlier tests having restored the options.
  EXPECT_NE(shown.str().find("RX(0.50000000).dag"), std::string::npos);
}

// ------------------------------------------------------------------ wrapping

TEST(DrawWrap, ConsideredOnlyWhileFourLayersRemain) {
  auto chain = [](size_t n) {
    QCircuit c;
    for (size_t i = 0; i < n; ++i) c.append_gate(H(0));
    return c;
  };
  auto segments = [](const QCircuit& c, unsigned width) {
    DrawPicture p(c, {{"all", 1}}, width);
    V q{0};
    p.init(q, q);
    p.draw_by_layer();
    return p.get_quantum_wires().at(0).size();
  };
  // Each H layer adds 4 columns to the 10-column label.
  EXPECT_EQ(segments(chain(5), 11), 3u);  // wraps after layers 1 and 2 only
  // The limit counts the layer just drawn. Five layers leave 5 and then 4 after the first two,
  // which allows two wraps, and 3 after the next, which does not. Three layers start below the
  // limit, though 10 + 4 = 14 columns already exceed the width of 11.
  EXPECT_EQ(segments(chain(3), 11), 1u);  // never with three layers
  EXPECT_EQ(segments(chain(40), 0), 1u);  // width 0 never wraps
}

TEST(DrawWrap, ContinuationLabels) {
  QCircuit c;
  for (int i = 0; i < 5; ++i) c.append_gate(H(0)).append_gate(H(1000));
  DrawPicture p(c, {{"all", 1}}, 11);
  V q{0, 1000};
  p.init(q, q);
  p.draw_by_layer();
  const auto& w0 = p.get_quantum_wires().at(0);
  ASSERT_GE(w0.size(), 2u);
  EXPECT_EQ(w0[0]->get_mid_line().substr(w0[0]->get_mid_line().size() - 1), ">");
  const std::string cont = w0[1]->get_mid_line().substr(0, 9);
  // Nine bytes are compared because this part of the label is plain ASCII. The next character is a
  // multi-byte "─", which a longer cut could split.
  EXPECT_EQ(cont, "q_0:  |0>");
  EXPECT_EQ(p.get_quantum_wires().at(1000)[1]->get_mid_line().substr(0, 9), "q_1000:|0");
  EXPECT_EQ(p.get_class_wires().at(0)[1]->get_mid_line().substr(0, 9), " c :   / ");
  // Three segments, each separated from the next by an empty line.
  const std::string text = p.present("");
  // Eight rows per segment: five for two qubits with a shared row between them, two for the
  // classical line, and the empty one.
  EXPECT_EQ(lines_of(text).size(), 3u * 8u);
  EXPECT_EQ(lines_of(text)[7], "");
}

TEST(DrawWrap, WideQubitIndexDrawsWithoutOverflow) {
  QCircuit c;
  c.append_gate(CNOT(3, 10000)).append_gate(H(10000));
  std::ostringstream out;
  out << c;
  EXPECT_NE(out.str().find("q_10000:|0>"), std::string::npos);
  EXPECT_NE(out.str().find("┤CNOT├"), std::string::npos);
}

// ------------------------------------------------------------------ output file

TEST(DrawOutput, FileSeparators) {
  const std::string first = ::testing::TempDir() + "draw_first.txt";
  const std::string second = ::testing::TempDir() + "draw_second.txt";
  // A file left by an earlier run would make the final check fail, although this test did not
  // write it.
  std::remove(second.c_str());
  DrawPicture p(QProg(), {}, 0);
  V q{0};
  p.init(q, q);
  p.draw_by_layer();
  // This call settles the output file for the process, so the test needs to run before another one
  // names a file.
  const std::string text = p.present(first);
  p.present(second);  // still goes to the first file
  p.present(first);
  std::ifstream in(first, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string sep0 = "\n\n\n//-----------------------  QCircuit_0 END -----------------------\n\n\n";
  const std::string sep1 = "\n\n\n//-----------------------  QCircuit_1 END -----------------------\n\n\n";
  // A separator is written before the second and third drawings, not after the last one, and its
  // number counts up from 0.
  EXPECT_EQ(content, text + "\n" + sep0 + text + "\n" + sep1 + text + "\n");
  EXPECT_FALSE(std::ifstream(second).good());
}

// The output file is one per process and the first name wins: a fresh process names one
// that cannot be opened, and every write reports the source as "DrawText".
TEST(DrawOutput, UnopenedFileIsReported) {
  // In this style the child process runs the test binary again, so it starts without the writer
  // that earlier tests may have created.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir();  // a directory opens as no file
  // Exit code 0 shows that write returned normally: the failure is reported on stderr, not thrown.
  EXPECT_EXIT(
      {
        WriteQCircuitTextFile::get_instance(dir).write("text");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^DrawText 58 write Can NOT open the output file: " + dir + "\n$");
}

// ------------------------------------------------------------------ small members

TEST(DrawSmallMembers, UsedQubitsSetsAndTimeMark) {
  V used;
  GetUsedQubits collect(used);
  QProgOperation gate = H(1).control(V{3});
  QProgOperation measure = QMeasure(Qubit(4), CBit(0));
  QProgOperation karus = Karus({2}, {{1, 0, 0, 1}});
  collect.handle_node(0, gate);
  collect.handle_node(3, measure);
  collect.handle_node(2, karus);  // noise nodes add nothing
  // The control qubit 3 appears twice, so the collected list is neither sorted nor free of
  // duplicates. A user of it has to handle both.
  EXPECT_EQ(used, (V{3, 1, 3, 4}));
  EXPECT_THROW(collect.handle_gate_node(measure), std::bad_variant_access);

  V a{5, 1, 3, 3}, b{3, 9};
  // Repeated values count separately: the single 3 in b removes one of the two in a. As a side
  // effect, the first argument is left sorted.
  EXPECT_EQ(DrawPicture::get_qvec_difference(a, b), (V{1, 3, 5}));
  EXPECT_EQ(a, (V{1, 3, 3, 5}));
  std::vector<std::vector<size_t>> spans{{2, 4}};
  V inside{0, 3}, outside{0, 5}, none;
  EXPECT_TRUE(DrawPicture::has_overlap(inside, spans));
  // Overlap asks whether one of the listed qubits lies inside a span, ends included. {0, 5}
  // reaches around 2 to 4 but has no qubit in it, so the answer is false. This agrees with CNOT(0,
  // 2) joining the layer of an earlier H(1).
  EXPECT_FALSE(DrawPicture::has_overlap(outside, spans));
  EXPECT_FALSE(DrawPicture::has_overlap(none, spans));
  EXPECT_TRUE(DrawPicture::is_qubit_in_vec(9, b));

  DrawPicture p(QProg(), {}, 0);
  V q{0, 1};
  p.init(q, q);
  p.set_time_value(120);
  p.append_time_sequence_line();
  const auto& w = p.get_quantum_wires();
  // The mark adds three columns for "120" to the 10-column label. The number stands on the first
  // wire; the second one gets just a ":".
  EXPECT_EQ(w.at(0).back()->get_wire_len(), 13);
  EXPECT_EQ(const_cast<Wire&>(*w.at(0).back()).get_top_line(), "          120");
  EXPECT_EQ(const_cast<Wire&>(*w.at(1).back()).get_mid_line(), "q_1:  |0>─:");
}
