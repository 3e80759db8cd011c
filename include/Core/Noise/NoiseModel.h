#pragma once
// The noise of a simulation: quantum errors per gate kind (for every qubit or for
// listed qubits / qubit pairs) and read-out errors per measured qubit.
//
// Two layers decide which errors a gate gets. The qubit lists (per kind) are the gate
// keeper: a kind without a list has no noise, an empty list means every qubit (pair), and
// otherwise only listed qubits (pairs of listed qubits) are noisy. The error tuples then
// hold the errors, per qubit (pair) or under the wildcard -1 (-1, -1); a lookup takes the
// first matching tuple in creation order.
#include <map>
#include <vector>

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3 {

struct SingleQubitErrorTuple {
  GateType gate_type;
  int qubit;  // -1: every qubit
  std::vector<QuantumError> errors;
};

struct DoubleQubitErrorTuple {
  GateType gate_type;
  int first;  // (-1, -1): every pair; otherwise first < second
  int second;
  std::vector<QuantumError> errors;
};

using ReadOutMatrix = std::vector<std::vector<double>>;

class NoiseModel {
 public:
  bool is_enabled() const;

  void add_quantum_error(const QuantumError& error, GateType type, std::vector<size_t> qubits);
  /// All or nothing: every kind is checked before any is added.
  void add_quantum_error(const QuantumError& error, std::vector<GateType> types, std::vector<size_t> qubits);
  void add_all_qubit_quantum_error(const QuantumError& error, GateType type);
  void add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> types);

  void set_single_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits);
  void set_double_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits);
  void update_error_tuple(GateType type, int qubit, const QuantumError& error);
  void update_error_tuple(GateType type, int first, int second, const QuantumError& error);

  /// Whether a gate of `type` on `qubits` (controls first, then targets) has noise. A
  /// list shorter than the kind's qubit count has none.
  bool check(GateType type, std::vector<size_t> qubits) const;
  /// The errors of the first tuple that matches; throws "get_quantum_error" when none does.
  std::vector<QuantumError> get_quantum_error(GateType type, const std::vector<size_t>& qubits) const;

  /// Row r: probabilities of recording 0 and 1 when the outcome is r. Qubit -1 stands
  /// for every qubit without its own matrix.
  void add_read_out_error(const ReadOutMatrix& probs, int qubit);
  void add_all_qubit_read_out_error(const ReadOutMatrix& probs);

  const std::map<GateType, std::vector<size_t>>& single_gate_qubits() const { return m_single_qubits; }
  const std::map<GateType, std::vector<size_t>>& double_gate_qubits() const { return m_double_qubits; }
  const std::map<int, ReadOutMatrix>& read_out_errors() const { return m_read_out_errors; }
  const std::vector<SingleQubitErrorTuple>& single_error_tuples() const { return m_single_tuples; }
  const std::vector<DoubleQubitErrorTuple>& double_error_tuples() const { return m_double_tuples; }

 private:
  static void check_addable(const QuantumError& error, GateType type, const std::vector<size_t>& qubits);
  /// Adds an error that check_addable has let through.
  void add_checked(const QuantumError& error, GateType type, const std::vector<size_t>& qubits);

  std::map<GateType, std::vector<size_t>> m_single_qubits;
  std::map<GateType, std::vector<size_t>> m_double_qubits;
  std::map<int, ReadOutMatrix> m_read_out_errors;
  bool m_flag = false;  // carried with copies; nothing reads it
  std::vector<SingleQubitErrorTuple> m_single_tuples;
  std::vector<DoubleQubitErrorTuple> m_double_tuples;
};

}  // namespace Tarvex3
