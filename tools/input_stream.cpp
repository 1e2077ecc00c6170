// A byte stream from a file or standard input.
#include "input_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "file_read_at.h"
#include "stop_signal.h"

namespace mjpeg_encode {

std::unique_ptr<InputStream> InputStream::Open(const std::string& path, std::string* error) {
  if (path == "-") {
#ifdef _WIN32
    // In text mode the Windows runtime would turn CR LF pairs into LF and take a 0x1A byte for the
    // end of the input, which ruins binary frames.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Standard input is not owned: the destructor leaves it open, and ReadsAtOffsets stays false
    // even when it is redirected from a file.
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
  // The size is taken before the move, which may leave `bytes` empty. With it set, RemainingBytes
  // works for memory as it does for a file.
  stream->fileBytes_ = bytes.size();
  stream->memory_ = std::move(bytes);
  return stream;
}

InputStream::InputStream(std::FILE* file, bool ownsFile, std::string name)
    : file_(file), ownsFile_(ownsFile), name_(std::move(name)) {
  struct stat status {};
  // For a pipe or terminal `fileBytes_` stays empty, and that is what makes ReadSource choose the
  // read that a stop request can end.
  if (file_ != nullptr && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode)) {
    // Standard input may start where a program before the tool stopped.
#ifdef _WIN32
    const int64_t start = _ftelli64(file_);
#else
    const int64_t start = ftello(file_);
#endif
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // Only the part past the start counts: a size of 1000 with a start of 200 gives 800. The min
    // keeps a start beyond the end from wrapping, giving 0, and a failed position query (-1)
    // counts the whole file.
    fileBytes_ = start > 0 ? size - std::min(size, static_cast<uint64_t>(start)) : size;
  }
}

InputStream::~InputStream() {
  if (ownsFile_) std::fclose(file_);
}

size_t InputStream::ReadSource(uint8_t* data, size_t count) {
  if (file_ == nullptr) {
    const size_t done = std::min(count, memory_.size() - memoryPosition_);
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(memoryPosition_), done, data);
    memoryPosition_ += done;
    return done;
  }
  if (!fileBytes_) {
    // A pipe or terminal may stall: a stop request ends the wait.
    std::string error;
    const size_t done = ReadUnlessStopped(file_, data, count, &error);
    if (!error.empty()) failure_ = "reading " + name_ + " failed: " + error;
    return done;
  }
  size_t done = 0;
  // A short fread is retried until it returns nothing, which means the end or an error; ferror
  // tells them apart. The bytes read before an error are still returned.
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
  // Bytes that StartsWith has read ahead are counted only here or in Skip, when they are handed
  // out or passed over. RemainingBytes therefore still includes them while they wait in `peeked_`.
  consumed_ += done;
  return done;
}

uint64_t InputStream::Skip(uint64_t count) {
  const size_t fromPeeked = static_cast<size_t>(std::min<uint64_t>(count, peeked_.size()));
  peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(fromPeeked));
  uint64_t done = fromPeeked;
  consumed_ += fromPeeked;
  if (done < count && file_ == nullptr) {
    const uint64_t step = std::min<uint64_t>(count - done, memory_.size() - memoryPosition_);
    memoryPosition_ += static_cast<size_t>(step);
    done += step;
    consumed_ += step;
  }
  // A regular file, standard input redirected from one included: seek up to
  // its end. A pipe fails to seek and is read instead.
  const auto remaining = RemainingBytes();
  if (done < count && file_ != nullptr && remaining) {
    // The step is held to what remains because a seek beyond the end of a file succeeds and would
    // count bytes that are not there. With 5000 asked and 3000 left, it seeks 3000 and returns a
    // total that shows the shortfall.
    const uint64_t step = std::min(count - done, *remaining);
#ifdef _WIN32
    const bool sought = _fseeki64(file_, static_cast<__int64>(step), SEEK_CUR) == 0;
#else
    const bool sought = fseeko(file_, static_cast<off_t>(step), SEEK_CUR) == 0;
#endif
    if (sought) {
      done += step;
      consumed_ += step;
      if (step == *remaining) return done;
    }
  }
  uint8_t scratch[65536];
  while (done < count && file_ != nullptr) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, sizeof scratch));
    // Read adds to `consumed_` itself, so this loop must not add to it again, unlike the seek
    // above.
    const size_t got = Read(scratch, want);
    done += got;
    if (got < want) break;
  }
  return done;
}

bool InputStream::ReadByte(uint8_t* byte) { return Read(byte, 1) == 1; }

bool InputStream::StartsWith(const std::string& prefix) {
  if (peeked_.size() < prefix.size()) {
    const size_t held = peeked_.size();
    peeked_.resize(prefix.size());
    // The first resize makes room for the missing bytes and this one trims to what arrived. If a
    // 9-byte prefix meets a 4-byte input, `peeked_` ends with 4 bytes and the comparison is false.
    peeked_.resize(held + ReadSource(peeked_.data() + held, prefix.size() - held));
  }
  return peeked_.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), peeked_.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Both conditions matter: memory streams have a size but no file, and standard input may start
// partway into its file, while ReadAt counts from the file's beginning.
bool InputStream::ReadsAtOffsets() const { return ownsFile_ && fileBytes_.has_value(); }

size_t InputStream::ReadAt(uint64_t offset, uint8_t* data, size_t count,
                           std::string* failure) const {
  std::string error;
  // The error goes to the caller's string and not to `failure_`, so that parallel calls write no
  // shared state.
  const size_t done = ReadFileAt(file_, offset, data, count, &error);
  if (!error.empty()) *failure = "reading " + name_ + " failed: " + error;
  return done;
}

std::optional<uint64_t> InputStream::RemainingBytes() const {
  // A file that grew after it was opened can yield more bytes than its recorded size. The
  // subtraction would then wrap, so the remainder is given as unknown.
  if (!fileBytes_ || *fileBytes_ < consumed_) return std::nullopt;
  return *fileBytes_ - consumed_;
}

}  // namespace mjpeg_encode
