// libFuzzer target: any byte string handed to the NuvrelIR reader must end in a program
// or in one of the reader's exceptions, never in a crash, a hang, a leak or undefined
// behaviour. Built by scripts/fuzz_reader.sh (clang, -DTARVEX3_BUILD_FUZZ=ON).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QProg.h"
#include "compiler/Parser.h"
#include "fuzz_ceilings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Tarvex3::QProg prog(text, false);
    size_t max_qubit = 0, max_cbit = 0;
    (void)prog.ir_str(max_qubit, max_cbit, 8);
  } catch (const CompilerParser::CompilerError&) {
  } catch (const std::exception&) {
  } catch (const char*) {  // the reader's third kind: unevaluable identifiers, resets
  }
  return 0;
}
