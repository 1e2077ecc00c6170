// The extended interface's encoder: one compressor kept for the encoder's
// life, with its tables, kernels, converter, header bytes and band planes
// built once, and the frame procedure that runs it on a caller's frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/encoder_settings.h"
#include "codec/compress_context.h"
#include "codec/destination.h"
#include "convert/band_converter.h"
#include "mjpegx.h"

// Declared by the public header at global scope.
struct MJPEG_Encoder {
  mjpeg::EncoderSettings settings;  // segments not kept: their bytes are in header
  mjpeg::CompressContext* compressor;
  mjpeg::ErrorHandler* errorHandler;
  mjpeg::BufferTarget* target;
  uint8_t* header;  // APP0 and the caller's segments
  size_t headerLength;
  mjpeg::BandConverter convert;
  mjpeg::ColorTransform transform;
  mjpeg::SampleArray planes[3];  // one MCU band of each component
  int32_t quality;               // of the next frame
  int32_t tablesQuality;         // of the compressor's quantization tables
};

namespace mjpeg {

// A new encoder for checked settings, or null with *result set.
MJPEG_Encoder* CreateFrameEncoder(const EncoderSettings& settings, int32_t* result);
void DeleteFrameEncoder(MJPEG_Encoder* encoder);

// MJPEG_EncodeFrame after its null checks.
int32_t EncodeFrame(MJPEG_Encoder* encoder, const MJPEG_Frame& frame, uint8_t* output,
                    size_t capacity, MJPEG_Encoded* result);

// The planes of a frame in one compact buffer (MJPEG_FillFrame).
int32_t FillCompactFrame(const EncoderSettings& settings, const uint8_t* buffer, size_t length,
                         MJPEG_Frame* frame);

}  // namespace mjpeg
