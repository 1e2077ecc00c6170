// Writes frames of the natural clip in one of the fixed interface's layouts
// to a raw file, one frame after the other (RGB rows bottom-up, as the fixed
// interface reads them), the clip repeated until the count is reached:
//   mjpeg_natural_frames LAYOUT WIDTHxHEIGHT FRAMES OUTPUT
// The input of the programs that cannot make the clip themselves: the
// 32-bit layout timer (bench/layout_speed) and mjpeg-encode's frame threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/natural_clip.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mjpeg_natural_frames LAYOUT WIDTHxHEIGHT FRAMES OUTPUT\n"
               "LAYOUT: BGRX32, BGR24, YUYV, UYVY, YV12 or I420\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mjpeg_bench;
  if (argc != 5) return Usage();
  const LayoutInfo* layout = nullptr;
  for (const LayoutInfo& candidate : Layouts)
    if (std::strcmp(candidate.name, argv[1]) == 0) layout = &candidate;
  unsigned width = 0, height = 0;
  const long frames = std::atol(argv[3]);
  if (layout == nullptr || std::sscanf(argv[2], "%ux%u", &width, &height) != 2 || width == 0 ||
      height == 0 || frames < 1)
    return Usage();

  const Clip& clip = NaturalClip(layout->format, width, height);
  std::FILE* output = std::fopen(argv[4], "wb");
  if (output == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  for (long i = 0; i < frames; ++i) {
    const std::vector<uint8_t>& frame = clip.frames[size_t(i) % clip.frames.size()];
    if (std::fwrite(frame.data(), 1, frame.size(), output) != frame.size()) {
      std::perror(argv[4]);
      return 1;
    }
  }
  if (std::fclose(output) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
