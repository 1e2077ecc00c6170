// Synthetic input frames in the six pixel formats, for tests that need many
// distinct frames of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/guarded_buffer.h"

namespace mjpeg_test {

enum class FrameContent {
  Smooth,  // gradients with light grain: compresses well at any quality
  Noise,   // uniform random bytes: the worst case for the output size
};

// Bytes one row of the format occupies (the Y row for the planar formats).
int32_t TightStride(uint32_t format, uint32_t width);
// Bytes a frame reads: for the RGB formats (height - 1) * stride plus one row.
size_t FrameBytes(uint32_t format, uint32_t width, uint32_t height, int32_t stride);
// Writes FrameBytes(...) bytes of a frame whose content is a function of
// `seed`; bytes between the end of an RGB row and the next stride are a fixed
// filler.
void FillFrame(uint32_t format, uint32_t width, uint32_t height, int32_t stride,
               uint32_t seed, FrameContent content, uint8_t* frame);
// The same frame in a guarded buffer of exactly its size (a read past the
// frame faults).
GuardedBuffer MakeFrame(uint32_t format, uint32_t width, uint32_t height, int32_t stride,
                        uint32_t seed, FrameContent content = FrameContent::Smooth);

}  // namespace mjpeg_test
