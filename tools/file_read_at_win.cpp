// Reads at an offset with ReadFile and an OVERLAPPED position, which on a
// handle opened for synchronous use reads there and returns when done.
#include "file_read_at.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

namespace mjpeg_encode {

namespace {

// Reads a range of a file in pieces, giving ReadFile an explicit position each time, and turns a
// system error code into text for the caller's message.
std::string DescribeError(DWORD code) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text, nullptr);
  std::string description(text, length);
  // System messages usually end in a full stop and a line break, which would split the sentence
  // they are put into.
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                  description.back() == '.')) {
    description.pop_back();
  }
  return description.empty() ? "Windows error " + std::to_string(code) : description;
}

}  // namespace

size_t ReadFileAt(std::FILE* file, uint64_t offset, uint8_t* data, size_t count,
                  std::string* error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  size_t done = 0;
  while (done < count) {
    // ReadFile takes a 32-bit count, so a larger request is split into pieces of at most 1 GiB.
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    const uint64_t position = offset + done;
    OVERLAPPED at{};
    // The position is split into 32-bit halves: 5 GiB gives OffsetHigh 1 and Offset 1073741824.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, data + done, ask, &got, &at)) {
      const DWORD code = GetLastError();
      // Reaching the end of the file is a short read, not an error.
      if (code != ERROR_HANDLE_EOF) *error = DescribeError(code);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace mjpeg_encode
