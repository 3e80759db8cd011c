#pragma once
// Visitor base through which programs are executed. A subclass supplies the gate,
// Kraus, measurement and classical-bit operations; the base walks programs, decides
// branches and loops on the bits the subclass reports, and offers the measurement
// pre-pass that decides whether every measurement may be deferred to the end.
#include <cstddef>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/MeasuredQubits.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"

namespace Tarvex3 {

class QProgProcessor {
 public:
  /// Most loop body runs before a loop program is abandoned with an error.
  static constexpr size_t kMaxLoopTimes = 10000;

  virtual ~QProgProcessor() = default;

  /// Apply `gate` with the effective dagger flag gate.is_dagger() XOR dagger() and with
  /// controls() added to its own controls.
  virtual void process_gate(const QGate& gate);
  virtual void process_karus(const Karus& node);
  /// Perform the measurement, or record it with pre_process_measure while
  /// is_optimize_measure() holds.
  virtual void process_measure(const QMeasure& node);
  /// Dispatches the circuit's flattened gates, each carrying its own dagger and control marks.
  virtual void process_circuit(const QCircuit& circuit);
  /// Current value of each listed classical bit, in order (true for 1).
  virtual std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits);

  void process_program(const QProg& prog);
  void process_qif_prog(const QProg& prog);
  void process_qwhile_prog(const QProg& prog);

  template <typename... Ts>
  void process_operations(const std::vector<std::variant<Ts...>>& nodes, bool reverse) {
    if (reverse) {
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) dispatch(*it);
    } else {
      for (const auto& node : nodes) dispatch(node);
    }
  }

  // Measurement pre-pass.
  void pre_process_program(const QProg& prog);
  void pre_process_gate(const QGate& gate);
  void pre_process_circuit(const QCircuit& circuit);
  void pre_process_measure(const QMeasure& node);
  template <typename... Ts>
  void pre_process_operations(const std::vector<std::variant<Ts...>>& nodes) {
    for (const auto& node : nodes) {
      if (!m_optimize_measure) return;
      pre_dispatch(node);
    }
  }

  bool is_optimize_measure() const { return m_optimize_measure; }
  void set_optimize_status(bool optimize) { m_optimize_measure = optimize; }

  bool dagger() const { return m_dagger; }
  const std::vector<size_t>& controls() const { return m_controls; }
  const std::vector<size_t>& measured_qubits() const { return m_measured_qubits; }
  const std::vector<size_t>& measured_cbits() const { return m_measured_cbits; }
  /// The read-out matrix of the measurement that last wrote each entry of measured_cbits().
  const std::vector<std::vector<std::vector<double>>>& measured_read_out() const { return m_measured_read_out; }

 protected:
  template <typename V>
  void dispatch(const V& node) {
    std::visit(
        [this](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, QGate>) process_gate(n);
          else if constexpr (std::is_same_v<T, QCircuit>) process_circuit(n);
          else if constexpr (std::is_same_v<T, QMeasure>) process_measure(n);
          else if constexpr (std::is_same_v<T, QProg>) process_program(n);
          else process_karus(n);
        },
        node);
  }

  template <typename V>
  void pre_dispatch(const V& node) {
    std::visit(
        [this](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, QGate>) pre_process_gate(n);
          else if constexpr (std::is_same_v<T, QCircuit>) pre_process_circuit(n);
          else if constexpr (std::is_same_v<T, QMeasure>) pre_process_measure(n);
          else if constexpr (std::is_same_v<T, QProg>) pre_process_program(n);
          else reject_karus_in_pre_pass();
        },
        node);
  }

  [[noreturn]] static void reject_karus_in_pre_pass();
  /// A plain program's stored nodes, nested plain programs opened in place.
  void process_plain_nodes(const std::vector<QProgOperation>& nodes);
  void pre_process_plain_nodes(const std::vector<QProgOperation>& nodes);
  /// Forgets every measurement the pre-pass recorded.
  void clear_measured();

  bool m_dagger = false;                  // dagger flag inherited from enclosing circuits
  std::vector<size_t> m_controls;         // controls inherited from enclosing circuits, outermost first
  bool m_optimize_measure = false;        // measurements may be deferred to the end
  std::vector<size_t> m_measured_qubits;  // one per entry of m_measured_cbits
  std::vector<size_t> m_measured_cbits;   // distinct, in order of first recording
  std::vector<std::vector<std::vector<double>>> m_measured_read_out;  // one per entry of m_measured_cbits
  // Every qubit the pre-pass saw measured, also where a later measurement took its bit:
  // the measurement still collapses it, so a later gate on it forbids deferral.
  MeasuredQubits m_collapsed;
};

}  // namespace Tarvex3
