// The RGB converters, portable, SSE2 and AVX2: worked samples, the X byte,
// the BGR24 row end, and every variant against a model on random rows and on
// rows of extreme channel values.
#include <gtest/gtest.h>

#include <vector>

#include "convert/converters.h"
#include "convert/test_buffers.h"

namespace mjpeg {
namespace {

using mjpeg_test::GuardedPlanes;
using mjpeg_test::GuardedRows;

struct RgbVariant {
  const char* name;
  int bytesPerPixel;
  StripeConverter convert;
  CpuFeatures required;
};

constexpr RgbVariant kRgbVariants[] = {
    {"ConvertBgrx", 4, ConvertBgrx, 0},
    {"ConvertBgrxSse2", 4, MJPEG_SSE2_OR(ConvertBgrxSse2, ConvertBgrx), CpuSse2},
    {"ConvertBgrxAvx2", 4,
     MJPEG_AVX2_OR(ConvertBgrxAvx2, MJPEG_SSE2_OR(ConvertBgrxSse2, ConvertBgrx)),
     CpuSse2 | CpuAvx2},
    {"ConvertBgr", 3, ConvertBgr, 0},
    {"ConvertBgrSse2", 3, MJPEG_SSE2_OR(ConvertBgrSse2, ConvertBgr), CpuSse2},
    {"ConvertBgrAvx2", 3, MJPEG_AVX2_OR(ConvertBgrAvx2, MJPEG_SSE2_OR(ConvertBgrSse2, ConvertBgr)),
     CpuSse2 | CpuAvx2},
};

// The conversion written out per sample: luma per pixel, chroma from the
// channel sums of each 2x2 block, the last pixel of a row repeated when the
// width is odd.
struct ModelPlanes {
  std::vector<std::vector<uint8_t>> y, cb, cr;
};

ModelPlanes ModelRgb(const std::vector<const uint8_t*>& stripeRows, int bytesPerPixel,
                     int width) {
  ModelPlanes model;
  const int pairs = static_cast<int>(stripeRows.size()) / 2;
  const int chromaWidth = (width + 1) / 2;
  auto pixel = [&](int row, int x) {
    const int column = x < width ? x : width - 1;
    return stripeRows[row] + column * bytesPerPixel;
  };
  for (int r = 0; r < 2 * pairs; ++r) {
    std::vector<uint8_t> luma(width);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pixel(r, x);
      const int value = (66 * p[2] + 129 * p[1] + 25 * p[0]) / 256 + 16;
      luma[x] = static_cast<uint8_t>(value);
    }
    model.y.push_back(luma);
  }
  for (int j = 0; j < pairs; ++j) {
    std::vector<uint8_t> cb(chromaWidth), cr(chromaWidth);
    for (int c = 0; c < chromaWidth; ++c) {
      int b = 0, g = 0, r = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = pixel(2 * j + dy, 2 * c + dx);
          b += p[0];
          g += p[1];
          r += p[2];
        }
      }
      // Floor division by 1024 (the numerators can be negative).
      auto floorDiv = [](int n) { return n >= 0 ? n / 1024 : -((-n + 1023) / 1024); };
      cb[c] = static_cast<uint8_t>(floorDiv(112 * b - 74 * g - 38 * r) + 128);
      cr[c] = static_cast<uint8_t>(floorDiv(112 * r - 94 * g - 18 * b) + 128);
    }
    model.cb.push_back(cb);
    model.cr.push_back(cr);
  }
  return model;
}

void ExpectPlanesMatch(const GuardedPlanes& planes, const ModelPlanes& model,
                       int width) {
  const int chromaWidth = (width + 1) / 2;
  for (size_t r = 0; r < model.y.size(); ++r) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(planes.Row(0, static_cast<int>(r))[x], model.y[r][x]) << "Y row " << r << " column " << x;
    }
  }
  for (size_t j = 0; j < model.cb.size(); ++j) {
    for (int c = 0; c < chromaWidth; ++c) {
      ASSERT_EQ(planes.Row(1, static_cast<int>(j))[c], model.cb[j][c]) << "Cb row " << j << " column " << c;
      ASSERT_EQ(planes.Row(2, static_cast<int>(j))[c], model.cr[j][c]) << "Cr row " << j << " column " << c;
    }
  }
  const int pairs = static_cast<int>(model.cb.size());
  EXPECT_TRUE(planes.OnlyWritten(0, 2 * pairs, width));
  EXPECT_TRUE(planes.OnlyWritten(1, pairs, chromaWidth));
  EXPECT_TRUE(planes.OnlyWritten(2, pairs, chromaWidth));
}

// The worked samples: a uniform frame of one colour gives these samples in
// every position.
TEST(RgbConverters, WorkedSamples) {
  constexpr struct {
    const char* name;
    uint8_t b, g, r;
    uint8_t y, cb, cr;
  } kColours[] = {
      {"white", 255, 255, 255, 235, 128, 128},
      {"black", 0, 0, 0, 16, 128, 128},
      {"pure blue", 255, 0, 0, 40, 239, 110},
      {"pure red", 0, 0, 255, 81, 90, 239},
      {"yellow", 0, 255, 255, 210, 16, 145},
      {"cyan", 255, 255, 0, 169, 165, 16},
  };
  constexpr int kWidths[] = {2, 16, 64};
  for (const RgbVariant& variant : kRgbVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    for (const auto& colour : kColours) {
      for (int width : kWidths) {
        SCOPED_TRACE(::testing::Message() << variant.name << " " << colour.name << " width " << width);
        const size_t rowBytes = static_cast<size_t>(width) * variant.bytesPerPixel;
        GuardedRows input(2, rowBytes, rowBytes);
        for (int k = 0; k < 2; ++k) {
          for (int x = 0; x < width; ++x) {
            uint8_t* p = input.Row(k) + x * variant.bytesPerPixel;
            p[0] = colour.b;
            p[1] = colour.g;
            p[2] = colour.r;
            if (variant.bytesPerPixel == 4) p[3] = 0;
          }
        }
        GuardedPlanes planes(width);
        variant.convert(input.Base(), input.Pitch(), planes.Planes(), 2, width);
        for (int r = 0; r < 2; ++r) {
          for (int x = 0; x < width; ++x) EXPECT_EQ(planes.Row(0, r)[x], colour.y);
        }
        for (int c = 0; c < width / 2; ++c) {
          EXPECT_EQ(planes.Row(1, 0)[c], colour.cb);
          EXPECT_EQ(planes.Row(2, 0)[c], colour.cr);
        }
      }
    }
  }
}

// The X byte of BGRX32 has no influence on any sample.
TEST(RgbConverters, IgnoreTheXByte) {
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  constexpr int kWidth = 77;
  const size_t rowBytes = kWidth * 4;
  for (const RgbVariant& variant : kRgbVariants) {
    if (variant.bytesPerPixel != 4 || !mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    SCOPED_TRACE(variant.name);
    GuardedRows input(16, rowBytes, rowBytes);
    mjpeg_test::FillRandom(input, random);
    GuardedPlanes reference(kWidth);
    variant.convert(input.Base(), input.Pitch(), reference.Planes(), 16, kWidth);
    for (uint8_t x : {uint8_t{0}, uint8_t{255}}) {
      for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < kWidth; ++i) input.Row(k)[4 * i + 3] = x;
      }
      GuardedPlanes planes(kWidth);
      variant.convert(input.Base(), input.Pitch(), planes.Planes(), 16, kWidth);
      for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < (c == 0 ? 16 : 8); ++r) {
          for (int i = 0; i < (c == 0 ? kWidth : (kWidth + 1) / 2); ++i) {
            ASSERT_EQ(planes.Row(c, r)[i], reference.Row(c, r)[i]) << "X " << int{x};
          }
        }
      }
    }
  }
}

// BGR24 at a width that is a multiple of 4: the last 4 pixels (white, black,
// blue, red) of rows that end at the end of their memory convert like any.
TEST(RgbConverters, Bgr24RowEndAtMultipleOfFour) {
  constexpr int kWidth = 640;
  constexpr uint8_t kLastPixels[4][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
  for (const RgbVariant& variant : kRgbVariants) {
    if (variant.bytesPerPixel != 3 || !mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    SCOPED_TRACE(variant.name);
    const size_t rowBytes = kWidth * 3;
    GuardedRows input(2, rowBytes, mjpeg_test::RowPitch(rowBytes, true));
    for (int k = 0; k < 2; ++k) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* colour = kLastPixels[x % 4];
        for (int i = 0; i < 3; ++i) input.Row(k)[3 * x + i] = colour[i];
      }
    }
    GuardedPlanes planes(kWidth);
    variant.convert(input.Base(), input.Pitch(), planes.Planes(), 2, kWidth);
    constexpr uint8_t kLuma[4] = {235, 16, 40, 81};
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(planes.Row(0, r)[x], kLuma[x % 4]) << "column " << x;
    }
    // White with black: 128, 128; blue with red: 164, 174.
    for (int c = 0; c < kWidth / 2; ++c) {
      ASSERT_EQ(planes.Row(1, 0)[c], c % 2 == 0 ? 128 : 164) << "column " << c;
      ASSERT_EQ(planes.Row(2, 0)[c], c % 2 == 0 ? 128 : 174) << "column " << c;
    }
    EXPECT_TRUE(planes.OnlyWritten(0, 2, kWidth));
    EXPECT_TRUE(planes.OnlyWritten(1, 1, kWidth / 2));
  }
}

// Random rows at many widths and row counts, tight and padded pitches, and
// pitch 0 (one row taken as a pair of itself): every variant equals the model.
TEST(RgbConverters, MatchTheModelOnRandomRows) {
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  for (const RgbVariant& variant : kRgbVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    mjpeg_test::ForEachRandomRowCase(
        variant.name, {63, 64, 65, 95, 96, 97, 127, 640, 641},
        static_cast<size_t>(variant.bytesPerPixel),
        random, [&](const GuardedRows& input, ptrdiff_t pitch, int width, int rows) {
          // Bottom-up: stripe row r is the row (rows - 1 - r) in address order.
          std::vector<const uint8_t*> stripeRows;
          for (int r = 0; r < rows; ++r) stripeRows.push_back(input.Base() + (rows - 1 - r) * pitch);
          GuardedPlanes planes(width);
          variant.convert(input.Base(), pitch, planes.Planes(), rows, width);
          ExpectPlanesMatch(planes, ModelRgb(stripeRows, variant.bytesPerPixel, width), width);
        });
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Rows whose channel bytes are each 0 or 255 at random (every corner of the
// colour cube, in every mix within a 2 x 2 block: the largest and smallest
// sums of each weighted channel), at widths around the vector steps, rows
// ending at their memory's end: every variant equals the model.
TEST(RgbConverters, MatchTheModelOnExtremeRows) {
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  constexpr int kWidths[] = {31, 32, 33, 63, 64, 66, 95, 129, 1920};
  constexpr int kRows = 16;
  for (const RgbVariant& variant : kRgbVariants) {
    if (!mjpeg_test::RunsOnThisProcessor(variant.required)) continue;
    for (int width : kWidths) {
      SCOPED_TRACE(::testing::Message() << variant.name << " width " << width);
      const size_t rowBytes = static_cast<size_t>(width) * variant.bytesPerPixel;
      GuardedRows input(kRows, rowBytes, rowBytes);
      for (int k = 0; k < kRows; ++k) {
        for (size_t i = 0; i < rowBytes; ++i) input.Row(k)[i] = (random.Byte() & 1) ? 255 : 0;
      }
      std::vector<const uint8_t*> stripeRows;
      for (int r = 0; r < kRows; ++r) stripeRows.push_back(input.Base() + (kRows - 1 - r) * input.Pitch());
      GuardedPlanes planes(width);
      variant.convert(input.Base(), input.Pitch(), planes.Planes(), kRows, width);
      ExpectPlanesMatch(planes, ModelRgb(stripeRows, variant.bytesPerPixel, width), width);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mjpeg
