/*
 * Keeps gradient values in one flat vector next to a shape, so that an entry can be read by flat
 * position or by multi-index, and prints them as text, alone or together with an expectation
 * value. A multi-index is first turned into a flat position, so both ways of reading end in the
 * same bounds check.
 */
#include "variational/LorvaneResult.h"

#include <sstream>
#include <stdexcept>

namespace Tarvex3 {
namespace LorvaneResult {

ResGradients::ResGradients(std::vector<double> gradients, const std::vector<size_t>& dims)
    : m_gradients(std::move(gradients)) {
  m_shape.set_dim_size_s(dims);
}

double ResGradients::at(const std::vector<size_t>& idx) const {
  return at(multi_index_position(m_shape, idx, true));
}

double ResGradients::at(size_t pos) const {
  // Tested against the values held, not the shape, so dims describing more entries than were given
  // cannot read past the end.
  if (pos >= m_gradients.size()) throw std::out_of_range("vector");
  return m_gradients[pos];
}

std::string ResGradients::to_string(bool wrapped) const {
  std::ostringstream os;
  if (wrapped) os << "{gradient(double):";
  os << "{";
  for (size_t i = 0; i < m_gradients.size(); ++i) {
    if (i) os << ",";
    os << "Parameter.at([";
    const std::vector<size_t> idx = m_shape.Nd_idx(i);
    for (size_t k = 0; k < idx.size(); ++k) os << (k ? "," : "") << idx[k];
    os << "]):" << m_gradients[i];
  }
  os << "}";
  if (wrapped) os << "}";
  return os.str();
}

std::string ResGradientsAndExpectation::to_string(bool wrapped) const {
  std::ostringstream os;
  if (wrapped) os << "(gradient and expectation)";
  os << "{\"expectation\":" << m_expectation << ",\"gradients\":" << m_gradients.to_string(false) << "}";
  return os.str();
}

}  // namespace LorvaneResult
}  // namespace Tarvex3
