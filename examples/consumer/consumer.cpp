// consumer.cpp - encodes one generated 64x48 frame with each interface of the
// installed library: I420 through mjpegx.h, BGRX (rows bottom-up) through the
// session functions of mjpeg.h. Usage: consumer_cpp extended.jpg session.jpg
#include <mjpeg.h>
#include <mjpegx.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs two independent encodes that follow the same path: generate the pixels, open a library
// object, hand it to a unique_ptr with the matching delete function, encode into a vector and pass
// the bytes to WriteFile. They differ in how the output buffer is sized: the extended path asks
// the library for a bound, while the session path applies a fixed two bytes a pixel. Within a
// path, a failed step skips the encoding and leaves no file behind it.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// Lets unique_ptr release the encoder on each return path. It is not called for a null pointer, so
// a failed creation needs no special case.
struct EncoderDeleter {
  void operator()(MJPEG_Encoder* encoder) const { MJPEG_DeleteEncoder(encoder); }
};
struct SessionDeleter {
  // The library stores null through the pointer it gets, which here clears only this by-value
  // parameter.
  void operator()(EncoderSession* session) const { MJPEG_DeleteEncoderSession(&session); }
};

// Luma rises to the right; U downwards, V to the left.
std::vector<uint8_t> GradientI420() {
  constexpr uint32_t kChromaWidth = kWidth / 2;
  constexpr uint32_t kChromaHeight = kHeight / 2;
  // Y takes 64 * 48 = 3072 bytes and each chroma plane 32 * 24 = 768, so the three planes lie back
  // to back in 4608 bytes.
  std::vector<uint8_t> frame(kWidth * kHeight + 2 * kChromaWidth * kChromaHeight);
  uint8_t* y = frame.data();
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + kChromaWidth * kChromaHeight;
  // Luma stays within the limited range: column 0 gives 16 and column 63 gives 16 + 219 = 235.
  for (uint32_t row = 0; row < kHeight; ++row)
    for (uint32_t column = 0; column < kWidth; ++column)
      y[row * kWidth + column] = static_cast<uint8_t>(16 + column * 219 / (kWidth - 1));
  for (uint32_t row = 0; row < kChromaHeight; ++row) {
    for (uint32_t column = 0; column < kChromaWidth; ++column) {
      // Chroma spans 16..240: row 0 gives 16 and row 23 gives 16 + 224 = 240. V covers the same
      // span backwards along the columns.
      u[row * kChromaWidth + column] = static_cast<uint8_t>(16 + row * 224 / (kChromaHeight - 1));
      v[row * kChromaWidth + column] =
          static_cast<uint8_t>(240 - column * 224 / (kChromaWidth - 1));
    }
  }
  return frame;
}

// Blue rises to the right, green upwards (rows are stored bottom-up).
std::vector<uint8_t> GradientBgrx() {
  std::vector<uint8_t> frame(kWidth * kHeight * 4);
  for (uint32_t row = 0; row < kHeight; ++row) {
    for (uint32_t column = 0; column < kWidth; ++column) {
      uint8_t* pixel = &frame[(row * kWidth + column) * 4];
      pixel[0] = static_cast<uint8_t>(column * 255 / (kWidth - 1));
      pixel[1] = static_cast<uint8_t>(row * 255 / (kHeight - 1));
      pixel[2] = 200;
      pixel[3] = 0;
    }
  }
  return frame;
}

bool WriteFile(const std::string& path, const uint8_t* bytes, size_t length) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  // Closing before the test flushes the buffered bytes, so a failed open, write or flush shows up
  // in the stream state checked next.
  file.close();
  if (!file) {
    std::fprintf(stderr, "consumer_cpp: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s: %zu bytes, %ux%u\n", path.c_str(), length, static_cast<unsigned>(kWidth),
              static_cast<unsigned>(kHeight));
  return true;
}

bool EncodeExtended(const std::string& path) {
  MJPEG_Config config{};
  config.size = sizeof config;
  config.width = kWidth;
  config.height = kHeight;
  config.layout = MJPEG_LAYOUT_I420;
  config.quality = 85;
  size_t capacity = 0;
  int32_t result = MJPEG_MaxFrameSize(&config, &capacity);
  MJPEG_Encoder* created = nullptr;
  if (result == MJPEG_OK) result = MJPEG_CreateEncoder(&config, &created);
  // Takes ownership before the result is examined, so the early return below releases the encoder
  // as well.
  std::unique_ptr<MJPEG_Encoder, EncoderDeleter> encoder(created);
  const std::vector<uint8_t> pixels = GradientI420();
  MJPEG_Frame frame{};
  if (result == MJPEG_OK) result = MJPEG_FillFrame(&config, pixels.data(), pixels.size(), &frame);
  std::vector<uint8_t> jpeg(capacity);
  MJPEG_Encoded encoded{};
  if (result == MJPEG_OK)
    result = MJPEG_EncodeFrame(encoder.get(), &frame, jpeg.data(), jpeg.size(), &encoded);
  if (result != MJPEG_OK) {
    std::fprintf(stderr, "consumer_cpp: mjpegx: %s\n", MJPEG_ResultText(result));
    return false;
  }
  return WriteFile(path, jpeg.data(), encoded.length);
}

bool EncodeSession(const std::string& path) {
  // The stride is 64 * 4 = 256 bytes, rows without padding. It stays positive although the rows
  // are bottom-up, since the format implies that order. With no quality override passed below, the
  // 85 applies.
  EncoderParams params{kWidth, kHeight, static_cast<int32_t>(kWidth * 4), 85};
  EncoderSession* created = nullptr;
  int32_t result = MJPEG_CreateEncoderSession(FormatBgrx32, &params, nullptr, &created);
  std::unique_ptr<EncoderSession, SessionDeleter> session(created);
  const std::vector<uint8_t> pixels = GradientBgrx();
  // 12288 bytes, exactly what the session needs: (48 - 1) * 256 + 64 * 4.
  const uint32_t inputLength = static_cast<uint32_t>(pixels.size());
  // 6144 bytes. MJPEG_Encode takes no capacity argument, so the library relies on the buffer
  // having this size.
  std::vector<uint8_t> jpeg(2 * kWidth * kHeight);  // the output rule of mjpeg.h
  uint32_t jpegLength = 0;
  if (result == ResultOk)
    result = MJPEG_Encode(session.get(), pixels.data(), &inputLength, jpeg.data(), &jpegLength);
  if (result != ResultOk) {
    std::fprintf(stderr, "consumer_cpp: mjpeg: result %d\n", static_cast<int>(result));
    return false;
  }
  return WriteFile(path, jpeg.data(), jpegLength);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s extended.jpg session.jpg\n", argv[0]);
    return 2;
  }
  // Both calls are made before their results are combined, so a failure of the first does not skip
  // the second.
  const bool extended = EncodeExtended(argv[1]);
  const bool session = EncodeSession(argv[2]);
  return extended && session ? 0 : 1;
}
