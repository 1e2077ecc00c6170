// Motion-JPEG in a classic AVI file (RIFF 'AVI ', one video stream, an idx1
// index), refusing any frame that would take the file past a size limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_rate.h"

namespace mjpeg_encode {

// Players and editors that read classic AVI stop trusting a file beyond 1 GiB.
constexpr uint64_t kClassicAviLimit = uint64_t{1} << 30;
// Bytes before the first frame chunk: RIFF, hdrl (avih, strl with strh and
// strf), and the movi list header.
constexpr size_t kAviHeaderBytes = 224;

struct AviStreamInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  FrameRate rate;
};

// What the header records about the frames written so far.
struct AviTotals {
  uint32_t frames = 0;
  uint32_t largestFrame = 0;
  uint64_t moviBytes = 4;  // the movi list's payload: its type and the chunks
  uint64_t fileBytes = kAviHeaderBytes;  // the whole file, index included
};

// The kAviHeaderBytes bytes that start the file.
std::vector<uint8_t> BuildAviHeader(const AviStreamInfo& info, const AviTotals& totals);

class AviWriter {
 public:
  enum class AddResult { Written, WouldPassLimit, WriteFailed };

  // Writes to `file`, which must be open for writing and seekable; the
  // caller closes it after Finish.
  AviWriter(std::FILE* file, const AviStreamInfo& info, uint64_t sizeLimit = kClassicAviLimit);

  // Writes the header with no frames yet.
  bool Begin();
  // Appends one frame chunk, unless the finished file would then pass the
  // size limit: then nothing is written and the file can still be finished.
  AddResult AddFrame(const uint8_t* jpeg, size_t size);
  // Writes the index and the final header.
  bool Finish();

  uint32_t FrameCount() const { return totals_.frames; }
  uint64_t SizeLimit() const { return sizeLimit_; }
  // The reason of the last failed write.
  const std::string& Failure() const { return failure_; }

 private:
  bool WriteBytes(const void* data, size_t size);

  std::FILE* file_;
  AviStreamInfo info_;
  uint64_t sizeLimit_;
  AviTotals totals_;
  std::vector<uint8_t> index_;  // idx1 entries, 16 bytes per frame
  std::string failure_;
};

}  // namespace mjpeg_encode
