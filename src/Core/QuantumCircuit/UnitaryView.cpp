#include "Core/QuantumCircuit/UnitaryView.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumRegister.h"

namespace Tarvex3 {

UnitaryView::UnitaryView(const QCircuit& circuit, const char* entry) : m_circuit(circuit) {
  // A program passes over a Measure gate; read as a matrix it would silently become the
  // identity. The programs' own refusal serves, so both say the same.
  QProg::refuse_measure_gates(circuit, entry);
  m_qubits = circuit.qubits();
  if (!m_qubits.empty()) m_span = index_table_size(*std::max_element(m_qubits.begin(), m_qubits.end()));
  m_width = m_span;
}

UnitaryView::UnitaryView(const QCircuit& circuit, size_t width, const char* entry) : UnitaryView(circuit, entry) {
  if (m_span > width)
    throw std::invalid_argument(std::string(entry) + ": the circuit spans " + std::to_string(m_span) +
                                " qubits (0 to " + std::to_string(m_span - 1) + "), wider than the state's " +
                                std::to_string(width));
  m_width = width;
}

}  // namespace Tarvex3
