// Encodes frames of the natural clip with the library or with the ffmpeg
// peer, counting under callgrind only the encoding itself (the clip, the
// session or the peer's set-up and one warm-up frame are left out):
//   mjpeg_instructions mjpeg|ffmpeg LAYOUT WIDTHxHEIGHT QUALITY FRAMES
//   mjpeg_instructions mjpegx XLAYOUT/SAMPLING WIDTHxHEIGHT QUALITY FRAMES
// The first form runs the fixed interface (or the peer) on one of its six
// layouts, the second one extended encoder on an MJPEG_LAYOUT_ (by the
// name after the prefix, such as NV12) to a sampling (420, 422, 444 or
// grey), compact top-down frames through MJPEG_FillFrame.
// Prints the pixels encoded and the bytes produced; run it under
// valgrind --tool=callgrind --collect-atstart=no (make bench-instructions).
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mjpeg.h"
#include "mjpegx.h"
#include "support/ffmpeg_peer.h"
#include "support/kernel_choice.h"
#include "support/natural_clip.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mjpeg_instructions mjpeg|ffmpeg LAYOUT WIDTHxHEIGHT QUALITY FRAMES\n"
               "       mjpeg_instructions mjpegx XLAYOUT/SAMPLING WIDTHxHEIGHT QUALITY FRAMES\n"
               "LAYOUT: BGRX32, BGR24, YUYV, UYVY, YV12 or I420\n"
               "XLAYOUT: BGRX, RGBX, BGRA, RGBA, BGR24, RGB24, YUYV, UYVY, NV12, NV21, I420,\n"
               "YV12, I422, I444 or GRAY; SAMPLING: 420, 422, 444 or grey\n");
  return 2;
}

struct Named {
  const char* name;
  uint32_t value;
};

constexpr Named kExtendedLayouts[] = {
    {"BGRX", MJPEG_LAYOUT_BGRX}, {"RGBX", MJPEG_LAYOUT_RGBX},   {"BGRA", MJPEG_LAYOUT_BGRA},
    {"RGBA", MJPEG_LAYOUT_RGBA}, {"BGR24", MJPEG_LAYOUT_BGR24}, {"RGB24", MJPEG_LAYOUT_RGB24},
    {"YUYV", MJPEG_LAYOUT_YUYV}, {"UYVY", MJPEG_LAYOUT_UYVY},   {"NV12", MJPEG_LAYOUT_NV12},
    {"NV21", MJPEG_LAYOUT_NV21}, {"I420", MJPEG_LAYOUT_I420},   {"YV12", MJPEG_LAYOUT_YV12},
    {"I422", MJPEG_LAYOUT_I422}, {"I444", MJPEG_LAYOUT_I444},   {"GRAY", MJPEG_LAYOUT_GRAY},
};
constexpr Named kSamplings[] = {
    {"420", MJPEG_SAMPLING_420},
    {"422", MJPEG_SAMPLING_422},
    {"444", MJPEG_SAMPLING_444},
    {"grey", MJPEG_SAMPLING_GRAY},
};

const Named* Find(const Named* table, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i)
    if (name == table[i].name) return &table[i];
  return nullptr;
}

// One extended encoder on the layout's clip; the bytes of the counted
// frames, or a negative value when a call fails.
double EncodeExtended(uint32_t layout, uint32_t sampling, uint32_t width, uint32_t height,
                      int quality, int frames) {
  using namespace mjpeg_bench;
  const Clip& clip = NaturalExtendedClip(layout, width, height);
  MJPEG_Config config{};
  config.size = sizeof config;
  config.width = width;
  config.height = height;
  config.layout = layout;
  config.sampling = sampling;
  config.quality = uint32_t(quality);
  size_t bound = 0;
  MJPEG_Encoder* encoder = nullptr;
  if (MJPEG_MaxFrameSize(&config, &bound) != MJPEG_OK ||
      MJPEG_CreateEncoder(&config, &encoder) != MJPEG_OK) {
    std::fprintf(stderr, "mjpeg_instructions: no encoder for this layout and sampling\n");
    return -1;
  }
  std::vector<uint8_t> output(bound);
  double bytes = 0;
  for (int i = -1; i < frames; ++i) {
    if (i == 0) CALLGRIND_TOGGLE_COLLECT;
    const std::vector<uint8_t>& frame = clip.frames[size_t(i + 1) % clip.frames.size()];
    MJPEG_Frame planes;
    MJPEG_Encoded encoded{};
    if (MJPEG_FillFrame(&config, frame.data(), frame.size(), &planes) != MJPEG_OK ||
        MJPEG_EncodeFrame(encoder, &planes, output.data(), output.size(), &encoded) != MJPEG_OK) {
      MJPEG_DeleteEncoder(encoder);
      return -1;
    }
    if (i >= 0) bytes += double(encoded.length);
  }
  CALLGRIND_TOGGLE_COLLECT;
  MJPEG_DeleteEncoder(encoder);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mjpeg_bench;
  if (argc != 6) return Usage();
  const std::string encoder = argv[1];
  unsigned width = 0, height = 0;
  const int quality = std::atoi(argv[4]);
  const int frames = std::atoi(argv[5]);
  if (std::sscanf(argv[3], "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
      frames < 1)
    return Usage();
  const KernelChoice kernels;

  if (encoder == "mjpegx") {
    const std::string pair = argv[2];
    const size_t slash = pair.find('/');
    const Named* layout =
        Find(kExtendedLayouts, std::size(kExtendedLayouts), pair.substr(0, slash));
    const Named* sampling = slash == std::string::npos
                                ? nullptr
                                : Find(kSamplings, std::size(kSamplings), pair.substr(slash + 1));
    if (layout == nullptr || sampling == nullptr) return Usage();
    const double bytes =
        EncodeExtended(layout->value, sampling->value, width, height, quality, frames);
    if (bytes < 0) return 1;
    std::printf("pixels %.0f bytes %.0f\n", double(width) * height * frames, bytes);
    return 0;
  }

  const LayoutInfo* layout = nullptr;
  for (const LayoutInfo& candidate : Layouts)
    if (std::strcmp(candidate.name, argv[2]) == 0) layout = &candidate;
  if ((encoder != "mjpeg" && encoder != "ffmpeg") || layout == nullptr) return Usage();

  const Clip& clip = NaturalClip(layout->format, width, height);
  double bytes = 0;
  if (encoder == "mjpeg") {
    const EncoderParams params{width, height, LayoutStride(layout->format, width), quality};
    EncoderSession* session = nullptr;
    if (MJPEG_CreateEncoderSession(layout->format, &params, nullptr, &session) != ResultOk)
      return 1;
    std::vector<uint8_t> output(2 * size_t(width) * height);
    const uint32_t inputLength = uint32_t(clip.frames[0].size());
    uint32_t outputLength = 0;
    for (int i = -1; i < frames; ++i) {
      if (i == 0) CALLGRIND_TOGGLE_COLLECT;
      if (MJPEG_Encode(session, clip.frames[(i + 1) % ClipFrames].data(), &inputLength,
                       output.data(), &outputLength) != ResultOk)
        return 1;
      if (i >= 0) bytes += outputLength;
    }
    CALLGRIND_TOGGLE_COLLECT;
    MJPEG_DeleteEncoderSession(&session);
  } else {
    FfmpegPeer peer(layout->format, width, height, quality);
    for (int i = -1; i < frames; ++i) {
      if (i == 0) CALLGRIND_TOGGLE_COLLECT;
      const size_t size = peer.Encode(clip.frames[(i + 1) % ClipFrames].data());
      if (i >= 0) bytes += double(size);
    }
    CALLGRIND_TOGGLE_COLLECT;
  }
  std::printf("pixels %.0f bytes %.0f\n", double(width) * height * frames, bytes);
  return 0;
}
