#pragma once
// Helpers of the NuvrelIR text writer. The writers themselves are the ir_str and
// nuvrelir members of QGate, QMeasure, QCircuit and QProg.
#include <string>

#include "Core/QuantumCircuit/QProg.h"

namespace Tarvex3 {

/// Largest number of digits after the point a parameter may be written with: beyond
/// it fixed notation only pads zeros, and an unbounded request would build huge texts.
inline constexpr unsigned kMaxIrPrecision = 64;

/// "<prefix>[b]" per condition bit, joined by ","; empty for the else condition.
std::string condition_text(const CBitConditionExpression& condition, const std::string& prefix);

}  // namespace Tarvex3
