#pragma once
// The Kraus noise node of a program: qubits and the Kraus operators of one channel.
#include <complex>
#include <vector>

namespace Tarvex3 {

class Karus {
 public:
  /// Refuses a node the state backend could not apply: no qubit, no matrix, or a
  /// matrix that is not 2^k x 2^k (flat, row-major) for its k qubits.
  Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices);

  std::vector<size_t> qubits() const { return m_qubits; }
  const std::vector<std::vector<std::complex<double>>>& karus_matrices() const { return m_karus_matrices; }

 private:
  std::vector<size_t> m_qubits;
  std::vector<std::vector<std::complex<double>>> m_karus_matrices;
};

}  // namespace Tarvex3
