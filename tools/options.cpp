// The command line, parsed with CLI11.
#include "options.h"

#include <CLI/CLI.hpp>

#include <thread>
#include <vector>

#include "frame_sink.h"
#include "raw_layout.h"

namespace mjpeg_encode {

namespace {

constexpr unsigned kMaxThreads = 256;

constexpr char kUsage[] =
    "Usage: mjpeg-encode [options] INPUT OUTPUT\n"
    "       mjpeg-encode --demo [options] OUTPUT\n";

constexpr char kDescription[] =
    "Encodes raw video frames into Motion-JPEG.\n\n"
    "INPUT is a file or - for standard input: raw frames of one --format and --size, back to\n"
    "back, or a YUV4MPEG2 stream (.y4m, or recognised by its signature), which gives the size\n"
    "and the frame rate itself. OUTPUT is a .avi file, a .mjpeg or .mjpg stream (frames back\n"
    "to back), numbered JPEG files such as frame_%05d.jpg, or - for standard output.";

constexpr char kFooter[] =
    "Layouts: bgrx32 and bgr24 (bottom-up rows, as a Windows bitmap), yuyv and uyvy (packed\n"
    "4:2:2), yv12 and i420 (planar 4:2:0).\n\n"
    "Examples:\n"
    "  mjpeg-encode --demo demo.avi\n"
    "  mjpeg-encode --format yuyv --size 1280x720 --fps 25 capture.yuv capture.avi\n"
    "  ffmpeg -i clip.mp4 -f yuv4mpegpipe - | mjpeg-encode - clip.avi\n\n"
    "Exit status: 0 success, 1 failed run, 2 bad usage.";

std::string UsageErrorText(const std::string& message) {
  return "mjpeg-encode: " + message + "\nRun 'mjpeg-encode --help' for usage.\n";
}

void ReportUsageError(std::ostream& err, const std::string& message) {
  err << UsageErrorText(message);
}

// Puts the usage lines first, before the description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    return kUsage + ("\n" + CLI::Formatter::make_description(app));
  }
  std::string make_usage(const CLI::App*, std::string) const override { return ""; }
};

}  // namespace

std::optional<FrameSize> ParseFrameSize(const std::string& text) {
  const size_t cross = text.find_first_of("xX");
  if (cross == std::string::npos) return std::nullopt;
  auto parsePart = [](const std::string& part) -> std::optional<uint32_t> {
    if (part.empty() || part.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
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
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> files;
  std::string sizeText, rateText;
  uint64_t frameLimit = 0;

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
                 std::string("layout of raw input frames: ") + RawLayoutNames() +
                     " (--demo: any, default " + kDefaultDemoLayout + ")")
      ->type_name("LAYOUT")
      ->check(CLI::Validator(
          [](std::string& name) {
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
            return ParseFrameSize(text) ? std::string()
                                        : "'" + text + "' is not a frame size such as 640x480";
          },
          "", "size"));
  app.add_option("--stride", options.stride,
                 "bytes from one row to the next in bgrx32 and bgr24 input "
                 "(default: 4 or 3 times the width)")
      ->type_name("BYTES")
      ->check(CLI::PositiveNumber);
  app.add_option("-q,--quality", options.quality, "JPEG quality, 1 to 100")
      ->type_name("N")
      ->default_val(kDefaultQuality)
      ->check(CLI::Range(1, 100));
  app.add_option("--fps", rateText,
                 "frame rate, such as 25, 29.97 or 30000/1001 (default: from the input, else 30)")
      ->type_name("RATE")
      ->check(CLI::Validator(
          [](std::string& text) {
            return ParseFrameRate(text) ? std::string()
                                        : "'" + text + "' is not a frame rate above 0";
          },
          "", "rate"));
  app.add_option("-n,--frames", frameLimit,
                 "encode at most N frames (--demo: default " +
                     std::to_string(kDefaultDemoFrames) + ")")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_option("-j,--threads", options.threads,
                 "frames encoded in parallel (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxThreads));
  app.add_flag("--quiet", options.quiet, "no progress line and no summary");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error, out, err);
    ParsedCommandLine parsed;
    parsed.exitCode = code == 0 ? 0 : 2;
    return parsed;
  }

  ParsedCommandLine parsed;
  parsed.exitCode = 2;
  if (files.size() != (options.demo ? 1u : 2u)) {
    ReportUsageError(err, options.demo ? "--demo takes only an OUTPUT"
                                       : "give an INPUT and an OUTPUT (or --demo OUTPUT)");
    return parsed;
  }
  if (!options.demo) options.input = files[0];
  options.output = files.back();
  std::string error;
  if (!OutputKindOf(options.output, &error)) {
    ReportUsageError(err, error);
    return parsed;
  }
  if (!sizeText.empty()) options.size = ParseFrameSize(sizeText);
  if (!rateText.empty()) options.rate = ParseFrameRate(rateText);
  if (frameLimit != 0) options.frameLimit = frameLimit;
  parsed.options = options;
  parsed.exitCode = 0;
  return parsed;
}

}  // namespace mjpeg_encode
