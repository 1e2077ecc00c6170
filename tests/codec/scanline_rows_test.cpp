// Images given as pixel rows, end to end: every colour layout at awkward
// sizes decodes to its source in stb_image and ffmpeg, and with optimal
// tables to the pixels of the standard ones; the stream does not depend on
// how the rows are handed over or on refusals of the destination; it equals
// the raw-plane stream of the same image converted, padded and downsampled by
// a model; and the row operation keeps its rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/scanline_color_stage.h"
#include "codec/compress_context.h"
#include "codec/scanline_downsample_stage.h"
#include "codec/main_stage.h"
#include "codec/scanline_prep_stage.h"
#include "codec/params_tables.h"
#include "codec/scanline_input.h"
#include "codec/scanline_test_support.h"
#include "codec/destination.h"
#include "simd/cpu_features.h"
#include "support/decoders.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

struct Size {
  uint32_t width, height;
};

//----------------------------------------------------------------------------
// Source images

// Smooth content in 0..255, different per channel (for columns and rows
// below 1024; the factors are tabulated once, which keeps emulated runs fast).
uint8_t Smooth(uint32_t x, uint32_t y, int channel) {
  struct Factors {
    // The tables bound the arguments: columns and rows up to 1023 and channels 0 to 3. Nothing
    // checks them, so a larger test image needs larger tables.
    double across[4][1024], down[4][1024];
    Factors() {
      for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 1024; ++i) {
          across[c][i] = 100 * std::sin(i / 23.0 + c * 1.7);
          down[c][i] = std::cos(i / 17.0 + c * 0.9);
        }
      }
    }
  };
  static const Factors factors;
  // The product stays within -100 and 100, so the value lies between 28 and 228 and the cast
  // cannot wrap.
  return static_cast<uint8_t>(std::lround(128 + factors.across[channel][x] * factors.down[channel][y]));
}

uint8_t Clamp(double value) {
  // Limiting comes before the cast, which would otherwise wrap: 340 becomes 255, not 84.
  return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
}

struct Rgb {
  uint8_t r, g, b;
};

Rgb FromYcc(double y, double cb, double cr) {
  // The JFIF equations with chroma centred on 128: chroma of 128 gives grey, and Y = 200 with Cr =
  // 228 gives a red of 340.2, which Clamp holds at 255.
  return {Clamp(y + 1.402 * (cr - 128)),
          Clamp(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
          Clamp(y + 1.772 * (cb - 128))};
}

uint8_t LumaOf(double r, double g, double b) { return Clamp(0.299 * r + 0.587 * g + 0.114 * b); }

// stb_image's product of a sample with the K sample of Adobe CMYK and YCCK.
uint8_t TimesK(int value, int k) {
  // Rounds value * k / 255 without a division. For 200 and 180, t = 36128, t >> 8 = 141, and 36269
  // >> 8 = 141, as 36000 / 255 is about 141.2. For 255 and 255 it gives exactly 255.
  const int t = value * k + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// One colour layout on the row path: how its rows are made, and the RGB that
// a decoder should give for each pixel.
struct Layout {
  const char* name;
  ColorSpace input;
  int32_t inputComponents;
  ColorSpace output;  // -1: the default for the input
  bool ffmpegDecodes;
  bool lumaIsChannel0;  // the source carries its luma: compare decoded luma with it
  // Null for the layouts that IsPacked accepts. MakeRows has to branch on IsPacked first, since
  // calling an empty std::function throws.
  std::function<void(uint32_t x, uint32_t y, uint8_t* pixel)> pixel;  // not for packed pairs
  // Works from the source formulas alone, never from encoded data, so it is an independent
  // reference for the decoders.
  std::function<Rgb(uint32_t x, uint32_t y)> expected;
};

bool IsPacked(ColorSpace input) {
  // The planar code belongs here because the row path reads its rows as Y0 U Y1 V.
  return input == ColorYuyvRows || input == ColorUyvy || input == ColorYvuPlanar;
}

// Packed pairs carry the chroma of their first pixel.
Rgb PackedExpected(uint32_t x, uint32_t y) {
  // Clears the lowest bit: pixels 6 and 7 both use the chroma of column 6, the one MakeRows stores
  // for that pair.
  const uint32_t first = x & ~1u;
  return FromYcc(Smooth(x, y, 0), Smooth(first, y, 1), Smooth(first, y, 2));
}

// Pixels whose first three samples are channels 0, 1, 2, or 2, 1, 0.
void ChannelsInOrder(uint32_t x, uint32_t y, uint8_t* p) {
  for (int c = 0; c < 3; ++c) p[c] = Smooth(x, y, c);
}
void ChannelsReversed(uint32_t x, uint32_t y, uint8_t* p) {
  // Sample 0 is channel 2, so a reader that takes B first finds channel 0 as red; this is why the
  // reversed layouts also expect ChannelsAsRgb.
  for (int c = 0; c < 3; ++c) p[c] = Smooth(x, y, 2 - c);
}
Rgb ChannelsAsRgb(uint32_t x, uint32_t y) { return {Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2)}; }

// Four-sample pixels: channels 0, 1, 2, then a K sample of 180..243.
int KSample(uint32_t x, uint32_t y) { return 180 + Smooth(x, y, 3) / 4; }
void ChannelsThenK(uint32_t x, uint32_t y, uint8_t* p) {
  ChannelsInOrder(x, y, p);
  p[3] = static_cast<uint8_t>(KSample(x, y));
}
Rgb CmykExpected(uint32_t x, uint32_t y) {
  const int k = KSample(x, y);
  // The decoder's RGB for CMYK is the sample times K, so the rows copied as CMYK and those
  // converted to YCCK share this expectation.
  return {TimesK(Smooth(x, y, 0), k), TimesK(Smooth(x, y, 1), k), TimesK(Smooth(x, y, 2), k)};
}

const std::vector<Layout>& Layouts() {
  // The order matters: tests pick entry 1 (B, G, R to YCbCr) and entry 3 (YCbCr) by index.
  // ColorRgb rows are read as B, G, R on the way to YCbCr, but as R, G, B on the way to grayscale,
  // so the two entries fill their pixels differently.
  static const std::vector<Layout> layouts = {
      {"grayscale", ColorGrayscale, 1, -1, true, true,
       [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = Smooth(x, y, 0); },
       [](uint32_t x, uint32_t y) {
         const uint8_t g = Smooth(x, y, 0);
         return Rgb{g, g, g};
       }},
      {"B, G, R to YCbCr", ColorRgb, 3, -1, true, false, ChannelsReversed, ChannelsAsRgb},
      {"R, G, B to grayscale", ColorRgb, 3, ColorGrayscale, true, false, ChannelsInOrder,
       [](uint32_t x, uint32_t y) {
         const uint8_t g = LumaOf(Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2));
         return Rgb{g, g, g};
       }},
      {"YCbCr", ColorYcbcr, 3, -1, true, true, ChannelsInOrder,
       [](uint32_t x, uint32_t y) { return FromYcc(Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2)); }},
      {"Y0 U Y1 V", ColorYuyvRows, 3, -1, true, true, nullptr, PackedExpected},
      {"U Y0 V Y1", ColorUyvy, 3, -1, true, true, nullptr, PackedExpected},
      {"planar code read as Y0 U Y1 V", ColorYvuPlanar, 3, -1, true, true, nullptr, PackedExpected},
      {"B, G, R, X", ColorBgrx, 4, -1, true, false,
       [](uint32_t x, uint32_t y, uint8_t* p) {
         ChannelsReversed(x, y, p);
         // The fourth sample changes from pixel to pixel and the expected image ignores it, so a
         // conversion that let it leak into the colour would lower the PSNR.
         p[3] = static_cast<uint8_t>(x * 31 + y);
       },
       ChannelsAsRgb},
      {"RGB copied", ColorRgb, 3, ColorRgb, false, false, ChannelsInOrder, ChannelsAsRgb},
      {"CMYK", ColorCmyk, 4, -1, false, false, ChannelsThenK, CmykExpected},
      {"CMYK to YCCK", ColorCmyk, 4, ColorYcck, false, false, ChannelsThenK, CmykExpected},
      {"YCCK copied", ColorYcck, 4, -1, false, false, ChannelsThenK,
       [](uint32_t x, uint32_t y) {
         const int k = KSample(x, y);
         const Rgb rgb = FromYcc(Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2));
         // YCCK decodes in two steps: YCC to RGB, then each result is inverted and multiplied by
         // K.
         return Rgb{TimesK(255 - rgb.r, k), TimesK(255 - rgb.g, k), TimesK(255 - rgb.b, k)};
       }},
  };
  return layouts;
}

// The image's rows, each exactly as long as the conversion reads.
std::vector<std::vector<uint8_t>> MakeRows(const Layout& layout, Size size) {
  std::vector<std::vector<uint8_t>> rows(size.height);
  for (uint32_t y = 0; y < size.height; ++y) {
    std::vector<uint8_t>& row = rows[y];
    if (IsPacked(layout.input)) {
      // The planar code counts as luma first, like Y0 U Y1 V; U Y0 V Y1 alone starts with chroma.
      const bool lumaFirst = layout.input != ColorUyvy;
      // Four bytes per pair, with an odd last pixel taking a whole pair: 17 pixels need 9 pairs,
      // 36 bytes.
      row.resize(4 * ((size.width + 1) / 2));
      for (uint32_t x = 0; x < size.width; x += 2) {
        // x is even here, and two pixels take four bytes, so the pair of columns 6 and 7 starts at
        // byte 12.
        uint8_t* pair = &row[2 * x];
        pair[lumaFirst ? 0 : 1] = Smooth(x, y, 0);
        // For an odd width the last x + 1 lies one column outside the image; the sample just
        // completes the pair.
        pair[lumaFirst ? 2 : 3] = Smooth(x + 1, y, 0);
        pair[lumaFirst ? 1 : 0] = Smooth(x, y, 1);
        pair[lumaFirst ? 3 : 2] = Smooth(x, y, 2);
      }
    } else {
      row.resize(static_cast<size_t>(size.width) * layout.inputComponents);
      for (uint32_t x = 0; x < size.width; ++x)
        layout.pixel(x, y, &row[static_cast<size_t>(x) * layout.inputComponents]);
    }
  }
  return rows;
}

//----------------------------------------------------------------------------
// Encoding

// A destination that refuses every other full staging buffer while armed
// (state in userData), so that the compressor must suspend and resume.
struct Refusals {
  bool armed = false;
  // Starts as true, so the first full buffer after arming is refused.
  bool refuseNext = true;
  int count = 0;
};

bool RefuseEveryOtherBuffer(CompressContext* context) {
  Refusals* refusals = static_cast<Refusals*>(context->userData);
  if (refusals->armed && refusals->refuseNext) {
    // The retry of the same buffer has to succeed, or the compressor could never get past it.
    // Accepting a buffer sets the flag again, so refusals and acceptances alternate while armed.
    refusals->refuseNext = false;
    refusals->count += 1;
    return false;
  }
  refusals->refuseNext = true;
  // The accepted case goes to the ordinary sink, so the collected stream can be compared byte for
  // byte with one that met no refusal.
  return SinkDestinationBufferFull(context);
}

struct EncodeOptions {
  CpuFeatures features = ProcessorFeatures();
  // Limited by the rows left in EncodeRows, so the default hands over the whole image in one call.
  uint32_t rowsPerCall = 0xFFFFFFFF;
  bool refuse = false;
  bool optimizeTables = false;
};

std::vector<uint8_t> EncodeRows(const Layout& layout, Size size,
                                const std::vector<std::vector<uint8_t>>& rows,
                                const EncodeOptions& options, int* refusalCount = nullptr) {
  // Declared before the compressor so that it covers the whole encode, from setup to EndFrame.
  ScopedCpuFeaturesOverride override(options.features);
  ScanlineCompressor compressor(static_cast<size_t>(size.width) * size.height * 8 + 65536);
  CompressContext* context = compressor.get();
  compressor.SetImage(size.width, size.height, layout.input, layout.inputComponents);
  // Follows SetImage, whose default output is kept when the layout gives -1.
  if (layout.output >= 0) SetColorSpace(context, layout.output);
  SetQuality(context, 90, true);
  context->optimizeTables = options.optimizeTables;
  Refusals refusals;
  // The destination callback finds its state through userData, so this local has to outlive
  // EndFrame, which can still hand over a buffer.
  context->userData = &refusals;
  context->destination->onBufferFull = RefuseEveryOtherBuffer;
  BeginFrame(context, true);
  // The colour stage exists only after BeginFrame. The check ties MakeRows to the length that the
  // conversion reads; it also needs at least one row.
  EXPECT_EQ(context->colorStage->inputRowBytes, rows[0].size());

  std::vector<SampleRow> pointers;
  // SampleRow points to mutable samples although the rows are const here. The tests encode the
  // same rows repeatedly, so their comparisons depend on the contents staying as they are.
  for (const auto& row : rows) pointers.push_back(const_cast<uint8_t*>(row.data()));
  // Armed after BeginFrame and disarmed before EndFrame, so that refusals fall on the row calls,
  // which can take fewer rows and be repeated.
  refusals.armed = options.refuse;
  uint32_t next = 0;
  // The limit on calls ends the loop if the compressor stops taking rows; the check of next below
  // then reports it.
  for (int calls = 0; next < size.height && calls < 100000; ++calls) {
    const uint32_t offered = std::min(options.rowsPerCall, size.height - next);
    // Advances by the rows taken, not by those offered: after a refusal the remainder is offered
    // again. With 480 rows and 7 per call and no refusal, the 69th call offers the last 4.
    next += WriteScanlines(context, pointers.data() + next, offered);
  }
  refusals.armed = false;
  EXPECT_EQ(next, size.height);
  EndFrame(context);
  if (refusalCount != nullptr) *refusalCount = refusals.count;
  return compressor.Stream();
}

//----------------------------------------------------------------------------
// Round trips

// What a decoder should give: RGB per pixel, and the luma plane.
struct Expected {
  std::vector<uint8_t> rgb, luma;
};

Expected ExpectedImage(const Layout& layout, Size size) {
  Expected expected;
  for (uint32_t y = 0; y < size.height; ++y) {
    for (uint32_t x = 0; x < size.width; ++x) {
      const Rgb rgb = layout.expected(x, y);
      expected.rgb.insert(expected.rgb.end(), {rgb.r, rgb.g, rgb.b});
      // Where the source has its own luma it is used directly, as a detour through RGB would add
      // the clamping and rounding of FromYcc to the reference.
      expected.luma.push_back(layout.lumaIsChannel0 ? Smooth(x, y, 0)
                                                    : LumaOf(rgb.r, rgb.g, rgb.b));
    }
  }
  return expected;
}

struct Measured {
  double stb = 0, ffmpeg = 0;
  // Tells a skipped ffmpeg decode from one that really measured 0, so callers have to look here
  // before they judge the ffmpeg value.
  bool decodedByFfmpeg = false;
};

Measured DecodeAndMeasure(const Expected& expected, Size size, const std::vector<uint8_t>& stream,
                          bool withFfmpeg) {
  Measured result;
  RgbImage decoded;
  EXPECT_TRUE(DecodeWithStb(stream.data(), stream.size(), &decoded));
  EXPECT_EQ(decoded.width, static_cast<int>(size.width));
  EXPECT_EQ(decoded.height, static_cast<int>(size.height));
  // The stb comparison covers all three colour channels, while the ffmpeg one below covers luma
  // alone.
  result.stb = Psnr(decoded.rgb, expected.rgb);
  if (withFfmpeg && FfmpegAvailable()) {
    YuvImage planes;
    EXPECT_TRUE(DecodeWithFfmpeg(stream.data(), stream.size(), &planes));
    result.ffmpeg = Psnr(planes.y, expected.luma);
    result.decodedByFfmpeg = true;
  }
  return result;
}

TEST(ScanlineRows, EveryLayoutDecodesToItsSource) {
  // From a single pixel, through 17 x 9, one past 16 columns and 8 rows, to 640 x 480, which fills
  // its 16 x 16 blocks completely.
  constexpr Size sizes[] = {{1, 1}, {17, 9}, {640, 480}};
  // For a peak of 255, 38 dB is a mean squared error of about 10.3, a typical difference of some
  // three levels at the quality of 90 that EncodeRows sets.
  constexpr double kMinimumPsnr = 38;
  for (const Layout& layout : Layouts()) {
    for (const Size& size : sizes) {
      const auto rows = MakeRows(layout, size);
      const Expected expected = ExpectedImage(layout, size);
      for (const ProcessorClass& processor : ProcessorClasses) {
        if (!RunsOnThisProcessor(processor.features)) continue;
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(size.width) + " x " +
                     std::to_string(size.height) + ", " + processor.name);
        EncodeOptions options;
        options.features = processor.features;
        const std::vector<uint8_t> stream = EncodeRows(layout, size, rows, options);
        // ffmpeg costs a process per image: one decode per layout.
        const bool withFfmpeg = layout.ffmpegDecodes && processor.features == ProcessorFeatures() &&
                                size.width == 640;
        const Measured psnr = DecodeAndMeasure(expected, size, stream, withFfmpeg);
        EXPECT_GE(psnr.stb, kMinimumPsnr);
        if (psnr.decodedByFfmpeg) {
          EXPECT_GE(psnr.ffmpeg, kMinimumPsnr);
        }
      }
    }
  }
}

// Optimal tables (a statistics pass over the buffered image, then the
// output pass) code the same coefficients: the same pixels in fewer bytes,
// for scans of one, three and four components.
TEST(ScanlineRows, OptimalTablesDecodeToTheSamePixels) {
  constexpr Size sizes[] = {{1, 1}, {17, 9}, {301, 47}};
  for (const Layout& layout : Layouts()) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(size.width) + " x " +
                   std::to_string(size.height));
      const auto rows = MakeRows(layout, size);
      const std::vector<uint8_t> standard = EncodeRows(layout, size, rows, EncodeOptions{});
      EncodeOptions options;
      options.optimizeTables = true;
      const std::vector<uint8_t> optimized = EncodeRows(layout, size, rows, options);
      // Strictly smaller even for 1 x 1: an optimal table lists the symbols that occur, while the
      // standard AC tables list 162 each, so the headers shrink when there is hardly any image
      // data.
      EXPECT_LT(optimized.size(), standard.size());
      RgbImage fromStandard, fromOptimized;
      ASSERT_TRUE(DecodeWithStb(standard.data(), standard.size(), &fromStandard));
      ASSERT_TRUE(DecodeWithStb(optimized.data(), optimized.size(), &fromOptimized));
      EXPECT_TRUE(fromOptimized.rgb == fromStandard.rgb);
      // ffmpeg costs a process per stream: the largest size only.
      if (!layout.ffmpegDecodes || size.width != 301 || !FfmpegAvailable()) continue;
      YuvImage ffmpegStandard, ffmpegOptimized;
      ASSERT_TRUE(DecodeWithFfmpeg(standard.data(), standard.size(), &ffmpegStandard));
      ASSERT_TRUE(DecodeWithFfmpeg(optimized.data(), optimized.size(), &ffmpegOptimized));
      // Compares the decoded planes themselves, before any colour conversion could hide a
      // difference in chroma.
      EXPECT_TRUE(ffmpegOptimized.y == ffmpegStandard.y);
      EXPECT_TRUE(ffmpegOptimized.cb == ffmpegStandard.cb);
      EXPECT_TRUE(ffmpegOptimized.cr == ffmpegStandard.cr);
    }
  }
}

//----------------------------------------------------------------------------
// How the rows arrive

TEST(ScanlineRows, StreamDoesNotDependOnRowsPerCallOrRefusals) {
  constexpr Size sizes[] = {{17, 9}, {33, 35}, {301, 47}};
  // The counts straddle a band of 16 rows: 1, 2 and 16 divide it, 3 and 5 end calls in the middle
  // of a band, and 17 crosses from one band into the next.
  constexpr uint32_t rowsPerCall[] = {1, 2, 3, 5, 16, 17};
  for (const Layout& layout : Layouts()) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(size.width) + " x " +
                   std::to_string(size.height));
      const auto rows = MakeRows(layout, size);
      // One call with all the rows is the reference; the streams have to match it in every byte,
      // not just in their pixels.
      const std::vector<uint8_t> whole = EncodeRows(layout, size, rows, EncodeOptions{});
      for (uint32_t count : rowsPerCall) {
        EncodeOptions options;
        options.rowsPerCall = count;
        EXPECT_EQ(EncodeRows(layout, size, rows, options), whole) << count << " rows per call";
      }
    }
  }
  // A destination that refuses bytes makes the row operation take fewer rows;
  // offering the rest again gives the same stream.
  const Layout& layout = Layouts()[1];
  // Large enough for the destination buffer to fill repeatedly during the row calls.
  const Size size = {640, 480};
  const auto rows = MakeRows(layout, size);
  const std::vector<uint8_t> whole = EncodeRows(layout, size, rows, EncodeOptions{});
  for (uint32_t count : {1u, 7u, 480u}) {
    EncodeOptions options;
    options.rowsPerCall = count;
    options.refuse = true;
    int refusals = 0;
    EXPECT_EQ(EncodeRows(layout, size, rows, options, &refusals), whole) << count;
    // Without this the test could pass although suspension hardly took place.
    EXPECT_GT(refusals, 3);
  }
}

//----------------------------------------------------------------------------
// The row path against a model on raw planes

// Rounds to nearest with the portable bias, or upward as the kernels do.
uint8_t HalveBlock(int a, int b, int c, int d, uint32_t column, bool upward) {
  // The bias is 1 in even columns and 2 in odd ones: samples 1, 2, 1, 2 give (6 + 1) >> 2 = 1 in
  // column 0 and (6 + 2) >> 2 = 2 in column 1.
  if (!upward) return static_cast<uint8_t>((a + b + c + d + 1 + column % 2) >> 2);
  auto up = [](int p, int q) { return (p + q + 1) >> 1; };
  // a, b and c, d are neighbours within a row, and the order counts because each step rounds up:
  // 5, 5 over 4, 2 gives 5 and 3, then 4, while pairing the columns first would give 5.
  return static_cast<uint8_t>(up(up(a, b), up(c, d)));
}

// Y, Cb, Cr pixel rows through raw planes: each band padded by repeating the
// image's last column and row, the chroma halved both ways.
std::vector<uint8_t> EncodeModelPlanes(Size size, const std::vector<std::vector<uint8_t>>& rows,
                                       CpuFeatures features) {
  ScopedCpuFeaturesOverride override(features);
  ScanlineCompressor compressor(static_cast<size_t>(size.width) * size.height * 8 + 65536);
  CompressContext* context = compressor.get();
  compressor.SetImage(size.width, size.height, ColorYcbcr, 3);
  SetQuality(context, 90, true);
  context->rawPlaneInput = true;
  BeginFrame(context, true);
  // Plain MMX rounds like the portable code; the byte average that rounds up comes with the MMX
  // extensions and SSE2.
  const bool upward = (features & (CpuMmxExt | CpuSse2)) != 0;
  const uint32_t lumaColumns = context->components[0].blockColumns * 8;
  const uint32_t chromaColumns = context->components[1].blockColumns * 8;
  auto sample = [&](uint32_t x, uint32_t y, int c) {
    // Limiting the coordinates repeats the last column and row: in a 17 x 9 image, column 20 reads
    // column 16 and row 12 reads row 8.
    return rows[std::min(y, size.height - 1)][3 * std::min(x, size.width - 1) + c];
  };
  std::vector<std::vector<uint8_t>> storage(32);
  std::vector<SampleRow> pointers(32);
  for (size_t i = 0; i < 32; ++i) {
    // Rows 0 to 15 hold luma, 16 to 23 Cb and 24 to 31 Cr, which is how the plane pointers below
    // divide the array. The storage must not be resized once its pointers are taken.
    storage[i].resize(i < 16 ? lumaColumns : chromaColumns);
    pointers[i] = storage[i].data();
  }
  SampleArray planes[3] = {&pointers[0], &pointers[16], &pointers[24]};
  // The last band is written in full even if the image ends inside it: with 35 rows, band 2 has
  // the real rows 32 to 34 and then repeats row 34.
  for (uint32_t band = 0; band < context->bandCount; ++band) {
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t x = 0; x < lumaColumns; ++x) planes[0][r][x] = sample(x, 16 * band + r, 0);
    for (int c = 1; c <= 2; ++c) {
      for (uint32_t r = 0; r < 8; ++r) {
        // Each chroma row covers two luma rows: row 3 of band 1 averages image rows 22 and 23.
        const uint32_t y = 16 * band + 2 * r;
        for (uint32_t x = 0; x < chromaColumns; ++x)
          planes[c][r][x] = HalveBlock(sample(2 * x, y, c), sample(2 * x + 1, y, c),
                                       sample(2 * x, y + 1, c), sample(2 * x + 1, y + 1, c), x,
                                       upward);
      }
    }
    EXPECT_EQ(WriteRawPlanes(context, planes, 16), 16u);
  }
  EndFrame(context);
  return compressor.Stream();
}

TEST(ScanlineRows, StreamEqualsTheRawPlaneStreamOfAModel) {
  constexpr Size sizes[] = {{1, 1}, {17, 9}, {33, 35}, {640, 480}};
  const Layout& ycbcr = Layouts()[3];
  for (const Size& size : sizes) {
    const auto rows = MakeRows(ycbcr, size);
    for (const ProcessorClass& processor : ProcessorClasses) {
      if (!RunsOnThisProcessor(processor.features)) continue;
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                   processor.name);
      EncodeOptions options;
      options.features = processor.features;
      // 7 does not divide the band height of 16, so the row path has to gather its bands across
      // calls while the model hands over complete ones.
      options.rowsPerCall = 7;
      EXPECT_EQ(EncodeRows(ycbcr, size, rows, options),
                EncodeModelPlanes(size, rows, processor.features));
    }
  }
}

//----------------------------------------------------------------------------
// Rules of the row operation

TEST(ScanlineRows, RowOperationRules) {
  const Layout& layout = Layouts()[1];
  const Size size = {24, 20};
  auto rows = MakeRows(layout, size);
  std::vector<SampleRow> pointers;
  for (auto& row : rows) pointers.push_back(row.data());

  ScanlineCompressor compressor;
  CompressContext* context = compressor.get();
  compressor.SetImage(size.width, size.height, layout.input, layout.inputComponents);
  // Rows are refused before BeginFrame, and the error's first parameter carries the state that was
  // found.
  EXPECT_EQ(RaisedCode([&] { WriteScanlines(context, pointers.data(), 1); }), ErrBadState);
  EXPECT_EQ(context->errorHandler->lastParams[0], StateStart);
  BeginFrame(context, true);
  EXPECT_EQ(context->lifecycleState, StateScanning);
  // The null planes show that the state is checked before the planes are touched.
  EXPECT_EQ(RaisedCode([&] { WriteRawPlanes(context, nullptr, 16); }), ErrBadState);

  // Offering no rows is valid and takes none; it is not an error.
  EXPECT_EQ(WriteScanlines(context, pointers.data(), 0), 0u);
  EXPECT_EQ(WriteScanlines(context, pointers.data(), 5), 5u);
  EXPECT_EQ(context->rowsAccepted, 5u);
  // 5 of 20 rows were taken. EndFrame refuses to finish such an image, so callers have to deliver
  // all rows first.
  EXPECT_EQ(RaisedCode([&] { EndFrame(compressor.get()); }), ErrTooFewRows);
}

TEST(ScanlineRows, RowsBeyondTheImageAreNotTaken) {
  const Layout& layout = Layouts()[1];
  const Size size = {24, 20};
  // Twice as many rows as the image has, so that all 40 pointers offered below are valid.
  auto rows = MakeRows(layout, Size{24, 40});
  std::vector<SampleRow> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  ScanlineCompressor compressor;
  CompressContext* context = compressor.get();
  compressor.SetImage(size.width, size.height, layout.input, layout.inputComponents);
  BeginFrame(context, true);
  EXPECT_EQ(WriteScanlines(context, pointers.data(), 40), 20u);
  // Once the image is complete, a further call returns 0 instead of raising an error.
  EXPECT_EQ(WriteScanlines(context, pointers.data(), 40), 0u);
  EndFrame(context);
  const std::vector<uint8_t> stream = compressor.Stream();
  // Fatal on failure, since size() - 2 would wrap around for a shorter stream.
  ASSERT_GE(stream.size(), 2u);
  // FF D9 is the JPEG end-of-image marker: the surplus rows did not keep the stream from being
  // closed.
  EXPECT_EQ(stream[stream.size() - 2], 0xFF);
  EXPECT_EQ(stream[stream.size() - 1], 0xD9);
}

TEST(ScanlineRows, StagesRefuseWhatTheyCannotServe) {
  const Layout& layout = Layouts()[1];
  ScanlineCompressor compressor;
  CompressContext* context = compressor.get();
  compressor.SetImage(24, 20, layout.input, layout.inputComponents);
  BeginFrame(context, true);
  // On the row path the third component has its band buffer too, in contrast to the raw-plane
  // path, where even the first is null.
  EXPECT_NE(context->mainStage->bandBuffers[2], nullptr);
  EXPECT_EQ(RaisedCode([&] { InitMainStage(context, true); }), ErrBadBufferMode);
  // The mode is checked when a pass begins, separately from the check when the stage is created.
  EXPECT_EQ(RaisedCode([&] { context->mainStage->beginPass(context, FillAndEmit); }),
            ErrBadBufferMode);
  EXPECT_EQ(RaisedCode([&] { InitPrepStage(context, true); }), ErrBadBufferMode);
  EXPECT_EQ(RaisedCode([&] { context->prepStage->beginPass(context, SaveSamples); }),
            ErrBadBufferMode);
  // Set by hand to reach the refusal. The argument below is false, so the error comes from this
  // flag and not from the buffer mode refused above. It comes last because it alters a stage that
  // the earlier checks share.
  context->downsampleStage->needsContextRows = true;
  EXPECT_EQ(RaisedCode([&] { InitPrepStage(context, false); }), ErrNotSupported);
}

}  // namespace
}  // namespace mjpeg_test
