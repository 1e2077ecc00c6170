// Test memory that faults when read or written past its end in every build:
// buffers that end exactly at an inaccessible page, input rows placed in one,
// and output rows between sentinel bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mjpeg_test {

// `size` bytes that end exactly where an inaccessible page begins (POSIX:
// mmap and a PROT_NONE page; Windows: VirtualAlloc and a PAGE_NOACCESS page),
// so that a read or write one byte past the end faults without a sanitizer.
// The bytes start wherever that puts them (no alignment), and under
// AddressSanitizer the rest of their first page is poisoned too. An empty
// buffer points at the inaccessible page.
class GuardedBuffer {
 public:
  GuardedBuffer() = default;
  explicit GuardedBuffer(size_t size, uint8_t fill = 0);
  // A copy of `size` bytes.
  GuardedBuffer(const uint8_t* bytes, size_t size);
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes)
      : GuardedBuffer(bytes.data(), bytes.size()) {}
  ~GuardedBuffer();
  GuardedBuffer(GuardedBuffer&& other) noexcept;
  GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  std::vector<uint8_t> ToVector() const { return {begin(), end()}; }

 private:
  void Release();

  void* mapping_ = nullptr;
  size_t mappedBytes_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// `rowCount` rows of `rowBytes` bytes, `pitch` apart (pitch >= rowBytes), in
// a guarded buffer that ends with the last row. Under AddressSanitizer the
// gap after every other row is poisoned as well, so a read past any row is
// caught there; in every build a read past the last row faults.
class GuardedRows {
 public:
  GuardedRows(int rowCount, size_t rowBytes, size_t pitch);
  ~GuardedRows();
  GuardedRows(const GuardedRows&) = delete;
  GuardedRows& operator=(const GuardedRows&) = delete;

  // Row k in address order.
  uint8_t* Row(int k) { return buffer_.data() + k * pitch_; }
  const uint8_t* Base() const { return buffer_.data(); }
  ptrdiff_t Pitch() const { return static_cast<ptrdiff_t>(pitch_); }
  size_t RowBytes() const { return rowBytes_; }
  int RowCount() const { return rowCount_; }

 private:
  void PoisonGaps(bool poison);

  int rowCount_;
  size_t rowBytes_;
  size_t pitch_;
  GuardedBuffer buffer_;
};

// An output row of `size` bytes between bands of GuardBytes sentinel bytes;
// the row starts filled with the sentinel too.
class SentinelRow {
 public:
  static constexpr uint8_t Sentinel = 0xA5;
  static constexpr size_t GuardBytes = 32;

  explicit SentinelRow(size_t size)
      : size_(size), bytes_(size + 2 * GuardBytes, Sentinel) {}
  uint8_t* data() { return bytes_.data() + GuardBytes; }
  const uint8_t* data() const { return bytes_.data() + GuardBytes; }
  size_t size() const { return size_; }
  std::vector<uint8_t> Contents() const {
    return {bytes_.begin() + GuardBytes, bytes_.begin() + GuardBytes + size_};
  }
  // The offset from the row's start (negative: in the band before it) of
  // the first byte outside [0, written) that no longer holds the sentinel,
  // or `NoneWritten`.
  static constexpr ptrdiff_t NoneWritten = PTRDIFF_MAX;
  ptrdiff_t FirstWrittenOutside(size_t written) const;
  bool GuardsIntact() const { return FirstWrittenOutside(size_) == NoneWritten; }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace mjpeg_test
