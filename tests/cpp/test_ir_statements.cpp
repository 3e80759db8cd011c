// The statement grammar of the parser interface, the statement tree classes, custom-gate
// helpers and the program constructor of the NuvrelIR reader.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "compiler/NuvrelIRParser.h"
#include "ir_token_list.h"

using namespace CompilerParser;
using CompilerNuvrelIR::IRQProgNodeCollectorParser;

namespace {

// Builds a token without scanning any text, so the grammar can be tested with kinds and orders
// chosen freely. The column is fixed at 1; the line can be set where a test checks which token a
// statement takes its position from.
Token tok(Token::Kind kind, std::string text = "", size_t line = 1) {
  Token t;
  t.kind = kind;
  t.text = std::move(text);
  t.line = line;
  t.column = 1;
  return t;
}
Token id(const std::string& name) { return tok(Token::Identifier, name); }
// Fills both number fields, so a reader of either one sees the same value. Beyond 2^53 the double
// would be rounded.
Token integer(int64_t v) {
  Token t = tok(Token::IntegerLiteral);
  t.intValue = v;
  t.floatValue = static_cast<double>(v);
  return t;
}
// Sets only floatValue, so intValue keeps whatever a fresh Token holds and must not be relied on.
Token real(double v) {
  Token t = tok(Token::FloatLiteral);
  t.floatValue = v;
  return t;
}

// Reduces a parse to one string for comparison: the message of a CompilerError, "other: " and
// what() for another standard exception, or "no error". The prefix lets a test tell apart two
// failures with similar text. Standard error is swallowed, since refusals are printed there as
// well.
std::string compiler_error(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  std::string message = "no error";
  try {
    f();
  } catch (const CompilerError& e) {
    message = e.message;
  } catch (const std::exception& e) {
    message = std::string("other: ") + e.what();
  }
  testing::internal::GetCapturedStderr();
  return message;
}

using K = Token;

}  // namespace

TEST(IrParserInterface, GateCallsWithModifiersParametersAndOperands) {
  // The input corresponds to ctrl(2) @ inv @ negctrl @ pow(0.5) @ rx(0.5,) q[0], r,; followed by
  // another name. Both lists end in a comma, which must not produce an extra parameter or operand.
  auto p = parser_over({tok(K::CtrlModifier, "", 4), tok(K::LParen), integer(2), tok(K::RParen), tok(K::At),
                        tok(K::InvModifier), tok(K::At), tok(K::NegCtrlModifier), tok(K::At), tok(K::PowModifier),
                        tok(K::LParen), real(0.5), tok(K::RParen), tok(K::At), id("rx"), tok(K::LParen), real(0.5),
                        tok(K::Comma), tok(K::RParen), id("q"), tok(K::LBracket), integer(0), tok(K::RBracket),
                        tok(K::Comma), id("r"), tok(K::Comma), tok(K::Semicolon), id("next")});
  auto statement = std::dynamic_pointer_cast<GateCallStatement>(p->parseQuantumStatement());
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->gateName, "rx");
  EXPECT_EQ(statement->debugInfo->line, 4u);
  EXPECT_EQ(statement->debugInfo->file, "<input>");
  ASSERT_EQ(statement->modifiers.size(), 4u);
  auto ctrl = std::dynamic_pointer_cast<CtrlGateModifier>(statement->modifiers[0]);
  ASSERT_TRUE(ctrl);
  // ctrl and negctrl share one class, and flag separates them: true for ctrl, false for negctrl.
  EXPECT_TRUE(ctrl->flag);
  EXPECT_EQ(ctrl->count->getUInt(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<InvGateModifier>(statement->modifiers[1]));
  auto neg = std::dynamic_pointer_cast<CtrlGateModifier>(statement->modifiers[2]);
  EXPECT_FALSE(neg->flag);
  // Without parentheses the count stays null, so code that uses a modifier must test it before
  // reading a number.
  EXPECT_FALSE(neg->count);
  EXPECT_EQ(std::dynamic_pointer_cast<PowGateModifier>(statement->modifiers[3])->exponent->getFP(), 0.5);
  ASSERT_EQ(statement->parameters.size(), 1u);
  ASSERT_EQ(statement->operands.size(), 2u);
  EXPECT_EQ(statement->operands[0]->name, "q");
  EXPECT_EQ(statement->operands[0]->index->getUInt(), 0u);
  EXPECT_FALSE(statement->operands[1]->index);
  // The statement consumes its own semicolon and nothing after it, so the next one can be parsed
  // straight away.
  EXPECT_EQ(p->current().text, "next");

  // gphase is accepted with no operands, whereas an ordinary gate name followed by a semicolon is
  // refused with "Expected gate operands".
  auto gphase = parser_over({tok(K::GPhase), tok(K::LParen), tok(K::RParen), tok(K::Semicolon)});
  auto g = gphase->parseGateCallStatement();
  EXPECT_EQ(g->gateName, "gphase");
  EXPECT_TRUE(g->parameters.empty());
  EXPECT_TRUE(g->operands.empty());
  // The GateS token has empty text, so the name "s" has to come from its kind.
  EXPECT_EQ(parser_over({tok(K::GateS), id("q"), tok(K::Semicolon)})->parseGateCallStatement()->gateName, "s");

  // A token that cannot start a quantum statement gives null and stays current, which lets the
  // caller try another rule or report the error itself.
  auto none = parser_over({tok(K::Comma)});
  EXPECT_FALSE(none->parseQuantumStatement());
  EXPECT_EQ(none->current().kind, K::Comma);
}

// Each entry pairs a token list with the parse method to call and the exact message expected, so a
// reworded refusal shows up here.
TEST(IrParserInterface, NamedErrors) {
  struct Bad {
    std::vector<Token> tokens;
    std::function<void(IRQProgNodeCollectorParser&)> call;
    std::string message;
  };
  // The entry with two names and no comma is not an error: an identifier list simply ends at the
  // first token that is not a comma. After a comma, however, another name is required, as the
  // entry below it shows.
  const std::vector<Bad> bad{
      {{id("h"), tok(K::Semicolon)}, [](auto& p) { p.parseGateCallStatement(); }, "Expected gate operands"},
      {{id("h"), tok(K::LBracket)}, [](auto& p) { p.parseGateCallStatement(); },
       "Designator not yet supported for gate call statements"},
      {{id("h")}, [](auto& p) { p.parseGateModifier(); }, "Expected gate modifier"},
      {{id("a"), tok(K::LBracket), integer(0), tok(K::RBracket), tok(K::LBracket)},
       [](auto& p) { p.parseAssignmentStatement(); }, "Multidimensional indexing not supported yet."},
      {{id("a"), tok(K::Comma)}, [](auto& p) { p.parseAssignmentStatement(); }, "Expected assignment operator"},
      {{id("a"), tok(K::PlusEquals), tok(K::LBracket)}, [](auto& p) { p.parseAssignmentStatement(); },
       "Array expressions not supported yet"},
      {{tok(K::GateKeyword), id("g"), id("a"), tok(K::LBrace), tok(K::Comma), tok(K::RBrace)},
       [](auto& p) { p.parseGateDefinition(); }, "Expected a quantum statement in the body of gate g"},
      {{tok(K::GateKeyword), id("g"), id("a"), tok(K::LBrace), id("h"), id("a"), tok(K::Semicolon)},
       [](auto& p) { p.parseGateDefinition(); }, "Expected '}', got 'EOF'."},
      {{tok(K::IfKeyword), tok(K::LParen), integer(1), tok(K::RParen), tok(K::LBrace), tok(K::QENDIF)},
       [](auto& p) { p.parseIfStatement(); }, "Expected a statement or '}'"},
      {{tok(K::IfKeyword), id("x")}, [](auto& p) { p.parseIfStatement(); },
       "Expected '(', got 'Identifier'. after if keyword."},
      {{id("a"), id("b")}, [](auto& p) { p.parseIdentifierList(); }, "no error"},
      {{id("a"), tok(K::Comma), tok(K::Semicolon)}, [](auto& p) { p.parseIdentifierList(); },
       "Expected 'Identifier', got ';'."},
      // An expected kind without spelling fails in kindToString instead.
      {{id("v")}, [](auto& p) { p.parseVersionDeclaration(); },
       "other: Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is 1"},
  };
  // The last case makes kindToString print a line before it throws, and this keeps that line out
  // of the test output.
  testing::internal::CaptureStdout();
  std::vector<std::string> got;
  for (const auto& b : bad) {
    // A fresh parser for each case, because a refused parse leaves its parser partway through the
    // tokens.
    auto p = parser_over(b.tokens);
    got.push_back(compiler_error([&] { b.call(*p); }));
  }
  testing::internal::GetCapturedStdout();
  // The comparison waits until the capture has ended; a failure reported inside the loop above
  // would be captured along with the parser's own output and lost.
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(got[i], bad[i].message) << i;
}

TEST(IrParserInterface, DeclarationsMeasurementsAndBlocks) {
  auto version = parser_over({tok(K::VersionKeyword, "", 2), real(3.0), tok(K::Semicolon)})->parseVersionDeclaration();
  EXPECT_EQ(version->version, 3.0);
  EXPECT_EQ(version->debugInfo->line, 2u);

  auto measure = parser_over({tok(K::MeasureKeyword), id("q"), tok(K::LBracket), integer(1), tok(K::RBracket),
                              tok(K::Arrow), id("c"), tok(K::LBracket), integer(0), tok(K::RBracket),
                              tok(K::Semicolon)})
                     ->parseMeasureStatement();
  EXPECT_EQ(measure->op, ASSIGNMENT);
  EXPECT_EQ(measure->target->name, "c");
  EXPECT_EQ(measure->index->getUInt(), 0u);
  // Read as an unsigned number, a measurement gives the index of the measured qubit, 1 for q[1].
  // It is not an outcome, and getBool on the same value is false.
  EXPECT_EQ(measure->value->getUInt(), 1u);
  EXPECT_FALSE(measure->value->getBool());
  // The text form names just the register and leaves out the index.
  EXPECT_EQ(std::dynamic_pointer_cast<MeasureExpression>(measure->value->expression)->toString(), "q");

  auto power = parser_over({id("a"), tok(K::DoubleAsteriskEquals), integer(3), tok(K::Semicolon)})
                   ->parseAssignmentStatement();
  EXPECT_EQ(power->op, POWER_ASSIGNMENT);
  // An assignment to a bare name has a null index, unlike the measurement above, whose target c[0]
  // has one.
  EXPECT_FALSE(power->index);
  EXPECT_EQ(power->value->getSInt(), 3);

  // A barrier may stand without operands, and the result is an empty list, not an error.
  auto barrier = parser_over({tok(K::BarrierKeyword), tok(K::Semicolon)})->parseBarrierStatement();
  EXPECT_TRUE(barrier->operands.empty());
  auto reset = parser_over({tok(K::ResetKeyword), id("q"), tok(K::Semicolon)})->parseResetStatement();
  EXPECT_EQ(reset->operand->name, "q");

  auto def = parser_over({tok(K::GateKeyword), id("g"), id("a"), tok(K::Comma), id("b"), tok(K::LBrace), id("h"),
                          id("a"), tok(K::Semicolon), tok(K::BarrierKeyword), tok(K::Semicolon), tok(K::RBrace)})
                 ->parseGateDefinition();
  EXPECT_EQ(def->gateName, "g");
  // A gate written without parentheses still gets a parameter list object, only an empty one, so
  // identifiers can be read without a null test.
  EXPECT_TRUE(def->parameters->identifiers.empty());
  EXPECT_EQ(def->qubits->identifiers.size(), 2u);
  ASSERT_EQ(def->body.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<BarrierStatement>(def->body[1]));
  EXPECT_FALSE(def->isOpaque);
  auto opaque = parser_over({tok(K::OpaqueKeyword), id("g"), tok(K::LParen), id("t"), tok(K::RParen), id("a"),
                             tok(K::Semicolon)})
                    ->parseOpaqueGateDefinition();
  // An opaque definition ends at its semicolon. isOpaque is what distinguishes it from a gate with
  // an empty body, as body is empty in both.
  EXPECT_TRUE(opaque->isOpaque);
  EXPECT_TRUE(opaque->body.empty());
  EXPECT_EQ(opaque->parameters->identifiers.size(), 1u);

  // if: the then-block is empty, the else-branch one NuvrelIR statement (a declaration).
  auto p = parser_over({tok(K::IfKeyword), tok(K::LParen), integer(1), tok(K::RParen), tok(K::LBrace),
                        tok(K::RBrace), tok(K::ElseKeyword), tok(K::QINIT), integer(2)});
  auto branch = p->parseIfStatement();
  EXPECT_TRUE(branch->thenBody.empty());
  ASSERT_EQ(branch->elseBody.size(), 1u);
  // The QINIT takes effect on the collector while it is read and yields no statement node, so
  // elseBody holds a null pointer. Code that walks a body must expect null entries.
  EXPECT_FALSE(branch->elseBody[0]);
  EXPECT_EQ(p->collector.get_qubits_size(), 2u);

  auto include = parser_over({tok(K::Include), tok(K::StringLiteral, "lib"), tok(K::Semicolon), id("x")});
  // An include is not handled as a declaration: the call returns null and leaves the token in
  // place, so that parseInclude can read it from its keyword on.
  EXPECT_FALSE(include->parseDeclaration(true));
  include->parseInclude();
  EXPECT_EQ(include->current().text, "x");
}

namespace {
// Records which visit method each accept() reaches, in call order. Methods with an empty body
// leave no trace, so a statement sent to one of them would be missing from seen.
struct Recorder : StatementVisitor {
  std::vector<std::string> seen;
  long uses = 0;
  void visitGateDeclaration(std::shared_ptr<GateDeclaration>) override { seen.push_back("gate"); }
  void visitVersionDeclaration(std::shared_ptr<VersionDeclaration> s) override {
    seen.push_back("version");
    // The parameter is taken by value and therefore counts as an owner itself while the method
    // runs.
    uses = s.use_count();
  }
  void visitIncludeStatement(std::shared_ptr<Statement>) override {}
  void visitDeclarationStatement(std::shared_ptr<Statement>) override {}
  void visitQuantumStatement(std::shared_ptr<QuantumStatement>) override {}
  void visitGateCallStatement(std::shared_ptr<GateCallStatement>) override { seen.push_back("call"); }
  void visitAssignmentStatement(std::shared_ptr<AssignmentStatement>) override { seen.push_back("assign"); }
  void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override { seen.push_back("barrier"); }
  void visitResetStatement(std::shared_ptr<ResetStatement>) override { seen.push_back("reset"); }
  void visitIfStatement(std::shared_ptr<IfStatement>) override { seen.push_back("if"); }
};
}  // namespace

TEST(IrStatementTree, AcceptAndValueWrappers) {
  Recorder r;
  auto version = std::make_shared<VersionDeclaration>(nullptr, 3.0);
  version->accept(r);
  EXPECT_EQ(r.uses, 2);  // the owner and the visitor's copy
  // The shared_ptr is a temporary, but it lives until the end of the full expression and so owns
  // the statement for the whole visit.
  std::make_shared<BarrierStatement>(nullptr, std::vector<std::shared_ptr<GateOperand>>{})->accept(r);
  std::make_shared<IfStatement>(nullptr, std::vector<std::shared_ptr<Statement>>{},
                                std::vector<std::shared_ptr<Statement>>{}, nullptr)
      ->accept(r);
  std::make_shared<GateCallStatement>(nullptr, "h", std::vector<std::shared_ptr<GateModifier>>{},
                                      std::vector<std::shared_ptr<Expression>>{},
                                      std::vector<std::shared_ptr<GateOperand>>{})
      ->accept(r);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"version", "barrier", "if", "call"}));
  // accept passes on a shared pointer to the statement itself, which requires that a shared_ptr
  // already owns it. An object on the stack has no such owner, hence bad_weak_ptr.
  VersionDeclaration unowned(nullptr, 1.0);
  EXPECT_THROW(unowned.accept(r), std::bad_weak_ptr);

  DeclarationExpression constant(std::make_shared<Constant>(2.5));
  EXPECT_EQ(constant.getFP(), 2.5);
  // The conversion to an integer cuts off the fraction, 2.5 to 2, and any constant other than zero
  // would be expected to read as true, as 2.5 does below.
  EXPECT_EQ(constant.getSInt(), 2);
  EXPECT_TRUE(constant.getBool());
  // An operand without an index stands for a whole register. getBool still answers false for it,
  // while getUInt has no index to return and throws.
  MeasureExpression bare(std::make_shared<GateOperand>("q", nullptr));
  EXPECT_FALSE(bare.getBool());
  EXPECT_THROW(bare.getUInt(), std::runtime_error);  // no index to read
  EXPECT_THROW(MeasureExpression(nullptr).getFP(), std::runtime_error);
}

TEST(IrBlocks, BlockDispatchAndTheSingleNodeMove) {
  // QENDIF does not open a block, so the dispatcher refuses it and names the token; the text is
  // compared exactly as the code spells it.
  auto p = parser_over({tok(K::QENDIF)});
  try {
    p->try_parse_block_statement();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error: Now, don't supprot:QENDIF Exit.\n");
  }
  // QELSE and ENDQGATE also close something, yet they are accepted with true, so a caller cannot
  // treat all closing keywords alike.
  EXPECT_TRUE(parser_over({tok(K::QELSE)})->try_parse_block_statement());
  EXPECT_TRUE(parser_over({tok(K::ENDQGATE)})->try_parse_block_statement());

  auto q = parser_over({});
  // The qubit total is set first so that the gates on qubits 0 and 1 lie within it.
  q->collector.set_qbit_total(2);
  q->collector.add_qgate("H", {0}, {});
  q->collector.add_qgate("X", {1}, {});
  Tarvex3::QWhileNode loop;
  q->parse_branch_operations(loop);
  // One call moves a single node out of the collector even though two are waiting. A block body
  // with several operations therefore needs one call for each of them.
  EXPECT_EQ(loop.nodes.size(), 1u);
  EXPECT_EQ(q->collector.get_nodes().size(), 1u);
  Tarvex3::QIFNode branch;
  q->parse_branch_operations(branch);
  q->parse_branch_operations(branch);  // an empty top block moves nothing
  EXPECT_EQ(branch.nodes.size(), 1u);
}

// The set of reserved names is compared by size and by a few samples. The names in the loop must
// stay out of it, among them both spellings of RPhi.
TEST(IrCustomGate, ReservedNamesAndSubstitution) {
  CompilerNuvrelIR::CustomGate gate;
  EXPECT_EQ(gate.builtin_gate_names.size(), 129u);
  EXPECT_TRUE(gate.builtin_gate_names.count("Tdg"));
  for (const char* free : {"RPhi", "RPHI", "BARRIER", "barrier", "CR", "cr", "SQISWAP", "ECHO", "IDLE"})
    EXPECT_FALSE(gate.builtin_gate_names.count(free)) << free;
  gate.gate_param_values = {{"p", 2.0}, {"t", -0.5}, {"theta", 0.1}};
  // Only whole names are replaced: p and t also occur inside pi and theta, which must not be
  // broken up. A negative value is put in parentheses so that it stays one operand after an
  // operator, and 0.1 is written with 17 significant digits so that its double can be read back
  // unchanged.
  EXPECT_EQ(gate.substitute_gate_params("p * pi + t - theta"), "2 * pi + (-0.5) - 0.10000000000000001");
  // clear drops the values of the last gate but keeps the reserved names, which do not depend on
  // any one gate.
  gate.clear();
  EXPECT_TRUE(gate.gate_param_values.empty());
  EXPECT_EQ(gate.builtin_gate_names.size(), 129u);

  auto kinds = CompilerNuvrelIR::NuvrelIRTokenHelper().kinds;
  // Expression text keeps all the digits, where tokenToString would show 0.123457. The text is
  // evaluated and not only displayed, so rounding would alter an angle.
  EXPECT_EQ(CompilerNuvrelIR::token_expression_text(real(0.1234567), kinds), "0.1234567");
  EXPECT_EQ(CompilerNuvrelIR::token_expression_text(integer(-3), kinds), "-3");
  EXPECT_EQ(CompilerNuvrelIR::token_expression_text(tok(K::PI), kinds), "PI");
  EXPECT_EQ(CompilerNuvrelIR::token_expression_text(id("theta"), kinds), "theta");
}

TEST(IrProgramFromText, BranchProgramAndErrorTypes) {
  // The second argument tells how to take the first: false for program text, true for the path of
  // a file, as in the last case of this test.
  Tarvex3::QProg prog("QINIT 1\nCREG 1\nQIF c[0]\nX q[0]\nQENDIF\n", false);
  // QINIT and CREG add no operation, and the gate inside the block belongs to the branch, so the
  // list holds the branch alone.
  ASSERT_EQ(prog.operation_list().size(), 1u);
  EXPECT_EQ(std::get<Tarvex3::QProg>(prog.operation_list()[0]).kind(), Tarvex3::QProg::kBranch);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Every refusal of a text is placed: the C-string throws of identifiers and resets too.
  EXPECT_THROW(Tarvex3::QProg("QINIT 1\nRX q[0],(x)", false), CompilerError);
  EXPECT_THROW(Tarvex3::QProg("QINIT 1\nRESET q[0]", false), CompilerError);
  EXPECT_THROW(Tarvex3::QProg("QINIT 1\nH q[0", false), CompilerError);
  EXPECT_THROW(Tarvex3::QProg("/nonexistent/dir/file.ir", true), std::runtime_error);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

// A program has no operation that sets a classical bit: an assignment is read and then
// refused where it stands, at the top level and inside a block body alike, and nothing
// is built.
TEST(IrProgramFromText, ClassicalAssignmentsAreRefusedAtTheirLine) {
  struct Case {
    const char* text;
    // The position of the assignment's first token. In the QWHILE case the whole loop is on one
    // line, and its c[0] = 0 starts at column 20.
    size_t line, column;
    const char* refusal;
  };
  const char* const kTail = " is refused: a program has no operation that sets a classical bit";
  // The message shows the evaluated right side, so 1 + 2.5 appears as 3.5. That case has no CREG
  // at all, and the refusal still concerns the assignment and not a missing register.
  const Case cases[] = {
      {"QINIT 2\nCREG 2\nc[0] = 1\nQIF c[0]\nX q[1]\nQENDIF\nMEASURE q[1],c[1]\n", 3, 1, "c[0] = 1"},
      {"QINIT 1\nH q[0]\n  c[1] = 1 + 2.5", 3, 3, "c[1] = 3.5"},
      {"QINIT 2\nCREG 2\nQIF c[0]\nX q[0]\nc[1] = 0\nQENDIF", 5, 1, "c[1] = 0"},
      {"QINIT 1\nCREG 1\nQWHILE c[0] H q[0] c[0] = 0 QENDWHILE", 3, 20, "c[0] = 0"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    try {
      Tarvex3::QProg prog(c.text, false);
      ADD_FAILURE() << c.text;
    } catch (const CompilerError& e) {
      EXPECT_EQ(e.message, std::string(c.refusal) + kTail) << c.text;
      EXPECT_EQ(e.info->line, c.line) << c.text;
      EXPECT_EQ(e.info->column, c.column) << c.text;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error at line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": " + c.refusal +
                  kTail + "\n");
  }
}

namespace {
// Lowers the reader's ceilings for one test and puts the previous ones back.
class ReaderCeilings {
 public:
  // The current limits are saved in the initializer, before the body replaces them; the other way
  // round the destructor would restore the lowered ones.
  explicit ReaderCeilings(TarvexCompiler::ReaderLimits limits) : m_saved(TarvexCompiler::reader_limits()) {
    TarvexCompiler::set_reader_limits(limits);
  }
  // Runs on any way out of the scope, an exception or an early return included, so lowered limits
  // do not reach later tests.
  ~ReaderCeilings() { TarvexCompiler::set_reader_limits(m_saved); }

 private:
  TarvexCompiler::ReaderLimits m_saved;
};
}  // namespace

// What a text may expand into: every whole-register statement and custom-gate line counts
// against the work ceiling before it is built; a register holds at most the register
// ceiling's count, and every index lies below it (the measured qubit, which no total
// checks, included), refused where it stands. "" marks a text that reads.
TEST(IrProgramFromText, ExpansionsStopAtTheReaderCeilings) {
  // A custom gate with two lines, so each call adds two operations to the count.
  const std::string g2 = "QGATE g a\nH a\nX a\nENDQGATE\n";
  // Names how a case must end: Reads builds a program, Memory is a refusal by the work ceiling,
  // and Positioned is a CompilerError with a line and column.
  enum Kind { Reads, Memory, Positioned, Other };
  struct Case {
    std::string text;
    Kind kind;
    std::string refusal;
  };
  // With ceilings of 8 and 10, one H q on eight qubits counts 8 and a second would make 16. Five
  // calls of g count exactly 10 and still read; the sixth is refused at 11, after its first line,
  // so the count grows line by line. Single gates on indexed qubits are not what these cases
  // charge for.
  const std::vector<Case> cases{
      {"QINIT 8\nH q", Reads, ""},
      {"QINIT 8\nH q\nH q", Memory, "H q on a register of 8 qubits expands the text into 16 operations, more than "
                                   "the reader's work ceiling of 10"},
      {"QINIT 4\nCREG 4\nMEASURE q,c\nBARRIER q\nRX q,(0.5)", Memory, "RX q on a register of 4 qubits expands"},
      {"QINIT 4\nCREG 4\nBARRIER q\nMEASURE q,c\nBARRIER q", Memory, "BARRIER q on a register of 4 qubits expands"},
      {"QINIT 1\n" + g2 + "g q[0]\ng q[0]\ng q[0]\ng q[0]\ng q[0]", Reads, ""},
      {"QINIT 1\n" + g2 + "g q[0]\ng q[0]\ng q[0]\ng q[0]\ng q[0]\ng q[0]", Memory,
       "the call of g expands the text into 11"},
      {"QINIT 8\nH q\nQGATE k a,b\nCNOT a,b\nENDQGATE\nk q", Memory, "the argument q of k on a register of 8 qubits"},
      // The largest register, and the largest index, read.
      {"QINIT 8\nCREG 8\nCNOT q[7],q[0]\nMEASURE q[7],c[7]", Reads, ""},
      {"QINIT 1\nCREG 1\nMEASURE q[7],c[0]\nCONTROL q[7], 6\nH q[0]\nENDCONTROL\nQWHILE c[7]\nH q[0]\nQENDWHILE",
       Reads, ""},
      {"QINIT 2\nRX q[-1],(0.5)", Reads, ""},
      {"QINIT 9\nH q[0]", Positioned, "QINIT 9 is larger than the largest supported qubit count 8"},
      {"QINIT 1\nCREG 9\nH q[0]", Positioned, "CREG 9 is larger than the largest supported classical-bit count 8"},
      {"QINIT 1\nCREG 1\nMEASURE q[8],c[0]", Positioned,
       "index 8 does not fit a register of at most 8 qubits or classical bits"},
      {"QINIT 1\nCREG 1\nMEASURE q[-1],c[0]", Positioned, "index -1 does not fit"},
      {"QINIT 2\nH q[8]", Positioned, "index 8 does not fit"},
      {"QINIT 2\nCONTROL q[8]\nH q[0]\nENDCONTROL", Positioned, "index 8 does not fit"},
      {"QINIT 2\nCONTROL 1, 4 + 4\nH q[0]\nENDCONTROL", Positioned, "index 4 + 4 = 8 does not fit"},
      {"QINIT 1\nCREG 1\nQWHILE c[8]\nH q[0]\nQENDWHILE", Positioned, "index 8 does not fit"},
      // Below the ceiling a gate's qubit is held to the qubit total where it stands.
      {"QINIT 2\nH q[7]", Positioned, "too little qubits is allocated: q[7] is not below QINIT 2"},
  };
  // The first number is the register ceiling, the second the work ceiling. The object has to be a
  // named variable: a temporary would restore the old limits at the end of this statement.
  const ReaderCeilings low({8, 10});
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    try {
      Tarvex3::QProg prog(c.text, false);
      EXPECT_EQ(c.kind, Reads) << c.text;
    } catch (const Tarvex3::MemoryLimitError& e) {
      EXPECT_EQ(c.kind, Memory) << c.text;
      // The refusal is searched for anywhere in the text, so a case may quote only the part it is
      // about.
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.text << "\n" << e.what();
    } catch (const CompilerError& e) {
      EXPECT_EQ(c.kind, Positioned) << c.text;
      // rfind with start position 0 can match only at the beginning, which makes this a prefix
      // test without searching the rest.
      EXPECT_EQ(e.message.rfind(c.refusal, 0), 0u) << c.text << "\n" << e.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.kind, Other) << c.text;
      EXPECT_EQ(std::string(e.what()), c.refusal) << c.text;
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(IrProgramFromText, RegistersStopAtTheDefaultCeiling) {
  // The largest register reads; a larger one is refused at its literal, before anything
  // is sized by it or built over it.
  Tarvex3::QProg largest("QINIT 1048576\nCREG 1\nH q[1048575]\nMEASURE q[1048575],c[0]", false);
  // 1048576 is 2^20, so 1048575 is the highest index, and it must be accepted both as a gate's
  // qubit and as a measured one.
  EXPECT_EQ(largest.qubits_num(), 1048576u);
  testing::internal::CaptureStderr();
  struct Refused {
    const char* text;
    size_t line, column;  // of the literal
  };
  // 1099511627778 is 2^40 + 2. Cut down to 32 bits it would be 2 and pass as a tiny register, so
  // the comparison with the ceiling has to use the full value.
  for (const Refused& r : {Refused{"QINIT 1048577\nH q", 1, 7}, Refused{"QINIT 1\nCREG 1099511627778\nH q[0]", 2, 6}}) {
    try {
      Tarvex3::QProg prog(r.text, false);
      ADD_FAILURE() << r.text;
    } catch (const CompilerError& e) {
      EXPECT_EQ(e.info->line, r.line) << r.text;
      EXPECT_EQ(e.info->column, r.column) << r.text;
    }
  }
  // With the largest register, two whole-register statements pass the work ceiling: the
  // second is refused before it builds anything.
  EXPECT_THROW(Tarvex3::QProg("QINIT 1048576\nQGATE g a\nH a\nENDQGATE\ng q[0]\nH q", false),
               Tarvex3::MemoryLimitError);
  testing::internal::GetCapturedStderr();
}
