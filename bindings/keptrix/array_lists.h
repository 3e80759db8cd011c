#pragma once
// List parameters that numpy arrays reach in bulk. A list[float], list[complex] or
// list[list[complex]] parameter accepts the same values as before, in the same pass of
// overload resolution; a numeric array of the matching rank is copied in one go instead
// of element by element through Python objects.
#include "held_items.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <complex>
#include <type_traits>
#include <vector>

namespace keptrix_py {
template <class Vec>
struct ListArg {
  Vec items;
};
using FloatList = ListArg<std::vector<double>>;
using ComplexList = ListArg<std::vector<std::complex<double>>>;
using ComplexRows = ListArg<std::vector<std::vector<std::complex<double>>>>;
}  // namespace keptrix_py

namespace pybind11::detail {
template <class Vec>
struct type_caster<keptrix_py::ListArg<Vec>> {
  using generic = make_caster<Vec>;
  static constexpr bool nested = std::is_same_v<Vec, std::vector<std::vector<std::complex<double>>>>;
  using scalar = std::conditional_t<nested, std::complex<double>, typename Vec::value_type>;
  static constexpr bool is_complex = !std::is_same_v<scalar, double>;

  PYBIND11_TYPE_CASTER(keptrix_py::ListArg<Vec>, generic::name);

  bool load(handle src, bool convert) {
    if (isinstance<array>(src) && load_array(reinterpret_borrow<array>(src), convert)) return true;
    generic inner;
    if (!inner.load(src, convert)) return false;
    value.items = cast_op<Vec&&>(std::move(inner));
    return true;
  }

 private:
  // The element-wise path takes, without conversion, only items that are Python floats
  // (complex numbers) already, i.e. float64 (complex128) arrays; with conversion any
  // number that converts. Arrays of other kinds are left to it.
  bool load_array(const array& a, bool convert) {
    if (a.ndim() != (nested ? 2 : 1)) return false;
    const bool exact = a.dtype().is(dtype::of<scalar>());
    using tarvex3_bindings::NumberKind;
    if (!(exact || (convert && tarvex3_bindings::kind_reads_as(a.dtype().kind(), is_complex ? NumberKind::complex
                                                                                           : NumberKind::real))))
      return false;
    const auto data = array_t<scalar, array::c_style | array::forcecast>::ensure(a);
    if (!data) return false;
    const scalar* p = data.data();
    if constexpr (nested) {
      const size_t rows = size_t(data.shape(0)), cols = size_t(data.shape(1));
      value.items.assign(rows, {});
      for (size_t r = 0; r < rows; ++r) value.items[r].assign(p + r * cols, p + (r + 1) * cols);
    } else {
      value.items.assign(p, p + data.size());
    }
    return true;
  }
};
}  // namespace pybind11::detail
