// Variational gates, their factories, templates and parameter generators.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Core.h"
#include "variational/LorvaneTemplate.h"
#include "variational/ParamGenerator.h"
#include "variational/VariationalQuantumGate.h"
#include "variational_support.h"

using namespace Tarvex3;
using namespace variational_support;
using namespace Tarvex3::VQCParamSystem;

namespace {

// Compared character for character with the text message_of returns, so the leading space, the
// spelling and the closing newline are all part of what is expected.
const char* kDifferent = " VariationalQuantumGate: the mutalbe params has different parameter.\n";

TEST(VariationalQuantumGate, ConstructionRules) {
  // A default gate and a reset one hold the same template: the default gate "unknown".
  VariationalQuantumGate blank;
  EXPECT_EQ(blank.template_gate().name(), "unknown");
  EXPECT_EQ(blank.template_gate().gate_type(), GateType::GATE_UNDEFINED);
  VariationalQuantumGate reset(H(0));
  reset.reset();
  EXPECT_EQ(reset.template_gate(), blank.template_gate());

  Fixture a({0.5}), b({0.25});
  const QGate rx = RX(0, 0.0);
  std::vector<VariationalAngle> none;
  // With an empty angle list the U3 argument has no effect: the gate reports the type of the
  // concrete gate it was given, RX.
  VariationalQuantumGate fixed(rx, none, GateType::U3);
  EXPECT_EQ(fixed.gate_type(), GateType::RX);
  EXPECT_FALSE(fixed.has_mutable_param());

  std::vector<VariationalAngle> numbers{1.0};
  // A plain number counts as an angle, so has_mutable_param() is true while parameter() is null.
  // One being true does not imply the other is set.
  VariationalQuantumGate numeric(rx, numbers, GateType::RX);
  EXPECT_TRUE(numeric.has_mutable_param());
  EXPECT_EQ(numeric.parameter(), nullptr);

  // Order cases of the single-Parameter check.
  std::vector<VariationalAngle> two{a.leaf(0), b.leaf(0)};
  EXPECT_EQ(message_of([&] { VariationalQuantumGate(rx, two, GateType::RX); }), kDifferent);
  std::vector<VariationalAngle> var_then_const{a.leaf(0), ParamExpression(1.0)};
  // Order matters for ParamExpression constants: one after a leaf is refused, one before it is
  // accepted. A plain double after a leaf passes in the factories, as RPHI(2, f.leaf(0), 0.25)
  // further down shows.
  EXPECT_EQ(message_of([&] { VariationalQuantumGate(rx, var_then_const, GateType::RX); }), kDifferent);
  std::vector<VariationalAngle> const_then_var{ParamExpression(1.0), a.leaf(0)};
  EXPECT_EQ(VariationalQuantumGate(rx, const_then_var, GateType::RX).parameter(), a.p);
  std::vector<VariationalAngle> empty_expr{ParamExpression()};
  EXPECT_THROW(VariationalQuantumGate(rx, empty_expr, GateType::RX), std::invalid_argument);

  // Shared leaves count once, separately made leaves twice.
  ParamExpression x = a.leaf(0);
  std::vector<VariationalAngle> shared{x, x * 2};
  EXPECT_EQ(VariationalQuantumGate(U2(0, 0, 0), shared, GateType::U2).variables().size(), 1u);
  std::vector<VariationalAngle> separate{a.leaf(0), a.leaf(0)};
  // Counting goes by leaf identity, not by position: both leaves name element 0 of the same
  // Parameter and still count as two. Reuse one expression, as x above, to get a single variable.
  EXPECT_EQ(VariationalQuantumGate(U2(0, 0, 0), separate, GateType::U2).variables().size(), 2u);
}

TEST(VariationalQuantumGate, ConcreteGatesAndParams) {
  Fixture f({0.7});
  VariationalQuantumGate g = U2(3, 0.3, f.leaf(0));
  QGate q = g.to_qgate();
  EXPECT_EQ(q.gate_type(), GateType::U2);
  EXPECT_EQ(q.parameters(), (std::vector<double>{0.3, 0.7}));
  // Evaluated angles go only into the gate that to_qgate() returns; the template gate keeps its
  // zero placeholders.
  EXPECT_EQ(g.template_gate().parameters(), (std::vector<double>{0.0, 0.0}));
  // The stale 9 shows that get_params clears the vector first. A gate with angles leaves it empty,
  // while a fixed gate fills it with its own values.
  std::vector<double> out{9};
  g.get_params(out);
  EXPECT_TRUE(out.empty());

  VariationalQuantumGate fixed(RZ(1, 0.4));
  EXPECT_EQ(fixed.to_qgate(), RZ(1, 0.4));
  fixed.get_params(out);
  EXPECT_EQ(out, std::vector<double>{0.4});

  g = H(2);  // assignment from a plain gate drops the angles
  EXPECT_FALSE(g.has_mutable_param());
  EXPECT_EQ(g.parameter(), nullptr);
  EXPECT_EQ(g.gate_type(), GateType::H);

  // Angles follow later binds; the leaf owns nothing of the caller's buffer.
  VariationalQuantumGate r = RX(0, f.leaf(0) * 2);
  {
    // This buffer is gone before to_qgate() runs, so the angle must not depend on it any more. The
    // gate was built while element 0 was 0.7, yet yields 1.25 * 2 = 2.5.
    std::vector<double> fresh{1.25};
    f.p->bind_data(fresh.data());
  }
  EXPECT_EQ(r.to_qgate().parameters(), std::vector<double>{2.5});
}

TEST(VariationalQuantumGate, Texts) {
  Fixture f({0.5});
  // The argument is the number of digits after the decimal point for plain numbers. Constants
  // inside an expression ignore it, as the "+1" in the CRX text below shows.
  EXPECT_EQ(VariationalQuantumGate(RX(1, 0.5)).to_string(8), "RX q[1],(0.50000000)\n");
  EXPECT_EQ(VariationalQuantumGate(H(0)).to_string(8), "H q[0]\n");
  QGate rz = QGate(GateType::RZ, {3}, {0, 1}, {0.0});
  rz.dagger_in_place();
  std::vector<VariationalAngle> angle{1.5};
  // The printed angle is 1.5 from the list, not the 0.0 stored in the concrete gate. The control
  // and dagger state does come from that gate, with CONTROL as the outer block.
  EXPECT_EQ(VariationalQuantumGate(rz, angle, GateType::RZ).to_string(2),
            "CONTROL q[0],q[1]\nDAGGER\nRZ q[3],(1.50)\nENDDAGGER\nENDCONTROL\n");
  // CR prints both qubits on the gate line because both are targets; CRX below has a real control
  // qubit and so gets a CONTROL block.
  EXPECT_EQ(CR(0, 1, f.leaf(0)).to_string(8), "CR q[0],q[1],(Param([0]))\n");
  EXPECT_EQ(RPHI(2, f.leaf(0), 0.25).to_string(3), "RPhi q[2],(Param([0]),0.250)\n");
  EXPECT_EQ(CRX(2, 5, f.leaf(0) + 1.0).to_string(8), "CONTROL q[2]\nRX q[5],((Param([0])+1))\nENDCONTROL\n");
  VariationalQuantumGate d = RY(0, f.leaf(0));
  // The dagger only wraps the text and leaves the symbolic angle as it was; a second call cancels
  // the first.
  d.dagger_in_place();
  EXPECT_EQ(d.to_string(8), "DAGGER\nRY q[0],(Param([0]))\nENDDAGGER\n");
  d.dagger_in_place();
  EXPECT_EQ(d.to_string(8), "RY q[0],(Param([0]))\n");
}

// One row per overload. The two types differ only for CRX, CRY and CRZ, where the variational gate
// keeps the controlled name but the concrete gate is the plain rotation with a control: CRX(2, 5,
// e) becomes RX on target 5 with control 2.
struct FactoryCase {
  std::function<VariationalQuantumGate(const ParamExpression&)> make;
  GateType type;       // of the result
  GateType kind;       // of the concrete gate
  std::vector<size_t> targets, controls;
  std::vector<double> params;  // with the expression at 0.5
};

TEST(VariationalGateFactories, EveryOverload) {
  Fixture f({0.5});
  using E = const ParamExpression&;
  // Where a row mixes several plain numbers they differ from each other, so an angle put in the
  // wrong slot changes the result. Pairs such as {4, 1} are descending, so sorted qubits would be
  // noticed too.
  const std::vector<FactoryCase> cases = {
      {[](E e) { return P(1, e); }, GateType::P, GateType::P, {1}, {}, {0.5}},
      {[](E e) { return IDLE(1, e); }, GateType::IDLE, GateType::IDLE, {1}, {}, {0.5}},
      {[](E e) { return RX(1, e); }, GateType::RX, GateType::RX, {1}, {}, {0.5}},
      {[](E e) { return RY(1, e); }, GateType::RY, GateType::RY, {1}, {}, {0.5}},
      {[](E e) { return RZ(1, e); }, GateType::RZ, GateType::RZ, {1}, {}, {0.5}},
      {[](E e) { return U1(1, e); }, GateType::U1, GateType::U1, {1}, {}, {0.5}},
      {[](E e) { return U2(1, e, 0.1); }, GateType::U2, GateType::U2, {1}, {}, {0.5, 0.1}},
      {[](E e) { return U2(1, 0.1, e); }, GateType::U2, GateType::U2, {1}, {}, {0.1, 0.5}},
      {[](E e) { return RPHI(1, e, e); }, GateType::RPHI, GateType::RPHI, {1}, {}, {0.5, 0.5}},
      {[](E e) { return RPHI(1, 0.1, e); }, GateType::RPHI, GateType::RPHI, {1}, {}, {0.1, 0.5}},
      {[](E e) { return U3(1, e, 0.1, e); }, GateType::U3, GateType::U3, {1}, {}, {0.5, 0.1, 0.5}},
      {[](E e) { return U3(1, 0.1, e, 0.2); }, GateType::U3, GateType::U3, {1}, {}, {0.1, 0.5, 0.2}},
      {[](E e) { return U3(1, 0.1, 0.2, e); }, GateType::U3, GateType::U3, {1}, {}, {0.1, 0.2, 0.5}},
      {[](E e) { return U4(1, e, 1., 2., 3.); }, GateType::U4, GateType::U4, {1}, {}, {0.5, 1, 2, 3}},
      {[](E e) { return U4(1, 1, e, 2., 3.); }, GateType::U4, GateType::U4, {1}, {}, {1, 0.5, 2, 3}},
      {[](E e) { return U4(1, 1, 2, e, 3.); }, GateType::U4, GateType::U4, {1}, {}, {1, 2, 0.5, 3}},
      {[](E e) { return U4(1, 1, 2, 3, e); }, GateType::U4, GateType::U4, {1}, {}, {1, 2, 3, 0.5}},
      {[](E e) { return CU(1, 4, e, 1., 2., 3.); }, GateType::CU, GateType::CU, {1, 4}, {}, {0.5, 1, 2, 3}},
      {[](E e) { return CU(1, 4, 1, e, 2., 3.); }, GateType::CU, GateType::CU, {1, 4}, {}, {1, 0.5, 2, 3}},
      {[](E e) { return CU(1, 4, 1, 2, e, 3.); }, GateType::CU, GateType::CU, {1, 4}, {}, {1, 2, 0.5, 3}},
      {[](E e) { return CU(1, 4, 1, 2, 3, e); }, GateType::CU, GateType::CU, {1, 4}, {}, {1, 2, 3, 0.5}},
      {[](E e) { return CP(4, 1, e); }, GateType::CP, GateType::CP, {4, 1}, {}, {0.5}},
      {[](E e) { return CR(4, 1, e); }, GateType::CP, GateType::CP, {4, 1}, {}, {0.5}},
      {[](E e) { return RXX(4, 1, e); }, GateType::RXX, GateType::RXX, {4, 1}, {}, {0.5}},
      {[](E e) { return RYY(4, 1, e); }, GateType::RYY, GateType::RYY, {4, 1}, {}, {0.5}},
      {[](E e) { return RZZ(4, 1, e); }, GateType::RZZ, GateType::RZZ, {4, 1}, {}, {0.5}},
      {[](E e) { return RZX(4, 1, e); }, GateType::RZX, GateType::RZX, {4, 1}, {}, {0.5}},
      {[](E e) { return CRX(2, 5, e); }, GateType::CRX, GateType::RX, {5}, {2}, {0.5}},
      {[](E e) { return CRY(2, 5, e); }, GateType::CRY, GateType::RY, {5}, {2}, {0.5}},
      {[](E e) { return CRZ(2, 5, e); }, GateType::CRZ, GateType::RZ, {5}, {2}, {0.5}},
  };
  for (const FactoryCase& c : cases) {
    VariationalQuantumGate g = c.make(f.leaf(0));
    // All rows share the same assertion lines, so the gate text is what tells which row failed.
    SCOPED_TRACE(g.to_string(3));
    EXPECT_EQ(g.gate_type(), c.type);
    EXPECT_EQ(g.parameter(), f.p);
    // The template gate needs one zero placeholder for each angle, hence the size taken from the
    // expected parameters.
    EXPECT_EQ(g.template_gate().parameters(), std::vector<double>(c.params.size(), 0.0));
    QGate q = g.to_qgate();
    EXPECT_EQ(q.gate_type(), c.kind);
    EXPECT_EQ(q.target_qubits(), c.targets);
    EXPECT_EQ(q.control_qubits(), c.controls);
    EXPECT_EQ(q.parameters(), c.params);
  }
  EXPECT_EQ(CRX(2, 5, f.leaf(0)).qubits(), (std::vector<size_t>{2, 5}));
  // The plain factories of the same names still give plain gates.
  static_assert(std::is_same_v<decltype(RX(0, 0.5)), QGate>);
  static_assert(std::is_same_v<decltype(RX(0, f.leaf(0))), VariationalQuantumGate>);
  // Integer arguments must still select the plain overload rather than convert to expressions.
  static_assert(std::is_same_v<decltype(U3(0, 1, 2, 3)), QGate>);
}

TEST(VariationalGateFactories, Refusals) {
  Fixture a({0.5}), b({0.5});
  // The check spans all angles: a plain number between two leaves does not hide that they belong
  // to different Parameters.
  EXPECT_EQ(message_of([&] { U3(0, a.leaf(0), 1.0, b.leaf(0)); }), kDifferent);
  EXPECT_NO_THROW(U3(0, a.leaf(0), 1.0, a.leaf(0)));
  for (auto make : std::vector<std::function<void()>>{
           [&] { CRX(3, 3, a.leaf(0)); }, [&] { CRZ(0, 0, a.leaf(0)); }, [&] { CP(1, 1, a.leaf(0)); },
           [&] { RXX(2, 2, a.leaf(0)); }, [&] { CU(4, 4, a.leaf(0), 0., 0., 0.); }})
    EXPECT_THROW(make(), std::invalid_argument);
  EXPECT_EQ(message_of([&] { CRY(3, 3, a.leaf(0)); }), "CRY: the two qubits must differ, both are 3");
}

// ------------------------------------------------------------------ templates

TEST(LorvaneTemplate, LockingAndAppendRules) {
  Fixture a({0.5}), b({0.5});
  LorvaneTemplate locked(std::shared_ptr<const Parameter>(a.p));
  // The lock does not compare: even the Parameter the template already holds is refused until
  // reset().
  EXPECT_EQ(message_of([&] { locked.set_parameter(a.p); }),
            "LorvaneTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");
  locked.reset();
  EXPECT_NO_THROW(locked.set_parameter(b.p));

  LorvaneTemplate t;
  // Without a Parameter there is nothing to count, so the call throws instead of returning zero.
  EXPECT_THROW(t.parameter_count(), std::runtime_error);
  t.append(H(0));
  QCircuit xc;
  xc.append_gate(X(1)).append_gate(CNOT(0, 1));
  // A circuit is appended gate by gate, giving 1 + 2 = 3. Fixed gates leave the template without a
  // Parameter.
  t.append(xc);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.parameter(), nullptr);
  EXPECT_FALSE(t.has_mutable_param());
  EXPECT_TRUE(t.variables().empty());
  // The first gate that has a Parameter gives it to the template and locks it, which is why both
  // b.leaf(0) and set_parameter are refused below.
  t.append(RX(0, a.leaf(0)));
  EXPECT_EQ(t.parameter(), a.p);
  EXPECT_TRUE(t.has_mutable_param());
  EXPECT_EQ(t.parameter_count(), 1u);
  EXPECT_EQ(message_of([&] { t.append(RX(0, b.leaf(0))); }), "LorvaneTemplate::append : parameters should be same. ");
  // Still four gates: the refused append left nothing behind.
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(message_of([&] { t.set_parameter(b.p); }),
            "LorvaneTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");

  t.append(t);  // doubles, never walks what it appends
  EXPECT_EQ(t.size(), 8u);
  // Taken before reset(), which drops the gates and the mutable flag but leaves the variables in
  // place.
  const size_t vars = t.variables().size();
  t.reset();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_FALSE(t.has_mutable_param());
  EXPECT_EQ(t.variables().size(), vars);
}

TEST(LorvaneTemplate, CircuitsForBoundValuesDaggerAndTexts) {
  Fixture f({0.25, 0.5});
  LorvaneTemplate t;
  t.append(RX(0, f.leaf(0)));          // A
  t.append(CRY(0, 1, f.leaf(1) * 2));  // B
  t.append(H(1));                      // C
  QCircuit c;
  c.append_gate(Z(3));
  // The reset form discards the Z already in the circuit, leaving three gates. With true, the
  // order is reversed and each gate daggered, so A B C comes out as C, B, A.
  t.to_qcircuit_by_reset(c, true);
  std::vector<QGate> gates = c.gate_operations(false);
  ASSERT_EQ(gates.size(), 3u);
  EXPECT_EQ(gates[0], H(1).dagger());
  EXPECT_EQ(gates[1], CRY(0, 1, 1.0).dagger());
  EXPECT_EQ(gates[2], RX(0, 0.25).dagger());
  // The append form keeps the three gates and adds three more from index 3. Their forward order
  // shows that the earlier dagger flag did not alter the template.
  t.to_qcircuit_by_append(c, false);
  gates = c.gate_operations(false);
  ASSERT_EQ(gates.size(), 6u);
  EXPECT_EQ(gates[3], RX(0, 0.25));
  EXPECT_EQ(gates[4], CRY(0, 1, 1.0));
  EXPECT_EQ(gates[5], H(1));

  EXPECT_EQ(t.to_string(),
            "RX q[0],(Param([0]))\nCONTROL q[0]\nRY q[1],(2*Param([1]))\nENDCONTROL\nH q[1]\n");
  EXPECT_EQ(LorvaneTemplate().to_string(), "");

  // Unlike the flag above, this changes the template itself: H moves from last to first and RX to
  // index 2. A second call restores both order and gates.
  t.dagger_in_place();
  EXPECT_EQ(t.vqgates()[0].to_string(8), "DAGGER\nH q[1]\nENDDAGGER\n");
  EXPECT_EQ(t.vqgates()[2].gate_type(), GateType::RX);
  t.dagger_in_place();
  EXPECT_EQ(t.vqgates()[0].to_string(8), "RX q[0],(Param([0]))\n");
}

TEST(LorvaneTemplate, CopyOntoAnotherParameter) {
  Fixture f({0.25, 0.5});
  auto other = std::make_shared<Parameter>();
  other->set_dims_info({3});
  const std::vector<double> vals{1, 2, 3};
  other->bind_data(vals.data());
  LorvaneTemplate t;
  t.append(H(0));
  t.append(RZ(0, f.leaf(0) + f.leaf(1)));
  // The map goes from old position to new: element 0 becomes 2 and element 1 becomes 0, so the
  // angle reads 3 + 1 = 4.0.
  LorvaneTemplate copy = t.another_object(other, {{0, 2}, {1, 0}});
  EXPECT_EQ(copy.parameter(), other);
  QCircuit c;
  copy.to_qcircuit_by_reset(c, false);
  EXPECT_EQ(c.gate_operations(false)[1], RZ(0, 4.0));
  // Each position used by a leaf needs an entry; position 1 has none here.
  EXPECT_THROW(t.another_object(other, {{0, 2}}), std::out_of_range);
  LorvaneTemplate fixed_only;
  fixed_only.append(H(0));
  // With no leaves nothing is looked up, so the empty map is accepted and the copy does not take
  // on the new Parameter.
  EXPECT_EQ(fixed_only.another_object(other, {}).parameter(), nullptr);
}

// -------------------------------------------------------------- generators

TEST(ParamGenerator, GroupsRulesByCircuitAndLayer) {
  // Reduces the nesting to counts: the outer list is circuits, the inner one layers, each number
  // the rules in that layer.
  auto shape = [](const ParamGenerator& g) {
    std::vector<std::vector<size_t>> s;
    for (const auto& circuit : g.generators()) {
      s.emplace_back();
      for (const auto& layer : circuit) s.back().push_back(layer.size());
    }
    return s;
  };
  ParamGenerator g;
  g.add_LayerCircuitParamGenerator();
  EXPECT_EQ(shape(g), (std::vector<std::vector<size_t>>{{0}}));
  ParamGenerator h;
  h.add_ParamGenerateRule([](double x) { return 2 * x; });
  // An empty rule is stored and keeps its place, so the first layer counts two. Test a rule before
  // calling it, since calling an empty std::function throws.
  h.add_ParamGenerateRule({});
  h.add_LayerCircuitParamGenerator();
  h.add_ParamGenerateRule([](double x) { return x + 1; });
  h.add_CircuitParamGenerator();
  h.add_ParamGenerateRule([](double x) { return -x; });
  // Rules join the newest layer of the newest circuit, and the first rule opens both itself. Two
  // rules, a new layer with one, then a new circuit with one give {2, 1} and {1}.
  EXPECT_EQ(shape(h), (std::vector<std::vector<size_t>>{{2, 1}, {1}}));
  EXPECT_EQ(h.generators()[0][0][0](3), 6.0);
  EXPECT_FALSE(h.generators()[0][0][1]);
}

}  // namespace
