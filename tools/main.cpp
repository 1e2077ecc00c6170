// mjpeg-encode: raw video frames in, Motion-JPEG out.
#include <cstdio>
#include <iostream>

#include "encode_run.h"
#include "options.h"
#include "stop_signal.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  const mjpeg_encode::ParsedCommandLine parsed =
      mjpeg_encode::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitCode;
  mjpeg_encode::InstallStopHandlers();
  std::FILE* terminal = isatty(fileno(stderr)) ? stderr : nullptr;
  return mjpeg_encode::RunEncoder(*parsed.options, std::cerr, terminal);
}
