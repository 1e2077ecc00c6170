// YUV4MPEG2 input.
#include "y4m_stream.h"

#include <mjpegx.h>

#include <sstream>

namespace mjpeg_encode {

namespace {

// Header and frame lines longer than this are taken as a corrupt stream.
constexpr size_t kMaxLineBytes = 4096;
// Matched as a whole word by ReadFrameLine; its length also feeds the estimate in FramesLeft.
constexpr char kFrameTag[] = "FRAME";

// The C field's values, and the layouts of their planes. The 4:2:0 variants
// differ in where chroma samples sit, which the encoder does not change.
constexpr struct {
  const char* chroma;
  const char* layout;
} kSamplings[] = {{"420", "yuv420p"}, {"420jpeg", "yuv420p"}, {"420paldv", "yuv420p"},
                  {"420mpeg2", "yuv420p"}, {"422", "yuv422p"}, {"444", "yuv444p"},
                  {"mono", "gray"}};

// Each entry holds the whole field, tag included, because the parser compares it with the complete
// token.
constexpr struct {
  const char* field;
  uint32_t range;
} kRanges[] = {{"XCOLORRANGE=FULL", MJPEG_RANGE_FULL}, {"XCOLORRANGE=LIMITED", MJPEG_RANGE_LIMITED}};
constexpr char kRangeTag[] = "XCOLORRANGE=";

std::optional<uint32_t> ParseDimension(const std::string& text) {
  // Up to 9 digits: a size past the library's limit is refused with the limit.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    // Signs, points and trailing letters are refused, so "-640" and "640px" both fail.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// Reads up to and without the next newline. False at the end of the input
// before any byte, or when the line has no newline within kMaxLineBytes.
bool ReadLine(InputStream& input, std::string* line, bool* sawBytes) {
  line->clear();
  *sawBytes = false;
  uint8_t byte = 0;
  while (input.ReadByte(&byte)) {
    *sawBytes = true;
    // The newline is tested before the length, so a line of exactly 4096 bytes followed by a
    // newline is still accepted. The newline is consumed but not stored, which leaves the input at
    // the first byte after the line.
    if (byte == '\n') return true;
    if (line->size() == kMaxLineBytes) return false;
    line->push_back(static_cast<char>(byte));
  }
  return false;
}

}  // namespace

std::optional<Y4mHeader> ParseY4mHeader(const std::string& line, std::string* error) {
  const std::string signature = kY4mSignature;
  // The signature ends in a space, so a longer first word such as "YUV4MPEG2X" does not match. A
  // line shorter than the signature fails here too, which keeps the substr below within range.
  if (line.compare(0, signature.size(), signature) != 0) {
    *error = "not a YUV4MPEG2 stream";
    return std::nullopt;
  }
  Y4mHeader header;
  // The layout that stands when the header has no C field.
  header.layout = FindRawLayout("yuv420p");
  std::optional<uint32_t> width, height;
  std::istringstream fields(line.substr(signature.size()));
  std::string field;
  while (fields >> field) {
    // Extraction with >> skips spaces and never yields an empty field, so index 0 exists.
    const char tag = field[0];
    const std::string value = field.substr(1);
    if (tag == 'W') {
      width = ParseDimension(value);
      if (!width) { *error = "bad width field '" + field + "'"; return std::nullopt; }
    } else if (tag == 'H') {
      height = ParseDimension(value);
      if (!height) { *error = "bad height field '" + field + "'"; return std::nullopt; }
    } else if (tag == 'F') {
      // 0:0 declares no rate, so the field is passed over rather than refused.
      if (value == "0:0") continue;
      header.rate = ParseFrameRate(value);
      // The colon is required here in addition to whatever ParseFrameRate accepts: "F30000:1001"
      // has one, "F30" is refused.
      if (!header.rate || value.find(':') == std::string::npos) {
        *error = "bad frame rate field '" + field + "'";
        return std::nullopt;
      }
    } else if (tag == 'C') {
      // Clearing the default first makes an unlisted sampling an error. Otherwise "C420p10" would
      // be read as 8-bit yuv420p and the frame size would be wrong.
      header.layout = nullptr;
      for (const auto& sampling : kSamplings) {
        if (value == sampling.chroma) header.layout = FindRawLayout(sampling.layout);
      }
      if (!header.layout) {
        *error = "sampling '" + field + "' is not supported: only 8-bit C420 (C420jpeg, "
                 "C420paldv, C420mpeg2), C422, C444 and Cmono input can be encoded; convert "
                 "with ffmpeg -pix_fmt yuv420p";
        return std::nullopt;
      }
    } else if (tag == 'I') {
      if (value.size() != 1 || std::string("ptbm?").find(value[0]) == std::string::npos) {
        *error = "bad interlacing field '" + field + "': use Ip, It, Ib, Im or I?";
        return std::nullopt;
      }
      header.interlacing = value[0];
    } else if (field.compare(0, std::string(kRangeTag).size(), kRangeTag) == 0) {
      // Cleared so that an unknown value is refused even when an earlier field gave a valid range.
      header.range.reset();
      for (const auto& range : kRanges) {
        if (field == range.field) header.range = range.range;
      }
      if (!header.range) {
        *error = "bad colour range field '" + field + "': use XCOLORRANGE=FULL or LIMITED";
        return std::nullopt;
      }
    }
    // A (aspect) and the other X fields (extensions) do not change the
    // samples.
  }
  // Tests presence, not value: "W0" counts as a given width. When both are missing, the width is
  // reported.
  if (!width || !height) {
    *error = "the header gives no " + std::string(!width ? "width (W)" : "height (H)");
    return std::nullopt;
  }
  header.width = *width;
  header.height = *height;
  return header;
}

std::string InterlacingWarning(const Y4mHeader& header, const std::string& inputName) {
  const char* order = header.interlacing == 't'   ? "top field first"
                      : header.interlacing == 'b' ? "bottom field first"
                      : header.interlacing == 'm' ? "mixed field orders"
                                                  : nullptr;
  // Progressive (p) and unknown (?) streams get no warning.
  if (order == nullptr) return "";
  return "warning: " + inputName + " is interlaced (" + order +
         "); each frame is encoded whole, its two fields woven together as they arrive";
}

std::unique_ptr<Y4mFrameSource> Y4mFrameSource::Open(std::unique_ptr<InputStream> input,
                                                     std::string* error) {
  std::string line;
  bool sawBytes = false;
  const bool complete = ReadLine(*input, &line, &sawBytes);
  std::optional<Y4mHeader> header;
  // An over-long line ends up in the else branch as well, and is reported as incomplete.
  if (complete) header = ParseY4mHeader(line, error);
  else *error = input->Failed() ? input->Failure() : "the header line is incomplete";
  std::optional<FrameGeometry> geometry;
  if (header) {
    geometry = MakeFrameGeometry(*header->layout, header->width, header->height, 0, false, error);
  }
  if (!geometry) {
    *error = input->Name() + ": YUV4MPEG2 " + *error;
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Y4mFrameSource>(new Y4mFrameSource(std::move(input), *header, *geometry));
}

Y4mFrameSource::Y4mFrameSource(std::unique_ptr<InputStream> input, const Y4mHeader& header,
                               const FrameGeometry& geometry)
    : input_(std::move(input)), header_(header), geometry_(geometry) {}

bool Y4mFrameSource::ReadFrameLine() {
  std::string line;
  bool sawBytes = false;
  const bool complete = ReadLine(*input_, &line, &sawBytes);
  // Nothing read means the stream stopped on a frame boundary. That is a clean end unless the
  // input failed. A blank line does set sawBytes and is reported as a problem below.
  if (!sawBytes) {
    if (input_->Failed()) endProblem_ = input_->Failure();
    return false;
  }
  const std::string tag = kFrameTag;
  // "FRAME" and "FRAME Ip" pass, "FRAMES" does not. Parameters after the space are ignored.
  const bool tagged = line.compare(0, tag.size(), tag) == 0 &&
                      (line.size() == tag.size() || line[tag.size()] == ' ');
  if (!complete || !tagged) {
    // A read failure takes precedence, since it explains the broken line better than the missing
    // tag. Frames are numbered from 0, so framesRead_ is the number of the frame being read.
    endProblem_ = input_->Failed() ? input_->Failure()
                                   : input_->Name() + ": YUV4MPEG2 frame " +
                                         std::to_string(framesRead_) +
                                         " does not start with a FRAME line";
    return false;
  }
  return true;
}

std::string Y4mFrameSource::EndsBeforeSamples() const {
  return input_->Name() + " ends after the FRAME line of frame " + std::to_string(framesRead_) +
         ", before its samples";
}

bool Y4mFrameSource::Next(std::vector<uint8_t>* frame) {
  if (!ReadFrameLine()) return false;
  if (!ReadWholeFrame(*input_, geometry_, frame, &endProblem_)) {
    // Without this, a stream cut right after a FRAME line would look like a clean end, because an
    // empty endProblem_ means just that.
    if (endProblem_.empty()) endProblem_ = EndsBeforeSamples();
    return false;
  }
  // Counted only once the samples are complete, so messages name the frame that failed.
  ++framesRead_;
  return true;
}

bool Y4mFrameSource::Skip(uint64_t count, std::string* problem) {
  for (uint64_t i = 0; i < count; ++i) {
    if (!ReadFrameLine()) {
      *problem = endProblem_.empty() ? SkipProblem(*input_, count, framesRead_, "") : endProblem_;
      return false;
    }
    const uint64_t passed = input_->Skip(geometry_.frameBytes);
    // A short count tells the cases apart: a failed input, an end right after the FRAME line (0
    // bytes), or a partial frame.
    if (passed != geometry_.frameBytes) {
      *problem = input_->Failed() ? input_->Failure()
                 : passed == 0    ? EndsBeforeSamples()
                                  : input_->Name() + " ends with " + std::to_string(passed) +
                                     " bytes that do not make a whole frame";
      return false;
    }
    ++framesRead_;
  }
  return true;
}

std::optional<uint64_t> Y4mFrameSource::FramesLeft() const {
  const auto bytes = input_->RemainingBytes();
  if (!bytes) return std::nullopt;
  // Most streams carry bare "FRAME\n" lines.
  const uint64_t bareFrameLine = std::string(kFrameTag).size() + 1;
  return *bytes / (geometry_.frameBytes + bareFrameLine);
}

}  // namespace mjpeg_encode
