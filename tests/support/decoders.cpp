// Independent decoders for round-trip tests.
#include "support/decoders.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

namespace mjpeg_test {

bool DecodeWithStb(const uint8_t* data, size_t size, RgbImage* image) {
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(
      data, static_cast<int>(size), &width, &height, &channels, 3);
  if (pixels == nullptr) return false;
  image->width = width;
  image->height = height;
  image->rgb.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  stbi_image_free(pixels);
  return true;
}

std::string TempPath(const std::string& suffix) {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const char* dir = std::getenv("TEMP");
  const int processId = _getpid();
#else
  const char* dir = std::getenv("TMPDIR");
  const int processId = getpid();
#endif
  std::string base = dir ? dir : "/tmp";
  return base + "/mjpeg_test_" + std::to_string(processId) + "_" +
         std::to_string(counter++) + suffix;
}

bool FfmpegAvailable() {
#ifdef _WIN32
  // The Windows test programs run without the ffmpeg tools (under wine they
  // could not start the Linux ones); their round trips use stb_image.
  return false;
#else
  static const bool available =
      std::system("ffmpeg -version > /dev/null 2>&1") == 0;
  return available;
#endif
}

bool DecodeWithFfmpeg(const uint8_t* data, size_t size, YuvImage* image) {
  if (!FfmpegAvailable()) return false;
  const std::string input = TempPath(".jpg");
  const std::string output = TempPath(".yuv");
  const std::string probe = TempPath(".txt");
  {
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string probeCommand =
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
      "-of csv=p=0:s=x '" + input + "' > '" + probe + "' 2>/dev/null";
  const std::string decodeCommand =
      "ffmpeg -v error -xerror -nostdin -y -f mjpeg -i '" + input +
      "' -f rawvideo -pix_fmt yuvj420p '" + output + "' 2>/dev/null";
  bool ok = std::system(probeCommand.c_str()) == 0 &&
            std::system(decodeCommand.c_str()) == 0;
  if (ok) {
    std::ifstream sizes(probe);
    char separator = 0;
    ok = static_cast<bool>(sizes >> image->width >> separator >> image->height);
  }
  if (ok) {
    std::ifstream file(output, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    const size_t lumaSize = static_cast<size_t>(image->width) * image->height;
    const size_t chromaSize = static_cast<size_t>((image->width + 1) / 2) *
                              ((image->height + 1) / 2);
    ok = raw.size() == lumaSize + 2 * chromaSize;
    if (ok) {
      image->y.assign(raw.begin(), raw.begin() + lumaSize);
      image->cb.assign(raw.begin() + lumaSize, raw.begin() + lumaSize + chromaSize);
      image->cr.assign(raw.begin() + lumaSize + chromaSize, raw.end());
    }
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  std::remove(probe.c_str());
  return ok;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0 || count == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * count / sum);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  return Psnr(a.data(), b.data(), a.size());
}

void RgbToYcbcr(const RgbImage& image, YuvImage* planes) {
  const int w = image.width, h = image.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  planes->width = w;
  planes->height = h;
  planes->y.assign(static_cast<size_t>(w) * h, 0);
  std::vector<double> cbSum(static_cast<size_t>(cw) * ch, 0), crSum(cbSum.size(), 0);
  std::vector<int> counts(cbSum.size(), 0);
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &image.rgb[(static_cast<size_t>(row) * w + x) * 3];
      const double r = p[0], g = p[1], b = p[2];
      const double y = 0.299 * r + 0.587 * g + 0.114 * b;
      planes->y[static_cast<size_t>(row) * w + x] =
          static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, y))));
      const size_t c = static_cast<size_t>(row / 2) * cw + x / 2;
      cbSum[c] += -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
      crSum[c] += 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
      counts[c] += 1;
    }
  }
  planes->cb.resize(cbSum.size());
  planes->cr.resize(crSum.size());
  for (size_t c = 0; c < cbSum.size(); ++c) {
    planes->cb[c] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, cbSum[c] / counts[c]))));
    planes->cr[c] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, crSum[c] / counts[c]))));
  }
}

}  // namespace mjpeg_test
