/*
 * Holds a list of circuits addressed by multi-index through a shape, and computes expectation
 * values of a Pauli operator or a Hamiltonian on them. set_data supplies circuits and shape before
 * anything can be evaluated. The overloads without an index run the whole list and hand the values
 * to cache_expectations; those with an index run one circuit and return its value without storing
 * it.
 */
#include "variational/LorvaneResultOld.h"

#include <stdexcept>

#include "hamiltonian/PauliExpectation.h"

namespace Tarvex3 {

void LorvaneResultOld::set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& dims) {
  // When the argument is m_circuits itself, moving it onto itself would leave the vector in an
  // unspecified state, so then only the shape changes.
  if (&circuits != &m_circuits) m_circuits = std::move(circuits);
  m_shape.set_dim_size_s(dims);
}

size_t LorvaneResultOld::position(const std::vector<size_t>& idx) const {
  return multi_index_position(m_shape, idx, false);
}

QCircuit& LorvaneResultOld::at(const std::vector<size_t>& idx) {
  const size_t f = position(idx);
  // The position follows from the shape alone, so it is tested against the circuits held. The
  // reference returned points into m_circuits and does not outlive the next set_data with other
  // circuits.
  if (f >= m_circuits.size()) throw std::out_of_range("vector");
  return m_circuits[f];
}

double LorvaneResultOld::expval_at(const std::vector<size_t>& idx) const {
  const size_t f = position(idx);
  // While no values are stored, even position 0 fails here.
  if (f >= m_expectations.size()) throw std::out_of_range("vector");
  return m_expectations[f];
}

std::vector<double> LorvaneResultOld::expectation_values(const PauliOperator& op, size_t shots,
                                                         const NoiseModel& model, size_t,
                                                         const std::string& backend, const char* who) const {
  require_expectation_backend(backend, who);  // also when there is no circuit to run
  // values[i] belongs to circuit i, the flat order that position() indexes. The vector is local,
  // so an exception from one circuit discards the results before it.
  std::vector<double> values(m_circuits.size(), 0.0);
  for (size_t i = 0; i < m_circuits.size(); ++i)
    values[i] = program_expectation(QProg(m_circuits[i]), op, shots, model, backend, who);
  return values;
}

double LorvaneResultOld::expectation_value(const PauliOperator& op, const std::vector<size_t>& idx, size_t shots,
                                           NoiseModel model, const std::string& backend, const char* who) {
  // at() throws for a position beyond the list before any simulation starts.
  return program_expectation(QProg(at(idx)), op, shots, std::move(model), backend, who);
}

std::vector<double>& LorvaneResultOld::expval_pauli_operator(const PauliOperator& op, size_t shots,
                                                             NoiseModel model, size_t used_threads,
                                                             std::string backend) {
  // Filled aside: a failure or a stop (Ctrl-C) part-way keeps the values of the last call.
  std::vector<double> values = expectation_values(op, shots, model, used_threads, backend, "expval_pauli_operator");
  return cache_expectations(values);
}

std::vector<double>& LorvaneResultOld::expval_hamiltonian(const Hamiltonian& h, size_t shots, NoiseModel model,
                                                          size_t used_threads, std::string backend) {
  std::vector<double> values =
      expectation_values(h.paulis(), shots, model, used_threads, backend, "expval_hamiltonian");
  return cache_expectations(values);
}

double LorvaneResultOld::expval_pauli_operator(const PauliOperator& op, const std::vector<size_t>& idx, size_t shots,
                                               NoiseModel model, size_t, std::string backend) {
  return expectation_value(op, idx, shots, std::move(model), backend, "expval_pauli_operator");
}

double LorvaneResultOld::expval_hamiltonian(const Hamiltonian& h, const std::vector<size_t>& idx, size_t shots,
                                            NoiseModel model, size_t, std::string backend) {
  return expectation_value(h.paulis(), idx, shots, std::move(model), backend, "expval_hamiltonian");
}

}  // namespace Tarvex3
