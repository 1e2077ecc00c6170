// Frames, reference conversions, encoding and stream reading for the tests of
// the extended interface.
#include "api/extended_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/test_random.h"

namespace mjpegx_test {

//----------------------------------------------------------------------------
// Layouts

const LayoutInfo kLayouts[15] = {
    {MJPEG_LAYOUT_BGRX, "BGRX", Family::Rgb, 4, 2, 1, 0, 0, 0, false},
    {MJPEG_LAYOUT_RGBX, "RGBX", Family::Rgb, 4, 0, 1, 2, 0, 0, false},
    {MJPEG_LAYOUT_BGRA, "BGRA", Family::Rgb, 4, 2, 1, 0, 0, 0, false},
    {MJPEG_LAYOUT_RGBA, "RGBA", Family::Rgb, 4, 0, 1, 2, 0, 0, false},
    {MJPEG_LAYOUT_BGR24, "BGR24", Family::Rgb, 3, 2, 1, 0, 0, 0, false},
    {MJPEG_LAYOUT_RGB24, "RGB24", Family::Rgb, 3, 0, 1, 2, 0, 0, false},
    {MJPEG_LAYOUT_YUYV, "YUYV", Family::Packed422, 0, 0, 0, 0, 1, 0, false},
    {MJPEG_LAYOUT_UYVY, "UYVY", Family::Packed422, 0, 0, 0, 0, 1, 0, true},
    {MJPEG_LAYOUT_NV12, "NV12", Family::SemiPlanar, 0, 0, 0, 0, 1, 1, false},
    {MJPEG_LAYOUT_NV21, "NV21", Family::SemiPlanar, 0, 0, 0, 0, 1, 1, true},
    {MJPEG_LAYOUT_I420, "I420", Family::Planar, 0, 0, 0, 0, 1, 1, false},
    {MJPEG_LAYOUT_YV12, "YV12", Family::Planar, 0, 0, 0, 0, 1, 1, true},
    {MJPEG_LAYOUT_I422, "I422", Family::Planar, 0, 0, 0, 0, 1, 0, false},
    {MJPEG_LAYOUT_I444, "I444", Family::Planar, 0, 0, 0, 0, 0, 0, false},
    {MJPEG_LAYOUT_GRAY, "GRAY", Family::Gray, 0, 0, 0, 0, 0, 0, false},
};

void PrintTo(const LayoutInfo& layout, std::ostream* out) { *out << layout.name; }

// The reference points into kLayouts, so a Picture may keep its address for the whole run. A code
// missing from the table ends the program, and callers never have to check for a miss.
const LayoutInfo& Layout(uint32_t code) {
  for (const LayoutInfo& layout : kLayouts)
    if (layout.code == code) return layout;
  std::abort();
}

// Beyond naming a family, this decides what MJPEG_RANGE_DEFAULT means in SmoothPicture and
// ReferenceRgb: limited levels for YUV, full levels for RGB and grey.
bool IsYuv(const LayoutInfo& layout) {
  return layout.family != Family::Rgb && layout.family != Family::Gray;
}

const char* SamplingName(uint32_t sampling) {
  switch (sampling) {
    case MJPEG_SAMPLING_420: return "420";
    case MJPEG_SAMPLING_422: return "422";
    case MJPEG_SAMPLING_444: return "444";
    case MJPEG_SAMPLING_GRAY: return "gray";
    default: return "default";
  }
}

// Packed 4:2:2 falls to the default with RGB and grey, because its chroma is interleaved with the
// luma in a single plane.
int PlaneCount(const LayoutInfo& layout) {
  switch (layout.family) {
    case Family::SemiPlanar: return 2;
    case Family::Planar: return 3;
    default: return 1;
  }
}

// Rounds up, so an odd last luma row still has chroma: height 5 gives 3 chroma rows.
// GeneratedPicture rounds its chromaHeight the same way, and WriteRow relies on the two agreeing.
size_t PlaneRows(const LayoutInfo& layout, uint32_t height, int plane) {
  if (plane > 0 && layout.chromaShiftY == 1) return (height + 1) / 2;
  return height;
}

// An odd width rounds up to a whole chroma sample. Width 5 has halfWidth 3: YUYV takes 12 bytes a
// row, the NV12 chroma plane 6, an I420 chroma plane 3, and I444 keeps 5 in each plane.
size_t PlaneRowBytes(const LayoutInfo& layout, uint32_t width, int plane) {
  const size_t halfWidth = (width + 1) / 2;
  switch (layout.family) {
    case Family::Rgb: return size_t{width} * layout.pixelBytes;
    case Family::Packed422: return 4 * halfWidth;
    case Family::SemiPlanar: return plane == 0 ? width : 2 * halfWidth;
    case Family::Planar: return plane == 0 || layout.chromaShiftX == 0 ? width : halfWidth;
    case Family::Gray: break;
  }
  return width;
}

//----------------------------------------------------------------------------
// Pictures

namespace {

// The clamp has to come before the cast, which would otherwise wrap 257 to 1.
uint8_t ClampByte(int value) { return static_cast<uint8_t>(std::min(255, std::max(0, value))); }

uint8_t RoundByte(double value) {
  return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
}

// The picture's content at luma position (x, y) of a width x height frame,
// as levels 0..255 of three channels: RGB, or the Y, U and V of YUV.
struct Content {
  uint32_t width, height;

  // 0: the gradients; 1: a rectangle in the left half; 2: a band at the
  // right (both with sharp edges in luma, the chroma's gradients running on
  // through them; frames narrower or lower than 4 have gradients only).
  int Area(uint32_t x, uint32_t y) const {
    // Without this a frame one pixel wide would be all band, since 3 * 1 / 4 is 0 and every x
    // passes the last test.
    if (width < 4 || height < 4) return 0;
    // In a 16 x 16 frame the rectangle covers columns 4 to 7 and rows 4 to 11, and the band
    // columns 12 to 15.
    if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < 3 * height / 4) return 1;
    if (x >= 3 * width / 4) return 2;
    return 0;
  }
  // 0..255 across the frame, at most 4 levels a pixel (small frames are
  // nearly flat, as a small part of a larger picture would be).
  int Ramp(uint32_t position, uint32_t extent) const {
    // The floor of 64 on the divisor limits the slope to 255 / 64, just under 4, and prevents a
    // division by zero when the extent is 1. At extent 16 the last position reaches only 15 * 255
    // / 64 = 59. The product is 64 bits wide so that large positions cannot overflow.
    return static_cast<int>(uint64_t{position} * 255 / std::max<uint32_t>(extent - 1, 64));
  }
  // The gradients span 30..225 in red, 40..210 in green and 225 down to 35 in blue, so a step of
  // 30 either way still lands within 0..255. Only the grain added later can leave that range,
  // which is why SmoothPicture clamps.
  void Rgb(uint32_t x, uint32_t y, int out[3]) const {
    const int ax = Ramp(x, width), ay = Ramp(y, height);
    out[0] = 30 + ax * 195 / 255;
    out[1] = 40 + ay * 170 / 255;
    out[2] = 225 - (ax + ay) * 95 / 255;
    const int step = Area(x, y) == 1 ? 30 : Area(x, y) == 2 ? -30 : 0;
    for (int c = 0; c < 3; ++c) out[c] += step;
  }
  // Luma weighs the horizontal ramp twice as much as the vertical one. U follows y and V runs
  // against x, both between 52 and 204, and neither looks at the area, so the sharp edges exist in
  // luma alone.
  void Yuv(uint32_t x, uint32_t y, int out[3]) const {
    const int ax = Ramp(x, width), ay = Ramp(y, height);
    const int area = Area(x, y);
    out[0] = area == 1 ? 200 : area == 2 ? 40 : (2 * ax + ay) / 3;
    out[1] = 128 + (ay - 128) * 3 / 5;
    out[2] = 128 + (127 - ax) * 3 / 5;
  }
};

// Levels 0..255 of content into the range's luma or chroma levels.
uint8_t ToRange(int level, uint32_t range, bool chroma) {
  // Every value other than MJPEG_RANGE_LIMITED is taken as full range here, so the caller has to
  // resolve MJPEG_RANGE_DEFAULT first.
  if (range != MJPEG_RANGE_LIMITED) return ClampByte(level);
  // Adding 127 before the division rounds to the nearest level. Level 255 becomes 235 in luma and
  // 240 in chroma, and neutral chroma stays put: (128 * 224 + 127) / 255 = 112, plus 16 is 128.
  return ClampByte(16 + (level * (chroma ? 224 : 219) + 127) / 255);
}

}  // namespace

Picture SmoothPicture(const LayoutInfo& layout, uint32_t width, uint32_t height, uint32_t range,
                      uint32_t seed) {
  const Content content{width, height};
  // One generator supplies the grain for all samples in the order GeneratedPicture asks for them.
  // Reordering its loops, or adding a draw, changes the picture that a seed stands for.
  mjpeg_test::TestRandom random(seed);
  // The same rule as in ReferenceRgb; if the two differ, the reference expands levels the picture
  // was not made with.
  const bool limited =
      range == MJPEG_RANGE_LIMITED || (range == MJPEG_RANGE_DEFAULT && IsYuv(layout));
  const uint32_t levels = limited ? MJPEG_RANGE_LIMITED : MJPEG_RANGE_FULL;
  return GeneratedPicture(layout, width, height, [&](int channel, uint32_t x, uint32_t y) {
    int values[3];
    if (layout.family == Family::Rgb) {
      content.Rgb(x, y, values);
      return ClampByte(values[channel] + random.Between(-2, 2));
    }
    if (channel == 0) {
      content.Yuv(x, y, values);
      return ToRange(values[0] + random.Between(-2, 2), levels, false);
    }
    // Chroma coordinates count samples of the chroma plane, so they are scaled up to the luma
    // position at the top left of the block they cover: NV12 chroma column 3 takes the content of
    // luma column 6.
    content.Yuv(x << layout.chromaShiftX, y << layout.chromaShiftY, values);
    return ToRange(values[channel] + random.Between(-1, 1), levels, true);
  });
}

Picture FlatPicture(const LayoutInfo& layout, uint32_t width, uint32_t height, uint8_t a, uint8_t b,
                    uint8_t c) {
  // Indexed by the channel number GeneratedPicture passes. A grey layout asks for channel 0 only,
  // so b and c have no effect there.
  const uint8_t values[3] = {a, b, c};
  return GeneratedPicture(layout, width, height,
                          [&](int channel, uint32_t, uint32_t) { return values[channel]; });
}

RgbImage ReferenceRgb(const Picture& picture, uint32_t range, uint32_t matrix, bool grayOutput) {
  const LayoutInfo& layout = *picture.layout;
  RgbImage image;
  image.width = static_cast<int>(picture.width);
  image.height = static_cast<int>(picture.height);
  image.rgb.resize(size_t{picture.width} * picture.height * 3);
  const bool limited =
      range == MJPEG_RANGE_LIMITED || (range == MJPEG_RANGE_DEFAULT && IsYuv(layout));
  // Any matrix other than BT.709, zero included, is read as BT.601.
  const double kr = matrix == MJPEG_MATRIX_BT709 ? 0.2126 : 0.299;
  const double kb = matrix == MJPEG_MATRIX_BT709 ? 0.0722 : 0.114;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const size_t pixel = size_t{y} * picture.width + x;
      double rgb[3];
      if (layout.family == Family::Rgb) {
        for (int c = 0; c < 3; ++c) rgb[c] = picture.rgb[pixel * 3 + c];
      } else {
        const double luma = picture.y[pixel];
        // Limited luma maps 16 to 0 and 235 to 1. Values outside are not clamped here, so they
        // take part in the matrix as they are and are cut only by RoundByte at the end.
        const double yn = limited ? (luma - 16) / 219 : luma / 255;
        // Grey keeps both at zero, and the formulas below then reduce to r = g = b = yn.
        double cb = 0, cr = 0;
        if (layout.family != Family::Gray) {
          // Chroma is repeated, not interpolated: with 4:2:0, pixels (4, 2), (5, 2), (4, 3) and
          // (5, 3) all use chroma sample (2, 1).
          const size_t c =
              size_t{y >> layout.chromaShiftY} * picture.chromaWidth + (x >> layout.chromaShiftX);
          const double scale = limited ? 224 : 255;
          cb = (picture.u[c] - 128.0) / scale;
          cr = (picture.v[c] - 128.0) / scale;
        }
        const double r = yn + 2 * (1 - kr) * cr;
        const double b = yn + 2 * (1 - kb) * cb;
        // Green comes from solving yn = kr * r + kg * g + kb * b, with kg = 1 - kr - kb, so r and
        // b must be computed first.
        const double g = (yn - kr * r - kb * b) / (1 - kr - kb);
        rgb[0] = 255 * r, rgb[1] = 255 * g, rgb[2] = 255 * b;
      }
      // The BT.601 weights apply whatever matrix the source used. The sum is complete before any
      // of the three channels is overwritten, and it works on unrounded values, so rounding
      // happens once.
      if (grayOutput) rgb[0] = rgb[1] = rgb[2] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      for (int c = 0; c < 3; ++c) image.rgb[pixel * 3 + c] = RoundByte(rgb[c]);
    }
  }
  return image;
}

Picture Flipped(const Picture& picture) {
  Picture flipped = picture;
  // Swaps row r with its mirror row and stops halfway; going on would undo the flip. The middle
  // row of an odd count stays where it is.
  auto flipRows = [](std::vector<uint8_t>& samples, size_t rowBytes, size_t rows) {
    for (size_t r = 0; r < rows / 2; ++r)
      std::swap_ranges(samples.begin() + r * rowBytes, samples.begin() + (r + 1) * rowBytes,
                       samples.begin() + (rows - 1 - r) * rowBytes);
  };
  // An RGB picture has no luma and a YUV one no RGB, yet height is set in both. Zero rows for an
  // empty vector keeps the swap from stepping outside it; the chroma planes need no such check, as
  // chromaHeight is 0 when they are empty.
  flipRows(flipped.rgb, size_t{picture.width} * 3, picture.rgb.empty() ? 0 : picture.height);
  flipRows(flipped.y, picture.width, picture.y.empty() ? 0 : picture.height);
  flipRows(flipped.u, picture.chromaWidth, picture.chromaHeight);
  flipRows(flipped.v, picture.chromaWidth, picture.chromaHeight);
  return flipped;
}

// The layout pointer stays as it was, so only the samples change: a swapped NV12 picture is
// written with the bytes the original would have as NV21.
Picture ChannelsSwapped(const Picture& picture) {
  Picture swapped = picture;
  // Comparing i + 2 with the size, and not i with size - 2, keeps the loop from wrapping around on
  // the empty vector of a YUV picture.
  for (size_t i = 0; i + 2 < swapped.rgb.size(); i += 3)
    std::swap(swapped.rgb[i], swapped.rgb[i + 2]);
  std::swap(swapped.u, swapped.v);
  return swapped;
}

// 128 is the zero point of chroma in both ranges, so the range need not be known. An RGB picture
// has empty chroma vectors and comes back unchanged.
Picture ChromaDropped(const Picture& picture) {
  Picture dropped = picture;
  std::fill(dropped.u.begin(), dropped.u.end(), uint8_t{128});
  std::fill(dropped.v.begin(), dropped.v.end(), uint8_t{128});
  return dropped;
}

//----------------------------------------------------------------------------
// Frames

namespace {

// Row r (from the top) of plane p of the picture in the layout's bytes.
void WriteRow(const Picture& picture, int p, uint32_t r, uint8_t* row) {
  // The row must have room for PlaneRowBytes bytes of plane p, and r counts that plane's own rows,
  // chroma rows for chroma planes.
  const LayoutInfo& layout = *picture.layout;
  const uint32_t w = picture.width;
  // Null only for RGB, whose case returns without using it. For a chroma plane r stays below the
  // luma height, so the index remains valid even though the pointer is not used.
  const uint8_t* const luma = picture.y.empty() ? nullptr : &picture.y[size_t{r} * w];
  switch (layout.family) {
    case Family::Rgb:
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* pixel = &picture.rgb[(size_t{r} * w + x) * 3];
        uint8_t* out = row + size_t{x} * layout.pixelBytes;
        out[layout.red] = pixel[0];
        out[layout.green] = pixel[1];
        out[layout.blue] = pixel[2];
        // The filler varies with the position and wraps to a byte: at x = 2, r = 0 it is 274 - 256
        // = 18.
        if (layout.pixelBytes == 4) out[3] = static_cast<uint8_t>(x * 37 + r * 11 + 200);
      }
      return;
    case Family::Packed422:
      for (uint32_t k = 0; k < picture.chromaWidth; ++k) {
        const size_t c = size_t{r} * picture.chromaWidth + k;
        const uint8_t y0 = luma[2 * k];
        // At width 5 the last pair has no second pixel; reading luma[5] would take the next row's
        // first sample or run off the plane. The inverted neighbour stands there instead: 200
        // gives 55.
        const uint8_t y1 = 2 * k + 1 < w ? luma[2 * k + 1] : static_cast<uint8_t>(255 - y0);
        uint8_t* out = row + 4 * size_t{k};
        // For this family the flag moves chroma ahead of luma; U precedes V in both byte orders.
        if (layout.vFirst) {
          out[0] = picture.u[c], out[1] = y0, out[2] = picture.v[c], out[3] = y1;
        } else {
          out[0] = y0, out[1] = picture.u[c], out[2] = y1, out[3] = picture.v[c];
        }
      }
      return;
    case Family::SemiPlanar:
      // Leaves the switch for the copy at the end of the function, which serves the luma planes
      // and grey.
      if (p == 0) break;
      for (uint32_t k = 0; k < picture.chromaWidth; ++k) {
        const size_t c = size_t{r} * picture.chromaWidth + k;
        row[2 * k] = layout.vFirst ? picture.v[c] : picture.u[c];
        row[2 * k + 1] = layout.vFirst ? picture.u[c] : picture.v[c];
      }
      return;
    case Family::Planar:
      if (p == 0) break;
      {
        // True when plane p carries U. I420 has U in plane 1; for YV12 the flag inverts the test,
        // so plane 1 takes V and plane 2 takes U.
        const bool u = (p == 1) != layout.vFirst;
        const std::vector<uint8_t>& plane = u ? picture.u : picture.v;
        std::memcpy(row, &plane[size_t{r} * picture.chromaWidth], picture.chromaWidth);
      }
      return;
    case Family::Gray: break;
  }
  std::memcpy(row, luma, w);
}

}  // namespace

std::unique_ptr<FrameBuffers> WriteFrame(const Picture& picture, Rows rows) {
  const LayoutInfo& layout = *picture.layout;
  auto buffers = std::make_unique<FrameBuffers>();
  const int planes = PlaneCount(layout);
  if (rows == Rows::Compact) {
    // The sizes are summed first so that the guarded buffer ends exactly at the last plane's last
    // byte. NV12 at 5 x 3 needs 3 * 5 + 2 * 6 = 27 bytes.
    size_t total = 0;
    for (int p = 0; p < planes; ++p)
      total += PlaneRows(layout, picture.height, p) * PlaneRowBytes(layout, picture.width, p);
    buffers->whole = GuardedBuffer(total, 0);
    // The offset runs on from one plane to the next without a reset, which is what leaves no gap
    // between them.
    size_t offset = 0;
    for (int p = 0; p < planes; ++p) {
      const size_t rowBytes = PlaneRowBytes(layout, picture.width, p);
      for (size_t r = 0; r < PlaneRows(layout, picture.height, p); ++r, offset += rowBytes)
        WriteRow(picture, p, static_cast<uint32_t>(r), buffers->whole.data() + offset);
    }
    MJPEG_Config config = BaseConfig(layout.code, picture.width, picture.height);
    // On failure the frame goes back to null planes and zero strides, so nothing half filled
    // reaches a test.
    if (MJPEG_FillFrame(&config, buffers->whole.data(), total, &buffers->frame) != MJPEG_OK)
      buffers->frame = MJPEG_Frame{};
    return buffers;
  }
  for (int p = 0; p < planes; ++p) {
    const int count = static_cast<int>(PlaneRows(layout, picture.height, p));
    const size_t rowBytes = PlaneRowBytes(layout, picture.width, p);
    // The padding differs between planes so that their strides do too: NV12 at width 16 has
    // pitches 23 and 29, and reading chroma with the luma stride would land on wrong bytes.
    const size_t pitch = rowBytes + (p == 0 ? 7 : 13);
    buffers->planes.push_back(std::make_unique<GuardedRows>(count, rowBytes, pitch));
    GuardedRows& plane = *buffers->planes.back();
    const bool bottomUp = rows == Rows::BottomUp;
    // Bottom-up stores the top row last: with 4 rows, picture row 0 goes to buffer row 3.
    for (int r = 0; r < count; ++r)
      WriteRow(picture, p, static_cast<uint32_t>(r), plane.Row(bottomUp ? count - 1 - r : r));
    // The plane pointer addresses the picture's top row in either order; the sign of the stride
    // then leads to the next row down.
    buffers->frame.plane[p] = plane.Row(bottomUp ? count - 1 : 0);
    buffers->frame.stride[p] = bottomUp ? -plane.Pitch() : plane.Pitch();
  }
  return buffers;
}

//----------------------------------------------------------------------------
// Encoding

MJPEG_Config BaseConfig(uint32_t layout, uint32_t width, uint32_t height) {
  // Zeroes every field, so sampling, range, matrix and quality keep the value 0 until a test sets
  // them.
  MJPEG_Config config{};
  config.size = sizeof(config);
  config.width = width;
  config.height = height;
  config.layout = layout;
  return config;
}

Encoder CreateEncoder(const MJPEG_Config& config) {
  // The result code is dropped here; a test that needs it calls MJPEG_CreateEncoder itself or goes
  // through EncodeOnce.
  MJPEG_Encoder* encoder = nullptr;
  if (MJPEG_CreateEncoder(&config, &encoder) != MJPEG_OK) return nullptr;
  return Encoder(encoder);
}

// The configuration serves only to size the output, so it should be the one the encoder was
// created with. Any failure returns early with its code, an empty stream and quality 0.
EncodeResult EncodeWith(MJPEG_Encoder* encoder, const MJPEG_Frame& frame,
                        const MJPEG_Config& config) {
  EncodeResult result;
  size_t capacity = 0;
  result.code = MJPEG_MaxFrameSize(&config, &capacity);
  if (result.code != MJPEG_OK) return result;
  GuardedBuffer output(capacity, 0);
  MJPEG_Encoded encoded{};
  result.code = MJPEG_EncodeFrame(encoder, &frame, output.data(), output.size(), &encoded);
  if (result.code != MJPEG_OK) return result;
  // Copies just the bytes the encoder reported, since the guarded output is released on return.
  result.stream.assign(output.data(), output.data() + encoded.length);
  result.quality = encoded.quality;
  return result;
}

EncodeResult EncodeOnce(const MJPEG_Config& config, const MJPEG_Frame& frame) {
  MJPEG_Encoder* encoder = nullptr;
  EncodeResult result;
  result.code = MJPEG_CreateEncoder(&config, &encoder);
  if (result.code != MJPEG_OK) return result;
  // Replaces the whole result, creation code included. EncodeWith reports errors by value, so the
  // delete below is reached after a failed encode too.
  result = EncodeWith(encoder, frame, config);
  MJPEG_DeleteEncoder(encoder);
  return result;
}

bool UseFfmpeg() {
#ifdef _WIN32
  return false;
#else
  if (mjpeg_test::FfmpegAvailable()) return true;
  // Records a failure without leaving the test, so the caller carries on with its other checks.
  ADD_FAILURE() << "this test decodes with ffmpeg too: install Debian's ffmpeg";
  return false;
#endif
}

//----------------------------------------------------------------------------
// Streams

std::vector<Marker> ListMarkers(const std::vector<uint8_t>& stream) {
  std::vector<Marker> markers;
  if (stream.size() < 2 || stream[0] != 0xFF || stream[1] != 0xD8) return {};
  markers.push_back({0xD8, 0, 0});
  size_t i = 2;
  while (i + 1 < stream.size()) {
    // A segment's length must lead exactly to the next marker; any other byte there means the
    // stream is malformed.
    if (stream[i] != 0xFF) return {};
    const uint8_t code = stream[i + 1];
    if (code == 0xD9) {
      markers.push_back({code, i, 0});
      // EOI has to be the last two bytes, so trailing data also yields an empty list.
      return i + 2 == stream.size() ? markers : std::vector<Marker>{};
    }
    if (i + 3 >= stream.size()) return {};
    // The length is big-endian and counts its own two bytes: 00 43 is 67, a payload of 65.
    // Anything below 2 is therefore impossible.
    const size_t length = static_cast<size_t>(stream[i + 2]) << 8 | stream[i + 3];
    if (length < 2 || i + 2 + length > stream.size()) return {};
    markers.push_back({code, i, length - 2});
    i += 2 + length;
    // Only a scan header (0xDA) is followed by data without a length, which has to be searched
    // byte by byte.
    if (code != 0xDA) continue;
    // Entropy-coded data up to the next marker other than a restart.
    while (i + 1 < stream.size()) {
      if (stream[i] != 0xFF) {
        ++i;
      } else if (stream[i + 1] == 0x00) {
        // FF 00 is a data byte of 0xFF with its stuffed zero, not a marker.
        i += 2;
      } else if (stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7) {
        markers.push_back({stream[i + 1], i, 0});
        i += 2;
      } else {
        // The position stays on the 0xFF, so the outer loop reads this marker as the next segment,
        // a further scan or EOI.
        break;
      }
    }
  }
  // The data ran out before an EOI.
  return {};
}

std::vector<uint8_t> SegmentPayload(const std::vector<uint8_t>& stream, const Marker& marker) {
  // Skips the two marker bytes and the two length bytes. The marker must come from ListMarkers on
  // this same stream and be one that has a length field.
  const auto begin = stream.begin() + static_cast<ptrdiff_t>(marker.offset + 4);
  return {begin, begin + static_cast<ptrdiff_t>(marker.length)};
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 14695981039346656037ull;
  // The exclusive or comes before the multiplication, and the product wraps modulo 2^64. Empty
  // input returns the starting value.
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

}  // namespace mjpegx_test
