#pragma once
// The noise of a simulation: quantum errors per gate kind (for every qubit or for
// listed qubits / qubit pairs) and read-out errors per measured qubit.
//
// One rule places a quantum error: it acts after each gate of its kind on exactly the
// qubits (pairs) that its call named, and the all-qubit calls name every qubit (pair).
// A gate named by several calls takes all of their errors, in call order. The tuples
// store that rule directly, per kind: a qubit's (pair's) own tuple holds every error that
// reaches it, the all-qubit ones included, in call order; the wildcard tuple (-1, or
// -1 and -1) holds the all-qubit errors, which is all that a qubit without a tuple of its
// own gets. A lookup is therefore the qubit's tuple, else the wildcard, else nothing.
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Tarvex3 {

struct Archive;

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

/// The tuples of one width in the order they were created, indexed by kind and place, so
/// that adding an error and looking a gate up never walk the list: a call costs what it
/// stores.
template <class Tuple>
class ErrorTupleTable {
 public:
  const std::vector<Tuple>& tuples() const { return m_tuples; }
  /// `error` joins the tuple of `fresh`'s place. A wildcard's error joins every tuple of
  /// its kind, since it reaches the qubits with tuples of their own as well; a new tuple of
  /// one place starts from the wildcard's errors, which reached that place before.
  void add(Tuple fresh, const QuantumError& error);
  /// The place's own tuple's errors, else the kind's wildcard's, else null.
  const std::vector<QuantumError>* find(GateType type, int first, int second) const;
  /// Takes `tuples` as the table, in their order, and indexes them; a kind with two tuples
  /// of one place is refused (std::invalid_argument) and leaves the table empty.
  void restore(std::vector<Tuple> tuples);

 private:
  struct Kind {
    std::unordered_map<uint64_t, size_t> at;  // place -> position in m_tuples
    std::vector<size_t> positions;            // the kind's tuples, in creation order
  };
  std::vector<Tuple> m_tuples;
  std::map<GateType, Kind> m_kinds;
};

/// A qubit number as a model keys it (an int): past INT_MAX it would wrap onto another
/// qubit or onto -1, the every-qubit key, so it is refused (ArgumentError).
int noise_model_qubit(size_t qubit);
/// The same for a tuple's qubit, where -1 names every qubit; below -1 is refused.
int noise_model_tuple_qubit(long long qubit, const char* name);

class NoiseModel {
 public:
  bool is_enabled() const;
  /// Whether any gate kind carries a quantum error: read-out errors alone act on recorded
  /// outcomes, not on the state.
  bool has_quantum_errors() const;

  // A qubit listed twice in `qubits`, or a kind listed twice in `types`, is refused
  // (ArgumentError) before anything is added.
  void add_quantum_error(const QuantumError& error, GateType type, std::vector<size_t> qubits);
  /// All or nothing: every kind is checked before any is added.
  void add_quantum_error(const QuantumError& error, std::vector<GateType> types, std::vector<size_t> qubits);
  void add_all_qubit_quantum_error(const QuantumError& error, GateType type);
  void add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> types);

  /// Each qubit of `qubits` (every qubit when empty) takes `error` once.
  void set_single_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits);
  /// Each pair of different qubits of `qubits` (every pair when empty) takes `error` once.
  void set_double_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits);
  /// `qubit` -1: every qubit.
  void update_error_tuple(GateType type, int qubit, const QuantumError& error);
  /// (-1, -1): every pair; a pair is unordered.
  void update_error_tuple(GateType type, int first, int second, const QuantumError& error);

  /// Whether a gate of `type` on `qubits` (its targets) has errors. A one-qubit kind takes
  /// one qubit and a two-qubit kind two different ones (ArgumentError otherwise); other
  /// kinds have none.
  bool check(GateType type, std::vector<size_t> qubits) const;
  /// The errors of a gate of `type` on `qubits`, in call order; throws
  /// "get_quantum_error" when it has none.
  std::vector<QuantumError> get_quantum_error(GateType type, const std::vector<size_t>& qubits) const;
  /// check and get_quantum_error in one lookup, without a copy: null when the gate has
  /// no errors. Valid until the model changes.
  const std::vector<QuantumError>* errors_of(GateType type, const std::vector<size_t>& qubits) const;

  /// Row r: probabilities of recording 0 and 1 when the outcome is r. Qubit -1 stands
  /// for every qubit without its own matrix.
  void add_read_out_error(const ReadOutMatrix& probs, int qubit);
  void add_all_qubit_read_out_error(const ReadOutMatrix& probs);

  const std::map<int, ReadOutMatrix>& read_out_errors() const { return m_read_out_errors; }
  /// The matrix a measurement of `qubit` records through: its own, else the every-qubit
  /// one, else null.
  const ReadOutMatrix* read_out_error_of(size_t qubit) const;
  const std::vector<SingleQubitErrorTuple>& single_error_tuples() const { return m_single_tuples.tuples(); }
  const std::vector<DoubleQubitErrorTuple>& double_error_tuples() const { return m_double_tuples.tuples(); }

 private:
  /// Every refusal of adding `error` to `type` on the call's qubits `named` (named_qubits).
  static void check_addable(const QuantumError& error, GateType type, const std::vector<int>& named);
  /// Adds an error that check_addable has let through.
  void add_checked(const QuantumError& error, GateType type, const std::vector<int>& named);
  void add_single(GateType type, const QuantumError& error, const std::vector<int>& named);
  void add_double(GateType type, const QuantumError& error, const std::vector<int>& named);
  friend struct Archive;
  /// Takes the tuples of a stored model after the checks the adding calls make: kinds of
  /// their width, qubits from -1 up (pairs ascending, or -1 and -1), errors that fit their
  /// kind, one tuple per place (std::invalid_argument otherwise).
  void restore_tuples(std::vector<SingleQubitErrorTuple> singles, std::vector<DoubleQubitErrorTuple> doubles);

  std::map<int, ReadOutMatrix> m_read_out_errors;
  bool m_flag = false;  // carried with copies; nothing reads it
  ErrorTupleTable<SingleQubitErrorTuple> m_single_tuples;
  ErrorTupleTable<DoubleQubitErrorTuple> m_double_tuples;
};

}  // namespace Tarvex3
