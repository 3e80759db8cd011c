#pragma once
// Numbers that Python hands to the modules, read as what they are. pybind11's own casters
// fall back on Python's conversions: an index or a count from anything int() takes (a
// numpy float32 of 1.7 reads as 1), a real from anything float() takes (a numpy complex
// reads as its real part, with only a warning), and arrays through numpy's casts, which
// parse text ("10" as the amplitudes 1 and 0) and turn None into NaN. Here:
// - an index or a count comes only from an object with __index__: Python ints and bools,
//   numpy integers, integer arrays of every width;
// - a real from a Python float or int, or from anything float() takes that is neither a
//   complex number nor text: numpy floats, integers and bools of every width included;
// - a complex number from anything complex() takes that is not text;
// - a 0-d array stands for its one item, under the same rules, and an array of higher
//   rank for no number;
// - an array of numbers reads its items by their dtype kind, without numpy's unsafe
//   casts: an array of objects item by item by the rules above, and one of text, dates or
//   (for reals) complex numbers not at all.
// A refused argument matches no signature: pybind11's TypeError, as for any other type.
//
// The casters below replace pybind11's for the standard integer types, float, double, their
// complex numbers, the array_t types of floats and complex numbers, and the Eigen matrices
// and vectors of doubles and complex doubles that the modules take. They must be seen
// before any of those casters is used: the build hands this header (through
// held_items.h) to every translation unit of the modules ahead of their own includes.
#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace tarvex3_bindings {

/// numpy's ndarray and generic (scalar) types, once numpy is loaded. Nothing here imports
/// numpy: until something else has, no object can be one of its arrays or scalars.
struct NumpyTypes {
  PyObject* ndarray = nullptr;
  PyObject* generic = nullptr;
};
inline const NumpyTypes* numpy_types() {
  static NumpyTypes types;  // the module keeps numpy, and so these, until the process ends
  if (types.ndarray) return &types;
  static PyObject* const name = PyUnicode_InternFromString("numpy");
  PyObject* numpy = PyImport_GetModule(name);
  if (!numpy) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* ndarray = PyObject_GetAttrString(numpy, "ndarray");
  PyObject* generic = PyObject_GetAttrString(numpy, "generic");
  Py_DECREF(numpy);
  if (!ndarray || !generic || !PyType_Check(ndarray) || !PyType_Check(generic)) {
    PyErr_Clear();  // numpy part-way through its own import
    Py_XDECREF(ndarray);
    Py_XDECREF(generic);
    return nullptr;
  }
  types.ndarray = ndarray;
  types.generic = generic;
  return &types;
}

inline bool is_ndarray(pybind11::handle o) {
  const NumpyTypes* np = numpy_types();
  return np && PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject*>(np->ndarray));
}

inline bool is_text(pybind11::handle o) {
  return PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()) || PyByteArray_Check(o.ptr());
}

/// Whether `o` is a 0-d ndarray, which stands for its item and is no sequence.
inline bool is_rank0_array(pybind11::handle o) {
  return is_ndarray(o) && reinterpret_cast<const pybind11::detail::PyArray_Proxy*>(o.ptr())->nd == 0;
}

/// The dtype kind ('b', 'i', 'u', 'f', 'c', 'U', 'O', ...) of a numpy scalar or array, or 0
/// for any other object.
inline char numpy_kind(pybind11::handle o) {
  const NumpyTypes* np = numpy_types();
  if (!np) return 0;
  if (PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject*>(np->ndarray)))
    return pybind11::reinterpret_borrow<pybind11::array>(o).dtype().kind();
  if (!PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject*>(np->generic))) return 0;
  auto descr = pybind11::reinterpret_steal<pybind11::dtype>(
      pybind11::detail::npy_api::get().PyArray_DescrFromScalar_(o.ptr()));
  if (!descr) {
    PyErr_Clear();
    return 'V';  // a scalar numpy cannot describe is no number
  }
  return descr.kind();
}

enum class NumberKind { index, real, complex };

/// Whether items of numpy's dtype kind `kind` are numbers of `want`.
constexpr bool kind_reads_as(char kind, NumberKind want) {
  switch (kind) {
    case 'i':
    case 'u': return true;
    case 'b':
    case 'f': return want != NumberKind::index;
    case 'c': return want == NumberKind::complex;
    default: return false;
  }
}

/// What a number argument is read from: the item of a 0-d array, else the object itself.
inline pybind11::object scalar_of(pybind11::handle src) {
  if (!is_rank0_array(src)) return pybind11::reinterpret_borrow<pybind11::object>(src);
  auto item = pybind11::reinterpret_steal<pybind11::object>(PyObject_GetItem(src.ptr(), pybind11::tuple().ptr()));
  if (!item) PyErr_Clear();
  return item;
}

/// Whether `o`, no Python int, float or complex and no text, may be read as a `want`: an
/// object of numpy's by its dtype kind (an array of rank 1 or more is no number), any other
/// by the conversions of Python that the caller then makes, which run Python code and so
/// only with `convert`.
inline bool other_reads_as(pybind11::handle o, NumberKind want, bool convert) {
  const char kind = numpy_kind(o);
  if (!kind) return convert;
  if (PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject*>(numpy_types()->ndarray))) return false;
  return kind_reads_as(kind, want);
}

/// Whether a conversion of Python's that gave `first` (a number's value or real part)
/// succeeded; a failure, which gives -1 with an error set, is cleared.
inline bool python_converted(double first) {
  if (first != -1.0 || !PyErr_Occurred()) return true;
  PyErr_Clear();
  return false;
}

/// An integer of type T from a Python int, if it holds one.
template <class T>
bool integer_from_long(PyObject* o, T& value) {
  if constexpr (std::is_unsigned_v<T>) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();  // negative, or past 2^64
      return false;
    }
    if (v > std::numeric_limits<T>::max()) return false;
    value = static_cast<T>(v);
  } else {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    value = static_cast<T>(v);
  }
  return true;
}

/// An index or a count: only from an object with __index__. A Python int, and a numpy
/// integer, whose __index__ runs no Python code, read in both passes of overload
/// resolution; any other __index__ runs only in the pass with conversions, as Python code
/// that the first pass ran (and that changed a container) would run again in the second.
template <class T>
struct index_caster {
  bool load(pybind11::handle src, bool convert) {
    if (!src) return false;
    if (PyLong_Check(src.ptr())) return integer_from_long(src.ptr(), value);
    if (PyFloat_Check(src.ptr()) || is_text(src)) return false;
    const pybind11::object item = scalar_of(src);
    if (!item) return false;
    PyObject* o = item.ptr();
    if (PyLong_Check(o)) return integer_from_long(o, value);
    if (PyFloat_Check(o) || is_text(item) || !PyIndex_Check(o) || !other_reads_as(item, NumberKind::index, convert))
      return false;
    auto integer = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(o));
    if (!integer) {
      PyErr_Clear();
      return false;
    }
    return integer_from_long(integer.ptr(), value);
  }

  static pybind11::handle cast(T src, pybind11::return_value_policy, pybind11::handle) {
    if constexpr (std::is_unsigned_v<T>)
      return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(src));
    else
      return PyLong_FromLongLong(static_cast<long long>(src));
  }

  PYBIND11_TYPE_CASTER(T, pybind11::detail::const_name("int"));
};

/// A real number: a Python float as it is, and with conversion an int or anything float()
/// takes that is neither complex nor text.
template <class T>
struct real_caster {
  bool load(pybind11::handle src, bool convert) {
    if (!src) return false;
    if (PyFloat_Check(src.ptr())) return assign(PyFloat_AsDouble(src.ptr()));
    if (!convert) return false;
    const pybind11::object item = scalar_of(src);
    if (!item) return false;
    PyObject* o = item.ptr();
    if (PyFloat_Check(o)) return assign(PyFloat_AsDouble(o));
    if (PyLong_Check(o)) return assign(PyLong_AsDouble(o));
    if (PyComplex_Check(o) || is_text(item) || !other_reads_as(item, NumberKind::real, convert)) return false;
    return assign(PyFloat_AsDouble(o));
  }

  static pybind11::handle cast(T src, pybind11::return_value_policy, pybind11::handle) {
    return PyFloat_FromDouble(static_cast<double>(src));
  }

  PYBIND11_TYPE_CASTER(T, pybind11::detail::const_name("float"));

 private:
  bool assign(double d) {  // fails where there is no __float__, or an int past double's range
    if (!python_converted(d)) return false;
    value = static_cast<T>(d);
    return true;
  }
};

/// A complex number: a Python complex as it is, and with conversion anything complex()
/// takes that is not text.
template <class T>
struct complex_caster {
  bool load(pybind11::handle src, bool convert) {
    if (!src) return false;
    if (PyComplex_Check(src.ptr())) return assign(PyComplex_AsCComplex(src.ptr()));
    if (!convert) return false;
    const pybind11::object item = scalar_of(src);
    if (!item) return false;
    PyObject* o = item.ptr();
    if (!PyComplex_Check(o) && !PyFloat_Check(o) && !PyLong_Check(o) &&
        (is_text(item) || !other_reads_as(item, NumberKind::complex, convert)))
      return false;
    return assign(PyComplex_AsCComplex(o));
  }

  static pybind11::handle cast(const std::complex<T>& src, pybind11::return_value_policy, pybind11::handle) {
    return PyComplex_FromDoubles(static_cast<double>(src.real()), static_cast<double>(src.imag()));
  }

  PYBIND11_TYPE_CASTER(std::complex<T>, pybind11::detail::const_name("complex"));

 private:
  bool assign(Py_complex c) {
    if (!python_converted(c.real)) return false;
    value = std::complex<T>(static_cast<T>(c.real), static_cast<T>(c.imag));
    return true;
  }
};

/// Why numbers_array refused its input, for messages that name it.
struct RefusedNumbers {
  std::string dtype;      // the array's dtype ("<U1"), or the type of what no array holds
  char kind = 0;          // its dtype kind, 0 where numpy made no array of it
  std::string item_type;  // for an array of objects: the first item that is no number
  size_t index = 0;       // and its position in the flattened array

  /// "an array of <U1", "str items", "an item of type NoneType at index 1", "set"; a
  /// `listed` input is one that numpy turned into the array.
  std::string text(bool listed) const {
    if (!item_type.empty()) return "an item of type " + item_type + " at index " + std::to_string(index);
    if (!kind) return dtype;
    if (!listed) return "an array of " + dtype;
    return kind == 'U' ? "str items" : kind == 'S' ? "bytes items" : "items of dtype " + dtype;
  }
};

/// `src` as an ndarray whose items are numbers of `want` (real or complex): an ndarray as
/// it is, any other input as numpy reads it (a str as a 0-d array of text). An array of
/// objects is read item by item by the casters above into float64 (complex128); an array
/// of another kind whose items are no such numbers is refused: a null object, and
/// `refused` (if given) says why. Python code that converting an item runs sees only a
/// copy of the items.
inline pybind11::object numbers_array(pybind11::handle src, NumberKind want, RefusedNumbers* refused = nullptr) {
  namespace py = pybind11;
  RefusedNumbers unused;
  RefusedNumbers& why = refused ? *refused : unused;
  py::array a = is_ndarray(src) ? py::reinterpret_borrow<py::array>(src) : py::array::ensure(src);
  if (!a) {
    PyErr_Clear();
    why.dtype = Py_TYPE(src.ptr())->tp_name;
    return {};
  }
  const char kind = a.dtype().kind();
  if (kind_reads_as(kind, want)) return std::move(a);
  why.kind = kind;
  why.dtype = py::str(a.dtype()).cast<std::string>();
  if (kind != 'O') return {};
  const auto load_items = [&](auto scalar_tag) -> py::object {
    using Scalar = decltype(scalar_tag);
    py::array_t<Scalar> out(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
    const auto items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(a.attr("ravel")().ptr()));
    if (!items) throw py::error_already_set();
    Scalar* to = out.mutable_data();
    for (size_t i = 0; i < items.size(); ++i) {
      py::detail::make_caster<Scalar> number;
      if (!number.load(items[i], true)) {
        why.item_type = Py_TYPE(items[i].ptr())->tp_name;
        why.index = i;
        return {};
      }
      to[i] = py::detail::cast_op<Scalar>(number);
    }
    return std::move(out);
  };
  return want == NumberKind::complex ? load_items(std::complex<double>()) : load_items(double());
}

/// Eigen's dense matrices and vectors, loaded from numbers_array: pybind11's own load
/// copies any array in with numpy's unsafe casts.
template <class Type>
struct numeric_eigen_caster {
  using Scalar = typename Type::Scalar;
  using props = pybind11::detail::EigenProps<Type>;
  static constexpr NumberKind want =
      pybind11::detail::is_complex<Scalar>::value ? NumberKind::complex : NumberKind::real;

  bool load(pybind11::handle src, bool convert) {
    namespace py = pybind11;
    if (!convert)
      return py::isinstance<py::array_t<Scalar>>(src) && load_numbers(py::reinterpret_borrow<py::array>(src));
    const py::object numbers = numbers_array(src, want);
    return numbers && load_numbers(py::reinterpret_borrow<py::array>(numbers));
  }

 private:
  bool load_numbers(pybind11::array buf) {
    namespace py = pybind11;
    const auto dims = buf.ndim();
    if (dims < 1 || dims > 2) return false;
    const auto fits = props::conformable(buf);
    if (!fits) return false;
    value = Type(fits.rows, fits.cols);
    auto ref = py::reinterpret_steal<py::array>(py::detail::eigen_ref_array<props>(value));
    if (dims == 1)
      ref = ref.squeeze();
    else if (ref.ndim() == 1)
      buf = buf.squeeze();
    if (py::detail::npy_api::get().PyArray_CopyInto_(ref.ptr(), buf.ptr()) < 0) {
      PyErr_Clear();
      return false;
    }
    return true;
  }

  template <class CType>
  static pybind11::handle cast_impl(CType* src, pybind11::return_value_policy policy, pybind11::handle parent) {
    using pybind11::return_value_policy;
    namespace d = pybind11::detail;
    switch (policy) {
      case return_value_policy::take_ownership:
      case return_value_policy::automatic: return d::eigen_encapsulate<props>(src);
      case return_value_policy::move: return d::eigen_encapsulate<props>(new CType(std::move(*src)));
      case return_value_policy::copy: return d::eigen_array_cast<props>(*src);
      case return_value_policy::reference:
      case return_value_policy::automatic_reference: return d::eigen_ref_array<props>(*src);
      case return_value_policy::reference_internal: return d::eigen_ref_array<props>(*src, parent);
      default: throw pybind11::cast_error("unhandled return_value_policy: should not happen!");
    }
  }

  static pybind11::return_value_policy copied_unless_given(pybind11::return_value_policy policy) {
    using pybind11::return_value_policy;
    return policy == return_value_policy::automatic || policy == return_value_policy::automatic_reference
               ? return_value_policy::copy
               : policy;
  }

 public:
  static pybind11::handle cast(Type&& src, pybind11::return_value_policy, pybind11::handle parent) {
    return cast_impl(&src, pybind11::return_value_policy::move, parent);
  }
  static pybind11::handle cast(const Type&& src, pybind11::return_value_policy, pybind11::handle parent) {
    return cast_impl(&src, pybind11::return_value_policy::move, parent);
  }
  static pybind11::handle cast(Type& src, pybind11::return_value_policy policy, pybind11::handle parent) {
    return cast_impl(&src, copied_unless_given(policy), parent);
  }
  static pybind11::handle cast(const Type& src, pybind11::return_value_policy policy, pybind11::handle parent) {
    return cast_impl(&src, copied_unless_given(policy), parent);
  }
  static pybind11::handle cast(Type* src, pybind11::return_value_policy policy, pybind11::handle parent) {
    return cast_impl(src, policy, parent);
  }
  static pybind11::handle cast(const Type* src, pybind11::return_value_policy policy, pybind11::handle parent) {
    return cast_impl(src, policy, parent);
  }

  static constexpr auto name = props::descriptor;

  operator Type*() { return &value; }
  operator Type&() { return value; }
  operator Type&&() && { return std::move(value); }
  template <class T>
  using cast_op_type = pybind11::detail::movable_cast_op_type<T>;

 private:
  Type value;
};

/// An array_t of floats or complex numbers, loaded from numbers_array with conversion.
template <class T, int Flags>
struct numeric_array_caster {
  using type = pybind11::array_t<T, Flags>;
  static constexpr NumberKind want =
      pybind11::detail::is_complex<T>::value ? NumberKind::complex : NumberKind::real;

  bool load(pybind11::handle src, bool convert) {
    if (!convert) {
      if (!type::check_(src)) return false;
      value = type::ensure(src);
      return static_cast<bool>(value);
    }
    const pybind11::object numbers = numbers_array(src, want);
    if (!numbers) return false;
    value = type::ensure(numbers);
    return static_cast<bool>(value);
  }

  static pybind11::handle cast(const pybind11::handle& src, pybind11::return_value_policy, pybind11::handle) {
    return src.inc_ref();
  }
  PYBIND11_TYPE_CASTER(type, pybind11::detail::handle_type_name<type>::name);
};

}  // namespace tarvex3_bindings

namespace pybind11::detail {
// clang-format off
template <> struct type_caster<signed char> : tarvex3_bindings::index_caster<signed char> {};
template <> struct type_caster<unsigned char> : tarvex3_bindings::index_caster<unsigned char> {};
template <> struct type_caster<short> : tarvex3_bindings::index_caster<short> {};
template <> struct type_caster<unsigned short> : tarvex3_bindings::index_caster<unsigned short> {};
template <> struct type_caster<int> : tarvex3_bindings::index_caster<int> {};
template <> struct type_caster<unsigned int> : tarvex3_bindings::index_caster<unsigned int> {};
template <> struct type_caster<long> : tarvex3_bindings::index_caster<long> {};
template <> struct type_caster<unsigned long> : tarvex3_bindings::index_caster<unsigned long> {};
template <> struct type_caster<long long> : tarvex3_bindings::index_caster<long long> {};
template <> struct type_caster<unsigned long long> : tarvex3_bindings::index_caster<unsigned long long> {};
template <> struct type_caster<float> : tarvex3_bindings::real_caster<float> {};
template <> struct type_caster<double> : tarvex3_bindings::real_caster<double> {};
template <> struct type_caster<std::complex<float>> : tarvex3_bindings::complex_caster<float> {};
template <> struct type_caster<std::complex<double>> : tarvex3_bindings::complex_caster<double> {};
template <> struct type_caster<Eigen::MatrixXd> : tarvex3_bindings::numeric_eigen_caster<Eigen::MatrixXd> {};
template <> struct type_caster<Eigen::MatrixXcd> : tarvex3_bindings::numeric_eigen_caster<Eigen::MatrixXcd> {};
template <> struct type_caster<Eigen::VectorXd> : tarvex3_bindings::numeric_eigen_caster<Eigen::VectorXd> {};
template <> struct type_caster<Eigen::VectorXcd> : tarvex3_bindings::numeric_eigen_caster<Eigen::VectorXcd> {};
// clang-format on
template <int Flags>
struct pyobject_caster<array_t<float, Flags>> : tarvex3_bindings::numeric_array_caster<float, Flags> {};
template <int Flags>
struct pyobject_caster<array_t<double, Flags>> : tarvex3_bindings::numeric_array_caster<double, Flags> {};
template <int Flags>
struct pyobject_caster<array_t<std::complex<float>, Flags>>
    : tarvex3_bindings::numeric_array_caster<std::complex<float>, Flags> {};
template <int Flags>
struct pyobject_caster<array_t<std::complex<double>, Flags>>
    : tarvex3_bindings::numeric_array_caster<std::complex<double>, Flags> {};
}  // namespace pybind11::detail
