// Reads of an open file at a given offset: they leave the file's position
// alone, so several threads can read one file at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mjpeg_encode {

// Reads up to `count` bytes of `file` starting `offset` bytes from its start;
// fewer only at the end of the file or on a read error, whose reason then
// goes to `error`. Returns the number read.
size_t ReadFileAt(std::FILE* file, uint64_t offset, uint8_t* data, size_t count,
                  std::string* error);

}  // namespace mjpeg_encode
