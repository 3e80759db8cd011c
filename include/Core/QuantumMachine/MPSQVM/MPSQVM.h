#pragma once
// The matrix-product-state simulator: runs the same programs as CPUQVM on a chain of
// site tensors, which stays small while entanglement is low however many qubits there are.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/QuantumMachine/QuantumState.h"

namespace Tarvex3 {

/// Results of runs on chains of at most this many qubits carry the final amplitudes.
inline constexpr size_t kMpsResultStateQubits = 16;

class MPSQVM : public QuantumState<QStateMPS> {
 public:
  /// Without gate errors and with every measurement at the end, simulates once and samples
  /// all shots from the final chain, each recorded through its read-out matrices; otherwise simulates once per shot (each on a fresh noisy
  /// copy of the program under an enabled model), every shot starting with all classical
  /// bits at 0. No gate fusion: the chain needs none. Kept amplitudes wider than the
  /// program give the chain their width. A run of 0 shots records nothing but still
  /// simulates once, as CPUQVM::run does. Every refusal that does not depend on outcomes
  /// comes before the result or the chain changes.
  void run(QProg prog, size_t shots, NoiseModel model = NoiseModel());
  QResult result() const { return m_result; }
  /// The distribution of the listed qubits (each once, at most 20; all of the chain's when
  /// the list is empty) on the last run's final chain, as a measurement would draw it:
  /// normalised, since projectors leave the chain shorter than norm 1 (one they left empty
  /// by the rule of NoState.h is refused). Bit k of an index is qubits[k]. Refusals are
  /// those of every reading (reading_qubits, refuse_reading_before_run).
  std::vector<double> pmeasure(const std::vector<size_t>& qubits);
  /// Stores the state every later run starts from: 2^n amplitudes (n >= 1), finite, with
  /// norm 1 within 1e-6, as CPUQVM takes them; anything else is refused.
  void init_state(const std::vector<std::complex<double>>& amplitudes);
  /// Refuses (MemoryLimitError) an init_state of n qubits that cannot fit in physical
  /// memory: the amplitudes given, the list read from them and the copy it keeps.
  static void require_init_state_fits(size_t n);

 private:
  void run_pass(const std::vector<QProgOperation>& nodes, size_t n);

  // The qubits of the last run's state, as its result's amplitudes count them.
  size_t m_state_qubits = 0;
};

}  // namespace Tarvex3
