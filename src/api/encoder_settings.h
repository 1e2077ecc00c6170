// The extended interface's configuration: the caller's record checked and
// resolved into settings with every default applied, the geometry of a
// frame's planes, and the largest stream a frame can take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/band_converter.h"
#include "mjpegx.h"

namespace mjpeg {

constexpr uint32_t kMaxFrameDimension = 65500;
constexpr uint32_t kMaxSegments = 16;
constexpr uint32_t kMaxSegmentLength = 65533;
constexpr int32_t kDefaultQuality = 75;
constexpr uint32_t kMaxThreads = 64;

struct EncoderSettings {
  uint32_t width;
  uint32_t height;
  uint32_t layoutCode;      // MJPEG_LAYOUT_ value
  PixelLayout layout;       // the converters' layout (YV12 as I420)
  bool swapChromaPlanes;    // YV12: the caller's plane 1 is V
  OutputSampling sampling;
  InputRange range;
  InputMatrix matrix;
  int32_t quality;
  int32_t minQuality;
  uint32_t restartRows;
  bool optimizeHuffman;
  bool fitCapacity;
  uint8_t densityUnit;
  uint16_t xDensity;
  uint16_t yDensity;
  uint32_t segmentCount;
  const MJPEG_Segment* segments;  // the caller's, valid while the call runs
  uint32_t threads;               // 1..kMaxThreads
};

// Checks the record and fills `settings`; MJPEG_OK or the code of the first
// fault found.
int32_t ResolveSettings(const MJPEG_Config* config, EncoderSettings* settings);

// One plane of a frame: its rows and the bytes each row needs.
struct PlaneShape {
  uint32_t rows;
  uint64_t rowBytes;
};

// The layout's planes (1, 2 or 3) and their shapes.
int PlaneCount(const EncoderSettings& settings);
PlaneShape PlaneShapeOf(const EncoderSettings& settings, int plane);

// Bytes of a frame with compact rows and its planes back to back, or
// MJPEG_ERROR_TOO_LARGE when that does not fit a size_t.
int32_t CompactFrameBytes(const EncoderSettings& settings, size_t* bytes);

// The bound of MJPEG_MaxFrameSize (the derivation is beside the code), or
// MJPEG_ERROR_TOO_LARGE when it does not fit a size_t.
int32_t MaxStreamBytes(const EncoderSettings& settings, size_t* bytes);

// The APP0 segment and the caller's segments as written after the start of
// image: the bytes into `header` (of HeaderBytes(settings) bytes), the APP0
// segment's kJfifSegmentBytes first.
constexpr size_t kJfifSegmentBytes = 18;
size_t HeaderBytes(const EncoderSettings& settings);
void WriteHeader(const EncoderSettings& settings, uint8_t* header);

// MCU rows: 16 pixel rows for 4:2:0 output, else 8.
uint32_t McuRowHeight(OutputSampling sampling);

// MCU columns of the frame (8 pixels wide each, 16 for 4:2:0 and 4:2:2).
uint32_t McuColumns(const EncoderSettings& settings);

}  // namespace mjpeg
