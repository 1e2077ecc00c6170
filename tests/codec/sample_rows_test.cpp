// CopySampleRows: row copies in ascending order, which turn a copy within one
// array onto the next row into a replication.
#include <gtest/gtest.h>

#include <vector>

#include "codec/sample_rows.h"

namespace {

TEST(CopySampleRows, CopiesInAscendingOrder) {
  constexpr struct {
    const char* name;
    bool sameArray;
    int sourceIndex, destinationIndex, count;
    int expected[6];  // first byte of each destination row afterwards
  } kCases[] = {
      {"replicate row 1 downwards", true, 1, 2, 4, {0, 1, 1, 1, 1, 1}},
      {"replicate row 0", true, 0, 1, 5, {0, 0, 0, 0, 0, 0}},
      {"count 0", true, 1, 2, 0, {0, 1, 2, 3, 4, 5}},
      {"negative count", true, 1, 2, -3, {0, 1, 2, 3, 4, 5}},
      {"between arrays", false, 2, 0, 3, {12, 13, 14, 103, 104, 105}},
  };
  constexpr size_t kRowBytes = 24;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> destination(6), source(6);
    std::vector<mjpeg::SampleRow> destinationRows, sourceRows;
    for (int r = 0; r < 6; ++r) {
      destination[r].assign(kRowBytes + 1, static_cast<uint8_t>(c.sameArray ? r : 100 + r));
      source[r].assign(kRowBytes + 1, static_cast<uint8_t>(10 + r));
      destinationRows.push_back(destination[r].data());
      sourceRows.push_back(source[r].data());
    }
    mjpeg::SampleArray from = c.sameArray ? destinationRows.data() : sourceRows.data();
    mjpeg::CopySampleRows(from, c.sourceIndex, destinationRows.data(), c.destinationIndex, c.count,
                          kRowBytes);
    for (int r = 0; r < 6; ++r) {
      for (size_t i = 0; i < kRowBytes; ++i) ASSERT_EQ(destination[r][i], c.expected[r]) << "row " << r;
      // The byte after bytesPerRow is never copied.
      EXPECT_EQ(destination[r][kRowBytes], c.sameArray ? r : 100 + r) << "row " << r;
    }
  }
}

}  // namespace
