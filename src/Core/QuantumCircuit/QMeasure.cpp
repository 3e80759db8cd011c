/*
 * Builds measurement nodes that pair a qubit with a classical bit, either directly or from a gate
 * that carries the bit number as its first parameter.
 */
#include "Core/QuantumCircuit/QMeasure.h"

#include <cmath>
#include <stdexcept>

#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

QMeasure::QMeasure(Qubit qubit, CBit cbit) : m_qubit(qubit.index), m_cbit(cbit) {
  m_name = "unknown";
  m_node_kind = 1;
}

const std::vector<std::vector<double>>& QMeasure::exact_read_out() {
  static const std::vector<std::vector<double>> exact{{1.0, 0.0}, {0.0, 1.0}};
  return exact;
}

void QMeasure::set_read_out_error(const std::vector<std::vector<double>>& probs) {
  require_read_out_matrix(probs);
  m_read_out_probs = probs;
}

// The bit number arrives as a double: 3.0 gives bit 3, while 2.5, -1 and NaN throw. The upper
// bound is 2^64, so the cast to a 64-bit size_t stays defined.
QMeasure measure_from_gate(const QGate& g) {
  const auto& params = g.params_ref();
  if (g.targets_ref().empty() || params.empty() || !(params[0] >= 0) || params[0] != std::floor(params[0]) ||
      params[0] >= 18446744073709551616.0)
    throw std::invalid_argument("Measure gate: needs a target qubit and a non-negative integral classical bit.");
  return QMeasure(Qubit(g.targets_ref()[0]), CBit(static_cast<size_t>(params[0])));
}

}  // namespace Tarvex3
