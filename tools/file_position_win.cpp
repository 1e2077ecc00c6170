// Seeks with _fseeki64 and syncs with _commit.
#include "file_position.h"

#include <io.h>

#include <cerrno>
#include <cstdint>

namespace mjpeg_encode {

bool SeekFile(std::FILE* file, uint64_t offset) {
  if (offset > uint64_t{INT64_MAX}) {
    errno = EOVERFLOW;
    return false;
  }
  return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

bool SyncFile(std::FILE* file) {
  return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

}  // namespace mjpeg_encode
