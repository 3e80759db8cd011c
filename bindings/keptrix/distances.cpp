#include <pybind11/functional.h>

#include <functional>
#include <string_view>
#include <type_traits>

#include "array_lists.h"
#include "held_items.h"
#include "information/Analysis.h"
#include "keptrix.h"

namespace keptrix_py {
namespace QI = Tarvex3::QuantumInformation;

/// A dict[int, float] or dict[str, float] argument as the distribution's entries in the
/// dict's order, read in one pass over a copy of the dict: str keys are viewed in the str
/// objects' own UTF-8, so no entry allocates.
template <class Key>
struct Distribution {
  QI::DistributionEntries<Key> entries;
};
using IntDistribution = Distribution<long long>;
using StrDistribution = Distribution<std::string_view>;

}  // namespace keptrix_py

namespace pybind11::detail {
template <class Key>
struct type_caster<keptrix_py::Distribution<Key>> {
  static constexpr bool text = std::is_same_v<Key, std::string_view>;
  PYBIND11_TYPE_CASTER(keptrix_py::Distribution<Key>,
                       const_name("dict[") + const_name<text>("str", "int") + const_name(", float]"));

  // The same entries the dict casters take: keys of the one kind (an int key through
  // __index__ only with conversion), values that are floats or, with conversion, convert.
  // The key is read first, as they read it: a dict of the other key kind is refused before
  // any value's conversion runs code that may change it for the overload that takes it.
  bool load(handle src, bool convert) {
    if (!PyDict_Check(src.ptr())) return false;
    m_held = tarvex3_bindings::HeldEntries(src);
    auto& entries = value.entries;
    entries.clear();
    entries.reserve(m_held.size());
    return m_held.each([&](handle key, handle item) {
      Key k;
      if constexpr (text) {
        if (!PyUnicode_Check(key.ptr())) return false;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
        if (!utf8) {  // a str that has no UTF-8 form (lone surrogates)
          PyErr_Clear();
          return false;
        }
        k = std::string_view(utf8, static_cast<size_t>(size));
      } else {
        make_caster<long long> number;
        if (!number.load(key, convert)) return false;
        k = cast_op<long long>(number);
      }
      if (PyFloat_Check(item.ptr())) {
        entries.emplace_back(k, PyFloat_AS_DOUBLE(item.ptr()));
      } else {
        make_caster<double> number;
        if (!number.load(item, convert)) return false;
        entries.emplace_back(k, cast_op<double>(number));
      }
      return true;
    });
  }

 private:
  // The copy read, held for the whole call: it holds the str objects whose UTF-8 the
  // entries view, which loading a later argument may drop from the caller's dict.
  tarvex3_bindings::HeldEntries m_held;
};
}  // namespace pybind11::detail

namespace keptrix_py {

void bind_distances(py::module_& m) {
  const auto distance_doc = [](const char* key) {
    return "\n@brief Template function to calculate the Hellinger distance between two probability distributions.\n"
           "@param dist_p An unordered_map representing the first probability distribution, with keys of type " +
           std::string(key) +
           " and values of type double.\n"
           "@param dist_q An unordered_map representing the second probability distribution, with keys of type " +
           key +
           " and values of type double.\n"
           "@return double The Hellinger distance between the two distributions.\n        ";
  };
  m.def(
      "hellinger_distance",
      [](const IntDistribution& p, const IntDistribution& q) { return QI::hellinger_distance_of(p.entries, q.entries); },
      py::arg("p"), py::arg("q"), distance_doc("long long").c_str());
  m.def(
      "hellinger_distance",
      [](const StrDistribution& p, const StrDistribution& q) { return QI::hellinger_distance_of(p.entries, q.entries); },
      py::arg("p"), py::arg("q"), distance_doc("string").c_str());

  m.def(
      "hellinger_fidelity",
      [](const IntDistribution& p, const IntDistribution& q) { return QI::hellinger_fidelity_of(p.entries, q.entries); },
      py::arg("p"), py::arg("q"),
        doc({"@brief Calculates the Hellinger fidelity between two probability distributions represented as unordered "
             "maps.",
             "@param dist_p The first probability distribution, an unordered map from outcome to probability.",
             "@param dist_q The second probability distribution, an unordered map from outcome to probability.",
             "@return double The Hellinger fidelity between the two distributions."},
            8)
            .c_str());
  m.def(
      "hellinger_fidelity",
      [](const StrDistribution& p, const StrDistribution& q) { return QI::hellinger_fidelity_of(p.entries, q.entries); },
      py::arg("p"), py::arg("q"));

  m.def(
      "KL_divergence", [](const FloatList& p, const FloatList& q) { return QI::KL_divergence(p.items, q.items); },
      py::arg("p"), py::arg("q"),
        doc({"@brief Calculates the Kullback-Leibler (KL) divergence between two discrete probability distributions.",
             "@detail $D_{KL}(p \\| q) = \\sum_x p(x) \\log\\frac{p(x)}{q(x)}$",
             "@note The KL divergence is not commutative: KL(p||q) differs from KL(q||p) in general.",
             "@note The sum runs over the outcomes where p(x) > 0; it is inf where such a q(x) is 0 and finite for "
             "every positive q(x). Each list "
             "must sum to 1 within 1e-6, with no negative value.",
             "@param p The first discrete probability distribution, a list of probabilities.",
             "@param q The second discrete probability distribution, a list of probabilities, at least as long as p; "
             "its values past p's end are outcomes that p gives 0."},
            8)
            .c_str());
  m.def(
      "KL_divergence",
      [](std::function<double(double)> p_pdf, std::function<double(double)> q_pdf, double x_start, double x_end,
         double dx) {
        try {
          return QI::KL_divergence(std::move(p_pdf), std::move(q_pdf), x_start, x_end, dx);
        } catch (const std::bad_function_call&) {
          // A density given as None: the standard exception's own text, whatever the
          // standard library calls it.
          throw std::runtime_error("std::exception");
        }
      },
      py::arg("p_pdf"), py::arg("q_pdf"), py::arg("x_start"), py::arg("x_end"), py::arg("dx") = 1e-4,
      doc({"@brief Calculates the KL divergence for continuous probability distributions using function pointers.",
           "@detail $D_{KL}(p \\| q) = \\int p(x) \\log\\frac{p(x)}{q(x)} dx$",
           "@param p_pdf The probability density function of the first distribution.",
           "@param q_pdf The probability density function of the second distribution.",
           "@param x_start The start of the integration interval.",
           "@param x_end The end of the integration interval.",
           "@param dx The step size for the numerical integration (default is 1e-4); the points are reached by "
           "x += dx and each weighs the step x takes from it, a whole number of spacings of doubles where these "
           "are near dx, the last point the step that ends at x_end (so constant densities give the integral "
           "exactly, whatever dx).",
           "@note The KL divergence is not commutative: KL(p||q) differs from KL(q||p) in general.",
           "@note A point where p_pdf(x) is 0 adds nothing; one where p_pdf(x) > 0 and q_pdf(x) <= 0 makes the "
           "result inf."},
          8)
          .c_str());
}
}  // namespace keptrix_py
