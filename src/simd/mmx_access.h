// Loads and stores of 64-bit MMX vectors at any alignment, for the MMX
// kernels only.
#pragma once

#include <mmintrin.h>

#include <cstring>

namespace mjpeg {

inline __attribute__((always_inline)) __m64 LoadMmx(const void* address) {
  __m64 value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

inline __attribute__((always_inline)) void StoreMmx(void* address, __m64 value) {
  std::memcpy(address, &value, sizeof value);
}

}  // namespace mjpeg
