#pragma once
// Gradients of E = <psi|H|psi> with respect to every element of a variational circuit's
// Parameter by the adjoint method: one forward simulation, one application of H and
// one backward sweep that undoes the circuit gate by gate on two states.
#include <complex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hamiltonian/PauliOperator.h"
#include "variational/LorvaneTemplate.h"

namespace Tarvex3 {

/// One gate with variable angles and the fixed gates before it (the last segment also
/// holds the fixed gates after its gate).
struct GradientSegment {
  VQCParamSystem::ParamExpression expression;  // the gate's first angle
  LorvaneTemplate gates;
};

using DerivativeTerm = std::pair<std::complex<double>, LorvaneTemplate>;

/// Appends the terms (c_j, T_j) with sum_j c_j U(T_j) = dU/dx for the gate's first angle
/// x. RX, RY, RZ and the controlled kinds CRX, CRY, CRZ are covered, daggered or with
/// further controls; other kinds throw "Cannot implement gradient for GateType:<name>".
void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms);
/// Derivative terms of a segment (one mutable gate among fixed ones).
void derive_circuit(LorvaneTemplate& segment, std::vector<DerivativeTerm>& terms);
/// Cartesian product of term lists, coefficients multiplied and templates joined in
/// list order.
void combine_derivative_terms(const std::vector<std::vector<DerivativeTerm>>& lists,
                              std::vector<DerivativeTerm>& terms);

class ReverseEstimatorGradient {
 public:
  ReverseEstimatorGradient() = default;
  ReverseEstimatorGradient(std::shared_ptr<LorvaneTemplate> circuit_template, std::shared_ptr<Parameter> parameter)
      : m_template(std::move(circuit_template)), m_parameter(std::move(parameter)) {}

  /// Cuts the template into segments. Refuses gates without a derivative rule and
  /// expressions that name elements outside the Parameter (a reshape after use).
  void split();
  /// Adds dE/dx of every element into the Parameter's gradients (and E into its
  /// expectation when asked), E the real part of <psi|op|psi> / <psi|psi>: complex
  /// coefficients count by their real parts, and a circuit with projectors is valued in the
  /// normalised state they leave, as every expectation value is (one they leave empty by
  /// the rule of NoState.h is refused, std::invalid_argument led by `who`). Qubits that
  /// only the observable names are read in |0> and never simulated.
  void run_unique(const PauliOperator& op, bool with_expectation, const char* who = "run_unique");
  void run_unique_V2(const PauliOperator&) {}
  void evolve_by_operator(const PauliOperator& op, const std::vector<std::complex<double>>& state,
                          std::vector<std::complex<double>>& out);
  const std::vector<GradientSegment>& segments() const { return m_segments; }

 private:
  std::shared_ptr<LorvaneTemplate> m_template;
  std::vector<GradientSegment> m_segments;
  std::shared_ptr<Parameter> m_parameter;
};

/// Rows of complex gradients with printing.
class EstimatorGradientResult {
 public:
  EstimatorGradientResult() = default;
  explicit EstimatorGradientResult(std::vector<std::vector<std::complex<double>>> gradients)
      : m_gradients(std::move(gradients)) {}
  std::vector<std::vector<double>> real_gradients() const;
  std::vector<std::vector<double>> imag_gradients() const;
  /// Writes the rows to standard output: "REAL" real parts, "IMAG" imaginary parts,
  /// anything else the complex numbers.
  void show_data(const std::string& mode) const;

  std::vector<std::vector<std::complex<double>>> m_gradients;
};

}  // namespace Tarvex3
