/*
 * Keeps the elements of a multi-dimensional parameter in one flat row-major array, with a gradient
 * beside each value and optional labels for dimensions and elements. Dimensions are set first,
 * then data is bound; after that, variables read values by flat position and add gradients at the
 * same positions. Index lists and labels are only ways to arrive at such a position. Reshaping can
 * leave a position held elsewhere out of range, so reads and gradient updates check it each time.
 */
#include "variational/Parameter.h"

#include <limits>
#include <set>
#include <stdexcept>

#include "Core/Utilities/Validation.h"

namespace Tarvex3 {

// ------------------------------------------------------------------ NdArrayBase

void NdArrayBase::set_dim_size_s(const std::vector<size_t>& sizes) {
  // An empty list leaves the present shape in place.
  if (sizes.empty()) return;
  size_t product = sizes[0];
  for (size_t i = 1; i < sizes.size(); ++i) {
    // Dividing first detects an overflow without performing it. The product == 0 test guards that
    // division and also means a zero size is accepted only as the last dimension.
    if (product == 0 || sizes[i] >= std::numeric_limits<size_t>::max() / product)
      throw std::runtime_error("NdArrayBase : failed to set dim_size_s\n");
    product *= sizes[i];
  }
  std::vector<size_t> strides(sizes.size());
  strides.back() = 1;
  // Each stride is the number of elements below one step of that dimension: sizes [2,3,4] give
  // strides [12,4,1]. Members are assigned only afterwards, so a refused shape changes nothing.
  for (size_t i = sizes.size() - 1; i-- > 0;) strides[i] = strides[i + 1] * sizes[i + 1];
  m_dim_size_s = sizes;
  m_strides = std::move(strides);
  m_total = product;
}

// Peels off one index per stride. With strides [12,4,1], position 17 gives 1 with 5 left, then 1
// with 1 left, then 1, hence {1,1,1}. The position is not checked here.
std::vector<size_t> NdArrayBase::Nd_idx(size_t pos) const {
  std::vector<size_t> idx;
  idx.reserve(m_strides.size());
  for (size_t s : m_strides) {
    // A zero stride only follows a zero-sized dimension, where no position exists.
    idx.push_back(s ? pos / s : 0);
    if (s) pos %= s;
  }
  return idx;
}

// Fewer indices than dimensions are allowed and lead to the start of a block: in dims [2,3], {1}
// gives 3. More indices than dimensions throw std::out_of_range. With total_allowed the position
// just past the last element is accepted too, which suits the end of a range.
size_t multi_index_position(const NdArrayBase& shape, const std::vector<size_t>& idx, bool total_allowed) {
  const std::vector<size_t>& strides = shape.strides();
  const size_t total = shape.total();
  size_t pos = 0;
  for (size_t k = 0; k < idx.size(); ++k) {
    if (k >= strides.size()) throw std::out_of_range("vector");
    // pos <= total here, so a term that would wrap around lands past total as well.
    if (idx[k] != 0 && strides[k] > (std::numeric_limits<size_t>::max() - pos) / idx[k])
      throw IndexOutOfBoundsException();
    pos += strides[k] * idx[k];
    if (pos > total || (pos == total && !total_allowed)) throw IndexOutOfBoundsException();
  }
  return pos;
}

// ---------------------------------------------------------------------- NdArray

void NdArray::bind_data(const double* data) {
  if (m_dim_size_s.empty()) throw std::runtime_error("NdArray: Before bind data,should set dims first");
  if (data == nullptr) throw std::runtime_error("NdArray: No data to bind");
  // Copies exactly m_total values, so the caller's buffer must hold at least that many and is not
  // needed afterwards.
  m_values.assign(data, data + m_total);
  m_has_data = true;
}

// -------------------------------------------------------------------- Parameter

size_t Parameter::dim_size_of(size_t dim) const {
  if (dim >= dims().size()) throw std::runtime_error("Parameter: Error dim out range");
  return dims()[dim];
}

size_t Parameter::dim_size_of(const std::string& dim_label) const {
  auto it = m_dim_label_index.find(dim_label);
  if (it == m_dim_label_index.end()) throw std::runtime_error("Parameter: no dim_label(" + dim_label + ")");
  return dims().at(it->second);
}

std::string Parameter::label_of_dim(size_t dim) const {
  if (dim >= m_dim_labels.size()) throw std::runtime_error("Parameter: Error dim out range");
  return m_dim_labels[dim];
}

void Parameter::set_dims_info(const std::vector<size_t>& sizes) {
  NdArrayBase shape;
  shape.set_dim_size_s(sizes);  // throws before anything changes
  // A value and a gradient per element, refused before either is allocated.
  std::string dims;
  for (size_t s : sizes) dims += (dims.empty() ? "" : ", ") + std::to_string(s);
  require_allocatable(shape.total(), 2 * sizeof(double), "set_Param: a parameter of dims [" + dims + "]");
  m_data.set_dim_size_s(sizes);
  m_dim_labels.resize(sizes.size());
  m_gradient_shape.set_dim_size_s(sizes);
  // Gradients already collected stay at their flat positions, and only added elements start at 0.
  m_gradients.resize(m_data.total(), 0.0);
  if (m_data.has_data()) m_data.resize_values(m_data.total());
}

void Parameter::set_dims_info(const std::vector<size_t>& sizes, const std::vector<std::string>& labels) {
  if (sizes.size() != labels.size())
    throw std::runtime_error(
        "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
  if (std::set<std::string>(labels.begin(), labels.end()).size() < labels.size())
    throw std::runtime_error("Parameter: Error, set_dims_info, can't use same labels");
  set_dims_info(sizes);
  m_dim_labels.resize(sizes.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    m_dim_labels[i] = labels[i];
    m_dim_label_index[labels[i]] = i;
  }
  // Unlike the overload without labels, this one makes val_at return 0 until data is bound again.
  m_bound = false;
}

void Parameter::bind_data(const double* data) {
  m_bound = true;
  m_data.bind_data(data);
  // Gradients and expectation belong to the previous values, so new data starts both from zero.
  std::fill(m_gradients.begin(), m_gradients.end(), 0.0);
  m_expectation = 0.0;
}

double Parameter::val_at(size_t pos) const {
  // Before any binding each element reads as 0, so formulas can be evaluated early; the range
  // check comes only after this return.
  if (!m_bound) return 0.0;
  if (!m_data.has_data()) throw std::runtime_error("NdArray: No data is bound");
  if (pos >= m_data.values().size())
    throw std::out_of_range("Parameter: element position " + std::to_string(pos) + " is outside the " +
                            std::to_string(size()) + " elements of the parameter (reshaped after use?)");
  return m_data.values()[pos];
}

size_t Parameter::pos_at(const std::vector<size_t>& idx) const {
  if (idx.empty()) return 0;
  return multi_index_position(m_data, idx, false);
}

size_t Parameter::pos_at(const std::string& element_label) const {
  auto it = m_element_label_index.find(element_label);
  if (it == m_element_label_index.end())
    throw std::runtime_error("Parameter: Error, pos_at, no element with label(" + element_label + ")");
  return it->second;
}

size_t Parameter::pos_at(const std::vector<size_t>& idx, const std::string& new_label) {
  // Tested before anything is written, so a refused call leaves the labels untouched.
  // set_label_of_element has no such test.
  if (m_element_label_index.count(new_label))
    throw std::runtime_error("Can't set same label to different data element of the parameter");
  set_label_of_element(idx, new_label);
  return pos_at(idx);
}

void Parameter::set_label_of_element(const std::vector<size_t>& idx, const std::string& label) {
  // Computed ahead of both map writes, so an index out of bounds throws with the maps unchanged.
  const size_t pos = idx.empty() ? 0 : multi_index_position(m_data, idx, false);
  m_element_labels[pos] = label;
  m_element_label_index[label] = pos;
}

// An empty string means the element has no label; Variable::get_name relies on that to fall back
// to indices.
std::string Parameter::label_of_element_at(size_t pos) const {
  auto it = m_element_labels.find(pos);
  return it == m_element_labels.end() ? std::string() : it->second;
}

std::vector<size_t> Parameter::Nd_idx(size_t pos) const {
  if (pos >= size()) return {};
  return m_data.Nd_idx(pos);
}

size_t Parameter::checked_gradient_position(size_t pos, const char* operation) const {
  if (pos >= m_gradients.size())
    throw std::out_of_range(std::string("Parameter: ") + operation + ", element position " + std::to_string(pos) +
                            " is outside the " + std::to_string(m_gradients.size()) +
                            " elements of the parameter (reshaped after use?)");
  return pos;
}

double Parameter::gradient_at(size_t pos) const { return m_gradients[checked_gradient_position(pos, "gradient_at")]; }

void Parameter::collect_gradient(size_t pos, double g) {
  // Adds rather than assigns, since several variables, or several gates, may name the same element
  // and their shares must sum.
  m_gradients[checked_gradient_position(pos, "collect_gradient")] += g;
}

void Parameter::set_gradient_zero(size_t pos) { m_gradients[checked_gradient_position(pos, "set_gradient_zero")] = 0.0; }

}  // namespace Tarvex3
