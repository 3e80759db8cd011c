#pragma once
// The NuvrelIR scanner: cuts a byte stream into tokens. It throws for a number literal it
// cannot read (malformed, or out of the range of a double) and for a block comment never
// closed; for anything else it writes an error line and goes on.
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "compiler/DebugCallTree.h"
#include "compiler/Token.h"

namespace CompilerParser {

class Scanner {
 public:
  Scanner(std::shared_ptr<std::istream> input, KindTablePtr kinds, std::shared_ptr<DebugCallTree> callTree);
  virtual ~Scanner() = default;

  /// The next token; the base scanner only knows the default token.
  virtual Token next();

  /// The byte after `ch` without consuming it: 0 once the input has ended, the byte
  /// 0xFF at the end of the stream.
  char peek() const;
  void nextCh();
  /// Whether the input has ended. `ch` is 0 then, as it is on a byte 0 inside the text,
  /// which is an unknown character like any other the scanner cannot read.
  bool atEnd() const { return m_ended; }
  /// One byte of the stream, 0 at its end. Decodes nothing: every byte of 128 or more
  /// is an unknown character later, and columns count bytes.
  static char readUtf8Codepoint(std::shared_ptr<std::istream>& in);

  /// Skips blanks and comments; a line comment that reads as a pragma becomes a token.
  std::optional<Token> consumeWhitespaceAndComments();
  Token consumeName();
  Token consumeSpecialChars();
  Token consumeNumberLiteral();
  /// The digits of `base` from `ch` on, '_' separators dropped.
  std::string consumeNumberLiteral(unsigned char base);
  Token consumeString();

  static bool isValidDigit(unsigned char base, char c);
  /// Value of a digit string; a value above INT64_MAX throws std::out_of_range.
  static int64_t parseIntegerLiteral(const std::string& digits, unsigned char base);
  /// Value of a digit string; a value above UINT64_MAX throws std::out_of_range.
  static uint64_t parseUnsignedLiteral(const std::string& digits, unsigned char base);

  /// Consumes `c` when it is the current character, else writes an error line.
  void expect(char c);
  /// The message of the error line written for the token of kind None that starts at
  /// `line` and `column` (a character the scanner cannot read, a string literal never
  /// closed), when it is one of the last two such tokens; nothing otherwise. The parser
  /// looks one token ahead, so the token it stops at is always one of them.
  std::optional<std::string> noneTokenReport(size_t line, size_t column) const;
  /// "Error at line L, column C: message" on standard error.
  void error(const std::string& message) const;

  std::shared_ptr<DebugCallTree> callTree;
  std::shared_ptr<std::istream> input;
  KindTablePtr kinds;
  char ch = 0;
  size_t line = 1;
  size_t column = 0;
  std::unordered_map<std::string, Token::Kind> keywords;

 protected:
  Token startToken() const;
  void finishToken(Token& token) const;
  /// Writes the error line for `message` at `token`'s position and keeps it for
  /// noneTokenReport of `token`.
  void reportNoneToken(const Token& token, const std::string& message);
  /// Writes the error line for `message` at `at`, the start of something that cannot be
  /// read (a literal that is malformed or out of range, a comment the input ends inside
  /// of), and throws CompilerError there.
  [[noreturn]] void refuse(const Token& at, const std::string& message) const;

 private:
  struct NoneTokenReport {
    size_t line = 0;
    size_t column = 0;
    std::string message;
  };
  bool m_ended = false;  // the stream's end has been read
  bool m_spelling_on = false;  // nextCh appends each byte it consumes to m_spelling
  std::string m_spelling;
  NoneTokenReport m_noneReports[2];
  size_t m_lastNoneReport = 0;
};

/// Skips the UTF-8 byte order mark (EF BB BF) that some editors write at the start of a
/// file; called on a fresh input before any scanner reads it. Anything else, a part of
/// the mark included, stays where it is.
void skip_byte_order_mark(std::istream& input);

}  // namespace CompilerParser

namespace CompilerNuvrelIR {

/// Owns the kind-to-text table.
class NuvrelIRTokenHelper {
 public:
  NuvrelIRTokenHelper();
  CompilerParser::KindTablePtr kinds;
};

class NuvrelIRScanner : public CompilerParser::Scanner {
 public:
  NuvrelIRScanner(std::shared_ptr<std::istream> input, CompilerParser::KindTablePtr kinds,
                  std::shared_ptr<DebugCallTree> callTree);

  CompilerParser::Token next() override;
  /// Fills the keyword table.
  void prepare_scanner_class();

  CompilerParser::KindTablePtr kinds;
  std::shared_ptr<DebugCallTree> callTree;
};

}  // namespace CompilerNuvrelIR
