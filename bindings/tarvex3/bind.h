#pragma once
// The companion module registers the core's value types in the shared binding
// registry, so lorvane, keptrix and user code share one Python class per native type.
#include "held_items.h"

#include <pybind11/complex.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

// The pairs and tuples that the module's arguments hold (Pauli terms, coupling edges, the
// chip's qubit pairs and their phases, QIF branches) are read from held items: see
// held_items.h.
namespace pybind11::detail {
template <>
struct type_caster<std::pair<int, int>> : tarvex3_bindings::held_tuple_caster<std::pair, int, int> {};
template <>
struct type_caster<std::pair<size_t, size_t>> : tarvex3_bindings::held_tuple_caster<std::pair, size_t, size_t> {};
template <>
struct type_caster<std::pair<double, double>> : tarvex3_bindings::held_tuple_caster<std::pair, double, double> {};
template <>
struct type_caster<std::pair<std::string, std::complex<double>>>
    : tarvex3_bindings::held_tuple_caster<std::pair, std::string, std::complex<double>> {};
template <>
struct type_caster<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>
    : tarvex3_bindings::held_tuple_caster<std::tuple, std::string, std::vector<size_t>, std::complex<double>> {};
template <>
struct type_caster<std::pair<std::vector<size_t>, iterable>>
    : tarvex3_bindings::held_tuple_caster<std::pair, std::vector<size_t>, iterable> {};
}  // namespace pybind11::detail

namespace tarvex3_py {
// What every pass constructor says of its arguments.
inline constexpr const char* kPassInitDoc =
    "A pass named `name`. `level` is only kept for level(): it changes nothing when the pass runs on its own or in a "
    "Transpiler list; only transpile's optimization_level chooses what the passes do.";

// Why simulators neither pickle nor copy.
inline constexpr const char* kSimulatorIsNoValue =
    "a simulator is a handle on a running state, its threads and random engines, not a value; hand the program "
    "and noise model to the worker and build a simulator there";

void bind_errors(pybind11::module_& m);
void bind_gates(pybind11::module_& m);
void bind_circuits(pybind11::module_& m);
void bind_programs(pybind11::module_& m);
void bind_noise(pybind11::module_& m);
void bind_simulator(pybind11::module_& m);
void bind_writers(pybind11::module_& m);
void bind_synthesis(pybind11::module_& m);
void bind_unrolling(pybind11::module_& m);
void bind_optimization(pybind11::module_& m);
void bind_pauli(pybind11::module_& m);
void bind_drawing(pybind11::module_& m);
void bind_transpiler(pybind11::module_& m);
void bind_mps(pybind11::module_& m);
void bind_periphery(pybind11::module_& m);
void bind_variational(pybind11::module_& m);
void bind_pipeline(pybind11::module_& m);
// Passes that a running transpilation (with the GIL released) is using refuse changes:
// raises RuntimeError for such a pass.
void require_pass_idle(const void* pass);
void bind_compiler(pybind11::module_& m);
// Gate kinds of names given from Python, in order; an unknown name is a ValueError
// "unknown gate name: <name>".
std::vector<Tarvex3::GateType> kinds_named(const std::vector<std::string>& names);
}  // namespace tarvex3_py
