// Quantum Shannon and cosine-sine synthesis of unitaries.
#include "Transpiler/Decomposition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGateImplementation.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Core/Utilities/UnitaryEigen.h"
#include "Transpiler/SynthesisTolerance.h"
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
  QCircuit circuit = _decompose(target, order, &rebuilt);
  poll_interrupt();
  // Shannon steps keep the global phase; the closing diagonals of the multiplexors that
  // the cosine-sine mode ends in drop theirs.
  require_rebuilt(rebuild_error(rebuilt, target, mode == DecompositionMode::QSD), "QSDecomposition");
  return circuit;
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
  if (d == 4) {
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
