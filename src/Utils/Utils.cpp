/*
 * Turns unsigned integers into digit strings, by repeated division or by testing bits, and tells
 * two groups of gate types apart by the ranges their numbers fall in.
 */
#include "Core/Utilities/Tools/Utils.h"

#include <stdexcept>

namespace Tarvex3 {

std::string Utils::number_to_base_string(size_t value, size_t base) {
  if (base < 2 || base > 36) return "Invalid base";
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;  // 0 gives the empty string
  // The lowest digit comes first, so each one goes in at the front: 26 in base 16 gives "A", then
  // "1A".
  while (value != 0) {
    out.insert(out.begin(), digits[value % base]);
    value /= base;
  }
  return out;
}

std::string Utils::convert_int_to_str(size_t value, size_t base) {
  if (base < 2 || base > 10) throw std::invalid_argument("Utils::convert_int_to_str base must be between 2 and 10.");
  std::string out;  // 0 gives "0"
  do {
    out.insert(out.begin(), static_cast<char>('0' + value % base));
    value /= base;
  } while (value != 0);
  return out;
}

std::string Utils::convert_uinteger_to_binary(size_t value, size_t width) {
  std::string out(width, '0');
  // Fill from the right: position width-1-i holds bit i.
  for (size_t i = 0; i < width && value != 0; ++i, value >>= 1)
    if (value & 1u) out[width - 1 - i] = '1';
  // Bits at or above width are dropped: 5 with width 2 gives "01".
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
