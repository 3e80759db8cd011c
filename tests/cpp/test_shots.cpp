// Shots: programs that run once per shot (noise, mid-circuit measurement, branches) on
// any number of threads, and many shots sampled from one final state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/MPSQVM/MPSQVM.h"
#include "Core/QuantumMachine/QuantumState.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Random.h"
#include "Core/Utilities/Tools/Utils.h"

using namespace Tarvex3;

namespace {

class ThreadCount {
 public:
  explicit ThreadCount(int n) : m_previous(get_num_threads()) { set_num_threads(n); }
  ~ThreadCount() { set_num_threads(m_previous); }

 private:
  int m_previous;
};

// A run whose every draw follows from `seed`.
template <typename T = double>
QResult run_seeded(const QProg& prog, size_t shots, const NoiseModel& model, uint64_t seed) {
  std::mt19937_64 engine(seed);
  EngineOverride fixed(engine);
  CPUQVM<T> qvm;
  qvm.run(prog, shots, model);
  return qvm.result();
}

// Pearson's statistic over the outcomes expected at least 5 times (the rest pooled in one
// bin), held to its mean plus 6 standard deviations; outcomes of probability 0 must not occur.
void expect_counts_follow(const QResult& r, const std::map<std::string, double>& probs) {
  size_t seen = 0;
  for (const auto& [key, count] : r.counts) {
    ASSERT_TRUE(probs.count(key) && probs.at(key) > 0) << "impossible outcome " << key;
    seen += count;
  }
  ASSERT_EQ(seen, r.shots);
  double chi2 = 0, pooled_expected = 0, pooled_observed = 0;
  size_t bins = 0;
  for (const auto& [key, p] : probs) {
    const double expected = p * double(r.shots);
    const double observed = r.counts.count(key) ? double(r.counts.at(key)) : 0.0;
    if (expected < 5) {
      pooled_expected += expected;
      pooled_observed += observed;
      continue;
    }
    chi2 += (observed - expected) * (observed - expected) / expected;
    ++bins;
  }
  if (pooled_expected > 0) {
    chi2 += (pooled_observed - pooled_expected) * (pooled_observed - pooled_expected) / pooled_expected;
    ++bins;
  }
  const double dof = double(bins - 1);
  EXPECT_LT(chi2, dof + 6 * std::sqrt(2 * dof)) << "over " << bins << " bins";
}

// Three independent bits: X(0) under depolarizing noise (a drawn Pauli error), Y(1) under
// amplitude damping (a Kraus node) and X(2) read through a noisy read-out.
struct NoisyCase {
  QProg prog;
  NoiseModel model;
  std::map<std::string, double> probs;
};

NoisyCase noisy_case() {
  NoisyCase c;
  c.prog.append_gate(X(0)).append_gate(Y(1)).append_gate(X(2));
  for (size_t q = 0; q < 3; ++q) c.prog.append_measure(QMeasure(Qubit(q), CBit(q)));
  c.model.add_quantum_error(depolarizing_error(0.3), GateType::X, {0});
  c.model.add_quantum_error(amplitude_damping_error(0.4), GateType::Y, {1});
  c.model.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 2);
  const double one[3] = {1 - 0.3 / 2, 0.6, 0.8};
  for (size_t o = 0; o < 8; ++o) {
    double p = 1;
    for (size_t b = 0; b < 3; ++b) p *= (o >> b) & 1 ? one[b] : 1 - one[b];
    c.probs[Utils::convert_uinteger_to_binary(o, 3)] = p;
  }
  return c;
}

// H(0) measured into c0, X(1) when c0 is set, RY(2) measured into c2: c1 always equals c0.
NoisyCase branch_case() {
  NoisyCase c;
  const double theta = 1.0;
  auto node = std::make_shared<QIFNode>();
  node->cbits = {0};
  node->nodes.push_back(X(1));
  c.prog.append_gate(H(0)).append_measure(QMeasure(Qubit(0), CBit(0)));
  c.prog.append_prog(QProg::from_qprog_qifnode(node));
  c.prog.append_gate(RY(2, theta));
  c.prog.append_measure(QMeasure(Qubit(1), CBit(1))).append_measure(QMeasure(Qubit(2), CBit(2)));
  const double up = std::sin(theta / 2) * std::sin(theta / 2);
  for (size_t o = 0; o < 8; ++o) {
    const bool same = ((o >> 0) & 1) == ((o >> 1) & 1);
    c.probs[Utils::convert_uinteger_to_binary(o, 3)] = same ? 0.5 * ((o >> 2) & 1 ? up : 1 - up) : 0.0;
  }
  return c;
}

}  // namespace

class PerShotRuns : public ::testing::TestWithParam<NoisyCase (*)()> {};

TEST_P(PerShotRuns, CountsFollowTheExactDistributionAndIgnoreTheThreadCount) {
  const NoisyCase c = GetParam()();
  const size_t shots = 3000;
  const int all = get_num_threads();
  QResult reference;
  for (int threads : {1, 2, all}) {
    ThreadCount use(threads);
    const QResult r = run_seeded(c.prog, shots, c.model, 20240917);
    EXPECT_EQ(r.shots, shots);
    expect_counts_follow(r, c.probs);
    // The result shows the last shot: its bits are one of the counted keys, and qubits
    // 0 and 1 (read without read-out error) sit in the basis states those bits name.
    ASSERT_TRUE(r.counts.count(r.key()));
    double mass = 0;
    for (size_t j = 0; j < r.state.size(); ++j)
      if ((j & 1) == r.cbit_values.at(0) && ((j >> 1) & 1) == r.cbit_values.at(1)) mass += std::norm(r.state[j]);
    EXPECT_NEAR(mass, 1.0, 1e-12);
    if (threads == 1) {
      reference = r;
      continue;
    }
    EXPECT_EQ(r.counts, reference.counts) << threads << " threads";
    EXPECT_EQ(r.cbit_values, reference.cbit_values);
    EXPECT_EQ(r.state, reference.state);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, PerShotRuns, ::testing::Values(&noisy_case, &branch_case));

TEST(PerShotRuns, AFailingShotStopsTheRunWithItsError) {
  // A noise model cannot be applied to a program with branches: the first shot fails.
  const NoisyCase c = branch_case();
  NoiseModel model;
  model.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::H);
  for (int threads : {1, get_num_threads()}) {
    ThreadCount use(threads);
    CPUQVM<double> qvm;
    EXPECT_THROW(qvm.run(c.prog, 500, model), std::runtime_error);
    EXPECT_EQ(qvm.result().shots, 0u);
  }
}

// Single-precision amplitudes cos t, sin t on qubit 1 (qubit 0 at |0>) whose squared
// norm rounds some 1e-7 below 1, and the position in the stream of seed 5489 of a draw
// that lands in that gap: a draw scaled by 1 instead of by the state's weights would take
// an outcome (or Kraus operator) of no weight there and leave a state of nothing.
// The position in the stream of seed 5489 of the first draw strictly between lo and hi.
uint64_t draw_position(double lo, double hi) {
  std::mt19937_64 probe(5489);
  uint64_t position = 0;
  for (double u = uniform_unit(probe); !(lo < u && u < hi); u = uniform_unit(probe)) ++position;
  return position;
}

struct DrawPastTheNorm {
  std::vector<std::complex<double>> amplitudes;
  uint64_t position = 0;
};

DrawPastTheNorm draw_past_the_norm() {
  DrawPastTheNorm d;
  double gap = 0;
  for (double t = 0.1; gap < 8e-8; t += 1e-3) {
    const double c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
    gap = 1 - (c * c + s * s);
    d.amplitudes = {std::cos(t), 0, std::sin(t), 0};
  }
  d.position = draw_position(1 - gap / 2, 1);
  return d;
}

std::mt19937_64 engine_at(uint64_t position) {
  std::mt19937_64 engine(5489);
  engine.discard(position);
  return engine;
}

// Shots draw from engines seeded per shot, so the draw is placed on the backend's own steps.
TEST(PerShotRuns, ADrawPastARoundedNormTakesOnlyWhatTheStateAllows) {
  const DrawPastTheNorm d = draw_past_the_norm();
  auto at_the_draw = [&] { return engine_at(d.position); };
  auto expect_qubit0_at_zero = [](const QStateCPU<float>& state, const char* step) {
    const auto v = state.get_state_vector();
    EXPECT_NEAR(std::norm(v[0]) + std::norm(v[2]), 1, 1e-6) << step;
    EXPECT_EQ(std::norm(v[1]) + std::norm(v[3]), 0) << step;
  };
  {
    QStateCPU<float> state;
    state.init_state(2, d.amplitudes);
    std::mt19937_64 engine = at_the_draw();
    EngineOverride fixed(engine);
    EXPECT_FALSE(state.apply_measure(0));
    expect_qubit0_at_zero(state, "measurement");
  }
  {
    // Amplitude damping on qubit 0: K1 has no weight on its |0>.
    const double g = 0.3;
    const std::vector<std::vector<std::complex<double>>> kraus = {{1, 0, 0, std::sqrt(1 - g)},
                                                                  {0, std::sqrt(g), 0, 0}};
    QStateCPU<float> state;
    state.init_state(2, d.amplitudes);
    std::mt19937_64 engine = at_the_draw();
    EngineOverride fixed(engine);
    apply_drawn_karus(
        kraus,
        [&](const KarusList& ops) { return state.karus_weights({0}, ops); },
        [&](std::vector<std::complex<double>>& m) {
          std::vector<size_t> q{0};
          state.apply_gate(q, m, false);
        });
    expect_qubit0_at_zero(state, "Kraus operator");
  }
}

// The chain keeps amplitudes whose squared norm init_state accepts 5e-7 below 1, qubit 0
// at |0>. Weighed as 1 - p0, outcome 1 would own the top of the draws; from the chain's
// own weights it has none, and the collapse leaves the chain at norm 1.
TEST(PerShotRuns, AnMpsMeasurementDrawsFromTheChainsOwnWeights) {
  const double t = 0.7, shrink = std::sqrt(1 - 5e-7);
  QStateMPS state;
  state.init_state(2, {shrink * std::cos(t), 0, shrink * std::sin(t), 0});
  state.init_state(0, 0, 2);
  std::mt19937_64 engine = engine_at(draw_position(1 - 2e-7, 1));
  EngineOverride fixed(engine);
  EXPECT_FALSE(state.apply_measure(0));
  const auto v = state.get_state_vector();
  EXPECT_NEAR(std::norm(v[0]), std::cos(t) * std::cos(t), 1e-12);
  EXPECT_NEAR(std::norm(v[2]), std::sin(t) * std::sin(t), 1e-12);
  EXPECT_EQ(std::norm(v[1]) + std::norm(v[3]), 0);
}

// A Kraus node whose operators sum to K^H K = (1 - 9e-7) I: 0.3 X, then the identity, then
// X again with weight 1e-9. A draw in the gap the sum leaves below 1 takes what the
// weights give there, the identity (the last X has 1e-9 of the draws, not 9e-7), on every
// simulator: qubit 0 stays at |0>.
template <class QVM>
std::vector<std::complex<double>> after_a_draw_in_the_kraus_gap() {
  const double a = 0.3, last = 1e-9, b = 1 - 9e-7 - a - last;
  const std::vector<std::vector<std::complex<double>>> ops = {
      {0, std::sqrt(a), std::sqrt(a), 0}, {std::sqrt(b), 0, 0, std::sqrt(b)}, {0, std::sqrt(last), std::sqrt(last), 0}};
  QVM qvm;
  if constexpr (std::is_same_v<QVM, MPSQVM>) qvm.state().init_state(0, 0, 1);
  else qvm.state().init_state(1, {1, 0});
  std::mt19937_64 engine = engine_at(draw_position(1 - 8e-7, 1 - 1e-8));
  EngineOverride fixed(engine);
  qvm.process_karus(Karus({0}, ops));
  return qvm.state().get_state_vector();
}

TEST(PerShotRuns, AKrausDrawGivesTheLastOperatorItsOwnWeightOnEverySimulator) {
  const std::vector<std::pair<const char*, std::vector<std::complex<double>>>> cases = {
      {"CPUQVM", after_a_draw_in_the_kraus_gap<CPUQVM<double>>()},
      {"CPUQVMFloat", after_a_draw_in_the_kraus_gap<CPUQVM<float>>()},
      {"MPSQVM", after_a_draw_in_the_kraus_gap<MPSQVM>()}};
  for (const auto& [name, v] : cases) {
    ASSERT_EQ(v.size(), 2u) << name;
    EXPECT_NEAR(std::norm(v[0]), 1, 1e-6) << name;
    EXPECT_EQ(std::norm(v[1]), 0) << name;
  }
}

TEST(Sampling, MillionShotsFollowTheStateAndKeepTheirCbitOrder) {
  // A random 10-qubit state, qubit q measured into classical bit 9 - q.
  const size_t n = 10, shots = 1000000;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  QProg prog;
  for (size_t layer = 0; layer < 3; ++layer) {
    for (size_t q = 0; q < n; ++q) prog.append_gate(U3(q, angle(gen), angle(gen), angle(gen)));
    for (size_t q = layer % 2; q + 1 < n; q += 2) prog.append_gate(CNOT(q, q + 1));
  }
  CPUQVM<double> exact;
  exact.run(prog, 0);
  std::vector<size_t> order;
  for (size_t k = 0; k < n; ++k) order.push_back(n - 1 - k);
  const std::vector<double> p = exact.result().get_prob_list(order);
  std::map<std::string, double> probs;
  for (size_t o = 0; o < p.size(); ++o) probs[Utils::convert_uinteger_to_binary(o, n)] = p[o];

  for (size_t q = 0; q < n; ++q) prog.append_measure(QMeasure(Qubit(q), CBit(n - 1 - q)));
  const QResult r = run_seeded(prog, shots, NoiseModel(), 99);
  EXPECT_EQ(r.shots, shots);
  expect_counts_follow(r, probs);
}

// Sampled shots against the exact distribution of the final state, at the sizes where the
// sampling changes its ways: a state of one summing chunk (2^12 amplitudes) and of two,
// states above 2^14 amplitudes, whose passes run on several threads, outcome tables of up
// to 1/64 of the state and just above, and more outcomes than shots. Sparse states (a
// random state on a few qubits copied onto the others by CNOTs) scatter their outcomes over
// the whole index range, so a shot placed on a neighbouring amplitude reads as impossible.
struct SampledCase {
  const char* name;
  size_t n;
  size_t spread;  // qubits carrying the random state; 0: the whole register
  std::vector<std::pair<size_t, size_t>> measures;  // qubit, classical bit
  size_t shots;
};

std::vector<std::pair<size_t, size_t>> every_qubit(size_t n) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t q = 0; q < n; ++q) out.emplace_back(q, (q * 5) % n);  // 5 is prime to 13 and 16
  return out;
}

const SampledCase kSampledCases[] = {
    {"three qubits, scrambled bits", 3, 0, {{2, 0}, {0, 1}, {1, 2}}, 100000},
    {"one chunk, four of twelve", 12, 0, {{11, 0}, {0, 1}, {5, 2}, {7, 3}}, 100000},
    {"two chunks, sparse, all, fewer shots than outcomes", 13, 6, every_qubit(13), 5000},
    {"threaded, ten of sixteen and one twice", 16, 0,
     {{15, 0}, {3, 1}, {9, 2}, {0, 3}, {12, 4}, {6, 5}, {1, 6}, {14, 7}, {7, 8}, {10, 9}, {3, 10}}, 200000},
    {"threaded, eleven of sixteen", 16, 0,
     {{15, 0}, {3, 1}, {9, 2}, {0, 3}, {12, 4}, {6, 5}, {1, 6}, {14, 7}, {7, 8}, {10, 9}, {4, 10}}, 200000},
    {"threaded, sparse, all, fewer shots than outcomes", 16, 8, every_qubit(16), 50000},
};

QProg sampled_program(const SampledCase& c) {
  std::mt19937 gen(static_cast<unsigned>(c.n * 31 + c.spread));
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  const size_t width = c.spread ? c.spread : c.n;
  QProg prog;
  for (size_t layer = 0; layer < 3; ++layer) {
    for (size_t q = 0; q < width; ++q) prog.append_gate(U3(q, angle(gen), angle(gen), angle(gen)));
    for (size_t q = layer % 2; q + 1 < width; q += 2) prog.append_gate(CNOT(q, q + 1));
  }
  for (size_t q = width; q < c.n; ++q) prog.append_gate(CNOT(q - width, q));
  return prog;
}

template <typename T>
class SampledShots : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(SampledShots, Precisions);

TYPED_TEST(SampledShots, FollowTheStateAtEverySizeOnAnyThreadCount) {
  for (const SampledCase& c : kSampledCases) {
    SCOPED_TRACE(c.name);
    QProg prog = sampled_program(c);
    CPUQVM<TypeParam> exact;
    exact.run(prog, 0);
    const std::vector<std::complex<double>> psi = exact.result().state;
    // The key holds every classical bit of the program, the highest first.
    size_t width = 0;
    for (const auto& m : c.measures) width = std::max(width, m.second + 1);
    std::map<std::string, double> probs;
    for (size_t j = 0; j < psi.size(); ++j) {
      std::string key(width, '0');
      for (const auto& [q, bit] : c.measures) key[width - 1 - bit] = (j >> q) & 1 ? '1' : '0';
      probs[key] += std::norm(psi[j]);
    }
    for (const auto& [q, bit] : c.measures) prog.append_measure(QMeasure(Qubit(q), CBit(bit)));

    QResult reference;
    for (int threads : {1, 2, get_num_threads()}) {
      ThreadCount use(threads);
      const QResult r = run_seeded<TypeParam>(prog, c.shots, NoiseModel(), 4242);
      if (threads == 1) {
        EXPECT_EQ(r.shots, c.shots);
        expect_counts_follow(r, probs);
        reference = r;
        continue;
      }
      EXPECT_EQ(r.counts, reference.counts) << threads << " threads";
      EXPECT_EQ(r.cbit_values, reference.cbit_values) << threads << " threads";
    }
  }
}
