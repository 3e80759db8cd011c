// The simulator's large-input step (transpile without a chip, then block fusion) must
// not change any result: states including their global phase, probabilities, sampled
// counts and circuit unitaries, on the thresholds' both sides and from several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <thread>

#include "Core/Core.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/Utilities/Parallel.h"
#include "information/StateVector.h"
#include "information/Unitary.h"
#include "random_unitary.h"

using namespace Tarvex3;
using cd = std::complex<double>;

namespace {

// A seeded generator of programs drawn from every gate kind: controls, daggers, oracles
// on up to five qubits, projectors, two-qubit blocks next to the special forms of the
// two-qubit synthesis, rotations of 1e-7, and gates without a matrix.
class ProgramMaker {
 public:
  ProgramMaker(size_t n, unsigned seed, size_t widest, bool projectors = true)
      : m_n(n), m_widest(widest), m_projectors(projectors), m_rng(seed) {}

  QCircuit make(size_t gates) {
    QCircuit c;
    while (c.gate_operations(false).size() < gates) add(c);
    return c;
  }

 private:
  struct Kind {
    GateType type;
    size_t targets, params;
  };

  size_t m_n, m_widest;
  bool m_projectors;
  std::mt19937 m_rng;

  double angle() {
    // One angle in five is tiny: such rotations must survive every rewrite.
    if (m_rng() % 5 == 0) return (m_rng() % 2 ? 1e-7 : -1e-7);
    return std::uniform_real_distribution<double>(-M_PI, M_PI)(m_rng);
  }
  std::vector<size_t> distinct(size_t k) {
    std::vector<size_t> all(m_n);
    std::iota(all.begin(), all.end(), size_t(0));
    std::shuffle(all.begin(), all.end(), m_rng);
    all.resize(k);
    return all;
  }
  // `special` times a random two-qubit unitary 1e-7 away from the identity.
  Eigen::Matrix4cd nearly(const Eigen::Matrix4cd& special) {
    Eigen::Matrix4cd h = haar(4, m_rng);
    h = (h + h.adjoint()).eval();  // Hermitian
    const Eigen::Matrix4cd kick = Eigen::Matrix4cd::Identity() + std::complex<double>(0, 1e-7) * h;
    // Project the kick onto the unitaries: the polar factor of I + i 1e-7 H.
    Eigen::JacobiSVD<Eigen::Matrix4cd> svd(kick, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return special * Eigen::Matrix4cd(svd.matrixU() * svd.matrixV().adjoint());
  }

  void add(QCircuit& c) {
    static const std::vector<Kind> kinds = {
        {GateType::P0, 1, 0},   {GateType::P1, 1, 0},      {GateType::I, 1, 0},     {GateType::X, 1, 0},
        {GateType::Y, 1, 0},    {GateType::Z, 1, 0},       {GateType::X1, 1, 0},    {GateType::Y1, 1, 0},
        {GateType::Z1, 1, 0},   {GateType::H, 1, 0},       {GateType::T, 1, 0},     {GateType::S, 1, 0},
        {GateType::P, 1, 1},    {GateType::RX, 1, 1},      {GateType::RY, 1, 1},    {GateType::RZ, 1, 1},
        {GateType::RPHI, 1, 2}, {GateType::U1, 1, 1},      {GateType::U2, 1, 2},    {GateType::U3, 1, 3},
        {GateType::U4, 1, 4},   {GateType::P00, 2, 0},     {GateType::P11, 2, 0},   {GateType::CNOT, 2, 0},
        {GateType::CZ, 2, 0},   {GateType::CU, 2, 4},      {GateType::CP, 2, 1},    {GateType::MS, 2, 0},
        {GateType::RYY, 2, 1},  {GateType::RXX, 2, 1},     {GateType::RZZ, 2, 1},   {GateType::RZX, 2, 1},
        {GateType::ISWAP, 2, 0}, {GateType::SQISWAP, 2, 0}, {GateType::SWAP, 2, 0}, {GateType::TOFFOLI, 3, 0},
    };
    const unsigned pick = m_rng() % 100;
    if (pick < 6) {  // an oracle, sometimes under controls
      const size_t k = 1 + m_rng() % std::min(m_widest, m_n);
      const size_t controls = k < m_widest ? m_rng() % (m_widest - k + 1) : 0;
      const std::vector<size_t> q = distinct(k + controls);
      QGate g = QOracle(std::vector<size_t>(q.begin(), q.begin() + long(k)), haar(1 << k, m_rng));
      g.control_in_place(std::vector<size_t>(q.begin() + long(k), q.end()));
      g.set_dagger(m_rng() % 2);
      c.append_gate(g);
      return;
    }
    if (pick < 12) {  // a two-qubit block next to a special form, under a control at times
      static const std::vector<Eigen::Matrix4cd> specials = [] {
        std::vector<Eigen::Matrix4cd> s;
        for (const QGate& g : {I(0).control({1}), SWAP(0, 1), CNOT(0, 1), ISWAP(0, 1), SQISWAP(0, 1)})
          s.push_back(Eigen::Matrix4cd(g.matrix(true)));
        return s;
      }();
      const bool controlled = m_rng() % 3 == 0 && m_widest >= 3;
      const std::vector<size_t> q = distinct(controlled ? 3 : 2);
      const Eigen::Matrix4cd u = nearly(specials[m_rng() % specials.size()]);
      QGate g = QOracle({q[0], q[1]}, u);
      if (controlled) g.control_in_place({q[2]});
      c.append_gate(U3(q[0], angle(), angle(), angle()));
      c.append_gate(g);
      c.append_gate(U3(q[1], angle(), angle(), angle()));
      return;
    }
    if (pick < 14) {  // gates that only mark time or order
      const size_t q = distinct(1)[0];
      c.append_gate(m_rng() % 2 ? ECHO(q) : QGate(GateType::BARRIER, distinct(2), {}, {}));
      return;
    }
    const Kind& kind = kinds[m_rng() % kinds.size()];
    // Projectors are rare so that the state keeps weight.
    const bool projector = kind.type == GateType::P0 || kind.type == GateType::P1 || kind.type == GateType::P00 ||
                           kind.type == GateType::P11;
    if (projector && (!m_projectors || m_rng() % 3 != 0)) return;
    const size_t room = std::min(m_widest, m_n) - kind.targets;
    const size_t controls = room == 0 ? 0 : m_rng() % 3 == 0 ? 1 + m_rng() % room : 0;
    const std::vector<size_t> q = distinct(kind.targets + controls);
    std::vector<double> params(kind.params);
    for (double& p : params) p = angle();
    QGate g(kind.type, std::vector<size_t>(q.begin(), q.begin() + long(kind.targets)),
            std::vector<size_t>(q.begin() + long(kind.targets), q.end()), params);
    g.set_dagger(m_rng() % 2);
    c.append_gate(g);
  }
};

std::vector<cd> random_state(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  std::vector<cd> s(size_t(1) << n);
  double norm = 0;
  for (cd& a : s) norm += std::norm(a = cd(g(rng), g(rng)));
  for (cd& a : s) a /= std::sqrt(norm);
  return s;
}

double max_diff(const std::vector<cd>& a, const std::vector<cd>& b) {
  EXPECT_EQ(a.size(), b.size());
  double d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// The simulator gate by gate, without the large-program step, from `start`.
std::vector<cd> gate_by_gate(const QCircuit& c, const std::vector<cd>& start) {
  CPUQVM<double> qvm;
  qvm.set_large_program_step(false);
  qvm.init_state(start);
  qvm.run(QProg(c), 0);
  return qvm.result().state;
}

std::vector<cd> run_state(const QProg& prog, bool step) {
  CPUQVM<double> qvm;
  qvm.set_large_program_step(step);
  qvm.run(prog, 0);
  return qvm.result().state;
}

std::vector<cd> column(const Eigen::MatrixXcd& u, size_t j) {
  return std::vector<cd>(u.col(Eigen::Index(j)).data(), u.col(Eigen::Index(j)).data() + u.rows());
}

// Every amplitude, global phase included.
constexpr double kTolerance = 1e-10;

}  // namespace

// Every entry that hands wide programs to the large-program step gives what the
// simulator gives gate by gate without it. The table spans the thresholds (10 qubits
// and a 6-qubit gate are simulated as given) and the widths where the step runs.
TEST(LargeProgramStep, EveryEntryGivesTheGateByGateState) {
  // Small states: the kernels' threads would only add their start-up to every gate.
  struct OneThread {
    int previous = get_num_threads();
    OneThread() { set_num_threads(1); }
    ~OneThread() { set_num_threads(previous); }
  } one_thread;
  using Path = std::function<double(const QCircuit&, size_t n, unsigned seed)>;
  const Path run = [](const QCircuit& c, size_t n, unsigned seed) {
    const std::vector<cd> start = random_state(n, seed);
    CPUQVM<double> qvm;
    qvm.init_state(start);
    qvm.run(QProg(c), 0);
    return max_diff(qvm.result().state, gate_by_gate(c, start));
  };
  const Path evolve = [](const QCircuit& c, size_t n, unsigned seed) {
    const std::vector<cd> start = random_state(n, seed);
    CPUQVM<double> qvm;
    qvm.init_state(start);
    qvm.run(QProg(), 0);  // takes the stored state
    qvm.evolve(c);
    return max_diff(qvm.current_state(), gate_by_gate(c, start));
  };
  const Path state_vector = [](const QCircuit& c, size_t n, unsigned seed) {
    const std::vector<cd> start = random_state(n, seed);
    const QuantumInformation::StateVector out = QuantumInformation::StateVector(start).evolve(c);
    std::vector<cd> got(start.size());
    for (size_t i = 0; i < got.size(); ++i) got[i] = out.at(i);
    // The states hand back the normalised state after projectors.
    std::vector<cd> want = gate_by_gate(c, start);
    double norm2 = 0;
    for (const cd& a : want) norm2 += std::norm(a);
    for (cd& a : want) a /= std::sqrt(norm2);
    return max_diff(got, want);
  };
  // Columns of the unitary against basis states run gate by gate. ECHO gates have no
  // dense form: with one, the columns go through the simulator.
  auto unitary = [](bool fallback, bool through_matrix) -> Path {
    return [=](const QCircuit& source, size_t n, unsigned) {
      QCircuit c;
      for (const QGate& g : source.gate_operations(false))
        if (g.gate_type() != GateType::ECHO) c.append_gate(g);
      if (fallback) c.append_gate(ECHO(n - 1));
      const Eigen::MatrixXcd u =
          through_matrix ? c.matrix() : QuantumInformation::Unitary(c, QuantumInformation::State::Q2Q1Q0).to_eigen();
      double d = 0;
      for (size_t j : {size_t(0), size_t(5), (size_t(1) << n) - 1}) {
        std::vector<cd> basis(size_t(1) << n);
        basis[j] = 1;
        d = std::max(d, max_diff(column(u, j), gate_by_gate(c, basis)));
      }
      return d;
    };
  };
  const Path fusion = [](const QCircuit& c, size_t n, unsigned seed) {
    QCircuit fused(c);
    fused.fusion();
    const std::vector<cd> start = random_state(n, seed);
    return max_diff(gate_by_gate(fused, start), gate_by_gate(c, start));
  };
  // Block fusion takes one- and two-qubit gates only.
  const Path blocks = [](const QCircuit& c, size_t n, unsigned seed) {
    QCircuit narrow;
    for (const QGate& g : c.gate_operations(false))
      if (g.qubits_num() <= 2) narrow.append_gate(g);
    const QCircuit blocked = QProg(narrow).collect_nq_blocks(4).to_circuit();
    const std::vector<cd> start = random_state(n, seed);
    return max_diff(gate_by_gate(blocked, start), gate_by_gate(narrow, start));
  };

  struct Case {
    const char* path;
    Path check;
    size_t qubits, gates, widest;
    unsigned seeds;
  };
  const std::vector<Case> cases = {
      {"run", run, 10, 150, 5, 2},
      {"run", run, 11, 250, 5, 3},
      {"run", run, 12, 250, 5, 2},
      {"run", run, 13, 200, 4, 2},
      {"run", run, 14, 200, 5, 2},
      {"run", run, 11, 80, 6, 1},
      {"evolve", evolve, 18, 1001, 5, 1},
      {"StateVector.evolve", state_vector, 11, 200, 5, 2},
      {"StateVector.evolve", state_vector, 14, 200, 5, 1},
      {"Unitary", unitary(false, false), 11, 40, 5, 1},
      {"Unitary fallback", unitary(true, false), 11, 40, 5, 1},
      {"QCircuit::matrix", unitary(true, true), 11, 40, 5, 1},
      {"QCircuit::fusion", fusion, 12, 200, 5, 3},
      {"collect_nq_blocks", blocks, 12, 200, 5, 3},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= c.seeds; ++seed) {
      const unsigned s = unsigned(c.qubits * 1000 + c.gates) + seed;
      const QCircuit program = ProgramMaker(c.qubits, s, c.widest).make(c.gates);
      const std::string where = std::string(c.path) + ", " + std::to_string(c.qubits) + " qubits, " +
                                std::to_string(c.gates) + " gates, seed " + std::to_string(s);
      try {
        EXPECT_LT(c.check(program, c.qubits, s), kTolerance) << where;
      } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": " << e.what();
      }
    }
  }
}

TEST(LargeProgramStep, SampledCountsFollowTheSameDistribution) {
  QProg prog(ProgramMaker(11, 5, 3, false).make(80));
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

TEST(LargeProgramStep, ConcurrentRunsOnTheSharedPassesMatchSerialOnes) {
  std::vector<QProg> progs;
  for (unsigned s = 0; s < 4; ++s) progs.emplace_back(ProgramMaker(11, 100 + s, 4).make(60));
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
