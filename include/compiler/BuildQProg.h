#pragma once
// The program-node collector: turns the statements the NuvrelIR parser recognises into
// program nodes, building gates by name through its registry of gate functions.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "compiler/DebugCallTree.h"

namespace TarvexCompiler {

using GateFunction = std::function<void(const std::vector<size_t>& qubits, const std::vector<double>& params)>;

/// What one text may make the reader build. A register holds at most `max_register`
/// qubits or classical bits, and every index the text names lies below that; the parser
/// refuses the rest where it reads them, with their line and column. A statement that
/// expands over a register builds one operation per qubit (a whole-register gate,
/// measurement, barrier or custom-gate argument), a custom-gate call one per body line:
/// those expansions are the reader's work, whose total over the text is refused
/// (MemoryLimitError) beyond `max_work` or beyond what the memory check lets the nodes
/// occupy, before they are built. A harness that must keep every input cheap (a fuzzer)
/// lowers both ceilings.
struct ReaderLimits {
  /// Largest QINIT or CREG count; every index lies below it.
  size_t max_register = size_t(1) << 20;
  /// Most operations and listed qubits that the expansions of one text may build: as
  /// many as one whole-register statement over the largest register.
  size_t max_work = size_t(1) << 20;
};

/// The ceilings that readers constructed from now on apply, process-wide.
ReaderLimits reader_limits();
void set_reader_limits(const ReaderLimits& limits);

class QProgNodeCollector {
 public:
  explicit QProgNodeCollector(std::shared_ptr<DebugCallTree> callTree);
  QProgNodeCollector();
  ~QProgNodeCollector();
  // Every gate function points at the collector that registered it.
  QProgNodeCollector(const QProgNodeCollector&) = delete;
  QProgNodeCollector& operator=(const QProgNodeCollector&) = delete;

  /// Fills the gate-function registry.
  void prepare_create_gate_fun();

  /// The top block.
  std::vector<Tarvex3::QProgNode>& get_nodes();
  /// Destroys the last node of the top block; an empty top block is refused.
  void pop_nodes();
  bool is_supported(std::string name) const;
  Tarvex3::GateType get_gate_type_by_name(std::string name);

  size_t get_qubits_size() const { return m_qubit_total; }
  size_t get_cbits_size() const { return m_cbit_total; }
  /// The totals are stored as given: the parser holds them to the register ceiling.
  void set_qbit_total(size_t total);
  void set_cbit_total(size_t total);

  /// Charges `units` operations (or listed qubits) that an expansion is about to build,
  /// before it builds them; `what` names the statement in the refusal.
  void charge_work(size_t units, const std::string& what);
  /// The ceilings of this collector's reader (taken from reader_limits() when it was made).
  const ReaderLimits& limits() const { return m_limits; }

  void add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params);
  void add_measure_literal(size_t qubit, size_t cbit);
  /// Always throws (as a C string): reset is not available.
  void add_reset_literal(size_t qubit);
  void add_qif_literal(const Tarvex3::QIFNode& node);
  void add_qwhile_literal(const Tarvex3::QWhileNode& node);
  void add_barrier_all_qbit();
  void add_barrier_literal(const std::vector<size_t>& qubits);
  void start_add_block_qprog_nodes();
  /// Closes the top block into one circuit, controlled then (with `dagger`) inverted,
  /// and appends it to the enclosing block.
  void end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool dagger);

  /// Number of open blocks, the top-level block included.
  size_t block_depth() const { return m_blocks.size(); }
  const std::unordered_map<std::string, GateFunction>& gate_functions() const { return m_gate_funcs; }
  const std::set<std::string>& supported_names() const { return m_supported; }

 private:
  void append(Tarvex3::QProgNode node);
  /// Appends a barrier over the distinct qubits of `qubits`, in first-seen order.
  void append_barrier(const std::vector<size_t>& qubits);
  /// Runs the registry entry of `name` (composite entries call their steps this way).
  void call(const std::string& name, const std::vector<size_t>& qubits, const std::vector<double>& params = {});
  /// Registers an entry that appends the one gate `create_gate` builds under `gate`.
  void add_single(const std::string& name, const std::string& gate, size_t qubits);
  /// Registers an entry that runs `steps` after checking its first `qubits` are distinct.
  void add_entry(const std::string& name, size_t qubits, GateFunction steps);
  void add_alias(const std::string& alias, const std::string& source);
  void register_composites();

  std::deque<std::vector<Tarvex3::QProgNode>> m_blocks;
  size_t m_qubit_total = 0;
  size_t m_cbit_total = 0;
  ReaderLimits m_limits;
  size_t m_work = 0;
  std::shared_ptr<DebugCallTree> m_call_tree;
  std::unordered_map<std::string, GateFunction> m_gate_funcs;
  std::set<std::string> m_supported;
};

/// The names `add_qgate` accepts, in their fixed order; the first 129 are the names a
/// custom gate may not take.
const std::vector<std::string>& supported_gate_names();

}  // namespace TarvexCompiler
