// Quantum Shannon and cosine-sine synthesis of unitaries.
#include "Transpiler/Decomposition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "../information/DenseEvolution.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/CheckedSvd.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/UnitaryEigen.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Transpiler/MultiControlledDecomposition.h"
#include "Transpiler/U4Gate.h"
#include "Utils/UniformlyControlledGates.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// Entries this small in both off-diagonal blocks make a matrix block diagonal; the
// same bound keeps the identity shortcut from dropping anything measurable.
constexpr double kNegligible = 1e-12;

Eigen::MatrixXcd block_diagonal(const std::vector<Eigen::MatrixXcd>& blocks) {
  Eigen::Index d = 0;
  for (const auto& b : blocks) d += b.rows();
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(d, d);
  Eigen::Index at = 0;
  for (const auto& b : blocks) {
    out.block(at, at, b.rows(), b.cols()) = b;
    at += b.rows();
  }
  return out;
}

// diag(L0, L1) [[B00, B01], [B10, B11]] diag(R0, R1), where entry j of the diagonal
// matrix Bxy is entry (x, y) of the 2x2 block mux[first + j]: the matrix of a cosine-sine
// step rebuilt from its two multiplexors and the rotation ladder between them.
Eigen::MatrixXcd compose_cs(const Eigen::MatrixXcd& L0, const Eigen::MatrixXcd& L1,
                            const std::vector<Eigen::Matrix2cd>& mux, size_t first, const Eigen::MatrixXcd& R0,
                            const Eigen::MatrixXcd& R1) {
  const Eigen::Index t = L0.rows();
  Eigen::MatrixXcd top(t, 2 * t), bottom(t, 2 * t);
  for (Eigen::Index j = 0; j < t; ++j) {
    const Eigen::Matrix2cd& b = mux[first + static_cast<size_t>(j)];
    top.row(j) << b(0, 0) * R0.row(j), b(0, 1) * R1.row(j);
    bottom.row(j) << b(1, 0) * R0.row(j), b(1, 1) * R1.row(j);
  }
  Eigen::MatrixXcd out(2 * t, 2 * t);
  out.topRows(t).noalias() = L0 * top;
  out.bottomRows(t).noalias() = L1 * bottom;
  return out;
}

std::vector<size_t> without_last(const std::vector<size_t>& q) { return {q.begin(), q.end() - 1}; }

// Every pair of columns orthogonal to working precision relative to their lengths.
bool columns_orthogonal(const Eigen::MatrixXcd& z) {
  const Eigen::MatrixXcd gram = z.adjoint() * z;
  for (Eigen::Index j = 0; j < gram.cols(); ++j)
    for (Eigen::Index i = 0; i < j; ++i)
      if (!(std::norm(gram(i, j)) <= 1e-24 * std::abs(gram(i, i) * gram(j, j)))) return false;
  return true;
}

bool negligible(const Eigen::MatrixXcd& block) {
  for (Eigen::Index j = 0; j < block.cols(); ++j)
    for (Eigen::Index i = 0; i < block.rows(); ++i)
      if (!(std::norm(block(i, j)) <= kNegligible * kNegligible)) return false;
  return true;
}


// Index of the full matrix for index r of a half (bit j taken out) and bit j = b.
size_t with_bit(size_t r, int j, size_t b) {
  const size_t low = (size_t{1} << j) - 1;
  return ((r & ~low) << 1) | (b << j) | (r & low);
}

// The block of U between bit j = a (rows) and bit j = b (columns).
Eigen::MatrixXcd block_on_bit(const Eigen::MatrixXcd& U, int j, size_t a, size_t b) {
  const Eigen::Index h = U.rows() / 2;
  Eigen::MatrixXcd out(h, h);
  for (Eigen::Index c = 0; c < h; ++c)
    for (Eigen::Index r = 0; r < h; ++r) out(r, c) = U(with_bit(r, j, a), with_bit(c, j, b));
  return out;
}

// diag(blocks[0], blocks[1]) with bit j selecting the block.
Eigen::MatrixXcd join_on_bit(const Eigen::MatrixXcd& b0, const Eigen::MatrixXcd& b1, int j) {
  const Eigen::Index h = b0.rows();
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(2 * h, 2 * h);
  for (size_t b = 0; b < 2; ++b) {
    const Eigen::MatrixXcd& m = b ? b1 : b0;
    for (Eigen::Index c = 0; c < h; ++c)
      for (Eigen::Index r = 0; r < h; ++r) out(with_bit(r, j, b), with_bit(c, j, b)) = m(r, c);
  }
  return out;
}

std::vector<size_t> without(const std::vector<size_t>& q, size_t j) {
  std::vector<size_t> out = q;
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
  return out;
}

QGate phase_gate(size_t q, cd phase) { return u4_gate_from_unitary(q, phase * Eigen::Matrix2cd::Identity()); }

QGate cnot_gate(size_t c, size_t t) {
  return QGateImplementation::getInstance().implement(GateType::CNOT, {c, t}, {}, {});
}

// The bit permutation U makes of the basis (U e_x = e_{perm(x)}, perm moving whole bits),
// as the bit each input bit lands on; empty when U is not one.
std::vector<int> bit_permutation(const Eigen::MatrixXcd& U, int n) {
  std::vector<int> lands(n);
  for (int j = 0; j < n; ++j) {
    Eigen::Index r;
    if (!(std::abs(U.col(Eigen::Index{1} << j).cwiseAbs().maxCoeff(&r) - 1.0) <= kNegligible) || !std::has_single_bit(size_t(r)))
      return {};
    lands[j] = std::countr_zero(static_cast<size_t>(r));
  }
  for (Eigen::Index x = 0; x < U.cols(); ++x) {
    size_t y = 0;
    for (int j = 0; j < n; ++j) y |= ((static_cast<size_t>(x) >> j) & 1) << lands[j];
    for (Eigen::Index r = 0; r < U.rows(); ++r)
      if (!(std::abs(U(r, x) - (static_cast<size_t>(r) == y ? 1.0 : 0.0)) <= kNegligible)) return {};
  }
  return lands;
}

// Whether g commutes with every diagonal gate on `pair`.
bool passes_diagonal(const QGate& g, const std::vector<size_t>& pair) {
  const std::vector<size_t> q = g.qubits();
  auto on_pair = [&](size_t x) { return x == pair[0] || x == pair[1]; };
  if (std::none_of(q.begin(), q.end(), on_pair)) return true;
  if (g.gate_type() == GateType::CNOT && q.size() == 2 && on_pair(q[0]) && !on_pair(q[1])) return true;
  if (q.size() > 2) return false;
  const Eigen::MatrixXcd m = g.matrix(true);
  return (m - Eigen::MatrixXcd(m.diagonal().asDiagonal())).cwiseAbs().maxCoeff() == 0.0;
}

// D with det D = 1 for which D U (U two-qubit) has a real trace of U s U^T s,
// s = Y (x) Y, after U is scaled to determinant one: the class two CNOTs reach.
Eigen::Vector4cd two_cnot_diagonal(const Eigen::Matrix4cd& U) {
  Eigen::Matrix4cd s = Eigen::Matrix4cd::Zero();
  s(0, 3) = -1.0, s(1, 2) = 1.0, s(2, 1) = 1.0, s(3, 0) = -1.0;
  const Eigen::Matrix4cd su = U / std::pow(U.determinant(), 0.25);
  const Eigen::Matrix4cd m = su * s * su.transpose() * s;
  const cd a = m(0, 0) + m(3, 3), b = m(1, 1) + m(2, 2);
  const double chi = std::atan2(-(a.imag() + b.imag()), a.real() - b.real());
  return {1.0, 1.0, std::polar(1.0, -chi), std::polar(1.0, chi)};
}

}  // namespace

QCircuit QSDecomposition::synthesize_qcircuit(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits,
                                              DecompositionMode m, bool keep_order) {
  if (m != DecompositionMode::QSD && m != DecompositionMode::CSD) throw ArgumentError("supports qsd or csd");
  std::vector<size_t> sorted = qubits;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw ArgumentError("input repeated qubits, need check");
  // A 0-row matrix has no qubit count at all: floor_log2 gives -1.
  const size_t rows = static_cast<size_t>(U.rows());
  const int k = floor_log2(rows);
  if (k < 0 || qubits.size() != static_cast<size_t>(k)) throw ArgumentError("matrix dim not matching qubits size");
  if ((size_t{1} << k) != rows) throw ArgumentError("matrix dim need 2**qnum");
  if (U.rows() != U.cols() || !(orthonormality_defect(U) <= kAcceptedDefect))
    throw ArgumentError("is not a unitary matrix");

  std::vector<size_t> order = qubits;
  if (!keep_order) std::reverse(order.begin(), order.end());
  mode = m;
  keep_qubit_order = keep_order;
  if (rows == 1) return QCircuit();  // a bare phase on no qubits: nothing to emit
  const Eigen::MatrixXcd target = nearest_orthonormal(U);
  Eigen::MatrixXcd rebuilt;
  std::vector<std::pair<Eigen::Matrix4cd, std::vector<size_t>>> blocks;
  if (mode == DecompositionMode::QSD) leaves = &blocks;
  QCircuit circuit;
  try {
    circuit = _decompose(target, order, &rebuilt);
  } catch (...) {
    leaves = nullptr;
    throw;
  }
  leaves = nullptr;
  poll_interrupt();
  // Shannon steps keep the global phase; the closing diagonals of the multiplexors that
  // the cosine-sine mode ends in drop theirs.
  require_rebuilt(rebuild_error(rebuilt, target, mode == DecompositionMode::QSD), "QSDecomposition");
  if (blocks.empty()) return circuit;
  // Each two-qubit block is written up to a diagonal (two CNOTs instead of three) when the
  // gates up to the next block on the same qubits let a diagonal through; the next block
  // takes it in. The last block, and one that cannot pass its diagonal on, takes three.
  const std::vector<QGate> gates = circuit.gate_operations(false);
  std::vector<size_t> at;
  for (size_t i = 0; i < gates.size(); ++i)
    if (gates[i].gate_type() == GateType::ORACLE) at.push_back(i);
  if (at.size() != blocks.size()) throw std::runtime_error("QSDecomposition: lost track of its two-qubit blocks");
  QCircuit out;
  Eigen::Vector4cd pending = Eigen::Vector4cd::Ones();
  size_t next = 0;
  for (size_t i = 0; i < gates.size(); ++i) {
    if (next >= at.size() || i != at[next]) {
      out.append_gate(gates[i]);
      continue;
    }
    const auto& [U, pair] = blocks[next];
    bool carry = next + 1 < at.size();
    if (carry) {
      const std::vector<size_t>& following = blocks[next + 1].second;
      carry = std::is_permutation(pair.begin(), pair.end(), following.begin());
      for (size_t g = i + 1; carry && g < at[next + 1]; ++g) carry = passes_diagonal(gates[g], pair);
    }
    const Eigen::Matrix4cd M = U * pending.asDiagonal();
    Eigen::Vector4cd d = Eigen::Vector4cd::Ones();
    if (carry) d = two_cnot_diagonal(M);
    out.append_circuit(two_qubit_decomposer->decompose(d.asDiagonal() * M, pair));
    pending = d.conjugate();
    if (carry && blocks[next + 1].second != pair) std::swap(pending(1), pending(2));
    ++next;
    poll_interrupt();
  }
  return out;
}

QCircuit QSDecomposition::_decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits,
                                     Eigen::MatrixXcd* rebuilt) {
  // A step of the recursion at 9 qubits takes a second: it polls between its
  // factorisations and products, each at most a few hundred milliseconds.
  poll_interrupt();
  const Eigen::Index d = U.rows();
  QCircuit result;
  if (d <= 1 || matrices_close(U, Eigen::MatrixXcd::Identity(d, d), kNegligible)) {
    if (rebuilt) *rebuilt = Eigen::MatrixXcd::Identity(d, d);
    return result;
  }
  if (mode == DecompositionMode::QSD && d >= 4 && matrices_close(U, U(0, 0) * Eigen::MatrixXcd::Identity(d, d), kNegligible)) {
    // A phase alone needs no two-qubit gate.
    const cd phase = U(0, 0) / std::abs(U(0, 0));
    result.append_gate(phase_gate(qubits[0], phase));
    if (rebuilt) *rebuilt = phase * Eigen::MatrixXcd::Identity(d, d);
    return result;
  }
  if (d == 4) {
    if (leaves) {
      // Written once the whole circuit is known (see synthesize_qcircuit).
      leaves->emplace_back(Eigen::Matrix4cd(U), qubits);
      result.append_gate(QOracle(qubits, U));
      if (rebuilt) *rebuilt = U;
      return result;
    }
    Eigen::Matrix4cd r;
    result.append_circuit(two_qubit_decomposer->decompose(U, qubits, &r));
    if (rebuilt) *rebuilt = r;
    return result;
  }
  if (d == 2) {
    const auto p = u4_angles_from_unitary(Eigen::Matrix2cd(U));
    result.append_gate(
        QGateImplementation::getInstance().implement(GateType::U4, {qubits[0]}, {}, {p[0], p[1], p[2], p[3]}));
    if (rebuilt) *rebuilt = GateUnitaryMatrix::U4(p[0], p[1], p[2], p[3]);
    return result;
  }
  const Eigen::Index h = d / 2;
  std::vector<Eigen::MatrixXcd> left, right;
  if (mode == DecompositionMode::QSD) {
    if (_structured(U, qubits, result, rebuilt)) return result;
    return _zxz(U, qubits, rebuilt);
  }
  if (negligible(U.bottomLeftCorner(h, h)) && negligible(U.topRightCorner(h, h))) {
    result = _demultiplex({U.topLeftCorner(h, h), U.bottomRightCorner(h, h)}, qubits, rebuilt ? &left : nullptr);
    if (rebuilt) *rebuilt = block_diagonal(left);
    return result;
  }

  Eigen::MatrixXcd L0, L1, R0, R1;
  std::vector<double> theta;
  _cosine_sine_decomposition(U, L0, L1, theta, R0, R1);
  poll_interrupt();
  for (double& t : theta) t *= 2;
  const std::vector<size_t> lower = without_last(qubits);
  result.append_circuit(_demultiplex({R0, R1}, qubits, rebuilt ? &right : nullptr));
  QCircuit rotations = ucry_decomposition(lower, qubits.back(), theta);
  const std::vector<Eigen::Matrix2cd> mux =
      rebuilt ? multiplexor_blocks(rotations, lower, qubits.back()) : std::vector<Eigen::Matrix2cd>{};
  result.append_circuit(std::move(rotations));
  result.append_circuit(_demultiplex({L0, L1}, qubits, rebuilt ? &left : nullptr));
  poll_interrupt();
  if (rebuilt) *rebuilt = compose_cs(left[0], left[1], mux, 0, right[0], right[1]);
  return result;
}

bool QSDecomposition::_structured(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, QCircuit& out,
                                  Eigen::MatrixXcd* rebuilt) {
  const Eigen::Index d = U.rows();
  const int n = static_cast<int>(qubits.size());
  // A permutation of the qubits: three CNOTs per swap.
  if (const std::vector<int> lands = bit_permutation(U, n); !lands.empty()) {
    std::vector<int> held(n);  // the input bit each position holds
    for (int j = 0; j < n; ++j) held[j] = j;
    std::vector<int> wanted(n);
    for (int j = 0; j < n; ++j) wanted[lands[j]] = j;
    for (int p = 0; p < n; ++p) {
      if (held[p] == wanted[p]) continue;
      const int r = static_cast<int>(std::find(held.begin(), held.end(), wanted[p]) - held.begin());
      out.append_gate(cnot_gate(qubits[p], qubits[r]));
      out.append_gate(cnot_gate(qubits[r], qubits[p]));
      out.append_gate(cnot_gate(qubits[p], qubits[r]));
      std::swap(held[p], held[r]);
    }
    if (rebuilt) {
      *rebuilt = Eigen::MatrixXcd::Zero(d, d);
      for (Eigen::Index x = 0; x < d; ++x) {
        size_t y = 0;
        for (int p = 0; p < n; ++p) y |= ((static_cast<size_t>(x) >> held[p]) & 1) << p;
        (*rebuilt)(static_cast<Eigen::Index>(y), x) = 1.0;
      }
    }
    return true;
  }
  // A diagonal: its phase ladders and the mean phase.
  if (negligible(U - Eigen::MatrixXcd(U.diagonal().asDiagonal()))) {
    std::vector<double> phases(d);
    double mean = 0;
    for (Eigen::Index i = 0; i < d; ++i) mean += (phases[i] = std::arg(U(i, i))) / static_cast<double>(d);
    QCircuit ladders = diagonal_ladders(qubits, phases, false);
    const std::vector<cd> diagonal = rebuilt ? diagonal_of(ladders, qubits) : std::vector<cd>{};
    out.append_circuit(std::move(ladders));
    out.append_gate(phase_gate(qubits[0], std::polar(1.0, mean)));
    if (rebuilt) {
      *rebuilt = Eigen::MatrixXcd::Zero(d, d);
      for (Eigen::Index i = 0; i < d; ++i) (*rebuilt)(i, i) = diagonal[i] * std::polar(1.0, mean);
    }
    return true;
  }
  // Qubits the matrix is block diagonal on: idle ones, controls (identity at 0), the rest
  // multiplexor selects.
  const Eigen::Index h = d / 2;
  std::vector<size_t> controls;
  int select = -1;
  for (int j = n - 1; j >= 0; --j) {
    if (!negligible(block_on_bit(U, j, 0, 1)) || !negligible(block_on_bit(U, j, 1, 0))) continue;
    const Eigen::MatrixXcd U0 = block_on_bit(U, j, 0, 0), U1 = block_on_bit(U, j, 1, 1);
    if (matrices_close(U0, U1, kNegligible)) {
      Eigen::MatrixXcd r;
      out = _decompose(U0, without(qubits, j), rebuilt ? &r : nullptr);
      if (rebuilt) *rebuilt = join_on_bit(r, r, j);
      return true;
    }
    if (matrices_close(U0, Eigen::MatrixXcd::Identity(h, h), kNegligible)) controls.push_back(static_cast<size_t>(j));
    if (select < 0) select = j;
  }
  if (controls.size() + 1 == static_cast<size_t>(n)) {
    size_t t = 0;
    while (std::find(controls.begin(), controls.end(), t) != controls.end()) ++t;
    const size_t ones = (size_t{1} << n) - 1;
    Eigen::Matrix2cd V;
    for (size_t a = 0; a < 2; ++a)
      for (size_t b = 0; b < 2; ++b)
        V(a, b) = U((ones & ~(size_t{1} << t)) | (a << t), (ones & ~(size_t{1} << t)) | (b << t));
    std::vector<size_t> on;
    for (size_t j : controls) on.push_back(qubits[j]);
    const std::vector<QGate> gates = mc_unitary_decomposition(QOracle({qubits[t]}, V), on, qubits[t]);
    Eigen::MatrixXcd r;
    if (!rebuilt || QuantumInformation::gates_matrix_on(gates, qubits, r)) {
      for (const QGate& g : gates) out.append_gate(g);
      if (rebuilt) *rebuilt = std::move(r);
      return true;
    }
  }
  if (select < 0) return false;
  // A multiplexor selected by qubit `select`: demultiplexed with it last.
  std::vector<size_t> order = without(qubits, select);
  order.push_back(qubits[select]);
  std::vector<Eigen::MatrixXcd> parts;
  out = _qs_demultiplex({block_on_bit(U, select, 0, 0), block_on_bit(U, select, 1, 1)}, order,
                        rebuilt ? &parts : nullptr);
  if (rebuilt) *rebuilt = join_on_bit(parts[0], parts[1], select);
  return true;
}

QCircuit QSDecomposition::_zxz(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits,
                               Eigen::MatrixXcd* rebuilt) {
  // U = diag(A1, A2) (H (x) I) diag(I, B) (H (x) I) diag(I, C): two multiplexors with one
  // identity block each and one more between the Hadamards. The outer two lend their
  // inner unitaries to the middle one, and their ladders' CNOTs next to the Hadamards
  // become CZs that the middle one takes in.
  const Eigen::Index h = U.rows() / 2;
  const Eigen::MatrixXcd X = U.topLeftCorner(h, h), Y = U.topRightCorner(h, h);
  const CheckedSvd sx = checked_svd(X), sy = checked_svd(Y);
  poll_interrupt();
  const Eigen::MatrixXcd SX = sx.U * sx.s.asDiagonal() * sx.U.adjoint(), UX = sx.U * sx.V.adjoint();
  const Eigen::MatrixXcd SY = sy.U * sy.s.asDiagonal() * sy.U.adjoint(), UY = sy.U * sy.V.adjoint();
  const cd i1(0, 1);
  const Eigen::MatrixXcd C = -i1 * UX.adjoint() * UY;
  const Eigen::MatrixXcd A1 = (SX + i1 * SY) * UX;
  const Eigen::MatrixXcd A2 = U.bottomLeftCorner(h, h) + U.bottomRightCorner(h, h) * C.adjoint();
  const Eigen::MatrixXcd B = 2.0 * A1.adjoint() * X - Eigen::MatrixXcd::Identity(h, h);
  poll_interrupt();

  // P0 = V diag(D) W, P1 = V diag(D*) W.
  struct Split {
    Eigen::MatrixXcd V, W;
    std::vector<double> angles;
  };
  auto split = [](const Eigen::MatrixXcd& P0, const Eigen::MatrixXcd& P1) {
    const UnitaryEigen eig = unitary_eigen(P0 * P1.adjoint());
    Split s{eig.vectors, {}, std::vector<double>(eig.values.size())};
    Eigen::VectorXcd D(eig.values.size());
    for (Eigen::Index i = 0; i < D.size(); ++i) {
      D(i) = std::sqrt(eig.values(i));
      s.angles[i] = -2 * std::arg(D(i));
    }
    s.W = D.asDiagonal() * s.V.adjoint() * P1;
    return s;
  };
  const Split c = split(Eigen::MatrixXcd::Identity(h, h), C), a = split(A1, A2);
  poll_interrupt();
  const std::vector<size_t> lower = without_last(qubits);
  const size_t top = qubits.back();
  Eigen::VectorXcd z = Eigen::VectorXcd::Ones(h);
  z.tail(h / 2).setConstant(-1.0);  // CZ between the top qubit and lower.back()

  QCircuit result;
  Eigen::MatrixXcd Wr, Vr;
  std::vector<Eigen::MatrixXcd> mid;
  result.append_circuit(_decompose(c.W, lower, rebuilt ? &Wr : nullptr));
  // Each ladder without the CNOT from lower.back() that faces the Hadamards.
  auto ladder = [&](const Split& s, bool reversed, std::vector<Eigen::Matrix2cd>& blocks) {
    const QCircuit full = ucrz_decomposition(lower, top, s.angles);
    if (rebuilt) blocks = multiplexor_blocks(full, lower, top);
    std::vector<QGate> gates = full.gate_operations(false);
    gates.pop_back();
    if (reversed) std::reverse(gates.begin(), gates.end());
    QCircuit open;
    for (QGate& g : gates) open.append_gate(std::move(g));
    return open;
  };
  const QGate H = QGateImplementation::getInstance().implement(GateType::H, {top}, {}, {});
  std::vector<Eigen::Matrix2cd> zc, za;
  result.append_circuit(ladder(c, false, zc));
  result.append_gate(H);
  const Eigen::MatrixXcd B1 = a.W * c.V;
  const Eigen::MatrixXcd B2 = z.asDiagonal() * a.W * B * c.V * z.asDiagonal();
  result.append_circuit(_qs_demultiplex({B1, B2}, qubits, rebuilt ? &mid : nullptr));
  result.append_gate(H);
  result.append_circuit(ladder(a, true, za));
  result.append_circuit(_decompose(a.V, lower, rebuilt ? &Vr : nullptr));
  poll_interrupt();
  if (rebuilt) {
    // diag(Vr) Z_A (H (x) I) diag(mid0, z mid1 z) (H (x) I) Z_C diag(Wr), the ladders'
    // diagonals Z taken from their full forms.
    const Eigen::MatrixXcd Q = z.asDiagonal() * mid[1] * z.asDiagonal();
    const Eigen::MatrixXcd plus = (mid[0] + Q) / 2.0, minus = (mid[0] - Q) / 2.0;
    Eigen::VectorXcd ca[2], cc[2];
    for (int t = 0; t < 2; ++t) {
      ca[t].resize(h), cc[t].resize(h);
      for (Eigen::Index j = 0; j < h; ++j) ca[t](j) = za[j](t, t), cc[t](j) = zc[j](t, t);
    }
    rebuilt->resize(2 * h, 2 * h);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 2; ++col)
        rebuilt->block(r * h, col * h, h, h).noalias() =
            Vr * (ca[r].asDiagonal() * (r == col ? plus : minus) * cc[col].asDiagonal()) * Wr;
  }
  return result;
}

QCircuit QSDecomposition::_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits,
                                       std::vector<Eigen::MatrixXcd>* rebuilt) {
  if (mode == DecompositionMode::CSD) {
    if (blocks.front().rows() == 2) {
      std::vector<Eigen::Matrix2cd> mux;
      QCircuit c = uc_decomposition(std::vector<size_t>(qubits.begin() + 1, qubits.end()), qubits[0], blocks, false,
                                    rebuilt ? &mux : nullptr);
      if (rebuilt) rebuilt->assign(mux.begin(), mux.end());
      return c;
    }
    return _cs_demultiplex(blocks, qubits, rebuilt);
  }
  if (mode == DecompositionMode::QSD) return _qs_demultiplex(blocks, qubits, rebuilt);
  TARVEX3_REPORT_AT("Decomposition", 459, "_demultiplex", "QSDecomposition DecompositionMode error.");
}

QCircuit QSDecomposition::_qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks,
                                          const std::vector<size_t>& qubits, std::vector<Eigen::MatrixXcd>* rebuilt) {
  if (blocks.size() != 2) throw std::runtime_error("um_vec size != 2 ");
  const Eigen::MatrixXcd& U0 = blocks[0];
  const Eigen::MatrixXcd& U1 = blocks[1];
  // X = U0 U1^H is unitary: its eigenvectors are taken unitary, also where eigenvalues
  // repeat (U0 and U1 agreeing on a subspace, as the blocks of a controlled gate do).
  const UnitaryEigen eig = unitary_eigen(U0 * U1.adjoint());
  const Eigen::MatrixXcd& V = eig.vectors;
  Eigen::VectorXcd D(V.cols());
  for (Eigen::Index i = 0; i < D.size(); ++i) D(i) = std::sqrt(eig.values(i));
  const Eigen::MatrixXcd W = D.asDiagonal() * V.adjoint() * U1;
  poll_interrupt();
  if (!is_unitary(V, 1e-6) || !is_unitary(W, 1e-6) ||
      !matrices_close(V * D.asDiagonal() * W, U0, kRebuildTolerance) ||
      !matrices_close(V * D.conjugate().asDiagonal() * W, U1, kRebuildTolerance))
    TARVEX3_REPORT_AT("Decomposition", 560, "_qs_demultiplex", "Demultiplexing of unitary not correct!");

  const std::vector<size_t> lower = without_last(qubits);
  std::vector<double> angles(D.size());
  for (Eigen::Index i = 0; i < D.size(); ++i) angles[i] = -2 * std::arg(D(i));
  Eigen::MatrixXcd Wr, Vr;
  QCircuit result;
  result.append_circuit(_decompose(W, lower, rebuilt ? &Wr : nullptr));
  QCircuit phases = ucrz_decomposition(lower, qubits.back(), angles);
  const std::vector<Eigen::Matrix2cd> z =
      rebuilt ? multiplexor_blocks(phases, lower, qubits.back()) : std::vector<Eigen::Matrix2cd>{};
  result.append_circuit(std::move(phases));
  result.append_circuit(_decompose(V, lower, rebuilt ? &Vr : nullptr));
  poll_interrupt();
  if (rebuilt) {
    // The RZ ladder is diagonal on the last qubit for every value of the others, so the
    // circuit is diag(Vr z0 Wr, Vr z1 Wr); anything else would not rebuild the blocks.
    Eigen::VectorXcd z0(z.size()), z1(z.size());
    for (size_t j = 0; j < z.size(); ++j) {
      if (z[j](0, 1) != 0.0 || z[j](1, 0) != 0.0)
        throw std::runtime_error(
            "QSDecomposition: a demultiplexing step's phase ladder is not diagonal; no circuit is returned");
      z0(j) = z[j](0, 0);
      z1(j) = z[j](1, 1);
    }
    *rebuilt = {Vr * z0.asDiagonal() * Wr, Vr * z1.asDiagonal() * Wr};
  }
  return result;
}

QCircuit QSDecomposition::_cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks,
                                          const std::vector<size_t>& qubits, std::vector<Eigen::MatrixXcd>* rebuilt) {
  std::vector<Eigen::MatrixXcd> rights, lefts;
  std::vector<double> angles;
  for (const auto& block : blocks) {
    Eigen::MatrixXcd L0, L1, R0, R1;
    std::vector<double> theta;
    _cosine_sine_decomposition(block, L0, L1, theta, R0, R1);
    rights.push_back(R0);
    rights.push_back(R1);
    lefts.push_back(L0);
    lefts.push_back(L1);
    for (double t : theta) angles.push_back(2 * t);
  }
  std::vector<Eigen::MatrixXcd> right_rebuilt, left_rebuilt;
  QCircuit result;
  result.append_circuit(_demultiplex(rights, qubits, rebuilt ? &right_rebuilt : nullptr));
  const size_t p = qubits.size() - static_cast<size_t>(std::countr_zero(rights.size()));
  std::vector<size_t> controls = qubits;
  controls.erase(std::find(controls.begin(), controls.end(), qubits[p]));
  QCircuit rotations = ucry_decomposition(controls, qubits[p], angles);
  const std::vector<Eigen::Matrix2cd> mux =
      rebuilt ? multiplexor_blocks(rotations, controls, qubits[p]) : std::vector<Eigen::Matrix2cd>{};
  result.append_circuit(std::move(rotations));
  result.append_circuit(_demultiplex(lefts, qubits, rebuilt ? &left_rebuilt : nullptr));
  if (rebuilt) {
    // Control value j + t k of the ladder is row j of block k's rotation.
    rebuilt->clear();
    for (size_t k = 0; k < blocks.size(); ++k)
      rebuilt->push_back(compose_cs(left_rebuilt[2 * k], left_rebuilt[2 * k + 1], mux,
                                    k * static_cast<size_t>(blocks[k].rows() / 2), right_rebuilt[2 * k],
                                    right_rebuilt[2 * k + 1]));
  }
  return result;
}

void QSDecomposition::_cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0,
                                                 Eigen::MatrixXcd& L1, std::vector<double>& angles,
                                                 Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1) {
  const Eigen::Index t = U.rows() / 2;
  const Eigen::MatrixXcd U00 = U.topLeftCorner(t, t), U01 = U.topRightCorner(t, t);
  const Eigen::MatrixXcd U10 = U.bottomLeftCorner(t, t), U11 = U.bottomRightCorner(t, t);

  const CheckedSvd svd = checked_svd(U00);
  poll_interrupt();
  L0 = svd.U.rowwise().reverse();
  const Eigen::VectorXd c = svd.s.reverse();
  Eigen::MatrixXcd Qr = svd.V.rowwise().reverse();
  Eigen::MatrixXcd Z = U10 * Qr;
  // Cosines near 1 that differ by less than rounding leave their vectors free to rotate
  // among themselves, while the sines (small there) still tell them apart: Z's columns
  // for cosines of at least 1/sqrt(2) must be orthogonal against their own lengths, and
  // when they are not, those vectors are taken from Z's SVD, which mixes only columns
  // whose cosines agree.
  const Eigen::Index k = (c.array() < kInvSqrt2).count();
  if (k < t && !columns_orthogonal(Z.rightCols(t - k))) {
    const CheckedSvd z = checked_svd(Z.rightCols(t - k));
    Qr.rightCols(t - k) = (Qr.rightCols(t - k) * z.V).eval();
    L0.rightCols(t - k) = (L0.rightCols(t - k) * z.V).eval();
    Z.rightCols(t - k) = z.U * z.s.asDiagonal();
  }
  R0 = Qr.adjoint();
  poll_interrupt();

  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(Z);
  L1 = qr.householderQ() * Eigen::MatrixXcd::Identity(t, t);
  poll_interrupt();
  Eigen::MatrixXcd S = qr.matrixQR().triangularView<Eigen::Upper>();
  // Each diagonal entry made real and non-negative by a phase moved into L1.
  for (Eigen::Index j = 0; j < t; ++j) {
    const cd sj = S(j, j);
    if (std::abs(sj) > 0) {
      const cd p = std::conj(sj) / std::abs(sj);
      S(j, j) = sj * p;
      L1.col(j) /= p;
    }
  }
  R1 = Eigen::MatrixXcd::Zero(t, t);
  const Eigen::MatrixXcd top = L0.adjoint() * U01, bottom = L1.adjoint() * U11;
  std::vector<double> theta(t);
  for (Eigen::Index j = 0; j < t; ++j) {
    const double sj = S(j, j).real(), cj = c(j);
    R1.row(j) = sj > cj ? Eigen::MatrixXcd(-top.row(j) / sj) : Eigen::MatrixXcd(bottom.row(j) / cj);
    theta[j] = std::atan2(sj, cj);
  }
  angles.insert(angles.end(), theta.begin(), theta.end());
  poll_interrupt();

  // Check against the factors the circuit is built from: the angles alone stand for C and S.
  Eigen::VectorXd cs(t), sn(t);
  for (Eigen::Index j = 0; j < t; ++j) {
    cs(j) = std::cos(theta[j]);
    sn(j) = std::sin(theta[j]);
  }
  Eigen::MatrixXcd Y(2 * t, 2 * t);
  Y.topLeftCorner(t, t) = L0 * cs.asDiagonal() * R0;
  Y.bottomLeftCorner(t, t) = L1 * sn.asDiagonal() * R0;
  Y.topRightCorner(t, t) = -L0 * sn.asDiagonal() * R1;
  Y.bottomRightCorner(t, t) = L1 * cs.asDiagonal() * R1;
  if (!matrices_close(Y, U, kRebuildTolerance))
    TARVEX3_REPORT_AT("Decomposition", 433, "_cosine_sine_decomposition", "csd fail!");
}

}  // namespace Tarvex3
