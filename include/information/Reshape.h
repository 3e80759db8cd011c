#pragma once
// Index machinery of the channel representations: re-addressing a position under a
// second shape, the Choi <-> superoperator rearrangement, and the change into and out
// of the n-qubit Pauli basis.
#include <cstddef>
#include <vector>

#include "information/Matrix.h"

namespace Tarvex3 {
namespace QuantumInformation {

/// Maps a multi-index over one dimension list to the multi-index over another list of
/// the same product that addresses the same linear position.
class Reshape {
 public:
  Reshape(std::vector<size_t> src_sizes, std::vector<size_t> dst_sizes);
  void init(std::vector<size_t> src_sizes, std::vector<size_t> dst_sizes);
  /// The source multi-index of the position `dst_idxs` addresses, that position read
  /// row-major (last index fastest) or column-major (first index fastest).
  std::vector<size_t> get_src_idxs(std::vector<size_t> dst_idxs, bool column_major) const;

  std::vector<size_t> m_src_sizes;
  std::vector<size_t> m_dst_sizes;
  std::vector<size_t> m_src_strides;
  std::vector<size_t> m_dst_strides;
};

/// Views a rows x cols matrix as a tensor T[d0][d1][d2][d3] (row-major), exchanges the
/// first and the last index and reads it back as a (d3*d1) x (d2*d0) matrix.
class Reshuffle {
 public:
  Reshuffle(size_t rows, size_t cols, size_t d0, size_t d1, size_t d2, size_t d3);
  Matrix operator()(const Matrix& m) const;

  Reshape m_reshape_in;
  std::vector<size_t> m_axes;
  Reshape m_reshape_out;
  size_t m_out_rows;
  size_t m_out_cols;

 private:
  size_t m_rows, m_cols, m_d[4];
};

/// chi[k][l] = <<P_k| m |P_l>> / 2^n over column-stacked Pauli strings P (I, X, Y, Z;
/// the first factor the most significant base-4 digit). m must be 4^n x 4^n, n >= 1.
Matrix to_pauli(size_t n, const Matrix& m);
/// The inverse of to_pauli.
Matrix from_pauli(size_t n, const Matrix& m);

/// floor(log2(d)) for d >= 1, 0 for d = 0: the qubit count the Pauli transforms take.
size_t qubit_count_of_dim(size_t d);

}  // namespace QuantumInformation
}  // namespace Tarvex3
