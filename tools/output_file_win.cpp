// File identities with GetFileInformationByHandle (volume serial number and
// file index), and exclusive creation with _O_EXCL.
#include "output_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

namespace mjpeg_encode {

namespace {

// Leaves the handle open, since closing it is up to its owner. Pipes and consoles fail the disk
// test and yield nothing.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &information)) {
    return std::nullopt;
  }
  // The high half is widened before the shift because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return FileIdentity{information.dwVolumeSerialNumber,
                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

}  // namespace

// The open follows links, and FILE_FLAG_BACKUP_SEMANTICS lets it open directories too.
std::optional<FileIdentity> IdentifyPath(const std::string& path) {
  // No access asked for: the identity of a file open elsewhere can be read.
  const HANDLE handle = CreateFileA(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<FileIdentity> IdentifyStandardStream(int descriptor) {
  // The handle still belongs to the descriptor, so it is not closed here. A bad descriptor gives
  // INVALID_HANDLE_VALUE, which ends as no identity.
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::FILE* OpenFileForWriting(const std::string& path, bool exclusive) {
  // Without _O_BINARY the runtime would write each 0x0A byte of the image data as 0x0D 0x0A.
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (exclusive ? _O_EXCL : _O_TRUNC);
  const int descriptor = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) {
    // _close may change errno, which the caller turns into its message.
    const int saved = errno;
    _close(descriptor);
    errno = saved;
  }
  return file;
}

}  // namespace mjpeg_encode
