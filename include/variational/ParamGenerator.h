#pragma once
// Collects value-to-value rules, grouped into circuit generators made of layers.
#include <functional>
#include <vector>

namespace Tarvex3 {

class ParamGenerator {
 public:
  using Rule = std::function<double(double)>;

  void add_CircuitParamGenerator() { m_generators.emplace_back(); }
  /// Starts a circuit generator first when there is none.
  void add_LayerCircuitParamGenerator() {
    if (m_generators.empty()) add_CircuitParamGenerator();
    m_generators.back().emplace_back();
  }
  /// Starts a circuit generator and a layer first where they are missing.
  void add_ParamGenerateRule(const Rule& rule) {
    if (m_generators.empty()) add_CircuitParamGenerator();
    if (m_generators.back().empty()) add_LayerCircuitParamGenerator();
    m_generators.back().back().push_back(rule);
  }
  const std::vector<std::vector<std::vector<Rule>>>& generators() const { return m_generators; }

 private:
  std::vector<std::vector<std::vector<Rule>>> m_generators;
};

}  // namespace Tarvex3
