#pragma once
// Reading Python containers item by item without lent references that outlive their
// lender. A sequence's __getitem__ may make each item anew, so that only the reader holds
// it; PyDict_Next lends keys and values only while the dict holds them, and converting a
// key or a value may run Python code (__index__, __float__, __complex__) that drops or
// replaces entries of that dict, or of another argument's. Whatever is read is therefore
// held for as long as what was made from it may point into it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace tarvex3_bindings {

/// Calls `f(key, value)` for each entry of the dict `d` in its order, both pybind11::object;
/// stops and returns false at the first call that returns false.
template <class F>
bool each_dict_entry(pybind11::handle d, F&& f) {
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &key, &value))
    if (!f(pybind11::reinterpret_borrow<pybind11::object>(key), pybind11::reinterpret_borrow<pybind11::object>(value)))
      return false;
  return true;
}

/// pybind11's dict caster reads a value lent by the dict after converting its key: it
/// reads them from a copy of the dict, which holds every key and value.
template <class Map>
struct held_map_caster : pybind11::detail::map_caster<Map, typename Map::key_type, typename Map::mapped_type> {
  bool load(pybind11::handle src, bool convert) {
    if (!pybind11::isinstance<pybind11::dict>(src)) return false;
    auto copy = pybind11::reinterpret_steal<pybind11::dict>(PyDict_Copy(src.ptr()));
    if (!copy) throw pybind11::error_already_set();
    return pybind11::detail::map_caster<Map, typename Map::key_type, typename Map::mapped_type>::load(copy, convert);
  }
};

/// pybind11's tuple caster holds each element's item only while loading it, and an
/// element of a bound class is then read through a pointer into that item: it loads from
/// a tuple of the sequence's items, held with the caster.
template <class... Ts>
struct held_tuple_caster : pybind11::detail::tuple_caster<std::tuple, Ts...> {
  bool load(pybind11::handle src, bool convert) {
    if (!pybind11::isinstance<pybind11::sequence>(src)) return false;
    const auto seq = pybind11::reinterpret_borrow<pybind11::sequence>(src);
    if (seq.size() != sizeof...(Ts)) return false;
    m_items = pybind11::tuple(sizeof...(Ts));
    for (size_t i = 0; i < sizeof...(Ts); ++i) m_items[i] = seq[i];
    return pybind11::detail::tuple_caster<std::tuple, Ts...>::load(m_items, convert);
  }

 private:
  pybind11::tuple m_items;
};

}  // namespace tarvex3_bindings
