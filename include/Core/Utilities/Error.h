#pragma once
// The core's one failure voice: a report line on standard error, then an exception.
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Tarvex3 {

/// A failure caused by the caller's arguments where the documented C++ type is
/// std::runtime_error. It stays a runtime_error for C++ callers; the Python companion
/// reports it as ValueError. New argument checks throw std::invalid_argument instead.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// An allocation refused before it is tried because it could not fit (or would exhaust
/// the machine). A std::bad_alloc that carries a message: Python sees MemoryError with it.
class MemoryLimitError : public std::bad_alloc {
 public:
  explicit MemoryLimitError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

/// Text after the last '/' of a path, else after the last '\\', else the whole path.
std::string get_file_name(const char* path);

/// Writes the report line "<file> <line> <function> <message>" to standard error
/// (flushed), `file` shortened by get_file_name; nothing is thrown. For reports that do
/// not throw, or whose exception carries another text. Source files are named without
/// directories and without extension, as source_tag gives them.
void report_line(const char* file, int line, const char* function, const std::string& message);

/// The report line, then std::runtime_error carrying the message alone.
[[noreturn]] void report_error_and_throw(const char* file, int line, const char* function,
                                         const std::string& message);

/// The same report line, then std::invalid_argument (bad arguments; Python ValueError).
[[noreturn]] void report_argument_error_and_throw(const char* file, int line, const char* function,
                                                  const std::string& message);

/// The same report line, then std::out_of_range (an index out of range; Python IndexError).
[[noreturn]] void report_index_error_and_throw(const char* file, int line, const char* function,
                                               const std::string& message);

/// The same report line, then ArgumentError (see above).
[[noreturn]] void report_argument_runtime_error_and_throw(const char* file, int line, const char* function,
                                                          const std::string& message);

/// The same report line, then MemoryLimitError (Python MemoryError).
[[noreturn]] void report_memory_error_and_throw(const char* file, int line, const char* function,
                                                const std::string& message);

/// Base name of a source path without its extension ("src/x/QGate.cpp" -> "QGate"),
/// the form report lines use to name their source.
std::string source_tag(const char* path);

/// 2^n as size_t; throws MemoryLimitError when it does not fit.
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

// The argument, index and memory forms: same report line, other exception types.
#define TARVEX3_REPORT_KIND_AT_(reporter, file, line, func, stream_expr)       \
  do {                                                                         \
    std::ostringstream tarvex3_msg_;                                           \
    tarvex3_msg_ << stream_expr;                                               \
    ::Tarvex3::reporter(file, line, func, tarvex3_msg_.str());                 \
  } while (0)
#define TARVEX3_HERE_(reporter, stream_expr) \
  TARVEX3_REPORT_KIND_AT_(reporter, ::Tarvex3::source_tag(__FILE__).c_str(), __LINE__, __func__, stream_expr)

// Bad argument: std::invalid_argument (ValueError).
#define TARVEX3_ARG_ERROR(stream_expr) TARVEX3_HERE_(report_argument_error_and_throw, stream_expr)
// Index out of range: std::out_of_range (IndexError).
#define TARVEX3_INDEX_ERROR(stream_expr) TARVEX3_HERE_(report_index_error_and_throw, stream_expr)
// Allocation that cannot fit: MemoryLimitError (MemoryError).
#define TARVEX3_MEMORY_ERROR(stream_expr) TARVEX3_HERE_(report_memory_error_and_throw, stream_expr)
// Bad argument where the documented type is std::runtime_error: ArgumentError.
#define TARVEX3_ARG_RUNTIME_ERROR_AT(file, line, func, stream_expr) \
  TARVEX3_REPORT_KIND_AT_(report_argument_runtime_error_and_throw, file, line, func, stream_expr)
#define TARVEX3_ARG_RUNTIME_ERROR(stream_expr) TARVEX3_HERE_(report_argument_runtime_error_and_throw, stream_expr)
