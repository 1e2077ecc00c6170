// The command line of mjpeg-serve: where to listen, what to serve, how to
// encode it, and who may watch.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "options.h"

namespace mjpeg_serve {

constexpr char kDefaultListen[] = "127.0.0.1:8080";
constexpr unsigned kDefaultMaxClients = 1000;
constexpr unsigned kDefaultHeaderSeconds = 10;

struct ServeOptions {
  // What to read and how to encode it, in mjpeg-encode's terms: input (a
  // path or "-") or demo, layout, size, quality, sampling, range, matrix,
  // rate (--fps) and threads (--workers).
  mjpeg_encode::Options encode;
  std::string listen = kDefaultListen;  // ADDR:PORT, [ADDR]:PORT for IPv6
  bool listenGiven = false;             // --listen on the command line
  std::string unixPath;                 // --unix: a socket file; empty for none
  unsigned maxClients = kDefaultMaxClients;
  std::string authFile;                 // a file holding user:password
  std::string allowOrigin;              // the Access-Control-Allow-Origin value; empty: none
  unsigned dropSameFrames = 0;          // identical frames not sent up to this many in a row
  bool snapshotIdle = false;            // with no viewer, one frame a second for /snapshot
  unsigned headerSeconds = kDefaultHeaderSeconds;  // to read a request's header
  bool quiet = false;
};

struct ParsedServeCommandLine {
  std::optional<ServeOptions> options;  // set when the server should start
  int exitCode = 0;                     // otherwise: 0 after --help, 2 after a usage error
};

// Reads the arguments; help goes to `out`, usage errors to `err`.
ParsedServeCommandLine ParseServeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                             std::ostream& err);

}  // namespace mjpeg_serve
