// The transpiler pipeline and the decomposition entries.
#include <pybind11/eigen.h>

#include <optional>
#include <unordered_map>

#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Transpiler.h"
#include "bind.h"
#include "pickling.h"
#include "interruptible.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

using Topology = std::vector<std::vector<int>>;
using Mapping = std::unordered_map<int, int>;

// Passes in use by running transpilations; read and written with the GIL held only.
std::unordered_map<const void*, int>& passes_in_use() {
  // A static local is built on the first call, so the map exists for whoever asks first. It comes
  // back by reference, so callers count in the same map.
  static std::unordered_map<const void*, int> in_use;
  return in_use;
}

// Marks the passes busy for the lifetime of the guard (made and destroyed with the GIL).
class PassesBusy {
 public:
  // Gathers the addresses before raising the first count, so a failure while the vector grows
  // leaves the shared map untouched. operator[] starts a new key at 0, so a pass listed twice goes
  // 0, 1, 2.
  explicit PassesBusy(const TranspilationPassList& passes) {
    for (const TranspilationPass& p : passes) m_passes.push_back(&p);
    for (const void* p : m_passes) ++passes_in_use()[p];
  }
  // Lowers each count as often as the constructor raised it. A pass listed twice goes 2, 1, 0 and
  // its key is then erased, so a key is present only while some guard counts it; require_pass_idle
  // relies on that and looks at the key alone, not at the number.
  ~PassesBusy() {
    for (const void* p : m_passes)
      if (--passes_in_use()[p] == 0) passes_in_use().erase(p);
  }
  // A copy would lower counts it never raised. With one run going, the first destructor takes the
  // count from 1 to 0 and erases the key, the second makes it anew at 0 and lowers it to -1, and
  // the key then stays, so the pass would look busy for good.
  PassesBusy(const PassesBusy&) = delete;
  PassesBusy& operator=(const PassesBusy&) = delete;

 private:
  std::vector<const void*> m_passes;
};

// A transpiler over passes made in Python: holds the pass objects so they live as
// long as it does.
struct PyTranspiler {
  // Declared before the transpiler and so destroyed after it, as members go in reverse order.
  // Empty both for the default passes and for an explicit empty list; the pickling code tells the
  // two apart. Dropping a py::object lowers a Python reference count, so the struct must be
  // destroyed with the GIL held.
  std::vector<py::object> holders;
  Transpiler transpiler;
};

// Serves the constructor and unpickling alike, so a restored list passes the same checks as one
// given by hand. When an item is refused, the references already collected are released and no
// transpiler comes out.
PyTranspiler make_transpiler(const py::sequence& passes) {
  // Starts from an explicit empty list because Transpiler() without arguments carries the default
  // passes. It is replaced once the whole list has been read.
  PyTranspiler out{{}, Transpiler(TranspilationPassList{})};
  TranspilationPassList list;
  // The items are read from a tuple that holds each of them: a sequence's __getitem__ may
  // make each anew, and then nothing else holds it.
  for (py::handle item : tarvex3_bindings::held_items(passes)) {
    if (!py::isinstance<TranspilationPass>(item))
      throw py::type_error("Transpiler: every pass must be a TranspilationPass, got " +
                           py::repr(item).cast<std::string>());
    list.emplace_back(item.cast<TranspilationPass&>());
    // The handle owns nothing and the tuple behind the loop ends with it; borrowing takes a new
    // reference that keeps the pass alive for as long as the transpiler.
    out.holders.push_back(py::reinterpret_borrow<py::object>(item));
  }
  out.transpiler = Transpiler(list);
  return out;
}

// Runs `work` on the transpiler's passes without the GIL, the passes held busy. The
// work must read only copies of the caller's programs: another thread may edit those,
// or read them and fill their caches, while it runs.
template <class Work>
auto without_gil(const Transpiler& t, Work&& work) {
  // A named local, so it lives until the function returns: an unnamed temporary would lower the
  // counts before the work began. When the work throws, unwinding destroys the guard and frees the
  // passes too.
  PassesBusy busy(t.passes());
  return tarvex3_bindings::interruptible(std::forward<Work>(work));
}

// Prepares what the run needs while the GIL is held, then hands over a lambda that works on C++
// values alone.
QProg run_main(const Transpiler& t, const QProg& prog, const std::optional<Topology>& coupling_map,
               const std::optional<Mapping>& initial_layout, int level,
               const std::optional<std::vector<std::string>>& basis) {
  // None and [] both become an empty topology, which is why the lambda below asks coupling_map
  // itself whether a chip was given.
  const Topology topology = coupling_map.value_or(Topology{});
  const Mapping mapping = initial_layout.value_or(Mapping{});
  // Done before the program is copied, so an unusable basis fails without that cost. After the
  // next line None and [] would look the same, both being an empty name list.
  if (basis) require_translation_basis(*basis);  // None is no basis; [] reaches no gate
  const std::vector<std::string> names = basis.value_or(std::vector<std::string>{});
  const QProg own(prog);
  // The lambda captures by reference, so own, topology, mapping and names have to stay alive until
  // the run is over.
  return without_gil(t, [&] {
    // With None the check is skipped. With [] it runs against an empty edge list, so a program
    // with a two-qubit gate is refused before transpile gets a topology it could not tell from
    // none.
    if (coupling_map) require_couplers(own, topology);  // a chip given, if without couplers
    return t.transpile(own, topology, mapping, level, names);
  });
}

// The backend form of run_main, with the same order of copying first and running after. Coupling
// edges and basis names travel inside the backend.
QProg run_backend(const Transpiler& t, const QProg& prog, const ChipBackend& backend,
                  const std::optional<Mapping>& initial_layout, int level) {
  const Mapping mapping = initial_layout.value_or(Mapping{});
  const QProg own(prog);
  const ChipBackend own_backend(backend);
  return without_gil(t, [&] { return t.transpile(own, own_backend, mapping, level); });
}

// The default transpiler: its passes are the process-wide defaults, which never change.
const Transpiler& default_transpiler() {
  // Built on the first call, not when the module loads, and shared by later ones; C++ makes sure
  // that only one thread builds it. Two runs at once simply raise the pass counts twice.
  static const Transpiler t;
  return t;
}

// Python's default level: weighted routing over many starting layouts and resynthesised
// two-qubit blocks give the fewest two-qubit gates. The C++ entry takes the level explicitly.
constexpr int kDefaultLevel = 2;

// Shared by the Transpiler method and the module function: both go through run_main with the same
// defaults, so one text has to hold for both.
constexpr const char* kMainDoc =
    "Transpiles the program for the chip of the coupling edges coupling_map ([[a, b], ...]; None: no chip, no "
    "routing; []: a chip without couplers, which refuses gates on two or more qubits), starting from "
    "initial_layout ({logical: physical} over exactly the program's qubits; None or {}: the layout pass chooses), "
    "at optimization_level 0, 1 or 2 (default 2, the fewest two-qubit gates: routing weighs many starting "
    "layouts and two-qubit blocks are resynthesised; 1 routes from two layouts and only cancels CNOT pairs and "
    "fuses one-qubit runs, in less time; 0 optimises nothing), "
    "into the basis gate names basis_gates (None: untranslated). Branch and loop programs are transpiled child "
    "by child, all on one placement that each child starts and ends on; a plain program holding them is "
    "refused. Raises ValueError for unknown gate names, bad levels and placements that do not fit the chip. "
    "basis_gates must reach U4, which every one-qubit run becomes: U3 or U4, or RZ or U1 with RX, X1 or RPHI; "
    "other one-qubit sets, and [], which reaches no gate, raise ValueError \"Cannot convert to the current basic "
    "gates\". Routing leaves qubits "
    "where its SWAPs took them: measurements still write their own bits, but an unmeasured state ends on those "
    "nodes (a measurement's MEASURE q[n],c[b] line in to_nuvrelir() shows where its qubit ended). At level 2 "
    "the program's own SWAPs become such relabellings too where routing runs, and a diagonal gate on one or two "
    "qubits (RZ, S, T, CZ, CP, RZZ...) whose qubits are all measured next goes, which changes no count; the "
    "bodies of branch and loop programs keep both. Routing that "
    "searches drops barriers: with any initial_layout, the identity included, and without one where the layout "
    "pass cannot place the two-qubit gates on couplers as they stand (then barriers stay). Returned gates can "
    "carry a dagger flag (a daggered gate becomes its rule's gates daggered, in reverse order): read "
    "is_dagger() or the DAGGER blocks of to_nuvrelir().";
constexpr const char* kBackendDoc =
    "Transpiles the program for the chip backend: its coupling edges and basis gate names, lowered to CZ and "
    "RPHI with its CZ compensation when the basis holds both, Z rotations kept as frame phases; the rotations "
    "left at the end are written last, as RZ when the basis holds it, else as two RPHI pulses, except on qubits "
    "whose last operation is a measurement. initial_layout ({logical: physical}) is checked as in the "
    "coupling-map form, and so is optimization_level (default 2). Programs with branches or loops are refused, "
    "and so is a backend without basis gates (ValueError \"Cannot convert to the current basic gates\", as for "
    "a basis that cannot reach U4). Barriers and dagger flags as in the coupling-map form.";

}  // namespace

// The map is keyed by bare addresses, so the caller has to pass the address of the
// TranspilationPass object itself, as PassesBusy records it. Call it with the GIL held and before
// touching the pass. The exception reaches Python as RuntimeError.
void require_pass_idle(const void* pass) {
  if (passes_in_use().count(pass)) throw std::runtime_error("this pass is in use by a running transpilation and cannot change now");
}

// TranspilationPass must already be registered when this runs: pybind11 refuses a class_ whose
// base it does not know, and the module would fail to import.
void bind_pipeline(py::module_& m) {
  py::class_<LayoutPass, TranspilationPass>(
      m, "LayoutPass",
      "Initial placement of logical qubits on chip nodes, putting every two-qubit gate on a coupler where it can; "
      "the next RoutingPass applies it while it still fits the gates, and searches instead where it does not. "
      "Qubits keep their numbers where that already fits; a qubit no two-qubit gate ties to keeps its number "
      "where that is a chip node the others leave free, else takes the lowest free node. Does nothing given an "
      "initial_layout, or after routing.")
      .def(py::init<const std::string&, int>(), py::arg("name") = "default", py::arg("level") = 1, kPassInitDoc);
  py::class_<BasicTranslationPass, TranspilationPass>(m, "BasicTranslationPass",
                                                      "Translation of every gate into the basis gate set.")
      .def(py::init<const std::string&, int>(), py::arg("name") = "default", py::arg("level") = 1, kPassInitDoc);
  py::class_<SchedulingPass, TranspilationPass>(m, "SchedulingPass", "A placeholder that leaves circuits unchanged.")
      .def(py::init<const std::string&, int>(), py::arg("name") = "default", py::arg("level") = 1, kPassInitDoc);
  tarvex3_bindings::add_pickling<LayoutPass, TranspilationPass>(m, "LayoutPass");
  tarvex3_bindings::add_pickling<BasicTranslationPass, TranspilationPass>(m, "BasicTranslationPass");
  tarvex3_bindings::add_pickling<SchedulingPass, TranspilationPass>(m, "SchedulingPass");

  // The default constructor leaves passes in the transpiler but no holders; the other fills both
  // from one list. A transpile call with a program alone can only match the first overload, since
  // backend has no default. passes() builds a new Python list on each call, so editing the result
  // leaves the transpiler as it was.
  py::class_<PyTranspiler>(m, "Transpiler",
                           "Runs a list of passes in order over a program's dependency graph, then translates the "
                           "result into the basis gates: translation runs after any pass list, the empty one "
                           "included. Translation and routing take gates on one or two qubits only, so a list "
                           "without InitPass refuses a wider gate (ValueError) unless it neither routes nor "
                           "translates. A list without RoutingPass, given a coupling map, leaves two-qubit gates off "
                           "the chip; a list holding it, in any order and whatever its skip flag says, puts every one "
                           "on a coupler (from initial_layout, when given): the first "
                           "RoutingPass applies the placement LayoutPass found where it still fits the gates as they "
                           "then stand (InitPass after LayoutPass adds pairs) and searches where it does not, and a "
                           "later RoutingPass leaves routed gates where they are. The passes' own levels change "
                           "nothing; transpile's optimization_level chooses what they do.")
      .def(py::init([] { return PyTranspiler{{}, Transpiler()}; }),
           "A transpiler over the default passes: init, pre-optimisation, layout, routing, post-optimisation.")
      .def(py::init(&make_transpiler), py::arg("passes"),
           "A transpiler over the given passes, run in list order, then translation into the basis gates (also "
           "after an empty list). The passes are kept alive by the transpiler and cannot change while it runs.")
      .def(
          "transpile",
          [](const PyTranspiler& self, const QProg& prog, const std::optional<Topology>& coupling_map,
             const std::optional<Mapping>& initial_layout, int level,
             const std::optional<std::vector<std::string>>& basis) {
            return run_main(self.transpiler, prog, coupling_map, initial_layout, level, basis);
          },
          py::arg("prog"), py::arg("coupling_map") = py::none(), py::arg("initial_layout") = py::none(),
          py::arg("optimization_level") = kDefaultLevel, py::arg("basis_gates") = py::none(), kMainDoc)
      .def(
          "transpile",
          [](const PyTranspiler& self, const QProg& prog, const ChipBackend& backend,
             const std::optional<Mapping>& initial_layout, int level) {
            return run_backend(self.transpiler, prog, backend, initial_layout, level);
          },
          py::arg("prog"), py::arg("backend"), py::arg("initial_layout") = py::none(),
          py::arg("optimization_level") = kDefaultLevel, kBackendDoc)
      .def(
          "passes", [](const PyTranspiler& self) { return py::list(py::cast(self.holders)); },
          "The pass objects given at construction, in running order (empty for the default transpiler).");

  m.def(
      "transpile",
      [](const QProg& prog, const std::optional<Topology>& coupling_map, const std::optional<Mapping>& initial_layout,
         int level, const std::optional<std::vector<std::string>>& basis) {
        return run_main(default_transpiler(), prog, coupling_map, initial_layout, level, basis);
      },
      py::arg("prog"), py::arg("coupling_map") = py::none(), py::arg("initial_layout") = py::none(),
      py::arg("optimization_level") = kDefaultLevel, py::arg("basis_gates") = py::none(), kMainDoc);
  m.def(
      "transpile",
      [](const QProg& prog, const ChipBackend& backend, const std::optional<Mapping>& initial_layout, int level) {
        return run_backend(default_transpiler(), prog, backend, initial_layout, level);
      },
      py::arg("prog"), py::arg("backend"), py::arg("initial_layout") = py::none(),
      py::arg("optimization_level") = kDefaultLevel, kBackendDoc);

  // The three decompose forms share one Python name, and the type of obj decides between them.
  // They do not go through without_gil: no caller's pass list takes part, so there are no passes
  // to mark as busy.
  m.def(
      "decompose",
      [](const QCircuit& circuit, const std::vector<std::string>& basis_gates) {
        const QCircuit own(circuit);  // see without_gil
        // The lambda may refer to basis_gates directly: pybind11 built that vector from the Python
        // list for this call alone.
        return tarvex3_bindings::interruptible([&] { return decompose(own, basis_gates); });
      },
      py::arg("obj"), py::arg("basis_gates"),
      "Unrolls the circuit, resynthesises its two-qubit blocks and translates it into basis_gates with one-qubit "
      "runs fused, as the program and matrix forms do; returns a QCircuit. ECHO and IDLE stay on their qubits between the same gates, as transpile "
      "keeps them; barriers are dropped, and a Measure gate at any depth raises ValueError (measure a QProg with "
      "QMeasure instead). basis_gates must reach U4 as "
      "transpile's do (U3 or U4, or RZ or U1 with RX, X1 or RPHI), else ValueError \"Cannot convert to the "
      "current basic gates\"; so does [], which reaches no gate.");
  m.def(
      "decompose",
      [](const QProg& prog, const std::vector<std::string>& basis_gates) {
        const QProg own(prog);  // see without_gil
        return tarvex3_bindings::interruptible([&] { return decompose(own, basis_gates); });
      },
      py::arg("obj"), py::arg("basis_gates"),
      "Unrolls the program's gates on three or more qubits, resynthesises its two-qubit blocks and translates it "
      "into basis_gates with one-qubit runs fused, without a chip, giving the gates the circuit form gives; returns "
      "a QProg. Measurements, barriers, ECHO and IDLE stay as they are, as transpile keeps them. "
      "Programs with branches or loops are refused. basis_gates must reach U4 as transpile's do; [] reaches no "
      "gate and raises ValueError \"Cannot convert to the current basic gates\".");
  m.def(
      "decompose",
      [](const Eigen::MatrixXcd& matrix, const std::vector<std::string>& basis_gates,
         const std::optional<std::vector<size_t>>& qubits) {
        // No copy is made here, unlike in the two forms above, since pybind11 has already copied
        // the array into an Eigen matrix that belongs to this call. None for qubits is passed on
        // as an empty list, which stands for qubits 0 .. n-1.
        return tarvex3_bindings::interruptible(
            [&] { return decompose(matrix, qubits.value_or(std::vector<size_t>{}), basis_gates); });
      },
      py::arg("obj"), py::arg("basis_gates"), py::arg("qubits") = py::none(),
      "Synthesises the unitary matrix on the qubits (None: 0 .. n-1; bit k of the matrix index is qubits[k]) by "
      "the quantum Shannon decomposition, then goes the circuit form's way (block resynthesis, translation with "
      "one-qubit runs fused), so it gives the gates of the circuit form of the matrix's oracle; returns a QCircuit. "
      "Raises "
      "ValueError for a matrix that is not square, not of a power-of-2 size or not unitary, and for a qubit list "
      "of the wrong length or with a repeated qubit. basis_gates must reach U4 as transpile's do; [] reaches no "
      "gate and raises ValueError \"Cannot convert to the current basic gates\" (qs_decomposition gives the "
      "synthesised circuit untranslated).");

  // A transpiler is its pass list (the pass objects themselves: shared by a shallow copy,
  // copied by a deep one), or None for the default passes.
  auto transpiler = py::reinterpret_borrow<py::class_<PyTranspiler>>(m.attr("Transpiler"));
  // The state is a tuple of one element, which keeps the default passes, an empty list and a
  // filled list apart.
  transpiler.def(py::pickle(
      [](const PyTranspiler& t) -> py::tuple {
        // Empty holders alone do not settle it. Transpiler() has no holders but a filled pass list
        // and becomes (None,); Transpiler([]) has neither and becomes ([],); Transpiler([a, b])
        // becomes ([a, b],).
        const bool default_passes = t.holders.empty() && !t.transpiler.passes().empty();
        if (default_passes) return py::make_tuple(py::none());
        py::list passes;
        for (const auto& p : t.holders) passes.append(p);
        return py::make_tuple(passes);
      },
      [](const py::tuple& state) {
        // The size is tested first, so state[0] is read only from a tuple that has it.
        if (state.size() != 1 || !(state[0].is_none() || py::isinstance<py::list>(state[0])))
          throw py::value_error("state: expected (None,) or (list of passes,)");
        if (state[0].is_none()) return PyTranspiler{{}, Transpiler()};
        return make_transpiler(state[0].cast<py::sequence>());
      }));
}

}  // namespace tarvex3_py
