#include "Core/Utilities/Tools/Utils.h"

namespace Tarvex3 {

std::string Utils::convert_uinteger_to_binary(size_t value, size_t width) {
  std::string out(width, '0');
  // Fill from the right: position width-1-i holds bit i.
  for (size_t i = 0; i < width && value != 0; ++i, value >>= 1)
    if (value & 1u) out[width - 1 - i] = '1';
  return out;
}

bool is_single_gate(GateType type) {
  const int k = gate_number(type);
  return (k >= 4 && k <= 13) || (k >= 15 && k <= 23);
}

bool is_double_gate(GateType type) {
  const int k = gate_number(type);
  return k >= 26 && k <= 37;
}

}  // namespace Tarvex3
