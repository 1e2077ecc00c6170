// The speed peer: ffmpeg's own mjpeg encoder through the libavcodec API, one
// thread, standard Huffman tables and the library's quantizer tables, fed
// with the same input layout (converted to planar 4:2:0 by libswscale where
// it is not already planar 4:2:0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace mjpeg_bench {

// The library's quantizer tables at a quality, natural (row-major) order.
struct QuantizerTables {
  uint16_t luma[64];
  uint16_t chroma[64];
};
QuantizerTables LibraryQuantizerTables(int32_t quality);

class FfmpegPeer {
 public:
  FfmpegPeer(uint32_t format, uint32_t width, uint32_t height, int32_t quality);
  ~FfmpegPeer();
  FfmpegPeer(const FfmpegPeer&) = delete;
  FfmpegPeer& operator=(const FfmpegPeer&) = delete;

  // Encodes one frame of the layout; returns the stream's size in bytes.
  size_t Encode(const uint8_t* frame);

  // The AC quantizers of the first stream equal the library's tables; its
  // DC quantizers (ffmpeg writes 8 whatever the table) are stored in
  // dcQuantizers.
  bool SameAcTables(uint16_t dcQuantizers[2]) const;

 private:
  uint32_t format_;
  uint32_t width_;
  uint32_t height_;
  int32_t quality_;
  AVCodecContext* encoder_ = nullptr;
  SwsContext* converter_ = nullptr;  // null for the planar layouts
  AVFrame* converted_ = nullptr;     // the converter's output
  AVFrame* input_ = nullptr;         // the frame handed to the encoder
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> firstStream_;
};

}  // namespace mjpeg_bench
