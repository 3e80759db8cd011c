// The variational circuit and its adjoint gradients: closed forms, finite differences
// for every differentiable kind (daggered and with further controls), derivative terms,
// generation of circuit batches, appending, and the result containers.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <random>
#include <sstream>

#include "Core/Core.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/Utilities/Parallel.h"
#include "hamiltonian/PauliExpectation.h"
#include "variational/VariationalQuantumCircuit.h"
#include "variational_support.h"

using namespace Tarvex3;
using namespace Tarvex3::LorvaneResult;
using namespace variational_support;
using VQCParamSystem::ParamExpression;
using cd = std::complex<double>;
using Idx = std::vector<size_t>;
using Terms = std::unordered_map<std::string, cd>;

namespace {

PauliOperator op(const std::string& text, double c = 1.0) { return PauliOperator(Terms{{text, cd(c, 0)}}); }

ResGradientsAndExpectation run(VariationalQuantumCircuit& vqc, const std::vector<double>& x, const PauliOperator& h) {
  return vqc.get_gradients_and_expectation(x.data(), x.size(), h, ADJOINT_DIFF);
}

// Each gradient of `r` (computed at x) against a central difference of the expectation value.
void expect_central_differences(VariationalQuantumCircuit& vqc, const std::vector<double>& x, const PauliOperator& h,
                                const ResGradientsAndExpectation& r) {
  // The truncation error of a central difference is of order step^2 = 1e-12, and rounding adds
  // about 1e-16 / 1e-6 = 1e-10. The bound of 1e-7 lies well above both.
  const double step = 1e-6;
  for (size_t k = 0; k < x.size(); ++k) {
    std::vector<double> up = x, down = x;
    up[k] += step;
    down[k] -= step;
    const double fd = (run(vqc, up, h).expectation_val() - run(vqc, down, h).expectation_val()) / (2 * step);
    EXPECT_NEAR(r.gradients()[k], fd, 1e-7) << "element " << k;
  }
}

TEST(AdjointGradient, ClosedForms) {
  // e and de are the exact expectation value and its derivative as functions of the single angle
  // t.
  struct Case {
    const char* name;
    std::function<void(VariationalQuantumCircuit&)> build;
    PauliOperator h;
    std::function<double(double)> e, de;
  };
  // The cases separate the rules. CRX with its control at |0> must give exactly no slope; RX on 2t
  // needs the factor 2 of the chain rule; two RX on the same element each contribute -sin(2t), and
  // the sum must be stored rather than the last one.
  const std::vector<Case> cases = {
      {"RX, Z", [](auto& c) { c << RX(0, c.Param(Idx{0})); }, op("Z0"), [](double t) { return std::cos(t); },
       [](double t) { return -std::sin(t); }},
      {"X then RX, Z", [](auto& c) { c << X(0) << RX(0, c.Param(Idx{0})); }, op("Z0"),
       [](double t) { return -std::cos(t); }, [](double t) { return std::sin(t); }},
      {"RX then H, X", [](auto& c) { c << RX(0, c.Param(Idx{0})) << H(0); }, op("X0"),
       [](double t) { return std::cos(t); }, [](double t) { return -std::sin(t); }},
      {"X then CRX, Z1", [](auto& c) { c << X(0) << CRX(0, 1, c.Param(Idx{0})); }, op("Z1"),
       [](double t) { return std::cos(t); }, [](double t) { return -std::sin(t); }},
      {"CRX alone, Z1", [](auto& c) { c << CRX(0, 1, c.Param(Idx{0})); }, op("Z1"), [](double) { return 1.0; },
       [](double) { return 0.0; }},
      {"RX on 2t, Z", [](auto& c) { c << RX(0, c.Param(Idx{0}) * 2); }, op("Z0"),
       [](double t) { return std::cos(2 * t); }, [](double t) { return -2 * std::sin(2 * t); }},
      {"RX twice, Z", [](auto& c) { c << RX(0, c.Param(Idx{0})) << RX(0, c.Param(Idx{0})); }, op("Z0"),
       [](double t) { return std::cos(2 * t); }, [](double t) { return -2 * std::sin(2 * t); }},
  };
  for (const Case& c : cases) {
    // The angles include 0, where these derivatives vanish, and pi/2, where those of the single
    // rotations are largest in size.
    for (double t : {0.0, 0.4, M_PI / 2, 2.5}) {
      VariationalQuantumCircuit vqc;
      // The shape has to be set before build runs, because the builders call Param, which checks
      // its index against it.
      vqc.set_Param({1});
      c.build(vqc);
      ResGradientsAndExpectation r = run(vqc, {t}, c.h);
      EXPECT_NEAR(r.expectation_val(), c.e(t), 1e-12) << c.name << " " << t;
      EXPECT_NEAR(r.at(size_t{0}), c.de(t), 1e-12) << c.name << " " << t;
    }
  }
}

// A circuit exercising every differentiable kind, daggered and with further controls,
// against central differences of the expectation value.
TEST(AdjointGradient, EveryKindMatchesFiniteDifferences) {
  VariationalQuantumCircuit vqc;
  vqc.set_Param({3, 4});
  auto p = [&](size_t i, size_t j) { return vqc.Param(Idx{i, j}); };
  auto daggered = [](VariationalQuantumGate g) {
    g.dagger_in_place();
    return g;
  };
  // kind is the type of the underlying QGate and type that of the variational gate, so RY with
  // listed controls can be entered as RY or as CRY. The 0.0 only fills the angle slot of the
  // QGate; the expression e supplies the angle.
  auto controlled = [](GateType kind, GateType type, size_t t, std::vector<size_t> controls, ParamExpression e) {
    std::vector<VariationalAngle> angle{e};
    return VariationalQuantumGate(QGate(kind, {t}, controls, {0.0}), angle, type);
  };
  vqc << H(0) << H(1) << H(2) << H(3);
  // The last angle is a linear expression of two elements, so a single rotation has to feed two
  // gradients, one of them scaled by 1.5.
  vqc << RX(0, p(0, 0)) << RY(1, p(0, 1)) << RZ(2, p(0, 2) * 1.5 + p(0, 3));
  vqc << CNOT(0, 1) << CRX(1, 2, p(1, 0)) << CRY(2, 3, p(1, 1)) << CRZ(3, 0, p(1, 2));
  vqc << daggered(RY(3, p(1, 3))) << daggered(CRX(0, 3, p(2, 0)));
  vqc << controlled(GateType::RX, GateType::RX, 2, {0, 1}, p(2, 1));
  // A product of two elements: the derivative by one is the value of the other. p(0, 0) also
  // drives the first RX, so its gradient sums contributions from distant gates.
  vqc << controlled(GateType::RY, GateType::CRY, 0, {3, 2}, p(2, 2) * p(0, 0));
  vqc << daggered(controlled(GateType::RZ, GateType::CRZ, 1, {2, 0}, p(2, 3)));
  vqc << RY(2, p(0, 1)) << CZ(1, 2) << H(0);
  const PauliOperator h(Terms{{"Z0 Z1", cd(0.7, 0)}, {"X2", cd(-0.4, 0)}, {"Y3 Y0", cd(0.3, 0)}, {"Z2 X3", cd(1.1, 0)}});

  std::mt19937 rng(11);
  std::uniform_real_distribution<double> angle(-3, 3);
  // One value for each element of the 3 x 4 parameter; the gates above use all twelve.
  std::vector<double> x(12);
  for (double& v : x) v = angle(rng);
  ResGradientsAndExpectation r = run(vqc, x, h);
  expect_central_differences(vqc, x, h, r);
  // The expectation agrees with the plain simulator.
  LorvaneResultOld circuits = vqc.apply_params(x.data(), x.size(), {3, 4});
  // No leading dimensions were given, so the batch holds one circuit and the empty index selects
  // it.
  EXPECT_NEAR(r.expectation_val(), expval_pauli_operator(QProg(circuits.at(Idx{})), h, 1, NoiseModel(), 1, "CPU"),
              1e-12);
}

// Projectors shorten the state; the value reported is that of the normalised state, as
// every expectation value gives it, and the gradient is its derivative: projectors first,
// between rotations and last, on one and two qubits, against central differences and the
// plain simulator's normalised value. Projectors that leave no state are refused.
TEST(AdjointGradient, ProjectorsValueTheNormalisedState) {
  VariationalQuantumCircuit vqc;
  vqc.set_Param({5});
  auto p = [&](size_t i) { return vqc.Param(Idx{i}); };
  const auto projector = [](GateType kind, std::vector<size_t> qubits) { return QGate(kind, qubits, {}, {}); };
  // H followed by P1 leaves qubit 2 in |1> at length 1/sqrt 2, so the norm is already below 1
  // before the first rotation.
  vqc << H(2) << projector(GateType::P1, {2}) << RY(0, p(0)) << RX(1, p(1)) << CNOT(0, 1);
  // This projector acts on a qubit that earlier rotations have turned, so the squared norm N
  // depends on the angles. With E = A / N the derivative is (A' - E N') / N; dropping N' would
  // pass for a constant norm but not here.
  vqc << projector(GateType::P0, {1}) << CRY(0, 2, p(2)) << RZ(0, p(3)) << H(0);
  vqc << projector(GateType::P00, {0, 2}) << RY(1, p(4)) << projector(GateType::P11, {1, 2});
  const PauliOperator h(Terms{{"Z0 Z1", cd(0.7, 0)}, {"X2", cd(-0.4, 0)}, {"Y1 Y0", cd(0.3, 0)}, {"Z2", cd(1.1, 0)}});
  const std::vector<double> x{0.7, -1.2, 0.9, 2.1, 0.4};
  const ResGradientsAndExpectation r = run(vqc, x, h);
  LorvaneResultOld circuits = vqc.apply_params(x.data(), x.size(), {5});
  EXPECT_NEAR(r.expectation_val(), expval_pauli_operator(QProg(circuits.at(Idx{})), h, 1, NoiseModel(), 1, "CPU"),
              1e-12);
  expect_central_differences(vqc, x, h, r);

  VariationalQuantumCircuit none;
  none.set_Param({1});
  // Projecting qubit 1 on |0> and then on |1> gives the zero vector whatever the angle, so there
  // is nothing to normalise.
  none << RY(0, none.Param(Idx{0})) << projector(GateType::P0, {1}) << projector(GateType::P1, {1});
  EXPECT_EQ(message_of([&] { run(none, {0.3}, op("Z0")); }),
            "get_gradients_and_expectation: the circuit's projectors leave no state (norm 0), which has no "
            "expectation value to differentiate");
}

// The sweep's rotation steps switch paths with the target (qubit 0 or above), controls
// and the processor (two pairs per vector with AVX2, one without), take consecutive
// rotations on one target together, and split their sums into chunks above 2^12 pairs;
// the forward run fuses blocks above 10 qubits. Central differences on both sides of
// each switch, on every path, and the same bits on one thread and four.
TEST(AdjointGradient, WideCircuitsOnEveryKernelPath) {
  // The thread count is global to the process, so it is saved here and put back after the last
  // size.
  const int threads = get_num_threads();
  // A rotation on n qubits works on 2^(n - 1) pairs: 2^11 at 12 qubits, below the chunk limit of
  // 2^12, and 2^13 at 14, above it. Four qubits stay under the fusion limit of 10; the other two
  // sizes exceed it.
  for (size_t n : {4u, 12u, 14u}) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({7});
    auto p = [&](size_t i) { return vqc.Param(Idx{i}); };
    const size_t last = n - 1, mid = n / 2;
    for (size_t q = 0; q < n; ++q) vqc << H(q);
    VariationalQuantumGate back = RZ(last, p(3));
    back.dagger_in_place();
    // Two rotations on qubit 0 and two on the last qubit follow each other, which gives the sweep
    // consecutive rotations on one target to take together, one of them daggered.
    vqc << RY(0, p(0)) << RZ(0, p(1)) << RX(last, p(2)) << back;
    for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1);
    // Places controls both above and below their target, and uses p(0) a second time with a factor
    // 2, so its gradient sums over both ends of the circuit.
    vqc << CRY(last, 0, p(4)) << RX(mid, p(5)) << CRZ(0, mid, p(6)) << RY(0, p(0) * 2.0);
    const PauliOperator h(Terms{{"Z0 Z1", cd(0.7, 0)}, {"X" + std::to_string(last), cd(-0.4, 0)},
                                {"Y0 Y" + std::to_string(last), cd(0.3, 0)}, {"X" + std::to_string(mid), cd(0.5, 0)}});
    const std::vector<double> x{0.3, -1.1, 2.0, 0.7, -0.4, 1.3, 2.4};
    for (bool scalar : {false, true}) {
      // This switch is global as well, which is why it is set back to false after the loop.
      force_scalar_dense_kernels(scalar);
      set_num_threads(1);
      const ResGradientsAndExpectation r = run(vqc, x, h);
      for (size_t k = 0; k < x.size(); ++k) {
        std::vector<double> up = x, down = x;
        up[k] += 1e-6;
        down[k] -= 1e-6;
        const double fd = (run(vqc, up, h).expectation_val() - run(vqc, down, h).expectation_val()) / 2e-6;
        EXPECT_NEAR(r.gradients()[k], fd, 1e-7) << n << " qubits, element " << k << (scalar ? ", scalar" : "");
      }
      set_num_threads(4);
      const ResGradientsAndExpectation four = run(vqc, x, h);
      // Exact equality is intended. Floating-point addition is not associative, so the results
      // agree bit for bit only if the way the sums are split and combined does not depend on the
      // number of threads.
      EXPECT_EQ(four.gradients(), r.gradients()) << n;
      EXPECT_EQ(four.expectation_val(), r.expectation_val()) << n;
    }
    force_scalar_dense_kernels(false);
  }
  set_num_threads(threads);
}

// sum_j c_j U(T_j) applied to a state equals the derivative of the gate's action.
TEST(AdjointGradient, DerivativeTermsMatchTheGateDerivative) {
  Fixture f({0.8});
  auto controlled = [&](GateType kind, GateType type, size_t t, std::vector<size_t> controls, bool dagger) {
    std::vector<VariationalAngle> angle{f.leaf(0)};
    QGate g(kind, {t}, controls, {0.0});
    g.set_dagger(dagger);
    return VariationalQuantumGate(g, angle, type);
  };
  const std::vector<VariationalQuantumGate> gates = {
      RX(0, f.leaf(0)), RY(1, f.leaf(0)), RZ(2, f.leaf(0)), CRX(0, 2, f.leaf(0)), CRY(1, 0, f.leaf(0)),
      CRZ(2, 1, f.leaf(0)), controlled(GateType::RX, GateType::RX, 1, {0, 2}, true),
      controlled(GateType::RY, GateType::CRY, 2, {1}, true), controlled(GateType::RZ, GateType::CRZ, 0, {1, 2}, false)};
  // The amplitudes are random and not normalised. That is enough, since both sides of the
  // comparison are linear in the state.
  std::vector<cd> phi(8);
  std::mt19937 rng(3);
  std::normal_distribution<double> gauss;
  for (cd& a : phi) a = cd(gauss(rng), gauss(rng));
  auto state_after = [&](LorvaneTemplate& t) {
    QCircuit c;
    t.to_qcircuit_by_append(c, false);
    CPUQVM<double> m;
    QCircuit ids;
    // The identities touch all three qubits, so the machine is run at the size phi needs even when
    // the circuit to be evolved, such as H(0) with RX(0), names fewer.
    ids.append_gate(I(0)).append_gate(I(1)).append_gate(I(2));
    m.run(QProg(ids), 1, NoiseModel());
    return m.evolve(c, phi);
  };
  for (VariationalQuantumGate g : gates) {
    SCOPED_TRACE(g.to_string(2));
    LorvaneTemplate segment;
    // A fixed gate comes before the rotation, so each term has to keep it: the derivative of the
    // segment is the derivative of the rotation applied after H.
    segment.append(H(0));
    segment.append(g);
    std::vector<DerivativeTerm> terms;
    derive_circuit(segment, terms);
    std::vector<cd> sum(8);
    // Adds the weighted final states. The terms need not be unitary evolutions of one circuit, so
    // they are summed as amplitudes and not as expectation values.
    for (auto& [c, t] : terms) {
      const std::vector<cd> v = state_after(t);
      for (size_t i = 0; i < 8; ++i) sum[i] += c * v[i];
    }
    const double h = 1e-6;
    std::vector<double> up{0.8 + h}, down{0.8 - h};
    // The segment is evaluated with whatever is bound to the parameter at that moment, so binding
    // new values shifts the angle without rebuilding any gate.
    f.p->bind_data(up.data());
    const std::vector<cd> a = state_after(segment);
    f.p->bind_data(down.data());
    const std::vector<cd> b = state_after(segment);
    // The next gate's terms must be evaluated at 0.8 again, not at the shifted angle.
    f.p->bind_data(f.values.data());
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(std::abs(sum[i] - (a[i] - b[i]) / (2 * h)), 0.0, 1e-6) << i;
  }
  // The controlled kinds keep their two-term form.
  std::vector<DerivativeTerm> terms;
  VariationalQuantumGate crx = CRX(0, 1, f.leaf(0));
  gradient_lookup(crx, terms);
  // CRX changes with its angle only where the control is 1, which is the projector (I - Z) / 2,
  // and RX contributes -i/2 X. Their product gives two terms with coefficients -i/4 and +i/4, the
  // second carrying Z on the control, and RX itself then needs no control.
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].first, cd(0, -0.25));
  EXPECT_EQ(terms[1].first, cd(0, 0.25));
  EXPECT_EQ(terms[1].second.to_string(), "Z q[0]\nRX q[1],(Param([0]))\nX q[1]\n");
}

TEST(AdjointGradient, Refusals) {
  VariationalQuantumCircuit u1;
  u1.set_Param({1});
  u1 << U1(0, u1.Param(Idx{0}));
  const std::vector<double> x{0.3};
  EXPECT_EQ(message_of([&] { u1.get_gradients(x.data(), 1, op("Z0"), ADJOINT_DIFF); }),
            "Cannot implement gradient for GateType:U1");
  VariationalQuantumCircuit cp;
  cp.set_Param({1});
  cp << CR(0, 1, cp.Param(Idx{0}));
  // A gate built with CR is reported under the kind CP.
  EXPECT_EQ(message_of([&] { cp.get_gradients(x.data(), 1, op("Z0"), ADJOINT_DIFF); }),
            "Cannot implement gradient for GateType:CP");
  VariationalQuantumCircuit u3;
  u3.set_Param({1});
  u3 << U3(0, 1.0, u3.Param(Idx{0}), 0.0);  // a number first: the kind is still what is refused
  EXPECT_EQ(message_of([&] { u3.get_gradients(x.data(), 1, op("Z0"), ADJOINT_DIFF); }),
            "Cannot implement gradient for GateType:U3");

  // Qubits that only the observable names are in |0>, as in the expectation values of a
  // program: Z there counts 1, X 0, and only the circuit's own qubits are simulated.
  VariationalQuantumCircuit one;
  one.set_Param({1});
  one << RX(0, one.Param(Idx{0}));
  // The case with qubit 60 could not be run if the idle qubits were simulated, as a 61-qubit state
  // would not fit in memory. Z on an idle qubit multiplies the value by 1, so cos(0.3) and its
  // slope stay as they are.
  for (const auto& [text, e, g] : {std::tuple{"Z5", 1.0, 0.0}, std::tuple{"X5", 0.0, 0.0},
                                   std::tuple{"Z0 Z5", std::cos(0.3), -std::sin(0.3)},
                                   std::tuple{"Z0 Z60", std::cos(0.3), -std::sin(0.3)}}) {
    const ResGradientsAndExpectation r = run(one, x, op(text));
    EXPECT_NEAR(r.expectation_val(), e, 1e-15) << text;
    EXPECT_NEAR(r.gradients()[0], g, 1e-15) << text;
  }
  // Lengths are checked in the core.
  EXPECT_THROW(one.get_gradients(x.data(), 2, op("Z0"), ADJOINT_DIFF), std::invalid_argument);
  // Two groups of one element need two values, but only one is announced.
  EXPECT_THROW(one.get_gradients(x.data(), 1, op("Z0"), 2, ADJOINT_DIFF), std::invalid_argument);
  VariationalQuantumCircuit pair;
  pair.set_Param({2});
  // (SIZE_MAX / 2 + 1) * 2 wraps to 0, which would match the announced length 0. The product must
  // therefore be checked for overflow before the lengths are compared.
  EXPECT_THROW(pair.get_gradients(x.data(), 0, op("Z0"), SIZE_MAX / 2 + 1, ADJOINT_DIFF), std::length_error);

  // A reshape after the gates were built leaves stale positions: refused at the split.
  VariationalQuantumCircuit stale;
  stale.set_Param({4});
  // The gate refers to position 3, which exists in the shape {4} but not in the later {2}. The two
  // values passed below have the right length, so the length check alone cannot catch this.
  stale << RY(0, stale.Param(Idx{3}));
  stale.set_Param({2});
  const std::vector<double> two{0.1, 0.2};
  EXPECT_THROW(stale.get_gradients(two.data(), 2, op("Z0"), ADJOINT_DIFF), std::out_of_range);

  // A parameter without elements takes one group at most.
  VariationalQuantumCircuit empty;
  empty.set_Param({0});
  empty << H(0);
  // With no elements the expected length is 0 * 1 = 0. The circuit still has a value: H|0> is the
  // +1 eigenstate of X.
  EXPECT_NEAR(empty.get_gradients_and_expectation(x.data(), 0, op("X0"), 1, ADJOINT_DIFF).at(0).expectation_val(), 1.0, 1e-15);
  // Zero elements times any number of groups is 0, so the length check accepts every count.
  // Without a separate limit this would ask for 10^15 results.
  EXPECT_THROW(empty.get_gradients(x.data(), 0, op("X0"), 1000000000000000ull, ADJOINT_DIFF), std::invalid_argument);
  EXPECT_EQ(empty.get_gradients(x.data(), 0, op("X0"), 0, ADJOINT_DIFF).size(), 0u);
}

TEST(AdjointGradient, GroupsAndFixedCircuits) {
  VariationalQuantumCircuit vqc;
  vqc.set_Param({2});
  vqc << RX(0, vqc.Param(Idx{0})) << RY(0, vqc.Param(Idx{1}));
  // Three groups of two values lie one after another: group g reads x[2g] and x[2g + 1].
  const std::vector<double> x{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  ResN<ResGradientsAndExpectation> all = vqc.get_gradients_and_expectation(x.data(), 6, op("Z0"), 3, ADJOINT_DIFF);
  ASSERT_EQ(all.size(), 3u);
  for (size_t g = 0; g < 3; ++g) {
    ResGradientsAndExpectation one = run(vqc, {x[2 * g], x[2 * g + 1]}, op("Z0"));
    // Exact equality: evaluating groups together must not change a bit compared with evaluating
    // each alone.
    EXPECT_EQ(all.at(g).gradients(), one.gradients());
    EXPECT_EQ(all.at(g).expectation_val(), one.expectation_val());
  }
  ResN<ResGradients> grads = vqc.get_gradients(x.data(), 6, op("Z0"), 3, ADJOINT_DIFF);
  EXPECT_EQ(grads.data()[2], all.at(2).gradients());

  VariationalQuantumCircuit fixed;
  fixed.set_Param({2});
  fixed << H(0);
  ResGradientsAndExpectation r = run(fixed, {1, 2}, op("X0"));
  // No gate depends on the parameter, yet the gradient keeps one entry per element, both 0, and
  // the expectation value is still computed.
  EXPECT_EQ(r.gradients(), (std::vector<double>{0, 0}));
  EXPECT_NEAR(r.expectation_val(), 1.0, 1e-15);
}

// A segment holds its own gates and their variables only: a template keeps its variable
// set through reset(), so a block reused from one segment to the next handed each segment
// the variables of all the segments before it, a cost quadratic in the rotations.
TEST(AdjointGradient, SegmentsHoldTheirOwnGatesAndVariables) {
  VariationalQuantumCircuit vqc;
  const size_t rotations = 300;
  vqc.set_Param({rotations});
  vqc << H(0);
  for (size_t k = 0; k < rotations; ++k) {
    // Places a fixed gate before every third rotation, so segments differ in length and counting
    // one gate per segment would fail.
    if (k % 3 == 0) vqc << CNOT(k % 4, (k + 1) % 4);
    // Every fifth angle is a product of two neighbouring elements, so its segment must hold two
    // variables; at most indices it is one. The modulo keeps k + 1 inside the parameter.
    vqc << RY(k % 4, k % 5 ? vqc.Param(Idx{k}) : vqc.Param(Idx{k}) * vqc.Param(Idx{(k + 1) % rotations}));
  }
  vqc << H(3) << CZ(1, 2);
  ReverseEstimatorGradient engine(vqc.circuit_template(), vqc.parameter());
  // The segments are filled by split(), so it has to run before they are read.
  engine.split();
  // One segment for each rotation, with the fixed gates attached to them rather than forming
  // segments of their own.
  ASSERT_EQ(engine.segments().size(), rotations);
  size_t gates = 0;
  for (const GradientSegment& s : engine.segments()) {
    LorvaneTemplate own = s.gates;
    VQCParamSystem::VariableSet expected;
    // Rebuilds the variable set from the segment's own gates, so a variable left over from an
    // earlier segment makes the sets unequal.
    for (VariationalQuantumGate& g : own.vqgates()) expected.insert(g.variables().begin(), g.variables().end());
    ASSERT_TRUE(own.variables() == expected) << "segment ending at gate " << gates + own.size() << " holds "
                                             << own.variables().size() << " variables for " << expected.size();
    gates += own.size();
  }
  // The sum includes H(3) and CZ(1, 2) after the last rotation. As there are no more segments than
  // rotations, those trailing gates must have been placed in one of them.
  EXPECT_EQ(gates, vqc.circuit_template()->size());
}

TEST(AdjointGradient, ShowDataAndNoOpV2) {
  EstimatorGradientResult empty;
  testing::internal::CaptureStdout();
  empty.show_data("REAL");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Showing gradients in EstimatorGradientResult\nm_gradients.size():0\n[\n]\n");
  EstimatorGradientResult r({{cd(1, 2), cd(3, -4)}});
  EXPECT_EQ(r.real_gradients(), (std::vector<std::vector<double>>{{1, 3}}));
  EXPECT_EQ(r.imag_gradients(), (std::vector<std::vector<double>>{{2, -4}}));
  testing::internal::CaptureStdout();
  // "IMAG" prints the imaginary parts alone, while the empty selector on the next line prints
  // whole complex numbers.
  r.show_data("IMAG");
  r.show_data("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Showing gradients in EstimatorGradientResult\nm_gradients.size():1\n[\n[2,-4,]\n]\n"
            "Showing gradients in EstimatorGradientResult\nm_gradients.size():1\n[\n[(1,2),(3,-4),]\n]\n");
  VariationalQuantumCircuit vqc;
  vqc.set_Param({1});
  vqc << RX(0, vqc.Param(Idx{0}));
  const std::vector<double> x{0.5};
  vqc.get_gradients(x.data(), 1, op("Z0"), ADJOINT_DIFF);
  // A copy of the gradients the previous call stored in the shared parameter; run_unique_V2 works
  // on that same parameter and must leave them as they are.
  const std::vector<double> before = vqc.parameter()->gradients();
  ReverseEstimatorGradient engine(vqc.circuit_template(), vqc.parameter());
  engine.run_unique_V2(op("Z0"));
  EXPECT_EQ(vqc.parameter()->gradients(), before);
}

// ------------------------------------------------------------------ generation

TEST(VariationalCircuit, GenerationShapes) {
  VariationalQuantumCircuit vqc;
  vqc.set_Param({2, 3});
  // The gate uses the last element of the 2 x 3 parameter, at position 1 * 3 + 2 = 5, so a wrong
  // stride or offset reads a different value.
  vqc << RY(1, vqc.Param(Idx{1, 2}));
  std::vector<double> x(24);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.1 * static_cast<double>(i);
  std::vector<QCircuit> out;
  EXPECT_EQ(vqc.generate_qcircuit(x.data(), 24, {4, 2, 3}, out), 1u);
  ASSERT_EQ(out.size(), 4u);
  // Circuit 3 starts at value 3 * 6 = 18, and position 5 within it is x[23].
  EXPECT_EQ(out[3].gate_operations(false)[0], RY(1, x[23]));
  LorvaneResultOld batch = vqc.apply_params(x.data(), 24, {4, 2, 3});
  EXPECT_EQ(batch.shape().dim_size_s(), Idx{4});
  // Data of exactly the parameter's shape has no leading dimensions; the batch is then given the
  // shape {1}.
  EXPECT_EQ(vqc.apply_params(x.data(), 6, {2, 3}).shape().dim_size_s(), Idx{1});
  // A zero after the first dimension gives an empty batch that keeps its shape {2, 0}. A zero in
  // the first dimension is refused instead, as checked below.
  LorvaneResultOld none = vqc.apply_params(x.data(), 0, {2, 0, 2, 3});
  EXPECT_EQ(none.circuits().size(), 0u);
  EXPECT_EQ(none.shape().dim_size_s(), (Idx{2, 0}));
  // The trailing dimensions must be those of the parameter; {3} is too short to contain {2, 3}.
  EXPECT_THROW(vqc.apply_params(x.data(), 3, {3}), std::out_of_range);
  EXPECT_THROW(vqc.apply_params(x.data(), 12, {4, 2, 3}), std::invalid_argument);  // would over-read
  EXPECT_EQ(message_of([&] { vqc.apply_params(x.data(), 0, {0, 2, 2, 3}); }),
            "NdArrayBase : failed to set dim_size_s\n");
  VariationalQuantumCircuit unshaped;
  EXPECT_EQ(message_of([&] { unshaped.apply_params(x.data(), 0, {}); }),
            "NdArray: Before bind data,should set dims first");

  EXPECT_EQ(message_of([&] { vqc.Param(Idx{5}); }), "Lorvane Param: index out of bounds");
  EXPECT_EQ(vqc.Param(Idx{1}, "theta").to_string(), "theta");
  VQCParamSystem::ParamPlaceholder a, b;
  vqc.Param(std::string("theta")).is_variable(a);
  vqc.Param(Idx{1, 0}).is_variable(b);
  // A partial index stands for the first element of its row, so the name given to {1} and the full
  // index {1, 0} lead to the same position.
  EXPECT_EQ(a.pos, b.pos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(VariationalQuantumCircuit().display_ansatz(), "");
  EXPECT_EQ(vqc.display_ansatz(), "RY q[1],(Param([1,2]))\n");
  // display_ansatz prints the text as well as returning it. The empty circuit contributes nothing,
  // not even a newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RY q[1],(Param([1,2]))\n");
}

TEST(VariationalCircuit, AppendingSubCircuits) {
  VariationalQuantumCircuit sub;
  sub.set_Param({2});
  sub << RX(0, sub.Param(Idx{0})) << H(1) << RZ(1, sub.Param(Idx{1}) * 2);
  VariationalQuantumCircuit main;
  main.set_Param({3});
  main << X(2);
  const std::string pre = "Lorvane.append : the placeholders' map of self and subvqc are invalid.";
  using Pairs = VariationalQuantumCircuit::PlaceholderPairs;
  // sub uses two placeholders and only the first is mapped.
  EXPECT_EQ(message_of([&] { main.append(sub, Pairs{{sub.Param(Idx{0}), main.Param(Idx{1})}}); }),
            pre + " Should set all placeholders of subvqc");
  EXPECT_EQ(message_of([&] { main.append(sub, Pairs{{main.Param(Idx{1}), sub.Param(Idx{0})}}); }),
            pre +
                "parameters of self and subvqc are error. ParamExpression object with one subvqc's placeholder should "
                "be at left, and ParamExpression object with one self's placeholder should be at right");
  // The left side must be a bare placeholder, since an expression such as p + 1 names no single
  // position to replace.
  EXPECT_EQ(message_of([&] { main.append(sub, Pairs{{sub.Param(Idx{0}) + 1.0, main.Param(Idx{1})}}); }),
            pre + " Here, ParamExpression object should just have only one placeholder ");
  // Position 3 lies beyond main's elements 0 to 2, and sub's position 1 has no entry.
  EXPECT_EQ(message_of([&] { main.append(sub, std::unordered_map<size_t, size_t>{{0, 3}}); }),
            "Lorvane.append : the dict for mapping placeholders of self and subvqc are invalid.");
  // Each refusal must come before the first gate is added: main still holds only its X.
  EXPECT_EQ(main.circuit_template()->size(), 1u);

  main.append(sub, Pairs{{sub.Param(Idx{0}), main.Param(Idx{2})}, {sub.Param(Idx{1}), main.Param(Idx{0})}});
  // Mapping 0 to 2 and 1 to 0 replaces the placeholders inside the expressions, so the factor 2 on
  // the RZ angle survives.
  EXPECT_EQ(main.display_debug_info(), "X q[2]\nRX q[0],(Param([2]))\nH q[1]\nRZ q[1],(2*Param([0]))\n");
  // Appending a circuit to itself reads the list it extends. Four gates must become eight, which
  // fails if the loop also walks over the gates it has just added.
  main.append(main, std::unordered_map<size_t, size_t>{{0, 0}, {1, 1}, {2, 2}});
  EXPECT_EQ(main.circuit_template()->size(), 8u);
  // A variational gate over another circuit's parameter is refused.
  EXPECT_EQ(message_of([&] { main << RX(0, sub.Param(Idx{0})); }), "LorvaneTemplate::append : parameters should be same. ");
}

// ------------------------------------------------------------- result containers

TEST(ResultContainers, MultiIndexRulesAndTexts) {
  ResGradients g({0, 1, 2, 3, 4, 5}, {2, 3});
  // Positions are row-major: {1, 2} is 1 * 3 + 2 = 5. Missing trailing indices count as 0, so {1}
  // is position 3 and {} is position 0.
  EXPECT_EQ(g.at(Idx{1, 2}), 5);
  EXPECT_EQ(g.at(Idx{1}), 3);
  EXPECT_EQ(g.at(Idx{}), 0);
  EXPECT_THROW(g.at(Idx{0, 6}), std::out_of_range);  // equal to the total passes, then no gradient 6
  // {2, 1} is position 7, beyond the total of 6, and raises the index exception, unlike position 6
  // above, which fails only when the value is read.
  EXPECT_THROW(g.at(Idx{2, 1}), IndexOutOfBoundsException);
  EXPECT_THROW(g.at(Idx{0, 0, 0}), std::out_of_range);
  EXPECT_THROW(g.at(size_t{6}), std::out_of_range);
  // Four values with the shape {1}: position 1 equals the total of 1, passes the bounds check and
  // finds a value, while position 2 exceeds the total and is refused.
  ResGradients flat({1, 2, 3, 4}, {1});
  EXPECT_EQ(flat.at(Idx{1}), 2);
  EXPECT_THROW(flat.at(Idx{2}), IndexOutOfBoundsException);
  EXPECT_EQ(flat.to_string(false),
            "{Parameter.at([0]):1,Parameter.at([1]):2,Parameter.at([2]):3,Parameter.at([3]):4}");
  EXPECT_EQ(ResGradients({0.5, -0.25}, {2}).to_string(true),
            "{gradient(double):{Parameter.at([0]):0.5,Parameter.at([1]):-0.25}}");
  EXPECT_EQ(ResGradients({0.5, -0.25}, {1, 2}).to_string(false), "{Parameter.at([0,0]):0.5,Parameter.at([0,1]):-0.25}");
  // Numbers are printed with six significant digits, so 123456789 becomes 1.23457e+08.
  EXPECT_EQ(ResGradients({1e-07, 123456789}, {2}).to_string(false),
            "{Parameter.at([0]):1e-07,Parameter.at([1]):1.23457e+08}");
  EXPECT_EQ(ResGradients().to_string(false), "{}");
  EXPECT_THROW(ResGradients().at(Idx{}), std::out_of_range);
  ResGradientsAndExpectation ge(ResGradients({0.5}, {1}), -1.5);
  EXPECT_EQ(ge.to_string(true), "(gradient and expectation){\"expectation\":-1.5,\"gradients\":{Parameter.at([0]):0.5}}");
  // The pair puts the expectation value before the gradients, the reverse of the constructor's
  // order.
  EXPECT_EQ(ge.data(), (std::pair<double, std::vector<double>>{-1.5, {0.5}}));

  ResN<ResGradients> n;
  EXPECT_EQ(n.to_string(), "(gradient(double)):[]");
  EXPECT_EQ(message_of([&] { n.at(0); }), "ResN<ResGradients>::at : idx out of range\n");
  n.push_back(ResGradients({0.5}, {1}));
  n.push_back(ResGradients({2}, {1}));
  EXPECT_EQ(n.to_string(), "(gradient(double)):[{Parameter.at([0]):0.5},{Parameter.at([0]):2}]");
  ResN<ResGradientsAndExpectation> m;
  EXPECT_EQ(message_of([&] { m.at(0); }), "ResN<ResGradientsAndExpectation>::at : idx out of range\n");
  m.push_back(ge);
  // The element's type name brings its own parentheses and the container adds another pair, hence
  // the doubled ones here.
  EXPECT_EQ(m.to_string(), "((gradient and expectation)):[{\"expectation\":-1.5,\"gradients\":{Parameter.at([0]):0.5}}]");
  EXPECT_EQ(ResN<ResGradientsAndExpectation>::type_name(), "ResN<ResGradientsAndExpectation>");
}

TEST(ResultContainers, BatchResults) {
  VariationalQuantumCircuit vqc;
  vqc.set_Param({1});
  vqc << RX(0, vqc.Param(Idx{0}));
  std::vector<double> x{0, 0.5, 1, 1.5, 2, 2.5};
  // The last dimension belongs to the parameter, and the leading {2, 3} form a batch of six
  // circuits, indexed row by row: {1, 2} is circuit 5 with the angle 2.5.
  LorvaneResultOld r = vqc.apply_params(x.data(), 6, {2, 3, 1});
  EXPECT_EQ(r.at(Idx{1, 2}).gate_operations(false)[0], RX(0, 2.5));
  EXPECT_EQ(r.at(Idx{1}).gate_operations(false)[0], RX(0, 1.5));
  EXPECT_EQ(r.at(Idx{}).gate_operations(false)[0], RX(0, 0.0));
  EXPECT_THROW(r.at(Idx{2, 0}), IndexOutOfBoundsException);
  EXPECT_THROW(r.at(Idx{0, 0, 0}), std::out_of_range);
  // Expectation values exist only after an expval call has computed them, so reading one earlier
  // is refused.
  EXPECT_THROW(r.expval_at(Idx{0}), std::out_of_range);
  const Hamiltonian h(Terms{{"Z0", cd(1, 0)}});
  const std::vector<double>& all = r.expval_hamiltonian(h, 1, NoiseModel(), 4, "CPU");
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(all[i], std::cos(x[i]), 1e-12);
  // The values of the previous call are kept in the batch and addressed by the same index as the
  // circuits.
  EXPECT_EQ(r.expval_at(Idx{0, 1}), all[1]);
  // The form with an index evaluates a single circuit, here 1 * 3 + 1 = 4, and must give exactly
  // the value the whole batch gave.
  EXPECT_EQ(r.expval_pauli_operator(op("Z0"), Idx{1, 1}, 1, NoiseModel(), 4, "CPU"), all[4]);
  EXPECT_TRUE(LorvaneResultOld().expval_hamiltonian(h, 1, NoiseModel(), 4, "CPU").empty());
}

}  // namespace
