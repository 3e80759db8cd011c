#include "Transpiler/PreTranslation.h"

#include <cmath>
#include <complex>
#include <future>
#include <map>
#include <set>

#include "../information/DenseEvolution.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Transpiler/BasicTranslationPass.h"

namespace Tarvex3 {

namespace {

constexpr size_t kSerialLimit = 2000;
constexpr size_t kChunks = 10;
constexpr double kPhaseTol = 1e-14;

// The phase e^{i phi} by which the gates' product differs from the source's matrix
// (both over the source's targets, uncontrolled and undaggered).
double rule_phase(const QGate& source, const std::vector<QGate>& outputs) {
  const Eigen::MatrixXcd want = source.matrix(true);
  const std::set<size_t> targets(source.targets_ref().begin(), source.targets_ref().end());
  Eigen::MatrixXcd got;
  if (!QuantumInformation::gates_matrix_on(outputs, std::vector<size_t>(targets.begin(), targets.end()), got)) return 0;
  const std::complex<double> z = (want.adjoint() * got).trace();
  return std::atan2(z.imag(), z.real());
}

// Translation of one gate, appended to `out`.
void pre_translate(const QGate& g, const RuleChains& chains, std::vector<QGate>& out) {
  const auto chain = chains.find(g.gate_type());
  if (chain == chains.end() || chain->second.empty()) {
    out.push_back(g);
    return;
  }
  // The rules read their qubits by position, controls first: they get the bare gate.
  QGate bare = g;
  const std::vector<size_t> controls = g.control_qubits();
  if (!controls.empty()) bare.control_in_place({});
  bare.set_dagger(false);
  std::vector<QGate> made = BasicTranslationPass::translate_gate(bare, chains);
  if (!controls.empty()) {
    // A rule exact only up to a global phase turns into a relative phase once
    // controlled: give it back on the controls.
    const double phi = rule_phase(bare, made);
    for (QGate& o : made) o.control_in_place(controls);
    if (std::abs(phi) > kPhaseTol) {
      QGate fix = QGateImplementation::getInstance().implement(GateType::P, {controls.back()}, {}, {-phi});
      fix.control_in_place(std::vector<size_t>(controls.begin(), controls.end() - 1));
      made.push_back(std::move(fix));
    }
  }
  if (g.is_dagger()) {
    for (QGate& o : made) o.dagger_in_place();
    std::reverse(made.begin(), made.end());
  }
  out.insert(out.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

}  // namespace

const std::vector<GateType>& pre_handle_basis() {
  using G = GateType;
  static const std::vector<GateType> basis{G::CU, G::CZ, G::CP, G::ORACLE, G::CNOT, G::TOFFOLI, G::H,
                                           G::I,  G::RX, G::RY, G::RZ,     G::U1,   G::U2,      G::U3,
                                           G::U4, G::X,  G::X1, G::Y,      G::Y1,   G::Z,       G::Z1,
                                           G::S,  G::P,  G::T,  G::MEASURE, G::BARRIER};
  return basis;
}

void pre_handle_chunk(PreHandleContext& context, const std::vector<QGate>& gates, bool parallel, size_t k) {
  if (parallel) {
    std::vector<QGate>& out = context.outputs[k];
    out.reserve(10 * gates.size());
    for (const QGate& g : gates) pre_translate(g, context.chains, out);
    return;
  }
  std::vector<QGate> made;
  for (const QGate& g : gates) {
    made.clear();
    pre_translate(g, context.chains, made);
    for (QGate& o : made) context.dag.add_vertex(std::move(o));
  }
}

void pre_handle(DAGQCircuit& circuit) {
  const std::vector<GateType>& basis = pre_handle_basis();
  const std::vector<QGate> gates = circuit.gate_list();
  const size_t n = gates.size();
  const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  GateTypeSet present;
  present.max_load_factor(1.0);
  for (const QGate& g : gates) present.insert(g.gate_type());
  const RuleChains chains = library.basic_search(present, basis);

  std::vector<std::vector<QGate>> outputs(n > kSerialLimit ? kChunks : 1);
  PreHandleContext context{chains, outputs, circuit};
  if (n <= kSerialLimit) {
    circuit.clear();
    circuit.reserve_index(10 * n);
    pre_handle_chunk(context, gates, false, 0);
    return;
  }
  const size_t s = (n + kChunks - 1) / kChunks;
  std::vector<std::future<void>> tasks;
  tasks.reserve(kChunks);
  std::exception_ptr failure;
  try {
    for (size_t k = 0; k < kChunks; ++k) {
      const size_t begin = std::min(k * s, n), end = k + 1 == kChunks ? n : std::min((k + 1) * s, n);
      // Each task copies its own chunk, off the calling thread; `gates` is only read.
      tasks.push_back(std::async(std::launch::async, [&context, &gates, k, begin, end] {
        const std::vector<QGate> chunk(gates.begin() + begin, gates.begin() + end);
        pre_handle_chunk(context, chunk, true, k);
      }));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The chunks never touch the DAG: it is emptied, and filled chunk by chunk in order,
  // while later chunks still run.
  circuit.clear();
  circuit.reserve_index(10 * n);
  for (size_t k = 0; k < tasks.size(); ++k) {
    try {
      tasks[k].get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) continue;  // every started chunk is still waited for
    for (QGate& g : outputs[k]) circuit.add_vertex(std::move(g));
    std::vector<QGate>().swap(outputs[k]);
  }
  if (failure) {
    circuit.clear();  // nothing of a failed translation stays
    std::rethrow_exception(failure);
  }
}

}  // namespace Tarvex3
