// The expression-only parser over its own scanner.
#include "compiler/NuvrelIRExpressionParser.h"

namespace CompilerParser {

// Hands one kind table and call tree to both the base parser and the scanner, so their token kinds
// agree; pushing the scanner makes it the token source.
NuvrelIRExpressionParser::NuvrelIRExpressionParser(std::shared_ptr<std::istream> input, KindTablePtr kinds_,
                                                   std::shared_ptr<DebugCallTree> tree)
    : Parser(kinds_, tree), kinds(kinds_) {
  scanner = std::make_shared<CompilerNuvrelIR::NuvrelIRScanner>(std::move(input), kinds_, tree);
  pushScanner(scanner);
}

}  // namespace CompilerParser
