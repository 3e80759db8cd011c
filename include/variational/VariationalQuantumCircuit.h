#pragma once
// The user's variational circuit: a shaped Parameter, a template of fixed and
// variational gates over it, and the adjoint gradient engine. Parameter values come
// as flat row-major arrays: one set is mutable_parameter_total() values, N sets are N
// such blocks one after another. Every raw-array entry point takes the array's length
// and checks it before reading.
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "hamiltonian/Hamiltonian.h"
#include "variational/DiffMethod.h"
#include "variational/LorvaneResult.h"
#include "variational/LorvaneResultOld.h"
#include "variational/ReverseEstimatorGradient.h"

namespace Tarvex3 {

class VariationalQuantumCircuit {
 public:
  using PlaceholderPairs =
      std::vector<std::tuple<VQCParamSystem::ParamExpression, VQCParamSystem::ParamExpression>>;

  explicit VariationalQuantumCircuit(bool pre_split = true);

  VariationalQuantumCircuit& operator<<(const QGate& gate);
  VariationalQuantumCircuit& operator<<(const QCircuit& circuit);
  VariationalQuantumCircuit& operator<<(const VariationalQuantumGate& gate);
  /// Appends sub's gates with their leaves moved onto this circuit's Parameter through
  /// positions (sub position -> own position). sub may be this circuit.
  VariationalQuantumCircuit& append(const VariationalQuantumCircuit& sub,
                                    const std::unordered_map<size_t, size_t>& positions);
  /// The same with the map given as (sub leaf, own leaf) pairs covering every element of sub.
  VariationalQuantumCircuit& append(const VariationalQuantumCircuit& sub, const PlaceholderPairs& placeholder_map);

  /// One circuit per parameter set: dims is the array's shape, its leading dimensions
  /// beyond the Parameter's are batch dimensions; returns their number. The array must
  /// hold exactly (batch product) x mutable_parameter_total() values.
  size_t generate_qcircuit(const double* data, size_t length, const std::vector<size_t>& dims,
                           std::vector<QCircuit>& out);
  LorvaneResultOld apply_params(const double* data, size_t length, const std::vector<size_t>& dims);
  LorvaneResultOld operator()(const double* data, size_t length, const std::vector<size_t>& dims) {
    return apply_params(data, length, dims);
  }

  LorvaneResult::ResGradients get_gradients(const double* data, size_t length, const PauliOperator& op,
                                            DiffMethod method);
  LorvaneResult::ResN<LorvaneResult::ResGradients> get_gradients(const double* data, size_t length,
                                                                 const PauliOperator& op, size_t param_group_total,
                                                                 DiffMethod method);
  LorvaneResult::ResGradientsAndExpectation get_gradients_and_expectation(const double* data, size_t length,
                                                                          const PauliOperator& op, DiffMethod method);
  LorvaneResult::ResN<LorvaneResult::ResGradientsAndExpectation> get_gradients_and_expectation(
      const double* data, size_t length, const PauliOperator& op, size_t param_group_total, DiffMethod method);
  LorvaneResult::ResGradients get_gradients(const double* data, size_t length, const Hamiltonian& h,
                                            DiffMethod method) {
    return get_gradients(data, length, h.paulis(), method);
  }
  LorvaneResult::ResN<LorvaneResult::ResGradients> get_gradients(const double* data, size_t length,
                                                                 const Hamiltonian& h, size_t param_group_total,
                                                                 DiffMethod method) {
    return get_gradients(data, length, h.paulis(), param_group_total, method);
  }
  LorvaneResult::ResGradientsAndExpectation get_gradients_and_expectation(const double* data, size_t length,
                                                                          const Hamiltonian& h, DiffMethod method) {
    return get_gradients_and_expectation(data, length, h.paulis(), method);
  }
  LorvaneResult::ResN<LorvaneResult::ResGradientsAndExpectation> get_gradients_and_expectation(
      const double* data, size_t length, const Hamiltonian& h, size_t param_group_total, DiffMethod method) {
    return get_gradients_and_expectation(data, length, h.paulis(), param_group_total, method);
  }

  size_t mutable_parameter_total() const { return m_parameter->size(); }
  std::vector<size_t> get_Param_dims() const { return m_parameter->dims(); }
  void set_Param(const std::vector<size_t>& dims) { m_parameter->set_dims_info(dims); }
  void set_Param(const std::vector<size_t>& dims, const std::vector<std::string>& labels) {
    m_parameter->set_dims_info(dims, labels);
  }
  VQCParamSystem::ParamExpression Param(const std::string& label) const;
  VQCParamSystem::ParamExpression Param(std::vector<size_t> idxs, const std::string& label);
  VQCParamSystem::ParamExpression Param(std::vector<size_t> idxs) const;

  /// The template's text; also written to standard output.
  std::string display_ansatz();
  std::string display_debug_info() { return display_ansatz(); }

  const std::shared_ptr<Parameter>& parameter() const { return m_parameter; }
  const std::shared_ptr<LorvaneTemplate>& circuit_template() const { return m_template; }
  bool pre_split() const { return m_pre_split; }

 private:
  /// Parameter sets in an array of `length` values: refuses a length that is not
  /// groups x size(), more than one group of a Parameter without elements, and NaN or
  /// infinite values.
  void check_groups(const double* data, size_t length, size_t groups, const char* operation) const;
  /// The body of every gradient request: one adjoint sweep per parameter set, each read
  /// out as `Result` (gradients alone, or with the expectation value). A method other than
  /// ADJOINT_DIFF is refused.
  template <class Result>
  LorvaneResult::ResN<Result> gradient_sets(const double* data, size_t length, const PauliOperator& op,
                                            size_t groups, DiffMethod method, const char* operation);

  std::shared_ptr<Parameter> m_parameter;
  std::shared_ptr<LorvaneTemplate> m_template;
  ReverseEstimatorGradient m_gradient_engine;
  bool m_pre_split;
};

}  // namespace Tarvex3
