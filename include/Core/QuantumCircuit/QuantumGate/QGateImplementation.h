#pragma once
// The one guarded path for building gates, the named gate factories and the
// name -> gate table used where gates arrive as text.
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

class QGateImplementation {
 public:
  static QGateImplementation& getInstance();
  /// Refuses a qubit used as both target and control; every failure leaves as
  /// std::runtime_error after a report line.
  QGate implement(GateType type, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const std::vector<double>& params);

 private:
  QGateImplementation() = default;
};

// Factories: one per named gate; two-qubit controlled gates take (control, target).
QGate ECHO(size_t q);
QGate IDLE(size_t q, double duration);
QGate H(size_t q);
QGate T(size_t q);
QGate S(size_t q);
QGate X(size_t q);
QGate Y(size_t q);
QGate Z(size_t q);
QGate I(size_t q);
QGate X1(size_t q);
QGate Y1(size_t q);
QGate Z1(size_t q);
QGate P(size_t q, double theta);
QGate RX(size_t q, double theta);
QGate RY(size_t q, double theta);
QGate RZ(size_t q, double theta);
QGate CRX(size_t control, size_t target, double theta);
QGate CRY(size_t control, size_t target, double theta);
QGate CRZ(size_t control, size_t target, double theta);
QGate U1(size_t q, double theta);
QGate U2(size_t q, double phi, double lambda);
QGate RPHI(size_t q, double theta, double phi);
QGate U3(size_t q, double theta, double phi, double lambda);
QGate U4(size_t q, double alpha, double beta, double gamma, double delta);
QGate CZ(size_t q0, size_t q1);
QGate MS(size_t q0, size_t q1);
QGate CNOT(size_t control, size_t target);
QGate SWAP(size_t q0, size_t q1);
QGate ISWAP(size_t q0, size_t q1);
QGate SQISWAP(size_t q0, size_t q1);
QGate CP(size_t control, size_t target, double theta);
QGate CU(size_t control, size_t target, double alpha, double beta, double gamma, double delta);
QGate RXX(size_t q0, size_t q1, double theta);
QGate RYY(size_t q0, size_t q1, double theta);
QGate RZZ(size_t q0, size_t q1, double theta);
QGate RZX(size_t q0, size_t q1, double theta);
/// An X on `target` controlled by both qubits (kind X, not TOFFOLI).
QGate TOFFOLI(size_t control0, size_t control1, size_t target);

/// Builds the gate a name stands for from positional qubits and parameters. A name outside
/// the table, or lists whose lengths are not the entry's qubit and parameter counts, are
/// refused (std::runtime_error after a report line).
QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> params);

}  // namespace Tarvex3
