// Reads at an offset with pread.
#include "file_read_at.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace mjpeg_encode {

// Fills the buffer with repeated pread calls, each starting where the last one ended, until it is
// full, the file ends or a read fails.
size_t ReadFileAt(std::FILE* file, uint64_t offset, uint8_t* data, size_t count,
                  std::string* error) {
  const int descriptor = fileno(file);
  size_t done = 0;
  while (done < count) {
    const size_t ask = std::min<size_t>(count - done, SSIZE_MAX);
    const ssize_t got = pread(descriptor, data + done, ask, static_cast<off_t>(offset + done));
    // An interrupted call transferred nothing, so the same range is asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *error = std::strerror(errno);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace mjpeg_encode
