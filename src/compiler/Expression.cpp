// Typed evaluation of expression trees. Signed arithmetic wraps like two's complement
// (it is done in unsigned arithmetic), and every conversion or division that has no
// defined result is refused with an error instead.
#include "compiler/Expression.h"

#include <cmath>
#include <sstream>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "Core/Utilities/Arithmetic.h"
#include "compiler/Token.h"

namespace CompilerParser {

namespace {

const char* const kNotValid = "Statement | The expression is not valid or not be supported. Exit. \n";
const char* const kNotValidNoLineFeed = "Statement | The expression is not valid or not be supported. Exit. ";
const char* const kDivisionByZero = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";
const char* const kDivisionByZeroNoLineFeed = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";
const char* const kRemainderByZero = "Statement | For a%b, b shouldn't be zero. Here, b is zero. Exit.";
const char* const kQuotientOverflow =
    "Statement | The result of a/b or a%b does not fit a signed 64-bit integer. Exit.";

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

[[noreturn]] void fail_conversion(double value, const char* type) {
  std::ostringstream out;
  out.precision(17);
  out << "Statement | The value " << value << " cannot be converted to " << type << ". Exit.";
  throw std::runtime_error(out.str());
}

double apply_function(int32_t op, double x) {
  switch (op) {
    case UnaryExpression::Sin: return std::sin(x);
    case UnaryExpression::Cos: return std::cos(x);
    case UnaryExpression::Tan: return std::tan(x);
    case UnaryExpression::Exp: return std::exp(x);
    case UnaryExpression::Ln: return std::log(x);
    default: return std::sqrt(x);
  }
}

Expression& operand_of(const std::shared_ptr<Expression>& e) {
  if (!e) fail(kNotValid);
  return *e;
}

template <class T>
T get(Expression& e) {
  if constexpr (std::is_same_v<T, double>) return e.getFP();
  else if constexpr (std::is_same_v<T, bool>) return e.getBool();
  else if constexpr (std::is_same_v<T, int64_t>) return e.getSInt();
  else if constexpr (std::is_same_v<T, IndexValue>) return evaluate_index(e);
  else return e.getUInt();
}

// Whether a node evaluated through the getter of T reads both operands through that
// same getter: such nodes form chains that are folded in a loop.
template <class T>
bool chains(int32_t op) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, IndexValue>)
    return (op >= 0 && op <= 4) || (op >= 8 && op <= 13);
  else if constexpr (std::is_same_v<T, bool>) return op == 12 || op == 13 || op == 17 || op == 18;
  else return op >= 0 && op <= 16;
}

template <class T>
bool is_zero(T v) {
  if constexpr (std::is_same_v<T, IndexValue>) return v.is_integer ? v.integer == 0 : v.real == 0.0;
  else return v == T(0);
}

template <class Rhs>
double combine_fp(int32_t op, double l, Rhs&& rhs) {
  switch (op) {
    case 0: return std::pow(l, rhs());
    case 1: return l + rhs();
    case 2: return l - rhs();
    case 3: return l * rhs();
    case 4: return l / rhs();
    case 8: return l < rhs() ? 1.0 : 0.0;
    case 9: return l <= rhs() ? 1.0 : 0.0;
    case 10: return l > rhs() ? 1.0 : 0.0;
    case 11: return l >= rhs() ? 1.0 : 0.0;
    case 12: return l == rhs() ? 1.0 : 0.0;
    default: return l != rhs() ? 1.0 : 0.0;
  }
}

template <class Rhs>
bool combine_bool(int32_t op, bool l, Rhs&& rhs) {
  switch (op) {
    case 12: return l == rhs();
    case 13: return l != rhs();
    case 17: return l && rhs();
    default: return l || rhs();
  }
}

// Integer operators of getSInt (I = int64_t) and getUInt (I = uint64_t): sums,
// differences, products and left shifts are done in unsigned arithmetic, so signed
// values wrap instead of overflowing.
template <class I, class Rhs>
I combine_int(int32_t op, I l, Rhs&& rhs) {
  constexpr bool is_signed = std::is_same_v<I, int64_t>;
  const I r = rhs();
  const uint64_t ul = static_cast<uint64_t>(l), ur = static_cast<uint64_t>(r);
  const bool quotient_overflows = is_signed && l == static_cast<I>(std::numeric_limits<int64_t>::min()) &&
                                  r == static_cast<I>(-1);
  switch (op) {
    case 0: {
      const double p = std::pow(static_cast<double>(l), static_cast<double>(r));
      if constexpr (is_signed) return double_to_int64(p);
      else return double_to_uint64(p);
    }
    case 1: return static_cast<I>(ul + ur);
    case 2: return static_cast<I>(ul - ur);
    case 3: return static_cast<I>(ul * ur);
    case 4:
      if (quotient_overflows) fail(kQuotientOverflow);
      return l / r;
    case 5:
      if (r == 0) fail(kRemainderByZero);
      if (quotient_overflows) fail(kQuotientOverflow);
      return l % r;
    case 6: return static_cast<I>(ul << (ur & 63));
    case 7: return l >> (ur & 63);  // arithmetic for signed, logical for unsigned
    case 8: return l < r;
    case 9: return l <= r;
    case 10: return l > r;
    case 11: return l >= r;
    case 12: return l == r;
    case 13: return l != r;
    case 14: return l & r;
    case 15: return l ^ r;
    default: return l | r;
  }
}

// Below 2^52 a rounded double still holds the units digit of the value it stands for.
constexpr double kUnitsExact = 4503599627370496.0;  // 2^52

bool compares(int32_t op, int c) {  // c: -1, 0 or 1 for l < r, l == r, l > r
  switch (op) {
    case 8: return c < 0;
    case 9: return c <= 0;
    case 10: return c > 0;
    case 11: return c >= 0;
    case 12: return c == 0;
    default: return c != 0;
  }
}

// base^exponent when it is a 64-bit integer.
std::optional<int64_t> integer_power(int64_t base, int64_t exponent) {
  if (exponent < 0) {
    if (base == 1) return 1;
    if (base == -1) return exponent % 2 ? -1 : 1;
    return std::nullopt;
  }
  int64_t result = 1;
  for (uint64_t e = static_cast<uint64_t>(exponent); e; e >>= 1) {
    if ((e & 1) && __builtin_mul_overflow(result, base, &result)) return std::nullopt;
    if (e > 1 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
  return result;
}

// One step of an index expression: on two integers exactly while the result is one,
// otherwise on doubles, noting whether the step rounded where the units digit lives.
IndexValue combine_index(int32_t op, const IndexValue& l, const IndexValue& r) {
  if (l.is_integer && r.is_integer) {
    const int64_t a = l.integer, b = r.integer;
    int64_t out = 0;
    switch (op) {
      case 1: if (!__builtin_add_overflow(a, b, &out)) return IndexValue::of(out); break;
      case 2: if (!__builtin_sub_overflow(a, b, &out)) return IndexValue::of(out); break;
      case 3: if (!__builtin_mul_overflow(a, b, &out)) return IndexValue::of(out); break;
      case 4:  // b is not 0: the chain tested it
        if (!(a == std::numeric_limits<int64_t>::min() && b == -1) && a % b == 0) return IndexValue::of(a / b);
        break;
      case 0:
        if (auto p = integer_power(a, b)) return IndexValue::of(*p);
        break;
      default: return IndexValue::of(int64_t{compares(op, (a > b) - (a < b))});
    }
  }
  bool exact = l.exact && r.exact;
  const double a = l.as_double(exact), b = r.as_double(exact);
  double v = 0.0;
  bool step_exact = false;
  switch (op) {
    case 1: case 2: {
      const double bb = op == 1 ? b : -b;
      v = a + bb;
      const double rb = v - a;  // the rounding error of the sum (Knuth's two-sum), 0 when exact
      step_exact = std::isfinite(v) && (a - (v - rb)) + (bb - rb) == 0.0;
      break;
    }
    case 3: v = a * b; step_exact = std::isfinite(v) && std::fma(a, b, -v) == 0.0; break;
    case 4: v = a / b; step_exact = std::isfinite(v) && std::fma(v, b, -a) == 0.0; break;
    case 0: v = std::pow(a, b); break;
    default:  // as getFP compares: with a NaN only != holds
      v = (std::isnan(a) || std::isnan(b)) ? (op == 13 ? 1.0 : 0.0) : (compares(op, (a > b) - (a < b)) ? 1.0 : 0.0);
      step_exact = true;
  }
  return IndexValue::of(v, exact && (step_exact || std::fabs(v) < kUnitsExact));
}

template <class T, class Rhs>
T combine(int32_t op, T l, Rhs&& rhs) {
  if constexpr (std::is_same_v<T, double>) return combine_fp(op, l, rhs);
  else if constexpr (std::is_same_v<T, bool>) return combine_bool(op, l, rhs);
  else if constexpr (std::is_same_v<T, IndexValue>) return combine_index(op, l, rhs());
  else return combine_int<T>(op, l, rhs);
}

// Evaluates a node of a chaining operator. The left spine of chaining nodes is walked
// iteratively; the operands are evaluated in the order the recursive definition gives:
// a division's right operand before anything below it on the left, every other right
// operand after its left operand.
template <class T>
T eval_chain(BinaryExpression* top) {
  std::vector<BinaryExpression*> spine;
  Expression* cur = top;
  while (true) {
    auto* node = dynamic_cast<BinaryExpression*>(cur);
    if (!node || !chains<T>(node->op)) break;
    spine.push_back(node);
    cur = &operand_of(node->left);
  }
  std::vector<T> divisors(spine.size());
  for (size_t i = 0; i < spine.size(); ++i) {
    if (spine[i]->op != BinaryExpression::Div) continue;
    const T r = get<T>(operand_of(spine[i]->right));
    if (is_zero(r)) fail(std::is_same_v<T, int64_t> ? kDivisionByZeroNoLineFeed : kDivisionByZero);
    divisors[i] = r;
  }
  T value = get<T>(*cur);
  for (size_t i = spine.size(); i-- > 0;) {
    BinaryExpression* node = spine[i];
    value = combine<T>(node->op, value, [&]() -> T {
      return node->op == BinaryExpression::Div ? divisors[i] : get<T>(operand_of(node->right));
    });
  }
  return value;
}

// Children are handed to a work list before a node dies, so freeing a long chain
// takes a loop instead of one destructor frame per node.
void dismantle(std::vector<std::shared_ptr<Expression>>& work) {
  while (!work.empty()) {
    std::shared_ptr<Expression> node = std::move(work.back());
    work.pop_back();
    if (!node || node.use_count() != 1) continue;
    if (auto* b = dynamic_cast<BinaryExpression*>(node.get())) {
      work.push_back(std::move(b->left));
      work.push_back(std::move(b->right));
    } else if (auto* u = dynamic_cast<UnaryExpression*>(node.get())) {
      work.push_back(std::move(u->operand));
    }
  }
}

// The name is shown as messages show it: a name of megabytes would be written whole.
[[noreturn]] void identifier_error(const std::string& name, const std::string& getter) {
  std::cout << "current identifier:" << text_excerpt(name) << "\n";
  std::cout << "Error: <Pos>:Statement >IdentifierExpression > " << getter << "\n";
  if (getter == "getFP") throw "Error: <Pos>:IdentifierExpression getFP";
  if (getter == "getBool") throw "Error: <Pos>:IdentifierExpression getBool";
  if (getter == "getSInt") throw "Error: <Pos>:IdentifierExpression getSInt";
  throw "Error: <Pos>:IdentifierExpression getUInt";
}

[[noreturn]] void list_error(const std::string& getter) {
  std::cout << "Error: <Pos>:Statement >IdentifierList > " << getter << "\n";
  if (getter == "getFP") throw "Error: <Pos>:IdentifierList getFP";
  if (getter == "getBool") throw "Error: <Pos>:IdentifierList getBool";
  if (getter == "getSInt") throw "Error: <Pos>:IdentifierList getSInt";
  throw "Error: <Pos>:IdentifierList getUInt";
}

}  // namespace

// ------------------------------------------------------------ index values

IndexValue IndexValue::of(double value, bool exact) {
  if (exact && std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0 &&
      value < 9223372036854775808.0)
    return of(static_cast<int64_t>(value));
  return IndexValue{false, 0, value, exact};
}

double IndexValue::as_double(bool& exact_out) const {
  if (!is_integer) return real;
  const double d = static_cast<double>(integer);
  // 2^63 is where INT64_MAX rounds to; it is no int64, so it is compared as a double.
  if (d >= 9223372036854775808.0 || static_cast<int64_t>(d) != integer) exact_out = false;
  return d;
}

IndexValue evaluate_index(Expression& e) {
  if (auto* b = dynamic_cast<BinaryExpression*>(&e); b && chains<IndexValue>(b->op))
    return eval_chain<IndexValue>(b);
  if (auto* c = dynamic_cast<Constant*>(&e); c && !c->isFP && !c->isBool) return IndexValue::of(c->getSInt());
  if (auto* u = dynamic_cast<UnaryExpression*>(&e)) {
    if (u->op == UnaryExpression::Negate) {
      const IndexValue x = evaluate_index(operand_of(u->operand));
      if (x.is_integer && x.integer != std::numeric_limits<int64_t>::min()) return IndexValue::of(-x.integer);
      bool exact = x.exact;
      return IndexValue::of(0.0 - x.as_double(exact), exact);
    }
    if (u->op == UnaryExpression::BitNot) {
      const IndexValue x = evaluate_index(operand_of(u->operand));
      // Of anything but a 64-bit integer getFP takes ~ of a truncated or wrapped value.
      if (x.is_integer) return IndexValue::of(~x.integer);
      return IndexValue::of(u->getFP(), false);
    }
  }
  // Literals, pi, the functions and ! are getFP's, exact where their units digit is: below
  // 2^52, and for a literal that its double holds (one that it rounds has lost the digit).
  const double v = e.getFP();
  const auto* literal = dynamic_cast<Constant*>(&e);
  return IndexValue::of(v, std::fabs(v) < kUnitsExact || (literal && literal->exact));
}

// ------------------------------------------------------------ conversions

int64_t double_to_int64(double value) {
  const double t = std::trunc(value);
  if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0)
    fail_conversion(value, "a signed 64-bit integer");
  return static_cast<int64_t>(t);
}

uint64_t double_to_uint64(double value) {
  const double t = std::trunc(value);
  if (!std::isfinite(t) || t >= 18446744073709551616.0 || t <= -18446744073709551616.0)
    fail_conversion(value, "an unsigned 64-bit integer");
  if (t >= 0) return static_cast<uint64_t>(t);
  return 0 - static_cast<uint64_t>(-t);
}

// ------------------------------------------------------------ Constant

double Constant::getFP() { return isFP ? std::get<1>(value) : static_cast<double>(std::get<0>(value)); }

bool Constant::getBool() {
  if (isBool) return std::get<2>(value);
  if (isFP) return std::get<1>(value) != 0.0;
  return std::get<0>(value) != 0;
}

int64_t Constant::getSInt() { return isFP ? double_to_int64(std::get<1>(value)) : std::get<0>(value); }

size_t Constant::getUInt() {
  return isFP ? double_to_uint64(std::get<1>(value)) : static_cast<uint64_t>(std::get<0>(value));
}

double Constant::getValue() {
  if (isFP) return getFP();
  if (isSigned) return static_cast<double>(getSInt());
  return static_cast<double>(getUInt());
}

// ------------------------------------------------------------ UnaryExpression

UnaryExpression::~UnaryExpression() {
  if (!operand) return;
  std::vector<std::shared_ptr<Expression>> work;
  work.push_back(std::move(operand));
  dismantle(work);
}

double UnaryExpression::getFP() {
  switch (op) {
    case BitNot: return static_cast<double>(~operand_of(operand).getSInt());
    case LogicalNot: return operand_of(operand).getBool() ? 0.0 : 1.0;
    case Negate: return 0.0 - operand_of(operand).getFP();
    case Sin: case Cos: case Tan: case Exp: case Ln: case Sqrt:
      return apply_function(op, operand_of(operand).getFP());
    default: fail(kNotValid);
  }
}

bool UnaryExpression::getBool() {
  switch (op) {
    case LogicalNot: return !operand_of(operand).getBool();
    case BitNot: case Negate: case Sin: case Cos: case Tan: case Exp: case Ln: case Sqrt:
      return getFP() != 0.0;
    default: fail(kNotValid);
  }
}

int64_t UnaryExpression::getSInt() {
  switch (op) {
    case BitNot: return ~operand_of(operand).getSInt();
    case LogicalNot: return operand_of(operand).getBool() ? 0 : 1;
    case Negate: return static_cast<int64_t>(0 - static_cast<uint64_t>(operand_of(operand).getSInt()));
    case Sin: case Cos: case Tan: case Exp: case Ln: case Sqrt:
      return double_to_int64(apply_function(op, static_cast<double>(operand_of(operand).getSInt())));
    default: fail(kNotValid);
  }
}

size_t UnaryExpression::getUInt() {
  switch (op) {
    case BitNot: return ~operand_of(operand).getUInt();
    case LogicalNot: return operand_of(operand).getBool() ? 0 : 1;
    case Negate: return 0 - operand_of(operand).getUInt();
    case Sin: case Cos: case Tan: case Exp: case Ln: case Sqrt:
      return double_to_uint64(apply_function(op, static_cast<double>(operand_of(operand).getUInt())));
    default: fail(kNotValid);
  }
}

// ------------------------------------------------------------ BinaryExpression

BinaryExpression::~BinaryExpression() {
  if (!left && !right) return;
  std::vector<std::shared_ptr<Expression>> work;
  work.push_back(std::move(left));
  work.push_back(std::move(right));
  dismantle(work);
}

double BinaryExpression::getFP() {
  if (chains<double>(op)) return eval_chain<double>(this);
  auto sint = [](const std::shared_ptr<Expression>& e) { return operand_of(e).getSInt(); };
  switch (op) {
    case Rem: {
      const int64_t l = sint(left);
      return static_cast<double>(combine_int<int64_t>(Rem, l, [&] { return sint(right); }));
    }
    case Shl: case Shr: case BitAnd: case BitXor: case BitOr: {
      const int64_t l = sint(left);
      return static_cast<double>(combine_int<int64_t>(op, l, [&] { return sint(right); }));
    }
    case LogicalAnd:
      if (sint(left) == 0) return 0.0;
      return sint(right) != 0 ? 1.0 : 0.0;
    case LogicalOr:
      if (sint(left) != 0) return 1.0;
      return sint(right) != 0 ? 1.0 : 0.0;
    default: fail(kNotValidNoLineFeed);
  }
}

bool BinaryExpression::getBool() {
  if (chains<bool>(op)) return eval_chain<bool>(this);
  fail(kNotValid);
}

int64_t BinaryExpression::getSInt() {
  if (chains<int64_t>(op)) return eval_chain<int64_t>(this);
  if (op == LogicalAnd || op == LogicalOr) {
    const bool l = operand_of(left).getBool();
    if (op == LogicalAnd) return l && operand_of(right).getBool() ? 1 : 0;
    return l || operand_of(right).getBool() ? 1 : 0;
  }
  fail(kNotValid);
}

size_t BinaryExpression::getUInt() {
  if (chains<uint64_t>(op)) return eval_chain<uint64_t>(this);
  fail(kNotValid);
}

// ------------------------------------------------------------ identifiers

double IdentifierExpression::getFP() {
  if (name == "pi" || name == "PI") return Tarvex3::kPi;
  identifier_error(name, "getFP");
}

bool IdentifierExpression::getBool() { identifier_error(name, "getBool"); }

int64_t IdentifierExpression::getSInt() { identifier_error(name, "getSInt"); }

size_t IdentifierExpression::getUInt() { identifier_error(name, "getUInt"); }

double IdentifierList::getFP() { list_error("getFP"); }
bool IdentifierList::getBool() { list_error("getBool"); }
int64_t IdentifierList::getSInt() { list_error("getSInt"); }
size_t IdentifierList::getUInt() { list_error("getUInt"); }

}  // namespace CompilerParser
