// NuvrelIR tokens, scanner and parser core.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/NuvrelIRExpressionParser.h"
#include "compiler/Parser.h"
#include "compiler/Scanner.h"

using namespace CompilerParser;
using CompilerNuvrelIR::NuvrelIRScanner;
using CompilerNuvrelIR::NuvrelIRTokenHelper;
using namespace std::string_literals;

namespace {

// Each call builds a new NuvrelIRTokenHelper and takes its kinds pointer. The helper is a
// temporary that is gone when the function returns, so callers depend on the returned pointer
// alone to keep the table usable.
KindTablePtr table() { return NuvrelIRTokenHelper().kinds; }

// The scanner gets a stream, a kind table and a call tree of its own, so two scanners in one test
// share no reading position. Nothing is read here on behalf of the caller: tokens come from
// next(), or a single byte is checked with expect().
std::shared_ptr<NuvrelIRScanner> scanner_over(const std::string& text) {
  return std::make_shared<NuvrelIRScanner>(std::make_shared<std::istringstream>(text), table(),
                                           std::make_shared<DebugCallTree>("test"));
}

// Drains a scanner into a vector whose last element is the EndOfFile token, which is why the
// expected lists below end with one too. An exception from next() passes through to the caller,
// and the tests of refused input depend on that.
std::vector<Token> tokens_of(const std::string& text) {
  auto s = scanner_over(text);
  std::vector<Token> out;
  // The bound stops a scanner that fails to reach the end of its input from hanging the test. It
  // also limits the helper to inputs of fewer than 1000 tokens, so the long-input test calls
  // next() itself.
  for (int guard = 0; guard < 1000; ++guard) {
    out.push_back(s->next());
    if (out.back().kind == Token::EndOfFile) break;
  }
  return out;
}

// Returns a parser whose current() is already the first token of the text. The window holds one
// token of lookahead, so it takes two scans: the first reads the token as lookahead, the second
// moves it to current.
std::shared_ptr<NuvrelIRExpressionParser> parser_over(const std::string& text) {
  auto p = std::make_shared<NuvrelIRExpressionParser>(std::make_shared<std::istringstream>(text), table(),
                                                      std::make_shared<DebugCallTree>("test"));
  p->scan();
  p->scan();
  return p;
}

}  // namespace

// ------------------------------------------------------------------ tables

TEST(IrTokens, KindToTextTableEntryByEntry) {
  // The kind numbers are written out as literals, so inserting or reordering an enumerator shows
  // up as a mismatch here. Kinds in the gaps, such as 124, have no spelling and must be absent
  // from the table.
  std::map<int, std::string> expected{{0, "None"}, {54, "["}, {55, "]"}, {56, "{"}, {57, "}"}, {58, "("},
                                      {59, ")"},   {60, ":"}, {61, ";"}, {62, "EOF"}, {79, "@"},
                                      {110, "\""}, {111, "'"}, {112, "\\"}, {113, "Identifier"},
                                      {115, "StringLiteral"}, {116, "Integer_Literal"}, {117, "FloatLiteral"},
                                      {189, "REALEXP"}, {190, "//"}, {191, "/*"}, {192, "*/"}};
  const std::vector<std::string> ops{".", ",", "=", "->", "+", "++", "-", "*", "**", "/", "%", "|", "||",
                                     "&", "&&", "^", "@", "~", "!", "==", "!=", "+=", "-=", "*=", "/=", "&=",
                                     "|=", "~=", "^=", "<<=", ">>=", "%=", "**=", "<", "<=", ">", ">=", "<<", ">>"};
  // The 39 operators take the consecutive kinds 63 to 101. "@" is at index 16 and so lands on 79,
  // which the map above already lists with the same text; the overlap adds no entry.
  for (size_t i = 0; i < ops.size(); ++i) expected[63 + static_cast<int>(i)] = ops[i];
  const std::vector<std::string> keywords{
      "nuvrelir", "include", "PI", "QINIT", "CREG", "q", "c", "BARRIER", "QGATE", "ENDQGATE", "ECHO", "H",
      "X", "NOT", "P", "T", "S", "Y", "Z", "X1", "Y1", "Z1", "I", "U2", "RPhi", "U3", "U4", "RX", "RY", "RZ",
      "CRX", "CRY", "CRZ", "U1", "CNOT", "CZ", "CU", "ISWAP", "SQISWAP", "SWAP", "ISWAPTHETA", "CR", "CP",
      "RXX", "RYY", "RZZ", "RZX", "IDLE", "TOFFOLI", "DAGGER", "ENDDAGGER", "CONTROL", "ENDCONTROL", "QIF",
      "QELSEIF", "QELSE", "QENDIF", "QWHILE", "QENDWHILE", "MEASURE_KEY", "RESET"};
  // The 61 keywords fill kinds 126 to 186 in list order, so one word added or dropped in the
  // middle shifts all that follow.
  for (size_t i = 0; i < keywords.size(); ++i) expected[126 + static_cast<int>(i)] = keywords[i];
  // 22 entries written out, 39 operators less the shared "@", and 61 keywords make 121. This and
  // the three spot checks below test the expected map itself before it is used to judge the real
  // table.
  ASSERT_EQ(expected.size(), 121u);
  EXPECT_EQ(expected.at(150), "RPhi");
  EXPECT_EQ(expected.at(174), "TOFFOLI");
  EXPECT_EQ(expected.at(185), "MEASURE_KEY");

  auto kinds = table();
  // With equal sizes and each expected kind found below, the table can hold no extra entry either.
  ASSERT_EQ(kinds->size(), expected.size());
  for (const auto& [kind, spelling] : expected)
    EXPECT_EQ(Token::kindToString(static_cast<Token::Kind>(kind), kinds), spelling) << kind;
}

// Checks the opposite direction, from a word in the text to its kind. The expected map starts as
// the inverse of the kind table and is then corrected where the two differ on purpose.
TEST(IrTokens, KeywordTableEntryByEntry) {
  auto s = scanner_over("");
  std::map<std::string, int> expected;
  auto kinds = table();
  for (int k = 126; k <= 186; ++k) expected[kinds->at(static_cast<Token::Kind>(k))] = k;
  // The word in a program is MEASURE, while the kind's display text is MEASURE_KEY. Without the
  // swap the scanner would be expected to treat MEASURE_KEY as a keyword, but it reads that word
  // as an identifier.
  expected.erase("MEASURE_KEY");
  expected["MEASURE"] = 185;
  // A second spelling for a kind that is already present: RPhi and RPHI both give 150, so the
  // keyword map is larger than the range of kinds it covers.
  expected["RPHI"] = 150;
  // Kind 116 is displayed as Integer_Literal but looked up as IntegerLiteral, without the
  // underscore, so this entry cannot be derived from the kind table.
  expected["IntegerLiteral"] = 116;
  expected["FloatLiteral"] = 117;
  expected["REALEXP"] = 189;
  expected["//"] = 190;
  expected["/*"] = 191;
  expected["*/"] = 192;
  // The 61 keywords keep their number through the MEASURE swap, and the seven names added after it
  // bring the map to 68.
  ASSERT_EQ(expected.size(), 68u);
  ASSERT_EQ(s->keywords.size(), expected.size());
  for (const auto& [name, kind] : expected) EXPECT_EQ(s->keywords.at(name), kind) << name;
}

TEST(IrTokens, KindWithoutSpellingAndMessageTexts) {
  auto kinds = table();
  // A failed lookup writes a line to standard output before it throws, so the capture has to start
  // before the call.
  testing::internal::CaptureStdout();
  try {
    Token::kindToString(Token::IPragma, kinds);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is 124");
  }
  // The line printed on failure gives the number of FloatLiteral, 117, and not that of the kind
  // asked for; the latter, 124, appears only in the exception's text.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "int(Kind::FloatLiteral):117\n");

  Token t;
  t.kind = Token::Identifier;
  t.text = "foo";
  EXPECT_EQ(tokenToString(t, kinds), "Identifier (foo)");
  t.kind = Token::StringLiteral;
  EXPECT_EQ(tokenToString(t, kinds), "StringLiteral (\"foo\")");
  t.kind = Token::IntegerLiteral;
  t.intValue = -3;
  EXPECT_EQ(tokenToString(t, kinds), "Integer_Literal (-3)");
  t.kind = Token::FloatLiteral;
  // Seven decimals go in and six come out, 0.123457, so the message form of a float is rounded.
  // token_expression_text is the function that keeps the digits.
  t.floatValue = 0.1234567;
  EXPECT_EQ(tokenToString(t, kinds), "FloatLiteral (0.123457)");
  t.kind = Token::MEASURE_KEY;
  EXPECT_EQ(tokenToString(t, kinds), "MEASURE_KEY");
}

// A message shows at most 64 bytes of a token's text (a 10 MB literal would make a 10 MB
// message), whole UTF-8 sequences only, and bytes that are no UTF-8 as \xNN (Python
// could not decode the message): (text, excerpt)
TEST(IrTokens, TextExcerptIsBoundedAndValidUtf8) {
  // The prefixes are sized so that a multibyte character falls on the limit of 64 bytes. After 63
  // letters a two-byte character would end at byte 65 and is dropped; after 62 it ends exactly at
  // 64 and stays.
  const std::string a61(61, 'a'), a62(62, 'a'), a63(63, 'a'), a64(64, 'a');
  const std::vector<std::pair<std::string, std::string>> cases{
      {"foo", "foo"},
      {a64, a64},
      {a64 + "b", a64 + "... (65 bytes)"},
      // A character across the 64th byte is left out whole; one ending on it is kept.
      {a63 + "\xC3\xA9" + "b", a63 + "... (66 bytes)"},
      {a62 + "\xE2\x82\xAC", a62 + "... (65 bytes)"},
      {a61 + "\xF0\x9F\x98\x80", a61 + "... (65 bytes)"},
      {a62 + "\xC3\xA9" + "b", a62 + "\xC3\xA9" + "... (65 bytes)"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\0b"s, "a\\x00b"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xC3", "\\xC3"},                                  // a sequence cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                        // an overlong form
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // past U+10FFFF
  };
  for (const auto& [text, excerpt] : cases) EXPECT_EQ(text_excerpt(text), excerpt) << text;
  // The second argument replaces the default limit of 64. The count in parentheses is the length
  // of the whole text, 4, and not the number of bytes left out.
  EXPECT_EQ(text_excerpt("/a/b", 2), "/a... (4 bytes)");
  Token literal;
  literal.kind = Token::StringLiteral;
  // The literal is long enough that an excerpt taken without a bound would be obvious, and the
  // closing quote must still follow the byte count.
  literal.text = std::string(10'000'000, 'x');
  EXPECT_EQ(tokenToString(literal, table()), "StringLiteral (\"" + std::string(64, 'x') + "... (10000000 bytes)\")");
}

// ------------------------------------------------------------------ scanner

// Editors may open a file with the UTF-8 byte order mark; only a whole mark at the very
// start is skipped, anything else is left to read: (input, what is left)
TEST(IrScanner, ByteOrderMarkAtTheStartIsSkipped) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\xEF\xBB\xBFQINIT 1", "QINIT 1"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBFX", "\xEF\xBB\xBFX"},
      {"\xEF\xBBX", "\xEF\xBBX"},
      {"\xEFX", "\xEFX"},
      {"X\xEF\xBB\xBF", "X\xEF\xBB\xBF"},
      {"", ""},
  };
  for (const auto& [input, rest] : cases) {
    std::istringstream in(input);
    // Telling a whole mark from a partial one means looking at up to three bytes, yet after
    // "\xEF\xBB" and an X all three must still be readable. Only the complete sequence may be
    // consumed.
    skip_byte_order_mark(in);
    // Stream buffer iterators return the remaining bytes unchanged, whitespace included, where
    // formatted extraction would skip blanks and stop at the first gap.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rest) << input;
  }
}

// One expected token. The position is compared for all kinds but EndOfFile; value and text are
// compared only when a case sets them, so a case states just what it is about.
struct Expected {
  int kind;
  size_t line, column;
  // NaN works as the unset mark because no literal scans to it. It has to be tested with isnan,
  // since NaN compares unequal even to itself.
  double value = std::nan("");  // intValue or floatValue; NaN: not checked
  std::string text = "\x01";    // "\x01": not checked
};

struct ScanCase {
  std::string input;
  std::vector<Expected> tokens;  // EOF last, its position not checked
};

class IrScannerTable : public testing::TestWithParam<ScanCase> {};

// Scans the input once and compares token by token. Unknown characters also write to standard
// error, which is captured and dropped here; the texts are checked in ErrorLinesOnStandardError.
TEST_P(IrScannerTable, Tokens) {
  const ScanCase& c = GetParam();
  testing::internal::CaptureStderr();
  const auto got = tokens_of(c.input);
  testing::internal::GetCapturedStderr();
  // This must be an ASSERT: the loop indexes both vectors with the same i and would run past the
  // shorter one if the sizes differed.
  ASSERT_EQ(got.size(), c.tokens.size()) << c.input;
  for (size_t i = 0; i < got.size(); ++i) {
    const Expected& e = c.tokens[i];
    const Token& t = got[i];
    EXPECT_EQ(t.kind, e.kind) << c.input << " token " << i;
    if (e.kind == Token::EndOfFile) continue;
    EXPECT_EQ(t.line, e.line) << c.input << " token " << i;
    EXPECT_EQ(t.column, e.column) << c.input << " token " << i;
    if (!std::isnan(e.value)) {
      if (t.kind == Token::IntegerLiteral) {
        EXPECT_EQ(static_cast<double>(t.intValue), e.value) << c.input;
        // The sign is checked apart from the value because an integer zero cannot carry one. For
        // "-0x10" the first token is -0: the value 0 equals -0.0, and only signbit separates it
        // from a plain 0.
        EXPECT_EQ(t.isSigned, std::signbit(e.value)) << c.input;
      } else {
        EXPECT_EQ(t.floatValue, e.value) << c.input;
      }
    }
    if (e.text != "\x01") EXPECT_EQ(t.text, e.text) << c.input;
  }
}

constexpr int kEOF = Token::EndOfFile;

// Some rules the cases fix: a minus directly before a digit belongs to the number, so "PI-1" is PI
// and -1, while "PI - 1" has a Minus. A number ends at the first digit outside its base, so
// "0b102" is 2 followed by another 2 at column 5. A leading zero does not mean octal: "010" is 10.
// An unknown byte takes the next byte with it, so "#H X" loses the H. Columns count bytes, which
// puts X at 4 after a two-byte character and a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, IrScannerTable,
    testing::Values(
        ScanCase{"", {{kEOF, 1, 1}}},
        ScanCase{"QINIT 4", {{Token::QINIT, 1, 1, NAN, "QINIT"}, {Token::IntegerLiteral, 1, 7, 4}, {kEOF, 0, 0}}},
        ScanCase{"H q[0]",
                 {{Token::H, 1, 1}, {Token::Q, 1, 3}, {Token::LBracket, 1, 4}, {Token::IntegerLiteral, 1, 5, 0},
                  {Token::RBracket, 1, 6}, {kEOF, 0, 0}}},
        ScanCase{"PI-1", {{Token::PI, 1, 1}, {Token::IntegerLiteral, 1, 3, -1}, {kEOF, 0, 0}}},
        ScanCase{"PI - 1", {{Token::PI, 1, 1}, {Token::Minus, 1, 4}, {Token::IntegerLiteral, 1, 6, 1}, {kEOF, 0, 0}}},
        ScanCase{"0x1F 0x1f 0X1F 0b101 0o17 1_000 010",
                 {{Token::IntegerLiteral, 1, 1, 31}, {Token::IntegerLiteral, 1, 6, 31},
                  {Token::IntegerLiteral, 1, 11, 31}, {Token::IntegerLiteral, 1, 16, 5},
                  {Token::IntegerLiteral, 1, 22, 15}, {Token::IntegerLiteral, 1, 27, 1000, "1_000"},
                  {Token::IntegerLiteral, 1, 33, 10}, {kEOF, 0, 0}}},
        ScanCase{"0b102", {{Token::IntegerLiteral, 1, 1, 2}, {Token::IntegerLiteral, 1, 5, 2}, {kEOF, 0, 0}}},
        ScanCase{"0O7", {{Token::IntegerLiteral, 1, 1, 0}, {Token::Identifier, 1, 2, NAN, "O7"}, {kEOF, 0, 0}}},
        ScanCase{".5 5. 1.5e-3 2E3",
                 {{Token::FloatLiteral, 1, 1, 0.5}, {Token::FloatLiteral, 1, 4, 5.0},
                  {Token::FloatLiteral, 1, 7, 0.0015}, {Token::FloatLiteral, 1, 14, 2000.0}, {kEOF, 0, 0}}},
        // A number's text is its spelling, which messages show.
        ScanCase{"-2.50e1 0X1f", {{Token::FloatLiteral, 1, 1, -25.0, "-2.50e1"}, {Token::IntegerLiteral, 1, 9, 31, "0X1f"},
                                  {kEOF, 0, 0}}},
        ScanCase{"-0x10", {{Token::IntegerLiteral, 1, 1, -0.0}, {Token::Identifier, 1, 3, NAN, "x10"}, {kEOF, 0, 0}}},
        ScanCase{"-9223372036854775808", {{Token::IntegerLiteral, 1, 1, -9223372036854775808.0}, {kEOF, 0, 0}}},
        ScanCase{"'a\"b' \"it's\"",
                 {{Token::StringLiteral, 1, 1, NAN, "a\"b"}, {Token::StringLiteral, 1, 7, NAN, "it's"}, {kEOF, 0, 0}}},
        // A literal never closed is no token of the text, not even a name.
        ScanCase{"\"open", {{Token::None, 1, 1, NAN, ""}, {kEOF, 0, 0}}},
        ScanCase{"&&= **= <<= -> >>= || |= ~=",
                 {{Token::DoubleAmpersand, 1, 1}, {Token::Equals, 1, 3}, {Token::DoubleAsteriskEquals, 1, 5},
                  {Token::LeftShiftEquals, 1, 9}, {Token::Arrow, 1, 13}, {Token::RightShiftEquals, 1, 16},
                  {Token::DoublePipe, 1, 20}, {Token::PipeEquals, 1, 23}, {Token::TildeEquals, 1, 26}, {kEOF, 0, 0}}},
        ScanCase{"# H", {{Token::None, 1, 1}, {Token::H, 1, 3}, {kEOF, 0, 0}}},
        ScanCase{"#H X", {{Token::None, 1, 1}, {Token::X, 1, 4}, {kEOF, 0, 0}}},
        ScanCase{"\xC3\xA9 X", {{Token::None, 1, 1}, {Token::X, 1, 4}, {kEOF, 0, 0}}},
        ScanCase{"// just a note\nX", {{Token::X, 2, 1}, {kEOF, 0, 0}}},
        ScanCase{"//i 0 1\n// pi 3\n//go 2\n// i 1 o 2",
                 {{Token::IPragma, 1, 1, NAN, "//i 0 1"}, {Token::IPragma, 2, 1, NAN, "// pi 3"},
                  {Token::OPragma, 3, 1, NAN, "//go 2"}, {Token::IPragma, 4, 1}, {kEOF, 0, 0}}},
        ScanCase{"/* a\n * b */ X", {{Token::X, 2, 9}, {kEOF, 0, 0}}},
        ScanCase{"H\r\nX", {{Token::H, 1, 1}, {Token::X, 2, 1}, {kEOF, 0, 0}}},
        // A byte 0 is a character like any other: unknown where a token starts (it and the
        // byte after it skipped), taken in comments and string literals; only the stream's
        // end ends the input.
        ScanCase{"H\0X Y"s, {{Token::H, 1, 1}, {Token::None, 1, 2}, {Token::Y, 1, 5}, {kEOF, 0, 0}}},
        ScanCase{"H\0"s, {{Token::H, 1, 1}, {Token::None, 1, 2}, {kEOF, 0, 0}}},
        ScanCase{"// a\0b\nX /* c\0d */ Y"s, {{Token::X, 2, 1}, {Token::Y, 2, 13}, {kEOF, 0, 0}}},
        ScanCase{"'a\0b' X"s, {{Token::StringLiteral, 1, 1, NAN, "a\0b"s}, {Token::X, 1, 7},
                                                 {kEOF, 0, 0}}},
        ScanCase{"RPhi RPHI Rphi MEASURE MEASURE_KEY REALEXP include nuvrelir IntegerLiteral",
                 {{Token::RPhi, 1, 1}, {Token::RPhi, 1, 6}, {Token::Identifier, 1, 11},
                  {Token::MEASURE_KEY, 1, 16}, {Token::Identifier, 1, 24}, {Token::REALEXP, 1, 36},
                  {Token::Include, 1, 44}, {Token::KwNuvrelir, 1, 52},
                  {Token::IntegerLiteral, 1, 61, 0, "IntegerLiteral"}, {kEOF, 0, 0}}}));

// Pins the exact text of the messages. The character appears as its signed char value, so '#' is
// 35 and the byte 0xC3 is 195 - 256 = -61.
TEST(IrScanner, ErrorLinesOnStandardError) {
  struct Case {
    std::string input;
    std::string stderr_text;
  };
  const std::vector<Case> cases{
      {"# H", "Error at line 1, column 1: Unknown character '35'\n"},
      {"\xC3 X", "Error at line 1, column 1: Unknown character '-61'\n"},
      // A literal never closed is reported at its opening quote, where the parser's
      // message places it, also when it runs over several lines.
      {"'abc", "Error at line 1, column 1: Unterminated string literal\n"},
      {"QINIT 1\n  \"ab\ncd\n", "Error at line 2, column 3: Unterminated string literal\n"},
      {"QINIT 2\nH q[0]\0X q[1]"s, "Error at line 2, column 7: Unknown character '0'\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    tokens_of(c.input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.input;
  }
}

// The rest of the text would vanish into a comment never closed: it is refused where it
// opens, whatever comes before it.
TEST(IrScanner, AnUnclosedBlockCommentIsRefusedWhereItOpens) {
  for (const auto& [input, line, column] : std::vector<std::tuple<std::string, size_t, size_t>>{
           {"/* x", 1, 1}, {"H q[0]\n  /* X q[1]\n*", 2, 3}, {"/**/ /*/", 1, 6}, {"// a\n/* b */ /* c\n", 2, 9}}) {
    testing::internal::CaptureStderr();
    try {
      tokens_of(input);
      ADD_FAILURE() << input;
    } catch (const CompilerError& e) {
      EXPECT_EQ(e.message, "Unterminated block comment") << input;
      EXPECT_EQ(std::make_pair(e.info->line, e.info->column), std::make_pair(line, column)) << input;
    }
    // The refusal goes out twice, as an exception and as a line on standard error, and both must
    // give the same position and message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), error_line(line, column, "Unterminated block comment"))
        << input;
  }
}

TEST(IrScanner, ExpectWritesTheByteItGotEscaped) {
  for (const auto& [input, shown] : std::vector<std::pair<std::string, std::string>>{
           {"\xC3", "\\xC3"}, {"\xFF", "\\xFF"}, {"a", "a"}}) {
    auto s = scanner_over(input);
    testing::internal::CaptureStderr();
    // The expected character is reported by its code, 42 for '*', while the byte received is shown
    // as text, escaped if it is not valid UTF-8. The mismatch is only reported: an exception here
    // would fail the test.
    s->expect('*');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error at line 1, column 1: Expected '42', got '" + shown + "'\n")
        << shown;
  }
}

// A literal that cannot be read whole is refused where it starts, never read as a part
// of it (0x as 0, 1e as 1) nor wrapped.
TEST(IrScanner, LiteralsThatCannotBeReadAreRefusedWhereTheyStart) {
  // A one and 309 zeros is 1e309, beyond the largest double of about 1.8e308. With 310 digits the
  // literal is also longer than an excerpt, so its message must carry the shortened form.
  const std::string past = "1" + std::string(309, '0');
  // The quoted part ends where reading stopped, so "0b2" is reported as 0b and "0x_" keeps its
  // separator. The range check works at both ends: 1e-400 is refused and not read as zero. A
  // point, or an exponent after binary digits, selects the message about base 10.
  for (const auto& [input, column, message] : std::vector<std::tuple<std::string, size_t, std::string>>{
           {"H 0x]", 3, "Malformed number literal 0x: expected a hexadecimal digit"},
           {"0X", 1, "Malformed number literal 0X: expected a hexadecimal digit"},
           {"0b2", 1, "Malformed number literal 0b: expected a binary digit"},
           {"(0o)", 2, "Malformed number literal 0o: expected an octal digit"},
           {"0x_", 1, "Malformed number literal 0x_: expected a hexadecimal digit"},
           {"1e", 1, "Malformed number literal 1e: expected a digit in the exponent"},
           {"  1e+)", 3, "Malformed number literal 1e+: expected a digit in the exponent"},
           {"-2.5E-", 1, "Malformed number literal -2.5E-: expected a digit in the exponent"},
           {".5e", 1, "Malformed number literal .5e: expected a digit in the exponent"},
           {"0x-1", 1, "Negative numbers are only allowed in base 10"},
           {"0x1.5", 1, "Float literals are only allowed in base 10"},
           {"0x.", 1, "Float literals are only allowed in base 10"},
           {"0b1e5", 1, "Float literals are only allowed in base 10"},
           {"1e400", 1, "Float literal 1e400 is out of the range of a double"},
           {"-1e400", 1, "Float literal -1e400 is out of the range of a double"},
           {"1e-400", 1, "Float literal 1e-400 is out of the range of a double"},
           {past, 1, "Integer literal " + text_excerpt(past) + " is out of the range of a double"},
       }) {
    testing::internal::CaptureStderr();
    try {
      tokens_of(input);
      ADD_FAILURE() << input;
    } catch (const CompilerError& e) {
      EXPECT_EQ(e.message, message) << input;
      EXPECT_EQ(std::make_pair(e.info->line, e.info->column), std::make_pair(size_t{1}, column)) << input;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), error_line(1, column, message)) << input;
  }
}

// Past 64 bits an integer literal is its nearest double, as the float literal of the same
// value is (a writer at precision 0 writes 1e20 as 100000000000000000000); `floatExact`
// says whether the double is the value itself, as an index needs to know.
TEST(IrScanner, IntegerLiteralsPast64BitsAreTheirNearestDouble) {
  // The doubles follow from 53 bits of precision. 0x1FFFFFFFFFFFFF is 53 ones and stays exact when
  // shifted left by 32 bits; 0x3FFFFFFFFFFFFF is 54 ones and rounds up to 2^54 before the shift,
  // so it is inexact. 0xFFFFFFFFFFFFFFFF is 2^64 - 1 and rounds to 2^64.
  for (const auto& [text, value, exact] : std::vector<std::tuple<std::string, double, bool>>{
           {"9223372036854775808", 9223372036854775808.0, true},
           {"-9223372036854775809", -9223372036854775808.0, false},
           {"18446744073709551616", 18446744073709551616.0, true},
           {"100000000000000000000", 1e20, true},
           {"0xFFFFFFFFFFFFFFFF", 18446744073709551616.0, false},
           {"0x10000000000000000", 18446744073709551616.0, true},
           {"0b1" + std::string(64, '0'), 18446744073709551616.0, true},
           {"0o2" + std::string(21, '0'), 18446744073709551616.0, true},
           {"0x1FFFFFFFFFFFFF" + std::string(8, '0'), 0x1FFFFFFFFFFFFFp32, true},
           {"0x3FFFFFFFFFFFFF" + std::string(8, '0'), 0x40000000000000p32, false},
       }) {
    const Token t = tokens_of(text)[0];
    EXPECT_EQ(t.kind, Token::IntegerLiteral) << text;
    // The wide flag tells a reader of the token to use floatValue, as the value does not fit the
    // signed 64-bit intValue.
    EXPECT_TRUE(t.wide) << text;
    EXPECT_EQ(t.floatValue, value) << text;
    EXPECT_EQ(t.floatExact, exact) << text;
    EXPECT_EQ(t.text, text);
  }
  // The range check has to include the sign: -2^63 still fits in int64_t and is not wide, although
  // 2^63 without the minus is.
  const Token largest = tokens_of("-9223372036854775808")[0];
  EXPECT_FALSE(largest.wide);
  EXPECT_EQ(largest.intValue, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(tokens_of("0x7FFFFFFFFFFFFFFF")[0].intValue, std::numeric_limits<int64_t>::max());
}

TEST(IrScanner, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The pointer from setlocale may refer to storage that a later call overwrites, so the name is
  // copied before the locale is changed.
  const std::string saved = previous ? previous : "C";
  bool switched = false;
  // These locales write the decimal separator as a comma, so a locale-dependent conversion would
  // stop at the point in "0.5" and give 0. setlocale returns null for a name that is not
  // installed, and the loop then tries the next.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  const auto tokens = tokens_of("0.5 1.25e2");
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(tokens[0].floatValue, 0.5);
  EXPECT_EQ(tokens[1].floatValue, 125.0);
  // The skip comes last, so the two checks above have run in either case and the result only notes
  // that they ran without a decimal comma.
  if (!switched) GTEST_SKIP() << "no decimal-comma locale installed; checked under the C locale only";
}

// A float literal tells whether its double is the value written where the units digit
// lives (2^52 and up); below, rounding leaves that digit alone.
TEST(IrScanner, FloatLiteralsSayWhetherTheirDoubleHoldsThem) {
  // The limit applies to the value, not to the digits as written. 9007199254740993e-1 is about
  // 9.0e14, below 2^52, and counts as held; 90071992547409930e-1 is 2^53 + 1, which no double
  // holds. 0.1 is true although its double is not exact, because the error lies far below the
  // units digit.
  const std::pair<const char*, bool> cases[] = {
      {"0.1", true},  {"4503599627370495.5", true},  {"9007199254740992.0", true}, {"9.007199254740992e15", true},
      {"1e22", true}, {"1e16", true},  {"-18446744073709551616.000", true},      {"4503599627370496.5", false},
      {"9007199254740993.0", false},  {"-9007199254740995e0", false},           {"1e23", false},
      {"9007199254740993e-1", true},  {"90071992547409930e-1", false},
  };
  for (const auto& [text, exact] : cases) {
    const auto tokens = tokens_of(text);
    ASSERT_EQ(tokens[0].kind, Token::FloatLiteral) << text;
    EXPECT_EQ(tokens[0].floatExact, exact) << text;
  }
}

// Feeds 180000 tokens through one scanner, enough for work that grows with the square of the input
// to become noticeable.
TEST(IrScanner, LongInputScansInOnePass) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "RX q[" + std::to_string(i % 7) + "],(0.25)\n";
  auto s = scanner_over(text);
  size_t count = 0;
  while (s->next().kind != Token::EndOfFile) ++count;
  // Each line yields nine tokens: RX, q, [, the index, ], the comma, (, 0.25 and ). The final
  // EndOfFile is not counted.
  EXPECT_EQ(count, 20000u * 9);
  EXPECT_EQ(s->line, 20001u);
}

// ------------------------------------------------------------------ parser core

TEST(IrParserCore, WindowFillsAfterTwoScans) {
  // Built by hand because parser_over already makes the two scans whose effect is checked here.
  auto p = std::make_shared<NuvrelIRExpressionParser>(std::make_shared<std::istringstream>("( )"), table(),
                                                      std::make_shared<DebugCallTree>("test"));
  EXPECT_EQ(p->current().kind, Token::None);
  p->scan();
  // After one scan the "(" is only lookahead, and current() is still the empty token from
  // construction.
  EXPECT_EQ(p->current().kind, Token::None);
  p->scan();
  EXPECT_EQ(p->current().kind, Token::LParen);
  p->scan();
  // On a match expect returns the token and moves on, so the ")" is now previous() and the end of
  // the input is current.
  const Token closing = p->expect(Token::RParen);
  EXPECT_EQ(closing.kind, Token::RParen);
  EXPECT_EQ(p->previous().kind, Token::RParen);
  // scan returns false once current is at the end of the input. Repeating it must change nothing,
  // so loops may call it again there.
  EXPECT_FALSE(p->scan());
  EXPECT_FALSE(p->scan());
  EXPECT_EQ(p->current().kind, Token::EndOfFile);
}

TEST(IrParserCore, ExpectReportsTheTokensInWordsAndCarriesTheMessage) {
  auto p = parser_over("\n\n      ]");
  testing::internal::CaptureStderr();
  try {
    p->expect(Token::RParen);
    FAIL() << "no throw";
  } catch (const CompilerError& e) {
    const std::string message = "Expected ')', got ']'.";
    EXPECT_EQ(e.message, message);
    // what() has only the standard library's default text, so code that wants the reason must read
    // e.message.
    EXPECT_STREQ(e.what(), std::exception().what());
    ASSERT_TRUE(e.info);
    EXPECT_EQ(e.info->file, "<input>");
    EXPECT_EQ(e.info->line, 3u);
    EXPECT_EQ(e.info->column, 7u);
    EXPECT_FALSE(e.info->parent);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error at line 3, column 7: " + message + "\n");
  }
  EXPECT_EQ(p->current().kind, Token::RBracket);  // nothing consumed
}

TEST(IrParserCore, ExpectWithContextAndWithoutSpelling) {
  // The optional second argument is appended after the finished sentence, separated by a space.
  auto p = parser_over("foo");
  testing::internal::CaptureStderr();
  try {
    p->expect(Token::LParen, std::string("after if keyword."));
    FAIL();
  } catch (const CompilerError& e) {
    EXPECT_EQ(e.message, "Expected '(', got 'Identifier'. after if keyword.");
  }
  testing::internal::GetCapturedStderr();

  // A comment read as a pragma has no spelling: it is named in words, not by its number.
  auto pragma = parser_over("// i 1\n");
  // kindToString throws for IPragma, as the token tests show, so expect needs wording of its own
  // for such a kind or this would end in a different exception.
  testing::internal::CaptureStderr();
  try {
    pragma->expect(Token::LParen);
    FAIL();
  } catch (const CompilerError& e) {
    EXPECT_EQ(e.message, "Expected '(', got 'i-pragma comment'.");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error at line 1, column 1: Expected '(', got 'i-pragma comment'.\n");
}

TEST(IrParserCore, EmptyScannerStackIsAnError) {
  NuvrelIRExpressionParser p(std::make_shared<std::istringstream>(""), table(), nullptr);
  // Construction puts a scanner on the stack. Clearing it creates the state in which each
  // operation must check for emptiness before it touches the top.
  p.contexts.clear();
  for (auto op : std::vector<std::function<void()>>{[&] { p.scan(); }, [&] { p.current(); },
                                                     [&] { p.previous(); }, [&] { p.expect(Token::Comma); }}) {
    try {
      op();
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "No scanner available");
    }
  }
}
