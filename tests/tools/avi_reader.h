// A strict reader of the AVI files the tool writes, for checking them
// independently of the writer.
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
  // movi and idx1
  std::vector<std::vector<uint8_t>> frames;
  std::vector<AviIndexEntry> index;
};

// Walks the RIFF structure, checking every size field against the file and
// every idx1 entry against the chunk it points at; false with `error` set
// on the first inconsistency.
bool ReadAvi(const std::vector<uint8_t>& file, AviContents* avi, std::string* error);

std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace mjpeg_encode_test
