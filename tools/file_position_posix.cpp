// Seeks with fseeko (64-bit offsets: the build sets _FILE_OFFSET_BITS) and
// syncs with fdatasync where the system has it.
#include "file_position.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace mjpeg_encode {

static_assert(sizeof(off_t) == 8, "AVI files grow past 4 GiB: build with _FILE_OFFSET_BITS=64");

bool SeekFile(std::FILE* file, uint64_t offset) {
  if (offset > uint64_t{std::numeric_limits<off_t>::max()}) {
    errno = EOVERFLOW;
    return false;
  }
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#if defined(__APPLE__)
  return fsync(fileno(file)) == 0;
#else
  return fdatasync(fileno(file)) == 0;
#endif
}

}  // namespace mjpeg_encode
