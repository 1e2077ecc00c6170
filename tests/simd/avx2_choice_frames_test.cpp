// The AVX2 pair kernels inside the CpuSse2 class change no byte: frames
// through the exported functions, and images whose chroma planes have
// quantizers of their own, are the same with the AVX2 choice on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/compress_context.h"
#include "codec/params_tables.h"
#include "codec/stage_test_support.h"
#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "simd/processor_classes.h"
#include "simd/transform_kernels.h"
#include "support/compressor_harness.h"
#include "support/frames.h"

namespace mjpeg_test {
namespace {

bool RunsAvx2Kernels() {
  return MJPEG_AVX2_KERNELS && RunsOnThisProcessor(mjpeg::CpuSse2 | mjpeg::CpuAvx2);
}

// This processor's class, with or without its AVX2 bit.
mjpeg::CpuFeatures ThisProcessor(bool avx2) {
  const mjpeg::CpuFeatures features = mjpeg::DecodeCpuFeatures(mjpeg::ReadCpuid());
  return avx2 ? features : features & ~mjpeg::CpuAvx2;
}

// The result of one frame through a fresh session on this processor's own
// class, with the AVX2 kernels or without them, and the stream on success.
struct Encoded {
  int32_t result;
  std::vector<uint8_t> bytes;
  bool operator==(const Encoded& other) const {
    return result == other.result && bytes == other.bytes;
  }
};

Encoded Encode(uint32_t format, uint32_t width, uint32_t height, int32_t quality,
               const GuardedBuffer& input, bool avx2) {
  mjpeg::ScopedCpuFeaturesOverride processor(ThisProcessor(avx2));
  const EncoderParams params = {width, height, TightStride(format, width), quality};
  EncoderSession* session = nullptr;
  Encoded encoded{MJPEG_CreateEncoderSession(format, &params, nullptr, &session), {}};
  if (encoded.result != ResultOk) return encoded;
  std::vector<uint8_t> output(2 * size_t{width} * height);
  const uint32_t inputLength = static_cast<uint32_t>(input.size());
  uint32_t outputLength = 0;
  encoded.result = MJPEG_Encode(session, input.data(), &inputLength, output.data(), &outputLength);
  MJPEG_DeleteEncoderSession(&session);
  if (encoded.result == ResultOk) encoded.bytes.assign(output.begin(), output.begin() + outputLength);
  return encoded;
}

// Every layout; sizes with a partial MCU column, a partial band, widths that
// are no multiple of 16, odd sizes, whole MCUs and 1080p; the lowest,
// ordinary and highest qualities (100 gives the divisors 1 and 2). A small
// frame of noise at a high quality may need more than the 2 w h bytes of
// output and fail: then it fails the same way both times.
TEST(Avx2ChoiceFrames, SameBytesWithAndWithoutAvx2) {
  if (!RunsAvx2Kernels()) GTEST_SKIP() << "no AVX2 kernels on this processor or build";
  constexpr uint32_t Formats[] = {FormatBgrx32,    FormatBgr24,    FormatYuyv,
                                  FormatUyvy,      FormatYvuPlanar, FormatYuvPlanar};
  constexpr struct {
    uint32_t width, height;
  } Sizes[] = {{40, 24}, {48, 32}, {97, 61}, {100, 36}, {250, 130}, {642, 49}, {1920, 1080}};
  constexpr int32_t Qualities[] = {1, 50, 75, 100};
  int encoded = 0, encodedAt100 = 0;
  for (uint32_t format : Formats) {
    for (const auto& size : Sizes) {
      for (FrameContent content : {FrameContent::Smooth, FrameContent::Noise}) {
        const GuardedBuffer input =
            MakeFrame(format, size.width, size.height, TightStride(format, size.width),
                      size.width * 31 + size.height, content);
        for (int32_t quality : Qualities) {
          SCOPED_TRACE(testing::Message()
                       << "format " << format << ", " << size.width << " x " << size.height
                       << (content == FrameContent::Noise ? ", noise" : ", smooth")
                       << ", quality " << quality);
          const Encoded withAvx2 = Encode(format, size.width, size.height, quality, input, true);
          EXPECT_EQ(withAvx2, Encode(format, size.width, size.height, quality, input, false))
              << withAvx2.result;
          if (withAvx2.result == ResultOk) {
            ++encoded;
            if (quality == 100) ++encodedAt100;
          }
        }
      }
    }
  }
  // Every frame but some of noise was a stream, every smooth one at
  // quality 100 among them.
  EXPECT_GT(encoded, 6 * 7 * 2 * 3);
  EXPECT_GE(encodedAt100, 6 * 7);
}

// Raw planes whose Cr component has a quantization table of its own, so that
// the two chroma blocks of an MCU meet different quantizers (one of them
// with the divisors 1 and 2, the other without).
std::vector<uint8_t> CompressWithOwnCrTable(const YuvImage& planes, int32_t crQuality,
                                            bool avx2) {
  mjpeg::ScopedCpuFeaturesOverride processor(ThisProcessor(avx2));
  TestCompressor compressor;
  CaptureDestination destination(compressor.get());
  SetFrontEndParameters(compressor.get(), static_cast<uint32_t>(planes.width),
                        static_cast<uint32_t>(planes.height), 50);
  mjpeg::AddQuantTable(compressor.get(), 2, mjpeg::ChrominanceQuantBase,
                       mjpeg::QualityScaling(crQuality), true);
  compressor->components[2].quantSlot = 2;
  WriteImage(compressor.get(), planes);
  return destination.Contents();
}

TEST(Avx2ChoiceFrames, SameBytesWithADifferentQuantizerPerChromaPlane) {
  if (!RunsAvx2Kernels()) GTEST_SKIP() << "no AVX2 kernels on this processor or build";
  constexpr struct {
    uint32_t width, height;
  } Sizes[] = {{64, 48}, {90, 38}, {177, 95}};
  for (const auto& size : Sizes) {
    for (bool detailed : {false, true}) {
      const YuvImage planes = MakeTestPlanes(size.width, size.height, detailed);
      for (int32_t crQuality : {10, 100}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height
                                        << (detailed ? ", detailed" : ", smooth")
                                        << ", Cr quality " << crQuality);
        const std::vector<uint8_t> withAvx2 = CompressWithOwnCrTable(planes, crQuality, true);
        ASSERT_GT(withAvx2.size(), 623u);
        EXPECT_EQ(withAvx2, CompressWithOwnCrTable(planes, crQuality, false));
      }
    }
  }
}

}  // namespace
}  // namespace mjpeg_test
