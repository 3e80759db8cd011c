#include "variational/ReverseEstimatorGradient.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "hamiltonian/PauliExpectation.h"

namespace Tarvex3 {

using VQCParamSystem::ParamExpression;
using cd = std::complex<double>;

namespace {

// More controls than this would expand a derivative into 2^k terms.
constexpr size_t kMaxDerivativeControls = 16;

std::string type_name(GateType type) {
  auto it = gate_type_to_name.find(type);
  return it != gate_type_to_name.end() ? it->second : std::to_string(static_cast<int>(type));
}

[[noreturn]] void no_gradient(GateType type) {
  throw std::runtime_error("Cannot implement gradient for GateType:" + type_name(type));
}

/// The rotation kind behind a differentiable gate type; refuses every other type and a
/// template that does not fit it.
GateType rotation_kind(const VariationalQuantumGate& gate) {
  GateType kind;
  bool controlled = false;
  switch (gate.gate_type()) {
    case GateType::RX:
    case GateType::RY:
    case GateType::RZ:
      kind = gate.gate_type();
      break;
    case GateType::CRX:
      kind = GateType::RX, controlled = true;
      break;
    case GateType::CRY:
      kind = GateType::RY, controlled = true;
      break;
    case GateType::CRZ:
      kind = GateType::RZ, controlled = true;
      break;
    default:
      no_gradient(gate.gate_type());
  }
  const QGate& t = gate.template_gate();
  if (t.gate_type() != kind || t.targets_ref().size() != 1 || (controlled && t.controls_ref().empty()))
    no_gradient(gate.gate_type());
  return kind;
}

const ParamExpression& first_angle(const VariationalQuantumGate& gate) {
  return std::get<ParamExpression>(gate.params().at(0));  // std::bad_variant_access for a number
}

QGate fixed_pauli(GateType kind, size_t q) {
  const GateType letter = kind == GateType::RX ? GateType::X : kind == GateType::RY ? GateType::Y : GateType::Z;
  return QGateImplementation::getInstance().implement(letter, {q}, {}, {});
}

/// <lam| P_C (x) sigma_t |psi>, P_C the projector on controls all 1, sigma the Pauli
/// generator of the rotation kind on target t.
cd generator_overlap(const std::vector<cd>& lam, const std::vector<cd>& psi, const QGate& gate, GateType kind) {
  uint64_t cmask = 0;
  for (size_t c : gate.controls_ref()) cmask |= uint64_t{1} << c;
  const uint64_t tbit = uint64_t{1} << gate.targets_ref()[0];
  const uint64_t size = psi.size();
  cd sum = 0;
  if (kind == GateType::RZ) {
    for (uint64_t i = 0; i < size; ++i) {
      if ((i & cmask) != cmask) continue;
      const cd v = std::conj(lam[i]) * psi[i];
      sum += (i & tbit) ? -v : v;
    }
    return sum;
  }
  // X and Y pair i with i ^ tbit; Y adds -i on a 0 bit and +i on a 1 bit.
  cd up = 0, down = 0;
  for (uint64_t i = 0; i < size; ++i) {
    if ((i & cmask) != cmask) continue;
    const cd v = std::conj(lam[i]) * psi[i ^ tbit];
    if (i & tbit) down += v;
    else up += v;
  }
  if (kind == GateType::RX) return up + down;
  return cd(0, -1) * up + cd(0, 1) * down;
}

}  // namespace

// ----------------------------------------------------------------- derivative terms

void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms) {
  if (!gate.has_mutable_param()) return;
  const ParamExpression e = first_angle(gate);
  const GateType kind = rotation_kind(gate);
  const QGate& tpl = gate.template_gate();
  const size_t t = tpl.targets_ref()[0];
  const std::vector<size_t>& controls = tpl.controls_ref();
  if (controls.size() > kMaxDerivativeControls)
    throw std::runtime_error("Cannot implement gradient for a gate with more than 16 control qubits");
  // R(x) = exp(-i x P/2) has dR/dx = -i/2 P R, its inverse +i/2 P R^dagger; controls
  // multiply by their projector, prod_c (I - Z_c)/2, expanded over subsets of Z_c.
  VariationalQuantumGate rotation =
      kind == GateType::RX ? RX(t, e) : kind == GateType::RY ? RY(t, e) : RZ(t, e);
  if (tpl.is_dagger()) rotation.dagger_in_place();
  const double scale = 0.5 / static_cast<double>(uint64_t{1} << controls.size());
  const cd base(0, tpl.is_dagger() ? scale : -scale);
  for (uint64_t subset = 0; subset < (uint64_t{1} << controls.size()); ++subset) {
    LorvaneTemplate term;
    size_t picked = 0;
    for (size_t j = 0; j < controls.size(); ++j)
      if (subset & (uint64_t{1} << j)) {
        term.append(fixed_pauli(GateType::RZ, controls[j]));
        ++picked;
      }
    term.append(rotation);
    term.append(fixed_pauli(kind, t));
    terms.emplace_back(picked % 2 ? -base : base, std::move(term));
  }
}

void combine_derivative_terms(const std::vector<std::vector<DerivativeTerm>>& lists,
                              std::vector<DerivativeTerm>& terms) {
  if (lists.empty() || lists[0].empty()) return;
  std::vector<size_t> pick(lists.size(), 0);
  while (true) {
    cd coef(1, 0);
    LorvaneTemplate joined;
    for (size_t l = 0; l < lists.size(); ++l) {
      coef *= lists[l][pick[l]].first;
      LorvaneTemplate part = lists[l][pick[l]].second;
      joined.append(part);
    }
    terms.emplace_back(coef, std::move(joined));
    // The last list varies fastest.
    size_t l = lists.size();
    while (l > 0) {
      --l;
      if (++pick[l] < lists[l].size()) break;
      pick[l] = 0;
      if (l == 0) return;
    }
    if (lists[l].empty()) return;
  }
}

void derive_circuit(LorvaneTemplate& segment, std::vector<DerivativeTerm>& terms) {
  if (!segment.has_mutable_param()) return;
  std::vector<std::vector<DerivativeTerm>> lists;
  LorvaneTemplate run;
  auto close_run = [&] {
    if (run.size() == 0) return;
    lists.push_back({DerivativeTerm(cd(1, 0), run)});
    run.reset();
  };
  for (VariationalQuantumGate& g : segment.vqgates()) {
    if (!g.has_mutable_param()) {
      run.append(g);
      continue;
    }
    close_run();
    std::vector<DerivativeTerm> gate_terms;
    gradient_lookup(g, gate_terms);
    lists.push_back(std::move(gate_terms));
  }
  close_run();
  combine_derivative_terms(lists, terms);
}

// ------------------------------------------------------------------------- engine

void ReverseEstimatorGradient::split() {
  m_segments.clear();
  if (!m_template) return;
  LorvaneTemplate block;
  for (VariationalQuantumGate& g : m_template->vqgates()) {
    block.append(g);
    if (!g.has_mutable_param()) continue;
    ParamExpression e = first_angle(g);
    rotation_kind(g);
    for (const auto& v : e.variables())
      if (!m_parameter || v->parameter != m_parameter || v->pos >= m_parameter->size())
        throw std::out_of_range("ReverseEstimatorGradient::split : an angle names element " + std::to_string(v->pos) +
                                " of a parameter that does not have it (reshaped after the gate was built?)");
    m_segments.push_back({e, block});
    block.reset();
  }
  if (!m_segments.empty()) m_segments.back().gates.append(block);
}

void ReverseEstimatorGradient::evolve_by_operator(const PauliOperator& op, const std::vector<cd>& state,
                                                  std::vector<cd>& out) {
  evolve_state_by_pauli_operator(state, op, out);
}

void ReverseEstimatorGradient::run_unique(const PauliOperator& op, bool with_expectation) {
  // The concrete gates in circuit order, each evaluated once, and where each
  // segment's variable gate sits among them.
  std::vector<QGate> gates;
  std::vector<size_t> key_at;
  key_at.reserve(m_segments.size());
  for (GradientSegment& s : m_segments) {
    bool key_seen = false;
    for (VariationalQuantumGate& g : s.gates.vqgates()) {
      if (!key_seen && g.has_mutable_param()) {
        key_at.push_back(gates.size());
        key_seen = true;
      }
      gates.push_back(g.to_qgate());
    }
  }
  QCircuit circuit;
  if (m_segments.empty() && m_template) m_template->to_qcircuit_by_reset(circuit, false);
  for (const QGate& g : gates) circuit.append_gate(g);

  size_t n = 0;
  for (const QGate& g : circuit.gate_operations(false))
    for (size_t q : g.qubits()) n = std::max(n, q + 1);
  for (const auto& [id, term] : op.term_map())
    for (const auto& factor : term.paulis())
      if (factor.qbit() >= n)
        throw std::invalid_argument("ReverseEstimatorGradient::run_unique : the observable acts on qubit " +
                                    std::to_string(factor.qbit()) + " but the circuit has " + std::to_string(n) +
                                    " qubit(s)");

  CPUQVM<double> psi_machine;
  psi_machine.run(QProg(circuit), 1, NoiseModel());
  std::vector<cd>& psi = psi_machine.current_state();
  std::vector<cd> lam(psi.size(), cd(0, 0));
  evolve_state_by_pauli_operator(psi, op, lam);
  if (with_expectation) {
    double e = 0;
    for (size_t i = 0; i < lam.size(); ++i) e += (std::conj(psi[i]) * lam[i]).real();
    m_parameter->collect_expectation_val(e);
  }
  if (m_segments.empty()) return;

  CPUQVM<double> lam_machine;
  lam_machine.state().set_qubits_num(psi_machine.state().qubits_num());
  lam_machine.current_state() = std::move(lam);

  // Backwards over the gates: at a segment's gate the psi machine holds the state after
  // it and the lam machine the observable's state pulled back to the same point, so
  // dE/dx = 2 Re <lam| dU |psi_before> = Im <lam| P_C sigma |psi> (negated for a
  // daggered gate). Each gate is then undone on both states in place.
  size_t k = m_segments.size();
  for (size_t i = gates.size(); i-- > 0;) {
    if (key_at[k - 1] == i) {
      const QGate& g = gates[i];
      const cd z = generator_overlap(lam_machine.current_state(), psi_machine.current_state(), g, g.gate_type());
      m_segments[k - 1].expression.calculate_gradient_val(g.is_dagger() ? -z.imag() : z.imag());
      if (--k == 0) break;
    }
    const QGate inverse = gates[i].dagger();
    psi_machine.process_gate(inverse);
    lam_machine.process_gate(inverse);
  }
}

// ---------------------------------------------------------------- printable result

std::vector<std::vector<double>> EstimatorGradientResult::real_gradients() const {
  std::vector<std::vector<double>> out;
  for (const auto& row : m_gradients) {
    out.emplace_back();
    for (const cd& v : row) out.back().push_back(v.real());
  }
  return out;
}

std::vector<std::vector<double>> EstimatorGradientResult::imag_gradients() const {
  std::vector<std::vector<double>> out;
  for (const auto& row : m_gradients) {
    out.emplace_back();
    for (const cd& v : row) out.back().push_back(v.imag());
  }
  return out;
}

void EstimatorGradientResult::show_data(const std::string& mode) const {
  std::cout << "Showing gradients in EstimatorGradientResult\n";
  std::cout << "m_gradients.size():" << m_gradients.size() << "\n";
  std::cout << "[\n";
  for (const auto& row : m_gradients) {
    std::cout << "[";
    for (const cd& v : row) {
      if (mode == "REAL") std::cout << v.real();
      else if (mode == "IMAG") std::cout << v.imag();
      else std::cout << v;
      std::cout << ",";
    }
    std::cout << "]\n";
  }
  std::cout << "]\n";
}

}  // namespace Tarvex3
