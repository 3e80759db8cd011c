// libFuzzer target: byte strings read as token lists by the statement grammar of the
// parser interface (version headers, gate definitions and opaque declarations, gate calls
// with modifiers, measure, reset, barrier, assignments, if/else), which no text reaches
// because its keywords have no spelling. The first byte picks the parse operation, each
// further byte a token kind (and the byte after an identifier or a literal its value).
// Every input must end in a statement tree or a reader exception, and walking the tree
// (values included) must not fail otherwise. Built by scripts/fuzz_reader.sh.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../cpp/ir_token_list.h"
#include "compiler/Statement.h"
#include "fuzz_ceilings.h"

using namespace CompilerParser;

namespace {

// Every kind a token can have: the grammar's keywords, punctuation and operators, the
// literals, and the NuvrelIR keywords that statements inside a block fall through to.
const std::vector<Token::Kind>& kinds() {
  static const std::vector<Token::Kind> all = [] {
    std::vector<Token::Kind> out;
    auto range = [&](int first, int last) {
      for (int k = first; k <= last; ++k) out.push_back(static_cast<Token::Kind>(k));
    };
    range(1, 1), range(7, 8), range(14, 15), range(41, 45), range(49, 101), range(109, 113), range(115, 186),
        range(189, 192);
    return out;
  }();
  return all;
}

const char* const kNames[] = {"q", "c", "a", "b", "g", "h", "x", "cx", "theta", "U", "CX", "gphase"};

std::vector<Token> tokens_of(const uint8_t* data, size_t size) {
  std::vector<Token> out;
  for (size_t i = 0; i < size; ++i) {
    Token t;
    t.kind = kinds()[data[i] % kinds().size()];
    t.line = out.size() + 1;
    t.column = 1;
    const uint8_t value = i + 1 < size ? data[i + 1] : 0;
    switch (t.kind) {
      case Token::Identifier: t.text = kNames[value % std::size(kNames)], ++i; break;
      case Token::IntegerLiteral:
        t.intValue = static_cast<int8_t>(value), t.floatValue = static_cast<double>(t.intValue), ++i;
        break;
      case Token::FloatLiteral: t.floatValue = value / 16.0, ++i; break;
      case Token::StringLiteral: t.text = "lib"; break;
      default: break;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Walks a statement tree and reads every value the tree classes compute.
struct Walker : StatementVisitor {
  static void read(Expression* e) {
    if (!e) return;
    try {
      (void)e->getFP();
    } catch (const std::exception&) {
    }
  }
  void walk(const std::shared_ptr<Statement>& s) {
    if (s) s->accept(*this);
  }
  void visitGateDeclaration(std::shared_ptr<GateDeclaration> s) override {
    for (auto& b : s->body) walk(b);
  }
  void visitVersionDeclaration(std::shared_ptr<VersionDeclaration>) override {}
  void visitIncludeStatement(std::shared_ptr<Statement>) override {}
  void visitDeclarationStatement(std::shared_ptr<Statement>) override {}
  void visitQuantumStatement(std::shared_ptr<QuantumStatement>) override {}
  void visitGateCallStatement(std::shared_ptr<GateCallStatement> s) override {
    for (auto& m : s->modifiers) {
      if (auto pow = std::dynamic_pointer_cast<PowGateModifier>(m)) read(pow->exponent.get());
      if (auto ctrl = std::dynamic_pointer_cast<CtrlGateModifier>(m)) read(ctrl->count.get());
    }
    for (auto& p : s->parameters) read(p.get());
    for (auto& o : s->operands) read(o->index.get());
  }
  void visitAssignmentStatement(std::shared_ptr<AssignmentStatement> s) override {
    read(s->index.get());
    if (!s->value) return;
    try {
      (void)s->value->getFP();
      (void)s->value->getBool();
      (void)s->value->getSInt();
      (void)s->value->getUInt();
    } catch (const std::exception&) {
    }
  }
  void visitBarrierStatement(std::shared_ptr<BarrierStatement> s) override {
    for (auto& o : s->operands) read(o->index.get());
  }
  void visitResetStatement(std::shared_ptr<ResetStatement> s) override { read(s->operand->index.get()); }
  void visitIfStatement(std::shared_ptr<IfStatement> s) override {
    read(s->condition.get());
    for (auto& b : s->thenBody) walk(b);
    for (auto& b : s->elseBody) walk(b);
  }
};

using Parse = std::function<std::vector<std::shared_ptr<Statement>>(CompilerNuvrelIR::IRQProgNodeCollectorParser&)>;

template <class F>
Parse one(F f) {
  return [f](CompilerNuvrelIR::IRQProgNodeCollectorParser& p) -> std::vector<std::shared_ptr<Statement>> {
    auto s = f(p);
    using R = decltype(s);
    if constexpr (std::is_convertible_v<R, std::shared_ptr<Statement>>) return {s};
    else return {};
  };
}

const std::vector<Parse>& operations() {
  using P = CompilerNuvrelIR::IRQProgNodeCollectorParser;
  static const std::vector<Parse> ops = {
      one([](P& p) { return p.parseVersionDeclaration(); }),
      one([](P& p) { return p.parseQuantumStatement(); }),
      one([](P& p) { return p.parseAssignmentStatement(); }),
      one([](P& p) { return p.parseMeasureStatement(); }),
      one([](P& p) { return p.parseResetStatement(); }),
      one([](P& p) { return p.parseBarrierStatement(); }),
      one([](P& p) { return p.parseGateDefinition(); }),
      one([](P& p) { return p.parseOpaqueGateDefinition(); }),
      one([](P& p) { return p.parseGateCallStatement(); }),
      one([](P& p) { return p.parseIfStatement(); }),
      one([](P& p) { return p.parseGateModifier(); }),
      one([](P& p) { return p.parseGateOperand(); }),
      one([](P& p) { return p.parseDeclarationExpression(); }),
      one([](P& p) { return p.parseMeasureExpression(); }),
      one([](P& p) { return p.parseIdentifierList(); }),
      one([](P& p) { return p.parseTypeDesignator(); }),
      one([](P& p) { return p.parseDeclaration(true); }),
      [](P& p) { return p.parseBlockOrStatement(); },
  };
  return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Parse& parse = operations()[data[0] % operations().size()];
  auto parser = parser_over(tokens_of(data + 1, size - 1));
  Walker walker;
  try {
    // The operation again while it consumes tokens, so one input holds several statements.
    for (int round = 0; round < 8 && parser->current().kind != Token::EndOfFile; ++round) {
      const size_t before = parser->current().line;
      for (auto& s : parse(*parser)) walker.walk(s);
      if (parser->current().line == before) break;
    }
  } catch (const CompilerError&) {
  } catch (const std::exception&) {
  } catch (const char*) {  // the reader's third kind: unevaluable identifiers, resets
  }
  return 0;
}
