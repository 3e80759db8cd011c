/*
 * Exposes matrix-to-circuit synthesis to Python: the Weyl form of a two-qubit unitary, its circuit
 * over CZ, and free functions for larger unitaries, multi-controlled gates, multiplexors and
 * diagonals. The bindings check or fill in arguments, hand the work to the core routines and
 * return circuits, numbers or tuples. Errors in the arguments found here are thrown as
 * std::invalid_argument, which Python sees as ValueError. Only the synthesis of general unitaries
 * goes through interruptible; the others run directly. Gates and circuits appear as argument or
 * return types, so their classes must be registered before these functions are called.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>

#include <optional>
#include <string>

#include "Core/Core.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/MultiControlledDecomposition.h"
#include "Transpiler/TwoQubitDecomposition.h"
#include "Utils/UniformlyControlledGates.h"
#include "bind.h"
#include "pickling.h"
#include "interruptible.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {
// Turns a matrix of run-time size into Eigen's fixed 4x4 type, which cannot be resized; the shape
// is therefore tested first. Unitarity is not tested here.
Eigen::Matrix4cd two_qubit_unitary(const Eigen::MatrixXcd& u) {
  if (u.rows() != 4 || u.cols() != 4) throw std::invalid_argument("Expected a 4x4 matrix.");
  return u;
}
// A numpy matrix read straight from its buffer: the generic Eigen conversion costs more
// than a two-qubit synthesis.
Eigen::MatrixXcd matrix_from(const py::array_t<std::complex<double>, py::array::forcecast>& a) {
  // forcecast has already converted other number types to complex128, so only the number of
  // dimensions is left to test. Any row and column count passes: the 4x4 requirement is not tested
  // here.
  if (a.ndim() != 2) throw std::invalid_argument("Expected a two-dimensional matrix.");
  // The unchecked accessor skips bounds tests on each element, which is why both loops take their
  // limits from its own shape. It follows the array's strides, so a transposed or Fortran-ordered
  // array is read correctly.
  const auto r = a.unchecked<2>();
  Eigen::MatrixXcd m(r.shape(0), r.shape(1));
  for (py::ssize_t i = 0; i < r.shape(0); ++i)
    for (py::ssize_t j = 0; j < r.shape(1); ++j) m(i, j) = r(i, j);
  return m;
}

// The core routines return plain gate lists; list order becomes circuit order, and an empty list
// gives an empty circuit.
QCircuit circuit_of(const std::vector<QGate>& gates) {
  QCircuit c;
  for (const auto& g : gates) c.append_gate(g);
  return c;
}
}  // namespace

void bind_synthesis(py::module_& m) {
  // Example of the rule: first qubit 0 and second qubit 1 mean l = 0 and h = 1, hence row or
  // column 2*1 + 0 = 2.
  constexpr const char* bit_order =
      " Bit order: row and column index 2*h + l, where l (bit 0) belongs to the first "
      "qubit and h (bit 1) to the second.";

  // The fields are read-only because they belong together: U is rebuilt from all of them, and
  // changing one alone would describe another matrix.
  py::class_<TwoQubitWeylDecomposition>(
      m, "TwoQubitWeylDecomposition",
      "U = exp(i global_phase) (K1l x K1r) exp(i(a XX + b YY + c ZZ)) (K2l x K2r), pi/4 >= a >= b >= |c|; "
      "K1l and K2l act on the high bit h, K1r and K2r on the low bit l.")
      .def(py::init([](const Eigen::MatrixXcd& u) { return TwoQubitWeylDecomposition(u); }), py::arg("unitary"),
           "Decomposes a 4x4 unitary (ValueError for any other shape, non-unitary or non-finite input).")
      .def_readonly("a", &TwoQubitWeylDecomposition::a)
      .def_readonly("b", &TwoQubitWeylDecomposition::b)
      .def_readonly("c", &TwoQubitWeylDecomposition::c)
      .def_readonly("global_phase", &TwoQubitWeylDecomposition::global_phase)
      .def_readonly("K1l", &TwoQubitWeylDecomposition::K1l)
      .def_readonly("K1r", &TwoQubitWeylDecomposition::K1r)
      .def_readonly("K2l", &TwoQubitWeylDecomposition::K2l)
      .def_readonly("K2r", &TwoQubitWeylDecomposition::K2r)
      .def_readonly("specialization", &TwoQubitWeylDecomposition::specialization,
                    "Canonical form chosen: IdEquiv, SWAPEquiv, PartialSWAPEquiv, PartialSWAPFlipEquiv, "
                    "ControlledEquiv, MirrorControlledEquiv, fSimaabEquiv, fSimabbEquiv, fSimabmbEquiv or General.")
      .def("__repr__", [](const TwoQubitWeylDecomposition& w) {
        // std::to_string prints six decimals, so a = pi/4 shows as 0.785398. The phase and the
        // four one-qubit matrices are left out.
        return "TwoQubitWeylDecomposition(a=" + std::to_string(w.a) + ", b=" + std::to_string(w.b) +
               ", c=" + std::to_string(w.c) + ", " + w.specialization + ")";
      });

  // The doc string of __call__ is joined at run time and its buffer lasts only to the end of this
  // statement; that is enough because pybind11 copies doc strings when it defines a method.
  py::class_<TwoQubitBasisDecomposer>(m, "TwoQubitBasisDecomposer",
                                      "Writes a two-qubit unitary with at most three CZ gates and one-qubit U4 gates.")
      .def(py::init([]() { return TwoQubitBasisDecomposer::getInstance(); }),
           "A decomposer (a copy of the shared one, with the CZ basis).")
      .def(
          "__call__",
          [](const TwoQubitBasisDecomposer& d, const py::array_t<std::complex<double>, py::array::forcecast>& u,
             const std::optional<std::vector<size_t>>& qubits) {
            // The first qubit listed takes bit 0 of the matrix index, so passing [1, 0] instead of
            // the default [0, 1] swaps the roles of the two qubits.
            return d.decompose(matrix_from(u), qubits ? *qubits : std::vector<size_t>{0, 1});
          },
          py::arg("unitary"), py::arg("qubits") = py::none(),
          (std::string("QCircuit of CZ and U4 gates on `qubits` (default [0, 1]; two different qubits, else "
                       "ValueError) equal to the 4x4 unitary, global phase included: a matrix unitary within 1e-6 "
                       "is replaced by its nearest unitary first, and the circuit is checked against it "
                       "(RuntimeError if it misses by more than 1e-9). Gates that would be the identity are left "
                       "out, so the circuit of a one-qubit unitary may touch one qubit and that of the identity "
                       "none: its matrix(), over qubits 0 to the largest it names, may then be narrower than the "
                       "unitary.") +
           bit_order)
              .c_str())
      .def(
          "num_basis_gates",
          [](const TwoQubitBasisDecomposer& d, const Eigen::MatrixXcd& u) {
            // The argument arrives through the generic Eigen conversion, not matrix_from, so the
            // shape check happens in two_qubit_unitary.
            return d.num_basis_gates(two_qubit_unitary(u));
          },
          py::arg("unitary"), "Number of CZ gates (0 to 3) in the circuit this decomposer writes for the unitary.")
      .def(
          "weyl_coordinates",
          [](const TwoQubitBasisDecomposer& d, const Eigen::MatrixXcd& u) {
            // Unpacked by hand so that Python receives a tuple of three floats; the Eigen vector
            // itself would arrive as a numpy array.
            const Eigen::Vector3d w = d.weyl_coordinates(two_qubit_unitary(u));
            return py::make_tuple(w(0), w(1), w(2));
          },
          py::arg("unitary"), "Weyl coordinates (a, b, c) of the unitary.");

  m.def(
      "weyl_coordinates",
      [](const Eigen::MatrixXcd& u) {
        // The same calculation on the shared decomposer, so a caller needs no decomposer object
        // for it.
        const Eigen::Vector3d w = TwoQubitBasisDecomposer::getInstance().weyl_coordinates(two_qubit_unitary(u));
        return py::make_tuple(w(0), w(1), w(2));
      },
      py::arg("unitary"),
      "Weyl coordinates (a, b, c) of a 4x4 unitary (of its nearest unitary when it is unitary within 1e-6), "
      "pi/4 >= a >= b >= |c|; unchanged by a global phase.");

  m.def(
      "qs_decomposition",
      [](const Eigen::MatrixXcd& u, std::optional<std::vector<size_t>> qubits, const std::string& mode) {
        // Left unset until the name is matched; both matches assign it and anything else throws,
        // so it is set wherever it is read. The match is exact: "QSD" in capitals is refused.
        DecompositionMode dm;
        if (mode == "qsd")
          dm = DecompositionMode::QSD;
        else if (mode == "csd")
          dm = DecompositionMode::CSD;
        else
          throw std::invalid_argument("mode must be \"qsd\" or \"csd\", not \"" + mode + "\"");
        std::vector<size_t> q;
        if (qubits) {
          q = *qubits;
        } else {
          // Halving the row count finds the number of qubits: 8 rows give d = 8, 4, 2 and so q =
          // 0, 1, 2. Each step pushes the length before the push. One row gives an empty list, and
          // 6 rows give d = 6, 3 and two qubits, as the shape is not tested in this loop.
          for (Eigen::Index d = u.rows(); d > 1; d /= 2) q.push_back(q.size());
        }
        // No explicit copies are needed before the GIL is released: u was converted from numpy
        // into a matrix of its own, and q is local. The synthesis object is new for each call, so
        // concurrent calls share nothing through it.
        return tarvex3_bindings::interruptible([&] {
          QSDecomposition synthesis;
          return synthesis.synthesize_qcircuit(u, q, dm, true);
        });
      },
      py::arg("unitary"), py::arg("qubits") = py::none(), py::arg("mode") = "qsd",
      "Circuit of one- and two-qubit gates for a 2^n x 2^n unitary on `qubits` (default 0..n-1); qubits[k] is "
      "bit k of the matrix index. A matrix unitary within 1e-6 is replaced by its nearest unitary, which the "
      "circuit rebuilds to 1e-9 in every entry (checked; RuntimeError otherwise): mode \"qsd\" (Shannon) "
      "including the global phase, \"csd\" (cosine-sine down to multiplexed one-qubit gates) up to it. Blocks "
      "equal to the identity give no gates, so the circuit may touch fewer qubits than the unitary (none for the "
      "identity; for a one-qubit unitary, possibly its qubit alone): its matrix(), over qubits 0 to the largest "
      "it names, may then be narrower. Releases the GIL; Ctrl-C stops it.");
  m.def(
      "mcx_decomposition",
      [](const std::vector<size_t>& controls, size_t target) {
        // The X gate names the operation to be controlled, and its qubit has to agree with the
        // separate target argument; both come from the same value here.
        return circuit_of(mcx_decomposition(X(target), controls, target));
      },
      py::arg("controls"), py::arg("target"), "X on `target` controlled by every qubit of `controls`, exactly.");
  m.def(
      "mc_unitary_decomposition",
      [](const QGate& gate, std::optional<std::vector<size_t>> controls, std::optional<size_t> target) {
        const auto targets = gate.target_qubits();
        // Without an explicit target the gate's own is taken, which is only unambiguous when it
        // has exactly one.
        if (!target && targets.size() != 1)
          throw std::invalid_argument("mc_unitary_decomposition: the gate must have exactly one target");
        // Controls that are passed replace the gate's own and are not added to them. An empty list
        // differs from None: [] asks for no controls, None for those of the gate.
        return circuit_of(
            mc_unitary_decomposition(gate, controls.value_or(gate.control_qubits()), target.value_or(targets[0])));
      },
      py::arg("gate"), py::arg("controls") = py::none(), py::arg("target") = py::none(),
      "The one-target gate's matrix (dagger applied; its nearest unitary) on `target` controlled by `controls` "
      "(default: the gate's own), including the phase.");
  // Arguments go to the core unchanged. With controls [3, 5], unitaries[1] is the matrix for qubit
  // 3 at 1 and qubit 5 at 0.
  m.def(
      "uc_decomposition",
      [](const std::vector<size_t>& controls, size_t target, const std::vector<Eigen::MatrixXcd>& unitaries,
         bool up_to_diagonal) { return uc_decomposition(controls, target, unitaries, up_to_diagonal); },
      py::arg("controls"), py::arg("target"), py::arg("unitaries"), py::arg("up_to_diagonal") = false,
      "Multiplexor: unitaries[c] (each unitary within 1e-6, replaced by its nearest unitary) on `target` when "
      "the controls hold c (controls[0] is bit 0), up to a global phase. With up_to_diagonal the closing "
      "diagonal gate is left out.");
  m.def(
      "diagonal_decomposition",
      [](const std::vector<size_t>& qubits, const std::vector<std::complex<double>>& diagonal) {
        // The core reads a shorter diagonal over the first qubits listed; a caller who names
        // the qubits means all of them.
        const size_t n = qubits.size();
        // The test n >= 64 comes first because shifting a 64-bit value by 64 or more is undefined;
        // the || then skips the shift. Three qubits need 1 << 3 = 8 entries, and an empty qubit
        // list needs one.
        if (n >= 64 || diagonal.size() != size_t{1} << n)
          throw std::invalid_argument("diagonal_decomposition: diagonal over " + std::to_string(n) +
                                      " qubits needs 2^" + std::to_string(n) + " entries, got " +
                                      std::to_string(diagonal.size()));
        return diagonal_decomposition(qubits, diagonal);
      },
      py::arg("qubits"), py::arg("diagonal"),
      "diag(diagonal) over `qubits` (qubits[j] is bit j of the index), up to a global phase; the diagonal has "
      "2^len(qubits) entries (ValueError otherwise), and entries whose squared modulus is within 1e-6 of 1 are "
      "taken as their phases.");

  tarvex3_bindings::add_pickling<TwoQubitWeylDecomposition>(m, "TwoQubitWeylDecomposition");
  // Python only ever holds the shared decomposer.
  auto basis = py::reinterpret_borrow<py::class_<TwoQubitBasisDecomposer>>(m.attr("TwoQubitBasisDecomposer"));
  // The helper receives the function that supplies the shared decomposer: Python's constructor
  // makes copies of that one, so an object has no settings of its own to store.
  tarvex3_bindings::add_pickling_of_fixed<TwoQubitBasisDecomposer>(basis, &TwoQubitBasisDecomposer::getInstance);
}

}  // namespace tarvex3_py
