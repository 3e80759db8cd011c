/*
 * Defines the nodes that the statement methods of Parser return, completing the types Parser.h
 * forward-declares. A node carries its source position and holds its parts through shared
 * pointers; numbers such as indexes, exponents and gate parameters stay unevaluated Expression
 * trees until a getter is called. Consumers walk the nodes by double dispatch: they call accept on
 * a Statement, and the visitor receives the node as a shared_ptr of its own type. Nodes therefore
 * have to be owned by a shared_ptr before they are visited.
 */
#pragma once
// Statement trees of the alternative statement grammar of the parser interface. The
// NuvrelIR reader itself builds none: its statements feed the program-node collector.
#include <memory>
#include <string>
#include <vector>

#include "compiler/Expression.h"
#include "compiler/Parser.h"

namespace CompilerParser {

// Declared ahead because accept names the visitor, while the visitor's own methods name the node
// classes defined in between.
class StatementVisitor;

// Base of the nodes a program or block list can hold. Operands, modifiers and
// DeclarationExpression are not statements: they are reached through the node that owns them, not
// through accept.
class Statement {
 public:
  explicit Statement(std::shared_ptr<DebugInfo> debugInfo_) : debugInfo(std::move(debugInfo_)) {}
  virtual ~Statement() = default;
  virtual void accept(StatementVisitor& visitor) = 0;

  // Shared, so several nodes may point to one position; its parent link can lead on to a further
  // position.
  std::shared_ptr<DebugInfo> debugInfo;
};

// Marks the statements allowed in a gate body: GateDeclaration::body takes this type, which keeps
// assignments, conditions and nested gate declarations out at compile time. It leaves accept pure,
// so it cannot be instantiated itself.
class QuantumStatement : public Statement {
 public:
  using Statement::Statement;
};

/// Assignment operator codes.
enum AssignmentOperator : int {
  // AssignmentStatement keeps the code as a plain int, so the compiler does not check it against
  // this list; renumbering changes the meaning of any code written as a number.
  ASSIGNMENT = 0,
  PLUS_ASSIGNMENT = 1,
  MINUS_ASSIGNMENT = 2,
  TIMES_ASSIGNMENT = 3,
  DIVIDE_ASSIGNMENT = 4,
  AND_ASSIGNMENT = 5,
  OR_ASSIGNMENT = 6,
  NOT_ASSIGNMENT = 7,
  XOR_ASSIGNMENT = 8,
  LEFT_SHIFT_ASSIGNMENT = 9,
  RIGHT_SHIFT_ASSIGNMENT = 10,
  MODULO_ASSIGNMENT = 11,
  POWER_ASSIGNMENT = 12,
};

class GateOperand {
 public:
  GateOperand(std::string name_, std::shared_ptr<Expression> index_) : name(std::move(name_)), index(std::move(index_)) {}
  std::string name;
  std::shared_ptr<Expression> index;  // empty without a subscript
};

class GateModifier : public std::enable_shared_from_this<GateModifier> {
 public:
  virtual ~GateModifier() = default;
};

// Has no data: the dynamic type alone carries the meaning, and the virtual destructor of the base
// makes a dynamic_cast on a GateModifier possible.
class InvGateModifier : public GateModifier, public std::enable_shared_from_this<InvGateModifier> {
 public:
  ~InvGateModifier() override = default;
};

class PowGateModifier : public GateModifier, public std::enable_shared_from_this<PowGateModifier> {
 public:
  explicit PowGateModifier(std::shared_ptr<Expression> exponent_) : exponent(std::move(exponent_)) {}
  ~PowGateModifier() override = default;
  std::shared_ptr<Expression> exponent;
};

// One class serves both control modifier kinds, so a reader must test flag as well as the type.
class CtrlGateModifier : public GateModifier, public std::enable_shared_from_this<CtrlGateModifier> {
 public:
  CtrlGateModifier(bool flag_, std::shared_ptr<Expression> count_) : flag(flag_), count(std::move(count_)) {}
  ~CtrlGateModifier() override = default;
  bool flag;                           // true for the first control modifier kind
  std::shared_ptr<Expression> count;  // empty without a parenthesised count
};

/// The value of an assignment: a measurement or an ordinary expression.
class DeclarationExpression {
 public:
  // Wraps the value without being an Expression itself. A measurement fits in the same field as an
  // ordinary value because MeasureExpression derives from Expression.
  explicit DeclarationExpression(std::shared_ptr<Expression> expression_) : expression(std::move(expression_)) {}
  virtual double getFP();
  virtual bool getBool();
  virtual int64_t getSInt();
  virtual size_t getUInt();
  virtual ~DeclarationExpression() = default;

  std::shared_ptr<Expression> expression;
};

class MeasureExpression : public Expression, public std::enable_shared_from_this<MeasureExpression> {
 public:
  explicit MeasureExpression(std::shared_ptr<GateOperand> operand_) : operand(std::move(operand_)) {}
  ~MeasureExpression() override = default;
  std::string toString() override;
  /// The operand's index; an operand without one is refused.
  double getFP() override;
  // Constant false that never looks at the operand, so unlike the numeric getters it gives an
  // answer even for an operand without an index. It is no measurement outcome.
  bool getBool() override { return false; }
  int64_t getSInt() override;
  size_t getUInt() override;

  std::shared_ptr<GateOperand> operand;

 private:
  // Returns a reference into the operand's tree, valid as long as the operand keeps its index
  // expression.
  Expression& index();
};

// A call such as g(a, b) q[0], q[1] fits as gateName g, two parameters and two operands. The lists
// keep the order they are given in, and nothing here compares their sizes with a declaration of
// the gate.
class GateCallStatement : public QuantumStatement, public std::enable_shared_from_this<GateCallStatement> {
 public:
  GateCallStatement(std::shared_ptr<DebugInfo> info, std::string gateName_,
                    std::vector<std::shared_ptr<GateModifier>> modifiers_,
                    std::vector<std::shared_ptr<Expression>> parameters_,
                    std::vector<std::shared_ptr<GateOperand>> operands_)
      : QuantumStatement(std::move(info)), gateName(std::move(gateName_)), modifiers(std::move(modifiers_)),
        parameters(std::move(parameters_)), operands(std::move(operands_)) {}
  ~GateCallStatement() override = default;
  void accept(StatementVisitor& visitor) override;

  // Only the name is kept; there is no link to a GateDeclaration, so a consumer has to look the
  // gate up itself.
  std::string gateName;
  std::vector<std::shared_ptr<GateModifier>> modifiers;
  std::vector<std::shared_ptr<Expression>> parameters;
  std::vector<std::shared_ptr<GateOperand>> operands;
};

class ResetStatement : public QuantumStatement, public std::enable_shared_from_this<ResetStatement> {
 public:
  ResetStatement(std::shared_ptr<DebugInfo> info, std::shared_ptr<GateOperand> operand_)
      : QuantumStatement(std::move(info)), operand(std::move(operand_)) {}
  ~ResetStatement() override = default;
  void accept(StatementVisitor& visitor) override;

  std::shared_ptr<GateOperand> operand;
};

class BarrierStatement : public QuantumStatement, public std::enable_shared_from_this<BarrierStatement> {
 public:
  BarrierStatement(std::shared_ptr<DebugInfo> info, std::vector<std::shared_ptr<GateOperand>> operands_)
      : QuantumStatement(std::move(info)), operands(std::move(operands_)) {}
  ~BarrierStatement() override = default;
  void accept(StatementVisitor& visitor) override;

  std::vector<std::shared_ptr<GateOperand>> operands;
};

class GateDeclaration : public Statement, public std::enable_shared_from_this<GateDeclaration> {
 public:
  GateDeclaration(std::shared_ptr<DebugInfo> info, std::string gateName_, std::shared_ptr<IdentifierList> parameters_,
                  std::shared_ptr<IdentifierList> qubits_, std::vector<std::shared_ptr<QuantumStatement>> body_,
                  bool isOpaque_)
      : Statement(std::move(info)), gateName(std::move(gateName_)), parameters(std::move(parameters_)),
        qubits(std::move(qubits_)), body(std::move(body_)), isOpaque(isOpaque_) {}
  ~GateDeclaration() override = default;
  void accept(StatementVisitor& visitor) override;

  std::string gateName;
  std::shared_ptr<IdentifierList> parameters;
  std::shared_ptr<IdentifierList> qubits;
  std::vector<std::shared_ptr<QuantumStatement>> body;
  // Tells an opaque declaration from a definition whose body is empty; testing body.empty() would
  // confuse the two.
  bool isOpaque;
};

class VersionDeclaration : public Statement, public std::enable_shared_from_this<VersionDeclaration> {
 public:
  VersionDeclaration(std::shared_ptr<DebugInfo> info, double version_)
      : Statement(std::move(info)), version(version_) {}
  ~VersionDeclaration() override = default;
  void accept(StatementVisitor& visitor) override;

  // Kept as a number, so 3 and 3.0 are the same version here and the spelling is lost.
  double version;
};

// An assignment like c[2] += 1 fits as op 1 (PLUS_ASSIGNMENT), target c, index 2 and value 1.
// Parser::parseMeasureStatement returns this type too, so a measurement is an assignment whose
// value can wrap a MeasureExpression.
class AssignmentStatement : public Statement, public std::enable_shared_from_this<AssignmentStatement> {
 public:
  AssignmentStatement(std::shared_ptr<DebugInfo> info, int op_, std::shared_ptr<IdentifierExpression> target_,
                      std::shared_ptr<Expression> index_, std::shared_ptr<DeclarationExpression> value_)
      : Statement(std::move(info)), op(op_), target(std::move(target_)), index(std::move(index_)),
        value(std::move(value_)) {}
  ~AssignmentStatement() override = default;
  void accept(StatementVisitor& visitor) override;

  int op;  // an AssignmentOperator code
  std::shared_ptr<IdentifierExpression> target;
  std::shared_ptr<Expression> index;  // empty without a subscript
  std::shared_ptr<DeclarationExpression> value;
};

class IfStatement : public Statement, public std::enable_shared_from_this<IfStatement> {
 public:
  // The position comes last here, whereas the other statements take it first. Both bodies are
  // copied, but the copies hold the same shared statements, so a change to a statement shows in
  // the caller's lists as well.
  IfStatement(std::shared_ptr<Expression> condition_, const std::vector<std::shared_ptr<Statement>>& thenBody_,
              const std::vector<std::shared_ptr<Statement>>& elseBody_, std::shared_ptr<DebugInfo> info)
      : Statement(std::move(info)), condition(std::move(condition_)), thenBody(thenBody_), elseBody(elseBody_) {}
  ~IfStatement() override = default;
  void accept(StatementVisitor& visitor) override;

  std::shared_ptr<Expression> condition;
  std::vector<std::shared_ptr<Statement>> thenBody;
  // Empty both for a missing else branch and for an empty one; the node does not tell them apart.
  std::vector<std::shared_ptr<Statement>> elseBody;
};

// Every method is pure, so a method added for a new node must be implemented by each concrete
// visitor.
class StatementVisitor {
 public:
  virtual void visitGateDeclaration(std::shared_ptr<GateDeclaration> statement) = 0;
  virtual void visitVersionDeclaration(std::shared_ptr<VersionDeclaration> statement) = 0;
  // Takes the plain base, as does visitDeclarationStatement: this header has no node class of its
  // own for includes or variable declarations.
  virtual void visitIncludeStatement(std::shared_ptr<Statement> statement) = 0;
  virtual void visitDeclarationStatement(std::shared_ptr<Statement> statement) = 0;
  virtual void visitQuantumStatement(std::shared_ptr<QuantumStatement> statement) = 0;
  virtual void visitGateCallStatement(std::shared_ptr<GateCallStatement> statement) = 0;
  virtual void visitAssignmentStatement(std::shared_ptr<AssignmentStatement> statement) = 0;
  virtual void visitBarrierStatement(std::shared_ptr<BarrierStatement> statement) = 0;
  virtual void visitResetStatement(std::shared_ptr<ResetStatement> statement) = 0;
  virtual void visitIfStatement(std::shared_ptr<IfStatement> statement) = 0;

 protected:
  // Protected and not virtual: a visitor cannot be deleted through a StatementVisitor pointer, so
  // its owner has to hold it by its concrete type.
  ~StatementVisitor() = default;
};

}  // namespace CompilerParser
