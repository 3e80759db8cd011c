// Matrix-product-state backend: site tensors, initialisation and placement, gates
// against a dense reference, measurement and sampling, read-outs, and the front that
// runs programs on it beside the state-vector simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>

#include "Core/Core.h"
#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM/MPSQVM.h"
#include "Core/QuantumMachine/OutcomeProbabilities.h"
#include "Core/Utilities/Random.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using State = std::vector<cd>;
using V = std::vector<size_t>;

namespace {

cmatrix_t m11(cd v) { return cmatrix_t::Constant(1, 1, v); }

QStateMPS product(size_t n) {
  QStateMPS s;
  s.init_state(0, 0, n);
  return s;
}

QStateMPS from_amplitudes(const State& amps) {
  QStateMPS s;
  size_t n = 0;
  while ((size_t(1) << n) < amps.size()) ++n;
  s.init_state(n, amps);
  s.init_state(0, 0, n);
  return s;
}

cmatrix_t random_matrix(size_t d, std::mt19937& rng) {
  std::normal_distribution<double> g;
  cmatrix_t a(d, d);
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < d; ++j) a(i, j) = cd(g(rng), g(rng));
  return a;
}

cmatrix_t random_unitary(size_t d, std::mt19937& rng) {
  return Eigen::HouseholderQR<cmatrix_t>(random_matrix(d, rng)).householderQ();
}

std::vector<cd> flat(const cmatrix_t& m) { return std::vector<cd>(m.data(), m.data() + m.size()); }

// Applies `m` over `qubits` (first listed qubit = most significant bit of m's index).
void apply_reference(State& psi, const V& qubits, const cmatrix_t& m) {
  const size_t k = qubits.size(), d = size_t(1) << k;
  size_t mask = 0;
  for (size_t q : qubits) mask |= size_t(1) << q;
  State out(psi);
  for (size_t i = 0; i < psi.size(); ++i) {
    if (i & mask) continue;
    std::vector<size_t> idx(d);
    for (size_t l = 0; l < d; ++l) {
      size_t j = i;
      for (size_t t = 0; t < k; ++t)
        if ((l >> (k - 1 - t)) & 1) j |= size_t(1) << qubits[t];
      idx[l] = j;
    }
    for (size_t r = 0; r < d; ++r) {
      cd acc = 0;
      for (size_t c = 0; c < d; ++c) acc += m(r, c) * psi[idx[c]];
      out[idx[r]] = acc;
    }
  }
  psi = out;
}

void expect_near(const State& a, const State& b, double tol = 1e-10) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(std::abs(a[i] - b[i]), 0, tol) << "amplitude " << i;
}

State bell() { return {M_SQRT1_2, 0, 0, M_SQRT1_2}; }

V random_qubits(size_t n, size_t k, std::mt19937& rng) {
  V all(n);
  std::iota(all.begin(), all.end(), size_t(0));
  std::shuffle(all.begin(), all.end(), rng);
  return V(all.begin(), all.begin() + static_cast<long>(k));
}

double squared_norm(const State& psi) {
  double sum = 0;
  for (const auto& a : psi) sum += std::norm(a);
  return sum;
}

// Every local read-out of the chain (Z on each qubit, marginals, operator norms in both
// forms, reduced density matrices) against the dense vector `ref`, which need not be
// normalised; the qubits read are drawn from `rng`.
void expect_readouts_match(const QStateMPS& state, const State& ref, std::mt19937& rng) {
  QStateMPS s;
  s.init_state(state);
  const size_t n = s.qubits_num();
  const double tol = 1e-9;
  for (size_t q = 0; q < n; ++q) {
    double z = 0;
    for (size_t i = 0; i < ref.size(); ++i) z += std::norm(ref[i]) * (((i >> q) & 1) ? -1 : 1);
    EXPECT_NEAR(s.expectation_value_pauli({q}).real(), z, tol) << "Z on qubit " << q;
  }
  // Marginals: the first listed qubit is bit 0.
  V listed = random_qubits(n, 1 + rng() % std::min<size_t>(4, n), rng);
  std::vector<double> probs;
  s.pmeasure(listed, probs);
  std::vector<double> marginal(size_t(1) << listed.size(), 0);
  for (size_t i = 0; i < ref.size(); ++i) {
    size_t x = 0;
    for (size_t k = 0; k < listed.size(); ++k) x |= ((i >> listed[k]) & 1) << k;
    marginal[x] += std::norm(ref[i]);
  }
  for (size_t x = 0; x < marginal.size(); ++x) EXPECT_NEAR(probs[x], marginal[x], tol) << "marginal " << x;
  // ||K psi||^2 for operators on one and two qubits: the list form reads K column by
  // column, the matrix form applies the transpose of its matrix.
  for (size_t k : {size_t(1), size_t(2)}) {
    if (k > n) continue;
    const V q = random_qubits(n, k, rng);
    const cmatrix_t op = random_matrix(size_t(1) << k, rng);
    State out = ref;
    apply_reference(out, q, op);
    const double expected = squared_norm(out);
    std::vector<cd> columns = flat(cmatrix_t(op.transpose()));
    EXPECT_NEAR(s.get_expectation_value(q, columns), expected, tol * (1 + expected)) << k << " qubits, list form";
    EXPECT_NEAR(s.get_expectation_value(q, cmatrix_t(op.transpose())), expected, tol * (1 + expected))
        << k << " qubits, matrix form";
  }
  // Reduced density matrix: bit m-1-r of its index is the listed qubit on the r-th smallest site.
  V rho_qubits = random_qubits(n, 1 + rng() % std::min<size_t>(3, n), rng);
  const cmatrix_t rho = s.density_matrix(rho_qubits);
  V by_site(rho_qubits);
  std::sort(by_site.begin(), by_site.end(),
            [&](size_t a, size_t b) { return s.qubit_location()[a] < s.qubit_location()[b]; });
  const size_t m = by_site.size();
  size_t mask = 0;
  for (size_t q : by_site) mask |= size_t(1) << q;
  auto index = [&](size_t i) {
    size_t x = 0;
    for (size_t r = 0; r < m; ++r) x |= ((i >> by_site[r]) & 1) << (m - 1 - r);
    return x;
  };
  cmatrix_t expected = cmatrix_t::Zero(rho.rows(), rho.cols());
  for (size_t i = 0; i < ref.size(); ++i)
    for (size_t j = 0; j < ref.size(); ++j)
      if ((i & ~mask) == (j & ~mask)) expected(index(i), index(j)) += ref[i] * std::conj(ref[j]);
  EXPECT_LT((rho - expected).cwiseAbs().maxCoeff(), tol) << "density matrix";
}

}  // namespace

// ------------------------------------------------------------------ site tensors

TEST(MpsTensor, ScalingByBondVectors) {
  MPS_Tensor t(m11(3.0), m11(cd(0, 1)));
  const MPS_Tensor before = t;
  for (bool cols : {false, true})
    for (bool mul : {false, true}) {
      t.handle_gamma_by_lambda(Eigen::VectorXd::Ones(1), cols, mul);
      EXPECT_EQ(t.data[0], before.data[0]);
    }
  Eigen::VectorXd two = Eigen::VectorXd::Constant(1, 2.0);
  t.handle_gamma_by_lambda(two, true, true);
  EXPECT_EQ(t.data[1](0, 0), cd(0, 2));
  t.handle_gamma_by_lambda(two, false, false);
  t.handle_gamma_by_lambda(two, false, false);
  EXPECT_EQ(t.data[0](0, 0), cd(1.5));
}

TEST(MpsTensor, ContractOrderAndShapeErrors) {
  MPS_Tensor a(m11(1), m11(2)), b(m11(3), m11(5));
  const MPS_Tensor c = MPS_Tensor::contract(a, Eigen::VectorXd::Ones(1), b);
  ASSERT_EQ(c.data.size(), 4u);
  EXPECT_EQ(c.data[0](0, 0), cd(3));
  EXPECT_EQ(c.data[1](0, 0), cd(5));
  EXPECT_EQ(c.data[2](0, 0), cd(6));
  EXPECT_EQ(c.data[3](0, 0), cd(10));
  cmatrix_t r;
  MPS_Tensor::contract_2_dimensions(a, b, r);
  EXPECT_EQ(r(0, 0), cd(13));
  MPS_Tensor wide(cmatrix_t::Ones(1, 2), cmatrix_t::Ones(1, 2));
  try {
    MPS_Tensor::contract_2_dimensions(wide, c, r);  // both the shapes and the counts differ
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "left_columns != right_rows");
  }
  EXPECT_THROW(MPS_Tensor::contract_2_dimensions(a, c, r), std::runtime_error);
}

TEST(MpsTensor, Decompose) {
  MPS_Tensor left, right;
  Eigen::VectorXd lambda;
  MPS_Tensor zero00;
  zero00.data = {m11(1), m11(0), m11(0), m11(0)};
  MPS_Tensor::decompose(zero00, left, lambda, right);
  ASSERT_EQ(lambda.size(), 1);
  EXPECT_NEAR(lambda[0], 1, 1e-15);
  EXPECT_NEAR(std::abs(left.data[0](0, 0) * right.data[0](0, 0) - 1.0), 0, 1e-15);
  EXPECT_EQ(left.data[1](0, 0), cd(0));

  MPS_Tensor entangled;
  entangled.data = {m11(M_SQRT1_2), m11(0), m11(0), m11(M_SQRT1_2)};
  MPS_Tensor::decompose(entangled, left, lambda, right);
  ASSERT_EQ(lambda.size(), 2);
  EXPECT_NEAR(lambda[0], M_SQRT1_2, 1e-15);
  EXPECT_NEAR(lambda[1], M_SQRT1_2, 1e-15);

  MPS_Tensor tiny;  // the second singular value is below the cut
  tiny.data = {m11(1), m11(0), m11(0), m11(5e-10)};
  MPS_Tensor::decompose(tiny, left, lambda, right);
  EXPECT_EQ(lambda.size(), 1);

  MPS_Tensor zeros;
  zeros.data = {m11(0), m11(0), m11(0), m11(0)};
  try {
    MPS_Tensor::decompose(zeros, left, lambda, right);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "svd  error");
  }
}

// ------------------------------------------------------------------ initialisation and placement

TEST(MpsState, ProductAndAmplitudeInitialisation) {
  QStateMPS s = product(3);
  EXPECT_EQ(s.gammas().size(), 3u);
  EXPECT_EQ(s.lambdas().size(), 2u);
  EXPECT_EQ(s.qubit_order(), (V{0, 1, 2}));
  EXPECT_EQ(s.gammas()[1].data[0](0, 0), cd(1));

  QStateMPS one = from_amplitudes({M_SQRT1_2, M_SQRT1_2});
  EXPECT_NEAR(std::abs(one.gammas()[0].data[1](0, 0)), M_SQRT1_2, 1e-15);
  EXPECT_TRUE(one.lambdas().empty());

  QStateMPS flipped = from_amplitudes({0, 1, 0, 0});  // qubit 0 set
  EXPECT_EQ(flipped.qubit_order(), (V{1, 0}));
  EXPECT_EQ(flipped.qubit_location(), (V{1, 0}));
  expect_near(flipped.get_state_vector(), {0, 1, 0, 0});

  QStateMPS b = from_amplitudes(bell());
  ASSERT_EQ(b.lambdas()[0].size(), 2);
  EXPECT_NEAR(b.lambdas()[0][0], M_SQRT1_2, 1e-12);

  // init_state() keeps the amplitudes: a later build still starts from them.
  b.init_state();
  b.init_state(0, 0, 2);
  expect_near(b.get_state_vector(), bell());

  std::mt19937 rng(7);
  std::normal_distribution<double> g;
  State random(32);
  double norm = 0;
  for (auto& a : random) norm += std::norm(a = cd(g(rng), g(rng)));
  for (auto& a : random) a /= std::sqrt(norm);
  expect_near(from_amplitudes(random).get_state_vector(), random);
}

TEST(MpsState, InitialisationRefusals) {
  QStateMPS s;
  State near{std::sqrt(1.0000005), 0};
  EXPECT_FALSE(s.has_initial_state());
  EXPECT_NO_THROW(s.init_state(1, near));
  s.init_state(0, 0, 1);
  try {
    s.init_state(1, State{std::sqrt(1.000002), 0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "state error");
  }
  // The refused amplitudes are gone, but the flag and the chain built before stay.
  EXPECT_TRUE(s.initial_state().empty());
  EXPECT_TRUE(s.has_initial_state());
  EXPECT_EQ(s.qubits_num(), 1u);
  EXPECT_NEAR(std::norm(s.get_state_vector()[0]), 1.0000005, 1e-9);
  EXPECT_THROW(s.init_state(2, State{1, 0, 0}), std::invalid_argument);
  EXPECT_THROW(s.init_state(1, State{std::nan(""), 0}), std::runtime_error);  // a NaN norm is no norm of 1
  try {
    QStateMPS().init_matrix_state(2, cmatrix_t::Zero(1, 4));  // one blank, unlike the pair split's
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "svd error");
  }
  EXPECT_THROW(s.init_state(0, 0, 0), std::invalid_argument);
  s.init_state(1, State{1, 0});
  EXPECT_THROW(s.init_state(0, 0, 3), std::invalid_argument);  // 2 amplitudes for 3 qubits
}

TEST(MpsState, PlacementInvariants) {
  std::mt19937 rng(3);
  QStateMPS s = product(5);
  State ref(32, 0);
  ref[0] = 1;
  for (int i = 0; i < 6; ++i) {
    V q{static_cast<size_t>(i % 5), static_cast<size_t>((i * 3 + 2) % 5)};
    if (q[0] == q[1]) q[1] = (q[1] + 1) % 5;
    const cmatrix_t u = random_unitary(4, rng);
    s.execute_two_qubit_gate(q[0], q[1], u);
    apply_reference(ref, q, u);
  }
  const State before = s.get_state_vector();
  expect_near(before, ref);
  s.swap_qubits_location(0, 2);
  const size_t middle = s.qubit_order()[1];
  s.swap_qubits_location(2, 0);
  EXPECT_EQ(s.qubit_order()[1], middle);
  s.move_all_qubits_to_sorted_ordering();
  EXPECT_EQ(s.qubit_order(), (V{0, 1, 2, 3, 4}));
  EXPECT_EQ(s.qubit_location(), (V{0, 1, 2, 3, 4}));
  expect_near(s.get_state_vector(), before);

  QStateMPS wide = product(9);
  V sorted, targets;
  wide.centralize_and_sort_qubits({7, 1, 4}, sorted, targets);
  EXPECT_EQ(sorted, (V{1, 4, 7}));
  EXPECT_EQ(targets, (V{3, 4, 5}));
  EXPECT_EQ(wide.qubit_order()[3], 1u);
  EXPECT_EQ(wide.qubit_order()[5], 7u);

  const MPS_Tensor block = product(3).convert_qstate_to_mps_form(0, 2);
  ASSERT_EQ(block.data.size(), 8u);
  EXPECT_EQ(block.data[0](0, 0), cd(1));
  EXPECT_EQ(block.data[5](0, 0), cd(0));

  V out;
  QStateMPS::positions_in_sorted_order({9, 2, 5}, out);
  EXPECT_EQ(out, (V{2, 0, 1}));
  EXPECT_THROW(s.swap_qubits_location(1, 1), std::invalid_argument);
  EXPECT_THROW(s.swap_qubits_location(1, 9), std::out_of_range);
}

// ------------------------------------------------------------------ gates

TEST(MpsGates, RandomGatesAgainstDenseReference) {
  std::mt19937 rng(11);
  for (size_t n = 3; n <= 6; ++n) {
    QStateMPS s = product(n);
    State ref(size_t(1) << n, 0);
    ref[0] = 1;
    for (int step = 0; step < 25; ++step) {
      const size_t k = 1 + rng() % std::min<size_t>(4, n);
      V q = random_qubits(n, k, rng);
      const cmatrix_t u = random_unitary(size_t(1) << k, rng);
      std::vector<cd> m = flat(u);
      const bool dagger = rng() % 2;
      apply_reference(ref, q, dagger ? cmatrix_t(u.adjoint()) : u);
      if (k == 1) s.apply_single_gate(q[0], m, dagger);
      else if (k == 2) s.apply_double_gate(q[0], q[1], m, dagger);
      else s.apply_gate(q, m, dagger);
    }
    expect_near(s.get_state_vector(), ref, 1e-9);
    expect_readouts_match(s, ref, rng);  // after arbitrary re-placement
    s.move_all_qubits_to_sorted_ordering();
    expect_readouts_match(s, ref, rng);
  }
}

TEST(MpsGates, NonUnitaryGatesKeepReadoutsExact) {
  // diag(1, 0) on qubit 0 of a Bell pair leaves |00>/sqrt(2): seen from qubit 1 the
  // squared norm is 1/2, not the 1 that the stale bond between them would give.
  {
    QStateMPS s = from_amplitudes(bell());
    V q0{0};
    std::vector<cd> p0{1, 0, 0, 0};
    s.apply_gate(q0, p0, false);
    std::vector<cd> id{1, 0, 0, 1};
    EXPECT_NEAR(s.get_expectation_value({1}, id), 0.5, 1e-12);
    EXPECT_NEAR(s.expectation_value_pauli({1}).real(), 0.5, 1e-12);
  }
  // Entangled chains, then unitary and non-unitary matrices (contractions, so norms
  // shrink) through every entry point; after each, every read-out matches the dense vector.
  std::mt19937 rng(23);
  for (size_t n : {4, 6, 8}) {
    QStateMPS s = product(n);
    State ref(size_t(1) << n, 0);
    ref[0] = 1;
    for (size_t q = 0; q + 1 < n; ++q) {
      const V pair{q, q + 1};
      const cmatrix_t u = random_unitary(4, rng);
      std::vector<cd> m = flat(u);
      s.apply_double_gate(q, q + 1, m, false);
      apply_reference(ref, pair, u);
    }
    for (int step = 0; step < 12; ++step) {
      const int entry = static_cast<int>(rng() % 5);
      const size_t k = entry == 0 ? 1 : entry == 1 ? 2 : 1 + rng() % 3;
      const V q = random_qubits(n, entry == 3 ? k + 1 : k, rng);  // entry 3: a control, then k targets
      const size_t d = size_t(1) << k;
      cmatrix_t g = step % 3 == 2 ? random_unitary(d, rng) : random_matrix(d, rng);
      if (step % 3 != 2) g /= Eigen::JacobiSVD<cmatrix_t>(g).singularValues()[0];
      std::vector<cd> m = flat(g);
      if (entry == 3) {
        cmatrix_t full = cmatrix_t::Identity(2 * d, 2 * d);
        full.bottomRightCorner(d, d) = g;
        apply_reference(ref, q, full);
        V targets(q.begin() + 1, q.end());
        s.apply_control_gate(targets, {q[0]}, m, false);
      } else {
        apply_reference(ref, q, g);
        V qs(q);
        if (entry == 0) s.apply_single_gate(q[0], m, false);
        else if (entry == 1) s.apply_double_gate(q[0], q[1], m, false);
        else s.apply_gate(qs, m, false);
      }
      SCOPED_TRACE(testing::Message() << n << " qubits, step " << step);
      expect_near(s.get_state_vector(), ref, 1e-9);
      expect_readouts_match(s, ref, rng);
    }
  }
}

TEST(MpsGates, ControlledGatesAndListOrder) {
  std::mt19937 rng(5);
  // Three targets, one control, daggered: the daggered target matrix acts when the control is 1.
  const cmatrix_t u = random_unitary(8, rng);
  std::vector<cd> m = flat(u);
  QStateMPS s = product(5);
  std::vector<cd> h{M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
  for (size_t q = 0; q < 5; ++q) s.apply_single_gate(q, h, false);
  State ref = s.get_state_vector();
  V targets{4, 0, 2};
  s.apply_control_gate(targets, {3}, m, true);
  cmatrix_t full = cmatrix_t::Identity(16, 16);
  full.bottomRightCorner(8, 8) = u.adjoint();
  apply_reference(ref, {3, 4, 0, 2}, full);
  expect_near(s.get_state_vector(), ref, 1e-10);

  // Every controlled entry on every width, two qubits in all (the pair path) included:
  // entry 0 single target, 1 two targets, 2 any targets; controls before targets.
  struct Case {
    int entry;
    V controls, targets;
    bool dagger;
  };
  const std::vector<Case> cases{{0, {4}, {1}, false}, {0, {0, 3}, {2}, true}, {1, {}, {3, 0}, true},
                                {1, {2}, {4, 1}, false}, {2, {1}, {0}, true},  {2, {}, {2, 4}, false},
                                {2, {0, 4}, {3, 1}, true}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    QStateMPS a = product(5);
    for (size_t q = 0; q < 5; ++q) a.apply_single_gate(q, h, false);
    V spread{0, 2, 4};
    std::vector<cd> mix = flat(random_unitary(8, rng));
    a.apply_gate(spread, mix, false);
    State expected = a.get_state_vector();
    const cmatrix_t g = random_unitary(size_t(1) << c.targets.size(), rng);
    std::vector<cd> gm = flat(g);
    V controls = c.controls, targets = c.targets;
    if (c.entry == 0) a.apply_single_gate_with_control(targets[0], controls, gm, c.dagger);
    else if (c.entry == 1) a.apply_double_gate_with_control(targets[0], targets[1], controls, gm, c.dagger);
    else a.apply_control_gate(targets, controls, gm, c.dagger);
    V all = c.controls;
    all.insert(all.end(), c.targets.begin(), c.targets.end());
    const size_t d = size_t(1) << all.size();
    cmatrix_t whole = cmatrix_t::Identity(d, d);
    whole.bottomRightCorner(g.rows(), g.cols()) = c.dagger ? cmatrix_t(g.adjoint()) : g;
    apply_reference(expected, all, whole);
    expect_near(a.get_state_vector(), expected, 1e-10);
  }

  // The caller's control list grows by the target.
  V controls{1};
  std::vector<cd> x{0, 1, 1, 0};
  QStateMPS t = product(2);
  t.apply_single_gate_with_control(0, controls, x, false);
  EXPECT_EQ(controls, (V{1, 0}));

  // X on qubit 0, then the swap of rows 2 and 3 over (0, 1) sets qubit 1; over (1, 0) it does not.
  std::vector<cd> cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  for (auto [a, b, index] : {std::tuple<size_t, size_t, size_t>{0, 1, 3}, {1, 0, 1}}) {
    QStateMPS p = product(2);
    p.apply_single_gate(0, x, false);
    p.apply_double_gate(a, b, cnot, false);
    State expected(4, 0);
    expected[index] = 1;
    expect_near(p.get_state_vector(), expected);
  }

  QStateMPS three = product(3);
  three.apply_double_gate(0, 2, cnot, false);
  EXPECT_EQ(three.qubit_order(), (V{0, 2, 1}));
  std::vector<cd> id8 = flat(cmatrix_t::Identity(8, 8));
  QStateMPS order = product(3);
  V q{0, 2, 1};
  order.apply_gate(q, id8, false);
  EXPECT_EQ(order.qubit_order(), (V{0, 2, 1}));

  // S dagger applies the conjugate transpose.
  std::vector<cd> sgate{1, 0, 0, cd(0, 1)};
  QStateMPS sd = product(1);
  sd.apply_single_gate(0, h, false);
  sd.apply_single_gate(0, sgate, true);
  expect_near(sd.get_state_vector(), {M_SQRT1_2, cd(0, -M_SQRT1_2)});
}

TEST(MpsGates, Refusals) {
  QStateMPS s = product(3);
  std::vector<cd> x{0, 1, 1, 0};
  std::vector<cd> four(16, 0);
  V repeated{1, 1};
  V dup_controls{1};
  EXPECT_THROW(s.apply_single_gate(3, x, false), std::out_of_range);
  EXPECT_THROW(s.apply_gate(repeated, four, false), std::invalid_argument);
  EXPECT_THROW(s.apply_single_gate_with_control(1, dup_controls, x, false), std::invalid_argument);
  EXPECT_THROW(s.apply_single_gate(0, four, false), std::invalid_argument);  // 4x4 on one qubit
  V two{0, 1};
  EXPECT_THROW(s.apply_gate(two, x, false), std::invalid_argument);
  cmatrix_t k = cmatrix_t::Identity(2, 2);
  EXPECT_THROW(s.get_expectation_value({0, 0}, cmatrix_t(cmatrix_t::Identity(4, 4))), std::runtime_error);
  EXPECT_THROW(s.get_expectation_value({5}, k), std::out_of_range);
  EXPECT_THROW(s.get_expectation_value({0}, cmatrix_t(cmatrix_t::Identity(4, 4))), std::invalid_argument);
  V none;
  std::vector<double> probs;
  EXPECT_THROW(s.pmeasure(none, probs), std::invalid_argument);
  EXPECT_THROW(s.density_matrix({}), std::invalid_argument);
  EXPECT_THROW(product(40).get_state_vector(), std::bad_alloc);
  EXPECT_THROW(QStateMPS().apply_measure(0), std::runtime_error);
  // The simulator's own limits are bad arguments, not memory: 13 qubits in one gate,
  // dense or controlled, and 21 in one marginal.
  QStateMPS wide = product(21);
  V twelve(12), thirteen(13), all(21);
  std::iota(twelve.begin(), twelve.end(), 0);
  std::iota(thirteen.begin(), thirteen.end(), 0);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_THROW(wide.apply_single_gate_with_control(12, twelve, x, false), std::invalid_argument);
  EXPECT_THROW(wide.apply_gate(thirteen, x, false), std::invalid_argument);  // refused before its size is read
  EXPECT_THROW(wide.pmeasure(all, probs), std::invalid_argument);
}

// ------------------------------------------------------------------ read-outs

TEST(MpsReadouts, IndexOrdersAndExpectations) {
  // Qubit 2 set, qubits 0 and 1 clear.
  QStateMPS s = from_amplitudes({0, 0, 0, 0, 1, 0, 0, 0});
  V list{2, 0};
  std::vector<double> probs;
  s.pmeasure(list, probs);
  EXPECT_EQ(probs, (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(s.pmeasure_bin_index("100"), cd(1));
  for (const char* text : {"4", "0x4", "04"}) EXPECT_EQ(s.pmeasure_dec_index(text), cd(1)) << text;
  EXPECT_EQ(s.pmeasure_dec_index("abc"), s.pmeasure_bin_index("111"));
  EXPECT_TRUE(s.pmeasure_bin_subset({}).empty());
  auto message = [&](auto&& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { s.pmeasure_bin_index("10"); }), "pmeasure_bin_index str size error");
  EXPECT_EQ(message([&] { s.pmeasure_bin_index("1a0"); }), "pmeasure_bin_index str error");
  EXPECT_EQ(message([&] { s.pmeasure_bin_subset({"000", "01"}); }), "pmeasure_bin_index str size error");
  EXPECT_EQ(message([&] { s.get_expectation_value({0, 1, 2}, cmatrix_t(cmatrix_t::Identity(8, 8))); }),
            "expectation_value param error");
  EXPECT_EQ(message([&] { s.double_expectation_value({2, 2}, cmatrix_t(cmatrix_t::Identity(4, 4))); }),
            "insert error");

  // Expectation of Z and the transposed operator forms.
  QStateMPS plus = from_amplitudes({M_SQRT1_2, M_SQRT1_2});
  EXPECT_NEAR(plus.expectation_value_pauli({0}).real(), 0, 1e-15);
  EXPECT_NEAR(product(1).expectation_value_pauli({0}).real(), 1, 1e-15);
  QStateMPS one = from_amplitudes({0.6, 0.8});
  std::vector<cd> lowering{0, 0, 1, 0};  // column by column: [[0, 1], [0, 0]]
  EXPECT_NEAR(one.get_expectation_value({0}, lowering), 0.64, 1e-12);
  cmatrix_t m(2, 2);
  m << 0, 1, 0, 0;
  EXPECT_NEAR(one.get_expectation_value({0}, m), 0.36, 1e-12);
  std::vector<cd> id{1, 0, 0, 1};
  EXPECT_NEAR(one.get_expectation_value({0}, id), 1, 1e-12);

  MPS_Tensor site(m11(2), m11(3));
  apply_pauli_to_site(site, GateType::Y);
  EXPECT_EQ(site.data[0](0, 0), cd(0, -3));
  EXPECT_EQ(site.data[1](0, 0), cd(0, 2));
  EXPECT_THROW(apply_pauli_to_site(site, GateType::H), std::invalid_argument);

  // Reduced density matrices (block order) and a two-qubit norm in either list order.
  QStateMPS b = from_amplitudes(bell());
  const cmatrix_t rho = b.density_matrix({0, 1});
  EXPECT_NEAR(rho(0, 3).real(), 0.5, 1e-12);
  EXPECT_NEAR(rho(1, 1).real(), 0, 1e-12);
  EXPECT_NEAR(plus.density_matrix({0})(0, 1).real(), 0.5, 1e-12);
  std::mt19937 rng(2);
  const cmatrix_t k = random_unitary(4, rng) * 0.5;
  State psi = {0.1, cd(0.3, 0.2), 0.5, cd(0, -0.7)};
  double norm = 0;
  for (auto& a : psi) norm += std::norm(a);
  for (auto& a : psi) a /= std::sqrt(norm);
  QStateMPS r = from_amplitudes(psi);
  for (V q : {V{0, 1}, V{1, 0}}) {
    State out = psi;
    apply_reference(out, q, k);
    double expected = 0;
    for (auto& a : out) expected += std::norm(a);
    EXPECT_NEAR(r.get_expectation_value(q, cmatrix_t(k.transpose())), expected, 1e-12);
  }
}

TEST(MpsReadouts, TextHelpers) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long long value;
  } cases[] = {{"", true, 0},       {"+", true, 0},         {"0x", true, 0},      {"0", true, 0},
               {"0777", true, 511}, {"09", true, 9},        {"08", true, 8},      {"0xff'ff", true, 65535},
               {"1'000'000", true, 1000000}, {"+12", true, 12}, {"-1", false, 0}, {" 1", false, 0},
               {"0b1", false, 0},   {"0x1g", false, 0},
               {"340282366920938463463374607431768211456", true, 0},
               {"340282366920938463463374607431768211461", true, 5}};
  for (const auto& c : cases) {
    uint128_t v = 99;
    EXPECT_EQ(parse_uint128(c.text, v), c.ok) << c.text;
    if (c.ok) EXPECT_TRUE(v == c.value) << c.text;
  }
  EXPECT_EQ(index_to_binary_string(5, 4), "0101");
  EXPECT_EQ(index_to_binary_string(5, 0), "");
}

// ------------------------------------------------------------------ measurement and sampling

TEST(MpsMeasure, CollapseAndSampling) {
  QStateMPS zero = product(2);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(zero.apply_measure(0));
  std::vector<cd> x{0, 1, 1, 0};
  zero.apply_single_gate(1, x, false);
  EXPECT_TRUE(zero.apply_measure(1));

  int ones = 0;
  for (int i = 0; i < 400; ++i) {
    QStateMPS b = from_amplitudes(bell());
    const bool first = b.apply_measure(0);
    EXPECT_EQ(b.lambdas()[0].size(), 1);
    EXPECT_EQ(b.apply_measure(1), first);
    ones += first;
  }
  EXPECT_GT(ones, 140);  // 200 expected; 6 standard deviations either side
  EXPECT_LT(ones, 260);

  // After a gate on qubits 0 and 2 the placement is 0, 2, 1; qubit_measure sorts it back.
  QStateMPS three = product(3);
  std::vector<cd> h{M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
  std::vector<cd> cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  three.apply_single_gate(0, h, false);
  three.apply_double_gate(0, 2, cnot, false);
  const bool q2 = three.apply_measure(2);
  EXPECT_EQ(three.qubit_order(), (V{0, 2, 1}));
  EXPECT_EQ(three.qubit_measure(0), q2);
  EXPECT_EQ(three.qubit_order(), (V{0, 1, 2}));

  QStateMPS b = from_amplitudes(bell());
  EXPECT_TRUE(b.measure_all_noncollapsing({0, 1}, 0).empty());
  const auto rows = b.measure_all_noncollapsing({1, 0}, 2000);
  int zeros = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], row[1]);
    zeros += row[0] == 0;
  }
  EXPECT_GT(zeros, 850);
  EXPECT_LT(zeros, 1150);
  expect_near(b.get_state_vector(), bell());  // never collapsed
  EXPECT_THROW(b.measure_all_noncollapsing({0}, -1), std::invalid_argument);
}

// ------------------------------------------------------------------ the front

namespace {

// Final states of a program run through each front directly (noise nodes included).
State dense_state(const QProg& prog) {
  CPUQVM<double> qvm;
  qvm.state().set_qubits_num(prog.qubits_num());
  qvm.state().init_state();
  qvm.process_program(prog);
  return qvm.state().get_state_vector();
}

State mps_state(const QProg& prog) {
  MPSQVM qvm;
  qvm.state().init_state(0, 0, prog.qubits_num());
  qvm.process_program(prog);
  return qvm.state().get_state_vector();
}

QProg spread(QProg p, size_t n) {
  QProg out;
  for (size_t q = 0; q < n; ++q) out.append_gate(H(q)).append_gate(RZ(q, 0.3 + 0.7 * q));
  out.append_prog(p);
  return out;
}

}  // namespace

TEST(MpsFront, SameAnswersAsTheStateVectorSimulator) {
  Eigen::MatrixXcd oracle;
  {
    std::mt19937 rng(9);
    oracle = random_unitary(8, rng);
  }
  Eigen::MatrixXcd two;
  {
    std::mt19937 rng(4);
    two = random_unitary(4, rng);
  }
  std::vector<cd> two_flat(16);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) two_flat[i * 4 + j] = two(i, j);
  std::vector<QProg> cases;
  cases.push_back(QProg().append_gate(RZX(1, 0, 0.7)));
  cases.push_back(QProg().append_gate(CU(2, 0, 0.1, 0.2, 0.3, 0.4)));
  cases.push_back(QProg().append_gate(QOracle({3, 0, 2}, oracle)));
  cases.push_back(QProg().append_gate(QOracle({3, 0, 2}, oracle).control(V{1})).append_gate(CNOT(3, 1).dagger()));
  cases.push_back(QProg().append_gate(TOFFOLI(2, 0, 1)).append_gate(SWAP(0, 2)).append_gate(ISWAP(1, 3)));
  cases.push_back(QProg().append_karus(Karus({1, 0}, {two_flat})));
  QCircuit daggered;
  daggered.append_gate(RXX(1, 3, 0.4)).append_gate(CP(3, 1, 0.9)).append_gate(U3(2, 0.1, 0.2, 0.3));
  daggered.dagger_in_place();
  cases.push_back(QProg().append_circuit(daggered.control(V{0})));
  for (size_t i = 0; i < cases.size(); ++i) {
    const QProg p = spread(cases[i], 4);
    SCOPED_TRACE(i);
    expect_near(mps_state(p), dense_state(p), 1e-10);
  }
  // Amplitude damping with gamma 1 takes |1> to |0> on both back ends.
  QProg damp;
  damp.append_gate(X(1)).append_karus(Karus({1}, {{1, 0, 0, 0}, {0, 1, 0, 0}}));
  expect_near(mps_state(damp), dense_state(damp));
  expect_near(mps_state(damp), {1, 0, 0, 0});
}

// One rule on every simulator: P1 after H T^8 H (the identity up to rounding) keeps only
// the residue of rounding, which is no state, read (a run of no shots), sampled, or drawn
// shot by shot; a kept probability of 1e-12 is a state, in either precision.
TEST(MpsFront, OneRuleForAStateThatProjectorsLeftEmpty) {
  const auto ry_then_p1 = [](double p) {
    return QProg().append_gate(RY(0, 2 * std::asin(std::sqrt(p)))).append_gate(QGate(GateType::P1, {0}, {}, {}));
  };
  QProg t8;
  t8.append_gate(H(0));
  for (int k = 0; k < 8; ++k) t8.append_gate(T(0));
  t8.append_gate(H(0)).append_gate(QGate(GateType::P1, {0}, {}, {}));
  const auto check = [&](auto& qvm) {
    testing::internal::CaptureStderr();
    qvm.run(t8, 0);
    EXPECT_THROW(qvm.result().get_prob_list({}), ArgumentError);
    EXPECT_THROW(qvm.run(QProg(t8).append_measure(QMeasure(Qubit(0), CBit(0))), 10), NoDistributionError);
    QProg shot_by_shot = QProg(t8).append_measure(QMeasure(Qubit(0), CBit(0)));
    shot_by_shot.append_gate(X(0));
    EXPECT_THROW(qvm.run(shot_by_shot, 10), NoDistributionError);
    testing::internal::GetCapturedStderr();
    qvm.run(ry_then_p1(1e-12), 0);
    EXPECT_EQ(qvm.result().get_prob_list({}), (std::vector<double>{0, 1}));
  };
  CPUQVM<double> dense;
  CPUQVM<float> single;
  MPSQVM chain;
  check(dense);
  check(single);
  check(chain);
}

TEST(MpsFront, NonUnitaryKrausKeepsLocalReadoutsExact) {
  // Bell pair, then the channel {diag(1, 0), diag(0, 1)} on qubit 0: either operator is
  // non-unitary and leaves |00> or |11>, which local read-outs of qubit 1 must see.
  QProg prog;
  prog.append_gate(H(0)).append_gate(CNOT(0, 1)).append_karus(Karus({0}, {{1, 0, 0, 0}, {0, 0, 0, 1}}));
  int zeros = 0;
  for (int i = 0; i < 40; ++i) {
    MPSQVM qvm;
    qvm.state().init_state(0, 0, 2);
    qvm.process_program(prog);
    const State psi = qvm.state().get_state_vector();
    const bool zero = std::abs(psi[0]) > 0.5;
    zeros += zero;
    expect_near(psi, zero ? State{1, 0, 0, 0} : State{0, 0, 0, 1});
    EXPECT_NEAR(qvm.state().expectation_value_pauli({1}).real(), zero ? 1 : -1, 1e-12);
    EXPECT_EQ(qvm.state().lambdas()[0].size(), 1);
    EXPECT_EQ(qvm.state().apply_measure(1), !zero);
  }
  EXPECT_GT(zeros, 5);
  EXPECT_LT(zeros, 35);

  // On an entangled chain, damping in the middle: every local Z read-out matches the
  // whole-chain contraction of the (normalised) result.
  QProg chain;
  for (size_t q = 0; q < 6; ++q) chain.append_gate(H(q));
  for (size_t q = 0; q + 1 < 6; ++q) chain.append_gate(CNOT(q, q + 1)).append_gate(RY(q + 1, 0.4 + q));
  const double g = 0.6;
  chain.append_karus(Karus({2}, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}}));
  for (int i = 0; i < 10; ++i) {
    MPSQVM qvm;
    qvm.state().init_state(0, 0, 6);
    qvm.process_program(chain);
    const State psi = qvm.state().get_state_vector();
    for (size_t q = 0; q < 6; ++q) {
      double z = 0;
      for (size_t x = 0; x < psi.size(); ++x) z += std::norm(psi[x]) * (((x >> q) & 1) ? -1 : 1);
      EXPECT_NEAR(qvm.state().expectation_value_pauli({q}).real(), z, 1e-10);
    }
  }
}

namespace {

// A random circuit drawn from every gate kind: one- and two-qubit kinds with random
// angles, daggers and added controls, Toffolis, oracles over three or four qubits, and
// chains of SWAPs that walk a qubit across the register. Qubits are drawn from the whole
// register, so most gates act on distant qubits.
QCircuit random_circuit(size_t n, size_t count, std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  double a[4];
  const std::vector<std::function<QGate(size_t)>> ones = {
      H, T, S, X, Y, Z, I, X1, Y1, Z1,
      [&](size_t q) { return P(q, a[0]); },
      [&](size_t q) { return RX(q, a[0]); },
      [&](size_t q) { return RY(q, a[0]); },
      [&](size_t q) { return RZ(q, a[0]); },
      [&](size_t q) { return U1(q, a[0]); },
      [&](size_t q) { return U2(q, a[0], a[1]); },
      [&](size_t q) { return RPHI(q, a[0], a[1]); },
      [&](size_t q) { return U3(q, a[0], a[1], a[2]); },
      [&](size_t q) { return U4(q, a[0], a[1], a[2], a[3]); }};
  const std::vector<std::function<QGate(size_t, size_t)>> twos = {
      CZ, MS, CNOT, SWAP, ISWAP, SQISWAP,
      [&](size_t p, size_t q) { return CP(p, q, a[0]); },
      [&](size_t p, size_t q) { return CU(p, q, a[0], a[1], a[2], a[3]); },
      [&](size_t p, size_t q) { return RXX(p, q, a[0]); },
      [&](size_t p, size_t q) { return RYY(p, q, a[0]); },
      [&](size_t p, size_t q) { return RZZ(p, q, a[0]); },
      [&](size_t p, size_t q) { return RZX(p, q, a[0]); },
      [&](size_t p, size_t q) { return CRX(p, q, a[0]); },
      [&](size_t p, size_t q) { return CRY(p, q, a[0]); },
      [&](size_t p, size_t q) { return CRZ(p, q, a[0]); }};
  QCircuit c;
  for (size_t g = 0; g < count; ++g) {
    for (double& x : a) x = angle(rng);
    const unsigned kind = rng() % 20;
    if (kind == 19) {  // a SWAP chain
      size_t from = rng() % n, to = rng() % n;
      for (; from < to; ++from) c.append_gate(SWAP(from, from + 1));
      for (; from > to; --from) c.append_gate(SWAP(from, from - 1));
      continue;
    }
    const size_t width = kind < 9 ? 1 : kind < 16 ? 2 : 3 + (kind == 18 && n > 4);
    const V q = random_qubits(n, width, rng);
    QGate gate = kind < 9    ? ones[rng() % ones.size()](q[0])
                 : kind < 16 ? twos[rng() % twos.size()](q[0], q[1])
                 : kind == 16 ? TOFFOLI(q[0], q[1], q[2])
                              : QOracle(q, random_unitary(size_t(1) << width, rng));
    if (rng() % 4 == 0) gate.dagger_in_place();
    if (rng() % 5 == 0) {
      const V more = random_qubits(n, width + 2, rng);
      for (size_t x : more)
        if (std::find(q.begin(), q.end(), x) == q.end() && gate.qubits_num() < width + 2) gate.add_control_in_place(x);
    }
    c.append_gate(gate);
  }
  return c;
}

std::vector<double> marginal_of(const State& psi, const V& listed) {
  std::vector<double> out(size_t(1) << listed.size(), 0);
  for (size_t i = 0; i < psi.size(); ++i) {
    size_t x = 0;
    for (size_t k = 0; k < listed.size(); ++k) x |= ((i >> listed[k]) & 1) << k;
    out[x] += std::norm(psi[i]);
  }
  return out;
}

// Total-variation distance between measured counts (cbit k = bit k of the key read as a
// binary number) and a distribution.
double total_variation(const QResult& r, const std::vector<double>& p) {
  std::vector<double> seen(p.size(), 0);
  for (const auto& [key, count] : r.counts) seen[std::stoul(key, nullptr, 2)] += double(count) / double(r.shots);
  double sum = 0;
  for (size_t x = 0; x < p.size(); ++x) sum += std::abs(seen[x] - p[x]);
  return sum / 2;
}

QProg measured(const QProg& prog, const V& qubits) {
  QProg out = prog;
  for (size_t k = 0; k < qubits.size(); ++k) out.append_measure(QMeasure(Qubit(qubits[k]), CBit(k)));
  return out;
}

}  // namespace

TEST(MpsFront, RandomCircuitsAgainstTheStateVectorSimulator) {
  // Sizes at which the bonds pass 8 and the blocks split reach 16 columns and more.
  for (const auto& [n, gates, seed] : std::vector<std::tuple<size_t, size_t, unsigned>>{
           {6, 18, 1}, {7, 21, 2}, {8, 24, 3}, {9, 27, 4}, {10, 30, 5}, {11, 33, 6}, {12, 36, 7}, {12, 36, 8},
           {13, 39, 9}, {14, 28, 10}}) {
    SCOPED_TRACE(testing::Message() << n << " qubits, seed " << seed);
    std::mt19937 rng(seed);
    const QProg prog = QProg().append_circuit(random_circuit(n, gates, rng));
    const State ref = dense_state(prog);
    MPSQVM qvm;
    qvm.state().init_state(0, 0, n);
    qvm.process_program(prog);
    expect_near(qvm.state().get_state_vector(), ref, 1e-9);
    expect_readouts_match(qvm.state(), ref, rng);
    // Sampled counts of three qubits against the dense marginal: a total-variation bound
    // that 2000 correct shots exceed with probability below 1e-6.
    const V listed = random_qubits(n, 3, rng);
    std::mt19937_64 engine(seed);
    EngineOverride draws(engine);
    qvm.run(measured(prog, listed), 2000);
    EXPECT_LT(total_variation(qvm.result(), marginal_of(ref, listed)), 0.07);
  }
}

TEST(MpsFront, NoisyRunsFollowTheStateVectorSimulator) {
  NoiseModel model;
  model.add_all_qubit_quantum_error(amplitude_damping_error(0.2), std::vector<GateType>{GateType::H, GateType::U3});
  model.add_all_qubit_quantum_error(phase_damping_error(0.3), GateType::RX);
  model.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::CNOT);
  model.add_all_qubit_quantum_error(decoherence_error(5, 3, 1), GateType::CZ);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const size_t n = 5 + seed % 3;
    std::mt19937 rng(seed);
    QProg prog;
    for (size_t g = 0; g < 4 * n; ++g) {
      const V q = random_qubits(n, 2, rng);
      const double t = 0.4 * double(g % 7) + 0.3;
      switch (g % 5) {
        case 0: prog.append_gate(H(q[0])); break;
        case 1: prog.append_gate(CNOT(q[0], q[1])); break;
        case 2: prog.append_gate(U3(q[0], t, 0.5, -t)); break;
        case 3: prog.append_gate(CZ(q[0], q[1])); break;
        default: prog.append_gate(RX(q[1], t)); break;
      }
    }
    // One trajectory: both simulators draw the same numbers, so they pick the same Kraus
    // operators and must end in the same state.
    const QProg noisy = noise_program(prog, model);
    std::mt19937_64 a(seed), b(seed);
    State dense, mps;
    {
      EngineOverride draws(a);
      dense = dense_state(noisy);
    }
    {
      EngineOverride draws(b);
      mps = mps_state(noisy);
    }
    expect_near(mps, dense, 1e-9);
    if (seed > 2) continue;
    // Whole runs: counts of two qubits from 3000 shots on each side, a bound that correct
    // runs exceed with probability below 1e-5.
    const V listed = random_qubits(n, 2, rng);
    MPSQVM m;
    CPUQVM<double> d;
    {
      EngineOverride draws(a);
      m.run(measured(prog, listed), 3000, model);
      d.run(measured(prog, listed), 3000, model);
    }
    std::vector<double> p(4, 0);
    for (const auto& [key, count] : d.result().counts) p[std::stoul(key, nullptr, 2)] = double(count) / 3000;
    EXPECT_LT(total_variation(m.result(), p), 0.1);
  }
}

TEST(MpsFront, SamplingAndNoiseStatistics) {
  // GHZ on 50 qubits: only all-zeros and all-ones, about equally often; no dense state kept.
  QProg ghz;
  ghz.append_gate(H(0));
  for (size_t q = 0; q + 1 < 50; ++q) ghz.append_gate(CNOT(q, q + 1));
  for (size_t q = 0; q < 50; ++q) ghz.append_measure(QMeasure(Qubit(q), CBit(q)));
  MPSQVM qvm;
  qvm.run(ghz, 2000);
  const QResult r = qvm.result();
  EXPECT_TRUE(r.state.empty());
  ASSERT_EQ(r.counts.size(), 2u);
  const size_t zeros = r.counts.at(std::string(50, '0'));
  EXPECT_EQ(zeros + r.counts.at(std::string(50, '1')), 2000u);
  EXPECT_GT(zeros, 850u);
  EXPECT_LT(zeros, 1150u);
  EXPECT_LE(qvm.state().max_bond_dimension(), 2u);

  // Amplitude damping with gamma 0.3 on |1>: about 30% of shots read 0.
  NoiseModel model;
  model.add_all_qubit_quantum_error(amplitude_damping_error(0.3), GateType::X);
  QProg noisy;
  noisy.append_gate(X(0)).append_measure(QMeasure(Qubit(0), CBit(0)));
  qvm.run(noisy, 2000, model);
  const double zero_rate = qvm.result().counts["0"] / 2000.0;
  EXPECT_NEAR(zero_rate, 0.3, 0.05);
}

TEST(MpsFront, EveryShotStartsWithItsClassicalBitsAtZero) {
  // Per-shot programs whose keys tell whether a shot read a bit that an earlier shot
  // wrote (a branch taken, a loop entered) or left a measured bit out of its key.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"QINIT 2\nCREG 2\nQIF c[0]\nX q[1]\nQENDIF\nX q[0]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]", "01"},
      {"QINIT 3\nCREG 2\nQWHILE c[0]\nX q[1]\nMEASURE q[2],c[0]\nQENDWHILE\nX q[0]\nMEASURE q[0],c[0]\n"
       "MEASURE q[1],c[1]",
       "01"},
      {"QINIT 2\nCREG 2\nMEASURE q[0],c[0]\nQIF c[0]\nMEASURE q[1],c[1]\nQENDIF", "00"},
  };
  for (const auto& [text, key] : cases) {
    SCOPED_TRACE(text);
    const QProg prog(text, false);
    MPSQVM mps;
    CPUQVM<double> dense;
    CPUQVM<float> single;
    mps.run(prog, 20);
    dense.run(prog, 20);
    single.run(prog, 20);
    const std::unordered_map<std::string, size_t> expected = {{key, 20}};
    EXPECT_EQ(mps.result().counts, expected);
    EXPECT_EQ(dense.result().counts, expected);
    EXPECT_EQ(single.result().counts, expected);
  }
  // A bit measured only inside a branch: its shots still have both bits, and they agree.
  MPSQVM mps;
  mps.run(QProg("QINIT 2\nCREG 2\nH q[0]\nMEASURE q[0],c[0]\nQIF c[0]\nX q[1]\nMEASURE q[1],c[1]\nQENDIF", false), 200);
  const auto counts = mps.result().counts;
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.count("00") + counts.count("11"), 2u);
}
