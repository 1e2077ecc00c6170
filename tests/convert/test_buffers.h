// Buffers for converter tests: input rows that end where their addressable
// memory ends, output planes with sentinel guard bands, and the sweep of the
// random-row tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "codec/pool_allocator.h"
#include "simd/processor_classes.h"
#include "support/test_random.h"

#if defined(__SANITIZE_ADDRESS__)
#define MJPEG_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MJPEG_TEST_ASAN 1
#endif
#endif
#ifdef MJPEG_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace mjpeg_test {

// `rowCount` rows of `rowBytes` bytes, `pitch` apart (pitch >= rowBytes, a
// multiple of 16 when larger). The allocation ends with the last row, and
// under AddressSanitizer the gap after every other row is poisoned, so a read
// past the end of any row is caught.
class InputRows {
 public:
  InputRows(int rowCount, size_t rowBytes, size_t pitch)
      : rowCount_(rowCount), rowBytes_(rowBytes), pitch_(pitch),
        size_(rowCount > 0 ? (rowCount - 1) * pitch + rowBytes : 0),
        storage_(new uint8_t[size_ > 0 ? size_ : 1]) {
    Poison(true);
  }
  ~InputRows() { Poison(false); }
  InputRows(const InputRows&) = delete;
  InputRows& operator=(const InputRows&) = delete;

  // Row k in address order.
  uint8_t* Row(int k) { return storage_.get() + k * pitch_; }
  const uint8_t* Base() const { return storage_.get(); }
  ptrdiff_t Pitch() const { return static_cast<ptrdiff_t>(pitch_); }
  size_t RowBytes() const { return rowBytes_; }

  void FillRandom(TestRandom& random) {
    for (int k = 0; k < rowCount_; ++k) {
      for (size_t i = 0; i < rowBytes_; ++i) Row(k)[i] = random.Byte();
    }
  }

 private:
  void Poison(bool poison) {
#ifdef MJPEG_TEST_ASAN
    if (pitch_ <= rowBytes_) return;
    for (int k = 0; k + 1 < rowCount_; ++k) {
      uint8_t* gap = Row(k) + rowBytes_;
      if (poison) {
        ASAN_POISON_MEMORY_REGION(gap, pitch_ - rowBytes_);
      } else {
        ASAN_UNPOISON_MEMORY_REGION(gap, pitch_ - rowBytes_);
      }
    }
#else
    (void)poison;
#endif
  }

  int rowCount_;
  size_t rowBytes_;
  size_t pitch_;
  size_t size_;
  std::unique_ptr<uint8_t[]> storage_;
};

// A pitch for rows of rowBytes bytes: tight, or padded to a multiple of 16
// plus a gap of 16.
inline size_t RowPitch(size_t rowBytes, bool padded) {
  return padded ? (rowBytes + 15) / 16 * 16 + 16 : rowBytes;
}

constexpr uint8_t Sentinel = 0xA5;
constexpr size_t GuardBytes = 32;

// Three output planes (Y 16 rows, Cb and Cr 8 rows) of `columns` samples,
// each row between guard bands, everything filled with the sentinel.
class GuardedPlanes {
 public:
  explicit GuardedPlanes(size_t columns) : columns_(columns) {
    const size_t stride = columns + 2 * GuardBytes;
    for (int c = 0; c < 3; ++c) {
      const int rows = c == 0 ? 16 : 8;
      storage_[c].assign(rows * stride, Sentinel);
      rows_[c].resize(rows);
      for (int r = 0; r < rows; ++r) rows_[c][r] = storage_[c].data() + r * stride + GuardBytes;
      planes_[c] = rows_[c].data();
    }
  }

  mjpeg::SampleArray* Planes() { return planes_; }
  const uint8_t* Row(int component, int row) const { return rows_[component][row]; }

  // Every byte outside rows [0, rows) x columns [0, columns) of the
  // component, guard bands included, still holds the sentinel.
  ::testing::AssertionResult OnlyWritten(int component, int rows, size_t columns) const {
    const size_t stride = columns_ + 2 * GuardBytes;
    const std::vector<uint8_t>& bytes = storage_[component];
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int row = static_cast<int>(i / stride);
      const size_t offset = i % stride;
      const bool inside = row < rows && offset >= GuardBytes && offset < GuardBytes + columns;
      if (!inside && bytes[i] != Sentinel) {
        return ::testing::AssertionFailure()
               << "component " << component << " row " << row << " column "
               << static_cast<long>(offset) - static_cast<long>(GuardBytes)
               << " was written";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  size_t columns_;
  std::vector<uint8_t> storage_[3];
  std::vector<mjpeg::SampleRow> rows_[3];
  mjpeg::SampleArray planes_[3];
};

// The sweep of the random-row tests: every width from 1 to 41 and then each
// of `wideWidths`, 1, 2, 3, 5, 15 and 16 rows, and tight and padded pitches
// and pitch 0 (one row taken as a pair of itself, for 2 rows only). Each case
// gets fresh random rows of `bytesPerPixel`-byte pixels and is handed to
// `check(input, pitch, width, rows)`; the sweep stops at a fatal failure.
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
        InputRows input(stored, rowBytes, RowPitch(rowBytes, pitchKind == Pitch::Padded));
        input.FillRandom(random);
        const ptrdiff_t pitch = pitchKind == Pitch::Zero ? 0 : input.Pitch();
        check(input, pitch, width, rows);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace mjpeg_test
