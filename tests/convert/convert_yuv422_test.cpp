// The packed 4:2:2 converters, portable, SSE2 and AVX2: the worked 2x2
// block, the chroma rows of odd stripes, and every variant against the model
// of its chroma rule on random rows and on rows of extreme bytes.
#include <gtest/gtest.h>

#include <vector>

#include "convert/converters.h"
#include "convert/test_buffers.h"

namespace mjpeg {
namespace {

using mjpeg_test::GuardedPlanes;
using mjpeg_test::GuardedRows;

struct PackedVariant {
  const char* name;
  int lumaOffset;   // Y0 within a 4-byte pair
  int chromaOffset; // U within a pair; V two bytes later
  bool averagesRows;
  StripeConverter convert;
  CpuFeatures required;
};

constexpr PackedVariant kPackedVariants[] = {
    {"ConvertYuyv", 0, 1, false, ConvertYuyv, 0},
    {"ConvertYuyvSse2", 0, 1, true, MJPEG_SSE2_OR(ConvertYuyvSse2, ConvertYuyv), CpuSse2},
    {"ConvertYuyvAvx2", 0, 1, true,
     MJPEG_AVX2_OR(ConvertYuyvAvx2, MJPEG_SSE2_OR(ConvertYuyvSse2, ConvertYuyv)), CpuSse2 | CpuAvx2},
    {"ConvertUyvy", 1, 0, false, ConvertUyvy, 0},
    {"ConvertUyvySse2", 1, 0, true, MJPEG_SSE2_OR(ConvertUyvySse2, ConvertUyvy), CpuSse2},
    {"ConvertUyvyAvx2", 1, 0, true,
     MJPEG_AVX2_OR(ConvertUyvyAvx2, MJPEG_SSE2_OR(ConvertUyvySse2, ConvertUyvy)), CpuSse2 | CpuAvx2},
};

// Writes pixel pair q of a row: Y0, U, Y1, V in the variant's byte order.
void PutPair(const PackedVariant& variant, uint8_t* row, int q, uint8_t y0,
             uint8_t u, uint8_t y1, uint8_t v) {
  row[4 * q + variant.lumaOffset] = y0;
  row[4 * q + variant.lumaOffset + 2] = y1;
  row[4 * q + variant.chromaOffset] = u;
  row[4 * q + variant.chromaOffset + 2] = v;
}

// Top row Y0 10, U 100, Y1 20, V 200; bottom row Y0 30, U 101, Y1 40, V 203.
TEST(PackedConverters, WorkedTwoByTwoBlock) {
  for (const PackedVariant& variant : kPackedVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    SCOPED_TRACE(variant.name);
    GuardedRows input(2, 4, 4);
    PutPair(variant, input.Row(0), 0, 10, 100, 20, 200);
    PutPair(variant, input.Row(1), 0, 30, 101, 40, 203);
    GuardedPlanes planes(2);
    variant.convert(input.Base(), input.Pitch(), planes.Planes(), 2, 2);
    EXPECT_EQ(planes.Row(0, 0)[0], 10);
    EXPECT_EQ(planes.Row(0, 0)[1], 20);
    EXPECT_EQ(planes.Row(0, 1)[0], 30);
    EXPECT_EQ(planes.Row(0, 1)[1], 40);
    EXPECT_EQ(planes.Row(1, 0)[0], variant.averagesRows ? 101 : 100);
    EXPECT_EQ(planes.Row(2, 0)[0], variant.averagesRows ? 202 : 200);
    EXPECT_TRUE(planes.OnlyWritten(0, 2, 2));
    EXPECT_TRUE(planes.OnlyWritten(1, 1, 1));
    EXPECT_TRUE(planes.OnlyWritten(2, 1, 1));
  }
}

// A stripe of 5 rows whose row k carries luma 10 k (+1 for Y1), U 50 + 10 k
// and V 150 + 5 k.
// Portable: luma rows 0..4, chroma rows 0 and 1 from stripe rows 1 and 3.
// SSE2: luma rows 0..3, chroma rows 0 and 1 the averages of rows 0, 1 and
// 2, 3 (V rounded up); the last row is not read.
TEST(PackedConverters, ChromaRowsOfAnOddStripe) {
  constexpr int kWidth = 20;  // one vector step and two single pairs
  for (const PackedVariant& variant : kPackedVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    SCOPED_TRACE(variant.name);
    GuardedRows input(5, 2 * kWidth, 2 * kWidth);
    for (int k = 0; k < 5; ++k) {
      for (int q = 0; q < kWidth / 2; ++q) {
        PutPair(variant, input.Row(k), q, static_cast<uint8_t>(10 * k), static_cast<uint8_t>(50 + 10 * k),
                static_cast<uint8_t>(10 * k + 1), static_cast<uint8_t>(150 + 5 * k));
      }
    }
    GuardedPlanes planes(kWidth);
    variant.convert(input.Base(), input.Pitch(), planes.Planes(), 5, kWidth);
    const int lumaRows = variant.averagesRows ? 4 : 5;
    for (int r = 0; r < lumaRows; ++r) {
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(planes.Row(0, r)[x], 10 * r + x % 2) << "row " << r;
    }
    for (int j = 0; j < 2; ++j) {
      const int cb = variant.averagesRows ? 55 + 20 * j : 60 + 20 * j;
      const int cr = variant.averagesRows ? 153 + 10 * j : 155 + 10 * j;
      for (int c = 0; c < kWidth / 2; ++c) {
        ASSERT_EQ(planes.Row(1, j)[c], cb) << "row " << j;
        ASSERT_EQ(planes.Row(2, j)[c], cr) << "row " << j;
      }
    }
    EXPECT_TRUE(planes.OnlyWritten(0, lumaRows, kWidth));
    EXPECT_TRUE(planes.OnlyWritten(1, 2, kWidth / 2));
    EXPECT_TRUE(planes.OnlyWritten(2, 2, kWidth / 2));
  }
}

// Converts `rows` rows of `width` pixels at `pitch` and checks every sample
// against the variant's model: luma equals the input in every variant;
// chroma equals one row (portable) or the rounded-up average of the pair
// (SSE2, AVX2). Nothing else is written.
void ExpectModelSamples(const PackedVariant& variant, const GuardedRows& input, ptrdiff_t pitch,
                        int width, int rows) {
  auto row = [&](int r) { return input.Base() + r * pitch; };
  GuardedPlanes planes(width);
  variant.convert(input.Base(), pitch, planes.Planes(), rows, width);

  const int pairs = width / 2;
  const int chromaRows = rows / 2;
  const int lumaRows = variant.averagesRows ? 2 * chromaRows : rows;
  for (int r = 0; r < lumaRows; ++r) {
    for (int x = 0; x < width; ++x) {
      const uint8_t expected = row(r)[4 * (x / 2) + variant.lumaOffset + 2 * (x % 2)];
      ASSERT_EQ(planes.Row(0, r)[x], expected) << "Y row " << r << " column " << x;
    }
  }
  for (int j = 0; j < chromaRows; ++j) {
    for (int q = 0; q < pairs; ++q) {
      for (int plane = 1; plane <= 2; ++plane) {
        const int offset = 4 * q + variant.chromaOffset + 2 * (plane - 1);
        int expected;
        if (variant.averagesRows) {
          expected = (row(2 * j)[offset] + row(2 * j + 1)[offset] + 1) / 2;
        } else {
          expected = row(rows % 2 == 0 ? 2 * j : 2 * j + 1)[offset];
        }
        ASSERT_EQ(planes.Row(plane, j)[q], expected)
            << "plane " << plane << " row " << j << " column " << q;
      }
    }
  }
  EXPECT_TRUE(planes.OnlyWritten(0, lumaRows, width));
  EXPECT_TRUE(planes.OnlyWritten(1, chromaRows, pairs));
  EXPECT_TRUE(planes.OnlyWritten(2, chromaRows, pairs));
}

// Random rows at many widths (odd ones end in a half pair; 63 to 65 and 641
// reach the AVX2 steps, the SSE2 steps and single pairs in one row) and row
// counts, tight and padded pitches, and pitch 0.
TEST(PackedConverters, MatchTheirModelsOnRandomRows) {
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  for (const PackedVariant& variant : kPackedVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    mjpeg_test::ForEachRandomRowCase(
        variant.name, {63, 64, 65, 95, 96, 97, 640, 641}, 2, random,
        [&](const GuardedRows& input, ptrdiff_t pitch, int width, int rows) {
          ExpectModelSamples(variant, input, pitch, width, rows);
        });
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Rows of the bytes 0, 1, 254 and 255 only, in random places: the ends of
// the byte range, where an average taken in too few bits or with the wrong
// rounding would show.
TEST(PackedConverters, MatchTheirModelsOnExtremeBytes) {
  constexpr uint8_t kExtremes[] = {0, 1, 254, 255};
  constexpr int kWidths[] = {1, 31, 32, 33, 47, 64, 97, 1920};
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  for (const PackedVariant& variant : kPackedVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    for (int width : kWidths) {
      SCOPED_TRACE(::testing::Message() << variant.name << " width " << width);
      constexpr int kRows = 16;
      const size_t rowBytes = 2 * static_cast<size_t>(width);
      GuardedRows input(kRows, rowBytes, rowBytes);
      for (int r = 0; r < kRows; ++r)
        for (size_t i = 0; i < rowBytes; ++i) input.Row(r)[i] = kExtremes[random.Next() >> 30];
      ExpectModelSamples(variant, input, input.Pitch(), width, kRows);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mjpeg
