// Windows file and pipe handles for the file-sink tests, kept apart so that
// the tests need not include <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mjpeg_test {

enum class FileAccess {
  WriteNew,  // GENERIC_WRITE on a new, empty file
  ReadOnly,  // GENERIC_READ on an existing file
};

// An open handle, or 0 when the file cannot be opened.
intptr_t OpenFileHandle(const std::string& path, FileAccess access);
bool CloseFileHandle(intptr_t handle);
// Whether `handle` is still an open handle of this process.
bool IsOpenHandle(intptr_t handle);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void RemoveFile(const std::string& path);

// An anonymous pipe: writes to its write end succeed, but the write end has
// no file position.
struct Pipe {
  intptr_t readEnd = 0;
  intptr_t writeEnd = 0;
};
bool OpenPipe(Pipe* pipe);
// Reads from the read end until every write end is closed.
std::vector<uint8_t> ReadUntilClosed(intptr_t readEnd);

}  // namespace mjpeg_test
