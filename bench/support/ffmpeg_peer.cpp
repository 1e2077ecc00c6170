// The peer encoder. ffmpeg writes quantizer value matrix * qscale / 8 into
// its DQT segments; with qscale 8 and the library's tables as matrices the
// AC quantizers are the library's own. Its DC quantizer is 8 in every case.
#include "support/ffmpeg_peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "codec/compress_context.h"
#include "codec/params_tables.h"

namespace mjpeg_bench {
namespace {

// Set as global_quality and as both qmin and qmax, which pins the quantizer scale to the one value
// where a matrix entry passes unchanged: 16 * 8 / 8 = 16.
constexpr int PeerQscale = 8;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ffmpeg peer: %s\n", what);
  std::exit(1);
}

// Must not return: TablesAt has no path for a failed setup and would go on to read tables that
// were never filled.
[[noreturn]] void AbortOnCompressorError(mjpeg::CompressContext*) {
  Fail("the library refused the quality");
}

// The zig-zag order of the library's context: naturalOrder[k] is the natural
// index of zig-zag position k.
struct LibraryTables {
  QuantizerTables tables;
  uint8_t naturalOrder[64];
};

// Runs the library's own compressor setup, without encoding anything, to learn the tables it would
// use at this quality.
LibraryTables TablesAt(int32_t quality) {
  mjpeg::ErrorHandler handler{};
  mjpeg::InitErrorHandler(&handler);
  // Set after InitErrorHandler, so that the initialisation cannot overwrite it.
  handler.onFatal = AbortOnCompressorError;
  mjpeg::CompressContext context{};
  context.errorHandler = &handler;
  mjpeg::CreateCompressor(&context, mjpeg::CompressorVersion, sizeof context);
  context.inputComponentCount = 3;
  context.inputColorSpace = mjpeg::ColorYuvPlanar;
  mjpeg::SetDefaults(&context);
  mjpeg::SetQuality(&context, quality, true);
  LibraryTables result;
  // Copied by value while the context still lives; the result keeps no pointer into it after
  // DestroyCompressor.
  for (int i = 0; i < 64; ++i) {
    result.tables.luma[i] = context.quantTables[0]->values[i];
    result.tables.chroma[i] = context.quantTables[1]->values[i];
    result.naturalOrder[i] = context.naturalOrder[i];
  }
  mjpeg::DestroyCompressor(&context);
  return result;
}

// The codec context takes ownership of its matrices and releases them with av_free in
// avcodec_free_context, so they have to come from av_malloc.
uint16_t* MatrixOf(const uint16_t* values) {
  auto* matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
  std::memcpy(matrix, values, 64 * sizeof(uint16_t));
  return matrix;
}

// AV_PIX_FMT_NONE makes the constructor skip the converter, and Encode then recognises the planar
// layouts by the null converter_.
AVPixelFormat SourceFormat(uint32_t format) {
  switch (format) {
    case 0: return AV_PIX_FMT_BGR0;
    case 1: return AV_PIX_FMT_BGR24;
    case 2: return AV_PIX_FMT_YUYV422;
    case 3: return AV_PIX_FMT_UYVY422;
    default: return AV_PIX_FMT_NONE;  // already planar 4:2:0
  }
}

// The buffer belongs to the caller of Encode. A null callback would select FFmpeg's default, which
// frees the memory.
void NoRelease(void*, uint8_t*) {}

}  // namespace

QuantizerTables LibraryQuantizerTables(int32_t quality) { return TablesAt(quality).tables; }

// The encoder's fields and options are all set before avcodec_open2, which reads them when it sets
// the codec up.
FfmpegPeer::FfmpegPeer(uint32_t format, uint32_t width, uint32_t height, int32_t quality)
    : format_(format), width_(width), height_(height), quality_(quality) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) Fail("no mjpeg encoder");
  encoder_ = avcodec_alloc_context3(codec);
  encoder_->width = int(width);
  encoder_->height = int(height);
  encoder_->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder_->time_base = AVRational{1, 25};
  encoder_->thread_count = 1;
  encoder_->flags |= AV_CODEC_FLAG_QSCALE;
  // The value is in lambda units, where FF_QP2LAMBDA is 118: 118 * 8 = 944. AV_CODEC_FLAG_QSCALE
  // selects this constant quantizer instead of a bit rate.
  encoder_->global_quality = FF_QP2LAMBDA * PeerQscale;
  encoder_->qmin = encoder_->qmax = PeerQscale;
  const QuantizerTables tables = LibraryQuantizerTables(quality);
  encoder_->intra_matrix = MatrixOf(tables.luma);
  encoder_->chroma_intra_matrix = MatrixOf(tables.chroma);
  // The standard tables, as the library uses: no second pass over the
  // symbols for tables of their own.
  av_opt_set(encoder_->priv_data, "huffman", "default", 0);
  if (avcodec_open2(encoder_, codec, nullptr) < 0) Fail("cannot open the mjpeg encoder");

  input_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  const AVPixelFormat source = SourceFormat(format);
  if (source != AV_PIX_FMT_NONE) {
    // Source and target have the same size, so the converter changes colour format and chroma
    // resolution but does not scale the picture.
    converter_ = sws_getContext(int(width), int(height), source, int(width), int(height),
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    converted_ = av_frame_alloc();
    // YUVJ420P has the same plane arrangement as the YUV420P the converter writes, so the frame
    // can carry the encoder's pixel format.
    converted_->format = AV_PIX_FMT_YUVJ420P;
    converted_->width = int(width);
    converted_->height = int(height);
    if (converter_ == nullptr || av_frame_get_buffer(converted_, 0) < 0)
      Fail("cannot set up the conversion");
  }
}

// The free functions accept null, which converted_ and converter_ still are for the planar
// layouts.
FfmpegPeer::~FfmpegPeer() {
  av_packet_free(&packet_);
  av_frame_free(&input_);
  av_frame_free(&converted_);
  sws_freeContext(converter_);
  avcodec_free_context(&encoder_);
}

// Takes one of two paths to a 4:2:0 frame, converting into converted_ or pointing input_ at the
// caller's planes, then sends it and collects its packet.
size_t FfmpegPeer::Encode(const uint8_t* frame) {
  const int width = int(width_);
  const int height = int(height_);
  AVFrame* sent;
  if (converter_ != nullptr) {
    // Bottom-up RGB rows: start at the last row and step backwards.
    const int bytesPerPixel = format_ == 0 ? 4 : format_ == 1 ? 3 : 2;
    const int pitch = width * bytesPerPixel;
    const bool bottomUp = format_ <= 1;
    // Format 0 at 640x480 has a pitch of 2560, so reading starts at byte 479 * 2560 = 1226240 and
    // moves by -2560 a row. The converter thus sees the picture top-down.
    const uint8_t* planes[4] = {bottomUp ? frame + size_t(height - 1) * pitch : frame, nullptr,
                                nullptr, nullptr};
    const int pitches[4] = {bottomUp ? -pitch : pitch, 0, 0, 0};
    sws_scale(converter_, planes, pitches, 0, height, converted_->data, converted_->linesize);
    sent = converted_;
  } else {
    // The caller's planes, referenced in place (the encoder only reads them).
    const size_t lumaBytes = size_t(width) * height;
    uint8_t* const luma = const_cast<uint8_t*>(frame);
    uint8_t* const second = luma + lumaBytes;
    // At 640x480 the luma plane has 307200 bytes, the second plane starts at 307200, the third at
    // 384000, and the frame ends at 460800.
    uint8_t* const third = second + lumaBytes / 4;
    // Drops the reference to the previous call's buffer and resets the fields before they are
    // filled again.
    av_frame_unref(input_);
    input_->format = AV_PIX_FMT_YUVJ420P;
    input_->width = width;
    input_->height = height;
    // With a reference-counted buffer avcodec_send_frame can take a reference; a frame without one
    // would be copied, and the copy would count in the measured time.
    input_->buf[0] = av_buffer_create(luma, int(lumaBytes * 3 / 2), NoRelease, nullptr,
                                      AV_BUFFER_FLAG_READONLY);
    input_->data[0] = luma;
    input_->data[1] = format_ == 5 ? second : third;  // U
    input_->data[2] = format_ == 5 ? third : second;  // V
    input_->linesize[0] = width;
    input_->linesize[1] = input_->linesize[2] = width / 2;
    sent = input_;
  }
  // With AV_CODEC_FLAG_QSCALE the quantizer is taken from the frame itself, so each frame has to
  // carry it.
  sent->quality = encoder_->global_quality;
  sent->pict_type = AV_PICTURE_TYPE_I;
  if (avcodec_send_frame(encoder_, sent) < 0) Fail("the encoder refused a frame");
  // Every frame is an intra picture encoded on one thread, so its packet is expected at once; a
  // request for more input counts as a failure too.
  if (avcodec_receive_packet(encoder_, packet_) < 0) Fail("the encoder gave no packet");
  const size_t size = size_t(packet_->size);
  // Copied during the first successful call, because the packet's data is released below and
  // SameAcTables needs it later.
  if (firstStream_.empty()) firstStream_.assign(packet_->data, packet_->data + size);
  av_packet_unref(packet_);
  return size;
}

// Needs an earlier Encode: with no stream kept, nothing is found and the result is false. An entry
// of dcQuantizers is written when a table with that id is reached.
bool FfmpegPeer::SameAcTables(uint16_t dcQuantizers[2]) const {
  const LibraryTables library = TablesAt(quality_);
  const uint16_t* expected[2] = {library.tables.luma, library.tables.chroma};
  const std::vector<uint8_t>& s = firstStream_;
  int found = 0;
  bool same = true;
  for (size_t i = 0; i + 4 < s.size() && found < 2; ++i) {
    if (s[i] != 0xFF || s[i + 1] != 0xDB) continue;
    // The segment length counts its own two bytes but not the marker. A segment with one table has
    // length 67 and ends at i + 69, exactly 65 bytes after the table's start at i + 4.
    const size_t end = i + 2 + (size_t(s[i + 2]) << 8 | s[i + 3]);
    for (size_t p = i + 4; p + 65 <= end && p + 65 <= s.size() && found < 2; p += 65) {
      const int id = s[p] & 0x0F;
      if (id > 1) return false;
      // Starts at 1 to leave out the DC quantizer. The stream lists values in zig-zag order and
      // the expected tables are in natural order, so position 2, for example, is compared with
      // natural index 8.
      for (int k = 1; k < 64; ++k)
        same = same && s[p + 1 + k] == expected[id][library.naturalOrder[k]];
      dcQuantizers[id] = s[p + 1];
      ++found;
    }
    // The loop's increment then resumes the search at end. Even a length of 0 moves it forward,
    // since end is at least i + 2.
    i = end - 1;
  }
  return same && found == 2;
}

}  // namespace mjpeg_bench
