// MJPEG_ALWAYS_INLINE: a function that GCC and clang (MinGW's GCC too) inline
// at every call, whatever the optimisation level: the kernels' vector steps
// and the Huffman coder's inner steps.
#pragma once

#define MJPEG_ALWAYS_INLINE inline __attribute__((always_inline))
