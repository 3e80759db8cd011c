// Noise: Kraus utilities, quantum errors and their factories, Kraus nodes, the noise
// model's lookup rules, and the small helpers they rest on.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unsupported/Eigen/KroneckerProduct>

#include "Core/Core.h"

using namespace Tarvex3;
using cd = std::complex<double>;

namespace {

// Runs `stmt` and checks it throws std::runtime_error with exactly `msg`.
void expect_runtime_error(const std::function<void()>& stmt, const std::string& msg) {
  // A call that returns normally falls through to ADD_FAILURE. An exception of another type is not
  // caught here and reaches gtest, which also fails the test. Catching by reference to the base
  // admits derived types, and the whole message is compared, so punctuation counts.
  try {
    stmt();
    ADD_FAILURE() << "expected std::runtime_error \"" << msg << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), msg);
  }
}

// Recovers the side length from the element count, 16 entries giving d = 4, and reads row by row,
// so entry (1, 2) of a 4x4 matrix is m[6]. Rounding protects against a square root landing just
// under a whole number. The count must be a perfect square.
Eigen::MatrixXcd to_eigen(const NoiseMatrix& m) {
  const auto d = static_cast<Eigen::Index>(std::lround(std::sqrt(double(m.size()))));
  Eigen::MatrixXcd out(d, d);
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) out(r, c) = m[static_cast<size_t>(r * d + c)];
  return out;
}

// Inverse of to_eigen for square matrices. The explicit loops fix row-major order, because Eigen
// stores a MatrixXcd column by column by default and copying its raw data would transpose the
// result.
NoiseMatrix to_flat(const Eigen::MatrixXcd& m) {
  NoiseMatrix out;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
  return out;
}

// The channel's action on a density matrix: sum K rho K^dagger.
Eigen::MatrixXcd apply_channel(const KarusMatrices& ks, const Eigen::MatrixXcd& rho) {
  // The sum needs an explicit zero start because Eigen leaves a sized matrix uninitialised. An
  // empty Kraus list therefore maps rho to the zero matrix, and rho must have the same dimension
  // as the operators.
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(rho.rows(), rho.cols());
  for (const auto& k : ks) {
    const auto K = to_eigen(k);
    out += K * rho * K.adjoint();
  }
  return out;
}

Eigen::MatrixXcd completeness(const KarusMatrices& ks) {
  const auto d = to_eigen(ks.front()).rows();
  Eigen::MatrixXcd sum = Eigen::MatrixXcd::Zero(d, d);
  for (const auto& k : ks) sum += to_eigen(k).adjoint() * to_eigen(k);
  return sum;
}

// Multiplying a random matrix by its adjoint gives a Hermitian matrix without negative
// eigenvalues, and dividing by the trace makes the trace 1, so the result is a valid state. The
// seed is an argument so that a failing comparison can be repeated with the same input.
Eigen::MatrixXcd random_density(Eigen::Index d, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n;
  Eigen::MatrixXcd a(d, d);
  for (Eigen::Index i = 0; i < a.size(); ++i) a(i) = cd(n(gen), n(gen));
  Eigen::MatrixXcd rho = a * a.adjoint();
  return rho / rho.trace();
}

// Compares shapes first, since Eigen cannot subtract matrices of different sizes and the
// short-circuit keeps the subtraction from running. The tolerance bounds the largest single entry
// of the difference, not a norm over the matrix.
bool near(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b, double tol = 1e-12) {
  return a.rows() == b.rows() && a.cols() == b.cols() && (a - b).cwiseAbs().maxCoeff() < tol;
}

}  // namespace

// ------------------------------------------------------------------ small helpers

TEST(NoiseHelpers, BinaryStringsAndGateKinds) {
  // The second argument is the exact width of the text: 5 is 101 in binary, so width 4 pads it to
  // 0101 and width 2 keeps only the low bits 01. Width 0 leaves nothing.
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 4), "0101");
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 2), "01");  // high bits ignored
  EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 0), "");
  EXPECT_EQ(Utils::convert_uinteger_to_binary(~size_t(0), 3), "111");

  // Fixes the numeric values of the gate kinds, not just the predicates. Values 14, 24 and 25
  // belong to neither group, and the loop starts at -1 and runs past the ranges to catch a bound
  // that is too loose. Inserting an enumerator in the middle of the enum shifts these ranges.
  for (int k = -1; k <= 60; ++k) {
    const auto t = static_cast<GateType>(k);
    EXPECT_EQ(is_single_gate(t), (k >= 4 && k <= 13) || (k >= 15 && k <= 23)) << k;
    EXPECT_EQ(is_double_gate(t), k >= 26 && k <= 37) << k;
  }
}

// The two converters differ at their edges, and callers must know which one they hold. For the
// value 0 the first gives an empty string and the second "0". For a bad base the first returns the
// text "Invalid base", while the second throws.
TEST(NoiseHelpers, NumberStringsInAnyBase) {
  struct Case {
    size_t value, base;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{255, 16, "FF"},
                                         {35, 36, "Z"},
                                         {36, 36, "10"},
                                         {0, 10, ""},
                                         {5, 2, "101"},
                                         {~size_t(0), 16, "FFFFFFFFFFFFFFFF"},
                                         {5, 1, "Invalid base"},
                                         {5, 37, "Invalid base"}})
    EXPECT_EQ(Utils::number_to_base_string(c.value, c.base), c.text) << c.value << " base " << c.base;
  for (const Case& c : std::vector<Case>{{10, 2, "1010"}, {0, 2, "0"}, {7, 10, "7"}, {64, 8, "100"}})
    EXPECT_EQ(Utils::convert_int_to_str(c.value, c.base), c.text) << c.value << " base " << c.base;
  // The values 1 and 11 sit just outside the accepted range 2 to 10, and 0 would otherwise mean
  // dividing by zero. Only std::invalid_argument is handled, so an exception of another type fails
  // the test.
  for (size_t base : {0, 1, 11})
    try {
      Utils::convert_int_to_str(10, base);
      ADD_FAILURE() << base;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Utils::convert_int_to_str base must be between 2 and 10.");
    }
}

TEST(NoiseHelpers, NoiseOperatorNamesKeepTheirSpelling) {
  // The size check catches an entry added or lost, while the casts from 0 and 6 tie the first and
  // last names to their numeric values. The texts are compared letter for letter, so respelling an
  // entry in the table fails here.
  ASSERT_EQ(noise_operator_to_name.size(), 7u);
  EXPECT_EQ(noise_operator_to_name.at(NoiseOperatorKind::BIT_PHASE_FLIP_OPRATOR), "BIT_PHASE_FLIP_OPRATOR");
  EXPECT_EQ(noise_operator_to_name.at(static_cast<NoiseOperatorKind>(6)), "PHASE_DAMPING_OPRATOR");
  EXPECT_EQ(noise_operator_to_name.at(static_cast<NoiseOperatorKind>(0)), "BITFLIP_KRAUS_OPERATOR");
}

TEST(WeightedRandomIndex, ConsumesOneOutputAndNeverPicksZeroWeights) {
  // Both engines start from the same seed, so comparing their whole state after one step of the
  // twin shows how many outputs the call consumed. A call that skipped the draw for an empty or
  // single-entry list would put the two out of step and change later seeded results.
  std::mt19937_64 engine(42), twin(42);
  for (const auto& weights : std::vector<std::vector<double>>{{}, {3.0}, {0.2, 0.8}, {0.0, 1.0, 0.0}}) {
    const size_t i = weighted_random_index(engine, weights);
    twin();  // exactly one draw per call, whatever the weights
    EXPECT_EQ(engine, twin);
    // An empty list has no valid index and the call returns 0 for it, so the bound is raised to 1
    // in that case. For other lists the result must be a real index.
    EXPECT_LT(i, std::max<size_t>(weights.size(), 1));
  }
  // Zero weights are never chosen, and the weights are taken relative to their sum.
  size_t hits[3] = {0, 0, 0};
  // The weights sum to 4, so index 1 is expected in 3/4 of the draws. Over 20000 draws the
  // standard deviation of that share is about 0.003, which makes the 0.02 margin more than six
  // deviations wide. The engine has a fixed seed as well, so the outcome repeats.
  for (int n = 0; n < 20000; ++n) ++hits[weighted_random_index(engine, {0.0, 3.0, 1.0})];
  EXPECT_EQ(hits[0], 0u);
  EXPECT_NEAR(double(hits[1]) / 20000, 0.75, 0.02);
}

// The one draw rule at the edges of the draws: weights taken relative to the sum of the
// positive ones, ties going to the later outcome, and no outcome of weight 0, negative or
// NaN, even for a draw that rounding puts past every running sum.
TEST(WeightedRandomIndex, PicksByOwnWeightsAtTheEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The largest double below 1, which is the highest value a draw from [0, 1) can take.
  const double top = std::nextafter(1.0, 0.0);
  struct Case {
    std::vector<double> weights;
    double u;
    size_t want;
  };
  // Each draw u is scaled by the sum of the positive weights and compared with the running sums.
  // For {2, 6} the sum is 8, so u = 0.2 becomes 1.6 and falls in outcome 0, while u = 0.3 becomes
  // 2.4 and falls in outcome 1. With no positive weight the result equals the list's size, 3 or 0
  // here, so a caller can tell it from a real index.
  const std::vector<Case> cases = {
      {{0.0, 0.5, 0.5, 0.0}, 0.0, 1},       // a weight-0 first outcome is passed over
      {{0.0, 0.5, 0.5, 0.0}, top, 2},       // and so is a weight-0 last one
      {{0.0, 0.5, 0.5, 0.0}, 1.0, 2},       // a draw past every sum takes the last of weight
      {{0.25, 0.75}, 0.25, 1},              // a tie goes to the later outcome
      {{1e-9, 1 - 9e-7 - 1e-9}, top, 1},    // scaled by the sum, not by 1
      {{2.0, 6.0}, 0.2, 0},                 // weights need not sum to 1
      {{2.0, 6.0}, 0.3, 1},
      {{-1e-17, 0.3, nan, 0.7}, 0.0, 1},   // negative and NaN weights are no weights
      {{-1e-17, 0.3, nan, 0.7}, 0.5, 3},
      {{0.0, -1.0, nan}, 0.5, 3},           // none positive: no outcome
      {{}, 0.5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_weighted(c.u, c.weights), c.want) << c.u;
}

TEST(WeightedRandomIndex, SeededEnginesDiffer) {
  // A default-constructed mt19937_64 has the state that seed 5489 gives, as the standard lays
  // down. Differing from that state therefore shows that the engine really was reseeded.
  std::mt19937_64 a, b;
  seed_random_engine(a);
  EXPECT_NE(a, std::mt19937_64(5489u));  // reseeded from the clock after the default seed
  (void)b;
}

// ------------------------------------------------------------------ Kraus utilities

TEST(NoiseUtilsTest, OptimizeMergesPositiveMultiplesOnly) {
  const NoiseMatrix k = {0.5, cd(0, 0.25), 0.0, -0.1};
  NoiseMatrix k2 = k, kneg = k;
  for (auto& z : k2) z *= 2.0;
  for (auto& z : kneg) z *= -1.0;

  // k2 is 2k, so both operators describe the same action with different strength and can be folded
  // into one.
  KarusMatrices merged = {k, k2};
  NoiseUtils::optimize_karus_matrices(merged);
  ASSERT_EQ(merged.size(), 1u);
  NoiseMatrix expected = k;
  // Strengths add as squares because each operator appears twice in K rho K^dagger. One part from
  // k and four from 2k make five, so the merged operator is k times the square root of 5, not 3k.
  for (auto& z : expected) z *= std::sqrt(5.0);
  EXPECT_TRUE(NoiseUtils::matrix_equal(merged[0], expected));

  // An operator and its negative act identically on a density matrix, since the sign cancels in K
  // rho K^dagger. The optimiser still keeps both, because it folds only positive multiples.
  KarusMatrices opposite = {k, kneg};
  NoiseUtils::optimize_karus_matrices(opposite);
  EXPECT_EQ(opposite.size(), 2u);

  // A matrix counts as zero within a tolerance, so an entry of 1e-9 does not save it, and a matrix
  // without entries is dropped too. The list may come back empty, which later steps have to
  // expect.
  KarusMatrices zeros = {{0.0, 0.0, 0.0, 1e-9}, {}, {0.0, 0.0, 0.0, 0.0}};
  NoiseUtils::optimize_karus_matrices(zeros);
  EXPECT_TRUE(zeros.empty());

  // The channel is unchanged by the simplification.
  KarusMatrices mixed = {k, {0.0, 0.0, 0.0, 0.0}, k2, kneg, {0.3, 0.0, 0.1, 0.2}};
  const auto rho = random_density(2, 7);
  // Taken before the call because the optimiser rewrites the list in place.
  const auto before = apply_channel(mixed, rho);
  NoiseUtils::optimize_karus_matrices(mixed);
  // Of the five operators the zero matrix is dropped and k absorbs k2, leaving the merged one,
  // kneg and the last matrix.
  EXPECT_EQ(mixed.size(), 3u);
  EXPECT_TRUE(near(apply_channel(mixed, rho), before));
}

TEST(NoiseUtilsTest, TensorAndProductMatchEigen) {
  std::mt19937 gen(3);
  std::normal_distribution<double> n;
  auto random_matrix = [&](Eigen::Index d) {
    Eigen::MatrixXcd m(d, d);
    for (Eigen::Index i = 0; i < m.size(); ++i) m(i) = cd(n(gen), n(gen));
    return m;
  };
  // The sizes include unequal pairs in both orders, so swapped factors or a stride taken from the
  // wrong matrix would show up. The 3x2 pair gives a 6x6 result, showing that the helper does not
  // depend on power-of-two dimensions.
  for (auto [da, db] : std::vector<std::pair<int, int>>{{2, 2}, {2, 4}, {4, 2}, {3, 2}}) {
    const auto a = random_matrix(da), b = random_matrix(db);
    // Naming the matrix type forces Eigen to evaluate the product here. With auto the variable
    // would hold an unevaluated expression.
    const Eigen::MatrixXcd kron = Eigen::kroneckerProduct(a, b);
    EXPECT_TRUE(near(to_eigen(NoiseUtils::tensor(to_flat(a), to_flat(b))), kron)) << da << "x" << db;
  }
  const auto a = random_matrix(4), b = random_matrix(4);
  using NoiseUtils::operator*;
  EXPECT_TRUE(near(to_eigen(to_flat(a) * to_flat(b)), a * b));
  // A factor without entries gives an empty product rather than an error, whereas the matrix
  // product below throws when its sizes differ.
  EXPECT_TRUE(NoiseUtils::tensor({}, to_flat(a)).empty());
  // Mismatched sizes are refused instead of reading past the smaller matrix.
  EXPECT_THROW(to_flat(a) * NoiseMatrix(4), std::runtime_error);
}

TEST(NoiseUtilsTest, ListProducts) {
  const KarusMatrices ad = amplitude_damping_error(0.3).one_qubit_karus_matrices();
  // Kronecker square of a single operator.
  const auto sq = NoiseUtils::get_tensor_matrices({ad[0]}, {ad[0]});
  ASSERT_EQ(sq.size(), 1u);
  EXPECT_TRUE(near(to_eigen(sq[0]), Eigen::kroneckerProduct(to_eigen(ad[0]), to_eigen(ad[0])).eval()));
  // The two lists must hold matrices of the same size: 16 entries against 4 is refused, although
  // the single-matrix tensor accepts unequal sizes.
  expect_runtime_error([] { NoiseUtils::get_tensor_matrices({NoiseMatrix(16)}, {NoiseMatrix(4)}); },
                       "karus matrices size error");
  EXPECT_TRUE(NoiseUtils::get_tensor_matrices({}, ad).empty());

  // Composition: A_i B_j, so B acts first on a state.
  const KarusMatrices dz = pauli_z_error(0.2).one_qubit_karus_matrices();
  // The channels are compared by their action on a state and not matrix by matrix, because one
  // channel has many equivalent Kraus lists. The right-hand side applies dz first and ad second,
  // which is what fixes the order of the products.
  const auto comp = NoiseUtils::get_compose_karus_matrices(ad, dz);
  const auto rho = random_density(2, 11);
  EXPECT_TRUE(near(apply_channel(comp, rho), apply_channel(ad, apply_channel(dz, rho))));
  // In a composition an empty list stands for doing nothing, so the other list comes back
  // unchanged. The tensor form above treats an empty list differently and returns an empty result.
  EXPECT_EQ(NoiseUtils::get_compose_karus_matrices({}, dz), dz);
  EXPECT_EQ(NoiseUtils::get_compose_karus_matrices(ad, {}), ad);
}

TEST(NoiseUtilsTest, QubitCountProbsMapsAndLists) {
  // The count comes from the matrix dimension: 16 entries form a 4x4 matrix, hence two qubits.
  // Nine entries form a 3x3 matrix, which this helper reports as one qubit without complaint.
  // Refusing that shape is left to the QuantumError constructor.
  EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({NoiseMatrix(16)}), 2u);
  EXPECT_EQ(NoiseUtils::get_karus_error_qubit_num({NoiseMatrix(9)}), 1u);
  expect_runtime_error([] { NoiseUtils::get_karus_error_qubit_num({NoiseMatrix(4), NoiseMatrix(16)}); },
                       "matrices param error");
  expect_runtime_error([] { NoiseUtils::get_karus_error_qubit_num({}); }, "karus matrices is empty");

  // The first list forms the outer loop, so entry 1 is 0.5 * 0.9 = 0.45 and entry 2 is 0.5 * 0.1 =
  // 0.05. Swapping the arguments would give 0.05, 0.05, 0.45, 0.45 instead.
  const auto probs = NoiseUtils::get_tensor_probs({0.5, 0.5}, {0.1, 0.9});
  ASSERT_EQ(probs.size(), 4u);
  const double want[] = {0.05, 0.45, 0.05, 0.45};
  for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(probs[i], want[i]);
  // Unlike tensor_map below, this form needs two lists of equal length, and each must sum to 1.
  // The second call fails because 0.5 + 0.4 is only 0.9.
  expect_runtime_error([] { NoiseUtils::get_tensor_probs({0.5, 0.5}, {1.0}); }, "probs size error");
  expect_runtime_error([] { NoiseUtils::get_tensor_probs({0.5, 0.4}, {0.5, 0.5}); },
                       "The sum of probabilities is not equal to 1");

  // Keys are joined with the left map's letter first and their probabilities multiplied. The
  // letter's position later decides which qubit it acts on, so XZ and ZX are different outcomes.
  const auto map = NoiseUtils::tensor_map({{"X", 0.1}, {"I", 0.9}}, {{"Z", 0.3}, {"I", 0.7}});
  EXPECT_EQ(map.size(), 4u);
  EXPECT_DOUBLE_EQ(map.at("XZ"), 0.1 * 0.3);
  EXPECT_DOUBLE_EQ(map.at("XI"), 0.1 * 0.7);
  EXPECT_DOUBLE_EQ(map.at("IZ"), 0.9 * 0.3);
  EXPECT_DOUBLE_EQ(map.at("II"), 0.9 * 0.7);

  // The helper sorts as well as removing repeats, so the original order is lost. It must not be
  // applied where the order of the qubits carries meaning.
  std::vector<size_t> q = {3, 1, 3, 0};
  NoiseUtils::unique_vector(q);
  EXPECT_EQ(q, (std::vector<size_t>{0, 1, 3}));

  // Membership follows a fixed set and cannot be guessed from a gate having an angle: CP belongs
  // to it, while U1 and CRX do not.
  EXPECT_TRUE(NoiseUtils::is_rotation_gate(GateType::RX));
  EXPECT_TRUE(NoiseUtils::is_rotation_gate(GateType::CP));
  EXPECT_FALSE(NoiseUtils::is_rotation_gate(GateType::U1));
  EXPECT_FALSE(NoiseUtils::is_rotation_gate(GateType::CRX));
}

// ------------------------------------------------------------------ quantum errors

struct FactoryCase {
  // Becomes the suffix of the generated test's name, so it has to be unique in the list and made
  // of letters, digits and underscores, as gtest requires.
  std::string name;
  // A function and not a finished error, so that the factory runs inside the test body. A factory
  // that throws then fails its own case instead of breaking the program while its tests are being
  // registered.
  std::function<QuantumError()> make;
};

class FactoryCompleteness : public ::testing::TestWithParam<FactoryCase> {};

// Every factory inside its domain gives a trace-preserving channel: sum K^dagger K = I.
TEST_P(FactoryCompleteness, KrausSumIsIdentity) {
  const QuantumError e = GetParam().make();
  EXPECT_EQ(e.m_qubit_num, 1u);
  EXPECT_TRUE(near(completeness(e.m_karus_matrices), Eigen::MatrixXcd::Identity(2, 2)));
  // Errors built from a Kraus list have no probability map, so the sum is checked only for the
  // Pauli form. That form carries both descriptions here, and each has to be complete by itself.
  if (e.m_error_type == NoiseOpType::PAULI_OPS) {
    double total = 0.0;
    for (const auto& [key, p] : e.m_ops) total += p;
    EXPECT_NEAR(total, 1.0, 1e-15);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Factories, FactoryCompleteness,
    ::testing::Values(FactoryCase{"x0", [] { return pauli_x_error(0.0); }},
                      FactoryCase{"x", [] { return pauli_x_error(0.1); }},
                      FactoryCase{"y", [] { return pauli_y_error(0.37); }},
                      FactoryCase{"z1", [] { return pauli_z_error(1.0); }},
                      FactoryCase{"dep", [] { return depolarizing_error(0.3); }},
                      FactoryCase{"dep1", [] { return depolarizing_error(1.0); }},
                      FactoryCase{"ad", [] { return amplitude_damping_error(0.25); }},
                      FactoryCase{"ad1", [] { return amplitude_damping_error(1.0); }},
                      FactoryCase{"pd", [] { return phase_damping_error(0.6); }},
                      FactoryCase{"deco", [] { return decoherence_error(5.0, 3.0, 1.0); }},
                      FactoryCase{"deco_edge", [] { return decoherence_error(2.0, 4.0, 0.5); }},
                      FactoryCase{"deco_t0", [] { return decoherence_error(2.0, 1.0, 0.0); }}),
    [](const auto& info) { return info.param.name; });

TEST(QuantumErrorFactories, PauliMapsAndKrausLists) {
  const auto x = pauli_x_error(0.1);
  EXPECT_EQ(x.m_error_type, NoiseOpType::PAULI_OPS);
  EXPECT_EQ(x.m_ops, (PauliOps{{"X", 0.1}, {"I", 0.9}}));
  ASSERT_EQ(x.m_karus_matrices.size(), 2u);
  // The identity comes first in the list although the map has no order to rely on. The entries are
  // square roots of the probabilities because an operator acts twice, so the square root of 0.9
  // yields weight 0.9.
  EXPECT_TRUE(NoiseUtils::matrix_equal(x.m_karus_matrices[0], {std::sqrt(0.9), 0.0, 0.0, std::sqrt(0.9)}));
  EXPECT_TRUE(NoiseUtils::matrix_equal(x.m_karus_matrices[1], {0.0, std::sqrt(0.1), std::sqrt(0.1), 0.0}));

  const double s = std::sqrt(0.3);
  EXPECT_TRUE(NoiseUtils::matrix_equal(pauli_y_error(0.3).m_karus_matrices[1], {0.0, cd(0, -s), cd(0, s), 0.0}));

  // A parameter of 1 means an equal mixture of all four Paulis, the identity included, and not an
  // error that is certain to change the state.
  EXPECT_EQ(depolarizing_error(1.0).m_ops, (PauliOps{{"X", 0.25}, {"Y", 0.25}, {"Z", 0.25}, {"I", 0.25}}));
  EXPECT_DOUBLE_EQ(phase_damping_error(0.0).m_ops.at("Z"), 0.0);
  EXPECT_DOUBLE_EQ(phase_damping_error(1.0).m_ops.at("Z"), 0.5);

  const auto ad = amplitude_damping_error(1.0);
  EXPECT_EQ(ad.m_error_type, NoiseOpType::KARUS_MATRICES);
  EXPECT_TRUE(ad.m_ops.empty());
  EXPECT_EQ(ad.m_karus_matrices[1], (NoiseMatrix{0.0, 1.0, 0.0, 0.0}));  // |1> -> |0>

  // decoherence: amplitude damping followed by dephasing, four products in order.
  const double T1 = 5.0, T2 = 3.0, t = 1.0;
  // With these times p = 1 - exp(-0.2), about 0.181, and g = (1 - exp(-0.2333)) / 2, about 0.104.
  // The damping already causes dephasing at the rate 1 / (2 T1), so that share is subtracted from
  // t / T2 before g is formed.
  const double p = 1 - std::exp(-t / T1), g = (1 - std::exp(-(t / T2 - t / (2 * T1)))) * 0.5;
  const auto deco = decoherence_error(T1, T2, t);
  ASSERT_EQ(deco.m_karus_matrices.size(), 4u);
  Eigen::Matrix2cd a1, b1;
  a1 << 0, std::sqrt(p), 0, 0;
  b1 << std::sqrt(g), 0, 0, -std::sqrt(g);
  // The last of the four products combines the second operator of each channel. Its only nonzero
  // entry is at (0, 1), about -0.137, so the comparison covers the sign as well as the size.
  EXPECT_TRUE(near(to_eigen(deco.m_karus_matrices[3]), a1 * b1));
}

TEST(QuantumErrorFactories, RefuseArgumentsOutsideTheirDomain) {
  const double nan = std::nan("");
  // The NaN rows matter because comparisons with NaN are false: a check written as p < 0 || p > 1
  // would let it through. The T2 row uses 2.5 against a limit of 2 * 1.0.
  const std::vector<std::pair<std::string, std::function<void()>>> bad = {
      {"x", [] { pauli_x_error(-0.01); }},
      {"y", [] { pauli_y_error(1.5); }},
      {"z", [=] { pauli_z_error(nan); }},
      {"dep", [] { depolarizing_error(1.2); }},
      {"ad", [] { amplitude_damping_error(-1); }},
      {"pd", [] { phase_damping_error(2.0); }},
      {"deco T2>2T1", [] { decoherence_error(1.0, 2.5, 0.1); }},
      {"deco T1<=0", [] { decoherence_error(0.0, 1.0, 0.1); }},
      {"deco t<0", [] { decoherence_error(1.0, 1.0, -0.1); }},
      {"deco nan", [=] { decoherence_error(1.0, nan, 0.1); }},
  };
  for (const auto& [name, f] : bad) EXPECT_THROW(f(), std::runtime_error) << name;
  expect_runtime_error([] { pauli_x_error(1.5); }, "pauli_x_error: probability must lie in [0, 1], got 1.5.");
}

TEST(QuantumErrorTest, ConstructionChecks) {
  expect_runtime_error([] { QuantumError e(PauliOps{}); }, "quantum error ops is empty.");
  // The key has one valid letter and one invalid one, so checking only the first letter would not
  // be enough.
  expect_runtime_error([] { QuantumError e(PauliOps{{"XA", 1.0}}); }, "quantum error ops in [X, Y, Z, I]");
  // Mixed key lengths would make the qubit count depend on hash order.
  EXPECT_THROW(QuantumError(PauliOps{{"X", 0.5}, {"IZ", 0.5}}), std::runtime_error);
  // An error acts on one qubit or two, as the Kraus form's 2x2 and 4x4 matrices say.
  for (const char* key : {"", "XXX", "IIII"})
    EXPECT_THROW(QuantumError(PauliOps{{key, 1.0}}), std::invalid_argument) << key;
  expect_runtime_error([] { QuantumError e(KarusMatrices{}); }, "karus matrices is empty");
  expect_runtime_error([] { QuantumError e(KarusMatrices{NoiseMatrix(4), NoiseMatrix(16)}); },
                       "matrices param error");
  // The 4x4 identity in flat row-major form, with ones at indices 0, 5, 10 and 15. As a single
  // operator it is already trace preserving, so the constructor accepts it.
  const NoiseMatrix id4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  // The qubit count is taken from the length of the keys. The Kraus list stays empty in this case,
  // so code that receives a Pauli-form error cannot assume its matrices are filled in.
  const QuantumError two(PauliOps{{"XZ", 0.2}, {"II", 0.8}});
  EXPECT_EQ(two.m_qubit_num, 2u);
  EXPECT_EQ(two.m_error_type, NoiseOpType::PAULI_OPS);
  EXPECT_TRUE(two.m_karus_matrices.empty());
  EXPECT_EQ(QuantumError(KarusMatrices{id4}).m_qubit_num, 2u);
}

TEST(QuantumErrorTest, TensorMatchesKroneckerProducts) {
  // Pauli form: products of the probabilities, no Kraus list.
  const auto pz = pauli_x_error(0.1).tensor(pauli_z_error(0.3));
  EXPECT_EQ(pz.m_qubit_num, 2u);
  EXPECT_EQ(pz.m_error_type, NoiseOpType::PAULI_OPS);
  EXPECT_TRUE(pz.m_karus_matrices.empty());
  EXPECT_DOUBLE_EQ(pz.m_ops.at("XZ"), 0.03);
  EXPECT_DOUBLE_EQ(pz.m_ops.at("XI"), 0.1 * 0.7);
  EXPECT_DOUBLE_EQ(pz.m_ops.at("IZ"), 0.9 * 0.3);
  EXPECT_DOUBLE_EQ(pz.m_ops.at("II"), 0.9 * 0.7);

  // Kraus form: the two-qubit channel is E_a (x) E_b, with a on the high index bit.
  const auto a = amplitude_damping_error(0.4), b = decoherence_error(4.0, 3.0, 1.0);
  const auto ab = a.tensor(b);
  EXPECT_EQ(ab.m_qubit_num, 2u);
  // The products must be complete on the joint 4x4 space, which follows when both one-qubit lists
  // are complete.
  EXPECT_TRUE(near(completeness(ab.m_karus_matrices), Eigen::MatrixXcd::Identity(4, 4)));
  KarusMatrices explicit_kron;
  for (const auto& x : a.m_karus_matrices)
    for (const auto& y : b.m_karus_matrices)
      explicit_kron.push_back(to_flat(Eigen::kroneckerProduct(to_eigen(x), to_eigen(y)).eval()));
  const auto rho = random_density(4, 5);
  // Only the action on a state is compared, which leaves the tensor free to reorder or merge its
  // products. The random state has entries everywhere, so swapping the two qubits would change the
  // result.
  EXPECT_TRUE(near(apply_channel(ab.m_karus_matrices, rho), apply_channel(explicit_kron, rho)));

  // Only one-qubit errors can be combined, and ab already covers two.
  expect_runtime_error([&] { ab.tensor(a); }, "tensor qubit num error");
  // Both errors must be of the same form. The Pauli error is refused even though it also holds
  // Kraus matrices, because the check looks at its declared type.
  expect_runtime_error([&] { a.tensor(pauli_x_error(0.1)); }, "tensor error_type error");
}

TEST(QuantumErrorTest, TensorInPlace) {
  auto p = pauli_y_error(0.5);
  p.tensor_inplace();
  EXPECT_EQ(p.m_qubit_num, 2u);
  EXPECT_EQ(p.m_ops.size(), 4u);
  // A two-qubit error is the widest a gate kind takes: no product of it is made.
  expect_runtime_error([&] { p.tensor_inplace(); }, "tensor qubit num error");
  EXPECT_EQ(p.m_qubit_num, 2u);
  // Still 1/4 after the refused second call. Had that call squared the map before checking the
  // width, the keys would now be four letters long.
  EXPECT_DOUBLE_EQ(p.m_ops.at("YY"), 1.0 / 4);

  auto k = amplitude_damping_error(0.3);
  k.tensor_inplace();
  EXPECT_EQ(k.m_qubit_num, 2u);
  const auto before = k.m_karus_matrices;
  expect_runtime_error([&] { k.tensor_inplace(); }, "tensor qubit num error");
  EXPECT_EQ(k.m_karus_matrices, before);  // unchanged after a failure
  EXPECT_EQ(k.m_qubit_num, 2u);
}

TEST(QuantumErrorTest, ComposeAndExpandOrder) {
  // Amplitude damping and a bit flip are chosen because they do not commute. With commuting
  // channels the order checks below would pass whichever one acted first.
  const auto a = amplitude_damping_error(0.5), b = pauli_x_error(0.3);
  const auto rho = random_density(2, 9);
  const auto Ea = [&](const Eigen::MatrixXcd& r) { return apply_channel(a.m_karus_matrices, r); };
  const auto Eb = [&](const Eigen::MatrixXcd& r) { return apply_channel(b.m_karus_matrices, r); };

  const auto c = a.compose(b);  // b acts first
  EXPECT_EQ(c.m_error_type, NoiseOpType::KARUS_MATRICES);
  EXPECT_TRUE(near(apply_channel(c.m_karus_matrices, rho), Ea(Eb(rho))));
  const auto e = a.expand(b);  // a acts first
  EXPECT_TRUE(near(apply_channel(e.m_karus_matrices, rho), Eb(Ea(rho))));
  EXPECT_FALSE(near(Ea(Eb(rho)), Eb(Ea(rho)), 1e-6));  // the order is observable

  auto self = b;
  // Composing changes the form even when both sides are Pauli errors: the result is a Kraus list,
  // and the probability map is emptied so that the two descriptions cannot disagree.
  self.compose_inplace();
  EXPECT_EQ(self.m_error_type, NoiseOpType::KARUS_MATRICES);
  EXPECT_TRUE(self.m_ops.empty());
  EXPECT_TRUE(near(apply_channel(self.m_karus_matrices, rho), Eb(Eb(rho))));

  auto expanded = b;
  expanded.expand_inplace();
  EXPECT_TRUE(near(apply_channel(expanded.m_karus_matrices, rho), Eb(Eb(rho))));

  const auto two = a.tensor(a);
  // Composition multiplies matrices, so both errors must act on the same number of qubits. Two
  // qubits on both sides are fine for compose, as the last check shows, whereas expand is refused
  // for them.
  expect_runtime_error([&] { a.compose(two); }, "compose qubit num error");
  expect_runtime_error([&] { two.expand(two); }, "expand qubit num error");
  // The in-place form refuses what expand refuses, and leaves the error as it was.
  auto wide = two;
  expect_runtime_error([&] { wide.expand_inplace(); }, "expand qubit num error");
  EXPECT_EQ(wide.m_karus_matrices, two.m_karus_matrices);
  EXPECT_EQ(two.compose(two).m_qubit_num, 2u);
}

TEST(QuantumErrorTest, ErrorKarusFitsItsQubits) {
  const auto ad = amplitude_damping_error(0.3);
  const Karus one = ad.error_karus({4});
  EXPECT_EQ(one.qubits(), (std::vector<size_t>{4}));
  EXPECT_EQ(one.karus_matrices(), ad.m_karus_matrices);

  // One-qubit error on two qubits: acts on each, K_i (x) K_j.
  const Karus both = ad.error_karus({3, 1});
  EXPECT_EQ(both.qubits(), (std::vector<size_t>{3, 1}));
  // Two operators on each of two qubits give 2 * 2 = 4 products, the first factor belonging to the
  // first qubit listed.
  EXPECT_EQ(both.karus_matrices().size(), 4u);
  // With probability 0 the second operator is the zero matrix, so three of the four products
  // vanish and only one remains.
  EXPECT_EQ(amplitude_damping_error(0.0).error_karus({0, 1}).karus_matrices().size(), 1u);  // zeros removed

  const auto two = ad.tensor(ad);
  EXPECT_EQ(two.error_karus({0, 1}).karus_matrices().size(), 4u);
  // An error may be spread from one qubit to two but not narrowed, so a two-qubit error needs
  // exactly two qubits. Three qubits or none are refused as well.
  EXPECT_THROW(two.error_karus({0}), std::runtime_error);
  EXPECT_THROW(ad.error_karus({0, 1, 2}), std::runtime_error);
  EXPECT_THROW(ad.error_karus({}), std::runtime_error);
  // A 3x3 "one-qubit" list can never become a node the backend would misread.
  EXPECT_THROW(QuantumError(KarusMatrices{NoiseMatrix(9)}), std::invalid_argument);
}

TEST(KarusNode, RefusesMatricesThatDoNotFitItsQubits) {
  // The node accepts a list that is not trace preserving, as this one is not, so it vouches only
  // for the shape here. Completeness is the concern of QuantumError.
  const Karus ok({2, 0}, {NoiseMatrix(16, 0.5), NoiseMatrix(16)});
  EXPECT_EQ(ok.qubits(), (std::vector<size_t>{2, 0}));
  EXPECT_EQ(ok.karus_matrices().size(), 2u);
  const Karus copy = ok;
  EXPECT_EQ(copy.karus_matrices(), ok.karus_matrices());

  EXPECT_THROW(Karus({0}, {NoiseMatrix(16)}), std::runtime_error);
  EXPECT_THROW(Karus({0, 1}, {NoiseMatrix(16), NoiseMatrix(4)}), std::runtime_error);
  EXPECT_THROW(Karus({0}, {}), std::runtime_error);
  // A 1x1 matrix would fit zero qubits arithmetically, since 2 to the power 0 is 1, so the empty
  // qubit list needs its own refusal.
  EXPECT_THROW(Karus({}, {NoiseMatrix(1)}), std::runtime_error);
}

// ------------------------------------------------------------------ noise model

class NoiseModelTest : public ::testing::Test {
 protected:
  // Distinguishable errors: their probability tags them.
  static QuantumError tagged(double p) { return pauli_x_error(p); }
  // Reads each error back as the probability of its X key. The at() call throws for an error
  // without that key, so these helpers suit only errors made by tagged().
  static std::vector<double> tags(const std::vector<QuantumError>& errors) {
    std::vector<double> out;
    for (const auto& e : errors) out.push_back(e.m_ops.at("X"));
    return out;
  }
  static std::vector<double> lookup(const NoiseModel& m, GateType t, std::vector<size_t> q) {
    // check() has to come first, because get_quantum_error throws when the gate has no noise. The
    // empty vector is how the tables below write that case.
    if (!m.check(t, q)) return {};  // no noise
    return tags(m.get_quantum_error(t, q));
  }
  std::vector<double> lookup(GateType t, std::vector<size_t> q) const { return lookup(model, t, q); }
  // Everything a model holds, to show that a refused call changed nothing.
  static std::vector<std::string> contents(const NoiseModel& m) {
    // Flattens the model to text so that two snapshots compare with ==. One-qubit entries print
    // their qubit twice to share the two-qubit format, and the order of errors is kept because it
    // decides how they act. Read-out entries are listed by qubit number alone.
    std::vector<std::string> out;
    auto line = [](GateType t, int a, int b, const std::vector<QuantumError>& errors) {
      std::string s = gate_type_to_name.at(t) + " " + std::to_string(a) + " " + std::to_string(b) + ":";
      for (double tag : tags(errors)) s += " " + std::to_string(tag);
      return s;
    };
    for (const auto& t : m.single_error_tuples()) out.push_back(line(t.gate_type, t.qubit, t.qubit, t.errors));
    for (const auto& t : m.double_error_tuples()) out.push_back(line(t.gate_type, t.first, t.second, t.errors));
    for (const auto& [q, probs] : m.read_out_errors()) out.push_back("read-out " + std::to_string(q));
    return out;
  }
  NoiseModel model;
  static constexpr double A = 0.1, B = 0.2, C = 0.3;
};

TEST_F(NoiseModelTest, NewModelIsEmpty) {
  EXPECT_FALSE(model.is_enabled());
  for (int k = 0; k < 60; ++k) {
    const auto type = static_cast<GateType>(k);
    // Kinds that are not one-qubit get two qubits, even the ones that take another number. That is
    // harmless here, because a kind without errors answers false before its list is examined.
    EXPECT_FALSE(model.check(type, is_single_gate(type) ? std::vector<size_t>{0} : std::vector<size_t>{0, 1}));
  }
  // Read-out errors alone switch the model on, so a caller testing is_enabled() does not skip a
  // model that only affects measurements.
  model.add_all_qubit_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
  EXPECT_TRUE(model.is_enabled());
}

// Each error acts on exactly the qubits (pairs) its call named, all-qubit calls naming
// every one; a gate named by several calls takes all their errors in call order.
TEST_F(NoiseModelTest, EachErrorActsWhereItsCallPutsIt) {
  using X = std::vector<double>;
  using G = GateType;
  // One question put to the finished model. An empty errors list means that the gate must have no
  // noise.
  struct Look {
    GateType type;
    std::vector<size_t> qubits;
    X errors;
  };
  struct Case {
    const char* name;
    std::function<void(NoiseModel&)> calls;
    std::vector<Look> looks;
  };
  const std::vector<Case> cases = {
      {"X on 0 with A, then on 1 with B",
       [](NoiseModel& m) {
         m.add_quantum_error(tagged(A), G::X, {0});
         m.add_quantum_error(tagged(B), G::X, {1});
       },
       {{G::X, {0}, {A}}, {G::X, {1}, {B}}, {G::X, {2}, {}}}},
      {"X on 0 with A, then on all with B",
       [](NoiseModel& m) {
         // The all-qubit call adds to the qubit that already has A instead of replacing it, so
         // qubit 0 holds {A, B} while qubit 5 holds only {B}.
         m.add_quantum_error(tagged(A), G::X, {0});
         m.add_all_qubit_quantum_error(tagged(B), G::X);
       },
       {{G::X, {0}, {A, B}}, {G::X, {5}, {B}}}},
      {"X on all with A, then on 3 with B, then on all with C",
       [](NoiseModel& m) {
         // Qubit 3 must report A, B, C. Keeping all-qubit errors apart and appending them after
         // the specific ones would give B, A, C, which is a different channel when the errors do
         // not commute.
         m.add_all_qubit_quantum_error(tagged(A), G::X);
         m.add_quantum_error(tagged(B), G::X, {3});
         m.add_all_qubit_quantum_error(tagged(C), G::X);
       },
       {{G::X, {3}, {A, B, C}}, {G::X, {7}, {A, C}}, {G::Y, {3}, {}}}},
      {"CNOT on 0, 1, 2",
       [](NoiseModel& m) { m.add_quantum_error(tagged(A), G::CNOT, {2, 0, 1}); },
       {{G::CNOT, {0, 1}, {A}}, {G::CNOT, {2, 0}, {A}}, {G::CNOT, {1, 2}, {A}}, {G::CNOT, {1, 3}, {}}}},
      {"CNOT on 0, 1 with A, then on 1, 2 with B",
       [](NoiseModel& m) {
         // A pair covers both directions, so naming 0 and 1 also serves the gate on 1, 0. The two
         // calls are not pooled into one set of qubits, which is why the pair 0, 2 stays without
         // noise.
         m.add_quantum_error(tagged(A), G::CNOT, {0, 1});
         m.add_quantum_error(tagged(B), G::CNOT, {1, 2});
       },
       {{G::CNOT, {1, 0}, {A}}, {G::CNOT, {2, 1}, {B}}, {G::CNOT, {0, 2}, {}}}},
      {"CNOT on 0, 1 with A, then every pair with B",
       [](NoiseModel& m) {
         m.add_quantum_error(tagged(A), G::CNOT, {0, 1});
         m.add_all_qubit_quantum_error(tagged(B), G::CNOT);
       },
       {{G::CNOT, {1, 0}, {A, B}}, {G::CNOT, {4, 2}, {B}}, {G::CZ, {0, 1}, {}}}},
      {"every CZ pair with A, then with B",
       [](NoiseModel& m) {
         m.add_all_qubit_quantum_error(tagged(A), G::CZ);
         m.add_all_qubit_quantum_error(tagged(B), G::CZ);
       },
       {{G::CZ, {3, 9}, {A, B}}}},
      {"set and update store where they say",
       [](NoiseModel& m) {
         // Despite their names, both setters add to what is stored. RX on 2 gets A and then B from
         // the -1 entry, which stands for all qubits. RX on 4 gets B and then C. SWAP on 1, 3 gets
         // A and then C, the pair -1, -1 standing for all pairs.
         m.set_single_gate_error(G::RX, tagged(A), {2});
         m.update_error_tuple(G::RX, -1, tagged(B));
         m.update_error_tuple(G::RX, 4, tagged(C));
         m.set_double_gate_error(G::SWAP, tagged(A), {3, 1});
         m.update_error_tuple(G::SWAP, 2, 0, tagged(B));
         m.update_error_tuple(G::SWAP, -1, -1, tagged(C));
       },
       {{G::RX, {2}, {A, B}}, {G::RX, {4}, {B, C}}, {G::RX, {0}, {B}}, {G::SWAP, {1, 3}, {A, C}},
        {G::SWAP, {0, 2}, {B, C}}, {G::SWAP, {0, 1}, {C}}}},
  };
  for (const Case& c : cases) {
    NoiseModel m;
    c.calls(m);
    EXPECT_TRUE(m.is_enabled()) << c.name;
    for (const Look& l : c.looks) {
      EXPECT_EQ(lookup(m, l.type, l.qubits), l.errors) << c.name << ", " << gate_type_to_name.at(l.type) << " on "
                                                       << ::testing::PrintToString(l.qubits);
      // The lookup has to fail loudly where check() says no, so a caller that skips the check
      // cannot take an empty list for an answer.
      if (l.errors.empty()) expect_runtime_error([&] { m.get_quantum_error(l.type, l.qubits); }, "get_quantum_error");
    }
  }
}

TEST_F(NoiseModelTest, RefusalsAndMessages) {
  expect_runtime_error([&] { model.add_quantum_error(tagged(A), GateType::CNOT, {3}); },
                       "double gate error at least 2 qubits.");
  EXPECT_FALSE(model.is_enabled());  // model unchanged
  // A three-target list does not help: TOFFOLI is neither a one-qubit nor a two-qubit kind, and
  // the model stores errors only for those two.
  expect_runtime_error([&] { model.add_quantum_error(tagged(A), GateType::TOFFOLI, {0, 1, 2}); },
                       "add_quantum_error gate type error.");
  // A kind of the other width: one wording in every setter.
  expect_runtime_error([&] { model.set_single_gate_error(GateType::CNOT, tagged(A), {}); },
                       "set_single_gate_error: CNOT is not a one-qubit gate kind");
  expect_runtime_error([&] { model.set_double_gate_error(GateType::H, tagged(A), {}); },
                       "set_double_gate_error: H is not a two-qubit gate kind");
  expect_runtime_error([&] { model.update_error_tuple(GateType::CZ, 0, tagged(A)); },
                       "update_error_tuple: CZ is not a one-qubit gate kind");
  expect_runtime_error([&] { model.update_error_tuple(GateType::RX, 0, 1, tagged(A)); },
                       "update_error_tuple: RX is not a two-qubit gate kind");
  // The explicit vector type selects the overload that takes a list of kinds. An empty list is
  // refused because it would otherwise succeed and add nothing.
  expect_runtime_error([&] { model.add_quantum_error(tagged(A), std::vector<GateType>{}, {0}); },
                       "add_quantum_error: gate_types is empty; name at least one gate kind");
  EXPECT_FALSE(model.is_enabled());
}

// Numbers that name no qubit, and two-qubit lists of one qubit, are refused before
// anything changes: they used to wrap onto other qubits or onto the all-qubit key, or
// to stand for pairs that no gate has.
TEST_F(NoiseModelTest, NumbersThatNameNoQubitOrPairAreRefused) {
  // 2147483648, one more than the largest value of a 32-bit int.
  const size_t past_int = size_t{1} << 31;
  // Pairs each call with a piece of the message it must give. Narrowed to 32 bits, 2^32 - 1 would
  // become -1, the all-qubit key, 2^32 would become qubit 0, and 2^32 + 2 would become qubit 2.
  // The rows with an empty kind list and bad qubits show that the qubits are checked before the
  // empty list is reported.
  const std::vector<std::pair<std::function<void(NoiseModel&)>, std::string>> refused = {
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), GateType::X, {(size_t{1} << 32) - 1}); },
       "qubit 4294967295 is past the largest qubit a noise model can name (2147483647)"},
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), GateType::X, {0, size_t{1} << 32}); },
       "qubit 4294967296 is past"},
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), std::vector{GateType::H, GateType::X}, {past_int}); },
       "is past"},
      {[&](NoiseModel& m) { m.set_single_gate_error(GateType::X, tagged(A), {1, past_int}); }, "is past"},
      {[&](NoiseModel& m) { m.set_double_gate_error(GateType::CNOT, tagged(A), {1, (size_t{1} << 32) + 2}); },
       "is past"},
      // A qubit or a kind named twice: a kind took the error twice, a qubit once.
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), GateType::CNOT, {1, 1}); },
       "noise model qubits: qubit 1 appears more than once"},
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), GateType::H, {2, 2, 0}); },
       "qubit 2 appears more than once"},
      {[&](NoiseModel& m) { m.set_single_gate_error(GateType::X, tagged(A), {0, 3, 0}); },
       "qubit 0 appears more than once"},
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), std::vector<GateType>{}, {4, 0, 4}); },
       "qubit 4 appears more than once"},
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), std::vector<GateType>{}, {past_int}); }, "is past"},
      {[&](NoiseModel& m) { m.add_quantum_error(tagged(A), std::vector{GateType::H, GateType::X, GateType::H}, {1}); },
       "noise model gate types: H appears more than once"},
      {[&](NoiseModel& m) { m.add_all_qubit_quantum_error(tagged(A), std::vector{GateType::CNOT, GateType::CNOT}); },
       "CNOT appears more than once"},
      {[&](NoiseModel& m) { m.set_double_gate_error(GateType::CNOT, tagged(A), {1}); },
       "double gate error at least 2 qubits."},
      {[&](NoiseModel& m) { m.update_error_tuple(GateType::CNOT, 1, 1, tagged(A)); },
       "double gate error at least 2 qubits."},
      {[&](NoiseModel& m) { m.update_error_tuple(GateType::CNOT, -1, 3, tagged(A)); }, "-1 and -1 for every pair"},
      {[&](NoiseModel& m) { m.update_error_tuple(GateType::CNOT, 0, -2, tagged(A)); }, "second is -2"},
      {[&](NoiseModel& m) { m.update_error_tuple(GateType::X, -2, tagged(A)); }, "qubit is -2"},
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    NoiseModel m;
    // The model starts with entries for the same kinds that the refused calls name, so a partial
    // change to an existing entry shows up as well as a new one.
    m.add_quantum_error(tagged(B), GateType::X, {1});
    m.add_all_qubit_quantum_error(tagged(C), GateType::CNOT);
    m.add_quantum_error(tagged(B), GateType::CNOT, {1, 2});
    const auto before = contents(m);
    try {
      refused[i].first(m);
      ADD_FAILURE() << "call " << i << " was accepted";
    } catch (const ArgumentError& e) {
      // Only a part of the message is matched, which leaves the rest of the wording free. The type
      // is strict, since anything other than ArgumentError escapes this handler.
      EXPECT_NE(std::string(e.what()).find(refused[i].second), std::string::npos) << "call " << i << ": " << e.what();
    }
    EXPECT_EQ(contents(m), before) << "call " << i;
  }
}

// An error wider than its gate kind is refused before anything changes. No error is wider
// than a two-qubit kind: one on more qubits cannot be built.
TEST_F(NoiseModelTest, RefusedErrorLeavesTheModelAsItWas) {
  const QuantumError two = tagged(A).tensor(tagged(B));
  // Joining two-letter keys gives four-letter ones, which the constructor refuses. This backs the
  // claim that two qubits is the widest error a model can be handed.
  EXPECT_THROW(QuantumError(NoiseUtils::tensor_map(two.m_ops, two.m_ops)), std::invalid_argument);
  struct Case {
    QuantumError error;
    GateType type;
    std::vector<size_t> qubits;
  };
  for (const Case& c : {Case{two, GateType::H, {1}}, Case{two, GateType::H, {}}}) {
    NoiseModel m;
    // Gives the model a valid error first, so that the snapshot is not empty and losing existing
    // entries would be noticed too.
    m.add_quantum_error(tagged(A), c.type, c.type == GateType::H ? std::vector<size_t>{0} : std::vector<size_t>{0, 1});
    const auto before = contents(m);
    EXPECT_THROW(m.add_quantum_error(c.error, c.type, c.qubits), std::invalid_argument);
    EXPECT_EQ(contents(m), before);
    // Qubit 0 is left out because it holds the valid error added above. The others must still be
    // clean after the refusal, including for the call that passed an empty qubit list.
    for (size_t q : {1, 2, 3})
      EXPECT_FALSE(m.check(c.type, c.type == GateType::H ? std::vector<size_t>{q} : std::vector<size_t>{q, q + 1}));
  }
}

// A call naming several kinds adds to none of them when any is refused, wherever the
// refused kind stands in the list.
TEST_F(NoiseModelTest, RefusedListCallAddsToNoKind) {
  using Kinds = std::vector<GateType>;
  const QuantumError one = tagged(A), two = tagged(A).tensor(tagged(B));
  // Each list pairs a kind that would be accepted with one that must be refused, in both orders. A
  // two-qubit error fits CNOT but not X, and CNOT with only qubit 3 has no pair. Storing a kind
  // before the whole list is checked would leave half a call behind.
  const std::vector<std::function<void(NoiseModel&)>> calls = {
      [&](NoiseModel& m) { m.add_quantum_error(two, Kinds{GateType::CNOT, GateType::X}, {0, 1}); },
      [&](NoiseModel& m) { m.add_quantum_error(two, Kinds{GateType::X, GateType::CNOT}, {0, 1}); },
      [&](NoiseModel& m) { m.add_all_qubit_quantum_error(two, Kinds{GateType::CZ, GateType::H}); },
      [&](NoiseModel& m) { m.add_quantum_error(one, Kinds{GateType::H, GateType::CNOT}, {3}); },
      [&](NoiseModel& m) { m.add_quantum_error(one, Kinds{GateType::H, GateType::BARRIER}, {0}); },
      [&](NoiseModel& m) { m.add_all_qubit_quantum_error(one, Kinds{GateType::X, GateType::TOFFOLI}); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    NoiseModel m;
    m.add_quantum_error(tagged(B), GateType::X, {2});
    EXPECT_THROW(calls[i](m), std::exception) << "call " << i;
    // std::to_string prints six decimals, so the expected entry reads "X 2 2: 0.200000". It is the
    // error added before the refused call, and nothing else may stand beside it.
    EXPECT_EQ(contents(m), (std::vector<std::string>{"X 2 2: " + std::to_string(B)})) << "call " << i;
  }
}

// A lookup takes the targets of one gate of the kind: a shorter list is never read past
// its end, and a longer one is not read in part.
TEST_F(NoiseModelTest, LookupsTakeTheQubitsOfOneGate) {
  // Both kinds need an error on all qubits before their lists are tested. Without one, check()
  // would return false whatever the list, as the TOFFOLI line at the end shows.
  model.add_all_qubit_quantum_error(tagged(A), GateType::H);
  model.add_all_qubit_quantum_error(tagged(A), GateType::CZ);
  for (const auto& [type, qubits] : std::vector<std::pair<GateType, std::vector<size_t>>>{
           {GateType::H, {}}, {GateType::H, {0, 1}}, {GateType::CZ, {0}}, {GateType::CZ, {0, 1, 2}},
           {GateType::CZ, {1, 1}}}) {
    EXPECT_THROW(model.check(type, qubits), ArgumentError);
    EXPECT_THROW(model.get_quantum_error(type, qubits), ArgumentError);
  }
  EXPECT_TRUE(model.check(GateType::CZ, {0, 1}));
  EXPECT_FALSE(model.check(GateType::TOFFOLI, {0}));  // a kind without errors, whatever the list
}

TEST_F(NoiseModelTest, ReadOutErrors) {
  model.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 0);
  EXPECT_EQ(model.read_out_errors().at(0), (ReadOutMatrix{{0.9, 0.1}, {0.2, 0.8}}));
  model.add_read_out_error({{1.0, 0.0}, {0.5, 0.5}}, 0);  // replaces
  EXPECT_EQ(model.read_out_errors().at(0), (ReadOutMatrix{{1.0, 0.0}, {0.5, 0.5}}));
  // The first row sums to 1.1, and each row must be a distribution over the measured value. A
  // wrong number of rows gives a different message from a bad row.
  expect_runtime_error([&] { model.add_read_out_error({{0.9, 0.2}, {0.1, 0.9}}, 1); },
                       "single qubit read out arg error.");
  expect_runtime_error([&] { model.add_read_out_error({{0.9, 0.1}, {0.1, 0.9}, {1.0, 0.0}}, 1); },
                       "add_read_out_error arg error.");
  expect_runtime_error([&] { model.add_read_out_error({{1.0}, {0.1, 0.9}}, 1); }, "single qubit read out arg error.");
  model.add_all_qubit_read_out_error({{0.99, 0.01}, {0.02, 0.98}});
  // The entry for all qubits lives under the key -1 in the same map as the numbered ones. With
  // qubit 0 that makes two entries, so the refused calls for qubit 1 left none behind.
  EXPECT_EQ(model.read_out_errors().count(-1), 1u);
  EXPECT_EQ(model.read_out_errors().size(), 2u);

  const NoiseModel copy = model;  // deep, member-wise
  model.add_read_out_error({{0.5, 0.5}, {0.5, 0.5}}, 7);
  EXPECT_EQ(copy.read_out_errors().size(), 2u);
}

// ------------------------------------------------------------------ error circuits

namespace {

// (gate name, qubit) of every gate of a circuit, in order.
std::vector<std::pair<std::string, size_t>> gate_list(const QCircuit& c) {
  // Records only the first target of a gate, which is enough for the one-qubit Pauli gates in
  // these circuits but would hide the second target of a CNOT. at() throws if a gate has no
  // target.
  std::vector<std::pair<std::string, size_t>> out;
  for (const auto& g : c.gate_operations(false)) out.emplace_back(g.name(), g.targets_ref().at(0));
  return out;
}

using GateList = std::vector<std::pair<std::string, size_t>>;

}  // namespace

TEST(ErrorCircuit, DrawsPauliGatesOnTheGivenQubits) {
  // A probability of 1 makes the random draw certain, so the circuit can be compared exactly
  // without seeding an engine.
  EXPECT_EQ(gate_list(pauli_x_error(1.0).error_circuit({3})), (GateList{{"X", 3}}));
  EXPECT_TRUE(pauli_z_error(0.0).error_circuit({0}).operations().empty());
  // A one-qubit error on two qubits acts on each of them.
  EXPECT_EQ(gate_list(pauli_y_error(1.0).error_circuit({3, 1})), (GateList{{"Y", 3}, {"Y", 1}}));
  // Letter i acts on the i-th given qubit.
  const QuantumError xz(PauliOps{{"XZ", 1.0}, {"II", 0.0}});
  // The zero-weight II entry cannot be drawn. The qubits are given in descending order to show
  // that the letters follow the list and not the qubit numbers.
  EXPECT_EQ(gate_list(xz.error_circuit({5, 2})), (GateList{{"X", 5}, {"Z", 2}}));

  expect_runtime_error([&] { xz.error_circuit({0}); }, "single gate quantum error qubits != 1.");
  EXPECT_THROW(pauli_x_error(0.5).error_circuit({0, 1, 2}), std::runtime_error);
  EXPECT_THROW(pauli_x_error(0.5).error_circuit({}), std::runtime_error);

  // Draws follow the probabilities.
  const QuantumError flip(PauliOps{{"X", 0.3}, {"I", 0.7}});
  int flips = 0;
  for (int n = 0; n < 4000; ++n) flips += flip.error_circuit({0}).operations().empty() ? 0 : 1;
  EXPECT_NEAR(flips / 4000.0, 0.3, 0.05);

  // A Kraus-form error has no Pauli strings: refused, never read past an empty map.
  EXPECT_THROW(amplitude_damping_error(0.5).error_circuit({0}), ArgumentError);
  EXPECT_THROW(decoherence_error(1, 1, 1).error_circuit({0, 1}), ArgumentError);
}

// Errors are channels: probabilities form a distribution, Kraus lists are finite and
// trace preserving, and a model takes only errors that fit the gate kind.
TEST(QuantumErrorTest, RefusesWhatIsNotAChannel) {
  const double nan = std::nan("");
  const std::vector<std::function<void()>> refused = {
      [] { QuantumError(PauliOps{{"X", 0.6}, {"I", 1.4}}); },          // sums to 2
      [] { QuantumError(PauliOps{{"X", -0.1}, {"I", 1.1}}); },         // negative
      [&] { QuantumError(PauliOps{{"X", nan}, {"I", 1.0}}); },
      [] { QuantumError(KarusMatrices{NoiseMatrix{1, 0, 0, 0.5}}); },  // not trace preserving
      [] { QuantumError(KarusMatrices{NoiseMatrix(9)}); },             // not 2x2 or 4x4
      [&] { QuantumError(KarusMatrices{NoiseMatrix{1, 0, 0, nan}}); },
      [] { pauli_x_error(0.1).set_karus_matrices({NoiseMatrix{2, 0, 0, 2}}); },
      [] { amplitude_damping_error(0.1).set_karus_matrices({}); },
      [] { NoiseModel().add_quantum_error(pauli_x_error(0.1).tensor(pauli_x_error(0.1)), GateType::H, {}); },
      [] { NoiseModel().update_error_tuple(GateType::TOFFOLI, 0, 1, pauli_x_error(0.1)); },
      [] { NoiseModel().update_error_tuple(GateType::H, 0, 1, pauli_x_error(0.1)); },
      [] { NoiseModel().add_read_out_error({{1.2, -0.2}, {0, 1}}, 0); },
      [&] { NoiseModel().add_read_out_error({{nan, 1}, {0, 1}}, 0); },
      [&] { Karus({0}, {NoiseMatrix{1, 0, 0, nan}}); },
  };
  // Keeps anything the refused calls print to stderr out of the test log. The capture has to be
  // ended by GetCapturedStderr, whose text is dropped here, before another capture can start.
  testing::internal::CaptureStderr();
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_THROW(refused[i](), std::exception) << i;
  testing::internal::GetCapturedStderr();
  // The probabilities sum to 1.0000004, which must pass: the check on the sum allows for rounding
  // and small input error, while a sum of 2 is refused above.
  EXPECT_NO_THROW(QuantumError(PauliOps{{"X", 0.5 + 4e-7}, {"I", 0.5}}));
}

// ------------------------------------------------------------------ noisy programs

class NoisyProgram : public ::testing::Test {
 protected:
  // Kind of each top-level node: g gate, c circuit, k Kraus node, m measurement.
  static std::string shape(const QProg& p) {
    std::string s;
    // Uses the index of the active variant alternative to pick a letter, with p for a nested
    // program. The string must follow the order of the alternatives in the variant, so reordering
    // them or adding one in between changes the letters without a compile error.
    for (const auto& op : p.operation_list()) s += "gckmp"[op.index()];
    return s;
  }
  // These accessors return references into the program, so it must outlive them. A position past
  // the end throws from at(), and a node of another kind throws from std::get, so a wrong shape
  // fails the test without reading a wrong object.
  static const QGate& gate_at(const QProg& p, size_t i) { return std::get<QGate>(p.operation_list().at(i)); }
  static const QCircuit& circuit_at(const QProg& p, size_t i) { return std::get<QCircuit>(p.operation_list().at(i)); }
  static const Karus& karus_at(const QProg& p, size_t i) { return std::get<Karus>(p.operation_list().at(i)); }

  NoiseModel model;
};

TEST_F(NoisyProgram, ReadOutOnlyFlattensAndTagsMeasurements) {
  QCircuit c;
  c.append_gate(H(0)).append_gate(CNOT(0, 1));
  QProg prog;
  prog.append_circuit(c);
  prog.append_measure(QMeasure(Qubit(0), CBit(0)));
  prog.append_measure(QMeasure(Qubit(1), CBit(1)));
  model.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 0);
  model.add_all_qubit_read_out_error({{0.7, 0.3}, {0.4, 0.6}});

  const QProg& noisy = noise_program(prog, model);
  // The circuit node is gone and its two gates stand at the top level, even though no gate has
  // noise. The measurements keep their place after them.
  ASSERT_EQ(shape(noisy), "ggmm");
  EXPECT_EQ(gate_at(noisy, 0), H(0));
  EXPECT_EQ(gate_at(noisy, 1), CNOT(0, 1));
  const auto& m0 = std::get<QMeasure>(noisy.operation_list()[2]);
  const auto& m1 = std::get<QMeasure>(noisy.operation_list()[3]);
  // Qubit 0 has a matrix of its own, which wins over the one for all qubits. Read-out errors are
  // not combined the way gate errors are. Qubit 1 has none and falls back to the shared matrix.
  EXPECT_EQ(m0.get_read_out_probs(), (ReadOutMatrix{{0.9, 0.1}, {0.2, 0.8}}));
  EXPECT_EQ(m1.get_read_out_probs(), (ReadOutMatrix{{0.7, 0.3}, {0.4, 0.6}}));
  EXPECT_EQ(m1.get_cbit(), CBit(1));
  // The caller's program is untouched.
  EXPECT_EQ(std::get<QMeasure>(prog.operation_list()[1]).get_read_out_probs(), (ReadOutMatrix{{1, 0}, {0, 1}}));
}

TEST_F(NoisyProgram, GatesCarryTheMarksOfTheirCircuits) {
  QCircuit inner;
  // The inner circuit holds two gates on different qubits, so reversing it is visible in the
  // output. The barrier must not leave a node behind.
  inner.append_gate(H(0)).append_gate(RX(1, 0.3)).append_gate(QGate(GateType::BARRIER, {0, 1}, {}));
  QCircuit outer;
  outer.append_gate(S(2)).append_circuit(inner.dagger());
  QProg prog;
  prog.append_circuit(outer.control({4}));
  prog.append_gate(X(0).control({3, 1}));

  const QProg& noisy = noise_program(prog, model);
  // Barriers vanish; a daggered circuit runs backwards with every gate daggered; the
  // circuit's control joins every gate's own; controls are sorted and unique.
  ASSERT_EQ(shape(noisy), "gggg");
  EXPECT_EQ(gate_at(noisy, 0), S(2).control({4}));
  // RX was appended after H and now comes first, because the adjoint of a sequence reverses it.
  // The dagger comes from the inner circuit and the control on 4 from the outer one, so both
  // levels have to reach the gate.
  EXPECT_EQ(gate_at(noisy, 1), RX(1, 0.3).dagger().control({4}));
  EXPECT_EQ(gate_at(noisy, 2), H(0).dagger().control({4}));
  EXPECT_EQ(gate_at(noisy, 3), X(0).control({1, 3}));

  // The same gates the program itself flattens to.
  std::vector<QGate> flat;
  for (const auto& g : prog.gate_operations(false))
    if (g.gate_type() != GateType::BARRIER) flat.push_back(g);
  ASSERT_EQ(flat.size(), 4u);
  // Only the three gates from the circuit are compared here, as they are the ones whose dagger
  // mark depends on nesting. The fourth was checked in full above.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(gate_at(noisy, i).is_dagger(), flat[i].is_dagger()) << i;
}

TEST_F(NoisyProgram, TwoQubitErrorFollowsTheGatesQubitOrder) {
  // The pair is registered as 1, 3 while the gate acts on 3, 1. The pair only decides whether
  // noise applies. The letters then follow the gate's own order, so the X of XI lands on qubit 3.
  model.add_quantum_error(QuantumError(PauliOps{{"XI", 1.0}, {"ZZ", 0.0}}), GateType::CNOT, {1, 3});
  QProg prog;
  prog.append_gate(CNOT(3, 1));
  prog.append_gate(CNOT(0, 1));  // pair not in the list: no noise
  const QProg& noisy = noise_program(prog, model);
  ASSERT_EQ(shape(noisy), "gcg");
  EXPECT_EQ(gate_list(circuit_at(noisy, 1)), (GateList{{"X", 3}}));
}

// A gate with controls keeps its kind: its errors are looked up on its targets and act
// on them, whether the controls are its own or an enclosing circuit's.
TEST_F(NoisyProgram, ErrorsActOnTargetsNeverOnControls) {
  model.add_quantum_error(pauli_x_error(1.0), GateType::X, {2});
  model.add_quantum_error(amplitude_damping_error(0.3), GateType::X, {2});
  model.add_quantum_error(pauli_z_error(1.0), GateType::RX, {1});
  model.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::CZ);
  QCircuit c;
  c.append_gate(X(2));
  QProg prog;
  prog.append_gate(X(2).control({0}));
  prog.append_circuit(c.control({0}));
  prog.append_gate(CRX(0, 1, 0.3));
  prog.append_gate(CRX(1, 0, 0.3));  // the RX acts on 0: no error
  prog.append_gate(CZ(3, 4).control({5}));
  const QProg& noisy = noise_program(prog, model);
  // Reads as X with its circuit and Kraus node, the same again for the X inside the circuit, CRX
  // on target 1 with its Z, CRX on target 0 with nothing, and CZ with its circuit. Pauli errors
  // become circuits and Kraus errors become Kraus nodes.
  ASSERT_EQ(shape(noisy), "gckgckgcggc");  // errors in the order they were added
  EXPECT_EQ(gate_list(circuit_at(noisy, 1)), (GateList{{"X", 2}}));
  EXPECT_EQ(karus_at(noisy, 2).qubits(), (std::vector<size_t>{2}));
  EXPECT_EQ(karus_at(noisy, 2).karus_matrices(), amplitude_damping_error(0.3).one_qubit_karus_matrices());
  EXPECT_EQ(gate_at(noisy, 3), X(2).control({0}));
  EXPECT_EQ(gate_list(circuit_at(noisy, 4)), (GateList{{"X", 2}}));
  EXPECT_EQ(gate_list(circuit_at(noisy, 7)), (GateList{{"Z", 1}}));
  // A one-qubit error on a two-qubit gate acts on both targets, here 3 and 4. The control on 5
  // gets nothing.
  EXPECT_EQ(gate_list(circuit_at(noisy, 10)), (GateList{{"X", 3}, {"X", 4}}));

  // The mirror case puts errors on qubit 0, which is a control in three of the five gates. Only
  // CRX(1, 0) has it as a target, so a single Kraus node appears, after the fourth gate.
  NoiseModel on_control;
  on_control.add_quantum_error(amplitude_damping_error(0.2), GateType::X, {0});
  on_control.add_quantum_error(amplitude_damping_error(0.2), GateType::RX, {0});
  EXPECT_EQ(shape(noise_program(prog, on_control)), "ggggkg");
}

// An error for every X reaches the target of a TOFFOLI, which it used to fail on.
TEST_F(NoisyProgram, ToffoliTakesTheErrorsOfItsTarget) {
  model.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::X);
  model.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::X);
  QProg toffoli;
  toffoli.append_gate(TOFFOLI(0, 1, 2));
  const QProg& noisy = noise_program(toffoli, model);
  // A TOFFOLI counts as an X with two controls, so the errors for X are found on its target 2. The
  // circuit node is there even when the draw gives I, in which case it has no gates and the loop
  // below has nothing to check.
  ASSERT_EQ(shape(noisy), "gck");
  for (const auto& g : circuit_at(noisy, 1).gate_operations()) EXPECT_EQ(g.target_qubits(), (std::vector<size_t>{2}));
  EXPECT_EQ(karus_at(noisy, 2).qubits(), (std::vector<size_t>{2}));
}

TEST_F(NoisyProgram, NestedPlainProgramsAreInlinedAndEachBuildIsFresh) {
  model.add_all_qubit_quantum_error(pauli_z_error(1.0), GateType::H);
  QProg inner;
  inner.append_gate(H(1));
  QProg prog;
  prog.append_prog(inner);
  prog.append_gate(H(0));
  // Copies the name into a string before the next build, so the comparison does not depend on what
  // happens to the first result afterwards.
  const std::string first_name = noise_program(prog, model).name();
  const QProg& noisy = noise_program(prog, model);
  EXPECT_NE(noisy.name(), first_name);
  // The nested program leaves no p node. Its H comes first with its own error, followed by the
  // outer H with its error, so noise is placed gate by gate and not collected at the end.
  ASSERT_EQ(shape(noisy), "gcgc");
  EXPECT_EQ(gate_list(circuit_at(noisy, 1)), (GateList{{"Z", 1}}));
  EXPECT_EQ(gate_list(circuit_at(noisy, 3)), (GateList{{"Z", 0}}));
}

TEST_F(NoisyProgram, Failures) {
  QProg with_karus;
  // The operator is a plain identity and the model is still empty, so the refusal comes from the
  // node's kind alone: a program that already holds Kraus nodes cannot be given noise.
  with_karus.append_karus(Karus({0}, {NoiseMatrix{1, 0, 0, 1}}));
  expect_runtime_error([&] { noise_program(with_karus, model); }, "must be implemented by subclass.");

  // The builder recovers on the next call.
  model.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::X);
  QProg fine;
  fine.append_gate(X(0));
  // The shape is fixed although the error is random, because the circuit node is added whether or
  // not a Pauli gate is drawn.
  EXPECT_EQ(shape(noise_program(fine, model)), "gc");
}
