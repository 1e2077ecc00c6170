// Test memory that faults when read or written past its end.
#include "support/guarded_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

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
namespace {

// Places test data directly against an inaccessible page and, under AddressSanitizer, also poisons
// the unused bytes around it. A GuardedBuffer owns one mapping: the constructor maps, protects and
// poisons, and Release undoes this in reverse. GuardedRows lays rows in such a buffer and poisons
// the gaps between them, which it must clear before the buffer goes. SentinelRow needs no mapping
// and instead scans its bytes for changes.
size_t PageBytes() {
#ifdef _WIN32
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "GuardedBuffer: %s failed\n", what);
  std::abort();
}

// Maps `bytes` (whole pages) readable and writable, the last page
// inaccessible.
void* MapWithGuardPage(size_t bytes, size_t page) {
#ifdef _WIN32
  void* mapping = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping == nullptr) Fail("VirtualAlloc");
  // VirtualProtect fails without a place to store the old protection, even though it is not used
  // here.
  DWORD previous = 0;
  if (!VirtualProtect(static_cast<uint8_t*>(mapping) + bytes - page, page, PAGE_NOACCESS,
                      &previous))
    Fail("VirtualProtect");
#else
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) Fail("mmap");
  if (mprotect(static_cast<uint8_t*>(mapping) + bytes - page, page, PROT_NONE) != 0)
    Fail("mprotect");
#endif
  return mapping;
}

void Unmap(void* mapping, size_t bytes) {
#ifdef _WIN32
  (void)bytes;
  // MEM_RELEASE requires size 0 and frees the whole reservation, whereas munmap needs the length.
  VirtualFree(mapping, 0, MEM_RELEASE);
#else
  munmap(mapping, bytes);
#endif
}

// Marks [begin, begin + bytes) unaddressable under AddressSanitizer, or
// addressable again.
void Poison(const void* begin, size_t bytes, bool poison) {
#ifdef MJPEG_TEST_ASAN
  if (poison) {
    ASAN_POISON_MEMORY_REGION(begin, bytes);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(begin, bytes);
  }
#else
  (void)begin;
  (void)bytes;
  (void)poison;
#endif
}

}  // namespace

//----------------------------------------------------------------------------
// GuardedBuffer

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : size_(size) {
  const size_t page = PageBytes();
  // Rounds up to whole pages and adds the guard page. With 4096-byte pages, size 5000 maps 8192 +
  // 4096 bytes and the data starts at offset 3192; size 0 maps the guard page alone.
  mappedBytes_ = (size + page - 1) / page * page + page;
  mapping_ = MapWithGuardPage(mappedBytes_, page);
  uint8_t* guard = static_cast<uint8_t*>(mapping_) + mappedBytes_ - page;
  data_ = guard - size;
  Poison(mapping_, static_cast<size_t>(data_ - static_cast<uint8_t*>(mapping_)), true);
  std::memset(data_, fill, size);
}

GuardedBuffer::GuardedBuffer(const uint8_t* bytes, size_t size) : GuardedBuffer(size) {
  // An empty source may have a null pointer, which memcpy must not be given.
  if (size > 0) std::memcpy(data_, bytes, size);
}

GuardedBuffer::~GuardedBuffer() { Release(); }

// The source is left with a null mapping, so its destructor releases nothing.
GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
  // Self-assignment would otherwise unmap the very memory being kept.
  if (this != &other) {
    Release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void GuardedBuffer::Release() {
  if (mapping_ == nullptr) return;
  // The sanitizer's marks would outlive the mapping and hit a later one at
  // the same address.
  Poison(mapping_, static_cast<size_t>(data_ - static_cast<uint8_t*>(mapping_)), false);
  Unmap(mapping_, mappedBytes_);
  mapping_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

//----------------------------------------------------------------------------
// GuardedRows

GuardedRows::GuardedRows(int rowCount, size_t rowBytes, size_t pitch)
    : rowCount_(rowCount), rowBytes_(rowBytes), pitch_(pitch),
      buffer_(rowCount > 0 ? (rowCount - 1) * pitch + rowBytes : 0) {
  PoisonGaps(true);
}

// Runs before buffer_ is destroyed, while the rows are still mapped; the buffer's own Release
// clears only the marks in front of its data.
GuardedRows::~GuardedRows() { PoisonGaps(false); }

void GuardedRows::PoisonGaps(bool poison) {
  if (pitch_ <= rowBytes_) return;
  // The last row has no gap, as the buffer ends with it. Three rows of 10 bytes at pitch 16 poison
  // bytes 10-15 and 26-31.
  for (int k = 0; k + 1 < rowCount_; ++k) Poison(Row(k) + rowBytes_, pitch_ - rowBytes_, poison);
}

//----------------------------------------------------------------------------
// SentinelRow

ptrdiff_t SentinelRow::FirstWrittenOutside(size_t written) const {
  for (size_t i = 0; i < bytes_.size(); ++i) {
    // With 5 bytes written, indices 32 to 36 are exempt; a change at index 37 returns 5, and one
    // at index 31 returns -1.
    const bool inside = i >= GuardBytes && i < GuardBytes + written;
    if (!inside && bytes_[i] != Sentinel)
      return static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(GuardBytes);
  }
  return NoneWritten;
}

}  // namespace mjpeg_test
