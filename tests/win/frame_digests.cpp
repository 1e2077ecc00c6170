// A fixed set of frames in every format, encoded per processor class.
#include "win/frame_digests.h"

#include <cstdint>
#include <cstdio>

#include "support/frames.h"

namespace mjpeg_test {
namespace {

// Encodes every shape in every format through a given set of entry points and reduces each stream
// to a text line with its length and hash. DigestFrameSet walks the two tables and DigestFrame
// does one frame, from building the input to formatting the line. Seeds follow the walking order,
// so lists can be compared only if they come from the same tables in the same order.
struct FrameShape {
  uint32_t width;
  uint32_t height;
  int32_t stridePadding;  // bytes added to a tight RGB row
  int32_t quality;
  FrameContent content;
};

// Full stripes, short and odd stripes, widths on and off the 4-, 8- and
// 16-pixel groups of the kernels, and output that overflows its buffer.
constexpr FrameShape kFrameShapes[] = {
    {32, 32, 0, 75, FrameContent::Smooth},
    {33, 17, 7, 50, FrameContent::Smooth},
    {64, 48, 0, 90, FrameContent::Smooth},
    {161, 33, 12, 30, FrameContent::Smooth},
    {640, 17, 0, 100, FrameContent::Smooth},
    {48, 40, 4, 75, FrameContent::Noise},
    {24, 24, 0, 100, FrameContent::Noise},
};

constexpr uint32_t kFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                 FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};

// 64-bit FNV-1a, which folds each byte in before multiplying. With size 0 it returns the starting
// value, cbf29ce484222325.
uint64_t Fnv1a(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string DigestFrame(const EncoderEntryPoints& entry, mjpeg::CpuFeatures features,
                        uint32_t format, const FrameShape& shape, uint32_t seed) {
  const bool rgb = format == FormatBgrx32 || format == FormatBgr24;
  // Padding applies to the RGB formats only. A 33-pixel row of 3-byte pixels takes 99 bytes, and
  // with a padding of 7 the stride is 106.
  const int32_t stride =
      TightStride(format, shape.width) + (rgb ? shape.stridePadding : 0);
  const GuardedBuffer frame =
      MakeFrame(format, shape.width, shape.height, stride, seed, shape.content);
  const EncoderParams params = {shape.width, shape.height, stride, shape.quality};

  EncoderSession* session = nullptr;
  int32_t result = entry.createEncoderSession(format, &params, nullptr, &session);
  std::vector<uint8_t> output(2 * size_t{shape.width} * shape.height);
  uint32_t outputLength = 0;
  if (result == ResultOk) {
    const uint32_t inputLength = static_cast<uint32_t>(frame.size());
    result = entry.encode(session, frame.data(), &inputLength, output.data(), &outputLength);
    entry.deleteEncoderSession(&session);
  }
  // A failed frame hashes no bytes, so its line stays the same from run to run and differs from
  // others by its result code.
  if (result != ResultOk) outputLength = 0;

  char line[200];
  std::snprintf(line, sizeof line,
                "features=0x%02x format=%u size=%ux%u stride=%d quality=%d content=%s "
                "result=%d length=%u fnv1a=%016llx",
                static_cast<unsigned>(features), static_cast<unsigned>(format),
                static_cast<unsigned>(shape.width), static_cast<unsigned>(shape.height),
                static_cast<int>(stride), static_cast<int>(shape.quality),
                shape.content == FrameContent::Noise ? "noise" : "smooth",
                static_cast<int>(result), static_cast<unsigned>(outputLength),
                static_cast<unsigned long long>(Fnv1a(output.data(), outputLength)));
  return line;
}

}  // namespace

EncoderEntryPoints StaticLibraryEntryPoints() {
  return {&MJPEG_CreateEncoderSession, &MJPEG_DeleteEncoderSession, &MJPEG_Encode};
}

std::vector<mjpeg::CpuFeatures> RunnableProcessorClasses() {
  const mjpeg::CpuFeatures detected = mjpeg::DetectCpuFeatures();
  std::vector<mjpeg::CpuFeatures> classes;
  for (const mjpeg::CpuFeatures features :
       {mjpeg::CpuFeatures{0}, mjpeg::CpuMmx, mjpeg::CpuMmx | mjpeg::CpuMmxExt,
        mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2, detected}) {
    // A class is kept only if it asks for no feature the processor lacks, so the portable class 0
    // always passes. With MMX alone, 0 and CpuMmx are kept, the two larger sets are refused, and
    // the detected set is dropped as a repeat of CpuMmx.
    const bool runnable = (features & ~detected) == 0;
    bool listed = false;
    for (const mjpeg::CpuFeatures known : classes) listed = listed || known == features;
    if (runnable && !listed) classes.push_back(features);
  }
  return classes;
}

std::vector<std::string> DigestFrameSet(const EncoderEntryPoints& entry,
                                        mjpeg::CpuFeatures features) {
  std::vector<std::string> lines;
  uint32_t seed = 1;
  for (const uint32_t format : kFormats) {
    for (const FrameShape& shape : kFrameShapes) {
      // Six formats times seven shapes use the seeds 1 to 42. Inserting a shape or format shifts
      // the seed of each later frame and so changes its input.
      lines.push_back(DigestFrame(entry, features, format, shape, seed++));
    }
  }
  return lines;
}

std::vector<std::string> DigestFrameSetForced(mjpeg::CpuFeatures features) {
  // Needs its name: an unnamed temporary would be destroyed at the end of this statement, before
  // any frame is encoded.
  const mjpeg::ScopedCpuFeaturesOverride forced(features);
  return DigestFrameSet(StaticLibraryEntryPoints(), features);
}

}  // namespace mjpeg_test
