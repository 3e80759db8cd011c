#pragma once
// Reference unitaries for tests: a gate's full matrix placed into the space of qubits
// 0 .. n-1 (qubit 0 the lowest bit), and the unitary of a gate sequence.
#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

inline Eigen::MatrixXcd embed(const Tarvex3::QGate& g, size_t n) {
  std::vector<size_t> qs = g.qubits();
  std::sort(qs.begin(), qs.end());
  const Eigen::MatrixXcd local = g.matrix(true);
  const size_t dim = size_t(1) << n;
  size_t mask = 0;
  for (size_t q : qs) mask |= size_t(1) << q;
  auto sub = [&](size_t idx) {
    size_t s = 0;
    for (size_t k = 0; k < qs.size(); ++k) s |= ((idx >> qs[k]) & 1) << k;
    return s;
  };
  Eigen::MatrixXcd full = Eigen::MatrixXcd::Zero(dim, dim);
  for (size_t r = 0; r < dim; ++r)
    for (size_t c = 0; c < dim; ++c)
      if ((r & ~mask) == (c & ~mask)) full(r, c) = local(sub(r), sub(c));
  return full;
}

// Unitary of a gate sequence applied in order.
inline Eigen::MatrixXcd product(const std::vector<Tarvex3::QGate>& gates, size_t n) {
  Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(size_t(1) << n, size_t(1) << n);
  for (const auto& g : gates) u = embed(g, n) * u;
  return u;
}
