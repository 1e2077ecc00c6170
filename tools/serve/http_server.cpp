// The HTTP side of mjpeg-serve. Each connection is a session on a strand of
// its own; the server's strand runs the acceptors and the tick. A session is
// kept alive by its pending handlers only: the registry holds weak pointers,
// and the destructor unregisters it. Streaming sessions hold the frame they
// are sending and nothing else; the newest frame lives in the pool.
#include "http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "frame_rate.h"
#include "state_page.h"
#include "stop_signal.h"

namespace mjpeg_serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One mutex for the process, so lines written from different threads do not mix.
std::mutex logMutex;

constexpr uint32_t kHeaderLimit = 8 * 1024;       // request line and header fields
// Twice kHeaderLimit. OnRead gives the same answer whichever of the two limits is hit.
constexpr size_t kReadBufferLimit = 16 * 1024;
// Set anew before each write, so it bounds one part or answer, not the life of a stream.
constexpr auto kWriteTimeout = std::chrono::seconds(60);  // one part to a slow client
constexpr auto kSnapshotWait = std::chrono::seconds(5);   // for a fresh frame
constexpr auto kFreshFrame = std::chrono::seconds(2);     // a snapshot this old is served as is
// Also the longest a stop signal normally waits to be noticed. Ten ticks make one second of rates,
// and ten of those a log line.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int kTicksPerRate = 10;        // rates over one second
constexpr int kRatesPerLogLine = 10;     // a rate line every ten seconds
constexpr auto kStopGrace = std::chrono::seconds(5);
// Connections past --max-clients get their 503 after reading the request;
// this many more are closed at once.
constexpr unsigned kRejectedMax = 64;
constexpr unsigned kMaxFps = 1000;

// The wall clock, because capture times count from the Unix epoch. Timers and the frame rate cap
// use the steady Clock instead, which clock changes do not move.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  // The brackets keep the colons of an IPv6 address apart from the one before the port, as in
  // "[::1]:8080".
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// The overload for Unix socket peers, which need not have an address of their own to show.
std::string EndpointText(const asio::local::stream_protocol::endpoint&) { return "unix"; }

// The value of `key` in a query such as "action=stream&fps=5"; nothing
// when the key is absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  // For "fps" in "action=stream&fps=5" the first pair does not match, its 14 characters are
  // removed, and "fps=5" yields "5". The first match wins, and nothing is percent-decoded.
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      // A key without "=" is present but empty, which differs from absent: FpsCap refuses "?fps"
      // but takes a missing fps as no cap.
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// A path that climbs out of the root, names no path, or holds bytes a
// path never does.
bool IsBadPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return true;
  for (unsigned char c : path) {
    // What remains is printable ASCII without spaces, so the path can go into a log line as it is.
    if (c < 0x21 || c > 0x7e || c == '\\') return true;
  }
  // Percent-encoding is refused for dots and slashes, not decoded; lowering the copy catches "%2E"
  // as well as "%2e".
  std::string lowered(path);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos) {
    return true;
  }
  size_t start = 0;
  // Compares whole segments: "/a/../b" is refused and "/a..b" is not. The min turns a missing
  // slash into the end of the path, after which start passes the size and the loop ends.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

enum class Route { Page, Stream, Snapshot, State, NotFound };

Route RouteOf(std::string_view path, std::string_view query) {
  // The root serves three routes by its `action` value; an unknown action is not found rather than
  // the page. Other paths must match exactly, so "/stream/" is not found.
  if (path == "/") {
    const auto action = QueryValue(query, "action");
    if (!action) return Route::Page;
    if (*action == "stream") return Route::Stream;
    if (*action == "snapshot") return Route::Snapshot;
    return Route::NotFound;
  }
  if (path == "/stream") return Route::Stream;
  if (path == "/snapshot") return Route::Snapshot;
  if (path == "/state") return Route::State;
  return Route::NotFound;
}

// ?fps=N: 0 when absent; nothing when malformed.
std::optional<unsigned> FpsCap(std::string_view query) {
  const auto text = QueryValue(query, "fps");
  if (!text) return 0u;
  // Four digits are enough for kMaxFps and keep the sum below from overflowing.
  if (text->empty() || text->size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // An explicit 0 is refused, since a returned 0 already means that no cap was asked for.
  if (value == 0 || value > kMaxFps) return std::nullopt;
  return value;
}

}  // namespace

void Log::Info(const std::string& line) {
  // Quiet mode silences only what comes through here; errors are still written.
  if (!quiet_) Error(line);
}

void Log::Error(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::cerr << "mjpeg-serve: " << line << std::endl;
}

//------------------------------------------------------------------------------
// The session record the server sees.

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void FrameShared() = 0;  // any thread
  virtual void Shutdown() = 0;     // any thread

  // `id` and `rejected` are set in Register, before the session starts, and stay as they are. An
  // id of 0 means it was never registered.
  uint64_t id = 0;
  std::string address;
  bool rejected = false;  // past --max-clients: answered 503
  // These are atomic because the session writes them on its own strand while the tick and State
  // read them from others.
  std::atomic<uint64_t> framesSent{0};
  std::atomic<uint64_t> framesDropped{0};
  std::atomic<bool> streaming{false};
  std::atomic<double> fps{0};
  uint64_t framesAtLastRate = 0;  // the tick's own

  std::string Path() const {
    // Returns a copy made under the lock, since the session may set a new path while another
    // thread builds the state.
    std::lock_guard<std::mutex> lock(pathMutex_);
    return path_;
  }
  void SetPath(std::string path) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    path_ = std::move(path);
  }

 private:
  mutable std::mutex pathMutex_;
  std::string path_;
};

//------------------------------------------------------------------------------
// The server's shared part.

class HttpServer::Core : public std::enable_shared_from_this<HttpServer::Core> {
 public:
  Core(asio::io_context& io, ServerConfig config, EncoderPool& pool, Demand& demand,
       const SourceLoop& source, Log& log)
      : io_(io),
        config_(std::move(config)),
        pool_(pool),
        demand_(demand),
        source_(source),
        log_(log),
        strand_(asio::make_strand(io)),
        tick_(strand_),
        grace_(strand_) {}

  asio::io_context& io_;
  const ServerConfig config_;
  // The pool, demand, source and log are borrowed. Pending handlers can keep Core alive after
  // HttpServer is gone, so these must outlast the handlers too.
  EncoderPool& pool_;
  Demand& demand_;
  const SourceLoop& source_;
  Log& log_;
  // Handlers of the acceptors, both timers and the body of Shutdown run here, so what only they
  // touch needs no lock. Declared before the timers, which are built on it.
  asio::strand<asio::io_context::executor_type> strand_;
  std::optional<tcp::acceptor> tcpAcceptor_;
  std::optional<asio::local::stream_protocol::acceptor> unixAcceptor_;
  std::string unixPath_;
  asio::steady_timer tick_;
  asio::steady_timer grace_;
  // Set once, on the strand, and read by the sessions on theirs; it never goes back to false.
  std::atomic<bool> stopping_{false};

  std::mutex sessionsMutex_;
  std::unordered_map<uint64_t, std::weak_ptr<SessionBase>> sessions_;
  // Guarded by sessionsMutex_. Each registered session counts in exactly one of the two, so
  // together they match the size of sessions_.
  unsigned admitted_ = 0;  // sessions not rejected
  unsigned rejected_ = 0;
  uint64_t nextId_ = 1;

  // From here to lastFramesShared_, only the tick's handlers use these. The two rates after them
  // are atomic because State reads them on a session's strand.
  int ticks_ = 0;
  int rates_ = 0;
  uint64_t lastFramesIn_ = 0, lastFramesShared_ = 0;
  std::atomic<double> fpsIn_{0}, fpsOut_{0};

  // Registers a new session; false when even the rejected ones are too many.
  bool Register(const std::shared_ptr<SessionBase>& session) {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    // Decided once: with maxClients 10 the eleventh connection stays rejected even if a place
    // becomes free before its request arrives.
    session->rejected = admitted_ >= config_.maxClients;
    if (session->rejected && rejected_ >= kRejectedMax) return false;
    (session->rejected ? rejected_ : admitted_) += 1;
    session->id = nextId_++;
    sessions_[session->id] = session;
    return true;
  }

  void Unregister(const SessionBase& session) {
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(sessionsMutex_);
      // A session that Register turned away still has id 0, which no entry has, so its destructor
      // leaves the counts alone.
      if (sessions_.erase(session.id) == 0) return;
      (session.rejected ? rejected_ : admitted_) -= 1;
      last = sessions_.empty();
    }
    // Logged after the lock is released. Rejected sessions are left out here as they are in Start,
    // so the log's lines come in pairs.
    if (!session.rejected) {
      log_.Info("client " + session.address + " disconnected (" + session.Path() + ", " +
                std::to_string(session.framesSent.load()) + " frames sent, " +
                std::to_string(session.framesDropped.load()) + " dropped)");
    }
    // The last session out during a stop ends the grace period. It is posted because this runs on
    // the session's strand, or wherever its last reference was dropped, while grace_ belongs to
    // the server's.
    if (last && stopping_) {
      asio::post(strand_, [core = shared_from_this()] { core->FinishStop(); });
    }
  }

  // Turns the weak pointers into strong ones under the lock, so that callers can use the sessions
  // without it. The result must not be destroyed while sessionsMutex_ is held: dropping a last
  // reference runs the session's destructor, which locks it in Unregister.
  std::vector<std::shared_ptr<SessionBase>> Sessions() {
    std::vector<std::shared_ptr<SessionBase>> alive;
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    alive.reserve(sessions_.size());
    for (auto& [id, weak] : sessions_) {
      if (auto session = weak.lock()) alive.push_back(std::move(session));
    }
    return alive;
  }

  void FrameShared() {
    // Runs on the thread that shared the frame. Each session only posts to its own strand, so a
    // slow viewer does not hold up an encoder.
    for (auto& session : Sessions()) session->FrameShared();
  }

  ServerState State() {
    ServerState state;
    // The values are read one after another while frames keep coming, so they may be a frame or so
    // apart.
    state.source = source_.Description();
    state.width = source_.Geometry().width;
    state.height = source_.Geometry().height;
    state.rate = source_.Rate().PerSecond();
    state.fpsIn = fpsIn_;
    state.fpsOut = fpsOut_;
    state.framesIn = source_.FramesIn();
    state.framesEncoded = pool_.FramesEncoded();
    state.framesShared = pool_.FramesShared();
    state.workers = pool_.Workers();
    state.viewers = demand_.viewers;
    for (auto& session : Sessions()) {
      if (session->rejected) continue;
      state.clients.push_back({session->address, session->Path(), session->framesSent.load(),
                               session->framesDropped.load(), session->fps.load()});
    }
    return state;
  }

  // Only declared here, because the definition creates a Session and that class comes later.
  template <class Acceptor>
  void Accept(Acceptor& acceptor);

  void Tick() {
    // The timer fires once; the handler calls Tick again at its end. Returning early, as on a
    // stop, is what ends the chain.
    tick_.expires_after(kTick);
    tick_.async_wait([core = shared_from_this()](beast::error_code ec) {
      if (ec || core->stopping_) return;
      if (mjpeg_encode::StopSignal() != 0) {
        core->log_.Info("stopping on " + mjpeg_encode::StopSignalName(mjpeg_encode::StopSignal()));
        mjpeg_encode::EndOnNextSignal();
        core->Shutdown();
        return;
      }
      if (++core->ticks_ == kTicksPerRate) {
        core->ticks_ = 0;
        core->CountRates();
      }
      core->Tick();
    });
  }

  void CountRates() {
    // The nominal period of 10 * 100 ms = 1 s, not a measured one: 30 new frames are reported as
    // 30.0 even if a tick came late.
    const double seconds = std::chrono::duration<double>(kTick * kTicksPerRate).count();
    const uint64_t in = source_.FramesIn(), shared = pool_.FramesShared();
    fpsIn_ = double(in - lastFramesIn_) / seconds;
    fpsOut_ = double(shared - lastFramesShared_) / seconds;
    lastFramesIn_ = in;
    lastFramesShared_ = shared;
    int viewers = 0;
    for (auto& session : Sessions()) {
      const uint64_t sent = session->framesSent;
      // The rate comes from the difference to the previous count, so the sessions' own counters
      // are never reset.
      session->fps = double(sent - session->framesAtLastRate) / seconds;
      session->framesAtLastRate = sent;
      viewers += session->streaming ? 1 : 0;
    }
    if (++rates_ == kRatesPerLogLine) {
      rates_ = 0;
      char line[160];
      std::snprintf(line, sizeof line,
                    "%.1f frames/s in, %.1f encoded, %d viewer%s, %llu frames encoded",
                    fpsIn_.load(), fpsOut_.load(), viewers, viewers == 1 ? "" : "s",
                    static_cast<unsigned long long>(pool_.FramesEncoded()));
      log_.Info(line);
    }
  }

  void Shutdown() {
    // Moves to the strand, where the acceptors can be closed without racing their handlers.
    asio::dispatch(strand_, [core = shared_from_this()] {
      // exchange returns the old value, so a second call stops here and the sequence runs once.
      if (core->stopping_.exchange(true)) return;
      beast::error_code ignored;
      if (core->tcpAcceptor_) core->tcpAcceptor_->close(ignored);
      if (core->unixAcceptor_) {
        // Closing a Unix socket leaves its file behind, so it is removed separately after this.
        core->unixAcceptor_->close(ignored);
        ::unlink(core->unixPath_.c_str());
      }
      core->tick_.cancel();
      const auto sessions = core->Sessions();
      // Only asks: each session closes on its own strand, one that is writing after its write. New
      // connections are already ruled out, so the list is complete apart from sessions about to
      // go.
      for (auto& session : sessions) session->Shutdown();
      core->grace_.expires_after(kStopGrace);
      // The fallback for sessions that do not finish: stopping io_ abandons their handlers.
      // FinishStop cancels the timer, and the handler then sees an error and does nothing.
      core->grace_.async_wait([core](beast::error_code ec) {
        if (ec) return;
        core->log_.Error("clients still open after the grace period; closing them");
        core->io_.stop();
      });
      // Without sessions no Unregister will follow to end the grace period, so it must be ended
      // here.
      bool empty = false;
      {
        std::lock_guard<std::mutex> lock(core->sessionsMutex_);
        empty = core->sessions_.empty();
      }
      if (empty) core->FinishStop();
    });
  }

  // The grace timer is the server's last pending work; with it cancelled the io_context can run
  // dry.
  void FinishStop() { grace_.cancel(); }
};

//------------------------------------------------------------------------------
// One connection.

namespace {

// One class for TCP and Unix sockets. A request goes Start, Read, OnRead, Handle and one answer,
// and Write returns to Read when the connection is kept. A stream instead alternates NextFrame and
// SendPart until Close. Members are used on the session's strand, apart from the shared ones in
// SessionBase.
template <class Protocol>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Protocol>> {
 public:
  using Stream = beast::basic_stream<Protocol>;
  using Socket = typename Protocol::socket;

  // The socket was accepted with a strand of its own as executor; the timer takes the same one, so
  // its handlers cannot overlap with reads and writes.
  Session(Socket&& socket, HttpServer::Core& core)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), core_(core) {
    beast::error_code ec;
    // The peer may be gone already. Asking with an error code gives "unknown" instead of an
    // exception.
    const auto endpoint = stream_.socket().remote_endpoint(ec);
    address = ec ? std::string("unknown") : EndpointText(endpoint);
    SetPath("-");
  }

  ~Session() override {
    // A stream gives up its place in the viewer count only here, when its last handler is gone.
    // The snapshot count is normally returned by EndSnapshotWait; this covers handlers destroyed
    // without having run.
    if (streaming) --core_.demand_.viewers;
    if (snapshotWaiting_) --core_.demand_.snapshotWaiters;
    core_.Unregister(*this);
  }

  void Start() {
    if (!rejected) core_.log_.Info("client " + address + " connected");
    // The caller is on the server's strand, so the first read is moved to the session's own.
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Read(); });
  }

  void FrameShared() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->closed_) return;
      // Only a waiting session reacts. One that is sending fetches the newest frame itself when
      // the write ends, and so skips those it missed. The flag is cleared first because NextFrame
      // may set it again.
      if (self->waitingFrame_) {
        self->waitingFrame_ = false;
        self->NextFrame();
      } else if (self->snapshotWaiting_) {
        self->TrySnapshot();
      }
    });
  }

  void Shutdown() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      // A part or an answer being written is finished first.
      if (!self->writing_) self->Close();
    });
  }

 private:
  bool Stopping() const { return core_.stopping_; }

  void Read() {
    if (Stopping()) return Close();
    // A parser reads one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A request that announces a body fails the read and is answered as malformed.
    parser_->body_limit(0);
    // Covers the whole read, and so also the idle time between two requests on a kept connection.
    stream_.expires_after(core_.config_.headerTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    // Otherwise the header's deadline would still be running while a snapshot waits for its frame.
    stream_.expires_never();
    if (ec) {
      // The peer went away, was too slow with its header, or sent what is
      // not HTTP.
      if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        const bool large = ec == http::error::header_limit || ec == http::error::buffer_overflow;
        return SendText(large ? http::status::request_header_fields_too_large
                              : http::status::bad_request,
                        large ? "request header too large\n" : "malformed request\n", true);
      }
      return Close();
    }
    Handle();
  }

  void Handle() {
    const auto& request = parser_->get();
    // Set before the first answer below, because SendText shapes its response by both.
    head_ = request.method() == http::verb::head;
    version_ = request.version();
    // Comes before the path and the credentials: a rejected client had its request read only so
    // that it could be told why.
    if (rejected) {
      return SendText(http::status::service_unavailable,
                      "too many clients: at most " + std::to_string(core_.config_.maxClients) +
                          " at once\n",
                      true);
    }
    if (Stopping()) return SendText(http::status::service_unavailable, "stopping\n", true);
    // A view into parser_, as are path and query. They are valid until Read replaces the parser,
    // so nothing here may hand them to a later handler.
    const std::string_view target(request.target().data(), request.target().size());
    const size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (IsBadPath(path)) return SendText(http::status::bad_request, "bad path\n", true);
    // Recorded after the path check and cut to 256 characters, which bounds what goes into the log
    // and the state.
    SetPath(std::string(path.substr(0, 256)));
    if (request.method() != http::verb::get && !head_) {
      return SendText(http::status::method_not_allowed, "only GET and HEAD\n",
                      !request.keep_alive());
    }
    // Comes before the routing, so each route needs the credentials, and an unknown path answers
    // 401 rather than 404 without them.
    if (core_.config_.auth) {
      const auto field = request.find(http::field::authorization);
      const std::string_view value =
          field == request.end() ? std::string_view()
                                 : std::string_view(field->value().data(), field->value().size());
      if (!core_.config_.auth->Accepts(value)) {
        return SendText(http::status::unauthorized, "authentication required\n",
                        !request.keep_alive());
      }
    }
    switch (RouteOf(path, query)) {
      case Route::Page:
        return SendText(http::status::ok, IndexPage(), !request.keep_alive(),
                        "text/html; charset=utf-8");
      case Route::State:
        return SendText(http::status::ok, StateJson(core_.State()), !request.keep_alive(),
                        "application/json");
      case Route::Snapshot:
        // Stored because the answer may be sent from a later handler, once a frame has arrived or
        // the wait has ended.
        closeAfter_ = !request.keep_alive();
        return StartSnapshot();
      case Route::Stream: {
        const auto cap = FpsCap(query);
        if (!cap) {
          return SendText(http::status::bad_request, "fps must be a whole number from 1 to " +
                                                         std::to_string(kMaxFps) + "\n",
                          !request.keep_alive());
        }
        if (*cap != 0) {
          // A cap of 25 gives 40 ms between parts. Without a cap the interval stays zero, which
          // NextFrame takes as no limit.
          fpsInterval_ = std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(1.0 / *cap));
        }
        return StartStream();
      }
      case Route::NotFound:
        break;
    }
    return SendText(http::status::not_found, "not found\n", !request.keep_alive());
  }

  template <class Body>
  void SetCommonFields(http::response<Body>& response, const char* type, bool close) {
    response.set(http::field::server, "mjpeg-serve");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-cache");
    if (!core_.config_.allowOrigin.empty()) {
      response.set(http::field::access_control_allow_origin, core_.config_.allowOrigin);
    }
    // Comes after the version is set: whether a Connection field is needed depends on the default
    // of HTTP/1.0 or 1.1.
    response.keep_alive(!close);
  }

  template <class Body>
  void Write(std::shared_ptr<http::response<Body>> response, SharedFrame keep = nullptr) {
    // Shutdown leaves the session alone while this is set; the handler then closes it on seeing
    // Stopping.
    writing_ = true;
    stream_.expires_after(kWriteTimeout);
    // The operation only refers to the message, so the handler holds `response`, and `keep` holds
    // the frame a snapshot's body points into.
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response, keep](beast::error_code ec,
                                                                        size_t) {
                        self->writing_ = false;
                        self->stream_.expires_never();
                        // need_eof is true when the response was marked to close, as the client
                        // then waits for the end of the connection.
                        if (ec || response->need_eof() || self->Stopping()) return self->Close();
                        self->Read();
                      });
  }

  void SendText(http::status status, std::string body, bool close,
                const char* type = "text/plain; charset=utf-8") {
    if (head_) {
      auto response = std::make_shared<http::response<http::empty_body>>(status, version_);
      SetCommonFields(*response, type, close);
      // A HEAD answer states the length the GET body would have. It is set by hand, since the
      // empty body itself would give 0.
      response->content_length(body.size());
      if (status == http::status::unauthorized) AddChallenge(*response);
      if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
      return Write(response);
    }
    auto response = std::make_shared<http::response<http::string_body>>(status, version_);
    SetCommonFields(*response, type, close);
    if (status == http::status::unauthorized) AddChallenge(*response);
    if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
    if (status == http::status::service_unavailable) response->set(http::field::retry_after, "5");
    response->body() = std::move(body);
    // Takes Content-Length from the body, so the body must be in place first.
    response->prepare_payload();
    Write(response);
  }

  template <class Body>
  void AddChallenge(http::response<Body>& response) {
    // A 401 must name the scheme to use; browsers ask for the password on seeing it.
    response.set(http::field::www_authenticate, "Basic realm=\"mjpeg-serve\", charset=\"UTF-8\"");
  }

  //----------------------------------------------------------------------------
  // /snapshot

  void StartSnapshot() {
    const SharedFrame frame = core_.pool_.Latest();
    if (frame && IsFresh(*frame)) return SendSnapshot(frame);
    // A stale frame is not good enough, so the wait is for a higher number. Shared frames count
    // from 1, so 0 accepts the first one.
    snapshotAfter_ = frame ? frame->published : 0;
    // No frame can slip by between Latest and this line: its notice is posted to this strand and
    // runs after this handler, when the flag is set.
    snapshotWaiting_ = true;
    ++core_.demand_.snapshotWaiters;
    timer_.expires_after(kSnapshotWait);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // Cancelling does not help if the timer had already expired and its handler was queued, so
      // the flag is checked as well as the error.
      if (ec || !self->snapshotWaiting_ || self->closed_) return;
      self->EndSnapshotWait();
      self->SendText(http::status::service_unavailable, "no frame from the source yet\n",
                     self->closeAfter_);
    });
  }

  static bool IsFresh(const EncodedFrame& frame) {
    // Measured from the capture, not from the encoding. A frame exactly 2 s old is no longer
    // fresh.
    return NowMicros() - frame.captureMicros <
           std::chrono::duration_cast<std::chrono::microseconds>(kFreshFrame).count();
  }

  void EndSnapshotWait() {
    // Flag and counter change together, so each wait is counted down once, whether it ends by a
    // frame, the timeout, Close or the destructor.
    snapshotWaiting_ = false;
    --core_.demand_.snapshotWaiters;
  }

  void TrySnapshot() {
    const SharedFrame frame = core_.pool_.Latest();
    // A notice can arrive for a frame already known; the session then goes on waiting under the
    // same timer.
    if (!frame || frame->published <= snapshotAfter_) return;
    EndSnapshotWait();
    timer_.cancel();
    SendSnapshot(frame);
  }

  void SendSnapshot(const SharedFrame& frame) {
    ++framesSent;
    if (head_) {
      auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
      SetCommonFields(*response, "image/jpeg", closeAfter_);
      response->content_length(frame->jpeg.size());
      response->set("X-Timestamp", FormatTimestamp(frame->captureMicros));
      return Write(response);
    }
    using Body = http::span_body<const uint8_t>;
    auto response = std::make_shared<http::response<Body>>(http::status::ok, version_);
    SetCommonFields(*response, "image/jpeg", closeAfter_);
    response->set("X-Timestamp", FormatTimestamp(frame->captureMicros));
    // Points at the shared frame's bytes without copying them, which is why the frame goes along
    // to Write.
    response->body() = Body::value_type(frame->jpeg.data(), frame->jpeg.size());
    response->prepare_payload();
    Write(response, frame);
  }

  //----------------------------------------------------------------------------
  // /stream

  void StartStream() {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    // Closing is the only way to end this answer, because a stream has no length. The empty type
    // is replaced by the next statement.
    SetCommonFields(*response, "", true);
    response->set(http::field::content_type,
                  "multipart/x-mixed-replace;boundary=" + core_.config_.boundary);
    response->set(http::field::pragma, "no-cache");
    response->set(http::field::connection, "close");
    // A HEAD request gets the header alone and does not count as a viewer.
    if (head_) {
      response->content_length(0);
      return Write(response);
    }
    // Sends the header by itself; the parts follow as plain writes on the socket. The serializer
    // refers to the response, so the handler keeps both.
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
    writing_ = true;
    stream_.expires_after(kWriteTimeout);
    http::async_write_header(
        stream_, *serializer,
        [self = this->shared_from_this(), response, serializer](beast::error_code ec, size_t) {
          self->writing_ = false;
          self->stream_.expires_never();
          if (ec || self->Stopping()) return self->Close();
          // Counted only once the header is out. The flag and the counter go together, as the
          // destructor uses the flag to decide whether to count down.
          self->streaming = true;
          ++self->core_.demand_.viewers;
          self->WatchPeer();
          self->NextFrame();
        });
  }

  // While streaming, a read stays pending on the socket itself (outside the
  // stream's timeouts): it keeps the session alive while it waits for a
  // frame, and sees the viewer leave. Whatever the viewer sends is dropped.
  void WatchPeer() {
    stream_.socket().async_read_some(
        asio::buffer(discard_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
          if (self->closed_) return;
          // The end of the peer's sending side also counts as leaving, so a client that
          // half-closes its connection loses the stream.
          if (ec) return self->Close();
          self->WatchPeer();
        });
  }

  void NextFrame() {
    // Reached after the header, after each part, from a notice and from the cap's timer, so the
    // state is checked anew each time.
    if (closed_) return;
    if (Stopping()) return Close();
    const SharedFrame frame = core_.pool_.Latest();
    // A viewer's first part is a frame of now: one left from before the
    // server went idle is passed over, and the viewer waits for the next.
    if (frame && lastPublished_ == 0 && !IsFresh(*frame)) lastPublished_ = frame->published;
    if (!frame || frame->published <= lastPublished_) {
      // A frame shared since Latest was read is not lost: its notice runs later on this strand and
      // finds the flag set.
      waitingFrame_ = true;
      return;
    }
    // Sends nothing yet and lets `frame` go: when the timer fires, NextFrame takes whatever is
    // newest then. waitingFrame_ stays false meanwhile, so notices cannot start a second send.
    if (fpsInterval_ != Clock::duration::zero() && Clock::now() < nextAllowed_) {
      timer_.expires_at(nextAllowed_);
      timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (ec || self->closed_) return;
        self->NextFrame();
      });
      return;
    }
    SendPart(frame);
  }

  void SendPart(const SharedFrame& frame) {
    // After number 7, number 10 means that 8 and 9 were dropped. Skipped while nothing has been
    // seen, so that frames from before the viewer came do not count.
    if (lastPublished_ != 0) framesDropped += frame->published - lastPublished_ - 1;
    lastPublished_ = frame->published;
    const Clock::time_point start = Clock::now();
    // A cap keeps a schedule, so that the rate is the cap on average, but
    // never makes up for more than one interval missed.
    if (start - nextAllowed_ > fpsInterval_) nextAllowed_ = start;
    nextAllowed_ += fpsInterval_;
    // The buffers below point into the frame, and the pool may replace its newest one during the
    // write, so the session holds its own reference until the handler runs.
    sending_ = frame;
    static constexpr char kPartEnd[] = "\r\n";
    // One write for header, JPEG and the line break that must come before the next boundary. The 2
    // leaves out the string's final zero, and the array is static because the write outlives this
    // call.
    const std::array<asio::const_buffer, 3> buffers = {
        asio::buffer(frame->partHeader), asio::buffer(frame->jpeg), asio::buffer(kPartEnd, 2)};
    writing_ = true;
    stream_.expires_after(kWriteTimeout);
    asio::async_write(stream_, buffers,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        self->writing_ = false;
                        self->sending_.reset();
                        self->stream_.expires_never();
                        if (ec) return self->Close();
                        // Counts parts written completely; a failed one closes the session before
                        // this.
                        ++self->framesSent;
                        self->NextFrame();
                      });
  }

  void Close() {
    // Several pending handlers can each find a reason to close, so only the first call acts. The
    // flag is set before the cancelling, for the handlers that run afterwards.
    if (closed_) return;
    closed_ = true;
    waitingFrame_ = false;
    if (snapshotWaiting_) EndSnapshotWait();
    timer_.cancel();
    beast::error_code ignored;
    // Ends the sending side in order before closing. Errors do not matter, as the peer may be gone
    // already.
    stream_.socket().shutdown(asio::socket_base::shutdown_send, ignored);
    // Cancels the pending operations. As their handlers finish they drop the last references, and
    // the destructor unregisters the session.
    stream_.close();
  }

  Stream stream_;
  // Serves both the snapshot wait and the frame rate cap. One timer is enough because a session
  // that streams never goes back to reading requests.
  asio::steady_timer timer_;
  HttpServer::Core& core_;
  beast::flat_buffer buffer_{kReadBufferLimit};
  std::optional<http::request_parser<http::empty_body>> parser_;
  // 11 stands for HTTP/1.1 and is used when the first request fails before its version is known.
  unsigned version_ = 11;
  bool head_ = false;
  bool closeAfter_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool waitingFrame_ = false;
  bool snapshotWaiting_ = false;
  uint64_t snapshotAfter_ = 0;
  // The `published` number of the last frame sent or passed over; 0 before the first.
  uint64_t lastPublished_ = 0;
  SharedFrame sending_;
  std::array<char, 512> discard_;
  Clock::duration fpsInterval_ = Clock::duration::zero();
  Clock::time_point nextAllowed_{};
};

}  // namespace

template <class Acceptor>
void HttpServer::Core::Accept(Acceptor& acceptor) {
  using Protocol = typename Acceptor::protocol_type;
  // Gives each new socket a strand of its own, while this handler runs on the acceptor's. The
  // reference to the acceptor stays valid because the handler keeps the Core that owns it.
  acceptor.async_accept(
      asio::make_strand(io_),
      [core = shared_from_this(), &acceptor](beast::error_code ec, typename Protocol::socket socket) {
        if (core->stopping_ || !acceptor.is_open()) return;
        if (ec) {
          // Out of descriptors, most likely: try again a little later.
          auto retry = std::make_shared<asio::steady_timer>(core->strand_, std::chrono::milliseconds(100));
          // The handler holds the timer, which would otherwise be destroyed, and so cancelled, on
          // leaving this block.
          retry->async_wait([core, retry, &acceptor](beast::error_code) {
            if (!core->stopping_) core->Accept(acceptor);
          });
          return;
        }
        auto session = std::make_shared<Session<Protocol>>(std::move(socket), *core);
        // A session that is not registered is never started, so its connection closes when the
        // pointer goes at the end of the handler.
        if (core->Register(session)) session->Start();
        core->Accept(acceptor);
      });
}

//------------------------------------------------------------------------------

HttpServer::HttpServer(asio::io_context& io, ServerConfig config, EncoderPool& pool,
                       Demand& demand, const SourceLoop& source, Log& log)
    : core_(std::make_shared<Core>(io, std::move(config), pool, demand, source, log)) {}

HttpServer::~HttpServer() = default;

std::optional<std::string> HttpServer::ListenTcp(const std::string& addressPort,
                                                 std::string* error) {
  // The last colon, since an IPv6 address has colons of its own: "[::1]:8080" splits into "[::1]"
  // and "8080".
  const size_t colon = addressPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == addressPort.size()) {
    *error = "--listen takes ADDR:PORT, such as 127.0.0.1:8080, not '" + addressPort + "'";
    return std::nullopt;
  }
  std::string host = addressPort.substr(0, colon);
  const std::string portText = addressPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Digits and length are checked first, so std::stoul cannot throw on the text.
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
      std::stoul(portText) > 65535) {
    *error = "the port of --listen must be 0 to 65535, not '" + portText + "'";
    return std::nullopt;
  }
  beast::error_code ec;
  // Takes numeric addresses only; a name such as "localhost" is not looked up and ends in the
  // error below.
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    *error = "'" + host + "' is not an IP address (--listen takes ADDR:PORT)";
    return std::nullopt;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(std::stoul(portText)));
  tcp::acceptor& acceptor = core_->tcpAcceptor_.emplace(core_->strand_);
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind its port while old connections are still in TIME_WAIT. Each step
  // runs only if those before it succeeded, so `ec` keeps the first error.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + addressPort + ": " + ec.message();
    // Start accepts on whatever acceptor is present, so a failed one must not remain.
    core_->tcpAcceptor_.reset();
    return std::nullopt;
  }
  // Asks the socket rather than the argument, so that for port 0 the text names the port the
  // system chose.
  return "http://" + EndpointText(acceptor.local_endpoint()) + "/";
}

bool HttpServer::ListenUnix(const std::string& path, std::string* error) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link counts as not a socket and is left in place. A
  // leftover socket file is removed because bind would fail on it.
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISSOCK(status.st_mode)) {
      *error = "'" + path + "' exists and is not a socket; not replacing it";
      return false;
    }
    ::unlink(path.c_str());
  }
  beast::error_code ec;
  auto& acceptor = core_->unixAcceptor_.emplace(core_->strand_);
  const asio::local::stream_protocol::endpoint endpoint(path);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on '" + path + "': " + ec.message();
    core_->unixAcceptor_.reset();
    return false;
  }
  // Kept for Shutdown, which removes the file that bind created.
  core_->unixPath_ = path;
  return true;
}

void HttpServer::Start() {
  // Call the Listen methods first: only acceptors that exist now are served. The handler holds the
  // Core, not the HttpServer.
  asio::dispatch(core_->strand_, [core = core_] {
    if (core->tcpAcceptor_) core->Accept(*core->tcpAcceptor_);
    if (core->unixAcceptor_) core->Accept(*core->unixAcceptor_);
    core->Tick();
  });
}

void HttpServer::FrameShared() { core_->FrameShared(); }

// Returns without waiting for the sessions; the stop is complete when the io_context runs out of
// work or is stopped after the grace period.
void HttpServer::Shutdown() { core_->Shutdown(); }

}  // namespace mjpeg_serve
