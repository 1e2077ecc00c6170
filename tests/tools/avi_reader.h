// A strict reader of the AVI files the tool writes (classic or OpenDML, in
// one or more RIFF parts), for checking them independently of the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mjpeg_encode_test {

struct AviIndexEntry {
  std::string id;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct AviSuperIndexEntry {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
};

struct AviContents {
  // avih
  uint32_t microsecondsPerFrame = 0;
  uint32_t flags = 0;
  uint32_t totalFrames = 0;
  uint32_t streams = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // strh
  std::string streamType, handler;
  uint32_t scale = 0, rate = 0, length = 0;
  uint32_t frameRight = 0, frameBottom = 0;  // rcFrame, 16 bits each
  // strf
  uint32_t bitmapWidth = 0, bitmapHeight = 0;
  std::string compression;
  // indx and odml (OpenDML)
  bool hasSuperIndex = false, hasOdml = false;
  std::vector<AviSuperIndexEntry> superIndex;
  uint32_t odmlTotalFrames = 0;
  // The RIFF parts ('AVI ' then 'AVIX'), their movi lists and the idx1 of the first
  std::vector<uint32_t> framesPerPart;
  std::vector<uint64_t> partBytes;  // each RIFF chunk, its header included
  std::vector<std::vector<uint8_t>> frames;
  std::vector<AviIndexEntry> index;
  bool hasLegacyIndex = false;
};

enum class AviState {
  Finished,     // the RIFF parts fill the file; idx1 is there
  Interrupted,  // as a crash leaves it: bytes the header does not count yet may follow the parts
};

// Walks the RIFF structure, checking every size field against the file,
// every idx1 and ix00 entry against the chunk it points at, that the ix00
// chunks of the super index list each frame once and in order, and the
// frame counts of avih, strh and dmlh against the frames; false with
// `error` set on the first inconsistency.
bool ReadAvi(const std::vector<uint8_t>& file, AviContents* avi, std::string* error,
             AviState state = AviState::Finished);

std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace mjpeg_encode_test
