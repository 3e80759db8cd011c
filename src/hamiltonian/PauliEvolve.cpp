#include <algorithm>
#include <iostream>

#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/Parallel.h"
#include "PauliMasks.h"
#include "hamiltonian/PauliExpectation.h"

namespace Tarvex3 {

using namespace pauli_detail;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

void add_y_phase(uint64_t n, cd& value) {
  switch (n % 4) {
    case 1: value = cd(value.imag(), -value.real()); break;
    case 2: value = cd(-value.real(), -value.imag()); break;
    case 3: value = cd(-value.imag(), value.real()); break;
    default: break;
  }
}

namespace {

constexpr uint64_t kEvolveBlock = 256;

// out[k] += s * w * p[from], in real arithmetic: one complex product per amplitude and
// no test for infinities.
inline void add_weighted(double* o, uint64_t k, const double* p, uint64_t from, double s, double wr, double wi) {
  const double pr = p[2 * from], pi = p[2 * from + 1];
  o[2 * k] += s * (wr * pr - wi * pi);
  o[2 * k + 1] += s * (wr * pi + wi * pr);
}

void apply_masks(const StateVector_t& psi, const TermMasks& m, cd c, cd factor, StateVector_t& out) {
  const size_t N = psi.size();
  if (m.x == 0 && m.z == 0) {
    for (size_t k = 0; k < N; ++k) out[k] += c * psi[k];
    return;
  }
  // out[k] += s(k) w psi[k ^ x] with w = c * phase and s(k) = (-1)^popcount(k & z).
  cd phase = factor;
  add_y_phase(m.y_count, phase);
  const cd w = c * phase;
  const double* p = reinterpret_cast<const double*>(psi.data());
  double* o = reinterpret_cast<double*>(out.data());
  if (m.x == 0) {
    for (uint64_t k = 0; k < N; ++k) add_weighted(o, k, p, k, parity_sign(k, m.z), w.real(), w.imag());
    return;
  }
  for (uint64_t i = 0; i < N / 2; ++i) {
    const uint64_t k0 = insert_zero_bit(i, m.top), k1 = k0 ^ m.x;
    add_weighted(o, k0, p, k1, parity_sign(k0, m.z), w.real(), w.imag());
    add_weighted(o, k1, p, k0, parity_sign(k1, m.z), w.real(), w.imag());
  }
}

}  // namespace

void apply_pauli_term(const StateVector_t& state, const PauliTerm& term, StateVector_t& out, size_t,
                      cd factor) {
  if (state.empty()) return;
  const size_t n = state_qubit_count(state.size(), "apply_pauli_term");
  const TermMasks m = checked_masks(term, n, "apply_pauli_term");
  if (out.size() != state.size())
    throw std::invalid_argument("apply_pauli_term: the output holds " + std::to_string(out.size()) +
                                " amplitudes, the state " + std::to_string(state.size()));
  apply_masks(state, m, term.coef(), factor, out);
}

namespace {

// out += op|state>, or its Hermitian part's when `hermitian` (each coefficient's real part).
void evolve_by_terms(const StateVector_t& state, const PauliOperator& op, StateVector_t& out, bool hermitian,
                     QubitsPast past = QubitsPast::kRefused) {
  // Every term is checked before `out` changes, so a refusal leaves it as it was.
  // Terms that flip the same bits read the same amplitude for each k: they are summed
  // into one coefficient per amplitude, so the state is read once per flip pattern
  // rather than once per term (a Hamiltonian's Z couplings all flip none).
  struct Weighted {
    uint64_t z;
    double wr, wi;
  };
  std::vector<std::pair<uint64_t, std::vector<Weighted>>> by_flip;
  // An empty state holds no qubits for the operator to act on, not a state of none.
  const size_t n = state_qubit_count(state.size(), "evolve_state_by_pauli_operator");
  for (const auto& [id, term] : op.term_map()) {
    const TermMasks m = past == QubitsPast::kInZero ? term_masks(term, n)
                                                    : checked_masks(term, n, "evolve_state_by_pauli_operator");
    // An X or Y on a qubit in |0> past the state takes it to |1>, where <0| reads nothing.
    if (m.xy_outside) continue;
    cd w = hermitian ? cd(term.coef().real(), 0) : term.coef();
    if (w == cd(0, 0)) continue;
    add_y_phase(m.y_count, w);
    auto group = std::find_if(by_flip.begin(), by_flip.end(), [&](const auto& g) { return g.first == m.x; });
    if (group == by_flip.end()) group = by_flip.insert(by_flip.end(), {m.x, {}});
    group->second.push_back({m.z, w.real(), w.imag()});
  }
  out.resize(state.size());
  const double* p = reinterpret_cast<const double*>(state.data());
  double* o = reinterpret_cast<double*>(out.data());
  // k = high bits + low bits: a term's sign is its sign on the high bits, one per block,
  // times its sign on the low ones, looked up in a table of +-1 per distinct low Z
  // pattern, so the coefficients of a block are a few vectorisable multiply-adds per
  // amplitude instead of a parity per term.
  const uint64_t block = std::min<uint64_t>(state.size(), kEvolveBlock);
  for (const auto& group : by_flip) {
    poll_interrupt();
    const uint64_t x = group.first;
    const std::vector<Weighted>& terms = group.second;
    std::vector<uint64_t> lows;
    std::vector<size_t> low_of;
    for (const Weighted& t : terms) {
      const uint64_t low = t.z & (block - 1);
      auto at = std::find(lows.begin(), lows.end(), low);
      low_of.push_back(static_cast<size_t>(at - lows.begin()));
      if (at == lows.end()) lows.push_back(low);
    }
    std::vector<double> signs(lows.size() * block);
    for (size_t d = 0; d < lows.size(); ++d)
      for (uint64_t lo = 0; lo < block; ++lo) signs[d * block + lo] = parity_sign(lo, lows[d]);
    parallel_for(
        state.size() / block,
        [&](uint64_t first, uint64_t last) {
          std::vector<double> wr(lows.size()), wi(lows.size());
          double cr[kEvolveBlock], ci[kEvolveBlock];
          for (uint64_t c = first; c < last; ++c) {
            const uint64_t hi = c * block;
            std::fill(wr.begin(), wr.end(), 0.0);
            std::fill(wi.begin(), wi.end(), 0.0);
            for (size_t j = 0; j < terms.size(); ++j) {
              const double s = parity_sign(hi, terms[j].z);
              wr[low_of[j]] += s * terms[j].wr;
              wi[low_of[j]] += s * terms[j].wi;
            }
            std::fill(cr, cr + block, 0.0);
            std::fill(ci, ci + block, 0.0);
            for (size_t d = 0; d < lows.size(); ++d) {
              const double* sd = &signs[d * block];
              for (uint64_t lo = 0; lo < block; ++lo) {
                cr[lo] += wr[d] * sd[lo];
                ci[lo] += wi[d] * sd[lo];
              }
            }
            for (uint64_t lo = 0; lo < block; ++lo) add_weighted(o, hi + lo, p, (hi + lo) ^ x, 1.0, cr[lo], ci[lo]);
          }
        },
        1, block);
  }
}

}  // namespace

void evolve_state_by_pauli_operator(const StateVector_t& state, const PauliOperator& op, StateVector_t& out) {
  evolve_by_terms(state, op, out, false);
}

void evolve_state_by_hermitian_part(const StateVector_t& state, const PauliOperator& op, StateVector_t& out,
                                    QubitsPast past) {
  evolve_by_terms(state, op, out, true, past);
}

StateVector_t evolve_state_by_pauli_operator_v1(const StateVector_t& state, const PauliOperator& op) {
  const Eigen::MatrixXcd M = transPauliOperatorToMatrix(op);
  if (static_cast<size_t>(M.rows()) != state.size())
    throw std::invalid_argument("evolve_state_by_pauli_operator_v1: the operator's matrix has " +
                                std::to_string(M.rows()) + " rows, the state " + std::to_string(state.size()) +
                                " amplitudes");
  const Eigen::VectorXcd v = Eigen::Map<const Eigen::VectorXcd>(state.data(), static_cast<Eigen::Index>(state.size()));
  std::cout << "pauli_operator:\n" << op.to_string_without_I(false) << "\n" << "state:\n";
  for (const auto& a : state) std::cout << a << ",";
  std::cout << "\n" << "mat:\n" << M << "\n" << "mat.T:\n" << M.transpose() << "\n" << "vec:" << v << "\n";
  const Eigen::VectorXcd r = M * v;
  return StateVector_t(r.data(), r.data() + r.size());
}

namespace {

// Runs `pair(k0, k1)` over the amplitude pairs that differ in `qubit`, after checking
// that the state is 2^n_qubits long and holds the qubit.
template <class Pair>
void for_each_pair(std::vector<std::complex<double>>& state, size_t n_qubits, size_t qubit, const char* who,
                   Pair&& pair) {
  if (n_qubits == 64) return;
  if (n_qubits == 0 || n_qubits > 63 || state.size() != (size_t(1) << n_qubits))
    throw std::invalid_argument(std::string(who) + ": a state of " + std::to_string(state.size()) +
                                " amplitudes is not one of " + std::to_string(n_qubits) + " qubits");
  if (qubit >= n_qubits)
    throw std::out_of_range(std::string(who) + ": qubit " + std::to_string(qubit) + " is outside a state of " +
                            std::to_string(n_qubits) + " qubits");
  const size_t d = size_t(1) << qubit;
  for (size_t i = 0; i < (size_t(1) << (n_qubits - 1)); ++i) {
    const size_t k0 = (i & (d - 1)) | ((i & ~(d - 1)) * 2);
    pair(k0, k0 | d);
  }
}

}  // namespace

void X_evolove(std::vector<std::complex<double>>& state, const size_t& n_qubits, size_t qubit) {
  for_each_pair(state, n_qubits, qubit, "X_evolove", [&](size_t k0, size_t k1) { std::swap(state[k0], state[k1]); });
}

void Y_evolove(std::vector<std::complex<double>>& state, const size_t& n_qubits, size_t qubit) {
  for_each_pair(state, n_qubits, qubit, "Y_evolove", [&](size_t k0, size_t k1) {
    const std::complex<double> a = state[k0], b = state[k1];
    state[k0] = std::complex<double>(0, -1) * b;
    state[k1] = std::complex<double>(0, 1) * a;
  });
}

void Z_evolove(std::vector<std::complex<double>>& state, const size_t& n_qubits, size_t qubit) {
  for_each_pair(state, n_qubits, qubit, "Z_evolove", [&](size_t, size_t k1) { state[k1] = -state[k1]; });
}

}  // namespace Tarvex3
