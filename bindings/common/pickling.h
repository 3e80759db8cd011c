#pragma once
// Pickling and copying of the value types, through the core's byte form (Archive.h): the
// bytes a worker receives rebuild the object to the last bit, and bytes that are not a
// stored object of the class raise ValueError (pickled data is outside input). A copy,
// shallow or deep, is an independent value: the C++ copy is deep.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "Core/Utilities/Archive.h"

namespace tarvex3_bindings {

/// How a copy is made: by the C++ copy, deep for value types; or, for types whose C++ copy
/// shares parts (a Parameter, expression nodes), through the byte form.
enum class Copies { kCopyConstructor, kThroughBytes };

template <class T, Copies copies = Copies::kCopyConstructor, class Class>
void add_pickling(Class& cls) {
  namespace py = pybind11;
  cls.def(py::pickle([](const T& value) { return py::make_tuple(py::bytes(Tarvex3::to_bytes(value))); },
                     [](const py::tuple& state) {
                       if (state.size() != 1 || !py::isinstance<py::bytes>(state[0]))
                         throw py::value_error("state: expected a tuple of one bytes object, got " +
                                               py::repr(state).cast<std::string>());
                       const std::string_view bytes = state[0].cast<std::string_view>();
                       return Tarvex3::from_bytes<T>(bytes);
                     }));
  auto copy = [](const T& value) {
    if constexpr (copies == Copies::kThroughBytes) return Tarvex3::from_bytes<T>(Tarvex3::to_bytes(value));
    else return T(value);
  };
  cls.def("__copy__", copy, "An independent copy.");
  cls.def("__deepcopy__", [copy](const T& value, const py::dict&) { return copy(value); }, py::arg("memo"),
          "An independent copy.");
}

/// For a type of which Python only ever holds one value that every process builds alike
/// (`make()`): nothing is stored, unpickling makes it anew; a copy is the C++ copy.
template <class T, class Class, class Make>
void add_pickling_of_fixed(Class& cls, Make make) {
  namespace py = pybind11;
  cls.def(py::pickle([](const T&) { return py::make_tuple(); },
                     [make](const py::tuple& state) {
                       if (state.size() != 0) throw py::value_error("state: expected an empty tuple");
                       return T(make());
                     }));
  cls.def("__copy__", [](const T& value) { return T(value); }, "An independent copy.");
  cls.def("__deepcopy__", [](const T& value, const py::dict&) { return T(value); }, py::arg("memo"),
          "An independent copy.");
}

/// A handle on running machinery (a simulator's state, its threads and engines) is no value
/// to hand over: pickling or copying it raises TypeError saying so and what to send instead.
template <class Class>
void refuse_pickling(Class& cls, const std::string& why) {
  namespace py = pybind11;
  const std::string message = "cannot pickle or copy '" + py::str(cls.attr("__qualname__")).cast<std::string>() +
                              "' object: " + why;
  cls.def("__reduce_ex__", [message](const py::object&, const py::object&) -> py::object {
    throw py::type_error(message);
  });
  cls.def("__copy__", [message](const py::object&) -> py::object { throw py::type_error(message); });
  cls.def("__deepcopy__", [message](const py::object&, const py::object&) -> py::object {
    throw py::type_error(message);
  });
}

}  // namespace tarvex3_bindings

namespace tarvex3_bindings {

/// add_pickling on the class `name` that the module `m` registered (with `Options`, the
/// holder and bases, as it was registered).
template <class T, class... Options>
void add_pickling(pybind11::module_& m, const char* name) {
  auto cls = pybind11::reinterpret_borrow<pybind11::class_<T, Options...>>(m.attr(name));
  add_pickling<T>(cls);
}

/// The same for a type whose copies go through the byte form.
template <class T, class... Options>
void add_pickling_through_bytes(pybind11::module_& m, const char* name) {
  auto cls = pybind11::reinterpret_borrow<pybind11::class_<T, Options...>>(m.attr(name));
  add_pickling<T, Copies::kThroughBytes>(cls);
}

}  // namespace tarvex3_bindings
