/*
 * Runs the expression grammar inherited from Parser over an input, with statement handling
 * switched off. An expression is read through the inherited parseExpression, which works on the
 * token window of the top scanner context. The statement overrides make the class concrete; they
 * answer with null or an empty list, consume no token and report no error, so a result from them
 * says nothing about the input.
 */
#pragma once
// A parser that reads expressions only: every statement operation is a stub.
#include <istream>
#include <memory>

#include "compiler/Parser.h"

namespace CompilerParser {

class NuvrelIRExpressionParser : public Parser {
 public:
  NuvrelIRExpressionParser(std::shared_ptr<std::istream> input, KindTablePtr kinds,
                           std::shared_ptr<DebugCallTree> callTree);

  // Parser.h merely forward-declares the statement types. An empty shared_ptr to an incomplete
  // type is legal, so these stubs do without Statement.h.
  std::shared_ptr<VersionDeclaration> parseVersionDeclaration() override { return nullptr; }
  std::vector<std::shared_ptr<Statement>> parseProgram() override { return {}; }
  std::shared_ptr<Statement> parseStatement() override { return nullptr; }
  std::shared_ptr<QuantumStatement> parseQuantumStatement() override { return nullptr; }
  void parseInclude() override {}
  std::shared_ptr<AssignmentStatement> parseAssignmentStatement() override { return nullptr; }
  std::shared_ptr<AssignmentStatement> parseMeasureStatement() override { return nullptr; }
  std::shared_ptr<ResetStatement> parseResetStatement() override { return nullptr; }
  std::shared_ptr<BarrierStatement> parseBarrierStatement() override { return nullptr; }
  std::shared_ptr<Statement> parseDeclaration(bool) override { return nullptr; }
  std::shared_ptr<GateDeclaration> parseGateDefinition() override { return nullptr; }
  std::shared_ptr<GateDeclaration> parseOpaqueGateDefinition() override { return nullptr; }
  std::shared_ptr<GateCallStatement> parseGateCallStatement() override { return nullptr; }
  std::shared_ptr<GateModifier> parseGateModifier() override { return nullptr; }
  std::shared_ptr<GateOperand> parseGateOperand() override { return nullptr; }
  std::shared_ptr<DeclarationExpression> parseDeclarationExpression() override { return nullptr; }
  std::shared_ptr<MeasureExpression> parseMeasureExpression() override { return nullptr; }
  std::shared_ptr<IdentifierList> parseIdentifierList() override { return nullptr; }
  std::shared_ptr<Expression> parseTypeDesignator() override { return nullptr; }
  std::shared_ptr<IfStatement> parseIfStatement() override { return nullptr; }
  std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() override { return {}; }

  std::shared_ptr<CompilerNuvrelIR::NuvrelIRScanner> scanner;
  // Hides Parser::kinds: code in this class and code in the base see two separate fields, and
  // assigning one leaves the other as it was.
  KindTablePtr kinds;
};

}  // namespace CompilerParser
