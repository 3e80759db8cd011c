#pragma once
// Unitaries of gate lists for the synthesis and unrolling tests, built independently
// of the library's circuit-unitary code.
#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "Core/Core.h"

// Unitary of a gate list over qubits 0..n-1 (qubit q = bit q). Each gate's own matrix
// over its sorted qubits is applied to the matching bits of every column.
inline Eigen::MatrixXcd unitary_of(const std::vector<Tarvex3::QGate>& gates, int n) {
  const size_t dim = size_t{1} << n;
  Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(dim, dim);
  for (const auto& g : gates) {
    std::vector<size_t> q = g.qubits();
    std::sort(q.begin(), q.end());
    const Eigen::MatrixXcd m = g.matrix(true);
    const size_t sub = size_t{1} << q.size();
    size_t mask = 0;
    for (size_t b : q) mask |= size_t{1} << b;
    for (size_t base = 0; base < dim; ++base) {
      if (base & mask) continue;
      std::vector<size_t> idx(sub);
      for (size_t s = 0; s < sub; ++s) {
        size_t i = base;
        for (size_t k = 0; k < q.size(); ++k)
          if ((s >> k) & 1) i |= size_t{1} << q[k];
        idx[s] = i;
      }
      Eigen::MatrixXcd rows(sub, dim);
      for (size_t s = 0; s < sub; ++s) rows.row(s) = u.row(idx[s]);
      rows = m * rows;
      for (size_t s = 0; s < sub; ++s) u.row(idx[s]) = rows.row(s);
    }
  }
  return u;
}
inline Eigen::MatrixXcd unitary_of(const Tarvex3::QCircuit& c, int n) { return unitary_of(c.gate_operations(), n); }
