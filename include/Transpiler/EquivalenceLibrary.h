#pragma once
// The catalogue of rewrite rules and the search that chains them into a basis.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

using GateTypeSet = std::unordered_set<GateType>;

/// XOR of the members' values: one key per member set whatever the insertion order.
struct Hasher {
  size_t operator()(const GateTypeSet& set) const;
};
struct LibraryNodeEqual {
  bool operator()(const GateTypeSet& a, const GateTypeSet& b) const;
};

using RuleBuilder = std::function<std::vector<QGate>(const QGate&)>;
/// (declared target kinds, builder): the builder emits gates of those kinds only.
using Rule = std::pair<GateTypeSet, RuleBuilder>;
using RuleStep = std::pair<GateType, RuleBuilder>;
/// One step of a chain: every gate of the step's source kind replaced, in its place,
/// by the builder's output; other gates copied.
using TranslationStep = std::function<std::vector<QGate>(const std::vector<QGate>&)>;
/// Per present kind outside the basis, the steps that carry it into the basis.
using RuleChains = std::unordered_map<GateType, std::vector<TranslationStep>>;

struct translation_step {
  GateType source;
  RuleBuilder builder;
  std::vector<QGate> operator()(const std::vector<QGate>& gates) const;
};

class EquivalenceLibrary {
 public:
  EquivalenceLibrary();
  EquivalenceLibrary(const EquivalenceLibrary&) = default;
  EquivalenceLibrary& operator=(const EquivalenceLibrary&) = default;
  ~EquivalenceLibrary();

  /// Appends a rule to the source's list; nothing is validated.
  void add_equivalence(GateType source, GateTypeSet targets, RuleBuilder builder);
  /// A fresh library of the 62 standard rules in their fixed order.
  static EquivalenceLibrary get_std_library();
  /// For every present kind outside the basis, the chain of steps into the basis.
  /// Throws std::runtime_error when a kind on the way has no rule or no chain exists.
  RuleChains basic_search(GateTypeSet types, std::vector<GateType> basis) const;

  std::unordered_set<GateTypeSet, Hasher, LibraryNodeEqual> m_library_nodes;
  std::unordered_map<GateTypeSet, std::vector<Rule>, Hasher, LibraryNodeEqual> m_equivalences;
};

/// Name of a standard builder ("translate_h_to_RZ_X1"), "" for any other function.
std::string builder_name(const RuleBuilder& builder);
/// Name of a kind, the controlled kinds 40..54 included ("CRZ"); the number otherwise.
std::string translation_kind_name(GateType type);

using RankedRules = std::multimap<size_t, Rule, std::greater<size_t>>;
using OnPath = std::unordered_map<GateTypeSet, bool, Hasher, LibraryNodeEqual>;

/// Rules ranked by 100 per CNOT, CZ or CP target in the basis and 1 per other target
/// in the basis; ties keep registration order.
RankedRules calculate_score(const std::vector<Rule>& rules, const GateTypeSet& basis);
/// Whether every member of `current` reaches the basis; extends `path` on success.
/// Members are visited in descending kind order.
bool dfs(const EquivalenceLibrary& library, const GateTypeSet& current, const GateTypeSet& basis, OnPath& on_path,
         std::vector<RuleStep>& path);

}  // namespace Tarvex3
