/*
 * Gives Python the unitary, density matrix and state vector classes and runs circuits on the two
 * kinds of state. An evolution passes through two layers: evolution() copies the state and the
 * circuit into a closure, then evolved() or updated() runs that closure through the interruptible
 * helpers. The first returns the new state and leaves the old one alone; the second also swaps the
 * new state into the existing object, under a guard against a second update. Numbers from Python
 * pass the finite or normalisable checks before a state is constructed from them.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>

#include <memory>
#include <sstream>
#include <utility>

#include "Core/QuantumCircuit/QCircuit.h"
#include "array_lists.h"
#include "interruptible.h"
#include "information/DensityMatrix.h"
#include "information/StateVector.h"
#include "information/Unitary.h"
#include "keptrix.h"
#include "pickling.h"

namespace keptrix_py {
namespace {
using namespace Tarvex3::QuantumInformation;
using Tarvex3::QCircuit;

// One rule for evolve and update_by_evolve of both state classes.
const char* const kProjectorRule =
    "@note A circuit holding projectors (P0, P1, P00, P11) gives the normalised state, the one a measurement after it "
    "draws from; one whose projectors leave no state (norm 0, or only rounding) raises ValueError and leaves the "
    "state as it was.";

// Kept as separate lines because doc() takes an initializer list, which cannot be made from an
// array; the callers pass the three elements one by one.
const char* const kNdarrayDoc[] = {"@brief Generate a numpy.ndarray object using data in self", "",
                                   "@return  a numpy.ndarray object"};

// For the name "Unitary" the parameter line reads "@param Unitary another Unitary object".
std::string equality_doc(const char* name) {
  const std::string brief =
      std::string("@brief Equality check. Determine if the internal data of two ") + name + " objects are equal.";
  const std::string param = std::string("@param ") + name + " another " + name + " object";
  // doc() takes bare pointers, so brief and param are named strings that live until it has copied
  // their text.
  return doc({brief.c_str(), param.c_str(), "", "@return Bool if they are same, return true."});
}

// A state vector shows as a one-dimensional array of its amplitudes.
py::array_t<std::complex<double>> amplitudes(const StateVector& s) {
  // A single count gives a one-dimensional array: a state of dim 4 has shape (4,), not (4, 1). The
  // array has memory of its own, so writing to it does not change the state.
  py::array_t<std::complex<double>> out(py::ssize_t(s.dim()));
  auto* data = out.mutable_data();
  for (size_t i = 0; i < s.dim(); ++i) data[i] = s.at(i);
  return out;
}

// What evolve and update_by_evolve run without the GIL, interruptible by Ctrl-C: the state
// evolved by the circuit, on copies of both made with the GIL held (another thread may
// change them meanwhile). An interrupted evolution leaves the state as it was. The copy of
// the circuit is freed as the evolution ends, within the interruptible part. A state
// vector's copy is the one the simulator's kernels run on; a density matrix is evolved
// in place on its copy.
auto evolution(const DensityMatrix& state, const QCircuit& circuit, const char* entry) {
  // The captures are filled when evolution() is called, not when the closure runs, so the call
  // itself is what needs the GIL. The unique_ptr makes the closure move-only. entry is kept as a
  // bare pointer, which is enough for the string literals that evolved() and updated() pass.
  return [own = DensityMatrix(state), own_circuit = std::make_unique<QCircuit>(circuit), entry]() mutable {
    // Works on own alone, so an exception from here discards the copy and the caller's state keeps
    // its value.
    own.evolve_in_place(*own_circuit, entry, true);
    // Without this the circuit would live as long as the closure, which can outlast the call.
    own_circuit.reset();
    // own is a capture and not a local variable, so a plain return would copy it. The move leaves
    // it spent: a closure is good for one call. The deduced return type is a value, not a
    // reference into the closure.
    return std::move(own);
  };
}

// Keeps the same contract as the overload above, a closure to be called once that gives the new
// state, so evolved() and updated() need no case for the kind of state.
auto evolution(const StateVector& state, const QCircuit& circuit, const char* entry) {
  return [own = StateVectorEvolution(state, entry), own_circuit = std::make_unique<QCircuit>(circuit)]() mutable {
    own.apply(*own_circuit);
    own_circuit.reset();
    // Takes the state out of own as an rvalue, so this closure too is spent after one call.
    return std::move(own).result();
  };
}

// Takes no one-call guard, unlike updated(): the state is only read, and each call works on its
// own copy, so several can run on one state.
template <class S>
S evolved(const S& state, const QCircuit& circuit) {
  return tarvex3_bindings::interruptible(evolution(state, circuit, "evolve"));
}

// Two updates at once would each evolve the old state and the later assignment would drop
// the other's gates: a second one is refused while the first runs. The copy handed back is
// made within the interruptible part, and the state takes the new value by a swap: a
// Ctrl-C that stops the call leaves the old value, also one that came after the
// evolution's last poll.
template <class S>
S updated(S& state, const QCircuit& circuit, const char* what) {
  // Taken before evolution() copies the state and held until the function returns. Were it taken
  // after the copy, another update could finish in between and its gates would be lost.
  tarvex3_bindings::OneCallAtATime one(&state, what);
  // The first lambda computes from copies and never touches state; the second is the only place
  // where state changes. A failure in the first, such as projectors that leave no state, therefore
  // leaves the old value. The init-capture calls evolution() before interruptible_update is
  // entered, so the copies are already made when the work begins.
  return tarvex3_bindings::interruptible_update(
      [evolve = evolution(state, circuit, "update_by_evolve")]() mutable {
        S next = evolve();
        // This second copy can fail for lack of memory, which is another reason to make it before
        // the swap: state is still untouched here.
        S copy(next);
        // The order matters to the second lambda: first goes into state, second goes back to
        // Python.
        return std::pair{std::move(next), std::move(copy)};
      },
      [&](std::pair<S, S>&& next_and_copy) {
        // Swapping keeps the old value alive in first instead of destroying it on the spot.
        std::swap(state, next_and_copy.first);
        // Must follow the swap: first now holds the old value, while before it held the new one,
        // which would be given away.
        tarvex3_bindings::release_after_return(std::move(next_and_copy.first));
        // Python receives an object separate from the updated one, not self.
        return std::move(next_and_copy.second);
      });
}

// The enum has to be registered first because pybind11 converts a default argument to a Python
// object while def runs; with the type still unknown, the import would fail.
void bind_unitary(py::module_& m) {
  py::enum_<State::SystemType>(m, "StateSystemType")
      .value("Q2Q1Q0", State::Q2Q1Q0,
             "if '10' is a quantum state,the qubit 1 will be '1', and the qubit 0 will be '0");

  // No base class is named here, so in Python a Unitary is not an instance of Matrix and inherits
  // none of its methods. That is why ndarray, __eq__ and __str__ are defined again; DensityMatrix
  // does the same.
  py::class_<Unitary>(m, "Unitary")
      .def(py::init([](const QCircuit& circuit, State::SystemType type) {
             // Copied while the GIL is held, since another thread may change the circuit during
             // the construction.
             const QCircuit own(circuit);
             // Capturing by reference is enough, as own and type outlive this call. pybind11 takes
             // ownership of the returned pointer.
             return tarvex3_bindings::interruptible([&] { return new Unitary(own, type); });
           }),
           py::arg("qcircuit"), py::arg("system_type") = State::Q2Q1Q0,
           doc({"@brief Constructs a Unitary operation from a quantum circuit and a system type.", "",
                "This constructor initializes a Unitary object based on the given quantum circuit and the specified "
                "system type.",
                " ", "@param qcircuit The quantum circuit that defines the unitary operation.",
                "@param system_type The type of the system that the unitary operation acts on, with a default value "
                "of `SystemType::Q2Q1Q0`.",
                "@note A circuit holding a projector (P0, P1, P00, P11), which is not unitary, raises ValueError naming "
                "it; QCircuit.matrix() gives the product of the gates' matrices."})
               .c_str())
      .def("ndarray", [](const Unitary& self) { return matrix_to_ndarray(self); },
           doc({kNdarrayDoc[0], kNdarrayDoc[1], kNdarrayDoc[2]}).c_str())
      .def(
          "__eq__",
          [](const Unitary& self, const Unitary& other) {
            // The casts select the comparison of Matrix, so equality is decided by the matrix
            // part.
            return static_cast<const Matrix&>(self) == static_cast<const Matrix&>(other);
          },
          py::is_operator(), py::arg("other"), equality_doc("Unitary").c_str())
      .def("__str__", [](const Unitary& self) { return ndarray_to_string(self); });
}

// pybind11 tries constructors in the order they are registered, first without implicit conversions
// and then with them. Moving one of these, or adding one in between, can change which constructor
// takes a given argument.
void bind_density_matrix(py::module_& m) {
  py::class_<DensityMatrix>(m, "DensityMatrix")
      .def(py::init<>(),
           doc({"@brief Default constructor, which by default constructs a density matrix for a quantum system with "
                "only one qubit and its current state being all zeros."})
               .c_str())
      .def(py::init<const DensityMatrix&>(), py::arg("other"),
           doc({"@brief Generate a DensityMatrix object from another DensityMatrix",
                "@param other another DensityMatrix"})
               .c_str())
      .def(py::init([](const ComplexRows& data) {
             return new DensityMatrix(finite(data.items, "DensityMatrix: an element"));
           }),
           py::arg("data"),
           doc({"@brief Construct a density matrix based on the input 2D complex number array.",
                "@param data a 2D complex number array"})
               .c_str())
      .def(py::init([](const Eigen::MatrixXcd& data) { return new DensityMatrix(finite(data, "DensityMatrix: the data")); }),
           py::arg("data"))
      .def(py::init<size_t>(), py::arg("qbit_total"),
           doc({"@brief Specify the total number of qubits in the quantum system and generate a density matrix where "
                "the state of each qubit is currently 0.",
                "@param qbit_total the total number of qubits in the quantum system"})
               .c_str())
      .def(py::init([](const StateVector& other) { return new DensityMatrix(static_cast<const State&>(other)); }),
           py::arg("other"),
           doc({"@brief Construct a new DensityMatrix object based on an existing StateVector object.",
                "@param other an existing StateVector object."})
               .c_str())
      .def("ndarray", [](const DensityMatrix& self) { return matrix_to_ndarray(self); },
           doc({kNdarrayDoc[0], kNdarrayDoc[1], kNdarrayDoc[2]}).c_str())
      .def("purity", &DensityMatrix::purity,
           doc({"@brief Retrieve the purity of the density matrix.", "", "@return the purity of the density matrix"})
               .c_str())
      .def("evolve", &evolved<DensityMatrix>, py::arg("circuit"),
           doc({"@brief Evolve the density matrix using the quantum circuit QCircuit without updating the internal "
                "data of the original DensityMatrix object; the evolution result is returned as a new DensityMatrix "
                "object",
                "@param circuit a quantum circuit QCircuit", kProjectorRule, "", "@return a new DensityMatrix object"})
               .c_str())
      .def(
          "update_by_evolve",
          [](DensityMatrix& self, const QCircuit& circuit) {
            // Passes the name of the object on to the one-call guard. self takes the new value and
            // the caller gets a copy of it, so chaining calls on the result does not update self.
            return updated(self, circuit, "this density matrix");
          },
          py::arg("circuit"),
           doc({"@brief Evolve the density matrix using the quantum circuit QCircuit and update the internal data of "
                "the original DensityMatrix object",
                "@param circuit a quantum circuit QCircuit", kProjectorRule, "", "@return a new DensityMatrix object"})
               .c_str())
      .def("is_valid", &DensityMatrix::is_valid,
           doc({"@brief Validate the internal data of the density matrix.", "", "@return if is valid, return true"})
               .c_str())
      .def("to_statevector", &DensityMatrix::to_statevector,
           doc({"@brief Retrieve the corresponding state vector of a pure state (its eigenvector of eigenvalue 1, of norm "
                "1, up to a global phase); a mixed state, one with an eigenvalue neither within 1e-4 of 0 nor of 1, has "
                "none. The eigenvalues are those is_valid reads: of the Hermitian part of a matrix Hermitian within "
                "1e-4, the general ones of any other",
                "", "@return the corresponding state vector, or an empty list for a mixed state"})
               .c_str())
      .def("at", [](const DensityMatrix& self, size_t row_idx, size_t col_idx) { return self.at(row_idx, col_idx); }, py::arg("row_idx"), py::arg("col_idx"),
           doc({"@brief Retrieve a specific element of the internal data using matrix row and column indices",
                "@param row_idx row indices", "@param col_idx col indices", "",
                "@return a specific element of the internal data"})
               .c_str())
      .def(
          "__eq__", [](const DensityMatrix& self, const DensityMatrix& other) { return self.is_equal_with(other); },
          py::is_operator(), py::arg("other"), equality_doc("DensityMatrix").c_str())
      .def("__str__", [](const DensityMatrix& self) { return ndarray_to_string(self); })
      .def("dim", [](const DensityMatrix& self) { return self.dim(); },
           doc({"@brief Retrieve the number of ground states corresponding to the density matrix", "",
                "@return the number of ground states corresponding to the density matrix."})
               .c_str());
}

// The constructors that take amplitudes, whether from a dictionary, a list or an array, go through
// normalisable first. The dictionary {0: 1, 3: 1} passes with a sum of squares of 2, whereas {}
// and {0: 0} raise. As with the density matrix, the order of the constructors is the order in
// which pybind11 tries them.
void bind_state_vector(py::module_& m) {
  py::class_<StateVector>(m, "StateVector")
      .def(py::init<>(),
           doc({"@brief Default constructor, which by default constructs a state vector for a quantum system with "
                "only one qubit and its current state being all zeros."})
               .c_str())
      .def(py::init<const StateVector&>(), py::arg("other"),
           doc({"@brief Generate a StateVector object from another StateVector object",
                "@param other another StateVector object"})
               .c_str())
      .def(py::init([](const std::map<size_t, std::complex<double>>& data) { return new StateVector(normalisable(data)); }),
           py::arg("data"),
           doc({"@brief Construct a state vector based on the input dictionary", "@param data a dictionary"}).c_str())
      .def(py::init([](ComplexList data) {
             // The check reads the list, so it must come before the next line moves it away. data
             // is taken by value, which lets the list be moved into the state instead of copied.
             normalisable(data.items);
             return new StateVector(std::move(data.items));
           }),
           py::arg("data"),
           doc({"@brief Construct a state vector based on a given complex number array",
                "@param data a complex number array"})
               .c_str())
      .def(py::init([](const Eigen::VectorXcd& data) { return new StateVector(normalisable(data)); }), py::arg("data"))
      .def(py::init<size_t>(), py::arg("qbit_total"),
           doc({"@brief Specify the total number of qubits in the quantum system and generate a state vector where "
                "the state of each qubit is currently 0",
                "@param qbit_total the total number of qubits in the quantum system"})
               .c_str())
      .def("ndarray", &amplitudes, doc({kNdarrayDoc[0], kNdarrayDoc[1], kNdarrayDoc[2]}).c_str())
      .def("purity", &StateVector::purity,
           doc({"@brief Retrieve the purity of the state vector.", "", "@return the purity of the state vector"})
               .c_str())
      .def("evolve", &evolved<StateVector>, py::arg("circuit"),
           doc({"@brief Evolve the quantum state using the quantum circuit QCircuit without updating the internal "
                "data of the original StateVector object, and return the result as a new StateVector object",
                "@param circuit a quantum circuit QCircuit", kProjectorRule, "", "@return a new StateVector object"})
               .c_str())
      .def(
          "update_by_evolve",
          [](StateVector& self, const QCircuit& circuit) {
            return updated(self, circuit, "this state vector");
          },
          py::arg("circuit"),
           doc({"@brief Evolve the quantum state using the quantum circuit QCircuit and update the internal data of "
                "the original StateVector object",
                "@param circuit a quantum circuit QCircuit", kProjectorRule, "", "@return a new StateVector object"})
               .c_str())
      .def("is_valid", &StateVector::is_valid,
           doc({"@brief Check if the internal data of the state vector is valid.", "", "@return return true if is valid"})
               .c_str())
      .def("get_density_matrix", &StateVector::get_density_matrix,
           doc({"@brief Retrieve the density matrix corresponding to the state vector.", "",
                "@return the density matrix corresponding to the state vector."})
               .c_str())
      .def("at", [](const StateVector& self, size_t idx) { return self.at(idx); }, py::arg("idx"),
           doc({"@brief Retrieve the element with index", "@param idx, the index of the element", "",
                "@return the element with index"})
               .c_str())
      .def(
          "__eq__", [](const StateVector& self, const StateVector& other) { return self.is_equal_with(other); },
          py::is_operator(), py::arg("other"), equality_doc("StateVector").c_str())
      .def("__str__", [](const StateVector& self) {
        std::ostringstream ss;
        // Formats the one-dimensional form, so the default one-qubit state reads [1.+0.j 0.+0.j],
        // without the nested brackets of a matrix.
        ss << std::string(py::str(amplitudes(self)));
        return ss.str();
      })
      .def("dim", [](const StateVector& self) { return self.dim(); },
           doc({"@brief Retrieve the number of ground states corresponding to the state vector", "",
                "@return the number of ground states corresponding to the state vector."})
               .c_str());
}
}  // namespace

// A DensityMatrix constructor takes a StateVector although that class is registered later. This
// works because argument types are looked up at the call, unlike default values, which are
// converted when def runs.
void bind_states(py::module_& m) {
  bind_unitary(m);
  bind_density_matrix(m);
  bind_state_vector(m);
  // Pickling is added once the three classes are in the module, under the same Python names.
  tarvex3_bindings::add_pickling<Unitary>(m, "Unitary");
  tarvex3_bindings::add_pickling<DensityMatrix>(m, "DensityMatrix");
  tarvex3_bindings::add_pickling<StateVector>(m, "StateVector");
}
}  // namespace keptrix_py
