// The colour converter of the pixel-row path: the choice of a conversion and
// its errors, the table's worked samples, and the processor variants against
// the portable conversions on rows of many widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/scanline_color_stage.h"
#include "codec/master_control.h"
#include "codec/params_tables.h"
#include "codec/scanline_test_support.h"
#include "simd/cpu_features.h"
#include "support/test_random.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

// Widest feature set these tests force. Tests that run vector kernels with it ask
// RunsOnThisProcessor first, since forcing features on an older processor would execute
// instructions it does not have.
constexpr CpuFeatures kAllFeatures = CpuMmx | CpuMmxExt | CpuSse2;

// A compressor measured for an image of `width` x 1 in the input layout
// (output colour space from the defaults unless given), with the colour stage
// created for `features` and its table built.
struct ColorFixture {
  ScanlineCompressor compressor;
  // The order matters: the output space, the legacy flag and the features are settled before
  // measuring, and InitColorStage then picks convertRows from them. With features 0 the portable
  // forms are asked for. An `output` of -1 keeps the default space.
  ColorFixture(ColorSpace input, int32_t inputComponents, uint32_t width,
               CpuFeatures features = 0, ColorSpace output = -1, bool legacy = false) {
    compressor.SetImage(width, 1, input, inputComponents);
    // Comes after SetImage so that the override replaces the default output space. It also settles
    // componentCount, which Convert uses to size its planes: grayscale output yields one plane.
    if (output >= 0) SetColorSpace(compressor.get(), output);
    compressor->legacyConverterFlag = legacy;
    compressor->cpuFeatures = features;
  compressor->kernels = SelectKernels(features, ColorBgrx);
    compressor->kernels = SelectKernels(features, input);
    ValidateAndMeasure(compressor.get());
    InitColorStage(compressor.get());
    // Run before any conversion, so that the table conversions find their table ready when Convert
    // calls convertRows.
    stage()->beginPass(compressor.get());
  }
  // Reads the pointer from the compressor at each call; it means something only once
  // InitColorStage has run, which the constructor sees to.
  ColorStage* stage() { return compressor->colorStage; }

  // Converts one row of pixels; returns the output rows, each padded to
  // `width` + 16 samples so that conversions writing past the image show.
  std::vector<std::vector<uint8_t>> Convert(std::vector<uint8_t> pixels, uint32_t rows = 1) {
    // The result is one flat list indexed c * rows + r, so with the default single row planes[c]
    // is component c. With 3 components and 2 rows, row 1 of component 1 would be at index 3. BGRX
    // rows do not come through here; ConvertBgrxPair handles their smaller chroma planes.
    const uint32_t width = compressor->imageWidth;
    const int32_t components = compressor->componentCount;
    std::vector<std::vector<uint8_t>> planes(components * rows,
                                             std::vector<uint8_t>(width + 16, 0xEE));
    // Sized in full before the loop, because planePointers keeps addresses of its elements and a
    // later reallocation would leave them dangling.
    std::vector<SampleRow> rowPointers(components * rows);
    std::vector<SampleArray> planePointers(components);
    for (int32_t c = 0; c < components; ++c) {
      for (uint32_t r = 0; r < rows; ++r) rowPointers[c * rows + r] = planes[c * rows + r].data();
      planePointers[c] = &rowPointers[c * rows];
    }
    // Every input row points at the same pixels, so asking for more than one row converts the same
    // data repeatedly. `pixels` must hold a complete input row for the image width, including the
    // padding pixel of an odd packed 4:2:2 row.
    std::vector<SampleRow> input(rows, pixels.data());
    stage()->convertRows(compressor.get(), input.data(), planePointers.data(), 0, rows);
    return planes;
  }
};

//----------------------------------------------------------------------------
// Choice and errors

TEST(ScanlineColor, ChoosesTheConversionOfEachPair) {
  struct Case {
    ColorSpace input;
    int32_t inputComponents;
    ColorSpace output;
    ConvertRowsRoutine conversion;
    bool buildsTable;
  };
  // Conversions that weigh R, G and B need the table; those that copy, pick out or unpack bytes do
  // not. The planar YVU code shares the packed Y0 U Y1 V conversion, and YCbCr to grayscale shares
  // the plain gray one because luma is already present.
  const Case cases[] = {
      {ColorGrayscale, 1, ColorGrayscale, ColorConvertGray, false},
      {ColorYcbcr, 3, ColorGrayscale, ColorConvertGray, false},
      {ColorRgb, 3, ColorGrayscale, ColorConvertRgbGray, true},
      {ColorRgb, 3, ColorRgb, ColorConvertCopy, false},
      {ColorRgb, 3, ColorYcbcr, ColorConvertRgbYcc, true},
      {ColorYcbcr, 3, ColorYcbcr, ColorConvertCopy, false},
      {ColorYuyvRows, 3, ColorYcbcr, ColorConvertYuyv, false},
      {ColorUyvy, 3, ColorYcbcr, ColorConvertUyvy, false},
      {ColorYvuPlanar, 3, ColorYcbcr, ColorConvertYuyv, false},
      {ColorBgrx, 4, ColorYcbcr, ColorConvertBgrx420, true},
      {ColorCmyk, 4, ColorCmyk, ColorConvertCopy, false},
      {ColorCmyk, 4, ColorYcck, ColorConvertCmykYcck, true},
      {ColorYcck, 4, ColorYcck, ColorConvertCopy, false},
      {ColorUnknown, 2, ColorUnknown, ColorConvertCopy, false},
      {ColorYuyvRows, 3, ColorYuyvRows, ColorConvertCopy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + std::to_string(c.input) + ", output " + std::to_string(c.output));
    ColorFixture fixture(c.input, c.inputComponents, 8, 0, c.output);
    EXPECT_EQ(fixture.stage()->convertRows, c.conversion);
    EXPECT_EQ(fixture.stage()->yccTable != nullptr, c.buildsTable);
    // Only the BGRX conversion sets this flag; every other pair in the list must leave it clear.
    EXPECT_EQ(fixture.stage()->writesBandPlanes, c.conversion == ColorConvertBgrx420);
  }
}

TEST(ScanlineColor, RejectsPairsThatDoNotFit) {
  struct Case {
    const char* name;
    ColorSpace input;
    int32_t inputComponents;
    ColorSpace output;
    int32_t code;
  };
  // The first three rows fail because the component count does not suit the input space; the
  // others because no conversion joins the pair. BGRX with 3 components belongs to the second
  // group: its count is not what gets reported.
  constexpr Case cases[] = {
      {"CMYK input with 3 components", ColorCmyk, 3, ColorCmyk, ErrBadInputColorSpace},
      {"grayscale input with 3 components", ColorGrayscale, 3, ColorGrayscale,
       ErrBadInputColorSpace},
      {"packed 4:2:2 input with 2 components", ColorYuyvRows, 2, ColorYcbcr,
       ErrBadInputColorSpace},
      {"code 12 (packed Y0 U Y1 V) to YCbCr", ColorYuyv, 3, ColorYcbcr, ErrConversionNotSupported},
      {"planar Y U V to YCbCr", ColorYuvPlanar, 3, ColorYcbcr, ErrConversionNotSupported},
      {"YCbCr to RGB", ColorYcbcr, 3, ColorRgb, ErrConversionNotSupported},
      {"RGB to CMYK", ColorRgb, 3, ColorCmyk, ErrConversionNotSupported},
      {"BGRX to the unknown code", ColorBgrx, 3, ColorUnknown, ErrConversionNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanlineCompressor compressor;
    compressor.SetImage(8, 1, c.input, c.inputComponents);
    SetColorSpace(compressor.get(), c.output);
    // Kept outside RaisedCode, so the expected code can only come from creating the colour stage
    // and not from measuring the image.
    ValidateAndMeasure(compressor.get());
    EXPECT_EQ(RaisedCode([&] { InitColorStage(compressor.get()); }), c.code);
  }
}

TEST(ScanlineColor, RejectsAComponentCountThatDoesNotFitTheOutput) {
  ScanlineCompressor compressor;
  compressor.SetImage(8, 1, ColorRgb, 3);
  SetColorSpace(compressor.get(), ColorGrayscale);
  // Overwritten after SetColorSpace, which had set the count for grayscale. The RGB input itself
  // is consistent, so the error names the JPEG colour space rather than the input.
  compressor->componentCount = 3;
  ValidateAndMeasure(compressor.get());
  EXPECT_EQ(RaisedCode([&] { InitColorStage(compressor.get()); }), ErrBadJpegColorSpace);
}

// The conversion makes one chroma sample from each 2x2 block of pixels, so it fits only if luma
// has the largest sampling factors and both chroma components have half of them in each direction.
// 4:2:2 fails on the vertical factor alone.
TEST(ScanlineColor, RejectsBgrxWhenChromaIsNotHalvedBothWays) {
  struct Case {
    const char* name;
    int32_t sampling[3][2];  // h, v of Y, Cb, Cr
  };
  constexpr Case cases[] = {
      {"4:4:4", {{1, 1}, {1, 1}, {1, 1}}},
      {"4:2:2", {{2, 1}, {1, 1}, {1, 1}}},
      {"luma below the maximum", {{1, 1}, {2, 2}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanlineCompressor compressor;
    compressor.SetImage(8, 2, ColorBgrx, 4);
    // Replaces the default factors before ValidateAndMeasure, so that the measured geometry and
    // the choice of conversion both see the new ones.
    for (int i = 0; i < 3; ++i) {
      compressor->components[i].hSampling = c.sampling[i][0];
      compressor->components[i].vSampling = c.sampling[i][1];
    }
    ValidateAndMeasure(compressor.get());
    EXPECT_EQ(RaisedCode([&] { InitColorStage(compressor.get()); }), ErrConversionNotSupported);
  }
  // Luma 4 x 4 over chroma 2 x 2 has the shape of the conversion.
  ScanlineCompressor compressor;
  compressor.SetImage(8, 2, ColorBgrx, 4);
  for (int i = 0; i < 3; ++i)
    compressor->components[i].hSampling = compressor->components[i].vSampling = i == 0 ? 4 : 2;
  // Here 4 / 2 gives the same halving as the usual 2 / 1, which shows that the ratio decides and
  // not the absolute factors.
  ValidateAndMeasure(compressor.get());
  InitColorStage(compressor.get());
  EXPECT_EQ(compressor->colorStage->convertRows, ColorConvertBgrx420);
}

//----------------------------------------------------------------------------
// Worked samples

TEST(ScanlineColor, TableSamples) {
  struct Case {
    const char* name;
    uint8_t bytes[3];
    bool legacy;
    uint8_t y, cb, cr;
  };
  // Without the legacy flag the bytes are B, G, R: a last byte of 255 is pure red, with Y = 0.299
  // * 255 = 76 and Cb = 128 - 0.1687 * 255 = 85. With the flag it is pure blue, with Y = 0.114 *
  // 255 = 29 and Cr = 128 - 0.0813 * 255 = 107. White and black come out the same in either order.
  constexpr Case cases[] = {
      {"0, 0, 255 read as B, G, R", {0, 0, 255}, false, 76, 85, 255},
      {"0, 0, 255 read as R, G, B", {0, 0, 255}, true, 29, 255, 107},
      {"white", {255, 255, 255}, false, 255, 128, 128},
      {"black", {0, 0, 0}, false, 0, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorFixture fixture(ColorRgb, 3, 1, 0, ColorYcbcr, c.legacy);
    const auto planes = fixture.Convert({c.bytes[0], c.bytes[1], c.bytes[2]});
    EXPECT_EQ(planes[0][0], c.y);
    EXPECT_EQ(planes[1][0], c.cb);
    EXPECT_EQ(planes[2][0], c.cr);
    EXPECT_EQ(planes[0][1], 0xEE) << "wrote past the image";
  }
}

// Checks the table entries directly against the floating-point formula, without going through a
// row conversion. Steps of 3, 5 and 7 keep the sweep to about 165,000 colours while still reaching
// 0 in each channel and 255 in red and green.
TEST(ScanlineColor, TableRoundsTheFullRangeConversion) {
  ColorFixture fixture(ColorRgb, 3, 1, 0, ColorYcbcr, true);
  const int32_t* table = fixture.stage()->yccTable;
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 7) {
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        const double cb = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
        const double cr = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
        // Entries are fixed point with 16 fraction bits. The three are added before the shift, so
        // the sum is rounded once; shifting each entry separately would lose up to one level per
        // term.
        const int tableY = (table[YccRedY + r] + table[YccGreenY + g] + table[YccBlueY + b]) >> 16;
        const int tableCb =
            (table[YccRedCb + r] + table[YccGreenCb + g] + table[YccBlueCb + b]) >> 16;
        // Red's share of Cr is read from the blue-to-Cb entries: both coefficients are 0.5, so one
        // run of the table serves both.
        const int tableCr =
            (table[YccBlueCb + r] + table[YccGreenCr + g] + table[YccBlueCr + b]) >> 16;
        // Half a level is the rounding itself; the extra 0.01 leaves room for the precision of the
        // coefficients.
        ASSERT_LE(std::fabs(tableY - y), 0.51) << r << " " << g << " " << b;
        // Saturated blue reaches 255.5, which the table keeps at 255, hence the fmin. No lower
        // bound is needed, since the smallest value is 128 - 127.5 = 0.5.
        ASSERT_LE(std::fabs(tableCb - std::fmin(cb, 255)), 0.51) << r << " " << g << " " << b;
        ASSERT_LE(std::fabs(tableCr - std::fmin(cr, 255)), 0.51) << r << " " << g << " " << b;
      }
    }
  }
}

TEST(ScanlineColor, ConversionSamples) {
  struct Case {
    const char* name;
    ColorSpace input, output;
    int32_t inputComponents;
    bool legacy;
    std::vector<uint8_t> pixel;
    std::vector<uint8_t> samples;  // sample 0 of each plane
  };
  // Gray is 2.99 + 11.74 + 3.42 = 18; B, G, R order would give 22. For YCCK the C, M, Y bytes are
  // inverted first and K passes through. 255, 0, 0 becomes 0, 255, 255: read as R, G, B its luma
  // is 179, and with the legacy flag, read as B, G, R, it is 226. The flag thus works the opposite
  // way round from RGB to YCbCr.
  const Case cases[] = {
      // R, G, B order whatever the legacy flag: R = 10, G = 20, B = 30.
      {"RGB to grayscale", ColorRgb, ColorGrayscale, 3, false, {10, 20, 30}, {18}},
      {"RGB to grayscale, legacy", ColorRgb, ColorGrayscale, 3, true, {10, 20, 30}, {18}},
      {"YCbCr to grayscale takes byte 0", ColorYcbcr, ColorGrayscale, 3, false, {77, 1, 2}, {77}},
      {"CMYK to YCCK of white", ColorCmyk, ColorYcck, 4, false, {0, 0, 0, 9}, {255, 128, 128, 9}},
      {"CMYK to YCCK", ColorCmyk, ColorYcck, 4, false, {255, 0, 0, 9}, {179, 171, 0, 9}},
      {"CMYK to YCCK, legacy", ColorCmyk, ColorYcck, 4, true, {255, 0, 0, 9}, {226, 0, 149, 9}},
      {"CMYK copied", ColorCmyk, ColorCmyk, 4, false, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"RGB copied in byte order", ColorRgb, ColorRgb, 3, false, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorFixture fixture(c.input, c.inputComponents, 1, 0, c.output, c.legacy);
    const auto planes = fixture.Convert(c.pixel);
    // Must hold before the loop, which indexes the expected samples by plane.
    ASSERT_EQ(planes.size(), c.samples.size());
    for (size_t p = 0; p < planes.size(); ++p) {
      EXPECT_EQ(planes[p][0], c.samples[p]) << "plane " << p;
      EXPECT_EQ(planes[p][1], 0xEE) << "plane " << p << " written past the image";
    }
  }
}

//----------------------------------------------------------------------------
// Packed 4:2:2 and 2x2 BGRX rows: kernels and portable forms

std::vector<uint8_t> RandomRow(size_t bytes, TestRandom& random) {
  // The generator is taken by reference, so successive calls give different rows; comparisons
  // therefore convert one stored row twice instead of drawing it again.
  std::vector<uint8_t> row(bytes);
  for (uint8_t& byte : row) byte = random.Byte();
  return row;
}

TEST(ScanlineColor, PackedRowsAreTheSameOnEveryProcessor) {
  struct Case {
    const char* name;
    ColorSpace input;
  };
  constexpr Case layouts[] = {{"Y0 U Y1 V", ColorYuyvRows}, {"U Y0 V Y1", ColorUyvy}};
  constexpr CpuFeatures classes[] = {CpuMmx, CpuMmx | CpuMmxExt, kAllFeatures};
  TestRandom random(TestSeed());
  for (const Case& layout : layouts) {
    // Widths up to 41 cover rows shorter than a vector, exact multiples of 8, 16 and 32 pixels,
    // and the odd and even remainders after them.
    for (uint32_t width = 1; width <= 41; ++width) {
      SCOPED_TRACE(std::string(layout.name) + ", width " + std::to_string(width));
      ColorFixture portable(layout.input, 3, width, 0);
      const uint32_t rowBytes = portable.stage()->inputRowBytes;
      // Two pixels share 4 bytes and an odd width still takes a whole pair: width 5 needs 12
      // bytes.
      ASSERT_EQ(rowBytes, 4 * ((width + 1) / 2));
      const std::vector<uint8_t> row = RandomRow(rowBytes, random);
      const auto expected = portable.Convert(row);
      // Every column of the image, the last of an odd width from the first
      // half of its pair.
      const bool lumaFirst = layout.input == ColorYuyvRows;
      // This pins the portable result to the bytes before it serves as the reference. In Y0 U Y1 V
      // order, column 3 takes its luma from row[4 + 2], and columns 2 and 3 both take row[5] and
      // row[7] as chroma: chroma is repeated to full width here, not halved.
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pair = &row[4 * (x / 2)];
        ASSERT_EQ(expected[0][x], pair[(lumaFirst ? 0 : 1) + 2 * (x % 2)]) << x;
        ASSERT_EQ(expected[1][x], pair[lumaFirst ? 1 : 0]) << x;
        ASSERT_EQ(expected[2][x], pair[lumaFirst ? 3 : 2]) << x;
      }
      for (CpuFeatures features : classes) {
        if (!RunsOnThisProcessor(features)) continue;
        ColorFixture vector(layout.input, 3, width, features);
        const auto planes = vector.Convert(row);
        // Compares whole vectors, padding included, so a kernel that writes past the image where
        // the portable form does not fails here as well.
        for (int p = 0; p < 3; ++p) EXPECT_EQ(planes[p], expected[p]) << "features " << features;
      }
    }
  }
}

// Even with all features offered, the planar code must keep the portable unpacker; its output is
// then compared with the packed layout's on the same 80 bytes, which is 40 pixels at 2 bytes each.
TEST(ScanlineColor, PlanarCodeUsesThePortableRoutineWithThePackedBytes) {
  ColorFixture planar(ColorYvuPlanar, 3, 40, kAllFeatures);
  ColorFixture packed(ColorYuyvRows, 3, 40, 0);
  EXPECT_EQ(planar.stage()->unpackPairs, UnpackYuyv);
  TestRandom random(TestSeed());
  const std::vector<uint8_t> row = RandomRow(80, random);
  EXPECT_EQ(planar.Convert(row), packed.Convert(row));
}

// The 2x2 BGRX conversion on two rows of `width` pixels.
struct BgrxOutput {
  std::vector<uint8_t> lumaTop, lumaBottom, cb, cr;
};

// Unlike ColorFixture::Convert, this gives the two rows separate contents and gives Cb and Cr a
// single row each, as 2x2 chroma needs. Both inputs must hold 4 * width bytes.
BgrxOutput ConvertBgrxPair(uint32_t width, CpuFeatures features, const std::vector<uint8_t>& top,
                           const std::vector<uint8_t>& bottom) {
  ScanlineCompressor compressor;
  compressor.SetImage(width, 2, ColorBgrx, 4);
  compressor->cpuFeatures = features;
  ValidateAndMeasure(compressor.get());
  InitColorStage(compressor.get());
  compressor->colorStage->beginPass(compressor.get());
  // The 0xEE fill marks samples that were not written. An odd width needs width / 2 + 1 chroma
  // samples, which still leaves 7 bytes of margin.
  BgrxOutput out{std::vector<uint8_t>(width + 8, 0xEE), std::vector<uint8_t>(width + 8, 0xEE),
                 std::vector<uint8_t>(width / 2 + 8, 0xEE),
                 std::vector<uint8_t>(width / 2 + 8, 0xEE)};
  SampleRow luma[2] = {out.lumaTop.data(), out.lumaBottom.data()};
  SampleRow cb[1] = {out.cb.data()};
  SampleRow cr[1] = {out.cr.data()};
  SampleArray planes[3] = {luma, cb, cr};
  // SampleRow points to mutable bytes, hence the casts. Callers convert the same rows a second
  // time for comparison, so the input has to stay unchanged.
  SampleRow input[2] = {const_cast<uint8_t*>(top.data()), const_cast<uint8_t*>(bottom.data())};
  compressor->colorStage->convertRows(compressor.get(), input, planes, 0, 2);
  return out;
}

TEST(ScanlineColor, BgrxColumnsAfterTheLastVectorStepGetThePortableResult) {
  if (!RunsOnThisProcessor(kAllFeatures)) GTEST_SKIP() << "no SSE2";
  TestRandom random(TestSeed());
  for (uint32_t width = 1; width <= 21; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::vector<uint8_t> top = RandomRow(4 * width, random);
    const std::vector<uint8_t> bottom = RandomRow(4 * width, random);
    const BgrxOutput portable = ConvertBgrxPair(width, 0, top, bottom);
    const BgrxOutput vector = ConvertBgrxPair(width, kAllFeatures, top, bottom);
    const uint32_t chromaWidth = (width + 1) / 2;
    // Vector steps take 4 pixels. At width 7 they cover columns 0 to 3, leaving luma columns 4 to
    // 6 and chroma columns 2 and 3 to compare; below width 4 every column is compared. Columns
    // inside the vector steps are not compared with the portable result here.
    const uint32_t vectorColumns = width / 4 * 4;
    // Exactly the image's columns are written.
    EXPECT_EQ(portable.lumaTop[width], 0xEE);
    // The four guard checks are spread over both forms and different planes; each looks at the
    // first sample after the image.
    EXPECT_EQ(portable.cb[chromaWidth], 0xEE);
    EXPECT_EQ(vector.lumaBottom[width], 0xEE);
    EXPECT_EQ(vector.cr[chromaWidth], 0xEE);
    for (uint32_t x = vectorColumns; x < width; ++x) {
      EXPECT_EQ(vector.lumaTop[x], portable.lumaTop[x]) << x;
      EXPECT_EQ(vector.lumaBottom[x], portable.lumaBottom[x]) << x;
    }
    for (uint32_t x = vectorColumns / 2; x < chromaWidth; ++x) {
      EXPECT_EQ(vector.cb[x], portable.cb[x]) << x;
      EXPECT_EQ(vector.cr[x], portable.cr[x]) << x;
    }
  }
}

TEST(ScanlineColor, BgrxPortableSamples) {
  // Blue pixels above red ones, then a lone white column (odd width): the
  // chroma of a block is the mean of its pixels' table chroma, and the lone
  // column stands in for its missing right neighbour.
  const std::vector<uint8_t> top = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  // Bytes are B, G, R and an unused fourth, so 0, 0, 255 is red and 255, 0, 0 in the row above is
  // blue.
  const std::vector<uint8_t> bottom = {0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0};
  const BgrxOutput out = ConvertBgrxPair(3, 0, top, bottom);
  EXPECT_EQ(std::vector<uint8_t>(out.lumaTop.begin(), out.lumaTop.begin() + 3),
            (std::vector<uint8_t>{29, 29, 255}));
  EXPECT_EQ(std::vector<uint8_t>(out.lumaBottom.begin(), out.lumaBottom.begin() + 3),
            (std::vector<uint8_t>{76, 76, 255}));
  // Blue: Cb 255, Cr 107; red: Cb 85, Cr 255.
  EXPECT_EQ(out.cb[0], (255 + 255 + 85 + 85) >> 2);
  // Two blue and two red pixels add up to 724, a mean of 181; the Cb sum of 680 gives 170. Both
  // divide exactly, so this block does not show how a remainder is rounded.
  EXPECT_EQ(out.cr[0], (107 + 107 + 255 + 255) >> 2);
  // Column 2 counts twice in each row, so the block is four white pixels and its chroma stays
  // neutral. Reading a missing neighbour as anything coloured would move it away from 128.
  EXPECT_EQ(out.cb[1], 128);
  EXPECT_EQ(out.cr[1], 128);
}

}  // namespace
}  // namespace mjpeg_test
