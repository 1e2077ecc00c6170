// Buffers for converter tests: output planes of sentinel-guarded rows, and
// the sweep of the random-row tests over guarded input rows.
#pragma once

#include "simd/cpu_features.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "codec/pool_allocator.h"
#include "simd/transform_kernels.h"
#include "simd/processor_classes.h"
#include "support/guarded_buffer.h"
#include "support/test_random.h"

// The SSE2 form of a converter, or in a portable-only build (which has
// none) the portable form in its place: variants that need SSE2 never run
// there.
#if MJPEG_VECTOR_KERNELS
#define MJPEG_SSE2_OR(sse2, portable) sse2
#else
#define MJPEG_SSE2_OR(sse2, portable) portable
#endif
// The AVX2 form of a converter where AVX2 code is built, else `other` in its
// place (which then runs once more where the processor has AVX2).
#if MJPEG_AVX2_KERNELS
#define MJPEG_AVX2_OR(avx2, other) avx2
#else
#define MJPEG_AVX2_OR(avx2, other) other
#endif

namespace mjpeg_test {

// A pitch for rows of rowBytes bytes: tight, or padded to a multiple of 16
// plus a gap of 16.
inline size_t RowPitch(size_t rowBytes, bool padded) {
  return padded ? (rowBytes + 15) / 16 * 16 + 16 : rowBytes;
}

// Random bytes in every row, none in the gaps between them.
inline void FillRandom(GuardedRows& rows, TestRandom& random) {
  for (int k = 0; k < rows.RowCount(); ++k)
    for (size_t i = 0; i < rows.RowBytes(); ++i) rows.Row(k)[i] = random.Byte();
}

// Three output planes (Y 16 rows, Cb and Cr 8 rows) of `columns` samples,
// each row a sentinel row.
class GuardedPlanes {
 public:
  explicit GuardedPlanes(size_t columns) {
    for (int c = 0; c < 3; ++c) {
      const int rows = c == 0 ? 16 : 8;
      for (int r = 0; r < rows; ++r) storage_[c].emplace_back(columns);
      for (SentinelRow& row : storage_[c]) rows_[c].push_back(row.data());
      planes_[c] = rows_[c].data();
    }
  }

  mjpeg::SampleArray* Planes() { return planes_; }
  const uint8_t* Row(int component, int row) const { return rows_[component][row]; }

  // Every byte outside rows [0, rows) x columns [0, columns) of the
  // component, guard bands included, still holds the sentinel.
  ::testing::AssertionResult OnlyWritten(int component, int rows, size_t columns) const {
    const std::vector<SentinelRow>& rowsOf = storage_[component];
    for (size_t r = 0; r < rowsOf.size(); ++r) {
      const ptrdiff_t column =
          rowsOf[r].FirstWrittenOutside(static_cast<int>(r) < rows ? columns : 0);
      if (column != SentinelRow::NoneWritten) {
        return ::testing::AssertionFailure()
               << "component " << component << " row " << r << " column " << column
               << " was written";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<SentinelRow> storage_[3];
  std::vector<mjpeg::SampleRow> rows_[3];
  mjpeg::SampleArray planes_[3];
};

// The sweep of the random-row tests: every width from 1 to 41 and then each
// of `wideWidths`, 1, 2, 3, 5, 15 and 16 rows, and tight and padded pitches
// and pitch 0 (one row taken as a pair of itself, for 2 rows only). Each case
// gets fresh random guarded rows of `bytesPerPixel`-byte pixels and is
// handed to `check(input, pitch, width, rows)`; the sweep stops at a fatal
// failure.
template <typename Check>
void ForEachRandomRowCase(const char* name, std::initializer_list<int> wideWidths,
                          size_t bytesPerPixel, TestRandom& random, Check&& check) {
  std::vector<int> widths;
  for (int w = 1; w <= 41; ++w) widths.push_back(w);
  widths.insert(widths.end(), wideWidths);
  constexpr int kRowCounts[] = {1, 2, 3, 5, 15, 16};
  enum class Pitch { Tight, Padded, Zero };
  for (int width : widths) {
    for (int rows : kRowCounts) {
      for (Pitch pitchKind : {Pitch::Tight, Pitch::Padded, Pitch::Zero}) {
        if (pitchKind == Pitch::Zero && rows != 2) continue;
        SCOPED_TRACE(::testing::Message() << name << " width " << width << " rows " << rows
                                          << " pitch " << static_cast<int>(pitchKind));
        const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
        const int stored = pitchKind == Pitch::Zero ? 1 : rows;
        GuardedRows input(stored, rowBytes, RowPitch(rowBytes, pitchKind == Pitch::Padded));
        FillRandom(input, random);
        const ptrdiff_t pitch = pitchKind == Pitch::Zero ? 0 : input.Pitch();
        check(input, pitch, width, rows);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace mjpeg_test
