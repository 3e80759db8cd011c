/*
 * Exposes the matrix-product-state simulator to Python. run() hands copies of the program and
 * noise model to the C++ run outside the GIL; result(), pmeasure() and max_bond_dimension() then
 * read what that run left in the simulator, and init_state() sets where later runs start. Other
 * Python threads can call in during a run, so each of these methods first takes a OneCallAtATime
 * guard on the simulator's address.
 */
#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include "Core/QuantumMachine/MPSQVM/MPSQVM.h"
#include "bind.h"
#include "pickling.h"
#include "interruptible.h"
#include "user_amplitudes.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {
using tarvex3_bindings::OneCallAtATime;
constexpr const char* kWhat = "this simulator";

// The program and the model are the call's own copies (another thread may edit the
// caller's meanwhile).
void run_without_gil(MPSQVM& q, QProg prog, size_t shots, NoiseModel model) {
  // The guard is a local made before the run starts, so it is held until interruptible returns or
  // throws.
  OneCallAtATime one(&q, kWhat);
  // Moving is allowed because prog and model are this function's own parameters. It also means the
  // lambda may run only once: a second call would find both moved from.
  tarvex3_bindings::interruptible([&] { q.run(std::move(prog), shots, std::move(model)); });
}
}  // namespace

void bind_mps(py::module_& m) {
  // The default NoiseModel() is converted to a Python object while this statement runs, so
  // bind_noise must have registered that class before; otherwise the import fails.
  py::class_<MPSQVM>(m, "MPSQVM",
                     "Matrix-product-state simulator: the same programs as CPUQVM on a chain of site tensors, "
                     "for many qubits with little entanglement. Singular values at or below 1e-9 are dropped; "
                     "bond dimensions are not capped.")
      .def(py::init<>(), "A simulator with no run yet; run() builds the chain for each program.")
      .def(
          "run",
          [](MPSQVM& q, const QProg& prog, size_t shots, const NoiseModel& model) {
            // Both copies are made here, while the GIL is still held.
            run_without_gil(q, QProg(prog), shots, model);
          },
          py::arg("prog"), py::arg("shots"), py::arg("model") = NoiseModel(),
          "Runs the program for `shots` shots, optionally under a noise model; read the outcome with result(). "
          "Without noise and with measurements that can wait for the end (as CPUQVM.run says), all shots are "
          "sampled from one final chain; otherwise every shot runs the program again, starting with all classical "
          "bits at 0. Measurements, a program that measures nothing and a run of 0 shots are recorded as CPUQVM.run "
          "says. A state set with init_state that is wider than the program gives the chain its width. A refused run leaves result(), "
          "pmeasure() and max_bond_dimension() as they were. "
          "Releases the GIL; Ctrl-C stops it, leaving the shots recorded so far and a chain to run again.")
      .def(
          "run",
          [](MPSQVM& q, const QCircuit& circuit, size_t shots, const NoiseModel& model) {
            // The check comes before the guard and the run, so a refused circuit leaves the
            // simulator untouched.
            QProg::refuse_measure_gates(circuit, "run");
            run_without_gil(q, QProg(circuit), shots, model);
          },
          py::arg("circuit"), py::arg("shots"), py::arg("model") = NoiseModel(),
          "Runs a circuit as a program of its gates; a Measure gate in it is refused, as in a program.")
      .def(
          "result",
          [](const MPSQVM& q) {
            OneCallAtATime one(&q, kWhat);
            // The lambda returns by value, so the copy is finished while the guard is held and a
            // later run can't change it.
            return q.result();
          },
          "A copy of the last run's result: counts and, for at most 16 qubits, the final amplitudes.")
      .def(
          "init_state",
          [](MPSQVM& q, const py::object& amplitudes) {
            // Reading the Python object happens before the guard is taken; only the hand-over to
            // the simulator needs it.
            const amplitude_array given =
                user_amplitudes(amplitudes, "init_state amplitudes", &MPSQVM::require_init_state_fits);
            OneCallAtATime one(&q, kWhat);
            // Each amplitude takes 16 bytes, so 20 qubits need 16 MiB for this vector alone.
            q.init_state(std::vector<std::complex<double>>(given.data(), given.data() + given.size()));
          },
          py::arg("amplitudes"),
          "Sets the state every later run starts from: 2^n amplitudes (n >= 1), finite, with norm 1 within 1e-6. "
          "Raises MemoryError, before the amplitudes are read, when they and the two copies made of them do not "
          "fit in physical memory.")
      .def(
          "max_bond_dimension",
          [](const MPSQVM& q) {
            OneCallAtATime one(&q, kWhat);
            // A product state needs bond dimension 1, a GHZ state 2.
            return q.state().max_bond_dimension();
          },
          "Largest bond dimension the chain reached during the last run (its last shot for per-shot runs).")
      .def(
          "pmeasure",
          [](MPSQVM& q, const std::vector<size_t>& qubits) {
            OneCallAtATime one(&q, kWhat);
            // For pmeasure([3, 0]), index 1 means qubit 3 reads 1 and qubit 0 reads 0.
            return q.pmeasure(qubits);
          },
          py::arg("qubits"),
          "The distribution a measurement of the listed qubits (each once, at most 20; every qubit of the chain "
          "when the list is empty) would draw from on the last run's final chain; bit k of an index is qubits[k]. "
          "It is normalised, as result().get_prob_list is: after projectors (P0, P1, P00, P11) the chain is "
          "shorter than norm 1, and one they left empty (norm zero up to the rounding of the gates applied) "
          "raises ValueError. So do a qubit past the chain and a call before any run, as in every reading.");
  // The class_ object above was a temporary, so the class is fetched again by its Python name; the
  // two strings must stay equal.
  auto mps = py::reinterpret_borrow<py::class_<MPSQVM>>(m.attr("MPSQVM"));
  tarvex3_bindings::refuse_pickling(mps, kSimulatorIsNoValue);
}

}  // namespace tarvex3_py
