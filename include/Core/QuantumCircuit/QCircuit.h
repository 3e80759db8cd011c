#pragma once
// A circuit: an ordered list of gates and nested circuits with lazily applied dagger
// and control marks, a cached qubit list and a generated name.
//
// Marks are never pushed into the stored operations. Dagger marks are run lengths from
// position 0 (their counts add up to daggered_count(); later positions are not
// daggered). A control mark applies its controls to positions 0 .. count-1; every
// control ever added goes into every mark that exists at that moment, so the first mark
// holds all of the circuit's controls. Flattening (gate_operations) applies both; a
// barrier, ECHO, IDLE or Measure gate, which is no gate on the state, takes no controls
// from the circuits it lies in (takes_controls).
// Reversed by a dagger, the operations a mark covers would no longer be a prefix, so
// dagger_in_place first puts the controls of a mark over only some of the operations
// into those operations; afterwards control_qubits() no longer lists them.
#include <Eigen/Dense>
#include <cstddef>
#include <initializer_list>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumCircuit/QuantumRegister.h"

namespace Tarvex3 {

class QCircuit;
class Karus;
struct Archive;
class QMeasure;
class QProg;

using QCircuitOperation = std::variant<QGate, QCircuit>;
using QProgOperation = std::variant<QGate, QCircuit, Karus, QMeasure, QProg>;

struct DaggerMark {
  size_t count = 0;
  bool daggered = false;
  bool operator==(const DaggerMark&) const = default;
};

struct ControlMark {
  size_t count = 0;
  std::vector<size_t> controls;
  bool operator==(const ControlMark&) const = default;
};

class QCircuit {
 public:
  QCircuit();
  /// Presets the qubits 0 .. n-1 for the life of the circuit; n above kMaxPresetQubits
  /// is refused with std::invalid_argument.
  explicit QCircuit(size_t n);

  QCircuit& append_gate(const QGate& gate) {
    m_operations.emplace_back(gate);
    operations_changed(true);
    return *this;
  }
  QCircuit& append_gate(QGate&& gate) {
    m_operations.emplace_back(std::move(gate));
    operations_changed(true);
    return *this;
  }
  QCircuit& append_circuit(const QCircuit& circuit) {
    m_operations.emplace_back(circuit);
    operations_changed(true);
    return *this;
  }
  QCircuit& append_circuit(QCircuit&& circuit) {
    m_operations.emplace_back(std::move(circuit));
    operations_changed(true);
    return *this;
  }

  /// Drops the operations together with every dagger and control mark; preset qubits stay.
  QCircuit& clear();
  void clear_control() { m_control_marks.clear(); }

  /// A circuit holding a Measure gate at any depth is refused as the gate's dagger is
  /// ("Gate Measure not support dagger.", ArgumentError): a measurement has no adjoint.
  QCircuit& dagger_in_place();
  QCircuit dagger() const;
  /// Same steps as dagger_in_place(); the argument is not read.
  QCircuit& set_dagger(bool dagger);
  /// Dagger flag of the mark segment holding `position`; false beyond daggered_count().
  bool is_dagger(const size_t& position) const;

  /// Controls every operation held now. The whole list is refused (std::invalid_argument)
  /// and nothing changes when a qubit is listed twice or is one the operations act on, as
  /// a gate's control calls refuse them (require_valid_controls), or is a control already.
  void control_in_place(const std::vector<size_t>& qubits);
  QCircuit& add_control_in_place(const std::vector<size_t>& qubits);
  QCircuit control(const std::vector<size_t>& qubits) const;

  void update_qubits_cache() const;
  /// The first mark's controls, then every qubit the operations touch.
  std::vector<size_t> qubits() const;
  std::vector<size_t> target_qubits() const;
  std::vector<size_t> control_qubits() const;

  const std::string& name() const { return m_name; }
  const std::vector<QCircuitOperation>& operations() const { return m_operations; }
  const std::vector<DaggerMark>& dagger_marks() const { return m_dagger_marks; }
  const std::vector<ControlMark>& control_marks() const { return m_control_marks; }
  size_t daggered_count() const { return m_daggered_count; }
  const QuantumRegister& qubit_cache() const { return m_qubit_cache; }

  /// A copy of the stored operations with this circuit's control and dagger marks
  /// applied to them (nested circuits receive the marks, not flattened).
  std::vector<QCircuitOperation> marked_operations() const;

  // Flattening and analysis.
  std::vector<QGate> gate_operations(bool only_two_qubit = false) const;
  /// The number of gates that gate_operations() lists on exactly two qubits, the controls
  /// of every enclosing control() included; the list itself is not built.
  int num_2q_gate() const;
  std::vector<std::vector<size_t>> get_qubits_of_gates() const;
  std::vector<std::vector<size_t>> layers_of_gate() const;
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> layer_of_gate_with_single_double_gates_seperated()
      const;
  std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options) const;
  size_t depth(bool only_two_qubit = false) const;
  std::unordered_map<std::string, int> count_ops(bool only_two_qubit = false) const;

  /// The k-th smallest qubit (controls included) goes to remap_qubits[k]. Both forms refuse
  /// (std::invalid_argument) a renumbering that puts two of the circuit's qubits (qubits())
  /// on one, a kept one included, and leave the circuit as it was.
  QCircuit& remap(const std::vector<size_t>& remap_qubits);
  /// The same; a negative entry is refused (std::invalid_argument).
  QCircuit& remap(const std::vector<int>& remap_qubits);
  QCircuit& remap(std::initializer_list<int> remap_qubits) { return remap(std::vector<int>(remap_qubits)); }
  QCircuit& remap(const std::map<size_t, size_t>& mapping);

  /// Unitary over qubits 0 .. largest qubit, qubit 0 as the least significant bit; a
  /// Measure gate, which has no matrix, is refused (UnitaryView).
  Eigen::MatrixXcd matrix() const;
  /// Fuses runs of gates in place.
  void fusion();

  /// NuvrelIR text of the circuit's operations; raises max_qubit to every qubit written,
  /// and max_cbit to the classical bit of every Measure gate (a MEASURE line).
  std::string ir_str(size_t& max_qubit, size_t& max_cbit, unsigned precision) const;
  std::string ir_str(size_t& max_qubit, unsigned precision) const;
  /// ir_str behind the QINIT and CREG declarations.
  std::string nuvrelir(unsigned precision) const;

 private:
  friend struct OperationHandler;
  friend struct Archive;  // the byte form restores marks, name and preset as they were
  /// Every change of the operations goes through here (see QuantumRegister::invalidate);
  /// marks are read live, never cached.
  void operations_changed(bool appended_only = false) const { m_qubit_cache.invalidate(appended_only); }
  /// Puts the controls of each control mark that does not cover every operation into the
  /// operations it covers, keeping only a mark over all of them.
  void settle_partial_control_marks();
  QCircuit& commit_remap(QCircuit&& work, const std::function<size_t(size_t)>& renumber);
  /// The list forms of remap, over unsigned or int entries.
  template <class Entry>
  QCircuit& remap_by_list(const std::vector<Entry>& remap_qubits);
  /// gate_operations into `out`. A control mark's controls were checked against the
  /// qubits of the operations it covers as they were added; with `recheck_controls` they
  /// are checked again, as for a renumbering that may have sent one onto a qubit of a
  /// nested circuit.
  void append_gate_operations(bool only_two_qubit, std::vector<QGate>& out, bool recheck_controls = false) const;

  std::vector<DaggerMark> m_dagger_marks;
  mutable QuantumRegister m_qubit_cache{0, "", {}};
  std::string m_name;
  std::vector<ControlMark> m_control_marks;
  std::vector<QCircuitOperation> m_operations;
  size_t m_daggered_count = 0;
};

/// ASAP layering: layers of list indices, each list placed in the first pass in which
/// none of its qubits is used by an earlier list still waiting. Empty lists are never placed.
std::vector<std::vector<size_t>> layers_by_qubits(const std::vector<std::vector<size_t>>& qubit_lists);
/// The qubits by which a one- or two-qubit gate is layered: [target] for one qubit,
/// [target 0, target 1] or [target, control] for two; any other gate throws
/// std::runtime_error with `refusal`, then ": " and the gate (gate_text).
std::vector<size_t> layering_qubits(const QGate& gate, const char* refusal);

/// A gate of kind `kind` stored in `circuit` or in a circuit nested in it (marks change
/// no kind), or nullptr when there is none.
const QGate* find_gate_of_kind(const QCircuit& circuit, GateType kind);
/// The same for the first gate, at any depth, whose kind `accepts`.
const QGate* find_gate_of_kind_if(const QCircuit& circuit, bool (*accepts)(GateType));

/// Expands `ops` under the layer options, then lays the nodes out by their qubits.
std::vector<std::vector<QProgOperation>> layer_operations(const std::vector<QCircuitOperation>& ops,
                                                          std::map<std::string, int> options);

/// Draws the circuit as layered text under TarvexOptions::cout_options.
std::ostream& operator<<(std::ostream& out, const QCircuit& circuit);

}  // namespace Tarvex3
