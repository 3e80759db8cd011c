#pragma once
// What a gradient request returns: the gradient of an expectation value for every
// element of the circuit's Parameter (laid out in the Parameter's own shape), with or
// without the expectation value, and one such result per parameter group.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "variational/Parameter.h"

namespace Tarvex3 {
namespace LorvaneResult {

class ResGradients {
 public:
  ResGradients() = default;
  ResGradients(std::vector<double> gradients, const std::vector<size_t>& dims);

  const std::vector<double>& gradients() const { return m_gradients; }
  size_t size() const { return m_gradients.size(); }
  /// Gradient at a multi-index (a shorter list is a prefix): IndexOutOfBoundsException
  /// when the running sum passes the total, std::out_of_range past the gradients.
  double at(const std::vector<size_t>& idx) const;
  /// Gradient at a flat position; std::out_of_range past the end.
  double at(size_t pos) const;
  std::string to_string(bool wrapped) const;
  const NdArrayBase& shape() const { return m_shape; }

 private:
  std::vector<double> m_gradients;
  NdArrayBase m_shape;
};

class ResGradientsAndExpectation {
 public:
  ResGradientsAndExpectation() = default;
  ResGradientsAndExpectation(ResGradients gradients, double expectation)
      : m_gradients(std::move(gradients)), m_expectation(expectation) {}

  std::pair<double, std::vector<double>> data() const { return {m_expectation, m_gradients.gradients()}; }
  double expectation_val() const { return m_expectation; }
  const std::vector<double>& gradients() const { return m_gradients.gradients(); }
  const NdArrayBase& shape() const { return m_gradients.shape(); }
  size_t size() const { return m_gradients.size(); }
  double at(const std::vector<size_t>& idx) const { return m_gradients.at(idx); }
  double at(size_t pos) const { return m_gradients.at(pos); }
  std::string to_string(bool wrapped) const;

 private:
  ResGradients m_gradients;
  double m_expectation = 0.0;
};

template <class T>
struct ResNTraits;
template <>
struct ResNTraits<ResGradients> {
  static constexpr const char* name = "ResGradients";
  static constexpr const char* label = "(gradient(double)):";
  using Data = std::vector<double>;
  static Data data(const ResGradients& r) { return r.gradients(); }
};
template <>
struct ResNTraits<ResGradientsAndExpectation> {
  static constexpr const char* name = "ResGradientsAndExpectation";
  static constexpr const char* label = "((gradient and expectation)):";
  using Data = std::pair<double, std::vector<double>>;
  static Data data(const ResGradientsAndExpectation& r) { return r.data(); }
};

/// One result per parameter group, in group order.
template <class T>
class ResN {
 public:
  ResN() = default;
  explicit ResN(std::vector<T> results) : m_results(std::move(results)) {}

  size_t size() const { return m_results.size(); }
  /// std::runtime_error "ResN<...>::at : idx out of range\n" past the end.
  const T& at(size_t idx) const {
    if (idx >= m_results.size()) throw std::runtime_error(type_name() + "::at : idx out of range\n");
    return m_results[idx];
  }
  T& at(size_t idx) { return const_cast<T&>(static_cast<const ResN&>(*this).at(idx)); }
  std::vector<typename ResNTraits<T>::Data> data() const {
    std::vector<typename ResNTraits<T>::Data> out;
    out.reserve(m_results.size());
    for (size_t i = 0; i < m_results.size(); ++i) out.push_back(ResNTraits<T>::data(at(i)));
    return out;
  }
  std::string to_string() const {
    std::string out = std::string(ResNTraits<T>::label) + "[";
    for (size_t i = 0; i < m_results.size(); ++i) out += (i ? "," : "") + m_results[i].to_string(false);
    return out + "]";
  }
  static std::string type_name() { return std::string("ResN<") + ResNTraits<T>::name + ">"; }
  void push_back(T result) { m_results.push_back(std::move(result)); }

 private:
  std::vector<T> m_results;
};

}  // namespace LorvaneResult

}  // namespace Tarvex3
