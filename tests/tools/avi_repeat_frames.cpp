// Writes an AVI file of the given JPEG files repeated in turn, through the
// tool's AVI writer, with a chosen RIFF part limit: long and multi-part files
// for the readers of avi_long_recording_test.sh, made at disk speed.
// Usage: avi_repeat_frames OUTPUT.avi FRAMES PART_BYTES FPS WIDTHxHEIGHT FRAME.jpg...
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "avi_reader.h"
#include "avi_writer.h"

int main(int argc, char** argv) {
  using mjpeg_encode::AviWriter;
  if (argc < 7) {
    std::cerr << "usage: avi_repeat_frames OUTPUT.avi FRAMES PART_BYTES FPS WIDTHxHEIGHT FRAME.jpg...\n";
    return 2;
  }
  const uint64_t frames = std::strtoull(argv[2], nullptr, 10);
  const uint64_t partBytes = std::strtoull(argv[3], nullptr, 10);
  const uint32_t fps = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  unsigned width = 0, height = 0;
  const bool sized = std::sscanf(argv[5], "%ux%u", &width, &height) == 2;
  std::vector<std::vector<uint8_t>> jpegs;
  for (int i = 6; i < argc; ++i) jpegs.push_back(mjpeg_encode_test::ReadFileBytes(argv[i]));
  if (!sized || fps == 0 || partBytes == 0) {
    std::cerr << "avi_repeat_frames: bad arguments\n";
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // Large writes: the frames go to the disk as fast as it takes them.
  std::vector<char> buffer(size_t{1} << 22);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  AviWriter writer(file, {width, height, {fps, 1}}, partBytes);
  bool written = writer.Begin();
  for (uint64_t i = 0; written && i < frames; ++i) {
    const std::vector<uint8_t>& jpeg = jpegs[i % jpegs.size()];
    written = writer.AddFrame(jpeg.data(), jpeg.size()) == AviWriter::AddResult::Written;
  }
  written = written && writer.Finish();
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    std::cerr << "avi_repeat_frames: " << writer.Failure() << "\n";
    return 1;
  }
  std::cout << writer.FrameCount() << " frames in " << writer.PartCount() << " parts\n";
  return 0;
}
