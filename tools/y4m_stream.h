// YUV4MPEG2 input: a header line with size, rate and sampling, then frames
// each introduced by a FRAME line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frame_source.h"

namespace mjpeg_encode {

// The stream's first bytes.
constexpr char kY4mSignature[] = "YUV4MPEG2 ";

struct Y4mHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  const RawLayout* layout = nullptr;  // yuv420p, yuv422p, yuv444p or gray
  std::optional<FrameRate> rate;      // absent when the stream gives none or 0:0
  std::optional<uint32_t> range;      // MJPEG_RANGE_ of an XCOLORRANGE field
  char interlacing = 'p';             // the I field: p, t, b, m (mixed) or ? (unknown)
};

// For interlaced streams (It, Ib, Im): a warning that the fields are encoded
// woven together as whole frames; empty otherwise.
std::string InterlacingWarning(const Y4mHeader& header, const std::string& inputName);

// Parses the header line without its newline, e.g.
// "YUV4MPEG2 W640 H480 F30000:1001 Ip A1:1 C420jpeg XCOLORRANGE=FULL". The
// 8-bit samplings are accepted: C420 (also C420jpeg, C420paldv, C420mpeg2, or
// no C field), C422, C444 and Cmono.
std::optional<Y4mHeader> ParseY4mHeader(const std::string& line, std::string* error);

// The frames of a YUV4MPEG2 stream, handed on in the layout of their sampling.
class Y4mFrameSource : public FrameSource {
 public:
  // Reads and checks the header; null with `error` set when it is unusable.
  static std::unique_ptr<Y4mFrameSource> Open(std::unique_ptr<InputStream> input,
                                              std::string* error);
  const FrameGeometry& Geometry() const override { return geometry_; }
  std::optional<FrameRate> DeclaredRate() const override { return header_.rate; }
  std::optional<uint32_t> DeclaredRange() const override { return header_.range; }
  const Y4mHeader& Header() const { return header_; }
  bool Next(std::vector<uint8_t>* frame) override;
  // Reads each skipped frame's FRAME line and passes over its samples.
  bool Skip(uint64_t count, std::string* problem) override;
  std::optional<uint64_t> FramesLeft() const override;
  const std::string& EndProblem() const override { return endProblem_; }

 private:
  Y4mFrameSource(std::unique_ptr<InputStream> input, const Y4mHeader& header,
                 const FrameGeometry& geometry);
  // Reads the next FRAME line; false at the end of the input, with
  // endProblem_ set unless the stream ended cleanly before it.
  bool ReadFrameLine();
  // The problem of a stream that ends after a FRAME line.
  std::string EndsBeforeSamples() const;

  std::unique_ptr<InputStream> input_;
  Y4mHeader header_;
  FrameGeometry geometry_;
  uint64_t framesRead_ = 0;
  std::string endProblem_;
};

}  // namespace mjpeg_encode
