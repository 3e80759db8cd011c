#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include "Core/Core.h"
#include "Transpiler/TwoQubitDecomposition.h"
#include "bind.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {
Eigen::Matrix4cd two_qubit_unitary(const Eigen::MatrixXcd& u) {
  require_two_qubit_unitary(u, "Expected a 4x4 matrix.");
  return u;
}
}  // namespace

void bind_synthesis(py::module_& m) {
  constexpr const char* bit_order =
      " Bit order: row and column index 2*h + l, where l (bit 0) belongs to the first "
      "qubit and h (bit 1) to the second.";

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
        return "TwoQubitWeylDecomposition(a=" + std::to_string(w.a) + ", b=" + std::to_string(w.b) +
               ", c=" + std::to_string(w.c) + ", " + w.specialization + ")";
      });

  py::class_<TwoQubitBasisDecomposer>(m, "TwoQubitBasisDecomposer",
                                      "Writes a two-qubit unitary with at most three CZ gates and one-qubit U4 gates.")
      .def(py::init([]() { return TwoQubitBasisDecomposer::getInstance(); }),
           "A decomposer (a copy of the shared one, with the CZ basis).")
      .def(
          "__call__",
          [](const TwoQubitBasisDecomposer& d, const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits) {
            return d.decompose(u, qubits);
          },
          py::arg("unitary"), py::arg("qubits") = std::vector<size_t>{0, 1},
          (std::string("QCircuit of CZ and U4 gates equal to the 4x4 unitary, global phase included.") + bit_order)
              .c_str())
      .def(
          "num_basis_gates",
          [](const TwoQubitBasisDecomposer& d, const Eigen::MatrixXcd& u) {
            return d.num_basis_gates(two_qubit_unitary(u));
          },
          py::arg("unitary"), "Number of CZ gates (0 to 3) the unitary needs.")
      .def(
          "weyl_coordinates",
          [](const TwoQubitBasisDecomposer& d, const Eigen::MatrixXcd& u) {
            const Eigen::Vector3d w = d.weyl_coordinates(two_qubit_unitary(u));
            return py::make_tuple(w(0), w(1), w(2));
          },
          py::arg("unitary"), "Weyl coordinates (a, b, c) of the unitary.");

  m.def(
      "weyl_coordinates",
      [](const Eigen::MatrixXcd& u) {
        const Eigen::Vector3d w = TwoQubitBasisDecomposer::getInstance().weyl_coordinates(two_qubit_unitary(u));
        return py::make_tuple(w(0), w(1), w(2));
      },
      py::arg("unitary"),
      "Weyl coordinates (a, b, c) of a 4x4 unitary, pi/4 >= a >= b >= |c|; unchanged by a global phase.");
}

}  // namespace tarvex3_py
