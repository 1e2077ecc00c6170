// The state as JSON and the HTML page.
#include "state_page.h"

#include <cstdio>

namespace mjpeg_serve {

namespace {

// Two decimals for rates: 30000/1001 becomes 29.97. snprintf writes at most 31 characters and the
// closing zero, whatever the value.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The addresses in the page are relative, so it also works below a path prefix whose URL ends in a
// slash. The script reads the keys that StateJson writes, such as fps_in and frames_sent, so a key
// renamed there must be renamed here too. Values go into the table as text nodes, so a character
// like < is shown and not read as markup. When a fetch fails, the last values stay until the next
// try a second later.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>mjpeg-serve</title>
<style>
body { font-family: sans-serif; margin: 1em; background: #202020; color: #e0e0e0; }
img { max-width: 100%; height: auto; background: #000; }
table { border-collapse: collapse; margin-top: 1em; }
td, th { padding: 0.2em 0.8em; text-align: right; }
</style>
</head>
<body>
<h1>mjpeg-serve</h1>
<p><img src="stream" alt="live stream"></p>
<p id="summary"></p>
<table>
<thead><tr><th>client</th><th>frames sent</th><th>dropped</th><th>fps</th></tr></thead>
<tbody id="clients"></tbody>
</table>
<p><a href="snapshot">snapshot</a> &middot; <a href="state">state</a></p>
<script>
function text(value) { return document.createTextNode(String(value)); }
async function refresh() {
  try {
    const state = await (await fetch("state", {cache: "no-store"})).json();
    document.getElementById("summary").textContent =
      state.source + ", " + state.width + "x" + state.height + ", " +
      state.fps_in + " frames/s in, " + state.fps_out + " frames/s out";
    const body = document.getElementById("clients");
    body.replaceChildren();
    for (const client of state.clients) {
      const row = document.createElement("tr");
      for (const value of [client.address, client.frames_sent, client.frames_dropped, client.fps]) {
        const cell = document.createElement("td");
        cell.appendChild(text(value));
        row.appendChild(cell);
      }
      body.appendChild(row);
    }
  } catch (error) {}
}
refresh();
setInterval(refresh, 1000);
</script>
</body>
</html>
)";

}  // namespace

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, pass the
  // test for less than 0x20 and be escaped as a control character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

// Free text goes through JsonString, since a quote in a file name would otherwise end the literal
// early; counts and rates need no quoting. The page's script depends on these key names.
std::string StateJson(const ServerState& state) {
  std::string json = "{\"source\":" + JsonString(state.source) +
                     ",\"width\":" + std::to_string(state.width) +
                     ",\"height\":" + std::to_string(state.height) +
                     ",\"rate\":" + Number(state.rate) + ",\"fps_in\":" + Number(state.fpsIn) +
                     ",\"fps_out\":" + Number(state.fpsOut) +
                     ",\"frames_in\":" + std::to_string(state.framesIn) +
                     ",\"frames_encoded\":" + std::to_string(state.framesEncoded) +
                     ",\"frames_shared\":" + std::to_string(state.framesShared) +
                     ",\"workers\":" + std::to_string(state.workers) +
                     ",\"viewers\":" + std::to_string(state.viewers) + ",\"clients\":[";
  for (size_t i = 0; i < state.clients.size(); ++i) {
    const ClientState& client = state.clients[i];
    // The comma goes before each client but the first, because JSON allows none after the last;
    // without clients the list is simply [].
    if (i != 0) json += ',';
    json += "{\"address\":" + JsonString(client.address) + ",\"path\":" + JsonString(client.path) +
            ",\"frames_sent\":" + std::to_string(client.framesSent) +
            ",\"frames_dropped\":" + std::to_string(client.framesDropped) +
            ",\"fps\":" + Number(client.fps) + "}";
  }
  return json + "]}\n";
}

std::string IndexPage() { return kPage; }

}  // namespace mjpeg_serve
