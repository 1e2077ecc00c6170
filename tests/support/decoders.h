// Independent decoders for round-trip tests: stb_image in process, and
// ffmpeg's own mjpeg decoder as a child process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mjpeg_test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel, rows top-down
};

// Planes of a decoded 4:2:0 image as the stream carries them (no colour
// conversion): Y width x height, Cb and Cr ceil(width/2) x ceil(height/2).
struct YuvImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, cb, cr;
};

// Decodes a JPEG stream with stb_image into RGB; false when it refuses.
bool DecodeWithStb(const uint8_t* data, size_t size, RgbImage* image);
// Decodes a JPEG stream with the ffmpeg command-line tool into its native
// planes; false when ffmpeg is missing or reports an error.
bool DecodeWithFfmpeg(const uint8_t* data, size_t size, YuvImage* image);
bool FfmpegAvailable();

// Peak signal-to-noise ratio of two equally long sample arrays, in dB
// (infinity for identical arrays).
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// JFIF full-range conversion of decoded RGB back to YCbCr, for comparing an
// stb decode with source planes.
void RgbToYcbcr(const RgbImage& image, YuvImage* planes);

// A decoded image in the planes and pixel format that ffmpeg's decoder
// chose for the stream (no conversion): "gray", "yuvj420p", "yuvj422p",
// "yuvj444p", ... Plane 0 is luma (width x height); planes 1 and 2 are Cb and
// Cr of chromaWidth x chromaHeight (empty for grey).
struct NativeImage {
  std::string pixelFormat;
  int width = 0;
  int height = 0;
  int chromaWidth = 0;
  int chromaHeight = 0;
  std::vector<uint8_t> plane[3];
};

// Decodes many streams with one ffmpeg process (one input and one output
// each), into their native planes. Strict: any decoding error fails the
// batch. Not strict: ffmpeg conceals errors and decodes what it can. False
// when ffmpeg is missing, fails, or reports a pixel format whose planes this
// reader does not know.
bool DecodeManyWithFfmpeg(const std::vector<std::vector<uint8_t>>& streams,
                          std::vector<NativeImage>* images, bool strict = true);

// JFIF's full-range YCbCr to RGB of a native image, each chroma sample
// repeated over the pixels it covers (grey: R = G = B = Y).
RgbImage NativeToRgb(const NativeImage& image);

// A scratch file path unique to this process and call.
std::string TempPath(const std::string& suffix);

}  // namespace mjpeg_test
