#pragma once
// The byte form of the value types, for handing objects to other processes (Python's
// pickle and copy go through it): every double and complex number is kept bit for bit,
// nested circuits and programs, marks, names and preset widths as they were. The bytes
// come from outside when they are read: any input, truncated, altered or of another
// type, is refused with ArchiveError and never builds an object the checked calls could
// not have built.
#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvex3 {

/// Bytes that are not the stored form of the type asked for (std::invalid_argument:
/// Python's ValueError).
class ArchiveError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// Little-endian fields appended to a byte string.
class ByteWriter {
 public:
  void u8(uint8_t v) { m_out.push_back(static_cast<char>(v)); }
  void flag(bool v) { u8(v ? 1 : 0); }
  void u64(uint64_t v);
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  /// The IEEE bits themselves: NaN payloads and signed zeros come back as they were.
  void f64(double v);
  void c128(std::complex<double> v) {
    f64(v.real());
    f64(v.imag());
  }
  void text(const std::string& s);
  void sizes(const std::vector<size_t>& v);
  void doubles(const std::vector<double>& v);
  void complexes(const std::vector<std::complex<double>>& v);
  void matrix(const Eigen::MatrixXcd& m);
  std::string take() { return std::move(m_out); }

 private:
  std::string m_out;
};

/// Reads what ByteWriter wrote, refusing (ArchiveError) any read past the end and any
/// count that the bytes left could not hold, so that no length read from the input
/// allocates more than the input's own size.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : m_in(bytes) {}
  uint8_t u8();
  bool flag();
  uint64_t u64();
  int64_t i64() { return static_cast<int64_t>(u64()); }
  double f64();
  std::complex<double> c128() {
    const double re = f64();
    return {re, f64()};
  }
  std::string text();
  std::vector<size_t> sizes();
  std::vector<double> doubles();
  std::vector<std::complex<double>> complexes();
  Eigen::MatrixXcd matrix();
  /// A count of entries of at least `bytes_each` bytes, refused when the rest cannot hold them.
  size_t count(size_t bytes_each);
  /// A value that must lie in [lo, hi].
  int64_t ranged(int64_t lo, int64_t hi, const char* what);
  /// Nesting guard: each nested circuit, program or node enters one level; deeper input
  /// than kMaxDepth is refused rather than run out of stack.
  void enter();
  void leave() { --m_depth; }
  /// Refuses bytes left over after the object.
  void finish() const;

  static constexpr size_t kMaxDepth = 2000;

 private:
  void need(size_t n) const;
  std::string_view m_in;
  size_t m_pos = 0;
  size_t m_depth = 0;
};

/// The friend through which the byte form reads and restores private state.
struct Archive;

/// The stored form of `value`: a header naming the type and the format, then its fields.
template <class T>
std::string to_bytes(const T& value);
/// The object `bytes` holds; ArchiveError when they are not a stored T.
template <class T>
T from_bytes(std::string_view bytes);

}  // namespace Tarvex3
