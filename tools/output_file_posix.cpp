// File identities and exclusive creation with stat and open.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mjpeg_encode {

namespace {

// Inode numbers repeat from one device to another, so both parts are needed.
FileIdentity IdentityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentifyPath(const std::string& path) {
  struct stat status {};
  // stat follows links, so a symbolic link to the input gets the input's identity.
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return IdentityOf(status);
}

std::optional<FileIdentity> IdentifyStandardStream(int descriptor) {
  struct stat status {};
  // Pipes and terminals yield nothing; a stream redirected to a regular file is identified.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return IdentityOf(status);
}

bool PathExists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::FILE* OpenFileForWriting(const std::string& path, bool exclusive) {
  // O_EXCL makes the existence test and the creation one step, so a file appearing just before the
  // open is not overwritten.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int descriptor = open(path.c_str(), flags, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    // close may change errno, and the caller reports the fdopen failure from it.
    const int saved = errno;
    close(descriptor);
    errno = saved;
  }
  return file;
}

}  // namespace mjpeg_encode
