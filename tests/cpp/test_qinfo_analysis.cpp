// Distances and divergences of distributions, finite differences.
#include <gtest/gtest.h>

#include "qinfo_test_util.h"

#include <cmath>
#include <map>
#include <random>

#include "information/Analysis.h"

using namespace Tarvex3::QuantumInformation;
using qinfo_test::message_of;

namespace {
using IntDist = std::unordered_map<long long, double>;

// These texts are compared for equality, so whitespace counts. The opening differs between them:
// this one and the third begin with a newline and put a tab after the colon, the second has no
// leading newline, and the fourth has one but breaks the line after the colon.
const std::string kH1 =
    "\nError: \t<Code Pos> Analysis hellinger_distance\n\t<Requestment>Probability vals should be no negative.\n\t<Problem> "
    "Here be negative numbers in the first input probability distribution.\n";
const std::string kH2 =
    "Error:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum should be 1\n\t<Problem> Here, "
    "the probability values'sum of p is not 1 using +- 1e-6 as tolerance \n";
const std::string kH3 =
    "\nError: \t<Code Pos> Analysis hellinger_distance\n\t<Requestment>Probability vals should be no negative.\n\t<Problem> "
    "Here be negative numbers in the second input probability distribution.\n";
const std::string kH4 =
    "\nError:\n\t<Code Pos> Analysis hellinger_distance\n\t<Request> Probability values'sum should be 1\n\t<Problem> Here, "
    "the probability values'sum of q is not 1 using +- 1e-6 as tolerance \n";
// Every divergence message checked here starts with this text; the tests append the request and
// problem lines.
const std::string kKLHead = "Error:\n\t<Code Pos> Analysis KL_divergence\n";
}  // namespace

TEST(QIHellinger, ValuesAndFidelity) {
  const IntDist half{{0, 0.5}, {1, 0.5}};
  EXPECT_EQ(hellinger_distance<long long>(half, half), 0.0);
  EXPECT_EQ(hellinger_fidelity<long long>(half, half), 1.0);
  // Distributions with no outcome in common lie at the far end of the scale: distance 1 and
  // fidelity 0.
  EXPECT_DOUBLE_EQ(hellinger_distance<std::string>({{"0", 1.0}}, {{"1", 1.0}}), 1.0);
  EXPECT_DOUBLE_EQ(hellinger_fidelity<std::string>({{"0", 1.0}}, {{"1", 1.0}}), 0.0);
  // Outcome 0 contributes (sqrt(0.5) - 1)^2, about 0.0858, and outcome 1, absent from the second
  // distribution, contributes its full 0.5. The root of 0.5858 divided by sqrt(2) is 0.5412, which
  // the literal below confirms independently.
  const double expected = std::sqrt(std::pow(std::sqrt(0.5) - 1, 2) + 0.5) / std::sqrt(2.0);
  EXPECT_NEAR(hellinger_distance<long long>(half, {{0, 1.0}}), expected, 1e-15);
  EXPECT_NEAR(expected, 0.5412, 1e-4);
  // Within 1e-6 of 1: accepted and normalised.
  EXPECT_NEAR(hellinger_distance<int>({{0, 1 + 5e-7}}, {{0, 1.0}}), 0.0, 1e-12);
}

// Entries in a map's order give the map's result bit for bit; random partly overlapping
// supports (sizes where the lookup table grows) agree with a sorted-map reference; a key
// given twice counts once, with its first value.
TEST(QIHellinger, EntriesMatchTheMaps) {
  // A fixed seed makes each run use the same keys and values.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> uniform(0.1, 1.0);
  for (size_t size : {1u, 7u, 1000u}) {
    std::unordered_map<std::string, double> p, q;
    for (size_t k = 0; k < size; ++k) {
      // Keys are drawn from twice as many names as there are draws, so p and q overlap only in
      // part. Repeated names overwrite each other, and a map may end up with fewer than size
      // entries.
      p["k" + std::to_string(rng() % (2 * size))] = uniform(rng);
      q["k" + std::to_string(rng() % (2 * size))] = uniform(rng);
    }
    // Both maps are scaled to sum 1, since a sum off by more than 1e-6 would be refused. Values
    // start at 0.1, so the divisor cannot be zero.
    for (auto* m : {&p, &q}) {
      double sum = 0;
      for (const auto& e : *m) sum += e.second;
      for (auto& e : *m) e.second /= sum;
    }
    // The string_view keys point into the strings held by p and q, so both maps must outlive these
    // lists and keep their elements.
    DistributionEntries<std::string_view> ep, eq;
    for (const auto& [k, v] : p) ep.emplace_back(k, v);
    for (const auto& [k, v] : q) eq.emplace_back(k, v);
    const double got = hellinger_distance_of(ep, eq);
    // Exact equality is possible because the entries were copied in each map's own iteration
    // order, so the terms are added in the same sequence.
    EXPECT_EQ(got, hellinger_distance<std::string>(p, q)) << size;
    // A key found in one map only keeps 0 for the other side, so its term is the full probability.
    // This is the plain formula, summed in sorted order, hence a tolerance rather than equality.
    std::map<std::string, std::pair<double, double>> both;
    for (const auto& [k, v] : p) both[k].first = v;
    for (const auto& [k, v] : q) both[k].second = v;
    double acc = 0;
    for (const auto& [k, pq] : both) acc += std::pow(std::sqrt(pq.first) - std::sqrt(pq.second), 2);
    EXPECT_NEAR(got, std::sqrt(acc / 2), 1e-12) << size;
  }
  // The repeated 0 with 0.9 has to be ignored before the sum is checked; counted, it would bring
  // the total to 1.9 and cause a refusal.
  const DistributionEntries<long long> twice{{0, 0.5}, {1, 0.5}, {0, 0.9}}, once{{0, 0.5}, {1, 0.5}};
  const DistributionEntries<long long> other{{1, 1.0}, {1, 0.2}}, other_once{{1, 1.0}};
  EXPECT_EQ(hellinger_distance_of(twice, other), hellinger_distance_of(once, other_once));
  EXPECT_EQ(hellinger_fidelity_of(twice, other), hellinger_fidelity<long long>({{0, 0.5}, {1, 0.5}}, {{1, 1.0}}));
}

TEST(QIHellinger, ErrorsInOrder) {
  struct Case {
    IntDist p, q;
    std::string message;
  };
  // p is examined before q, and a negative value is reported ahead of a wrong sum: the p with -0.5
  // and 0.1 sums to -0.4 and meets an empty q, yet only the negative value is named. An empty
  // distribution sums to 0 and so fails the sum check.
  const Case cases[] = {
      {{{0, 1 + 2e-6}}, {{0, 1}}, kH2}, {{{0, 1}}, {{0, 1 + 2e-6}}, kH4}, {{}, {{0, 1}}, kH2},
      {{{0, 1}}, {}, kH4},              {{{0, -0.5}, {1, 0.1}}, {}, kH1}, {{{0, 1}}, {{0, -1}, {1, 2}}, kH3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { hellinger_distance<long long>(c.p, c.q); }), c.message);
    // The fidelity reports the same texts, which name hellinger_distance as the position.
    EXPECT_EQ(message_of([&] { hellinger_fidelity<long long>(c.p, c.q); }), c.message);
  }
}

TEST(QIKLDivergence, Lists) {
  // Each term is p * ln(p / q): 0.5 * ln 2 is 0.3466 and 0.5 * ln(2 / 3) is -0.2027, together
  // 0.1438.
  EXPECT_NEAR(KL_divergence({0.5, 0.5}, {0.25, 0.75}), 0.5 * std::log(2.0) + 0.5 * std::log(2.0 / 3), 1e-15);
  EXPECT_NEAR(KL_divergence({0.5, 0.5}, {0.25, 0.75}), 0.1438, 1e-4);
  EXPECT_EQ(KL_divergence({0.2, 0.8}, {0.2, 0.8}), 0.0);
  // A pair of zeros adds nothing, instead of the NaN that 0 * ln(0 / 0) would give.
  EXPECT_EQ(KL_divergence({0.5, 0.5, 0}, {0.5, 0.5, 0}), 0.0);
  // Over p's support; q's values past p's end are outcomes that p gives 0.
  EXPECT_NEAR(KL_divergence({0.5, 0.5}, {0.25, 0.25, 0.5}), std::log(2.0), 1e-15);
  EXPECT_NEAR(KL_divergence({1, 0}, {0.5, 0.5}), std::log(2.0), 1e-15);
  const double inf = HUGE_VAL;
  // An outcome that p allows and q rules out makes the divergence infinite. The next case shows
  // that this holds even for a probability of 5e-7, which is below the sum tolerance.
  EXPECT_EQ(KL_divergence({0.5, 0.5}, {1, 0}), inf);
  EXPECT_EQ(KL_divergence({1 - 5e-7, 5e-7}, {1, 0}), inf);
}

TEST(QIKLDivergence, ListErrors) {
  const std::string sum_tail = " is not 1 using +- 1e-6 as tolerance \n";
  struct Case {
    std::vector<double> p, q;
    std::string tail;
  };
  // Positions in the messages count from 0, so the 2th value is the third. The whole of q is
  // checked, also past p's end, as the third and fourth cases show. In the fifth, q sums to 0.5
  // but the negative value is reported first, and in the last both lists are bad and p is named.
  const Case cases[] = {
      {{0.5, 0.5}, {0.5, 0.4}, "the probability values'sum of q" + sum_tail},
      {{0.5, 0.4}, {0.5, 0.5}, "the probability values'sum of p" + sum_tail},
      {{0.5, 0.5}, {0.5, 0.5, 0.5}, "the probability values'sum of q" + sum_tail},
      {{1.0}, {1.0, 0.5, -0.5}, "the 2th probability value of q is negative\n"},
      {{0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, -0.25}, "the 3th probability value of q is negative\n"},
      {{0.5, -0.5}, {0.5, -0.5}, "the 1th probability value of p is negative\n"},
  };
  for (const Case& c : cases) {
    const std::string msg = message_of([&] { KL_divergence(c.p, c.q); });
    // rfind with start 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(msg.rfind(kKLHead, 0), 0u) << msg;
    EXPECT_NE(msg.find("\t<Problem> Here, " + c.tail), std::string::npos) << msg;
  }
  EXPECT_EQ(message_of([] { KL_divergence({0.5, -0.5}, {0.5, 0.5}) ; }),
            kKLHead + "\t<Request> Probability values should not be negative\n\t<Problem> Here, the 1th probability value "
                      "of p is negative\n");
  // q shorter than p is refused rather than read past its end.
  EXPECT_THROW(KL_divergence({0.5, 0.5}, {1.0}), std::invalid_argument);
}

TEST(QIDistances, NonFiniteValuesAreRefusedBeforeAnyOtherCheck) {
  // NaN passes every comparison and would drop out of the sums unseen (or come out as the
  // distance); an infinity is a bad number before it is a bad sum or a negative value.
  const double inf = HUGE_VAL, nan = std::nan("");
  for (const double bad : {nan, inf, -inf}) {
    EXPECT_THROW(KL_divergence({bad, 1.0}, {0.5, 0.5}), std::invalid_argument) << bad;
    EXPECT_THROW(KL_divergence({1.0, 0.0}, {1.0, bad}), std::invalid_argument) << bad;  // where p is 0 too
    EXPECT_THROW(hellinger_distance<long long>({{0, 1.0}, {1, bad}}, {{0, 1.0}}), std::invalid_argument) << bad;
    EXPECT_THROW(hellinger_fidelity<std::string>({{"0", 1.0}}, {{"0", bad}}), std::invalid_argument) << bad;
  }
  EXPECT_THROW(KL_divergence({1.0}, {1.0, nan}), std::invalid_argument);  // also past p's end
}

TEST(QIKLDivergence, ContinuousCountsAndRefusals) {
  int p_calls = 0, q_calls = 0;
  double last = -1;
  // Counting the calls and keeping the last x lets the test pin where the densities are sampled,
  // and not just the result.
  auto p = [&](double x) { ++p_calls; last = x; return 1.0; };
  auto q = [&](double) { ++q_calls; return 1.0; };
  EXPECT_EQ(KL_divergence(p, q, 0.0, 1.0, 1e-4), 0.0);
  // Exact steps of 1e-4 would place 10000 points below 1. The expected 10001st lies a hair under
  // 1, where repeated addition of the step ends through rounding. Computing the points as index
  // times step would put that one at exactly 1, and the checks on last would fail.
  EXPECT_EQ(p_calls, 10001);
  EXPECT_EQ(q_calls, 10001);
  EXPECT_LT(last, 1.0);
  EXPECT_GT(last, 1.0 - 1e-6);

  // A reversed or empty range gives 0 without sampling, and this is decided before the step is
  // looked at: with equal limits even a step of -1 is accepted.
  p_calls = q_calls = 0;
  EXPECT_EQ(KL_divergence(p, q, 1.0, 0.0, 1e-4), 0.0);
  EXPECT_EQ(KL_divergence(p, q, 1.0, 1.0, -1.0), 0.0);
  const double inf = HUGE_VAL, nan = std::nan("");
  // In the row starting at 1e6 the step is too small to move x: neighbouring doubles there are
  // about 1.2e-10 apart, so adding 1e-12 changes nothing and a stepping loop would not end.
  const double bad[][3] = {{0, 1, 0}, {0, 1, -1e-3}, {0, inf, 1e-3}, {-inf, 0, 1e-3}, {1e6, 1e6 + 1, 1e-12}, {0, 1, nan}};
  for (const auto& [a, b, dx] : bad)
    EXPECT_THROW(KL_divergence(p, q, a, b, dx), std::invalid_argument) << a << " " << b << " " << dx;
  // Neither density was called since the reset, so the refusals happen before any sampling.
  EXPECT_EQ(p_calls + q_calls, 0);

  // ∫_0^1 2x ln(2x / 1) dx = ln 2 - 1/2
  EXPECT_NEAR(KL_divergence([](double x) { return 2 * x; }, [](double) { return 1.0; }, 0, 1, 1e-5),
              std::log(2.0) - 0.5, 1e-4);
  // A point where p > 0 and q <= 0 makes it infinite; where p is 0, q may be anything.
  for (const double q_there : {0.0, -1.0})
    EXPECT_EQ(KL_divergence([](double) { return 1.0; }, [&](double x) { return x < 0.5 ? q_there : 2.0; }, 0, 1, 1e-3),
              inf);
  // p is 2 and q is 1 on the first half, which gives 0.5 * 2 * ln 2 = ln 2. The negative q on the
  // second half is not refused, because p is 0 there.
  EXPECT_NEAR(KL_divergence([](double x) { return x < 0.5 ? 2.0 : 0.0; }, [](double x) { return x < 0.5 ? 1.0 : -1.0; },
                            0, 1, 1e-3),
              std::log(2.0), 1e-3);
  EXPECT_EQ(message_of([] { KL_divergence([](double) { return -1.0; }, [](double) { return 1.0; }, 0, 1, 0.1); }),
            kKLHead + "\t<Request> Probability values should not be negative\n\t<Problem> Here, generate a negative "
                      "probability value by probability density function p \n");
  // An empty std::function is not checked for; its own exception reaches the caller.
  EXPECT_THROW(KL_divergence(std::function<double(double)>(), p, 0, 1, 0.5), std::bad_function_call);
}

// A non-finite density value is refused wherever it comes: a NaN would fail every
// comparison of the sum and drop out unseen (also where the other density is 0), an
// infinity would make the result infinite.
struct BadDensity {
  // It also becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  double p_bad, q_bad;  // the value each density gives from x = 0.5 on
  // The middle of the expected message: which density failed and the value it gave.
  const char* problem;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const BadDensity& c, std::ostream* os) { *os << c.name; }

class QIKLDensityNotFinite : public ::testing::TestWithParam<BadDensity> {};

TEST_P(QIKLDensityNotFinite, IsRefused) {
  const BadDensity c = GetParam();
  const auto p = [&](double x) { return x < 0.5 ? 1.0 : c.p_bad; };
  const auto q = [&](double x) { return x < 0.5 ? 1.0 : c.q_bad; };
  try {
    // With step 0.25 the points 0, 0.25 and 0.5 are exact in binary, so the first bad value
    // appears at precisely the 0.5 that the message quotes.
    KL_divergence(p, q, 0, 1, 0.25);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), kKLHead + "\t<Request> Probability values should be finite numbers\n\t<Problem> Here, the "
                                  "probability density function " + c.problem + " at x = 0.5\n");
  }
}

const double kInf = HUGE_VAL, kNaN = std::nan("");
INSTANTIATE_TEST_SUITE_P(
    Cases, QIKLDensityNotFinite,
    ::testing::Values(BadDensity{"p_nan", kNaN, 1.0, "p gives nan"}, BadDensity{"p_inf", kInf, 1.0, "p gives inf"},
                      BadDensity{"p_minus_inf", -kInf, 1.0, "p gives -inf"},  // before the negative-value check
                      BadDensity{"q_nan", 1.0, kNaN, "q gives nan"}, BadDensity{"q_inf", 1.0, kInf, "q gives inf"},
                      BadDensity{"q_minus_inf", 1.0, -kInf, "q gives -inf"},
                      BadDensity{"q_nan_where_p_is_0", 0.0, kNaN, "q gives nan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QIGradient, MatchesNumpyGradient) {
  const Gradient grad;
  const std::vector<double> sq{0, 1, 4, 9, 16};
  // Inner points use the central difference, such as (4 - 0) / 2 = 2. With order 1 the ends use
  // their one neighbour: 1 - 0 = 1 and 16 - 9 = 7.
  EXPECT_EQ(grad(sq, 1.0, 1), (std::vector<double>{1, 2, 4, 6, 7}));
  // Any order other than 1 selects the three-point edge formula, which is exact for squares: the
  // right end is (3 * 16 - 4 * 9 + 4) / 2 = 8.
  for (int order : {0, 2, 7}) EXPECT_EQ(grad(sq, 1.0, order), (std::vector<double>{0, 2, 4, 6, 8}));
  // Points 0, 1 and 3 are unevenly spaced, yet the slopes of x^2 come out as 2x, because the
  // second-order formulas weight each side by its spacing.
  const auto quad = grad({0, 1, 9}, {0, 1, 3}, 2);
  const std::vector<double> slope{0, 2, 6};
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(quad[i], slope[i], 1e-12);
  EXPECT_EQ(grad({2, 5}, 0.5, 1), (std::vector<double>{6, 6}));

  // numpy.gradient(f, xs / h, edge_order=e) for uneven data.
  const std::vector<double> f{1.0, 2.5, -0.5, 4.0, 3.25, 0.75}, xs{0.0, 0.5, 1.5, 1.75, 3.0, 4.5};
  struct Case {
    bool uniform;
    int order;
    std::vector<double> expected;
  };
  // The weighting matters at the second point, with gaps 0.5 and 1: (0.25 * -0.5 - 1 * 1 + 0.75 *
  // 2.5) / 0.75 = 1, where a plain difference over both gaps would give -1. For the uniform step
  // of 0.3 the same point is (-0.5 - 1) / 0.6 = -2.5.
  const Case cases[] = {
      {false, 1, {3.0, 1.0, 13.8, 14.9, -1.0848484848484847, -1.6666666666666667}},
      {false, 2, {5.000000000000001, 1.0, 13.8, 14.9, -1.0848484848484847, -2.248484848484849}},
      {true, 1, {5.0, -2.5, 2.5, 6.25, -5.416666666666667, -8.333333333333334}},
      {true, 2, {12.500000000000002, -2.5, 2.5, 6.25, -5.416666666666667, -11.25}},
  };
  for (const Case& c : cases) {
    const auto g = c.uniform ? grad(f, 0.3, c.order) : grad(f, xs, c.order);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(g[i], c.expected[i], 1e-12) << c.uniform << c.order << i;
  }
  // Coordinates that happen to be even must agree with the constant-step overload, up to rounding
  // in the spacings.
  const std::vector<double> even{0, 0.3, 0.6, 0.9, 1.2, 1.5};
  const auto a = grad(f, even, 2), b = grad(f, 0.3, 2);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
}

TEST(QIGradient, AlongAnAxis) {
  const Gradient grad;
  // 2 x 3 values, row-major: rows are x*[1,2,3], the gradient along axis 1 of row 0.
  const std::vector<double> f{0, 1, 4, 10, 20, 30};
  // The arguments after the values are the shape, the coordinates, the axis and the edge order.
  // Only the first line along the axis is returned: 0, 1, 4 gives 1, (4 - 0) / 2 = 2 and 3.
  const auto g = grad(f, {2, 3}, {0, 1, 2}, 1, 1);
  EXPECT_EQ(g, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(grad(f, {2, 3}, {0, 1}, 0, 1), (std::vector<double>{10, 10}));
  // The shape has axes 0 and 1 only, so axis 2 is refused. The next call fails because axis 1 has
  // 3 values but gets 2 coordinates, and the last because 4 * 2 is 8 while there are 6 values.
  EXPECT_THROW(grad(f, {2, 3}, {0, 1}, 2, 1), std::invalid_argument);
  EXPECT_THROW(grad(f, {2, 3}, {0, 1}, 1, 1), std::invalid_argument);
  EXPECT_NE(message_of([&] { grad(f, {4, 2}, {0, 1}, 0, 1); }).find("src_total must equal dst_total"),
            std::string::npos);
}

TEST(QIGradient, RefusesTooFewValues) {
  const Gradient grad;
  EXPECT_EQ(message_of([&] { grad({1, 2}, {0, 1, 2}, 1); }),
            "Warrning: {Position:QuantumInformation > Analysis > Gradient > operator()}, {Problem: The input parameters "
            "are incorrect. > The sizes of fun_vals and xs are different.");
  // Empty values with empty coordinates give a length_error, whereas empty values with a constant
  // step give invalid_argument below.
  EXPECT_EQ(message_of([&] { grad({}, std::vector<double>{}, 1); }), "vector");
  EXPECT_THROW(grad({}, std::vector<double>{}, 1), std::length_error);
  struct Case {
    std::vector<double> f;
    int order;
  };
  // Order 1 needs two values and the three-point edges need three. Order 0 counts as second order,
  // so two values are too few for it as well.
  for (const Case& c : {Case{{}, 1}, Case{{1}, 1}, Case{{1, 2}, 2}, Case{{1, 2}, 0}}) {
    EXPECT_THROW(grad(c.f, 1.0, c.order), std::invalid_argument) << c.f.size();
    std::vector<double> xs(c.f.size());
    // The empty case is skipped here because this overload answers it with length_error, as
    // checked above.
    if (!c.f.empty()) EXPECT_THROW(grad(c.f, xs, c.order), std::invalid_argument);
  }
  // The helpers are called directly to show that each checks its own input and does not rely on
  // operator() having done so.
  std::vector<double> g(1);
  EXPECT_THROW(grad.process_right_edge(g, {1.0}, 1.0, 1), std::invalid_argument);
  EXPECT_THROW(grad.process_interval(g, {1.0, 2.0}, std::vector<double>{}), std::invalid_argument);
}

namespace {
// The partial derivatives are 2 * x[0] and 3, so at (1, 2) their sum, which the tests expect as
// the divergence, is 5.
double field(std::vector<double> x) { return x[0] * x[0] + 3 * x[1]; }
}  // namespace

TEST(QIDivergence, CentralAndPerCoordinate) {
  const Divergence div;
  const double h = 1e-3;
  EXPECT_NEAR(div(field, {1, 2}, h), 5.0, 1e-9);
  // The forward step in x gives ((1 + h)^2 - 1) / h = 2 + h, an error the central scheme does not
  // have. The backward step in y gives exactly 3 apart from rounding, since y enters linearly.
  EXPECT_NEAR(div(field, {1, 2}, {Divergence::FORWARD, Divergence::BACKWARD}, h), 2 + h + 3, 1e-9);
  // A scheme value made by casting 9 is accepted. Because y enters linearly, forward, backward and
  // central differences would all give 3 here.
  EXPECT_NEAR(div(field, {1, 2}, {Divergence::CENTRAL, Divergence::DifferentialT(9)}, h), 5.0, 1e-9);
  // With no coordinates there is nothing to sum, so the result is 0.
  EXPECT_EQ(div(field, {}, h), 0.0);
  EXPECT_EQ(message_of([&] { div(field, {1, 2}, {Divergence::FORWARD}, h); }),
            "Warrning: {Position:QuantumInformation > Analysis > KLDivergence > operator()}, {Problem: The input "
            "parameters are incorrect. > The sizes of fun_dts and xs are different.");
  // A null function is refused up front with invalid_argument, unlike the continuous
  // KL_divergence, where the call itself throws.
  EXPECT_THROW(div(nullptr, {1.0}, h), std::invalid_argument);
}
