#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <functional>

#include "array_lists.h"
#include "information/Analysis.h"
#include "keptrix.h"

namespace keptrix_py {
namespace QI = Tarvex3::QuantumInformation;

void bind_distances(py::module_& m) {
  using StrDist = std::unordered_map<std::string, double>;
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
  m.def("hellinger_distance", &QI::hellinger_distance<long long>, py::arg("p"), py::arg("q"),
        distance_doc("long long").c_str());
  m.def("hellinger_distance", &QI::hellinger_distance<std::string>, py::arg("p"), py::arg("q"),
        distance_doc("string").c_str());

  m.def("hellinger_fidelity", &QI::hellinger_fidelity<long long>, py::arg("p"), py::arg("q"),
        doc({"@brief Calculates the Hellinger fidelity between two probability distributions represented as unordered "
             "maps.",
             "@param dist_p The first probability distribution, an unordered map from outcome to probability.",
             "@param dist_q The second probability distribution, an unordered map from outcome to probability.",
             "@return double The Hellinger fidelity between the two distributions."},
            8)
            .c_str());
  m.def("hellinger_fidelity", [](StrDist p, StrDist q) { return QI::hellinger_fidelity<std::string>(p, q); },
        py::arg("p"), py::arg("q"));

  m.def(
      "KL_divergence", [](const FloatList& p, const FloatList& q) { return QI::KL_divergence(p.items, q.items); },
      py::arg("p"), py::arg("q"),
        doc({"@brief Calculates the Kullback-Leibler (KL) divergence between two discrete probability distributions.",
             "@detail $D_{KL}(p \\| q) = \\sum_x p(x) \\log\\frac{p(x)}{q(x)}$",
             "@note The KL divergence is not commutative: KL(p||q) differs from KL(q||p) in general.",
             "@param p The first discrete probability distribution, a list of probabilities.",
             "@param q The second discrete probability distribution, a list of probabilities."},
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
           "@param dx The step size for the numerical integration (default is 1e-4).",
           "@note The KL divergence is not commutative: KL(p||q) differs from KL(q||p) in general."},
          8)
          .c_str());
}
}  // namespace keptrix_py
