// The command line: what to read, how to encode it, where to write it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "avi_writer.h"
#include "frame_rate.h"

namespace mjpeg_encode {

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

constexpr int kDefaultQuality = 75;
constexpr uint64_t kDefaultDemoFrames = 90;
constexpr FrameSize kDefaultDemoSize = {640, 480};
constexpr char kDefaultDemoLayout[] = "bgrx32";

// What to do with an output that exists already.
enum class ExistingOutput {
  Refuse,     // neither -y nor -n: refused, with a word about -y
  Overwrite,  // -y
  Keep,       // -n: never overwritten
};

struct Options {
  std::string input;               // a path or "-"; empty with --demo
  std::string output;              // a path, a numbered pattern or "-"
  bool demo = false;
  std::string layout;              // empty: taken from the input or the demo default
  std::optional<FrameSize> size;
  uint32_t stride = 0;             // 0: rows packed tightly
  bool bottomUp = false;           // RGB rows stored bottom-up
  int quality = kDefaultQuality;
  std::optional<uint32_t> sampling;  // MJPEG_SAMPLING_ value; unset: the library's default
  std::optional<uint32_t> range;     // MJPEG_RANGE_ value; unset: from the input, else the default
  std::optional<uint32_t> matrix;    // MJPEG_MATRIX_ value; unset: the library's default
  uint32_t restartRows = 0;          // 0: no restart markers
  bool optimizeHuffman = false;
  std::optional<FrameRate> rate;
  std::optional<uint64_t> frameLimit;
  uint64_t skip = 0;         // input frames left out before the first one encoded
  uint64_t startNumber = 0;  // the number of the first numbered JPEG file
  unsigned threads = 1;
  bool quiet = false;
  ExistingOutput existingOutput = ExistingOutput::Refuse;
  uint64_t aviPartLimit = kAviPartLimit;  // not on the command line; tests lower it
};

struct ParsedCommandLine {
  std::optional<Options> options;  // set when the run should go ahead
  int exitCode = 0;                // otherwise: 0 after --help, 2 after a usage error
};

// Reads the arguments; help goes to `out`, usage errors to `err`.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

// "WxH" with both parts 1 or more.
std::optional<FrameSize> ParseFrameSize(const std::string& text);

// The MJPEG_SAMPLING_, MJPEG_RANGE_ and MJPEG_MATRIX_ values of the names
// --sampling, --range and --matrix take ("420", "full", "bt709"), and the
// names, for messages.
std::optional<uint32_t> SamplingByName(const std::string& name);
std::optional<uint32_t> RangeByName(const std::string& name);
std::optional<uint32_t> MatrixByName(const std::string& name);
std::string SamplingNames();
std::string RangeNames();
std::string MatrixNames();

// Reads the text of a numeric option: a whole number from `minimum` to
// `maximum`. Anything else sets `error` (when it is still empty) to what the
// option takes, in plain words.
void ReadWholeNumber(const char* option, const std::string& text, uint64_t minimum,
                     uint64_t maximum, std::optional<uint64_t>* value, std::string* error);

}  // namespace mjpeg_encode
