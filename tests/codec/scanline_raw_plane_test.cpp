// The raw-plane path of the exported functions is untouched by the pixel-row
// stages: its streams keep the digests they had before those stages were
// wired into the compressor, and an image with raw planes creates none of
// them. A deliberate change of the raw-plane streams elsewhere (transform,
// entropy coder, front end) moves these digests too.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/compress_context.h"
#include "codec/main_stage.h"
#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "codec/params_tables.h"
#include "codec/scanline_test_support.h"
#include "support/guarded_buffer.h"

namespace mjpeg_test {
namespace {

struct FrameSize {
  uint32_t width, height;
};
// 64 x 48 is a whole number of 16 x 16 blocks; the other sizes leave partial ones at the right or
// bottom edge, 47 x 33 and 641 x 35 with odd dimensions.
constexpr FrameSize kSizes[] = {{40, 24}, {47, 33}, {64, 48}, {641, 35}};
// The digest runs over all streams in sequence, so adding, removing or reordering an entry in
// these tables changes the expected values.
constexpr uint32_t kFormats[] = {FormatBgrx32, FormatBgr24, FormatYuyv,
                                 FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
constexpr int32_t kQualities[] = {30, 75, 95};

uint32_t FrameBytes(uint32_t format, uint32_t width, uint32_t height) {
  switch (format) {
    case FormatBgrx32: return 4 * width * height;
    case FormatBgr24: return 3 * width * height;
    case FormatYuyv:
    case FormatUyvy: return 2 * width * height;
    // The planar formats take one and a half bytes per pixel. The division comes last and
    // truncates: 47 x 33 gives 4653 / 2 = 2326.
    default: return 3 * width * height / 2;
  }
}

// Deterministic content: smooth ramps with a little pseudo-random detail.
std::vector<uint8_t> MakeFrame(uint32_t size, uint32_t width, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes on every
  // platform.
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // A row counts as 4 * width bytes whatever the format, so the ramps are a byte pattern and
    // need not line up with the pixel rows.
    const uint32_t column = i % (4 * width), row = i / (4 * width);
    // The noise adds 0 to 15, and the cast wraps the ramp modulo 256: column 100 contributes 300,
    // which lands on 44.
    bytes[i] = static_cast<uint8_t>(column * 3 + row * 5 + ((state >> 16) & 15));
  }
  return bytes;
}

// FNV-1a over every stream of one processor class.
uint64_t RawPlaneDigest(mjpeg::CpuFeatures features) {
  // Lives until the function returns, so that all sessions below are created and run under these
  // features.
  mjpeg::ScopedCpuFeaturesOverride override(features);
  uint64_t digest = 14695981039346656037ull;
  auto add = [&digest](uint8_t byte) {
    digest = (digest ^ byte) * 1099511628211ull;
  };
  for (uint32_t format : kFormats) {
    for (const FrameSize& size : kSizes) {
      for (int32_t quality : kQualities) {
        // The YUV formats pass a row pitch of 0; the RGB ones pass tightly packed rows, 160 bytes
        // for 40 pixels of 4 bytes.
        const uint32_t bytesPerPixel = format == FormatBgrx32 ? 4 : format == FormatBgr24 ? 3 : 0;
        const EncoderParams params = {size.width, size.height,
                                      static_cast<int32_t>(bytesPerPixel * size.width), quality};
        EncoderSession* session = nullptr;
        EXPECT_EQ(MJPEG_CreateEncoderSession(format, &params, nullptr, &session), ResultOk);
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded above and the function leaves before using a null session.
        if (session == nullptr) return 0;
        const uint32_t inputLength = FrameBytes(format, size.width, size.height);
        const GuardedBuffer input(MakeFrame(inputLength, size.width, format + quality));
        std::vector<uint8_t> output(2 * size.width * size.height + 1024);
        uint32_t outputLength = 0;
        EXPECT_EQ(MJPEG_Encode(session, input.data(), &inputLength, output.data(), &outputLength),
                  ResultOk)
            << "format " << format << ", " << size.width << " x " << size.height;
        // A new session per image keeps state from one stream out of the next.
        MJPEG_DeleteEncoderSession(&session);
        for (uint32_t i = 0; i < outputLength; ++i) add(output[i]);
        // The length goes in too, low byte first, so that bytes moving from the end of one stream
        // to the start of the next still change the digest.
        for (int shift = 0; shift < 32; shift += 8) add(static_cast<uint8_t>(outputLength >> shift));
      }
    }
  }
  return digest;
}

TEST(ScanlineRawPlanePath, StreamsKeepTheirDigests) {
  struct Case {
    const char* name;
    mjpeg::CpuFeatures features;
    uint64_t digest;
  };
  // MMX and its extensions share one digest: the extensions must not alter these streams. The
  // portable and SSE2 streams have values of their own.
  const Case cases[] = {
      {"portable", 0, 0xf7bda299e81b3210ull},
      {"MMX", mjpeg::CpuMmx, 0xcdda880123f75c24ull},
      {"MMX extensions", mjpeg::CpuMmx | mjpeg::CpuMmxExt, 0xcdda880123f75c24ull},
      {"SSE2", mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2, 0x7b7918535c9f6480ull},
  };
  for (const Case& c : cases) {
    if (!RunsOnThisProcessor(c.features)) continue;
    SCOPED_TRACE(c.name);
    const uint64_t digest = RawPlaneDigest(c.features);
    // Printed in hexadecimal, the form of the table above, so that a deliberate change can be
    // carried over directly.
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
  }
}

TEST(ScanlineRawPlanePath, CreatesNoPixelRowStage) {
  ScanlineCompressor compressor;
  compressor.SetImage(40, 24, mjpeg::ColorBgrx, 3);
  // Has to be set before BeginFrame, which chooses the stages by it; without the flag the frame
  // enters StateScanning instead of StateRawOk.
  compressor->rawPlaneInput = true;
  mjpeg::BeginFrame(compressor.get(), true);
  EXPECT_EQ(compressor->lifecycleState, mjpeg::StateRawOk);
  EXPECT_EQ(compressor->colorStage, nullptr);
  EXPECT_EQ(compressor->downsampleStage, nullptr);
  EXPECT_EQ(compressor->prepStage, nullptr);
  // The main stage object itself exists on this path, but has neither a row function nor band
  // buffers.
  EXPECT_EQ(compressor->mainStage->processRows, nullptr);
  EXPECT_EQ(compressor->mainStage->bandBuffers[0], nullptr);
  // Its pass start does nothing, whatever the mode.
  compressor->mainStage->beginPass(compressor.get(), mjpeg::SaveSamples);
  EXPECT_EQ(compressor->mainStage->processRows, nullptr);
}

}  // namespace
}  // namespace mjpeg_test
