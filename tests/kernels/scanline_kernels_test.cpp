// The pixel-row path's kernels against their portable twins and against
// models of their arithmetic, on random and extreme rows of many widths, with
// inputs that end at a guard page and outputs between sentinel bands.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernels/scanline_variants.h"
#include "simd/mmx_state.h"
#include "support/guarded_buffer.h"
#include "support/test_random.h"

namespace mjpeg_test {
namespace {

using mjpeg::EmptyMmxState;

// Step counts: none, every small count, and rows of 320 to 1280 pixels.
constexpr uint32_t kStepCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 40, 80, 160};

// Input patterns: uniform random, both extremes, alternating extremes and a
// ramp.
enum class Pattern { Random, Zero, Full, Alternating, Ramp };
// Traces print a pattern as its integer value, so "pattern 0" is Random and "pattern 4" is Ramp.
constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Zero, Pattern::Full,
                                 Pattern::Alternating, Pattern::Ramp};

// Exactly `size` bytes ending at a guard page, so that a read past the end
// faults.
GuardedBuffer MakeInput(size_t size, Pattern pattern, TestRandom& random) {
  // A step count of 0 asks for a buffer of size 0. The loop then writes nothing, and the kernel
  // under test gets no byte it may read.
  GuardedBuffer bytes(size);
  for (size_t i = 0; i < size; ++i) {
    switch (pattern) {
      case Pattern::Random: bytes[i] = random.Byte(); break;
      case Pattern::Zero: bytes[i] = 0; break;
      case Pattern::Full: bytes[i] = 255; break;
      // Even bytes are 0 and odd bytes 255. In YUYV order that makes all luma 0 and all chroma
      // 255, in BGRX it makes green and X full, and each pair given to a halving kernel averages
      // to 128 when rounded upward.
      case Pattern::Alternating: bytes[i] = (i & 1) ? 255 : 0; break;
      // The product wraps modulo 256. Since 7 is odd, all 256 values occur before the ramp
      // repeats; index 37, for example, gives 259 and is stored as 3.
      case Pattern::Ramp: bytes[i] = static_cast<uint8_t>(i * 7); break;
    }
  }
  return bytes;
}

// Floating-point work after an MMX kernel and EmptyMmxState must give exact
// results; a kernel that left the MMX state in use would make them NaN.
void ExpectFloatingPointUsable() {
  // volatile forces the sum to be computed at run time, because a constant folded by the compiler
  // would not touch the floating-point registers. A NaN compares unequal to everything, so it
  // fails the check below.
  volatile long double third = 1.0L / 3.0L;
  const long double sum = third + third + third;
  EXPECT_EQ(sum, 1.0L);
}

//----------------------------------------------------------------------------
// Packed 4:2:2 unpacking

TEST(ScanlineKernels, UnpackKernelsMatchPortableRoutine) {
  // One generator serves the whole test, so the random rows a kernel sees depend on which kernels
  // ran before it.
  TestRandom random(TestSeed());
  for (const UnpackVariant& variant : UnpackKernels) {
    if (!RunsOnThisProcessor(variant.required)) continue;
    SCOPED_TRACE(variant.name);
    for (uint32_t steps : kStepCounts) {
      for (Pattern pattern : kPatterns) {
        SCOPED_TRACE("steps " + std::to_string(steps) + ", pattern " +
                     std::to_string(static_cast<int>(pattern)));
        // A kernel counts in steps of several pairs and the portable routine in single pairs, so
        // the same row is `steps` for one and `pairs` for the other. Passing the wrong count would
        // compare rows of different lengths.
        const uint32_t pairs = steps * variant.pairsPerStep;
        // Four bytes hold a pair: two luma samples, one Cb and one Cr.
        const GuardedBuffer input = MakeInput(4 * pairs, pattern, random);
        // The chroma rows are as wide as the luma row because unpacking writes each chroma sample
        // twice, once for each pixel of its pair.
        SentinelRow luma(2 * pairs), cb(2 * pairs), cr(2 * pairs);
        SentinelRow lumaExpected(2 * pairs), cbExpected(2 * pairs), crExpected(2 * pairs);
        variant.portable(input.data(), lumaExpected.data(), cbExpected.data(),
                         crExpected.data(), pairs);
        variant.routine(input.data(), luma.data(), cb.data(), cr.data(), steps);
        // The MMX registers share storage with the x87 stack, so the state has to be emptied
        // before any later floating-point work.
        if (variant.usesMmx) EmptyMmxState();
        EXPECT_EQ(luma.Contents(), lumaExpected.Contents());
        EXPECT_EQ(cb.Contents(), cbExpected.Contents());
        EXPECT_EQ(cr.Contents(), crExpected.Contents());
        // Equal contents do not show a write outside the row; the sentinel bands on both sides do.
        EXPECT_TRUE(luma.GuardsIntact() && cb.GuardsIntact() && cr.GuardsIntact());
      }
    }
    if (variant.usesMmx) ExpectFloatingPointUsable();
  }
}

// The portable routines are the reference for the vector kernels in the test above, so they are
// themselves held to literal values here. An error shared by a kernel and its twin would otherwise
// go unseen.
TEST(ScanlineKernels, PortableUnpackSplitsEachByteOrder) {
  // Two pairs: Y0 = 10, U = 100, Y1 = 20, V = 200 and 30, 101, 40, 203.
  const uint8_t yuyv[8] = {10, 100, 20, 200, 30, 101, 40, 203};
  // These are the same two pairs with luma and chroma bytes swapped, so both routines must give
  // identical planes.
  const uint8_t uyvy[8] = {100, 10, 200, 20, 101, 30, 203, 40};
  struct Case {
    const char* name;
    mjpeg::UnpackPairsRoutine routine;
    const uint8_t* pixels;
  };
  const Case cases[] = {{"UnpackYuyv", mjpeg::UnpackYuyv, yuyv},
                        {"UnpackUyvy", mjpeg::UnpackUyvy, uyvy}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t luma[4], cb[4], cr[4];
    c.routine(c.pixels, luma, cb, cr, 2);
    EXPECT_EQ(std::vector<uint8_t>(luma, luma + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    // Each pair has a single Cb, repeated for both of its pixels: 100 for the first two, 101 for
    // the last two.
    EXPECT_EQ(std::vector<uint8_t>(cb, cb + 4), (std::vector<uint8_t>{100, 100, 101, 101}));
    EXPECT_EQ(std::vector<uint8_t>(cr, cr + 4), (std::vector<uint8_t>{200, 200, 203, 203}));
  }
}

//----------------------------------------------------------------------------
// 2x2 BGRX conversion

int FloorShift(int value, int bits) {
  // Rounds toward minus infinity, as an arithmetic right shift does, without shifting a negative
  // number. With 10 bits, -1 gives -((1 + 1023) / 1024) = -1, where plain division would give 0.
  const int divisor = 1 << bits;
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// The arithmetic of the vector conversion, written out per pixel and block.
void ModelBgrxBlocks(const uint8_t* top, const uint8_t* bottom, uint8_t* lumaTop,
                     uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr, uint32_t pixels) {
  // The weights add up to 256, so white gives 255 * 256 >> 8 = 255 and no clamp is needed. The
  // fraction is dropped, not rounded: pure blue gives 29 * 255 = 7395, and 7395 >> 8 = 28.
  auto luma = [](const uint8_t* p) {
    return static_cast<uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
  };
  for (uint32_t x = 0; x < pixels; ++x) {
    lumaTop[x] = luma(top + 4 * x);
    lumaBottom[x] = luma(bottom + 4 * x);
  }
  for (uint32_t block = 0; block < pixels / 2; ++block) {
    // Each sum covers the four pixels of a 2x2 block and lies in 0..1020. Byte 3 of a pixel, X, is
    // left out.
    int sums[3] = {0, 0, 0};
    for (int channel = 0; channel < 3; ++channel) {
      for (const uint8_t* row : {top, bottom})
        sums[channel] += row[8 * block + channel] + row[8 * block + 4 + channel];
    }
    const int blue = sums[0], green = sums[1], red = sums[2];
    // The shift of 10 is 8 bits for the weights and 2 for the four pixels summed. The weights
    // cancel, so any grey gives 128. The extremes fit a byte without clamping: full blue is 130560
    // / 1024, floored to 127, giving 255, and full yellow is floored to -128, giving 0.
    cb[block] = static_cast<uint8_t>(FloorShift(128 * blue - 85 * green - 43 * red, 10) + 128);
    // Flooring shows on negative values: full blue gives -21 * 1020 = -21420, which floors to -21
    // and yields 107, where truncation would yield 108.
    cr[block] = static_cast<uint8_t>(FloorShift(-21 * blue - 107 * green + 128 * red, 10) + 128);
  }
}

TEST(ScanlineKernels, BgrxBlocksSse2MatchesModel) {
  if (!RunsOnThisProcessor(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  TestRandom random(TestSeed());
  for (uint32_t steps : kStepCounts) {
    for (Pattern pattern : kPatterns) {
      SCOPED_TRACE("steps " + std::to_string(steps) + ", pattern " +
                   std::to_string(static_cast<int>(pattern)));
      const uint32_t pixels = steps * mjpeg::BgrxPixelsPerStepSse2;
      const size_t rowBytes = 4 * pixels;
      // Both rows take the same pattern, but Random draws new bytes for the second one, so a
      // kernel that read one row twice would be noticed.
      const GuardedBuffer top = MakeInput(rowBytes, pattern, random);
      const GuardedBuffer bottom = MakeInput(rowBytes, pattern, random);
      SentinelRow lumaTop(pixels), lumaBottom(pixels), cb(pixels / 2), cr(pixels / 2);
      SentinelRow lumaTopModel(pixels), lumaBottomModel(pixels), cbModel(pixels / 2),
          crModel(pixels / 2);
      // The kernel takes a step count, while the model below takes the pixel count derived from
      // it.
      mjpeg::ConvertBgrxBlocksSse2(top.data(), bottom.data(), lumaTop.data(), lumaBottom.data(),
                                   cb.data(), cr.data(), steps);
      ModelBgrxBlocks(top.data(), bottom.data(), lumaTopModel.data(), lumaBottomModel.data(),
                      cbModel.data(), crModel.data(), pixels);
      EXPECT_EQ(lumaTop.Contents(), lumaTopModel.Contents());
      EXPECT_EQ(lumaBottom.Contents(), lumaBottomModel.Contents());
      EXPECT_EQ(cb.Contents(), cbModel.Contents());
      EXPECT_EQ(cr.Contents(), crModel.Contents());
      EXPECT_TRUE(lumaTop.GuardsIntact() && lumaBottom.GuardsIntact() && cb.GuardsIntact() &&
                  cr.GuardsIntact());
    }
  }
}

// Fixed expectations guard against an error made alike in the kernel and in ModelBgrxBlocks. A
// single step covers the four pixels of the row, which is two blocks.
TEST(ScanlineKernels, BgrxBlocksSse2ExtremeColours) {
  if (!RunsOnThisProcessor(mjpeg::CpuSse2)) GTEST_SKIP() << "no SSE2";
  // One 2x2 block per colour (B, G, R, X), the X byte set to disturb.
  struct Case {
    const char* name;
    uint8_t pixel[4];
    uint8_t y, cb, cr;
  };
  // Blue shows how the values arise: luma is 7395 >> 8 = 28, Cb is 127 + 128 = 255 and Cr is -21 +
  // 128 = 107.
  constexpr Case cases[] = {
      {"white", {255, 255, 255, 99}, 255, 128, 128},
      {"black", {0, 0, 0, 255}, 0, 128, 128},
      {"blue", {255, 0, 0, 7}, 28, 255, 107},
      {"red", {0, 0, 255, 0}, 76, 85, 255},
      {"green", {0, 255, 0, 0}, 149, 43, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t row[16];
    for (int p = 0; p < 4; ++p)
      for (int b = 0; b < 4; ++b) row[4 * p + b] = c.pixel[b];
    uint8_t lumaTop[4], lumaBottom[4], cb[2], cr[2];
    // The same row serves as top and bottom, so every 2x2 block has one colour and its chroma is
    // that of a single pixel.
    mjpeg::ConvertBgrxBlocksSse2(row, row, lumaTop, lumaBottom, cb, cr, 1);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(lumaTop[p], c.y);
      EXPECT_EQ(lumaBottom[p], c.y);
    }
    EXPECT_EQ(cb[0], c.cb);
    EXPECT_EQ(cb[1], c.cb);
    EXPECT_EQ(cr[0], c.cr);
    EXPECT_EQ(cr[1], c.cr);
  }
}

//----------------------------------------------------------------------------
// Halving downsamplers

uint8_t AverageUp(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The models are computed once per input and shared by all variants, so the MMX and SSE2 kernels
// are also held equal to each other.
TEST(ScanlineKernels, HalvingKernelsTakeEveryAverageUpward) {
  TestRandom random(TestSeed());
  for (uint32_t steps : kStepCounts) {
    for (Pattern pattern : kPatterns) {
      SCOPED_TRACE("steps " + std::to_string(steps) + ", pattern " +
                   std::to_string(static_cast<int>(pattern)));
      const uint32_t outputs = steps * mjpeg::HalveOutputsPerStep;
      const size_t inputBytes = 2 * outputs;
      const GuardedBuffer top = MakeInput(inputBytes, pattern, random);
      // The bottom row stays random under every pattern, so a constant top row still meets varied
      // partners in the two-row average.
      const GuardedBuffer bottom = MakeInput(inputBytes, Pattern::Random, random);
      std::vector<uint8_t> h2v1Model(outputs), h2v2Model(outputs);
      for (uint32_t x = 0; x < outputs; ++x) {
        h2v1Model[x] = AverageUp(top[2 * x], top[2 * x + 1]);
        // Rounding upward twice can exceed the rounded mean of the four samples. For 0, 1 over 0,
        // 0 the row averages are 1 and 0 and the result is 1, though the mean is 0.25. Summing all
        // four first would not match the kernels.
        h2v2Model[x] = AverageUp(AverageUp(top[2 * x], top[2 * x + 1]),
                                 AverageUp(bottom[2 * x], bottom[2 * x + 1]));
      }
      for (const HalveH2V1Variant& variant : HalveH2V1Kernels) {
        if (!RunsOnThisProcessor(variant.required)) continue;
        SCOPED_TRACE(variant.name);
        SentinelRow output(outputs);
        variant.routine(top.data(), output.data(), steps);
        if (variant.usesMmx) EmptyMmxState();
        EXPECT_EQ(output.Contents(), h2v1Model);
        EXPECT_TRUE(output.GuardsIntact());
      }
      for (const HalveH2V2Variant& variant : HalveH2V2Kernels) {
        if (!RunsOnThisProcessor(variant.required)) continue;
        SCOPED_TRACE(variant.name);
        SentinelRow output(outputs);
        variant.routine(top.data(), bottom.data(), output.data(), steps);
        if (variant.usesMmx) EmptyMmxState();
        EXPECT_EQ(output.Contents(), h2v2Model);
        EXPECT_TRUE(output.GuardsIntact());
      }
    }
  }
  // This runs after the last kernel, so a single check covers all MMX variants above, each of
  // which was followed by EmptyMmxState.
  ExpectFloatingPointUsable();
}

// The portable halving routines round differently from the vector kernels, so they need their own
// model. The pair 0, 1 gives 0 at an even output and 1 at an odd one, while the kernels give 1 at
// both.
TEST(ScanlineKernels, PortableHalvingAlternatesItsBias) {
  TestRandom random(TestSeed());
  for (uint32_t steps : kStepCounts) {
    const uint32_t outputs = steps * mjpeg::HalveOutputsPerStep;
    const GuardedBuffer top = MakeInput(2 * outputs, Pattern::Random, random);
    const GuardedBuffer bottom = MakeInput(2 * outputs, Pattern::Random, random);
    SentinelRow h2v1(outputs), h2v2(outputs);
    // The portable routines count in the same steps of HalveOutputsPerStep outputs as the kernels.
    mjpeg::HalveRowH2V1(top.data(), h2v1.data(), steps);
    mjpeg::HalveRowH2V2(top.data(), bottom.data(), h2v2.data(), steps);
    std::vector<uint8_t> h2v1Model(outputs), h2v2Model(outputs);
    for (uint32_t x = 0; x < outputs; ++x) {
      // The bias depends on the output's position in the row. A four-sample sum of 2 gives (2 + 1)
      // >> 2 = 0 at even x and (2 + 2) >> 2 = 1 at odd x, so halves are not always rounded the
      // same way.
      const int bias = x % 2;  // 0, 1, 0, 1 ... and 1, 2, 1, 2 ...
      h2v1Model[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bias) >> 1);
      h2v2Model[x] = static_cast<uint8_t>(
          (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 1 + bias) >> 2);
    }
    EXPECT_EQ(h2v1.Contents(), h2v1Model);
    EXPECT_EQ(h2v2.Contents(), h2v2Model);
    EXPECT_TRUE(h2v1.GuardsIntact() && h2v2.GuardsIntact());
  }
}

}  // namespace
}  // namespace mjpeg_test
