#include <algorithm>
#include <vector>

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Interrupt.h"
#include "PauliMasks.h"
#include "hamiltonian/PauliExpectation.h"
#include "Core/Utilities/Arithmetic.h"
#include "information/Unitary.h"

namespace Tarvex3 {

using namespace pauli_detail;
using cd = std::complex<double>;

std::vector<PauliMaskWeight> pauli_mask_weights(const PauliOperator& op) {
  const size_t qubits = op.max_qbit_idx() + 1;
  QuantumInformation::require_dense_matrix_qubits(qubits, "transPauliOperatorToMatrix: an operator");
  std::vector<PauliMaskWeight> entries;
  entries.reserve(op.term_count());
  for (const auto& [id, term] : op.term_map()) {
    const TermMasks m = term_masks(term, qubits);
    cd weight = term.coef();
    add_y_phase(m.y_count, weight);
    entries.push_back({m.x, m.z, weight});
  }
  return entries;
}

Eigen::MatrixXcd pauli_weights_to_matrix(std::vector<PauliMaskWeight> entries, size_t qubits) {
  QuantumInformation::require_dense_matrix_qubits(qubits, "transPauliOperatorToMatrix: an operator");
  const size_t dim = size_t(1) << qubits;
  // Every entry is written once below, the entries of a pattern without strings as zeros:
  // no fill of the whole matrix ahead, which would not stop on Ctrl-C.
  Eigen::MatrixXcd result(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim));
  // A string's matrix is a signed permutation with entry (k, k ^ x) = (-i)^y s(k); the
  // transposed sum gives entry (c ^ x, c) the weight coef (-i)^y s(c). Every entry has
  // one x, so the strings of one x fill their entries alone: their sum is built in a
  // column of its own and written once, rather than one scattered pass per string.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PauliMaskWeight& a, const PauliMaskWeight& b) { return a.x < b.x; });
  std::vector<cd> sum(dim);
  size_t first = 0;
  for (uint64_t x = 0; x < dim; ++x) {
    poll_interrupt();
    size_t end = first;
    while (end < entries.size() && entries[end].x == x) ++end;
    std::fill(sum.begin(), sum.end(), cd(0, 0));
    if (end - first > qubits) {
      // Many strings of one x: sum_z w_z s_z(c) for every c is one Walsh-Hadamard
      // transform of the weights by z (n passes instead of one per string).
      for (size_t t = first; t < end; ++t) sum[entries[t].z] += entries[t].weight;
      walsh_hadamard(sum.data(), dim);
    } else {
      for (size_t t = first; t < end; ++t)
        for (uint64_t c = 0; c < dim; ++c) sum[c] += parity_sign(c, entries[t].z) * entries[t].weight;
    }
    for (uint64_t c = 0; c < dim; ++c) result(static_cast<Eigen::Index>(c ^ x), static_cast<Eigen::Index>(c)) = sum[c];
    first = end;
  }
  return result;
}

Eigen::MatrixXcd transPauliOperatorToMatrix(const PauliOperator& op) {
  return pauli_weights_to_matrix(pauli_mask_weights(op), op.max_qbit_idx() + 1);
}

namespace {

template <class Matrix>
Matrix reversed(const Matrix& src) {
  const std::string message =
      "<Code Pos>Tarvex3::reverse_qbit_order\n"
      "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and N<=sizeof(size_t) \n"
      "<Problem>The input matrix src'shape isn't (2^N,2^N).\n";
  const auto rows = src.rows();
  const int k = exact_log2(static_cast<size_t>(rows));
  if (src.cols() != rows || k < 1 || k > 8) throw ArgumentError(message);
  const unsigned N = static_cast<unsigned>(k);
  auto perm = [N](Eigen::Index i) {
    Eigen::Index out = 0;
    for (unsigned j = 0; j < N; ++j)
      if ((i >> j) & 1) out |= Eigen::Index(1) << (N - 1 - j);
    return out;
  };
  Matrix out(rows, rows);
  for (Eigen::Index c = 0; c < rows; ++c)
    for (Eigen::Index r = 0; r < rows; ++r) out(perm(r), perm(c)) = src(r, c);
  return out;
}

}  // namespace

Eigen::MatrixXcd reverse_qbit_order(const Eigen::MatrixXcd& src) { return reversed(src); }
Eigen::MatrixXd reverse_qbit_order(const Eigen::MatrixXd& src) { return reversed(src); }

}  // namespace Tarvex3
