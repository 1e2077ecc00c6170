// The plane copies, portable, SSE2 and AVX2: row copies at widths around the
// 128-byte chunk and the 32-byte step, every vector copy against the portable
// one, and planar stripes taken from the positions they are given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/converters.h"
#include "convert/test_buffers.h"

namespace mjpeg {
namespace {

using mjpeg_test::GuardedPlanes;
using mjpeg_test::GuardedRows;

constexpr struct {
  const char* name;
  PlaneRowCopier copy;
  CpuFeatures required;
} kRowCopiers[] = {{"CopyPlaneRows", CopyPlaneRows, 0},
                   {"CopyPlaneRowsSse2", MJPEG_SSE2_OR(CopyPlaneRowsSse2, CopyPlaneRows), CpuSse2},
                   {"CopyPlaneRowsAvx2", MJPEG_AVX2_OR(CopyPlaneRowsAvx2, CopyPlaneRows),
                    CpuSse2 | CpuAvx2}};

constexpr struct {
  const char* name;
  PlanarStripeCopier copy;
  CpuFeatures required;
} kStripeCopiers[] = {{"CopyPlanes", CopyPlanes, 0},
                      {"CopyPlanesSse2", MJPEG_SSE2_OR(CopyPlanesSse2, CopyPlanes), CpuSse2},
                      {"CopyPlanesAvx2", MJPEG_AVX2_OR(CopyPlanesAvx2, CopyPlanes), CpuSse2 | CpuAvx2}};

TEST(PlaneCopies, RowsEqualTheirSourceAtEveryWidth) {
  constexpr size_t kWidths[] = {0,   1,   15,  16,  17,  31,  32,  33,  63,  64,  65,  127,
                                128, 129, 159, 160, 161, 255, 256, 257, 300, 640};
  constexpr int kRowCounts[] = {1, 7, 16};
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  for (const auto& copier : kRowCopiers) {
    if (!mjpeg_test::RunsOnThisProcessor(copier.required)) continue;
    for (size_t width : kWidths) {
      for (int rows : kRowCounts) {
        for (bool padded : {false, true}) {
          SCOPED_TRACE(::testing::Message() << copier.name << " width " << width << " rows " << rows
                                            << " padded " << padded);
          GuardedRows input(rows, width, mjpeg_test::RowPitch(width, padded));
          mjpeg_test::FillRandom(input, random);
          GuardedPlanes planes(width);
          copier.copy(planes.Planes()[0], input.Base(), input.Pitch(), width, rows);
          for (int k = 0; k < rows; ++k) {
            ASSERT_EQ(std::memcmp(planes.Row(0, k), input.Row(k), width), 0) << "row " << k;
          }
          EXPECT_TRUE(planes.OnlyWritten(0, rows, width));
        }
      }
    }
  }
}

// Every vector row copier writes what the portable one writes: random rows
// of every width from 1 to 70 and some around the chunk, odd and even row
// counts, tight pitches and pitches past the width; each input row ends
// exactly at its allocation's end or before a poisoned gap, and the output
// rows lie between sentinel bands.
TEST(PlaneCopies, VectorRowsEqualThePortableRows) {
  std::vector<size_t> widths;
  for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
  for (size_t w : {95, 96, 97, 127, 128, 129, 191, 223, 255, 257, 959, 960, 961}) widths.push_back(w);
  constexpr int kRowCounts[] = {1, 2, 3, 7, 15, 16};
  constexpr size_t kPitchGaps[] = {0, 1, 31, 33};
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  for (const auto& copier : kRowCopiers) {
    if (copier.copy == CopyPlaneRows || !mjpeg_test::RunsOnThisProcessor(copier.required)) continue;
    for (size_t width : widths) {
      for (int rows : kRowCounts) {
        for (size_t gap : kPitchGaps) {
          SCOPED_TRACE(::testing::Message() << copier.name << " width " << width << " rows " << rows
                                            << " pitch " << width + gap);
          GuardedRows input(rows, width, width + gap);
          mjpeg_test::FillRandom(input, random);
          GuardedPlanes expected(width);
          GuardedPlanes actual(width);
          CopyPlaneRows(expected.Planes()[0], input.Base(), input.Pitch(), width, rows);
          copier.copy(actual.Planes()[0], input.Base(), input.Pitch(), width, rows);
          for (int k = 0; k < rows; ++k) {
            ASSERT_EQ(std::memcmp(actual.Row(0, k), expected.Row(0, k), width), 0) << "row " << k;
          }
          ASSERT_TRUE(actual.OnlyWritten(0, rows, width));
        }
      }
    }
  }
}

// A planar frame laid out as Y (w x h), then two chroma planes of w / 2
// columns; the stripe copier takes luma and chroma rows from the positions
// given, rows w and w / 2 apart, and the chroma planes as passed (Cb, Cr).
TEST(PlaneCopies, StripesComeFromTheirPositions) {
  constexpr struct {
    int width, lumaRows, chromaRows;
  } kCases[] = {{64, 16, 8}, {64, 3, 1}, {33, 16, 8}, {33, 5, 2}, {2, 2, 1}, {1, 1, 0}, {641, 16, 8}};
  mjpeg_test::TestRandom random(mjpeg_test::TestSeed());
  for (const auto& copier : kStripeCopiers) {
    if (!mjpeg_test::RunsOnThisProcessor(copier.required)) continue;
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << copier.name << " width " << c.width << " rows " << c.lumaRows);
      const size_t chromaWidth = c.width / 2;
      const size_t lumaBytes = static_cast<size_t>(c.width) * c.lumaRows;
      const size_t chromaBytes = chromaWidth * c.chromaRows;
      // One allocation: luma, first chroma plane, second chroma plane; the
      // second chroma plane's last row ends the allocation.
      GuardedRows frame(1, lumaBytes + 2 * chromaBytes, lumaBytes + 2 * chromaBytes);
      mjpeg_test::FillRandom(frame, random);
      const uint8_t* luma = frame.Base();
      const uint8_t* first = luma + lumaBytes;
      const uint8_t* second = first + chromaBytes;
      GuardedPlanes planes(c.width);
      // Passed swapped: the second plane is Cb.
      copier.copy(luma, second, first, planes.Planes(), c.lumaRows, c.chromaRows, c.width);
      for (int r = 0; r < c.lumaRows; ++r) {
        ASSERT_EQ(std::memcmp(planes.Row(0, r), luma + r * c.width, c.width), 0) << "Y row " << r;
      }
      for (int r = 0; r < c.chromaRows; ++r) {
        ASSERT_EQ(std::memcmp(planes.Row(1, r), second + r * chromaWidth, chromaWidth), 0) << "Cb row " << r;
        ASSERT_EQ(std::memcmp(planes.Row(2, r), first + r * chromaWidth, chromaWidth), 0) << "Cr row " << r;
      }
      EXPECT_TRUE(planes.OnlyWritten(0, c.lumaRows, c.width));
      EXPECT_TRUE(planes.OnlyWritten(1, c.chromaRows, chromaWidth));
      EXPECT_TRUE(planes.OnlyWritten(2, c.chromaRows, chromaWidth));
    }
  }
}

}  // namespace
}  // namespace mjpeg
