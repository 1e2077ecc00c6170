// The command line of mjpeg-serve, parsed with CLI11.
#include "serve_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "raw_layout.h"

namespace mjpeg_serve {

namespace {

using mjpeg_encode::ReadWholeNumber;

// Upper bounds handed to ReadWholeNumber for --workers and --max-clients. Both fit easily in an
// unsigned, so the casts after the checks lose nothing.
constexpr unsigned kMaxWorkers = 256;
constexpr unsigned kMaxClientsLimit = 100000;

constexpr char kDescription[] =
    "Serves live Motion-JPEG over HTTP to any number of viewers: each frame is encoded once,\n"
    "and a viewer that cannot keep up gets the newest frame, never a backlog.\n\n"
    "INPUT is a raw file (--format and --size) or a YUV4MPEG2 file (.y4m), played at its rate\n"
    "and looped, or - for standard input (raw or YUV4MPEG2, read as fast as it comes), such as\n"
    "  ffmpeg -f v4l2 -i /dev/video0 -f yuv4mpegpipe - | mjpeg-serve -\n"
    "--demo serves the built-in moving test pattern instead.";

constexpr char kFooter[] =
    "Endpoints: /stream (multipart/x-mixed-replace; ?fps=N caps the rate), /snapshot (one\n"
    "JPEG), /state (JSON), / (an HTML page); /?action=stream and /?action=snapshot as aliases.\n\n"
    "Layouts as in mjpeg-encode: bgr0, rgb0, bgra, rgba, bgr24, rgb24, yuyv422, uyvy422, nv12,\n"
    "nv21, yuv420p, yvu420p, yuv422p, yuv444p, gray, bgrx32.\n\n"
    "SIGINT, SIGTERM or SIGHUP end the server: each viewer gets the part it is being sent\n"
    "finished, then its connection closes. Exit status: 0 after such a stop or at the end of\n"
    "standard input, 1 when the server cannot start or its input fails, 2 bad usage.";

// Errors raised by CLI11 and errors found after parsing both go through here, so they look the
// same and both point to --help.
std::string UsageErrorText(const std::string& message) {
  return "mjpeg-serve: " + message + "\nRun 'mjpeg-serve --help' for usage.\n";
}

}  // namespace

// Works in two passes. CLI11 first fills strings and flags and checks only the layout name; the
// texts are then converted to numbers, rates, sizes and codes here, and a failure ends the call
// with one message on `err`. `options` is set in the result only when every check has passed. The
// caller must look at it and not at exitCode alone, because the code is 0 after --help as well.
ParsedServeCommandLine ParseServeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                             std::ostream& err) {
  ServeOptions options;
  mjpeg_encode::Options& encode = options.encode;
  // hardware_concurrency may return 0 when the number of cores is unknown; max turns that into one
  // thread. --workers replaces the value further down.
  encode.threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> inputs;
  // CLI11 keeps references to these strings and writes to them during app.parse, so they have to
  // live as long as `app`. Keeping the values as text lets the conversions below apply their own
  // ranges and quote the user's words in messages.
  std::string sizeText, rateText, samplingText, rangeText, matrixText, qualityText, workersText,
      maxClientsText, dropText, headerText;

  CLI::App app(kDescription, "mjpeg-serve");
  app.footer(kFooter);
  // On Windows CLI11 by default reads /name as an option; with that turned off, an argument that
  // starts with a slash stays an INPUT path on every platform.
  app.allow_windows_style_options(false);
  // app.exit uses this for real parse errors; the help and version texts do not pass through it.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return UsageErrorText(error.what());
  });
  // Any number of inputs, none included, is accepted at this stage. The right number depends on
  // --demo, which may come later on the command line, so it is checked once parsing is done.
  app.add_option("input", inputs, "INPUT: a raw or .y4m file, or - for standard input")
      ->type_name("INPUT")
      ->expected(0, -1);
  app.add_flag("--demo", encode.demo, "serve the built-in moving test pattern");
  app.add_option("-f,--format", encode.layout,
                 std::string("layout of raw input frames (--demo: any, default ") +
                     mjpeg_encode::kDefaultDemoLayout + ")")
      ->type_name("LAYOUT")
      ->check(CLI::Validator(
          [](std::string& name) {
            // A CLI11 validator accepts a value by returning an empty string; any other text
            // becomes the error message.
            return mjpeg_encode::FindRawLayout(name)
                       ? std::string()
                       : "unknown layout '" + name + "': use one of " +
                             mjpeg_encode::RawLayoutNames();
          },
          "", "layout"));
  app.add_option("-s,--size", sizeText, "frame size WxH of raw input (--demo: default 640x480)")
      ->type_name("WxH");
  app.add_option("-q,--quality", qualityText,
                 "JPEG quality, 1 to 100 (default " +
                     std::to_string(mjpeg_encode::kDefaultQuality) + ")")
      ->type_name("N");
  app.add_option("--sampling", samplingText, "chroma sampling: " + mjpeg_encode::SamplingNames())
      ->type_name("S");
  app.add_option("--range", rangeText, "range of YUV and gray input: " + mjpeg_encode::RangeNames())
      ->type_name("R");
  app.add_option("--matrix", matrixText, "colour matrix of YUV input: " + mjpeg_encode::MatrixNames())
      ->type_name("M");
  app.add_option("--fps", rateText,
                 "frame rate of the pattern and of files (default: the file's, else 30); "
                 "paces standard input too")
      ->type_name("RATE");
  app.add_option("--workers", workersText, "encoder threads (default: the number of cores)")
      ->type_name("N");
  app.add_option("--listen", options.listen,
                 std::string("address and port, ADDR:PORT (default ") + kDefaultListen +
                     "; port 0 picks a free one)")
      ->type_name("ADDR:PORT");
  app.add_option("--unix", options.unixPath, "listen on this socket file (alone, unless --listen)")
      ->type_name("PATH");
  app.add_option("--max-clients", maxClientsText,
                 "connections at once; more get 503 (default " +
                     std::to_string(kDefaultMaxClients) + ")")
      ->type_name("N");
  app.add_option("--auth-file", options.authFile,
                 "HTTP basic authentication with the user:password on the file's first line")
      ->type_name("PATH");
  app.add_option("--allow-origin", options.allowOrigin,
                 "send Access-Control-Allow-Origin with this origin (default: no such header)")
      ->type_name("ORIGIN");
  app.add_option("--drop-same-frames", dropText,
                 "skip sending a frame identical to the one before, up to N times in a row")
      ->type_name("N");
  app.add_flag("--snapshot-idle", options.snapshotIdle,
               "with no viewer, encode one frame a second so that /snapshot answers at once");
  app.add_option("--header-timeout", headerText,
                 "seconds a client has to send a request's header (default " +
                     std::to_string(kDefaultHeaderSeconds) + ")")
      ->type_name("SECONDS");
  app.add_flag("--quiet", options.quiet, "no connection and rate lines");
  app.set_version_flag("--version", std::string("mjpeg-serve ") + MJPEG_ENCODE_VERSION,
                       "print the version and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also reports --help and --version by throwing. app.exit writes those texts to `out`
    // and returns 0, while real errors go to `err` with one of several non-zero codes, which the
    // next lines fold into the single status 2. `options` stays empty in both cases, so the server
    // does not start.
    const int code = app.exit(error, out, err);
    ParsedServeCommandLine parsed;
    parsed.exitCode = code == 0 ? 0 : 2;
    return parsed;
  }

  ParsedServeCommandLine parsed;
  // The usage error status is set up front, so that each `fail` below can return `parsed` as it
  // stands, still without options. Only the end of the function changes it to success.
  parsed.exitCode = 2;
  auto fail = [&](const std::string& message) {
    err << UsageErrorText(message);
    return parsed;
  };
  std::string error;
  std::optional<uint64_t> quality, workers, maxClients, drop, header;
  // app.count tells an option that was given from one left out. For the latter `value` stays
  // empty, and the default already in `options` is kept.
  auto readNumber = [&](const char* option, const std::string& text, uint64_t minimum,
                        uint64_t maximum, std::optional<uint64_t>* value) {
    if (app.count(option) != 0) ReadWholeNumber(option, text, minimum, maximum, value, &error);
  };
  readNumber("--quality", qualityText, 1, 100, &quality);
  readNumber("--workers", workersText, 1, kMaxWorkers, &workers);
  readNumber("--max-clients", maxClientsText, 1, kMaxClientsLimit, &maxClients);
  // 0 is allowed and equals leaving the option out, since dropSameFrames starts at 0. The upper
  // bound keeps the cast to a 32-bit unsigned exact.
  readNumber("--drop-same-frames", dropText, 0, UINT32_MAX, &drop);
  readNumber("--header-timeout", headerText, 1, 3600, &header);
  // One test covers the five reads above, which share `error`; it has to come before their values
  // are copied into the options.
  if (!error.empty()) return fail(error);
  if (quality) encode.quality = static_cast<int>(*quality);
  if (workers) encode.threads = static_cast<unsigned>(*workers);
  if (maxClients) options.maxClients = static_cast<unsigned>(*maxClients);
  if (drop) options.dropSameFrames = static_cast<unsigned>(*drop);
  if (header) options.headerSeconds = static_cast<unsigned>(*header);
  // encode.rate is filled only when --fps was given: SourceLoop takes an empty rate as "use the
  // source's own", and paces standard input only when a rate is set.
  if (app.count("--fps") != 0) {
    encode.rate = mjpeg_encode::ParseFrameRate(rateText);
    // The order matters: text that is no rate leaves encode.rate empty, and the range check may
    // only dereference it once it holds a value.
    if (!encode.rate || !mjpeg_encode::IsUsableFrameRate(*encode.rate)) {
      return fail("--fps takes a frame rate from 1/1000 to 1000, such as 25, 29.97 or "
                  "30000/1001, not '" + rateText + "'");
    }
  }
  if (!sizeText.empty()) {
    encode.size = mjpeg_encode::ParseFrameSize(sizeText);
    if (!encode.size) return fail("'" + sizeText + "' is not a frame size such as 640x480");
  }
  // One row for each option whose value is a name: the text given, the lookup from name to code,
  // the list of names for the error message, and the field that receives the code. A row refers to
  // locals of this call, so it must not outlive it.
  struct Named {
    const char* option;
    const std::string& text;
    std::optional<uint32_t> (*byName)(const std::string&);
    std::string (*names)();
    std::optional<uint32_t>* value;
  };
  const Named named[] = {
      {"--sampling", samplingText, mjpeg_encode::SamplingByName, mjpeg_encode::SamplingNames,
       &encode.sampling},
      {"--range", rangeText, mjpeg_encode::RangeByName, mjpeg_encode::RangeNames, &encode.range},
      {"--matrix", matrixText, mjpeg_encode::MatrixByName, mjpeg_encode::MatrixNames,
       &encode.matrix},
  };
  for (const Named& option : named) {
    // An option that was left out has an empty text, and its field stays unset.
    if (option.text.empty()) continue;
    *option.value = option.byName(option.text);
    // The result of the lookup is stored first and tested in place; a name the lookup does not
    // know leaves the field empty, and the message then lists the accepted ones.
    if (!*option.value) {
      return fail(std::string(option.option) + " takes one of " + option.names() + ", not '" +
                  option.text + "'");
    }
  }
  // With --demo a single INPUT is already an error; without it there must be exactly one, so both
  // no argument and two files end here. This is also what makes inputs[0] below valid.
  if (encode.demo ? !inputs.empty() : inputs.size() != 1) {
    return fail(encode.demo ? "--demo takes no INPUT" : "give one INPUT (a file or -) or --demo");
  }
  if (!encode.demo) encode.input = inputs[0];
  // The pattern runs for as long as the server does.
  encode.frameLimit = UINT64_MAX;
  // options.listen holds the default address even when nothing was given, so this flag is needed
  // to tell a --listen the user wrote from the default, as the --unix rule in the help text
  // requires.
  options.listenGiven = app.count("--listen") != 0;
  parsed.options = options;
  parsed.exitCode = 0;
  return parsed;
}

}  // namespace mjpeg_serve
