/*
 * Collects gates in a template and turns flat arrays of doubles into concrete circuits or
 * gradients. One Parameter object is shared by the circuit, its template and its gradient engine,
 * so binding a set of values there is how the numbers reach the other two. Gates go in through
 * operator<< and append, and Param makes the expressions that refer to parameter elements. The
 * evaluating methods check the whole array first, then bind one set at a time and collect its
 * output before binding the next, so the sets run strictly in sequence.
 */
#include "variational/VariationalQuantumCircuit.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamPlaceholder;
using namespace LorvaneResult;

VariationalQuantumCircuit::VariationalQuantumCircuit(bool pre_split)
    : m_parameter(std::make_shared<Parameter>()),
      m_template(std::make_shared<LorvaneTemplate>()),
      m_pre_split(pre_split) {
  m_template->set_parameter(m_parameter);
  // Assigned in the body, after set_parameter, so the engine is built from a template that already
  // has its parameter.
  m_gradient_engine = ReverseEstimatorGradient(m_template, m_parameter);
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const QGate& gate) {
  m_template->append(gate);
  return *this;
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const QCircuit& circuit) {
  m_template->append(circuit);
  return *this;
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const VariationalQuantumGate& gate) {
  m_template->append(gate);
  return *this;
}

// The map runs from flat positions in sub's parameter to flat positions in this one: {0: 2} ties
// sub's element 0 to element 2 here. Several sub positions may share one target.
VariationalQuantumCircuit& VariationalQuantumCircuit::append(const VariationalQuantumCircuit& sub,
                                                             const std::unordered_map<size_t, size_t>& positions) {
  // Positions count from zero, so with 3 elements position 3 is already rejected. The whole map is
  // checked before the first gate is added, so a bad map leaves this circuit unchanged.
  for (const auto& [from, to] : positions)
    if (from >= sub.mutable_parameter_total() || to >= mutable_parameter_total())
      throw std::runtime_error("Lorvane.append : the dict for mapping placeholders of self and subvqc are invalid.");
  // A snapshot: sub may be this circuit, whose gate list grows below.
  const std::vector<VariationalQuantumGate> gates = sub.m_template->vqgates();
  // Each gate is re-created against m_parameter, because the original refers to sub's parameter,
  // which this circuit does not bind.
  for (const VariationalQuantumGate& g : gates) m_template->append(g.another_object(m_parameter, positions));
  return *this;
}

// Reduces each pair of expressions to a pair of flat positions, then hands over to the overload
// above. Unlike that one, it demands an entry for every element of sub.
VariationalQuantumCircuit& VariationalQuantumCircuit::append(const VariationalQuantumCircuit& sub,
                                                             const PlaceholderPairs& placeholder_map) {
  std::unordered_map<size_t, size_t> positions;
  for (const auto& [left, right] : placeholder_map) {
    ParamPlaceholder a, b;
    if (!left.is_variable(a) || !right.is_variable(b))
      throw std::runtime_error(
          "Lorvane.append : the placeholders' map of self and subvqc are invalid. Here, ParamExpression object "
          "should just have only one placeholder ");
    // Compares which parameter object each side belongs to, not its shape, so a pair given in the
    // wrong order is caught when the two circuits differ.
    if (a.parameter != sub.m_parameter || b.parameter != m_parameter)
      throw std::runtime_error(
          "Lorvane.append : the placeholders' map of self and subvqc are invalid.parameters of self and subvqc are "
          "error. ParamExpression object with one subvqc's placeholder should be at left, and ParamExpression "
          "object with one self's placeholder should be at right");
    // A repeated left placeholder overwrites its earlier entry. With two elements in sub, the
    // pairs 0 to 1 and 0 to 3 leave one entry, and the size test below throws.
    positions[a.pos] = b.pos;
  }
  if (positions.size() != sub.mutable_parameter_total())
    throw std::runtime_error(
        "Lorvane.append : the placeholders' map of self and subvqc are invalid. Should set all placeholders of "
        "subvqc");
  return append(sub, positions);
}

// Precondition shared by circuit generation and gradients: the array holds exactly one value per
// parameter element for each set, laid end to end.
void VariationalQuantumCircuit::check_groups(const double* data, size_t length, size_t groups,
                                             const char* operation) const {
  const size_t s = mutable_parameter_total();
  // Dividing first keeps groups * s below from wrapping round and matching a short length by
  // accident; the test on s avoids dividing by zero.
  if (s != 0 && groups > std::numeric_limits<size_t>::max() / s)
    throw std::length_error(std::string("VariationalQuantumCircuit::") + operation + " : " + std::to_string(groups) +
                            " parameter sets of " + std::to_string(s) + " values cannot be addressed");
  // With 3 elements and 2 sets only a length of 6 passes; zero sets need a length of 0.
  if (length != groups * s)
    throw std::invalid_argument(std::string("VariationalQuantumCircuit::") + operation + " : " +
                                std::to_string(length) + " values given for " + std::to_string(groups) +
                                " parameter set(s) of " + std::to_string(s) + " values");
  // Without elements the product above is 0 for any number of sets, so the length test cannot
  // limit the count and this one has to.
  if (s == 0 && groups > 1)
    throw std::invalid_argument(std::string("VariationalQuantumCircuit::") + operation + " : " +
                                std::to_string(groups) +
                                " parameter sets asked of a parameter without elements; it takes at most one");
  // A non-finite value would become a gate angle that no gate accepts, and NaN results.
  for (size_t i = 0; data != nullptr && i < length; ++i)
    if (!std::isfinite(data[i]))
      require_finite(data[i], std::string("VariationalQuantumCircuit::") + operation + " : params at flat position " +
                                  std::to_string(i));
}

// Reads dims as batch sizes followed by the parameter's own dimensions, and returns how many batch
// sizes there are. For a two-dimensional parameter of 2 by 3, dims {4, 2, 3} gives k = 1, n = 4
// and a required length of 24.
size_t VariationalQuantumCircuit::generate_qcircuit(const double* data, size_t length, const std::vector<size_t>& dims,
                                                    std::vector<QCircuit>& out) {
  const size_t d = m_parameter->dims_total();
  // Must come before the subtraction, which is unsigned and would wrap to a huge k.
  if (dims.size() < d) throw std::out_of_range("vector");
  const size_t k = dims.size() - d;
  // Starting at 1 means that dims without batch sizes yield one circuit.
  size_t n = 1;
  for (size_t i = 0; i < k; ++i) {
    // A batch size of 0 skips the division and makes n zero, which ends in an empty output.
    if (dims[i] != 0 && n > std::numeric_limits<size_t>::max() / dims[i])
      throw std::length_error("VariationalQuantumCircuit::generate_qcircuit : the batch dimensions overflow");
    n *= dims[i];
  }
  check_groups(data, length, n, "generate_qcircuit");
  // Reached only after the checks, so a rejected call leaves out as it was. Clearing before
  // resizing gives new circuits instead of reusing the caller's old elements.
  out.clear();
  out.resize(n);
  const size_t s = mutable_parameter_total();
  for (size_t i = 0; i < n; ++i) {
    // Set i starts at i * s, so with 3 elements set 2 starts at value 6. Null is passed on as it
    // is, without an offset.
    m_parameter->bind_data(data == nullptr ? nullptr : data + i * s);
    m_template->to_qcircuit_by_reset(out[i], false);
  }
  return k;
}

LorvaneResultOld VariationalQuantumCircuit::apply_params(const double* data, size_t length,
                                                         const std::vector<size_t>& dims) {
  std::vector<QCircuit> circuits;
  const size_t k = generate_qcircuit(data, length, dims, circuits);
  std::vector<size_t> batch(dims.begin(), dims.begin() + static_cast<std::ptrdiff_t>(k));
  // No batch sizes still means one circuit, so the shape becomes {1} to match the data.
  if (batch.empty()) batch = {1};
  LorvaneResultOld result;
  result.set_data(std::move(circuits), batch);
  return result;
}

// Common body of the four gradient methods; the Result type decides whether the expectation value
// is computed and stored as well.
template <class Result>
ResN<Result> VariationalQuantumCircuit::gradient_sets(const double* data, size_t length, const PauliOperator& op,
                                                     size_t groups, DiffMethod method, const char* operation) {
  constexpr bool with_expectation = std::is_same_v<Result, ResGradientsAndExpectation>;
  // The enumeration holds any int (DiffMethod(7) in Python): its type is fixed as int.
  if (method != ADJOINT_DIFF)
    throw std::invalid_argument(std::string("VariationalQuantumCircuit::") + operation + " : diff_method " +
                                std::to_string(static_cast<int>(method)) +
                                " is not a differentiation method; ADJOINT_DIFF (1) is the only one");
  check_groups(data, length, groups, operation);
  ResN<Result> results;
  // Zero sets give an empty result before the engine is touched.
  if (groups == 0) return results;
  // Done once ahead of the loop, since only the bound values differ between sets, not the gates.
  m_gradient_engine.split();
  const size_t s = mutable_parameter_total();
  for (size_t g = 0; g < groups; ++g) {
    m_parameter->bind_data(data + g * s);
    m_gradient_engine.run_unique(op, with_expectation, operation);
    // Gradients and expectation are read back from the shared parameter, so this has to follow
    // run_unique and precede the next bind.
    ResGradients gradients(m_parameter->gradients(), m_parameter->dims());
    // The branch must be chosen at compile time, as each push_back fits only one of the two Result
    // types.
    if constexpr (with_expectation)
      results.push_back(ResGradientsAndExpectation(std::move(gradients), m_parameter->expectation_val()));
    else
      results.push_back(std::move(gradients));
  }
  return results;
}

ResGradients VariationalQuantumCircuit::get_gradients(const double* data, size_t length, const PauliOperator& op,
                                                      DiffMethod method) {
  // The set count is fixed at 1, so a call that does not throw has exactly one result to take.
  return gradient_sets<ResGradients>(data, length, op, 1, method, "get_gradients").at(0);
}

ResGradientsAndExpectation VariationalQuantumCircuit::get_gradients_and_expectation(const double* data, size_t length,
                                                                                    const PauliOperator& op,
                                                                                    DiffMethod method) {
  return gradient_sets<ResGradientsAndExpectation>(data, length, op, 1, method, "get_gradients_and_expectation")
      .at(0);
}

// Returns one result per set, in the order of the input.
ResN<ResGradients> VariationalQuantumCircuit::get_gradients(const double* data, size_t length,
                                                            const PauliOperator& op, size_t param_group_total,
                                                            DiffMethod method) {
  return gradient_sets<ResGradients>(data, length, op, param_group_total, method, "get_gradients");
}

ResN<ResGradientsAndExpectation> VariationalQuantumCircuit::get_gradients_and_expectation(
    const double* data, size_t length, const PauliOperator& op, size_t param_group_total, DiffMethod method) {
  return gradient_sets<ResGradientsAndExpectation>(data, length, op, param_group_total, method,
                                                   "get_gradients_and_expectation");
}

ParamExpression VariationalQuantumCircuit::Param(const std::string& label) const {
  // The placeholder carries m_parameter along with the position, which is what lets append tell
  // whose element it is.
  return ParamExpression(ParamPlaceholder{m_parameter, m_parameter->pos_at(label)});
}

ParamExpression VariationalQuantumCircuit::Param(std::vector<size_t> idxs, const std::string& label) {
  try {
    // Only the index error is translated to the message below; other exceptions from pos_at pass
    // through unchanged.
    return ParamExpression(ParamPlaceholder{m_parameter, m_parameter->pos_at(idxs, label)});
  } catch (const IndexOutOfBoundsException&) {
    throw std::runtime_error("Lorvane Param: index out of bounds");
  }
}

ParamExpression VariationalQuantumCircuit::Param(std::vector<size_t> idxs) const {
  try {
    return ParamExpression(ParamPlaceholder{m_parameter, m_parameter->pos_at(idxs)});
  } catch (const IndexOutOfBoundsException&) {
    throw std::runtime_error("Lorvane Param: index out of bounds");
  }
}

// Writes the text to standard output and also returns it, so a caller that prints the result will
// show it twice.
std::string VariationalQuantumCircuit::display_ansatz() {
  const std::string text = m_template->to_string();
  std::cout << text << std::flush;
  return text;
}

}  // namespace Tarvex3
