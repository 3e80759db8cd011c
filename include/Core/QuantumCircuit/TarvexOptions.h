#pragma once
// Process-wide print options read when circuits and programs are drawn.
#include <string>
#include <unordered_map>

namespace Tarvex3 {

struct TarvexOptions {
  /// "precision" (digits of shown parameters, 8), "param_show" (non-zero shows gate
  /// parameters, 1) and "linewidth" (wrap width in columns, 120).
  static std::unordered_map<std::string, int> cout_options;
};

}  // namespace Tarvex3
