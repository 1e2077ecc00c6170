// A byte stream from a file or standard input.
#include "input_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/mman.h>
#endif

namespace mjpeg_encode {

std::unique_ptr<InputStream> InputStream::Open(const std::string& path, std::string* error) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return std::unique_ptr<InputStream>(new InputStream(stdin, false, "standard input"));
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<InputStream>(new InputStream(file, true, "'" + path + "'"));
}

std::unique_ptr<InputStream> InputStream::FromBytes(std::vector<uint8_t> bytes) {
  std::unique_ptr<InputStream> stream(new InputStream(nullptr, false, "memory"));
  stream->fileBytes_ = bytes.size();
  stream->memory_ = std::move(bytes);
  return stream;
}

InputStream::InputStream(std::FILE* file, bool ownsFile, std::string name)
    : file_(file), ownsFile_(ownsFile), name_(std::move(name)) {
  struct stat status {};
  if (file_ != nullptr && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode)) {
    fileBytes_ = static_cast<uint64_t>(status.st_size);
  }
}

InputStream::~InputStream() {
#ifndef _WIN32
  if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
#endif
  if (ownsFile_) std::fclose(file_);
}

const uint8_t* InputStream::MapRest(size_t* bytes) {
#ifdef _WIN32
  (void)bytes;
  return nullptr;
#else
  if (mapping_ == nullptr) {
    if (file_ == nullptr || !fileBytes_ || *fileBytes_ == 0 ||
        *fileBytes_ > SIZE_MAX || consumed_ > *fileBytes_) {
      return nullptr;
    }
    void* mapping = mmap(nullptr, static_cast<size_t>(*fileBytes_), PROT_READ, MAP_SHARED,
                         fileno(file_), 0);
    if (mapping == MAP_FAILED) return nullptr;
    mapping_ = mapping;
    mappingBytes_ = static_cast<size_t>(*fileBytes_);
  }
  *bytes = mappingBytes_ - static_cast<size_t>(consumed_);
  return static_cast<const uint8_t*>(mapping_) + consumed_;
#endif
}

size_t InputStream::ReadSource(uint8_t* data, size_t count) {
  if (file_ == nullptr) {
    const size_t done = std::min(count, memory_.size() - memoryPosition_);
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(memoryPosition_), done, data);
    memoryPosition_ += done;
    return done;
  }
  size_t done = 0;
  while (done < count) {
    const size_t got = std::fread(data + done, 1, count - done, file_);
    done += got;
    if (got == 0) {
      if (std::ferror(file_)) failure_ = "reading " + name_ + " failed: " + std::strerror(errno);
      break;
    }
  }
  return done;
}

size_t InputStream::Read(uint8_t* data, size_t count) {
  const size_t fromPeeked = std::min(count, peeked_.size());
  std::copy_n(peeked_.begin(), fromPeeked, data);
  peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(fromPeeked));
  const size_t done = fromPeeked + ReadSource(data + fromPeeked, count - fromPeeked);
  consumed_ += done;
  return done;
}

bool InputStream::ReadByte(uint8_t* byte) { return Read(byte, 1) == 1; }

bool InputStream::StartsWith(const std::string& prefix) {
  if (peeked_.size() < prefix.size()) {
    const size_t held = peeked_.size();
    peeked_.resize(prefix.size());
    peeked_.resize(held + ReadSource(peeked_.data() + held, prefix.size() - held));
  }
  return peeked_.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), peeked_.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

std::optional<uint64_t> InputStream::RemainingBytes() const {
  if (!fileBytes_ || *fileBytes_ < consumed_) return std::nullopt;
  return *fileBytes_ - consumed_;
}

}  // namespace mjpeg_encode
