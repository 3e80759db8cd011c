#pragma once
#include <cstddef>

namespace Tarvex3 {

/// In-place Walsh-Hadamard transform of `size` (a power of two) values: f[z] becomes
/// sum_k (-1)^popcount(k & z) f[k].
template <class T>
void walsh_hadamard(T* f, size_t size) {
  for (size_t h = 1; h < size; h <<= 1)
    for (size_t i = 0; i < size; i += 2 * h)
      for (size_t j = i; j < i + h; ++j) {
        const T a = f[j], b = f[j + h];
        f[j] = a + b;
        f[j + h] = a - b;
      }
}

}  // namespace Tarvex3
