// Frames for the tests of the extended interface (mjpegx.h): the layouts as
// the header describes them, synthetic pictures held at each layout's own
// resolution, the picture written into caller-style planes (separate guarded
// buffers with padded or bottom-up rows, or one compact buffer), the picture's
// RGB by the textbook conversions, encoding through the exported functions,
// and a reader of the stream's markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mjpegx.h"
#include "support/decoders.h"
#include "support/guarded_buffer.h"

namespace mjpegx_test {

using mjpeg_test::GuardedBuffer;
using mjpeg_test::GuardedRows;
using mjpeg_test::RgbImage;

//----------------------------------------------------------------------------
// Layouts

enum class Family { Rgb, Packed422, SemiPlanar, Planar, Gray };

struct LayoutInfo {
  uint32_t code;
  const char* name;
  Family family;
  int pixelBytes;        // RGB: 3 or 4
  int red, green, blue;  // RGB: byte offsets in a pixel
  int chromaShiftX;      // YUV: log2 of the source chroma's horizontal step
  int chromaShiftY;      //      and vertical step
  bool vFirst;           // NV21, YV12: V before U; UYVY: chroma before luma
};

extern const LayoutInfo kLayouts[15];
// GoogleTest's name of a layout parameter.
void PrintTo(const LayoutInfo& layout, std::ostream* out);
const LayoutInfo& Layout(uint32_t code);
bool IsYuv(const LayoutInfo& layout);  // neither RGB nor grey

const char* SamplingName(uint32_t sampling);
constexpr uint32_t kSamplings[] = {MJPEG_SAMPLING_420, MJPEG_SAMPLING_422, MJPEG_SAMPLING_444,
                                   MJPEG_SAMPLING_GRAY};

// The planes of a frame of the layout: count, rows and bytes of a row, from
// the header's description (independent of the library's own geometry).
int PlaneCount(const LayoutInfo& layout);
size_t PlaneRows(const LayoutInfo& layout, uint32_t height, int plane);
size_t PlaneRowBytes(const LayoutInfo& layout, uint32_t width, int plane);

//----------------------------------------------------------------------------
// Pictures

// A picture in the layout's own terms: RGB per pixel for the RGB layouts;
// else a Y plane and, for YUV layouts, U and V at the source's chroma
// resolution. Values are whatever the test wants the layout to carry.
struct Picture {
  const LayoutInfo* layout = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t chromaWidth = 0, chromaHeight = 0;
  std::vector<uint8_t> rgb;      // 3 per pixel
  std::vector<uint8_t> y, u, v;  // luma, chroma
};

// Smooth gradients, two sharp-edged areas of other colours and light grain
// from a fixed seed, with integer arithmetic only (the same bytes on every
// build and processor). YUV values stay within the range's levels.
Picture SmoothPicture(const LayoutInfo& layout, uint32_t width, uint32_t height, uint32_t range,
                      uint32_t seed);
// One value everywhere: RGB (a, b, c) or YUV (Y, U, V) = (a, b, c).
Picture FlatPicture(const LayoutInfo& layout, uint32_t width, uint32_t height, uint8_t a, uint8_t b,
                    uint8_t c);
// Samples from a generator: for RGB layouts channel 0..2 of a pixel; for the
// others channel 0 of a luma sample, 1 and 2 of a chroma sample (x, y in the
// plane's own coordinates).
template <typename Generator>
Picture GeneratedPicture(const LayoutInfo& layout, uint32_t width, uint32_t height,
                         Generator&& sample);

// The picture's RGB by the textbook formulas in floating point: RGB as is;
// YUV and grey expanded from their range and converted with the matrix's
// Kr and Kb, each chroma sample covering its pixels; grey output as the
// full-range BT.601 luma of that RGB, in all three channels.
RgbImage ReferenceRgb(const Picture& picture, uint32_t range, uint32_t matrix, bool grayOutput);

// The picture flipped top to bottom.
Picture Flipped(const Picture& picture);
// RGB with red and blue exchanged, or YUV with U and V exchanged.
Picture ChannelsSwapped(const Picture& picture);
// YUV with neutral chroma.
Picture ChromaDropped(const Picture& picture);

//----------------------------------------------------------------------------
// Frames

enum class Rows {
  Padded,    // each plane its own guarded buffer, 7 bytes (plane 0) or 13 between rows
  BottomUp,  // as Padded, with negative strides (the top row highest)
  Compact,   // one guarded buffer of compact planes, described by MJPEG_FillFrame
};

// A picture written as a caller's frame; the buffers live as long as it.
struct FrameBuffers {
  MJPEG_Frame frame{};
  std::vector<std::unique_ptr<GuardedRows>> planes;
  GuardedBuffer whole;
};

// The frame's bytes; padding between rows and unused bytes of the layout
// (X and A bytes, the second luma of a last half pair) hold values that would
// show in the picture if they were read as pixels.
std::unique_ptr<FrameBuffers> WriteFrame(const Picture& picture, Rows rows);

//----------------------------------------------------------------------------
// Encoding

MJPEG_Config BaseConfig(uint32_t layout, uint32_t width, uint32_t height);

// An encoder that deletes itself.
struct EncoderDeleter {
  void operator()(MJPEG_Encoder* encoder) const { MJPEG_DeleteEncoder(encoder); }
};
using Encoder = std::unique_ptr<MJPEG_Encoder, EncoderDeleter>;
// Null when creation fails (the test asserts on it).
Encoder CreateEncoder(const MJPEG_Config& config);

struct EncodeResult {
  int32_t code = MJPEG_ERROR_INTERNAL;
  std::vector<uint8_t> stream;
  uint32_t quality = 0;
};
// One frame into a guarded output of MJPEG_MaxFrameSize bytes.
EncodeResult EncodeWith(MJPEG_Encoder* encoder, const MJPEG_Frame& frame,
                        const MJPEG_Config& config);
// A new encoder for one frame.
EncodeResult EncodeOnce(const MJPEG_Config& config, const MJPEG_Frame& frame);

// Whether the checks decode with ffmpeg too: always outside Windows, where a
// missing ffmpeg fails the calling test; never in the Windows build, whose
// programs run under wine and cannot start it (their checks use stb_image
// alone).
bool UseFfmpeg();

//----------------------------------------------------------------------------
// Streams

struct Marker {
  uint8_t code;   // the byte after 0xFF
  size_t offset;  // of the 0xFF
  size_t length;  // of the segment's payload after its length field
                  // (0 for markers without one)
};
// Every marker of the stream in order, RSTn and EOI among them (the
// entropy-coded bytes are skipped, stuffed zeros and all). Empty when the
// stream is malformed.
std::vector<Marker> ListMarkers(const std::vector<uint8_t>& stream);
// The payload of segment `marker`: bytes after its length field.
std::vector<uint8_t> SegmentPayload(const std::vector<uint8_t>& stream, const Marker& marker);

uint64_t Fnv1a(const std::vector<uint8_t>& bytes);

//----------------------------------------------------------------------------

template <typename Generator>
Picture GeneratedPicture(const LayoutInfo& layout, uint32_t width, uint32_t height,
                         Generator&& sample) {
  Picture picture;
  picture.layout = &layout;
  picture.width = width;
  picture.height = height;
  if (layout.family == Family::Rgb) {
    picture.rgb.resize(size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) picture.rgb[(size_t{y} * width + x) * 3 + c] = sample(c, x, y);
    return picture;
  }
  picture.y.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) picture.y[size_t{y} * width + x] = sample(0, x, y);
  if (layout.family == Family::Gray) return picture;
  picture.chromaWidth = (width + (1u << layout.chromaShiftX) - 1) >> layout.chromaShiftX;
  picture.chromaHeight = (height + (1u << layout.chromaShiftY) - 1) >> layout.chromaShiftY;
  const size_t chroma = size_t{picture.chromaWidth} * picture.chromaHeight;
  picture.u.resize(chroma);
  picture.v.resize(chroma);
  for (uint32_t y = 0; y < picture.chromaHeight; ++y) {
    for (uint32_t x = 0; x < picture.chromaWidth; ++x) {
      picture.u[size_t{y} * picture.chromaWidth + x] = sample(1, x, y);
      picture.v[size_t{y} * picture.chromaWidth + x] = sample(2, x, y);
    }
  }
  return picture;
}

}  // namespace mjpegx_test
