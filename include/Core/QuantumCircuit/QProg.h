#pragma once
// The program: an ordered list of gates, circuits, Kraus noise nodes, measurements and
// nested programs. A program is plain (kind 3), a branch program (kind 0: one body
// program per condition, the first whose condition holds runs) or a loop program
// (kind 1: one body program, run while its condition holds).
#include <complex>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumCircuit/QuantumRegister.h"

namespace Tarvex3 {

struct ChipBackend;

/// Holds when every listed bit reads 1 (so always, over no bits); an `is_else` condition
/// (QELSE) always holds. A condition is its set of bits: order and repeats do not count.
struct CBitConditionExpression {
  std::vector<size_t> cbits;
  bool is_else = false;
  size_t hash = 0;

  CBitConditionExpression();  // the QELSE condition
  explicit CBitConditionExpression(const std::vector<size_t>& cbits);

  /// Whether both are QELSE, or neither is and they name the same set of bits. One branch
  /// program holds no two such conditions: the later one could never run.
  bool same_as(const CBitConditionExpression& other) const;
  /// Hash of the set of bits, each written as "b," in ascending order; equal for
  /// conditions that are the same_as each other.
  static size_t hash_of(std::vector<size_t> cbits);
};

/// The conditions of one branch program by hash, to find a repeated one: of two that are
/// the same_as each other the later could never run. The hash only narrows the search
/// (QELSE and a condition over no bits share one, and different sets of bits may).
class ConditionIndex {
 public:
  /// Whether one of the indexed `conditions` is the same_as `condition`.
  bool repeats(const std::vector<CBitConditionExpression>& conditions,
               const CBitConditionExpression& condition) const;
  /// Indexes conditions[position].
  void add(const std::vector<CBitConditionExpression>& conditions, size_t position) {
    m_by_hash.emplace(conditions[position].hash, position);
  }
  /// Indexes every one of `conditions` anew (after their bits were renumbered).
  void rebuild(const std::vector<CBitConditionExpression>& conditions);

 private:
  std::unordered_multimap<size_t, size_t> m_by_hash;  // hash -> position
};

struct BranchRecord {
  std::vector<CBitConditionExpression> conditions;  // condition i belongs to operation i
  std::optional<ConditionIndex> condition_index;    // present while branches may be added
};

struct QIFNode;
struct QWhileNode;

/// What the IR program builder hands over (note the alternative order differs from
/// QProgOperation).
using QProgNode =
    std::variant<QGate, QMeasure, QCircuit, std::shared_ptr<QIFNode>, std::shared_ptr<QWhileNode>>;

struct QIFNode {
  int branch_kind = 1;  // 1 QIF, 2 QELSE, 3 QELSEIF
  std::vector<size_t> cbits;
  std::vector<QProgNode> nodes;
  std::vector<QIFNode> else_branches;  // read only in the node of kind 1
};

struct QWhileNode {
  std::vector<size_t> cbits;
  std::vector<QProgNode> nodes;
};

class QProg {
 public:
  static constexpr int kBranch = 0;
  static constexpr int kLoop = 1;
  static constexpr int kPlain = 3;

  QProg();
  /// Presets the qubits 0 .. n-1; n above kMaxPresetQubits is refused.
  explicit QProg(size_t n);
  QProg(const QCircuit& circuit);
  /// The program described by NuvrelIR text, or (with `is_file`) by the file at that path.
  /// Reader failures leave as CompilerParser::CompilerError or std::runtime_error (also for
  /// the reader's C-string throws); a text without nodes throws
  /// "Constructed a empty QProg object.\n".
  QProg(std::string ir_text_or_path, bool is_file);

  // Appending. A branch or loop program, or a program holding one, marks this program
  // as having control flow, so measurements are never deferred past a branch. A Measure
  // gate, alone or in a circuit, is refused: simulators pass over it, so it would measure
  // nothing; a measurement is a QMeasure.
  QProg& append_gate(QGate&& gate) {
    if (gate.gate_type() == GateType::MEASURE) refuse_measure_gate(gate);
    m_operations.emplace_back(std::move(gate));
    invalidate_caches(true);
    return *this;
  }
  QProg& append_gate(const QGate& gate) {
    if (gate.gate_type() == GateType::MEASURE) refuse_measure_gate(gate);
    m_operations.emplace_back(gate);
    invalidate_caches(true);
    return *this;
  }
  QProg& append_circuit(const QCircuit& circuit) {
    refuse_measure_gates(circuit, "append_circuit");
    m_operations.emplace_back(circuit);
    invalidate_caches(true);
    return *this;
  }
  QProg& append_karus(const Karus& karus) {
    m_operations.emplace_back(karus);
    invalidate_caches(true);
    return *this;
  }
  QProg& append_measure(const QMeasure& measure) {
    m_operations.emplace_back(measure);
    invalidate_caches(true);
    return *this;
  }
  QProg& append_prog(const QProg& prog) {
    if (prog.carries_control_flow()) m_has_control_flow = true;
    m_operations.emplace_back(prog);
    invalidate_caches(true);
    return *this;
  }

  /// Refuses (std::invalid_argument, "<entry>: a Measure gate on qubit q would measure
  /// nothing in a program; ...") a circuit holding a Measure gate at any depth: in a program
  /// it would measure nothing. QProg(circuit) does not check, as the core's own engines
  /// and passes hand it circuits as they are; entries that make a user's circuit a program
  /// check it here first.
  static void refuse_measure_gates(const QCircuit& circuit, const char* entry);
  [[noreturn]] static void refuse_measure_gate(const QGate& gate, const char* entry = "append_gate");

  /// Room for n operations; changes nothing else.
  void reserve(size_t n) { m_operations.reserve(n); }

  /// Inserts before `index` (index == size appends); past the end throws std::out_of_range.
  void insert(size_t index, const QProgOperation& node);
  /// Removes the operation at `index`; past the end throws std::out_of_range.
  void erase(size_t index);

  // Cached queries.
  std::vector<size_t> qubits() const;
  size_t qubits_num() const;
  std::vector<size_t> cbits() const;
  size_t cbits_num() const;
  void update_qubits_cache() const;
  void update_cbits_cache() const;

  // Views of the node list.
  /// Plain program: circuits replaced by their flattened gates, nested plain programs
  /// inlined, branch and loop programs kept. Branch or loop program: a plain copy.
  std::vector<QProgOperation> operations() const;
  std::vector<QProgOperation> flatten_operations() const;
  QProg flatten() const;
  /// The gates of the program's nodes in order, circuits flattened with their marks. The
  /// bodies of nested branch and loop programs are listed as written (every branch, each
  /// loop body once), not as a run would take them.
  std::vector<QGate> gate_operations(bool only_two_qubit = false) const;
  /// The program's gates as a circuit, measurements and noise nodes dropped. A branch or
  /// loop program, or one that holds one, is refused (ArgumentError): a circuit runs
  /// every gate it holds, whatever the measured bits.
  QCircuit to_circuit() const;
  std::vector<QProgOperation> get_measure_nodes() const;
  std::vector<size_t> measure_qubits() const;
  std::vector<size_t> measure_cbits() const;

  // Analysis.
  /// The first branch or loop program nested in this one (depth first, in program
  /// order), or nullptr when there is none. This program's own kind is not consulted.
  const QProg* nested_branch_or_loop() const;
  /// Refuses (ArgumentError, "<entry>: the program holds branch or loop programs, ...")
  /// a branch or loop program and a program that holds one: `entry` would flatten it
  /// into gates that always run.
  void require_straight_line(const std::string& entry) const;
  std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options) const;
  size_t depth(bool only_two_qubit = false) const;
  /// Gate counts by key over gate_operations(): branches and loop bodies as written.
  std::unordered_map<std::string, int> count_ops(bool only_two_qubit = false) const;

  // Renumbering; on failure the program is unchanged. A renumbering that puts two of the
  // program's qubits (qubits()) or two of its bits (cbits()) on one, a kept one included,
  // is refused (std::invalid_argument, "remap would put qubits 0 and 1 both on qubit 1").
  // By list: the k-th smallest qubit (bit) goes to new_qubits[k] (new_cbits[k]); an empty
  // new_cbits keeps the bits, as an empty cbit map does.
  QProg& remap(const std::vector<size_t>& new_qubits, const std::vector<size_t>& new_cbits);
  /// The same; a negative entry is refused (std::invalid_argument).
  QProg& remap(const std::vector<int>& new_qubits, const std::vector<int>& new_cbits);
  QProg& remap(std::initializer_list<int> new_qubits, std::initializer_list<int> new_cbits) {
    return remap(std::vector<int>(new_qubits), std::vector<int>(new_cbits));
  }
  QProg& remap(std::map<size_t, size_t> qubit_map, std::map<size_t, size_t> cbit_map);

  // Branch and loop programs.
  /// Appends the nodes in order; a refused node (a repeated branch condition, a Measure
  /// gate alone or in a circuit) leaves the program as it was.
  void from_qprog_nodes(std::vector<QProgNode>& nodes);
  static QProg from_qprog_qifnode(std::shared_ptr<QIFNode> node);
  static QProg from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node);
  void add_condition_branch(CBitConditionExpression condition, const QProg& body);
  void add_condition_branch(CBitConditionExpression condition, QProg&& body);
  void finished_branch();
  const std::vector<CBitConditionExpression>& branch_exps() const;

  /// Fuses runs of gates in place.
  void fusion();

  /// Equivalent program of one U4 or ORACLE gate per block of gates touching at most
  /// n qubits, followed by the top-level measurements. Projectors are not unitary: each
  /// stays as it is, in a block of its own. The program is not changed.
  QProg collect_nq_blocks(int n) const;
  /// collect_nq_blocks as the simulator uses it on large states: the same blocks, except
  /// that a block whose kernel would cost more passes over the state than its own gates
  /// is replaced by those gates (consecutive diagonal and permutation gates among them
  /// fused into one block), and gates on more than two qubits stay as they are, like
  /// projectors. The same computation; rounding may differ.
  QProg collect_simulation_blocks(int n) const;
  /// The gate of one block: `gates` in the order they act, `qubits` the block's qubits
  /// (sorted ascending in place).
  static QGate generate_operation_oracle(std::vector<QGate>& gates, std::vector<size_t>& qubits);
  /// Applies one- and two-qubit `gates` to `state`, a vector over the local qubits
  /// (`local` maps a qubit to its local number).
  static void get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                                const std::vector<size_t>& qubits, std::unordered_map<int, int>& local);

  /// NuvrelIR text of the program; raises max_qubit and max_cbit to every index written.
  std::string ir_str(size_t& max_qubit, size_t& max_cbit, unsigned precision) const;
  /// ir_str behind the QINIT and CREG declarations.
  std::string nuvrelir(unsigned precision) const;

  /// Timed JSON instruction list of a program in a chip's native operations (RPHI, CZ,
  /// ECHO, IDLE, BARRIER, measurements); stores the total duration in total_time.
  std::string to_instruction(const ChipBackend& backend, int qubit_offset, bool separate);

  // Plain accessors.
  const std::string& name() const { return m_name; }
  int kind() const { return m_kind; }
  bool has_control_flow() const { return m_has_control_flow; }
  size_t total_time() const { return m_total_time; }
  void set_total_time(size_t t) { m_total_time = t; }
  /// The stored node list, as appended.
  const std::vector<QProgOperation>& operation_list() const { return m_operations; }
  const std::optional<BranchRecord>& branches() const { return m_branches; }
  const std::optional<CBitConditionExpression>& loop_condition() const { return m_loop_condition; }
  const QuantumRegister& qubit_cache() const { return m_qubit_cache; }

 private:
  QProg collect_blocks(int n, bool by_cost) const;
  /// The list forms of remap, over unsigned or int entries.
  template <class Entry>
  QProg& remap_by_lists(const std::vector<Entry>& new_qubits, const std::vector<Entry>& new_cbits);
  /// Takes `work`, renumbered by `qubit` and `cbit`, unless a gate of it collides or two
  /// of this program's qubits or bits became one.
  QProg& commit_remap(QProg&& work, const std::function<size_t(size_t)>& qubit,
                      const std::function<size_t(size_t)>& cbit);
  friend struct OperationHandler;
  friend struct Archive;  // the byte form restores branches, loops, name and preset as they were

  struct NoReserve {};
  explicit QProg(NoReserve);

  /// Every change of the operations goes through here (see QuantumRegister::invalidate;
  /// the bit list follows the same rule).
  void invalidate_caches(bool appended_only = false) const {
    m_qubit_cache.invalidate(appended_only);
    m_cbit_cache.invalidate(appended_only);
  }
  bool carries_control_flow() const { return m_kind != kPlain || m_has_control_flow; }
  /// A branch or loop program, or a program holding one, marks this program as having
  /// control flow.
  void note_control_flow(const QProgOperation& op) {
    if (const auto* prog = std::get_if<QProg>(&op); prog && prog->carries_control_flow()) m_has_control_flow = true;
  }
  void append_operation(QProgOperation&& op);
  /// The operation a hand-over node becomes; refuses what appending would refuse.
  static QProgOperation operation_of(const QProgNode& node, bool top_level);
  static QProg body_of(const std::vector<QProgNode>& nodes);

  mutable QuantumRegister m_qubit_cache{0, "", {}};
  mutable QuantumRegister m_cbit_cache{0, "c", {}};  // the classical bits, merged as the qubits are
  std::vector<QProgOperation> m_operations;
  std::string m_name;
  size_t m_total_time = 0;
  int m_kind = kPlain;
  std::optional<BranchRecord> m_branches;
  std::optional<CBitConditionExpression> m_loop_condition;
  bool m_has_control_flow = false;
};

/// The program a simulator runs: `prog` itself when plain; a branch or loop program as the
/// only node of a plain one, since its own node list holds every body, and run as a list
/// it would run them all whatever its condition.
QProg runnable_program(QProg prog);

/// Draws the program as layered text under TarvexOptions::cout_options.
std::ostream& operator<<(std::ostream& out, const QProg& prog);

}  // namespace Tarvex3
