#pragma once
// The measurement node of a program: one qubit into one classical bit, with the
// read-out probability matrix a noise model may set.
#include <cstddef>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

struct Qubit {
  size_t index = 0;
  explicit Qubit(size_t i) : index(i) {}
  operator size_t() const { return index; }
};

struct CBit {
  size_t index = 0;
  explicit CBit(size_t i) : index(i) {}
  operator size_t() const { return index; }
  bool operator==(const CBit&) const = default;
};

class QMeasure : public QNodeBase {
 public:
  QMeasure(Qubit qubit, CBit cbit);

  std::vector<size_t> qubits() const { return {m_qubit}; }
  size_t get_qubit() const { return m_qubit; }
  CBit get_cbit() const { return m_cbit; }

  /// Row r: probabilities of recording 0 and 1 when the outcome is r. A 2x2 matrix of
  /// non-negative rows summing to 1, else std::invalid_argument: the simulator reads it
  /// by these indices.
  void set_read_out_error(const std::vector<std::vector<double>>& probs);
  const std::vector<std::vector<double>>& get_read_out_probs() const { return m_read_out_probs; }
  /// True while the matrix records every outcome as it is (no read-out error set).
  bool reads_out_exactly() const { return m_read_out_probs == exact_read_out(); }

  /// The NuvrelIR line of the measurement; raises max_qubit and max_cbit.
  std::string ir_str(size_t& max_qubit, size_t& max_cbit) const;

 private:
  friend struct OperationHandler;  // renumbers qubit and bit in place

  size_t m_qubit;
  CBit m_cbit;
  static const std::vector<std::vector<double>>& exact_read_out();

  std::vector<std::vector<double>> m_read_out_probs = exact_read_out();
};

/// The measurement a Measure gate stands for: its first target into the classical bit of
/// its first parameter. A missing target, or a bit that is not a non-negative integer,
/// is refused with std::invalid_argument.
QMeasure measure_from_gate(const QGate& gate);

}  // namespace Tarvex3
