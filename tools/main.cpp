// mjpeg-encode: raw video frames in, Motion-JPEG out.
#include <cstdio>
#include <iostream>

#include "encode_run.h"
#include "options.h"
#include "stop_signal.h"

#ifdef _WIN32
#include <io.h>
// The Windows runtime has these POSIX functions under names with a leading underscore; the macros
// let main use one spelling.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  const mjpeg_encode::ParsedCommandLine parsed =
      mjpeg_encode::ParseCommandLine(argc, argv, std::cout, std::cerr);
  // Options are absent after --help and --version (status 0) as well as after a usage error
  // (status 2). ParseCommandLine has already printed the text in either case.
  if (!parsed.options) return parsed.exitCode;
  // As gzip does: compressed bytes on a terminal help no one.
  if (parsed.options->output == "-" && isatty(fileno(stdout))) {
    std::cerr << "mjpeg-encode: not writing JPEG frames to a terminal: redirect standard output "
                 "to a file or a pipe, or name an OUTPUT file\n"
                 "Run 'mjpeg-encode --help' for usage.\n";
    return mjpeg_encode::kExitUsage;
  }
  mjpeg_encode::InstallStopHandlers();
  // Null when standard error is redirected, while messages still go to std::cerr.
  std::FILE* terminal = isatty(fileno(stderr)) ? stderr : nullptr;
  return mjpeg_encode::RunEncoder(*parsed.options, std::cerr, terminal);
}
