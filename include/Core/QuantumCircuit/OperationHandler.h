#pragma once
// Generic walks over node lists, written once for both node variants: the circuit's
// (QGate, QCircuit) and the program's (QGate, QCircuit, Karus, QMeasure, QProg).
//
// Layer options: "all" with a non-zero value opens every nested circuit and program
// into gates; otherwise a node's name selects how it is opened: 0 (or no entry) keeps
// it whole, 1 replaces it by its gates, any other value by its own operations, opened
// in turn under the same options.
#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/Utilities/Containers.h"
#include "Core/Utilities/Interrupt.h"

namespace Tarvex3 {

struct OperationHandler {
  template <typename T, typename U>
  static constexpr bool is = std::is_same_v<std::decay_t<T>, U>;

  /// Every gate in order; circuits flattened with their marks applied, programs of
  /// every kind walked (all branch and loop bodies). Kraus nodes and measurements
  /// give nothing. With only_two_qubit, only gates on exactly two qubits.
  template <typename... Ts>
  static std::vector<QGate> gate_operations(const std::vector<std::variant<Ts...>>& ops, bool only_two_qubit) {
    std::vector<QGate> out;
    append_gates(ops, only_two_qubit, out);
    return out;
  }

  /// With `recheck_controls`, as QCircuit::append_gate_operations.
  template <typename... Ts>
  static void append_gates(const std::vector<std::variant<Ts...>>& ops, bool only_two_qubit,
                           std::vector<QGate>& out, bool recheck_controls = false) {
    for (const auto& op : ops) {
      poll_interrupt_sparsely();
      std::visit(
          [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, QGate>) {
              if (!only_two_qubit || node.qubits_num() == 2) out.push_back(node);
            } else if constexpr (std::is_same_v<T, QCircuit>) {
              node.append_gate_operations(only_two_qubit, out, recheck_controls);
            } else if constexpr (std::is_same_v<T, QProg>) {
              append_gates(node.operation_list(), only_two_qubit, out, recheck_controls);
            }
          },
          op);
    }
  }

  /// Opens nested circuits and programs under the layer options. Kraus nodes are dropped.
  template <typename... Ts>
  static std::vector<QProgOperation> expand_circuit(const std::vector<std::variant<Ts...>>& ops,
                                                    const std::map<std::string, int>& options) {
    std::vector<QProgOperation> out;
    append_expanded(ops, options, out);
    return out;
  }

  /// How far the layer options open a nested circuit or program of this name: 0 keeps it
  /// whole, 1 opens it to its gates, more opens it one level. "all" opens every one to its gates.
  static int open_level(const std::map<std::string, int>& options, const std::string& name) {
    auto all = options.find("all");
    if (all != options.end() && all->second != 0) return 1;
    auto it = options.find(name);
    return it == options.end() ? 0 : it->second;
  }

  template <typename... Ts>
  static void append_expanded(const std::vector<std::variant<Ts...>>& ops, const std::map<std::string, int>& options,
                              std::vector<QProgOperation>& out) {
    for (const auto& op : ops) append_expanded(op, options, out);
  }

  template <typename... Ts>
  static void append_expanded(const std::variant<Ts...>& op, const std::map<std::string, int>& options,
                              std::vector<QProgOperation>& out) {
    auto push_gates = [&](std::vector<QGate> gates) {
      for (auto& g : gates) out.emplace_back(std::move(g));
    };
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, QGate> || std::is_same_v<T, QMeasure>) {
            out.emplace_back(node);
          } else if constexpr (std::is_same_v<T, QCircuit>) {
            const int level = open_level(options, node.name());
            if (level == 0) {
              out.emplace_back(node);
            } else if (level == 1) {
              push_gates(node.gate_operations(false));
            } else {
              // One level open: the circuit's own marks still belong to its operations.
              append_expanded(node.marked_operations(), options, out);
            }
          } else if constexpr (std::is_same_v<T, QProg>) {
            const int level = open_level(options, node.name());
            if (level == 0) {
              out.emplace_back(node);
            } else if (level == 1) {
              push_gates(gate_operations(node.operation_list(), false));
            } else {
              append_expanded(node.operations(), options, out);
            }
          }
        },
        op);
  }

  // Renumbering functions: a checked table lookup; a table lookup that keeps indices past
  // the table (condition bits that no measurement writes, cached qubits); a map lookup
  // that keeps indices it does not name.
  static auto table_at(const std::vector<size_t>& table) {
    return [&table](size_t old) { return table.at(old); };
  }
  static auto table_or_same(const std::vector<size_t>& table) {
    return [&table](size_t old) { return old < table.size() ? table[old] : old; };
  }
  static auto map_or_same(const std::map<size_t, size_t>& map) {
    return [&map](size_t old) {
      auto it = map.find(old);
      return it == map.end() ? old : it->second;
    };
  }

  /// Renumbers through tables indexed by the old index (bounds-checked: an index beyond
  /// a table throws std::out_of_range). Nested circuits and programs are walked; their
  /// control marks, branch/loop conditions and preset qubits are renumbered too, and
  /// their caches invalidated, so no cache goes on listing numbers that no node uses.
  template <typename... Ts>
  static void remap(std::vector<std::variant<Ts...>>& ops, const std::vector<size_t>& qubit_table,
                    const std::vector<size_t>& cbit_table) {
    auto q = table_at(qubit_table);
    auto c = table_at(cbit_table);
    auto c_cond = table_or_same(cbit_table);
    auto q_cache = table_or_same(qubit_table);
    remap_with(ops, q, c, c_cond, q_cache);
  }

  /// Keys of the maps are replaced by their values; other indices stay.
  template <typename... Ts>
  static void remap(std::vector<std::variant<Ts...>>& ops, const std::map<size_t, size_t>& qubit_map,
                    const std::map<size_t, size_t>& cbit_map) {
    auto q = map_or_same(qubit_map);
    auto c = map_or_same(cbit_map);
    remap_with(ops, q, c, c, q);
  }

  /// Renumbers a program's operations and its own branch or loop conditions.
  static void remap_prog(QProg& prog, const std::vector<size_t>& qubit_table, const std::vector<size_t>& cbit_table) {
    remap(prog.m_operations, qubit_table, cbit_table);
    auto c_cond = table_or_same(cbit_table);
    remap_conditions(prog, c_cond);
  }

  static void remap_prog(QProg& prog, const std::map<size_t, size_t>& qubit_map,
                         const std::map<size_t, size_t>& cbit_map) {
    remap(prog.m_operations, qubit_map, cbit_map);
    auto c = map_or_same(cbit_map);
    remap_conditions(prog, c);
  }

  /// The entries of a renumbering list, refused (std::invalid_argument) when one is
  /// negative or repeated; `what` ("remap_qubits", "remap_cbits") opens the message.
  static std::vector<size_t> remap_entries(const std::vector<int>& entries, const char* what);
  static std::vector<size_t> remap_entries(const std::vector<size_t>& entries, const char* what);
  /// Entry i: the new index of i; the k-th smallest used index goes to fresh[k], every
  /// other index stays. `size` is refused (MemoryLimitError) when it cannot be allocated.
  static std::vector<size_t> remap_table(size_t size, const std::vector<size_t>& used_sorted,
                                         const std::vector<size_t>& fresh);
  /// Refuses a renumbering that sends two qubits of one gate to the same qubit, or a
  /// circuit's control to a qubit of a circuit it controls, when it is made, rather than
  /// when the node is simulated. `gates`: the renumbered nodes flattened with
  /// `recheck_controls`, which is what refuses the second kind.
  static void refuse_colliding_gates(const std::vector<QGate>& gates);
  /// Refuses (std::invalid_argument, "remap would put qubits 0 and 1 both on qubit 1") a
  /// renumbering `renumber` that sends two of `held`, an object's qubits or bits (`what`:
  /// "qubit", "bit"), to one index, a kept one included: the two would become one.
  static void refuse_merging(const std::vector<size_t>& held, const std::function<size_t(size_t)>& renumber,
                             const char* what);
  template <typename... Ts>
  static void refuse_colliding_gates(const std::vector<std::variant<Ts...>>& ops) {
    std::vector<QGate> gates;
    append_gates(ops, false, gates, true);
    refuse_colliding_gates(gates);
  }

  /// Depth of a gate sequence: per qubit, the number of gates stacked on it.
  static size_t depth_of(const std::vector<QGate>& gates);
  /// Gate counts keyed by one "C" per control qubit followed by the gate's name.
  static std::unordered_map<std::string, int> count_ops_of(const std::vector<QGate>& gates);

  /// Renumbers the control marks of a circuit (they hold qubits of the circuit too).
  template <typename QFn>
  static void remap_control_marks(QCircuit& circuit, QFn& q) {
    for (auto& mark : circuit.m_control_marks)
      for (auto& qubit : mark.controls) qubit = q(qubit);
  }

  template <typename CFn>
  static void remap_conditions(QProg& prog, CFn& c) {
    auto renumber = [&](CBitConditionExpression& cond) {
      if (cond.is_else) return;
      for (auto& bit : cond.cbits) bit = c(bit);
      cond.hash = CBitConditionExpression::hash_of(cond.cbits);
    };
    if (prog.m_branches) {
      for (auto& cond : prog.m_branches->conditions) renumber(cond);
      if (prog.m_branches->condition_index) prog.m_branches->condition_index->rebuild(prog.m_branches->conditions);
    }
    if (prog.m_loop_condition) renumber(*prog.m_loop_condition);
  }

  // q, c: renumber node indices (may throw); c_cond: condition bits; q_cache: the
  // cached lists of nested circuits and programs (entries outside a table stay).
  template <typename... Ts, typename QFn, typename CFn, typename CCondFn, typename QCacheFn>
  static void remap_with(std::vector<std::variant<Ts...>>& ops, QFn& q, CFn& c, CCondFn& c_cond,
                         QCacheFn& q_cache) {
    for (auto& op : ops) {
      std::visit(
          [&](auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, QGate>) {
              // Compute all new numbers before writing any, so a bad index leaves the gate intact.
              std::vector<size_t> controls, targets;
              for (size_t x : node.m_controls) controls.push_back(q(x));
              for (size_t x : node.m_targets) targets.push_back(q(x));
              node.m_controls = std::move(controls);
              node.m_targets = std::move(targets);
            } else if constexpr (std::is_same_v<T, QCircuit>) {
              remap_with(node.m_operations, q, c, c_cond, q_cache);
              remap_control_marks(node, q);
              node.m_qubit_cache.renumber_preset(q_cache);
              node.operations_changed();
            } else if constexpr (std::is_same_v<T, QMeasure>) {
              const size_t new_q = q(node.m_qubit);
              const size_t new_c = c(node.m_cbit.index);
              node.m_qubit = new_q;
              node.m_cbit = CBit(new_c);
            } else if constexpr (std::is_same_v<T, QProg>) {
              remap_with(node.m_operations, q, c, c_cond, q_cache);
              remap_conditions(node, c_cond);
              node.m_qubit_cache.renumber_preset(q_cache);
              node.invalidate_caches();
            } else {
              remap_karus(node, q);
            }
          },
          op);
    }
  }

  /// Layers of copies of already expanded nodes by their qubits; Kraus nodes and nodes
  /// without qubits are in no layer.
  static std::vector<std::vector<QProgOperation>> layer_nodes(const std::vector<QProgOperation>& nodes);

  template <typename K, typename QFn>
  static void remap_karus(K& karus, QFn& q) {
    std::vector<size_t> qubits;
    for (size_t x : karus.qubits()) qubits.push_back(q(x));
    karus = K(qubits, karus.karus_matrices());
  }
};

}  // namespace Tarvex3
