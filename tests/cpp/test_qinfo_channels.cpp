// Quantum channels: the five representations, conversions between them and evolution.
#include <gtest/gtest.h>

#include <random>

#include "information/QuantumChannel.h"
#include "information/StateVector.h"
#include "qinfo_test_util.h"

using namespace Tarvex3::QuantumInformation;
using qinfo_test::message_of;
using cd = std::complex<double>;
using Ops = std::vector<Eigen::MatrixXcd>;

namespace {
const cd I1(0, 1);
const Eigen::MatrixXcd kX = (Eigen::MatrixXcd(2, 2) << 0, 1, 1, 0).finished();
const Eigen::MatrixXcd kY = (Eigen::MatrixXcd(2, 2) << 0, -I1, I1, 0).finished();

Eigen::MatrixXcd random_matrix(Eigen::Index r, Eigen::Index c, std::mt19937& gen) {
  std::normal_distribution<double> nd;
  Eigen::MatrixXcd m(r, c);
  for (Eigen::Index i = 0; i < r; ++i)
    for (Eigen::Index j = 0; j < c; ++j) m(i, j) = cd(nd(gen), nd(gen));
  return m;
}

// k Kraus operators of a random trace-preserving channel: blocks of an isometry.
Ops random_cptp(Eigen::Index d, Eigen::Index k, unsigned seed) {
  std::mt19937 gen(seed);
  const Eigen::MatrixXcd q = Eigen::HouseholderQR<Eigen::MatrixXcd>(random_matrix(k * d, d, gen)).householderQ() *
                             Eigen::MatrixXcd::Identity(k * d, d);
  Ops ops;
  for (Eigen::Index i = 0; i < k; ++i) ops.push_back(q.block(i * d, 0, d, d));
  return ops;
}

Eigen::MatrixXcd random_density(Eigen::Index d, unsigned seed) {
  std::mt19937 gen(seed);
  const Eigen::MatrixXcd a = random_matrix(d, d, gen);
  const Eigen::MatrixXcd rho = a * a.adjoint();
  return rho / rho.trace();
}

Eigen::MatrixXcd apply_kraus(const Ops& ops, const Eigen::MatrixXcd& rho) {
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(ops[0].rows(), ops[0].rows());
  for (const auto& k : ops) out += k * rho * k.adjoint();
  return out;
}

// Every representation, each reached from the Kraus form.
std::vector<std::unique_ptr<QuantumChannel>> all_forms(const Kraus& k) {
  std::vector<std::unique_ptr<QuantumChannel>> forms;
  forms.push_back(std::make_unique<Kraus>(k));
  forms.push_back(std::make_unique<Choi>(k));
  forms.push_back(std::make_unique<SuperOp>(k));
  forms.push_back(std::make_unique<Chi>(k));
  forms.push_back(std::make_unique<PTM>(k));
  return forms;
}

std::unique_ptr<QuantumChannel> convert_to(ChannelRepresentation rep, const QuantumChannel& c) {
  switch (rep) {
    case ChannelRepresentation::KRAUS: return std::make_unique<Kraus>(c);
    case ChannelRepresentation::CHOI: return std::make_unique<Choi>(c);
    case ChannelRepresentation::SUPEROP: return std::make_unique<SuperOp>(c);
    case ChannelRepresentation::CHI: return std::make_unique<Chi>(c);
    default: return std::make_unique<PTM>(c);
  }
}

Eigen::MatrixXcd with_entries(Eigen::Index d, std::initializer_list<std::tuple<int, int, cd>> entries) {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(d, d);
  for (auto [r, c, v] : entries) m(r, c) = v;
  return m;
}
}  // namespace

class QIChannelRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(QIChannelRoundTrip, EveryConversionKeepsTheChannel) {
  const auto [qubits, ops] = GetParam();
  const Eigen::Index d = Eigen::Index(1) << qubits;
  const Ops kraus_ops = random_cptp(d, ops, unsigned(10 * qubits + ops));
  const Kraus k(kraus_ops);
  const Eigen::MatrixXcd rho = random_density(d, 7);
  const Eigen::MatrixXcd expected = apply_kraus(kraus_ops, rho);
  const DensityMatrix state(rho);

  const auto forms = all_forms(k);
  for (const auto& from : forms) {
    EXPECT_TRUE(from->evolve(state).dense().isApprox(expected, 1e-10)) << int(from->representation());
    EXPECT_EQ(from->get_input_dim(), size_t(d));
    EXPECT_EQ(from->get_output_dim(), size_t(d));
    for (const auto& to : forms) {
      const auto converted = convert_to(to->representation(), *from);
      EXPECT_TRUE(converted->evolve(state).dense().isApprox(expected, 1e-10))
          << int(from->representation()) << " -> " << int(to->representation());
      if (to->representation() != ChannelRepresentation::KRAUS)
        EXPECT_TRUE(converted->is_equal_with(*to)) << int(from->representation()) << " -> " << int(to->representation());
    }
  }
  // A state vector evolves as its density matrix does.
  const Eigen::VectorXcd psi = rho.col(0).normalized();
  const StateVector sv(psi);
  for (const auto& form : forms)
    EXPECT_TRUE(form->evolve(sv).dense().isApprox(apply_kraus(kraus_ops, Eigen::MatrixXcd(psi * psi.adjoint())), 1e-10));
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoQubits, QIChannelRoundTrip,
                         ::testing::Values(std::tuple{1, 1}, std::tuple{1, 3}, std::tuple{2, 2}, std::tuple{2, 5}));

TEST(QIChannels, PinnedEntries) {
  // Right lists: Choi builds ρ -> Σ L ρ R†, the direct superoperator ρ -> Σ R ρ L†.
  const Kraus xy(Ops{kX}, Ops{kY});
  EXPECT_EQ(Choi(xy).dense(), with_entries(4, {{1, 1, -I1}, {1, 2, I1}, {2, 1, -I1}, {2, 2, I1}}));
  EXPECT_EQ(SuperOp(xy).dense(), with_entries(4, {{0, 3, -I1}, {1, 2, I1}, {2, 1, -I1}, {3, 0, I1}}));
  EXPECT_TRUE(SuperOp(Choi(xy)).dense().isApprox(with_entries(4, {{0, 3, I1}, {1, 2, I1}, {2, 1, -I1}, {3, 0, -I1}})));
  EXPECT_EQ(SuperOp(xy).evolve(DensityMatrix()).at(1, 1), I1);
  EXPECT_EQ(Choi(xy).evolve(DensityMatrix()).at(1, 1), -I1);

  const Kraus identity(Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(2, 2)));
  const Chi chi(identity);
  EXPECT_TRUE(chi.dense().isApprox(with_entries(4, {{0, 0, 2}})));
  EXPECT_TRUE(Chi(Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(4, 4)))).dense().isApprox(
      with_entries(16, {{0, 0, 4}})));
  EXPECT_TRUE(PTM(identity).dense().isApprox(Eigen::MatrixXcd::Identity(4, 4)));
  EXPECT_TRUE(PTM(Kraus(kX)).dense().isApprox(with_entries(4, {{0, 0, 1}, {1, 1, 1}, {2, 2, -1}, {3, 3, -1}})));
  EXPECT_EQ(Choi(identity).dense(), with_entries(4, {{0, 0, 1}, {0, 3, 1}, {3, 0, 1}, {3, 3, 1}}));
  EXPECT_EQ(SuperOp(Kraus(kX)).dense(), with_entries(4, {{0, 3, 1}, {1, 2, 1}, {2, 1, 1}, {3, 0, 1}}));
  EXPECT_EQ(Choi(identity).kind(), MatrixKind::UNSET);
  // Two left operators and one right: refused.
  EXPECT_EQ(message_of([] { Kraus(Ops{kX, kY}, Ops{kX}); }).find("\nError: \t<Code Pos> Kraus Kraus::Kraus\n"), 0u);
}

TEST(QIChannels, EvolveChecksAndResultShape) {
  const Kraus x(kX);
  const DensityMatrix one = x.evolve(StateVector());
  EXPECT_EQ(one.at(1, 1), cd(1));
  EXPECT_EQ(one.qubits(), std::vector<size_t>{0});
  for (const auto& form : all_forms(x))
    EXPECT_EQ(message_of([&] { form->evolve(DensityMatrix(size_t(2))); }).find("\nError: \t<Code Pos> "), 0u);
  EXPECT_EQ(message_of([&] { Choi(x).evolve(DensityMatrix(size_t(2))); }),
            "\nError: \t<Code Pos> Choi Choi::evolve\n\t<Requestment>The count of state's qbits should be same with "
            "Choi's input dim.\n\t<Problem> Here, they are different..\n");

  const Kraus two(random_cptp(4, 2, 5));
  const DensityMatrix out = Chi(two).evolve(DensityMatrix(size_t(2)));
  EXPECT_EQ(out.qubits(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(out.row_total(), 4u);
  // An output dimension of 1: a 1 x 1 density matrix on no qubits.
  const Choi trace(Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Ones(1, 2))));
  const DensityMatrix scalar = trace.evolve(StateVector(std::vector<cd>{0.6, 0.8}));
  EXPECT_TRUE(scalar.qubits().empty());
  EXPECT_EQ(scalar.row_total(), 1u);
  EXPECT_NEAR(scalar.at(0, 0).real(), 1.96, 1e-12);
  // Unequal dimensions cannot fold through the Kraus superoperator.
  EXPECT_NE(message_of([] { Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Ones(4, 2))).evolve(StateVector()); })
                .find("src_total must equal dst_total"),
            std::string::npos);
}

TEST(QIChannels, EqualityTolerance) {
  Eigen::MatrixXcd base = kX;
  for (auto [delta, equal] : {std::pair{cd(5e-5, 5e-5), true}, std::pair{cd(1e-4, 0), false},
                              std::pair{cd(0, 1e-4), false}}) {
    Eigen::MatrixXcd shifted = base;
    shifted(0, 0) += delta;
    EXPECT_EQ(Kraus(base).is_equal_with(Kraus(shifted)), equal) << delta;
    EXPECT_EQ(SuperOp(Kraus(base)).is_equal_with(SuperOp(Kraus(shifted))), !(std::abs(delta.real()) >= 1e-4 ||
                                                                              std::abs(delta.imag()) >= 1e-4));
  }
  EXPECT_FALSE(Kraus(Ops{kX, kY}).is_equal_with(Kraus(Ops{kY, kX})));
  Kraus extra(kX);
  extra.push_back(Matrix(kY), Kraus::RIGHT);
  EXPECT_FALSE(extra.is_equal_with(Kraus(kX)));
  // Operators compare by value, as matrices do: an IDENTITY and a SQUARE kind alike.
  EXPECT_TRUE(Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(2, 2)))
                  .is_equal_with(Kraus(Matrix((Eigen::MatrixXcd(2, 2) << 1, 0, 0, 1 + 1e-9).finished()))));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(Choi(Kraus(kX)).QuantumChannel::is_equal_with(SuperOp(Kraus(kX))));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warrning: QuantumChannel | is_equal_with | This function is just for compare inner data of same type "
            "QuantumChannel. Returned false.\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Choi(Kraus(kX)).QuantumChannel::is_equal_with(SuperOp(Kraus(random_cptp(4, 1, 1)))));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(QIKraus, ListsAndOperatorRules) {
  const Matrix a(kX), b(kY), big(Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(4, 4)));
  EXPECT_EQ(Kraus(std::vector<Matrix>{a, b}).left().size(), 2u);
  EXPECT_THROW(Kraus(std::vector<Matrix>{a, big}), std::runtime_error);
  EXPECT_THROW(Kraus(std::vector<Matrix>{a}, std::vector<Matrix>{big}), std::runtime_error);
  EXPECT_THROW(Kraus(std::vector<Matrix>{}, std::vector<Matrix>{a}), std::runtime_error);
  EXPECT_EQ(Kraus(std::vector<Matrix>{a, b}, std::vector<Matrix>{}).right().size(), 0u);

  // The first operator of a channel sets its dims, the later ones on either side must have them.
  const std::string refused =
      "\nError: \t<Code Pos> Kraus Kraus::push_back\n\t<Requestment> Dim of input should be same with existing "
      "Kraus.\n\t<Problem> Dim of input is different from existing Kraus.\n";
  for (const auto pos : {Kraus::LEFT, Kraus::RIGHT}) {
    Kraus k(a);
    EXPECT_EQ(message_of([&] { k.push_back(big, pos); }), refused);
    EXPECT_TRUE(k.is_equal_with(Kraus(a)));
    EXPECT_EQ(k.get_input_dim(), 2u);
    Kraus right_only;
    right_only.push_back(big, Kraus::RIGHT);
    EXPECT_EQ(right_only.get_output_dim(), 4u);
    EXPECT_EQ(message_of([&] { right_only.push_back(a, pos); }), refused);
    EXPECT_EQ(right_only.right().size(), 1u);
  }

  Kraus twice(std::vector<Matrix>{a, b});
  EXPECT_TRUE(twice.append(twice));
  EXPECT_EQ(twice.left().size(), 4u);
  Kraus empty;
  EXPECT_TRUE(empty.append(Kraus()));
  EXPECT_TRUE(empty.left().empty());
  EXPECT_TRUE(empty.append(Kraus(std::vector<Matrix>{a, b}, std::vector<Matrix>{b, a})));  // the zero map takes other's
  EXPECT_TRUE(empty.is_equal_with(Kraus(std::vector<Matrix>{a, b}, std::vector<Matrix>{b, a})));
  EXPECT_EQ(empty.get_input_dim(), 2u);
  EXPECT_TRUE(empty.append(Kraus()));  // adding the zero map changes nothing
  EXPECT_TRUE(empty.is_equal_with(Kraus(std::vector<Matrix>{a, b}, std::vector<Matrix>{b, a})));
  twice.clear();
  EXPECT_EQ(twice.get_output_dim(), 0u);
  EXPECT_TRUE(twice.left().empty());
}

namespace {
// Σ B ρ L†, B the right list or, without one, the left list.
Eigen::MatrixXcd apply_pairs(const Ops& left, const Ops& right, const Eigen::MatrixXcd& rho) {
  const Ops& b = right.empty() ? left : right;
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(rho.rows(), rho.cols());
  for (size_t k = 0; k < left.size(); ++k) out += b[k] * rho * left[k].adjoint();
  return out;
}
}  // namespace

// append adds the two maps: where one side has no right list, its operators serve as
// their own right operators (K acts as K ρ K†), on both sides of the call.
TEST(QIKraus, AppendKeepsTheSumOfTheTwoMaps) {
  std::mt19937 gen(11);
  auto ops = [&](int count) {
    Ops out;
    for (int i = 0; i < count; ++i) out.push_back(random_matrix(2, 2, gen));
    return out;
  };
  struct Side {
    Ops left, right;
  };
  const Side plain{ops(2), {}}, plain_too{ops(1), {}}, paired{ops(2), ops(2)}, paired_too{ops(1), ops(1)};
  const Eigen::MatrixXcd rho = random_density(2, 4);
  for (const auto& [first, second] : {std::pair{paired, plain}, std::pair{plain, paired}, std::pair{plain, plain_too},
                                      std::pair{paired, paired_too}}) {
    Kraus sum(first.left, first.right);
    ASSERT_TRUE(sum.append(Kraus(second.left, second.right)));
    const size_t count = first.left.size() + second.left.size();
    EXPECT_EQ(sum.left().size(), count);
    EXPECT_EQ(sum.right().size(), first.right.empty() && second.right.empty() ? 0 : count);
    const Eigen::MatrixXcd expected =
        apply_pairs(first.left, first.right, rho) + apply_pairs(second.left, second.right, rho);
    EXPECT_TRUE(sum.evolve(DensityMatrix(rho)).dense().isApprox(expected, 1e-12));
    const Eigen::MatrixXcd superop =
        SuperOp(Kraus(first.left, first.right)).dense() + SuperOp(Kraus(second.left, second.right)).dense();
    EXPECT_TRUE(SuperOp(sum).dense().isApprox(superop, 1e-12));
  }
}

// The push functions may leave the lists of unequal length on the way; every use of the
// lists refuses them as the constructor does, and takes them once they are even again.
TEST(QIKraus, UnevenListsAreRefusedWhereTheyAreUsed) {
  const Eigen::MatrixXcd z = (Eigen::MatrixXcd(2, 2) << 1, 0, 0, -1).finished();
  Kraus k(kX);
  k.push_back(Matrix(z), Kraus::RIGHT);
  k.push_back(Matrix(kY), Kraus::LEFT);  // left X, Y; right Z
  const DensityMatrix rho(random_density(2, 9));
  const std::string requirement =
      "\t<Requestment> The right Kraus operators should be as many as the left ones.\n"
      "\t<Problem> Here, there are 2 left and 1 right operators.\n";
  EXPECT_EQ(message_of([&] { k.evolve(rho); }), "\nError: \t<Code Pos> Kraus Kraus::evolve\n" + requirement);
  EXPECT_EQ(message_of([&] { Choi{k}; }), "\nError: \t<Code Pos> Choi Choi::from_kraus\n" + requirement);
  EXPECT_EQ(message_of([&] { SuperOp{k}; }), "\nError: \t<Code Pos> SuperOp SuperOp::from_kraus\n" + requirement);
  EXPECT_EQ(message_of([&] { Chi{k}; }), "\nError: \t<Code Pos> Chi Chi::from_kraus\n" + requirement);
  EXPECT_EQ(message_of([&] { PTM{k}; }), "\nError: \t<Code Pos> PTM PTM::from_kraus\n" + requirement);
  k.push_back(Matrix(kX), Kraus::RIGHT);
  for (const auto& form : all_forms(k)) EXPECT_NO_THROW(form->evolve(rho));
  EXPECT_TRUE(k.evolve(rho).dense().isApprox(apply_pairs(Ops{kX, kY}, Ops{z, kX}, rho.dense()), 1e-12));
}

TEST(QIKraus, TextForm) {
  const Kraus identity(Matrix((Eigen::MatrixXcd(2, 2) << 1, 0, 0, 1).finished()));
  EXPECT_EQ(identity.to_string(false), "[Kraus:[Kraus_left:[ [1+0j 0+0j] [0+0j 1+0j] ]  ][Kraus_right:]]");
  EXPECT_EQ(identity.to_string(true),
            "[Kraus:\n[Kraus_left:\n[ [1+0j 0+0j]\n[0+0j 1+0j]\n] \n]\n[Kraus_right:\n]\n]\n");
  const Kraus pair(Ops{Eigen::MatrixXcd::Constant(1, 1, cd(0.5, -0.5)), Eigen::MatrixXcd::Constant(1, 1, 1e-5)},
                   Ops{Eigen::MatrixXcd::Constant(1, 1, 1), Eigen::MatrixXcd::Constant(1, 1, 2)});
  EXPECT_EQ(pair.to_string(false),
            "[Kraus:[Kraus_left:[ [0.5+-0.5j] ]  [ [1e-05+0j] ]  ][Kraus_right:[ [1+0j] ]   [ [2+0j] ]  ]]");
  EXPECT_EQ(Kraus(Eigen::MatrixXcd::Zero(2, 3)).to_string(false),
            "[Kraus:[Kraus_left:[ [0+0j 0+0j 0+0j] [0+0j 0+0j 0+0j] ]  ][Kraus_right:]]");
}

TEST(QIKraus, ExtractionFromChoi) {
  const Kraus from_identity(Choi(Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(2, 2)))));
  ASSERT_EQ(from_identity.left().size(), 1u);
  EXPECT_TRUE(from_identity.right().empty());
  const Eigen::MatrixXcd op = from_identity.left()[0].dense();
  EXPECT_NEAR(std::abs(op(0, 0)), 1, 1e-12);
  EXPECT_TRUE((op / op(0, 0)).isApprox(Eigen::MatrixXcd::Identity(2, 2)));
  EXPECT_EQ(from_identity.left()[0].kind(), MatrixKind::UNSET);

  // Operators come in ascending eigenvalue (squared Frobenius norm) order.
  const Kraus weighted{Choi(Kraus(Ops{std::sqrt(0.8) * Eigen::MatrixXcd::Identity(2, 2), std::sqrt(0.2) * kX}))};
  ASSERT_EQ(weighted.left().size(), 2u);
  EXPECT_NEAR(weighted.left()[0].dense().squaredNorm(), 0.4, 1e-12);
  EXPECT_NEAR(weighted.left()[1].dense().squaredNorm(), 1.6, 1e-12);

  // A zero channel and one with a negative eigenvalue leave one zero operator of the
  // channel's shape: 4 x 2 for a channel from 2 to 4 dimensions.
  auto expect_zero_operator = [](const Kraus& k, const QuantumChannel& source) {
    ASSERT_EQ(k.left().size(), 1u);
    EXPECT_TRUE(k.right().empty());
    EXPECT_EQ(k.left()[0].dense(), Eigen::MatrixXcd::Zero(source.get_output_dim(), source.get_input_dim()));
    EXPECT_EQ(k.get_output_dim(), source.get_output_dim());
    EXPECT_EQ(k.get_input_dim(), source.get_input_dim());
  };
  const Eigen::MatrixXcd tall = Eigen::MatrixXcd::Ones(4, 2);
  for (const Kraus& source : {Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Zero(2, 2))), Kraus(Ops{kX}, Ops{-kX}),
                              Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Zero(4, 2))), Kraus(Ops{tall}, Ops{-tall})})
    expect_zero_operator(Kraus{Choi(source)}, source);
  // The eigenvalue -2 s^2 of left [s I, s X], right [s X, s I] refuses the map at every
  // scale and through every form, being below -1e-4 of its entries s^2: an absolute -1e-4
  // dropped it below s of about 7e-3 and left the operator of its positive part.
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(2, 2);
  for (const double s : {1.0, 1e-3, 1e-8, 1e-150, 1e8})
    for (const auto& form : all_forms(Kraus(Ops{s * id, s * kX}, Ops{s * kX, s * id}))) {
      if (form->representation() == ChannelRepresentation::KRAUS) continue;
      SCOPED_TRACE(testing::Message() << "s " << s << ", form " << int(form->representation()));
      expect_zero_operator(Kraus(*form), *form);
    }
  // A Choi matrix whose sums overflowed has no operators: a bad argument, on either path.
  const Eigen::MatrixXcd huge = 1e200 * Eigen::MatrixXcd::Identity(2, 2);
  for (const Kraus& source : {Kraus(huge), Kraus(Ops{huge}, Ops{1e200 * kX})})
    EXPECT_THROW(Kraus{Choi(source)}, std::invalid_argument);
  // So does the channel without operators (a 0x0 Choi matrix), through either form.
  for (const Kraus& k : {Kraus(Choi(Kraus())), Kraus(SuperOp(Kraus()))}) {
    ASSERT_EQ(k.left().size(), 1u);
    EXPECT_TRUE(k.right().empty());
    EXPECT_EQ(k.left()[0].row_total(), 0u);
    EXPECT_EQ(k.left()[0].col_total(), 0u);
  }
  // Right lists make the Choi matrix non-Hermitian: singular-value pairs, zeros kept.
  const Kraus svd(Choi(Kraus(Ops{kX}, Ops{kY})));
  EXPECT_EQ(svd.left().size(), 4u);
  EXPECT_EQ(svd.right().size(), 4u);
  // The pairs rebuild the Choi matrix of ρ -> Σ L ρ R†, which the Kraus form applies
  // as ρ -> Σ R ρ L†: the conjugate transpose for a Hermitian ρ.
  const DensityMatrix rho(Eigen::MatrixXcd((Eigen::MatrixXcd(2, 2) << 0.7, cd(0.1, 0.2), cd(0.1, -0.2), 0.3).finished()));
  EXPECT_TRUE(svd.evolve(rho).dense().isApprox(Choi(Kraus(Ops{kX}, Ops{kY})).evolve(rho).dense().adjoint()));
}

// Only rounding is dropped: depolarising noise of p = 1e-5 (Choi eigenvalues of 5e-6 beside
// 2) keeps its four operators through every matrix form and stays trace preserving; beside
// an eigenvalue between -1e-4 m and 0, m the largest entry (-2e-5 s^2 beside entries
// s^2: dropped), one of 2e-8 s^2 is kept, at every scale s (an absolute -1e-4 refused the
// map at s = 1e8).
TEST(QIKraus, ExtractionKeepsEveryWeightAboveRounding) {
  const double p = 1e-5;
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(2, 2), kZ = kX * kY / I1;
  const Kraus depolarizing(Ops{std::sqrt(1 - 3 * p / 4) * id, std::sqrt(p / 4) * kX, std::sqrt(p / 4) * kY,
                               std::sqrt(p / 4) * kZ});
  for (const auto& form : all_forms(depolarizing)) {
    if (form->representation() == ChannelRepresentation::KRAUS) continue;
    const Kraus back(*form);
    ASSERT_EQ(back.left().size(), 4u) << int(form->representation());
    Eigen::MatrixXcd identity = Eigen::MatrixXcd::Zero(2, 2);
    for (const Matrix& op : back.left()) identity += op.dense().adjoint() * op.dense();
    EXPECT_LT((identity - id).norm(), 1e-14) << int(form->representation());
  }
  for (const double s : {1.0, 1e-3, 1e-8, 1e-150, 1e8}) {
    SCOPED_TRACE(testing::Message() << "s " << s);
    const Kraus indefinite(Ops{s * id, s * std::sqrt(1e-5) * kX, s * 1e-4 * kZ},
                           Ops{s * id, -s * std::sqrt(1e-5) * kX, s * 1e-4 * kZ});
    const Kraus back{Choi(indefinite)};
    ASSERT_EQ(back.left().size(), 2u);
    EXPECT_NEAR((back.left()[0].dense() / s).squaredNorm(), 2e-8, 1e-15);
    EXPECT_NEAR((back.left()[1].dense() / s).squaredNorm(), 2, 1e-14);
  }
}

// A Choi matrix is Hermitian, and gives eigenvectors, when each part of every entry is
// within 1e-4 m of its mirror image's conjugate, m its largest real or imaginary part, at
// every scale. The identity channel's Choi matrix of entries s, with an anti-Hermitian
// gap of half or twice that tolerance (its Hermitian part stays the channel's): one
// operator √s I, or four singular-value pairs.
TEST(QIKraus, HermitianWithinAToleranceRelativeToTheEntries) {
  for (const double s : {1e-200, 1e-8, 1e-3, 1.0, 1e8, 1e200})
    for (const double times : {0.5, 2.0}) {
      Choi choi(Kraus(Eigen::MatrixXcd(std::sqrt(s) * Eigen::MatrixXcd::Identity(2, 2))));
      const double gap = times * 1e-4 * s;
      choi.set_element(0, 1, cd(0, gap / 2));
      choi.set_element(1, 0, cd(0, gap / 2));
      const Kraus k(choi);
      SCOPED_TRACE(testing::Message() << "s " << s << ", gap " << times << " tolerances");
      if (times > 1) {
        EXPECT_EQ(k.left().size(), 4u);
        EXPECT_EQ(k.right().size(), 4u);
        continue;
      }
      ASSERT_EQ(k.left().size(), 1u);
      EXPECT_TRUE(k.right().empty());
      const Eigen::MatrixXcd op = k.left()[0].dense();
      EXPECT_NEAR(std::abs(op(0, 0)) / std::sqrt(s), 1, 1e-14);
      EXPECT_LT((op / op(0, 0) - Eigen::MatrixXcd::Identity(2, 2)).norm(), 1e-14);
    }
}

// A right list whose Choi matrix is far from Hermitian relative to its entries gives
// singular-value pairs at any scale, through every matrix form: the pairs rebuild the
// Choi matrix they came from. Entries of 1e-6 and less once passed an absolute 1e-4 as
// Hermitian, and Kraus(Choi(Kraus([s I], [s X]))) became the one operator s (I + X) / 2.
TEST(QIKraus, ARightListOfSmallEntriesKeepsItsPairs) {
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(2, 2);
  for (const double s : {1.0, 1e-3, 1e-8, 1e-150})
    for (const auto& form : all_forms(Kraus(Ops{s * id}, Ops{s * kX}))) {
      if (form->representation() == ChannelRepresentation::KRAUS) continue;
      SCOPED_TRACE(testing::Message() << "s " << s << ", form " << int(form->representation()));
      const Kraus k(*form);
      EXPECT_EQ(k.left().size(), 4u);
      EXPECT_EQ(k.right().size(), 4u);
      const Eigen::MatrixXcd choi = Choi(*form).dense();
      EXPECT_LT((Choi(k).dense() - choi).stableNorm(), 1e-14 * choi.stableNorm());  // their squares underflow
    }
}

TEST(QIChannels, PauliFormsRefuseChannelsTheyCannotHold) {
  const std::string not_n =
      "\nError: \t<Code Pos> : QuantumChannel to_pauli()\n\t<Problem>:Not an n-qubit channel.\n";
  EXPECT_EQ(message_of([] { Chi{Kraus()}; }), not_n);
  EXPECT_EQ(message_of([] { PTM{Kraus()}; }), not_n);
  const Kraus wide(Eigen::MatrixXcd(Eigen::MatrixXcd::Zero(2, 1024)));
  EXPECT_EQ(message_of([&] { Chi{wide}; }), not_n);
  EXPECT_EQ(message_of([&] { PTM{wide}; }), not_n);
  EXPECT_EQ(message_of([] { Chi{Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(3, 3)))}; }), not_n);
  EXPECT_EQ(message_of([] { PTM{Choi(Kraus(Eigen::MatrixXcd(Eigen::MatrixXcd::Ones(2, 4))))}; }), not_n);
}
