#pragma once
// Coupling edge lists of standard chip shapes.
#include <string>
#include <vector>

namespace Tarvex3 {

/// Edges {a, b}, a < b, of the shape `type`: "square" (a (k+1) x (k+1) grid, k = the
/// integer square root of n), "linear" (a path of n nodes) or "all-to-all" (n nodes).
/// An unknown type, and a shape with more than kMaxChipNode + 1 nodes, are refused with
/// std::invalid_argument (the first naming the three types).
std::vector<std::vector<int>> generate_topology(int n, const std::string& type);

}  // namespace Tarvex3
