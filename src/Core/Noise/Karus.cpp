#include "Core/Noise/Karus.h"

#include "Core/Utilities/Error.h"
#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

Karus::Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices)
    : m_qubits(qubits), m_karus_matrices(matrices) {
  // The backend picks one operator and applies it as a dense gate on these qubits: an
  // empty list or a wrongly sized matrix would be read out of bounds there.
  if (m_qubits.empty()) TARVEX3_ARG_RUNTIME_ERROR("karus node has no qubits.");
  if (m_karus_matrices.empty()) TARVEX3_ARG_RUNTIME_ERROR("karus node has no matrices.");
  const size_t dim = checked_pow2(m_qubits.size(), "karus node");
  if (dim > (size_t(1) << 31)) throw std::length_error("karus node: matrix dimension does not fit in memory");
  for (const auto& m : m_karus_matrices)
    if (m.size() != dim * dim)
      TARVEX3_ARG_RUNTIME_ERROR("karus matrix size error: " << m_qubits.size() << " qubits need " << dim * dim
                                                  << " entries, got " << m.size() << ".");
  for (const auto& m : m_karus_matrices) require_finite(m, "karus matrix entry");
}

}  // namespace Tarvex3
