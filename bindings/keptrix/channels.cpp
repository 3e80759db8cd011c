/*
 * Binds five quantum channel representations to Python so that each can be built from any of the
 * five, evolve a state, be compared, printed and pickled. bind_channels opens one py::class_ per
 * representation and passes it through the add_* templates, so shared methods are written once;
 * Kraus gets further constructors and methods that change it in place. Conversions and evolutions
 * take one path: steady() secures the inputs while the GIL is held, then interruptible() runs the
 * computation. Operators given as arrays come in through the OperatorList or Eigen casters and
 * pass finite() before they reach a Kraus object.
 */
#include <pybind11/eigen.h>

#include <functional>
#include <string>
#include <type_traits>

#include "information/QuantumChannel.h"
#include "information/StateVector.h"
#include "interruptible.h"
#include "keptrix.h"
#include "pickling.h"

namespace keptrix_py {
/// A list of operators given as arrays. A single numpy array is refused here even
/// though it iterates like a list (its rows would become column operators), so that
/// one 2-D array reaches the single-operator overload.
struct OperatorList {
  // Filled by the caster below, which checks types only; the constructors still put the operators
  // through finite() before using them.
  std::vector<Eigen::MatrixXcd> ops;
};
}  // namespace keptrix_py

namespace pybind11::detail {
// This specialization has to be seen before any binding that takes an OperatorList; otherwise
// pybind11 would treat it as a registered class and no argument would ever match.
template <>
struct type_caster<keptrix_py::OperatorList> {
  using list_caster_t = make_caster<std::vector<Eigen::MatrixXcd>>;
  // Declares the member `value` that load() fills, and makes signatures show the plain list type
  // instead of OperatorList.
  PYBIND11_TYPE_CASTER(keptrix_py::OperatorList, list_caster_t::name);
  bool load(handle src, bool convert) {
    // Returning false is no error: pybind11 goes on to the next overload. Taken as a list,
    // np.eye(2) would give two operators of 2x1, one per row, instead of one of 2x2.
    if (isinstance<array>(src)) return false;
    list_caster_t inner;
    // `convert` is handed down to the items, so a list of complex128 arrays matches in the first
    // pass of overload resolution, while float64 arrays have to wait for the converting pass.
    if (!inner.load(src, convert)) return false;
    // The rvalue cast moves the matrices out of the local caster instead of copying them.
    value.ops = cast_op<std::vector<Eigen::MatrixXcd>&&>(std::move(inner));
    return true;
  }
};
}  // namespace pybind11::detail

namespace keptrix_py {
namespace {
using namespace Tarvex3::QuantumInformation;

// Label given to finite() with every operator that arrives as an array; operators that are Matrix
// objects do not go through it.
constexpr const char* kOperator = "Kraus: an operator";

// `make` returns a new object by raw pointer, and pybind11's holder takes ownership of it.
template <class C>
void add_init(py::class_<C>& cls, const std::string& target, const std::string& source, auto make) {
  const std::string brief = "@brief Generate " + target + " object based on a " + source + " object";
  const std::string param = "@param other a quantum channel as a " + source + " object";
  // The temporary docstring may die after this statement, because pybind11 keeps its own copy of
  // the text.
  cls.def(py::init(make), py::arg("other"), doc({brief.c_str(), param.c_str()}).c_str());
}

// Conversions and evolutions run without the GIL and stop on Ctrl-C. What they read must
// not change meanwhile: a Kraus object can be changed in place (append, clear, the push
// functions) and a state by update_by_evolve, so those are read through copies; the other
// channels have no method that changes them.
template <class T>
auto steady(const T& x) {
  // The result is either a T or a std::reference_wrapper<const T>, so callers cast it to const T&
  // before use. The wrapper owns nothing: the referenced channel must outlive the computation. A
  // channel class that gains a method changing it in place has to join this condition.
  if constexpr (std::is_same_v<T, Kraus> || std::is_same_v<T, DensityMatrix> || std::is_same_v<T, StateVector>)
    return T(x);
  else
    return std::cref(x);
}

// The overload whose source is the class itself copies; the others convert.
template <class C, class S>
void add_source(py::class_<C>& cls, const char* target, const char* source) {
  // The plain copy runs with the GIL held, so no Python thread can change `other` during it and
  // steady() is not needed.
  if constexpr (std::is_same_v<C, S>)
    add_init(cls, target, source, [](const S& other) { return new C(other); });
  else
    add_init(cls, target, source, [](const S& other) {
      // Has to come before interruptible(): once the GIL is released, another thread could change
      // a Kraus while it is being copied.
      const auto own = steady(other);
      // The inner cast unwraps what steady() returned; the outer one selects C's constructor from
      // the QuantumChannel base, whichever class S is.
      return tarvex3_bindings::interruptible(
          [&] { return new C(static_cast<const QuantumChannel&>(static_cast<const S&>(own))); });
    });
}

// Declared without a body on purpose: a channel class that lacks a specialization below fails to
// build instead of getting a wrong name in its docstrings.
template <class C>
constexpr const char* name_of();
template <> constexpr const char* name_of<Chi>() { return "Chi"; }
template <> constexpr const char* name_of<Choi>() { return "Choi"; }
template <> constexpr const char* name_of<SuperOp>() { return "SuperOp"; }
template <> constexpr const char* name_of<PTM>() { return "PTM"; }
template <> constexpr const char* name_of<Kraus>() { return "Kraus"; }

/// One constructor per source class, in the order given.
template <class C, class... Sources>
void add_sources(py::class_<C>& cls) {
  (add_source<C, Sources>(cls, name_of<C>(), name_of<Sources>()), ...);
}

template <class C, class S>
DensityMatrix evolved(const C& channel, const S& state) {
  // Both inputs are secured here, under the GIL, and the lambda reads these locals alone.
  const auto own_channel = steady(channel);
  // Copied outright: S is DensityMatrix or StateVector, both of which can change in place.
  const S own_state(state);
  return tarvex3_bindings::interruptible([&] { return static_cast<const C&>(own_channel).evolve(own_state); });
}

template <class C>
void add_evolves(py::class_<C>& cls) {
  cls.def(
      "evolve", [](const C& self, const DensityMatrix& state) { return evolved(self, state); }, py::arg("state"),
      doc({"@brief Evolve a quantum state (density matrix) and return the result as a DensityMatrix object.",
           "@param state a DensityMatrix object as a quantum state", "",
           "@return DensityMatrix a DensityMatrix object as result of evolving."})
          .c_str());
  cls.def(
      "evolve", [](const C& self, const StateVector& state) { return evolved(self, state); }, py::arg("state"),
      doc({"@brief Evolve a quantum state (state vector).", "@param state a StateVector object as a quantum state", "",
           "@return DensityMatrix a DensityMatrix object as result of evolving."})
          .c_str());
}

// `arg` is the keyword Python callers may use, so changing it breaks calls by name.
template <class C>
void add_eq(py::class_<C>& cls, const std::string& name, const char* arg) {
  const std::string brief = "@brief Equality check. Determine if the internal data of two " + name + " objects are equal.";
  const std::string param = "@param " + std::string(name == "Kraus" ? "Kraus" : "other") + " another " + name + " object";
  // py::is_operator makes a mismatched operand return NotImplemented, so comparing with an
  // unrelated object gives False instead of TypeError. Defining __eq__ without __hash__ also makes
  // pybind11 set __hash__ to None: these objects cannot be dict keys or set members.
  cls.def(
      "__eq__", [](const C& self, const C& other) { return self.is_equal_with(other); }, py::is_operator(),
      py::arg(arg), doc({brief.c_str(), param.c_str(), "", "@return Bool if they are same, return true."}).c_str());
}

// `output_tail` goes only to doc() for get_output_dim's docstring and has no effect on the
// dimensions.
template <class C>
void add_dims(py::class_<C>& cls, int output_tail) {
  cls.def("get_input_dim", &C::get_input_dim,
          doc({"@brief Get the input dimension of the QuantumChannel", "",
               "@return size_t the input dimension of the QuantumChannel"})
              .c_str());
  cls.def("get_output_dim", &C::get_output_dim,
          doc({"@brief Get the output dimension of the QuantumChannel", "",
               "@return size_t the output dimension of the QuantumChannel"},
              output_tail)
              .c_str());
}

// For the channels held as one array; Kraus, with its two operator lists, defines its own __str__.
template <class C>
void add_str(py::class_<C>& cls) {
  cls.def("__str__", [](const C& self) { return ndarray_to_string(self); });
}

const char* const kLeftListDoc =
    "@brief Construct a Kraus object based on a list of operators (an array of 2D matrices)..\n@detail The left "
    "operator list of the generated Kraus object is constructed from the input array of matrices, while the right "
    "operator list is empty";
// The constructors pick these entries by index, so their order matters.
const char* const kTwoListsDoc[] = {
    "@brief Construct a Kraus object based on two lists of operators (arrays of 2D matrices).",
    "@detail The left operator list of the generated Kraus object is constructed from the first input array, and the "
    "right operator list is constructed from the second input array.",
    "@param left a kraus operator list for left operator list of the generated Kraus object",
    "@param right a kraus operator list for right operator list of the generated Kraus object"};
const char* const kOneOperatorDoc[] = {
    "@brief Construct a Kraus object based on a single operator (a 2D matrix).",
    "@detail The left operator list of the generated Kraus object is constructed from the input. The right operator "
    "list of the generated Kraus object is empty.",
    "@param matrix a single operator (a 2D matrix)"};
}  // namespace

void bind_channels(py::module_& m) {
  // Has no constructor, so Python cannot create one. The classes below do not name it as their
  // base, so isinstance(chi, QuantumChannel) is False in Python although the C++ classes derive
  // from it.
  py::class_<QuantumChannel>(m, "QuantumChannel");

  py::class_<Chi> chi(m, "Chi");
  // Choi and the other sources are registered further down. That works because pybind11 looks
  // argument types up when a call is made; only the signature text written now falls back to their
  // C++ names.
  add_sources<Chi, Chi, Choi, PTM, SuperOp, Kraus>(chi);
  add_evolves(chi);
  add_eq(chi, "Chi", "other");
  add_dims(chi, 0);
  chi.def("ndarray", [](const Chi& self) { return matrix_to_ndarray(self); },
          doc({"@brief Return internal data as a numpy.ndarray.", "@return numpy.ndarray The internal data."}).c_str());
  add_str(chi);

  py::class_<Choi> choi(m, "Choi");
  // No channel is bound as a base of another, so at most one of these overloads fits a given
  // channel object and their order does not change which one runs.
  add_sources<Choi, Kraus, Choi, PTM, Chi, SuperOp>(choi);
  add_eq(choi, "Choi", "other");
  add_evolves(choi);
  add_dims(choi, 12);
  add_str(choi);

  py::class_<SuperOp> superop(m, "SuperOp");
  add_sources<SuperOp, Choi, SuperOp, Chi, PTM, Kraus>(superop);
  add_evolves(superop);
  add_eq(superop, "SuperOp", "other");
  add_dims(superop, 12);
  add_str(superop);

  py::class_<PTM> ptm(m, "PTM");
  add_sources<PTM, Choi, PTM, Chi, SuperOp, Kraus>(ptm);
  add_evolves(ptm);
  add_eq(ptm, "PTM", "state");
  add_dims(ptm, 12);
  add_str(ptm);

  py::class_<Kraus> kraus(m, "Kraus");
  // Overloads are tried in the order defined. An empty list fits the Matrix-list overload at once,
  // so Kraus([]) never gets to the OperatorList one.
  kraus.def(py::init<>(), doc({"@brief Default constructor, generates a Kraus object with no elements"}).c_str())
      .def(py::init<const std::vector<Matrix>&>(), py::arg("left"),
           doc({kLeftListDoc, "@param left a kraus operator list"}).c_str())
      .def(py::init([](const OperatorList& left) { return new Kraus(finite(left.ops, kOperator)); }), py::arg("left"),
           doc({kLeftListDoc, "@param right a kraus operator list"}).c_str())
      .def(py::init<const std::vector<Matrix>&, const std::vector<Matrix>&>(), py::arg("left"), py::arg("right"),
           doc({kTwoListsDoc[0], kTwoListsDoc[1], kTwoListsDoc[2], kTwoListsDoc[3]}).c_str())
      .def(py::init([](const OperatorList& left, const OperatorList& right) {
             // Both finite() calls finish before the Kraus constructor starts, so a throw from
             // either leaves no half-built object.
             return new Kraus(finite(left.ops, kOperator), finite(right.ops, kOperator));
           }),
           py::arg("left"), py::arg("right"),
           doc({kTwoListsDoc[0], kTwoListsDoc[1], kTwoListsDoc[2], kTwoListsDoc[3]}).c_str())
      .def(py::init([](const Eigen::MatrixXcd& matrix) { return new Kraus(finite(matrix, kOperator)); }),
           py::arg("matrix"),
           doc({kOneOperatorDoc[0], kOneOperatorDoc[1], kOneOperatorDoc[2]}).c_str())
      .def(py::init<const Matrix&>(), py::arg("matrix"),
           doc({kOneOperatorDoc[0], kOneOperatorDoc[1], kOneOperatorDoc[2]}).c_str());
  add_sources<Kraus, Choi, Chi, SuperOp, PTM, Kraus>(kraus);
  kraus.def("__str__", [](const Kraus& self) { return self.to_string(true); });
  add_eq(kraus, "Kraus", "other");
  add_evolves(kraus);
  add_dims(kraus, 12);
  // clear, append and the push functions below change the object in place, which is why steady()
  // copies a Kraus: a conversion already running keeps reading its own copy.
  kraus
      .def("left", &Kraus::left,
           doc({"@brief Retrieve the list of left operators inside a Kraus object", "",
                "@return the list of left operators inside a Kraus object"})
               .c_str())
      .def("right", &Kraus::right,
           doc({"@brief Retrieve the list of right operators inside a Kraus object", "",
                "@return the list of right operators inside a Kraus object"})
               .c_str())
      .def("clear", &Kraus::clear, doc({"@brief Clear the data in Kraus object"}).c_str())
      .def("append", &Kraus::append, py::arg("other"),
           doc({"@brief Append the internal data of another Kraus object to the end of the current Kraus object's "
                "internal data",
                "@param other another Kraus object"})
               .c_str());
  const std::string left_doc = doc(
      {"@brief Add the data from a Matrix object to the end of the left operator list inside a Kraus object",
       "@param val a Matrix object; the first operator of a channel without operators sets its dimensions, any "
       "later one on either side must have them (RuntimeError otherwise)"});
  const std::string right_doc = doc(
      {"@brief Add the data from a Matrix object to the end of the right operator list inside a Kraus object",
       "@param val a Matrix object; the first operator of a channel without operators sets its dimensions, any "
       "later one on either side must have them (RuntimeError otherwise)"});
  // Each side takes a Matrix object or an array. For an array, finite() runs before emplace_back,
  // so if it throws the operator list is as it was.
  kraus
      .def("left_push_back", [](Kraus& self, const Matrix& val) { self.push_back(val, Kraus::LEFT); }, py::arg("val"),
           left_doc.c_str())
      .def(
          "left_push_back",
          [](Kraus& self, const Eigen::MatrixXcd& val) { self.emplace_back(Matrix(finite(val, kOperator)), Kraus::LEFT); },
          py::arg("val"), left_doc.c_str())
      .def("right_push_back", [](Kraus& self, const Matrix& val) { self.push_back(val, Kraus::RIGHT); },
           py::arg("val"), right_doc.c_str())
      .def(
          "right_push_back",
          [](Kraus& self, const Eigen::MatrixXcd& val) { self.emplace_back(Matrix(finite(val, kOperator)), Kraus::RIGHT); },
          py::arg("val"), right_doc.c_str());
  // The default copy mode applies to all five: copy and deepcopy use the C++ copy constructor, and
  // only pickling goes through the byte form.
  tarvex3_bindings::add_pickling<Kraus>(kraus);
  tarvex3_bindings::add_pickling<Choi>(choi);
  tarvex3_bindings::add_pickling<SuperOp>(superop);
  tarvex3_bindings::add_pickling<Chi>(chi);
  tarvex3_bindings::add_pickling<PTM>(ptm);
}
}  // namespace keptrix_py
