#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_map>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumCircuit/MeasuredQubits.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumCircuit/UnitaryView.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/NoState.h"
#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "PauliMasks.h"
#include "hamiltonian/PauliExpectation.h"

namespace Tarvex3 {

using namespace pauli_detail;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

namespace {

// Re(phase * sum_k s(k) conj(psi[k]) psi[k ^ x]) in one pass over the state.
double masked_expectation(const StateVector_t& psi, const TermMasks& m, cd phase) {
  const size_t N = psi.size();
  double acc = 0;
  if (m.x == 0) {
    for (size_t k = 0; k < N; ++k) acc += parity_sign(k, m.z) * std::norm(psi[k]);
    return acc * phase.real();
  }
  // Visiting k0 and k1 = k0 ^ x together: s(k1) = s(k0) (-1)^popcount(x & z), so with
  // w = psi[k1] conj(psi[k0]) the pair adds s(k0) (Re(phase w) + sxz Re(phase conj(w)))
  // = s(k0) (a Re(w) + b Im(w)).
  const double sxz = parity_sign(m.x, m.z);
  const double a = (1 + sxz) * phase.real(), b = (sxz - 1) * phase.imag();
  if (a == 0 && b == 0) return 0;
  const double* p = reinterpret_cast<const double*>(psi.data());
  const uint64_t block = uint64_t(1) << m.top;  // k0 runs over the indices with bit `top` clear
  for (uint64_t hi = 0; hi < N; hi += 2 * block) {
    double part = 0;
    for (uint64_t k0 = hi; k0 < hi + block; ++k0) {
      const uint64_t k1 = k0 ^ m.x;
      const double r0 = p[2 * k0], i0 = p[2 * k0 + 1], r1 = p[2 * k1], i1 = p[2 * k1 + 1];
      const double v = a * (r1 * r0 + i1 * i0) + b * (i1 * r0 - r1 * i0);
      part += parity_sign(k0, m.z) * v;
    }
    acc += part;
  }
  return acc;
}

struct ZPart {
  uint64_t z;
  unsigned y_count;
  double weight;  // real part of the coefficient
};

// Sum over terms sharing one X/Y mask. Many terms: one transform gives every Z pattern's
// sum at once (N log N); few terms: one pass each.
double group_expectation(const StateVector_t& psi, uint64_t x, const std::vector<ZPart>& parts, size_t n) {
  double total = 0;
  // The transform needs one more vector the size of the state: kept to 2^22 entries (64 MiB).
  const bool transform = parts.size() >= std::max<size_t>(4, n / 2) && n <= 22;
  if (!transform) {
    for (const auto& p : parts) {
      poll_interrupt();
      TermMasks m;
      m.x = x;
      m.z = p.z;
      m.top = x ? static_cast<unsigned>(63 - std::countl_zero(x)) : 0;
      cd phase = 1;
      add_y_phase(p.y_count, phase);
      total += p.weight * masked_expectation(psi, m, phase);
    }
    return total;
  }
  if (x == 0) {
    std::vector<double> f(psi.size());
    for (size_t k = 0; k < psi.size(); ++k) f[k] = std::norm(psi[k]);
    walsh_hadamard(f.data(), f.size());
    for (const auto& p : parts) total += p.weight * f[p.z];
    return total;
  }
  std::vector<cd> f(psi.size());
  for (size_t k = 0; k < psi.size(); ++k) f[k] = std::conj(psi[k]) * psi[k ^ x];
  walsh_hadamard(f.data(), f.size());
  for (const auto& p : parts) {
    cd v = f[p.z];
    add_y_phase(p.y_count, v);
    total += p.weight * v.real();
  }
  return total;
}

double exact_expectation(const StateVector_t& psi, const PauliOperator& op, const char* who) {
  const size_t n = state_qubit_count(psi.size(), who);
  double total = 0;
  std::unordered_map<uint64_t, std::vector<ZPart>> groups;
  std::vector<uint64_t> order;  // first appearance, so the sum does not depend on hashing
  for (const auto& [id, term] : op.term_map()) {
    const TermMasks m = term_masks(term, n);
    if (m.xy_outside) continue;  // flips a qubit that stays |0>: no overlap
    if (m.x == 0 && m.z == 0) {
      total += term.coef().real();
      continue;
    }
    auto [it, fresh] = groups.try_emplace(m.x);
    if (fresh) order.push_back(m.x);
    it->second.push_back({m.z, m.y_count, term.coef().real()});
  }
  for (uint64_t x : order) {
    poll_interrupt();
    total += group_expectation(psi, x, groups[x], n);
  }
  return total;
}

// Both paths read the state before any measurement collapses it: the exact one drops the
// measurements, the sampled one takes them after every gate. That is the state a run
// measures only where the run may take its measurements at the end; otherwise the
// program's value belongs to the collapsed state (or, after a projector, to branches
// weighed as they were drawn), which neither path forms.
void refuse_after_measurement(const QGate& gate, const MeasuredQubits& measured, const char* who) {
  if (!acts_on_state(gate)) return;
  const auto follower = measured.follows(gate);
  if (follower.kind == MeasuredQubits::Follower::kActsOnMeasured)
    throw std::invalid_argument(
        std::string(who) + ": gate " + gate.name() + " acts on qubit " + std::to_string(follower.qubit) +
        " after its measurement, but an expectation value is read from the state before the program's "
        "measurements (they only mark the qubits to read); for a program that measures mid-way, use the counts "
        "of a simulator's run");
  if (follower.kind == MeasuredQubits::Follower::kProjector)
    throw std::invalid_argument(
        std::string(who) + ": projector " + gate.name() +
        " follows a measurement, but an expectation value is read from the state before the program's "
        "measurements, where the projector would reweigh outcomes that a run has already drawn; for such a "
        "program, use the counts of a simulator's run");
}

// The measurements of a plain program in run order, at any depth of nesting, each gate
// after one checked as above. Nodes are read in place: only circuits that follow a
// measurement are flattened.
void collect_measures(const std::vector<QProgOperation>& ops, MeasuredQubits& measured,
                      std::vector<QMeasure>& measures, const char* who) {
  for (const auto& op : ops) {
    if (const auto* m = std::get_if<QMeasure>(&op)) {
      measured.measured(m->get_qubit());
      measures.push_back(*m);
    } else if (const auto* nested = std::get_if<QProg>(&op)) {
      collect_measures(nested->operation_list(), measured, measures, who);
    } else if (measures.empty()) {
      continue;
    } else if (const auto* gate = std::get_if<QGate>(&op)) {
      refuse_after_measurement(*gate, measured, who);
    } else if (const auto* circuit = std::get_if<QCircuit>(&op)) {
      for (const QGate& g : circuit->gate_operations(false)) refuse_after_measurement(g, measured, who);
    }
  }
}

std::vector<QMeasure> program_measures(const QProg& prog, const char* who) {
  MeasuredQubits measured;
  std::vector<QMeasure> measures;
  collect_measures(prog.operation_list(), measured, measures, who);
  return measures;
}

// Outcome-key position of each measured qubit: keys hold the written classical bits in
// ascending order, so a qubit's bit is the rank of the last classical bit it wrote.
std::unordered_map<size_t, size_t> key_positions(const std::vector<QMeasure>& measures) {
  std::map<size_t, size_t> cbit_to_qubit;
  for (const auto& m : measures) cbit_to_qubit[m.get_cbit().index] = m.get_qubit();
  std::unordered_map<size_t, size_t> position;
  size_t rank = 0;
  for (const auto& [cbit, qubit] : cbit_to_qubit) position[qubit] = rank++;
  return position;
}

[[noreturn]] void refuse_projected_away(const char* where, const char* who) {
  throw std::invalid_argument(std::string(who) + ": the program's projectors leave no state (norm 0)" + where +
                              ", which has no expectation value");
}

double sampled_expectation(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model,
                           const std::string& backend, const char* who) {
  if (shots == 0) throw std::invalid_argument(std::string(who) + ": a noisy estimate needs at least one shot");
  std::vector<QMeasure> measures = program_measures(prog, who);
  if (measures.empty()) {
    std::cerr << (backend == "CPU" ? "Warning: There is no measure nodes for excuting expectation with noise model. "
                                     "Here, append all measure operations for all qubits\n"
                                   : "Warning: There is no measure nodes for excuting expectation with noise model. "
                                     "Here, append measure operations for all qubits\n");
    for (size_t q : prog.qubits()) measures.emplace_back(Qubit(q), CBit(q));
  }
  const auto position = key_positions(measures);
  const QCircuit gates = prog.to_circuit();
  auto& builder = QGateImplementation::getInstance();

  double total = 0;
  CPUQVM<double> qvm;
  for (const auto& [id, term] : op.term_map()) {
    poll_interrupt();
    if (!term.has_factors()) {
      total += term.coef().real();
      continue;
    }
    QProg run;
    run.append_circuit(gates);
    uint64_t mask = 0;
    for (const auto& factor : term.paulis()) {
      const size_t q = factor.qbit();
      auto at = position.find(q);
      if (at == position.end())
        throw std::invalid_argument(std::string(who) + ": the term " + term.paulis_str("", false, false) +
                                    "acts on qubit " + std::to_string(q) + ", which no measurement records");
      if (at->second >= 64)
        throw std::invalid_argument(std::string(who) + ": qubit " + std::to_string(q) +
                                    " is recorded past the 64th classical bit");
      mask |= uint64_t(1) << at->second;
      if (factor.is_X()) run.append_gate(builder.implement(GateType::H, {q}, {}, {}));
      else if (factor.is_Y()) run.append_gate(builder.implement(GateType::RX, {q}, {}, {kPi / 2}));
    }
    for (const auto& m : measures) run.append_measure(m);
    try {
      qvm.run(run, shots, model);
    } catch (const NoDistributionError&) {
      refuse_projected_away(" in a shot of the noisy run", who);
    }
    const std::vector<double> probs = qvm.shared_result()->get_prob_list({});
    double s = 0;
    for (size_t k = 0; k < probs.size(); ++k) s += parity_sign(k, mask) * probs[k];
    total += s * term.coef().real();
  }
  return total;
}

}  // namespace

cd pauli_term_expectation(const StateVector_t& state, const PauliTerm& term, size_t, cd factor) {
  const size_t n = state.empty() ? 0 : state_qubit_count(state.size(), "pauli_term_expectation");
  const TermMasks m = checked_masks(term, n, "pauli_term_expectation");
  if (m.x == 0 && m.z == 0) return term.coef().real() * factor;
  // <psi|P|psi> is real (P is Hermitian), so the factor multiplies it whole, outside the
  // kernel, which keeps only the real part of what it sums.
  cd phase = 1;
  add_y_phase(m.y_count, phase);
  return masked_expectation(state, m, phase) * term.coef().real() * factor;
}

void require_expectation_backend(const std::string& backend, const char* who) {
  if (backend != "CPU" && backend != "GPU")
    throw std::invalid_argument(std::string(who) + ": backend must be \"CPU\" or \"GPU\", got \"" + backend + "\"");
}

double program_expectation(const QProg& given, const PauliOperator& op, size_t shots, NoiseModel model,
                           const std::string& backend, const char* who) {
  require_expectation_backend(backend, who);
  // Both paths run the program's gates as one circuit, which would run every branch and
  // loop body once whatever the measured bits.
  const QProg prog = runnable_program(given);
  if (model.is_enabled()) {
    NoiseCircuit::require_plain(prog);
    return sampled_expectation(prog, op, shots, model, backend, who);
  }
  if (const QProg* nested = prog.nested_branch_or_loop())
    TARVEX3_ARG_ERROR("an exact expectation value cannot be taken over a program with QIF/QWHILE nodes ("
                      << nested->name() << ")");
  program_measures(prog, who);  // for its refusal of a gate after its qubit's measurement
  const QCircuit gates = prog.to_circuit();
  const bool projects = std::any_of(gates.operations().begin(), gates.operations().end(), [](const auto& g) {
    return is_projector(std::get<QGate>(g).gate_type());
  });
  CPUQVM<double> qvm;
  qvm.run(QProg(gates), 1, NoiseModel());
  const auto result = qvm.shared_result();
  if (!projects) return exact_expectation(result->state, op, who);
  // A projector leaves the state unnormalised; a run draws its outcomes from the
  // normalised one, and so the value is that state's.
  StateVector_t psi = result->state;
  double norm2 = 0;
  for (const cd& a : psi) norm2 += std::norm(a);
  if (is_no_state(norm2, result->no_state_norm)) refuse_projected_away("", who);
  const double scale = 1 / std::sqrt(norm2);
  for (cd& a : psi) a *= scale;
  return exact_expectation(psi, op, who);
}

double expval_pauli_operator(const QProg& prog, const PauliOperator& op, size_t shots, NoiseModel model, size_t,
                             std::string backend) {
  return program_expectation(prog, op, shots, std::move(model), backend, "expval_pauli_operator");
}

double expval_hamiltonian(const QProg& prog, const Hamiltonian& hamiltonian, size_t shots, NoiseModel model, size_t,
                          std::string backend) {
  return program_expectation(prog, hamiltonian.paulis(), shots, std::move(model), backend, "expval_hamiltonian");
}

double expval_pauli_operator(const QCircuit& circuit, const PauliOperator& op, size_t shots, NoiseModel model, size_t,
                             std::string backend) {
  const UnitaryView view(circuit, "expval_pauli_operator");
  return program_expectation(QProg(view.circuit()), op, shots, std::move(model), backend, "expval_pauli_operator");
}

double expval_hamiltonian(const QCircuit& circuit, const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                          size_t, std::string backend) {
  const UnitaryView view(circuit, "expval_hamiltonian");
  return program_expectation(QProg(view.circuit()), hamiltonian.paulis(), shots, std::move(model), backend,
                             "expval_hamiltonian");
}

}  // namespace Tarvex3
