#include "Core/QuantumCircuit/QMeasure.h"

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

}  // namespace Tarvex3
