// The alternative statement grammar of the parser interface: statement trees instead of
// program nodes. Its keywords are kinds that no scanner of the system produces.
#include "compiler/NuvrelIRParser.h"

namespace CompilerNuvrelIR {

using namespace CompilerParser;

std::shared_ptr<DebugInfo> IRQProgNodeCollectorParser::positionOf(const Token& token) const {
  return debugInfoOf(token);
}

std::shared_ptr<VersionDeclaration> IRQProgNodeCollectorParser::parseVersionDeclaration() {
  const Token keyword = expect(Token::VersionKeyword);
  // Only a FloatLiteral is accepted: an IntegerLiteral in this place ends in an error.
  const Token version = expect(Token::FloatLiteral);
  expect(Token::Semicolon);
  return std::make_shared<VersionDeclaration>(positionOf(keyword), version.floatValue);
}

std::shared_ptr<QuantumStatement> IRQProgNodeCollectorParser::parseQuantumStatement() {
  // Chooses by the current token without consuming it. Null means that no quantum statement starts
  // here and that the window has not moved, so the caller must handle it or it would meet the same
  // token again.
  switch (currentKind()) {
    case Token::GPhase: case Token::InvModifier: case Token::PowModifier: case Token::CtrlModifier:
    case Token::NegCtrlModifier: case Token::GateS: case Token::Identifier:
      return parseGateCallStatement();
    case Token::ResetKeyword: return parseResetStatement();
    case Token::BarrierKeyword: return parseBarrierStatement();
    default: return nullptr;
  }
}

namespace {
// Operands up to ";", separated by ",", a "," before ";" accepted.
template <class P>
std::vector<std::shared_ptr<GateOperand>> operand_list(P& p) {
  // The closing ";" is left for the caller to consume, and an immediate ";" gives an empty list.
  // At the end of the input the expectation inside parseGateOperand() throws, so the loop cannot
  // spin.
  std::vector<std::shared_ptr<GateOperand>> operands;
  while (p.current().kind != Token::Semicolon) {
    operands.push_back(p.parseGateOperand());
    // After "a," the loop condition sees the ";" and ends normally; after "a b" the expected comma
    // is not there and expect() throws.
    if (p.current().kind == Token::Semicolon) break;
    p.expect(Token::Comma);
  }
  return operands;
}

// "(" names ")" when present, else an empty list.
std::shared_ptr<IdentifierList> parameter_names(Parser& p) {
  // Callers get an empty list, never null, when there are no parentheses. Empty parentheses are
  // refused, because parseIdentifierList() requires at least one name.
  if (p.current().kind != Token::LParen) return std::make_shared<IdentifierList>();
  p.scan();
  auto names = p.parseIdentifierList();
  p.expect(Token::RParen);
  return names;
}

std::shared_ptr<Expression> optional_index(Parser& p) {
  // Null stands for "no index". Only one pair of brackets is read, so for c[0][1] the second "["
  // is still current on return.
  if (p.current().kind != Token::LBracket) return nullptr;
  p.scan();
  auto index = p.parseExpression();
  p.expect(Token::RBracket);
  return index;
}
}  // namespace

std::shared_ptr<GateCallStatement> IRQProgNodeCollectorParser::parseGateCallStatement() {
  // Kept before the modifiers are consumed, so the statement's position is that of its first
  // modifier if it has one, and of the gate name otherwise.
  const Token first = current();
  std::vector<std::shared_ptr<GateModifier>> modifiers;
  // The range test relies on the modifier kinds being numbered without a gap between InvModifier
  // and NegCtrlModifier; another kind placed among them would reach the error in
  // parseGateModifier(). Modifiers are stored in source order, and each must be followed by its
  // own At token.
  while (currentKind() >= Token::InvModifier && currentKind() <= Token::NegCtrlModifier) {
    modifiers.push_back(parseGateModifier());
    expect(Token::At);
  }
  std::string name;
  const Token::Kind nameKind = currentKind();
  // These two gates have token kinds of their own, so their names are set here instead of being
  // read from the token's text.
  if (nameKind == Token::GPhase) {
    scan();
    name = "gphase";
  } else if (nameKind == Token::GateS) {
    scan();
    name.assign(1, 's');
  } else {
    name = expect(Token::Identifier).text;
  }
  std::vector<std::shared_ptr<Expression>> parameters;
  if (currentKind() == Token::LParen) {
    scan();
    // Empty parentheses give no parameters, and a comma before the closing parenthesis is
    // accepted: (a, b,) yields two.
    while (currentKind() != Token::RParen) {
      parameters.push_back(parseExpression());
      if (currentKind() == Token::RParen) break;
      expect(Token::Comma);
    }
    expect(Token::RParen);
  }
  // Checked ahead of the operands, so that an index right after the gate name gets this message
  // instead of a complaint about an expected identifier.
  if (currentKind() == Token::LBracket) error(current(), "Designator not yet supported for gate call statements");
  auto operands = operand_list(*this);
  // A gphase call may stand without operands. For other gates the error is placed at the ";" where
  // operand_list() stopped.
  if (nameKind != Token::GPhase && operands.empty()) error(current(), "Expected gate operands");
  expect(Token::Semicolon);
  return std::make_shared<GateCallStatement>(positionOf(first), name, std::move(modifiers), std::move(parameters),
                                             std::move(operands));
}

std::shared_ptr<GateModifier> IRQProgNodeCollectorParser::parseGateModifier() {
  // Saved because scan() replaces the current token, while the control branch still has to tell
  // CtrlModifier from NegCtrlModifier when it builds its node. The At token after a modifier is
  // left to the caller.
  const Token::Kind k = currentKind();
  switch (k) {
    case Token::InvModifier:
      scan();
      return std::make_shared<InvGateModifier>();
    case Token::PowModifier: {
      scan();
      // The exponent is mandatory, unlike the count of a control modifier below.
      expect(Token::LParen);
      auto exponent = parseExpression();
      expect(Token::RParen);
      return std::make_shared<PowGateModifier>(std::move(exponent));
    }
    case Token::CtrlModifier:
    case Token::NegCtrlModifier: {
      scan();
      // Stays null when no count is written, which keeps a plain control distinct from one with an
      // explicit count of 1.
      std::shared_ptr<Expression> count;
      if (currentKind() == Token::LParen) {
        scan();
        count = parseExpression();
        expect(Token::RParen);
      }
      return std::make_shared<CtrlGateModifier>(k == Token::CtrlModifier, std::move(count));
    }
    default:
      error(current(), "Expected gate modifier");
  }
}

std::shared_ptr<GateOperand> IRQProgNodeCollectorParser::parseGateOperand() {
  // The name is read in a statement of its own because the order of function arguments is
  // unspecified: with both reads inside the make_shared call, the index could be parsed before the
  // name.
  const std::string name = expect(Token::Identifier).text;
  return std::make_shared<GateOperand>(name, optional_index(*this));
}

std::shared_ptr<ResetStatement> IRQProgNodeCollectorParser::parseResetStatement() {
  const Token keyword = expect(Token::ResetKeyword);
  // Exactly one operand is taken; a comma after it fails at the expected semicolon.
  auto operand = parseGateOperand();
  expect(Token::Semicolon);
  return std::make_shared<ResetStatement>(positionOf(keyword), std::move(operand));
}

std::shared_ptr<BarrierStatement> IRQProgNodeCollectorParser::parseBarrierStatement() {
  const Token keyword = expect(Token::BarrierKeyword);
  // An empty list is accepted here, so a barrier may stand without operands.
  auto operands = operand_list(*this);
  expect(Token::Semicolon);
  return std::make_shared<BarrierStatement>(positionOf(keyword), std::move(operands));
}

// Turns the arrow form into an ordinary assignment: measure q[0] -> c[1] yields target c, index 1
// and a value wrapping the measurement of q[0]. Later code thus sees the same kind of tree as for
// c[1] = measure q[0].
std::shared_ptr<AssignmentStatement> IRQProgNodeCollectorParser::parseMeasureStatement() {
  const Token keyword = expect(Token::MeasureKeyword);
  auto operand = parseGateOperand();
  expect(Token::Arrow);
  // The target is mandatory, and the name must be read before its index, so the two reads are
  // separate statements.
  auto target = std::make_shared<IdentifierExpression>(expect(Token::Identifier).text);
  auto index = optional_index(*this);
  expect(Token::Semicolon);
  auto value = std::make_shared<DeclarationExpression>(std::make_shared<MeasureExpression>(std::move(operand)));
  return std::make_shared<AssignmentStatement>(positionOf(keyword), ASSIGNMENT, std::move(target), std::move(index),
                                               std::move(value));
}

std::shared_ptr<AssignmentStatement> IRQProgNodeCollectorParser::parseAssignmentStatement() {
  // Keeps the whole token, since its text names the target and its position becomes that of the
  // statement.
  const Token identifier = expect(Token::Identifier);
  auto target = std::make_shared<IdentifierExpression>(identifier.text);
  auto index = optional_index(*this);
  // optional_index() has already taken one pair of brackets, so a further "[" means a second
  // dimension, as in c[0][1].
  if (currentKind() == Token::LBracket) error(current(), "Multidimensional indexing not supported yet.");
  int op;
  // Each case sets op and the default throws, so op has a value below. The operator token is
  // consumed only after the choice, by the scan() that follows the switch.
  switch (currentKind()) {
    case Token::Equals: op = ASSIGNMENT; break;
    case Token::PlusEquals: op = PLUS_ASSIGNMENT; break;
    case Token::MinusEquals: op = MINUS_ASSIGNMENT; break;
    case Token::AsteriskEquals: op = TIMES_ASSIGNMENT; break;
    case Token::SlashEquals: op = DIVIDE_ASSIGNMENT; break;
    case Token::AmpersandEquals: op = AND_ASSIGNMENT; break;
    case Token::PipeEquals: op = OR_ASSIGNMENT; break;
    case Token::TildeEquals: op = NOT_ASSIGNMENT; break;
    case Token::CaretEquals: op = XOR_ASSIGNMENT; break;
    case Token::LeftShiftEquals: op = LEFT_SHIFT_ASSIGNMENT; break;
    case Token::RightShiftEquals: op = RIGHT_SHIFT_ASSIGNMENT; break;
    case Token::PercentEquals: op = MODULO_ASSIGNMENT; break;
    case Token::DoubleAsteriskEquals: op = POWER_ASSIGNMENT; break;
    default: error(current(), "Expected assignment operator");
  }
  scan();
  auto value = parseDeclarationExpression();
  expect(Token::Semicolon);
  return std::make_shared<AssignmentStatement>(positionOf(identifier), op, std::move(target), std::move(index),
                                               std::move(value));
}

std::shared_ptr<DeclarationExpression> IRQProgNodeCollectorParser::parseDeclarationExpression() {
  // A measurement is accepted only as the whole right-hand side. The expression grammar has no
  // case for MeasureKeyword, so 1 + measure q ends in its "Expected expression" error.
  if (currentKind() == Token::MeasureKeyword) return std::make_shared<DeclarationExpression>(parseMeasureExpression());
  if (currentKind() == Token::LBracket) error(current(), "Array expressions not supported yet");
  return std::make_shared<DeclarationExpression>(parseExpression());
}

std::shared_ptr<MeasureExpression> IRQProgNodeCollectorParser::parseMeasureExpression() {
  // The terminating semicolon is left to the caller, because this form is part of a larger
  // statement.
  expect(Token::MeasureKeyword);
  return std::make_shared<MeasureExpression>(parseGateOperand());
}

std::shared_ptr<IdentifierList> IRQProgNodeCollectorParser::parseIdentifierList() {
  auto list = std::make_shared<IdentifierList>();
  // At least one name is required. Each comma must be followed by another name, so "a, b," is an
  // error here, although operand_list() accepts a trailing comma.
  list->identifiers.push_back(std::make_shared<IdentifierExpression>(expect(Token::Identifier).text));
  while (currentKind() == Token::Comma) {
    scan();
    list->identifiers.push_back(std::make_shared<IdentifierExpression>(expect(Token::Identifier).text));
  }
  return list;
}

std::shared_ptr<Expression> IRQProgNodeCollectorParser::parseTypeDesignator() {
  // The brackets are mandatory here, in contrast to optional_index(), so the result is never a
  // null that stands for an absent designator.
  expect(Token::LBracket);
  auto e = parseExpression();
  expect(Token::RBracket);
  return e;
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseDeclaration(bool) { return nullptr; }

std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parseGateDefinition() {
  const Token keyword = expect(Token::GateKeyword);
  const std::string name = expect(Token::Identifier).text;
  // Parameters may be absent, but the list of qubits after them needs at least one name.
  auto parameters = parameter_names(*this);
  auto qubits = parseIdentifierList();
  expect(Token::LBrace);
  std::vector<std::shared_ptr<QuantumStatement>> body;
  // The end of the input also stops the loop, so that an unclosed body is reported by the expected
  // brace below.
  while (currentKind() != Token::RBrace && currentKind() != Token::EndOfFile) {
    auto statement = parseQuantumStatement();
    // A token that starts no quantum statement would never be consumed.
    if (!statement) error(current(), "Expected a quantum statement in the body of gate " + text_excerpt(name));
    body.push_back(std::move(statement));
  }
  expect(Token::RBrace);
  // A gate with empty braces also has an empty body, so the final flag, false here and true for an
  // opaque gate, is what tells the two apart.
  return std::make_shared<GateDeclaration>(positionOf(keyword), name, std::move(parameters), std::move(qubits),
                                           std::move(body), false);
}

std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parseOpaqueGateDefinition() {
  const Token keyword = expect(Token::OpaqueKeyword);
  const std::string name = expect(Token::Identifier).text;
  auto parameters = parameter_names(*this);
  auto qubits = parseIdentifierList();
  // An opaque gate ends right after its qubits; an opening brace in this place is refused.
  expect(Token::Semicolon);
  return std::make_shared<GateDeclaration>(positionOf(keyword), name, std::move(parameters), std::move(qubits),
                                           std::vector<std::shared_ptr<QuantumStatement>>{}, true);
}

std::shared_ptr<IfStatement> IRQProgNodeCollectorParser::parseIfStatement() {
  const Token keyword = expect(Token::IfKeyword);
  expect(Token::LParen, std::string("after if keyword."));
  auto condition = parseExpression();
  expect(Token::RParen, std::string("after if condition."));
  auto thenBody = parseBlockOrStatement();
  std::vector<std::shared_ptr<Statement>> elseBody;
  // The else is looked for only after the first body is complete, and one found there belongs to
  // this statement. No else and an else with empty braces both leave elseBody empty, so the tree
  // does not tell them apart.
  if (currentKind() == Token::ElseKeyword) {
    scan();
    elseBody = parseBlockOrStatement();
  }
  return std::make_shared<IfStatement>(std::move(condition), thenBody, elseBody, positionOf(keyword));
}

// A single statement and a braced block come back in the same form: one element for the former,
// none or more for the latter. Callers need not know which was written.
std::vector<std::shared_ptr<Statement>> IRQProgNodeCollectorParser::parseBlockOrStatement() {
  std::vector<std::shared_ptr<Statement>> statements;
  if (currentKind() != Token::LBrace) {
    // Checked before parseStatement() is called, so that a closing keyword is reported as the
    // absent body it reveals.
    if (is_stop_kind(currentKind())) error(current(), "Expected a statement");
    statements.push_back(parseStatement());
    return statements;
  }
  scan();
  // Stopping at the end of the input as well lets the expectation after the loop report the
  // unclosed block.
  while (currentKind() != Token::RBrace && currentKind() != Token::EndOfFile) {
    // Closing keywords of NuvrelIR blocks start no statement and would never be consumed.
    if (is_stop_kind(currentKind())) error(current(), "Expected a statement or '}'");
    statements.push_back(parseStatement());
  }
  expect(Token::RBrace);
  return statements;
}

}  // namespace CompilerNuvrelIR
