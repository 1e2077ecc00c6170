// File handles on POSIX systems: a handle is a file descriptor.
#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include "io/platform_os.h"

namespace mjpeg {

// Calls write until n bytes are out, since one call may take fewer: with n = 10000 and 4096
// written first, the next call starts at byte 4096 and asks for 5904. An n of 0 or less returns 0.
int32_t FileWrite(FileHandle handle, const void* data, int32_t n) {
  const int fd = static_cast<int>(handle);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  while (done < n) {
    const ssize_t written = write(fd, bytes + done, static_cast<size_t>(n - done));
    // A signal interrupted the call before any byte was written, so the same range is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<int32_t>(written);
  }
  return done;
}

bool FileFlush(FileHandle handle) { return fsync(static_cast<int>(handle)) == 0; }

int32_t FilePosition(FileHandle handle) {
  const off_t position = lseek(static_cast<int>(handle), 0, SEEK_CUR);
  // A larger offset would not fit the int32_t result.
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

bool FileClose(FileHandle handle) { return close(static_cast<int>(handle)) == 0; }

}  // namespace mjpeg
