/*
 * Builds gate objects, either through one function per gate or by name from a string table. The
 * per-gate functions gather their qubits and angles into lists and hand them to the single shared
 * builder, which compares targets with controls and reports failures. Lookup by name checks the
 * argument counts first and then calls those same functions, so both routes give the same gate.
 * Some controlled gates carry a control list, while others put the control first among the
 * targets.
 */
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

#include "Core/Utilities/Error.h"

namespace Tarvex3 {

QGateImplementation& QGateImplementation::getInstance() {
  // Constructed on the first call, which C++11 makes thread-safe; every later call returns the
  // same object.
  static QGateImplementation m_gate_instance;
  return m_gate_instance;
}

// Neither handler returns a value, so the method counts on the reporting calls to throw.
QGate QGateImplementation::implement(GateType type, const std::vector<size_t>& targets,
                                     const std::vector<size_t>& controls, const std::vector<double>& params) {
  try {
    // Compares across the two lists only: targets {2} with controls {0, 2} throw on qubit 2.
    // Repeats within one list are not looked at here.
    if (!targets.empty() && !controls.empty()) {
      for (size_t t : targets)
        for (size_t c : controls)
          if (t == c) throw ArgumentError("You have set same control and target qubit " + std::to_string(t));
    }
    return QGate(type, targets, controls, params);
  } catch (const std::bad_alloc& e) {
    // std::bad_alloc derives from std::exception, so this handler must come first or the general
    // one would take it.
    report_error_and_throw("QGate", 264, "implement", e.what());
  } catch (const std::exception& e) {
    report_argument_runtime_error_and_throw("QGate", 264, "implement", e.what());
  }
}

namespace {
// Passes an empty control list. In the calls below a braced {q} selects the initializer-list
// constructor, so {3} is a list holding qubit 3, not a list of three elements.
QGate build(GateType type, std::vector<size_t> targets, std::vector<double> params = {}) {
  return QGateImplementation::getInstance().implement(type, targets, {}, params);
}

// Runs while the arguments of build are being prepared, so a refused duration is reported from
// here with its original text and never reaches implement.
double idle_duration(double d) {
  try {
    return checked_idle_duration(d);
  } catch (const std::exception& e) {
    TARVEX3_ARG_RUNTIME_ERROR(e.what());
  }
}
}  // namespace

QGate ECHO(size_t q) { return build(GateType::ECHO, {q}); }
QGate IDLE(size_t q, double duration) { return build(GateType::IDLE, {q}, {idle_duration(duration)}); }
QGate H(size_t q) { return build(GateType::H, {q}); }
QGate T(size_t q) { return build(GateType::T, {q}); }
QGate S(size_t q) { return build(GateType::S, {q}); }
QGate X(size_t q) { return build(GateType::X, {q}); }
QGate Y(size_t q) { return build(GateType::Y, {q}); }
QGate Z(size_t q) { return build(GateType::Z, {q}); }
QGate I(size_t q) { return build(GateType::I, {q}); }
QGate X1(size_t q) { return build(GateType::X1, {q}); }
QGate Y1(size_t q) { return build(GateType::Y1, {q}); }
QGate Z1(size_t q) { return build(GateType::Z1, {q}); }
QGate P(size_t q, double theta) { return build(GateType::P, {q}, {theta}); }
QGate RX(size_t q, double theta) { return build(GateType::RX, {q}, {theta}); }
QGate RY(size_t q, double theta) { return build(GateType::RY, {q}, {theta}); }
QGate RZ(size_t q, double theta) { return build(GateType::RZ, {q}, {theta}); }
// The control is added after the rotation is built, so implement sees only the target. CRX(0, 2,
// theta) is an RX on qubit 2 with qubit 0 as control, not a gate type of its own.
QGate CRX(size_t control, size_t target, double theta) { return RX(target, theta).add_control(control); }
QGate CRY(size_t control, size_t target, double theta) { return RY(target, theta).add_control(control); }
QGate CRZ(size_t control, size_t target, double theta) { return RZ(target, theta).add_control(control); }
QGate U1(size_t q, double theta) { return build(GateType::U1, {q}, {theta}); }
// The parameter list is positional: phi is entry 0 and lambda entry 1, whereas U3 puts theta ahead
// of both.
QGate U2(size_t q, double phi, double lambda) { return build(GateType::U2, {q}, {phi, lambda}); }
QGate RPHI(size_t q, double theta, double phi) { return build(GateType::RPHI, {q}, {theta, phi}); }
QGate U3(size_t q, double theta, double phi, double lambda) { return build(GateType::U3, {q}, {theta, phi, lambda}); }
QGate U4(size_t q, double alpha, double beta, double gamma, double delta) {
  return build(GateType::U4, {q}, {alpha, beta, gamma, delta});
}
// Both qubits go in as targets and the control list stays empty.
QGate CZ(size_t q0, size_t q1) { return build(GateType::CZ, {q0, q1}); }
QGate MS(size_t q0, size_t q1) { return build(GateType::MS, {q0, q1}); }
// The control travels as the first target: CNOT(0, 1) has targets {0, 1} and no control list.
// Swapping the two entries would swap their roles.
QGate CNOT(size_t control, size_t target) { return build(GateType::CNOT, {control, target}); }
QGate SWAP(size_t q0, size_t q1) { return build(GateType::SWAP, {q0, q1}); }
QGate ISWAP(size_t q0, size_t q1) { return build(GateType::ISWAP, {q0, q1}); }
QGate SQISWAP(size_t q0, size_t q1) { return build(GateType::SQISWAP, {q0, q1}); }
QGate CP(size_t control, size_t target, double theta) { return build(GateType::CP, {control, target}, {theta}); }
// Same layout as CP, with the control first among the targets and four parameters in the order of
// the signature.
QGate CU(size_t control, size_t target, double alpha, double beta, double gamma, double delta) {
  return build(GateType::CU, {control, target}, {alpha, beta, gamma, delta});
}
QGate RXX(size_t q0, size_t q1, double theta) { return build(GateType::RXX, {q0, q1}, {theta}); }
QGate RYY(size_t q0, size_t q1, double theta) { return build(GateType::RYY, {q0, q1}, {theta}); }
QGate RZZ(size_t q0, size_t q1, double theta) { return build(GateType::RZZ, {q0, q1}, {theta}); }
QGate RZX(size_t q0, size_t q1, double theta) { return build(GateType::RZX, {q0, q1}, {theta}); }
// Goes to implement directly because build cannot pass controls. With a real control list the
// overlap check applies: TOFFOLI(0, 1, 1) is refused since qubit 1 is on both sides.
QGate TOFFOLI(size_t control0, size_t control1, size_t target) {
  return QGateImplementation::getInstance().implement(GateType::X, {target}, {control0, control1}, {});
}

namespace {
// One table row: the exact argument counts and the call that spreads the two lists over a gate
// function's arguments.
struct NamedGate {
  size_t qubits;
  size_t params;
  // Indexes both lists without bounds checks, so the counts above must cover the highest index it
  // reads.
  std::function<QGate(const std::vector<size_t>&, const std::vector<double>&)> make;
};

using Q = const std::vector<size_t>&;
using Pm = const std::vector<double>&;

// The table is filled once, on first use, and is constant afterwards. Keys are case-sensitive. A
// new row must state counts that match its lambda: CU reads q[0] to q[1] and p[0] to p[3], hence
// {2, 4}.
const std::map<std::string, NamedGate>& named_gates() {
  static const std::map<std::string, NamedGate> table = {
      {"ECHO", {1, 0, [](Q q, Pm) { return ECHO(q[0]); }}},
      {"IDLE", {1, 1, [](Q q, Pm p) { return IDLE(q[0], p[0]); }}},
      {"H", {1, 0, [](Q q, Pm) { return H(q[0]); }}},
      {"T", {1, 0, [](Q q, Pm) { return T(q[0]); }}},
      {"S", {1, 0, [](Q q, Pm) { return S(q[0]); }}},
      {"X", {1, 0, [](Q q, Pm) { return X(q[0]); }}},
      {"Y", {1, 0, [](Q q, Pm) { return Y(q[0]); }}},
      {"Z", {1, 0, [](Q q, Pm) { return Z(q[0]); }}},
      {"I", {1, 0, [](Q q, Pm) { return I(q[0]); }}},
      {"X1", {1, 0, [](Q q, Pm) { return X1(q[0]); }}},
      {"Y1", {1, 0, [](Q q, Pm) { return Y1(q[0]); }}},
      {"Z1", {1, 0, [](Q q, Pm) { return Z1(q[0]); }}},
      {"P", {1, 1, [](Q q, Pm p) { return P(q[0], p[0]); }}},
      {"RX", {1, 1, [](Q q, Pm p) { return RX(q[0], p[0]); }}},
      {"RY", {1, 1, [](Q q, Pm p) { return RY(q[0], p[0]); }}},
      {"RZ", {1, 1, [](Q q, Pm p) { return RZ(q[0], p[0]); }}},
      {"CRX", {2, 1, [](Q q, Pm p) { return CRX(q[0], q[1], p[0]); }}},
      {"CRY", {2, 1, [](Q q, Pm p) { return CRY(q[0], q[1], p[0]); }}},
      {"CRZ", {2, 1, [](Q q, Pm p) { return CRZ(q[0], q[1], p[0]); }}},
      {"U1", {1, 1, [](Q q, Pm p) { return U1(q[0], p[0]); }}},
      {"U2", {1, 2, [](Q q, Pm p) { return U2(q[0], p[0], p[1]); }}},
      {"RPHI", {1, 2, [](Q q, Pm p) { return RPHI(q[0], p[0], p[1]); }}},
      {"U3", {1, 3, [](Q q, Pm p) { return U3(q[0], p[0], p[1], p[2]); }}},
      {"U4", {1, 4, [](Q q, Pm p) { return U4(q[0], p[0], p[1], p[2], p[3]); }}},
      {"CZ", {2, 0, [](Q q, Pm) { return CZ(q[0], q[1]); }}},
      {"MS", {2, 0, [](Q q, Pm) { return MS(q[0], q[1]); }}},
      {"CNOT", {2, 0, [](Q q, Pm) { return CNOT(q[0], q[1]); }}},
      {"SWAP", {2, 0, [](Q q, Pm) { return SWAP(q[0], q[1]); }}},
      {"ISWAP", {2, 0, [](Q q, Pm) { return ISWAP(q[0], q[1]); }}},
      {"SQISWAP", {2, 0, [](Q q, Pm) { return SQISWAP(q[0], q[1]); }}},
      {"CP", {2, 1, [](Q q, Pm p) { return CP(q[0], q[1], p[0]); }}},
      {"CU", {2, 4, [](Q q, Pm p) { return CU(q[0], q[1], p[0], p[1], p[2], p[3]); }}},
      {"RXX", {2, 1, [](Q q, Pm p) { return RXX(q[0], q[1], p[0]); }}},
      {"RYY", {2, 1, [](Q q, Pm p) { return RYY(q[0], q[1], p[0]); }}},
      {"RZZ", {2, 1, [](Q q, Pm p) { return RZZ(q[0], q[1], p[0]); }}},
      {"RZX", {2, 1, [](Q q, Pm p) { return RZX(q[0], q[1], p[0]); }}},
      {"TOFFOLI", {3, 0, [](Q q, Pm) { return TOFFOLI(q[0], q[1], q[2]); }}},
  };
  return table;
}
}  // namespace

// Qubits follow the argument order of the gate function, controls first: "CRX" with qubits {0, 2}
// and parameter {0.5} calls CRX(0, 2, 0.5).
QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> params) {
  const auto& table = named_gates();
  // The table is const, so find is used; operator[] would need a mutable map and would insert a
  // row for an unknown name.
  auto it = table.find(name);
  // An unknown name used to give an identity gate: a typo would run as a silent no-op.
  if (it == table.end()) TARVEX3_ARG_RUNTIME_ERROR("unknown gate name \"" << name << "\"");
  const size_t need_qubits = it->second.qubits;
  const size_t need_params = it->second.params;
  // Exact counts, as a gate built directly: a surplus qubit or parameter would vanish.
  if (qubits.size() != need_qubits || params.size() != need_params)
    TARVEX3_ARG_RUNTIME_ERROR(
                      "gate " << name << " needs " << need_qubits << " qubits and " << need_params
                              << " parameters, got " << qubits.size() << " and " << params.size());
  // The counts match by now, which is what lets the lambda index both lists unchecked.
  return it->second.make(qubits, params);
}

}  // namespace Tarvex3
