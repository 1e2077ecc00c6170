// mjpeg-serve: a live Motion-JPEG HTTP server.
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>

#include <iostream>
#include <random>
#include <thread>

#include "frame_encoders.h"
#include "http_server.h"
#include "open_source.h"
#include "serve_options.h"
#include "stop_signal.h"

namespace {

// Room for as many connections as the hard limit allows.
void RaiseDescriptorLimit() {
  // A failure here is ignored: the server then runs with the soft limit it already had.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Ten letters and two zero-padded 32-bit hex numbers make 26 characters, which with the terminator
// fit the 40-byte buffer.
std::string RandomBoundary() {
  std::random_device device;
  char text[40];
  std::snprintf(text, sizeof text, "mjpegserve%08x%08x", device(), device());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mjpeg_serve;
  const ParsedServeCommandLine parsed = ParseServeCommandLine(argc, argv, std::cout, std::cerr);
  // Without options there is nothing to serve, and the parser has already chosen the exit code.
  if (!parsed.options) return parsed.exitCode;
  const ServeOptions& options = *parsed.options;
  Log log(options.quiet);

  ServerConfig config;
  config.maxClients = options.maxClients;
  config.allowOrigin = options.allowOrigin;
  config.headerTimeout = std::chrono::seconds(options.headerSeconds);
  config.snapshotIdle = options.snapshotIdle;
  config.boundary = RandomBoundary();
  if (!options.authFile.empty()) {
    std::string error;
    const auto credentials = ReadCredentials(options.authFile, &error);
    if (!credentials) {
      log.Error(error);
      return 1;
    }
    config.auth.emplace(*credentials);
  }

  // The handlers go in before the input is opened, so that a stop signal arriving during the open
  // is seen below and ends the program with status 0 instead of an open error.
  mjpeg_encode::InstallStopHandlers();
  mjpeg_encode::OpenedSource opened = mjpeg_encode::OpenInput(options.encode);
  if (!opened.source) {
    if (mjpeg_encode::StopSignal() != 0) return 0;
    log.Error(opened.error);
    if (opened.exitCode == mjpeg_encode::kExitUsage) {
      std::cerr << "Run 'mjpeg-serve --help' for usage.\n";
    }
    return opened.exitCode;
  }
  // Sent through Error so that the warning shows even with --quiet; the listening lines below do
  // the same.
  if (!opened.warning.empty()) log.Error(opened.warning);
  std::string error;
  auto encoders = mjpeg_encode::CreateFrameEncoders(opened.source->Geometry(), opened.setup,
                                                    options.encode.threads, &error);
  if (encoders.empty()) {
    log.Error(error);
    return 1;
  }
  RaiseDescriptorLimit();

  // The pool must be given the boundary before config is moved into the server below.
  EncoderPool pool(std::move(encoders), config.boundary, options.dropSameFrames);
  Demand demand;
  // This moves opened away, so the geometry and description are asked of source from here on.
  SourceLoop source(options.encode, std::move(opened), options.snapshotIdle, demand, pool);
  boost::asio::io_context io;
  HttpServer server(io, std::move(config), pool, demand, source, log);

  // A socket file alone turns TCP off; a socket file together with an explicit listen address
  // gives both.
  const bool tcp = options.unixPath.empty() || options.listenGiven;
  if (tcp) {
    const auto url = server.ListenTcp(options.listen, &error);
    if (!url) {
      log.Error(error);
      return 1;
    }
    log.Error("listening on " + *url);
  }
  if (!options.unixPath.empty()) {
    if (!server.ListenUnix(options.unixPath, &error)) {
      log.Error(error);
      return 1;
    }
    log.Error("listening on unix:" + options.unixPath);
  }
  const auto& geometry = source.Geometry();
  log.Info("serving " + source.Description() + ", " + std::to_string(geometry.width) + "x" +
           std::to_string(geometry.height) + " " + geometry.layout->name + ", " +
           (source.Paced() ? mjpeg_encode::FormatFrameRate(source.Rate()) + " frames/s"
                           : std::string("as fast as it comes")) +
           ", quality " + std::to_string(options.encode.quality) + ", " +
           std::to_string(options.encode.threads) + " workers");

  int status = 0;
  // Set before the source starts, so that the first shared frame already reaches the server.
  pool.SetListener([&server] { server.FrameShared(); });
  source.Start([&](const std::string& problem) {
    if (problem.empty()) {
      log.Info("the input ended; stopping");
    } else {
      log.Error(problem + "; stopping");
      status = 1;
    }
    server.Shutdown();
  });
  server.Start();

  // hardware_concurrency() may return 0, which the clamp turns into 1; 8 gives 2, and 64 gives 4.
  // The main thread is one of them, so the loop starts at 1.
  const unsigned ioThreads = std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < ioThreads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& thread : threads) thread.join();
  // The source stops first, so nothing feeds the pool as it shuts down. The listener is cleared
  // because it refers to server, which is destroyed before pool.
  source.Stop();
  pool.SetListener(nullptr);
  pool.Stop();
  log.Info("stopped");
  return status;
}
