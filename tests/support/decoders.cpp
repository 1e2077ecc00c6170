// Independent decoders for round-trip tests.
#include "support/decoders.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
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

// Decodes JPEG streams with two decoders that share no code with the encoder, and measures how
// close the pixels are. stb_image works in memory and gives RGB; ffmpeg runs through the shell,
// with streams, planes and logs passed in files named by TempPath. NativeToRgb and RgbToYcbcr
// bring results to a common form for Psnr. The ffmpeg decoders return false both when the tool is
// absent and when decoding fails, so FfmpegAvailable has to be asked to tell these apart.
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

// Only makes a name; the caller creates and removes the file. The process id keeps test programs
// running side by side apart, and the atomic counter does so for calls within one program, as in
// /tmp/mjpeg_test_812_0.jpg.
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
  // The static is initialised once, so the shell command runs on the first call and later calls
  // reuse its answer.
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
    // The block closes the file, which flushes it, before the commands below read it.
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The csv options drop the section name and separate the fields with x, so the probe file holds
  // a line such as 640x480.
  const std::string probeCommand =
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
      "-of csv=p=0:s=x '" + input + "' > '" + probe + "' 2>/dev/null";
  // -xerror makes a damaged stream end in a failing exit status. The requested pixel format turns
  // whatever subsampling the stream has into full-range 4:2:0, the only layout that the size check
  // below accepts.
  const std::string decodeCommand =
      "ffmpeg -v error -xerror -nostdin -y -f mjpeg -i '" + input +
      "' -f rawvideo -pix_fmt yuvj420p '" + output + "' 2>/dev/null";
  bool ok = std::system(probeCommand.c_str()) == 0 &&
            std::system(decodeCommand.c_str()) == 0;
  if (ok) {
    std::ifstream sizes(probe);
    char separator = 0;
    // The char takes the x between the two numbers; an empty or malformed line makes the
    // extraction fail and ok false.
    ok = static_cast<bool>(sizes >> image->width >> separator >> image->height);
  }
  if (ok) {
    std::ifstream file(output, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    const size_t lumaSize = static_cast<size_t>(image->width) * image->height;
    const size_t chromaSize = static_cast<size_t>((image->width + 1) / 2) *
                              ((image->height + 1) / 2);
    // An exact match also rules out a second frame. For 5x3 the luma is 15 bytes and each chroma
    // plane 3 * 2 = 6, so the file must hold 27.
    ok = raw.size() == lumaSize + 2 * chromaSize;
    if (ok) {
      image->y.assign(raw.begin(), raw.begin() + lumaSize);
      image->cb.assign(raw.begin() + lumaSize, raw.begin() + lumaSize + chromaSize);
      image->cr.assign(raw.begin() + lumaSize + chromaSize, raw.end());
    }
  }
  // Reached on success and failure alike; removing a file that was never made merely returns an
  // error, which is ignored.
  std::remove(input.c_str());
  std::remove(output.c_str());
  std::remove(probe.c_str());
  return ok;
}

namespace {

// The pixel format that ffmpeg's log names for input `index`, from its line
// "Stream #<index>:0: Video: mjpeg (...), <format>(...), ...".
std::string InputPixelFormat(const std::string& log, size_t index) {
  // The colon right after the index keeps input 1 from matching the line of input 10.
  const std::string key = "Stream #" + std::to_string(index) + ":0: Video: mjpeg";
  const size_t at = log.find(key);
  if (at == std::string::npos) return "";
  // Commas inside parentheses do not count. In "mjpeg (Baseline), yuvj420p(pc, bt470bg), 640x480"
  // the first comma at depth 0 is the one before yuvj420p, and the name ends at the next
  // parenthesis.
  size_t depth = 0;
  for (size_t i = at + key.size(); i < log.size() && log[i] != '\n'; ++i) {
    if (log[i] == '(') ++depth;
    if (log[i] == ')' && depth > 0) --depth;
    if (log[i] == ',' && depth == 0) {
      size_t begin = i + 1;
      while (begin < log.size() && log[begin] == ' ') ++begin;
      size_t end = begin;
      while (end < log.size() && (std::isalnum(static_cast<unsigned char>(log[end])) || log[end] == '_'))
        ++end;
      return log.substr(begin, end - begin);
    }
  }
  // An empty name is unknown to ChromaShape, so the caller treats a line without a format as a
  // failure.
  return "";
}

// The chroma planes' shape of a pixel format: false when it is not one of
// the planar 8-bit formats below.
bool ChromaShape(const std::string& format, int width, int height, int* chromaWidth,
                 int* chromaHeight) {
  // Gray has no chroma planes; the zero sizes make the expected file luma only, and NativeToRgb
  // recognises gray by them.
  if (format == "gray") {
    *chromaWidth = *chromaHeight = 0;
  } else if (format == "yuvj420p" || format == "yuv420p") {
    *chromaWidth = (width + 1) / 2;
    *chromaHeight = (height + 1) / 2;
  } else if (format == "yuvj422p" || format == "yuv422p") {
    *chromaWidth = (width + 1) / 2;
    *chromaHeight = height;
  } else if (format == "yuvj444p" || format == "yuv444p") {
    *chromaWidth = width;
    *chromaHeight = height;
  } else {
    return false;
  }
  return true;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The width and height of a baseline stream's frame header, or false.
bool FrameSize(const std::vector<uint8_t>& stream, int* width, int* height) {
  // Starts after the two-byte start marker and walks from segment to segment. The loop condition
  // keeps i + 8, the last byte read for a frame header, inside the stream.
  for (size_t i = 2; i + 8 < stream.size();) {
    if (stream[i] != 0xFF) return false;
    const uint8_t marker = stream[i + 1];
    const size_t length = static_cast<size_t>(stream[i + 2]) << 8 | stream[i + 3];
    if (marker == 0xC0 || marker == 0xC1) {
      *height = stream[i + 5] << 8 | stream[i + 6];
      *width = stream[i + 7] << 8 | stream[i + 8];
      return true;
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 is
    // followed by one at 20.
    i += 2 + length;
  }
  return false;
}

}  // namespace

// One ffmpeg process decodes all the streams, which saves starting one for each. The result is all
// or nothing: after any failure images is empty. An empty list succeeds if ffmpeg is available.
bool DecodeManyWithFfmpeg(const std::vector<std::vector<uint8_t>>& streams,
                          std::vector<NativeImage>* images, bool strict) {
  images->clear();
  if (!FfmpegAvailable()) return false;
  if (streams.empty()) return true;
  std::vector<std::string> inputs, outputs;
  // The info level is needed because InputPixelFormat reads the stream lines from the log.
  std::string command = "ffmpeg -hide_banner -nostdin -v info";
  command += strict ? " -xerror" : " -err_detect ignore_err";
  for (const std::vector<uint8_t>& stream : streams) {
    inputs.push_back(TempPath(".jpg"));
    std::ofstream file(inputs.back(), std::ios::binary);
    file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    command += " -f mjpeg -i '" + inputs.back() + "'";
  }
  for (size_t k = 0; k < streams.size(); ++k) {
    outputs.push_back(TempPath(".yuv"));
    // Output k takes the first video frame of input k. No pixel format is requested, so the planes
    // keep the stream's own subsampling.
    command += " -map " + std::to_string(k) + ":v -frames:v 1 -f rawvideo -y '" + outputs[k] + "'";
  }
  const std::string log = TempPath(".log");
  command += " 2>'" + log + "'";
  bool ok = std::system(command.c_str()) == 0;
  const std::string text = [&] {
    const std::vector<uint8_t> bytes = ReadWholeFile(log);
    return std::string(bytes.begin(), bytes.end());
  }();
  for (size_t k = 0; ok && k < streams.size(); ++k) {
    NativeImage image;
    image.pixelFormat = InputPixelFormat(text, k);
    // The size comes from the stream's own header and the format from the log; together they give
    // the length the raw file must have.
    ok = FrameSize(streams[k], &image.width, &image.height) &&
         ChromaShape(image.pixelFormat, image.width, image.height, &image.chromaWidth,
                     &image.chromaHeight);
    if (!ok) break;
    const std::vector<uint8_t> raw = ReadWholeFile(outputs[k]);
    const size_t luma = static_cast<size_t>(image.width) * image.height;
    const size_t chroma = static_cast<size_t>(image.chromaWidth) * image.chromaHeight;
    ok = raw.size() == luma + 2 * chroma;
    if (!ok) break;
    image.plane[0].assign(raw.begin(), raw.begin() + luma);
    image.plane[1].assign(raw.begin() + luma, raw.begin() + luma + chroma);
    image.plane[2].assign(raw.begin() + luma + chroma, raw.end());
    images->push_back(std::move(image));
  }
  // The log was read into text beforehand, so it can still be printed in full whichever check
  // failed.
  if (!ok) std::fprintf(stderr, "DecodeManyWithFfmpeg: ffmpeg failed:\n%s\n", text.c_str());
  for (const std::string& path : inputs) std::remove(path.c_str());
  for (const std::string& path : outputs) std::remove(path.c_str());
  std::remove(log.c_str());
  if (!ok) images->clear();
  return ok;
}

RgbImage NativeToRgb(const NativeImage& image) {
  RgbImage rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  rgb.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  const bool gray = image.chromaWidth == 0;
  // A chroma plane narrower than the image means halved columns. At width 5 with 3 chroma columns
  // the shift is 1, and x = 4 reads column 2. At width 1 both are 1 wide, the shift is 0, and
  // column 0 is read either way.
  const int xShift = !gray && image.chromaWidth < image.width ? 1 : 0;
  const int yShift = !gray && image.chromaHeight < image.height ? 1 : 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double luma = image.plane[0][static_cast<size_t>(y) * image.width + x];
      double cb = 0, cr = 0;
      if (!gray) {
        // Each pixel takes the chroma sample that covers it, without interpolation, so sharp
        // colour edges differ from a decoder that smooths them.
        const size_t c = static_cast<size_t>(y >> yShift) * image.chromaWidth + (x >> xShift);
        cb = image.plane[1][c] - 128.0;
        cr = image.plane[2][c] - 128.0;
      }
      // The full-range JFIF equations; for gray both differences are 0, so all three channels
      // equal the luma.
      const double channels[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr,
                                  luma + 1.772 * cb};
      for (int i = 0; i < 3; ++i)
        rgb.rgb[(static_cast<size_t>(y) * image.width + x) * 3 + i] =
            static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, channels[i]))));
    }
  }
  return rgb;
}

// Identical or empty inputs give infinity, which passes any minimum and avoids dividing by zero.
// If every sample is off by 1, the mean square error is 1 and the result is about 48.1 dB.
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
  // Different sizes give 0 dB, so a mismatch fails any positive minimum instead of reading past
  // the shorter vector.
  if (a.size() != b.size()) return 0;
  return Psnr(a.data(), b.data(), a.size());
}

void RgbToYcbcr(const RgbImage& image, YuvImage* planes) {
  const int w = image.width, h = image.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  planes->width = w;
  planes->height = h;
  planes->y.assign(static_cast<size_t>(w) * h, 0);
  // Chroma is summed unrounded and rounded once after averaging. counts holds the pixels in each
  // cell: 4 inside, but 2 or 1 at the edge of an odd size, where a fixed divisor of 4 would darken
  // the average.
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
    // The clamp matters at the extremes: pure blue averages 0.5 * 255 + 128 = 255.5, which would
    // round to 256 and wrap to 0 in the cast. Rounding the sizes up gives every cell at least one
    // pixel, so the divisor is never 0.
    planes->cb[c] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, cbSum[c] / counts[c]))));
    planes->cr[c] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, crSum[c] / counts[c]))));
  }
}

}  // namespace mjpeg_test
