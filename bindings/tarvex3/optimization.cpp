/*
 * Exposes the in-place simplification of circuit DAGs to Python as one class on top of
 * TranspilationPass. Python can run a whole optimisation level through operate or call a single
 * rewrite by name. Rewrites that return nothing go through the rebuilt wrapper, which runs the
 * member function and then recreates the DAG's edges, while operate does the same in its own
 * lambda. unitary_synthesis and commutation_cancel are bound directly, so that their True or False
 * reaches the caller. The DAG is passed by reference throughout, so the caller's object is the one
 * that changes.
 */
#include <pybind11/pybind11.h>

#include "Transpiler/OptimizationPass.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

// Only the level differs between calls; the other settings are fixed to empty or "default", so
// operate depends on nothing else the Python caller could set.
TranspilationParameter settings_at(int level) {
  return TranspilationParameter({}, "default", "default", "default", "default", "default", "default", level, {});
}

// Rewrites that refill the DAG leave it without edges; from Python every DAG is kept
// with valid edges, so its layers, edges and later rewrites see the real dependencies.
template <class F>
auto rebuilt(F rewrite) {
  // The member pointer is captured by value, because the lambda outlives bind_optimization inside
  // the Python method. It returns nothing, so a rewrite that reports a result should not be
  // wrapped here, or the result is lost.
  return [rewrite](const OptimizationPass& pass, DAGQCircuit& dag) {
    (pass.*rewrite)(dag);
    // Runs only when the rewrite returned normally; an exception passes straight to Python and
    // skips the rebuild.
    dag.build();
  };
}

}  // namespace

// The base class TranspilationPass has to be registered before this function runs, since pybind11
// looks it up while creating the derived class.
void bind_optimization(py::module_& m) {
  py::class_<OptimizationPass, TranspilationPass>(
      m, "OptimizationPass",
      "Simplifies a circuit DAG in place: level 1 cancels CNOT pairs and fuses one-qubit runs into U4 gates, level 2 "
      "turns two-qubit blocks into single ORACLE gates (or one-qubit factors). A pass named exactly \"pre\" is the "
      "default list's simplification before layout and routing, any other name the one after routing; both do "
      "the same wherever they stand, after routing too: each level builds the DAG edges it cancels or "
      "resynthesises along.")
      .def(py::init<const std::string&, int>(), py::arg("name") = "default", py::arg("level") = 1, kPassInitDoc)
      .def_readonly("is_pre", &OptimizationPass::is_pre, "Whether the pass name is exactly \"pre\".")
      .def(
          "operate",
          [](const OptimizationPass& pass, DAGQCircuit& dag, int optimization_level) {
            pass.operate(dag, settings_at(optimization_level));
            // Follows operate directly, so Python code that reads edges or starts another rewrite
            // after this call finds them current.
            dag.build();
          },
          py::arg("dag"), py::arg("optimization_level") = 1,
          "Optimises the DAG in place at level 0, 1 or 2; other levels raise before any change.")
      .def("remove_cx", rebuilt(&OptimizationPass::remove_cx), py::arg("dag"),
           "Cancels adjacent equal CNOT gates in pairs; of an odd stretch the first stays.")
      .def("remove_h", rebuilt(&OptimizationPass::remove_h), py::arg("dag"),
           "Cancels adjacent H gates on one qubit in pairs; of an odd stretch the first stays.")
      .def("merge_rx", rebuilt(&OptimizationPass::merge_rx), py::arg("dag"),
           "Adjacent RX gates on one qubit become the first one carrying the summed angle.")
      .def("merge_ry", rebuilt(&OptimizationPass::merge_ry), py::arg("dag"),
           "Adjacent RY gates on one qubit become the first one carrying the summed angle.")
      .def("merge_rz", rebuilt(&OptimizationPass::merge_rz), py::arg("dag"),
           "Adjacent RZ gates on one qubit become the first one carrying the summed angle.")
      .def("merge_q1_gate", rebuilt(py::overload_cast<DAGQCircuit&>(&OptimizationPass::merge_q1_gate, py::const_)),
           py::arg("dag"),
           "Every run of one-qubit gates on a qubit becomes one U4 gate (none when the run is the identity up to a "
           "phase); nodes are renumbered.")
      .def("merge_q1_gate",
           py::overload_cast<const std::vector<QGate>&, size_t>(&OptimizationPass::merge_q1_gate, py::const_),
           py::arg("gates"), py::arg("max_qubit"),
           "A new gate list with every run of one-qubit gates fused into one U4 gate. Qubits above max_qubit raise "
           "IndexError.")
      .def("decompose_oracle", rebuilt(&OptimizationPass::decompose_oracle), py::arg("dag"),
           "Two-qubit ORACLE gates become CZ and U4 gates; others raise ValueError.")
      .def("unitary_synthesis", &OptimizationPass::unitary_synthesis, py::arg("dag"),
           "One round of block resynthesis; True when a block was replaced.")
      .def("commutation_cancel", &OptimizationPass::commutation_cancel, py::arg("dag"),
           "Removes self-inverse gates that meet once commuting gates between them are moved aside; True when "
           "anything was removed.")
      .def("check_commutation", &OptimizationPass::check_commutation, py::arg("dag"), py::arg("a"), py::arg("b"),
           py::arg("unused") = 0, "Whether the gates of nodes a and b commute up to a global phase.");
  tarvex3_bindings::add_pickling<OptimizationPass, TranspilationPass>(m, "OptimizationPass");
}

}  // namespace tarvex3_py
