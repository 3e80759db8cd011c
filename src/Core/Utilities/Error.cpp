#include "Core/Utilities/Error.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace Tarvex3 {

std::string get_file_name(const char* path) {
  std::string p(path ? path : "");
  auto pos = p.find_last_of('/');
  if (pos == std::string::npos) pos = p.find_last_of('\\');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

void report_error_and_throw(const char* file, int line, const char* function, const std::string& message) {
  std::cerr << get_file_name(file) << ' ' << line << ' ' << function << ' ' << message << std::endl;
  throw std::runtime_error(message);
}

std::string source_tag(const char* path) {
  std::string name = get_file_name(path);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

size_t checked_pow2(size_t n, const char* what) {
  if (n >= sizeof(size_t) * 8 - 1)
    throw std::length_error(std::string(what) + ": 2^" + std::to_string(n) + " does not fit in memory");
  return size_t(1) << n;
}

}  // namespace Tarvex3
