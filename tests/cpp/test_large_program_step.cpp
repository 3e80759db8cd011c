// The simulator's large-input step (transpile without a chip, then block fusion) must
// not change any result: states including their global phase, probabilities, sampled
// counts and circuit unitaries, on the thresholds' both sides and from several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "Core/Core.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "information/Unitary.h"
#include "random_unitary.h"

using namespace Tarvex3;
using cd = std::complex<double>;

namespace {

// Gates on up to five qubits, TOFFOLI and oracles among them; `gates` of them on n qubits.
QCircuit random_program(size_t n, size_t gates, unsigned seed, size_t widest = 3) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  auto distinct = [&](size_t k) {
    std::vector<size_t> all(n);
    std::iota(all.begin(), all.end(), size_t(0));
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(k);
    return all;
  };
  QCircuit c;
  for (size_t i = 0; i < gates; ++i) {
    const auto q = distinct(std::min<size_t>(n, 3));
    switch (rng() % 8) {
      case 0: c.append_gate(U3(q[0], angle(rng), angle(rng), angle(rng))); break;
      case 1: c.append_gate(H(q[0])); break;
      case 2: c.append_gate(CNOT(q[0], q[1])); break;
      case 3: c.append_gate(CP(q[0], q[1], angle(rng))); break;
      case 4: c.append_gate(RZZ(q[0], q[1], angle(rng))); break;
      case 5: c.append_gate(TOFFOLI(q[0], q[1], q[2])); break;
      case 6: {
        const size_t k = 2 + rng() % (std::min(widest, n) - 1);
        c.append_gate(QOracle(distinct(k), haar(1 << k, rng)));
        break;
      }
      default: c.append_gate(RY(q[0], angle(rng)).control_in_place({q[1], q[2]})); break;
    }
  }
  return c;
}

double max_diff(const std::vector<cd>& a, const std::vector<cd>& b) {
  EXPECT_EQ(a.size(), b.size());
  double d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

std::vector<cd> run_state(const QProg& prog, bool step) {
  CPUQVM<double> qvm;
  qvm.set_large_program_step(step);
  qvm.run(prog, 0);
  return qvm.result().state;
}

// Each replaced wide gate may carry about 1e-9 of synthesis error.
constexpr double kTolerance = 1e-8;

}  // namespace

TEST(LargeProgramStep, RunStatesUnchangedAtTheThresholds) {
  struct Case {
    size_t qubits, gates, widest;
  };
  // 10 qubits: simulated as given; 11: transpiled and fused; a 6-qubit oracle: as given.
  for (const Case& c : std::vector<Case>{{10, 120, 3}, {11, 120, 5}, {11, 60, 6}}) {
    const QProg prog(random_program(c.qubits, c.gates, unsigned(c.qubits * 31 + c.widest), c.widest));
    EXPECT_LT(max_diff(run_state(prog, true), run_state(prog, false)), kTolerance)
        << c.qubits << " qubits, widest " << c.widest;
  }
}

TEST(LargeProgramStep, SampledCountsFollowTheSameDistribution) {
  QProg prog(random_program(11, 80, 5));
  for (size_t q : {0u, 4u, 10u}) prog.append_measure(QMeasure(Qubit(q), CBit(q == 0 ? 0 : q == 4 ? 1 : 2)));
  const std::vector<cd> exact = run_state(prog, false);
  std::map<std::string, double> p;
  for (size_t i = 0; i < exact.size(); ++i)
    p[std::string{char('0' + ((i >> 10) & 1)), char('0' + ((i >> 4) & 1)), char('0' + (i & 1))}] += std::norm(exact[i]);
  CPUQVM<double> qvm;
  const size_t shots = 4000;
  qvm.run(prog, shots);
  const QResult r = qvm.result();
  EXPECT_LT(max_diff(r.state, exact), kTolerance);
  // Each key's count within five standard deviations of its expectation.
  for (const auto& [key, prob] : p) {
    const double count = r.counts.count(key) ? double(r.counts.at(key)) : 0.0;
    EXPECT_NEAR(count, prob * shots, 5 * std::sqrt(shots * prob * (1 - prob)) + 1) << key;
  }
}

TEST(LargeProgramStep, EvolveUnchangedAroundThousandGatesAt18Qubits) {
  for (size_t gates : {1000u, 1001u}) {
    const QCircuit c = random_program(18, gates, unsigned(gates));
    std::vector<cd> start(size_t(1) << 18);
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    double norm = 0;
    for (cd& a : start) norm += std::norm(a = cd(g(rng), g(rng)));
    for (cd& a : start) a /= std::sqrt(norm);
    std::vector<std::vector<cd>> out;
    for (bool step : {true, false}) {
      CPUQVM<double> qvm;
      qvm.set_large_program_step(step);
      qvm.init_state(start);
      qvm.run(QProg(), 0);  // takes the stored state
      qvm.evolve(c, start);
      out.push_back(qvm.current_state());
    }
    EXPECT_LT(max_diff(out[0], out[1]), kTolerance) << gates;
  }
}

TEST(LargeProgramStep, UnitaryOfAnElevenQubitCircuit) {
  QCircuit c = random_program(11, 40, 11);
  c.append_gate(ECHO(3));  // no dense form: the columns go through the simulator
  const Eigen::MatrixXcd u = QuantumInformation::Unitary(c, QuantumInformation::State::Q2Q1Q0).to_eigen();
  QCircuit plain = random_program(11, 40, 11);
  for (size_t j : {0u, 5u, 2047u}) {
    std::vector<cd> basis(2048);
    basis[j] = 1;
    CPUQVM<double> qvm;
    qvm.set_large_program_step(false);
    qvm.init_state(basis);
    qvm.run(QProg(plain), 0);
    const std::vector<cd> col(u.col(Eigen::Index(j)).data(), u.col(Eigen::Index(j)).data() + 2048);
    EXPECT_LT(max_diff(col, qvm.result().state), kTolerance) << j;
  }
}

TEST(LargeProgramStep, ConcurrentRunsOnTheSharedPassesMatchSerialOnes) {
  std::vector<QProg> progs;
  for (unsigned s = 0; s < 4; ++s) progs.emplace_back(random_program(11, 60, 100 + s, 4));
  std::vector<std::vector<cd>> serial, parallel(progs.size());
  for (const QProg& p : progs) serial.push_back(run_state(p, false));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < progs.size(); ++i)
    threads.emplace_back([&, i] { parallel[i] = run_state(progs[i], true); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < progs.size(); ++i) EXPECT_LT(max_diff(parallel[i], serial[i]), kTolerance) << i;
}

namespace {

QCircuit qft(size_t n) {
  QCircuit c;
  for (size_t j = n; j-- > 0;) {
    c.append_gate(H(j));
    for (size_t k = j; k-- > 0;) c.append_gate(CP(k, j, M_PI / double(size_t(1) << (j - k))));
  }
  for (size_t q = 0; q < n / 2; ++q) c.append_gate(SWAP(q, n - 1 - q));
  return c;
}

QCircuit layered(size_t n, size_t depth) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  QCircuit c;
  for (size_t layer = 0; layer < depth; ++layer) {
    for (size_t q = 0; q < n; ++q) c.append_gate(U3(q, angle(rng), angle(rng), angle(rng)));
    for (size_t q = layer % 2; q + 1 < n; q += 2)
      c.append_gate(layer % 2 ? CZ(q, q + 1) : CNOT(q, q + 1));
  }
  return c;
}

// run takes the large-program step (blocks, cheap block kernels); evolve of fewer than
// 1000 gates applies the gates one by one.
template <typename T>
double run_against_evolve(const QCircuit& c, size_t n) {
  CPUQVM<T> fused;
  fused.run(QProg(c), 0);
  CPUQVM<T> single;
  single.run(QProg(n), 0);
  const auto& s = single.evolve(c);
  const std::vector<cd> by_gate(s.begin(), s.end());
  return max_diff(fused.result().state, by_gate);
}

}  // namespace

TEST(LargeProgramStep, RunOfQftAndLayeredEqualsEvolveGateByGate) {
  struct Case {
    const char* name;
    QCircuit circuit;
    size_t n;
  };
  const std::vector<Case> cases = {{"qft", qft(14), 14}, {"layered", layered(13, 8), 13}};
  for (const Case& c : cases) {
    // Absolute differences, so the global phase is compared too.
    EXPECT_LT(run_against_evolve<double>(c.circuit, c.n), 1e-12) << c.name;
    EXPECT_LT(run_against_evolve<float>(c.circuit, c.n), 2e-6) << c.name;
  }
}

// Which gates the simulator's blocking keeps: a block that costs more passes over the
// state than its gates is replaced by them, runs of diagonal gates fused. The blocked
// programs compute what the source does.
TEST(LargeProgramStep, SimulationBlocksKeepOnlyBlocksThatSaveWork) {
  struct Case {
    const char* name;
    QCircuit circuit;
    std::vector<GateType> kinds;
  };
  QCircuit lone_cz;
  lone_cz.append_gate(CZ(0, 1));
  QCircuit phases;  // a 4-qubit diagonal: one pass instead of four quarter passes
  for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {0, 2}, {2, 3}}) phases.append_gate(CP(a, b, 0.3 * (a + b + 1)));
  QCircuit h_then_phases;  // dense 4-qubit block against H plus one diagonal block
  h_then_phases.append_gate(H(0));
  for (size_t t : {1u, 2u, 3u}) h_then_phases.append_gate(CP(0, t, 0.7 / double(t)));
  const std::vector<Case> cases = {
      {"lone CZ", lone_cz, {GateType::CZ}},
      {"phases", phases, {GateType::ORACLE}},
      {"H then phases", h_then_phases, {GateType::H, GateType::ORACLE}},
      {"layered", layered(4, 3), {GateType::ORACLE}},
  };
  for (const Case& c : cases) {
    const QProg prog(c.circuit);
    const QProg blocked = prog.collect_simulation_blocks(4);
    std::vector<GateType> kinds;
    for (const QGate& g : blocked.gate_operations()) kinds.push_back(g.gate_type());
    EXPECT_EQ(kinds, c.kinds) << c.name;
    CPUQVM<double> a, b;
    a.set_large_program_step(false);
    b.set_large_program_step(false);
    a.run(prog, 0);
    b.run(blocked, 0);
    EXPECT_LT(max_diff(a.result().state, b.result().state), 1e-12) << c.name;
  }
}
