// Isometry synthesis, pre-translation of a DAG, one-qubit run optimisation of a program
// and the chip instruction list.
#include <pybind11/eigen.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/Transpiler/ChipBackend.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/IsometryDecomposition.h"
#include "Transpiler/PreTranslation.h"
#include "bind.h"
#include "interruptible.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

// Stands outside the unnamed namespace and so has external linkage, unlike the helpers below. Both
// chip_instruction and optimization_q1_gate turn their basis names into gate types through it.
std::vector<GateType> kinds_named(const std::vector<std::string>& names) {
  return gate_types_named(names, "unknown gate name: ", "");
}

namespace {

IsoScheme scheme_named(const std::string& given) {
  std::string name = given;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for text outside ASCII.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "ccd") return CCD;
  if (name == "knill") return KNILL;
  // Quotes the name as the caller wrote it, not the lowercased copy.
  throw py::value_error("scheme must be \"ccd\" or \"knill\" in any letter case, not \"" + given + "\"");
}

// One pass object is built on first use and shared by all calls; C++ makes that first construction
// safe across threads. It is returned as const, so callers can use only its const methods.
const BasicTranslationPass& translation_pass() {
  static const BasicTranslationPass pass("BasicTranslationPass", 0);
  return pass;
}

// Works in three stages: refuse programs that cannot be listed, flatten the rest into a gate list
// through a DAG, then gather the figures that the translation to JSON takes along with the gates.
std::string chip_instruction(const QProg& prog, const ChipBackend& backend, int level) {
  if (prog.kind() != QProg::kPlain || prog.has_control_flow())
    throw py::value_error("chip_instruction: branch and loop programs have no instruction list");
  // Looks at the flattened operations, so noise nodes inside nested programs are found too.
  for (const QProgOperation& op : prog.flatten_operations())
    if (std::holds_alternative<Karus>(op))
      throw py::value_error("chip_instruction: noise nodes have no chip instruction");
  DAGQCircuit dag;
  dag.from_qprog(prog, false, false);
  std::vector<QGate> gates = dag.gate_list();
  const BasicTranslationPass& pass = translation_pass();
  std::unordered_set<GateType> types;
  size_t max_qubit = 0, heavy = 0;
  for (QGate& g : gates) {
    // Has to come before the tallies below, so that they describe each gate as it stands after its
    // controls have been handled.
    pass.handle_control(g);
    types.insert(g.gate_type());
    for (size_t q : g.qubits()) max_qubit = std::max(max_qubit, q);
    // Compares the numbers of the gate types, so the count depends on their numbering: a new type
    // numbered from CU upwards is counted as well.
    if (gate_number(g.gate_type()) >= gate_number(GateType::CU)) ++heavy;
  }
  // The translation fills these two programs, but only the JSON text it returns is passed on.
  QProg out, chip_out;
  return pass.merage_and_translation_to_json(gates, out, chip_out, types, max_qubit, heavy, level,
                                             kinds_named(backend.basic_gates), backend.cz_compensation,
                                             !backend.cz_compensation.empty(), backend.rphi_time, backend.cz_time,
                                             backend.echo_time, backend.reserved_time, backend.qubit_pair_map);
}

}  // namespace

void bind_periphery(py::module_& m) {
  m.def(
      "isometry_decomposition",
      [](const Eigen::MatrixXcd& isometry, std::optional<std::vector<size_t>> qubits, const std::string& scheme) {
        std::vector<size_t> q;
        if (qubits) {
          q = *qubits;
        } else {
          // Halving the row count gives one qubit per step: 8 rows pass through d = 8, 4, 2 and
          // yield 0, 1, 2. A single row yields an empty list. Row counts that are not a power of
          // two are not refused here; 6 rows yield 0, 1.
          for (Eigen::Index d = isometry.rows(); d > 1; d /= 2) q.push_back(q.size());
        }
        // Resolved before the long computation starts, so a misspelt scheme fails at once.
        const IsoScheme how = scheme_named(scheme);
        return tarvex3_bindings::interruptible([&] { return isometry_decomposition(isometry, q, how); });
      },
      py::arg("isometry"), py::arg("qubits") = py::none(), py::arg("scheme") = "ccd",
      "QCircuit mapping |i> on the first m listed qubits (the others in |0>) to column i of the 2^n x 2^m "
      "isometry, up to one global phase; qubits[k] is bit k of the row index (default 0..n-1). scheme, in any "
      "letter case, \"ccd\" "
      "(column by column; ValueError unless the shape is 2^n x 2^m with m <= n, the list has n distinct "
      "qubits and the columns are orthonormal within 1e-6) or \"knill\" (completion to a unitary, then Shannon "
      "synthesis; ValueError \"is not a unitary matrix\" for a non-isometry). The circuit is built for the "
      "nearest matrix with orthonormal columns and checked against it to 1e-9 (RuntimeError otherwise). Releases "
      "the GIL; Ctrl-C stops it.");

  m.def(
      "pre_handle",
      [](DAGQCircuit& dag) {
        pre_handle(dag);
        // Skipped when pre_handle throws, so a failed call does not touch the edges here.
        dag.build();
      },
      py::arg("dag"),
      "Rewrites the DAG in place into CU, CZ, CP, ORACLE, CNOT, TOFFOLI, H, I, RX, RY, RZ, U1, U2, U3, U4, X, X1, "
      "Y, Y1, Z, Z1, S, P, T, Measure and BARRIER by the standard rewrite rules, controls and dagger kept; the "
      "nodes are renumbered in order and the edges rebuilt. Raises RuntimeError, leaving the DAG unchanged, "
      "when a gate kind cannot be brought into that set.");

  m.def(
      "optimization_q1_gate",
      [](QProg& prog, const std::vector<std::string>& basis_gates) {
        // The names are converted before the pass is called, so an unknown gate name raises while
        // the program is still untouched.
        translation_pass().optimization_q1_gate(prog, kinds_named(basis_gates));
      },
      py::arg("prog"), py::arg("basis_gates"),
      "Rewrites the program in place: each run of one-qubit gates on a qubit becomes one U4 gate translated into "
      "basis_gates (names); runs equal to the identity up to a phase vanish. Gates on more qubits and "
      "measurements stay, untranslated, and end the runs of their qubits. Only gates and measurements are "
      "accepted (ValueError otherwise); on any failure the program is unchanged.");

  // Bound without interruptible, so the GIL is held for the whole translation and the program and
  // backend can be read in place, without copies.
  m.def("chip_instruction", &chip_instruction, py::arg("prog"), py::arg("backend"), py::arg("level") = 1,
        "JSON instruction list of the program for the chip: the gates are translated to CZ and U3 (one-qubit runs "
        "fused unless level is 0) and lowered to RPHI pulses with virtual Z phases (those left at the end are not "
        "listed) and compensated CZ gates (backend.cz_compensation, applied when not empty). backend.basic_gates "
        "must hold RPHI and RZ (its other names are not used), else ValueError; \"\" when it is empty. Qubits are "
        "numbered from 1; backend.qubit_pair_map, when not empty, groups the CZ gates. A gate on more than two qubits "
        "(controls counted) raises ValueError naming it: transpile first. So does a gate, ECHO and IDLE "
        "included, on a qubit (as target or control) after that qubit's measurement: the list measures every "
        "qubit at its end. Gates on other qubits and barriers may follow a measurement.");
}

}  // namespace tarvex3_py
