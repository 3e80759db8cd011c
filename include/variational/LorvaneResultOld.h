#pragma once
// The concrete circuits a variational circuit generates for a batch of parameter sets,
// in a row-major batch shape, with expectation values over them.
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "hamiltonian/Hamiltonian.h"
#include "variational/Parameter.h"

namespace Tarvex3 {

class LorvaneResultOld {
 public:
  LorvaneResultOld() = default;

  /// The circuits replace the held ones, then the shape is set from dims.
  void set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& dims);
  void set_dim_info(const std::vector<size_t>& dims) { m_shape.set_dim_size_s(dims); }

  /// The circuit at a batch index: std::out_of_range "vector" for a list longer than the
  /// shape or a missing circuit, IndexOutOfBoundsException at or past the total.
  QCircuit& at(const std::vector<size_t>& idx);
  /// The cached expectation value at a batch index (same errors).
  double expval_at(const std::vector<size_t>& idx) const;

  /// Expectation value of every circuit, computed aside: the cache is left alone.
  /// Refusals are led by `who`, the name of the call the user made.
  std::vector<double> expectation_values(const PauliOperator& op, size_t shots, const NoiseModel& model,
                                         size_t used_threads, const std::string& backend, const char* who) const;
  /// Expectation value of the circuit at one batch index, refusals led by `who`.
  double expectation_value(const PauliOperator& op, const std::vector<size_t>& idx, size_t shots, NoiseModel model,
                           const std::string& backend, const char* who);
  /// Makes `values` the cache and leaves the cache's former content in `values`.
  std::vector<double>& cache_expectations(std::vector<double>& values) {
    m_expectations.swap(values);
    return m_expectations;
  }
  /// Expectation value of every circuit, kept in the cache and returned.
  std::vector<double>& expval_hamiltonian(const Hamiltonian& h, size_t shots, NoiseModel model, size_t used_threads,
                                          std::string backend);
  std::vector<double>& expval_pauli_operator(const PauliOperator& op, size_t shots, NoiseModel model,
                                             size_t used_threads, std::string backend);
  /// Expectation value of the circuit at one batch index; the cache is left alone.
  double expval_hamiltonian(const Hamiltonian& h, const std::vector<size_t>& idx, size_t shots, NoiseModel model,
                            size_t used_threads, std::string backend);
  double expval_pauli_operator(const PauliOperator& op, const std::vector<size_t>& idx, size_t shots,
                               NoiseModel model, size_t used_threads, std::string backend);

  const std::vector<QCircuit>& circuits() const { return m_circuits; }
  const std::vector<double>& expectations() const { return m_expectations; }
  const NdArrayBase& shape() const { return m_shape; }

 private:
  size_t position(const std::vector<size_t>& idx) const;

  std::vector<QCircuit> m_circuits;
  std::vector<double> m_expectations;
  NdArrayBase m_shape;
};

}  // namespace Tarvex3
