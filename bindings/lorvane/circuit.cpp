/*
 * Gives Python the Lorvane class, a variational circuit that is built gate by gate, given values
 * for its parameters, and differentiated. Methods that change the circuit, and those that compute
 * with parameter values, take a guard that refuses overlapping calls on one circuit; alone() adds
 * it to plain member functions. The four gradient methods meet in request_gradients(), which
 * checks the number of values, warns about arrays of several dimensions, copies its input and then
 * computes without the GIL. Access to a parameter element by position goes through check_indices()
 * first.
 */
#include <pybind11/numpy.h>

#include <limits>
#include <type_traits>

#include "Core/QuantumCircuit/QCircuit.h"
#include "interruptible.h"
#include "lorvane.h"
#include "pickling.h"
#include "parameter_in_use.h"
#include "variational/VariationalQuantumCircuit.h"

namespace py = pybind11;
using namespace Tarvex3;
using VQCParamSystem::ParamExpression;
using LorvaneResult::ResGradients;
using LorvaneResult::ResGradientsAndExpectation;

namespace lorvane_py {

namespace {

// Any array numpy can make, cast to float64 and read in C order (a copy when the
// argument is not already a C-contiguous float64 array).
using Params = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An array of shape (5, 2, 3) gives {5, 2, 3}; a zero-dimensional one gives an empty vector
// although it holds one value.
std::vector<size_t> shape_of(const Params& a) { return std::vector<size_t>(a.shape(), a.shape() + a.ndim()); }

using tarvex3_bindings::OneCallAtATime;
constexpr const char* kWhat = "this Lorvane circuit";

// A method that changes the circuit, refused while a gradient request runs on it in
// another thread.
template <class R, class... A>
auto alone(R (VariationalQuantumCircuit::*f)(A...)) {
  // The return type is spelled out because deduction would drop a reference. When f returns the
  // circuit by reference, pybind11 recognises the address and hands back the same Python object,
  // so chained << calls keep building one circuit; a returned value would be a copy.
  return [f](VariationalQuantumCircuit& c, A... args) -> R {
    // A local object, so the guard ends with the call, also when f throws.
    OneCallAtATime one(&c, kWhat);
    return (c.*f)(std::forward<A>(args)...);
  };
}

// Every gradient request runs without the GIL and stops on Ctrl-C (the circuit's
// parameter then holds the values of the interrupted group and partial gradients; the
// next request binds its own). First the values it reads are checked, then the warning
// for arrays of several dimensions (which the interpreter's filters may turn into an error: nothing is
// computed then), then one sweep per parameter group, read out as `Result` (gradients
// alone or with the expectation value). `name` is the method's Python name.
template <class Result>
LorvaneResult::ResN<Result> request_gradients(VariationalQuantumCircuit& c, const Params& params,
                                              const Hamiltonian& observable, size_t groups, DiffMethod method,
                                              const char* name) {
  const std::string prefix = std::string("Lorvane.") + name;
  // The size of one parameter group: 3 groups of 4 parameters need 12 values, whatever the shape
  // of the array.
  const size_t s = c.mutable_parameter_total();
  // The core checks the count as well, but with its own messages and after the warning below.
  const bool overflow = s != 0 && groups > std::numeric_limits<size_t>::max() / s;
  // overflow is tested first because groups * s can wrap. With a 64-bit size_t, s = 4 and groups =
  // 2^62 the product is 0, and an empty array would pass. With s = 0 there is nothing to overflow,
  // and only an empty array is accepted.
  if (overflow || static_cast<size_t>(params.size()) != groups * s)
    throw std::runtime_error(prefix + " : total of params should be same with total of parameter which self used.");
  // Arrays with one dimension or none pass silently. A 2x3 array is read as row 0 and then row 1,
  // so its element (1, 0) becomes value 3.
  if (params.ndim() > 1)
    py::module_::import("warnings")
        .attr("warn")(prefix +
                      " : The input parameter A is not a one-dimensional array.                         The "
                      "elements of A will be processed in row-major order.");
  // The call's own copies of what it reads: other threads may change the array and the
  // observable while it runs without the GIL.
  const std::vector<double> values(params.data(), params.data() + params.size());
  // Has to be read here and not inside the lambda below, which runs without the GIL.
  const PauliOperator op = observable.paulis();
  // Taken after the checks, so a wrong count or a warning turned into an error is reported without
  // touching the guard. It is held until the computation has returned or thrown.
  OneCallAtATime one(&c, kWhat);
  // The parameter gets a guard of its own because expressions share it with the circuit, and a
  // guard on the circuit alone does not cover a use through them.
  tarvex3_bindings::ParameterInUse shared(c.parameter().get());  // with the circuit's expressions
  // The lambda refers to the locals above, which outlive the call. The choice between the two core
  // functions has to be made at compile time: they return different types, and with a plain if the
  // return type of the lambda could not be deduced.
  return tarvex3_bindings::interruptible([&] {
    if constexpr (std::is_same_v<Result, LorvaneResult::ResGradients>)
      return c.get_gradients(values.data(), values.size(), op, groups, method);
    else
      return c.get_gradients_and_expectation(values.data(), values.size(), op, groups, method);
  });
}

// For a parameter of dimensions {2, 3}, the index {1, 2} passes, {1} fails on the count and {2, 0}
// fails on position 0. Negative numbers do not get this far, since pybind11 refuses to convert
// them to size_t.
void check_indices(const VariationalQuantumCircuit& c, const std::vector<size_t>& idxs) {
  // Tested by itself because the checks below would let an empty index through for a parameter
  // without dimensions: the counts would agree at 0 and the loop would not run.
  if (idxs.empty()) throw std::runtime_error("Error. Lorvane.Param : idxs shouldn't be without data.");
  const std::vector<size_t> dims = c.get_Param_dims();
  // Must come before the loop, which reads dims at each position of idxs; a longer idxs would run
  // past its end.
  if (idxs.size() != dims.size())
    throw std::runtime_error("Error. Lorvane.Param : the dims of idxs should be same with the parameter.");
  // Positions in the message count from 0, and the first one out of range is the one reported.
  for (size_t i = 0; i < idxs.size(); ++i)
    if (idxs[i] >= dims[i])
      throw std::runtime_error("Error. Lorvane.Param : the " + std::to_string(i) +
                               "th idx out of the range of the parameter's " + std::to_string(i) +
                               "th dim .Please check.");
}

// These lines are joined with + in the docstrings below. Each such chain has to begin with a
// std::string, because two character pointers cannot be added.
const char* kParams = "@param params an array of parameter values";
// Observables are Hamiltonians as given: `noconvert` keeps the companion module's implicit
// PauliOperator-to-Hamiltonian conversion away from them (a PauliOperator is a TypeError).
const char* kObservable = "@param observable the Hamiltonian";
const char* kMethod = "@param diff_method the differentiation method";
const char* kGroups = "@param param_group_total the total number of parameter groups";

}  // namespace

// A method added here that changes the circuit needs the guard, either through alone() or by its
// own OneCallAtATime as in __call__; otherwise it could run while a gradient request works on the
// same circuit without the GIL. The overloads of get_gradients and get_gradients_and_expectation
// are told apart by their number of arguments, three or four.
void bind_circuit(py::module_& m) {
  using VQC = VariationalQuantumCircuit;
  py::class_<VQC>(m, "Lorvane")
      .def(py::init<bool>(), py::arg("pre_split") = true,
           doc("Constructs a new, empty instance of the VariationalQuantumCircuit class, ready for further "
               "configuration.\n@param pre_split kept with the circuit"))
      .def("__lshift__", alone(py::overload_cast<const QGate&>(&VQC::operator<<)), py::arg("qgate"),
           doc("Inserts a quantum gate with fixed parameters or without parameters. A Measure gate is refused "
               "(ValueError): the circuit's expectation values and gradients are those of its state, before any "
               "measurement; barriers, ECHO and IDLE change nothing.\n@param qgate the gate\n@return "
               "the circuit itself"))
      .def("__lshift__", alone(py::overload_cast<const QCircuit&>(&VQC::operator<<)), py::arg("qcircuit"),
           doc("Inserts a whole quantum circuit whose gates have fixed parameters or none, its dagger and control "
               "marks applied; one holding a Measure gate is refused (ValueError), as the gate alone is.\n@param "
               "qcircuit the circuit\n@return the circuit itself"))
      .def("__lshift__", alone(py::overload_cast<const VariationalQuantumGate&>(&VQC::operator<<)), py::arg("vqgate"),
           doc("Inserts a variational quantum gate.\n@param vqgate the variational gate\n@return the circuit itself"))
      .def(
          "__call__",
          // The leading dimensions beyond the parameter's count are batch dimensions; the
          // rest only have to hold one parameter set in row-major order, whatever their shape.
          [](VQC& c, const Params& params) {
            // Needed although the gates stay the same: a gradient request in another thread works
            // with the circuit's parameter too.
            OneCallAtATime one(&c, kWhat);
            // The data pointer is flat, so the shape travels beside it. For a parameter of
            // dimensions {2, 3}, an array of shape (5, 2, 3) holds 30 values, and the leading 5 is
            // a batch dimension over sets of 6.
            return c.apply_params(params.data(), static_cast<size_t>(params.size()), shape_of(params));
          },
          py::arg("params"),
          doc("Applies the parameter values to the circuit and returns the result as a VQCResult.\n@param params a "
              "numpy array with all parameter values to generate the circuits; leading dimensions beyond the "
              "parameter's are batch dimensions\n@return the generated circuits"))
      .def("append", alone(py::overload_cast<const VQC&, const VQC::PlaceholderPairs&>(&VQC::append)), py::arg("sub_vqc"),
           py::arg("placeholder_map"),
           doc("Appends all gates of sub_vqc to self, only re-mapping the placeholders.\n@details An expression "
               "parameter keeps its form but its placeholders change from those of sub_vqc to those of self, so later "
               "changes of self's values do not affect sub_vqc.\n@param sub_vqc the circuit whose gates are "
               "appended\n@param placeholder_map a list of pairs: a placeholder of sub_vqc, then the corresponding "
               "placeholder of self\n@return the current instance with sub_vqc appended"))
      .def(
          "get_gradients",
          [](VQC& c, const Params& params, const Hamiltonian& observable, DiffMethod method) {
            // The single form is the group form with one group, so params must hold exactly one
            // value per mutable parameter; at(0) unwraps the one result.
            return request_gradients<ResGradients>(c, params, observable, 1, method, "get_gradients").at(0);
          },
          py::arg("params"), py::arg("observable").noconvert(), py::arg("diff_method"),
          doc(std::string("Retrieve the gradients of the expectation value of the Hamiltonian with respect to the "
                          "parameters, using the given differentiation method. After projectors (P0, P1, P00, P11) the "
                          "value is that of the normalised state, as VQCResult's, and these are its derivatives; "
                          "projectors that leave no state raise ValueError. Qubits only the Hamiltonian names are in "
                          "|0> and are not simulated.\n") +
              kParams + "\n" + kObservable + "\n" + kMethod + "\n@return a ResGradients object"))
      .def(
          "get_gradients",
          [](VQC& c, const Params& params, const Hamiltonian& observable, size_t groups, DiffMethod method) {
            // Here groups stands before the method, in the order of the Python arguments, and the
            // results of all groups are returned together.
            return request_gradients<ResGradients>(c, params, observable, groups, method, "get_gradients");
          },
          py::arg("params"), py::arg("observable").noconvert(), py::arg("param_group_total"), py::arg("diff_method"),
          doc(std::string("Retrieve the gradients of the expectation value of the Hamiltonian with respect to the "
                          "parameters for every parameter group, using the given differentiation method.\n") +
              kParams + "\n" + kObservable + "\n" + kGroups + "\n" + kMethod + "\n@return a ResNGradients object"))
      .def(
          "get_gradients_and_expectation",
          [](VQC& c, const Params& params, const Hamiltonian& observable, DiffMethod method) {
            // The template argument selects the core call that also gives the expectation value,
            // and the name passed makes error messages and warnings speak of this method and not
            // of get_gradients.
            return request_gradients<ResGradientsAndExpectation>(c, params, observable, 1, method,
                                                                 "get_gradients_and_expectation")
                .at(0);
          },
          py::arg("params"), py::arg("observable").noconvert(), py::arg("diff_method"),
          doc(std::string("Compute the gradients of the expectation value of the Hamiltonian with respect to the "
                          "parameters, and the expectation value itself: after projectors, the value of the "
                          "normalised state, as get_gradients says.\n") +
              kParams + "\n" + kObservable + "\n" + kMethod + "\n@return a ResGradientsAndExpectation object"))
      .def(
          "get_gradients_and_expectation",
          [](VQC& c, const Params& params, const Hamiltonian& observable, size_t groups, DiffMethod method) {
            // Shares the checks and guards of the gradient-only form, so a wrong number of values
            // fails in the same way, under this method's name.
            return request_gradients<ResGradientsAndExpectation>(c, params, observable, groups, method,
                                                                 "get_gradients_and_expectation");
          },
          py::arg("params"), py::arg("observable").noconvert(), py::arg("param_group_total"), py::arg("diff_method"),
          doc(std::string("Compute the gradients and the expectation value of the Hamiltonian for every parameter "
                          "group.\n") +
              kParams + "\n" + kObservable + "\n" + kGroups + "\n" + kMethod +
              "\n@return a ResNResGradientsAndExpectation object"))
      .def("display_ansatz", &VQC::display_ansatz,
           doc("Displays the structure of the ansatz.\n@return the ansatz text, also written to standard output"))
      .def("get_Param_dims", &VQC::get_Param_dims,
           doc("Returns the dimension sizes of the parameter object.\n@return the dimension sizes"))
      .def("set_Param", alone(py::overload_cast<const std::vector<size_t>&, const std::vector<std::string>&>(&VQC::set_Param)),
           py::arg("dim_size_s"), py::arg("dim_label_s"),
           doc("Sets the dimension sizes and their labels of the parameter object.\n@param dim_size_s the dimension "
               "sizes\n@param dim_label_s one label per dimension"))
      .def("set_Param", alone(py::overload_cast<const std::vector<size_t>&>(&VQC::set_Param)), py::arg("dim_size_s"),
           doc("Sets the dimension sizes of the parameter object.\n@param dim_size_s the dimension sizes"))
      .def(
          "Param",
          [](VQC& c, std::vector<size_t> idxs, const std::string& label) {
            // Runs before the guard and the label test, so a bad position is the error reported
            // even when the label is empty too.
            check_indices(c, idxs);
            // This overload attaches a label to the parameter and so counts as a change; the two
            // overloads below take the circuit as const and go without the guard.
            OneCallAtATime one(&c, kWhat);
            if (label.empty())
              throw std::runtime_error(
                  "Error. Lorvane.Param : Can't set '' as label to a data element in the parameter");
            // idxs is the lambda's own copy and is not read again, so it can be moved.
            return c.Param(std::move(idxs), label);
          },
          py::arg("idxs"), py::arg("emement_label"),
          doc("Takes a position in the multi-dimensional parameter array and associates a label with the element "
              "there.\n@param idxs the multi-index of the element\n@param emement_label the label\n@return the "
              "element's placeholder"))
      .def(
          "Param",
          [](const VQC& c, std::vector<size_t> idxs) {
            // A string argument does not end up here as a list of characters: pybind11 refuses to
            // convert str to a vector, so Param("a") goes on to the label overload below.
            check_indices(c, idxs);
            return c.Param(std::move(idxs));
          },
          py::arg("idxs"),
          doc("Takes a position in the multi-dimensional parameter array.\n@param idxs the multi-index of the "
              "element\n@return the element's placeholder"))
      .def(
          "Param",
          [](const VQC& c, const std::string& label) {
            // Whatever standard exception the lookup throws is replaced by one message that
            // carries the label; the text of the first exception is not passed on.
            try {
              return c.Param(label);
            } catch (const std::exception&) {
              throw std::runtime_error("Error. Lorvane.Param : not found a data with label '" + label +
                                       "' in the parameter");
            }
          },
          py::arg("emement_label"),
          doc("Returns the placeholder of the element that carries a label.\n@param emement_label the "
              "label\n@return the element's placeholder"))
      .def("mutable_parameter_total", &VQC::mutable_parameter_total,
           doc("Returns the total number of mutable parameters.\n@return the total"));
  // The C++ copy shares the parameter and gate list; a copy here is a circuit of its own.
  tarvex3_bindings::add_pickling_through_bytes<VariationalQuantumCircuit>(m, "Lorvane");
}

}  // namespace lorvane_py
