#include <new>
#include <string>

#include "Core/Core.h"
#include "bind.h"
#include "compiler/Parser.h"
#include "compiler/Token.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

// Every failure of the reader becomes ValueError with the reader's own message: the
// parser's CompilerError keeps its text in `message` (its what() is generic) and its
// position in `info`, which lead the message as they lead the error line; the number
// conversions raise std::out_of_range.
QProg read_program(const std::string& text, bool is_file) {
  try {
    return QProg(text, is_file);
  } catch (const CompilerParser::CompilerError& e) {
    if (!e.info) throw py::value_error(e.message);
    std::string line = CompilerParser::error_line(e.info->line, e.info->column, e.message);
    line.pop_back();  // the line break that ends a written line
    throw py::value_error(line);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw py::value_error(e.what());
  } catch (const char* text_thrown) {
    throw py::value_error(text_thrown);
  }
}

}  // namespace

void bind_compiler(py::module_& m) {
  auto prog = py::reinterpret_borrow<py::class_<QProg>>(m.attr("QProg"));
  prog.def(py::init(&read_program), py::arg("ir"), py::arg("is_file") = false,
           "The program described by NuvrelIR text, or with is_file=True by the file at path `ir`. "
           "Any reading failure raises ValueError with the reader's message.");
}

}  // namespace tarvex3_py
