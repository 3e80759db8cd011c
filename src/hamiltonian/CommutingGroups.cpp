#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

#include "Core/Utilities/Interrupt.h"
#include "hamiltonian/PauliOperator.h"

namespace Tarvex3 {

namespace {

// A Pauli string as X and Z bit sets, one bit per qubit: X (1,0), Z (0,1), Y (1,1).
struct Symplectic {
  std::vector<uint64_t> x, z;
};

// Whether two strings fail the test. Qubit-wise: some qubit carries two different
// non-identity letters. Otherwise: an odd number of such qubits (they anticommute).
bool conflicts(const Symplectic& a, const Symplectic& b, bool qubit_wise) {
  const size_t words = std::min(a.x.size(), b.x.size());  // beyond the shorter string: I
  unsigned parity = 0;
  for (size_t w = 0; w < words; ++w) {
    // Per qubit, x_a z_b + z_a x_b is 1 exactly when both letters are non-identity and differ.
    const uint64_t anti = (a.x[w] & b.z[w]) ^ (a.z[w] & b.x[w]);
    if (qubit_wise) {
      if (anti) return true;
    } else {
      parity ^= std::popcount(anti) & 1;
    }
  }
  return parity != 0;
}

// A letter other than I, X, Y and Z is refused, as the Pauli types refuse it: read as I it
// would drop the string's edges unseen.
[[noreturn]] void refuse_letter(char c, size_t index, const std::string& s) {
  throw PauliInputError(
      "\nError.\n"
      "\t<Code Pos>noncommutation_graph\n"
      "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
      "\t<Problem>Here,the char is " +
      std::string(1, c) + " in string " + std::to_string(index) + " \"" + s + "\"\n");
}

Symplectic from_text(const std::string& s, size_t index) {
  // Position k names qubit len-1-k.
  Symplectic out;
  const size_t words = (s.size() + 63) / 64;
  out.x.assign(words, 0);
  out.z.assign(words, 0);
  for (size_t q = 0; q < s.size(); ++q) {
    const char c = s[s.size() - 1 - q];
    if (c != 'I' && c != 'X' && c != 'Y' && c != 'Z') refuse_letter(c, index, s);
    const uint64_t bit = uint64_t(1) << (q % 64);
    if (c == 'X' || c == 'Y') out.x[q / 64] |= bit;
    if (c == 'Z' || c == 'Y') out.z[q / 64] |= bit;
  }
  return out;
}

Symplectic from_term(const HamiltonianPauli::PauliTerm& term) {
  Symplectic out;
  size_t last = 0;
  const size_t words = term.key().last_letter(last) ? last / 64 + 1 : 0;
  out.x.assign(words, 0);
  out.z.assign(words, 0);
  term.for_each_factor([&](size_t q, HamiltonianPauli::BasePauli p) {
    const uint64_t bit = uint64_t(1) << (q % 64);
    if (p.is_X() || p.is_Y()) out.x[q / 64] |= bit;
    if (p.is_Z() || p.is_Y()) out.z[q / 64] |= bit;
  });
  return out;
}

// First-fit colouring in order of degree (highest first, then smaller vertex number).
// `neighbours(v, visit)` calls visit(u) for every neighbour u of vertex v.
template <class Neighbours>
std::vector<int> greedy_colours(size_t count, Neighbours&& neighbours) {
  // Each vertex visits every other one: a poll for Ctrl-C per vertex.
  std::vector<size_t> degree(count, 0);
  for (size_t v = 0; v < count; ++v) {
    poll_interrupt();
    neighbours(v, [&](size_t) { ++degree[v]; });
  }
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return degree[a] != degree[b] ? degree[a] > degree[b] : a < b; });
  std::vector<int> colour(count, -1);
  std::vector<char> taken;
  for (size_t v : order) {
    poll_interrupt();
    taken.assign(degree[v] + 1, 0);  // a free colour is always among 0..degree
    neighbours(v, [&](size_t u) {
      if (colour[u] >= 0 && static_cast<size_t>(colour[u]) <= degree[v]) taken[static_cast<size_t>(colour[u])] = 1;
    });
    colour[v] = static_cast<int>(std::find(taken.begin(), taken.end(), 0) - taken.begin());
  }
  return colour;
}

}  // namespace

std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& strings, bool qubit_wise) {
  std::vector<Symplectic> sets;
  sets.reserve(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) sets.push_back(from_text(strings[i], i));
  std::vector<std::pair<int, int>> edges;
  for (size_t i = 0; i < sets.size(); ++i) {
    poll_interrupt();
    for (size_t j = i + 1; j < sets.size(); ++j)
      if (conflicts(sets[i], sets[j], qubit_wise)) edges.emplace_back(static_cast<int>(i), static_cast<int>(j));
  }
  return edges;
}

std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& vertices) {
  const size_t count = vertices.size();
  auto check = [&](int v, const char* what) {
    if (v < 0 || static_cast<size_t>(v) >= count)
      throw std::out_of_range("graph_greedy_color: " + std::string(what) + " " + std::to_string(v) +
                              " is outside the vertices 0.." + std::to_string(static_cast<long long>(count) - 1));
  };
  std::vector<char> listed(count, 0);
  for (int v : vertices) {
    check(v, "vertex");
    listed[static_cast<size_t>(v)] = 1;
  }
  if (std::find(listed.begin(), listed.end(), 0) != listed.end())
    throw std::invalid_argument("graph_greedy_color: the vertices must be 0..N-1, each once");
  std::vector<std::vector<size_t>> adjacent(count);
  for (const auto& [u, v] : edges) {
    check(u, "edge end");
    check(v, "edge end");
    adjacent[static_cast<size_t>(u)].push_back(static_cast<size_t>(v));
    adjacent[static_cast<size_t>(v)].push_back(static_cast<size_t>(u));
  }
  const std::vector<int> colour = greedy_colours(count, [&](size_t v, auto&& visit) {
    for (size_t u : adjacent[v]) visit(u);
  });
  std::map<int, int> out;
  for (size_t v = 0; v < count; ++v) out.emplace(static_cast<int>(v), colour[v]);
  return out;
}

std::vector<PauliOperator> PauliOperator::group_commuting(bool qubit_wise) const {
  // Pairs are tested as the colouring needs them; no N x N table or edge list is kept.
  std::vector<Symplectic> sets;
  std::vector<const Term*> members;
  sets.reserve(m_terms.size());
  for (const auto& [id, term] : m_terms) {
    sets.push_back(from_term(term));
    members.push_back(&term);
  }
  const std::vector<int> colour = greedy_colours(sets.size(), [&](size_t v, auto&& visit) {
    for (size_t u = 0; u < sets.size(); ++u)
      if (u != v && conflicts(sets[v], sets[u], qubit_wise)) visit(u);
  });
  const int colours = colour.empty() ? 0 : *std::max_element(colour.begin(), colour.end()) + 1;
  std::vector<PauliOperator> groups(static_cast<size_t>(colours));
  for (size_t v = 0; v < members.size(); ++v) {
    PauliOperator& group = groups[static_cast<size_t>(colour[v])];
    group.push_back(*members[v]);
  }
  for (auto& group : groups) group.set_max_qbit_idx(m_max_qbit_idx);
  return groups;
}

}  // namespace Tarvex3
