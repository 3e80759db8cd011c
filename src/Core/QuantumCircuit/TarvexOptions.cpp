/*
 * Gives the shared option map its starting values through a lambda run once during static
 * initialisation.
 */
#include "Core/QuantumCircuit/TarvexOptions.h"

namespace Tarvex3 {

std::unordered_map<std::string, int> TarvexOptions::cout_options = [] {
  std::unordered_map<std::string, int> options;
  options.emplace("precision", 8);
  options.emplace("param_show", 1);
  options.emplace("linewidth", 120);
  return options;
}();

}  // namespace Tarvex3
