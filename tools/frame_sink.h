// Where compressed frames go, chosen by the output name: an AVI file, a
// Motion-JPEG stream (frames back to back), numbered JPEG files, or
// standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "avi_writer.h"
#include "output_file.h"

namespace mjpeg_encode {

// SingleJpeg: one .jpg or .jpeg file, for a run of one frame.
enum class OutputKind { Avi, Stream, Sequence, SingleJpeg, StandardOutput };

// A file name with one number conversion such as %05d or %d ("%%" stands
// for a percent sign).
struct SequencePattern {
  std::string prefix;
  int digits = 0;  // minimum width, zero-padded
  std::string suffix;

  std::string NameOf(uint64_t index) const;
};

// The pattern in `name`; nothing when `name` has no conversion, and `error`
// set when it has a malformed one or more than one.
std::optional<SequencePattern> ParseSequencePattern(const std::string& name, std::string* error);

// The kind of output `name` asks for: "-", a numbered pattern ending in .jpg
// or .jpeg, *.avi, *.mjpeg or *.mjpg, *.jpg or *.jpeg (case ignored);
// nothing, with `error` set, otherwise.
std::optional<OutputKind> OutputKindOf(const std::string& name, std::string* error);

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Writes the next frame; false when it was not written (see Problem).
  virtual bool Write(const uint8_t* jpeg, size_t size) = 0;
  // Completes the output; after a failed Write it still finishes what was
  // written so far.
  virtual bool Finish() = 0;
  // Why the last Write or Finish failed.
  const std::string& Problem() const { return problem_; }

 protected:
  std::string problem_;
};

// The output `name` (already known to have a kind). Its files are created
// under `rules` as the frames come: the first Write of an AVI file or a
// stream creates it, each Write of numbered files one of them, so a run
// that ends before its first frame leaves no file and an existing one
// untouched. Numbered files count from `startNumber`. Null, with `error`
// set, only for a name of no kind.
std::unique_ptr<FrameSink> OpenFrameSink(const std::string& name, const AviStreamInfo& info,
                                         uint64_t aviSizeLimit, const OutputRules& rules,
                                         std::string* error, uint64_t startNumber = 0);

}  // namespace mjpeg_encode
