// Parameters: shapes, strides and their overflow guard, flat positions, labels,
// binding (owned values), gradients.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "variational/Parameter.h"
#include "variational_support.h"

using namespace Tarvex3;
using namespace variational_support;

namespace {
using Idx = std::vector<size_t>;

// A row of the table; strides and total go unread when accepted is false.
struct ShapeCase {
  std::vector<size_t> sizes;
  bool accepted;
  std::vector<size_t> strides;  // when accepted
  size_t total;
};

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// The shape starts as {2, 5}, so a refused change can be told from one that was applied in part.
TEST_P(ShapeTest, StridesTotalsAndRefusals) {
  const ShapeCase& c = GetParam();
  NdArrayBase shape;
  shape.set_dim_size_s({2, 5});
  if (c.accepted) {
    shape.set_dim_size_s(c.sizes);
    EXPECT_EQ(shape.dim_size_s(), c.sizes);
    EXPECT_EQ(shape.strides(), c.strides);
    EXPECT_EQ(shape.total(), c.total);
    return;
  }
  try {
    shape.set_dim_size_s(c.sizes);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NdArrayBase : failed to set dim_size_s\n");
  }
  // The old shape survives a refusal.
  EXPECT_EQ(shape.dim_size_s(), (std::vector<size_t>{2, 5}));
  EXPECT_EQ(shape.strides(), (std::vector<size_t>{5, 1}));
  EXPECT_EQ(shape.total(), 10u);
}

// Needs a 64-bit size_t; with 32 bits the shift itself would be undefined.
const size_t k32 = size_t(1) << 32;
// A zero size is accepted in the last place but not before it. Near the limit, 2^32 * (2^32 - 2)
// is accepted while 2^32 * (2^32 - 1) is refused, although that product still fits in 64 bits: the
// guard is stricter than plain overflow.
INSTANTIATE_TEST_SUITE_P(
    Table, ShapeTest,
    ::testing::Values(ShapeCase{{2, 3, 4}, true, {12, 4, 1}, 24}, ShapeCase{{3, 0}, true, {0, 1}, 0},
                      ShapeCase{{7}, true, {1}, 7}, ShapeCase{{0}, true, {1}, 0},
                      ShapeCase{{0, 3}, false, {}, 0}, ShapeCase{{k32, k32}, false, {}, 0},
                      ShapeCase{{k32, k32 - 2}, true, {k32 - 2, 1}, k32 * (k32 - 2)}, ShapeCase{{k32, k32 - 1}, false, {}, 0},
                      ShapeCase{{SIZE_MAX, 2}, false, {}, 0}));

// An empty list is ignored both on a new shape, where the total stays 0, and on a shape already
// set, where it stays 4.
TEST(NdArrayBase, EmptyListChangesNothing) {
  NdArrayBase shape;
  shape.set_dim_size_s({});
  EXPECT_EQ(shape.total(), 0u);
  shape.set_dim_size_s({4});
  shape.set_dim_size_s({});
  EXPECT_EQ(shape.total(), 4u);
}

std::shared_ptr<Parameter> shaped(std::vector<size_t> sizes) {
  auto p = std::make_shared<Parameter>();
  p->set_dims_info(sizes);
  return p;
}

TEST(Parameter, PositionsAndMultiIndices) {
  auto p = shaped({2, 3, 4});
  // The strides are 12, 4 and 1, so {1, 2, 3} maps to 12 + 8 + 3 = 23, the last of 24 elements.
  // Nd_idx reports a position past the end with an empty list, whereas pos_at throws.
  EXPECT_EQ(p->pos_at(Idx{1, 2, 3}), 23u);
  EXPECT_EQ(p->Nd_idx(23), (std::vector<size_t>{1, 2, 3}));
  EXPECT_TRUE(p->Nd_idx(24).empty());
  EXPECT_EQ(p->pos_at(Idx{}), 0u);
  EXPECT_EQ(p->pos_at(Idx{1}), 12u);  // a prefix
  EXPECT_THROW(p->pos_at(Idx{1, 2, 4}), IndexOutOfBoundsException);
  EXPECT_THROW(p->pos_at(Idx{0, 0, 0, 0}), std::out_of_range);
  EXPECT_THROW(p->pos_at(Idx{SIZE_MAX / 4, 0, 0}), IndexOutOfBoundsException);  // no wrap-around
  auto q = shaped({2, 3});
  // Index 4 exceeds the second size of 3, yet 0*3 + 4 = 4 is below the total of 6. It names the
  // same element as {1, 1}.
  EXPECT_EQ(q->pos_at(Idx{0, 4}), 4u);  // only the flat position is bounded
  EXPECT_EQ((*q)(Idx{1, 1}), 4u);
}

// Walks through the states in order: unshaped and unbound reads 0, binding before shaping is
// refused, and a null pointer is refused once a shape exists.
TEST(Parameter, NewParameterReadsZeroAndRefusesBinding) {
  Parameter p;
  EXPECT_EQ(p.size(), 0u);
  EXPECT_EQ(p.dims_total(), 0u);
  EXPECT_EQ(p.val_at(0), 0.0);
  double v = 1;
  try {
    p.bind_data(&v);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NdArray: Before bind data,should set dims first");
  }
  p.set_dims_info({1});
  try {
    p.bind_data(nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NdArray: No data to bind");
  }
  // The bound flag is set before the failing bind, and no data was ever stored.
  try {
    p.val_at(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NdArray: No data is bound");
  }
}

// The buffer is on the heap and freed before the reads, so a parameter that kept the pointer would
// be reading freed memory here.
TEST(Parameter, BindingOwnsTheValues) {
  auto p = shaped({2});
  {
    auto buffer = std::make_unique<std::vector<double>>(std::vector<double>{0.25, -1.5});
    p->bind_data(buffer->data());
  }  // the caller's buffer is gone; the values are not
  EXPECT_EQ(p->val_at(0), 0.25);
  EXPECT_EQ(p->val_at(1), -1.5);
  EXPECT_THROW(p->val_at(2), std::out_of_range);
  // Reshaping with sizes alone keeps the values readable; growing reads zeros.
  p->set_dims_info({3});
  // The third element was not part of the bound data; the reshape from two to three elements
  // filled it with 0.
  EXPECT_EQ(p->val_at(1), -1.5);
  EXPECT_EQ(p->val_at(2), 0.0);
  // Reshaping with labels unbinds.
  p->set_dims_info({2}, {"a"});
  EXPECT_EQ(p->val_at(0), 0.0);
  // A reshape to fewer elements turns a stale position into an error, not a stray read.
  const double vals[2] = {1, 2};
  p->bind_data(vals);
  p->set_dims_info({1});
  // Position 1 was valid under the former shape {2} and is past the end under {1}, both for
  // reading values and for collecting gradients.
  EXPECT_THROW(p->val_at(1), std::out_of_range);
  EXPECT_THROW(p->collect_gradient(1, 1.0), std::out_of_range);
}

TEST(Parameter, GradientsAndExpectation) {
  auto p = shaped({2, 3});
  const std::vector<double> vals(6, 1.0);
  // Both amounts are collected before binding to show that bind_data wipes them.
  p->collect_gradient(5, 3.0);
  p->collect_expectation_val(2.0);
  p->bind_data(vals.data());
  EXPECT_EQ(p->gradients(), std::vector<double>(6, 0.0));
  EXPECT_EQ(p->expectation_val(), 0.0);
  // Two quarters add up to exactly 0.5, so this shows accumulation and rules out overwriting. Six
  // elements make position 6 the first one refused.
  p->collect_gradient(5, 0.25);
  p->collect_gradient(5, 0.25);
  EXPECT_EQ(p->gradient_at(5), 0.5);
  p->set_gradient_zero(5);
  EXPECT_EQ(p->gradient_at(5), 0.0);
  EXPECT_THROW(p->gradient_at(6), std::out_of_range);
}

TEST(Parameter, DimensionAndElementLabels) {
  Parameter p;
  // Labels given with the sizes must match them in number and differ from one another.
  EXPECT_EQ(message_of([&] { p.set_dims_info({2, 2}, {"x"}); }),
            "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
  EXPECT_EQ(message_of([&] { p.set_dims_info({2, 2}, {"x", "x"}); }),
            "Parameter: Error, set_dims_info, can't use same labels");
  p.set_dims_info({2, 3}, {"rows", "cols"});
  EXPECT_EQ(p.dim_size_of("cols"), 3u);
  EXPECT_EQ(p.dim_size_of(size_t{0}), 2u);
  EXPECT_EQ(p.label_of_dim(1), "cols");
  EXPECT_EQ(message_of([&] { p.dim_size_of("depth"); }), "Parameter: no dim_label(depth)");
  EXPECT_EQ(message_of([&] { p.dim_size_of(size_t{2}); }), "Parameter: Error dim out range");
  EXPECT_EQ(message_of([&] { p.label_of_dim(2); }), "Parameter: Error dim out range");
  // An empty size list keeps the shape but empties the dimension labels.
  p.set_dims_info({});
  EXPECT_EQ(p.size(), 6u);
  EXPECT_EQ(message_of([&] { p.label_of_dim(0); }), "Parameter: Error dim out range");

  // Passing a label to pos_at also attaches it. Element {0, 1} is position 1; {1, 1} is position
  // 4, so the same label is refused there.
  EXPECT_EQ(p.pos_at(Idx{0, 1}, "theta"), 1u);
  EXPECT_EQ(message_of([&] { p.pos_at(Idx{1, 1}, "theta"); }),
            "Can't set same label to different data element of the parameter");
  EXPECT_EQ(p.pos_at(std::string("theta")), 1u);
  EXPECT_EQ(p.label_of_element_at(1), "theta");
  EXPECT_EQ(p.label_of_element_at(0), "");
  EXPECT_EQ(message_of([&] { p.pos_at(std::string("phi")); }), "Parameter: Error, pos_at, no element with label(phi)");
  // The prefix {2} means 2*3 = 6, one past the last position, so labelling obeys the same bound as
  // pos_at.
  EXPECT_THROW(p.set_label_of_element(Idx{2}, "far"), IndexOutOfBoundsException);
}

}  // namespace
