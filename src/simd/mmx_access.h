// Loads and stores of 64-bit MMX vectors at any alignment, for the MMX
// kernels only.
#pragma once

#include <mmintrin.h>

#include <cstring>

#include "simd/always_inline.h"

namespace mjpeg {

MJPEG_ALWAYS_INLINE __m64 LoadMmx(const void* address) {
  __m64 value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

MJPEG_ALWAYS_INLINE void StoreMmx(void* address, __m64 value) {
  std::memcpy(address, &value, sizeof value);
}

}  // namespace mjpeg
