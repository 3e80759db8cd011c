// The NuvrelIR statement loop, declarations, gate statements, and the measure, reset,
// barrier and assignment statements.
#include "compiler/NuvrelIRParser.h"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "Core/Utilities/Containers.h"

namespace CompilerNuvrelIR {

using CompilerParser::Token;

// ------------------------------------------------------------------ holder

NuvrelIRCompiler::NuvrelIRCompiler(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> tree)
    : callTree(std::move(tree)) {
  // The mark has to be skipped before the stream is moved into the scanner, since input is empty
  // after that move. A null stream skips this step but still goes on to the scanner.
  if (input) CompilerParser::skip_byte_order_mark(*input);
  // The helper owns the kind table that scanner and parser both receive, so it must exist before
  // either of them.
  tokenHelper = std::make_shared<NuvrelIRTokenHelper>();
  scanner = std::make_shared<NuvrelIRScanner>(std::move(input), tokenHelper->kinds, callTree);
  parser = std::make_shared<IRQProgNodeCollectorParser>(scanner, tokenHelper->kinds, callTree);
  // Construction runs the whole parse: an error thrown by any statement leaves the constructor,
  // and no NuvrelIRCompiler object comes to exist.
  parser->parseProgram();
}

// ------------------------------------------------------------------ parser

IRQProgNodeCollectorParser::IRQProgNodeCollectorParser(std::shared_ptr<CompilerParser::Scanner> scanner,
                                                       CompilerParser::KindTablePtr kinds_,
                                                       std::shared_ptr<DebugCallTree> tree)
    : Parser(kinds_, tree), callTree(tree), collector(tree), kinds(kinds_) {
  // The scanner goes onto the parser's own stack; top().scanner, which unreadable_report asks for
  // its report, is the entry pushed here.
  pushScanner(std::move(scanner));
}

IRQProgNodeCollectorParser::~IRQProgNodeCollectorParser() = default;

// The kinds that end a body. QELSEIF and QELSE are among them because a QIF branch ends where the
// next part begins, and EndOfFile because an unclosed block must leave its loop at the end of the
// text. A new block keyword needs its closing token here, or the body loops would try to read that
// token as a statement.
bool IRQProgNodeCollectorParser::is_stop_kind(Token::Kind kind) {
  switch (kind) {
    case Token::ENDQGATE: case Token::ENDDAGGER: case Token::ENDCONTROL: case Token::QELSEIF: case Token::QELSE:
    case Token::QENDIF: case Token::QENDWHILE: case Token::RBrace: case Token::EndOfFile:
      return true;
    default:
      return false;
  }
}

// Gives the scanner's own words for a None token, looked up by the token's line and column. The
// result is empty for every other kind, without a scanner, or when the scanner kept no report for
// that place, so callers can prepend it without a test.
std::string IRQProgNodeCollectorParser::unreadable_report(const Token& token) const {
  if (token.kind != Token::None || !top().scanner) return "";
  const auto report = top().scanner->noneTokenReport(token.line, token.column);
  return report ? *report : "";
}

void IRQProgNodeCollectorParser::invalid_statement() {
  const Token token = current();
  // The scanner's report of a character it could not read says what "None" stands for.
  error(token, unreadable_report(token) +
                   "\n\t<Expected> NuvrelIR Statement\n"
                   "\t<Problem> The string is invalid nuvrelir string.It's " +
                   CompilerParser::tokenInWords(token, kinds) + "\n\t<Result> Exit.");
}

// Reads statements until the end of the text. None tokens at the start are scanned past, so the
// loop begins on a token that can open a statement; a None met later is refused as an invalid
// statement.
std::vector<std::shared_ptr<CompilerParser::Statement>> IRQProgNodeCollectorParser::parseProgram() {
  while (currentKind() == Token::None) scan();
  std::vector<std::shared_ptr<CompilerParser::Statement>> statements;
  while (currentKind() != Token::EndOfFile) {
    // A closing token outside its block starts no statement and would never be consumed.
    if (is_stop_kind(currentKind())) invalid_statement();
    // parse_statement_here returns null on each of its paths, so this list holds one null per
    // statement. The program itself gathers in collector.
    statements.push_back(parseStatement());
  }
  return statements;
}

namespace {
// A message placed after a position reads as one line: the line breaks and blanks some
// messages end with are dropped.
std::string without_trailing_space(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Only newlines and spaces at the end go: "Exit. \n" becomes "Exit.", inner line breaks stay,
  // and a text of blanks alone becomes empty.
  return text;
}
}  // namespace

std::shared_ptr<CompilerParser::Statement> IRQProgNodeCollectorParser::parseStatement() {
  // A refusal that does not say where it stands (of the builder, of a gate, of a custom
  // gate's expansion) is placed at the statement it refuses.
  const Token start = current();
  try {
    // Block bodies call parseStatement again for their inner statements, so an error may pass
    // through several of these try blocks on its way out.
    return parse_statement_here();
  } catch (const CompilerParser::CompilerError&) {
    // This error already carries its position. Rethrowing it unchanged keeps the place of the
    // inner statement; handled like the others, it would be moved to the start of each enclosing
    // block.
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // MemoryError names the statement in its own words
  } catch (const std::exception& e) {
    refuse(start, without_trailing_space(e.what()));
  } catch (const char* text) {
    // Some code throws plain C strings, which are not std::exception objects and would slip past
    // the handler above without a position.
    refuse(start, without_trailing_space(text));
  }
}

// Dispatches on the first token. Gates, built in or custom, are tried before the switch, which
// handles the remaining keywords and refuses whatever is left. A stop kind returns without being
// consumed, so the caller that owns the closing token can still check it.
std::shared_ptr<CompilerParser::Statement> IRQProgNodeCollectorParser::parse_statement_here() {
  const Token::Kind t = currentKind();
  if (is_stop_kind(t)) return nullptr;
  if (t == Token::QINIT) {
    parse_declaration(false);
    return nullptr;
  }
  if (t == Token::Include) parseInclude();
  if (currentKind() == Token::CREG) {
    parse_declaration(false);
    return nullptr;
  }
  if (try_parse_quantum_gate_declaration()) return nullptr;
  switch (t) {
    case Token::C: parse_assign_statement(); break;
    case Token::BARRIER: parse_barrier_statement(); break;
    case Token::QGATE:
      parse_custom_gate_definition();
      // The definition is entered only once it has been read to its end; from the next statement
      // on, try_parse_quantum_gate_declaration finds the name here. customGate is one member
      // reused by every definition, so it is copied out first and cleared afterwards.
      customGates[customGate.name] = customGate;
      customGate.clear();
      break;
    case Token::DAGGER: parse_dagger_statement(); break;
    case Token::CONTROL: parse_control_statement(); break;
    case Token::QIF: parse_qif_statement(); break;
    case Token::QWHILE: parse_qwhile_statement(); break;
    case Token::MEASURE_KEY: parse_measure_statement(); break;
    case Token::RESET: parse_reset_statement(); break;
    default: invalid_statement();
  }
  return nullptr;
}

void IRQProgNodeCollectorParser::parseInclude() {
  expect(Token::Include);
  expect(Token::StringLiteral);
  scan();
}

// Returns false and consumes nothing when the current token is neither QINIT nor CREG. The unnamed
// argument has no effect.
bool IRQProgNodeCollectorParser::parse_declaration(bool) {
  if (currentKind() == Token::QINIT) return parse_qinit_declaration();
  if (currentKind() == Token::CREG) return parse_cinit_declaration();
  return false;
}

// Turns the literal after QINIT or CREG into a size from 0 up to and including max_register: with
// a limit of 100, 100 passes and 101 is refused.
size_t IRQProgNodeCollectorParser::declared_total(const Token& literal, const char* keyword, const char* unit) {
  // Tested before intValue is looked at, and the message quotes the literal's text instead of a
  // number.
  if (literal.wide)
    error(literal, fmt::format("{} {} is larger than the largest supported {} count {}", keyword,
                               CompilerParser::text_excerpt(literal.text), unit, collector.limits().max_register));
  // The sign is checked before the cast to size_t, where -1 would wrap to the largest value and be
  // reported as too large instead of negative.
  if (literal.intValue < 0)
    error(literal, fmt::format("{} {}: a register size cannot be negative", keyword, literal.intValue));
  const auto total = static_cast<size_t>(literal.intValue);
  if (total > collector.limits().max_register)
    error(literal, fmt::format("{} {} is larger than the largest supported {} count {}", keyword, total, unit,
                               collector.limits().max_register));
  return total;
}

// A program has one register of each kind: a second declaration would resize it under the
// statements already read against the first.
void IRQProgNodeCollectorParser::refuse_redeclaration(std::optional<Token>& first) {
  const Token keyword = current();
  if (first)
    error(keyword, fmt::format("{} is declared a second time; the first declaration is at line {}, column {}",
                               keyword.text, first->line, first->column));
  // Keeping the token serves two readers: a second declaration quotes its line and column, and
  // held_index tests whether it is set to tell a missing declaration from one that is too small.
  first = keyword;
}

bool IRQProgNodeCollectorParser::parse_qinit_declaration() {
  // Must come before expect, because it takes the keyword from the current token and expect moves
  // past it.
  refuse_redeclaration(m_qinit);
  expect(Token::QINIT);
  collector.set_qbit_total(declared_total(expect(Token::IntegerLiteral), "QINIT", "qubit"));
  return true;
}

bool IRQProgNodeCollectorParser::parse_cinit_declaration() {
  refuse_redeclaration(m_creg);
  expect(Token::CREG);
  collector.set_cbit_total(declared_total(expect(Token::IntegerLiteral), "CREG", "classical-bit"));
  return true;
}

double IRQProgNodeCollectorParser::parse_param() {
  parseExpression();
  return DBL_MAX;
}

// ------------------------------------------------------------------ gate statements

bool IRQProgNodeCollectorParser::is_single_gate_without_parameter(Token::Kind k) {
  // The predicates from here to is_triple_gate_without_parameter sort gate kinds by number of
  // qubits and parameters, which decides the operand syntax. No kind stands in two of them, so the
  // order in which they are tried does not matter. A kind added to one of them is read with that
  // form at once.
  switch (k) {
    case Token::ECHO: case Token::H: case Token::X: case Token::T: case Token::S: case Token::Y: case Token::Z:
    case Token::X1: case Token::Y1: case Token::Z1: case Token::I:
      return true;
    default: return false;
  }
}

bool IRQProgNodeCollectorParser::is_single_gate_with_one_parameter(Token::Kind k) {
  switch (k) {
    case Token::P: case Token::RX: case Token::RY: case Token::RZ: case Token::U1: case Token::IDLE: return true;
    default: return false;
  }
}

bool IRQProgNodeCollectorParser::is_single_gate_with_two_parameter(Token::Kind k) {
  return k == Token::U2 || k == Token::RPhi;
}

bool IRQProgNodeCollectorParser::is_single_gate_with_three_parameter(Token::Kind k) { return k == Token::U3; }

bool IRQProgNodeCollectorParser::is_single_gate_with_four_parameter(Token::Kind k) { return k == Token::U4; }

bool IRQProgNodeCollectorParser::is_double_gate_without_parameter(Token::Kind k) {
  switch (k) {
    case Token::CNOT: case Token::CZ: case Token::ISWAP: case Token::SQISWAP: case Token::SWAP: return true;
    default: return false;
  }
}

bool IRQProgNodeCollectorParser::is_double_gate_with_one_parameter(Token::Kind k) {
  switch (k) {
    case Token::CRX: case Token::CRY: case Token::CRZ: case Token::ISWAPTHETA: case Token::CR: case Token::CP:
    case Token::RXX: case Token::RYY: case Token::RZZ: case Token::RZX:
      return true;
    default: return false;
  }
}

bool IRQProgNodeCollectorParser::is_double_gate_with_four_parameter(Token::Kind k) { return k == Token::CU; }

bool IRQProgNodeCollectorParser::is_triple_gate_without_parameter(Token::Kind k) { return k == Token::TOFFOLI; }

bool IRQProgNodeCollectorParser::is_StandardGateType(Token::Kind k) {
  // Relies on the order of the Kind enumeration: a gate kind placed outside ECHO to TOFFOLI is
  // rejected here before the switch sees it.
  if (k < Token::ECHO || k > Token::TOFFOLI) return false;
  switch (k) {
    case Token::P: case Token::CRX: case Token::CRY: case Token::CRZ: case Token::ISWAPTHETA: case Token::RXX:
    case Token::RYY: case Token::RZZ: case Token::RZX: case Token::IDLE:
      return false;
    default: return true;
  }
}

// Uses the same range as is_StandardGateType but other exceptions, so the two are not
// interchangeable. Within the range, NOT passes there and fails here, P and RXX do the reverse,
// and CRX, CRY, CRZ and IDLE fail both.
bool IRQProgNodeCollectorParser::is_gate_built_in(Token::Kind k) {
  if (k < Token::ECHO || k > Token::TOFFOLI) return false;
  switch (k) {
    case Token::NOT: case Token::CRX: case Token::CRY: case Token::CRZ: case Token::IDLE: return false;
    default: return true;
  }
}

// Returns false with nothing consumed when the token starts no gate, which lets
// parse_statement_here go on to its switch with the same token.
bool IRQProgNodeCollectorParser::try_parse_quantum_gate_declaration() {
  const Token::Kind k = currentKind();
  if (is_single_gate_without_parameter(k)) return parse_single_gate_without_parameter();
  if (is_single_gate_with_one_parameter(k)) return parse_single_gate_with_one_parameter();
  if (is_single_gate_with_two_parameter(k)) return parse_single_gate_with_two_parameter();
  if (is_single_gate_with_three_parameter(k)) return parse_single_gate_with_three_parameter();
  if (is_single_gate_with_four_parameter(k)) return parse_single_gate_with_four_parameter();
  if (is_double_gate_without_parameter(k)) return parse_double_gate_without_parameter();
  if (is_double_gate_with_one_parameter(k)) return parse_double_gate_with_one_parameter();
  if (is_double_gate_with_four_parameter(k)) return parse_double_gate_with_four_parameter();
  if (is_triple_gate_without_parameter(k)) return parse_triple_gate_without_parameter();
  // Custom gates are found by the token's text, not its kind, and come last, so a word whose kind
  // is one of the gates above is read as that gate even if a custom gate has the same name.
  if (customGates.count(top().currentToken.text)) return parse_custom_gate_call_statement();
  return false;
}

namespace {
// How a message shows an index: as the text wrote it, and the value it has when that
// reads otherwise (2 ^ 31 = 2147483648).
std::string shown(const std::string& written, const std::string& value) {
  return written == value ? written : written + " = " + value;
}
}  // namespace

// Turns an evaluated index into a size_t below max_register, or refuses it with the message that
// fits the reason. Whether the index lies inside the declared register is a separate question,
// left to held_index.
size_t IRQProgNodeCollectorParser::register_index(const Token& at, const CompilerParser::IndexValue& value,
                                                  const std::string& written, bool register_mark) {
  const size_t ceiling = collector.limits().max_register;
  const std::string does_not_fit =
      fmt::format(" does not fit a register of at most {} qubits or classical bits", ceiling);
  if (value.is_integer) {
    const int64_t i = value.integer;
    // SIZE_MAX is the mark for the whole register. Only callers that pass register_mark accept -1
    // this way; for the others it falls through to the refusal below.
    if (register_mark && i == -1) return SIZE_MAX;
    // The ceiling itself is already out: with a ceiling of 100, index 99 is returned and 100 is
    // refused.
    if (i >= 0 && static_cast<uint64_t>(i) < ceiling) return static_cast<size_t>(i);
    error(at, "index " + shown(written, std::to_string(i)) + does_not_fit);
  }
  // No 64-bit integer: a fraction, a value past 64 bits, or one whose units digit is lost.
  const double v = value.real;
  // NaN has to be caught first. It compares false with every bound and unequal to its own
  // truncation, so a later line would describe it wrongly.
  if (std::isnan(v)) error(at, "index " + written + " is not a number");
  if (!value.exact && std::fabs(v) < static_cast<double>(ceiling))
    error(at, "index " + written + " cannot be computed exactly: a step of it rounds a number of 2^52 or more");
  // Reached by inexact values at or beyond the ceiling, the smaller ones having been refused
  // above, and by infinities. No digits are shown, because those of an inexact value could be
  // wrong.
  if (!value.exact || std::isinf(v)) error(at, "index " + written + does_not_fit);
  // An exact value with a fraction, such as 2.5, stops here, so what remains below is whole but
  // too large.
  if (v != std::trunc(v)) error(at, "index " + shown(written, fmt::format("{}", v)) + " is not an integer");
  // Whole and past 2^63: its digits when they are few (2^64 = 18446744073709551616), else
  // the text alone says what it is.
  error(at, "index " + (std::fabs(v) < 1e21 ? shown(written, fmt::format("{:.0f}", v)) : written) + does_not_fit);
}

// Reads an index expression, with or without its brackets, and evaluates it. The unbracketed form
// serves the plain numbers of a control list.
size_t IRQProgNodeCollectorParser::read_index(bool register_mark, bool bracketed) {
  if (bracketed) expect(Token::LBracket);
  const Token start = current();
  start_spelling();
  const auto expression = parseExpression();
  // Taken before the closing bracket is expected, so that messages quote the expression alone.
  const std::string written = spelling();
  if (bracketed) expect(Token::RBracket);
  // Remembers where this index stands for held_index, which receives only the number. The next
  // index read overwrites it, so held_index has to be called before another index is parsed.
  m_index_at = start;
  const CompilerParser::IndexValue value =
      evaluated_at(start, written, [&] { return CompilerParser::evaluate_index(*expression); });
  return register_index(start, value, written, register_mark);
}

template <class Evaluate>
auto IRQProgNodeCollectorParser::evaluated_at(const Token& start, const std::string& written, Evaluate&& evaluate)
    -> decltype(evaluate()) {
  // Runs the evaluation so that a failure is reported at the expression and quotes its text.
  // Exceptions of other types go on to the handlers of parseStatement.
  try {
    return evaluate();
  } catch (const char*) {
    // An identifier without a value; the getter's C string says only which getter ran.
    refuse(start, "IdentifierExpression getFP: " + written +
                      " names an identifier that has no value (an expression reads numbers, pi and PI)");
  } catch (const std::runtime_error& e) {
    refuse(start, without_trailing_space(e.what()) + " (in " + written + ")");
  }
}

// Checks an index against the declared total, where register_index knows only the general ceiling.
// After QINIT 3, q[2] passes and q[3] is refused at the place read_index stored.
size_t IRQProgNodeCollectorParser::held_index(size_t index, bool qubit) {
  if (index == SIZE_MAX) return index;  // the whole register
  const size_t total = qubit ? collector.get_qubits_size() : collector.get_cbits_size();
  if (index < total) return index;
  const char* const keyword = qubit ? "QINIT" : "CREG";
  // Says that no declaration was read at all, so a missing QINIT or CREG is not mistaken for one
  // that is too small.
  const std::string unread = (qubit ? m_qinit : m_creg) ? "" : fmt::format(": no {} was read", keyword);
  if (qubit)
    refuse(m_index_at, fmt::format("too little qubits is allocated: q[{}] is not below QINIT {}{}", index, total, unread));
  refuse(m_index_at, fmt::format("add_measure_literal too little cbits is allocated: c[{}] is not below CREG {}{}", index,
                                 total, unread));
}

size_t IRQProgNodeCollectorParser::parse_index(bool register_mark) { return read_index(register_mark, true); }

size_t IRQProgNodeCollectorParser::parse_qbit_index(bool register_mark) {
  expect(Token::Q);
  return parse_index(register_mark);
}

double IRQProgNodeCollectorParser::read_param() {
  const Token start = current();
  start_spelling();
  const auto expression = parseExpression();
  const std::string written = spelling();
  // A parameter is evaluated as a double, so fractions such as pi/2 are fine here, unlike in an
  // index.
  const double value = evaluated_at(start, written, [&] { return expression->getFP(); });
  // A NaN or infinite angle would reach the gate matrices silently.
  if (!std::isfinite(value))
    refuse(start, fmt::format("IRQProgNodeCollectorParser | the gate parameter {} is not a finite number.", value) +
                      " (in " + written + ")");
  return value;
}

std::vector<double> IRQProgNodeCollectorParser::read_param_list(size_t count) {
  expect(Token::LParen);
  std::vector<double> params;
  // Exactly count parameters are accepted. With count 2, the text (1,2,3) fails at the second
  // comma, where the closing parenthesis is expected.
  for (size_t i = 0; i < count; ++i) {
    if (i) expect(Token::Comma);
    params.push_back(read_param());
  }
  expect(Token::RParen);
  return params;
}

// A bare q and the index -1 both give SIZE_MAX, which add_gate_on spreads over the register. Any
// other index is held to the declared qubit total.
size_t IRQProgNodeCollectorParser::read_qubit_or_register() {
  return currentKind() == Token::LBracket ? held_index(parse_index(true), true) : SIZE_MAX;
}

void IRQProgNodeCollectorParser::add_gate_on(const std::string& name, size_t qubit, const std::vector<double>& params) {
  if (qubit != SIZE_MAX) {
    collector.add_qgate(name, {qubit}, params);
    return;
  }
  // The whole register is charged before the loop, so if the charge throws, no gate of this
  // statement has been added yet. The charge grows with the register, not with the length of the
  // text.
  collector.charge_work(collector.get_qubits_size(),
                        fmt::format("{} q on a register of {} qubits", name, collector.get_qubits_size()));
  for (size_t i = 0; i < collector.get_qubits_size(); ++i) collector.add_qgate(name, {i}, params);
}

bool IRQProgNodeCollectorParser::parse_single_gate_without_parameter() {
  // The name has to be read before scan, which replaces the current token.
  const std::string name = CompilerParser::tokenToString(current(), kinds);
  scan();
  expect(Token::Q);
  if (currentKind() != Token::LBracket) {
    add_gate_on(name, SIZE_MAX, {});
    return true;
  }
  // Each gate is added as soon as its operand is read: H q[0],q[2] adds two separate gates in that
  // order. Repeats are not checked, as every operand is a gate of its own, so H q[0],q[0] adds two
  // gates on qubit 0.
  collector.add_qgate(name, {held_index(parse_index(), true)}, {});
  while (currentKind() == Token::Comma) {
    scan();
    expect(Token::Q);
    // Only the bare register stands for every qubit.
    if (currentKind() == Token::LBracket)
      collector.add_qgate(name, {held_index(parse_index(), true)}, {});
    else
      add_gate_on(name, SIZE_MAX, {});
  }
  return true;
}

namespace {
// Reads "q[e]" or "q", then "," and `count` parameters; applies the gate.
template <class Parser>
bool single_gate_with_params(Parser& p, size_t count) {
  const std::string name = CompilerParser::tokenToString(p.current(), p.kinds);
  p.scan();
  p.expect(Token::Q);
  // The operand comes before the parameters in the text, but the gate is added only when both are
  // read. For RX q,(pi/2) on three qubits, the parameter is evaluated once and the same value goes
  // to qubits 0, 1 and 2.
  const size_t qubit = p.read_qubit_or_register();
  p.expect(Token::Comma);
  const std::vector<double> params = p.read_param_list(count);
  p.add_gate_on(name, qubit, params);
  return true;
}
}  // namespace

bool IRQProgNodeCollectorParser::parse_single_gate_with_one_parameter() { return single_gate_with_params(*this, 1); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_two_parameter() { return single_gate_with_params(*this, 2); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_three_parameter() {
  return single_gate_with_params(*this, 3);
}
bool IRQProgNodeCollectorParser::parse_single_gate_with_four_parameter() {
  return single_gate_with_params(*this, 4);
}

namespace {
const char* const kSameDoubleQubits = "qbit idxs of double gate should be different. Here, there are same.Exit.";
}  // namespace

// Reads count operands of the form q[e], separated by commas, and returns them in text order,
// which add_qgate receives unchanged: CNOT q[0],q[1] gives {0, 1}. A bare q is refused, since
// parse_qbit_index requires the bracket.
std::vector<size_t> IRQProgNodeCollectorParser::read_distinct_qubits(size_t count, const std::string& repeated) {
  std::vector<size_t> qubits;
  std::vector<Token> at;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) expect(Token::Comma);
    // The token is taken before the operand is parsed, so that at[i] is where qubits[i] begins and
    // a repeat can be reported there.
    at.push_back(current());
    qubits.push_back(held_index(parse_qbit_index(), true));
  }
  refuse_repeated_qubit(qubits, at, [&](size_t) { return repeated; });
  return qubits;
}

void IRQProgNodeCollectorParser::refuse_repeated_qubit(const std::vector<size_t>& qubits, const std::vector<Token>& at,
                                                       const std::function<std::string(size_t)>& message) {
  // Walks the qubits in order and stops at the first one already seen. For {4, 2, 4}, the first
  // two are added, the second 4 is rejected, and the error stands at at[2]. The two lists must
  // therefore run in step, one token per qubit.
  std::vector<size_t> seen;
  seen.reserve(qubits.size());
  Tarvex3::DistinctAppender distinct(seen);
  for (size_t i = 0; i < qubits.size(); ++i)
    if (!distinct.add(qubits[i])) error(at[i], message(qubits[i]));
}

bool IRQProgNodeCollectorParser::parse_double_gate_without_parameter() {
  const std::string name = CompilerParser::tokenToString(current(), kinds);
  scan();
  const std::vector<size_t> qubits =
      read_distinct_qubits(2, std::string("parse_double_gate_without_parameter: ") + kSameDoubleQubits);
  collector.add_qgate(name, qubits, {});
  return true;
}

namespace {
template <class Parser>
bool double_gate_with_params(Parser& p, size_t count) {
  // The two-qubit counterpart of single_gate_with_params, but without a whole-register form: both
  // qubits must be named and differ before the parameters are read, as in CR q[0],q[1],(pi/2).
  const std::string name = CompilerParser::tokenToString(p.current(), p.kinds);
  p.scan();
  const std::vector<size_t> qubits = p.read_distinct_qubits(2, kSameDoubleQubits);
  p.expect(Token::Comma);
  const std::vector<double> params = p.read_param_list(count);
  p.collector.add_qgate(name, qubits, params);
  return true;
}
}  // namespace

bool IRQProgNodeCollectorParser::parse_double_gate_with_one_parameter() { return double_gate_with_params(*this, 1); }
bool IRQProgNodeCollectorParser::parse_double_gate_with_four_parameter() {
  return double_gate_with_params(*this, 4);
}

bool IRQProgNodeCollectorParser::parse_triple_gate_without_parameter() {
  const std::string name = CompilerParser::tokenToString(current(), kinds);
  scan();
  const std::vector<size_t> qubits =
      read_distinct_qubits(3, "qbit idxs of triple gate should be different. Here, there are same.");
  collector.add_qgate(name, qubits, {});
  return true;
}

// ------------------------------------------------------------------ measure, reset, barrier, assignment

bool IRQProgNodeCollectorParser::parse_measure_statement() {
  // Kept because the size mismatch of the register form is found only after its operands have been
  // read, yet is reported at the keyword.
  const Token keyword = expect(Token::MEASURE_KEY);
  expect(Token::Q);
  if (currentKind() == Token::LBracket) {
    const size_t qubit = parse_index();  // not held to the qubit total: only to the ceiling
    expect(Token::Comma);
    expect(Token::C);
    // The classical index is the last one read, so the position held_index would report is that of
    // c and not of the qubit.
    const size_t cbit = held_index(parse_index(), false);
    collector.add_measure_literal(qubit, cbit);
    return true;
  }
  expect(Token::Comma);
  expect(Token::C);
  if (collector.get_qubits_size() != collector.get_cbits_size())
    refuse(keyword, fmt::format("Error: For \"MEASURE q c\", qbits' total num should be same as cbits'. Here, they are "
                                "different (QINIT {}, CREG {}).",
                                collector.get_qubits_size(), collector.get_cbits_size()));
  collector.charge_work(collector.get_cbits_size(),
                        fmt::format("MEASURE q,c on a register of {} qubits", collector.get_cbits_size()));
  // The two totals are equal by now, so one index serves both: with QINIT 3 and CREG 3 this adds
  // q[0] to c[0], q[1] to c[1] and q[2] to c[2].
  for (size_t i = 0; i < collector.get_cbits_size(); ++i) collector.add_measure_literal(i, i);
  return true;
}

bool IRQProgNodeCollectorParser::parse_reset_statement() {
  expect(Token::RESET);
  expect(Token::Q);
  if (currentKind() == Token::LBracket) {
    parse_index();
    while (currentKind() == Token::Comma) {
      scan();
      parse_qbit_index();
    }
  }
  collector.add_reset_literal(0);
  return true;
}

bool IRQProgNodeCollectorParser::parse_barrier_statement() {
  expect(Token::BARRIER);
  expect(Token::Q);
  std::vector<size_t> qubits;
  std::vector<Token> at;
  if (currentKind() == Token::LBracket) {
    // The q before this operand is already consumed, so its position is that of the bracket; later
    // operands are marked at their q.
    at.push_back(current());
    qubits.push_back(held_index(parse_index(), true));
  }
  while (currentKind() == Token::Comma) {
    scan();
    at.push_back(current());
    qubits.push_back(held_index(parse_qbit_index(), true));
  }
  // A barrier is a gate on its qubits, each once, as every gate is.
  refuse_repeated_qubit(qubits, at,
                        [](size_t q) { return fmt::format("BARRIER: qubit {} appears more than once", q); });
  // An empty list means a bare q with nothing after it, which stands for every qubit.
  if (qubits.empty())
    collector.add_barrier_all_qbit();
  else
    collector.add_barrier_literal(qubits);
  return true;
}

// Reads the whole assignment and then refuses it, so no path returns a value. Reading it first
// means that a bad index or expression is reported as such, and that the final message can show
// the computed value: c[0] = 1+1 is reported as c[0] = 2.
bool IRQProgNodeCollectorParser::parse_assign_statement() {
  const Token start = expect(Token::C);
  const size_t cbit = parse_index();
  expect(Token::Equals);
  const Token value_at = current();
  start_spelling();
  const auto expression = parseExpression();
  const std::string written = spelling();
  const double value = evaluated_at(value_at, written, [&] { return expression->getFP(); });
  // A program has no operation that sets a classical bit: run without the line, the
  // program would read the bit as if it had never been written.
  error(start, fmt::format("c[{}] = {} is refused: a program has no operation that sets a classical bit", cbit,
                           value));
}

// Reads at least one control, each either q[e] or an unbracketed index expression; the two forms
// may be mixed, so q[0],2 gives {0, 2}.
std::vector<size_t> IRQProgNodeCollectorParser::parse_controlbit_list() {
  std::vector<size_t> items;
  std::vector<Token> at;
  auto item = [&] {
    // Stored before the item is parsed, so a repeated control is reported at its own first token,
    // whichever form it has.
    at.push_back(current());
    items.push_back(currentKind() == Token::Q ? parse_qbit_index() : read_index(false, false));
  };
  item();
  while (currentKind() == Token::Comma) {
    scan();
    item();
  }
  // The block's circuit refuses a control given twice; refused here, where it stands, in
  // the words of every control call.
  refuse_repeated_qubit(items, at,
                        [](size_t q) { return fmt::format("controls: qubit {} appears more than once", q); });
  return items;
}

}  // namespace CompilerNuvrelIR
