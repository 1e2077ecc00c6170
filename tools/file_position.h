// Moving in an open file past 2 GiB, and pushing its written bytes to the
// device, on any platform.
#pragma once

#include <cstdint>
#include <cstdio>

namespace mjpeg_encode {

// Sets the position of `file` to `offset` bytes from its start (any offset a
// 64-bit file allows, also on 32-bit systems); false with errno set otherwise.
bool SeekFile(std::FILE* file, uint64_t offset);

// Writes the buffered bytes of `file` and waits until the device holds its
// data; false with errno set when either fails.
bool SyncFile(std::FILE* file);

}  // namespace mjpeg_encode
