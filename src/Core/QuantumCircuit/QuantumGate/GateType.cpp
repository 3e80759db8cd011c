/*
 * Translates between gate kinds and their text names. The reverse table is derived from the
 * handwritten one during static initialisation, so a new kind needs a single row. Both lookups
 * throw on a miss instead of returning a placeholder.
 */
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <stdexcept>

#include "Core/Utilities/Error.h"

namespace Tarvex3 {

// The QGate constructor looks up its name here first, so a kind without a row cannot be built.
// Case counts: MEASURE is listed as "Measure", so the reverse lookup refuses "MEASURE".
const std::map<GateType, std::string> gate_type_to_name = {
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

// Must stay below gate_type_to_name: globals in one source file are initialised in order of
// definition, and this one reads the other.
const std::map<std::string, GateType> gate_name_to_type = [] {
  std::map<std::string, GateType> out;
  for (const auto& [type, name] : gate_type_to_name) out.emplace(name, type);
  // An alias for input only: gate_name_of still returns "RPHI".
  out.emplace("RPhi", GateType::RPHI);
  return out;
}();

const std::string& gate_name_of(GateType type) {
  auto it = gate_type_to_name.find(type);
  // libstdc++'s own text differs; callers and tests rely on this one.
  if (it == gate_type_to_name.end()) throw std::out_of_range("map::at:  key not found");
  return it->second;
}

// Order and repeats are kept: {"X", "RPhi", "X"} gives X, RPHI, X. The first unknown name throws,
// set between prefix and suffix in the message, and no partial list is returned.
std::vector<GateType> gate_types_named(const std::vector<std::string>& names, const std::string& prefix,
                                       const std::string& suffix) {
  std::vector<GateType> types;
  types.reserve(names.size());
  for (const std::string& name : names) {
    const auto found = gate_name_to_type.find(name);
    if (found == gate_name_to_type.end()) throw ArgumentError(prefix + name + suffix);
    types.push_back(found->second);
  }
  return types;
}

}  // namespace Tarvex3
