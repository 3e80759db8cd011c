/*
 * Reports failures and turns them into exceptions. Each report_*_and_throw function first writes
 * file name, line, function and message to stderr through report_line, then throws its own
 * exception type with the message alone, so the location appears only in the stderr line. The
 * remaining helpers shorten source paths and guard powers of two.
 */
#include "Core/Utilities/Error.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace Tarvex3 {

std::string get_file_name(const char* path) {
  std::string p(path ? path : "");
  auto pos = p.find_last_of('/');
  // Backslashes count only when the path has no '/': "a\b.cpp" gives "b.cpp", but "a/b\c.cpp"
  // gives "b\c.cpp".
  if (pos == std::string::npos) pos = p.find_last_of('\\');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

void report_line(const char* file, int line, const char* function, const std::string& message) {
  std::cerr << get_file_name(file) << ' ' << line << ' ' << function << ' ' << message << std::endl;
}

void report_error_and_throw(const char* file, int line, const char* function, const std::string& message) {
  report_line(file, line, function, message);
  throw std::runtime_error(message);
}

void report_argument_error_and_throw(const char* file, int line, const char* function, const std::string& message) {
  report_line(file, line, function, message);
  throw std::invalid_argument(message);
}

void report_index_error_and_throw(const char* file, int line, const char* function, const std::string& message) {
  report_line(file, line, function, message);
  throw std::out_of_range(message);
}

void report_argument_runtime_error_and_throw(const char* file, int line, const char* function,
                                             const std::string& message) {
  report_line(file, line, function, message);
  throw ArgumentError(message);
}

void report_memory_error_and_throw(const char* file, int line, const char* function, const std::string& message) {
  report_line(file, line, function, message);
  throw MemoryLimitError(message);
}

std::string source_tag(const char* path) {
  std::string name = get_file_name(path);
  // Only the last extension goes: "src/a.b.cpp" becomes "a.b".
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

size_t checked_pow2(size_t n, const char* what) {
  // With a 64-bit size_t the largest accepted n is 62. The test must precede the shift, which is
  // undefined once n reaches the type's width.
  if (n >= sizeof(size_t) * 8 - 1)
    throw MemoryLimitError(std::string(what) + ": 2^" + std::to_string(n) + " entries do not fit in memory");
  return size_t(1) << n;
}

}  // namespace Tarvex3
