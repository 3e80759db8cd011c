// Parameter expressions: values and chain-rule gradients against finite differences,
// texts, the scalar threshold, parameter checks, copies onto another parameter, and
// deep or heavily shared trees.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "variational/ParamExpression.h"
#include "variational_support.h"

using namespace Tarvex3;
using namespace variational_support;
using namespace Tarvex3::VQCParamSystem;

namespace {

// With x = 2 and y = 3 the product is 6, and a seed of 1 yields dxy/dx = y = 3 and dxy/dy = x = 2,
// so the gradient list is the two values swapped.
TEST(ParamExpression, ProductValueAndGradient) {
  Fixture f({2, 3});
  ParamExpression x = f.leaf(0), y = f.leaf(1);
  ParamExpression xy = x * y;
  xy.calculate_expression_val();
  EXPECT_EQ(xy.get_expression_val(), 6.0);
  f.rebind();
  xy.calculate_gradient_val(1);
  EXPECT_EQ(f.p->gradients(), (std::vector<double>{3, 2}));
}

// Gradients accumulate into the parameter, so both spellings of 2x give 2. They differ in nodes: x
// + x holds one leaf twice, while two calls of leaf(0) make two variables on the same element.
TEST(ParamExpression, SharedLeavesAndVariableSets) {
  Fixture f({2, 3});
  ParamExpression x = f.leaf(0);
  ParamExpression twice = x + x;
  twice.calculate_gradient_val(1);
  EXPECT_EQ(f.p->gradient_at(0), 2.0);
  EXPECT_EQ(twice.variables().size(), 1u);
  // Without rebinding, the 2 already collected would stay and the next check would read 4.
  f.rebind();
  ParamExpression separate = f.leaf(0) + f.leaf(0);
  separate.calculate_gradient_val(1);
  EXPECT_EQ(f.p->gradient_at(0), 2.0);
  EXPECT_EQ(separate.variables().size(), 2u);
}

TEST(ParamExpression, Texts) {
  Fixture f({1, 2, 3});
  ParamExpression x = f.leaf(0), y = f.leaf(1);
  // Sums are bracketed and products are not; a scalar factor moves to the front, and numbers show
  // six significant digits. A factor of 1e-16 turns the whole product into the constant 0.
  const std::vector<std::pair<ParamExpression, std::string>> cases = {
      {x + y, "(Param([0])+Param([1]))"},
      {(x + y) * x, "(Param([0])+Param([1]))*Param([0])"},
      {x * 2, "2*Param([0])"},
      {x + 0.5, "(Param([0])+0.5)"},
      {x * 3.14159265, "3.14159*Param([0])"},
      {x * 1e-15, "1e-15*Param([0])"},
      {x * 1e-16, "0"},
      {ParamExpression(1.0) + ParamExpression(2.0), "(1+2)"},
      {ParamExpression(1e-07), "1e-07"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);

  // For shape {2, 3}, element {1, 2} is flat position 1*3 + 2 = 5 and prints its label; the
  // unlabelled position 2 prints its multi-index [0,2].
  auto p2 = std::make_shared<Parameter>();
  p2->set_dims_info({2, 3});
  p2->pos_at({1, 2}, "theta");
  EXPECT_EQ(ParamExpression(ParamPlaceholder{p2, 5}).to_string(), "theta");
  EXPECT_EQ(ParamExpression(ParamPlaceholder{p2, 2}).to_string(), "Param([0,2])");
}

// The two factors bracket the threshold: scaling by 1e-16 collapses to a constant, while 1e-15
// still keeps the variable.
TEST(ParamExpression, ConstantFlagsAndScalarThreshold) {
  Fixture f({4});
  ParamExpression x = f.leaf(0);
  EXPECT_TRUE((x * 1e-16).is_constant());
  EXPECT_FALSE((x * 1e-15).is_constant());
  EXPECT_FALSE((x + 0.5).is_constant());
  ParamExpression sum = ParamExpression(1.0) + ParamExpression(2.0);
  EXPECT_TRUE(sum.is_constant());
  sum.calculate_expression_val();
  EXPECT_EQ(sum.get_expression_val(), 3.0);
  // Unbound: leaves read 0.
  auto unbound = std::make_shared<Parameter>();
  unbound->set_dims_info({1});
  ParamExpression e = ParamExpression(ParamPlaceholder{unbound, 0}) + 0.5;
  e.calculate_expression_val();
  EXPECT_EQ(e.get_expression_val(), 0.5);
}

TEST(ParamExpression, ParameterChecksAndEmptyHandles) {
  Fixture a({1}), b({1});
  EXPECT_EQ(message_of([&] { a.leaf(0) + b.leaf(0); }),
            "AddParamExpression : left operand and right operand should have same parameter.");
  EXPECT_EQ(message_of([&] { a.leaf(0) * b.leaf(0); }),
            "MulParamExpression : left operand and right operand should have same parameter.");
  // A leaf without a parameter can be built; it fails when something uses it. Combining it with a
  // leaf of a real parameter fails at once, on either side of the operator.
  ParamExpression orphan(ParamPlaceholder{nullptr, 0});
  EXPECT_EQ(message_of([&] { a.leaf(0) + orphan; }), "AddParamExpression: collect_variables failed");
  EXPECT_EQ(message_of([&] { orphan * a.leaf(0); }), "MulParamExpression: collect_variables failed");
  EXPECT_EQ(message_of([&] { orphan.calculate_expression_val(); }),
            "VQCParamSystem::Variable::get_val : parameter should be set.");
  // Adding a plain number does not look at the parameter, so the sum is built and the error comes
  // from the gradient walk.
  EXPECT_EQ(message_of([&] { (orphan + 1.0).calculate_gradient_val(1); }),
            "VQCParamSystem::Variable::accumulate_gradient : parameter should be set.");
  EXPECT_EQ(message_of([&] { orphan.to_string(); }), "VQCParamSystem::Variable::get_name : parameter should be set.");
  Variable v;
  EXPECT_EQ(message_of([&] { v.set_zero_gradient(); }),
            "VQCParamSystem::Variable::set_zero_gradient : parameter should be set.");
  EXPECT_EQ(message_of([&] { v.get_gradient(); }), "VQCParamSystem::Variable::get_gradient : parameter should be set.");

  ParamExpression empty;
  const std::vector<std::function<void()>> uses = {
      [&] { empty.calculate_expression_val(); }, [&] { empty.get_expression_val(); },
      [&] { empty.calculate_gradient_val(1); },  [&] { empty.to_string(); },
      [&] { empty + 1.0; },                      [&] { a.leaf(0) * empty; },
      [&] { empty.is_constant(); },              [&] { empty.variables(); },
  };
  for (const auto& use : uses) EXPECT_EQ(message_of(use), "ParamExpression : the expression is empty");
  // The position starts at 7 so that the 0 checked below must have been written by the successful
  // is_variable call.
  ParamPlaceholder out{nullptr, 7};
  EXPECT_FALSE(empty.is_variable(out));
  EXPECT_TRUE(a.leaf(0).is_variable(out));
  EXPECT_EQ(out.parameter, a.p);
  EXPECT_EQ(out.pos, 0u);
}

TEST(ParamExpression, CopyOntoAnotherParameter) {
  Fixture f({2, 3});
  auto other = std::make_shared<Parameter>();
  other->set_dims_info({7});
  other->pos_at({6}, "w");
  // bind_data takes a bare pointer, so the array must hold as many values as the shape {7} asks
  // for.
  const std::vector<double> vals{0, 0, 0, 0, 0, 5, 7};
  other->bind_data(vals.data());
  ParamExpression e = (f.leaf(0) * f.leaf(1)) + 2.0;
  // The map goes from old position to new: element 0 becomes 5 and element 1 becomes 6, labelled
  // w. The copy is then 5*7 + 2 = 37. A position absent from the map throws, as the last check
  // shows.
  ParamExpression c = e.another_object(other, {{0, 5}, {1, 6}});
  EXPECT_EQ(c.parameter(), other);
  EXPECT_EQ(c.to_string(), "(Param([5])*w+2)");
  c.calculate_expression_val();
  EXPECT_EQ(c.get_expression_val(), 37.0);
  EXPECT_THROW(e.another_object(other, {{0, 5}}), std::out_of_range);
}

// Random trees over four elements: value and gradient against central differences.
ParamExpression random_tree(std::mt19937& rng, const Fixture& f, int depth) {
  // At depth 0 the draw is limited to the leaf and constant cases, which ends the recursion.
  std::uniform_int_distribution<int> pick(0, depth > 0 ? 4 : 1);
  std::uniform_real_distribution<double> num(-2, 2);
  switch (pick(rng)) {
    case 0:
      return f.leaf(rng() % 4);
    case 1:
      return ParamExpression(num(rng));
    case 2:
      // C++ does not fix which operand is built first, so the same seed may give different trees
      // on different compilers. The test may therefore not rely on one particular tree.
      return random_tree(rng, f, depth - 1) + random_tree(rng, f, depth - 1);
    case 3:
      return random_tree(rng, f, depth - 1) * random_tree(rng, f, depth - 1);
    default:
      return random_tree(rng, f, depth - 1) * num(rng);
  }
}

TEST(ParamExpression, RandomTreesMatchFiniteDifferences) {
  std::mt19937 rng(7);
  Fixture f({0.3, -0.7, 1.1, 0.5});
  for (int t = 0; t < 40; ++t) {
    ParamExpression e = random_tree(rng, f, 5);
    // Changes the fixture's own values, so the caller must keep a copy of the starting point, as
    // base does below.
    auto value_at = [&](const std::vector<double>& v) {
      f.values = v;
      f.rebind();
      e.calculate_expression_val();
      return e.get_expression_val();
    };
    const std::vector<double> base = f.values;
    const double h = 1e-5;
    std::vector<double> fd(4);
    for (size_t k = 0; k < 4; ++k) {
      std::vector<double> up = base, down = base;
      up[k] += h;
      down[k] -= h;
      fd[k] = (value_at(up) - value_at(down)) / (2 * h);
    }
    // The last difference left the fixture at a shifted point. Going back to base restores the
    // values for the gradient and for the next tree, and rebinding clears the gradients collected
    // for the tree before.
    value_at(base);
    e.calculate_gradient_val(1.0);
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(f.p->gradient_at(k), fd[k], 1e-6 * (1 + std::abs(fd[k]))) << t;
  }
}

// Even steps add a product and a sum that change nothing; odd steps add 2.0 through a fresh leaf.
// That makes 100000 additions, so the value is 200000.5 and there are 100001 variables. A
// recursive walk would need a stack frame per level.
TEST(ParamExpression, DeepChainsWalkWithoutRecursion) {
  Fixture f({0.5, 2.0});
  const int n = 200000;
  ParamExpression e = f.leaf(0);
  for (int i = 0; i < n; ++i) e = (i % 2) ? e + f.leaf(1) : e * 1.0 + 0.0;
  e.calculate_expression_val();
  EXPECT_DOUBLE_EQ(e.get_expression_val(), 0.5 + 2.0 * (n / 2));
  e.calculate_gradient_val(1);
  EXPECT_DOUBLE_EQ(f.p->gradient_at(0), 1.0);
  EXPECT_DOUBLE_EQ(f.p->gradient_at(1), n / 2);
  EXPECT_EQ(e.variables().size(), size_t(n / 2 + 1));
  EXPECT_GT(e.to_string().size(), size_t(n));
  // Swapping the two positions starts from 2.0 and adds 0.5 100000 times, giving 50002.
  ParamExpression copy = e.another_object(f.p, {{0, 1}, {1, 0}});
  copy.calculate_expression_val();
  EXPECT_DOUBLE_EQ(copy.get_expression_val(), 2.0 + 0.5 * (n / 2));
}  // both chains are destroyed here

// The gradient of a shared node must be summed before it is passed down, or the walk would follow
// 2^60 paths. Powers of two keep the value and gradient exact, hence the strict comparisons.
TEST(ParamExpression, SharedSubtreesAreVisitedOnce) {
  Fixture f({1.5});
  ParamExpression e = f.leaf(0);
  for (int i = 0; i < 60; ++i) e = e + e;  // 2^60 leaf occurrences, 61 nodes
  e.calculate_expression_val();
  EXPECT_EQ(e.get_expression_val(), std::ldexp(1.5, 60));
  e.calculate_gradient_val(1);
  EXPECT_EQ(f.p->gradient_at(0), std::ldexp(1.0, 60));
  EXPECT_EQ(e.variables().size(), 1u);
  // The text has to spell out each occurrence of the leaf, so sharing cannot shorten it and the
  // call refuses. The copy below must keep the sharing to finish.
  EXPECT_THROW(e.to_string(), std::length_error);
  ParamExpression copy = e.another_object(f.p, {{0, 0}});
  copy.calculate_expression_val();
  EXPECT_EQ(copy.get_expression_val(), std::ldexp(1.5, 60));
}

}  // namespace
