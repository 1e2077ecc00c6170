// What /state and / answer: the server's state as JSON, and the HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mjpeg_serve {

struct ClientState {
  std::string address;  // "127.0.0.1:50412", "[::1]:50412" or "unix"
  std::string path;     // what it asked for: "/stream", "/state", ...
  uint64_t framesSent = 0;
  uint64_t framesDropped = 0;  // frames shared while it was busy or capped, that it never got
  double fps = 0;              // frames sent a second, over the last second
};

struct ServerState {
  std::string source;
  uint32_t width = 0;
  uint32_t height = 0;
  double rate = 0;     // the source's nominal frames a second
  double fpsIn = 0;    // frames read from the source a second
  double fpsOut = 0;   // frames encoded and shared a second
  uint64_t framesIn = 0;
  uint64_t framesEncoded = 0;
  uint64_t framesShared = 0;
  unsigned workers = 0;
  int viewers = 0;
  std::vector<ClientState> clients;
};

// {"source":..., "width":..., "height":..., "fps_in":..., "fps_out":..., "clients":[...]}
std::string StateJson(const ServerState& state);

// A JSON string literal, quotes included.
std::string JsonString(const std::string& text);

// The page at /: the stream and the state, refreshed every second.
std::string IndexPage();

}  // namespace mjpeg_serve
