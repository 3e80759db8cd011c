/*
 * Exposes the results of gradient runs to Python in two families: gradients alone, and gradients
 * with their expectation value. Each family has a class for one set of parameter values and a ResN
 * class that holds N such results. Python code picks a group out of a ResN object with at(idx) and
 * then reads single gradients from the returned object, or calls data() to get everything as
 * built-in types. All four classes can be pickled.
 */
#include "lorvane.h"
#include "pickling.h"
#include "variational/LorvaneResult.h"

namespace py = pybind11;
using namespace Tarvex3::LorvaneResult;

namespace lorvane_py {

namespace {
// These texts are shared by ResGradients and ResGradientsAndExpectation, so an edit changes the
// help of both. They pass through doc(), which puts "@brief " in front and a line break behind;
// the text must therefore start with the brief sentence itself, without the tag, and end without a
// newline.
const char* kAtList =
    "Get a gradient value.\n@details When a mutable parameter was placed with Param([idx_dim0, idx_dim1, ..., "
    "idx_dimn]), its gradient is at([idx_dim0, idx_dim1, ..., idx_dimn]).\n@param idx_s the multi-index of the "
    "parameter element\n@return the gradient value";
// For parameter values [0.1, 0.2, 0.3], at(2) is the gradient belonging to 0.3.
const char* kAtFlat =
    "Get a gradient value.\n@details When the parameter values were passed as an array [val_0, ..., val_n], the "
    "gradient belonging to val_i is at(i).\n@param idx the flat position of the parameter value\n@return the "
    "gradient value";
const char* kGradients =
    "Get all gradient values.\n@return [gradient_0, ..., gradient_n], in the order of the parameter values";
}  // namespace

void bind_gradient_results(py::module_& m) {
  // The argument's type picks the overload of at: at([1, 2]) converts to a vector and reads by
  // multi-index, at(4) converts to size_t and reads by flat position. A negative position fits
  // neither signature and raises TypeError, so at(-1) does not mean the last gradient. Because
  // __len__ is defined, a result with no gradients is false in a Python condition.
  py::class_<ResGradients>(
      m, "ResGradients",
      "A class dedicated to managing gradient values. One set of parameter values makes one quantum circuit from "
      "the ansatz, and that circuit gives one expectation value under a Hamiltonian; the gradients held here belong "
      "to that set of parameter values, the ansatz and the Hamiltonian.")
      .def("at", py::overload_cast<const std::vector<size_t>&>(&ResGradients::at, py::const_), py::arg("idx_s"),
           doc(kAtList))
      .def("at", py::overload_cast<size_t>(&ResGradients::at, py::const_), py::arg("idx"), doc(kAtFlat))
      .def("gradients", &ResGradients::gradients, doc(kGradients))
      .def("__str__", [](const ResGradients& r) { return r.to_string(true); })
      .def("__len__", &ResGradients::size,
           doc("The size of the parameter-value array.\n@return the number of gradient values, equal to the size of "
               "the parameter-value array"));

  // The lambda behind at builds a new ResGradients from the stored group and returns it by value,
  // so the Python object owns its data and stays valid after the ResN object is gone. len() counts
  // groups, not gradients: two groups of three gradients give 2, and at(0) then has length 3.
  py::class_<ResN<ResGradients>>(
      m, "ResNGradients",
      "A class dedicated to managing gradient values. N groups of parameter values make N quantum circuits from the "
      "ansatz, which give N expectation values under one Hamiltonian; the gradients held here come in N groups, one "
      "per set of parameter values.")
      .def("__str__", &ResN<ResGradients>::to_string)
      .def("__len__", &ResN<ResGradients>::size,
           doc("return the total of gradient groups, which equal N\n@return N"))
      .def("at", [](const ResN<ResGradients>& r, size_t idx) { return ResGradients(r.at(idx)); }, py::arg("idx"),
           doc("Get all gradient values of the idx-th parameter set.\n@param idx the index of the parameter "
               "set\n@return a ResGradients object"))
      .def("data", &ResN<ResGradients>::data,
           doc("The internal data as built-in types.\n@return a list of gradient lists, one per group"));
  // The string repeats the Python name given to py::class_ above, so a renamed class needs the
  // same change here.
  tarvex3_bindings::add_pickling<ResGradients>(m, "ResGradients");
  tarvex3_bindings::add_pickling<ResN<ResGradients>>(m, "ResNGradients");
}

void bind_expectation_results(py::module_& m) {
  // Unlike ResGradients, this class registers no __len__, so len() on it raises TypeError; the
  // number of gradients is len(r.gradients()).
  py::class_<ResGradientsAndExpectation>(
      m, "ResGradientsAndExpectation",
      "A class dedicated to managing gradient values and expectation values. The values held here belong to one "
      "set of parameter values, the ansatz that turns it into one quantum circuit, and the Hamiltonian under which "
      "that circuit yields its expectation value.")
      .def("__str__", [](const ResGradientsAndExpectation& r) { return r.to_string(true); })
      .def("data", &ResGradientsAndExpectation::data,
           doc("The internal data as built-in types.\n@return a tuple: the expectation value, then the list of "
               "gradients"))
      .def("expectation_val", &ResGradientsAndExpectation::expectation_val,
           doc("expectation value\n@return the expectation value"))
      .def("gradients", &ResGradientsAndExpectation::gradients, doc(kGradients))
      .def("at", py::overload_cast<const std::vector<size_t>&>(&ResGradientsAndExpectation::at, py::const_),
           py::arg("idx_s"), doc(kAtList))
      .def("at", py::overload_cast<size_t>(&ResGradientsAndExpectation::at, py::const_), py::arg("idx"),
           doc(kAtFlat));

  // With N = 2, data() has the shape [(e0, [g, ...]), (e1, [g, ...])], the expectation value first
  // in each tuple. As in ResNGradients, at hands out an independent object rather than a view into
  // the group. Its docstring closes with 13 blanks, where the others take doc()'s default of 12.
  py::class_<ResN<ResGradientsAndExpectation>>(
      m, "ResNResGradientsAndExpectation",
      "A class dedicated to managing gradient values and expectation values. N groups of parameter values make N "
      "quantum circuits from the ansatz; the values held here are N groups of gradient values and the N "
      "expectation values under one Hamiltonian.")
      .def("at",
           [](const ResN<ResGradientsAndExpectation>& r, size_t idx) { return ResGradientsAndExpectation(r.at(idx)); },
           py::arg("idx"),
           doc("Get all gradient values and the expectation value of the idx-th parameter set.\n@param idx the "
               "index of the parameter set\n@return a ResGradientsAndExpectation object",
               13))
      .def("__str__", &ResN<ResGradientsAndExpectation>::to_string)
      .def("__len__", &ResN<ResGradientsAndExpectation>::size,
           doc("return the total of gradient and expectation groups, which equal N\n@return N"))
      .def("data", &ResN<ResGradientsAndExpectation>::data,
           doc("The internal data as built-in types.\n@return a list of tuples (expectation value, gradients), one "
               "per group"));
  tarvex3_bindings::add_pickling<ResGradientsAndExpectation>(m, "ResGradientsAndExpectation");
  tarvex3_bindings::add_pickling<ResN<ResGradientsAndExpectation>>(m, "ResNResGradientsAndExpectation");
}

}  // namespace lorvane_py
