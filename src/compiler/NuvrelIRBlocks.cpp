// DAGGER, CONTROL, QIF and QWHILE blocks.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>
#include <vector>

#include "compiler/NuvrelIRParser.h"

namespace CompilerNuvrelIR {

using CompilerParser::Token;
using Tarvex3::CBitConditionExpression;
using Tarvex3::QIFNode;
using Tarvex3::QWhileNode;

// Counts one level of block or expansion nesting for as long as it lives.
class IRQProgNodeCollectorParser::NestingGuard {
 public:
  explicit NestingGuard(IRQProgNodeCollectorParser& parser) : m_parser(parser) {
    if (m_parser.m_nesting >= kMaxNesting)
      m_parser.refuse(m_parser.current(),
                      fmt::format("IRQProgNodeCollectorParser | blocks nested deeper than {} levels", kMaxNesting));
    ++m_parser.m_nesting;
  }
  ~NestingGuard() { --m_parser.m_nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  IRQProgNodeCollectorParser& m_parser;
};

template <class Node>
void IRQProgNodeCollectorParser::move_nodes_since(size_t mark, Node& node) {
  auto& top_block = collector.get_nodes();
  for (size_t i = mark; i < top_block.size(); ++i) node.nodes.push_back(std::move(top_block[i]));
  top_block.erase(top_block.begin() + static_cast<std::ptrdiff_t>(mark), top_block.end());
}

// Every statement of a branch or loop body moves all the nodes it added (none, one or
// many) into the node being built. The body ends at any closing token: one that belongs
// to another block then fails the caller's closing check instead of being met forever.
template <class Node>
void IRQProgNodeCollectorParser::parse_block_body(Node* node) {
  while (!is_stop_kind(currentKind())) {
    const size_t mark = collector.get_nodes().size();
    parseStatement();
    if (node) move_nodes_since(mark, *node);
  }
}

bool IRQProgNodeCollectorParser::parse_circuit_body() {
  const bool braced = currentKind() == Token::LBrace;
  if (braced) scan();
  // The block becomes a circuit, which holds gates only: anything else is refused at the
  // statement that adds it.
  while (!is_stop_kind(currentKind())) {
    const Token start = current();
    const size_t mark = collector.get_nodes().size();
    parseStatement();
    const auto& nodes = collector.get_nodes();
    for (size_t i = mark; i < nodes.size(); ++i) {
      if (std::holds_alternative<Tarvex3::QMeasure>(nodes[i]))
        refuse(start, "Now shouldn't add QMeasure to QCircuit: a DAGGER or CONTROL block holds gates only");
      if (!std::holds_alternative<Tarvex3::QGate>(nodes[i]) && !std::holds_alternative<Tarvex3::QCircuit>(nodes[i]))
        refuse(start, "a DAGGER or CONTROL block holds gates only, not a QIF or QWHILE block");
    }
  }
  return braced;
}

bool IRQProgNodeCollectorParser::parse_dagger_statement() {
  NestingGuard guard(*this);
  expect(Token::DAGGER);
  collector.start_add_block_qprog_nodes();
  expect(parse_circuit_body() ? Token::RBrace : Token::ENDDAGGER);
  collector.end_add_block_qprog_nodes({}, true);
  return true;
}

bool IRQProgNodeCollectorParser::parse_control_statement() {
  NestingGuard guard(*this);
  expect(Token::CONTROL);
  const std::vector<size_t> controls = parse_controlbit_list();
  collector.start_add_block_qprog_nodes();
  expect(parse_circuit_body() ? Token::RBrace : Token::ENDCONTROL);
  collector.end_add_block_qprog_nodes(controls, false);
  return true;
}

bool IRQProgNodeCollectorParser::parse_qif_statement() {
  NestingGuard guard(*this);
  expect(Token::QIF);
  QIFNode node;
  node.branch_kind = 1;
  node.cbits = parse_condition_expression();
  // A part whose set of bits an earlier one names could never run, and the program
  // refuses it; the reader refuses it where it stands.
  std::vector<CBitConditionExpression> conditions{CBitConditionExpression(node.cbits)};
  Tarvex3::ConditionIndex index;
  index.add(conditions, 0);
  bool else_seen = false;
  while (true) {
    const Token::Kind k = currentKind();
    if (k == Token::QELSEIF || k == Token::QELSE) {
      const Token keyword = current();
      if (else_seen) error(keyword, "QELSE must be the last part of a QIF block.");
      scan();
      QIFNode part;
      part.branch_kind = k == Token::QELSE ? 2 : 3;
      if (k == Token::QELSEIF) {
        part.cbits = parse_condition_expression();
        conditions.emplace_back(part.cbits);
        if (index.repeats(conditions, conditions.back()))
          error(keyword, fmt::format("Shouldn't use same CBitConditionExpression: QELSEIF c[{}] names the bits of "
                                     "an earlier condition of its QIF",
                                     fmt::join(part.cbits, "],c[")));
        index.add(conditions, conditions.size() - 1);
      }
      else_seen = k == Token::QELSE;
      parse_block_body(&part);
      node.else_branches.push_back(std::move(part));
      continue;
    }
    if (is_stop_kind(k)) break;
    const size_t mark = collector.get_nodes().size();
    parseStatement();
    move_nodes_since(mark, node);
  }
  expect(Token::QENDIF);
  collector.add_qif_literal(node);
  return true;
}

bool IRQProgNodeCollectorParser::parse_qwhile_statement() {
  NestingGuard guard(*this);
  expect(Token::QWHILE);
  QWhileNode node;
  node.cbits = parse_condition_expression();
  parse_block_body(&node);
  expect(Token::QENDWHILE);
  collector.add_qwhile_literal(node);
  return true;
}

// Every entry names one bit. A bare register would add nothing to the condition (an empty
// one always holds), while everywhere else in the language it means the whole register.
std::vector<size_t> IRQProgNodeCollectorParser::parse_condition_expression() {
  std::vector<size_t> cbits;
  while (true) {
    const Token reg = expect(Token::C);
    if (currentKind() != Token::LBracket)
      error(reg, "the bare register c is not a condition: name its bits, as in c[0],c[1]");
    cbits.push_back(parse_index(false));
    if (currentKind() != Token::Comma) return cbits;
    scan();
  }
}

namespace {
template <class Node>
void move_last_node(TarvexCompiler::QProgNodeCollector& collector, Node& node) {
  auto& top_block = collector.get_nodes();
  if (top_block.empty()) return;
  node.nodes.push_back(top_block.back());
  collector.pop_nodes();
}
}  // namespace

void IRQProgNodeCollectorParser::parse_branch_operations(QIFNode& node) { move_last_node(collector, node); }

void IRQProgNodeCollectorParser::parse_branch_operations(QWhileNode& node) { move_last_node(collector, node); }

bool IRQProgNodeCollectorParser::try_parse_block_statement() {
  switch (currentKind()) {
    case Token::ENDDAGGER: case Token::ENDCONTROL: case Token::QENDIF: case Token::QENDWHILE: case Token::RBrace:
    case Token::EndOfFile:
      throw std::runtime_error("Error: Now, don't supprot:" + CompilerParser::tokenToString(current(), kinds) +
                               " Exit.\n");
    case Token::DAGGER: parse_dagger_statement(); break;
    case Token::CONTROL: parse_control_statement(); break;
    case Token::QIF: parse_qif_statement(); break;
    case Token::QWHILE: parse_qwhile_statement(); break;
    default: break;
  }
  return true;
}

}  // namespace CompilerNuvrelIR
