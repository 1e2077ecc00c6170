// The extended interface's encoder: one compressor kept for the encoder's
// life, with its tables, kernels, converter, header bytes and band planes
// built once, and the frame procedure that runs it on a caller's frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/band_pool.h"
#include "api/encoder_settings.h"
#include "codec/compress_context.h"
#include "codec/destination.h"
#include "codec/entropy_stage.h"
#include "convert/band_converter.h"
#include "mjpegx.h"

namespace mjpeg {

// A compressor of one restart band of the frame (threaded encoders): it
// encodes its band as an image of the band's height, into `output`.
struct BandCompressor {
  CompressContext* compressor;
  ErrorHandler* errorHandler;
  BufferTarget* target;
  SampleArray planes[3];
  int32_t tablesQuality;
};

// What one band of the current frame left in its buffer.
struct BandResult {
  int32_t code;
  size_t length;
};

// The threads of an encoder whose settings ask for more than one, and a
// buffer per band. Standard tables: a compressor per thread for the full
// bands and one for the last band (of its own height). Optimised tables: a
// compressor per band, which keeps its band's coefficients between the
// statistics of all bands and the coding.
struct BandWorkers {
  BandPool* pool;
  uint32_t threads;
  uint32_t bandCount;
  uint32_t bandPixelRows;  // restartRows MCU rows
  uint32_t interval;       // MCUs of a restart interval
  size_t bandCapacity;     // bytes of each band buffer
  bool perBand;            // optimised tables: compressor i encodes band i
  uint32_t compressorCount;     // perBand ? bandCount : threads + 1
  BandCompressor* compressors;  // the last one encodes the last band
  uint8_t** buffers;            // bandCount
  BandResult* results;          // bandCount
  SymbolCounts* frameCounts;    // perBand: 4 DC slots, then 4 AC slots
};

}  // namespace mjpeg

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
  mjpeg::BandWorkers* bands;     // null: every frame on the calling thread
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
