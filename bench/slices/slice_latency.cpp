// Latency of one frame encoded in restart bands on N threads (the extended
// interface's MJPEG_Config.threads): natural frames at 1920 x 1080 and
// 3840 x 2160, quality 75, N = 1, 2, 4, 8, the restart interval fixed at
// the one 8 threads choose so that every N gives the same bytes. Wall-clock
// time per frame, the median (and the fastest) of the runs; the streams of every N are checked
// equal to one thread's, and one of them decoded by stb_image and ffmpeg.
//   mjpeg_slice_latency [--runs R]    (a Markdown table on standard output)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "mjpegx.h"
#include "support/natural_clip.h"

#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

using mjpeg_bench::Clip;
using mjpeg_bench::NaturalExtendedClip;

struct Size {
  uint32_t width;
  uint32_t height;
};

constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr uint32_t kLayouts[] = {MJPEG_LAYOUT_I420, MJPEG_LAYOUT_BGRX};
constexpr uint32_t kThreadCounts[] = {1, 2, 4, 8};
constexpr uint32_t kQuality = 75;

double ProcessSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

const char* LayoutName(uint32_t layout) { return layout == MJPEG_LAYOUT_I420 ? "I420" : "BGRX"; }

// The frames of one configuration, encoded `runs` times over the clip:
// the median milliseconds of a frame, and every frame's stream of the first
// round.
struct Measured {
  double medianMs = 0;
  double bestMs = 0;
  double cpuMs = 0;  // processor time of all threads, the mean of a frame
  std::vector<std::vector<uint8_t>> streams;
};

bool Measure(const MJPEG_Config& config, const Clip& clip, int runs, Measured* measured) {
  MJPEG_Encoder* encoder = nullptr;
  if (MJPEG_CreateEncoder(&config, &encoder) != MJPEG_OK) return false;
  size_t capacity = 0;
  MJPEG_MaxFrameSize(&config, &capacity);
  std::vector<uint8_t> output(capacity);
  std::vector<double> times;
  double cpuSeconds = 0;
  bool ok = true;
  for (int run = -1; run < runs && ok; ++run) {  // run -1 warms up
    for (const std::vector<uint8_t>& bytes : clip.frames) {
      MJPEG_Frame frame{};
      MJPEG_FillFrame(&config, bytes.data(), bytes.size(), &frame);
      MJPEG_Encoded encoded{};
      const double cpuStart = ProcessSeconds();
      const auto start = std::chrono::steady_clock::now();
      const int32_t code = MJPEG_EncodeFrame(encoder, &frame, output.data(), capacity, &encoded);
      const auto end = std::chrono::steady_clock::now();
      const double cpuEnd = ProcessSeconds();
      if (code != MJPEG_OK) {
        ok = false;
        break;
      }
      if (run < 0) continue;
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      cpuSeconds += cpuEnd - cpuStart;
      if (run == 0) measured->streams.emplace_back(output.data(), output.data() + encoded.length);
    }
  }
  MJPEG_DeleteEncoder(encoder);
  if (!ok || times.empty()) return false;
  std::sort(times.begin(), times.end());
  measured->medianMs = times[times.size() / 2];
  measured->bestMs = times.front();
  measured->cpuMs = 1000 * cpuSeconds / static_cast<double>(times.size());
  return true;
}

bool DecodesWithStb(const std::vector<uint8_t>& stream, const Size& size) {
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()),
                                                &width, &height, &channels, 3);
  if (pixels == nullptr) return false;
  stbi_image_free(pixels);
  return width == static_cast<int>(size.width) && height == static_cast<int>(size.height);
}

// ffmpeg's mjpeg decoder on the stream, stopping at the first error: true
// when it decodes one frame of the size without a word on standard error.
bool DecodesWithFfmpeg(const std::vector<uint8_t>& stream, const Size& size) {
  char path[] = "/tmp/mjpeg_slices_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "wb");
  fwrite(stream.data(), 1, stream.size(), file);
  fclose(file);
  const std::string errors = std::string(path) + ".err";
  const std::string command = "ffmpeg -nostdin -v error -xerror -i " + std::string(path) +
                              " -f rawvideo -pix_fmt gray -y /dev/null 2>" + errors;
  const int status = std::system(command.c_str());
  FILE* messages = std::fopen(errors.c_str(), "rb");
  long messageBytes = -1;
  if (messages != nullptr) {
    std::fseek(messages, 0, SEEK_END);
    messageBytes = std::ftell(messages);
    std::fclose(messages);
  }
  std::remove(errors.c_str());
  std::remove(path);
  (void)size;
  return status == 0 && messageBytes == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  std::printf("| frame | layout | restart rows | N = 1 | N = 2 | N = 4 | N = 8 | 4 / 1 | "
              "CPU of all threads, N = 1 / 8 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  bool allGood = true;
  for (const Size& size : kSizes) {
    for (uint32_t layout : kLayouts) {
      const Clip& clip = NaturalExtendedClip(layout, size.width, size.height);
      MJPEG_Config config{};
      config.size = sizeof(config);
      config.width = size.width;
      config.height = size.height;
      config.layout = layout;
      config.quality = kQuality;
      const uint32_t mcuRows = (size.height + 15) / 16;
      config.restartRows = (mcuRows + 7) / 8;
      double ms[4] = {};
      double best[4] = {};
      double cpu[4] = {};
      std::vector<std::vector<uint8_t>> reference;
      for (size_t t = 0; t < std::size(kThreadCounts); ++t) {
        config.threads = kThreadCounts[t];
        Measured measured;
        if (!Measure(config, clip, runs, &measured)) {
          std::fprintf(stderr, "encoding failed: %ux%u %s, %u threads\n", size.width,
                       size.height, LayoutName(layout), config.threads);
          return 1;
        }
        ms[t] = measured.medianMs;
        best[t] = measured.bestMs;
        cpu[t] = measured.cpuMs;
        if (t == 0) {
          reference = measured.streams;
        } else if (measured.streams != reference) {
          std::fprintf(stderr, "bytes differ: %ux%u %s, %u threads\n", size.width, size.height,
                       LayoutName(layout), config.threads);
          allGood = false;
        }
        if (t == std::size(kThreadCounts) - 1) {
          const std::vector<uint8_t>& stream = measured.streams.front();
          if (!DecodesWithStb(stream, size) || !DecodesWithFfmpeg(stream, size)) {
            std::fprintf(stderr, "a decoder refused the stream: %ux%u %s\n", size.width,
                         size.height, LayoutName(layout));
            allGood = false;
          }
        }
      }
      std::printf("| %ux%u | %s | %u |", size.width, size.height, LayoutName(layout),
                  config.restartRows);
      for (size_t t = 0; t < std::size(kThreadCounts); ++t)
        std::printf(" %.2f (%.2f) ms |", ms[t], best[t]);
      std::printf(" %.2fx (%.2fx) | %.2f / %.2f ms |\n", ms[2] / ms[0], best[2] / best[0], cpu[0],
                  cpu[3]);
      std::fflush(stdout);
    }
  }
  std::printf("\nBytes of N = 2, 4, 8 equal to N = 1's, and decoded by stb_image and ffmpeg: %s\n",
              allGood ? "yes" : "NO");
  return allGood ? 0 : 1;
}
