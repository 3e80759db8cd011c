/*
 * Adds draw() and __str__ to the circuit and program classes, and module functions that read and
 * change the print options. Both drawing methods end in the same C++ draw function; they differ in
 * where width and parameter display come from. The options live in TarvexOptions::cout_options,
 * shared by the whole process and read at each call, so a change shows in the next drawing.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include "Core/Core.h"
#include "Visualization/DrawText.h"
#include "bind.h"

namespace py = pybind11;
using namespace Tarvex3;

namespace tarvex3_py {

namespace {

// Digits shown after the point; more than this only pads the drawing with noise.
constexpr int kMaxPrecision = 17;

int option(const char* key) { return TarvexOptions::cout_options[key]; }

// A negative stored width counts as 0, no wrapping. Cast directly, -1 would become 4294967295 with
// a 32-bit unsigned int.
unsigned int width_or_default(std::optional<int> line_width) {
  const int w = line_width.value_or(option("linewidth"));
  return w < 0 ? 0u : static_cast<unsigned int>(w);
}

void check_width(std::optional<int> line_width) {
  if (line_width && *line_width < 0) throw py::value_error("line_width must be 0 (no wrapping) or positive");
}

template <class Node, class Draw>
void add_drawing(Draw draw, const char* what) {
  // Looks up the class pybind11 already holds for Node and extends it, so QCircuit and QProg must
  // be registered before bind_drawing runs; otherwise the lookup throws during import.
  py::class_<Node> cls = py::reinterpret_borrow<py::class_<Node>>(py::type::of<Node>());
  cls.def(
         "draw",
         [draw](const Node& node, std::optional<int> line_width, std::optional<bool> param_show) {
           check_width(line_width);
           return draw(node, width_or_default(line_width), param_show.value_or(option("param_show") != 0));
         },
         py::arg("line_width") = py::none(), py::arg("param_show") = py::none(),
         (std::string("The ") + what +
          " drawn as layered text. line_width wraps the drawing (0: never), param_show adds gate parameters "
          "and dagger marks; each defaults to the print options.")
             .c_str())
      .def(
          "__str__",
          [draw](const Node& node) { return draw(node, width_or_default(std::nullopt), option("param_show") != 0); },
          (std::string("The ") + what + " drawn as layered text under the print options.").c_str());
}

}  // namespace

void bind_drawing(py::module_& m) {
  add_drawing<QCircuit>(&draw_circuit_text, "circuit");
  add_drawing<QProg>(&draw_prog_text, "program");

  m.def(
      "get_print_options", [] { return TarvexOptions::cout_options; },
      "The print options used by str() of circuits and programs: precision, param_show, linewidth.");
  m.def(
      "set_print_options",
      [](std::optional<int> precision, std::optional<bool> param_show, std::optional<int> linewidth) {
        // Both range checks come before the first write, so precision=5 with linewidth=-1 raises
        // and leaves precision as it was.
        if (precision && (*precision < 0 || *precision > kMaxPrecision))
          throw py::value_error("precision must lie in 0 .. " + std::to_string(kMaxPrecision));
        if (linewidth && *linewidth < 0) throw py::value_error("linewidth must be 0 (no wrapping) or positive");
        if (precision) TarvexOptions::cout_options["precision"] = *precision;
        if (param_show) TarvexOptions::cout_options["param_show"] = *param_show ? 1 : 0;
        if (linewidth) TarvexOptions::cout_options["linewidth"] = *linewidth;
      },
      py::arg("precision") = py::none(), py::arg("param_show") = py::none(), py::arg("linewidth") = py::none(),
      "Changes the given print options for every later drawing; the others stay.");
}

}  // namespace tarvex3_py
