// Parser core: token window, expectations, error reports and the expression grammar.
#include "compiler/Parser.h"

#include <iostream>
#include <stdexcept>

namespace CompilerParser {

// Counts one level of expression nesting for as long as it lives.
class Parser::DepthGuard {
 public:
  explicit DepthGuard(Parser& parser) : m_parser(parser) {
    // A depth equal to kMaxExpressionDepth is still accepted; the level after it is refused.
    if (++m_parser.m_expressionDepth > kMaxExpressionDepth) {
      // A constructor that throws leaves no object to destroy, so ~DepthGuard() will not run; the
      // count has to be taken back here before error() throws.
      --m_parser.m_expressionDepth;
      m_parser.error(m_parser.current(), "Expression nested deeper than " + std::to_string(kMaxExpressionDepth) +
                                             " levels.");
    }
  }
  ~DepthGuard() { --m_parser.m_expressionDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Parser& m_parser;
};

// No scanner is set up here: until pushScanner() has been called, top() and whatever reads tokens
// through it throw.
Parser::Parser(KindTablePtr kinds_, std::shared_ptr<DebugCallTree> tree)
    : kinds(std::move(kinds_)), callTree(std::move(tree)) {}

// The reference points into contexts, so it must not be used after a scan() that dropped that
// context.
ScannerContext& Parser::top() {
  if (contexts.empty()) throw std::runtime_error("No scanner available");
  return contexts.back();
}

const ScannerContext& Parser::top() const {
  if (contexts.empty()) throw std::runtime_error("No scanner available");
  return contexts.back();
}

// The new context starts with default tokens. Each scan() moves the window by one, so the
// scanner's first token reaches nextToken on the first call and currentToken on the second.
void Parser::pushScanner(std::shared_ptr<Scanner> scanner) {
  ScannerContext context;
  context.scanner = std::move(scanner);
  contexts.push_back(std::move(context));
}

// Moves the window on by one token. True means that the innermost scanner ran out and its context
// was dropped; the context below then shows its own current token again, exactly as it stood when
// the inner scanner was pushed. One call drops at most one context.
bool Parser::scan() {
  ScannerContext& context = top();
  // The token being left is recorded before the moves below, which may empty its text.
  if (m_spelling.on) spell(context.currentToken);
  context.previousToken = std::move(context.currentToken);
  context.currentToken = std::move(context.nextToken);
  context.nextToken = context.scanner ? context.scanner->next() : Token{};
  // The last context stays even at its end, so that current() can go on reporting EndOfFile. After
  // pop_back() the reference context is dead, hence the immediate return.
  if (context.currentToken.kind == Token::EndOfFile && contexts.size() > 1) {
    contexts.pop_back();
    // The include chain steps up together with the contexts, so later positions are reported
    // against the including file.
    if (includeInfo) includeInfo = includeInfo->parent;
    return true;
  }
  return false;
}

Token Parser::current() const { return top().currentToken; }

Token Parser::previous() const { return top().previousToken; }

// Consumes the current token if it has the wanted kind and returns it; otherwise it throws through
// error() and the window stays where it was. Callers can therefore go on without testing the
// result.
Token Parser::expect(Token::Kind kind, std::optional<std::string> context) {
  const Token& cur = top().currentToken;
  if (cur.kind == kind) {
    // cur refers into the window that scan() overwrites, so the token is copied first.
    Token consumed = cur;
    scan();
    return consumed;
  }
  // Tokens are named by their spellings only: a kind's number means nothing to a reader.
  std::string message = "Expected '" + Token::kindToString(kind, kinds) + "', got '" + kindInWords(cur.kind, kinds) +
                        "'.";
  if (context) message += " " + *context;
  // "None" is a character the scanner could not read: its report says which.
  if (cur.kind == Token::None && top().scanner)
    if (const auto report = top().scanner->noneTokenReport(cur.line, cur.column)) message += " " + *report;
  error(cur, message);
}

// The file name comes from the innermost context, not from the token, so the result depends on
// which context is on top at the time of the call. Unlike top(), this works with no context at all
// and then names "<input>".
std::shared_ptr<DebugInfo> Parser::debugInfoOf(const Token& token) const {
  std::string file = "<input>";
  if (!contexts.empty() && contexts.back().fileName) file = *contexts.back().fileName;
  return std::make_shared<DebugInfo>(token.line, token.column, file, includeInfo);
}

// Does not return: the message may go to standard error first, but the exception is thrown either
// way. Code after a call relies on this.
void Parser::error(const Token& token, const std::string& message) {
  if (writes_errors) std::cerr << error_line(token.line, token.column, message) << std::flush;
  throw CompilerError(message, debugInfoOf(token));
}

// Throws the same exception as error() but never prints, whatever writes_errors says.
void Parser::refuse(const Token& token, const std::string& message) { throw CompilerError(message, debugInfoOf(token)); }

// From here until spelling() is called, scan() records each token it leaves behind.
void Parser::start_spelling() {
  m_spelling = Spelling{};
  m_spelling.on = true;
}

// The current token is not part of the result, because scan() records a token only when it moves
// past it. The full length is passed along with the bounded head, which may hold less.
std::string Parser::spelling() {
  m_spelling.on = false;
  return text_excerpt(m_spelling.head, m_spelling.length, kMaxExcerpt);
}

void Parser::spell(const Token& token) {
  std::string piece;
  switch (token.kind) {
    // Names and literals keep their text; a number's is its spelling in the input.
    case Token::Identifier: case Token::IntegerLiteral: case Token::FloatLiteral: case Token::StringLiteral:
    case Token::None: case Token::IPragma: case Token::OPragma:
      piece = token.text;
      break;
    default:
      // Without a table, or for a kind absent from it, the piece stays empty, yet the end position
      // below is still updated.
      if (!kinds) break;
      if (const auto it = kinds->find(token.kind); it != kinds->end()) piece = it->second;
  }
  const bool apart = m_spelling.length > 0 &&
                     (token.line != m_spelling.endLine || token.column != m_spelling.endColumn);
  if (apart) piece = ' ' + piece;
  const size_t keep = kMaxExcerpt + 3;  // a character crossing the excerpt's end, whole
  // Only the head is stored, so memory stays bounded for long input: with two bytes of room, a
  // five-byte piece adds two bytes here but five to length.
  if (m_spelling.head.size() < keep) m_spelling.head.append(piece, 0, keep - m_spelling.head.size());
  m_spelling.length += piece.size();
  m_spelling.endLine = token.endLine;
  m_spelling.endColumn = token.endColumn;
}

// ------------------------------------------------------------ expressions

std::shared_ptr<Expression> Parser::parseExpression() {
  // A pair of parentheses costs two levels, one in exponentiation() and one here: (1) reaches
  // depth 3, counting the outer expression.
  DepthGuard guard(*this);
  std::shared_ptr<Expression> left;
  const Token::Kind kind = currentKind();
  // A leading sign takes a whole term as its operand, so -a * b becomes Negate(a * b).
  if (kind == Token::Minus || kind == Token::ExclamationPoint || kind == Token::Tilde) {
    scan();
    const int32_t op = kind == Token::Minus ? UnaryExpression::Negate
                       : kind == Token::ExclamationPoint ? UnaryExpression::LogicalNot
                                                         : UnaryExpression::BitNot;
    left = std::make_shared<UnaryExpression>(term(), op);
  } else {
    left = comparison();
  }
  // Operators group from the left: 5 - 2 - 1 becomes (5 - 2) - 1.
  while (currentKind() == Token::Plus || currentKind() == Token::Minus) {
    const int32_t op = currentKind() == Token::Plus ? BinaryExpression::Add : BinaryExpression::Sub;
    scan();
    // std::move is only a cast here; left is emptied inside make_shared, after comparison() has
    // returned, whatever the order of the arguments.
    left = std::make_shared<BinaryExpression>(op, std::move(left), comparison());
  }
  return left;
}

// Operands are terms, and parseExpression() adds the results, so 1 + 2 == 3 groups as 1 + (2 ==
// 3).
std::shared_ptr<Expression> Parser::comparison() {
  std::shared_ptr<Expression> left = term();
  while (true) {
    int32_t op;
    switch (currentKind()) {
      case Token::DoubleEquals: op = BinaryExpression::Eq; break;
      case Token::NotEquals: op = BinaryExpression::Ne; break;
      case Token::LessThan: op = BinaryExpression::Lt; break;
      case Token::LessThanEquals: op = BinaryExpression::Le; break;
      case Token::GreaterThan: op = BinaryExpression::Gt; break;
      case Token::GreaterThanEquals: op = BinaryExpression::Ge; break;
      // The first token that is no comparison operator ends the chain and stays unread for the
      // caller.
      default: return left;
    }
    scan();
    left = std::make_shared<BinaryExpression>(op, std::move(left), term());
  }
}

// Both operators share one rank and group from the left: 8 / 4 * 2 is (8 / 4) * 2.
std::shared_ptr<Expression> Parser::term() {
  std::shared_ptr<Expression> left = factor();
  while (currentKind() == Token::Asterisk || currentKind() == Token::Slash) {
    const int32_t op = currentKind() == Token::Asterisk ? BinaryExpression::Mul : BinaryExpression::Div;
    scan();
    left = std::make_shared<BinaryExpression>(op, std::move(left), factor());
  }
  return left;
}

// Powers group from the left too: 2 ^ 3 ^ 2 becomes (2 ^ 3) ^ 2, which is 64.
std::shared_ptr<Expression> Parser::factor() {
  std::shared_ptr<Expression> left = exponentiation();
  while (currentKind() == Token::Caret) {
    scan();
    left = std::make_shared<BinaryExpression>(BinaryExpression::Pow, std::move(left), exponentiation());
  }
  return left;
}

std::shared_ptr<Expression> Parser::exponentiation() {
  // Reads one operand: a literal, a name, a parenthesised expression, a prefixed operand or a
  // function call. cur refers into the window, so each branch takes what it needs from it before
  // calling scan().
  const Token& cur = top().currentToken;
  switch (cur.kind) {
    case Token::IntegerLiteral: {
      std::shared_ptr<Constant> c;
      // A wide integer is taken from floatValue together with its exact form; intValue is not used
      // for it.
      if (cur.wide) {
        c = std::make_shared<Constant>(cur.floatValue);
        c->exact = cur.floatExact;
      } else if (cur.isSigned && cur.intValue == 0) {
        c = std::make_shared<Constant>(-0.0);  // -0 is the angle a writer writes for -0.0 at precision 0
      } else {
        c = std::make_shared<Constant>(cur.intValue, cur.isSigned);
      }
      scan();
      return c;
    }
    case Token::FloatLiteral: {
      auto c = std::make_shared<Constant>(cur.floatValue);
      c->exact = cur.floatExact;
      scan();
      return c;
    }
    case Token::PI: {
      // The keyword reads as this 12-digit literal (programs rely on it), not as kPi.
      auto c = std::make_shared<Constant>(3.14159265359);
      scan();
      return c;
    }
    case Token::TrueLiteral:
    case Token::FalseLiteral: {
      auto c = std::make_shared<Constant>(cur.kind == Token::TrueLiteral);
      scan();
      return c;
    }
    case Token::Identifier: {
      // Nothing here checks that the name is declared.
      auto id = std::make_shared<IdentifierExpression>(cur.text);
      scan();
      return id;
    }
    case Token::LParen: {
      DepthGuard guard(*this);
      scan();
      // Parentheses leave no node of their own; the grouping survives only in the shape of the
      // tree.
      auto inner = parseExpression();
      expect(Token::RParen);
      return inner;
    }
    // A sign, a logical not and a complement take the operand that follows them,
    // wherever an operand stands (1 + !0, 2 * ~x, !!0).
    case Token::Minus:
    case Token::ExclamationPoint:
    case Token::Tilde: {
      // A chain such as !!!0 recurses through exponentiation() without passing parseExpression(),
      // so it needs its own guard.
      DepthGuard guard(*this);
      const int32_t op = cur.kind == Token::Minus              ? UnaryExpression::Negate
                         : cur.kind == Token::ExclamationPoint ? UnaryExpression::LogicalNot
                                                               : UnaryExpression::BitNot;
      scan();
      return std::make_shared<UnaryExpression>(exponentiation(), op);
    }
    case Token::Sin: case Token::Cos: case Token::Tan: case Token::Exp: case Token::Ln: case Token::Sqrt: {
      DepthGuard guard(*this);
      // Function kinds become unary operators by a fixed offset, so the numbering of both
      // enumerations must stay in step if either changes.
      const int32_t op = static_cast<int32_t>(cur.kind) - 114;
      scan();
      expect(Token::LParen);
      auto argument = parseExpression();
      expect(Token::RParen);
      return std::make_shared<UnaryExpression>(std::move(argument), op);
    }
    default: {
      const Token offending = cur;
      error(offending, "Expected expression, got " + tokenInWords(offending, kinds) + ".");
    }
  }
}

}  // namespace CompilerParser
