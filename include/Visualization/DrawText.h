#pragma once
// Layered text drawing of circuits and programs. A picture is a stack of wires (one per
// qubit, one classical); each wire is a list of segments of three text rows, a new
// segment starting whenever the drawing wraps. Boxes are appended to the last segment
// of a wire at computed columns; rows are UTF-8 and every length counts columns (one
// ASCII byte or one three-byte box-drawing character each).
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"

namespace Tarvex3 {

class DrawBox {
 public:
  DrawBox(std::string top, std::string middle, std::string bottom)
      : m_top(std::move(top)), m_mid(std::move(middle)), m_bot(std::move(bottom)) {}
  virtual ~DrawBox() = default;
  virtual std::string& get_top_str() { return m_top; }
  virtual std::string& get_mid_str() { return m_mid; }
  virtual std::string& get_bot_str() { return m_bot; }
  /// A vertical line leaves the box upwards / downwards.
  virtual void set_top_connected() {}
  virtual void set_bot_connected() {}
  virtual int get_len() const = 0;

 protected:
  std::string m_top;
  std::string m_mid;
  std::string m_bot;
};

class Wire {
 public:
  explicit Wire(std::string filler) : m_filler(std::move(filler)) {}
  virtual ~Wire() = default;
  /// Starts the segment with its label; `width` is the label's width in columns.
  virtual int set_name(std::string name, int width);
  /// Pads up to `column`, then appends the box; returns column + box width.
  virtual int append(DrawBox& box, int column);
  virtual int get_wire_len() const { return m_len; }
  virtual std::string draw() const;
  virtual void update_wire_len(int width);
  virtual void set_merged(bool merged) { m_merged = merged; }
  virtual std::string& get_top_line() { return m_top; }
  virtual std::string& get_mid_line() { return m_mid; }
  virtual std::string& get_bot_line() { return m_bot; }

 private:
  void pad_to(int column);

  std::string m_filler;
  std::string m_top;
  std::string m_mid;
  std::string m_bot;
  int m_len = 0;
  bool m_merged = false;
};

// ---------------------------------------------------------------- boxes

class MeasureFrom : public Tarvex3::DrawBox {
 public:
  MeasureFrom() : DrawBox(" ┌─┐", "─┤M├", " └╥┘") {}
  int get_len() const override { return 4; }
};

/// The bit's end of a measurement: its mark, and below it the bit's index, a one-digit
/// index behind a blank. As wide as its label, two columns at least.
class MeasureTo : public Tarvex3::DrawBox {
 public:
  explicit MeasureTo(size_t cbit);
  int get_len() const override { return m_len; }

 private:
  int m_len = 2;
};

class MeasureLine : public Tarvex3::DrawBox {
 public:
  explicit MeasureLine(std::string middle) : DrawBox("║", std::move(middle), "║") {}
  int get_len() const override { return 1; }
};

class ControlQuBit : public Tarvex3::DrawBox {
 public:
  ControlQuBit() : DrawBox("  ", "*─", "  ") {}
  void set_top_connected() override { m_top = "│ "; }
  void set_bot_connected() override { m_bot = "│ "; }
  int get_len() const override { return 2; }
};

class ControlLine : public Tarvex3::DrawBox {
 public:
  ControlLine() : DrawBox("│", "┼", "│") {}
  int get_len() const override { return 1; }
};

class BarrierLine : public Tarvex3::DrawBox {
 public:
  BarrierLine() : DrawBox("!", "!", "!") {}
  void set_top_connected() override { m_top = "!"; }
  void set_bot_connected() override { m_bot = "!"; }
  int get_len() const override { return 1; }
};

class BarrierBridgeLine : public Tarvex3::DrawBox {
 public:
  BarrierBridgeLine() : DrawBox(" ", " ", " ") {}
  int get_len() const override { return 1; }
};

class SwapTo : public Tarvex3::DrawBox {
 public:
  SwapTo() : DrawBox("│", "X", " ") {}
  void set_top_connected() override { m_top = "│"; }
  void set_bot_connected() override { m_bot = "│"; }
  int get_len() const override { return 1; }
};

class SwapFrom : public Tarvex3::DrawBox {
 public:
  SwapFrom() : DrawBox(" ", "X", "│") {}
  void set_top_connected() override { m_top = "│"; }
  void set_bot_connected() override { m_bot = "│"; }
  int get_len() const override { return 1; }
};

class LayerLine : public Tarvex3::DrawBox {
 public:
  LayerLine() : DrawBox(" ", " ", " ") {}
  int get_len() const override { return 1; }
};

class WrapLine : public Tarvex3::DrawBox {
 public:
  WrapLine() : DrawBox(">", ">", ">") {}
  int get_len() const override { return 1; }
};

class TimeSequenceLine : public Tarvex3::DrawBox {
 public:
  TimeSequenceLine() : DrawBox(":", ":", ":") {}
  int get_len() const override { return m_len; }
  /// Shows `t` on the top row; the width becomes its digit count.
  void set_time(int t);
  int m_len = 0;
};

/// The shape shared by gate frames: three row formats with one "%s" each, a filler and a
/// width that the concrete frame sets once it has filled the formats.
class FormattedBox : public Tarvex3::DrawBox {
 public:
  FormattedBox(std::string top_format, std::string middle_format, std::string bottom_format, std::string filler)
      : DrawBox(std::move(top_format), std::move(middle_format), std::move(bottom_format)),
        m_filler(std::move(filler)) {}
  int get_len() const override { return m_width; }
  /// Overwrites the bytes of `row` from byte 3 * column on (rows of three-byte
  /// characters); writing past the end throws std::out_of_range. Returns bytes written.
  virtual int set_str_at_column(std::string& row, int column, const std::string& text);

 protected:
  /// Replaces the "%s" of each row format by its inner text and sets the width.
  void fill(const std::string& top, const std::string& middle, const std::string& bottom, int width);

  std::string m_filler;
  int m_width = 0;
};

#define TARVEX3_FORMATTED_BOX(Name)                                                                  \
  class Name : public FormattedBox {                                                                 \
   public:                                                                                           \
    Name(std::string top, std::string middle, std::string bottom, std::string filler)                \
        : FormattedBox(std::move(top), std::move(middle), std::move(bottom), std::move(filler)) {}   \
  };
TARVEX3_FORMATTED_BOX(BoxOnWire)
TARVEX3_FORMATTED_BOX(BoxTopWire)
TARVEX3_FORMATTED_BOX(BoxBotWire)
TARVEX3_FORMATTED_BOX(BoxBotOraWire)
TARVEX3_FORMATTED_BOX(BoxMidBotWire)
TARVEX3_FORMATTED_BOX(BoxMidTopWire)
TARVEX3_FORMATTED_BOX(BoxMidWire)
#undef TARVEX3_FORMATTED_BOX

/// A gate's own frame on one wire; connectors mark control lines leaving it.
class BoxOnQuWire : public BoxOnWire {
 public:
  explicit BoxOnQuWire(const std::string& text);
  void set_top_connected() override;
  void set_bot_connected() override;

 private:
  std::string m_top_connector = "┴";
  std::string m_bot_connector = "┬";
};

// One wire's share of a multi-wire frame; `label` is the wire's position in the gate.
#define TARVEX3_FRAME_PART(Name, Base)                          \
  class Name : public Base {                                    \
   public:                                                      \
    Name(const std::string& text, const char* label);           \
  };
TARVEX3_FRAME_PART(BoxMoreTopWire, BoxTopWire)
TARVEX3_FRAME_PART(BoxMoreBotWire, BoxBotWire)
TARVEX3_FRAME_PART(BoxMoreOraBotWire, BoxBotOraWire)
TARVEX3_FRAME_PART(BoxMoreMidBWire, BoxMidBotWire)
TARVEX3_FRAME_PART(BoxMoreMidTWire, BoxMidTopWire)
TARVEX3_FRAME_PART(BoxMoreMidWire, BoxMidWire)
#undef TARVEX3_FRAME_PART

// ---------------------------------------------------------------- wires

class QuantumWire : public Tarvex3::Wire {
 public:
  QuantumWire() : Wire("─") {}
};

class ClassWire : public Tarvex3::Wire {
 public:
  ClassWire() : Wire("═") {}
};

/// The process-wide drawing output file: every text goes to the file named first.
class WriteQCircuitTextFile {
 public:
  static WriteQCircuitTextFile& get_instance(const std::string& name);
  /// Appends the text behind a separator naming the previous text's number; reports an
  /// unopened file on standard error and writes nothing.
  void write(const std::string& text);

 private:
  explicit WriteQCircuitTextFile(const std::string& name);

  std::ofstream m_out;
  uint32_t m_count = 0;
  std::string m_name;
};

// ---------------------------------------------------------------- picture

class AbstractDraw {
 public:
  AbstractDraw(const QProg& prog, std::map<std::string, int> layer_options, unsigned int line_width)
      : prog(prog), layer_options(std::move(layer_options)), line_width(line_width) {}
  virtual ~AbstractDraw() = default;
  virtual void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) = 0;
  virtual void draw_by_layer() = 0;
  virtual std::string present(const std::string& file) = 0;

 protected:
  QProg prog;
  std::map<std::string, int> layer_options;
  unsigned int line_width;
};

class DrawPicture : public AbstractDraw {
 public:
  using WireMap = std::map<size_t, std::vector<std::shared_ptr<Wire>>>;

  /// A program's operations are layered after what they depend on: earlier operations on
  /// their qubits and, for measurements and branch or loop programs, earlier reads and
  /// writes of their classical bits. A branch or loop program is drawn as one frame.
  DrawPicture(const QProg& prog, std::map<std::string, int> layer_options, unsigned int line_width);
  DrawPicture(const QCircuit& circuit, std::map<std::string, int> layer_options, unsigned int line_width);

  /// Splits every layer so that no operation's qubits fall inside the span of another
  /// operation of the same new layer; a measurement's span reaches the last wire.
  void again_layer();
  void set_param_show(bool show) { param_show = show; }
  void set_draw_encoding(std::string encoding) { draw_encoding = std::move(encoding); }

  void init(std::vector<size_t>& qubits, std::vector<size_t>& cbits) override;
  void draw_by_layer() override;
  /// The whole drawing; a non-empty `file` also appends it to the drawing output file.
  std::string present(const std::string& file) override;

  // Placement of operations on the wires.
  void append_single_gate(std::string text, std::vector<size_t>& targets, std::vector<size_t>& controls);
  void append_ctrl_gate(std::string text, size_t target, std::vector<size_t>& ctrl_qubits,
                        std::vector<size_t>& controls);
  void append_swap_gate(std::string text, std::vector<size_t>& targets, std::vector<size_t>& controls);
  void append_barrier_gate(std::string text, std::vector<size_t>& qubits, std::vector<size_t>& controls);
  void append_double_gate(std::string text, std::vector<size_t>& qubits);
  void append_oracle_gate(std::string text, std::vector<size_t>& qubits);
  /// A two-target frame with its control dots joined to it; controls between the targets
  /// frame all the qubits instead.
  void append_controlled_frame(const std::string& text, std::vector<size_t>& targets, std::vector<size_t>& controls);
  void appendMeasure(const QMeasure& measure);
  void append_ctrl_line(size_t first, size_t last, int column);
  void append_barrier_line(size_t first, size_t last, int column);
  void append_gate_param(std::string& text, QProgOperation& node);
  int getMaxQuWireLength(WireMap::iterator first, WireMap::iterator last);
  void set_connect_direction(const size_t& qubit, const std::vector<size_t>& qubits, DrawBox& box);

  // Separators, wrapping, merging.
  void append_layer_line();
  void append_wrap_line();
  void append_time_sequence_line();
  void auto_wrap();
  void mergeLine();
  /// Folds the upper wire's bottom row into the lower wire's top row.
  static void merge(const std::string& upper, std::string& lower);
  void updateTextPicLen();

  static bool has_overlap(std::vector<size_t>& qubits, std::vector<std::vector<size_t>>& spans);
  static std::vector<size_t> get_qvec_difference(std::vector<size_t>& a, std::vector<size_t>& b);
  static bool is_qubit_in_vec(size_t qubit, const std::vector<size_t>& qubits);

  const WireMap& get_quantum_wires() const { return quantum_wires; }
  const WireMap& get_class_wires() const { return class_wires; }
  const std::vector<std::vector<QProgOperation>>& get_layers() const { return layers; }
  int get_text_len() const { return text_len; }
  void set_time_value(int t) { time_value = t; }

 private:
  friend class DrawByLayer;

  /// Last segment of the wire of `qubit`; a qubit without a wire throws std::out_of_range.
  Wire& wire_of(size_t qubit);
  Wire& class_wire();
  /// Largest length among the wires of qubits lo .. hi (both included), -1 if none.
  int span_column(size_t lo, size_t hi);
  void append_separator(DrawBox& box);
  void append_line_boxes(size_t first, size_t last, int column, DrawBox& box);
  void append_controlled(const std::string& text, size_t target, std::vector<size_t> qubits);
  /// A frame over the wires lo .. hi of `qubits`, at `column` (-1: the span column), with
  /// connectors in its outer edges for control lines from above or below.
  void append_frame(const std::string& text, const std::vector<size_t>& qubits, bool oracle, int column = -1,
                    bool top_connected = false, bool bot_connected = false);
  /// Two qubits as a two-wire frame, one as a box, more as an oracle frame.
  void append_multi_qubit(const std::string& text, std::vector<size_t>& qubits, std::vector<size_t>& controls);
  static void push_segment(WireMap& wires, bool quantum);

  WireMap quantum_wires;
  WireMap class_wires;
  int text_len = 0;
  int time_value = 0;
  std::vector<std::vector<QProgOperation>> layers;
  bool param_show = false;
  std::string draw_encoding;
};

template <typename T>
class AbstractHandleNodes {
 public:
  virtual void handle_measure_node(T node) = 0;
  virtual void handle_gate_node(T node) = 0;
  virtual void handle_circuit_node(T node) = 0;
  virtual void handle_prog_node(T node) = 0;
  /// Kind 0 gate, 1 circuit, 3 measurement, 4 program; anything else does nothing.
  virtual void handle_node(int node_kind, T node) {
    switch (node_kind) {
      case 0: handle_gate_node(node); break;
      case 1: handle_circuit_node(node); break;
      case 3: handle_measure_node(node); break;
      case 4: handle_prog_node(node); break;
      default: break;
    }
  }

 protected:
  ~AbstractHandleNodes() = default;
};

class DrawByLayer : public AbstractHandleNodes<QProgOperation&> {
 public:
  explicit DrawByLayer(DrawPicture* picture) : m_picture(picture) {}
  void handle_measure_node(QProgOperation& node) override;
  void handle_gate_node(QProgOperation& node) override;
  void handle_circuit_node(QProgOperation& node) override;
  void handle_prog_node(QProgOperation& node) override;

 private:
  DrawPicture* m_picture;
};

class GetUsedQubits : public AbstractHandleNodes<QProgOperation&> {
 public:
  explicit GetUsedQubits(std::vector<size_t>& qubits) : m_qubits(qubits) {}
  void handle_measure_node(QProgOperation& node) override;
  void handle_gate_node(QProgOperation& node) override;
  void handle_circuit_node(QProgOperation& node) override;
  void handle_prog_node(QProgOperation& node) override;

 private:
  std::vector<size_t>& m_qubits;
};

/// The drawing the stream operators print, with explicit options in place of the
/// process-wide print options.
std::string draw_circuit_text(const QCircuit& circuit, unsigned int line_width, bool param_show);
std::string draw_prog_text(const QProg& prog, unsigned int line_width, bool param_show);

}  // namespace Tarvex3
