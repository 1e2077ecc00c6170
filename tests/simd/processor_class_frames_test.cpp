// Frames encoded through the exported functions, per processor class: the
// same bytes on every processor of a class, different bytes where the
// classes' arithmetic differs, and zero-AC flags that never drop a
// coefficient.
//
// Natively every class this processor supports is forced in turn through the
// test override; under an emulated processor (MJPEG_EXPECT_CPU_FEATURES set
// by scripts/test_x86_32.sh) real detection picks the class, and both compare
// with the same table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "simd/processor_classes.h"
#include "support/decoders.h"
#include "support/guarded_buffer.h"

namespace mjpeg_test {
namespace {

using mjpeg::CpuFeatures;

uint32_t BytesPerPixel(uint32_t format) {
  return format == FormatBgrx32 ? 4 : format == FormatBgr24 ? 3 : 0;
}

uint32_t InputLength(uint32_t format, uint32_t width, uint32_t height) {
  switch (format) {
    case FormatBgrx32:
    case FormatBgr24:
      return width * height * BytesPerPixel(format);
    case FormatYuyv:
    case FormatUyvy:
      return 2 * width * height;
    default:
      return 3 * width * height / 2;
  }
}

// One frame, from a guarded copy of `input`, through a fresh session; empty
// when anything fails.
std::vector<uint8_t> Encode(uint32_t format, uint32_t width, uint32_t height, int32_t quality,
                            const std::vector<uint8_t>& bytes) {
  const GuardedBuffer input(bytes);
  const EncoderParams params = {width, height, static_cast<int32_t>(BytesPerPixel(format) * width),
                                quality};
  EncoderSession* session = nullptr;
  if (MJPEG_CreateEncoderSession(format, &params, nullptr, &session) != ResultOk) return {};
  std::vector<uint8_t> output(2 * width * height);
  const uint32_t inputLength = static_cast<uint32_t>(input.size());
  uint32_t outputLength = 0;
  const int32_t result =
      MJPEG_Encode(session, input.data(), &inputLength, output.data(), &outputLength);
  MJPEG_DeleteEncoderSession(&session);
  if (result != ResultOk) return {};
  output.resize(outputLength);
  return output;
}

// Encodes with the class forced, or with real detection when `features` is
// empty.
std::vector<uint8_t> EncodeAs(std::optional<CpuFeatures> features, uint32_t format,
                              uint32_t width, uint32_t height, int32_t quality,
                              const std::vector<uint8_t>& input) {
  if (!features) return Encode(format, width, height, quality, input);
  mjpeg::ScopedCpuFeaturesOverride processor(*features);
  return Encode(format, width, height, quality, input);
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// Integer-only content (the same bytes on every build): flat areas, ramps,
// edges and noise, so that blocks with and without AC energy occur.
std::vector<uint8_t> TestFrame(uint32_t format, uint32_t width, uint32_t height) {
  const uint32_t length = InputLength(format, width, height);
  const uint32_t rowBytes = BytesPerPixel(format) ? BytesPerPixel(format) * width
                            : (format == FormatYuyv || format == FormatUyvy) ? 2 * width
                                                                               : width;
  std::vector<uint8_t> bytes(length);
  uint32_t state = 12345u + format;
  for (uint32_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t x = i % rowBytes, y = i / rowBytes;
    const uint32_t region = (x / 24 + y / 16) % 3;
    const uint32_t value = region == 0   ? 96
                           : region == 1 ? x * 3 + y * 5
                                         : ((x / 5 + y / 3) % 2) * 120 + ((state >> 16) & 63);
    bytes[i] = static_cast<uint8_t>(value);
  }
  return bytes;
}

//----------------------------------------------------------------------------
// The class table: FNV-1a of each frame's stream. A deliberate change of the
// streams (transform, entropy coder, front end) moves these values too.

constexpr struct {
  const char* name;
  uint32_t format;
  uint32_t width, height;
  int32_t quality;
  uint64_t portable;  // FdctScalar and the scalar quantizer
  uint64_t mmx;       // the MMX kernels, with or without the MMX extensions
  uint64_t sse2;      // the SSE2 kernels and converters
} ClassFrames[] = {
    {"Bgrx32 48x32", FormatBgrx32, 48, 32, 75, 0xc3ea067570aa2627ull, 0xd1bc945b14e52494ull, 0xd1bc945b14e52494ull},
    {"Bgrx32 38x22", FormatBgrx32, 38, 22, 75, 0x2c13d58269aff8c3ull, 0xc30209fdb290ae58ull, 0xc30209fdb290ae58ull},
    {"Bgr24 48x32", FormatBgr24, 48, 32, 75, 0xdbbdea0941b3d46full, 0xb3c9e197c52ec9b1ull, 0xb3c9e197c52ec9b1ull},
    {"Bgr24 38x22", FormatBgr24, 38, 22, 75, 0xc24ca2b7cca84679ull, 0x80da661f9d50b8b2ull, 0x80da661f9d50b8b2ull},
    {"Yuyv 48x32", FormatYuyv, 48, 32, 75, 0x9b7c2cbe54d4770full, 0xe2b01bcdd4441d66ull, 0x8d43943c30b58099ull},
    {"Yuyv 38x22", FormatYuyv, 38, 22, 75, 0xc028568f07865872ull, 0xdc82f07c8d81c0f3ull, 0x5526f35f4705b43eull},
    {"Uyvy 48x32", FormatUyvy, 48, 32, 75, 0x38d25c0687dc7936ull, 0x5a617ebd7ad0e5b1ull, 0xc624fce19338926ull},
    {"Uyvy 38x22", FormatUyvy, 38, 22, 75, 0xf61758cc2a13f671ull, 0x2de14cd0aee854fcull, 0xc50f3c1829cad376ull},
    {"YvuPlanar 48x32", FormatYvuPlanar, 48, 32, 75, 0xd1f7e7977fc8f398ull, 0x637b7ffb72933208ull, 0x637b7ffb72933208ull},
    {"YvuPlanar 38x22", FormatYvuPlanar, 38, 22, 75, 0xab4bda55d95680c0ull, 0xdbf81ea84cc5b592ull, 0xdbf81ea84cc5b592ull},
    {"YuvPlanar 48x32", FormatYuvPlanar, 48, 32, 75, 0x1a0c1841976b596bull, 0x8b784bd77a23f060ull, 0x8b784bd77a23f060ull},
    {"YuvPlanar 38x22", FormatYuvPlanar, 38, 22, 75, 0x15dbf7e16669a814ull, 0xecf3a8ead295f013ull, 0xecf3a8ead295f013ull},
};

bool IsPacked422(uint32_t format) { return format == FormatYuyv || format == FormatUyvy; }

uint64_t ExpectedHash(const decltype(ClassFrames[0])& frame, CpuFeatures features) {
  if (features & mjpeg::CpuSse2) return frame.sse2;
  if (features & (mjpeg::CpuMmx | mjpeg::CpuMmxExt)) return frame.mmx;
  return frame.portable;
}

// The classes differ exactly where their arithmetic does: the portable
// transform against the kernels everywhere, and the SSE2 converters against
// the others for the packed 4:2:2 layouts only.
TEST(ProcessorClassFrames, TableDiffersWhereTheClassesDo) {
  for (const auto& frame : ClassFrames) {
    SCOPED_TRACE(frame.name);
    EXPECT_NE(frame.portable, frame.mmx);
    EXPECT_NE(frame.portable, frame.sse2);
    if (IsPacked422(frame.format)) {
      EXPECT_NE(frame.mmx, frame.sse2);
    } else {
      EXPECT_EQ(frame.mmx, frame.sse2);
    }
  }
}

TEST(ProcessorClassFrames, BytesMatchTheClassTable) {
  std::vector<std::optional<CpuFeatures>> runs;
  if (const auto expected = ExpectedCpuFeatures()) {
    ASSERT_EQ(*expected, mjpeg::DetectCpuFeatures());
    runs.push_back(std::nullopt);  // real detection
  } else {
    for (const ProcessorClass& processor : ProcessorClasses)
      if (RunsOnThisProcessor(processor.features)) runs.push_back(processor.features);
  }
  for (const std::optional<CpuFeatures>& run : runs) {
    const CpuFeatures features = run ? *run : mjpeg::DetectCpuFeatures();
    SCOPED_TRACE(testing::Message() << "features 0x" << std::hex << features
                                    << (run ? " (forced)" : " (detected)"));
    for (const auto& frame : ClassFrames) {
      SCOPED_TRACE(frame.name);
      const std::vector<uint8_t> bytes =
          EncodeAs(run, frame.format, frame.width, frame.height, frame.quality,
                   TestFrame(frame.format, frame.width, frame.height));
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(ExpectedHash(frame, features), Fnv1a(bytes))
          << std::hex << "0x" << Fnv1a(bytes) << ", " << std::dec << bytes.size() << " bytes";
    }
  }
}

//----------------------------------------------------------------------------
// Zero-AC flags

// A 4:2:0 planar frame (I420) whose 8 x 8 blocks, luma and chroma, are flat
// or carry one cosine of the DCT basis, cycling through all 63 AC positions:
// after quantization many blocks keep a single AC coefficient, at every
// position, next to blocks that keep none.
std::vector<uint8_t> BasisFrame(uint32_t width, uint32_t height) {
  const double pi = std::acos(-1.0);
  std::vector<uint8_t> frame(InputLength(FormatYuvPlanar, width, height));
  auto fillPlane = [&](uint8_t* plane, uint32_t planeWidth, uint32_t planeHeight, int salt) {
    const uint32_t blocksWide = (planeWidth + 7) / 8;
    for (uint32_t y = 0; y < planeHeight; ++y) {
      for (uint32_t x = 0; x < planeWidth; ++x) {
        const uint32_t block = (y / 8) * blocksWide + x / 8 + salt;
        const uint32_t position = block % 65;  // 0 and 64: flat
        const uint32_t u = position / 8, v = position % 8;
        double value = 100 + 7 * (block % 5);
        if (position != 0 && position != 64)
          value += 44 * std::cos((2 * (y % 8) + 1) * u * pi / 16) *
                   std::cos((2 * (x % 8) + 1) * v * pi / 16);
        plane[y * planeWidth + x] = static_cast<uint8_t>(std::lround(value));
      }
    }
  };
  const uint32_t chromaWidth = width / 2, chromaHeight = height / 2;
  fillPlane(frame.data(), width, height, 0);
  fillPlane(frame.data() + width * height, chromaWidth, chromaHeight, 17);
  fillPlane(frame.data() + width * height + chromaWidth * chromaHeight, chromaWidth,
            chromaHeight, 41);
  return frame;
}

// The SSE2 class codes a flagged block with its DC and the end-of-block code
// at once; the MMX class has the very same coefficients (the kernels agree)
// and no flags, so it codes every block in full. Equal streams show that no
// flag stood for a block with AC energy, dummy blocks at the right and
// bottom edges included (sizes that are no multiple of 16).
TEST(ProcessorClassFrames, ZeroAcFlagsDropNoCoefficient) {
  const CpuFeatures sse2 = mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2;
  if (!RunsOnThisProcessor(sse2)) GTEST_SKIP() << "this processor has no SSE2";
  constexpr struct {
    uint32_t width, height;
  } Sizes[] = {{64, 48}, {104, 72}, {90, 38}, {34, 18}};
  constexpr int32_t Qualities[] = {30, 75, 95};
  int compared = 0;
  for (const auto& size : Sizes) {
    for (int32_t quality : Qualities) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", quality "
                                      << quality);
      const std::vector<uint8_t> basis = BasisFrame(size.width, size.height);
      const std::vector<uint8_t> textured = TestFrame(FormatBgrx32, size.width, size.height);
      for (CpuFeatures flagless : {mjpeg::CpuMmx, mjpeg::CpuMmx | mjpeg::CpuMmxExt}) {
        EXPECT_EQ(EncodeAs(flagless, FormatYuvPlanar, size.width, size.height, quality, basis),
                  EncodeAs(sse2, FormatYuvPlanar, size.width, size.height, quality, basis));
        EXPECT_EQ(EncodeAs(flagless, FormatBgrx32, size.width, size.height, quality, textured),
                  EncodeAs(sse2, FormatBgrx32, size.width, size.height, quality, textured));
        compared += 2;
      }
    }
  }
  // And the flagged stream decodes to the picture.
  const std::vector<uint8_t> basis = BasisFrame(64, 48);
  const std::vector<uint8_t> stream = EncodeAs(sse2, FormatYuvPlanar, 64, 48, 95, basis);
  YuvImage decoded;
  if (FfmpegAvailable()) {
    ASSERT_TRUE(DecodeWithFfmpeg(stream.data(), stream.size(), &decoded));
    ASSERT_EQ(decoded.y.size(), size_t{64 * 48});
    EXPECT_GT(Psnr(decoded.y.data(), basis.data(), decoded.y.size()), 38.0);
  }
  EXPECT_EQ(compared, 48);
}

}  // namespace
}  // namespace mjpeg_test
