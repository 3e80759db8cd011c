#pragma once
// Measures between probability distributions and finite-difference helpers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Tarvex3 {
namespace QuantumInformation {

namespace detail {
[[noreturn]] void hellinger_negative(bool first);
[[noreturn]] void hellinger_sum(bool first);
[[noreturn]] void hellinger_not_finite(bool first, double value);

/// Which entries of p and of q are the first of their key on their side, and for each
/// first p entry the first q entry of the same key: an open-addressing table of entry
/// positions, without an allocation per entry.
template <typename K>
struct DistributionMatch {
  static constexpr size_t kNone = ~size_t(0);
  std::vector<char> first_p, first_q;
  std::vector<size_t> partner;  // per p entry: its q entry, or kNone

  DistributionMatch(const std::vector<std::pair<K, double>>& p, const std::vector<std::pair<K, double>>& q)
      : first_p(p.size(), 0), first_q(q.size(), 0), partner(p.size(), kNone) {
    size_t capacity = 8;
    while (capacity < 2 * (p.size() + q.size())) capacity *= 2;
    const int shift = 64 - __builtin_ctzll(capacity);
    std::vector<size_t> slots(capacity, 0);  // 1 + position among p's entries then q's; 0 for empty
    const auto key_at = [&](size_t pos) -> const K& { return pos < p.size() ? p[pos].first : q[pos - p.size()].first; };
    // The slot holding an entry with `key`, or the empty slot where it goes.
    const auto find = [&](const K& key) {
      size_t i = static_cast<size_t>((static_cast<uint64_t>(std::hash<K>{}(key)) * 0x9E3779B97F4A7C15ull) >> shift);
      while (slots[i] != 0 && !(key_at(slots[i] - 1) == key)) i = (i + 1) & (capacity - 1);
      return i;
    };
    for (size_t i = 0; i < p.size(); ++i) {
      size_t& slot = slots[find(p[i].first)];
      if (slot == 0) slot = 1 + i, first_p[i] = 1;
    }
    for (size_t j = 0; j < q.size(); ++j) {
      size_t& slot = slots[find(q[j].first)];
      if (slot == 0) {
        slot = 1 + p.size() + j;
        first_q[j] = 1;
      } else if (slot <= p.size() && partner[slot - 1] == kNone) {
        partner[slot - 1] = j;
        first_q[j] = 1;
      }
    }
  }
};

template <typename K>
double checked_sum(const std::vector<std::pair<K, double>>& dist, const std::vector<char>& first, bool at_p) {
  double sum = 0;
  for (size_t i = 0; i < dist.size(); ++i) {
    if (!first[i]) continue;
    // NaN passes both comparisons below and would come out as the distance; an
    // infinity is a bad number before it is a bad sum.
    if (!std::isfinite(dist[i].second)) hellinger_not_finite(at_p, dist[i].second);
    if (dist[i].second < 0) hellinger_negative(at_p);
    sum += dist[i].second;
  }
  if (std::abs(sum - 1) > 1e-6) hellinger_sum(at_p);
  return sum;
}
}  // namespace detail

/// The outcomes of a distribution with their probabilities, in the order they are walked.
/// A key that comes again is ignored, as a map built from the pairs would keep the first.
template <typename K>
using DistributionEntries = std::vector<std::pair<K, double>>;

/// hellinger_distance of two distributions given as entries: p's entries are added up
/// in their order, then q's outcomes that p lacks in theirs.
template <typename K>
double hellinger_distance_of(const DistributionEntries<K>& p, const DistributionEntries<K>& q) {
  const detail::DistributionMatch<K> match(p, q);
  const double sum_p = detail::checked_sum(p, match.first_p, true);
  const double sum_q = detail::checked_sum(q, match.first_q, false);
  std::vector<char> matched(q.size(), 0);
  double acc = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!match.first_p[i]) continue;
    const double v = p[i].second / sum_p;
    if (const size_t j = match.partner[i]; j != match.kNone) {
      const double d = std::sqrt(v) - std::sqrt(q[j].second / sum_q);
      acc += d * d;
      matched[j] = 1;
    } else {
      acc += v;
    }
  }
  for (size_t j = 0; j < q.size(); ++j)
    if (match.first_q[j] && !matched[j]) acc += q[j].second / sum_q;
  return std::sqrt(acc) / 1.4142135623730951;
}

/// sqrt(sum_k (sqrt(p_k) - sqrt(q_k))^2) / sqrt(2), an outcome missing from one side
/// counting as 0. Each side must be non-negative and sum to 1 within 1e-6; both are
/// divided by their sums first. The maps are walked in their iteration order.
template <typename K>
double hellinger_distance(std::unordered_map<K, double> p, std::unordered_map<K, double> q) {
  // String keys are looked at in place, not copied.
  using Key = std::conditional_t<std::is_same_v<K, std::string>, std::string_view, K>;
  const auto entries = [](const std::unordered_map<K, double>& m) {
    DistributionEntries<Key> out;
    out.reserve(m.size());
    for (const auto& [key, value] : m) out.emplace_back(Key(key), value);
    return out;
  };
  return hellinger_distance_of(entries(p), entries(q));
}

namespace detail {
inline double fidelity_of_distance(double h) {
  const double t = 1 - h * h;
  return t * t;
}
}  // namespace detail

/// (1 - H^2)^2 with H the Hellinger distance.
template <typename K>
double hellinger_fidelity(std::unordered_map<K, double> p, std::unordered_map<K, double> q) {
  return detail::fidelity_of_distance(hellinger_distance<K>(std::move(p), std::move(q)));
}

/// hellinger_fidelity of two distributions given as entries.
template <typename K>
double hellinger_fidelity_of(const DistributionEntries<K>& p, const DistributionEntries<K>& q) {
  return detail::fidelity_of_distance(hellinger_distance_of(p, q));
}

/// sum_i p_i ln(p_i / q_i) over the positions where p_i > 0; infinite where such a q_i
/// is 0. Each side's values, all of them, must sum to 1 within 1e-6 and none be negative
/// (std::runtime_error). q needs at least as many values as p; its further values are
/// outcomes that p gives 0. A non-finite value, or a q shorter than p, is refused with
/// std::invalid_argument.
double KL_divergence(const std::vector<double>& p, const std::vector<double>& q);

/// Left Riemann sum of p(x) ln(p(x)/q(x)) over [x_start, x_end) with step dx (points
/// reached by repeated addition), each point weighing the step to the next, the last one
/// the step that ends at x_end; 0 without calls when x_end <= x_start. A point where p
/// is 0 adds nothing; one where p > 0 and q <= 0 makes the result infinite. Nothing checks
/// that the densities integrate to 1, so the result may be negative. A
/// non-finite density value, or an interval or step that cannot be walked, is refused
/// with std::invalid_argument; a negative p value with std::runtime_error.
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
