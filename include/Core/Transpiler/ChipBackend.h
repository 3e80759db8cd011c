#pragma once
// A chip description handed to the transpiler and to the instruction-list writer.
// A plain aggregate: its creators fill the fields directly.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tarvex3 {

struct ChipBackend {
  std::vector<std::vector<int>> chip_topology;  // coupling edges, each {a, b}
  std::vector<std::string> basic_gates;         // basis gate names
  /// Per qubit pair (smaller, larger): the phase corrections a CZ costs each qubit.
  std::map<std::pair<size_t, size_t>, std::pair<double, double>> cz_compensation;
  /// Per qubit pair (lower, higher): the group number of the CZ gates on it.
  std::map<std::pair<size_t, size_t>, int> qubit_pair_map;
  int echo_time = 0;      // duration of an ECHO operation
  int reserved_time = 0;  // carried for the chip's builder; the instruction writer ignores it
  int rphi_time = 0;      // duration of an RPHI gate
  int cz_time = 0;        // duration of a CZ gate
};

}  // namespace Tarvex3
