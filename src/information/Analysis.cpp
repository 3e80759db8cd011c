#include "information/Analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "information/Reshape.h"

namespace Tarvex3 {
namespace QuantumInformation {

namespace detail {
void hellinger_negative(bool first) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> Analysis hellinger_distance\n"
     << "\t<Requestment>Probability vals should be no negative.\n"
     << "\t<Problem> Here be negative numbers in the " << (first ? "first" : "second")
     << " input probability distribution.\n";
  throw std::runtime_error(ss.str());
}

void hellinger_sum(bool first) {
  std::ostringstream ss;
  ss << (first ? "Error:\n" : "\nError:\n") << "\t<Code Pos> Analysis hellinger_distance\n"
     << "\t<Request> Probability values'sum should be 1\n"
     << "\t<Problem> Here, the probability values'sum of " << (first ? 'p' : 'q')
     << " is not 1 using +- 1e-6 as tolerance \n";
  throw std::runtime_error(ss.str());
}
void hellinger_not_finite(bool first, double value) {
  std::ostringstream ss;
  ss << "\nError: " << "\t<Code Pos> Analysis hellinger_distance\n"
     << "\t<Requestment>Probability vals should be finite numbers.\n"
     << "\t<Problem> Here, a probability value of " << (first ? 'p' : 'q') << " is " << value << ".\n";
  throw std::invalid_argument(ss.str());
}
}  // namespace detail

namespace {
constexpr const char* kKLHead = "Error:\n\t<Code Pos> Analysis KL_divergence\n";

[[noreturn]] void kl_negative(size_t i, char which) {
  std::ostringstream ss;
  ss << kKLHead << "\t<Request> Probability values should not be negative\n"
     << "\t<Problem> Here, the " << i << "th probability value of " << which << " is negative\n";
  throw std::runtime_error(ss.str());
}

[[noreturn]] void kl_sum(char which) {
  std::ostringstream ss;
  ss << kKLHead << "\t<Request> Probability values'sum should be 1\n"
     << "\t<Problem> Here, the probability values'sum of " << which << " is not 1 using +- 1e-6 as tolerance \n";
  throw std::runtime_error(ss.str());
}

[[noreturn]] void kl_refuse(const std::string& request, const std::string& problem) {
  std::ostringstream ss;
  ss << kKLHead << "\t<Request> " << request << "\n\t<Problem> " << problem << "\n";
  throw std::invalid_argument(ss.str());
}

constexpr const char* kFiniteRequest = "Probability values should be finite numbers";

// A NaN density value fails every comparison of the sum and drops out of it unseen; an
// infinite one makes the result infinite. Either is a broken density, not a value.
// ln(p / q) of two positive values. The quotient overflows once q is below p / DBL_MAX and
// loses its digits (or all of them) for a small p over a large q; the difference of the
// logarithms is finite for every positive pair. A normal quotient is used as it stands.
double log_ratio(double p, double q) {
  const double ratio = p / q;
  return std::isnormal(ratio) ? std::log(ratio) : std::log(p) - std::log(q);
}

void require_finite_density(double value, char which, double x) {
  if (std::isfinite(value)) return;
  std::ostringstream problem;
  problem << "Here, the probability density function " << which << " gives " << value << " at x = " << x;
  kl_refuse(kFiniteRequest, problem.str());
}

[[noreturn]] void gradient_refuse(const std::string& problem) {
  throw std::invalid_argument(
      "Warrning: {Position:QuantumInformation > Analysis > Gradient > operator()}, {Problem: The input parameters are "
      "incorrect. > " +
      problem + "}");
}

// One-sided ends need two values at first order and three at second order.
void require_values(size_t n, int edge_order) {
  const size_t need = edge_order == 1 ? 2 : 3;
  if (n < need)
    gradient_refuse("at least " + std::to_string(need) + " function values are needed for edge_order " +
                    std::to_string(edge_order) + ", got " + std::to_string(n));
}

void require_shapes(const std::vector<double>& g, const std::vector<double>& f, size_t spacings, bool explicit_d) {
  if (g.size() != f.size()) gradient_refuse("g and fun_vals must have the same size");
  if (explicit_d && spacings + 1 != f.size()) gradient_refuse("there must be one spacing fewer than fun_vals");
}
}  // namespace

double KL_divergence(const std::vector<double>& p, const std::vector<double>& q) {
  if (q.size() < p.size())
    kl_refuse("q should hold a probability value for every position of p",
              "Here, p has " + std::to_string(p.size()) + " values and q only " + std::to_string(q.size()));
  // Each side is checked whole: a sum over the common support alone refused every p whose
  // support lies inside q's. q's values past p's end are outcomes that p gives 0.
  double acc = 0, sum_p = 0, sum_q = 0;
  bool infinite = false;
  for (size_t i = 0; i < q.size(); ++i) {
    const double pi = i < p.size() ? p[i] : 0.0;
    // A NaN fails every comparison below and would drop out of the sums unseen.
    for (const auto& [value, which] : {std::pair{pi, 'p'}, std::pair{q[i], 'q'}})
      if (!std::isfinite(value)) {
        std::ostringstream problem;
        problem << "Here, the " << i << "th probability value of " << which << " is " << value;
        kl_refuse(kFiniteRequest, problem.str());
      }
    if (pi < 0) kl_negative(i, 'p');
    if (q[i] < 0) kl_negative(i, 'q');
    sum_p += pi;
    sum_q += q[i];
    if (pi > 0) {
      if (q[i] > 0)
        acc = std::fma(pi, log_ratio(pi, q[i]), acc);
      else
        infinite = true;  // an outcome of p that q rules out
    }
  }
  if (std::abs(sum_p - 1) > 1e-6) kl_sum('p');
  if (std::abs(sum_q - 1) > 1e-6) kl_sum('q');
  return infinite ? std::numeric_limits<double>::infinity() : acc;
}

double KL_divergence(std::function<double(double)> p, std::function<double(double)> q, double x_start,
                     double x_end, double dx) {
  double acc = 0;
  bool infinite = false;
  if (!(x_end > x_start)) return 0;
  if (!std::isfinite(x_start) || !std::isfinite(x_end))
    kl_refuse("x_start and x_end should be finite", "Here, the interval is not finite");
  if (!(dx > 0) || !std::isfinite(dx))
    kl_refuse("dx should be positive and finite", "Here, dx is " + std::to_string(dx));
  // The points are reached by repeated addition: a step lost to rounding anywhere in
  // the interval would repeat one point forever. The spacing of doubles is widest at
  // the largest magnitude, so checking there covers the whole interval.
  const double widest = std::max(std::abs(x_start), std::abs(x_end));
  if (widest + dx == widest || -widest + dx == -widest)
    kl_refuse("dx should be large enough to advance x", "Here, x + dx == x inside the interval");
  double x = x_start;
  do {
    const double pv = p(x);
    require_finite_density(pv, 'p', x);
    if (pv < 0) {
      std::ostringstream ss;
      ss << kKLHead << "\t<Request> Probability values should not be negative\n"
         << "\t<Problem> Here, generate a negative probability value by probability density function p \n";
      throw std::runtime_error(ss.str());
    }
    const double qv = q(x);
    require_finite_density(qv, 'q', x);
    // Every point is still read where the result is already infinite: a later negative or
    // non-finite value is refused all the same.
    // Where the spacing of doubles is near dx the addition rounds to whole spacings: each
    // point weighs the step the sum takes from it, not the dx asked for. The last point's
    // step ends at x_end, so the weights add up to the interval.
    const double next = x + dx;
    const double weight = std::min(next, x_end) - x;
    if (pv > 0) {
      if (qv > 0)
        acc = std::fma(weight, log_ratio(pv, qv) * pv, acc);
      else
        infinite = true;
    }
    x = next;
  } while (x_end > x);
  return infinite ? std::numeric_limits<double>::infinity() : acc;
}

void Gradient::process_interval(std::vector<double>& g, const std::vector<double>& f, double h) const {
  require_shapes(g, f, 0, false);
  const double two_h = h + h;
  for (size_t i = 1; i + 1 < f.size(); ++i) g[i] = (f[i + 1] - f[i - 1]) / two_h;
}

void Gradient::process_left_edge(std::vector<double>& g, const std::vector<double>& f, double h,
                                 int edge_order) const {
  require_shapes(g, f, 0, false);
  require_values(f.size(), edge_order);
  if (edge_order == 1)
    g[0] = (f[1] - f[0]) / h;
  else
    g[0] = std::fma(f[2], -0.5, std::fma(f[0], -1.5, 2 * f[1])) / h;
}

void Gradient::process_right_edge(std::vector<double>& g, const std::vector<double>& f, double h,
                                  int edge_order) const {
  require_shapes(g, f, 0, false);
  require_values(f.size(), edge_order);
  const size_t n = f.size();
  if (edge_order == 1)
    g[n - 1] = (f[n - 1] - f[n - 2]) / h;
  else
    g[n - 1] = std::fma(f[n - 1], 1.5, std::fma(f[n - 3], 0.5, -2 * f[n - 2])) / h;
}

void Gradient::process_interval(std::vector<double>& g, const std::vector<double>& f,
                                const std::vector<double>& d) const {
  require_shapes(g, f, d.size(), true);
  const size_t n = f.size();
  if (n < 3) return;
  std::vector<double> a(n), b(n), c(n);
  for (size_t i = 1; i + 1 < n; ++i) {
    const double h1 = d[i - 1], h2 = d[i];
    a[i] = -h2 / (h1 * (h1 + h2));
    b[i] = (h2 - h1) / (h1 * h2);
    c[i] = h1 / (h2 * (h1 + h2));
  }
  for (size_t i = 1; i + 1 < n; ++i) g[i] = std::fma(c[i], f[i + 1], std::fma(a[i], f[i - 1], b[i] * f[i]));
}

void Gradient::process_left_edge(std::vector<double>& g, const std::vector<double>& f, const std::vector<double>& d,
                                 int edge_order) const {
  require_shapes(g, f, d.size(), true);
  require_values(f.size(), edge_order);
  if (edge_order == 1) {
    g[0] = (f[1] - f[0]) / d[0];
    return;
  }
  const double h1 = d[0], h2 = d[1];
  g[0] = std::fma(-f[2], h1 / (h2 * (h1 + h2)),
                  std::fma(-f[0], (2 * h1 + h2) / (h1 * (h1 + h2)), (h1 + h2) / (h1 * h2) * f[1]));
}

void Gradient::process_right_edge(std::vector<double>& g, const std::vector<double>& f, const std::vector<double>& d,
                                  int edge_order) const {
  require_shapes(g, f, d.size(), true);
  require_values(f.size(), edge_order);
  const size_t n = f.size();
  if (edge_order == 1) {
    g[n - 1] = (f[n - 1] - f[n - 2]) / d[n - 2];
    return;
  }
  const double h1 = d[n - 3], h2 = d[n - 2];
  g[n - 1] = std::fma((2 * h2 + h1) / (h2 * (h2 + h1)), f[n - 1],
                      std::fma(h2 / (h1 * (h2 + h1)), f[n - 3], -((h2 + h1) / (h2 * h1) * f[n - 2])));
}

std::vector<double> Gradient::operator()(const std::vector<double>& f, double h, int edge_order) const {
  require_values(f.size(), edge_order);
  std::vector<double> g(f.size(), 0.0);
  process_interval(g, f, h);
  process_left_edge(g, f, h, edge_order);
  process_right_edge(g, f, h, edge_order);
  return g;
}

std::vector<double> Gradient::operator()(const std::vector<double>& f, const std::vector<double>& xs,
                                         int edge_order) const {
  if (f.size() != xs.size())
    throw std::runtime_error(
        "Warrning: {Position:QuantumInformation > Analysis > Gradient > operator()}, {Problem: The input parameters are "
        "incorrect. > The sizes of fun_vals and xs are different.");
  if (f.empty()) throw std::length_error("vector");
  require_values(f.size(), edge_order);
  const size_t n = f.size();
  std::vector<double> g(n, 0.0), d(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) d[k] = xs[k + 1] - xs[k];
  process_interval(g, f, d);
  process_left_edge(g, f, d, edge_order);
  process_right_edge(g, f, d, edge_order);
  return g;
}

std::vector<double> Gradient::operator()(const std::vector<double>& f, const std::vector<size_t>& dims,
                                         const std::vector<double>& xs, size_t axis, int edge_order) const {
  const Reshape reshape({f.size()}, dims);
  if (axis >= dims.size())
    gradient_refuse("axis " + std::to_string(axis) + " is out of range for " + std::to_string(dims.size()) +
                    " dimensions");
  if (xs.size() != dims[axis])
    gradient_refuse("xs must hold one coordinate per position along the axis (" + std::to_string(dims[axis]) + ")");
  std::vector<double> line;
  line.reserve(xs.size());
  std::vector<size_t> idx(dims.size(), 0);
  for (size_t k = 0; k < dims[axis]; ++k) {
    idx[axis] = k;
    line.push_back(f[reshape.get_src_idxs(idx, false)[0]]);
  }
  return (*this)(line, xs, edge_order);
}

double Divergence::operator()(double (*f)(std::vector<double>), std::vector<double> x, double h) const {
  if (!f) throw std::invalid_argument("Divergence: the function must not be null");
  double sum = 0;
  const double two_h = h + h;
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> upper(x), lower(x);
    upper[i] = h + x[i];
    lower[i] = x[i] - h;
    const double fu = f(upper);
    const double fl = f(lower);
    sum += (fu - fl) / two_h;
  }
  return sum;
}

double Divergence::operator()(double (*f)(std::vector<double>), std::vector<double> x,
                              const std::vector<DifferentialT>& dts, double h) const {
  if (dts.size() != x.size())
    throw std::runtime_error(
        "Warrning: {Position:QuantumInformation > Analysis > KLDivergence > operator()}, {Problem: The input parameters "
        "are incorrect. > The sizes of fun_dts and xs are different.");
  if (!f) throw std::invalid_argument("Divergence: the function must not be null");
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> shifted(x);
    switch (dts[i]) {
      case FORWARD: {
        shifted[i] = h + x[i];
        const double fu = f(shifted);
        const double f0 = f(x);
        sum += (fu - f0) / h;
        break;
      }
      case BACKWARD: {
        shifted[i] = x[i] - h;
        const double f0 = f(x);
        const double fl = f(shifted);
        sum += (f0 - fl) / h;
        break;
      }
      default: {
        std::vector<double> lower(x);
        shifted[i] = h + x[i];
        lower[i] = x[i] - h;
        const double fu = f(shifted);
        const double fl = f(lower);
        sum += (fu - fl) / (h + h);
      }
    }
  }
  return sum;
}

}  // namespace QuantumInformation
}  // namespace Tarvex3
