/*
 * Exposes state-vector simulation to Python in double and single precision, with the run result,
 * thread-count settings, program fusion and a circuit's matrix. A simulating call copies its
 * Python-owned inputs while the GIL is held, claims the simulator, computes with the GIL released,
 * and takes it back before numpy objects are made. Amplitudes stay in the simulator between calls,
 * so evolve continues from what run, init_state or an earlier evolve left. Results leave as a
 * vector moved into an array or as a shared QResult. The circuit, program and noise model classes
 * must be registered in the module first.
 */
#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include <span>

#include "Core/Utilities/Parallel.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/Utilities/Validation.h"
#include "bind.h"
#include "pickling.h"
#include "interruptible.h"
#include "user_amplitudes.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {
// Hands the vector itself to numpy: the array owns it, nothing is copied.
template <typename T>
py::array_t<std::complex<T>> to_numpy(std::vector<std::complex<T>>&& v) {
  // The move keeps the amplitudes at their address and only the small vector object is allocated
  // anew, on the heap, so that it can outlive this function.
  auto* owned = new std::vector<std::complex<T>>(std::move(v));
  // The capsule carries an untyped pointer, so the deleter casts back to exactly the vector type
  // allocated above. It runs when the last array or view that refers to the capsule is gone.
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::complex<T>>*>(p); });
  // Passing owner as the base makes pybind11 wrap the pointer; without a base this constructor
  // would copy the data.
  return py::array_t<std::complex<T>>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// The result's amplitudes as an array over the result's own storage, which the array
// keeps alive. Read-only: the simulator reads the same amplitudes back when it evolves
// on from the run.
py::array_t<std::complex<double>> result_state_view(const py::object& result) {
  // Cast to a reference, not a value: the data pointer below must lead into the QResult that
  // `result` holds, because `result` is the base that keeps that storage alive.
  const QResult& r = result.cast<const QResult&>();
  py::array_t<std::complex<double>> view(static_cast<py::ssize_t>(r.state.size()), r.state.data(), result);
  // pybind11 marks an array over a base that is not itself an array as writeable, so the flag has
  // to be cleared after construction.
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

// Simulations run without the GIL and stop on Ctrl-C (interruptible.h). One simulator
// object serves one call at a time. Programs, circuits and noise models are copied
// before the GIL is released: another thread may edit the caller's objects meanwhile, or
// read them and fill their caches.
template <typename QVM, typename F>
decltype(auto) without_gil(QVM& q, F&& f) {
  // The guard is taken before the GIL is released and lives until the work has returned, so it
  // spans the whole computation. It is keyed by the simulator's address: two different simulators
  // can run side by side.
  tarvex3_bindings::OneCallAtATime one(&q, "this simulator");
  return tarvex3_bindings::interruptible(std::forward<F>(f));
}

// Both precisions share this code; T is the amplitude type, and the Python signatures are the same
// for each. Overloads named alike are told apart by pybind11 from the argument types and count.
template <typename T>
void bind_qvm(py::module_& m, const char* name, const char* doc) {
  using QVM = CPUQVM<T>;
  py::class_<QVM>(m, name, doc)
      .def(py::init<>(), "An empty simulator; run() or init_state() gives it a state.")
      .def(
          "run",
          [](QVM& q, const QProg& prog, size_t shots, const NoiseModel& model) {
            // The copies belong to this call alone, so the lambda can move them into the simulator
            // instead of copying a second time. Capturing by reference works because without_gil
            // returns only after the work has ended.
            QProg own(prog);
            NoiseModel own_model(model);
            without_gil(q, [&] { q.run(std::move(own), shots, std::move(own_model)); });
          },
          py::arg("prog"), py::arg("shots"), py::arg("model") = NoiseModel(),
          ""
          "Runs the program for `shots` shots, optionally under a noise model; read the outcome with "
          "result(). Without noise, when no gate acts on a qubit after its measurement (whatever bit it wrote) "
          "and no projector follows a measurement, the program is simulated once and the shots are sampled; "
          "otherwise every shot runs the program again, starting with all classical bits at 0. Every "
          "measurement collapses its qubit, also one whose bit is written again, and draws from the state "
          "normalised as it stands (after P0, P1, P00, P11). A program that measures nothing records no shot: "
          "counts stay empty and shots 0, and the probabilities come from the final state (the last shot's, "
          "under noise). With 0 shots the program still runs once and the result holds that pass's final state, "
          "recording nothing; where the program goes shot by shot, that pass draws its measurements, QIF/QWHILE "
          "branches and noise as one shot would. A noise model together with QIF/QWHILE nodes is refused. A "
          "refused run leaves result() and current_state() as they were. Releases the GIL; Ctrl-C stops it.")
      .def(
          "run",
          [](QVM& q, const QCircuit& circuit, size_t shots, const NoiseModel& model) {
            // Checked on the caller's circuit before anything is copied or the simulator is
            // claimed, so a refusal leaves the last result and state untouched.
            QProg::refuse_measure_gates(circuit, "run");
            QProg own(circuit);
            NoiseModel own_model(model);
            without_gil(q, [&] { q.run(std::move(own), shots, std::move(own_model)); });
          },
          py::arg("circuit"), py::arg("shots"), py::arg("model") = NoiseModel(),
          "The circuit run as a program; a Measure gate in it is refused, as in a program.")
      .def(
          "result",
          [](QVM& q) {
            // Even this short read claims the simulator: a run in another thread works without the
            // GIL and may be replacing the result at that moment.
            tarvex3_bindings::OneCallAtATime one(&q, "this simulator");
            // The class is registered with a holder of non-const QResult, so the const has to be
            // cast away. The new pointer shares ownership with the old one, and the properties
            // registered for QResult are read-only, so Python gets no setter through it.
            return std::const_pointer_cast<QResult>(q.shared_result());
          },
          "The last run's result. It is not copied and never changes: a later run makes a new one.")
      .def(
          "evolve",
          [](QVM& q, const QCircuit& c) {
            const QCircuit own(c);
            // Evolving and copying the state form one guarded call, so no other call can change
            // the amplitudes in between. to_numpy stays outside the lambda because it creates
            // Python objects and needs the GIL.
            return to_numpy(without_gil(q, [&] {
              q.evolve(own);
              return q.current_state_copy();
            }));
          },
          py::arg("circuit"),
          "Applies the circuit to the current state (left by run, init_state or an "
          "earlier evolve) and returns the new amplitudes. A Measure gate in the circuit, which has no matrix, raises "
          "ValueError. Projectors leave the state as it stands, shorter than norm 1, as run keeps it. Releases the "
          "GIL; Ctrl-C stops it.")
      .def(
          "evolve",
          [](QVM& q, const QCircuit& c, const py::object& amplitudes) {
            // The callback tests the size against the current state: 3 qubits ask for room for 1
            // << 3 = 8 leading amplitudes. Its guard ends with the callback, before without_gil
            // claims the same simulator again below.
            const amplitude_array given = user_amplitudes(amplitudes, "evolve amplitudes", [&](size_t qubits) {
              tarvex3_bindings::OneCallAtATime one(&q, "this simulator");
              q.require_leading_amplitudes(size_t(1) << qubits);
            });
            // A copy is needed twice over: the caller's array could be edited while the GIL is
            // released, and for CPUQVMFloat each complex128 value has to be narrowed to complex64.
            const std::vector<std::complex<T>> own_amplitudes(given.data(), given.data() + given.size());
            const QCircuit own(c);
            return to_numpy(without_gil(q, [&] {
              q.evolve(own, own_amplitudes);
              return q.current_state_copy();
            }));
          },
          py::arg("circuit"), py::arg("amplitudes"),
          "Makes the given amplitudes the current state, then applies the circuit: a normalised list of 2^k "
          "values, at most the state's size, fills the leading amplitudes and every amplitude past them becomes 0 "
          "(the state keeps its qubit count; nothing of the old state remains). A circuit past the state is refused "
          "before the amplitudes are written.")
      .def(
          "init_state",
          [](QVM& q, const py::object& amplitudes) {
            // The fit check depends on the size and the precision only, not on a particular
            // simulator, so no guard is needed for it.
            const amplitude_array given =
                user_amplitudes(amplitudes, "init_state amplitudes", &QStateCPU<T>::require_init_state_fits);
            // This call does not go through interruptible, so the GIL stays held; that is why the
            // span below can point straight into the array without a copy, unlike in evolve.
            tarvex3_bindings::OneCallAtATime one(&q, "this simulator");
            // The span is complex<double> for both precisions; `given` has to stay in scope until
            // the call returns, since the span owns nothing.
            q.init_state(std::span<const std::complex<double>>(given.data(), static_cast<size_t>(given.size())));
          },
          py::arg("amplitudes"),
          "Sets the state every later run starts from: 2^n amplitudes "
          "(n >= 1), finite, with norm 1 within 1e-6. A C-contiguous complex128 array is read in place; "
          "other input is converted to one first. The simulator keeps one copy and works on another (two "
          "complex128 states, or two complex64 ones for CPUQVMFloat), and raises MemoryError before "
          "allocating them when they do not fit in physical memory beside the amplitudes given; that is "
          "checked from the length alone, before the amplitudes are read or converted.")
      .def("current_state", [](QVM& q) { return to_numpy(without_gil(q, [&] { return q.current_state_copy(); })); },
           "A copy of the current amplitudes (complex128 or complex64).");
}
}  // namespace

// QResult is registered before the simulators so that their generated signatures can show its
// Python name. The NoiseModel() default of run is converted to a Python object while the method is
// being defined, so that class has to be known by then.
void bind_simulator(py::module_& m) {
  m.def(
      "prepare_large_program",
      [](const QProg& prog) {
        // Copied under the GIL for the same reason as in run: the caller's program may be edited
        // by another thread while the fusion works.
        const QProg own(prog);
        return tarvex3_bindings::interruptible([&] { return prepare_large_program(own); });
      },
      py::arg("prog"),
      "The program as run() simulates it above 10 qubits: transpiled without a chip at level 2 wherever that is "
      "exact to rounding (global phase included), then its one- and two-qubit gates fused into blocks of at most "
      "four qubits; gates on three to five qubits stay as they are. A program with a gate on six or more qubits "
      "comes back unchanged. Releases the GIL; Ctrl-C stops it.");
  m.def("set_num_threads", &set_num_threads, py::arg("n"),
        "Sets how many threads the simulator's loops may use (1 to 1024). Small states "
        "always run on one thread; results do not depend on the count. A call keeps the count it started "
        "with: a change made meanwhile in another thread applies from the next call.");
  m.def("get_num_threads", &get_num_threads,
        "How many threads the simulator's loops may use: as set, else OMP_NUM_THREADS, "
        "else the machine's cores.");
  // The shared_ptr holder lets the simulator, Python and the state arrays hold one result
  // together; result() returns such a pointer and could not with the default unique holder.
  py::class_<QResult, std::shared_ptr<QResult>>(m, "QResult",
                                                "Shots, counts of classical-bit strings and the final state of a run.")
      .def_readonly("shots", &QResult::shots)
      .def_readonly("counts", &QResult::counts, "Counts keyed by bit strings, highest classical bit first.")
      .def_readonly("cbit_values", &QResult::cbit_values)
      .def_readonly("qubit_indices", &QResult::qubit_indices)
      .def_property_readonly("state", &result_state_view,
                             "Final amplitudes (complex128, read-only, not copied); qubit k is bit k of an index. "
                             "The state as it stands: after projectors its squared norm is what they kept.")
      .def("get_prob_dict", &QResult::get_prob_dict, py::arg("qubits") = std::vector<size_t>{},
           "Probabilities keyed by bit strings, the last listed first and the first listed last (the least "
           "significant): after a run of X(0) on two qubits, get_prob_dict([1, 0]) gives '10' probability 1. From "
           "counts when shots were recorded: `qubits` then names recorded classical bits to marginalise onto (all "
           "when empty); else from the final state, marginalised onto `qubits` (all qubits when empty). It is the "
           "distribution a measurement would draw from: normalised, also after projectors (P0, P1, P00, P11) leave "
           "the state shorter than norm 1, and a state they left empty (norm zero up to the rounding of the gates "
           "applied) raises ValueError. A qubit (or bit) listed twice, a qubit past the state and a result no run has "
           "filled raise ValueError.")
      .def("get_prob_list", &QResult::get_prob_list, py::arg("qubits") = std::vector<size_t>{},
           "The same as a list: entry o is the probability that the listed qubits (classical bits, on counts) "
           "read the bits of o, the first listed being bit 0: after a run of X(0) on two qubits, "
           "get_prob_list([0, 1]) is [0, 1, 0, 0] and get_prob_list([1, 0]) is [0, 0, 1, 0]. Normalised, and "
           "refusing a state of norm zero or a repeated entry, as get_prob_dict.")
      .def("__repr__", [](const QResult& r) {
        // Only the number of amplitudes is printed, not their values: 100 shots that all read 00
        // on two qubits end in "state of 4 amplitudes".
        return "QResult(shots=" + std::to_string(r.shots) + ", counts=" +
               py::repr(py::cast(r.counts)).cast<std::string>() + ", state of " + std::to_string(r.state.size()) +
               " amplitudes)";
      });

  // The names given here must match the m.attr lookups below.
  bind_qvm<double>(m, "CPUQVM", "State-vector simulator in double precision.");
  bind_qvm<float>(m, "CPUQVMFloat", "State-vector simulator in single precision.");
  tarvex3_bindings::add_pickling<QResult, std::shared_ptr<QResult>>(m, "QResult");
  // bind_qvm returns nothing, so the class object is fetched back by name. reinterpret_borrow
  // checks no type: the template argument must be the one registered under that name.
  auto cpu = py::reinterpret_borrow<py::class_<CPUQVM<double>>>(m.attr("CPUQVM"));
  tarvex3_bindings::refuse_pickling(cpu, kSimulatorIsNoValue);
  auto cpu_float = py::reinterpret_borrow<py::class_<CPUQVM<float>>>(m.attr("CPUQVMFloat"));
  tarvex3_bindings::refuse_pickling(cpu_float, kSimulatorIsNoValue);

  // Adds a method to a class registered elsewhere; the lookup raises an error if QCircuit is not
  // in the module yet.
  auto circuit = py::reinterpret_borrow<py::class_<QCircuit>>(m.attr("QCircuit"));
  circuit.def(
      "matrix",
      [](const QCircuit& c) {
        // own outlives the interruptible call that reads it by reference, and edits to the
        // caller's circuit cannot reach it.
        const QCircuit own(c);
        return tarvex3_bindings::interruptible([&] { return own.matrix(); });
      },
      "The circuit's unitary over qubits 0..max (qubit 0 = least significant bit): the product of its gates' "
      "matrices, so not unitary where it holds a projector (keptrix's Unitary refuses one); a Measure gate in it, "
      "which has no matrix, raises ValueError. Releases the GIL; Ctrl-C stops it.");
}

}  // namespace tarvex3_py
