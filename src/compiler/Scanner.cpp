// Byte-at-a-time scanner of NuvrelIR text.
#include "compiler/Scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "compiler/Parser.h"

namespace CompilerParser {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A line comment is a pragma when it holds the letter, a blank and a digit anywhere.
bool has_pragma(const std::string& text, char letter) {
  for (size_t p = 0; p + 2 < text.size(); ++p)
    if (text[p] == letter && text[p + 1] == ' ' && is_ascii_digit(text[p + 2])) return true;
  return false;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Whether the decimal float literal `text` (digits, an optional point and digits, an
// optional exponent) is exactly the double `value` it was converted to, as far as an index
// needs to know: from 2^52 on a double holds no fraction, and from 2^53 not every
// integer, so rounding there changes the units digit. Below 2^52 a rounded literal keeps
// its units digit, and counts as held.
bool holds_units_exactly(const std::string& text, double value) {
  const double magnitude = std::fabs(value);
  if (magnitude < 4503599627370496.0) return true;  // 2^52
  // value = digits * 10^exponent, read from the text.
  std::string digits;
  long long exponent = 0;
  size_t p = 0;
  bool after_point = false;
  for (; p < text.size() && text[p] != 'e' && text[p] != 'E'; ++p) {
    if (text[p] == '.') {
      after_point = true;
      continue;
    }
    if (!is_ascii_digit(text[p])) return false;  // not a decimal literal: refused elsewhere anyway
    digits += text[p];
    if (after_point) --exponent;
  }
  if (p < text.size()) {
    ++p;
    const bool negative = p < text.size() && text[p] == '-';
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) ++p;
    long long written = 0;
    for (; p < text.size() && is_ascii_digit(text[p]); ++p)
      written = std::min(written * 10 + (text[p] - '0'), 1000000LL);  // far past any finite double
    exponent += negative ? -written : written;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  // A fraction, or more digits than any finite double has, cannot be the integral value.
  if (digits.empty() || exponent < 0 || static_cast<long long>(digits.size()) + exponent > 400) return false;
  return digits + std::string(static_cast<size_t>(exponent), '0') == fmt::format("{:.0f}", magnitude);
}

// The value of a non-negative integer literal's digits past 64 bits, as the nearest double,
// and whether that double is the value itself (as holds_units_exactly tells it for
// decimal digits). HUGE_VAL when the value is past the double range.
double wide_integer_value(const std::string& digits, unsigned char base, bool& exact) {
  double value = 0.0;
  if (base == 10) {
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) return HUGE_VAL;
    exact = holds_units_exactly(digits, value);
    return value;
  }
  // Bases 2, 8 and 16 are strings of bits: the hexadecimal conversion rounds them.
  const int bits_per_digit = base == 2 ? 1 : base == 8 ? 3 : 4;
  std::string bits;
  for (char c : digits)
    for (int b = bits_per_digit - 1; b >= 0; --b) bits += ((digit_value(c) >> b) & 1) ? '1' : '0';
  bits.erase(0, std::min(bits.find('1'), bits.size()));
  exact = bits.empty() || bits.find_last_of('1') < 53;
  bits.insert(0, (4 - bits.size() % 4) % 4, '0');
  std::string hex;
  for (size_t i = 0; i < bits.size(); i += 4) hex += "0123456789abcdef"[std::stoi(bits.substr(i, 4), nullptr, 2)];
  const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;
  return value;
}

// The value of a digit string, or nothing when it does not fit 64 bits.
std::optional<uint64_t> fitting_value(const std::string& digits, unsigned char base) {
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(digit_value(c));
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

const char* digit_of(unsigned char base) {
  return base == 16 ? "a hexadecimal digit" : base == 8 ? "an octal digit" : base == 2 ? "a binary digit" : "a digit";
}

}  // namespace

Scanner::Scanner(std::shared_ptr<std::istream> in, KindTablePtr kinds_, std::shared_ptr<DebugCallTree> tree)
    : callTree(std::move(tree)), input(std::move(in)), kinds(std::move(kinds_)) {}

Token Scanner::next() { return Token{}; }

char Scanner::readUtf8Codepoint(std::shared_ptr<std::istream>& in) {
  if (!in) return 0;
  const int c = in->get();
  return c == std::char_traits<char>::eof() ? 0 : static_cast<char>(c);
}

char Scanner::peek() const {
  if (m_ended || !input || !input->rdbuf()) return 0;
  return static_cast<char>(input->rdbuf()->sgetc());
}

void Scanner::nextCh() {
  if (m_ended) {
    ch = 0;
    return;
  }
  if (m_spelling_on) m_spelling += ch;
  ++column;
  // The stream buffer directly: one byte per call without a sentry object.
  std::streambuf* buf = input ? input->rdbuf() : nullptr;
  const int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
  if (c == std::char_traits<char>::eof()) {
    m_ended = true;
    if (input) input->setstate(std::ios::eofbit);
    ch = 0;
    return;
  }
  ch = static_cast<char>(c);
  if (ch == '\n') {
    column = 0;
    ++line;
  }
}

Token Scanner::startToken() const {
  Token t;
  t.line = line;
  t.column = column;
  return t;
}

void Scanner::finishToken(Token& token) const {
  token.endLine = line;
  token.endColumn = column;
}

void Scanner::error(const std::string& message) const { std::cerr << error_line(line, column, message); }

void Scanner::refuse(const Token& at, const std::string& message) const {
  std::cerr << error_line(at.line, at.column, message) << std::flush;
  throw CompilerError(message, std::make_shared<DebugInfo>(at.line, at.column, "<input>", nullptr));
}

void Scanner::reportNoneToken(const Token& token, const std::string& message) {
  // At the token, not where scanning stopped: a literal never closed is reported at its
  // opening quote, as the parser's message reports it.
  std::cerr << error_line(token.line, token.column, message);
  m_lastNoneReport ^= 1;
  m_noneReports[m_lastNoneReport] = {token.line, token.column, message};
}

std::optional<std::string> Scanner::noneTokenReport(size_t at_line, size_t at_column) const {
  for (const auto& report : m_noneReports)
    if (!report.message.empty() && report.line == at_line && report.column == at_column) return report.message;
  return std::nullopt;
}

void skip_byte_order_mark(std::istream& input) {
  std::streambuf* buf = input.rdbuf();
  if (!buf) return;
  static const int kMark[] = {0xEF, 0xBB, 0xBF};
  int taken = 0;
  while (taken < 3 && buf->sgetc() == kMark[taken]) {
    buf->sbumpc();
    ++taken;
  }
  // A part of the mark is text: its bytes go back (string and file buffers keep the
  // bytes they have just given) and read as the characters they are.
  while (taken > 0 && taken < 3 && buf->sungetc() != std::char_traits<char>::eof()) --taken;
}

void Scanner::expect(char c) {
  if (ch == c) {
    nextCh();
    return;
  }
  // Escaped like every message's text: at the end of the input `ch` is a byte 0.
  error("Expected '" + std::to_string(static_cast<int>(c)) + "', got '" + text_excerpt(std::string(1, ch)) + "'");
}

std::optional<Token> Scanner::consumeWhitespaceAndComments() {
  while (true) {
    if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ') {
      nextCh();
      continue;
    }
    if (ch == '/' && peek() == '/') {
      Token t = startToken();
      std::string text;
      while (ch != '\n' && !atEnd()) {
        text += ch;
        nextCh();
      }
      if (ch == '\n') nextCh();
      const bool i_pragma = has_pragma(text, 'i');
      if (i_pragma || has_pragma(text, 'o')) {
        t.kind = i_pragma ? Token::IPragma : Token::OPragma;
        t.text = std::move(text);
        finishToken(t);
        return t;
      }
      continue;
    }
    if (ch == '/' && peek() == '*') {
      const Token opening = startToken();
      nextCh();  // onto the '*', which never closes the comment itself
      do {
        nextCh();
      } while (!atEnd() && !(ch == '*' && peek() == '/'));
      // The rest of the text would vanish into the comment, and the program read would
      // silently end where it opens.
      if (atEnd()) refuse(opening, "Unterminated block comment");
      expect('*');
      expect('/');
      continue;
    }
    return std::nullopt;
  }
}

Token Scanner::consumeName() {
  Token t = startToken();
  while (ch == '_' || is_ascii_letter(ch) || is_ascii_digit(ch)) {
    t.text += ch;
    nextCh();
  }
  auto it = keywords.find(t.text);
  t.kind = it == keywords.end() ? Token::Identifier : it->second;
  finishToken(t);
  return t;
}

Token Scanner::consumeSpecialChars() {
  Token t = startToken();
  if (atEnd()) {
    t.kind = Token::EndOfFile;
    finishToken(t);
    return t;
  }
  const char c = ch;
  // Longest operator first: `second` is the character after `c`, `third` the one after.
  auto take = [&](Token::Kind kind, int length) {
    for (int i = 0; i < length; ++i) nextCh();
    t.kind = kind;
  };
  const char second = peek();
  switch (c) {
    case '[': take(Token::LBracket, 1); break;
    case ']': take(Token::RBracket, 1); break;
    case '{': take(Token::LBrace, 1); break;
    case '}': take(Token::RBrace, 1); break;
    case '(': take(Token::LParen, 1); break;
    case ')': take(Token::RParen, 1); break;
    case ':': take(Token::Colon, 1); break;
    case ';': take(Token::Semicolon, 1); break;
    case '.': take(Token::Dot, 1); break;
    case ',': take(Token::Comma, 1); break;
    case '@': take(Token::At, 1); break;
    case '!': second == '=' ? take(Token::NotEquals, 2) : take(Token::ExclamationPoint, 1); break;
    case '%': second == '=' ? take(Token::PercentEquals, 2) : take(Token::Percent, 1); break;
    case '&':
      if (second == '&') take(Token::DoubleAmpersand, 2);
      else if (second == '=') take(Token::AmpersandEquals, 2);
      else take(Token::Ampersand, 1);
      break;
    case '*':
      if (second == '*') {
        nextCh();
        if (peek() == '=') take(Token::DoubleAsteriskEquals, 2);
        else take(Token::DoubleAsterisk, 1);
      } else if (second == '=') {
        take(Token::AsteriskEquals, 2);
      } else {
        take(Token::Asterisk, 1);
      }
      break;
    case '+':
      if (second == '+') take(Token::DoublePlus, 2);
      else if (second == '=') take(Token::PlusEquals, 2);
      else take(Token::Plus, 1);
      break;
    case '-':
      if (second == '=') take(Token::MinusEquals, 2);
      else if (second == '>') take(Token::Arrow, 2);
      else take(Token::Minus, 1);
      break;
    case '/': second == '=' ? take(Token::SlashEquals, 2) : take(Token::Slash, 1); break;
    case '<':
      if (second == '<') {
        nextCh();
        if (peek() == '=') take(Token::LeftShiftEquals, 2);
        else take(Token::LeftShift, 1);
      } else if (second == '=') {
        take(Token::LessThanEquals, 2);
      } else {
        take(Token::LessThan, 1);
      }
      break;
    case '=': second == '=' ? take(Token::DoubleEquals, 2) : take(Token::Equals, 1); break;
    case '>':
      if (second == '>') {
        nextCh();
        if (peek() == '=') take(Token::RightShiftEquals, 2);
        else take(Token::RightShift, 1);
      } else if (second == '=') {
        take(Token::GreaterThanEquals, 2);
      } else {
        take(Token::GreaterThan, 1);
      }
      break;
    case '^': second == '=' ? take(Token::CaretEquals, 2) : take(Token::Caret, 1); break;
    case '~': second == '=' ? take(Token::TildeEquals, 2) : take(Token::Tilde, 1); break;
    case '|':
      if (second == '|') take(Token::DoublePipe, 2);
      else if (second == '=') take(Token::PipeEquals, 2);
      else take(Token::Pipe, 1);
      break;
    default:
      reportNoneToken(t, "Unknown character '" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + "'");
      t.kind = Token::None;
      nextCh();
      nextCh();
      break;
  }
  finishToken(t);
  return t;
}

bool Scanner::isValidDigit(unsigned char base, char c) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 10: return is_ascii_digit(c);
    case 16: return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
  }
}

std::string Scanner::consumeNumberLiteral(unsigned char base) {
  std::string digits;
  while (isValidDigit(base, ch) || ch == '_') {
    if (ch != '_') digits += ch;
    nextCh();
  }
  return digits;
}

uint64_t Scanner::parseUnsignedLiteral(const std::string& digits, unsigned char base) {
  const std::optional<uint64_t> value = fitting_value(digits, base);
  if (!value)
    throw std::out_of_range("Integer literal " + text_excerpt(digits) + " (base " + std::to_string(base) +
                            ") does not fit 64 bits");
  return *value;
}

int64_t Scanner::parseIntegerLiteral(const std::string& digits, unsigned char base) {
  const uint64_t value = parseUnsignedLiteral(digits, base);
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw std::out_of_range("Integer literal " + text_excerpt(digits) + " (base " + std::to_string(base) +
                            ") does not fit a signed 64-bit integer");
  return static_cast<int64_t>(value);
}

Token Scanner::consumeNumberLiteral() {
  Token t = startToken();
  // The literal as the text wrote it (sign, prefix and separators included) becomes its
  // text: a message that cannot show an expression's value shows the expression so.
  struct Spelling {
    explicit Spelling(Scanner& scanner) : s(scanner) {
      s.m_spelling.clear();
      s.m_spelling_on = true;
    }
    ~Spelling() { s.m_spelling_on = false; }
    Scanner& s;
  } spelling(*this);
  bool negative = false;
  unsigned char base = 10;
  if (ch == '-') {
    nextCh();
    negative = true;
  } else if (ch == '0') {
    const char p = peek();
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'b' || p == 'B') base = 2;
    else if (p == 'o') base = 8;
    if (base != 10) {
      nextCh();
      nextCh();
      // A literal is read whole or refused where it starts: a value made up for a part of
      // it would reach an index or an angle silently.
      if (ch == '-') refuse(t, "Negative numbers are only allowed in base 10");
    }
  }
  std::string digits = consumeNumberLiteral(base);
  const auto malformed = [&](const std::string& what) {
    refuse(t, "Malformed number literal " + text_excerpt(m_spelling) + ": " + what);
  };

  if (ch == '.' || ch == 'e' || ch == 'E') {
    if (base != 10) refuse(t, "Float literals are only allowed in base 10");
    std::string text = digits;
    if (ch == '.') {
      text += '.';
      nextCh();
      text += consumeNumberLiteral(base);
    }
    if (ch == 'e' || ch == 'E') {
      text += ch;
      nextCh();
      if (ch == '-' || ch == '+') {
        text += ch;
        nextCh();
      }
      const std::string exponent = consumeNumberLiteral(base);
      if (exponent.empty()) malformed("expected a digit in the exponent");
      text += exponent;
    }
    // from_chars ignores the process locale (a decimal comma host reads "0.5" right).
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
      refuse(t, "Float literal " + text_excerpt(m_spelling) + " is out of the range of a double");
    if (ec != std::errc() || ptr != last) refuse(t, "Unable to parse float literal " + text_excerpt(m_spelling));
    t.kind = Token::FloatLiteral;
    t.floatValue = negative ? -value : value;
    t.floatExact = holds_units_exactly(text, value);
    t.text = m_spelling;
    finishToken(t);
    return t;
  }
  if (digits.empty()) malformed(std::string("expected ") + digit_of(base));

  t.kind = Token::IntegerLiteral;
  t.text = m_spelling;
  t.isSigned = negative;
  finishToken(t);
  const uint64_t int64_max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const std::optional<uint64_t> magnitude = fitting_value(digits, base);
  if (magnitude && *magnitude <= int64_max + (negative ? 1u : 0u)) {
    t.intValue = static_cast<int64_t>(negative ? 0 - *magnitude : *magnitude);
    t.floatValue = static_cast<double>(t.intValue);
    return t;
  }
  // Past 64 bits the literal is its nearest double, as a float literal of the same value
  // is: a writer at precision 0 writes 1e20 so. An index or a register size refuses it
  // where it stands, as it refuses any value past its range.
  bool exact = true;
  const double value = wide_integer_value(digits, base, exact);
  if (std::isinf(value)) refuse(t, "Integer literal " + text_excerpt(m_spelling) + " is out of the range of a double");
  t.wide = true;
  t.floatValue = negative ? -value : value;
  t.floatExact = exact;
  return t;
}

Token Scanner::consumeString() {
  Token t = startToken();
  const char quote = ch;
  if (quote != '"' && quote != '\'') {
    error("Expected '\"' or '\\'' to open a string literal");
    t.kind = Token::None;
    return t;
  }
  nextCh();
  while (ch != quote && !atEnd()) {
    t.text += ch;
    nextCh();
  }
  if (atEnd()) {
    // The input ended inside the literal: no token the parser could take as a string,
    // nor as a name (a text that ends in "G would call a gate G).
    reportNoneToken(t, "Unterminated string literal");
    t.kind = Token::None;
    t.text.clear();
    finishToken(t);
    return t;
  }
  expect(quote);
  t.kind = Token::StringLiteral;
  finishToken(t);
  return t;
}

}  // namespace CompilerParser

namespace CompilerNuvrelIR {

using CompilerParser::Token;

NuvrelIRScanner::NuvrelIRScanner(std::shared_ptr<std::istream> in, CompilerParser::KindTablePtr kinds_,
                                 std::shared_ptr<DebugCallTree> tree)
    : Scanner(std::move(in), kinds_, tree), kinds(std::move(kinds_)), callTree(std::move(tree)) {
  nextCh();
  prepare_scanner_class();
}

Token NuvrelIRScanner::next() {
  if (auto pragma = consumeWhitespaceAndComments()) return *pragma;
  if (ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return consumeName();
  if (ch >= '0' && ch <= '9') return consumeNumberLiteral();
  if ((ch == '.' || ch == '-') && peek() >= '0' && peek() <= '9') return consumeNumberLiteral();
  if (ch == '\'' || ch == '"') return consumeString();
  return consumeSpecialChars();
}

}  // namespace CompilerNuvrelIR
