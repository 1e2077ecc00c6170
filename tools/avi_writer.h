// Motion-JPEG in an AVI file with the OpenDML extension for long recordings:
// one video stream in RIFF parts of at most about 1 GiB, the first ('AVI ')
// with the classic idx1 index of its own frames, each later one a
// 'RIFF AVIX'; every part's frames listed in a standard index chunk (ix00)
// that a super index in the header points at. Every second of recorded
// frames the open part gets an ix00 of that second's frames and the header
// (counts, sizes, super index) is brought up to date in place, so that a
// recording cut off by a crash or a power loss stays readable, index
// included, up to about its last second. A closing part gets one ix00 of
// all its frames, and its ix00 chunks of a second become JUNK.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_rate.h"

namespace mjpeg_encode {

// The size of a RIFF part, which players of classic AVI still accept.
constexpr uint64_t kAviPartLimit = uint64_t{1} << 30;
// A part also closes after this many seconds of frames, so that the ix00
// chunks of its seconds leave room in the super index for closed parts.
constexpr size_t kAviPartSeconds = 256;
// Entries of the super index: the closed parts (1792 of them: 1.75 TiB in
// parts of 1 GiB, at least 127 hours in parts of 256 seconds) and the
// seconds of the open part.
constexpr size_t kAviSuperIndexEntries = 2048;
constexpr size_t kAviMaxParts = kAviSuperIndexEntries - kAviPartSeconds;
// Bytes before the first frame chunk: RIFF, hdrl (avih, strl with strh, strf
// and the super index, odml with dmlh) and the movi list header.
constexpr size_t kAviHeaderBytes = 33292;

struct AviStreamInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  FrameRate rate;
};

class AviWriter {
 public:
  enum class AddResult { Written, IndexFull, WriteFailed };

  // Writes to `file`, which must be open for writing and seekable; the
  // caller closes it after Finish. `partLimit` (at most 2 GiB) bounds each
  // RIFF part; a part holds at least one frame, whatever its size.
  AviWriter(std::FILE* file, const AviStreamInfo& info, uint64_t partLimit = kAviPartLimit);

  // Writes the header with no frames yet.
  bool Begin();
  // Appends one frame chunk, starting a new part first when it would take
  // the current one past the part limit. IndexFull when every part of the
  // super index is taken or the frame count would pass 32 bits: then
  // nothing is written and the file can still be finished.
  AddResult AddFrame(const uint8_t* jpeg, size_t size);
  // Writes the last part's indexes and the final header.
  bool Finish();

  uint32_t FrameCount() const { return frames_; }
  size_t PartCount() const { return parts_; }
  uint64_t PartLimit() const { return partLimit_; }
  // Frames between two updates of the header: a second of the stream.
  uint32_t CheckpointFrames() const { return checkpointFrames_; }
  // The reason of the last failed write.
  const std::string& Failure() const { return failure_; }

 private:
  struct SuperIndexEntry {
    uint64_t offset;    // of the part's ix00 chunk in the file
    uint32_t size;      // of that chunk, its header included
    uint32_t duration;  // frames it lists
  };

  std::vector<uint8_t> BuildHeader() const;
  std::vector<uint8_t> BuildPartHeader() const;
  bool WriteBytes(const void* data, size_t size);
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size);
  // Appends an ix00 chunk of the open part's frames from `firstFrame` on.
  bool WriteChunkIndex(uint32_t firstFrame, SuperIndexEntry* entry);
  bool ClosePart();
  bool StartPart();
  // Writes the open part's ix00 of the frames since the last one, then
  // brings the header up to date.
  bool Checkpoint();
  // Rewrites the sizes and counts of the header and of the open part to
  // cover every frame written so far, and the super index from entry
  // `firstChangedEntry` on.
  bool UpdateHeaders(size_t firstChangedEntry);

  std::FILE* file_;
  AviStreamInfo info_;
  uint64_t partLimit_;
  uint32_t checkpointFrames_;

  uint64_t fileBytes_ = kAviHeaderBytes;  // where the next chunk goes
  uint32_t frames_ = 0;
  uint32_t largestFrame_ = 0;
  uint32_t firstPartFrames_ = 0;
  uint64_t firstPartBytes_ = 0;           // the first part once closed, idx1 included
  uint64_t firstPartMoviEnd_ = 0;
  std::vector<SuperIndexEntry> closedParts_;  // their ix00 chunks
  std::vector<SuperIndexEntry> openChunks_;   // the open part's ix00 chunks of a second

  uint64_t partStart_ = 0;                // the open part's RIFF chunk
  uint64_t partMoviType_ = kAviHeaderBytes - 4;  // its 'movi' type field
  uint32_t partFrames_ = 0;
  uint32_t partIndexedFrames_ = 0;        // those its ix00 chunks list
  std::vector<uint8_t> partIndex_;        // ix00 entries of the open part's frames, 8 bytes each
  std::vector<uint8_t> legacyIndex_;      // idx1 entries of the first part, 16 bytes a frame

  size_t parts_ = 1;
  uint32_t sinceUpdate_ = 0;
  std::chrono::steady_clock::time_point lastSync_;
  std::string failure_;
};

}  // namespace mjpeg_encode
