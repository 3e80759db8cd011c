#pragma once
// The core's one failure voice: a report line on standard error, then an exception.
#include <sstream>
#include <string>

namespace Tarvex3 {

/// Text after the last '/' of a path, else after the last '\\', else the whole path.
std::string get_file_name(const char* path);

/// Writes "<file> <line> <function> <message>" to standard error (flushed), then
/// throws std::runtime_error carrying the message alone.
[[noreturn]] void report_error_and_throw(const char* file, int line, const char* function,
                                         const std::string& message);

/// Base name of a source path without its extension ("src/x/QGate.cpp" -> "QGate"),
/// the form report lines use to name their source.
std::string source_tag(const char* path);

/// 2^n as size_t; throws std::length_error when it does not fit.
size_t checked_pow2(size_t n, const char* what = "dimension");

}  // namespace Tarvex3

// Report with an explicit source tag and line (used where the report line is part of
// the documented behaviour); the message is streamed: TARVEX3_REPORT_AT("QGate", 44, "QGate", "x " << n)
#define TARVEX3_REPORT_AT(file, line, func, stream_expr)                       \
  do {                                                                         \
    std::ostringstream tarvex3_msg_;                                           \
    tarvex3_msg_ << stream_expr;                                               \
    ::Tarvex3::report_error_and_throw(file, line, func, tarvex3_msg_.str());   \
  } while (0)

// Report from the current source position.
#define TARVEX3_REPORT(stream_expr)                                            \
  TARVEX3_REPORT_AT(::Tarvex3::source_tag(__FILE__).c_str(), __LINE__, __func__, stream_expr)
