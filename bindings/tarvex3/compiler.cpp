#include <pybind11/stl/filesystem.h>

#include <filesystem>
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

// Text that does not read but names a file was meant as a path: say which flag reads it.
QProg read_text_or_file(const std::string& text, bool is_file) {
  try {
    return read_program(text, is_file);
  } catch (const py::value_error& e) {
    std::error_code ignored;
    if (is_file || text.find('\n') != std::string::npos || !std::filesystem::is_regular_file(text, ignored)) throw;
    throw py::value_error(std::string(e.what()) + "\n(`ir` names the file " + text +
                          ", read as NuvrelIR text: pass is_file=True to read the file)");
  }
}

}  // namespace

void bind_compiler(py::module_& m) {
  auto prog = py::reinterpret_borrow<py::class_<QProg>>(m.attr("QProg"));
  prog.def(py::init(&read_text_or_file), py::arg("ir"), py::arg("is_file") = false,
           "The program described by NuvrelIR text, or with is_file=True by the file at path `ir` (a str or any "
           "os.PathLike, such as pathlib.Path). Any reading failure raises ValueError with the reader's message.");
  // Only a str can be text: a path object without the flag is refused rather than read as text.
  prog.def(py::init([](const std::filesystem::path& path, bool is_file) {
             if (!is_file)
               throw py::value_error("QProg: `ir` is the path " + path.string() +
                                     "; pass is_file=True to read the file (text is given as a str)");
             return read_program(path.string(), true);
           }),
           py::arg("ir"), py::arg("is_file") = false);
}

}  // namespace tarvex3_py
