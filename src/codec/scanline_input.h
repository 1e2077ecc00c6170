// Pixel-row input: the internal operation that hands an image started
// without raw-plane input its full-resolution pixel rows.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

// Takes up to rowCount rows of interleaved pixels (the next rows of the
// image, top-down, in the input colour space; see ColorStage::inputRowBytes
// for the bytes each row must hold) and returns how many it took. Requires
// lifecycleState 101 (error 20 otherwise). Rows beyond the image's height are
// not taken. A result below rowCount after the whole image was offered means
// the destination refused bytes: offer the rows from the result on again.
uint32_t WriteScanlines(CompressContext* context, SampleArray rows,
                        uint32_t rowCount);

}  // namespace mjpeg
