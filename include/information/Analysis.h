#pragma once
// Measures between probability distributions and finite-difference helpers.
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarvex3 {
namespace QuantumInformation {

namespace detail {
[[noreturn]] void hellinger_negative(bool first);
[[noreturn]] void hellinger_sum(bool first);

template <typename K>
double checked_sum(const std::unordered_map<K, double>& dist, bool first) {
  double sum = 0;
  for (const auto& [key, value] : dist) {
    if (value < 0) hellinger_negative(first);
    sum += value;
  }
  if (std::abs(sum - 1) > 1e-6) hellinger_sum(first);
  return sum;
}
}  // namespace detail

/// sqrt(sum_k (sqrt(p_k) - sqrt(q_k))^2) / sqrt(2), an outcome missing from one side
/// counting as 0. Each side must be non-negative and sum to 1 within 1e-6; both are
/// divided by their sums first.
template <typename K>
double hellinger_distance(std::unordered_map<K, double> p, std::unordered_map<K, double> q) {
  const double sum_p = detail::checked_sum(p, true);
  const double sum_q = detail::checked_sum(q, false);
  for (auto& entry : p) entry.second /= sum_p;
  for (auto& entry : q) entry.second /= sum_q;
  double acc = 0;
  for (const auto& [key, v] : p) {
    const auto it = q.find(key);
    if (it != q.end()) {
      const double d = std::sqrt(v) - std::sqrt(it->second);
      acc += d * d;
      q.erase(it);
    } else {
      acc += v;
    }
  }
  for (const auto& entry : q) acc += entry.second;
  return std::sqrt(acc) / 1.4142135623730951;
}

/// (1 - H^2)^2 with H the Hellinger distance.
template <typename K>
double hellinger_fidelity(std::unordered_map<K, double> p, std::unordered_map<K, double> q) {
  const double h = hellinger_distance<K>(std::move(p), std::move(q));
  const double t = 1 - h * h;
  return t * t;
}

/// sum_i p_i ln(p_i / q_i) over the positions where both are positive; each side's
/// values taken there must sum to 1 within 1e-6. q needs at least as many values as p.
double KL_divergence(const std::vector<double>& p, const std::vector<double>& q);

/// Left Riemann sum of p(x) ln(p(x)/q(x)) over [x_start, x_end) with step dx (points
/// reached by repeated addition); 0 without calls when x_end <= x_start.
double KL_divergence(std::function<double(double)> p, std::function<double(double)> q, double x_start,
                     double x_end, double dx = 1e-4);

/// Finite-difference derivative of sampled values: second-order central differences
/// inside, first-order (edge_order 1) or second-order (any other value) one-sided ends.
class Gradient {
 public:
  std::vector<double> operator()(const std::vector<double>& f, double h, int edge_order) const;
  std::vector<double> operator()(const std::vector<double>& f, const std::vector<double>& xs, int edge_order) const;
  /// Along `axis` of values laid out row-major over `dims`, on the line through the
  /// origin of the other axes; xs holds one coordinate per position of that axis.
  std::vector<double> operator()(const std::vector<double>& f, const std::vector<size_t>& dims,
                                 const std::vector<double>& xs, size_t axis, int edge_order) const;

  void process_interval(std::vector<double>& g, const std::vector<double>& f, double h) const;
  void process_left_edge(std::vector<double>& g, const std::vector<double>& f, double h, int edge_order) const;
  void process_right_edge(std::vector<double>& g, const std::vector<double>& f, double h, int edge_order) const;
  void process_interval(std::vector<double>& g, const std::vector<double>& f, const std::vector<double>& d) const;
  void process_left_edge(std::vector<double>& g, const std::vector<double>& f, const std::vector<double>& d,
                         int edge_order) const;
  void process_right_edge(std::vector<double>& g, const std::vector<double>& f, const std::vector<double>& d,
                          int edge_order) const;
};

/// Sum of the partial derivatives of f at x by finite differences.
class Divergence {
 public:
  enum DifferentialT : int { FORWARD = 0, CENTRAL = 1, BACKWARD = 2 };
  double operator()(double (*f)(std::vector<double>), std::vector<double> x, double h) const;
  double operator()(double (*f)(std::vector<double>), std::vector<double> x, const std::vector<DifferentialT>& dts,
                    double h) const;
};

}  // namespace QuantumInformation
}  // namespace Tarvex3
