#pragma once
// Gate kinds. The numbers are part of the system's contract: kernels, matrix tables
// and the IR dispatch on them, so they must never be renumbered.
#include <cstdint>
#include <map>
#include <string>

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

// The name tables are inline variables so that any static initialiser that includes
// this header sees them already built (no cross-unit initialisation order issue).

/// Kind -> name, 43 entries (every kind that has a name).
inline const std::map<GateType, std::string> gate_type_to_name = {
    {GateType::GATE_NOP, "GATE_NOP"}, {GateType::GATE_UNDEFINED, "GATE_UNDEFINED"},
    {GateType::P0, "P0"},             {GateType::P1, "P1"},
    {GateType::I, "I"},               {GateType::X, "X"},
    {GateType::Y, "Y"},               {GateType::Z, "Z"},
    {GateType::X1, "X1"},             {GateType::Y1, "Y1"},
    {GateType::Z1, "Z1"},             {GateType::H, "H"},
    {GateType::T, "T"},               {GateType::S, "S"},
    {GateType::P, "P"},               {GateType::RX, "RX"},
    {GateType::RY, "RY"},             {GateType::RZ, "RZ"},
    {GateType::RPHI, "RPHI"},         {GateType::U1, "U1"},
    {GateType::U2, "U2"},             {GateType::U3, "U3"},
    {GateType::U4, "U4"},             {GateType::P00, "P00"},
    {GateType::P11, "P11"},           {GateType::CNOT, "CNOT"},
    {GateType::CZ, "CZ"},             {GateType::CU, "CU"},
    {GateType::CP, "CP"},             {GateType::MS, "MS"},
    {GateType::RYY, "RYY"},           {GateType::RXX, "RXX"},
    {GateType::RZZ, "RZZ"},           {GateType::RZX, "RZX"},
    {GateType::ISWAP, "ISWAP"},       {GateType::SQISWAP, "SQISWAP"},
    {GateType::SWAP, "SWAP"},         {GateType::ORACLE, "ORACLE"},
    {GateType::TOFFOLI, "TOFFOLI"},   {GateType::BARRIER, "BARRIER"},
    {GateType::MEASURE, "Measure"},   {GateType::ECHO, "ECHO"},
    {GateType::IDLE, "IDLE"},
};

/// Name -> kind, 44 entries: the 43 names reversed plus the alias "RPhi".
inline const std::map<std::string, GateType> gate_name_to_type = [] {
  std::map<std::string, GateType> out;
  for (const auto& [type, name] : gate_type_to_name) out.emplace(name, type);
  out.emplace("RPhi", GateType::RPHI);
  return out;
}();

/// Name of a kind; throws std::out_of_range("map::at:  key not found") for kinds without one.
const std::string& gate_name_of(GateType type);

inline int gate_number(GateType type) { return static_cast<int>(type); }

}  // namespace Tarvex3
