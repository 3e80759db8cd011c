#pragma once
// The program processor that turns program nodes into operations on a state backend S
// (QStateCPU<double>, QStateCPU<float>): gates by their number of targets, Kraus nodes
// as one Monte-Carlo step, measurements with read-out errors, and the one-pass
// sampling of all shots from a final state.
#include <complex>
#include <random>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "Core/QuantumMachine/QResult.h"

namespace Tarvex3 {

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

 protected:
  QResult m_result;
  S m_backend;

 private:
  // Read-out errors draw from an engine of their own per instantiation.
  static std::mt19937_64& random_engine();
};

}  // namespace Tarvex3
