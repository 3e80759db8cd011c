/*
 * Exposes noise channels, noise models and ready-made error factories to Python. A QuantumError
 * comes from Pauli strings, from Kraus matrices or from a factory, and is then added to a
 * NoiseModel under a gate kind and qubits. Matrices pass through to_flat_list on the way in and
 * to_matrix_list on the way out, and these two must agree on the row-major layout. Both classes
 * can be pickled.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>

#include <sstream>

#include "Core/Core.h"
#include "bind.h"
#include "pickling.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

// Kraus operators cross the boundary as square numpy matrices; the core keeps them flat
// in row-major order.
KarusMatrices to_flat_list(const std::vector<Eigen::MatrixXcd>& matrices) {
  // Turns numpy-style matrices into the core's flat lists, keeping their order. Only the shape is
  // judged here; size, finiteness and completeness are left to QuantumError. An empty list passes
  // through as an empty list.
  KarusMatrices out;
  out.reserve(matrices.size());
  for (const auto& m : matrices) {
    // The flat form carries no shape, so this is the last place to notice a wrong one: a 1x4
    // matrix would flatten to four entries and come back as a 2x2 operator.
    if (m.rows() != m.cols() || m.rows() == 0)
      throw py::value_error("a Kraus operator must be a non-empty square matrix, got shape (" +
                            std::to_string(m.rows()) + ", " + std::to_string(m.cols()) + ")");
    NoiseMatrix flat;
    flat.reserve(static_cast<size_t>(m.size()));
    // The entries are copied one by one because Eigen stores MatrixXcd by columns. Copying its
    // memory directly would transpose each operator: [[0, 1], [0, 0]] must become 0, 1, 0, 0, and
    // as 0, 0, 1, 0 it would raise state 0 to 1 instead of lowering 1 to 0.
    for (Eigen::Index r = 0; r < m.rows(); ++r)
      for (Eigen::Index c = 0; c < m.cols(); ++c) flat.push_back(m(r, c));
    out.push_back(std::move(flat));
  }
  return out;
}

// The inverse of to_flat_list, used by both Kraus getters. What Python receives are fresh
// matrices, so editing them leaves the error unchanged; set_karus_matrices is the way to write
// them back.
std::vector<Eigen::MatrixXcd> to_matrix_list(const KarusMatrices& matrices) {
  std::vector<Eigen::MatrixXcd> out;
  out.reserve(matrices.size());
  for (const auto& flat : matrices) {
    // The dimension is recovered from the entry count by stepping d up while the next square still
    // fits: 4 entries give 2 and 16 give 4. Integer steps avoid the rounding of a floating-point
    // square root. A list with no entries gives a 0x0 matrix.
    Eigen::Index d = 0;
    while (static_cast<size_t>((d + 1) * (d + 1)) <= flat.size()) ++d;
    Eigen::MatrixXcd m(d, d);
    // The index repeats the row-major rule of to_flat_list: for d = 2, entry (1, 0) comes from
    // position 2.
    for (Eigen::Index r = 0; r < d; ++r)
      for (Eigen::Index c = 0; c < d; ++c) m(r, c) = flat[static_cast<size_t>(r * d + c)];
    out.push_back(std::move(m));
  }
  return out;
}

// Builds a short text for the Python prompt, such as QuantumError(pauli, qubits=1, ops={'X':
// 0.1}). It is for reading, not for rebuilding the error: the stream prints six significant
// digits, so 0.123456789 appears as 0.123457.
std::string error_repr(const QuantumError& e) {
  std::ostringstream os;
  os << "QuantumError(" << (e.m_error_type == NoiseOpType::PAULI_OPS ? "pauli" : "kraus")
     << ", qubits=" << e.m_qubit_num;
  if (e.m_error_type == NoiseOpType::PAULI_OPS) {
    os << ", ops={";
    // Tracks whether an entry was written yet, so that commas stand between entries and none leads
    // the list.
    bool first = true;
    for (const auto& [key, p] : e.m_ops) {
      os << (first ? "" : ", ") << "'" << key << "': " << p;
      first = false;
    }
    os << "}";
  } else {
    // Kraus operators are only counted, not printed, so two different channels can give the same
    // text.
    os << ", operators=" << e.m_karus_matrices.size();
  }
  os << ")";
  return os.str();
}

}  // namespace

// QuantumError is registered before NoiseModel, whose methods take it as an argument; in this
// order pybind11 can write the Python class name into their signatures.
void bind_noise(py::module_& m) {
  // The two constructors are told apart by the argument: a dict of strings fits the Pauli form, a
  // list of matrices the Kraus form. The properties return copies, so err.ops['X'] = 0.5 changes a
  // temporary dict and not the error. set_karus_matrices converts its argument before it touches
  // the error, so a matrix that isn't square raises ValueError and leaves the error as it was.
  py::class_<QuantumError>(m, "QuantumError",
                           "One noise channel on one or two qubits: Kraus operators, or Pauli strings with "
                           "probabilities (letter i acts on the i-th qubit of the gate).")
      .def(py::init<const PauliOps&>(), py::arg("ops"),
           "A Pauli-form error from `ops`: Pauli strings of one or two letters, all of one length (letters X, Y, "
           "Z, I; letter i acts on the gate's i-th qubit, so 'XZ' puts X on the first qubit and Z on the second) "
           "mapped to probabilities, non-negative and summing to 1. Strings of another length raise ValueError, as "
           "Kraus matrices other than 2x2 or 4x4 do: an error acts on one qubit or two.")
      .def(py::init([](const std::vector<Eigen::MatrixXcd>& matrices) { return QuantumError(to_flat_list(matrices)); }),
           py::arg("karus_matrices"),
           "A Kraus-form error from `karus_matrices`: 2x2 or 4x4 matrices, finite, with sum K^dagger K = I within 1e-6.")
      .def_property_readonly("qubit_num", [](const QuantumError& e) { return e.m_qubit_num; })
      .def_property_readonly("error_type", [](const QuantumError& e) { return static_cast<int>(e.m_error_type); },
                             "1 for the Kraus form, 2 for the Pauli form.")
      .def_property_readonly("ops", [](const QuantumError& e) { return e.m_ops; })
      .def("set_karus_matrices",
           [](QuantumError& e, const std::vector<Eigen::MatrixXcd>& ms) { e.set_karus_matrices(to_flat_list(ms)); },
           py::arg("karus_matrices"),
           "Replaces the Kraus list with `karus_matrices` (a channel of this error's qubit count).")
      .def("one_qubit_karus_matrices", [](const QuantumError& e) { return to_matrix_list(e.one_qubit_karus_matrices()); },
           "The Kraus list. An error built from a dict of Pauli strings has none and returns []: its channel is "
           "the `ops` property, the strings and their probabilities (the Pauli-form errors of the factories, "
           "pauli_x_error and the others, carry both).")
      .def("two_qubit_karus_matrices", [](const QuantumError& e) { return to_matrix_list(e.two_qubit_karus_matrices()); },
           "Every K_i (x) K_j of the one-qubit Kraus list: the error on each of two qubits ([] where that list is "
           "empty, as for an error built from a dict of Pauli strings).")
      .def("tensor", &QuantumError::tensor, py::arg("other"),
           "The two-qubit error of this one-qubit error and `other`. In the Pauli form this error acts on the "
           "gate's first qubit and `other` on its second. In the Kraus form the 4x4 matrices K (x) K_other are "
           "read over the gate's qubits in ascending order, the higher-numbered qubit leading: this error acts "
           "on the higher-numbered qubit and `other` on the lower, whatever the gate's qubit order.")
      .def("tensor_inplace", &QuantumError::tensor_inplace,
           "Replaces this error (on one qubit) by its tensor product with itself; a two-qubit error raises "
           "ValueError, as `tensor` does.")
      .def("compose", &QuantumError::compose, py::arg("other"), "Kraus form of `other` followed by this error.")
      .def("expand", &QuantumError::expand, py::arg("other"), "Kraus form of this error followed by `other`.")
      .def("compose_inplace", &QuantumError::compose_inplace,
           "Replaces this error by the Kraus form of the error applied twice.")
      .def("expand_inplace", &QuantumError::expand_inplace,
           "Replaces this error by expand(self), the error applied twice, as compose_inplace does; a two-qubit "
           "error raises ValueError (\"expand qubit num error\"), as expand does, and stays as it was.")
      .def("error_circuit", &QuantumError::error_circuit, py::arg("qubits"),
           "Draws one Pauli string and returns its gates as a circuit.")
      .def("__repr__", &error_repr);

  // Errors are looked up by kind and targets, so how a gate stores its qubits decides where noise
  // falls. An error added for GateType.X also follows a TOFFOLI, which is kind X with two
  // controls, but on its target only. One added for CNOT can cover both qubits, since CNOT stores
  // both as targets. With qubits=[0, 1, 2] a two-qubit kind gets the error on the pairs 0-1, 0-2
  // and 1-2. The two update_error_tuple overloads are told apart by their number of arguments.
  py::class_<NoiseModel>(m, "NoiseModel",
                         "Quantum errors per gate kind (all qubits or listed qubits) and read-out errors per qubit. An error acts "
                         "after each gate of its kind on exactly the qubits (pairs) its call named, on the gate's "
                         "targets: a gate's controls get none. Errors of several calls add up, in call order.")
      .def(py::init<>(),
           "An empty noise model (not enabled).")
      .def("is_enabled", &NoiseModel::is_enabled,
           "True when any quantum or read-out error was added.")
      .def("add_quantum_error",
           py::overload_cast<const QuantumError&, GateType, std::vector<size_t>>(&NoiseModel::add_quantum_error),
           py::arg("error"), py::arg("gate_type"), py::arg("qubits") = std::vector<size_t>{},
           "Adds `error` after each gate of kind `gate_type` on `qubits` (every qubit when empty): a one-qubit kind "
           "on each listed qubit, a two-qubit kind on each pair of different listed qubits (two at least). It comes "
           "after the errors the gate has already. A two-qubit kind takes a one-qubit error (acting on each qubit) "
           "or a two-qubit one. Qubits are a gate's targets, never its controls. A qubit listed twice raises "
           "ValueError, as a kind listed twice does in the list form, and adds nothing.")
      .def("add_quantum_error",
           py::overload_cast<const QuantumError&, std::vector<GateType>, std::vector<size_t>>(
               &NoiseModel::add_quantum_error),
           py::arg("error"), py::arg("gate_types"), py::arg("qubits") = std::vector<size_t>{},
           "Adds `error` to each of `gate_types` on `qubits` (every qubit when empty), as the one-kind form does. "
           "A kind or a qubit listed twice raises ValueError. Every kind is checked first: a call that raises adds "
           "nothing.")
      .def("add_all_qubit_quantum_error",
           py::overload_cast<const QuantumError&, GateType>(&NoiseModel::add_all_qubit_quantum_error), py::arg("error"),
           py::arg("gate_type"),
           "Adds `error` after each gate of kind `gate_type` on every qubit (pair), after the errors it has already.")
      .def("add_all_qubit_quantum_error",
           py::overload_cast<const QuantumError&, std::vector<GateType>>(&NoiseModel::add_all_qubit_quantum_error),
           py::arg("error"), py::arg("gate_types"),
           "Adds `error` to each of `gate_types` on every qubit. A kind listed twice raises ValueError. Every kind "
           "is checked first: a call that raises adds nothing.")
      .def("set_single_gate_error", &NoiseModel::set_single_gate_error, py::arg("gate_type"), py::arg("error"),
           py::arg("qubits"),
           "Adds `error` for the one-qubit kind `gate_type` on each of `qubits` (every qubit when empty), as "
           "add_quantum_error does: a qubit listed twice raises ValueError.")
      .def("set_double_gate_error", &NoiseModel::set_double_gate_error, py::arg("gate_type"), py::arg("error"),
           py::arg("qubits"),
           "Adds `error` for the two-qubit kind `gate_type` on each pair of different qubits of `qubits` (every pair "
           "when empty; a list of one qubit, or one listing a qubit twice, raises ValueError), as add_quantum_error "
           "does.")
      .def(
          "update_error_tuple",
          [](NoiseModel& m, GateType type, long long qubit, const QuantumError& error) {
            // The qubit arrives as long long, so that -1 and numbers past 2**31 - 1 reach the
            // range check and bad ones raise ValueError. A narrower or unsigned parameter would
            // fail in pybind11's conversion, as a TypeError that names no limit.
            m.update_error_tuple(type, noise_model_tuple_qubit(qubit, "qubit"), error);
          },
          py::arg("gate_type"), py::arg("qubit"), py::arg("error"),
          "Adds `error` for the one-qubit kind `gate_type` on `qubit`, after every error it has already "
          "(-1: every qubit; a lower number, or one past 2**31 - 1, raises ValueError).")
      .def(
          "update_error_tuple",
          [](NoiseModel& m, GateType type, long long first, long long second, const QuantumError& error) {
            // Each number is checked alone here, and -1 and 5 both pass. Whether they may stand
            // together is a rule about the pair, so refusing (-1, 5) or (2, 2) is up to the call
            // that receives both. If both numbers are out of range, the message may name either
            // one, because C++ doesn't fix the order in which arguments are evaluated.
            m.update_error_tuple(type, noise_model_tuple_qubit(first, "first"),
                                 noise_model_tuple_qubit(second, "second"), error);
          },
          py::arg("gate_type"), py::arg("first"), py::arg("second"), py::arg("error"),
          "Adds `error` for the two-qubit kind `gate_type` on the pair (`first`, `second`), in either order "
          "(-1, -1: every pair; a pair of one qubit, another negative number, -1 beside a qubit, or a qubit past "
          "2**31 - 1 raises ValueError).")
      .def("check", &NoiseModel::check, py::arg("gate_type"), py::arg("qubits"),
           "Whether a gate of kind `gate_type` on the targets `qubits` gets errors. A one-qubit kind takes one "
           "qubit and a two-qubit kind two different ones (ValueError otherwise).")
      .def("get_quantum_error", &NoiseModel::get_quantum_error, py::arg("gate_type"), py::arg("qubits"),
           "The errors that act after a gate of kind `gate_type` on the targets `qubits`, in the order of the calls "
           "that added them; ValueError \"get_quantum_error\" when it has none. `qubits` as for `check`.")
      .def(
          "add_read_out_error",
          [](NoiseModel& m, const ReadOutMatrix& probs, size_t qubit) { m.add_read_out_error(probs, noise_model_qubit(qubit)); },
          py::arg("probs"), py::arg("qubit"),
          "Read-out matrix `probs` (2x2, rows of non-negative probabilities summing to 1) for `qubit`, replacing "
          "an earlier one for it; row r holds the probabilities of recording 0 and 1 when the outcome is r. "
          "A negative qubit matches no signature (TypeError): add_all_qubit_read_out_error sets the matrix of "
          "every qubit without one of its own.")
      .def("add_all_qubit_read_out_error", &NoiseModel::add_all_qubit_read_out_error, py::arg("probs"),
           "Read-out matrix `probs` for every qubit.")
      .def("read_out_errors", &NoiseModel::read_out_errors,
           "Read-out matrices by qubit (-1: every qubit).");
  // Pickling is added once both classes are registered. A model handed to a worker process travels
  // this way, together with the errors it holds.
  tarvex3_bindings::add_pickling<QuantumError>(m, "QuantumError");
  tarvex3_bindings::add_pickling<NoiseModel>(m, "NoiseModel");

  // Two such errors in a row partly cancel: with p = 0.1 the qubit ends up flipped with
  // probability 2 * 0.1 * 0.9 = 0.18, not 0.2.
  m.def("pauli_x_error", &pauli_x_error, py::arg("p"),
           "X with probability `p` (in [0, 1]), else nothing.");
  // Y equals X times Z up to a phase, so this error flips the bit and the sign together.
  m.def("pauli_y_error", &pauli_y_error, py::arg("p"),
           "Y with probability `p` (in [0, 1]), else nothing.");
  // A Z right before a measurement leaves the outcome probabilities alone; it shows only once a
  // later gate, such as H, turns the phase into a bit.
  m.def("pauli_z_error", &pauli_z_error, py::arg("p"),
           "Z with probability `p` (in [0, 1]), else nothing.");
  // p is not the chance that something happens: that is 3p/4, so p = 0.04 gives 0.03. At p = 1 the
  // identity, X, Y and Z each have probability 1/4, which leaves the qubit fully mixed.
  m.def("depolarizing_error", &depolarizing_error, py::arg("p"),
           "X, Y and Z with probability `p`/4 each, else nothing (`p` in [0, 1]).");
  // Decay always leads towards state 0, which no mixture of Pauli strings can express, hence the
  // Kraus form. With gamma = 0.36 the population of state 1 shrinks to 0.64 of its value and the
  // coherence to 0.8.
  m.def("amplitude_damping_error", &amplitude_damping_error, py::arg("gamma"),
           "Amplitude damping with decay probability `gamma` (in [0, 1]); Kraus form.");
  // The argument ends in an underscore because lambda is a reserved word in Python; callers who
  // pass it by keyword must write lambda_.
  m.def("phase_damping_error", &phase_damping_error, py::arg("lambda_"),
           "Phase damping of strength `lambda_` (in [0, 1]); Pauli form.");
  // Only the ratios of the times matter, so T1, T2 and t must share one unit. The limit on T2
  // comes from 1/T2 = 1/(2 T1) + the pure dephasing rate: T1 = 50 and T2 = 100 leave a dephasing
  // rate of zero, and a longer T2 would need a negative one.
  m.def("decoherence_error", &decoherence_error, py::arg("T1"), py::arg("T2"), py::arg("t"),
           "Amplitude damping and dephasing for times `T1`, `T2` (0 < T2 <= 2 T1) over duration `t` >= 0; Kraus form.");
}

}  // namespace tarvex3_py
