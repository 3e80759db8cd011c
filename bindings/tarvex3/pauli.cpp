/*
 * Gives Python the Pauli algebra: single terms, operators, Hamiltonians, their expectation values,
 * their action on a state vector and their dense matrices. Python input first passes through small
 * converters that reject NaN and infinite numbers and turn dicts, lists and arrays into
 * constructor arguments. PauliOperator and Hamiltonian then share one set of bindings, written
 * once as a template. Long computations run through the interruptible helper, on data that belongs
 * to the call, so that other Python threads may go on editing the caller's objects. Results are
 * turned back into Python objects after that helper has returned.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <optional>
#include <type_traits>

#include "Core/Utilities/Validation.h"
#include "bind.h"
#include "pickling.h"
#include "held_items.h"
#include "interruptible.h"
#include "hamiltonian/Hamiltonian.h"
#include "hamiltonian/PauliExpectation.h"
#include "hamiltonian/PauliOperator.h"

namespace py = pybind11;
using namespace Tarvex3;
using Tarvex3::HamiltonianPauli::PauliTerm;

namespace tarvex3_py {

namespace {

using cd = std::complex<double>;
using QubitTuple = std::tuple<std::string, std::vector<size_t>, cd>;

// The core carries NaN and infinite coefficients through its arithmetic like any number;
// from Python they are refused where they enter, as a gate's angles are: as coefficients,
// as scalars and as the factor 1/scalar that a division scales by.
cd finite_coef(cd c, const char* what = "a Pauli coefficient") {
  // Returning the checked value lets the test sit inside an expression, such as a constructor
  // argument, so that no object is built from a bad number.
  require_finite(c, what);
  return c;
}

// Used for the factor of a multiplication or division, so that the error message speaks of a
// scalar and not of a coefficient.
cd finite_scalar(cd c) { return finite_coef(c, "scalar"); }

// Hands back the same vector it was given, without a copy, so the result is valid only as long as
// the argument. It stops at the first coefficient that is not finite; an empty vector passes.
const std::vector<cd>& finite_coefs(const std::vector<cd>& coefs) {
  for (cd c : coefs) finite_coef(c);
  return coefs;
}

// A real 2-D array as an Eigen matrix; complex input is refused instead of silently
// losing its imaginary part.
Eigen::MatrixXd real_matrix(const py::array& a) {
  // The dimension test comes first so that a vector gets a clear message here; the Eigen
  // conversion below could otherwise accept a 1-D array as a matrix with a single column.
  if (a.ndim() != 2)
    throw py::value_error("the matrix must be a 2-D array, got " + std::to_string(a.ndim()) + " dimensions");
  // The kind 'c' covers complex dtypes of every width, complex64 as well as complex128.
  if (a.dtype().kind() == 'c') throw py::value_error("the matrix must be real (float64), got a complex array");
  Eigen::MatrixXd m;
  try {
    // Other dtypes, such as integers, are converted to double here. What cannot be converted ends
    // in the TypeError below, which names the dtype, in place of pybind11's general cast message.
    m = a.cast<Eigen::MatrixXd>();
  } catch (const py::cast_error&) {
    throw py::type_error("the matrix must hold real numbers, got dtype " + py::str(a.dtype()).cast<std::string>());
  }
  // The matrix is widened to complex just for this check; the real matrix is what is returned. The
  // check comes after the conversion, so it sees the doubles that the decomposition will use.
  require_finite(Eigen::MatrixXcd(m.cast<cd>()), "the matrix");
  return m;
}

// Splits the pairs into two lists of equal length, in which position i of both belongs to the same
// term. [('X0', 1), ('Z1', 2)] becomes {"X0", "Z1"} and {1, 2}. With no pairs both lists are
// empty.
template <class T>
T from_pairs(const std::vector<std::pair<std::string, cd>>& pairs) {
  std::vector<std::string> paulis;
  std::vector<cd> coefs;
  for (const auto& [p, c] : pairs) {
    paulis.push_back(p);
    coefs.push_back(finite_coef(c));
  }
  return T(paulis, coefs);
}

// All coefficients are checked before T is constructed, so a bad one in the last tuple is reported
// before any term is built.
template <class T>
T from_tuples(const std::vector<QubitTuple>& tuples) {
  for (const auto& t : tuples) finite_coef(std::get<2>(t));
  return T(tuples);
}

// Only a list reaches here (an array of shape (0, 0) must not pass as an empty list):
// ('X0 Z1', coef) pairs or (letters, qubits, coef) tuples, told apart by their length.
template <class T>
T from_list(const py::list& terms) {
  const py::tuple items = tarvex3_bindings::held_items(terms);  // the first term's len() may change the list
  try {
    // The first item alone decides the form: [('X0 Z1', 2)] has length 2 and is read as pairs,
    // [('XZ', [0, 1], 2)] has length 3 and is read as tuples. A list that mixes both forms then
    // fails the cast and gives the TypeError below. The size test has to come first, since an
    // empty list has no item 0; it goes on as zero pairs.
    if (items.size() > 0 && py::len(items[0]) == 3) return from_tuples<T>(items.cast<std::vector<QubitTuple>>());
    return from_pairs<T>(items.cast<std::vector<std::pair<std::string, cd>>>());
  } catch (const py::cast_error&) {
    // Only failed conversions are reworded. A coefficient that is not finite, or a first item
    // without a length, raises its own error, which passes through unchanged.
    throw py::type_error("terms must be a list of ('X0 Z1', coef) pairs or of (letters, [qubits], coef) tuples");
  }
}

// A dict keeps its insertion order: strings are merged in the order they were written.
template <class T>
T from_dict(const py::dict& d) {
  // Entries are collected in full before from_pairs builds the operator, so one bad entry means
  // that no operator is made.
  std::vector<std::pair<std::string, cd>> pairs;
  tarvex3_bindings::HeldEntries(d).each([&](py::handle key, py::handle value) {
    try {
      // Key and value are converted inside the same try, so a wrong key and a wrong value lead to
      // one message that shows the whole entry. Plain ints and floats are accepted as values and
      // become complex numbers with a zero imaginary part.
      pairs.emplace_back(key.cast<std::string>(), value.cast<cd>());
    } catch (const py::cast_error&) {
      throw py::type_error("terms must map Pauli strings such as 'X0 Z1' to numbers, got " +
                           py::repr(key).cast<std::string>() + ": " + py::repr(value).cast<std::string>());
    }
    return true;
  });
  return from_pairs<T>(pairs);
}

// Zero is left to the caller's own refusal.
cd finite_divisor(cd c) {
  // Two checks are needed, because a finite scalar can have a reciprocal that is not finite:
  // 1e-310 passes the first one, but 1/1e-310 is beyond the largest double, about 1.8e308, and is
  // refused as "1/scalar". The zero test avoids computing 1/0 here.
  if (c != cd(0, 0)) finite_coef(cd(1, 0) / finite_scalar(c), "1/scalar");
  return c;
}

// Used by the / and /= operators, where Python users expect ZeroDivisionError. update_by_divide
// calls finite_divisor instead, and so leaves a zero to the core's own error.
cd checked_divisor(cd c) {
  // A NaN compares unequal to zero, so it goes on to finite_divisor and is refused there as a
  // scalar that is not finite.
  if (c == cd(0, 0)) {
    PyErr_SetString(PyExc_ZeroDivisionError, "division of a Pauli operator by zero");
    // error_already_set picks up the Python error set just before it, so the two statements belong
    // together and in this order.
    throw py::error_already_set();
  }
  return finite_divisor(c);
}

// Without a base object, array_t copies the data, so the array stays valid after the vector is
// destroyed. The length is cast because NumPy sizes are signed.
py::array_t<cd> to_numpy(const std::vector<cd>& v) { return py::array_t<cd>(static_cast<py::ssize_t>(v.size()), v.data()); }

// These two overloads let the shared template reach the PauliOperator in either class. Both return
// a reference, which must not be kept beyond the life of the argument.
const PauliOperator& op_of(const PauliOperator& op) { return op; }
const PauliOperator& op_of(const Hamiltonian& h) { return h.paulis(); }

// Expectation of an operator-like observable over a program or a circuit. Releases the
// GIL; Ctrl-C stops it.
template <class Program, class Observable>
void def_expval(py::module_& m, const char* name, const char* doc) {
  // The observable's keyword follows its type: hamiltonian= for a Hamiltonian, op= for a
  // PauliOperator. With noise_model=None a default NoiseModel is used, so the core function
  // receives a model in both cases.
  m.def(
      name,
      [name](const Program& prog, const Observable& obs, size_t shots, const std::optional<NoiseModel>& model,
             size_t used_threads, const std::string& backend) {
        // The call's own copies: another thread may edit the caller's objects meanwhile.
        const NoiseModel noise = model ? *model : NoiseModel();
        // The copies have to be made before interruptible starts, while the GIL still keeps other
        // Python threads from changing the originals.
        const Program own(prog);
        const Observable own_obs(obs);
        return tarvex3_bindings::interruptible([&] {
          // The choice is made at compile time, so each instantiation contains only the call that
          // fits its observable. Capturing by reference is fine here, because the copies live
          // until interruptible returns.
          if constexpr (std::is_same_v<Observable, Hamiltonian>)
            return expval_hamiltonian(own, own_obs, shots, noise, used_threads, backend);
          else
            return expval_pauli_operator(own, own_obs, shots, noise, used_threads, backend);
        });
      },
      py::arg("prog"), py::arg(std::is_same_v<Observable, Hamiltonian> ? "hamiltonian" : "op"),
      py::arg("shots") = 1000, py::arg("noise_model") = py::none(), py::arg("used_threads") = 4,
      py::arg("backend") = "CPU", doc);
}

// Constructors, arithmetic and texts shared by PauliOperator and Hamiltonian.
template <class T>
void bind_algebra(py::class_<T>& cls) {
  // pybind11 tries overloads in the order they are defined, first without conversions and then
  // with them, so the order within __init__, __mul__ and __xor__ matters. Methods marked
  // is_operator return NotImplemented for operands they cannot take, which lets Python try the
  // other operand. The in-place methods return a reference to self; pybind11 already has a Python
  // object for it and hands that one back, so after a += b the name a still refers to the same
  // object.
  cls.def(py::init<>(), "The empty operator.")
      .def(py::init<const std::string&>(), py::arg("letter"), "One letter 'I', 'X', 'Y' or 'Z' on qubit 0.")
      .def(py::init(&from_dict<T>), py::arg("terms"),
           "From a dict {'X0 Z1': coef, ...}; equal strings merge, in insertion order.")
      .def(py::init([](const std::vector<std::string>& paulis, const std::vector<cd>& coefs) {
             // The coefficients are checked before T sees them, including any that have no
             // matching string.
             return T(paulis, finite_coefs(coefs));
           }),
           py::arg("paulis"), py::arg("coefs"),
           "From 'X0 Z1' strings and their coefficients; a string without a coefficient is checked and dropped.")
      .def(py::init([](const std::vector<std::string>& paulis, const std::vector<cd>& coefs, bool reverse) {
             // Passing reverse, even as False, changes how the strings are read: by position, not
             // as 'X0 Z1'. It has no default, so that the two forms stay apart. "XZ" with False
             // puts X on qubit 0 and Z on qubit 1; with True the string becomes "ZX", so Z goes on
             // qubit 0 and X on qubit 1.
             return T(paulis, finite_coefs(coefs), reverse);
           }),
           py::arg("paulis"), py::arg("coefs"), py::arg("reverse"),
           "Positional letters: character j acts on qubit j (' ' and ',' keep a place), after reversing the "
           "string when `reverse` is true.")
      .def(py::init(&from_list<T>), py::arg("terms"),
           "From a list of ('X0 Z1', coef) pairs (merged in list order) or of (letters, qubits, coef) tuples "
           "(letter i acts on qubits[i]).")
      .def(py::init([](const py::array& matrix) { return T(real_matrix(matrix)); }), py::arg("matrix"),
           "Pauli decomposition of a real 2^n x 2^n matrix (read transposed: the dense matrix of the result "
           "gives the input back).")
      .def("to_string_with_I", &T::to_string_with_I, py::arg("reverse") = false,
           "Text with one letter per qubit, I included.")
      .def("to_string_without_I", &T::to_string_without_I, py::arg("reverse") = false,
           "Text with the letters and their qubits.")
      .def("__str__", [](const T& t) { return t.to_string_without_I(false); }, "to_string_without_I(False).")
      .def("__repr__", [](const T& t) { return t.to_string_with_I(false); }, "to_string_with_I(False).")
      .def("is_equal_with", &T::is_equal_with, py::arg("other"),
           "Same width, same strings, coefficients within 1e-4.")
      .def("__eq__", [](T& a, const T& b) { return a.is_equal_with(b); }, py::arg("other"), py::is_operator(),
           "is_equal_with(other).")
      .def("tarvex2_QHamiltonian", &T::tarvex2_QHamiltonian,
           "One ({qubit: letter}, coef) pair per term, every qubit of the operator listed.")
      .def("update_by_add", [](T& a, const T& b) -> T& { return a.update_by_add(b); }, py::arg("other"), py::return_value_policy::reference,
           "Adds in place; returns self.")
      .def("update_by_sub", [](T& a, const T& b) -> T& { return a.update_by_sub(b); }, py::arg("other"), py::return_value_policy::reference,
           "Subtracts in place; returns self.")
      .def("update_by_multiply", [](T& a, cd c) -> T& { return a.update_by_multiply(finite_scalar(c)); }, py::arg("scalar"), py::return_value_policy::reference,
           "Scales in place; returns self.")
      .def("update_by_divide", [](T& a, cd c) -> T& { return a.update_by_divide(finite_divisor(c)); }, py::arg("scalar"), py::return_value_policy::reference,
           "Divides in place (a zero scalar raises); returns self.")
      .def("__add__", [](T& a, const T& b) { return a + b; }, py::arg("other"), py::is_operator(), "Sum.")
      .def("__sub__", [](const T& a, const T& b) { return a - b; }, py::arg("other"), py::is_operator(), "Difference.")
      .def("__mul__", [](const T& a, const T& b) { return a * b; }, py::arg("other"), py::is_operator(),
           "Operator product, self on the left.")
      .def("__mul__", [](const T& a, cd c) { return a * finite_scalar(c); }, py::arg("scalar"), py::is_operator(), "Scaled copy.")
      .def("__rmul__", [](const T& a, cd c) { return finite_scalar(c) * a; }, py::arg("scalar"), py::is_operator(), "Scaled copy.")
      .def(
          "__truediv__",
          [](const T& a, cd c) { return a / checked_divisor(c); },
          py::arg("scalar"), py::is_operator(), "Divided copy; a zero scalar raises ZeroDivisionError.")
      .def("__xor__", [](T& a, const T& b) { return a ^ b; }, py::arg("other"), py::is_operator(),
           "Tensor product: `other` on the qubits after this operator's.")
      .def("__xor__", [](const T& a, size_t n) { return a ^ n; }, py::arg("n"), py::is_operator(),
           "Tensor power: for n >= 1, n copies of the operator side by side, each on the qubits after the "
           "previous one's ((2 X0) ^ 3 is 8 X0 X1 X2); n = 0 gives a copy of the operator, as n = 1 does, not the "
           "scalar 1.")
      .def("__iadd__", [](T& a, const T& b) -> T& { return a += b; }, py::arg("other"), py::is_operator(),
           py::return_value_policy::reference, "Adds in place.")
      .def("__isub__", [](T& a, const T& b) -> T& { return a -= b; }, py::arg("other"), py::is_operator(),
           py::return_value_policy::reference, "Subtracts in place.")
      .def("__imul__", [](T& a, const T& b) -> T& { return a *= b; }, py::arg("other"), py::is_operator(),
           py::return_value_policy::reference, "Operator product in place.")
      .def("__imul__", [](T& a, cd c) -> T& { return a *= finite_scalar(c); }, py::arg("scalar"), py::is_operator(),
           py::return_value_policy::reference, "Scales in place.")
      .def(
          "__itruediv__",
          [](T& a, cd c) -> T& { return a.update_by_divide(checked_divisor(c)); },
          py::arg("scalar"), py::is_operator(), py::return_value_policy::reference, "Divides in place.")
      .def("__ixor__", [](T& a, const T& b) -> T& { return a ^= b; }, py::arg("other"), py::is_operator(),
           py::return_value_policy::reference, "Tensor product in place.")
      .def("__ixor__", [](T& a, size_t n) -> T& { return a ^= n; }, py::arg("n"), py::is_operator(),
           py::return_value_policy::reference,
           "Tensor power in place, as `^ n`: n = 0 and n = 1 leave the operator as it is.")
      .def("max_qbit_idx", [](const T& t) { return op_of(t).max_qbit_idx(); }, "Largest qubit index.")
      .def("terms", [](const T& t) { return op_of(t).terms(); }, "Copies of the terms, in term order.")
      .def("__len__", [](const T& t) { return op_of(t).term_count(); }, "Number of terms.")
      .def("to_qcircuits", [](const T& t) { return op_of(t).to_qcircuits(); },
           "One (circuit of I/X/Y/Z gates, coef) pair per term.")
      .def(
          "group_commuting",
          [](const T& t, bool qubit_wise) {
            // Copied while the GIL is held, so that another thread editing the operator cannot
            // disturb the grouping.
            const PauliOperator own = op_of(t);
            return tarvex3_bindings::interruptible([&] { return own.group_commuting(qubit_wise); });
          },
          py::arg("qubit_wise"),
          "Groups of pairwise commuting terms (qubit-wise commuting when `qubit_wise` is true), by a greedy "
          "colouring of the non-commutation graph. Releases the GIL; Ctrl-C stops it.")
;
  tarvex3_bindings::add_pickling<T>(cls);
}

}  // namespace

// The order of registration matters: PauliTerm comes before PauliOperator and that before
// Hamiltonian, because later signatures mention the earlier types and the implicit conversion
// needs both of its classes. The free functions follow once all three are known.
void bind_pauli(py::module_& m) {
  py::class_<PauliTerm>(m, "PauliTerm",
                        "One Pauli string with a complex coefficient. It takes no `^` (TypeError): for a tensor "
                        "power use PauliOperator(term) ^ n.")
      .def(py::init([](const std::string& paulis, cd coef) { return PauliTerm(paulis, finite_coef(coef)); }),
           py::arg("paulis"), py::arg("coef") = cd(1, 0),
           "From text 'X0 Z1': letters each followed by their qubit.")
      .def("coef", &PauliTerm::coef, "The coefficient.")
      .def("get_max_qbit_idx", &PauliTerm::get_max_qbit_idx, "Largest qubit index the term spans.")
      .def(
          "paulis",
          [](const PauliTerm& t) {
            // Copies the factors into plain pairs, so Python gets a list of its own and needs no
            // binding for the factor type. A term without factors gives an empty list.
            std::vector<std::pair<size_t, char>> out;
            for (const auto& p : t.paulis()) out.emplace_back(p.qbit(), p.pauli_char());
            return out;
          },
          "The factors as (qubit, letter) pairs in qubit order.")
      .def("paulis_str", &PauliTerm::paulis_str, py::arg("prefix") = "", py::arg("with_I") = true,
           py::arg("reverse") = false, "The letters as text.")
      .def("coef_str", &PauliTerm::coef_str, py::arg("prefix") = "", "The coefficient as text.")
      .def("to_string_with_I", &PauliTerm::to_string_with_I, py::arg("reverse") = false, "Text, I included.")
      .def("to_string_without_I", &PauliTerm::to_string_without_I, py::arg("reverse") = false,
           "Text with the letters and their qubits.")
      .def("to_qcircuit", &PauliTerm::to_qcircuit, "One I/X/Y/Z gate per qubit.")
      .def(
          "__repr__",
          [](const PauliTerm& t) {
            // The removal below needs at least one character, so it relies on to_string_without_I
            // ending its text with a newline even for a term without factors. If that format
            // changes, this line would cut off a real character.
            std::string text = t.to_string_without_I(false);
            text.pop_back();  // the trailing newline
            return text;
          },
          "to_string_without_I(False) without its newline.");
  tarvex3_bindings::add_pickling<PauliTerm>(m, "PauliTerm");

  py::class_<PauliOperator> op(m, "PauliOperator", "A sum of Pauli strings with complex coefficients.");
  // Registered ahead of the shared constructors, and only for PauliOperator; a Hamiltonian is made
  // from a term by wrapping the operator.
  op.def(py::init<const PauliTerm&>(), py::arg("term"), "One term, as it is.");
  bind_algebra(op);
  // Returns the operator itself, so calls can be chained in Python as
  // op.push_back(a).push_back(b).
  op.def("push_back", [](PauliOperator& o, const PauliTerm& t) -> PauliOperator& { return o.push_back(t); }, py::arg("term"), py::return_value_policy::reference,
         "Merges a term: equal strings add, an exact zero removes the string.")
      .def("set_max_qbit_idx", &PauliOperator::set_max_qbit_idx, py::arg("n"),
           "Widens the operator and every term to qubits 0..n.");

  py::class_<Hamiltonian> ham(m, "Hamiltonian", "An observable: one PauliOperator.");
  // This constructor is also the one that the implicit conversion below calls, so removing it
  // would break that conversion.
  ham.def(py::init<const PauliOperator&>(), py::arg("paulis"), "Wraps a copy of the operator.");
  bind_algebra(ham);
  // The copy policy detaches the result: edits made to it in Python do not reach the Hamiltonian,
  // and it stays valid after the Hamiltonian is gone.
  ham.def("paulis", &Hamiltonian::paulis, py::return_value_policy::copy, "A copy of the held operator.");
  // Lets Python pass a PauliOperator wherever a bound function takes a Hamiltonian, for example to
  // expval_hamiltonian or as the right operand of Hamiltonian + operator. It works in this
  // direction only; the other way needs ham.paulis().
  py::implicitly_convertible<PauliOperator, Hamiltonian>();

  const char* expval_doc =
      "Expectation value in the state the program prepares, from the real parts of the coefficients only. Without "
      "an enabled noise model it is exact (one simulation) and `shots` is ignored; with one, each term runs `shots` "
      "noisy shots after basis changes and is read from the measured parities, and a term on a qubit that no "
      "measurement records raises ValueError (a program without any measurement first gets one on every qubit, with a "
      "warning). The program's measurements, at any depth of nesting, only mark the qubits read: the value is that of "
      "the state before them, so a gate acting on a qubit after that qubit's measurement raises ValueError (read such "
      "a program from the counts of a simulator's run). A program holding projectors (P0, P1, P00, P11) is valued in "
      "the normalised state they leave (ValueError when they leave none, on both paths); a projector after any "
      "measurement, on any qubit, raises ValueError, since a run draws that measurement before the projector "
      "weighs its branches (read such a program from the counts of a simulator's run). The basis changes, an H "
      "before an X factor and an RX(pi/2) before a Y factor, run under the model and take its errors of those kinds, as a device's gates would: with "
      "pauli_x_error(1.0) on every H, <X> of |+> is -1. backend is 'CPU' or 'GPU' (both run the CPU simulator; any "
      "other name raises ValueError). A circuit is read as one unitary: a Measure gate in it raises ValueError. "
      "Releases the GIL; Ctrl-C stops it.";
  // Each Python name is registered twice, once for QProg and once for QCircuit, and pybind11 picks
  // the overload from the type of the first argument. The same text documents all four.
  def_expval<QProg, PauliOperator>(m, "expval_pauli_operator", expval_doc);
  def_expval<QCircuit, PauliOperator>(m, "expval_pauli_operator", expval_doc);
  def_expval<QProg, Hamiltonian>(m, "expval_hamiltonian", expval_doc);
  def_expval<QCircuit, Hamiltonian>(m, "expval_hamiltonian", expval_doc);

  m.def(
      "pauli_term_expectation",
      [](const std::vector<cd>& state, const PauliTerm& term, size_t used_threads, cd factor) {
        // The state is checked before the factor, so when both are bad the error names the state.
        // The call runs directly and not through interruptible. As an example, the state [1, 0]
        // with the term 2 Z0 and factor 1j gives 2 * 1 * 1j = 2j.
        require_finite(state, "pauli_term_expectation: an amplitude of the state");
        return pauli_term_expectation(state, term, used_threads, finite_coef(factor, "factor"));
      },
      py::arg("state"), py::arg("term"), py::arg("used_threads") = 1, py::arg("factor") = cd(1, 0),
      "Re(coef) * <state|P|state> * factor for one term, with the whole complex factor (qubit k is bit k of an "
      "amplitude index); a term without Pauli factors gives Re(coef) * factor without reading the state. The state "
      "is 2^n finite amplitudes, not necessarily normalised, taken as given: a letter (X, Y or Z alike) on a qubit "
      "at or past n raises IndexError, as in evolve_state_by_pauli_operator. (expval_pauli_operator, which "
      "prepares its own state, reads a qubit the program never uses as |0>.)");
  m.def(
      "evolve_state_by_pauli_operator",
      [](const std::vector<cd>& state, const PauliOperator& op) {
        // Any vector of finite amplitudes: the operator is linear, and its result, which is
        // not normalised, may be handed back in.
        require_finite(state, "evolve_state_by_pauli_operator: an amplitude of the state");
        const PauliOperator own(op);  // the state is already the call's own copy
        // Filled by reference inside the callable, which itself returns nothing.
        std::vector<cd> out;
        tarvex3_bindings::interruptible([&] { evolve_state_by_pauli_operator(state, own, out); });
        // Creating a NumPy array needs the GIL, so this has to stay outside the interruptible
        // call.
        return to_numpy(out);
      },
      py::arg("state"), py::arg("op"),
      "op|state> as a new array, with the full complex coefficients. The state is 2^n finite amplitudes, not "
      "necessarily normalised, taken as given: a letter (X, Y or Z alike) on a qubit at or past n raises "
      "IndexError, as in pauli_term_expectation. Releases the GIL; Ctrl-C stops it.");
  m.def(
      "transPauliOperatorToMatrix",
      [](const PauliOperator& op) {
        // Read while the GIL is held, a few words per term, in place of a copy of the
        // whole operator: another thread may change it once the GIL goes.
        std::vector<PauliMaskWeight> entries = pauli_mask_weights(op);
        // Also read before the GIL is released, so that it matches the entries. An operator whose
        // largest index is 2 gives 3 qubits and thus an 8 x 8 matrix, even if qubit 1 carries no
        // letter.
        const size_t qubits = op.max_qbit_idx() + 1;
        // The entries are moved out of the local vector, which spares a copy but means that the
        // callable can do its work only once.
        return tarvex3_bindings::interruptible(
            [&] { return pauli_weights_to_matrix(std::move(entries), qubits); });
      },
      py::arg("op"),
        "Dense matrix over qubits 0..max_qbit_idx, transposed: entry (r, c) sums coef * P[c, r], so strings with an "
        "odd number of Y letters appear negated (X0 Y1 gives minus the usual Kronecker matrix). It undoes "
        "PauliOperator(matrix). Releases the GIL; Ctrl-C stops it.");
  // With N = 2 the qubits 0 and 1 change places, so row and column 1 (binary 01) swap with 2
  // (binary 10), while 0 and 3 stay. This complex overload comes first, so input that needs
  // conversion, such as an integer array, is taken here and gives a complex result.
  m.def("reverse_qbit_order", py::overload_cast<const Eigen::MatrixXcd&>(&reverse_qbit_order), py::arg("src"),
        "Renumbers qubit k as N-1-k in a 2^N x 2^N matrix (1 <= N <= 8).");
  // A float64 array fits this overload without conversion, so it is chosen before the complex one
  // gets a chance to convert, and the result stays real.
  m.def("reverse_qbit_order", py::overload_cast<const Eigen::MatrixXd&>(&reverse_qbit_order), py::arg("src"),
        "Renumbers qubit k as N-1-k in a real 2^N x 2^N matrix (1 <= N <= 8).");
  // The flag changes the graph: 'XX' and 'ZZ' commute as whole strings, since they differ on two
  // qubits, so they have no edge when qubit_wise is false. Qubit by qubit X and Z do not commute,
  // so with true the edge (0, 1) appears.
  m.def("noncommutation_graph", tarvex3_bindings::interruptible_function(&noncommutation_graph), py::arg("paulis"),
        py::arg("qubit_wise"),
        "Edges (i, j), i < j, between strings like 'XIZ' (last letter on qubit 0) that fail to commute; a letter "
        "other than I, X, Y and Z raises ValueError. Releases the GIL; Ctrl-C stops it.");
  // Vertices of one colour share no edge, so with edges from noncommutation_graph each colour is a
  // set of strings that commute pairwise. For the edges (0, 1) and (1, 2), vertex 1 has the
  // highest degree and is coloured first; 0 and 2 can then share the second colour.
  m.def("graph_greedy_color", tarvex3_bindings::interruptible_function(&graph_greedy_color), py::arg("edges"),
        py::arg("vertices"),
        "Greedy colouring of vertices 0..N-1, highest degree first: {vertex: colour}. Releases the GIL; Ctrl-C stops "
        "it.");
}

}  // namespace tarvex3_py
