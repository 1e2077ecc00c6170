// Encodes frames of the natural clip with the library or with the ffmpeg
// peer, counting under callgrind only the encoding itself (the clip, the
// session or the peer's set-up and one warm-up frame are left out):
//   mjpeg_instructions mjpeg|ffmpeg LAYOUT WIDTHxHEIGHT QUALITY FRAMES
// Prints the pixels encoded and the bytes produced; run it under
// valgrind --tool=callgrind --collect-atstart=no (make bench-instructions).
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mjpeg.h"
#include "support/ffmpeg_peer.h"
#include "support/kernel_choice.h"
#include "support/natural_clip.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mjpeg_instructions mjpeg|ffmpeg LAYOUT WIDTHxHEIGHT QUALITY FRAMES\n"
               "LAYOUT: BGRX32, BGR24, YUYV, UYVY, YV12 or I420\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mjpeg_bench;
  if (argc != 6) return Usage();
  const std::string encoder = argv[1];
  const LayoutInfo* layout = nullptr;
  for (const LayoutInfo& candidate : Layouts)
    if (std::strcmp(candidate.name, argv[2]) == 0) layout = &candidate;
  unsigned width = 0, height = 0;
  const int quality = std::atoi(argv[4]);
  const int frames = std::atoi(argv[5]);
  if ((encoder != "mjpeg" && encoder != "ffmpeg") || layout == nullptr ||
      std::sscanf(argv[3], "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
      frames < 1)
    return Usage();

  const KernelChoice kernels;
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
