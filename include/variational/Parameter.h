#pragma once
// The block of mutable parameters of one variational circuit: an N-dimensional,
// row-major array of doubles with optional dimension and element labels, one gradient
// accumulator per element and one accumulated expectation value.
#include <cstddef>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvex3 {

/// A flat position outside a shape. Carries no text of its own.
class IndexOutOfBoundsException : public std::exception {};

/// Shape record: sizes (outermost first), row-major strides and their product.
class NdArrayBase {
 public:
  /// Sets the shape. An empty list changes nothing. A product that would overflow
  /// size_t, or a zero size followed by further sizes, throws and keeps the old shape.
  void set_dim_size_s(const std::vector<size_t>& sizes);
  /// Multi-index of a flat position, one index per dimension (no bound test).
  std::vector<size_t> Nd_idx(size_t pos) const;

  const std::vector<size_t>& dim_size_s() const { return m_dim_size_s; }
  const std::vector<size_t>& strides() const { return m_strides; }
  size_t total() const { return m_total; }

 protected:
  std::vector<size_t> m_dim_size_s;
  std::vector<size_t> m_strides;
  size_t m_total = 0;
};

/// Flat position of a multi-index over a shape, a shorter list being a prefix: strides
/// are read with a range check (std::out_of_range "vector"), and the running sum is
/// bounded after every term: IndexOutOfBoundsException once it reaches the total, or
/// only once it passes it when `total_allowed`.
size_t multi_index_position(const NdArrayBase& shape, const std::vector<size_t>& idx, bool total_allowed);

/// Values of a shape. Binding copies the caller's values: nothing here points into a
/// buffer that the caller may free or resize after the call.
class NdArray : public NdArrayBase {
 public:
  /// Copies total() values from data.
  void bind_data(const double* data);
  bool has_data() const { return m_has_data; }
  /// Values in flat order; when the shape grows after a bind, new positions read 0.
  const std::vector<double>& values() const { return m_values; }
  void resize_values(size_t n) { m_values.resize(n, 0.0); }

 private:
  std::vector<double> m_values;
  bool m_has_data = false;
};

class Parameter {
 public:
  size_t size() const { return m_data.total(); }
  const std::vector<size_t>& dims() const { return m_data.dim_size_s(); }
  /// The number of dimensions (not their product).
  size_t dims_total() const { return m_data.dim_size_s().size(); }
  size_t dim_size_of(size_t dim) const;
  size_t dim_size_of(const std::string& dim_label) const;
  std::string label_of_dim(size_t dim) const;

  void set_dims_info(const std::vector<size_t>& sizes);
  void set_dims_info(const std::vector<size_t>& sizes, const std::vector<std::string>& labels);

  /// Copies size() values from data, then zeroes the gradients and the expectation.
  void bind_data(const double* data);
  /// Element value; 0 while nothing is bound. A position outside the shape (a leaf
  /// made before a reshape, say) throws std::out_of_range.
  double val_at(size_t pos) const;

  /// Flat position of a multi-index (a shorter list is a prefix).
  size_t pos_at(const std::vector<size_t>& idx) const;
  size_t pos_at(const std::string& element_label) const;
  /// Labels the element at idx (a label in use elsewhere is refused), then its position.
  size_t pos_at(const std::vector<size_t>& idx, const std::string& new_label);
  size_t operator()(const std::vector<size_t>& idx) const { return pos_at(idx); }
  size_t operator()(const std::string& element_label) const { return pos_at(element_label); }
  size_t operator()(const std::vector<size_t>& idx, const std::string& new_label) {
    return pos_at(idx, new_label);
  }

  void set_label_of_element(const std::vector<size_t>& idx, const std::string& label);
  std::string label_of_element_at(size_t pos) const;
  /// Multi-index of a flat position; empty when pos >= size().
  std::vector<size_t> Nd_idx(size_t pos) const;

  const std::vector<double>& gradients() const { return m_gradients; }
  double gradient_at(size_t pos) const;
  void collect_gradient(size_t pos, double g);
  void set_gradient_zero(size_t pos);
  double expectation_val() const { return m_expectation; }
  void collect_expectation_val(double e) { m_expectation += e; }

  bool is_bound() const { return m_bound; }

 private:
  size_t checked_gradient_position(size_t pos, const char* operation) const;

  std::unordered_map<size_t, std::string> m_element_labels;
  std::unordered_map<std::string, size_t> m_element_label_index;
  std::vector<std::string> m_dim_labels;
  std::unordered_map<std::string, size_t> m_dim_label_index;
  NdArray m_data;
  NdArrayBase m_gradient_shape;
  std::vector<double> m_gradients;
  bool m_bound = false;
  double m_expectation = 0.0;
};

}  // namespace Tarvex3
