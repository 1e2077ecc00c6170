// The HTTP side of mjpeg-serve, on Boost.Beast: the listeners, one session
// per connection, /stream, /snapshot, /state and /, and the clean stop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "basic_auth.h"
#include "encoder_pool.h"
#include "source_loop.h"

namespace mjpeg_serve {

// Lines on standard error, whole even from several threads.
class Log {
 public:
  explicit Log(bool quiet) : quiet_(quiet) {}
  void Info(const std::string& line);   // left out with --quiet
  void Error(const std::string& line);  // always

 private:
  bool quiet_;
};

struct ServerConfig {
  unsigned maxClients = 1000;
  std::optional<BasicAuth> auth;
  std::string allowOrigin;  // empty: no Access-Control-Allow-Origin
  std::chrono::seconds headerTimeout{10};
  bool snapshotIdle = false;
  std::string boundary;
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, ServerConfig config, EncoderPool& pool, Demand& demand,
             const SourceLoop& source, Log& log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on "ADDR:PORT" ("[ADDR]:PORT" for IPv6; port 0 picks one) and
  // returns the URL, or nothing with `error` set.
  std::optional<std::string> ListenTcp(const std::string& addressPort, std::string* error);
  // Listens on a socket file, replacing a socket file of that name but no
  // other kind of file.
  bool ListenUnix(const std::string& path, std::string* error);
  // Starts accepting, and the timer that watches for a stop and counts rates.
  void Start();
  // From any thread: new frame shared by the pool.
  void FrameShared();
  // From any thread: stop accepting, finish each client's current part or
  // answer, then close; the io_context runs out of work once all are closed.
  void Shutdown();

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace mjpeg_serve
