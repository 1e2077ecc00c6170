// Times the fixed interface per layout on natural frames read from files,
// through the shared library (libmjpeg.so, or mjpeg.dll under wine; the
// program mjpeg_layout_speed_static links libmjpeg.a instead), so that
// the 32-bit Linux build and the 32-bit Windows DLL can be set side by side:
//   mjpeg_layout_speed FOLDER WIDTHxHEIGHT QUALITY [SECONDS] [LAYOUTS...]
// FOLDER holds LAYOUT-WIDTHxHEIGHT.raw for each layout (frames one after the
// other, as mjpeg_natural_frames writes them). Each layout is encoded in
// rounds over all of its frames for about SECONDS (default 2) after one
// warm-up round; a line per layout gives megapixels per second by the
// thread's CPU time over all rounds and by the wall clock of the fastest
// round, and the mean bytes per frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mjpeg.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

struct Layout {
  const char* name;
  uint32_t format;
  uint32_t bytesPerPixelTimesTwo;  // 2 * bytes per pixel
};

constexpr Layout kLayouts[] = {
    {"BGRX32", FormatBgrx32, 8}, {"BGR24", FormatBgr24, 6},    {"YUYV", FormatYuyv, 4},
    {"UYVY", FormatUyvy, 4},     {"YV12", FormatYvuPlanar, 3}, {"I420", FormatYuvPlanar, 3},
};

#ifdef _WIN32
double ThreadSeconds() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return double(ticks(kernel) + ticks(user)) * 1e-7;
}
double WallSeconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return double(now.QuadPart) / double(frequency.QuadPart);
}
#else
double ClockSeconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
double ThreadSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }
double WallSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }
#endif

bool ReadFile(const std::string& path, std::vector<uint8_t>* contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    contents->insert(contents->end(), buffer, buffer + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Times one layout; false when its file or a frame fails.
bool TimeLayout(const Layout& layout, const std::string& folder, uint32_t width, uint32_t height,
                int32_t quality, double seconds) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string path = folder + "/" + layout.name + "-" + size + ".raw";
  std::vector<uint8_t> frames;
  const size_t frameBytes = size_t(width) * height * layout.bytesPerPixelTimesTwo / 2;
  if (!ReadFile(path, &frames) || frames.size() < frameBytes) {
    std::fprintf(stderr, "cannot read frames of %s from %s\n", size.c_str(), path.c_str());
    return false;
  }
  const size_t count = frames.size() / frameBytes;
  const int32_t stride = layout.format == FormatBgrx32  ? int32_t(4 * width)
                         : layout.format == FormatBgr24 ? int32_t(3 * width)
                                                        : 0;
  const EncoderParams params{width, height, stride, quality};
  EncoderSession* session = nullptr;
  if (MJPEG_CreateEncoderSession(layout.format, &params, nullptr, &session) != ResultOk) {
    std::fprintf(stderr, "%s: no session\n", layout.name);
    return false;
  }
  std::vector<uint8_t> output(2 * frameBytes + 65536);
  const uint32_t inputLength = uint32_t(frameBytes);
  double cpu = 0, fastestRound = 1e30, bytes = 0;
  long rounds = 0;
  for (long round = -1; round < 1 || cpu < seconds; ++round) {
    const double wallStart = WallSeconds();
    const double cpuStart = ThreadSeconds();
    for (size_t i = 0; i < count; ++i) {
      uint32_t outputLength = uint32_t(output.size());
      if (MJPEG_Encode(session, frames.data() + i * frameBytes, &inputLength, output.data(),
                       &outputLength) != ResultOk) {
        std::fprintf(stderr, "%s: frame %zu failed\n", layout.name, i);
        MJPEG_DeleteEncoderSession(&session);
        return false;
      }
      if (round >= 0) bytes += outputLength;
    }
    const double cpuEnd = ThreadSeconds();
    const double wallEnd = WallSeconds();
    if (round < 0) continue;  // the warm-up round
    cpu += cpuEnd - cpuStart;
    if (wallEnd - wallStart < fastestRound) fastestRound = wallEnd - wallStart;
    ++rounds;
  }
  MJPEG_DeleteEncoderSession(&session);
  const double megapixels = double(width) * height * double(count) / 1e6;
  std::printf("%-7s %10.1f %10.1f %12.0f %6ld\n", layout.name, megapixels * double(rounds) / cpu,
              megapixels / fastestRound, bytes / double(rounds) / double(count),
              rounds * long(count));
  std::fflush(stdout);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: mjpeg_layout_speed FOLDER WIDTHxHEIGHT QUALITY [SECONDS] [LAYOUTS...]\n"
               "FOLDER holds LAYOUT-WIDTHxHEIGHT.raw; LAYOUT: BGRX32, BGR24, YUYV, UYVY, YV12 "
               "or I420\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 0, height = 0;
  if (argc < 4 || std::sscanf(argv[2], "%ux%u", &width, &height) != 2 || width == 0 || height == 0)
    return Usage();
  const int32_t quality = std::atoi(argv[3]);
  const double seconds = argc > 4 ? std::atof(argv[4]) : 2.0;
  if (quality < 1 || quality > 100 || !(seconds > 0)) return Usage();
  std::vector<const Layout*> chosen;
  for (int i = 5; i < argc; ++i) {
    const Layout* found = nullptr;
    for (const Layout& layout : kLayouts)
      if (std::strcmp(layout.name, argv[i]) == 0) found = &layout;
    if (found == nullptr) return Usage();
    chosen.push_back(found);
  }
  if (chosen.empty())
    for (const Layout& layout : kLayouts) chosen.push_back(&layout);

  std::printf("%-7s %10s %10s %12s %6s\n", "layout", "cpu MP/s", "wall MP/s", "bytes", "frames");
  bool ok = true;
  for (const Layout* layout : chosen)
    ok = TimeLayout(*layout, argv[1], width, height, quality, seconds) && ok;
  return ok ? 0 : 1;
}
