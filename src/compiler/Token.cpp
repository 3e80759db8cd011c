// Kind spellings, the keyword table and the message text of tokens.
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "compiler/Scanner.h"
#include "compiler/Token.h"

namespace CompilerParser {

// Strict lookup: a null table or a kind missing from it throws std::runtime_error, after a
// diagnostic line on standard output. Code that must not throw while it builds a message uses
// kindInWords.
std::string Token::kindToString(Kind kind, std::shared_ptr<std::unordered_map<Kind, std::string>> kinds) {
  if (kinds) {
    auto it = kinds->find(kind);
    if (it != kinds->end()) return it->second;
  }
  std::cout << "int(Kind::FloatLiteral):" << static_cast<int>(Token::FloatLiteral) << std::endl;
  std::string message =
      "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is ";
  message += std::to_string(static_cast<int>(kind));
  throw std::runtime_error(message);
}

// Lenient counterpart of kindToString: a null table or a missing kind falls back to fixed words
// instead of throwing.
std::string kindInWords(Token::Kind kind, const KindTablePtr& kinds) {
  if (kinds)
    if (const auto it = kinds->find(kind); it != kinds->end()) return it->second;
  switch (kind) {
    case Token::IPragma: return "i-pragma comment";
    case Token::OPragma: return "o-pragma comment";
    default: return "token without spelling";
  }
}

std::string tokenInWords(const Token& token, const KindTablePtr& kinds) {
  if (token.kind == Token::IPragma || token.kind == Token::OPragma)
    return kindInWords(token.kind, kinds) + " (" + text_excerpt(token.text) + ")";
  return tokenToString(token, kinds);
}

std::string tokenToString(const Token& token, const KindTablePtr& kinds) {
  std::ostringstream out;
  out << Token::kindToString(token.kind, kinds);
  switch (token.kind) {
    case Token::Identifier:
    case Token::IPragma:
    case Token::OPragma:
      out << " (" << text_excerpt(token.text) << ")";
      break;
    case Token::StringLiteral:
      out << " (\"" << text_excerpt(token.text) << "\")";
      break;
    case Token::IntegerLiteral:
      // The scanner leaves intValue unset for a wide literal, so the source spelling is shown:
      // 100000000000000000000 appears digit for digit.
      if (token.wide)
        out << " (" << text_excerpt(token.text) << ")";
      else
        out << " (" << token.intValue << ")";
      break;
    case Token::FloatLiteral:
      // The stream's default precision of six significant digits applies: 0.123456789 shows as
      // 0.123457.
      out << " (" << token.floatValue << ")";
      break;
    default:
      break;
  }
  return out.str();
}

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when there is none: overlong forms,
// surrogates and values past U+10FFFF are not valid.
size_t utf8_sequence_length(const std::string& text, size_t i) {
  // Past the end this yields 0, which is below every allowed continuation byte, so a sequence cut
  // off by the end of the text counts as invalid without reading outside it.
  const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned b = byte(i);
  if (b < 0x80) return 1;
  size_t length;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below 0x80.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // E0 80 80 would spell a value that needs fewer bytes, so the second byte starts at A0.
    if (b == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string text_excerpt(const std::string& text, size_t limit) { return text_excerpt(text, text.size(), limit); }

// `limit` counts bytes taken from the text, not bytes written, so escapes can make the result
// longer. `length` is the size reported in the closing note and may exceed text.size() when the
// caller holds only the start of a longer text.
std::string text_excerpt(const std::string& text, size_t length, size_t limit) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i < text.size() && i < limit) {
    // This `length` hides the parameter inside the loop; the test after the loop uses the
    // parameter again. For a two-byte character at i = 0 and a limit of 1, 0 + 2 > 1 stops the
    // loop.
    const size_t length = utf8_sequence_length(text, i);
    // A character that straddles the limit is left out whole: never more than `limit`
    // bytes of the text, never half a character.
    if (i + length > limit) break;
    // An invalid byte is escaped alone and decoding resumes at the next one, so FF 41 becomes \xFF
    // followed by A. A byte 0 is valid UTF-8 but would end the message for a reader of C strings.
    if (length == 0 || text[i] == '\0') {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  if (i < length) out += "... (" + std::to_string(length) + " bytes)";
  return out;
}

// The result ends with its own newline, so callers write it to the stream as it is.
std::string error_line(size_t line, size_t column, const std::string& message) {
  // A message of tagged lines starts on the line after the position.
  const char* const separator = !message.empty() && message[0] == '\n' ? ":" : ": ";
  return "Error at line " + std::to_string(line) + ", column " + std::to_string(column) + separator + message + "\n";
}

}  // namespace CompilerParser

namespace CompilerNuvrelIR {

using CompilerParser::Token;

namespace {

// Spellings of the operator kinds 63 .. 101, in kind order.
const char* const kOperatorSpellings[] = {
    ".",  ",",  "=",  "->", "+",  "++", "-",  "*",  "**",  "/",   "%",  "|",  "||", "&",
    "&&", "^",  "@",  "~",  "!",  "==", "!=", "+=", "-=",  "*=",  "/=", "&=", "|=", "~=",
    "^=", "<<=", ">>=", "%=", "**=", "<", "<=", ">", ">=", "<<", ">>"};

// Spellings of the keyword kinds 126 .. 186, in kind order.
const char* const kKeywordSpellings[] = {
    "nuvrelir", "include",   "PI",         "QINIT",    "CREG",     "q",          "c",       "BARRIER",
    "QGATE",    "ENDQGATE",  "ECHO",       "H",        "X",        "NOT",        "P",       "T",
    "S",        "Y",         "Z",          "X1",       "Y1",       "Z1",         "I",       "U2",
    "RPhi",     "U3",        "U4",         "RX",       "RY",       "RZ",         "CRX",     "CRY",
    "CRZ",      "U1",        "CNOT",       "CZ",       "CU",       "ISWAP",      "SQISWAP", "SWAP",
    "ISWAPTHETA", "CR",      "CP",         "RXX",      "RYY",      "RZZ",        "RZX",     "IDLE",
    "TOFFOLI",  "DAGGER",    "ENDDAGGER",  "CONTROL",  "ENDCONTROL", "QIF",      "QELSEIF", "QELSE",
    "QENDIF",   "QWHILE",    "QENDWHILE",  "MEASURE_KEY", "RESET"};

// Both ends of a range count: 63 to 101 is 39 spellings, 126 to 186 is 61. The asserts catch a
// missing or extra entry, but not two entries swapped.
static_assert(sizeof(kOperatorSpellings) / sizeof(kOperatorSpellings[0]) == 101 - 63 + 1);
static_assert(sizeof(kKeywordSpellings) / sizeof(kKeywordSpellings[0]) == 186 - 126 + 1);

}  // namespace

// Kinds are reached by casting integers, so the enum's numbering and the order of the spelling
// arrays must change together. For example, kind 129 takes entry 129 - 126 = 3, "QINIT".
NuvrelIRTokenHelper::NuvrelIRTokenHelper() : kinds(std::make_shared<CompilerParser::KindTable>()) {
  auto& k = *kinds;
  k[Token::None] = "None";
  const char* const brackets[] = {"[", "]", "{", "}", "(", ")", ":", ";", "EOF"};
  for (int i = 0; i < 9; ++i) k[static_cast<Token::Kind>(54 + i)] = brackets[i];
  for (int i = 63; i <= 101; ++i) k[static_cast<Token::Kind>(i)] = kOperatorSpellings[i - 63];
  k[Token::DoubleQuote] = std::string(1, '"');
  k[Token::SingleQuote] = std::string(1, '\'');
  k[Token::Backslash] = std::string(1, '\\');
  k[Token::Identifier] = "Identifier";
  k[Token::StringLiteral] = "StringLiteral";
  k[Token::IntegerLiteral] = "Integer_Literal";
  k[Token::FloatLiteral] = "FloatLiteral";
  for (int i = 126; i <= 186; ++i) k[static_cast<Token::Kind>(i)] = kKeywordSpellings[i - 126];
  k[Token::REALEXP] = "REALEXP";
  k[Token::LineCommentKw] = "//";
  k[Token::BlockCommentOpenKw] = "/*";
  k[Token::BlockCommentCloseKw] = "*/";
}

// Fills the map consumeName searches with the whole word, case included. A word listed here, even
// the single letters q and c, therefore never scans as an Identifier.
void NuvrelIRScanner::prepare_scanner_class() {
  for (int i = 126; i <= 186; ++i) keywords[kKeywordSpellings[i - 126]] = static_cast<Token::Kind>(i);
  // MEASURE_KEY is the spelling used in messages, while program text writes MEASURE. With the
  // entry erased, the word MEASURE_KEY scans as an ordinary identifier.
  keywords.erase("MEASURE_KEY");
  keywords["MEASURE"] = Token::MEASURE_KEY;
  // A second spelling: RPhi from the loop above stays valid too.
  keywords["RPHI"] = Token::RPhi;
  keywords["IntegerLiteral"] = Token::IntegerLiteral;
  keywords["FloatLiteral"] = Token::FloatLiteral;
  keywords["REALEXP"] = Token::REALEXP;
  keywords["//"] = Token::LineCommentKw;
  keywords["/*"] = Token::BlockCommentOpenKw;
  keywords["*/"] = Token::BlockCommentCloseKw;
}

}  // namespace CompilerNuvrelIR
