/*
 * Rewrites gates into a chosen basis by finding chains of substitution rules and packing them as
 * steps that run over a gate list. Rules are stored under a one-member set holding the gate kind
 * they replace; a fixed table fills the standard library. For each requested kind, basic_search
 * runs the recursive dfs, which ranks the stored rules by how well their targets fit the basis and
 * records the accepted ones in path. The recorded steps must be applied in chain order, because a
 * later step rewrites gates that an earlier one produced.
 */
#include "Transpiler/EquivalenceLibrary.h"

#include <algorithm>
#include <stdexcept>

#include "Core/Utilities/Error.h"
#include "Transpiler/RewriteRules.h"

namespace Tarvex3 {

// XOR makes the result independent of iteration order, so equal sets hash alike however they were
// filled. Different sets may collide: kinds numbered 1 and 2 together give 3, as does a set
// holding just 3, and the equality functor then tells them apart.
size_t Hasher::operator()(const GateTypeSet& set) const {
  size_t h = 0;
  for (GateType t : set) h ^= static_cast<size_t>(gate_number(t));
  return h;
}

// Members of a set are distinct, so equal sizes plus inclusion one way prove equality; the reverse
// check is unnecessary.
bool LibraryNodeEqual::operator()(const GateTypeSet& a, const GateTypeSet& b) const {
  if (a.size() != b.size()) return false;
  for (GateType t : a)
    if (!b.count(t)) return false;
  return true;
}

// Makes one pass and keeps the gate order, with each replacement sequence standing where its
// source gate stood. Gates returned by the builder are not examined again, so those that still
// need translating rely on a later step of the chain.
std::vector<QGate> translation_step::operator()(const std::vector<QGate>& gates) const {
  std::vector<QGate> out;
  out.reserve(gates.size());
  for (const QGate& g : gates) {
    if (g.gate_type() != source) {
      out.push_back(g);
      continue;
    }
    std::vector<QGate> made = builder(g);
    out.insert(out.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  return out;
}

EquivalenceLibrary::EquivalenceLibrary() {
  m_library_nodes.max_load_factor(1.0);
  m_equivalences.max_load_factor(1.0);
}

EquivalenceLibrary::~EquivalenceLibrary() = default;

// The key has the same one-member form that dfs looks up. Further rules for a source are appended,
// so registration order is kept and later decides between rules with equal scores.
void EquivalenceLibrary::add_equivalence(GateType source, GateTypeSet targets, RuleBuilder builder) {
  GateTypeSet key;
  key.max_load_factor(1.0);
  key.insert(source);
  m_equivalences[key].emplace_back(std::move(targets), std::move(builder));
}

namespace {
using BuilderFn = std::vector<QGate> (*)(const QGate&);
// The builder is a plain function pointer, not a general callable, so that rows and stored rules
// can be compared by address.
struct Row {
  GateType source;
  std::vector<GateType> targets;
  BuilderFn builder;
  const char* name;
};

// The standard rules in registration order.
const std::vector<Row>& standard_rows() {
  using G = GateType;
  // Row order matters where one source has several rules of equal score. The rules also form
  // loops, such as U3 to U4 and U4 back to U3, which the search has to break. A builder may serve
  // several sources, as translate_cp_to_cx_p does for CP, CT and CS; its name must then be the
  // same in each row, since builder_name returns the first match.
  static const std::vector<Row> rows = {
      {G::U3, {G::RZ, G::RX}, translate_u3_to_rx_rz, "translate_u3_to_rx_rz"},
      {G::U3, {G::U4}, translate_u3_to_u4, "translate_u3_to_u4"},
      {G::H, {G::RZ, G::X1}, translate_h_to_RZ_X1, "translate_h_to_RZ_X1"},
      {G::S, {G::RZ}, translate_s_to_RZ, "translate_s_to_RZ"},
      {G::T, {G::RZ}, translate_t_to_RZ, "translate_t_to_RZ"},
      {G::P, {G::RZ}, translate_p_to_RZ, "translate_p_to_RZ"},
      {G::X, {G::X1}, translate_x_to_x1, "translate_x_to_x1"},
      {G::Y, {G::RZ, G::X1}, translate_y_to_x1_rz, "translate_y_to_x1_rz"},
      {G::Z, {G::RZ}, translate_z_to_rz, "translate_z_to_rz"},
      {G::I, {G::U1}, translate_i_to_u1, "translate_i_to_u1"},
      {G::U3, {G::RPHI, G::RZ}, translate_u3_to_rphi_rz, "translate_u3_to_rphi_rz"},
      {G::Y1, {G::RZ, G::X1}, translate_y1_to_rz_x1, "translate_y1_to_rz_x1"},
      {G::Z1, {G::RZ}, translate_z1_to_rz, "translate_z1_to_rz"},
      {G::RX, {G::RZ, G::X1}, translate_rx_to_rz_x1, "translate_rx_to_rz_x1"},
      {G::RY, {G::RZ, G::X1}, translate_ry_to_rz_x1, "translate_ry_to_rz_x1"},
      {G::RPHI, {G::U3}, translate_rphi_to_u3, "translate_rphi_to_u3"},
      {G::RZ, {G::U1}, translate_rz_to_u1, "translate_rz_to_u1"},
      {G::Z, {G::U1}, translate_z_to_u1, "translate_z_to_u1"},
      {G::T, {G::U1}, translate_t_to_u1, "translate_t_to_u1"},
      {G::P, {G::U1}, translate_p_to_u1, "translate_p_to_u1"},
      {G::S, {G::U1}, translate_s_to_u1, "translate_s_to_u1"},
      {G::U1, {G::U3}, translate_u1_to_u3, "translate_u1_to_u3"},
      {G::U2, {G::U3}, translate_u2_to_u3, "translate_u2_to_u3"},
      {G::U4, {G::U3}, translate_u4_to_u3, "translate_u4_to_u3"},
      {G::Y, {G::U3}, translate_y_to_u3, "translate_y_to_u3"},
      {G::RY, {G::U3}, translate_ry_to_u3, "translate_ry_to_u3"},
      {G::X, {G::U3}, translate_x_to_u3, "translate_x_to_u3"},
      {G::RX, {G::U3}, translate_rx_to_u3, "translate_rx_to_u3"},
      {G::H, {G::U2}, translate_h_to_u2, "translate_h_to_u2"},
      {G::X, {G::RX}, translate_x_to_rx, "translate_x_to_rx"},
      {G::X1, {G::RX}, translate_x1_to_rx, "translate_x1_to_rx"},
      {G::Y, {G::RY}, translate_y_to_ry, "translate_y_to_ry"},
      {G::H, {G::RX, G::RY}, translate_h_to_rx_ry, "translate_h_to_rx_ry"},
      {G::CH, {G::CNOT, G::H, G::P}, translate_ch_to_cx_h_p, "translate_ch_to_cx_h_p"},
      {G::CU1, {G::CNOT, G::U1}, translate_cu1_to_cx_u1, "translate_cu1_to_cx_u1"},
      {G::CU2, {G::CNOT, G::U1, G::U3}, translate_cu2_to_cx_u1_u3, "translate_cu2_to_cx_u1_u3"},
      {G::CU3, {G::CNOT, G::U1, G::U3}, translate_cu3_to_cx_u1_u3, "translate_cu3_to_cx_u1_u3"},
      {G::CU, {G::CNOT, G::P, G::U3}, translate_cu4_to_cx_p_u3, "translate_cu4_to_cx_p_u3"},
      {G::CP, {G::CNOT, G::P}, translate_cp_to_cx_p, "translate_cp_to_cx_p"},
      {G::CT, {G::CNOT, G::P}, translate_cp_to_cx_p, "translate_cp_to_cx_p"},
      {G::CS, {G::CNOT, G::P}, translate_cp_to_cx_p, "translate_cp_to_cx_p"},
      {G::CY, {G::CNOT, G::P}, translate_cy_to_cx_p, "translate_cy_to_cx_p"},
      {G::CZ, {G::CNOT, G::H}, translate_cz_to_cx_h, "translate_cz_to_cx_h"},
      {G::CRX, {G::CNOT, G::U1, G::U3}, translate_crx_to_cx_u1_u3, "translate_crx_to_cx_u1_u3"},
      {G::CX1, {G::CNOT, G::U1, G::U3}, translate_crx_to_cx_u1_u3, "translate_crx_to_cx_u1_u3"},
      {G::CRY, {G::CNOT, G::RY}, translate_cry_to_cx_ry, "translate_cry_to_cx_ry"},
      {G::CY1, {G::CNOT, G::RY}, translate_cry_to_cx_ry, "translate_cry_to_cx_ry"},
      {G::CRZ, {G::CNOT, G::RZ}, translate_crz_to_cx_rz, "translate_crz_to_cx_rz"},
      {G::CZ1, {G::CNOT, G::RZ}, translate_crz_to_cx_rz, "translate_crz_to_cx_rz"},
      {G::CRPHI, {G::ORACLE}, translate_crphi_to_oracle, "translate_crphi_to_oracle"},
      {G::RXX, {G::CNOT, G::RZ, G::H}, translate_rxx_to_cx_rz_h, "translate_rxx_to_cx_rz_h"},
      {G::RYY, {G::CNOT, G::RX, G::RZ}, translate_ryy_to_cx_rx_rz, "translate_ryy_to_cx_rx_rz"},
      {G::RZX, {G::CNOT, G::RZ, G::H}, translate_rzx_to_cx_rz_h, "translate_rzx_to_cx_rz_h"},
      {G::RZZ, {G::CNOT, G::RZ}, translate_rzz_to_cx_rz, "translate_rzz_to_cx_rz"},
      {G::MS, {G::CZ, G::U3}, translate_ms_to_cz_u3, "translate_ms_to_cz_u3"},
      {G::CZ, {G::MS, G::RPHI}, translate_cz_to_ms_u3, "translate_cz_to_ms_u3"},
      {G::ISWAP, {G::CNOT, G::S, G::H}, translate_iswap_to_cx_s_h, "translate_iswap_to_cx_s_h"},
      {G::SQISWAP, {G::CZ, G::RZ, G::X1}, translate_sqiswap_to_cz_rz_x1, "translate_sqiswap_to_cz_rz_x1"},
      {G::SWAP, {G::CNOT}, translate_swap_to_cx, "translate_swap_to_cx"},
      {G::CNOT, {G::CZ, G::RZ, G::X1}, translate_cx_to_cz_rz_x1, "translate_cx_to_cz_rz_x1"},
      {G::CNOT, {G::CP, G::U3}, translate_cx_to_cp_u3, "translate_cx_to_cp_u3"},
      {G::ORACLE, {G::CZ, G::U4}, translate_oracle_to_cz_u4, "translate_oracle_to_cz_u4"},
  };
  return rows;
}
}  // namespace

EquivalenceLibrary EquivalenceLibrary::get_std_library() {
  EquivalenceLibrary library;
  for (const Row& row : standard_rows())
    library.add_equivalence(row.source, GateTypeSet(row.targets.begin(), row.targets.end()), row.builder);
  return library;
}

// Recovers the name by comparing function addresses with the table. A builder holding another kind
// of callable, such as a lambda, has no matching target and gives an empty string, as does a
// function absent from the table.
std::string builder_name(const RuleBuilder& builder) {
  const BuilderFn* fn = builder.target<BuilderFn>();
  if (fn == nullptr) return "";
  for (const Row& row : standard_rows())
    if (row.builder == *fn) return row.name;
  return "";
}

// The shared name table takes precedence, the local one fills in controlled kinds it lacks, and a
// kind in neither is shown as its decimal gate number.
std::string translation_kind_name(GateType type) {
  static const std::map<GateType, std::string> controlled = {
      {GateType::CY, "CY"},   {GateType::CX1, "CX1"}, {GateType::CY1, "CY1"},     {GateType::CZ1, "CZ1"},
      {GateType::CH, "CH"},   {GateType::CT, "CT"},   {GateType::CS, "CS"},       {GateType::CRX, "CRX"},
      {GateType::CRY, "CRY"}, {GateType::CRZ, "CRZ"}, {GateType::CRPHI, "CRPHI"}, {GateType::CU1, "CU1"},
      {GateType::CU2, "CU2"}, {GateType::CU3, "CU3"},
  };
  const auto named = gate_type_to_name.find(type);
  if (named != gate_type_to_name.end()) return named->second;
  const auto c = controlled.find(type);
  return c != controlled.end() ? c->second : std::to_string(gate_number(type));
}

// A target in the basis adds 100 if it is CNOT, CZ or CP and 1 otherwise; targets outside the
// basis add nothing and cost nothing. With the basis CNOT, RZ, X1, the rule from CZ to CNOT and H
// scores 100, the one from H to RZ and X1 scores 2, and the one from CZ to MS and RPHI scores 0.
RankedRules calculate_score(const std::vector<Rule>& rules, const GateTypeSet& basis) {
  RankedRules ranked;
  for (const Rule& rule : rules) {
    size_t score = 0;
    for (GateType t : rule.first)
      if (basis.count(t)) score += (t == GateType::CNOT || t == GateType::CZ || t == GateType::CP) ? 100 : 1;
    ranked.emplace(score, rule);  // equal keys go after the ones already there
  }
  return ranked;
}

namespace {
std::vector<GateType> descending(const GateTypeSet& set) {
  std::vector<GateType> out(set.begin(), set.end());
  std::sort(out.begin(), out.end(), [](GateType a, GateType b) { return gate_number(a) > gate_number(b); });
  return out;
}

// Builders that do not hold plain function pointers compare as different, even to themselves, so
// their repeated steps are kept.
bool same_builder(const RuleBuilder& a, const RuleBuilder& b) {
  using Fn = std::vector<QGate> (*)(const QGate&);
  const Fn* fa = a.target<Fn>();
  const Fn* fb = b.target<Fn>();
  return fa != nullptr && fb != nullptr && *fa == *fb;
}
}  // namespace

// The set's members are visited in descending kind order, so the chains do not depend
// on a hash table's iteration order.
bool dfs(const EquivalenceLibrary& library, const GateTypeSet& current, const GateTypeSet& basis, OnPath& on_path,
         std::vector<RuleStep>& path) {
  // Marks this set as being expanded, so that deeper calls cannot choose a rule leading back to
  // it. Each normal return clears the mark, leaving the set available to sibling branches.
  on_path[current] = true;
  if (std::all_of(current.begin(), current.end(), [&](GateType t) { return basis.count(t) != 0; })) {
    on_path[current] = false;
    return true;
  }
  bool ok = true;
  for (GateType t : descending(current)) {
    if (basis.count(t)) continue;
    const auto found = library.m_equivalences.find(GateTypeSet{t});
    // A kind without any rule ends the whole search by exception; it does not merely fail this
    // branch and let the caller try its next rule.
    if (found == library.m_equivalences.end())
      throw ArgumentError("gate type" + gate_name_of(t) + " cannot convert to the current basic gates");
    const RankedRules ranked = calculate_score(found->second, basis);
    // Remembers the length of path before any rule for this kind is tried, as the point to roll
    // back to.
    const size_t mark = path.size();
    bool satisfied = false;
    for (const auto& [score, rule] : ranked) {
      auto on = on_path.find(rule.first);
      // Whole target sets are compared, not single kinds: being inside CZ alone does not block a
      // rule giving CZ, RZ and X1. Recursion still ends, because the rules have finitely many
      // distinct target sets and none can be on the path twice.
      if (on != on_path.end() && on->second) continue;
      // The step goes in before the recursion, so a gate is replaced before its products are.
      // Taking CZ to CNOT and H, then H to RZ and X1, records CZ first and H second.
      path.emplace_back(t, rule.second);
      if (dfs(library, rule.first, basis, on_path, path)) {
        satisfied = true;
        break;
      }
      // Discards the failed step with everything recorded below it. From U3 via U4, for example,
      // the only standard rule for U4 leads back to U3; if U4 is outside the basis, that attempt
      // fails and the U3 step is removed.
      path.resize(mark);
    }
    if (!satisfied) ok = false;
  }
  on_path[current] = false;
  return ok;
}

// Each kind is searched with fresh marks and a fresh path, so the chains are independent. A kind
// already in the basis yields an empty path and therefore gets no entry in the result.
RuleChains EquivalenceLibrary::basic_search(GateTypeSet types, std::vector<GateType> basis) const {
  const GateTypeSet basis_set(basis.begin(), basis.end());
  RuleChains chains;
  chains.max_load_factor(1.0);
  for (GateType t : types) {
    OnPath on_path;
    std::vector<RuleStep> path;
    if (!dfs(*this, GateTypeSet{t}, basis_set, on_path, path))
      throw ArgumentError("Cannot convert to the current basic gates");
    // A repeated step is kept at its last place only.
    std::vector<bool> dropped(path.size(), false);
    // Walks from the end, so the last copy survives: steps a, b, a become b, a. One pass at the
    // last place suffices for that rule, since its source gates pass unchanged through steps for
    // other kinds and those made in between are caught too. The same kind with a different builder
    // counts as another step. Index 0 needs no visit, having nothing before it.
    for (size_t i = path.size(); i-- > 1;) {
      if (dropped[i]) continue;
      for (size_t j = i; j-- > 0;)
        if (path[j].first == path[i].first && same_builder(path[j].second, path[i].second)) dropped[j] = true;
    }
    for (size_t i = 0; i < path.size(); ++i)
      if (!dropped[i]) chains[t].push_back(translation_step{path[i].first, path[i].second});
  }
  return chains;
}

}  // namespace Tarvex3
