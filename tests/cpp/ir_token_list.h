#pragma once
// A scanner that hands out a fixed token list, then end of input: the keywords of the
// parser interface's statement grammar have no spelling, so no text scanner makes them.
// Shared by the statement-grammar tests and the statement fuzz entry.
#include <memory>
#include <utility>
#include <vector>

#include "compiler/NuvrelIRParser.h"

class ListScanner : public CompilerParser::Scanner {
 public:
  explicit ListScanner(std::vector<CompilerParser::Token> tokens)
      : Scanner(nullptr, nullptr, nullptr), m_tokens(std::move(tokens)) {}
  CompilerParser::Token next() override {
    if (m_next < m_tokens.size()) return m_tokens[m_next++];
    CompilerParser::Token eof;
    eof.kind = CompilerParser::Token::EndOfFile;
    return eof;
  }

 private:
  std::vector<CompilerParser::Token> m_tokens;
  size_t m_next = 0;
};

/// A NuvrelIR statement parser over `tokens`, its token window filled.
inline std::shared_ptr<CompilerNuvrelIR::IRQProgNodeCollectorParser> parser_over(
    std::vector<CompilerParser::Token> tokens) {
  auto p = std::make_shared<CompilerNuvrelIR::IRQProgNodeCollectorParser>(
      std::make_shared<ListScanner>(std::move(tokens)), CompilerNuvrelIR::NuvrelIRTokenHelper().kinds,
      std::make_shared<DebugCallTree>("tokens"));
  p->scan();
  p->scan();
  return p;
}
