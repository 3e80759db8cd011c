#pragma once
// The recursive-descent parser core shared by the NuvrelIR statement parser and the
// expression-only parser: a stack of scanner contexts with a three-token window each,
// the token operations, error reports and the expression grammar.
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/DebugCallTree.h"
#include "compiler/Expression.h"
#include "compiler/Scanner.h"
#include "compiler/Token.h"

namespace CompilerParser {

class Statement;
class VersionDeclaration;
class QuantumStatement;
class AssignmentStatement;
class ResetStatement;
class BarrierStatement;
class GateDeclaration;
class GateCallStatement;
class GateModifier;
class GateOperand;
class DeclarationExpression;
class MeasureExpression;
class IfStatement;

struct ScannerContext {
  Token previousToken;
  Token currentToken;
  Token nextToken;
  std::shared_ptr<Scanner> scanner;
  std::optional<std::string> fileName;
};

/// Where an error happened.
struct DebugInfo {
  DebugInfo(size_t line_, size_t column_, std::string file_, std::shared_ptr<DebugInfo> parent_)
      : line(line_), column(column_), file(std::move(file_)), parent(std::move(parent_)) {}
  size_t line;
  size_t column;
  std::string file;
  std::shared_ptr<DebugInfo> parent;
};

/// The parser's exception. `what` keeps the generic text of std::exception: the
/// message travels in `message` (and in the error line written before the throw).
class CompilerError : public std::exception {
 public:
  CompilerError(std::string message_, std::shared_ptr<DebugInfo> info_)
      : message(std::move(message_)), info(std::move(info_)) {}
  std::string message;
  std::shared_ptr<DebugInfo> info;
};

class Parser {
 public:
  Parser(KindTablePtr kinds, std::shared_ptr<DebugCallTree> callTree);
  virtual ~Parser() = default;

  // The statement interface, in its fixed slot order.
  virtual std::shared_ptr<VersionDeclaration> parseVersionDeclaration() = 0;
  virtual std::vector<std::shared_ptr<Statement>> parseProgram() = 0;
  virtual std::shared_ptr<Statement> parseStatement() = 0;
  virtual std::shared_ptr<QuantumStatement> parseQuantumStatement() = 0;
  virtual void parseInclude() = 0;
  virtual std::shared_ptr<AssignmentStatement> parseAssignmentStatement() = 0;
  virtual std::shared_ptr<AssignmentStatement> parseMeasureStatement() = 0;
  virtual std::shared_ptr<ResetStatement> parseResetStatement() = 0;
  virtual std::shared_ptr<BarrierStatement> parseBarrierStatement() = 0;
  virtual std::shared_ptr<Statement> parseDeclaration(bool flag) = 0;
  virtual std::shared_ptr<GateDeclaration> parseGateDefinition() = 0;
  virtual std::shared_ptr<GateDeclaration> parseOpaqueGateDefinition() = 0;
  virtual std::shared_ptr<GateCallStatement> parseGateCallStatement() = 0;
  virtual std::shared_ptr<GateModifier> parseGateModifier() = 0;
  virtual std::shared_ptr<GateOperand> parseGateOperand() = 0;
  virtual std::shared_ptr<DeclarationExpression> parseDeclarationExpression() { return nullptr; }
  virtual std::shared_ptr<MeasureExpression> parseMeasureExpression() { return nullptr; }
  virtual std::shared_ptr<IdentifierList> parseIdentifierList() = 0;
  virtual std::shared_ptr<Expression> parseTypeDesignator() = 0;
  virtual std::shared_ptr<IfStatement> parseIfStatement() = 0;
  virtual std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() = 0;

  void pushScanner(std::shared_ptr<Scanner> scanner);
  /// Moves the window one token on; true when a finished nested source was left.
  bool scan();
  Token current() const;
  Token previous() const;
  /// Consumes and returns a token of `kind`, else reports the mismatch.
  Token expect(Token::Kind kind, std::optional<std::string> context = std::nullopt);
  /// Writes the error line (unless `writes_errors` is off) and throws CompilerError.
  [[noreturn]] void error(const Token& token, const std::string& message);
  /// Throws CompilerError at `token` without writing a line: for refusals that the reader
  /// reports in the exception alone.
  [[noreturn]] void refuse(const Token& token, const std::string& message);

  /// Records the tokens scan() consumes from now on, as the text wrote them (one blank
  /// where the text had space between two), until spelling() is called.
  void start_spelling();
  /// What was consumed since start_spelling(), as text_excerpt shows it; ends the record.
  std::string spelling();

  // Expression grammar, loosest level first.
  std::shared_ptr<Expression> parseExpression();
  std::shared_ptr<Expression> comparison();
  std::shared_ptr<Expression> term();
  std::shared_ptr<Expression> factor();
  std::shared_ptr<Expression> exponentiation();

  /// Deepest nesting of parentheses, signs and function calls one expression may have.
  static constexpr size_t kMaxExpressionDepth = 256;

  std::deque<ScannerContext> contexts;
  std::shared_ptr<DebugInfo> includeInfo;
  /// Off for a parser over a text that is not the input (a custom gate's parameter text
  /// with a call's values written in): its positions would point nowhere in the input.
  bool writes_errors = true;
  KindTablePtr kinds;
  std::shared_ptr<DebugCallTree> callTree;

 protected:
  ScannerContext& top();
  const ScannerContext& top() const;
  /// A DebugInfo of `token` in the current source.
  std::shared_ptr<DebugInfo> debugInfoOf(const Token& token) const;
  /// Kind of the current token, without copying it.
  Token::Kind currentKind() const { return top().currentToken.kind; }

 private:
  class DepthGuard;
  struct Spelling {
    bool on = false;
    std::string head;   // the first bytes, as many as an excerpt shows
    size_t length = 0;  // of the whole spelling
    size_t endLine = 0, endColumn = 0;  // of the last token recorded
  };
  void spell(const Token& token);
  size_t m_expressionDepth = 0;
  Spelling m_spelling;
};

}  // namespace CompilerParser
