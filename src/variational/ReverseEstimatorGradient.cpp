#include "variational/ReverseEstimatorGradient.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "AdjointStep.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/NoState.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Validation.h"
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

using adjoint_detail::Generator;

/// A rotation as a step of the sweep needs it: its Pauli generator sigma, where it acts,
/// and the matrix that takes a state back through it.
struct RotationStep {
  Generator generator;
  size_t target;
  uint64_t control_mask = 0;
  std::vector<size_t> fixed_bits;  // target and controls, ascending
  cd back[4];                      // U^dagger, row-major
};

RotationStep rotation_step_of(const QGate& gate) {
  RotationStep s;
  s.generator = gate.gate_type() == GateType::RX   ? Generator::X
                : gate.gate_type() == GateType::RY ? Generator::Y
                                                   : Generator::Z;
  s.target = gate.targets_ref()[0];
  s.fixed_bits = {s.target};
  for (size_t c : gate.controls_ref()) {
    s.control_mask |= uint64_t{1} << c;
    s.fixed_bits.push_back(c);
  }
  std::sort(s.fixed_bits.begin(), s.fixed_bits.end());
  const Eigen::MatrixXcd bare = gate.matrix(false);
  // Undoing the gate: the adjoint of what it applies.
  const Eigen::Matrix2cd back = gate.is_dagger() ? Eigen::Matrix2cd(bare) : Eigen::Matrix2cd(bare.adjoint());
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) s.back[2 * r + c] = back(r, c);
  return s;
}

// SSE2 helpers: one complex amplitude per register, (re, im).
inline __m128d swap_parts(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
// x * m for a complex m given as (re, re) and (-im, im).
inline __m128d cmul(__m128d x, __m128d m_re, __m128d m_im) {
  return _mm_add_pd(_mm_mul_pd(x, m_re), _mm_mul_pd(swap_parts(x), m_im));
}

// The step's work on the pairs whose first amplitudes are i0 + r (r < count) and the
// second ones `stride` further: overlap terms added into acc, then both states taken
// back. Overlap terms per pair, summed as two lanes whose combination is the step's Im:
//   Z: Im(conj l0 p0) - Im(conj l1 p1) = lanes of l0*swap(p0) - l1*swap(p1): lane 0 - lane 1
//   X: Im(conj l0 p1) + Im(conj l1 p0) = lanes of l0*swap(p1) + l1*swap(p0): lane 0 - lane 1
//   Y: Re(conj l1 p0) - Re(conj l0 p1) = lanes of l1*p0 - l0*p1:             lane 0 + lane 1
template <Generator G>
inline void step_pairs(double* psi, double* lam, uint64_t i0, uint64_t count, uint64_t stride, const __m128d* m_re,
                       const __m128d* m_im, __m128d& acc) {
  for (uint64_t i = i0; i < i0 + count; ++i) {
    const uint64_t i1 = i + stride;
    const __m128d p0 = _mm_loadu_pd(psi + 2 * i), p1 = _mm_loadu_pd(psi + 2 * i1);
    const __m128d l0 = _mm_loadu_pd(lam + 2 * i), l1 = _mm_loadu_pd(lam + 2 * i1);
    if constexpr (G == Generator::Z)
      acc = _mm_add_pd(acc, _mm_sub_pd(_mm_mul_pd(l0, swap_parts(p0)), _mm_mul_pd(l1, swap_parts(p1))));
    else if constexpr (G == Generator::X)
      acc = _mm_add_pd(acc, _mm_add_pd(_mm_mul_pd(l0, swap_parts(p1)), _mm_mul_pd(l1, swap_parts(p0))));
    else
      acc = _mm_add_pd(acc, _mm_sub_pd(_mm_mul_pd(l1, p0), _mm_mul_pd(l0, p1)));
    // U^dagger of RY is real, of RX real on the diagonal and imaginary off it, of RZ diagonal.
    if constexpr (G == Generator::Y) {
      _mm_storeu_pd(psi + 2 * i, _mm_add_pd(_mm_mul_pd(p0, m_re[0]), _mm_mul_pd(p1, m_re[1])));
      _mm_storeu_pd(psi + 2 * i1, _mm_add_pd(_mm_mul_pd(p0, m_re[2]), _mm_mul_pd(p1, m_re[3])));
      _mm_storeu_pd(lam + 2 * i, _mm_add_pd(_mm_mul_pd(l0, m_re[0]), _mm_mul_pd(l1, m_re[1])));
      _mm_storeu_pd(lam + 2 * i1, _mm_add_pd(_mm_mul_pd(l0, m_re[2]), _mm_mul_pd(l1, m_re[3])));
    } else if constexpr (G == Generator::X) {
      _mm_storeu_pd(psi + 2 * i, _mm_add_pd(_mm_mul_pd(p0, m_re[0]), _mm_mul_pd(swap_parts(p1), m_im[1])));
      _mm_storeu_pd(psi + 2 * i1, _mm_add_pd(_mm_mul_pd(swap_parts(p0), m_im[2]), _mm_mul_pd(p1, m_re[3])));
      _mm_storeu_pd(lam + 2 * i, _mm_add_pd(_mm_mul_pd(l0, m_re[0]), _mm_mul_pd(swap_parts(l1), m_im[1])));
      _mm_storeu_pd(lam + 2 * i1, _mm_add_pd(_mm_mul_pd(swap_parts(l0), m_im[2]), _mm_mul_pd(l1, m_re[3])));
    } else {
      _mm_storeu_pd(psi + 2 * i, cmul(p0, m_re[0], m_im[0]));
      _mm_storeu_pd(psi + 2 * i1, cmul(p1, m_re[3], m_im[3]));
      _mm_storeu_pd(lam + 2 * i, cmul(l0, m_re[0], m_im[0]));
      _mm_storeu_pd(lam + 2 * i1, cmul(l1, m_re[3], m_im[3]));
    }
  }
}

// One step over the pairs numbered [first, last): the overlap's partial sum, then both
// states' pairs taken back.
template <Generator G>
double step_chunk(double* psi, double* lam, const RotationStep& s, uint64_t first, uint64_t last) {
  if (s.control_mask == 0 && is_supported_avx2())
    return adjoint_detail::rotation_pairs_avx2<G>(psi, lam, first, last, static_cast<unsigned>(s.target),
                                                  reinterpret_cast<const double*>(s.back));
  __m128d m_re[4], m_im[4];  // U^dagger's entries as (re, re) and (-im, im)
  for (int k = 0; k < 4; ++k) {
    m_re[k] = _mm_set1_pd(s.back[k].real());
    m_im[k] = _mm_set_pd(s.back[k].imag(), -s.back[k].imag());
  }
  const uint64_t stride = uint64_t{1} << s.target;
  __m128d acc = _mm_setzero_pd();
  if (s.control_mask == 0) {
    // Pair j starts at j with a zero bit inserted at the target: runs of consecutive
    // pairs touch consecutive amplitudes.
    for (uint64_t j = first; j < last;) {
      const uint64_t i0 = ((j >> s.target) << (s.target + 1)) | (j & (stride - 1));
      const uint64_t run = std::min(last - j, stride - (j & (stride - 1)));
      step_pairs<G>(psi, lam, i0, run, stride, m_re, m_im, acc);
      j += run;
    }
  } else {
    for (uint64_t j = first; j < last; ++j) {
      uint64_t i0 = j;  // j with zero bits at the target and the controls, then the controls set
      for (size_t b : s.fixed_bits) i0 = ((i0 >> b) << (b + 1)) | (i0 & ((uint64_t{1} << b) - 1));
      step_pairs<G>(psi, lam, i0 | s.control_mask, 1, stride, m_re, m_im, acc);
    }
  }
  double lanes[2];
  _mm_storeu_pd(lanes, acc);
  return G == Generator::Y ? lanes[0] + lanes[1] : lanes[0] - lanes[1];
}

double step_of(double* psi, double* lam, const RotationStep& s, uint64_t first, uint64_t last) {
  switch (s.generator) {
    case Generator::X: return step_chunk<Generator::X>(psi, lam, s, first, last);
    case Generator::Y: return step_chunk<Generator::Y>(psi, lam, s, first, last);
    default: return step_chunk<Generator::Z>(psi, lam, s, first, last);
  }
}

/// Amplitudes of one of the sweep's chunks of pairs (the thread helper's fixed chunks), and
/// the qubits below which a gate's amplitudes stay within one.
constexpr uint64_t kChunkAmplitudes = 2 * kSumChunk;
constexpr size_t kChunkQubits = static_cast<size_t>(exact_log2(kChunkAmplitudes));

constexpr size_t kNoProjector = ~size_t{0};

/// One operation of the backward sweep: a rotation's step, or a fixed gate undone.
struct SweepOp {
  bool rotation;
  size_t index;  // the rotation's segment, or the fixed gate's place in the inverses
  RotationStep step;
  bool local;  // all its amplitudes within one chunk: an uncontrolled rotation or a gate on low qubits
  size_t projector = kNoProjector;  // a projector's place among the kept states
};

/// Runs `ops` (a stretch of the sweep, in sweep order) on both states and writes the
/// rotations' sums (Im <lam| P_C sigma |psi>, sigma the rotation's Pauli generator on its
/// target, P_C the projector on its controls all 1) in order into `sums`. Either every op
/// is local, or all are rotations on one target with the same controls: then each chunk
/// of pairs goes through all of them while it is in cache, so a stretch between
/// parameterised gates, fixed gates and rotations alike, costs one pass over the states
/// instead of one per gate. Fixed gates are undone by the simulator's kernels on a copy
/// of the chunk. The sums have the same bits on any number of threads.
/// `scratch` holds the chunk-sized machines of earlier stretches, reused (every chunk is
/// copied in whole before use).
void sweep_stretch(CPUQVM<double>& psi_machine, CPUQVM<double>& lam_machine, const std::vector<const SweepOp*>& ops,
                   const std::vector<QGate>& inverses, double* sums,
                   std::vector<std::unique_ptr<CPUQVM<double>>>& scratch) {
  std::vector<cd>& psi_state = psi_machine.current_state();
  std::vector<cd>& lam_state = lam_machine.current_state();
  double* psi = reinterpret_cast<double*>(psi_state.data());
  double* lam = reinterpret_cast<double*>(lam_state.data());
  const size_t n = static_cast<size_t>(exact_log2(psi_state.size()));
  const bool has_fixed = std::any_of(ops.begin(), ops.end(), [](const SweepOp* op) { return !op->rotation; });
  if (!has_fixed) {
    const uint64_t pairs = uint64_t{1} << (n - ops[0]->step.fixed_bits.size());
    parallel_sums(pairs, ops.size(), sums, [&](uint64_t first, uint64_t last, double* out) {
      for (size_t k = 0; k < ops.size(); ++k) out[k] = step_of(psi, lam, ops[k]->step, first, last);
    });
    return;
  }
  // Each op in turn on states that hold a whole chunk.
  const auto run_ops = [&](CPUQVM<double>& p, CPUQVM<double>& l, double* out) {
    double* ps = reinterpret_cast<double*>(p.current_state().data());
    double* ls = reinterpret_cast<double*>(l.current_state().data());
    const size_t qubits = static_cast<size_t>(exact_log2(p.current_state().size()));
    size_t r = 0;
    for (const SweepOp* op : ops) {
      if (op->rotation) {
        out[r++] = step_of(ps, ls, op->step, 0, uint64_t{1} << (qubits - op->step.fixed_bits.size()));
      } else {
        p.process_gate(inverses[op->index]);
        l.process_gate(inverses[op->index]);
      }
    }
  };
  if (n <= kChunkQubits) {  // the whole state is one chunk
    run_ops(psi_machine, lam_machine, sums);
    return;
  }
  size_t width = 0;
  for (const SweepOp* op : ops) width += op->rotation;
  // Local ops, fixed gates among them: each worker takes its chunks through machines of
  // the chunk's size.
  const ThreadCountScope one_count;  // parallel_sums below numbers as many workers
  const int workers = parallel_parts(psi_state.size() / kChunkAmplitudes, 1, kSumChunk);
  while (scratch.size() < 2 * static_cast<size_t>(workers)) {
    scratch.push_back(std::make_unique<CPUQVM<double>>());
    scratch.back()->state().set_qubits_num(kChunkQubits);
    scratch.back()->current_state().assign(kChunkAmplitudes, cd(0, 0));
  }
  std::vector<double> rotation_sums(std::max<size_t>(width, 1));
  // A chunk takes milliseconds when a wide gate is among the ops, and the kernels' own
  // looks for a stop request stay silent inside the loop: each chunk looks first.
  InterruptState* call = current_interrupt_state();
  parallel_sums(psi_state.size() / 2, rotation_sums.size(), rotation_sums.data(),
                [&](uint64_t first, uint64_t, double* out, int worker) {
                  if (interrupted_quietly(call)) return;
                  CPUQVM<double>& p = *scratch[2 * static_cast<size_t>(worker)];
                  CPUQVM<double>& l = *scratch[2 * static_cast<size_t>(worker) + 1];
                  const cd* p_from = psi_state.data() + 2 * first;
                  const cd* l_from = lam_state.data() + 2 * first;
                  std::copy(p_from, p_from + kChunkAmplitudes, p.current_state().begin());
                  std::copy(l_from, l_from + kChunkAmplitudes, l.current_state().begin());
                  run_ops(p, l, out);
                  std::copy(p.current_state().begin(), p.current_state().end(), psi_state.begin() + 2 * first);
                  std::copy(l.current_state().begin(), l.current_state().end(), lam_state.begin() + 2 * first);
                });
  poll_interrupt();  // reports a stop that left chunks undone, before their sums are read
  std::copy(rotation_sums.begin(), rotation_sums.begin() + width, sums);
}

}  // namespace

// ----------------------------------------------------------------- derivative terms

void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms) {
  if (!gate.has_mutable_param()) return;
  // The kind first: a gate without a rule may hold a number as its first angle.
  const GateType kind = rotation_kind(gate);
  const ParamExpression e = first_angle(gate);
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
    poll_interrupt();
    block.append(g);
    if (!g.has_mutable_param()) continue;
    rotation_kind(g);  // before the angle: a gate without a rule may hold a number first
    ParamExpression e = first_angle(g);
    for (const auto& v : e.variables())
      if (!m_parameter || v->parameter != m_parameter || v->pos >= m_parameter->size())
        throw std::out_of_range("ReverseEstimatorGradient::split : an angle names element " + std::to_string(v->pos) +
                                " of a parameter that does not have it (reshaped after the gate was built?)");
    // A fresh block for the next segment: reset() keeps a template's variable set, so a
    // reused block would hand every segment the variables of all the segments before it.
    m_segments.push_back({std::move(e), std::exchange(block, LorvaneTemplate())});
  }
  if (!m_segments.empty()) m_segments.back().gates.append(block);
}

void ReverseEstimatorGradient::evolve_by_operator(const PauliOperator& op, const std::vector<cd>& state,
                                                  std::vector<cd>& out) {
  evolve_state_by_pauli_operator(state, op, out);
}

void ReverseEstimatorGradient::run_unique(const PauliOperator& op, bool with_expectation, const char* who) {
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
  if (m_segments.empty() && m_template) {
    QCircuit fixed;
    m_template->to_qcircuit_by_reset(fixed, false);
    gates = fixed.gate_operations(false);
  }

  // The state is the circuit's own: qubits that only the observable names stay in |0>,
  // as the expectation values of a program take them, and are read so without being
  // simulated (QubitsPast::kInZero).
  size_t n = 0, applied = 0;
  std::vector<size_t> projectors;
  for (size_t i = 0; i < gates.size(); ++i) {
    for (size_t q : gates[i].qubits()) n = std::max(n, q + 1);
    applied += gates[i].targets_ref().size();
    if (is_projector(gates[i].gate_type())) projectors.push_back(i);
  }
  // A projector cannot be undone on the way back: the state before each one is kept.
  const long double state_bytes = std::ldexp(16.0L, static_cast<int>(std::min<size_t>(n, 4096)));
  if (!projectors.empty())
    require_run_fits(n, state_bytes * static_cast<long double>(2 + projectors.size()),
                     format_bytes(2 * state_bytes) + " for its two states, " +
                         format_bytes(state_bytes * static_cast<long double>(projectors.size())) +
                         " for the states before its " + std::to_string(projectors.size()) + " projectors");

  // Wide circuits are fused into blocks as a run of the simulator would fuse them, but
  // not transpiled first: for one pass the rewrite does not pay for itself.
  CPUQVM<double> psi_machine;
  psi_machine.set_large_program_step(false);
  psi_machine.state().set_qubits_num(n);
  psi_machine.state().init_state();
  size_t done = 0;
  const auto advance_to = [&](size_t end) {
    if (end == done) return;
    QCircuit piece;
    for (; done < end; ++done) piece.append_gate(gates[done]);
    psi_machine.evolve(n > kRunFusionQubits ? QProg(piece).collect_simulation_blocks(4).to_circuit() : piece);
  };
  std::vector<std::vector<cd>> before_projector(projectors.size());
  for (size_t k = 0; k < projectors.size(); ++k) {
    advance_to(projectors[k]);
    before_projector[k] = psi_machine.current_state();
  }
  advance_to(gates.size());
  std::vector<cd>& psi = psi_machine.current_state();
  // The reported value is the real part of <psi|op|psi>, the expectation of op's Hermitian
  // part; the sweep below differentiates <psi|H|psi> only for a Hermitian H, so it
  // starts from that part too and the gradient is the derivative of the value reported.
  std::vector<cd> lam(psi.size(), cd(0, 0));
  evolve_state_by_hermitian_part(psi, op, lam, QubitsPast::kInZero);
  double e = 0;
  for (size_t i = 0; i < lam.size(); ++i) e += (std::conj(psi[i]) * lam[i]).real();
  // Projectors leave psi shorter than norm 1, and the value every reader reports is that
  // of the normalised state, E = <psi|H|psi> / m with m = <psi|psi>. Its derivative,
  // (d<psi|H|psi> - E dm) / m, is the sweep's for the observable H - E I, scaled by 1/m.
  double scale = 1;
  if (!projectors.empty()) {
    double m = 0;
    for (const cd& a : psi) m += std::norm(a);
    if (is_no_state(m, no_state_bound<double>(applied)))
      throw std::invalid_argument(std::string(who) +
                                  ": the circuit's projectors leave no state (norm 0), which has no expectation "
                                  "value to differentiate");
    e /= m;
    scale = 1 / m;
    for (size_t i = 0; i < lam.size(); ++i) lam[i] -= e * psi[i];
  }
  if (with_expectation) m_parameter->collect_expectation_val(e);
  if (m_segments.empty()) return;

  CPUQVM<double> lam_machine;
  lam_machine.state().set_qubits_num(psi_machine.state().qubits_num());
  lam_machine.current_state() = std::move(lam);

  // Backwards over the gates: at a segment's rotation the psi machine holds the state
  // after it and the lam machine the observable's state pulled back to the same point,
  // so dE/dx = 2 Re <lam| dU |psi_before> = Im <lam| P_C sigma |psi> (negated for a
  // daggered rotation). The rotation is undone in the same pass. The sweep is cut into
  // stretches that run chunk by chunk (sweep_stretch): the longest runs of local ops,
  // and of rotations sharing their target and controls; other fixed gates are undone
  // on their own.
  std::vector<SweepOp> ops;
  std::vector<QGate> inverses;
  ops.reserve(gates.size());
  for (size_t i = gates.size(), k = m_segments.size(), p = projectors.size(); i-- > 0;) {
    if (p > 0 && projectors[p - 1] == i) {
      // Never grouped: the way back restores psi instead of undoing the gate.
      --p;
      ops.push_back({false, inverses.size(), {}, false, p});
      inverses.push_back(gates[i]);
    } else if (k > 0 && key_at[k - 1] == i) {
      --k;
      RotationStep step = rotation_step_of(gates[i]);
      const bool local = step.control_mask == 0 && step.target < kChunkQubits;
      ops.push_back({true, k, std::move(step), local});
    } else {
      const std::vector<size_t> qubits = gates[i].qubits();
      const bool local = std::all_of(qubits.begin(), qubits.end(), [](size_t q) { return q < kChunkQubits; });
      ops.push_back({false, inverses.size(), {}, local});
      inverses.push_back(gates[i].dagger());
    }
  }
  const auto together = [](const SweepOp& a, const SweepOp& b) {
    if (a.local && b.local) return true;
    return a.rotation && b.rotation && !a.local && !b.local && a.step.target == b.step.target &&
           a.step.control_mask == b.step.control_mask;
  };
  std::vector<const SweepOp*> stretch;
  std::vector<std::unique_ptr<CPUQVM<double>>> scratch;  // chunk-sized machines, kept across stretches
  std::vector<double> sums;
  for (size_t i = 0; i < ops.size();) {
    poll_interrupt();
    size_t end = i + 1;
    if (ops[i].rotation || ops[i].local)
      while (end < ops.size() && together(ops[i], ops[end])) ++end;
    if (end == i + 1 && !ops[i].rotation) {
      // A projector P is Hermitian: lam goes back through it as P lam, psi to the state
      // kept before it.
      if (ops[i].projector != kNoProjector) psi_machine.current_state() = std::move(before_projector[ops[i].projector]);
      else psi_machine.process_gate(inverses[ops[i].index]);
      lam_machine.process_gate(inverses[ops[i].index]);
      ++i;
      continue;
    }
    stretch.clear();
    for (size_t j = i; j < end; ++j) stretch.push_back(&ops[j]);
    sums.assign(stretch.size(), 0.0);
    sweep_stretch(psi_machine, lam_machine, stretch, inverses, sums.data(), scratch);
    size_t r = 0;
    for (const SweepOp* op : stretch)
      if (op->rotation) {
        const double g = sums[r++] * scale;
        m_segments[op->index].expression.calculate_gradient_val(gates[key_at[op->index]].is_dagger() ? -g : g);
      }
    i = end;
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
