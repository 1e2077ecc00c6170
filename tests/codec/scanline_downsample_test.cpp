// The downsampler of the pixel-row path: the routine of each sampling pair,
// its errors, the values of the reduction routines and the edge expansion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/scanline_downsample_stage.h"
#include "codec/master_control.h"
#include "codec/params_tables.h"
#include "codec/scanline_test_support.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

// Both ratios, maxH / h and maxV / v, have to be whole; a pair where either is not gets a null
// routine.
TEST(ScanlineDownsample, RoutineOfEachSamplingPair) {
  struct Case {
    int32_t h, v, maxH, maxV;
    DownsampleRoutine routine;
  };
  // The ratio decides, not the factors themselves: 1 x 2 below 2 x 2 is 2 across and 1 down, so
  // H2V1, and 2 x 4 below 4 x 4 gives the same. Halving rows alone (1 x 1 below 1 x 2) has no
  // routine of its own and goes to the integer one. 2 x 3 below 4 x 4 fails on 4 / 3 down although
  // 4 / 2 across is whole.
  const Case cases[] = {
      {2, 2, 2, 2, DownsampleCopy},    {1, 1, 1, 1, DownsampleCopy},
      {1, 2, 2, 2, DownsampleH2V1},    {2, 4, 4, 4, DownsampleH2V1},
      {1, 1, 2, 2, DownsampleH2V2},    {2, 2, 4, 4, DownsampleH2V2},
      {1, 1, 2, 1, DownsampleH2V1},    {1, 1, 1, 2, DownsampleInteger},
      {1, 1, 4, 4, DownsampleInteger}, {1, 1, 3, 3, DownsampleInteger},
      {2, 1, 4, 3, DownsampleInteger}, {3, 1, 4, 1, nullptr},
      {2, 3, 4, 4, nullptr},           {3, 3, 4, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.v) + " below " +
                 std::to_string(c.maxH) + " x " + std::to_string(c.maxV));
    EXPECT_EQ(SelectDownsampleRoutine(c.h, c.v, c.maxH, c.maxV), c.routine);
  }
}

// A measured image of the given size whose components have the given
// sampling factors (h, v).
struct DownsampleFixture {
  ScanlineCompressor compressor;
  DownsampleFixture(uint32_t width, std::vector<std::pair<int32_t, int32_t>> sampling,
                    CpuFeatures features = 0) {
    // The height stays at 8 because the tests feed the routines their rows directly.
    compressor.SetImage(width, 8, ColorUnknown, static_cast<int32_t>(sampling.size()));
    SetColorSpace(compressor.get(), ColorUnknown);
    for (size_t c = 0; c < sampling.size(); ++c) {
      // The factors go in after the colour space is chosen and before ValidateAndMeasure, so that
      // the measured component sizes belong to these factors.
      compressor->components[c].hSampling = sampling[c].first;
      compressor->components[c].vSampling = sampling[c].second;
    }
    // Feature bits and kernel table come from the same value, so that the stage cannot see one
    // without the other. The default of 0 selects the portable routines.
    compressor->cpuFeatures = features;
    compressor->kernels = SelectKernels(features, ColorUnknown);
    ValidateAndMeasure(compressor.get());
  }
};

TEST(ScanlineDownsample, InitPicksARoutinePerComponentOrRaises) {
  {
    // The largest factors are 4 x 4, so the ratios are 1 x 1, 2 x 2, 4 x 4 and, for the last
    // component, 1 x 2, which also falls to the integer routine.
    DownsampleFixture fixture(16, {{4, 4}, {2, 2}, {1, 1}, {4, 2}});
    InitDownsampleStage(fixture.compressor.get());
    const DownsampleStage* stage = fixture.compressor->downsampleStage;
    EXPECT_EQ(stage->componentMethods[0], DownsampleCopy);
    EXPECT_EQ(stage->componentMethods[1], DownsampleH2V2);
    EXPECT_EQ(stage->componentMethods[2], DownsampleInteger);
    EXPECT_EQ(stage->componentMethods[3], DownsampleInteger);
    EXPECT_FALSE(stage->needsContextRows);
  }
  {
    // 4 / 3 is not whole: the null routine of the selection has to surface here as an error.
    DownsampleFixture fixture(16, {{4, 1}, {3, 1}});
    EXPECT_EQ(RaisedCode([&] { InitDownsampleStage(fixture.compressor.get()); }),
              ErrSamplingNotSupported);
  }
  {
    // This sampling is supported by itself (1 x 1 below 2 x 2 is H2V2), so the error can come from
    // the cosited flag alone.
    DownsampleFixture fixture(16, {{2, 2}, {1, 1}});
    fixture.compressor->cosited = true;
    EXPECT_EQ(RaisedCode([&] { InitDownsampleStage(fixture.compressor.get()); }),
              ErrCositedNotSupported);
  }
}

// Runs component 1's routine on rows of `inputWidth` samples (maxV of them)
// and returns its vSampling output rows.
std::vector<std::vector<uint8_t>> RunRoutine(DownsampleFixture& fixture,
                                             std::vector<std::vector<uint8_t>> input,
                                             uint32_t inputWidth) {
  CompressContext* context = fixture.compressor.get();
  // This fills componentMethods, which is called through below, so it has to run first.
  InitDownsampleStage(context);
  const ComponentRecord& component = context->components[1];
  // The samples right of the image start as 0xEE. A routine that averaged them without first
  // repeating the last column would give visibly wrong values. The rows are a copy, so the
  // caller's data stays as it was.
  for (auto& row : input) row.resize(inputWidth, 0xEE);
  // Eight samples more than the component's blocks need, so that a short overrun stays inside the
  // vector.
  std::vector<std::vector<uint8_t>> output(component.vSampling,
                                           std::vector<uint8_t>(component.blockColumns * 8 + 8, 0xEE));
  std::vector<SampleRow> inputRows, outputRows;
  for (auto& row : input) inputRows.push_back(row.data());
  for (auto& row : output) outputRows.push_back(row.data());
  context->downsampleStage->componentMethods[1](context, &component, inputRows.data(),
                                                outputRows.data());
  // Keeps one sample past the last block: the expected rows end in 0xEE to show that the routine
  // stopped there.
  for (auto& row : output) row.resize(component.blockColumns * 8 + 1);
  return output;
}

TEST(ScanlineDownsample, PortableRoutineValues) {
  {
    SCOPED_TRACE("H2V1 biases 0 and 1, right edge repeated");
    DownsampleFixture fixture(4, {{2, 1}, {1, 1}});
    const auto out = RunRoutine(fixture, {{10, 11, 10, 11}}, 16);
    // (10 + 11 + 0) >> 1 = 10, then (10 + 11 + 1) >> 1 = 11: equal pairs differ by the alternating
    // bias. The repeated 11s give 11 under either bias.
    EXPECT_EQ(out[0], (std::vector<uint8_t>{10, 11, 11, 11, 11, 11, 11, 11, 0xEE}));
  }
  {
    SCOPED_TRACE("H2V2 of 1, 2 / 1, 2 with bias 1");
    DownsampleFixture fixture(2, {{2, 2}, {1, 1}});
    const auto out = RunRoutine(fixture, {{1, 2}, {1, 2}}, 16);
    // Output 0 is (1 + 2 + 1 + 2 + 1) >> 2 = 1, where a bias of 2 would give 2. From output 1 on,
    // all four samples are the repeated 2.
    EXPECT_EQ(out[0], (std::vector<uint8_t>{1, 2, 2, 2, 2, 2, 2, 2, 0xEE}));
  }
  {
    SCOPED_TRACE("integer ratio 4 x 4: n = 16, rounded at 8");
    DownsampleFixture fixture(5, {{4, 4}, {1, 1}});
    // Rows 0..3 of 5 samples; the fifth column repeats to the right.
    std::vector<std::vector<uint8_t>> input = {
        {0, 0, 0, 1, 200}, {0, 0, 0, 1, 100}, {0, 0, 0, 2, 0}, {0, 0, 0, 3, 0}};
    // 32 input columns are one block of 8 outputs at 4 columns each.
    const auto out = RunRoutine(fixture, input, 32);
    // Block 0: 1 + 1 + 2 + 3 = 7 -> (7 + 8) / 16 = 0; block 1: 4 * 300 = 1200
    // -> (1200 + 8) / 16 = 75; the rest of the row repeats the block's edge.
    EXPECT_EQ(out[0], (std::vector<uint8_t>{0, 75, 75, 75, 75, 75, 75, 75, 0xEE}));
  }
  {
    SCOPED_TRACE("copy extends to the block edge");
    DownsampleFixture fixture(3, {{1, 1}, {1, 1}});
    const auto out = RunRoutine(fixture, {{5, 6, 7}}, 8);
    EXPECT_EQ(out[0], (std::vector<uint8_t>{5, 6, 7, 7, 7, 7, 7, 7, 0xEE}));
  }
}

TEST(ScanlineDownsample, KernelsRoundEveryAverageUpward) {
  struct Case {
    const char* name;
    CpuFeatures features;
  };
  // The feature sets are cumulative: a later class also carries the bits of the earlier one.
  constexpr Case cases[] = {{"MMX extensions", CpuMmx | CpuMmxExt},
                            {"SSE2", CpuMmx | CpuMmxExt | CpuSse2}};
  for (const Case& c : cases) {
    if (!RunsOnThisProcessor(c.features)) continue;
    SCOPED_TRACE(c.name);
    {
      DownsampleFixture fixture(4, {{2, 1}, {1, 1}}, c.features);
      const auto out = RunRoutine(fixture, {{10, 11, 10, 11}}, 16);
      // The same input as in the portable test, but the first output is (10 + 11 + 1) >> 1 = 11
      // instead of 10, as no bias alternates here.
      EXPECT_EQ(out[0], (std::vector<uint8_t>{11, 11, 11, 11, 11, 11, 11, 11, 0xEE}));
    }
    {
      // Output 1 (5, 5 over 4, 2) shows the order: the rows' pair averages 5
      // and 3 give 4, where averaging the columns first would give 5.
      DownsampleFixture fixture(4, {{2, 2}, {1, 1}}, c.features);
      const auto out = RunRoutine(fixture, {{5, 5, 5, 5}, {4, 3, 4, 2}}, 16);
      // Output 0 averages 5, 5 to 5 and 4, 3 to 4, then these to 5; the portable sum would give
      // (17 + 1) >> 2 = 4. From output 2 on, the repeated 5 and 2 average to 4.
      EXPECT_EQ(out[0], (std::vector<uint8_t>{5, 4, 4, 4, 4, 4, 4, 4, 0xEE}));
    }
  }
}

TEST(ScanlineDownsample, EdgeExpansion) {
  std::vector<std::vector<uint8_t>> rows = {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0},
                                            {0, 0, 0, 0, 0, 0}, {9, 9, 9, 9, 9, 9}};
  std::vector<SampleRow> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  // Two rows, filled from column 3 up to but not including column 5, so the sample at index 5
  // keeps its 0.
  ExpandRightEdge(pointers.data(), 2, 3, 5);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 2, 3, 3, 3, 0}));
  EXPECT_EQ(rows[1], (std::vector<uint8_t>{4, 5, 6, 6, 6, 0}));
  ExpandRightEdge(pointers.data(), 2, 5, 5);  // nothing to fill
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 2, 3, 3, 3, 0}));
  // Copies the first 4 samples of row 1, the last real row, into rows 2 and 3. The trailing 9s of
  // row 3 show that the width is respected.
  ExpandBottomEdge(pointers.data(), 4, 2, 4);
  EXPECT_EQ(rows[2], (std::vector<uint8_t>{4, 5, 6, 6, 0, 0}));
  EXPECT_EQ(rows[3], (std::vector<uint8_t>{4, 5, 6, 6, 9, 9}));
  ExpandBottomEdge(pointers.data(), 6, 4, 4);  // no row
  EXPECT_EQ(rows[3], (std::vector<uint8_t>{4, 5, 6, 6, 9, 9}));
}

}  // namespace
}  // namespace mjpeg_test
