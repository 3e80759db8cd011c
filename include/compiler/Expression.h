#pragma once
// Expression trees of the NuvrelIR reader, evaluated on request as double, bool,
// signed or unsigned 64-bit values. Long left-leaning chains (a + b + c + ...) are
// evaluated and released without recursion, so their length is bounded by memory only.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace CompilerParser {

class Expression {
 public:
  virtual ~Expression() = default;
  virtual std::string toString() = 0;
  virtual double getFP() = 0;
  virtual bool getBool() = 0;
  virtual int64_t getSInt() = 0;
  virtual size_t getUInt() = 0;
};

class Constant : public Expression {
 public:
  Constant(int64_t v, bool isSigned_) : value(v), isSigned(isSigned_) {}
  explicit Constant(double v) : value(v), isSigned(true), isFP(true) {}
  explicit Constant(bool v) : value(v), isBool(true) {}

  std::string toString() override { return "Constant"; }
  double getFP() override;
  bool getBool() override;
  int64_t getSInt() override;
  size_t getUInt() override;
  virtual double getValue();

  std::variant<int64_t, double, bool> value;
  bool isSigned = false;
  bool isFP = false;
  bool isBool = false;
  /// Whether the value is the literal as written, as far as its units digit goes (a float
  /// literal's Token::floatExact).
  bool exact = true;
};

class UnaryExpression : public Expression, public std::enable_shared_from_this<UnaryExpression> {
 public:
  enum Op : int32_t { BitNot = 0, LogicalNot = 1, Negate = 2, Unassigned = 3, Sin = 4, Cos = 5, Tan = 6,
                      Exp = 7, Ln = 8, Sqrt = 9 };
  UnaryExpression(std::shared_ptr<Expression> operand_, int32_t op_) : operand(std::move(operand_)), op(op_) {}
  ~UnaryExpression() override;

  std::string toString() override { return "UnaryExpr"; }
  double getFP() override;
  bool getBool() override;
  int64_t getSInt() override;
  size_t getUInt() override;

  std::shared_ptr<Expression> operand;
  int32_t op;
};

class BinaryExpression : public Expression, public std::enable_shared_from_this<BinaryExpression> {
 public:
  enum Op : int32_t { Pow = 0, Add = 1, Sub = 2, Mul = 3, Div = 4, Rem = 5, Shl = 6, Shr = 7, Lt = 8, Le = 9,
                      Gt = 10, Ge = 11, Eq = 12, Ne = 13, BitAnd = 14, BitXor = 15, BitOr = 16, LogicalAnd = 17,
                      LogicalOr = 18 };
  BinaryExpression(int32_t op_, std::shared_ptr<Expression> left_, std::shared_ptr<Expression> right_)
      : op(op_), left(std::move(left_)), right(std::move(right_)) {}
  ~BinaryExpression() override;

  std::string toString() override { return "BinaryExpr"; }
  double getFP() override;
  bool getBool() override;
  int64_t getSInt() override;
  size_t getUInt() override;

  int32_t op;
  std::shared_ptr<Expression> left;
  std::shared_ptr<Expression> right;
};

class IdentifierExpression : public Expression, public std::enable_shared_from_this<IdentifierExpression> {
 public:
  explicit IdentifierExpression(std::string name_) : name(std::move(name_)) {}

  std::string toString() override { return "IdentifierExpr (" + name + ")"; }
  double getFP() override;
  bool getBool() override;
  int64_t getSInt() override;
  size_t getUInt() override;

  std::string name;
};

class IdentifierList : public Expression, public std::enable_shared_from_this<IdentifierList> {
 public:
  IdentifierList() = default;
  explicit IdentifierList(std::vector<std::shared_ptr<IdentifierExpression>> ids) : identifiers(std::move(ids)) {}

  std::string toString() override { return "IdentifierList"; }
  double getFP() override;
  bool getBool() override;
  int64_t getSInt() override;
  size_t getUInt() override;

  std::vector<std::shared_ptr<IdentifierExpression>> identifiers;
};

/// The value of an index expression in real arithmetic. It stays an exact integer while
/// every step gives a 64-bit integer, and becomes a double once one does not (a quotient
/// that is not whole, a fraction, pi, a function, an integer step past 64 bits). `exact`
/// turns false when a step rounds a value of 2^52 or more, a float literal of 2^52 or more
/// that its double does not hold, or a 64-bit integer that a double cannot hold: the
/// units digit is then unknown. Doubles below 2^52 round as
/// getFP rounds them.
struct IndexValue {
  bool is_integer = true;  // `integer` holds the value
  int64_t integer = 0;
  double real = 0.0;       // the value, when it is no integer
  bool exact = true;

  static IndexValue of(int64_t value) { return IndexValue{true, value, 0.0, true}; }
  /// An integral double that fits 64 bits and is exact becomes an integer.
  static IndexValue of(double value, bool exact);
  /// The value as a double; clears `exact` when the integer has no double of its own.
  double as_double(bool& exact) const;
};

/// Evaluates an index expression: + - * / ^, the comparisons and negation in real
/// arithmetic (exactly on integers, no step wraps or truncates); the other operators and
/// the functions through getFP. Errors are getFP's (division by zero, identifiers).
IndexValue evaluate_index(Expression& expression);

/// Checked conversions of an evaluated double: a NaN, an infinity or a value whose
/// truncation does not fit throws std::runtime_error. to_uint64 takes negative values
/// modulo 2^64 (-1.5 gives the largest value, -0.5 gives 0).
int64_t double_to_int64(double value);
uint64_t double_to_uint64(double value);

}  // namespace CompilerParser
