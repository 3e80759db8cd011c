#pragma once
// The program processor that turns program nodes into operations on a state backend S
// (QStateCPU<double>, QStateCPU<float>, QStateMPS): gates by their number of targets, Kraus nodes
// as one Monte-Carlo step, measurements with read-out errors, and the one-pass
// sampling of all shots from a final state.
#include <complex>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/QResult.h"

namespace Tarvex3 {

/// One Monte-Carlo step of a Kraus node, whatever the backend: `weights` gives
/// ||K_k psi||^2 of every operator, one draw (pick_weighted) chooses K_k in proportion to
/// its weight among them and `apply` receives K_k scaled by 1 / sqrt of its weight (a lone
/// operator is handed over as it is; when no operator has weight, the zero state, nothing
/// is applied). Operators are flat row-major matrices; nothing is done for an empty list.
using KarusList = std::vector<std::vector<std::complex<double>>>;
void apply_drawn_karus(const KarusList& ops, const std::function<std::vector<double>(const KarusList&)>& weights,
                       const std::function<void(std::vector<std::complex<double>>&)>& apply);

/// Whether a gate changes the state: BARRIER, Measure, ECHO and IDLE (the kinds past
/// CU3) only order or time the operations around them.
inline bool acts_on_state(const QGate& gate) { return gate.gate_type() <= GateType::CU3; }

template <class S>
class QuantumState : public QProgProcessor {
 public:
  void process_gate(const QGate& gate) override;
  void process_karus(const Karus& node) override;
  void process_measure(const QMeasure& node) override;
  std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits) override;

  S& state() { return m_backend; }
  const S& state() const { return m_backend; }

  /// Stores `amplitudes` (2^n of them) as the state every later run starts from;
  /// fewer than two amplitudes do nothing.
  void init_state(const std::vector<std::complex<double>>& amplitudes);

  /// Samples `shots` outcomes of the recorded measurements from the result's state.
  void measure_noncollapsing(size_t shots);
  /// Samples and records `shots` outcomes of the recorded measurements from `state`,
  /// each through its read-out matrices; refuses a measured qubit past the state.
  void sample_shots(const std::vector<std::complex<double>>& state, size_t shots);

 protected:
  /// Resets the processor, copies the program's top-level nodes into `nodes` and runs the
  /// measurement pre-pass; true when the run samples every shot from one pass: when the
  /// model holds no quantum errors and every measurement can wait until the end (then
  /// is_optimize_measure() holds). Where every measurement can wait, read-out errors (the
  /// model's, else the measurements' own) are applied to each sampled outcome.
  bool plan_run(const QProg& prog, const NoiseModel& model, std::vector<QProgOperation>& nodes);
  /// The bit a sampled shot records for entry b of the measured cbits whose measured qubit
  /// gave `outcome`: drawn through that measurement's read-out matrix, if it has one.
  bool recorded_bit(size_t b, bool outcome, std::mt19937_64& engine) const;
  /// Read-out errors draw from an engine of their own per instantiation and thread.
  static std::mt19937_64& random_engine();
  /// Refuses, before a run changes the result or the state, what its passes would refuse
  /// part-way whatever their outcomes: under noise, QIF/QWHILE nodes and Kraus nodes of the
  /// program's own ("invalid node.", as the pre-pass says); and gates and Kraus nodes the
  /// backend cannot apply, in every branch and loop body, whether it runs or not. What
  /// only simulating shows (a loop past its limit, a state of norm zero to sample) is
  /// still found part-way. Called after plan_run, with no inherited controls.
  void require_runnable(const QProg& prog, bool noisy) const;
  /// Every classical bit the program measures, at 0: where a run and each of its shots
  /// start, so that every key holds each measured bit and no shot reads a bit that an
  /// earlier one wrote.
  static std::map<size_t, bool> cleared_cbits(const QProg& prog);
  /// Starts the result of a run over `qubits` qubits: no shots, no counts, the classical
  /// bits as `cbits` gives them; the amplitudes are left to the caller.
  void restart_result(size_t qubits, const std::map<size_t, bool>& cbits);
  /// The gate's controls with the inherited ones, sorted and distinct; a target among
  /// them, or a gate without targets, is refused.
  std::vector<size_t> gate_controls(const QGate& gate, const std::vector<size_t>& targets) const;
  /// The distinct measured qubits in order of first recording; bit_of[i] is the position
  /// of the i-th recorded measurement's qubit among them.
  std::vector<size_t> distinct_measured_qubits(std::vector<size_t>& bit_of) const;

  /// Before a draw from the state (a measurement, the choice of a Kraus operator): a
  /// projector applied since the last draw leaves the state shorter than norm 1, and the
  /// outcomes' weights are those of the normalised state. A state that projectors took to
  /// norm zero has none: refused as sampling it at the end is (std::runtime_error).
  void normalise_before_draw();
  /// Before shots are sampled from a pass's final state: refuses (as a draw does) a state
  /// that projectors left empty by the one rule (NoState.h), leaving it as it stands.
  void require_state_to_sample();
  /// The same for amplitudes the pass holds elsewhere.
  void require_amplitudes_to_sample(const std::vector<std::complex<double>>& state) const;
  /// A gate as the kernels take it, with the processor's dagger and controls applied:
  /// prepared once, it can be applied any number of times (from a copy, since the kernels
  /// may work on what they are given).
  struct PreparedGate {
    GateType type = GateType::GATE_UNDEFINED;
    bool dagger = false;
    std::vector<size_t> targets;
    std::vector<size_t> controls;
    std::vector<std::complex<double>> matrix;
  };
  PreparedGate prepare_gate(const QGate& gate) const;
  void apply_prepared(PreparedGate& gate);

  /// Where a pass prepares a fresh state: nothing applied to it yet.
  void start_pass() {
    m_unnormalised = false;
    m_applied = 0;
  }
  /// After a pass over fused blocks of `written` that began with `before` operations
  /// counted: a block carries the rounding of every gate it multiplied, so the pass counts
  /// the gates of `written`, as an unfused pass would, not its blocks.
  void count_fused_pass(const QProg& written, size_t before);
  /// The squared norm at or below which the state is none: the rounding residue of what
  /// the pass applied, in the backend's precision.
  double no_state_norm() const;

  QResult m_result;
  S m_backend;
  // A projector has acted since the state was prepared or last normalised; cleared where
  // a pass prepares a fresh state.
  bool m_unnormalised = false;
  // Operations applied since the pass prepared the state, each gate once per target.
  size_t m_applied = 0;
  // Per entry of the measured cbits of a sampled run, the read-out matrix its outcomes go
  // through (empty where they are recorded as they are); empty when none has one.
  std::vector<ReadOutMatrix> m_sample_read_out;
};

// The matrix-product-state backend reads a gate matrix with its first listed qubit as
// the most significant bit and weighs Kraus operators by local contractions; these two
// steps are its own (MPSQVM.cpp).
template <>
void QuantumState<QStateMPS>::process_gate(const QGate& gate);
template <>
void QuantumState<QStateMPS>::process_karus(const Karus& node);

}  // namespace Tarvex3
