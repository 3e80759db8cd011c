/*
 * Sets up the parameters that the transpilation passes read, deriving the chip graph's data once
 * at construction, and defines a scheduling pass that reorders nothing.
 */
#include "Transpiler/TranspilationPass.h"

namespace Tarvex3 {

TranspilationParameter::TranspilationParameter(const std::vector<std::vector<int>>& topology,
                                               const std::string& method_1, const std::string& method_2,
                                               const std::string& routing_method, const std::string& method_4,
                                               const std::string& method_5, const std::string& method_6,
                                               int optimization_level, const std::vector<GateType>& basic_gates)
    : chip_graph(topology),
      method_1(method_1),
      method_2(method_2),
      routing_method(routing_method),
      method_4(method_4),
      method_5(method_5),
      method_6(method_6),
      optimization_level(optimization_level),
      basic_gates(basic_gates) {
  // With no topology these three steps are skipped, and the chip graph stays as its constructor
  // left it.
  if (!topology.empty()) {
    chip_graph.dijkstra();
    chip_graph.generate_adj_mat();
    chip_graph.largest_connected_component();
  }
}

// Leaves the DAG untouched, so it can run anywhere in a pass list without effect.
void SchedulingPass::operate(DAGQCircuit&, const TranspilationParameter&) const {}

// Only converts the circuit to a DAG; the parameters are ignored.
DAGQCircuit SchedulingPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  return dag_from_qcircuit(circuit);
}

}  // namespace Tarvex3
