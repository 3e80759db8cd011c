// A program from NuvrelIR text or from a file holding it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Core/QuantumCircuit/QProg.h"
#include "compiler/NuvrelIRParser.h"

namespace Tarvex3 {

namespace {
// Longest path a message shows whole.
constexpr size_t kMaxPathShown = 4096;
}  // namespace

QProg::QProg(std::string ir_text_or_path, bool is_file) : QProg(NoReserve{}) {
  auto callTree = std::make_shared<DebugCallTree>("Tarvex3::Compiler::construct qprog from ir");
  std::shared_ptr<std::istream> input;
  std::shared_ptr<std::ifstream> file;
  if (is_file) {
    // A directory opens as a stream whose first read fails; like a file that cannot be
    // opened, it has no program to read. So does a path holding a byte 0, which names
    // no file: the system would open the part before it.
    std::error_code ec;
    const bool names_a_file = ir_text_or_path.find('\0') == std::string::npos;
    if (names_a_file && !std::filesystem::is_directory(ir_text_or_path, ec))
      file = std::make_shared<std::ifstream>(ir_text_or_path);
    if (!file || !file->is_open()) {
      // The empty-program message alone would not say that no file was read.
      const std::string unopened =
          "NuvrelIR file " + CompilerParser::text_excerpt(ir_text_or_path, kMaxPathShown) + " cannot be opened\n";
      std::cerr << unopened;
      throw std::runtime_error("Constructed a empty QProg object.\n" + unopened);
    }
    input = file;
  } else {
    input = std::make_shared<std::istringstream>(std::move(ir_text_or_path));
  }
  try {
    CompilerNuvrelIR::NuvrelIRCompiler compiler(input, callTree);
    // The declared width stays, as QProg(n) keeps n: QINIT 4 with gates on 3 qubits is a
    // program of 4. CREG gives no width: a program's bits are those it measures.
    m_qubit_cache = QuantumRegister(static_cast<int>(compiler.parser->collector.get_qubits_size()), "", {});
    from_qprog_nodes(compiler.parser->collector.get_nodes());
  } catch (const char* text) {
    // Identifier evaluation and resets throw C strings, which no catch of std::exception sees.
    throw std::runtime_error(text);
  }
  if (file) file->close();
  if (m_operations.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

}  // namespace Tarvex3
