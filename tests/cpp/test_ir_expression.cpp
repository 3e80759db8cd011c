// The expression grammar of the NuvrelIR reader and the typed evaluation of its trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <variant>

#include "compiler/NuvrelIRExpressionParser.h"

using namespace CompilerParser;

namespace {

// Keeps the parser next to the tree it built, so a test can check both the value and the token on
// which parsing stopped.
struct Parsed {
  std::shared_ptr<NuvrelIRExpressionParser> parser;
  std::shared_ptr<Expression> expr;
};

// Scans until the current token is no longer Token::None, since parseExpression starts from the
// current token. It parses one expression and does not require the input to end there: "(2) 3"
// returns the 2 and leaves 3 as the current token. Syntax errors leave this function as
// CompilerError.
Parsed parse(const std::string& text) {
  auto p = std::make_shared<NuvrelIRExpressionParser>(std::make_shared<std::istringstream>(text),
                                                      CompilerNuvrelIR::NuvrelIRTokenHelper().kinds,
                                                      std::make_shared<DebugCallTree>("test"));
  while (p->current().kind == Token::None) p->scan();
  return {p, p->parseExpression()};
}

// Selects which of the four typed getters evaluate calls; PrintTo shows it by its number, so FP is
// 0 and UInt is 3.
enum class Getter { FP, Bool, SInt, UInt };

// The value as a double, or the text of whatever the getter threw.
std::variant<double, std::string> evaluate(Expression& e, Getter g) {
  // Two handlers are needed because the getters throw two unrelated kinds: types derived from
  // std::exception, and plain C strings, as an identifier without a value does.
  try {
    switch (g) {
      case Getter::FP: return e.getFP();
      case Getter::Bool: return e.getBool() ? 1.0 : 0.0;
      // Integers are compared as doubles, so beyond 2^53 they are rounded. 9223372036854775807
      // becomes 2^63 here, and the literal in the table rounds the same way.
      case Getter::SInt: return static_cast<double>(e.getSInt());
      case Getter::UInt: return static_cast<double>(e.getUInt());
    }
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  } catch (const char* text) {
    return std::string(text);
  }
  // Reached only if g is none of the four enumerators; it gives that path a return value.
  return std::string("unreachable");
}

const std::string kNotValid = "Statement | The expression is not valid or not be supported. Exit. \n";
const std::string kDivZero = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";
// The same text as kDivZero without the final line feed. The tables compare only the start of a
// message, so this form matches with or without the line feed, while kDivZero demands it.
const std::string kDivZeroNoLf = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";
// The largest uint64_t has no exact double and rounds up to 2^64. evaluate rounds a getUInt result
// of 2^64 - 1 in the same way, so the two compare equal.
constexpr double kSizeMax = static_cast<double>(std::numeric_limits<uint64_t>::max());

// One row of the table: the source text, the getter to call and the outcome. The type held by
// expected decides whether a value or an error is required.
struct Case {
  std::string text;
  Getter getter;
  std::variant<double, std::string> expected;  // a value, or the start of the error text
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the expression instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text << " getter " << static_cast<int>(c.getter); }

class IrExpressionTable : public testing::TestWithParam<Case> {};

TEST_P(IrExpressionTable, Evaluates) {
  const Case& c = GetParam();
  // The getters print diagnostics to stdout. The capture is closed before the first ASSERT,
  // because an early return would leave it open and googletest allows only one stdout capture at a
  // time.
  testing::internal::CaptureStdout();
  Parsed parsed = parse(c.text);
  const auto got = evaluate(*parsed.expr, c.getter);
  testing::internal::GetCapturedStdout();
  if (std::holds_alternative<double>(c.expected)) {
    // The streamed std::get runs only when the assertion fails, which is when got does hold the
    // string; evaluated unconditionally it would throw on every good row.
    ASSERT_TRUE(std::holds_alternative<double>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<double>(got), std::get<double>(c.expected));
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << std::get<double>(got);
    const std::string& want = std::get<std::string>(c.expected);
    // Only as many characters as the expected text has are compared, so a row may give just the
    // beginning of a long message.
    EXPECT_EQ(std::get<std::string>(got).substr(0, want.size()), want);
  }
}

// Spacing matters: "-2 ^ 2" squares the literal -2 and gives 4, while "- 2 ^ 2" negates the term 2
// ^ 2 and gives -4. "1 + 2 < 3" is 1 + (2 < 3), so 2. In "3 * !2 * 0" the ! takes only the 2;
// taking 2 * 0 would give 3 instead of 0. getUInt truncates and then wraps negatives modulo 2^64:
// -1.5 becomes -1 and then 2^64 - 1, and -1e19 becomes 8446744073709551616. The signed product of
// two 1e300 names 1e300 in its error, not infinity, because each operand is converted before the
// multiplication.
INSTANTIATE_TEST_SUITE_P(
    Cases, IrExpressionTable,
    testing::Values(
        // Precedence quirks: + and - bind looser than comparisons; ^ is left-associative.
        Case{"1 + 2 < 3", Getter::FP, 2.0}, Case{"(1 + 2) < 3", Getter::FP, 0.0},
        Case{"2 ^ 3 ^ 2", Getter::FP, 64.0}, Case{"- 2 ^ 2", Getter::FP, -4.0}, Case{"-2 ^ 2", Getter::FP, 4.0},
        Case{"- 3 * 2 + 1", Getter::FP, -5.0}, Case{"2 * - 3 ^ 2", Getter::FP, 18.0},
        // ! and ~ take the operand after them wherever an operand stands; at the start of
        // an expression they take a whole term, as a leading - does.
        Case{"1 + !0", Getter::FP, 2.0}, Case{"2 * !0", Getter::FP, 2.0}, Case{"!!0", Getter::FP, 0.0},
        Case{"~~5", Getter::FP, 5.0}, Case{"1 - ~5", Getter::SInt, 7.0}, Case{"2 ^ !0", Getter::FP, 2.0},
        Case{"~2 * 3", Getter::FP, -7.0}, Case{"1 * ~2 * 3", Getter::FP, -9.0}, Case{"3 * !2 * 0", Getter::FP, 0.0},
        Case{"7 / 2", Getter::FP, 3.5}, Case{"7 / 2", Getter::SInt, 3.0}, Case{"7 / 2", Getter::UInt, 3.0},
        Case{"7 / 0", Getter::FP, kDivZero}, Case{"7 / 0.0", Getter::FP, kDivZero},
        Case{"7 / 0", Getter::SInt, kDivZeroNoLf}, Case{"7 / 0", Getter::UInt, kDivZero},
        Case{"7 / 0", Getter::Bool, kNotValid}, Case{"1 + 0.5", Getter::FP, 1.5},
        Case{"1 + 0.5", Getter::UInt, 1.0}, Case{"1 + 0.5", Getter::SInt, 1.0},
        // Literals and conversions.
        Case{"PI", Getter::FP, 3.14159265359}, Case{"pi", Getter::FP, 3.141592653589793},
        Case{"pi / 2", Getter::FP, 3.141592653589793 / 2}, Case{"-1", Getter::UInt, kSizeMax},
        Case{"2.9", Getter::UInt, 2.0}, Case{"-0.5", Getter::UInt, 0.0}, Case{"-1.5", Getter::UInt, kSizeMax},
        Case{"-1e19", Getter::UInt, 8446744073709551616.0}, Case{"1e19", Getter::UInt, 1e19},
        // Comparisons and logic.
        Case{"1 < 2", Getter::FP, 1.0}, Case{"1 < 2", Getter::Bool, kNotValid},
        Case{"!(1 < 2)", Getter::FP, kNotValid}, Case{"!(1 < 2)", Getter::SInt, kNotValid},
        Case{"2 == 3", Getter::Bool, 1.0}, Case{"2 == 3", Getter::FP, 0.0}, Case{"!0", Getter::FP, 1.0},
        Case{"~0", Getter::SInt, -1.0}, Case{"~0", Getter::UInt, kSizeMax},
        // Wrapping integer arithmetic, without undefined behaviour.
        Case{"9223372036854775807 + 1", Getter::SInt, -9223372036854775808.0},
        Case{"0 - 9223372036854775807 - 2", Getter::SInt, 9223372036854775807.0},
        Case{"4294967296 * 4294967296", Getter::SInt, 0.0}, Case{"-(-9223372036854775808)", Getter::SInt,
                                                                  -9223372036854775808.0},
        Case{"-9223372036854775808 / -1", Getter::SInt, "Statement | The result of a/b or a%b does not fit"},
        // Conversions that have no integer result are refused, never undefined.
        Case{"1e300 * 1e300", Getter::FP, std::numeric_limits<double>::infinity()},
        Case{"1e300 * 1e300", Getter::SInt, "Statement | The value 1.0000000000000001e+300 cannot be converted to a signed"},
        Case{"2 ^ 63", Getter::SInt, "Statement | The value 9.2233720368547758e+18 cannot"},
        Case{"1e19", Getter::SInt, "Statement | The value"}, Case{"1e20", Getter::UInt, "Statement | The value"},
        Case{"2 ^ 70", Getter::UInt, "Statement | The value"}, Case{"2 ^ 64", Getter::UInt,
                                                                    "Statement | The value"},
        // Identifiers other than pi have no value.
        Case{"x", Getter::FP, "Error: <Pos>:IdentifierExpression getFP"},
        Case{"pi", Getter::UInt, "Error: <Pos>:IdentifierExpression getUInt"},
        Case{"x / y", Getter::SInt, "Error: <Pos>:IdentifierExpression getSInt"}));

// The divisor is evaluated first, so y throws before x is touched and the output names y alone.
// Swapping the evaluation order would print x instead.
TEST(IrExpression, DivisionReportsItsRightOperandFirst) {
  Parsed parsed = parse("x / y");
  testing::internal::CaptureStdout();
  EXPECT_THROW(parsed.expr->getFP(), const char*);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "current identifier:y\nError: <Pos>:Statement >IdentifierExpression > getFP\n");
}

// The name is shown as messages show it, whatever the getter: a 10 MB name wrote 10 MB.
TEST(IrExpression, AnIdentifierWithoutValueIsShownBounded) {
  const std::string name(10'000'000, 'x');
  // The first 64 characters, then the full length in bytes, so the message stays short however
  // long the name is.
  const std::string shown = std::string(64, 'x') + "... (10000000 bytes)";
  IdentifierExpression id(name);
  // The lambdas hold id by reference, so id must outlive the list. Each is paired with the getter
  // name expected in its message.
  const std::vector<std::pair<std::string, std::function<void()>>> getters{
      {"getFP", [&] { id.getFP(); }}, {"getBool", [&] { id.getBool(); }},
      {"getSInt", [&] { id.getSInt(); }}, {"getUInt", [&] { id.getUInt(); }}};
  for (const auto& [getter, call] : getters) {
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, so a failure here still reaches the line that closes the capture
    // before the next round opens another.
    EXPECT_THROW(call(), const char*);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "current identifier:" + shown + "\nError: <Pos>:Statement >IdentifierExpression > " + getter + "\n");
  }
}

TEST(IrExpression, GrammarStopsWhereThePartsSay) {
  // next is the token left as current once the expression is complete, and value is what the part
  // before it evaluates to.
  struct Stop {
    std::string text;
    Token::Kind next;
    double value;
  };
  // A leading "- " takes a term, and a comparison cannot continue after it, so "- 1 < 1" stops at
  // the <. "2-1" scans as 2 and the literal -1 with no operator between them, so the expression is
  // only the 2.
  for (const Stop& s : {Stop{"- 1 < 1", Token::LessThan, -1.0}, Stop{"2-1", Token::IntegerLiteral, 2.0},
                        Stop{"(2) 3", Token::IntegerLiteral, 2.0}}) {
    Parsed parsed = parse(s.text);
    EXPECT_EQ(parsed.parser->current().kind, s.next) << s.text;
    EXPECT_EQ(parsed.expr->getFP(), s.value) << s.text;
  }
  Parsed zero = parse("-(0)");
  // Negating a double zero directly gives -0.0, which still compares equal to 0.0. Only the sign
  // bit shows that the result is a positive zero.
  EXPECT_FALSE(std::signbit(zero.expr->getFP()));
  EXPECT_EQ(zero.expr->toString(), "UnaryExpr");
  EXPECT_EQ(parse("a").expr->toString(), "IdentifierExpr (a)");
  EXPECT_EQ(parse("1-2").expr->toString(), "Constant");  // 1 then the literal -2
}

TEST(IrExpression, SyntaxErrors) {
  struct Bad {
    std::string text;
    std::string message;
  };
  // An operator whose operand is missing fails on whatever follows it: "1 * !" reaches EOF. H is
  // refused, although a and x parse as identifiers, and the single-quoted string is reported in
  // double quotes.
  for (const Bad& b : {Bad{")", "Expected expression, got ).", }, Bad{"1 + ,", "Expected expression, got ,."},
                       Bad{"", "Expected expression, got EOF."}, Bad{"1 * !", "Expected expression, got EOF."},
                       Bad{"H", "Expected expression, got H."}, Bad{"'s'", "Expected expression, got StringLiteral (\"s\")."},
                       Bad{"(1", "Expected ')', got 'EOF'."}}) {
    // Keeps what the parser writes to stderr out of the test log. It is closed after the catch, on
    // both the throwing and the non-throwing path, so the next round can capture again.
    testing::internal::CaptureStderr();
    try {
      // The tree is dropped: the error has to come from parsing, before any getter runs.
      parse(b.text);
      ADD_FAILURE() << b.text;
    } catch (const CompilerError& e) {
      EXPECT_EQ(e.message.substr(0, b.message.size()), b.message) << b.text;
    }
    testing::internal::GetCapturedStderr();
  }
}

// Parentheses and prefix minuses both nest, so 100000 of either must end in a CompilerError about
// depth and not exhaust the call stack. The parentheses are left unclosed, so the depth error must
// also come before the one for a missing ")".
TEST(IrExpression, DeepNestingEndsWithAnError) {
  // The space in "- " keeps the last minus from joining the final 1 into the literal -1.
  for (const std::string unit : {"(", "- ", "-("}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += unit;
    text += "1";
    testing::internal::CaptureStderr();
    try {
      parse(text);
      ADD_FAILURE() << unit;
    } catch (const CompilerError& e) {
      EXPECT_NE(e.message.find("nested deeper than"), std::string::npos);
    }
    testing::internal::GetCapturedStderr();
  }
  // The depth limit must still admit ordinary nesting: 100 levels parse and evaluate to 1.
  std::string ok;
  for (int i = 0; i < 100; ++i) ok += "(";
  ok += "1";
  for (int i = 0; i < 100; ++i) ok += ")";
  EXPECT_EQ(parse(ok).expr->getFP(), 1.0);
}

// Left-associative operators build a tree as deep as the chain is long. A getter or destructor
// that recursed once per level could run out of stack here, so evaluation and release both have to
// work iteratively.
TEST(IrExpression, LongChainsEvaluateAndFreeWithoutRecursion) {
  std::string spaced = "1";
  // The finished text has 1 + 4 * 999999 = 3999997 characters, so the string is not reallocated
  // while it grows.
  spaced.reserve(4000000);
  // Starting at 1 adds 999999 terms to the first one, which makes exactly 1000000 ones. The sum is
  // exact in a double as well.
  for (int i = 1; i < 1000000; ++i) spaced += " + 1";
  Parsed chain = parse(spaced);
  EXPECT_EQ(chain.expr->getFP(), 1e6);
  EXPECT_EQ(chain.expr->getUInt(), 1000000u);
  EXPECT_EQ(chain.expr->getSInt(), 1000000);

  std::string divisions = "1e6";
  for (int i = 0; i < 100000; ++i) divisions += " / 1";
  // The temporary Parsed dies at the end of this statement, so a deep chain of divisions is freed
  // here too; the products below do the same.
  EXPECT_EQ(parse(divisions).expr->getFP(), 1e6);
  std::string products = "2";
  for (int i = 0; i < 100000; ++i) products += " * 1";
  EXPECT_EQ(parse(products).expr->getSInt(), 2);
}

// Builds nodes through their constructors, which lets operators, operand values and operator
// numbers be combined without going through the grammar.
TEST(IrExpression, NodesBuiltDirectly) {
  using B = BinaryExpression;
  // The second argument says whether the bits are read as signed. It is set only for negative v,
  // so c(-1) means -1 and not 2^64 - 1.
  auto c = [](int64_t v) { return std::make_shared<Constant>(v, v < 0); };
  const int64_t min = std::numeric_limits<int64_t>::min();
  struct Direct {
    std::shared_ptr<Expression> e;
    Getter g;
    std::variant<double, std::string> expected;
  };
  // A shift count is reduced modulo 64, so shifting -1 left by 65 shifts by 1 and gives -2.
  // Shifting -8 right by 1 keeps the sign for getSInt, giving -4, while getUInt shifts in a zero:
  // (2^64 - 8) / 2 = 9223372036854775804. The identifier x would throw if evaluated, so the
  // LogicalAnd and LogicalOr rows that hold it show that a deciding left operand skips the right
  // one. NaN counts as true for getBool, but has no integer value.
  const std::vector<Direct> cases{
      {std::make_shared<B>(B::Rem, c(7), c(-3)), Getter::FP, 1.0},
      {std::make_shared<B>(B::Rem, c(-7), c(3)), Getter::SInt, -1.0},
      {std::make_shared<B>(B::Rem, c(7), c(0)), Getter::SInt, "Statement | For a%b, b shouldn't be zero."},
      {std::make_shared<B>(B::Rem, c(7), c(0)), Getter::UInt, "Statement | For a%b, b shouldn't be zero."},
      {std::make_shared<B>(B::Rem, c(min), c(-1)), Getter::SInt, "Statement | The result of a/b or a%b"},
      {std::make_shared<B>(B::Rem, c(min), c(-1)), Getter::FP, "Statement | The result of a/b or a%b"},
      {std::make_shared<B>(B::Div, c(min), c(-1)), Getter::SInt, "Statement | The result of a/b or a%b"},
      {std::make_shared<B>(B::Shl, c(-1), c(65)), Getter::SInt, -2.0},
      {std::make_shared<B>(B::Shr, c(-8), c(1)), Getter::SInt, -4.0},
      {std::make_shared<B>(B::Shr, c(-8), c(1)), Getter::UInt, 9223372036854775804.0},
      {std::make_shared<B>(B::BitXor, c(6), c(3)), Getter::FP, 5.0},
      {std::make_shared<B>(B::LogicalAnd, c(0), std::make_shared<IdentifierExpression>("x")), Getter::FP, 0.0},
      {std::make_shared<B>(B::LogicalOr, c(2), std::make_shared<IdentifierExpression>("x")), Getter::SInt, 1.0},
      {std::make_shared<B>(B::LogicalOr, c(0), c(0)), Getter::UInt, kNotValid},
      {std::make_shared<B>(19, c(1), c(1)), Getter::FP,
       "Statement | The expression is not valid or not be supported. Exit. "},
      {std::make_shared<UnaryExpression>(c(1), 3), Getter::FP, kNotValid},
      {std::make_shared<UnaryExpression>(c(1), 10), Getter::UInt, kNotValid},
      {std::make_shared<UnaryExpression>(c(0), UnaryExpression::Cos), Getter::SInt, 1.0},
      {std::make_shared<UnaryExpression>(c(-1), UnaryExpression::Sqrt), Getter::SInt, "Statement | The value -nan"},
      {std::make_shared<Constant>(std::nan("")), Getter::Bool, 1.0},
      {std::make_shared<Constant>(std::nan("")), Getter::UInt, "Statement | The value nan"},
      {std::make_shared<Constant>(true), Getter::Bool, 1.0},
      {std::make_shared<IdentifierList>(), Getter::Bool, "Error: <Pos>:IdentifierList getBool"},
  };
  // Results are collected first and checked after the capture is closed, since a failing ASSERT
  // returns from the test at once. The index i in each message identifies the row, as these nodes
  // have no source text.
  std::vector<std::variant<double, std::string>> results;
  testing::internal::CaptureStdout();
  for (const auto& c : cases) results.push_back(evaluate(*c.e, c.g));
  testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& got = results[i];
    if (std::holds_alternative<double>(cases[i].expected)) {
      ASSERT_TRUE(std::holds_alternative<double>(got)) << i << ": " << std::get<std::string>(got);
      EXPECT_EQ(std::get<double>(got), std::get<double>(cases[i].expected)) << i;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << i;
      const auto& want = std::get<std::string>(cases[i].expected);
      EXPECT_EQ(std::get<std::string>(got).substr(0, want.size()), want) << i;
    }
  }
  // A Constant holding a bool is not converted to a double. Called directly, because evaluate
  // would reduce the exception to its text and lose the type.
  EXPECT_THROW(std::make_shared<Constant>(true)->getFP(), std::bad_variant_access);
  Constant pi(3.14159265359);
  // Comparing bits pins the exact double; a detour through float would clear the low bits.
  EXPECT_EQ(std::bit_cast<uint64_t>(pi.getValue()), 0x400921FB54442EEAull);
  // The same 64 bits read both ways: unsigned they are 2^64 - 1, which rounds to kSizeMax, and
  // signed they are -1.
  EXPECT_EQ(Constant(int64_t{-1}, false).getValue(), kSizeMax);
  EXPECT_EQ(Constant(int64_t{-1}, true).getValue(), -1.0);
}

}  // namespace

// ------------------------------------------------------------------ index values

namespace {

// The type held by expected is part of the check, which is why integers are written as int64_t{2}:
// a row with 2.0 would demand a result that is not flagged as an integer.
struct IndexCase {
  std::string text;
  std::variant<int64_t, double, std::string> expected;  // an integer, a double, or the start of the error text
  // Read only for rows that expect a double; integer and error rows return before it is compared.
  bool exact = true;                                      // for a double
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.text; }

class IrIndexValueTable : public testing::TestWithParam<IndexCase> {};

}  // namespace

// Index expressions in real arithmetic: exact on 64-bit integers (no step wraps, and
// none overflows: UBSan watches), doubles where a value is no such integer, and a note
// when a step rounded a number whose units digit matters.
TEST_P(IrIndexValueTable, Evaluates) {
  const IndexCase& c = GetParam();
  testing::internal::CaptureStdout();
  Parsed parsed = parse(c.text);
  // Starts out holding a default IndexValue, which either the result or the error text then
  // replaces.
  std::variant<IndexValue, std::string> got;
  try {
    got = evaluate_index(*parsed.expr);
  } catch (const std::exception& ex) {
    got = std::string(ex.what());
  } catch (const char* text) {
    got = std::string(text);
  }
  testing::internal::GetCapturedStdout();
  // An expected error is settled first, then an integer, and what remains must be a double.
  if (const auto* want = std::get_if<std::string>(&c.expected)) {
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got).substr(0, want->size()), *want);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<IndexValue>(got)) << std::get<std::string>(got);
  const IndexValue& v = std::get<IndexValue>(got);
  if (const auto* want = std::get_if<int64_t>(&c.expected)) {
    ASSERT_TRUE(v.is_integer) << v.real;
    EXPECT_EQ(v.integer, *want);
    return;
  }
  ASSERT_FALSE(v.is_integer) << v.integer;
  const double want = std::get<double>(c.expected);
  // NaN compares unequal to itself, so it needs its own test.
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(v.real));
  else
    EXPECT_EQ(v.real, want);
  EXPECT_EQ(v.exact, c.exact);
}

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// Powers of two are exact in a double, so these stand for 2^63 and 2^64 without rounding.
constexpr double kTwo63 = 9223372036854775808.0, kTwo64 = 18446744073709551616.0;

// "7 / 2 * 2" passes through 3.5 and returns to the integer 7. "1e18 + 1 - 1e18" must give 1,
// where plain doubles would lose the 1. A step beyond 64 bits continues in double: 2^64 - 2^64 + 1
// is still exact and comes back as the integer 1. In 2^63 + 1 - 2^63 the 1 is rounded away, so the
// 0.0 stays a double marked inexact instead of passing for an integer. "x / (1 - 1)" reports the
// zero divisor, not x, because the divisor is evaluated first.
INSTANTIATE_TEST_SUITE_P(
    Cases, IrIndexValueTable,
    testing::Values(
        // Integral values, however they are written; no step truncates.
        IndexCase{"4 / 2", int64_t{2}}, IndexCase{"2.0", int64_t{2}}, IndexCase{"1 + 1", int64_t{2}},
        IndexCase{"7 / 2 * 2", int64_t{7}}, IndexCase{"4 ^ 0.5", int64_t{2}}, IndexCase{"1 + 2 < 3", int64_t{2}},
        IndexCase{"~5", int64_t{-6}}, IndexCase{"-(-1)", int64_t{1}}, IndexCase{"2 == 2.0", int64_t{1}},
        IndexCase{"1e18 + 1 - 1e18", int64_t{1}}, IndexCase{"3 ^ 39", int64_t{4052555153018976267}},
        IndexCase{"(-1) ^ -3", int64_t{-1}}, IndexCase{"-9223372036854775808", kInt64Min},
        // Between integers.
        IndexCase{"2.5 - 0.6", 2.5 - 0.6}, IndexCase{"7 / 2", 3.5}, IndexCase{"2 ^ -1", 0.5},
        IndexCase{"pi", 3.141592653589793}, IndexCase{"(0 - 1) ^ 0.5", std::nan(""), false},
        // Past 64 bits: exact while the double holds the value, else marked.
        IndexCase{"4611686018427387904 * 4", kTwo64}, IndexCase{"-9223372036854775808 / -1", kTwo63},
        IndexCase{"-(-9223372036854775808)", kTwo63}, IndexCase{"-9223372036854775808 - 1", -kTwo63, false},
        IndexCase{"-9223372036854775808 * -1", kTwo63},
        IndexCase{"4294967296 * 4294967296 + 1", kTwo64, false},
        IndexCase{"9223372036854775807 + 9223372036854775807", kTwo64, false},
        IndexCase{"4611686018427387904 * 4 - 4611686018427387904 * 4 + 1", int64_t{1}},
        IndexCase{"4611686018427387904 * 2 + 1 - 4611686018427387904 * 2", 0.0, false},
        IndexCase{"(-9223372036854775808) ^ 2", kTwo63 * kTwo63, false},
        IndexCase{"~(4294967296 * 4294967296)", -1.0, false},
        // getFP's errors.
        IndexCase{"1 / 0", kDivZero}, IndexCase{"x / (1 - 1)", kDivZero},
        IndexCase{"x + 1", "Error: <Pos>:IdentifierExpression getFP"}));
