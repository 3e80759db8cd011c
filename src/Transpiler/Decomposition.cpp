// Quantum Shannon and cosine-sine synthesis of unitaries.
#include "Transpiler/Decomposition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "Core/Utilities/Error.h"
#include "Transpiler/U4Gate.h"
#include "Utils/UniformlyControlledGates.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// Entries this small in both off-diagonal blocks make a matrix block diagonal; the
// same bound keeps the identity shortcut from dropping anything measurable.
constexpr double kNegligible = 1e-12;

double unitarity_defect(const Eigen::MatrixXcd& u) {
  if (u.size() == 0) return 0.0;
  return (u.adjoint() * u - Eigen::MatrixXcd::Identity(u.cols(), u.cols())).cwiseAbs().maxCoeff();
}

bool is_unitary_within(const Eigen::MatrixXcd& u, double tol) {
  return u.rows() == u.cols() && u.allFinite() && unitarity_defect(u) <= tol;
}

std::vector<size_t> without_last(const std::vector<size_t>& q) { return {q.begin(), q.end() - 1}; }

bool negligible(const Eigen::MatrixXcd& block) {
  for (Eigen::Index j = 0; j < block.cols(); ++j)
    for (Eigen::Index i = 0; i < block.rows(); ++i)
      if (!(std::norm(block(i, j)) <= kNegligible * kNegligible)) return false;
  return true;
}

}  // namespace

bool matrices_close(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b, double tol) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  if (!a.allFinite() || !b.allFinite()) return false;
  // Squared moduli against tol^2: the same test without a hypot per entry.
  const double tol2 = tol * tol;
  for (Eigen::Index j = 0; j < a.cols(); ++j)
    for (Eigen::Index i = 0; i < a.rows(); ++i)
      if (!(std::norm(a(i, j) - b(i, j)) <= tol2)) return false;
  return true;
}

QCircuit QSDecomposition::synthesize_qcircuit(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits,
                                              DecompositionMode m, bool keep_order) {
  if (m != DecompositionMode::QSD && m != DecompositionMode::CSD) throw ArgumentError("supports qsd or csd");
  std::vector<size_t> sorted = qubits;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw ArgumentError("input repeated qubits, need check");
  // A 0-row matrix has no qubit count at all (log2(0) is not a number of qubits).
  const size_t rows = static_cast<size_t>(U.rows());
  const int k = rows == 0 ? -1 : static_cast<int>(std::log2(static_cast<double>(rows)));
  if (k < 0 || qubits.size() != static_cast<size_t>(k)) throw ArgumentError("matrix dim not matching qubits size");
  if ((size_t{1} << k) != rows) throw ArgumentError("matrix dim need 2**qnum");
  if (U.rows() != U.cols() || !U.allFinite() || !U.isUnitary(1e-6)) throw ArgumentError("is not a unitary matrix");

  std::vector<size_t> order = qubits;
  if (!keep_order) std::reverse(order.begin(), order.end());
  mode = m;
  keep_qubit_order = keep_order;
  check_tolerance = std::max(1e-9, 10 * unitarity_defect(U));
  if (rows == 1) return QCircuit();  // a bare phase on no qubits: nothing to emit
  return _decompose(U, order);
}

QCircuit QSDecomposition::_decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits) {
  const Eigen::Index d = U.rows();
  QCircuit result;
  if (d <= 1 || matrices_close(U, Eigen::MatrixXcd::Identity(d, d), kNegligible)) return result;
  if (d == 4) {
    result.append_circuit(two_qubit_decomposer->decompose(U, qubits));
    return result;
  }
  if (d == 2) {
    result.append_gate(u4_gate_from_unitary(qubits[0], Eigen::Matrix2cd(U)));
    return result;
  }
  const Eigen::Index h = d / 2;
  if (negligible(U.bottomLeftCorner(h, h)) && negligible(U.topRightCorner(h, h)))
    return _demultiplex({U.topLeftCorner(h, h), U.bottomRightCorner(h, h)}, qubits);

  Eigen::MatrixXcd L0, L1, R0, R1;
  std::vector<double> theta;
  _cosine_sine_decomposition(U, L0, L1, theta, R0, R1);
  for (double& t : theta) t *= 2;
  result.append_circuit(_demultiplex({R0, R1}, qubits));
  result.append_circuit(ucry_decomposition(without_last(qubits), qubits.back(), theta));
  result.append_circuit(_demultiplex({L0, L1}, qubits));
  return result;
}

QCircuit QSDecomposition::_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits) {
  if (mode == DecompositionMode::CSD) {
    if (blocks.front().rows() == 2)
      return uc_decomposition(std::vector<size_t>(qubits.begin() + 1, qubits.end()), qubits[0], blocks, false);
    return _cs_demultiplex(blocks, qubits);
  }
  if (mode == DecompositionMode::QSD) return _qs_demultiplex(blocks, qubits);
  TARVEX3_REPORT_AT("Decomposition", 459, "_demultiplex", "QSDecomposition DecompositionMode error.");
}

QCircuit QSDecomposition::_qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks,
                                          const std::vector<size_t>& qubits) {
  if (blocks.size() != 2) throw std::runtime_error("um_vec size != 2 ");
  const Eigen::MatrixXcd& U0 = blocks[0];
  const Eigen::MatrixXcd& U1 = blocks[1];
  // X = U0 U1^H is normal: its Schur vectors are unitary eigenvectors even when
  // eigenvalues repeat, where a general eigen solver's vectors need not be orthogonal.
  const Eigen::MatrixXcd X = U0 * U1.adjoint();
  Eigen::ComplexSchur<Eigen::MatrixXcd> schur(X);
  const Eigen::MatrixXcd& V = schur.matrixU();
  Eigen::VectorXcd D(X.rows());
  for (Eigen::Index i = 0; i < D.size(); ++i) {
    const cd e = schur.matrixT()(i, i);
    D(i) = std::sqrt(e / std::abs(e));
  }
  const Eigen::MatrixXcd W = D.asDiagonal() * V.adjoint() * U1;
  if (schur.info() != Eigen::Success || !is_unitary_within(V, 1e-6) || !is_unitary_within(W, 1e-6) ||
      !matrices_close(V * D.asDiagonal() * W, U0, check_tolerance) ||
      !matrices_close(V * D.conjugate().asDiagonal() * W, U1, check_tolerance))
    TARVEX3_REPORT_AT("Decomposition", 560, "_qs_demultiplex", "Demultiplexing of unitary not correct!");

  const std::vector<size_t> lower = without_last(qubits);
  std::vector<double> angles(D.size());
  for (Eigen::Index i = 0; i < D.size(); ++i) angles[i] = -2 * std::arg(D(i));
  QCircuit result;
  result.append_circuit(_decompose(W, lower));
  result.append_circuit(ucrz_decomposition(lower, qubits.back(), angles));
  result.append_circuit(_decompose(V, lower));
  return result;
}

QCircuit QSDecomposition::_cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks,
                                          const std::vector<size_t>& qubits) {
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
  QCircuit result;
  result.append_circuit(_demultiplex(rights, qubits));
  const size_t p = qubits.size() - static_cast<size_t>(std::countr_zero(rights.size()));
  std::vector<size_t> controls = qubits;
  controls.erase(std::find(controls.begin(), controls.end(), qubits[p]));
  result.append_circuit(ucry_decomposition(controls, qubits[p], angles));
  result.append_circuit(_demultiplex(lefts, qubits));
  return result;
}

void QSDecomposition::_cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0,
                                                 Eigen::MatrixXcd& L1, std::vector<double>& angles,
                                                 Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1) {
  const Eigen::Index t = U.rows() / 2;
  const Eigen::MatrixXcd U00 = U.topLeftCorner(t, t), U01 = U.topRightCorner(t, t);
  const Eigen::MatrixXcd U10 = U.bottomLeftCorner(t, t), U11 = U.bottomRightCorner(t, t);

  Eigen::JacobiSVD<Eigen::MatrixXcd> svd(U00, Eigen::ComputeFullU | Eigen::ComputeFullV);
  L0 = svd.matrixU().rowwise().reverse();
  const Eigen::VectorXd c = svd.singularValues().reverse();
  const Eigen::MatrixXcd Qr = svd.matrixV().rowwise().reverse();
  R0 = Qr.adjoint();

  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(U10 * Qr);
  L1 = qr.householderQ() * Eigen::MatrixXcd::Identity(t, t);
  Eigen::MatrixXcd S = qr.matrixQR().triangularView<Eigen::Upper>();
  bool complex_entries = false;
  for (Eigen::Index i = 0; i < S.rows() && !complex_entries; ++i)
    for (Eigen::Index j = 0; j < S.cols(); ++j)
      if (std::abs(S(i, j).imag()) > 1e-12) {
        complex_entries = true;
        break;
      }
  if (t != 0 && complex_entries) {
    for (Eigen::Index j = 0; j < t; ++j) {
      const cd s = S(j, j);
      if (std::abs(s) > 1e-11) {
        const cd p = std::conj(s) / std::abs(s);
        S(j, j) = s * p;
        L1.col(j) /= p;
      }
    }
  }
  Eigen::MatrixXd Sr = S.real();
  for (Eigen::Index j = 0; j < t; ++j)
    if (Sr(j, j) < 0) {
      Sr(j, j) = -Sr(j, j);
      L1.col(j) = -L1.col(j);
    }

  R1 = Eigen::MatrixXcd::Zero(t, t);
  const Eigen::MatrixXcd top = L0.adjoint() * U01, bottom = L1.adjoint() * U11;
  std::vector<double> theta(t);
  for (Eigen::Index j = 0; j < t; ++j) {
    const double sj = Sr(j, j), cj = c(j);
    R1.row(j) = sj > cj ? Eigen::MatrixXcd(-top.row(j) / sj) : Eigen::MatrixXcd(bottom.row(j) / cj);
    theta[j] = std::atan2(sj, cj);
  }
  angles.insert(angles.end(), theta.begin(), theta.end());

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
  if (!matrices_close(Y, U, check_tolerance))
    TARVEX3_REPORT_AT("Decomposition", 433, "_cosine_sine_decomposition", "csd fail!");
}

}  // namespace Tarvex3
