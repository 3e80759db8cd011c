// Noisy runs whose errors are all Pauli strings and whose measurements all wait until the
// end. Such an error's draw does not depend on the state, so every shot's strings can be
// drawn before anything is simulated: a shot is then the noiseless program with the drawn
// gates inserted, followed by measurements of its final state. Shots that drew the same
// strings (most of them draw none at low error rates) share one pass and are sampled from
// its final state, and a pass starts from the noiseless state just before its first error,
// which the passes in order of first error reach by advancing one shared copy.
#include <algorithm>
#include <cmath>
#include <map>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "Core/Utilities/Random.h"

namespace Tarvex3 {

namespace {

// A drawn string as one number: its site, then its place among the site's strings (two
// qubits have at most 16 Pauli strings).
constexpr uint64_t kBranchBits = 4;

}  // namespace

template <typename T>
bool CPUQVM<T>::run_pauli_patterns(const ShotPlan& plan, size_t shots) {
  if (!plan.noisy || !plan.deferrable || shots == 0) return false;
  // The passes run one after another, each gate a parallel region once the state is large
  // enough for the kernels to split: there, whole shots side by side on the workers keep
  // the threads busier.
  const size_t amplitudes = std::max(size_t(1) << std::min<size_t>(plan.n, 62),
                                     this->m_backend.stored_init_state().size());
  if (get_num_threads() > 1 && !in_parallel_job() && amplitudes >= kParallelMinItems) return false;
  // The shared copy doubles the state: beyond what per-shot workers may hold, shots run
  // one by one instead.
  if (2 * (size_t(1) << std::min<size_t>(plan.n, 40)) * sizeof(std::complex<T>) > kShotWorkersBytes) return false;
  NoiseCircuit builder;
  std::vector<NoiseCircuit::PauliSite> sites;
  const QProg* flat = builder.pauli_sites(plan.prog, plan.model, sites);
  if (flat == nullptr) return false;

  using Prepared = typename QuantumState<QStateCPU<T>>::PreparedGate;
  // The gates, prepared once, and where each site's strings go among them.
  std::vector<Prepared> gates;
  std::vector<size_t> gates_before;  // per operation of the flat program
  for (const auto& op : flat->operation_list()) {
    poll_interrupt_sparsely();
    gates_before.push_back(gates.size());
    if (const auto* gate = std::get_if<QGate>(&op); gate && acts_on_state(*gate))
      gates.push_back(this->prepare_gate(*gate));
  }
  gates_before.push_back(gates.size());
  struct Site {
    size_t at;  // the number of gates before it
    std::vector<double> weights;
    std::vector<std::vector<Prepared>> branches;
  };
  std::vector<Site> tables;
  tables.reserve(sites.size());
  for (const auto& site : sites) {
    Site table{gates_before[site.position], {}, {}};
    for (const auto& [p, branch_gates] : site.error->pauli_branches(site.qubits)) {
      table.weights.push_back(p);
      std::vector<Prepared> prepared;
      for (const QGate& g : branch_gates) prepared.push_back(this->prepare_gate(g));
      table.branches.push_back(std::move(prepared));
    }
    if (table.branches.size() > (size_t(1) << kBranchBits)) return false;
    tables.push_back(std::move(table));
  }

  // Every shot's draws, as the sorted list of its strings that act; the shots of one list
  // are counted together. Most draws take a string without gates, so each site's shots
  // that draw one with gates are found directly, by geometric gaps between them, and each
  // such shot then picks among those strings by their weights: the same distribution as a
  // draw per shot and site, at a cost in the strings that act.
  std::mt19937_64& engine = shared_random_engine();
  std::vector<std::pair<uint64_t, uint64_t>> hits;  // (shot, string)
  long double expected = 0;
  std::vector<std::vector<double>> acting(tables.size());
  std::vector<double> acting_share(tables.size(), 0.0);
  for (size_t s = 0; s < tables.size(); ++s) {
    const Site& site = tables[s];
    double total = 0, with_gates = 0;
    acting[s].assign(site.weights.size(), 0.0);
    for (size_t k = 0; k < site.weights.size(); ++k) {
      if (!(site.weights[k] > 0)) continue;
      total += site.weights[k];
      if (site.branches[k].empty()) continue;
      with_gates += site.weights[k];
      acting[s][k] = site.weights[k];
    }
    acting_share[s] = total > 0 ? std::min(1.0, with_gates / total) : 0.0;
    expected += static_cast<long double>(acting_share[s]) * shots;
  }
  // Beyond this many, nearly every shot draws a pattern of its own: shots run one by one.
  if (expected > static_cast<long double>(size_t(1) << 24)) return false;
  for (size_t s = 0; s < tables.size(); ++s) {
    const double q = acting_share[s];
    if (!(q > 0)) continue;
    const double log_stay = std::log1p(-q);  // -inf when every shot draws one
    uint64_t shot = 0;
    while (shot < shots) {
      poll_interrupt_sparsely();
      if (q < 1) {
        const double gap = std::floor(std::log1p(-uniform_unit(engine)) / log_stay);
        if (!(gap < static_cast<double>(shots - shot))) break;
        shot += static_cast<uint64_t>(gap);
      }
      const size_t k = pick_weighted(uniform_unit(engine), acting[s]);
      hits.emplace_back(shot, (uint64_t{s} << kBranchBits) | k);
      ++shot;
    }
  }
  std::sort(hits.begin(), hits.end());
  std::map<std::vector<uint64_t>, size_t> patterns;
  size_t noisy_shots = 0;
  std::vector<uint64_t> pattern;
  for (size_t i = 0; i < hits.size();) {
    pattern.clear();
    const uint64_t shot = hits[i].first;
    for (; i < hits.size() && hits[i].first == shot; ++i) pattern.push_back(hits[i].second);
    ++patterns[pattern];
    ++noisy_shots;
  }
  if (noisy_shots < shots) patterns[{}] += shots - noisy_shots;

  // From here on, the state is this run's.
  QResult& r = this->m_result;
  std::vector<std::complex<double>>().swap(r.state);
  m_state_in_result = false;
  this->set_optimize_status(false);
  this->m_backend.set_qubits_num(plan.n);
  this->m_backend.init_state();
  this->start_pass();
  auto& psi = this->m_backend.current_state();
  std::vector<std::complex<T>> base = psi;
  size_t base_at = 0;
  size_t base_applied = 0;
  bool base_unnormalised = false;
  Prepared scratch;
  auto apply = [&](const Prepared& gate) {
    scratch = gate;  // the kernels may change what they are given
    this->apply_prepared(scratch);
  };
  auto restore_base_counts = [&] {
    this->m_applied = base_applied;
    this->m_unnormalised = base_unnormalised;
  };
  auto advance_base = [&](size_t to) {
    psi.swap(base);
    restore_base_counts();
    for (; base_at < to; ++base_at) apply(gates[base_at]);
    base_applied = this->m_applied;
    base_unnormalised = this->m_unnormalised;
    psi.swap(base);
  };
  std::vector<std::complex<double>> widened;
  auto sample = [&](size_t count) {
    if constexpr (std::is_same_v<T, double>) {
      this->require_amplitudes_to_sample(psi);
      this->sample_shots(psi, count);
    } else {
      widened.assign(psi.begin(), psi.end());
      this->require_amplitudes_to_sample(widened);
      this->sample_shots(widened, count);
    }
  };

  size_t noiseless = 0;
  for (const auto& [drawn, count] : patterns) {
    poll_interrupt();
    if (drawn.empty()) {
      noiseless = count;
      continue;
    }
    advance_base(tables[drawn.front() >> kBranchBits].at);
    psi = base;
    restore_base_counts();
    size_t at = base_at;
    for (uint64_t code : drawn) {
      const Site& site = tables[code >> kBranchBits];
      for (; at < site.at; ++at) apply(gates[at]);
      for (const Prepared& g : site.branches[code & ((uint64_t{1} << kBranchBits) - 1)]) apply(g);
    }
    for (; at < gates.size(); ++at) apply(gates[at]);
    sample(count);
  }
  if (noiseless > 0) {
    poll_interrupt();
    advance_base(gates.size());
    psi.swap(base);
    restore_base_counts();
    sample(noiseless);
  }
  hand_state_to_result();
  return true;
}

template class CPUQVM<double>;
template class CPUQVM<float>;

}  // namespace Tarvex3
