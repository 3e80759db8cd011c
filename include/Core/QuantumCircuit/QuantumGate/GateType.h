#pragma once
// Gate kinds. The numbers are part of the system's contract: kernels, matrix tables
// and the IR dispatch on them, so they must never be renumbered.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tarvex3 {

enum class GateType : int32_t {
  GATE_NOP = 0,
  GATE_UNDEFINED = 1,
  P0 = 2,
  P1 = 3,
  I = 4,
  X = 5,
  Y = 6,
  Z = 7,
  X1 = 8,
  Y1 = 9,
  Z1 = 10,
  H = 11,
  T = 12,
  S = 13,
  GATE_RESERVED_14 = 14,  // never named, never built
  P = 15,
  RX = 16,
  RY = 17,
  RZ = 18,
  RPHI = 19,
  U1 = 20,
  U2 = 21,
  U3 = 22,
  U4 = 23,
  P00 = 24,
  P11 = 25,
  CNOT = 26,
  CZ = 27,
  CU = 28,
  CP = 29,
  MS = 30,
  RYY = 31,
  RXX = 32,
  RZZ = 33,
  RZX = 34,
  ISWAP = 35,
  SQISWAP = 36,
  SWAP = 37,
  ORACLE = 38,
  TOFFOLI = 39,
  // Controlled one-qubit kinds written by basis translation into existing gates.
  CY = 40,
  CX1 = 41,
  CY1 = 42,
  CZ1 = 43,
  CH = 44,
  CT = 45,
  CS = 46,
  GATE_RESERVED_47 = 47,  // never named, never built
  CRX = 48,
  CRY = 49,
  CRZ = 50,
  CRPHI = 51,
  CU1 = 52,
  CU2 = 53,
  CU3 = 54,
  BARRIER = 55,
  MEASURE = 56,
  ECHO = 57,
  IDLE = 58,
};

// The name tables live in the core library, once per process, whichever modules use
// them. No initialiser at namespace scope reads them, so none can see them unbuilt.

/// Kind -> name, 43 entries (every kind that has a name).
extern const std::map<GateType, std::string> gate_type_to_name;

/// Name -> kind, 44 entries: the 43 names reversed plus the alias "RPhi".
extern const std::map<std::string, GateType> gate_name_to_type;

/// Name of a kind; throws std::out_of_range("map::at:  key not found") for kinds without one.
const std::string& gate_name_of(GateType type);

/// The kinds of `names`, in order and with repeats, by gate_name_to_type. The first name
/// outside it throws ArgumentError(prefix + name + suffix): each caller keeps the message
/// its users know.
std::vector<GateType> gate_types_named(const std::vector<std::string>& names, const std::string& prefix,
                                       const std::string& suffix);

inline int gate_number(GateType type) { return static_cast<int>(type); }

/// The projector kinds P0, P1, P00 and P11: their matrices are not unitary, so no
/// rewrite may multiply them into a block or resynthesise them as a unitary.
inline bool is_projector(GateType type) {
  return type == GateType::P0 || type == GateType::P1 || type == GateType::P00 || type == GateType::P11;
}

/// BARRIER, Measure, ECHO and IDLE order, measure or time their own qubits and act on no
/// state: no control reaches them, neither from a gate's control calls nor from the
/// circuits around them.
inline bool takes_controls(GateType type) { return gate_number(type) < gate_number(GateType::BARRIER); }

/// The kinds whose matrix QGate::matrix builds, the step every engine that applies a
/// circuit starts from: the named one- to three-qubit kinds (projectors included) and
/// ORACLE. BARRIER, Measure, ECHO, IDLE, the controlled kinds numbered 40 to 54 and the
/// unnamed numbers have none.
inline bool has_dense_matrix(GateType type) {
  const int v = gate_number(type);
  return (v >= gate_number(GateType::P0) && v <= gate_number(GateType::S)) ||
         (v >= gate_number(GateType::P) && v <= gate_number(GateType::TOFFOLI));
}

}  // namespace Tarvex3
