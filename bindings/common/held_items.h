#pragma once
// Reading Python containers without trusting them while they are read. A sequence's
// __getitem__ may make each item anew, so that only the reader holds it, and its __len__
// may lie or raise; PyDict_Next lends keys and values only while the dict holds them; and
// converting a key or a value may run Python code (__index__, __float__, __complex__) that
// empties the container, grows it without end, or changes another argument's. So every
// container argument is first copied into Python objects that the reader alone holds (a
// dict into a dict, anything else into a tuple, both made by one pass of Python's own
// protocols), and the items are converted from that copy.
//
// This header is the one place that brings in pybind11's container casters, and it
// replaces them for the vectors, maps and unordered maps of the standard allocators (all
// that the modules take); the numbers inside them are read by the casters of numbers.h.
// The build hands it to every translation unit of the modules ahead of their own
// includes, so that each reads one container or number type with one caster. A pair or
// tuple type gets its caster by name (held_tuple_caster, registered in the module's header
// beside the types it holds); reading a list or map of pairs whose pair type has none does
// not compile.
#include "numbers.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvex3_bindings {

/// The items of the sequence or iterable `src` in a tuple, which holds each of them: a
/// tuple as it is, anything else by one pass of its iterator (its __len__, if any, only
/// sizes the first allocation). An exception raised on the way (by __iter__, __next__,
/// __getitem__ or __len__) is raised from here.
inline pybind11::tuple held_items(pybind11::handle src) {
  auto items = pybind11::reinterpret_steal<pybind11::tuple>(PySequence_Tuple(src.ptr()));
  if (!items) throw pybind11::error_already_set();
  return items;
}

/// A copy of a dict's entries, which holds every key and value for as long as it lives.
class HeldEntries {
 public:
  HeldEntries() = default;
  explicit HeldEntries(pybind11::handle dict)
      : m_copy(pybind11::reinterpret_steal<pybind11::object>(PyDict_Copy(dict.ptr()))) {
    if (!m_copy) throw pybind11::error_already_set();
  }

  pybind11::handle dict() const { return m_copy; }
  size_t size() const { return static_cast<size_t>(PyDict_GET_SIZE(m_copy.ptr())); }

  /// Calls `f(key, value)` (both pybind11::handle) for each entry in the dict's order;
  /// stops and returns false at the first call that returns false.
  template <class F>
  bool each(F&& f) const {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(m_copy.ptr(), &pos, &key, &value))
      if (!f(pybind11::handle(key), pybind11::handle(value))) return false;
    return true;
  }

 private:
  pybind11::object m_copy;
};

/// Base of the pair and tuple casters that read a copy: what a list or a map of them
/// checks for.
struct reads_held_items {};

/// Whether `T` is read from held items: a pair or tuple only by a held_tuple_caster.
template <class T>
struct held_when_read : std::true_type {};
template <class... Ts>
struct held_when_read<std::pair<Ts...>>
    : std::is_base_of<reads_held_items, pybind11::detail::make_caster<std::pair<Ts...>>> {};
template <class... Ts>
struct held_when_read<std::tuple<Ts...>>
    : std::is_base_of<reads_held_items, pybind11::detail::make_caster<std::tuple<Ts...>>> {};

/// A pair or tuple read from a tuple of the sequence's items, held with the caster: an
/// element of a bound class is read through a pointer into its item when the call runs.
template <template <class...> class Tuple, class... Ts>
struct held_tuple_caster : pybind11::detail::tuple_caster<Tuple, Ts...>, reads_held_items {
  bool load(pybind11::handle src, bool convert) {
    if (!pybind11::isinstance<pybind11::sequence>(src) || is_rank0_array(src)) return false;
    m_items = held_items(src);
    if (m_items.size() != sizeof...(Ts)) return false;
    return pybind11::detail::tuple_caster<Tuple, Ts...>::load(m_items, convert);
  }

 private:
  pybind11::tuple m_items;
};

/// A list read from a tuple of the sequence's items, or a list of numbers from an array.
template <class Vector>
struct held_list_caster : pybind11::detail::list_caster<Vector, typename Vector::value_type> {
  using value_type = typename Vector::value_type;
  static constexpr bool numbers =
      (std::is_arithmetic_v<value_type> && !std::is_same_v<value_type, bool>) ||
      pybind11::detail::is_complex<value_type>::value;

  bool load(pybind11::handle src, bool convert) {
    static_assert(held_when_read<value_type>::value,
                  "a list of pairs or tuples needs a held_tuple_caster for that pair or tuple type");
    if constexpr (numbers) {
      const InPlace read = load_numbers_in_place(src);
      if (read != InPlace::not_here) return read == InPlace::read;
    }
    if (!pybind11::isinstance<pybind11::sequence>(src) || is_text(src) || is_rank0_array(src)) return false;
    return pybind11::detail::list_caster<Vector, value_type>::load(held_items(src), convert);
  }

 private:
  enum class InPlace { read, refused, not_here };

  // A numeric ndarray runs no Python code while it is read, so it is read from its buffer:
  // a tuple of its items would hold a Python number per amplitude, several times the
  // array's own size for a large state. Its dtype kind decides, as numbers.h says: an array
  // of objects goes item by item, any other kind that holds no value_type is refused.
  // Only an exact ndarray is read so (a subclass may give its items otherwise), and an
  // array of rank other than 1 is no list of numbers.
  InPlace load_numbers_in_place(pybind11::handle src) {
    namespace py = pybind11;
    if (!is_ndarray(src)) return InPlace::not_here;
    const auto arr = py::reinterpret_borrow<py::array>(src);
    if (arr.ndim() != 1) return InPlace::refused;
    if (Py_TYPE(src.ptr()) != reinterpret_cast<PyTypeObject*>(numpy_types()->ndarray)) return InPlace::not_here;
    const char kind = arr.dtype().kind();
    if (kind == 'O') return InPlace::not_here;
    if (!kind_reads_as(kind, number_kind())) return InPlace::refused;
    if constexpr (std::is_integral_v<value_type>)
      if (!py::array_t<value_type>::check_(src))
        return kind == 'u' ? copy_items<unsigned long long>(arr) : copy_items<long long>(arr);
    return copy_items<value_type>(arr);
  }

  static constexpr NumberKind number_kind() {
    if constexpr (std::is_integral_v<value_type>) return NumberKind::index;
    if constexpr (std::is_floating_point_v<value_type>) return NumberKind::real;
    return NumberKind::complex;
  }

  // The items as numpy's safe casts give them in From (an integer kind read in its widest
  // type of the same sign), each checked to fit value_type when that is an integer.
  template <class From>
  InPlace copy_items(const pybind11::array& arr) {
    const auto given = pybind11::array_t<From, pybind11::array::forcecast>::ensure(arr);
    if (!given) {
      PyErr_Clear();
      return InPlace::refused;
    }
    const auto items = given.template unchecked<1>();
    this->value.clear();
    this->value.reserve(static_cast<size_t>(items.shape(0)));
    for (pybind11::ssize_t i = 0; i < items.shape(0); ++i) {
      if constexpr (std::is_integral_v<value_type> && !std::is_same_v<From, value_type>) {
        const From item = items(i);
        if (!std::in_range<value_type>(item)) return InPlace::refused;
        this->value.push_back(static_cast<value_type>(item));
      } else {
        this->value.push_back(static_cast<value_type>(items(i)));
      }
    }
    return InPlace::read;
  }
};

/// A map read from a copy of the dict.
template <class Map>
struct held_map_caster : pybind11::detail::map_caster<Map, typename Map::key_type, typename Map::mapped_type> {
  bool load(pybind11::handle src, bool convert) {
    static_assert(held_when_read<typename Map::key_type>::value && held_when_read<typename Map::mapped_type>::value,
                  "a map of pairs or tuples needs a held_tuple_caster for that pair or tuple type");
    if (!pybind11::isinstance<pybind11::dict>(src)) return false;
    const HeldEntries entries(src);
    return pybind11::detail::map_caster<Map, typename Map::key_type, typename Map::mapped_type>::load(
        entries.dict(), convert);
  }
};

}  // namespace tarvex3_bindings

// More specialised than pybind11's own casters of these containers, which they replace.
namespace pybind11::detail {
template <class T>
struct type_caster<std::vector<T, std::allocator<T>>> : tarvex3_bindings::held_list_caster<std::vector<T>> {};
template <class K, class V>
struct type_caster<std::map<K, V, std::less<K>, std::allocator<std::pair<const K, V>>>>
    : tarvex3_bindings::held_map_caster<std::map<K, V>> {};
template <class K, class V>
struct type_caster<std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, std::allocator<std::pair<const K, V>>>>
    : tarvex3_bindings::held_map_caster<std::unordered_map<K, V>> {};
}  // namespace pybind11::detail
