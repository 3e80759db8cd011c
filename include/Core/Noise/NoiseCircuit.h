#pragma once
// Builds the noisy copy of a program that one shot of a noisy simulation runs: every
// gate flattened out of its circuits (with the dagger and controls they give it) and
// followed by one node per quantum error the model holds for it, every measurement
// carrying the model's read-out matrix. Pauli-form errors are drawn here, so each build
// sees fresh draws.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QProgProcessor.h"

namespace Tarvex3 {

class NoiseCircuit : public QProgProcessor {
 public:
  /// The calling thread's builder: simulators on other threads build their noisy
  /// programs at the same time, without the interpreter lock.
  static NoiseCircuit& get_instance();
  /// A builder of one's own, for a thread that builds noisy programs while others do.
  NoiseCircuit() = default;

  /// Refuses (one report line, then ArgumentError) a program that holds QIF/QWHILE nodes,
  /// which a noisy program cannot be built from. A simulator whose shots build their noisy
  /// programs on several threads at once checks once, before the first.
  static void require_plain(const QProg& prog);

  /// The noisy program; valid until the next call on this thread.
  const QProg& apply_noise_model(const QProg& prog, const NoiseModel& model);

  /// Where a Pauli-form error acts: after the first `position` operations of the program
  /// pauli_sites writes, on `qubits` (the gate's targets).
  struct PauliSite {
    size_t position;
    const QuantumError* error;  // the model's, valid while it is unchanged
    std::vector<size_t> qubits;
  };
  /// The noisy program as apply_noise_model writes it, but with every Pauli-form error left
  /// out and listed in `sites` instead, in program order: a shot is that program with one
  /// string drawn per site. Null when a gate takes a Kraus-form error, whose draw depends on
  /// the state. Valid until the next call on this thread.
  const QProg* pauli_sites(const QProg& prog, const NoiseModel& model, std::vector<PauliSite>& sites);

  void process_gate(const QGate& gate) override;
  void process_measure(const QMeasure& node) override;
  /// Walks the circuit with its marks applied.
  void process_circuit(const QCircuit& circuit) override;

 private:
  void process_nodes(const std::vector<QProgOperation>& nodes);
  /// `gate` carries the dagger and controls it runs with; its errors act on its targets.
  void append_noisy_gate(const QGate& gate);

  QProg m_noisy_prog;
  // Set while pauli_sites builds: Pauli-form errors go here instead of being drawn.
  std::vector<PauliSite>* m_sites = nullptr;
  bool m_kraus_written = false;
  // The model of the build under way, read in place: a shot costs what its program holds,
  // not a copy of the whole model.
  const NoiseModel* m_model = nullptr;
};

/// NoiseCircuit::get_instance().apply_noise_model(prog, model): valid until the next
/// call on this thread.
const QProg& noise_program(const QProg& prog, const NoiseModel& model);

}  // namespace Tarvex3
