#include "Core/QuantumCircuit/QMeasure.h"

namespace Tarvex3 {

QMeasure::QMeasure(Qubit qubit, CBit cbit) : m_qubit(qubit.index), m_cbit(cbit) {
  m_name = "unknown";
  m_node_kind = 1;
}

}  // namespace Tarvex3
