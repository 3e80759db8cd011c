// Statement tree classes: visitor dispatch and the value wrappers of assignments.
#include "compiler/Statement.h"

#include <stdexcept>

namespace CompilerParser {

// Naming this class's own enable_shared_from_this base fixes the pointer's type to
// GateCallStatement. The node must already be owned by a shared_ptr, otherwise shared_from_this
// throws std::bad_weak_ptr.
void GateCallStatement::accept(StatementVisitor& visitor) {
  visitor.visitGateCallStatement(std::enable_shared_from_this<GateCallStatement>::shared_from_this());
}
void ResetStatement::accept(StatementVisitor& visitor) {
  visitor.visitResetStatement(std::enable_shared_from_this<ResetStatement>::shared_from_this());
}
void BarrierStatement::accept(StatementVisitor& visitor) {
  visitor.visitBarrierStatement(std::enable_shared_from_this<BarrierStatement>::shared_from_this());
}
void GateDeclaration::accept(StatementVisitor& visitor) { visitor.visitGateDeclaration(shared_from_this()); }
void VersionDeclaration::accept(StatementVisitor& visitor) { visitor.visitVersionDeclaration(shared_from_this()); }
void AssignmentStatement::accept(StatementVisitor& visitor) {
  visitor.visitAssignmentStatement(shared_from_this());
}
void IfStatement::accept(StatementVisitor& visitor) { visitor.visitIfStatement(shared_from_this()); }

namespace {
// Turns a null expression into an exception before the getters below dereference it. The reference
// stays valid only while a shared_ptr holds the expression.
Expression& wrapped(const std::shared_ptr<Expression>& e) {
  if (!e) throw std::runtime_error("DeclarationExpression | it wraps no expression");
  return *e;
}
}  // namespace

double DeclarationExpression::getFP() { return wrapped(expression).getFP(); }
bool DeclarationExpression::getBool() { return wrapped(expression).getBool(); }
int64_t DeclarationExpression::getSInt() { return wrapped(expression).getSInt(); }
size_t DeclarationExpression::getUInt() { return wrapped(expression).getUInt(); }

// Gives the operand's name without its index, and an empty string when there is no operand.
std::string MeasureExpression::toString() { return operand ? operand->name : std::string(); }

// A missing operand and an operand without an index both throw; the first leaves the name in the
// message blank.
Expression& MeasureExpression::index() {
  if (!operand || !operand->index)
    throw std::runtime_error("MeasureExpression | the measured operand " + (operand ? operand->name : std::string()) +
                             " has no index");
  return *operand->index;
}

// Read as a number, a measurement gives the value of its operand's index, not an outcome: with an
// index expression worth 3, getUInt returns 3.
double MeasureExpression::getFP() { return index().getFP(); }
int64_t MeasureExpression::getSInt() { return index().getSInt(); }
size_t MeasureExpression::getUInt() { return index().getUInt(); }

}  // namespace CompilerParser
