// A byte stream from a file or standard input, read in whole blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mjpeg_encode {

class InputStream {
 public:
  // Opens `path`, or standard input for "-"; null with `error` set when the
  // file cannot be opened.
  static std::unique_ptr<InputStream> Open(const std::string& path, std::string* error);
  // A stream over bytes in memory, for tests.
  static std::unique_ptr<InputStream> FromBytes(std::vector<uint8_t> bytes);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads up to `count` bytes, fewer only at the end of the input or on a
  // read error (see Failed); returns the number read.
  size_t Read(uint8_t* data, size_t count);
  // Passes over up to `count` bytes, seeking in a regular file and reading
  // the others; fewer only at the end of the input or on a read error.
  // Returns the number passed over.
  uint64_t Skip(uint64_t count);
  // Reads one byte; false at the end or on an error.
  bool ReadByte(uint8_t* byte);
  // True when the next bytes are `prefix`; they stay unread either way.
  bool StartsWith(const std::string& prefix);
  // Set after a failed read: the reason, with the stream's name.
  const std::string& Failure() const { return failure_; }
  bool Failed() const { return !failure_.empty(); }
  // The bytes left when the input is a regular file and its size is known.
  std::optional<uint64_t> RemainingBytes() const;
  const std::string& Name() const { return name_; }
  // True for a regular file opened by its path, which ReadAt can read.
  bool ReadsAtOffsets() const;
  // Reads up to `count` bytes at `offset` from the start of the file, apart
  // from what Read and StartsWith take; several threads may call it at once.
  // Fewer bytes only at the end of the file or on a read error, which then
  // sets `failure` as Failure() would read.
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t count, std::string* failure) const;

 private:
  InputStream(std::FILE* file, bool ownsFile, std::string name);
  // Reads from the file or the memory bytes, past the peeked bytes.
  size_t ReadSource(uint8_t* data, size_t count);

  std::FILE* file_;
  bool ownsFile_;
  std::string name_;
  std::vector<uint8_t> memory_;  // the bytes of a stream made by FromBytes
  size_t memoryPosition_ = 0;
  std::vector<uint8_t> peeked_;  // bytes read ahead by StartsWith, served first
  std::optional<uint64_t> fileBytes_;
  uint64_t consumed_ = 0;
  std::string failure_;
};

}  // namespace mjpeg_encode
