// The simulator front end: final states against a dense reference, shot sampling,
// per-shot runs with mid-circuit measurement and branches, noise, evolve and the
// circuit unitary.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "information/Unitary.h"
#include "run_settings.h"

using namespace Tarvex3;
using cd = std::complex<double>;
using State = std::vector<cd>;

namespace {

// Applies a gate's full matrix (its qubits ascending, smallest = bit 0) to an n-qubit state.
void apply_reference(State& psi, const QGate& g) {
  if (g.gate_type() >= GateType::BARRIER) return;
  const Eigen::MatrixXcd m = g.matrix(true);
  std::vector<size_t> q = g.qubits();
  std::sort(q.begin(), q.end());
  const size_t k = q.size(), d = size_t(1) << k;
  size_t mask = 0;
  for (size_t b : q) mask |= size_t(1) << b;
  State out(psi.size());
  for (size_t i = 0; i < psi.size(); ++i) {
    if (i & mask) continue;
    std::vector<cd> in(d);
    std::vector<size_t> idx(d);
    for (size_t l = 0; l < d; ++l) {
      size_t j = i;
      for (size_t b = 0; b < k; ++b)
        if ((l >> b) & 1) j |= size_t(1) << q[b];
      idx[l] = j;
      in[l] = psi[j];
    }
    for (size_t r = 0; r < d; ++r) {
      cd acc = 0;
      for (size_t c = 0; c < d; ++c) acc += m(r, c) * in[c];
      out[idx[r]] = acc;
    }
  }
  psi = out;
}

State reference_state(const QCircuit& c, size_t n) {
  State psi(size_t(1) << n, 0);
  psi[0] = 1;
  for (const auto& g : c.gate_operations(false)) apply_reference(psi, g);
  return psi;
}

// Random layered circuit with nested daggered / controlled sub-circuits and wide gates.
QCircuit random_circuit(size_t n, size_t layers, unsigned seed, bool only_narrow = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> ang(-M_PI, M_PI);
  auto q = [&](size_t hi) { return size_t(gen() % hi); };
  QCircuit c;
  for (size_t l = 0; l < layers; ++l) {
    for (size_t i = 0; i < n; ++i) {
      switch (gen() % 4) {
        case 0: c.append_gate(U3(i, ang(gen), ang(gen), ang(gen))); break;
        case 1: c.append_gate(RZ(i, ang(gen))); break;
        case 2: c.append_gate(H(i)); break;
        default: c.append_gate(RX(i, ang(gen)).dagger()); break;
      }
    }
    for (size_t i = l % 2; i + 1 < n; i += 2) c.append_gate(l % 3 ? CZ(i, i + 1) : CNOT(i + 1, i));
    if (!only_narrow && n >= 4) {
      QCircuit sub;
      const size_t a = q(n), b = (a + 1 + q(n - 1)) % n;
      sub.append_gate(CRY(a, b, ang(gen))).append_gate(S(b)).append_gate(RXX(a, b, ang(gen)));
      std::vector<size_t> free;
      for (size_t x = 0; x < n; ++x)
        if (x != a && x != b) free.push_back(x);
      sub.dagger_in_place();
      c.append_circuit(sub.control({free[0]}));
      c.append_gate(TOFFOLI(free[0], free[1], a));
      c.append_gate(CU(free[1], a, 0.1, 0.2, 0.3, 0.4));
      c.append_gate(QOracle({b, free[0], a}, QGate(GateType::TOFFOLI, {a, b, free[0]}, {}).matrix(true)));
    }
  }
  return c;
}

template <typename T>
double max_diff(const std::vector<std::complex<T>>& a, const State& b) {
  double d = 0;
  for (size_t i = 0; i < b.size(); ++i) d = std::max(d, std::abs(cd(a[i]) - b[i]));
  return d;
}

}  // namespace

// ------------------------------------------------------------- final states
template <typename T>
class SimulatorStates : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(SimulatorStates, Precisions);

TYPED_TEST(SimulatorStates, RandomCircuitsMatchTheDenseReference) {
  const double tol = std::is_same_v<TypeParam, double> ? 1e-12 : 2e-5;
  for (size_t n : {1u, 2u, 5u, 8u}) {
    const QCircuit c = random_circuit(n, 4, unsigned(n) * 7 + 1);
    const State expect = reference_state(c, n);
    CPUQVM<TypeParam> qvm;
    qvm.run(QProg(c), 100, NoiseModel());
    const QResult r = qvm.result();
    EXPECT_EQ(r.shots, 0u);  // no measurement: nothing sampled
    EXPECT_LT(max_diff(r.state, expect), tol) << n;
    // evolve continues from the final state: applying c.dagger() returns to |0...0>.
    auto& back = qvm.evolve(c.dagger());
    EXPECT_NEAR(std::abs(cd(back[0])), 1.0, tol) << n;
  }
}

TYPED_TEST(SimulatorStates, LargeStatesReachTheResultIntactAndComeBack) {
  // Large enough for the single-precision widening to go in chunks on all threads, each
  // handing its pages back: an amplitude taken from the wrong place, or from a page
  // released before it was read, shows against the product state's closed form.
  const size_t n = 21;
  QCircuit rotations;
  std::vector<double> cos_half(n), sin_half(n);
  for (size_t q = 0; q < n; ++q) {
    const double angle = 0.3 + 0.11 * static_cast<double>(q);
    rotations.append_gate(RY(q, angle));
    cos_half[q] = std::cos(angle / 2);
    sin_half[q] = std::sin(angle / 2);
  }
  CPUQVM<TypeParam> qvm;
  qvm.run(QProg(rotations), 0, NoiseModel());
  const std::shared_ptr<const QResult> held = qvm.shared_result();
  ASSERT_EQ(held->state.size(), size_t(1) << n);
  double worst = 0;  // largest relative error
  size_t worst_at = 0;
  for (size_t i = 0; i < held->state.size(); ++i) {
    double expected = 1;
    for (size_t q = 0; q < n; ++q) expected *= ((i >> q) & 1) ? sin_half[q] : cos_half[q];
    const double error = std::abs(held->state[i] - cd(expected, 0)) / expected;
    if (!(error <= worst)) worst = error, worst_at = i;
  }
  const double tol = std::is_same_v<TypeParam, float> ? 1e-5 : 1e-12;
  EXPECT_LT(worst, tol) << "amplitude " << worst_at;
  const std::vector<std::complex<TypeParam>> copy = qvm.current_state_copy();
  for (size_t i = 0; i < copy.size(); i += 4099) ASSERT_EQ(cd(copy[i]), held->state[i]);
  const auto& back = qvm.evolve(rotations.dagger());
  EXPECT_NEAR(std::abs(cd(back[0])), 1, 1e-4);
  EXPECT_EQ(qvm.result().state, held->state);  // evolve leaves the run's result alone
}

// Making a large state (zeros, or a copy of the stored initial state) and handing a
// single-precision one to the result in double precision take seconds at 30 qubits: they
// look for a stop request between chunks of millions of amplitudes. A stop there leaves
// the simulator without a state, since no store holds all of it; the next run makes one.
// These runs have no gate and no preparation step, which would look before.
TYPED_TEST(SimulatorStates, AStopWhileALargeStateIsMadeOrHandedOverLeavesNoState) {
  struct Case {
    const char* what;
    size_t qubits;
    bool stored;
  };
  std::vector<Case> cases = {{"zeros", 23, false}, {"a copy of the stored state", 23, true}};
  // One chunk of the store, four of the widening.
  if (std::is_same_v<TypeParam, float>) cases.push_back({"the widening", 22, false});
  run_settings::StopCheck check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPUQVM<TypeParam> qvm;
    qvm.set_large_program_step(false);
    State basis(size_t(1) << c.qubits);
    basis[5] = 1;
    if (c.stored) qvm.init_state(basis);
    {
      InterruptibleScope call;
      run_settings::stop_requested = true;
      // Past the check's interval, so that the first look runs it.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      bool stopped = false;
      try {
        qvm.run(QProg(c.qubits), 0, NoiseModel());
      } catch (const run_settings::Stop&) {
        stopped = true;
      } catch (const Interrupted&) {  // the check ran in a parallel loop's quiet look
        stopped = true;
      }
      EXPECT_TRUE(stopped);
      EXPECT_THROW(call.rethrow_cause(), run_settings::Stop);
      run_settings::stop_requested = false;
    }
    EXPECT_TRUE(qvm.current_state_copy().empty());
    QCircuit one_gate;
    one_gate.append_gate(H(0));
    EXPECT_THROW(qvm.evolve(one_gate), std::runtime_error);
    qvm.run(QProg(c.qubits), 0, NoiseModel());
    const State& state = qvm.result().state;
    ASSERT_EQ(state.size(), size_t(1) << c.qubits);
    EXPECT_EQ(state[c.stored ? 5 : 0], cd(1));
  }
}

TYPED_TEST(SimulatorStates, ResultsHandedOutNeverChange) {
  const QCircuit first = random_circuit(3, 2, 11);
  const QCircuit second = random_circuit(3, 2, 12);
  CPUQVM<TypeParam> qvm;
  qvm.run(QProg(first), 10, NoiseModel());
  const std::shared_ptr<const QResult> held = qvm.shared_result();
  const State first_state = held->state;
  EXPECT_EQ(qvm.shared_result(), held);  // no new run, no new result

  // init_state replaces the amplitudes the backend would otherwise take back from the result.
  const State basis3 = {0, 0, 0, 1, 0, 0, 0, 0};
  qvm.init_state(basis3);
  EXPECT_EQ(max_diff(qvm.current_state(), basis3), 0);

  // A per-shot run of no shots still makes its one pass, from the stored state: qubit 0
  // reads 1 and X takes it back to 0. The result held before keeps its amplitudes.
  QProg per_shot;
  per_shot.append_measure(QMeasure(Qubit(0), CBit(0)));
  per_shot.append_gate(X(0));
  qvm.run(per_shot, 0, NoiseModel());
  EXPECT_EQ(qvm.result().state, (State{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(qvm.result().shots, 0u);
  EXPECT_TRUE(qvm.result().counts.empty());
  EXPECT_EQ(held->state, first_state);

  qvm.run(QProg(second), 10, NoiseModel());
  EXPECT_EQ(held->state, first_state);
  EXPECT_NE(qvm.result().state, first_state);
  EXPECT_NE(qvm.shared_result(), held);
}

// Kraus nodes that a pass would refuse part-way are refused before the run changes the
// result or the state: the program's own under noise, and on the dense backend two or
// more operators on three qubits. A measured qubit touched again ends the pre-pass,
// which would refuse a Kraus node of its own.
TYPED_TEST(SimulatorStates, KrausNodesARunCannotApplyAreRefusedBeforeAnythingChanges) {
  QProg past_pre_pass;
  past_pre_pass.append_gate(X(0)).append_measure(QMeasure(Qubit(0), CBit(0))).append_gate(X(0));
  QProg noisy = past_pre_pass;
  noisy.append_karus(Karus({1}, {{1, 0, 0, 1}}));
  NoiseModel model;  // enabled, though it names no gate of the program
  model.add_all_qubit_quantum_error(pauli_x_error(0.5), GateType::H);
  std::vector<cd> half(64);
  for (size_t i = 0; i < 8; ++i) half[i * 9] = 1 / std::sqrt(2.0);
  QProg wide = past_pre_pass;
  wide.append_karus(Karus({0, 1, 2}, {half, half}));

  CPUQVM<TypeParam> qvm;
  qvm.run(QProg(random_circuit(3, 2, 5)).append_measure(QMeasure(Qubit(1), CBit(0))), 20, NoiseModel());
  const QResult before = qvm.result();
  const auto state = qvm.current_state_copy();
  for (const auto& [prog, noise] : {std::pair{noisy, model}, std::pair{wide, NoiseModel()}}) {
    EXPECT_THROW(qvm.run(prog, 5, noise), std::runtime_error);
    const QResult after = qvm.result();
    EXPECT_EQ(after.counts, before.counts);
    EXPECT_EQ(after.shots, before.shots);
    EXPECT_EQ(after.cbit_values, before.cbit_values);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(qvm.current_state_copy(), state);
  }
}

TEST(Simulator, WideProgramsAreFusedWithoutChangingTheState) {
  // 12 qubits takes the block-fusion path; the result must equal the plain simulation.
  const QCircuit c = random_circuit(12, 3, 99, true);
  CPUQVM<double> qvm;
  qvm.run(QProg(c), 0, NoiseModel());
  EXPECT_LT(max_diff(qvm.result().state, reference_state(c, 12)), 1e-10);
  // The same program with a wide gate is simulated unfused.
  QCircuit wide(c);
  wide.append_gate(TOFFOLI(0, 1, 11));
  qvm.run(QProg(wide), 0, NoiseModel());
  EXPECT_LT(max_diff(qvm.result().state, reference_state(wide, 12)), 1e-10);
}

// ---------------------------------------------------------------- sampling
TEST(Simulator, GhzCountsSampledFromOnePass) {
  QProg prog;
  prog.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(CNOT(1, 2));
  for (size_t q = 0; q < 3; ++q) prog.append_measure(QMeasure(Qubit(q), CBit(q)));
  CPUQVM<double> qvm;
  const size_t shots = 4000;
  qvm.run(prog, shots, NoiseModel());
  const QResult r = qvm.result();
  EXPECT_EQ(r.shots, shots);
  ASSERT_EQ(r.counts.size(), 2u);
  // Binomial(4000, 1/2): 5 standard deviations is about 158.
  EXPECT_NEAR(double(r.counts.at("000")), shots / 2.0, 160);
  EXPECT_EQ(r.counts.at("000") + r.counts.at("111"), shots);
  const auto probs = r.get_prob_list({});
  EXPECT_EQ(probs.size(), 8u);
  EXPECT_EQ(probs[3], 0.0);
}

TEST(Simulator, SamplingRecordsEveryShotOfAnUnnormalisedState) {
  CPUQVM<double> qvm;
  qvm.init_state({0.5, 0.5, 0, 0});  // norm 1/2
  QProg prog;
  prog.append_gate(I(1)).append_measure(QMeasure(Qubit(0), CBit(0)));
  qvm.run(prog, 1000, NoiseModel());
  EXPECT_EQ(qvm.result().shots, 1000u);
}

TEST(Simulator, SamplingGivesEveryCbitOfOneQubitItsValue) {
  // One qubit measured into two classical bits keeps the sampling path; both bits
  // always agree.
  QProg prog;
  prog.append_gate(H(0)).append_measure(QMeasure(Qubit(0), CBit(0))).append_measure(QMeasure(Qubit(0), CBit(2)));
  prog.append_gate(X(1)).append_measure(QMeasure(Qubit(1), CBit(1)));
  CPUQVM<double> qvm;
  qvm.run(prog, 400, NoiseModel());
  const QResult r = qvm.result();
  EXPECT_EQ(r.shots, 400u);
  ASSERT_EQ(r.counts.size(), 2u);
  EXPECT_GT(r.counts.at("010"), 100u);
  EXPECT_GT(r.counts.at("111"), 100u);
}

// ---------------------------------------------------------------- per shot
TEST(Simulator, MidCircuitMeasurementAndBranchRunPerShot) {
  // H(0); measure 0 -> c0; CNOT(0,1) depends on the measured qubit; measure 1 -> c1.
  QProg prog;
  prog.append_gate(H(0)).append_measure(QMeasure(Qubit(0), CBit(0))).append_gate(CNOT(0, 1));
  prog.append_measure(QMeasure(Qubit(1), CBit(1)));
  CPUQVM<double> qvm;
  qvm.run(prog, 400, NoiseModel());
  QResult r = qvm.result();
  EXPECT_EQ(r.shots, 400u);
  EXPECT_EQ(r.counts.count("01") + r.counts.count("10"), 0u);
  EXPECT_GT(r.counts.at("00"), 100u);
  EXPECT_GT(r.counts.at("11"), 100u);

  // QIF on c0 flips qubit 1: outcome always 11 after X(0).
  auto node = std::make_shared<QIFNode>();
  node->cbits = {0};
  node->nodes.push_back(X(1));
  QProg branch;
  branch.append_gate(X(0)).append_measure(QMeasure(Qubit(0), CBit(0)));
  branch.append_prog(QProg::from_qprog_qifnode(node));
  branch.append_measure(QMeasure(Qubit(1), CBit(1)));
  qvm.run(branch, 50, NoiseModel());
  r = qvm.result();
  EXPECT_EQ(r.counts.size(), 1u);
  EXPECT_EQ(r.counts.at("11"), 50u);
}

// ------------------------------------------------------------------- noise
TEST(Simulator, NoisyRunsFollowTheChannel) {
  // X under a bit-flip of probability p reads 0 with probability p.
  const double p = 0.2;
  NoiseModel model;
  model.add_all_qubit_quantum_error(pauli_x_error(p), GateType::X);
  QProg prog;
  prog.append_gate(X(0)).append_measure(QMeasure(Qubit(0), CBit(0)));
  CPUQVM<double> qvm;
  const size_t shots = 4000;
  qvm.run(prog, shots, model);
  const QResult r = qvm.result();
  EXPECT_EQ(r.shots, shots);
  const double zeros = r.counts.count("0") ? double(r.counts.at("0")) : 0.0;
  const double sigma = std::sqrt(shots * p * (1 - p));
  EXPECT_NEAR(zeros, shots * p, 5 * sigma);
}

TEST(Simulator, NoiseOnWideProgramsIsNotFusedAway) {
  // Eleven qubits would take the fusion path without noise; under an enabled model every
  // gate keeps its error: a certain bit flip after X leaves the qubit at 0.
  NoiseModel model;
  model.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::X);
  QProg prog;
  for (size_t q = 0; q < 11; ++q) prog.append_gate(I(q));
  prog.append_gate(X(0)).append_measure(QMeasure(Qubit(0), CBit(0)));
  CPUQVM<double> qvm;
  qvm.run(prog, 30, model);
  EXPECT_EQ(qvm.result().counts.at("0"), 30u);
}

TEST(Simulator, KrausNodesOnAnUnsortedQubitPairKeepTheStateNormalised) {
  // A two-qubit channel on CZ(1, 0): the operator's probability and the operator the
  // backend applies must read the matrix over the same qubit order.
  const NoiseMatrix p0 = {1, 0, 0, 0}, p1 = {0, 0, 0, 1};
  const QuantumError projective(KarusMatrices{NoiseUtils::tensor(p0, PAULI_I_MATRIX),
                                              NoiseUtils::tensor(p1, PAULI_I_MATRIX)});
  NoiseModel model;
  model.add_all_qubit_quantum_error(projective, GateType::CZ);
  for (const auto& [a, b] : {std::pair<size_t, size_t>{1, 0}, {0, 1}}) {
    QProg prog;
    prog.append_gate(H(0)).append_gate(RY(1, 0.7)).append_gate(CZ(a, b));
    CPUQVM<double> qvm;
    for (int shot = 0; shot < 40; ++shot) {
      qvm.run(prog, 1, model);
      double norm = 0;
      for (const cd& z : qvm.result().state) norm += std::norm(z);
      ASSERT_NEAR(norm, 1.0, 1e-12) << "CZ(" << a << ", " << b << ")";
    }
  }
}

// Separate simulators on separate threads share no random engine (the bindings release
// the GIL during a run): sampling, collapse, read-out and error-circuit draws all run at
// once here, and every result must still be one the program allows. Under ThreadSanitizer
// this also shows that the draws do not race.
TEST(Simulator, SeparateSimulatorsDrawConcurrently) {
  QProg ghz;
  ghz.append_gate(H(0)).append_gate(CNOT(0, 1)).append_gate(CNOT(1, 2));
  for (size_t q = 0; q < 3; ++q) ghz.append_measure(QMeasure(Qubit(q), CBit(q)));
  QProg mid;
  mid.append_gate(H(0)).append_measure(QMeasure(Qubit(0), CBit(0))).append_gate(CNOT(0, 1));
  mid.append_measure(QMeasure(Qubit(1), CBit(1)));
  QProg flipped;
  flipped.append_gate(X(0)).append_measure(QMeasure(Qubit(0), CBit(0)));
  NoiseModel certain_flip;
  certain_flip.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::X);

  struct Case {
    const QProg* prog;
    const NoiseModel* model;
    std::set<std::string> allowed;
  };
  const NoiseModel none;
  const std::vector<Case> cases = {{&ghz, &none, {"000", "111"}}, {&mid, &none, {"00", "11"}},
                                   {&flipped, &certain_flip, {"0"}}};
  constexpr size_t kThreads = 4, kShots = 300;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CPUQVM<double> qvm;
      for (int round = 0; round < 3; ++round)
        for (const Case& c : cases) {
          qvm.run(*c.prog, kShots, *c.model);
          size_t total = 0;
          for (const auto& [key, n] : qvm.result().counts) {
            total += n;
            if (!c.allowed.count(key)) failures[t] += "outcome " + key + "; ";
          }
          if (total != kShots) failures[t] += "shots " + std::to_string(total) + "; ";
        }
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// ------------------------------------------------------------------ evolve
TEST(Simulator, EvolveChecksItsInputs) {
  CPUQVM<double> qvm;
  QCircuit c;
  c.append_gate(H(1));
  EXPECT_THROW(qvm.evolve(c), std::runtime_error);  // no state yet
  qvm.init_state({1, 0, 0, 0});
  qvm.state().init_state();
  EXPECT_THROW(qvm.evolve(c, std::vector<cd>(5)), std::length_error);
  auto& s = qvm.evolve(c, {0, 1, 0, 0});
  EXPECT_NEAR(std::abs(s[1]), 1 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(std::abs(s[3]), 1 / std::sqrt(2.0), 1e-15);
}

// ----------------------------------------------------------------- unitary
TEST(CircuitMatrix, EqualsTheProductOfGateMatrices) {
  const QCircuit c = random_circuit(4, 2, 5);
  const Eigen::MatrixXcd u = c.matrix();
  ASSERT_EQ(u.rows(), 16);
  for (size_t j = 0; j < 16; ++j) {
    State col(16, 0);
    col[j] = 1;
    for (const auto& g : c.gate_operations(false)) apply_reference(col, g);
    for (size_t i = 0; i < 16; ++i) EXPECT_LT(std::abs(u(i, j) - col[i]), 1e-12);
  }
  QCircuit gap;  // qubits 0 and 2: qubit 1 idles in an 8 x 8 matrix
  gap.append_gate(CNOT(0, 2));
  EXPECT_EQ(gap.matrix().rows(), 8);
  EXPECT_EQ(QCircuit().matrix().rows(), 1);
  QCircuit huge;
  huge.append_gate(H(40));
  EXPECT_THROW(huge.matrix(), std::length_error);
}
