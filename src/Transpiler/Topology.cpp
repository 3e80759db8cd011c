/*
 * Builds the edge list of a chip from a type name and a size n, with nodes numbered from 0. Each
 * branch checks its node count before adding edges, and each coupler is listed once, lower node
 * first. A size too small for any edge gives an empty list, while an unknown type throws.
 */
#include "Transpiler/Topology.h"

#include <cmath>
#include <stdexcept>

#include "Core/Utilities/Arithmetic.h"
#include "Transpiler/ChipGraph.h"

namespace Tarvex3 {

namespace {
void refuse_size(long long nodes, int n, const std::string& type) {
  if (nodes > static_cast<long long>(kMaxChipNode) + 1)
    throw std::invalid_argument("generate_topology: \"" + type + "\" with n = " + std::to_string(n) + " has " +
                                std::to_string(nodes) + " nodes; at most " + std::to_string(kMaxChipNode + 1) +
                                " are supported.");
}
}  // namespace

std::vector<std::vector<int>> generate_topology(int n, const std::string& type) {
  std::vector<std::vector<int>> edges;
  if (type == "square") {
    if (n < 0) return edges;
    // Here n sets the grid's side rather than its node count: n = 9 gives k = 3, hence 4 by 4 = 16
    // nodes.
    const int k = static_cast<int>(isqrt(static_cast<uint64_t>(n)));
    refuse_size(static_cast<long long>(k + 1) * (k + 1), n, type);
    const int side = k + 1;
    // Exact count: k * side edges along the rows and as many down the columns, 24 for k = 3.
    edges.reserve(static_cast<size_t>(2) * k * side);
    for (int row = 0; row <= k; ++row)
      for (int col = 0; col <= k; ++col) {
        const int v = row * side + col;
        if (col < k) edges.push_back({v, v + 1});
        if (row < k) edges.push_back({v, v + side});
      }
  } else if (type == "linear") {
    refuse_size(n, n, type);
    for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
  } else if (type == "all-to-all") {
    refuse_size(n, n, type);
    // A negative n would turn into a huge size_t here; the loops below simply add nothing for it.
    if (n > 0) edges.reserve(static_cast<size_t>(n) * (n - 1) / 2);
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) edges.push_back({i, j});
  } else {
    throw std::invalid_argument("generate_topology: unknown topology type \"" + type +
                                "\"; the types are \"square\", \"linear\" and \"all-to-all\"");
  }
  return edges;
}

}  // namespace Tarvex3
