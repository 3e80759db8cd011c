// Multiplexed rotations, diagonal gates and multiplexors of one-qubit unitaries.
#include "Utils/UniformlyControlledGates.h"

#include <algorithm>
#include <functional>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/UnitaryEigen.h"
#include "Core/Utilities/Validation.h"
#include "Core/Utilities/WalshHadamard.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/U4Gate.h"

using cd = std::complex<double>;

namespace {

using Tarvex3::kPi;
// A rotation this small is left out. It moves the ladder's matrix by at most half its
// angle; the syntheses built on the ladders check the sum when they rebuild their result.
constexpr double kRotationThreshold = 1e-12;
// Codes are stored as int, and 30 bits keep the largest one at 2^30 - 1. The same limit bounds the
// 2^k tables built further down.
constexpr int kMaxGrayBits = 30;

using Tarvex3::exact_log2;

// The control is listed first. diagonal_of and multiplexor_blocks rely on this when they read
// qubits()[0] as control and qubits()[1] as target.
Tarvex3::QGate cnot(size_t control, size_t target) {
  return Tarvex3::QGateImplementation::getInstance().implement(Tarvex3::GateType::CNOT, {control, target}, {}, {});
}

// Refuses a control set whose ladder could not be built: too wide for a Gray code, or
// an angle list that is not one angle per control value.
void require_ladder_shape(size_t controls, size_t angles, const char* what) {
  // Must come before the shift below, which is undefined once the count reaches the width of
  // size_t.
  if (controls > static_cast<size_t>(kMaxGrayBits))
    throw std::length_error(std::string(what) + ": at most 30 controls (2^k angles)");
  if (angles != (size_t{1} << controls))
    throw std::invalid_argument(std::string(what) + ": expected 2^k angles for k controls (" + std::to_string(angles) +
                                " given for " + std::to_string(controls) + " controls)");
}

// Putting the target first fixes the index layout of the diagonals here: bit 0 is the target and
// bit j + 1 is controls[j], so control value v owns entries 2v and 2v + 1.
std::vector<size_t> with_target(size_t target, const std::vector<size_t>& controls) {
  std::vector<size_t> all{target};
  all.insert(all.end(), controls.begin(), controls.end());
  return all;
}

// The ladder shared by the RZ and RY multiplexors.
Tarvex3::QCircuit rotation_ladder(Tarvex3::GateType rotation, const std::vector<size_t>& controls, size_t target,
                                  const std::vector<double>& angles, const char* what) {
  using namespace Tarvex3;
  require_ladder_shape(controls.size(), angles.size(), what);
  require_distinct_qubits(with_target(target, controls), what);
  require_finite(angles, what);
  auto& factory = QGateImplementation::getInstance();
  QCircuit circuit;
  // Without controls the Gray code has the single entry 0. The XOR in the loop would then be 0 and
  // its trailing zero count no valid index into controls.
  if (controls.empty()) {
    if (std::abs(angles[0]) > kRotationThreshold) circuit.append_gate(factory.implement(rotation, {target}, {}, {angles[0]}));
    return circuit;
  }
  // A CNOT pair around a rotation flips its sign. With one control and angles (a0, a1), theta is
  // ((a0 + a1)/2, (a0 - a1)/2): control 0 adds the two to a0, control 1 subtracts them to a1.
  const std::vector<double> theta = _compute_theta(angles);
  const std::vector<int> gray = _gray_code(static_cast<int>(controls.size()));
  const size_t n = gray.size();
  for (size_t i = 0; i < n; ++i) {
    // A negligible rotation is skipped but its CNOT below stays, since later rotations depend on
    // the parity which that CNOT puts on the target.
    if (std::abs(theta[i]) > kRotationThreshold) circuit.append_gate(factory.implement(rotation, {target}, {}, {theta[i]}));
    // Neighbouring codes differ in one bit, which names the control. The modulo closes the cycle,
    // so each control fires an even number of times and the target ends unflipped. Two controls
    // give codes 0, 1, 3, 2 and thus controls 0, 1, 0, 1.
    const int z = std::countr_zero(static_cast<unsigned>(gray[(i + 1) % n] ^ gray[i]));
    circuit.append_gate(cnot(controls[z], target));
  }
  return circuit;
}

// Splits the pair (a, b) of a multiplexor's control into a = r^H u D v, b = r u D^H v.
struct Demultiplexed {
  // v acts first and u last. D is not stored because it is the same for each pair, diag(e^{i
  // pi/4}, e^{-i pi/4}); r1 and r2 are the diagonal of r.
  Eigen::Matrix2cd v, u;
  cd r1, r2;
};

// Both inputs must be unitary. Multiplying the two factorizations gives a b^H = r^H u D^2 u^H r^H,
// so r is chosen first, then u and D^2 come from the eigenvectors and eigenvalues of r x r, and v
// follows last.
Demultiplexed demultiplex_pair(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
  const Eigen::Matrix2cd x = a * b.adjoint();
  const cd det = x(0, 0) * x(1, 1) - x(0, 1) * x(1, 0);
  const double phi = std::atan2(det.imag(), det.real());
  const cd s = std::polar(std::sqrt(std::abs(det)), phi / 2);
  const cd xh = x(0, 0) / s;
  const double axh = std::atan2(xh.imag(), xh.real());
  // These phases turn the diagonal of r x r into i|x00| and -i|x00|, with determinant 1. A unitary
  // of trace 0 and determinant 1 has eigenvalues i and -i, whatever a and b were.
  const cd r1 = std::exp(cd(0, (kPi / 2 - phi / 2 - axh) / 2));
  const cd r2 = std::exp(cd(0, (kPi / 2 - phi / 2 + axh + kPi) / 2));
  const Eigen::Matrix2cd r = Eigen::Vector2cd(r1, r2).asDiagonal();
  const Eigen::Matrix2cd y = r * x * r;
  const Tarvex3::UnitaryEigen es = Tarvex3::unitary_eigen(y);
  cd d0 = es.values(0), d1 = es.values(1);
  Eigen::Matrix2cd u = es.vectors;
  // y has the eigenvalues i and -i; the one nearer -i goes second.
  if (std::abs(d0 + cd(0, 1)) < std::abs(d0 - cd(0, 1))) {
    // Value and eigenvector column must move together. The fixed order makes D equal to the
    // constant matrix R that uc_decomposition multiplies in, so a different order would break that
    // circuit.
    std::swap(d0, d1);
    u.col(0).swap(u.col(1));
  }
  const Eigen::Matrix2cd D = Eigen::Vector2cd(std::sqrt(d0), std::sqrt(d1)).asDiagonal();
  // v is solved from b = r u D^H v by inverting the unitary factors, which gives v = D u^H r^H b.
  return {D * u.adjoint() * r.adjoint() * b, u, r1, r2};
}

}  // namespace

namespace Tarvex3 {

// ------------------------------------------------------------------ Gray codes

std::vector<int> _gray_code(int n) {
  if (n < 0) throw std::invalid_argument("_gray_code: negative bit count");
  if (n > kMaxGrayBits) throw std::length_error("_gray_code: at most 30 bits");
  std::vector<int> codes(size_t{1} << n);
  // Code i is i XOR i/2: two bits give 0, 1, 3, 2. Zero bits give the single code 0.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int>(i ^ (i >> 1));
  return codes;
}

// The entry is -1 when row and the Gray code of col share an odd number of set bits, else +1. Row
// 3, column 1 (code 1) shares one bit and gives -1; row 3, column 2 (code 3) shares two and gives
// +1.
int _matrix_M_entry(int row, int col) {
  const unsigned g = static_cast<unsigned>(col ^ (col >> 1));
  return static_cast<int>(parity_sign(static_cast<unsigned>(row), g));
}

// Turns one angle per control value into the ladder's rotation angles. alpha is taken by value
// because the transform works in place on it.
std::vector<double> _compute_theta(std::vector<double> alpha) {
  const size_t n = alpha.size();
  if (n == 0) return {};
  const double divisor = std::ldexp(1.0, floor_log2(n));
  std::vector<double> theta(n, 0.0);
  if (std::has_single_bit(n)) {
    // Column i of M is row gray(i) of the Walsh-Hadamard matrix: one transform serves all.
    walsh_hadamard(alpha.data(), n);
    // The transform is indexed by plain row number, the ladder by Gray order, so for n = 4
    // theta[2] reads alpha[3] and theta[3] reads alpha[2].
    for (size_t i = 0; i < n; ++i) theta[i] = alpha[i ^ (i >> 1)] / divisor;
    return theta;
  }
  // Lengths that are not a power of two take the direct double sum, and the divisor is then the
  // next lower power of two, such as 4 for n = 6.
  for (size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (size_t j = 0; j < n; ++j) sum += _matrix_M_entry(static_cast<int>(j), static_cast<int>(i)) * alpha[j];
    theta[i] = sum / divisor;
  }
  return theta;
}

// Splits a multiplexor level by level into 2^k one-qubit matrices, left in g in circuit order, and
// a diagonal d that acts after them. Each split halves the blocks of a multiplexor by its highest
// remaining control: v multiplexes the lower half, u the upper, with a fixed D between them.
void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& unitaries, std::vector<Eigen::MatrixXcd>& g,
                 Eigen::VectorXcd& d) {
  // g may be the input vector itself, in which case the split overwrites it in place.
  if (&g != &unitaries) g = unitaries;
  const int k = exact_log2(unitaries.size());
  if (k < 1) throw std::invalid_argument("_dec_uc_sqg: needs 2^k unitaries with k >= 1");
  d = Eigen::VectorXcd::Ones(size_t{2} << k);
  // H X H = Z, and R Z = i D^H while R = D, so a CNOT between Hadamards misses D^H by a factor i.
  // Giving the control-0 half ep and the control-1 half em supplies the relative -i and leaves a
  // common phase.
  const cd ep(std::cos(kPi / 4), std::sin(kPi / 4));  // e^{+i pi/4}
  const cd em = std::conj(ep);
  for (int s = 0; s < k; ++s) {
    const size_t muxes = size_t{1} << s;
    const size_t L = size_t{1} << (k - s);
    for (size_t j = 0; j < muxes; ++j) {
      for (size_t i = 0; i < L / 2; ++i) {
        // lo and hi differ just in control bit k - 1 - s. For k = 2, level 0 pairs (0, 2) and (1,
        // 3), level 1 pairs (0, 1) and (2, 3).
        const size_t lo = j * L + i, hi = j * L + L / 2 + i;
        const Demultiplexed p = demultiplex_pair(g[lo], g[hi]);
        g[lo] = p.v;
        g[hi] = p.u;
        const Eigen::Matrix2cd r = Eigen::Vector2cd(p.r1, p.r2).asDiagonal();
        // r^H and r act after u. They commute with the diagonal D that separates this multiplexor
        // from the next, so they are folded into the next one's blocks from the right. This needs
        // j to ascend: the next multiplexor must not have been split yet at this level.
        if (j + 1 < muxes) {
          g[(j + 1) * L + i] = g[(j + 1) * L + i] * r.adjoint() * ep;
          g[(j + 1) * L + L / 2 + i] = g[(j + 1) * L + L / 2 + i] * r * em;
        } else {
          // The last multiplexor has no successor, so its factors go into d. They do not depend on
          // the controls split at earlier levels, hence the repetition over j2. Adding L to q sets
          // control bit L/2, since entries come in pairs per control value.
          for (size_t j2 = 0; j2 < muxes; ++j2) {
            const size_t q = 2 * (i + j2 * L);
            d[q] *= std::conj(p.r1) * ep;
            d[q + 1] *= std::conj(p.r2) * ep;
            d[q + L] *= p.r1 * em;
            d[q + L + 1] *= p.r2 * em;
          }
        }
      }
    }
  }
}

// angles[v] is applied for control value v, with controls[0] as the lowest bit of v.
QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
  return rotation_ladder(GateType::RZ, controls, target, angles, "ucrz_decomposition");
}

// The RZ ladder serves RY unchanged because X RY(t) X = RY(-t), the same sign flip as for RZ.
QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
  return rotation_ladder(GateType::RY, controls, target, angles, "ucry_decomposition");
}

// Applies one fully controlled RY per control value. Sorting makes the order of the list
// irrelevant: the smallest qubit index is the most significant digit, unlike in
// ucry_decomposition. With controls {5, 2}, angles[1] acts when qubit 2 is 0 and qubit 5 is 1.
QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
  require_ladder_shape(controls.size(), angles.size(), "ucry_circuit");
  require_distinct_qubits(with_target(target, controls), "ucry_circuit");
  std::sort(controls.begin(), controls.end());
  const size_t k = controls.size();
  auto& factory = QGateImplementation::getInstance();
  QCircuit result;
  for (size_t v = 0; v < (size_t{1} << k); ++v) {
    QCircuit flips;
    for (size_t p = 0; p < k; ++p)  // digit p, most significant first, belongs to controls[p]
      if (((v >> (k - 1 - p)) & 1) == 0) flips.append_gate(factory.implement(GateType::X, {controls[p]}, {}, {}));
    // X on the controls whose digit is 0 makes the all-ones condition match value v. The same
    // flips after the rotation undo this before the next value.
    result.append_circuit(flips);
    result.append_gate(factory.implement(GateType::RY, {target}, {}, {angles[v]}).control(controls));
    result.append_circuit(flips);
  }
  return result;
}

// Peels off the lowest remaining bit per round: the difference of each phase pair becomes an RZ
// angle, their mean goes on to a diagonal of half the length. Phases (0, 1, 2, 5) give angles (1,
// 3) and means (0.5, 3.5), then angle 3 and mean 2. That last mean is a global phase and is not
// emitted.
QCircuit diagonal_ladders(const std::vector<size_t>& qubits, std::vector<double> phases, bool last_as_phase) {
  QCircuit result;
  const int k = exact_log2(phases.size());
  size_t count = phases.size();
  while (count > 1) {
    std::vector<double> delta(count / 2);
    for (size_t i = 0; i < count / 2; ++i) {
      // The difference is taken before the mean is stored in the same array. Slot i is never ahead
      // of the pair 2i, 2i + 1, so no unread phase is lost.
      delta[i] = phases[2 * i + 1] - phases[2 * i];
      phases[i] = (phases[2 * i + 1] + phases[2 * i]) / 2;
    }
    // t counts the finished rounds. The qubits after t are the controls, lowest bit first,
    // matching the index i of delta.
    const size_t t = k - exact_log2(count);
    const std::vector<size_t> controls(qubits.begin() + t + 1, qubits.begin() + k);
    if (count == 2 && last_as_phase) {
      // P(d) = e^{i d/2} RZ(d): the mean phase minus the first half's comes back with it.
      if (std::abs(delta[0]) > kRotationThreshold)
        result.append_gate(QGateImplementation::getInstance().implement(GateType::P, {qubits[t]}, {}, {delta[0]}));
    } else {
      result.append_circuit(ucrz_decomposition(controls, qubits[t], delta));
    }
    count /= 2;
  }
  return result;
}

QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diagonal) {
  QCircuit result;
  if (diagonal.empty()) return result;
  const int k = exact_log2(diagonal.size());
  if (k < 0) throw ArgumentError("diag size must be 2^k");
  // Accepted like a unitary (|d|^2 within 1e-6 of 1); the ladders read only the phases,
  // so they compute on d / |d|, the nearest unitary diagonal.
  std::vector<double> phases(diagonal.size());
  for (size_t i = 0; i < diagonal.size(); ++i) {
    const cd x = diagonal[i];
    // Written as a negated <= so that a NaN entry is refused as well.
    if (!(std::abs(std::norm(x) - 1.0) <= kAcceptedDefect))
      TARVEX3_ARG_RUNTIME_ERROR_AT("UniformlyControlledGates", 169, "diagonal_decomposition", "val error");
    phases[i] = std::atan2(x.imag(), x.real());
  }
  if (qubits.size() < static_cast<size_t>(k))
    throw std::invalid_argument("diagonal_decomposition: a diagonal of 2^k entries needs k qubits");
  // Surplus qubits are dropped before the duplicate check, so it covers just the k in use.
  // qubits[0] is the lowest bit of the diagonal's index.
  qubits.resize(k);
  require_distinct_qubits(qubits, "diagonal_decomposition");
  result = diagonal_ladders(qubits, phases, false);
  // The circuit is multiplied out again and compared with the wanted phases before it is returned.
  const std::vector<cd> rebuilt = diagonal_of(result, qubits);
  Eigen::VectorXcd want(phases.size()), got(phases.size());
  for (size_t i = 0; i < phases.size(); ++i) {
    want(i) = std::polar(1.0, phases[i]);
    got(i) = rebuilt[i];
  }
  require_rebuilt(rebuild_error(got, want, false), "diagonal_decomposition");
  return result;
}

// Entry x of the result has bit b taken from qubits[b]. The circuit may consist of CNOTs and
// diagonal one-qubit gates, and must bring each wire back to its own bit.
std::vector<std::complex<double>> diagonal_of(const QCircuit& circuit, const std::vector<size_t>& qubits) {
  const size_t n = qubits.size();
  if (n > static_cast<size_t>(kMaxGrayBits)) throw std::length_error("diagonal_of: at most 30 qubits");
  auto bit_of = [&](size_t q) {
    const auto it = std::find(qubits.begin(), qubits.end(), q);
    if (it == qubits.end()) throw std::runtime_error("diagonal_of: a gate acts outside the diagonal's qubits");
    return static_cast<size_t>(it - qubits.begin());
  };
  // Every gate as a bit flip under a control bit (CNOT) or as a phase on one bit.
  struct Step {
    size_t bit, control = 0;
    bool flip = false;
    cd on0, on1;
  };
  std::vector<Step> steps;
  for (const QGate& g : circuit.gate_operations(false)) {
    const std::vector<size_t> q = g.qubits();
    if (g.gate_type() == GateType::CNOT && q.size() == 2) {
      steps.push_back({bit_of(q[1]), bit_of(q[0]), true, 0.0, 0.0});
      continue;
    }
    // A gate on several qubits gets an empty matrix, so the row test below refuses it before any
    // element is read.
    const Eigen::MatrixXcd m = q.size() == 1 ? g.matrix(true) : Eigen::MatrixXcd();
    if (m.rows() != 2 || m(0, 1) != 0.0 || m(1, 0) != 0.0)
      throw std::runtime_error("diagonal_of: gate " + g.name() + " is neither a CNOT nor a diagonal one-qubit gate");
    steps.push_back({bit_of(q[0]), 0, false, m(0, 0), m(1, 1)});
  }
  std::vector<cd> out(size_t{1} << n);
  // Each CNOT leaves a parity of the input bits on its target; each diagonal gate adds
  // log(on0) or log(on1) by the parity its bit holds. Summed per parity and brought back
  // by one Walsh-Hadamard transform, that costs the gates plus N log N, not gates times N.
  std::vector<size_t> parity(n);
  // parity[b] is the mask of input bits whose XOR wire b currently holds; at the start that is bit
  // b alone.
  for (size_t b = 0; b < n; ++b) parity[b] = size_t{1} << b;
  std::vector<cd> weight(out.size(), 0.0);
  cd constant = 0.0;
  for (const Step& st : steps) {
    if (st.flip) {
      parity[st.bit] ^= parity[st.control];
      continue;
    }
    // The logarithm of zero is infinite and would spoil the sums for all entries.
    if (st.on0 == 0.0 || st.on1 == 0.0) throw std::runtime_error("diagonal_of: gate with a zero diagonal entry");
    const cd l0 = std::log(st.on0), l1 = std::log(st.on1);
    constant += (l0 + l1) / 2.0;
    // The mean went into constant, the half difference goes here with sign + for even and - for
    // odd parity. Together they give exactly l0 or l1, so the branch of the logarithm does not
    // matter after exp.
    weight[parity[st.bit]] += (l0 - l1) / 2.0;
  }
  for (size_t b = 0; b < n; ++b)
    if (parity[b] != size_t{1} << b)
      throw std::runtime_error("diagonal_of: the circuit permutes basis states; it is not diagonal");
  walsh_hadamard(weight.data(), weight.size());
  for (size_t x = 0; x < out.size(); ++x) out[x] = std::exp(constant + weight[x]);
  return out;
}

// Returns the 2x2 matrix on the target per control value, controls[0] being the lowest bit.
// Operations are reduced to steps, then multiplied by recursive halving.
std::vector<Eigen::Matrix2cd> multiplexor_blocks(const QCircuit& circuit, const std::vector<size_t>& controls,
                                                 size_t target) {
  const size_t k = controls.size();
  if (k > static_cast<size_t>(kMaxGrayBits)) throw std::length_error("multiplexor_blocks: at most 30 controls");
  // Every operation as what it does to the target for one control value: a 2x2 matrix,
  // an X under controls[control], or a diagonal over [target, controls...].
  struct Step {
    Eigen::Matrix2cd m;
    int control = -1;
    std::vector<cd> diagonal;
  };
  std::vector<Step> steps;
  const std::vector<QCircuitOperation> marked =
      circuit.dagger_marks().empty() && circuit.control_marks().empty() ? std::vector<QCircuitOperation>{}
                                                                         : circuit.marked_operations();
  const std::vector<QCircuitOperation>& ops = marked.empty() ? circuit.operations() : marked;
  for (const QCircuitOperation& op : ops) {
    if (const QCircuit* sub = std::get_if<QCircuit>(&op)) {
      // A nested circuit is accepted just as a diagonal over target and controls; diagonal_of
      // throws if it is anything else.
      steps.push_back({Eigen::Matrix2cd::Identity(), -1, diagonal_of(*sub, with_target(target, controls))});
      continue;
    }
    const QGate& g = std::get<QGate>(op);
    const std::vector<size_t> q = g.qubits();
    if (q.size() == 1 && q[0] == target) {
      steps.push_back({g.matrix(true), -1, {}});
      continue;
    }
    // For gates that are not on two qubits c stays at end(), which also keeps the test below from
    // reading a missing q[1].
    const auto c = q.size() == 2 ? std::find(controls.begin(), controls.end(), q[0]) : controls.end();
    if (g.gate_type() != GateType::CNOT || c == controls.end() || q[1] != target)
      throw std::runtime_error("multiplexor_blocks: gate " + g.name() + " is outside the multiplexor's form");
    steps.push_back({Eigen::Matrix2cd::Identity(), static_cast<int>(c - controls.begin()), {}});
  }
  // Halves of the step list multiplied block by block: a part depends only on the
  // controls its CNOTs read, so a ladder's parts hold few blocks, and the whole costs
  // about k 2^k products instead of (steps) 2^k.
  const uint64_t all = k == 0 ? 0 : (uint64_t{1} << k) - 1;
  struct Part {
    uint64_t mask;                       // the controls it reads
    std::vector<Eigen::Matrix2cd> of;    // per value of those controls, packed in their order
  };
  // Gathers the bits of v selected by mask into the low bits: v = 110 with mask 101 gives 10.
  auto packed = [](uint64_t v, uint64_t mask) {
    uint64_t r = 0;
    for (int j = 0; mask; mask &= mask - 1, ++j)
      if (v & (mask & -mask)) r |= uint64_t{1} << j;
    return r;
  };
  // Inverse of packed on the masked bits: r = 10 with mask 101 gives 100.
  auto spread = [](uint64_t r, uint64_t mask) {
    uint64_t v = 0;
    for (int j = 0; mask; mask &= mask - 1, ++j)
      if ((r >> j) & 1) v |= mask & -mask;
    return v;
  };
  // A CNOT reads one control and holds {I, X}, a plain gate reads none and holds one matrix, a
  // diagonal reads all controls.
  auto leaf = [&](const Step& st) -> Part {
    if (st.control >= 0) {
      Eigen::Matrix2cd x;
      x << 0.0, 1.0, 1.0, 0.0;
      return {uint64_t{1} << st.control, {Eigen::Matrix2cd::Identity(), x}};
    }
    if (st.diagonal.empty()) return {0, {st.m}};
    Part p{all, std::vector<Eigen::Matrix2cd>(size_t{1} << k)};
    for (size_t v = 0; v < p.of.size(); ++v)
      p.of[v] = Eigen::Vector2cd(st.diagonal[2 * v], st.diagonal[2 * v + 1]).asDiagonal();
    return p;
  };
  // Multiplies steps from up to but not including to; the range must not be empty.
  std::function<Part(size_t, size_t)> product = [&](size_t from, size_t to) -> Part {
    if (to - from == 1) return leaf(steps[from]);
    const size_t mid = from + (to - from) / 2;
    const Part first = product(from, mid), second = product(mid, to);
    Part p{first.mask | second.mask, {}};
    p.of.resize(size_t{1} << std::popcount(p.mask));
    for (uint64_t r = 0; r < p.of.size(); ++r) {
      const uint64_t v = spread(r, p.mask);
      // Later steps stand on the left. Each half looks up its own block by repacking v to the
      // controls it reads.
      p.of[r].noalias() = second.of[packed(v, second.mask)] * first.of[packed(v, first.mask)];
    }
    return p;
  };
  std::vector<Eigen::Matrix2cd> blocks(size_t{1} << k, Eigen::Matrix2cd::Identity());
  // An empty range would never reach the single-step case of product.
  if (steps.empty()) return blocks;
  const Part whole = product(0, steps.size());
  for (uint64_t v = 0; v < blocks.size(); ++v) blocks[v] = whole.of[packed(v, whole.mask)];
  return blocks;
}

// unitaries[v] acts on the target for control value v, controls[0] being the lowest bit. With
// up_to_diagonal the trailing diagonal is left out of the circuit.
QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& unitaries,
                          bool up_to_diagonal, std::vector<Eigen::Matrix2cd>* rebuilt) {
  QCircuit result;
  const std::vector<size_t> qubits = with_target(target, controls);
  if (unitaries.empty()) throw ArgumentError("not correspond  ctrl qubits size");
  const int k = exact_log2(unitaries.size());
  if (k < 0) throw ArgumentError("need power of 2");
  if (controls.size() != static_cast<size_t>(k)) throw ArgumentError("not correspond  ctrl qubits size");
  std::vector<Eigen::MatrixXcd> exact(unitaries.size());
  for (size_t i = 0; i < unitaries.size(); ++i) {
    const Eigen::MatrixXcd& u = unitaries[i];
    // The shape is tested first because the conversion to a fixed 2x2 matrix needs it.
    if (u.rows() != 2 || u.cols() != 2 || !(orthonormality_defect(Eigen::Matrix2cd(u)) <= kAcceptedDefect))
      TARVEX3_ARG_RUNTIME_ERROR_AT("UniformlyControlledGates", 227, "uc_decomposition", "uc_circuit not valid matrix!");
    exact[i] = nearest_unitary(Eigen::Matrix2cd(u));
  }
  require_distinct_qubits(qubits, "uc_decomposition");

  // With no controls d stays at ones, so the check at the end works for that case too.
  Eigen::VectorXcd d = Eigen::VectorXcd::Ones(size_t{2} << k);
  if (k == 0) {
    result.append_gate(u4_gate_from_unitary(target, exact[0]));
  } else {
    std::vector<Eigen::MatrixXcd> g;
    _dec_uc_sqg(exact, g, d);
    const double h = Tarvex3::kInvSqrt2;
    const Eigen::Matrix2cd H = (Eigen::Matrix2cd() << h, h, h, -h).finished();
    const Eigen::Matrix2cd R =
        Eigen::Vector2cd(cd(0.7071067811865476, 0.7071067811865475), cd(0.7071067811865476, -0.7071067811865475))
            .asDiagonal();
    const size_t n = exact.size();
    // Each CNOT needs H before it and R H after it, and these are merged into the neighbouring
    // matrices. The first has no CNOT before it and the last none after it, so the ends drop one
    // factor.
    for (size_t i = 0; i < n; ++i) {
      Eigen::Matrix2cd m;
      if (i == 0)
        m = H * g[i];
      else if (i == n - 1)
        m = g[i] * R * H;
      else
        m = H * g[i] * R * H;
      result.append_gate(u4_gate_from_unitary(target, m));
      // The trailing zeros of i + 1 name the control whose split created this gap: for four blocks
      // the controls are 0, 1, 0, the middle one from the first level.
      if (i + 1 < n) result.append_gate(cnot(controls[std::countr_zero(i + 1)], target));
    }
    if (!up_to_diagonal) {
      std::vector<double> phases(d.size());
      for (Eigen::Index i = 0; i < d.size(); ++i) phases[i] = std::atan2(d(i).imag(), d(i).real());
      result.append_circuit(diagonal_ladders(qubits, phases, false));
    }
  }
  // The circuit (followed by the diagonal it leaves out, when it does) against the blocks.
  std::vector<Eigen::Matrix2cd> blocks = multiplexor_blocks(result, controls, target);
  std::vector<Eigen::MatrixXcd> check(blocks.size());
  for (size_t v = 0; v < blocks.size(); ++v) {
    check[v] = blocks[v];
    if (up_to_diagonal) {
      // The diagonal acts after the circuit, so it scales rows. It is applied to the copy in
      // check, not to blocks.
      check[v].row(0) *= d(2 * v);
      check[v].row(1) *= d(2 * v + 1);
    }
  }
  require_rebuilt(rebuild_error(stacked(check), stacked(exact), false), "uc_decomposition");
  // Optional output, filled after the check: the blocks of the returned circuit itself, without
  // the diagonal when that is left out.
  if (rebuilt) *rebuilt = std::move(blocks);
  return result;
}

}  // namespace Tarvex3
