// Basis translation: every rewrite rule against its source matrix, the standard library,
// the rule search, the translation pass, merge-and-translate and the chip lowering.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "Core/Core.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/RewriteRules.h"
#include "gate_matrices.h"
#include "random_unitary.h"

using namespace Tarvex3;
using Eigen::MatrixXcd;
using G = GateType;
using Names = std::vector<std::string>;

namespace {

// Every angle in the expected values is built from this constant, so the exact comparisons below
// use the same double as the calls they test.
const double kPi = M_PI;

MatrixXcd unitary(const std::vector<QGate>& gates, size_t n) { return product(gates, n); }

// max |a - e^{i phi} b| after aligning the phase on b's largest entry.
double distance_up_to_phase(const MatrixXcd& a, const MatrixXcd& b) {
  // The divisor is taken where b is largest, which keeps it well away from zero. A 4x4 unitary has
  // columns of length 1, so its largest entry is at least 0.5, and that of an 8x8 one is at least
  // about 0.35.
  Eigen::Index r, c;
  b.cwiseAbs().maxCoeff(&r, &c);
  const std::complex<double> phase = a(r, c) / b(r, c);
  // Only the direction of the ratio is used. Dividing by its modulus means that a difference in
  // size still counts: for a = 2b the ratio is 2, the unit phase is 1, and the distance is b's
  // largest entry rather than 0.
  return (a - (phase / std::abs(phase)) * b).cwiseAbs().maxCoeff();
}

// The number of angles a source gate must be built with. Kinds that fall to the default get an
// empty parameter list, and so does ORACLE, whose content is a matrix. A new parametrised kind in
// the library must be added here, or its rules are tested with no angles.
size_t param_count(G t) {
  switch (t) {
    case G::U4: case G::CU: return 4;
    case G::U3: case G::CU3: return 3;
    case G::U2: case G::RPHI: case G::CU2: case G::CRPHI: return 2;
    case G::P: case G::RX: case G::RY: case G::RZ: case G::U1: case G::CP: case G::RXX: case G::RYY:
    case G::RZZ: case G::RZX: case G::CRX: case G::CRY: case G::CRZ: case G::CU1: return 1;
    default: return 0;
  }
}

// The one-qubit kind a controlled kind 40..54 is made from.
G base_of(G t) {
  // The map is static, so it is built once. A kind outside it comes back unchanged, so the caller
  // would then build the controlled gate from that kind itself.
  static const std::map<G, G> base = {{G::CY, G::Y},   {G::CX1, G::X1},   {G::CY1, G::Y1}, {G::CZ1, G::Z1},
                                      {G::CH, G::H},   {G::CT, G::T},     {G::CS, G::S},   {G::CRX, G::RX},
                                      {G::CRY, G::RY}, {G::CRZ, G::RZ},   {G::CRPHI, G::RPHI}, {G::CU1, G::U1},
                                      {G::CU2, G::U2}, {G::CU3, G::U3}};
  auto it = base.find(t);
  return it == base.end() ? t : it->second;
}

// Both ends belong to the range. The test relies on the numeric order of GateType, so renumbering
// the enumeration changes which kinds are built with a control and compared exactly below.
bool is_controlled_kind(G t) { return gate_number(t) >= 40 && gate_number(t) <= 54; }

Names names(const std::vector<QGate>& gates) {
  Names out;
  for (const QGate& g : gates) out.push_back(g.name());
  return out;
}

Names chain_names(const RuleChains& chains, G t) {
  Names out;
  // Each step must hold a translation_step: target returns null for any other callable, and the
  // result is dereferenced at once. chains.at throws when the search made no chain for t, as it
  // does for a kind that is already in the basis.
  for (const TranslationStep& s : chains.at(t)) out.push_back(builder_name(s.target<translation_step>()->builder));
  return out;
}

std::vector<QGate> prog_gates(const QProg& p) {
  std::vector<QGate> out;
  // std::get throws std::bad_variant_access on a measurement or a nested program, so this helper
  // is for programs that hold gates alone.
  for (const auto& op : p.operation_list()) out.push_back(std::get<QGate>(op));
  return out;
}

}  // namespace

// ------------------------------------------------------------------- builders

TEST(RewriteRules, EveryStandardRuleRebuildsItsSource) {
  // Each rule is tried with 12 parameter sets on both orders of the qubits 0 and 1. The source is
  // built as a plain gate, its matrix is taken, handle_control gives it the kind its rules are
  // filed under, and the builder's output is multiplied out and compared with that matrix.
  const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  const BasicTranslationPass pass("default", 1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  // Angles where a rule may take a shortcut or wrap round: zero, quarter and half turns, negative
  // values, whole turns, and one value 5e-7 short of a whole turn. They go into the first
  // parameter of trials 0 to 7. Trials 8 to 11, and the other parameters throughout, use random
  // angles.
  const std::vector<double> special = {0, kPi / 2, kPi, 3 * kPi / 2, -kPi / 2, 2 * kPi, -4 * kPi, 2 * kPi - 5e-7};
  size_t checked = 0;
  for (const auto& [key, rules] : library.m_equivalences) {
    const G kind = *key.begin();
    for (const Rule& rule : rules)
      for (int trial = 0; trial < 12; ++trial)
        for (const std::vector<size_t>& qubits : {std::vector<size_t>{0, 1}, std::vector<size_t>{1, 0}}) {
          std::vector<double> params(param_count(kind));
          for (size_t i = 0; i < params.size(); ++i)
            params[i] = trial < static_cast<int>(special.size()) && i == 0 ? special[trial] : angle(rng);
          // For kinds other than ORACLE the identity is only a placeholder, which one of the three
          // branches below replaces.
          QGate source = kind == G::ORACLE ? QOracle(qubits, haar(4, rng))
                                           : QGate(G::I, {0}, {});
          size_t n = 2;
          if (kind != G::ORACLE) {
            if (is_controlled_kind(kind)) {
              // A controlled kind starts out as its one-qubit base with an explicit control. So
              // CRX with qubits {1, 0} is an RX on qubit 0 controlled by qubit 1, and
              // handle_control must turn that into CRX.
              source = QGateImplementation::getInstance().implement(base_of(kind), {qubits[1]}, {qubits[0]}, params);
            } else if (gate_number(kind) >= gate_number(G::CNOT)) {
              source = QGateImplementation::getInstance().implement(kind, qubits, {}, params);
            } else {
              source = QGateImplementation::getInstance().implement(kind, {qubits[0]}, {}, params);
              // A one-qubit gate needs a matrix only as wide as its index: on qubit 0 it is 2x2,
              // on qubit 1 it is 4x4 with qubit 0 idle.
              n = qubits[0] + 1;
            }
          }
          // The reference matrix has to be taken first, because handle_control changes the gate's
          // kind and may move its control among the targets.
          const MatrixXcd expected = unitary({source}, n);
          pass.handle_control(source);
          ASSERT_EQ(source.gate_type(), kind);
          const std::vector<QGate> out = rule.second(source);
          for (const QGate& g : out) {
            // rule.first holds the kinds the rule is declared to produce. An output outside that
            // set would leave a gate in the program that a chain chosen from the declared kinds
            // does not deal with.
            EXPECT_TRUE(rule.first.count(g.gate_type())) << builder_name(rule.second) << " emits " << g.name();
            EXPECT_FALSE(g.is_dagger());
          }
          const MatrixXcd got = unitary(out, n);
          // These kinds are held to the exact matrix, with no phase forgiven. The others may
          // differ from their source by a global phase, which cannot be observed.
          if (is_controlled_kind(kind) || kind == G::CP || kind == G::CU)
            EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-9) << builder_name(rule.second) << " trial " << trial;
          else
            EXPECT_LT(distance_up_to_phase(got, expected), 1e-9) << builder_name(rule.second) << " trial " << trial;
          ++checked;
        }
  }
  // The count is 62 rules times 12 trials times 2 qubit orders, or 1488, so a loop that skipped
  // rules or trials would show here.
  EXPECT_EQ(checked, 62u * 24);
}

TEST(RewriteRules, WorkedOutputs) {
  struct Case {
    std::vector<QGate> got;
    std::vector<QGate> expected;
  };
  // The gates are compared one by one, so an equivalent but different sequence fails. RX(-pi/2)
  // has a half turn about Z on each side of X1, which flips the sign of the X rotation. RX(-4 pi)
  // is the identity and gives nothing. U4 loses its first parameter, the phase 9.0, and its next
  // two change places in U3. The last case hands a U2 to a builder for U3 and expects an empty
  // list.
  const std::vector<Case> cases = {
      {translate_h_to_RZ_X1(H(3)), {RZ(3, kPi / 2), X1(3), RZ(3, kPi / 2)}},
      {translate_rx_to_rz_x1(RX(0, -kPi / 2)), {RZ(0, -kPi), X1(0), RZ(0, -kPi)}},
      {translate_rx_to_rz_x1(RX(0, -4 * kPi)), {}},
      {translate_ry_to_rz_x1(RY(0, 0.3)), {RZ(0, -kPi), X1(0), RZ(0, kPi - 0.3), X1(0)}},
      {translate_swap_to_cx(SWAP(0, 1)), {CNOT(0, 1), CNOT(1, 0), CNOT(0, 1)}},
      {translate_cx_to_cz_rz_x1(CNOT(2, 1)),
       {RZ(1, kPi / 2), X1(1), RZ(1, kPi / 2), CZ(2, 1), RZ(1, kPi / 2), X1(1), RZ(1, kPi / 2)}},
      {translate_u3_to_x1_rz(U3(0, kPi, 0.2, 0.1)), {RZ(0, 0.1), X(0), RZ(0, 0.2 + kPi)}},
      {translate_u4_to_u3(U4(0, 9.0, 0.1, 0.2, 0.3)), {U3(0, 0.2, 0.1, 0.3)}},
      {translate_u3_to_rx_rz(U2(0, 0.1, 0.2)), {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;

  // Bit k of an oracle belongs to its k-th qubit: the controlled RPHI with the control
  // above the target is listed in ascending order.
  QGate crphi = QGateImplementation::getInstance().implement(G::RPHI, {0}, {1}, {0.7, 0.4});
  // The matrix is taken while the gate is still an RPHI with a control. The kind is then set to
  // CRPHI by hand, since that is the form the builder reads.
  const MatrixXcd full = crphi.matrix(true);
  crphi.set_gate_type(G::CRPHI);
  const QGate oracle = translate_crphi_to_oracle(crphi).at(0);
  EXPECT_EQ(oracle.target_qubits(), (std::vector<size_t>{0, 1}));
  EXPECT_LT((oracle.matrix(true) - full).cwiseAbs().maxCoeff(), 1e-15);

  // Even the identity is refused when it spans three qubits: the rule splits two-qubit matrices
  // only.
  EXPECT_THROW(translate_oracle_to_cz_u4(QOracle({0, 1, 2}, MatrixXcd::Identity(8, 8))), std::runtime_error);
}

TEST(RewriteRules, NormalizeAngle) {
  // Results lie from 0 up to 2 pi. For 7.0 one turn comes off, leaving about 0.717. Minus one turn
  // gives negative zero, which compares equal to 0.0, so signbit has to tell it apart. Adding a
  // turn to -1e-300 rounds to 2 pi itself, so the upper end can be reached and callers cannot
  // count on a result strictly below it.
  EXPECT_DOUBLE_EQ(normalize_angle(-kPi / 2), 3 * kPi / 2);
  EXPECT_EQ(normalize_angle(2 * kPi), 0.0);
  EXPECT_DOUBLE_EQ(normalize_angle(7.0), 7.0 - 6.283185307179586);
  EXPECT_EQ(normalize_angle(-2 * kPi), 0.0);
  EXPECT_TRUE(std::signbit(normalize_angle(-2 * kPi)));
  EXPECT_EQ(normalize_angle(-1e-300), 6.283185307179586);
}

// ------------------------------------------------------------- library, search

TEST(EquivalenceLibrary, StandardTable) {
  EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  size_t rules = 0;
  std::set<std::string> builders;
  for (const auto& [key, list] : library.m_equivalences) {
    EXPECT_EQ(key.size(), 1u);
    rules += list.size();
    for (const Rule& r : list) builders.insert(builder_name(r.second));
  }
  EXPECT_EQ(library.m_equivalences.size(), 46u);
  EXPECT_EQ(rules, 62u);
  // There are fewer builders than rules because a builder may serve several sources:
  // translate_crz_to_cx_rz is found under CZ1 here and under CRZ in the chains below.
  EXPECT_EQ(builders.size(), 57u);
  EXPECT_FALSE(builders.count(""));

  const auto& u3 = library.m_equivalences.at({G::U3});
  // The size is asserted before the list is indexed. The order of a source's rules is part of what
  // is pinned, so a new rule put in the middle fails here.
  ASSERT_EQ(u3.size(), 3u);
  EXPECT_TRUE(LibraryNodeEqual()(u3[0].first, {G::RX, G::RZ}));
  EXPECT_TRUE(LibraryNodeEqual()(u3[1].first, {G::U4}));
  EXPECT_TRUE(LibraryNodeEqual()(u3[2].first, {G::RPHI, G::RZ}));
  EXPECT_EQ(builder_name(library.m_equivalences.at({G::CZ1})[0].second), "translate_crz_to_cx_rz");
  // Both values equal the size of the set, so the hash does not depend on the order in which an
  // unordered set yields its kinds.
  EXPECT_EQ(Hasher()({G::RZ, G::RX}), 2u);
  EXPECT_EQ(Hasher()({}), 0u);
  // These kinds have no rules at all. The searches further down therefore put MEASURE and BARRIER
  // into the basis, or a program that holds them could not be translated.
  for (G t : {G::TOFFOLI, G::MEASURE, G::BARRIER}) EXPECT_FALSE(library.m_equivalences.count({t}));

  // Two libraries share nothing.
  EquivalenceLibrary other = EquivalenceLibrary::get_std_library();
  // H starts with three rules, and the added one makes four in this library only.
  other.add_equivalence(G::H, {G::H}, translate_h_to_u2);
  EXPECT_EQ(other.m_equivalences.at({G::H}).size(), 4u);
  EXPECT_EQ(library.m_equivalences.at({G::H}).size(), 3u);
}

TEST(EquivalenceLibrary, ChainsAndErrors) {
  const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
  struct Case {
    G kind;
    std::vector<G> basis;
    Names chain;
  };
  // A chain is ordered so that a rule comes after those that produce its source. In the last case
  // the kinds go from H to {RZ, X1}, {U1, X1}, {U3, X1}, {U3, RX}, {U3} and finally {U4}.
  // translate_u3_to_u4 has to be last because both branches end in U3.
  const std::vector<Case> cases = {
      {G::H, {G::RZ, G::X1, G::CZ}, {"translate_h_to_RZ_X1"}},
      {G::CNOT, {G::CZ, G::RZ, G::X1}, {"translate_cx_to_cz_rz_x1"}},
      {G::CNOT, {G::CP, G::U3}, {"translate_cx_to_cp_u3"}},
      {G::U3, {G::RZ, G::U4}, {"translate_u3_to_u4"}},
      {G::CRPHI, {G::CZ, G::U4}, {"translate_crphi_to_oracle", "translate_oracle_to_cz_u4"}},
      {G::CRZ, {G::CNOT, G::U1, G::U3}, {"translate_crz_to_cx_rz", "translate_rz_to_u1"}},
      {G::CZ, {G::MS, G::RPHI}, {"translate_cz_to_ms_u3"}},
      {G::H,
       {G::CNOT, G::U4},
       {"translate_h_to_RZ_X1", "translate_rz_to_u1", "translate_u1_to_u3", "translate_x1_to_rx", "translate_rx_to_u3",
        "translate_u3_to_u4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chain_names(library.basic_search({c.kind}, c.basis), c.kind), c.chain);
  // Kinds that are already in the basis get no entry at all rather than an empty chain, and an
  // empty program needs none either.
  EXPECT_TRUE(library.basic_search({G::H, G::CZ}, {G::H, G::CZ}).empty());
  EXPECT_TRUE(library.basic_search({}, {G::H}).empty());

  // Returning a text when nothing is thrown makes a missing exception show up as a failed
  // comparison of messages.
  auto message = [&](std::unordered_set<G> present, std::vector<G> basis) {
    try {
      library.basic_search(present, basis);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // There are two failures. U1 and H have rules, but none of them leads into the given basis, and
  // the message is general. TOFFOLI and MEASURE have no rules to start from, and the message names
  // the kind.
  EXPECT_EQ(message({G::U1}, {G::RZ}), "Cannot convert to the current basic gates");
  EXPECT_EQ(message({G::H}, {}), "Cannot convert to the current basic gates");
  EXPECT_EQ(message({G::TOFFOLI}, {G::CNOT}), "gate typeTOFFOLI cannot convert to the current basic gates");
  EXPECT_EQ(message({G::MEASURE}, {G::CNOT}), "gate typeMeasure cannot convert to the current basic gates");

  // A step leaves gates of other kinds in place and in order.
  const translation_step step{G::H, translate_h_to_u2};
  // H equals U2 with the angles 0 and pi, which is what stands in its place.
  EXPECT_EQ(step({X(0), H(1), Y(2)}), (std::vector<QGate>{X(0), U2(1, 0, kPi), Y(2)}));
}

// -------------------------------------------------------------- the pass

TEST(BasicTranslationPass, HandleControl) {
  const BasicTranslationPass pass("default", 1);
  struct Case {
    QGate gate;
    G kind;
    std::vector<size_t> targets, controls;
  };
  auto controlled = [](QGate g, size_t c) { return g.control_in_place({c}); };
  // X, Z and P become true two-qubit kinds: the control moves to the front of the targets and the
  // control list ends up empty. Y and U3 keep their control where it is and only change kind. A
  // gate without controls stays as it was.
  const std::vector<Case> cases = {
      {controlled(X(1), 0), G::CNOT, {0, 1}, {}},
      {controlled(Z(0), 2), G::CZ, {2, 0}, {}},
      {controlled(P(1, 0.3), 0), G::CP, {0, 1}, {}},
      {controlled(Y(1), 0), G::CY, {1}, {0}},
      {controlled(U3(1, 0.1, 0.2, 0.3), 0), G::CU3, {1}, {0}},
      {X(0), G::X, {0}, {}},
      {TOFFOLI(0, 1, 2), G::TOFFOLI, {2}, {0, 1}},  // never reached: a wide gate has two controls
  };
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    QGate g = cases[i].gate;
    pass.handle_control(g);
    EXPECT_EQ(g.gate_type(), cases[i].kind) << i;
    EXPECT_EQ(g.target_qubits(), cases[i].targets) << i;
    EXPECT_EQ(g.control_qubits(), cases[i].controls) << i;
  }
  QGate cu = controlled(U4(1, 0.1, 0.2, 0.3, 0.4), 0).dagger();
  pass.handle_control(cu);
  EXPECT_EQ(cu.gate_type(), G::CU);
  // The dagger flag and the parameters pass through untouched. Nothing is negated here, so the
  // inverse still has to be taken when the gate is translated.
  EXPECT_TRUE(cu.is_dagger());
  EXPECT_EQ(cu.parameters(), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  QGate wide = RX(3, 0.5).control({0, 1}).dagger();
  try {
    pass.handle_control(wide);
    // FAIL returns from the test, so the handler below sees only what handle_control throws.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BasicTranslationPass only supports one and two qubit gates. It got QGate(RX, "
                           "targets=[3], controls=[0, 1], params=[0.5], dagger=True) on 3 qubits; InitPass before it "
                           "unrolls such gates");
  }
  // Without controls too: no rule carries a gate on three qubits into a basis.
  QGate toffoli = QGateImplementation::getInstance().implement(G::TOFFOLI, {0, 1, 2}, {}, {});
  EXPECT_THROW(pass.handle_control(toffoli), ArgumentError);
  QGate two = SWAP(0, 1);
  pass.handle_control(two);  // no controls: never changed
  EXPECT_EQ(two, SWAP(0, 1));
  // The form of operate that takes a circuit refuses it, so the tests below give the pass a DAG.
  EXPECT_THROW(pass.operate(QCircuit(), TranspilationParameter({}, "", "", "", "", "", "", 1, {})),
               std::runtime_error);
}

TEST(BasicTranslationPass, OperateTranslatesInPlaceAndReversesDaggers) {
  const BasicTranslationPass pass("default", 1);
  const TranspilationParameter param({}, "default", "default", "decay", "default", "default", "default", 1,
                                     {G::RZ, G::X1, G::CZ});
  // The inverse of a product is the product of the inverses in reverse order. H becomes RZ, X1,
  // RZ, so its dagger becomes the same three gates from last to first, each with its own flag. CZ
  // is in the basis and keeps its flag, and the measurement passes through although the basis does
  // not list it.
  DAGQCircuit dag;
  dag.add_vertex(H(0).dagger());
  dag.add_vertex(QGate(G::MEASURE, {0}, {0.0}));
  dag.add_vertex(CZ(0, 1).dagger());
  pass.operate(dag, param);
  const std::vector<QGate> out = dag.gate_list();
  EXPECT_EQ(out, (std::vector<QGate>{RZ(0, kPi / 2).dagger(), X1(0).dagger(), RZ(0, kPi / 2).dagger(),
                                     QGate(G::MEASURE, {0}, {0.0}), CZ(0, 1).dagger()}));
  // Three gates became five, and the vertices are numbered afresh from 0 in program order. No
  // edges are left, so a later step that needs dependencies must build them.
  EXPECT_EQ(dag.nodes(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(dag.edges().empty());

  // An empty basis makes the pass do nothing at all: the controlled X is not even turned into a
  // CNOT.
  DAGQCircuit untouched;
  untouched.add_vertex(X(1).control({0}));
  pass.operate(untouched, TranspilationParameter({}, "", "", "", "", "", "", 1, {}));
  EXPECT_EQ(untouched.gate_list()[0].gate_type(), G::X);
}

namespace {
std::vector<QGate> random_gates(size_t n, size_t qubits, bool heavy, std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(-3, 3);
  std::vector<QGate> out;
  for (size_t i = 0; i < n; ++i) {
    // b always differs from a, because the offset added to a runs from 1 to qubits - 1. With 4
    // qubits, a = 3 and a draw of 2 give (3 + 1 + 2) % 4 = 2. At least two qubits are needed,
    // since with one the modulus would be zero.
    const size_t a = rng() % qubits, b = (a + 1 + rng() % (qubits - 1)) % qubits;
    // Heavy lists hold two-qubit gates only: CP, SWAP and RZZ. Light lists mix one-qubit gates,
    // CNOT and measurements, and a measurement writes the bit numbered like its qubit.
    switch (rng() % (heavy ? 3 : 6)) {
      case 0: out.push_back(heavy ? CP(a, b, angle(rng)) : H(a)); break;
      case 1: out.push_back(heavy ? SWAP(a, b) : RX(a, angle(rng))); break;
      case 2: out.push_back(heavy ? RZZ(a, b, angle(rng)) : CNOT(a, b)); break;
      case 3: out.push_back(T(a).dagger()); break;
      case 4: out.push_back(U3(a, angle(rng), angle(rng), angle(rng))); break;
      default: out.push_back(QGate(G::MEASURE, {a}, {double(a)}));
    }
  }
  return out;
}
}  // namespace

TEST(BasicTranslationPass, ChunkedTranslationMatchesDirect) {
  const BasicTranslationPass pass("default", 1);
  std::mt19937 rng(5);
  const std::vector<G> basis = {G::CNOT, G::RZ, G::X1};
  for (size_t n : {2000, 2001}) {
    const std::vector<QGate> gates = random_gates(n, 4, false, rng);
    DAGQCircuit dag;
    for (const QGate& g : gates) dag.add_vertex(g);
    pass.operate(dag, TranspilationParameter({}, "", "", "", "", "", "", 1, basis));
    GateTypeSet present;
    for (const QGate& g : gates) present.insert(g.gate_type());
    // MEASURE and BARRIER join the basis for this search because they have no rules: without them
    // the search would throw for the measurements in the list.
    const RuleChains chains = pass.library().basic_search(
        present, {G::CNOT, G::RZ, G::X1, G::MEASURE, G::BARRIER});
    std::vector<QGate> direct;
    // The reference is a single call over the whole list, with gates collected in the order they
    // are emitted.
    pass.translate_chunk(gates, chains, [&](const QGate& g) { direct.push_back(g); });
    EXPECT_EQ(dag.gate_list(), direct) << n;
  }

  // Merge-and-translate at level 0: chunked (over 20000 gates, or over 2000 heavy ones)
  // equals direct. At level 1 chunk borders split runs, but the unitary is the same.
  for (auto [n, heavy] : std::vector<std::pair<size_t, bool>>{{20000, false}, {20001, false}, {2001, true}}) {
    std::vector<QGate> gates = random_gates(n, 4, heavy, rng);
    std::unordered_set<G> present;
    size_t heavy_count = 0;
    for (const QGate& g : gates) {
      present.insert(g.gate_type());
      // The pass is told how many heavy gates there are as an argument, so the caller has to do
      // this count.
      heavy_count += gate_number(g.gate_type()) >= 28;
    }
    QProg chunked;
    pass.merage_and_translation(gates, chunked, present, 3, heavy_count, 0, basis);
    QProg direct;
    const RuleChains chains = pass.library().basic_search(
        present, {G::CNOT, G::RZ, G::X1, G::MEASURE, G::BARRIER, G::ECHO, G::IDLE});
    // The two false flags turn off fusion and the U4 form of single gates, to match level 0. The
    // sink turns measurement gates back into measurement operations, since the program keeps those
    // apart from gates.
    pass.merge_translate_chunk(gates, chains, false, false, [&](const QGate& g) {
      if (g.gate_type() == G::MEASURE)
        direct.append_measure(measure_from_gate(g));
      else
        direct.append_gate(g);
    });
    ASSERT_EQ(chunked.operation_list().size(), direct.operation_list().size()) << n;
    EXPECT_EQ(chunked.nuvrelir(12), direct.nuvrelir(12)) << n;
  }
  {
    std::vector<QGate> gates = random_gates(2001, 3, true, rng);
    // Every seventh gate becomes an H, on qubits 0, 1, 2, 0 and so on, because 7 leaves a
    // remainder of 1 when divided by 3. This gives the fusion one-qubit gates to work on.
    for (size_t i = 0; i < gates.size(); i += 7) gates[i] = H(i % 3);
    std::unordered_set<G> present;
    for (const QGate& g : gates) present.insert(g.gate_type());
    QProg fused;
    // The heavy count is still given as 2001, although 286 gates are now H and only 1715 act on
    // two qubits. The number passed is what puts this call above 2000.
    pass.merage_and_translation(gates, fused, present, 2, 2001, 1, {G::CNOT, G::U3});
    EXPECT_LT(distance_up_to_phase(unitary(prog_gates(fused), 3), unitary(gates, 3)), 1e-8);
  }
}

// The merge walk spread over threads translates ahead and after, but emits what the walk
// on one thread emits, in every mode; a failure leaves the same gates emitted before it
// and the same error, whether it comes from a gate's translation or from the walk.
TEST(BasicTranslationPass, MergeWalkSameOnOneAndFourThreads) {
  const BasicTranslationPass pass("default", 1);
  std::mt19937 rng(11);
  std::vector<QGate> gates;
  // Eight blocks of 150 gates take turns between light and heavy, each closed by a barrier on one
  // of the five qubits, which makes 1208 gates in all.
  for (int k = 0; k < 8; ++k) {
    for (QGate& g : random_gates(150, 5, k % 2 == 1, rng)) gates.push_back(std::move(g));
    gates.push_back(QGate(G::BARRIER, {size_t(k % 5)}, {}));
  }
  struct Mode {
    bool fuse, u4_singles, u3_form;
    std::vector<G> basis;
  };
  const std::vector<Mode> modes = {{true, false, false, {G::CZ, G::RZ, G::X1}},
                                   {false, false, false, {G::CNOT, G::RZ, G::X1}},
                                   {false, true, false, {G::CZ, G::U4}},
                                   {true, false, true, {G::CZ, G::U3}}};
  for (size_t m = 0; m < modes.size(); ++m) {
    const Mode& mode = modes[m];
    // These three are added because the chains must also cover kinds that are not in the list: the
    // failing input further down holds an ORACLE, and it reuses the same chains.
    std::unordered_set<G> present = {G::U4, G::U3, G::ORACLE};
    for (const QGate& g : gates) present.insert(g.gate_type());
    std::vector<G> basis_list = mode.basis;
    basis_list.insert(basis_list.end(), {G::MEASURE, G::BARRIER, G::ECHO, G::IDLE});
    const RuleChains chains = pass.library().basic_search(present, basis_list);
    struct Walked {
      std::vector<std::string> out;  // each gate's name, qubits, parameters and dagger flag
      std::string error;
    };
    auto walk = [&](const std::vector<QGate>& input, int workers) {
      Walked w;
      // The gates emitted before an exception stay in w.out, so a failed walk can be compared by
      // its output as well as by its message.
      try {
        pass.merge_translate_chunk(
            input, chains, mode.fuse, mode.u4_singles,
            [&](const QGate& g) {
              // fmt prints a double with the fewest digits that read back to the same value, so
              // equal texts mean equal parameters and not merely close ones.
              w.out.push_back(fmt::format("{}{} {} {}", g.name(), g.is_dagger() ? "+" : "", g.qubits(), g.parameters()));
            },
            mode.u3_form, workers);
      } catch (const std::exception& e) {
        w.error = e.what();
      }
      return w;
    };
    const Walked one = walk(gates, 1), four = walk(gates, 4);
    EXPECT_TRUE(one.error.empty()) << m << one.error;
    // Two empty outputs would also be equal, so the walk has to have emitted a fair share of gates
    // before the comparison means anything.
    EXPECT_GT(one.out.size(), gates.size() / 2) << m;
    EXPECT_EQ(one.out, four.out) << m;

    // A gate whose translation fails (the oracle rule takes two qubits), and (with fusion)
    // a one-qubit gate of a controlled kind, which has no matrix to multiply into its run,
    // two thirds and one third of the way in.
    std::vector<QGate> failing = gates;
    // With 1208 gates the oracle goes in at index 805. In the fusing modes the gate without a
    // matrix then goes in at 1209 / 3 = 403, ahead of the oracle, and pushes it to 806.
    failing.insert(failing.begin() + 2 * failing.size() / 3, QOracle({0, 1, 2}, MatrixXcd::Identity(8, 8)));
    QGate no_matrix = Y(2);
    no_matrix.set_gate_type(G::CY);
    if (mode.fuse) failing.insert(failing.begin() + failing.size() / 3, no_matrix);
    const Walked one_failed = walk(failing, 1), four_failed = walk(failing, 4);
    EXPECT_FALSE(one_failed.error.empty()) << m;
    EXPECT_EQ(one_failed.error, four_failed.error) << m;
    EXPECT_GT(one_failed.out.size(), 0u) << m;
    EXPECT_EQ(one_failed.out, four_failed.out) << m;
  }
}

TEST(BasicTranslationPass, MergeFusesRunsAndKeepsTheirPhase) {
  const BasicTranslationPass pass("default", 1);
  // max_qubit is the highest index allowed, so the default of 1 admits qubits 0 and 1. The heavy
  // count is passed as 0.
  auto merged = [&](std::vector<QGate> gates, int level, std::vector<G> basis, size_t max_qubit = 1) {
    std::unordered_set<G> present;
    for (const QGate& g : gates) present.insert(g.gate_type());
    QProg out;
    pass.merage_and_translation(gates, out, present, max_qubit, 0, level, basis);
    return out;
  };
  const std::vector<G> u4_basis = {G::U4, G::CNOT};
  EXPECT_EQ(merged({H(0), H(0)}, 1, u4_basis).operation_list().size(), 0u);  // exactly the identity
  EXPECT_EQ(merged({X(0), Y(0), Z(0)}, 1, u4_basis).operation_list().size(), 0u);  // -iI: dropped
  // The two rotations add up to RZ(2e-9), whose diagonal is about 1e-9 away from the identity.
  // That is enough for the run to be kept.
  EXPECT_EQ(names(prog_gates(merged({RZ(0, 1e-9), RZ(0, 1e-9)}, 1, u4_basis))), Names{"U4"});  // not dropped

  // Three one-qubit gates between CNOTs become one U4 before the next CNOT on their qubit.
  const std::vector<QGate> gates = {CNOT(0, 1), H(0), T(0), S(0), X(1), CNOT(0, 1)};
  const QProg out = merged(gates, 1, u4_basis);
  EXPECT_EQ(names(prog_gates(out)), (Names{"CNOT", "U4", "U4", "CNOT"}));
  EXPECT_LT(distance_up_to_phase(unitary(prog_gates(out), 2), unitary(gates, 2)), 1e-12);

  // A dropped run's phase goes into the next run on its qubit: exact, not just up to phase.
  const std::vector<QGate> phased = {Y(0), Z(0), X(0), CNOT(0, 1), H(0)};  // YZX = i I
  const QProg kept = merged(phased, 1, u4_basis);
  EXPECT_EQ(names(prog_gates(kept)), (Names{"CNOT", "U4"}));
  // The matrices are subtracted without aligning their phases, so a lost factor of i would show as
  // a large difference.
  EXPECT_LT((unitary(prog_gates(kept), 2) - unitary(phased, 2)).cwiseAbs().maxCoeff(), 1e-12);

  // Measurements end runs; non-unitary kinds are never folded into a U4.
  const QProg measured = merged({H(0), QGate(G::MEASURE, {0}, {1.0}), QGate(G::P0, {0}, {}), H(0)}, 1,
                                {G::U4, G::P0});
  ASSERT_EQ(measured.operation_list().size(), 4u);
  // The parameter 1.0 of the MEASURE gate is the index of its classical bit, and it comes out as
  // bit 1 of the measurement.
  EXPECT_EQ(std::get<QMeasure>(measured.operation_list()[1]).get_cbit().index, 1u);
  EXPECT_EQ(std::get<QGate>(measured.operation_list()[2]).gate_type(), G::P0);

  // Level 0, empty basis, and qubits beyond max_qubit.
  EXPECT_EQ(names(prog_gates(merged({H(0)}, 0, {G::RZ, G::X1}))), (Names{"RZ", "X1", "RZ"}));
  EXPECT_EQ(names(prog_gates(merged({H(0), CNOT(0, 1)}, 1, {}))), (Names{"H", "CNOT"}));
  EXPECT_THROW(merged({H(5)}, 1, u4_basis, 2), std::invalid_argument);
}

// ------------------------------------------------------------- chip lowering

TEST(ChipCompensation, DecomposeToRPhi) {
  // The table gives one angle to each qubit of a pair, here 0.1 for qubit 1 and 0.2 for qubit 3,
  // under a key with the smaller qubit first.
  const std::map<std::pair<size_t, size_t>, std::pair<double, double>> comp = {{{1, 3}, {0.1, 0.2}}};
  std::vector<double> phase(4, 0.0);
  const bool on = true, off = false;
  // A rotation about Z needs no pulse. It is booked in the qubit's frame, phase[2] becomes -0.7,
  // and the I(0) that comes back only stands for no gate.
  EXPECT_EQ(decompose_to_RPhi(RZ(2, 0.7), phase, comp, on), I(0));
  // RZ(0.7) followed by X1 equals a pulse about the axis at -0.7 followed by RZ(0.7). So the pulse
  // takes its axis from the frame, and the frame keeps its value for the next one.
  EXPECT_EQ(decompose_to_RPhi(X1(2), phase, comp, on), RPHI(2, kPi / 2, -0.7));
  EXPECT_EQ(decompose_to_RPhi(X(2), phase, comp, on), RPHI(2, kPi, -0.7));
  EXPECT_EQ(decompose_to_RPhi(CZ(3, 1), phase, comp, on), CZ(3, 1));
  // CZ(3, 1) found the entry for {1, 3} although its qubits come the other way round, and it took
  // 0.1 off qubit 1 and 0.2 off qubit 3. The pulses left the frame of qubit 2 as it was.
  EXPECT_EQ(phase, (std::vector<double>{0, -0.1, -0.7, -0.2}));
  try {
    decompose_to_RPhi(CZ(3, 0), phase, comp, on);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invaild compensate qubit pair 3, 0");
  }
  // With compensation off, a pair that is missing from the table is no error.
  EXPECT_EQ(decompose_to_RPhi(CZ(3, 0), phase, comp, off), CZ(3, 0));
  try {
    decompose_to_RPhi(H(0), phase, comp, on);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "decompose_to_RPhi: Not case H");
  }
  // A controlled kind that translation writes in place has no name to show.
  QGate cy = Y(1).control({0});
  cy.set_gate_type(GateType::CY);
  try {
    decompose_to_RPhi(cy, phase, comp, on);
    FAIL();
  } catch (const std::out_of_range& e) {
    // std::out_of_range is not a std::runtime_error, so a caller that catches only the latter, as
    // the two handlers above do, would let this one through.
    EXPECT_STREQ(e.what(), "map::at:  key not found");
  }
}

// Without compensation the chip form is the program up to a global phase: the rotations
// the frames still owe come last, as RZ or as two RPHI pulses, on every qubit that no
// measurement ends. Direct walks, and chunked ones (over 2000 heavy gates), alike.
TEST(ChipCompensation, ChipOutputKeepsTheProgram) {
  const BasicTranslationPass pass("default", 1);
  const std::vector<std::vector<G>> bases = {{G::RPHI, G::CZ}, {G::CZ, G::RZ, G::RPHI}};
  std::mt19937 rng(9);
  for (const std::vector<G>& basis : bases)
    for (int level : {0, 1})
      for (bool heavy : {false, true}) {
        const std::string where = fmt::format("{} basis kinds, level {}, heavy {}: ", basis.size(), level, heavy);
        const double tolerance = heavy ? 1e-8 : 1e-9;  // rounding over some 10^4 output gates
        std::vector<QGate> gates = random_gates(heavy ? 2001 : 40, 3, heavy, rng);
        // The random measurements go, because the comparison multiplies matrices and needs a
        // unitary program.
        std::erase_if(gates, [](const QGate& g) { return g.gate_type() == G::MEASURE; });
        gates.insert(gates.begin(), {H(0), S(0), RZ(2, 0.3)});  // a frame moved before any pulse
        gates.push_back(ISWAP(0, 2));
        // Qubit 1 read out last: its frame may stay unwritten.
        for (bool measured : {false, true}) {
          std::vector<QGate> input = gates;
          if (measured) input.push_back(QGate(G::MEASURE, {1}, {0.0}));
          std::unordered_set<G> present;
          size_t heavy_count = 0;
          for (const QGate& g : input) {
            present.insert(g.gate_type());
            heavy_count += gate_number(g.gate_type()) >= gate_number(G::CU);
          }
          QProg out;
          pass.merage_and_translation(input, out, present, 2, heavy_count, level, basis, {}, false);
          std::vector<QGate> lowered;
          bool after_measure = false;
          for (const QProgOperation& op : out.operation_list()) {
            if (std::holds_alternative<QMeasure>(op)) {
              after_measure = true;
              continue;
            }
            lowered.push_back(std::get<QGate>(op));
            EXPECT_NE(std::find(basis.begin(), basis.end(), lowered.back().gate_type()), basis.end())
                << where << lowered.back().name();
            // Once qubit 1 has been read out, no pulse or rotation may follow on it alone.
            EXPECT_FALSE(after_measure && lowered.back().qubits() == std::vector<size_t>{1}) << where;
          }
          // This is what would still have to be applied after the lowered gates to get the
          // original program. It is the identity up to a phase when nothing is owed.
          const MatrixXcd rest = unitary(gates, 3) * unitary(lowered, 3).adjoint();
          if (!measured) {
            EXPECT_LT(distance_up_to_phase(rest, MatrixXcd::Identity(8, 8)), tolerance) << where;
            continue;
          }
          // A Z rotation on qubit 1 at most: diagonal, alike on indices that differ off bit 1.
          EXPECT_LT((rest - MatrixXcd(rest.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), tolerance) << where;
          // x & 2 keeps bit 1 alone, so an entry is compared with index 0 or 2: x = 5 goes with 0,
          // and x = 7 with 2. Equal values mean that the diagonal depends on qubit 1 only.
          for (int x = 0; x < 8; ++x) EXPECT_LT(std::abs(rest(x, x) - rest(x & 2, x & 2)), tolerance) << where << x;
        }
      }
}
