// The command line, parsed with CLI11.
#include "options.h"

#include <CLI/CLI.hpp>
#include <mjpegx.h>

#include <thread>
#include <vector>

#include "frame_sink.h"
#include "raw_layout.h"

namespace mjpeg_encode {

namespace {

constexpr unsigned kMaxThreads = 256;
constexpr uint32_t kMaxRestartRows = 65535;
// Being above the 1000000 threshold in ReadWholeNumber, this limit is shown alone in the error for
// a number too large; the two limits above are shown as full ranges.
constexpr uint64_t kMaxStartNumber = UINT32_MAX;

// The words of an option that takes one of a few names, and their values.
struct NamedValue {
  const char* name;
  uint32_t value;
};
// Each of these tables serves the help text, the check during parsing and the final conversion, so
// a new row takes effect in all three. The default named in an option's description is separate
// text.
constexpr NamedValue kSamplings[] = {{"420", MJPEG_SAMPLING_420},
                                     {"422", MJPEG_SAMPLING_422},
                                     {"444", MJPEG_SAMPLING_444},
                                     {"gray", MJPEG_SAMPLING_GRAY}};
constexpr NamedValue kRanges[] = {{"limited", MJPEG_RANGE_LIMITED}, {"full", MJPEG_RANGE_FULL}};
constexpr NamedValue kMatrices[] = {{"bt601", MJPEG_MATRIX_BT601}, {"bt709", MJPEG_MATRIX_BT709}};

template <size_t N>
std::string NamesOf(const NamedValue (&table)[N], const char* separator) {
  std::string names;
  // The separator goes in front of each name but the first, so "|" gives "420|422|444|gray" for
  // the samplings.
  for (const NamedValue& entry : table) {
    if (!names.empty()) names += separator;
    names += entry.name;
  }
  return names;
}

template <size_t N>
std::optional<uint32_t> ValueOf(const NamedValue (&table)[N], const std::string& name) {
  // The match is exact and case-sensitive: "Full" is not a range.
  for (const NamedValue& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}

constexpr char kUsage[] =
    "Usage: mjpeg-encode [options] INPUT OUTPUT\n"
    "       mjpeg-encode --demo [options] OUTPUT\n";

constexpr char kDescription[] =
    "Encodes raw video frames into Motion-JPEG.\n\n"
    "INPUT is a file or - for standard input: raw frames of one --format and --size, back to\n"
    "back, or a YUV4MPEG2 stream (.y4m, or recognised by its signature), which gives the\n"
    "size, the sampling, the frame rate and the range itself. OUTPUT is a .avi file, a .mjpeg\n"
    "or .mjpg stream (frames back to back), numbered JPEG files such as frame_%05d.jpg, or -\n"
    "for standard output.";

constexpr char kFooter[] =
    "Layouts, by ffmpeg's pixel-format names (rows top-down): bgr0, rgb0, bgra, rgba, bgr24,\n"
    "rgb24 (RGB); yuyv422, uyvy422 (packed 4:2:2); nv12, nv21 (4:2:0, chroma interleaved);\n"
    "yuv420p, yvu420p, yuv422p, yuv444p (planar); gray. bgrx32 is bgr0 with bottom-up rows,\n"
    "as a Windows bitmap; --bottom-up reads any RGB layout so. yuyv, uyvy, i420 and yv12\n"
    "stand for yuyv422, uyvy422, yuv420p and yvu420p. YUV input is limited range (Y 16 to\n"
    "235) unless --range full or the YUV4MPEG2 header says otherwise.\n\n"
    "Examples:\n"
    "  mjpeg-encode --demo demo.avi\n"
    "  mjpeg-encode --format yuyv422 --size 1280x720 --fps 25 capture.yuv capture.avi\n"
    "  ffmpeg -i clip.mp4 -f yuv4mpegpipe - | mjpeg-encode - clip.avi\n\n"
    "An existing output is overwritten only with -y. SIGINT (Ctrl-C), SIGTERM or SIGHUP stop\n"
    "the reading; the frames in flight are written and the output finished; a second one\n"
    "ends the tool at once.\n\n"
    "Exit status: 0 success, 1 failed run, 2 bad usage or an output that is the input,\n"
    "128 + the signal's number after a stop (130 SIGINT, 143 SIGTERM, 129 SIGHUP).";

std::string UsageErrorText(const std::string& message) {
  // CLI11's own errors and those found after parsing both get their wording here, so users see one
  // form whichever check failed.
  return "mjpeg-encode: " + message + "\nRun 'mjpeg-encode --help' for usage.\n";
}

void ReportUsageError(std::ostream& err, const std::string& message) {
  err << UsageErrorText(message);
}

// Puts the usage lines first, before the description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    // The parentheses make a std::string of the right-hand part first; two character pointers
    // cannot be added. CLI11 asks for the usage separately, and make_usage below answers with
    // nothing so that the lines do not appear twice.
    return kUsage + ("\n" + CLI::Formatter::make_description(app));
  }
  std::string make_usage(const CLI::App*, std::string) const override { return ""; }
};

}  // namespace

void ReadWholeNumber(const char* option, const std::string& text, uint64_t minimum,
                     uint64_t maximum, std::optional<uint64_t>* value, std::string* error) {
  // An earlier error is kept, so a series of calls reports the first bad option in the order of
  // the calls.
  if (!error->empty()) return;
  // On an empty string, text[0] is the terminating null character. The text then has no digits and
  // is refused as not a number.
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  bool number = !digits.empty();
  uint64_t parsed = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      number = false;
      break;
    }
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The test comes before the multiplication, which could wrap. For 18446744073709551615 the
    // last digit gives a bound of 1844674407370955161, equal to `parsed`, so it fits; a last digit
    // of 6 lowers the bound by one and overflows. The loop goes on after an overflow so that a
    // later letter still makes the text "not a number".
    if (parsed > (UINT64_MAX - digit) / 10) overflow = true;
    else parsed = parsed * 10 + digit;
  }
  const std::string name = option;
  if (!number) {
    *error = name + " takes a whole number, not '" + text + "'";
    return;
  }
  const bool small = negative ? parsed != 0 : parsed < minimum;
  // A negative value never counts as too large, however many digits it has: -5 is too small for
  // any minimum. With a small maximum both cases share one message, such as "--quality must be 1
  // to 100"; otherwise only the bound that was crossed is named, as in "--frames must be at least
  // 1".
  const bool large = !negative && (overflow || parsed > maximum);
  if (!small && !large) {
    *value = parsed;
    return;
  }
  // Options with a small upper bound show their whole range.
  if (maximum < 1000000) {
    *error = name + " must be " + std::to_string(minimum) + " to " + std::to_string(maximum);
  } else if (small) {
    *error = name + " must be at least " + std::to_string(minimum);
  } else {
    *error = name + " must be at most " + std::to_string(maximum);
  }
}

std::optional<uint32_t> SamplingByName(const std::string& name) {
  // The tables are private to this source file; these functions are the way to them from outside.
  return ValueOf(kSamplings, name);
}
std::optional<uint32_t> RangeByName(const std::string& name) { return ValueOf(kRanges, name); }
std::optional<uint32_t> MatrixByName(const std::string& name) { return ValueOf(kMatrices, name); }
std::string SamplingNames() { return NamesOf(kSamplings, ", "); }
std::string RangeNames() { return NamesOf(kRanges, ", "); }
std::string MatrixNames() { return NamesOf(kMatrices, ", "); }

std::optional<FrameSize> ParseFrameSize(const std::string& text) {
  // The text is split at the first x of either case. A second one, as in "640x480x2", falls into
  // the height and fails there as a character that is not a digit.
  const size_t cross = text.find_first_of("xX");
  if (cross == std::string::npos) return std::nullopt;
  auto parsePart = [](const std::string& part) -> std::optional<uint32_t> {
    // Nine digits make at most 999999999, which fits in 32 bits, so the loop below needs no
    // overflow check.
    if (part.empty() || part.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Zero is refused in either part, so a FrameSize returned from here has both sides at least 1.
    if (value == 0) return std::nullopt;
    return value;
  };
  const auto width = parsePart(text.substr(0, cross));
  const auto height = parsePart(text.substr(cross + 1));
  if (!width || !height) return std::nullopt;
  return FrameSize{*width, *height};
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  Options options;
  // hardware_concurrency may return 0 when the number of cores is unknown; at least one thread is
  // kept.
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> files;
  // CLI11 fills these while parsing, through references, so they must outlive the call to
  // app.parse. They are turned into Options values only at the end, and an empty string there
  // means that the option was not given.
  std::string sizeText, rateText, samplingText, rangeText, matrixText;
  // Numeric options, read as text and checked after parsing.
  std::string strideText, qualityText, restartText, framesText, threadsText, skipText,
      startNumberText;

  CLI::App app(kDescription, "mjpeg-encode");
  app.footer(kFooter);
  app.formatter(std::make_shared<HelpFormatter>());
  // CLI11 reads "/name" as an option on Windows by default, which would take
  // a path such as /captures/out.avi for an unknown option.
  app.allow_windows_style_options(false);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return UsageErrorText(error.what());
  });
  app.add_option("files", files, "INPUT OUTPUT, or OUTPUT alone with --demo")
      ->type_name("FILE")
      ->expected(0, -1);  // any number: the check after parsing explains a wrong count
  app.add_flag("--demo", options.demo,
               "encode the built-in moving test pattern instead of an input");
  app.add_option("-f,--format", options.layout,
                 std::string("layout of raw input frames, one of the names below (--demo: "
                             "any, default ") + kDefaultDemoLayout + ")")
      ->type_name("LAYOUT")
      ->check(CLI::Validator(
          [](std::string& name) {
            // A CLI11 validator accepts with an empty string and refuses with any other, which
            // becomes the error message.
            return FindRawLayout(name) ? std::string()
                                       : "unknown layout '" + name + "': use one of " +
                                             RawLayoutNames();
          },
          "", "layout"));
  app.add_option("-s,--size", sizeText,
                 "frame size WxH of raw input (--demo: default 640x480)")
      ->type_name("WxH")
      ->check(CLI::Validator(
          [](std::string& text) {
            if (ParseFrameSize(text)) return std::string();
            const size_t cross = text.find_first_of("xX");
            // This picks the message for a size that failed to parse. "0x480" has digits on both
            // sides of the x, so its fault is the value and the permitted range is shown. "640"
            // and "axb" do not have the form of a size and get the example instead.
            const bool numbers = cross != std::string::npos && cross != 0 &&
                                 cross + 1 != text.size() &&
                                 text.find_first_not_of("0123456789", cross + 1) ==
                                     std::string::npos &&
                                 text.find_first_not_of("0123456789") == cross;
            if (numbers) {
              return "width and height must be 1 to " + std::to_string(kMaxFrameDimension) +
                     ", not " + text;
            }
            return "'" + text + "' is not a frame size such as 640x480";
          },
          "", "size"));
  app.add_option("--stride", strideText,
                 "bytes from one row to the next in input of one plane (RGB, yuyv422, uyvy422, "
                 "gray; default: the row's own length)")
      ->type_name("BYTES");
  app.add_flag("--bottom-up", options.bottomUp,
               "RGB rows are stored bottom-up, as in a Windows bitmap (bgrx32 always is)");
  app.add_option("-q,--quality", qualityText,
                 "JPEG quality, 1 to 100 (default " + std::to_string(kDefaultQuality) + ")")
      ->type_name("N");
  // An option that takes one of the names of `table`.
  auto addNamed = [&app](const std::string& flags, std::string& text, const std::string& what,
                         const auto& table, const std::string& description) {
    // The validator runs later, during app.parse, so it keeps its own copy of `what`, which may
    // come from a temporary. The table is held by reference, which works because the tables last
    // for the whole program.
    app.add_option(flags, text, description)
        ->type_name(NamesOf(table, "|"))
        ->check(CLI::Validator(
            [what, &table](std::string& name) {
              return ValueOf(table, name) ? std::string()
                                          : "unknown " + what + " '" + name + "': use one of " +
                                                NamesOf(table, ", ");
            },
            "", what));
  };
  addNamed("--sampling", samplingText, "sampling", kSamplings,
           "chroma sampling of the JPEG frames (default: 420, gray for gray input)");
  addNamed("--range", rangeText, "range", kRanges,
           "range of YUV and gray input (default: from the YUV4MPEG2 header, else limited for "
           "YUV and full for gray)");
  addNamed("--matrix", matrixText, "matrix", kMatrices,
           "colour matrix of YUV input (default: bt601)");
  app.add_option("--restart", restartText,
                 "a restart marker every ROWS rows of blocks (16 pixel rows at 420 sampling, "
                 "else 8; default: 0, none)")
      ->type_name("ROWS");
  app.add_flag("--optimize-huffman", options.optimizeHuffman,
               "Huffman tables fitted to each frame: smaller frames, slower encoding");
  app.add_option("--fps", rateText,
                 "frame rate from 1/1000 to 1000, such as 25, 29.97 or 30000/1001 (default: "
                 "from the input, else 30)")
      ->type_name("RATE");
  app.add_option("--frames", framesText,
                 "encode at most N frames (--demo: default " +
                     std::to_string(kDefaultDemoFrames) + ")")
      ->type_name("N");
  app.add_option("--skip", skipText,
                 "leave out the first N frames of the input (--demo: start at frame N)")
      ->type_name("N");
  app.add_option("--start-number", startNumberText,
                 "the number of the first of numbered JPEG files (default 0)")
      ->type_name("N");
  app.add_option("-j,--threads", threadsText,
                 "frames encoded in parallel (default: the number of cores)")
      ->type_name("N");
  app.add_flag("--quiet", options.quiet, "no progress line and no summary");
  bool overwrite = false, neverOverwrite = false;
  // The option is kept so that --no-overwrite can exclude it: giving both is then a parse error,
  // and the two flags are never both true after parsing.
  CLI::Option* overwriteFlag =
      app.add_flag("-y,--overwrite", overwrite, "overwrite an output that exists already");
  app.add_flag("-n,--no-overwrite", neverOverwrite,
               "never overwrite an existing output, and fail instead (the default, without -y)")
      ->excludes(overwriteFlag);
  app.set_version_flag("--version", std::string("mjpeg-encode ") + MJPEG_ENCODE_VERSION,
                       "print the version and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help and --version too. For those, exit prints to `out` and returns 0;
    // for real errors it prints to `err` and returns a code of its own, which is reduced to 2 here
    // to match the documented exit statuses.
    const int code = app.exit(error, out, err);
    ParsedCommandLine parsed;
    parsed.exitCode = code == 0 ? 0 : 2;
    return parsed;
  }

  ParsedCommandLine parsed;
  // From here on the result is a usage error until the end is reached: an early return leaves
  // `options` empty and the status at 2.
  parsed.exitCode = 2;
  std::string error;
  std::optional<uint64_t> stride, quality, restart, frames, skip, startNumber, threads;
  auto readNumber = [&](const char* option, const std::string& text, uint64_t minimum,
                        uint64_t maximum, std::optional<uint64_t>* value) {
    // The count tells an absent option from one given with an empty value. An absent one leaves
    // `value` empty, so a default can apply later; an empty one reaches the parser and is refused.
    if (app.count(option) != 0) ReadWholeNumber(option, text, minimum, maximum, value, &error);
  };
  // The minimum of 1 for the stride leaves 0 free to mean that none was given, which is how
  // OpenY4m tests for it.
  readNumber("--stride", strideText, 1, UINT32_MAX, &stride);
  readNumber("--quality", qualityText, 1, 100, &quality);
  readNumber("--restart", restartText, 0, kMaxRestartRows, &restart);
  readNumber("--frames", framesText, 1, UINT64_MAX, &frames);
  readNumber("--skip", skipText, 0, UINT64_MAX, &skip);
  readNumber("--start-number", startNumberText, 0, kMaxStartNumber, &startNumber);
  readNumber("--threads", threadsText, 1, kMaxThreads, &threads);
  // The rate is examined only when the numbers above were good, since just one error is reported.
  if (error.empty() && app.count("--fps") != 0) {
    options.rate = ParseFrameRate(rateText);
    // A zero rate has the right form but the wrong value, so it should get the message about the
    // range. For "0/1" the numerator is "0"; for "0.00" there is no separator and the whole text
    // is taken. Both consist of nothing but zeros and points, which sets `zero`.
    const std::string numerator = rateText.substr(0, rateText.find_first_of("/:"));
    const bool zero = !numerator.empty() && numerator.find_first_not_of("0.") == std::string::npos;
    if (!options.rate && !zero) {
      error = "--fps takes a frame rate such as 25, 29.97 or 30000/1001, not '" + rateText + "'";
    } else if (!options.rate || !IsUsableFrameRate(*options.rate)) {
      error = "--fps must be from 1/1000 to 1000 frames per second";
    }
  }
  if (!error.empty()) {
    ReportUsageError(err, error);
    return parsed;
  }
  // The narrowing casts lose nothing, because readNumber has already held each value to a maximum
  // that fits its type.
  options.stride = static_cast<uint32_t>(stride.value_or(0));
  options.quality = static_cast<int>(quality.value_or(kDefaultQuality));
  options.restartRows = static_cast<uint32_t>(restart.value_or(0));
  // This stays optional, so no limit remains distinct from a number; OpenDemo puts in its own
  // default when it is empty.
  options.frameLimit = frames;
  options.skip = skip.value_or(0);
  options.startNumber = startNumber.value_or(0);
  if (threads) options.threads = static_cast<unsigned>(*threads);

  // The option accepts any number of names, so the count is enforced here. It also ensures that
  // the indexing below finds its elements.
  if (files.size() != (options.demo ? 1u : 2u)) {
    ReportUsageError(err, options.demo ? "--demo takes only an OUTPUT"
                                       : "give an INPUT and an OUTPUT (or --demo OUTPUT)");
    return parsed;
  }
  if (!options.demo) options.input = files[0];
  // The output is the last name in both forms: the second after an INPUT, or the only one with
  // --demo.
  options.output = files.back();
  const std::optional<OutputKind> kind = OutputKindOf(options.output, &error);
  if (!kind) {
    ReportUsageError(err, error);
    return parsed;
  }
  // An empty limit compares unequal to 1, so leaving out --frames is refused as well. The output
  // is a single image, and the length of the input is not known at this point.
  if (*kind == OutputKind::SingleJpeg && options.frameLimit != 1u) {
    ReportUsageError(err, "'" + options.output + "' holds one frame: add --frames 1, or number "
                          "the files with a pattern such as frame_%05d.jpg");
    return parsed;
  }
  // The parsed optional is tested and not `options.startNumber`, where an explicit 0 would look
  // the same as the default. "--start-number 0" with an AVI output is therefore refused too.
  if (startNumber && *kind != OutputKind::Sequence) {
    ReportUsageError(err, "--start-number applies to numbered JPEG files (such as "
                          "frame_%05d.jpg) only");
    return parsed;
  }
  if (!sizeText.empty()) options.size = ParseFrameSize(sizeText);
  // With neither flag, the default held by Options stays in force.
  if (overwrite) options.existingOutput = ExistingOutput::Overwrite;
  if (neverOverwrite) options.existingOutput = ExistingOutput::Keep;
  // The name was checked against the same table during parsing, so this lookup finds it. Without
  // the option, `sampling` stays unset and the choice is left to the code that builds the
  // configuration.
  if (!samplingText.empty()) options.sampling = ValueOf(kSamplings, samplingText);
  if (!rangeText.empty()) options.range = ValueOf(kRanges, rangeText);
  if (!matrixText.empty()) options.matrix = ValueOf(kMatrices, matrixText);
  // Filling `options` is what lets main go on to the run, so it comes after the last check.
  parsed.options = options;
  parsed.exitCode = 0;
  return parsed;
}

}  // namespace mjpeg_encode
