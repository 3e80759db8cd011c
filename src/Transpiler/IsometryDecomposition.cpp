#include "Transpiler/IsometryDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>
#include <string>

#include "../information/DenseEvolution.h"
#include "Core/Utilities/Arithmetic.h"
#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "Transpiler/Decomposition.h"
#include "Transpiler/SynthesisTolerance.h"
#include "Utils/UniformlyControlledGates.h"

namespace Tarvex3 {

namespace {

using cd = std::complex<double>;

// What the column-by-column scheme needs of its input; each refusal names the fault.
void check_isometry(const Eigen::MatrixXcd& M, const std::vector<size_t>& qubits) {
  const int n = exact_log2(M.rows()), m = exact_log2(M.cols());
  if (n < 0) TARVEX3_ARG_ERROR("isometry_decomposition: the row count " << M.rows() << " is not a power of two");
  if (m < 0) TARVEX3_ARG_ERROR("isometry_decomposition: the column count " << M.cols() << " is not a power of two");
  if (m > n)
    TARVEX3_ARG_ERROR("isometry_decomposition: " << M.cols() << " columns exceed the " << M.rows()
                                                  << " rows; an isometry has no more columns than rows");
  if (qubits.size() != static_cast<size_t>(n))
    TARVEX3_ARG_ERROR("isometry_decomposition: " << M.rows() << " rows need " << n << " qubits, the list has "
                                                 << qubits.size());
  std::vector<size_t> sorted = qubits;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    TARVEX3_ARG_ERROR("isometry_decomposition: the qubit list names a qubit twice");
  if (!M.allFinite()) TARVEX3_ARG_ERROR("isometry_decomposition: the matrix has a non-finite entry");
  if (!(orthonormality_defect(M) <= kAcceptedDefect))
    TARVEX3_ARG_ERROR("isometry_decomposition: the columns are not orthonormal within " << kAcceptedDefect);
}

}  // namespace

QCircuit isometry_decomposition(const Eigen::MatrixXcd& isometry, const std::vector<size_t>& qubits,
                                IsoScheme scheme) {
  return IsometryDecomposition().decompose(isometry, qubits, scheme);
}

QCircuit IsometryDecomposition::decompose(const Eigen::MatrixXcd& M, const std::vector<size_t>& qubits,
                                          IsoScheme scheme) {
  QCircuit result;
  switch (scheme) {
    case KNILL: {
      // A matrix too far from an isometry goes on as it is, for the synthesis to refuse.
      const bool accepted = M.cols() <= M.rows() && orthonormality_defect(M) <= kAcceptedDefect;
      result = _knill(accepted ? nearest_orthonormal(M) : M, qubits, static_cast<size_t>(M.rows()),
                      static_cast<size_t>(M.cols()));
      break;
    }
    case CCD:
      check_isometry(M, qubits);
      result = _ccd(nearest_orthonormal(M), qubits, static_cast<size_t>(exact_log2(M.rows())),
                    static_cast<size_t>(exact_log2(M.cols())));
      break;
    default:
      // The report line shows the bare message; the exception quotes it.
      report_line("Decomposition", 242, "decompose", "type error!");
      throw std::runtime_error("\"type error!\"");
  }
  return result;
}

QCircuit IsometryDecomposition::_knill(const Eigen::MatrixXcd& M, const std::vector<size_t>& qubits, size_t rows,
                                       size_t cols) {
  QSDecomposition synthesis;
  return synthesis.synthesize_qcircuit(_extend_to_unitary(M, rows, cols), qubits, DecompositionMode::QSD, true);
}

Eigen::MatrixXcd IsometryDecomposition::_extend_to_unitary(const Eigen::MatrixXcd& M, size_t a, size_t b) {
  if (static_cast<size_t>(M.rows()) != a || static_cast<size_t>(M.cols()) != b || b == 0 || b > a)
    throw ArgumentError("is not a unitary matrix: a " + std::to_string(M.rows()) + "x" + std::to_string(M.cols()) +
                        " matrix has no completion to a " + std::to_string(a) + "x" + std::to_string(a) +
                        " unitary");
  if (a == b) return M;
  // M^T P = Q T Z: the columns r.. of conj(P Z^dagger) span the complement of M's columns.
  const Eigen::MatrixXcd Mt = M.transpose();
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXcd> cod(Mt);
  const Eigen::MatrixXcd W = (cod.colsPermutation() * cod.matrixZ().adjoint()).conjugate();
  const Eigen::Index r = cod.rank(), extra = static_cast<Eigen::Index>(a - b);
  Eigen::MatrixXcd U(a, a);
  U.leftCols(b) = M;
  // A rank-deficient M leaves more than a - b candidates; the completion is then not
  // unitary and the synthesis refuses it.
  U.rightCols(extra) = W.middleCols(std::min<Eigen::Index>(r, Eigen::Index(a) - extra), extra);
  return U;
}

QCircuit IsometryDecomposition::_ccd(const Eigen::MatrixXcd& M, const std::vector<size_t>& qubits, size_t n,
                                     size_t m) {
  QCircuit C;
  Eigen::MatrixXcd V = M;
  const std::vector<size_t> qs(qubits.rbegin(), qubits.rend());
  const size_t columns = size_t(1) << m;
  for (size_t i = 0; i < columns; ++i) C.append_circuit(_decompose_column(qs, n, i, V));
  // V is now the columns' circuit applied to M, gate by gate. The returned circuit R is
  // the inverse of those circuits and the closing diagonal: M - e^{ia} R E = R (diag V -
  // e^{ia} E) with E the first columns of the identity, and since every row of R has
  // norm 1, columns of diag V - e^{ia} E within the tolerance bound every entry of the miss.
  std::vector<cd> w(columns, 1.0);
  if (m != 0) {
    for (size_t i = 0; i < columns; ++i) {
      const cd v = V(Eigen::Index(i), Eigen::Index(i));
      w[i] = std::polar(1.0, -std::atan2(v.imag(), v.real()));
    }
    const QCircuit diagonal = diagonal_decomposition(qubits, w);
    w = diagonal_of(diagonal, std::vector<size_t>(qubits.begin(), qubits.begin() + m));
    C.append_circuit(diagonal);
  }
  Eigen::MatrixXcd miss(V.rows(), V.cols());
  for (Eigen::Index r = 0; r < V.rows(); ++r) miss.row(r) = w[size_t(r) & (columns - 1)] * V.row(r);
  const cd overlap = miss.diagonal().sum();
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1.0);
  miss -= phase * Eigen::MatrixXcd::Identity(V.rows(), V.cols());
  require_rebuilt(miss.colwise().norm().maxCoeff(), "isometry_decomposition");
  return C.dagger();
}

QCircuit IsometryDecomposition::_decompose_column(const std::vector<size_t>& qs, size_t n, size_t i,
                                                  Eigen::MatrixXcd& V) {
  QCircuit circuit;
  std::string bits(n, '0');
  for (size_t p = 0; p < n; ++p)
    if ((i >> (n - 1 - p)) & 1) bits[p] = '1';
  for (size_t s = 0; s < n; ++s) {
    poll_interrupt();  // each step rewrites the whole isometry
    const size_t k = n - 1 - s;
    if (((i >> s) & 1) == 0 && (i & ((size_t(2) << s) - 1)) != 0) {
      std::vector<size_t> positions;
      for (size_t p = 0; p < n; ++p)
        if (p != k) positions.push_back(p);
      const QCircuit G = _mc_gate(_mc_unitary(V, i, s), qs, positions, k, bits);
      _update_isometry(G, qs, V);
      circuit.append_circuit(G);
    }
    std::vector<size_t> controls;
    for (size_t p = k; p-- > 0;) controls.push_back(qs[p]);
    const QCircuit G = uc_decomposition(controls, qs[k], _uc_unitaries(V, n, i, s), true);
    _update_isometry(G, qs, V);
    circuit.append_circuit(G);
  }
  return circuit;
}

Eigen::MatrixXcd IsometryDecomposition::_mc_unitary(const Eigen::MatrixXcd& V, size_t i, size_t s) {
  const size_t a = i >> (s + 1), e = i & ((size_t(2) << s) - 1);
  Eigen::MatrixXcd v(2, 1);
  v(0, 0) = V(Eigen::Index((2 * a << s) + e), Eigen::Index(i));
  v(1, 0) = V(Eigen::Index(((2 * a + 1) << s) + e), Eigen::Index(i));
  return _unitary(v, 0);
}

QCircuit IsometryDecomposition::_mc_gate(const Eigen::MatrixXcd& U2, const std::vector<size_t>& qs,
                                         const std::vector<size_t>& positions, const size_t& k,
                                         const std::string& bits) {
  std::vector<size_t> controls;
  for (size_t p : positions)
    if (bits.at(p) == '1') controls.push_back(qs.at(p));
  std::reverse(controls.begin(), controls.end());
  std::vector<Eigen::MatrixXcd> blocks(size_t(1) << controls.size(), Eigen::MatrixXcd::Identity(2, 2));
  blocks.back() = U2;
  return uc_decomposition(controls, qs.at(k), blocks, true);
}

std::vector<Eigen::MatrixXcd> IsometryDecomposition::_uc_unitaries(const Eigen::MatrixXcd& V, size_t n, size_t i,
                                                                   size_t s) {
  const size_t e = i & ((size_t(1) << s) - 1);
  const int t = static_cast<int>((i >> s) & 1);
  const size_t count = size_t(1) << (n - s - 1);
  const size_t i0 = std::min(count, (i >> (s + 1)) + ((i & ((size_t(2) << s) - 1)) != 0 ? 1 : 0));
  std::vector<Eigen::MatrixXcd> blocks(i0, Eigen::MatrixXcd::Identity(2, 2));
  blocks.reserve(count);
  Eigen::MatrixXcd v(2, 1);
  for (size_t j = i0; j < count; ++j) {
    v(0, 0) = V(Eigen::Index((2 * j << s) + e), Eigen::Index(i));
    v(1, 0) = V(Eigen::Index(((2 * j + 1) << s) + e), Eigen::Index(i));
    blocks.push_back(_unitary(v, t));
  }
  return blocks;
}

Eigen::MatrixXcd IsometryDecomposition::_unitary(const Eigen::MatrixXcd& v, int b) {
  const cd v0 = v(0, 0), v1 = v(1, 0);
  const double r = std::sqrt(std::norm(v0) + std::norm(v1));
  Eigen::MatrixXcd U = Eigen::MatrixXcd::Identity(2, 2);
  // Only an exact zero pair has nothing to rotate: a small pair still has to be cleared,
  // or it stays behind in the column.
  if (!(r > 0)) return U;
  U(b, 0) = std::conj(v0) / r;
  U(b, 1) = std::conj(v1) / r;
  U(1 - b, 0) = -v1 / r;
  U(1 - b, 1) = v0 / r;
  return U;
}

void IsometryDecomposition::_update_isometry(const QCircuit& circuit, const std::vector<size_t>& qs,
                                             Eigen::MatrixXcd& V) {
  // The gates act on V's rows directly (qs[p] is row bit n - 1 - p): no simulation per
  // column, and the size follows n rather than the largest qubit number.
  const size_t n = qs.size();
  std::map<size_t, size_t> to_bit;
  bool identity = true;
  for (size_t p = 0; p < n; ++p) {
    to_bit[qs[p]] = n - 1 - p;
    identity = identity && qs[p] == n - 1 - p;
  }
  QCircuit local = circuit;
  if (!identity) local.remap(to_bit);
  // (G V)^dagger = V^dagger G^dagger.
  Eigen::MatrixXcd W = V.adjoint();
  if (!QuantumInformation::apply_circuit_adjoint_on_right(local, W))
    throw std::runtime_error("_update_isometry: the partial circuit holds a gate without a dense matrix");
  V = W.adjoint();
}

}  // namespace Tarvex3
