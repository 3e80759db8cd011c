// Custom gates: QGATE definitions, and calls that expand them into gate requests.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "compiler/NuvrelIRExpressionParser.h"
#include "compiler/NuvrelIRParser.h"

namespace CompilerNuvrelIR {

using CompilerParser::Token;
using CompilerParser::text_excerpt;

namespace {

// Seventeen significant digits are enough for a double to come back unchanged when its text is
// read again; 0.1 is written as 0.10000000000000001. The default notation drops a trailing point,
// so 2.0 becomes 2.
std::string full_precision(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

}  // namespace

// ------------------------------------------------------------------ CustomGate

// Every supported name up to "Tdg": the spellings without a gate keyword of their own.
CustomGate::CustomGate()
    : builtin_gate_names(TarvexCompiler::supported_gate_names().begin(),
                         TarvexCompiler::supported_gate_names().begin() + 129) {}

// Readies the object for another definition. builtin_gate_names stays, because the constructor
// fills it and every definition is checked against it.
void CustomGate::clear() {
  name.clear();
  qubit_params.clear();
  gate_params.clear();
  gate_param_values.clear();
  qubit_param_values.clear();
  operations.clear();
}

// Pairs formals and arguments by position and overwrites what the previous call bound. Surplus
// entries on either side are ignored without an error, so the callers compare the counts first.
void CustomGate::bind_qubit_params(const std::vector<size_t>& qubits) {
  for (size_t i = 0; i < qubit_params.size() && i < qubits.size(); ++i) qubit_param_values[qubit_params[i]] = qubits[i];
}

// Same pairing as for the qubits: a list that is too short would leave a formal at its value from
// an earlier call, hence the count check in the callers.
void CustomGate::bind_gate_params(const std::vector<double>& values) {
  for (size_t i = 0; i < gate_params.size() && i < values.size(); ++i) gate_param_values[gate_params[i]] = values[i];
}

// Whole tokens only: a parameter `p` leaves `pi` alone and `t` leaves `theta` alone. The
// stored texts separate tokens by single blanks. Values keep all 17 digits; a negative
// value is parenthesised so that it stays one operand wherever it lands.
std::string CustomGate::substitute_gate_params(std::string text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // With p = 0.5 the text "2 * p" is taken as the words 2, * and p and comes out as "2 * 0.5". The
  // test is <= so that an empty text, or the empty word after a final blank, still gets its round;
  // the break below ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    auto it = gate_param_values.find(word);
    if (it != gate_param_values.end()) {
      const std::string value = full_precision(it->second);
      // With p = -0.5, "2 - p" becomes "2 - (-0.5)".
      out += it->second < 0 ? "(" + value + ")" : value;
    } else {
      out += word;
    }
    if (end == text.size()) break;
    out += ' ';
    start = end + 1;
  }
  return out;
}

// Turns the names and expression texts of each operation into qubit numbers and doubles. Both bind
// methods must have run for the current call. The names and texts themselves are left untouched,
// so the next call evaluates them afresh with its own values.
void CustomGate::evaluate_custom_gate_params(CompilerParser::KindTablePtr kinds) {
  for (auto& op : operations) {
    // emit_custom_gate empties these lists when an expansion completes, but an exception on the
    // way leaves them filled; without clearing, the next call would append to old arguments.
    op.qubits.clear();
    op.params.clear();
    for (const auto& qubit_name : op.qubit_names) {
      auto it = qubit_param_values.find(qubit_name);
      if (it == qubit_param_values.end())
        throw std::runtime_error("IRQProgNodeCollectorParser | " + text_excerpt(qubit_name) +
                                 " is not a qubit parameter of " + text_excerpt(name) + " (i.e. Custom gate).\n");
      op.qubits.push_back(it->second);
    }
    for (const auto& expr_text : op.param_exprs) {
      const std::string text = substitute_gate_params(expr_text);
      auto parser = std::make_shared<CompilerParser::NuvrelIRExpressionParser>(
          std::make_shared<std::istringstream>(text), kinds,
          std::make_shared<DebugCallTree>("NuvrelIR Expression Parse"));
      // The text read here is the body's text with the call's values written in: its
      // positions are none of the program's, so its refusals go to the call that runs it.
      parser->writes_errors = false;
      double value = 0.0;
      try {
        while (parser->current().kind == Token::None) parser->scan();
        auto expression = parser->parseExpression();
        // parseExpression can stop before the end of the text. Without this test the rest would be
        // dropped silently and the operation would run with the value of the first part.
        if (parser->current().kind != Token::EndOfFile)
          throw std::runtime_error("Unexpected tokens after the parameter expression \"" + text_excerpt(text) +
                                   "\" of " + text_excerpt(op.name) + " in " + text_excerpt(name) + ".");
        // getFP divides in doubles, so "1 / 2" gives 0.5 and not 0. A std::runtime_error it
        // throws, such as the one for a zero divisor, matches neither handler below and leaves
        // with its own message.
        value = expression->getFP();
      } catch (const CompilerParser::CompilerError& e) {
        throw std::runtime_error(e.message + " (in the parameter expression \"" + text_excerpt(text) + "\" of " +
                                 text_excerpt(op.name) + " in " + text_excerpt(name) + ")");
      } catch (const char*) {
        // IdentifierExpression throws a string literal, not an exception object, for a name other
        // than pi or PI. It is turned into a std::runtime_error here that says which expression
        // was at fault.
        throw std::runtime_error("IdentifierExpression getFP: the parameter expression \"" + text_excerpt(text) +
                                 "\" of " + text_excerpt(op.name) + " in " + text_excerpt(name) +
                                 " names an identifier that has no value (it reads numbers, pi, PI and the "
                                 "parameters of " + text_excerpt(name) + ")");
      }
      // Division by zero is refused during evaluation, but the functions are not checked there:
      // exp(1000) yields infinity and ln(-1) a NaN, and both are stopped here before they can
      // reach a gate request.
      if (!std::isfinite(value))
        throw std::runtime_error(fmt::format(
            "IRQProgNodeCollectorParser | the gate parameter {} of {} in {} is not a finite number.", value,
            text_excerpt(op.name), text_excerpt(name)));
      op.params.push_back(value);
    }
  }
}

// Names are shown as messages show them: a call nested thousands of times would write a
// long name once per call.
void CustomGate::dump_customGate() {
  // Shows the bindings and arguments of the current call, so it belongs between
  // evaluate_custom_gate_params and emit_custom_gate, which empties the evaluated lists when it is
  // done.
  std::cout << "Custom Gate: " << text_excerpt(name) << std::endl;
  for (const auto& [qubit_name, qubit] : qubit_param_values)
    std::cout << "Qbit Params: " << text_excerpt(qubit_name) << "=" << qubit << std::endl;
  for (const auto& [param_name, value] : gate_param_values)
    std::cout << "Gate Params: " << text_excerpt(param_name) << "=" << value << std::endl;
  for (const auto& op : operations) {
    std::cout << "\nGate Operations: " << std::endl;
    std::cout << "\t" << text_excerpt(op.name) << " ";
    for (size_t q : op.qubits) std::cout << q << ",";
    for (double p : op.params) std::cout << p << ",";
  }
  std::cout << std::endl;
}

// Gives a token a spelling that the expression parser can read again when the gate is called.
// Literals are written from their parsed value, not from their source text.
std::string token_expression_text(const Token& token, const CompilerParser::KindTablePtr& kinds) {
  switch (token.kind) {
    case Token::Identifier:
    case Token::StringLiteral:
    case Token::IPragma:
    case Token::OPragma:
      return token.text;
    case Token::IntegerLiteral:
      // A literal marked wide is taken from floatValue instead of intValue.
      return token.wide ? full_precision(token.floatValue) : std::to_string(token.intValue);
    case Token::FloatLiteral:
      return full_precision(token.floatValue);
    default:
      return Token::kindToString(token.kind, kinds);
  }
}

// ------------------------------------------------------------------ definitions

bool IRQProgNodeCollectorParser::parse_custom_gate_definition() {
  // Builds the definition in the member customGate, which the helpers below read and extend. The
  // lists are appended to, so they must be empty when a definition starts.
  expect(Token::QGATE);
  const Token name = expect(Token::Identifier);
  // Set before anything else is parsed: the messages of parse_identifier_list and the self-call
  // test on the body both read it.
  customGate.name = name.text;
  if (customGate.builtin_gate_names.count(customGate.name))
    refuse(name, "IRQProgNodeCollectorParser | parse_custom_gate_definition | " + text_excerpt(customGate.name) +
                     " (i.e. Custom gate) conflict with built-in gates supported by NuvrelIR.");
  // A repeated formal name would be bound to the last argument given for it, dropping the others.
  const auto qubit_names = parse_identifier_list("formal qubit");  // kept alive for the loop
  for (const auto& id : qubit_names->identifiers) {
    customGate.qubit_params.push_back(id->name);
    // The 0 is a placeholder until bind_qubit_params replaces it. qubit_params keeps the order of
    // the formals for binding by position, the map serves the lookup by name.
    customGate.qubit_param_values[id->name] = 0;
  }
  // The parentheses may be left out for a gate without parameters, but once opened they need at
  // least one name, since the list parser expects an identifier first.
  if (currentKind() == Token::LParen) {
    expect(Token::LParen);
    const auto param_names = parse_identifier_list("formal parameter");
    for (const auto& id : param_names->identifiers) {
      customGate.gate_params.push_back(id->name);
      customGate.gate_param_values[id->name] = 0.0;
    }
    expect(Token::RParen);
  }
  while (currentKind() != Token::ENDQGATE && currentKind() != Token::EndOfFile) parse_custom_gate_operations();
  // The loop also stops at the end of the input, so a definition that is never closed is reported
  // here instead of looping on.
  expect(Token::ENDQGATE);
  return true;
}

// Reads one or more names separated by commas. A non-null distinct forbids repeats and supplies
// the wording for the error; with null, as for the qubits of an operation, repeats pass.
std::shared_ptr<CompilerParser::IdentifierList> IRQProgNodeCollectorParser::parse_identifier_list(
    const char* distinct) {
  auto list = std::make_shared<CompilerParser::IdentifierList>();
  auto add = [&] {
    const Token name = expect(Token::Identifier);
    if (distinct)
      for (const auto& earlier : list->identifiers)
        if (earlier->name == name.text)
          error(name, "QGATE " + text_excerpt(customGate.name) + " names the " + distinct + " " +
                          text_excerpt(name.text) + " twice");
    list->identifiers.push_back(std::make_shared<CompilerParser::IdentifierExpression>(name.text));
  };
  add();
  while (currentKind() == Token::Comma) {
    scan();
    // A comma may stand between the last name and the parameter list: "a, b, (t)" reads like "a, b
    // (t)". The comma is consumed, the parenthesis is left to the caller.
    if (currentKind() == Token::LParen) break;
    add();
  }
  return list;
}

// Stores one line of the body unevaluated, because the formals have no values until a call. Qubits
// are kept as names and parameters as expression texts.
bool IRQProgNodeCollectorParser::parse_custom_gate_operations() {
  const Token gate = current();
  // Names resolve when a call runs, so the gate's own name in its body is the gate being
  // defined, also where an earlier definition of that name exists: a call never ends.
  if (gate.kind == Token::Identifier && gate.text == customGate.name)
    error(gate, text_excerpt(gate.text) + " (i.e. Custom gate) calls itself.");
  // A gate used in a body must be built in or already defined at this point; a definition that
  // comes later in the program does not count.
  if (!is_gate_built_in(gate.kind) && !customGates.count(gate.text)) {
    const std::string unreadable = unreadable_report(gate);
    // A token without text (a bracket, an operator) is named as messages name tokens.
    const std::string shown = gate.text.empty() && gate.kind != Token::None ? CompilerParser::tokenInWords(gate, kinds)
                                                                           : text_excerpt(gate.text);
    refuse(gate, (unreadable.empty() ? "" : unreadable + "\n") +
                     "IRQProgNodeCollectorParser | parse_custom_gate_operations | " + shown +
                     " is not a built-in gate or an existed QGATE supported by NuvrelIR.");
  }
  CustomGateOperation op;
  op.name = gate.text;
  scan();
  const auto names = parse_identifier_list();
  for (const auto& id : names->identifiers) {
    // An undeclared name would silently stand for qubit 0.
    if (std::find(customGate.qubit_params.begin(), customGate.qubit_params.end(), id->name) ==
        customGate.qubit_params.end())
      refuse(gate, "IRQProgNodeCollectorParser | parse_custom_gate_operations | " + text_excerpt(id->name) +
                       " is not a qubit parameter of " + text_excerpt(customGate.name) + " (i.e. Custom gate).");
    op.qubit_names.push_back(id->name);
  }
  if (currentKind() == Token::LParen) {
    expect(Token::LParen);
    const auto texts = parse_identifier_list_of_gate_params();
    // The identifier nodes serve as plain containers here: each name holds the text of a whole
    // expression.
    for (const auto& id : texts->identifiers) op.param_exprs.push_back(id->name);
    expect(Token::RParen);
  }
  customGate.operations.push_back(std::move(op));
  return true;
}

// Gathers tokens into one text per parameter: "(theta / 2, pi)" gives "theta / 2" and "pi". The
// closing parenthesis is not consumed, as the caller expects it.
std::shared_ptr<CompilerParser::IdentifierList> IRQProgNodeCollectorParser::parse_identifier_list_of_gate_params() {
  auto list = std::make_shared<CompilerParser::IdentifierList>();
  std::string text;
  while (true) {
    const Token::Kind k = currentKind();
    if (k == Token::Comma || k == Token::RParen) {
      list->identifiers.push_back(std::make_shared<CompilerParser::IdentifierExpression>(text));
      text.clear();
      if (k == Token::RParen) return list;
      scan();
      continue;
    }
    if (k == Token::EndOfFile)
      error(current(),
            "The parameter list of the operation of QGATE " + text_excerpt(customGate.name) + " is not closed.");
    // The single blank is what substitute_gate_params splits on; without it "theta / 2" would be
    // one word and theta would never be replaced.
    if (!text.empty()) text += ' ';
    text += token_expression_text(current(), kinds);
    scan();
  }
}

// ------------------------------------------------------------------ calls

bool IRQProgNodeCollectorParser::parse_custom_gate_call_statement() {
  const std::string name = current().text;
  // A reference into the table, so the bindings are written into the stored definition. The name
  // must already be known there, because at() throws otherwise.
  CustomGate& gate = customGates.at(name);
  scan();
  std::vector<size_t> qubits;
  while (currentKind() == Token::Q) {
    expect(Token::Q);
    if (currentKind() == Token::LBracket)
      qubits.push_back(held_index(parse_index(), true));
    else {
      // A bare q stands for the whole register: on 3 qubits it adds 0, 1 and 2 and so fills three
      // formals. The work is charged before the list grows.
      collector.charge_work(collector.get_qubits_size(), fmt::format("the argument q of {} on a register of {} qubits",
                                                                     text_excerpt(name), collector.get_qubits_size()));
      for (size_t i = 0; i < collector.get_qubits_size(); ++i) qubits.push_back(i);
    }
    if (currentKind() != Token::Comma) break;
    scan();
  }
  if (qubits.size() != gate.qubit_params.size())
    throw std::runtime_error(fmt::format(
        "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Qubit parameter count of {} (i.e. Custom "
        "gate) mismatch: it takes {} qubits, the call gives {}.",
        text_excerpt(gate.name), gate.qubit_params.size(), qubits.size()));
  gate.bind_qubit_params(qubits);
  std::vector<double> values;
  if (currentKind() == Token::LParen) {
    expect(Token::LParen);
    while (true) {
      values.push_back(read_param());
      if (currentKind() == Token::RParen) break;
      scan();
    }
    expect(Token::RParen);
  }
  if (values.size() != gate.gate_params.size())
    throw std::runtime_error(fmt::format(
        "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Gate parameter count of {} (i.e. Custom "
        "gate) mismatch: it takes {} parameters, the call gives {}.",
        text_excerpt(gate.name), gate.gate_params.size(), values.size()));
  gate.bind_gate_params(values);
  // Runs before the first request is emitted, so a bad expression in this gate's own body stops
  // the call with nothing added. Nested gates are evaluated later, during the expansion.
  gate.evaluate_custom_gate_params(kinds);
  // An exception during an earlier expansion skips the pop_back in emit_custom_gate. Names left on
  // the stack would make a harmless call look recursive, so each statement starts from an empty
  // stack and a zero count.
  m_expanded_gates = 0;
  m_expanding.clear();
  emit_custom_gate(gate);
  return true;
}

void IRQProgNodeCollectorParser::parse_custom_gate_call_nesting(const std::string& name,
                                                                const std::vector<size_t>& qubits,
                                                                const std::vector<double>& values) {
  // Names resolve when a call runs, so a redefinition can make a gate reach itself.
  if (std::find(m_expanding.begin(), m_expanding.end(), name) != m_expanding.end())
    throw std::runtime_error("IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | " + text_excerpt(name) +
                             " (i.e. Custom gate) calls itself.\n");
  // The stack holds the gate of the statement and every nested gate still open. With a limit of 3,
  // A calling B calling C passes, and a D called by C is refused. This also bounds the C++
  // recursion.
  if (m_expanding.size() >= kMaxNesting)
    throw std::runtime_error(fmt::format(
        "IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | custom gates nested deeper than {} levels.\n",
        kMaxNesting));
  CustomGate& gate = customGates.at(name);
  if (qubits.size() != gate.qubit_params.size())
    throw std::runtime_error(fmt::format(
        "IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | Qubit parameter count of {} (i.e. Custom "
        "gate) mismatch: it takes {} qubits, the call gives {}.",
        text_excerpt(gate.name), gate.qubit_params.size(), qubits.size()));
  gate.bind_qubit_params(qubits);
  if (values.size() != gate.gate_params.size())
    throw std::runtime_error(fmt::format(
        "IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | Gate parameter count of {} (i.e. Custom "
        "gate) mismatch: it takes {} parameters, the call gives {}.",
        text_excerpt(gate.name), gate.gate_params.size(), values.size()));
  gate.bind_gate_params(values);
  // Needs both bindings above; the expressions of this body see the numbers the outer gate has
  // already worked out, not its parameter names.
  gate.evaluate_custom_gate_params(kinds);
  gate.dump_customGate();
  emit_custom_gate(gate);
}

// Walks the evaluated operations in body order, recursing through parse_custom_gate_call_nesting
// for custom gates and sending the others to the collector.
void IRQProgNodeCollectorParser::emit_custom_gate(CustomGate& gate) {
  m_expanding.push_back(gate.name);
  // A copy keeps the arguments handed by reference to nested calls independent of the stored
  // definition.
  const std::vector<CustomGateOperation> operations = gate.operations;
  for (const auto& op : operations) {
    // Nested calls count too: a gate calling another twice per level doubles per level.
    // The count is the statement's, so the message names the gate the statement calls,
    // whichever nested gate is expanding when the count runs out.
    if (++m_expanded_gates > kMaxExpandedGates)
      throw std::runtime_error(fmt::format(
          "IRQProgNodeCollectorParser | the call of {} (i.e. Custom gate) expands into more than {} operations.\n",
          text_excerpt(m_expanding.front()), kMaxExpandedGates));
    collector.charge_work(1, "the call of " + text_excerpt(m_expanding.front()));
    // If A calls B twice and B has two built-in operations, the count reaches 2 + 4 = 6, while the
    // collector receives 4 gates.
    if (customGates.count(op.name))
      parse_custom_gate_call_nesting(op.name, op.qubits, op.params);
    else
      collector.add_qgate(op.name, op.qubits, op.params);
  }
  // Drops the results of this call from the stored definition; qubit_names and param_exprs remain
  // for the next one.
  for (auto& op : gate.operations) {
    op.qubits.clear();
    op.params.clear();
  }
  // Taken off again so that a body may use the same gate twice in a row; the stack must list open
  // expansions, not finished ones.
  m_expanding.pop_back();
}

}  // namespace CompilerNuvrelIR
