// The session record behind the exported handle.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"
#include "mjpeg.h"

// Declared by the public header at global scope. Between frames it holds only
// these fields; every frame creates its compressor in compressorMemory and
// destroys it again.
struct EncoderSession {
  mjpeg::CompressContext* compressorMemory;  // one zero-filled context
  mjpeg::ErrorHandler* errorMemory;          // one zero-filled error handler
  uint32_t width;
  uint32_t height;
  int32_t quality;
  mjpeg::ColorSpace colorSpace;
  int32_t stride;
};
