#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <stdexcept>

namespace Tarvex3 {

const std::string& gate_name_of(GateType type) {
  auto it = gate_type_to_name.find(type);
  // libstdc++'s own text differs; callers and tests rely on this one.
  if (it == gate_type_to_name.end()) throw std::out_of_range("map::at:  key not found");
  return it->second;
}

}  // namespace Tarvex3
