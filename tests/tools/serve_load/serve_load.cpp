// mjpeg_serve_load: many HTTP clients of mjpeg-serve's /stream in one
// Boost.Asio event loop (fast readers, a throttled reader, connect/disconnect
// cycles, clients that vanish mid-part, a slowloris sender), with the
// server's CPU time, memory and descriptors sampled from /proc, printed as
// key=value lines for the test scripts and the latency benchmark.
#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;
using Protocol = asio::generic::stream_protocol;
using Socket = Protocol::socket;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

//------------------------------------------------------------------------------
// Options

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string unixPath;
  std::string path = "/stream";
  int fastClients = 0;
  double seconds = 10;
  double warmup = 2;
  double fps = 30;             // the source's rate, for the count of missed frames
  long slowBytesPerSecond = 0;  // 0: no slow reader
  int cycles = 0;
  int cycleConcurrency = 16;
  int vanish = 0;
  int slowloris = 0;
  double timeout = 60;  // bound of a run without fast clients
  int serverPid = 0;
  int sampleMs = 500;
  int threads = 1;
  bool printClients = false;
  unsigned seed = 1;
};

[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr,
               "mjpeg_serve_load: %s\n"
               "usage: mjpeg_serve_load (--port P [--host H] | --unix PATH) [--path /stream]\n"
               "  [--clients N] [--seconds S] [--warmup S] [--fps F] [--slow-bps B]\n"
               "  [--cycles K] [--cycle-concurrency C] [--vanish K] [--slowloris N]\n"
               "  [--timeout S] [--server-pid PID] [--sample-ms MS] [--threads T]\n"
               "  [--print-clients] [--seed N]\n",
               message.c_str());
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--print-clients") {
      options.printClients = true;
      continue;
    }
    if (i + 1 >= argc) Usage("missing value of " + name);
    const std::string value = argv[++i];
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    const bool numeric = end != value.c_str() && *end == '\0';
    auto integer = [&]() {
      if (!numeric || number < 0) Usage("bad value of " + name + ": " + value);
      return static_cast<long>(number);
    };
    if (name == "--host") options.host = value;
    else if (name == "--port") options.port = static_cast<int>(integer());
    else if (name == "--unix") options.unixPath = value;
    else if (name == "--path") options.path = value;
    else if (name == "--clients") options.fastClients = static_cast<int>(integer());
    else if (name == "--seconds") options.seconds = number;
    else if (name == "--warmup") options.warmup = number;
    else if (name == "--fps") options.fps = number;
    else if (name == "--slow-bps") options.slowBytesPerSecond = integer();
    else if (name == "--cycles") options.cycles = static_cast<int>(integer());
    else if (name == "--cycle-concurrency") options.cycleConcurrency = static_cast<int>(integer());
    else if (name == "--vanish") options.vanish = static_cast<int>(integer());
    else if (name == "--slowloris") options.slowloris = static_cast<int>(integer());
    else if (name == "--timeout") options.timeout = number;
    else if (name == "--server-pid") options.serverPid = static_cast<int>(integer());
    else if (name == "--sample-ms") options.sampleMs = static_cast<int>(integer());
    else if (name == "--threads") options.threads = static_cast<int>(integer());
    else if (name == "--seed") options.seed = static_cast<unsigned>(integer());
    else Usage("unknown option " + name);
    if (name == "--seconds" || name == "--warmup" || name == "--fps" || name == "--timeout") {
      if (!numeric || number < 0) Usage("bad value of " + name + ": " + value);
    }
  }
  if (options.port == 0 && options.unixPath.empty()) Usage("--port or --unix is required");
  if (options.threads < 1) options.threads = 1;
  if (options.cycleConcurrency < 1) options.cycleConcurrency = 1;
  return options;
}

Protocol::endpoint ServerEndpoint(const Options& options) {
  if (!options.unixPath.empty()) {
    return Protocol::endpoint(asio::local::stream_protocol::endpoint(options.unixPath));
  }
  return Protocol::endpoint(asio::ip::tcp::endpoint(asio::ip::make_address(options.host),
                                                    static_cast<unsigned short>(options.port)));
}

std::string Request(const Options& options) {
  return "GET " + options.path + " HTTP/1.1\r\nHost: " +
         (options.unixPath.empty() ? options.host : std::string("localhost")) +
         "\r\nUser-Agent: mjpeg_serve_load\r\n\r\n";
}

//------------------------------------------------------------------------------
// The multipart/x-mixed-replace reader: fed the bytes of one response as
// they arrive, it calls back once per whole part.

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The value of header `name` in a block of "Name: value\r\n" lines, or empty.
std::string_view HeaderValue(std::string_view block, std::string_view name) {
  size_t line = 0;
  while (line < block.size()) {
    size_t next = block.find("\r\n", line);
    if (next == std::string_view::npos) next = block.size();
    const std::string_view text = block.substr(line, next - line);
    if (StartsWithNoCase(text, name) && text.size() > name.size() && text[name.size()] == ':') {
      std::string_view value = text.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    line = next + 2;
  }
  return {};
}

struct PartInfo {
  size_t length = 0;
  double captureTime = 0;  // seconds since the epoch, 0 when absent
  bool wellFormed = true;  // headers as documented and a body from SOI to EOI
};

class MultipartReader {
 public:
  enum class Status { kMore, kFailed, kEnded };

  // Consumes bytes [data, data + size); calls `onPart` for each whole part.
  template <typename OnPart>
  Status Feed(const char* data, size_t size, OnPart&& onPart);

  bool InBody() const { return state_ == State::kBody; }
  size_t BodyOffset() const { return body_.length - remaining_; }
  int HttpStatus() const { return httpStatus_; }
  const std::string& Failure() const { return failure_; }

 private:
  enum class State { kResponseHeader, kDelimiter, kPartHeader, kBody, kAfterBody };
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  Status Fail(std::string why) {
    failure_ = std::move(why);
    return Status::kFailed;
  }
  bool ParseResponseHeader(std::string_view block);
  bool ParsePartHeader(std::string_view block);

  State state_ = State::kResponseHeader;
  std::string pending_;  // header bytes not yet complete
  std::string delimiter_;
  PartInfo body_;
  size_t remaining_ = 0;
  unsigned char head_[2] = {0, 0};
  unsigned char tail_[2] = {0, 0};
  int httpStatus_ = 0;
  std::string failure_;
};

bool MultipartReader::ParseResponseHeader(std::string_view block) {
  if (!StartsWithNoCase(block, "HTTP/1.")) return false;
  const size_t space = block.find(' ');
  if (space == std::string_view::npos) return false;
  httpStatus_ = std::atoi(std::string(block.substr(space + 1, 3)).c_str());
  if (httpStatus_ != 200) return false;
  const std::string_view type = HeaderValue(block, "Content-Type");
  if (!StartsWithNoCase(type, "multipart/x-mixed-replace")) return false;
  const size_t at = type.find("boundary=");
  if (at == std::string_view::npos) return false;
  std::string_view boundary = type.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  if (boundary.empty()) return false;
  delimiter_ = "--" + std::string(boundary);
  return true;
}

bool MultipartReader::ParsePartHeader(std::string_view block) {
  body_ = PartInfo{};
  const std::string length = std::string(HeaderValue(block, "Content-Length"));
  char* end = nullptr;
  const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
  if (length.empty() || *end != '\0' || value == 0 || value > (1ull << 30)) return false;
  body_.length = static_cast<size_t>(value);
  if (HeaderValue(block, "Content-Type") != "image/jpeg") body_.wellFormed = false;
  const std::string stamp = std::string(HeaderValue(block, "X-Timestamp"));
  body_.captureTime = std::strtod(stamp.c_str(), &end);
  if (stamp.empty() || *end != '\0') {
    body_.captureTime = 0;
    body_.wellFormed = false;
  }
  remaining_ = body_.length;
  return true;
}

template <typename OnPart>
MultipartReader::Status MultipartReader::Feed(const char* data, size_t size, OnPart&& onPart) {
  while (size > 0) {
    if (state_ == State::kBody) {
      const size_t take = std::min(size, remaining_);
      const size_t offset = body_.length - remaining_;
      for (size_t i = 0; i < take && offset + i < 2; ++i) {
        head_[offset + i] = static_cast<unsigned char>(data[i]);
      }
      if (take >= 2) {
        tail_[0] = static_cast<unsigned char>(data[take - 2]);
        tail_[1] = static_cast<unsigned char>(data[take - 1]);
      } else {
        tail_[0] = tail_[1];
        tail_[1] = static_cast<unsigned char>(data[0]);
      }
      data += take;
      size -= take;
      remaining_ -= take;
      if (remaining_ == 0) {
        const bool jpeg = head_[0] == 0xFF && head_[1] == 0xD8 && tail_[0] == 0xFF && tail_[1] == 0xD9;
        body_.wellFormed = body_.wellFormed && jpeg;
        onPart(body_);
        state_ = State::kAfterBody;
      }
      continue;
    }
    // Header states: collect bytes up to the end of the element looked for.
    pending_.append(data, size);
    data += size;
    size = 0;
    for (;;) {
      if (state_ == State::kResponseHeader || state_ == State::kPartHeader) {
        const size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (pending_.size() > kMaxHeaderBytes) return Fail("header too long");
          return Status::kMore;
        }
        const std::string_view block(pending_.data(), end + 2);
        if (state_ == State::kResponseHeader) {
          if (!ParseResponseHeader(block)) {
            return Fail("response " + std::string(block.substr(0, block.find("\r\n"))));
          }
          state_ = State::kDelimiter;
        } else {
          if (!ParsePartHeader(block)) return Fail("part header without a valid Content-Length");
          state_ = State::kBody;
        }
        pending_.erase(0, end + 4);
      } else if (state_ == State::kAfterBody) {
        if (pending_.size() < 2) return Status::kMore;
        if (pending_.compare(0, 2, "\r\n") != 0) return Fail("no CRLF after a part");
        pending_.erase(0, 2);
        state_ = State::kDelimiter;
      } else if (state_ == State::kDelimiter) {
        // Optional CRLFs, then "--boundary" and CRLF (or "--" at the end).
        while (pending_.compare(0, 2, "\r\n") == 0) pending_.erase(0, 2);
        if (pending_.size() < delimiter_.size() + 2) {
          const size_t have = std::min(pending_.size(), delimiter_.size());
          if (pending_.size() >= 2 && pending_.compare(0, have, delimiter_, 0, have) != 0) {
            return Fail("no boundary where a part begins");
          }
          return Status::kMore;
        }
        if (pending_.compare(0, delimiter_.size(), delimiter_) != 0) {
          return Fail("no boundary where a part begins");
        }
        const std::string after = pending_.substr(delimiter_.size(), 2);
        if (after == "--") return Status::kEnded;
        if (after != "\r\n") return Fail("no CRLF after the boundary");
        pending_.erase(0, delimiter_.size() + 2);
        state_ = State::kPartHeader;
      } else {  // kBody: hand the rest of `pending_` to the body loop.
        std::string rest;
        rest.swap(pending_);
        return Feed(rest.data(), rest.size(), onPart);
      }
    }
  }
  return Status::kMore;
}

//------------------------------------------------------------------------------
// Results

struct ClientResult {
  std::string kind;
  bool connected = false;
  bool failed = false;
  std::string failure;
  long parts = 0;         // whole parts received in the measured window
  long partsTotal = 0;
  long badParts = 0;      // malformed headers or a body that is no JPEG
  long missed = 0;        // frames skipped between consecutive parts (by capture time)
  long repeated = 0;      // parts with the capture time of the previous one
  long long bytes = 0;
  std::vector<float> latencyMs;  // capture to last byte, parts in the window
  double closedAfter = -1;  // slowloris: seconds until the server closed
};

double Percentile(std::vector<float> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
  return values[index];
}

//------------------------------------------------------------------------------
// Server figures from /proc

struct ServerSample {
  double seconds = 0;  // since the start of the run
  double cpuSeconds = 0;
  long rssKb = 0;
  long descriptors = 0;
};

bool SampleServer(int pid, ServerSample& sample) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status(base + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) sample.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  sample.descriptors = 0;
  if (DIR* folder = opendir((base + "/fd").c_str())) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') ++sample.descriptors;
    }
    closedir(folder);
  }
  return true;
}

//------------------------------------------------------------------------------
// The run: every client on its own strand of one io_context.

class Run;

class Client : public std::enable_shared_from_this<Client> {
 public:
  enum class Kind { kFast, kSlow, kCycle, kVanish, kSlowloris };

  Client(Run& run, Kind kind);
  void Start();
  void Stop();  // on the client's strand
  ClientResult& Result() { return result_; }
  Strand& ClientStrand() { return strand_; }

 private:
  void Connect();
  void OnConnected(const boost::system::error_code& error);
  void Read();
  void OnRead(const boost::system::error_code& error, size_t size);
  void Finish(bool failed, const std::string& why);
  void SlowlorisWrite();
  void PickVanishPoint();

  Run& run_;
  Kind kind_;
  Strand strand_;
  Socket socket_;
  asio::steady_timer timer_;
  MultipartReader reader_;
  std::vector<char> buffer_;
  ClientResult result_;
  std::string request_;
  size_t sent_ = 0;
  bool stopped_ = false;
  double lastCapture_ = 0;
  long vanishAfterParts_ = 0;
  size_t vanishAtByte_ = 0;
  int cycleMode_ = 0;
  SteadyClock::time_point started_;
};

class Run {
 public:
  explicit Run(const Options& options)
      : options_(options), endpoint_(ServerEndpoint(options)), request_(Request(options)),
        strand_(asio::make_strand(io_)), sampleTimer_(strand_), deadlineTimer_(strand_), random_(options.seed) {}

  int Execute();

  // Shared by the clients (called on their strands: only atomics and
  // constant data here, the random numbers behind a mutex).
  asio::io_context& Io() { return io_; }
  const Options& Opts() const { return options_; }
  const Protocol::endpoint& Endpoint() const { return endpoint_; }
  const std::string& RequestText() const { return request_; }
  SteadyClock::time_point WindowStart() const { return windowStart_; }
  SteadyClock::time_point WindowEnd() const { return windowEnd_; }
  SteadyClock::time_point Start() const { return start_; }
  unsigned Random() {
    std::lock_guard<std::mutex> lock(randomMutex_);
    return static_cast<unsigned>(random_());
  }
  bool TakeCycle() { return cyclesLeft_.fetch_sub(1) > 0; }
  void CycleDone(bool failed) {
    (failed ? cyclesFailed_ : cyclesDone_).fetch_add(1);
  }
  void TaskDone() {
    if (tasks_.fetch_sub(1) == 1 && options_.fastClients == 0 && options_.slowBytesPerSecond == 0) {
      asio::post(strand_, [this] { Finish(); });
    }
  }

 private:
  void Sample();
  void Finish();
  void Report();

  Options options_;
  asio::io_context io_;
  Protocol::endpoint endpoint_;
  std::string request_;
  Strand strand_;  // the run's timers and its end
  asio::steady_timer sampleTimer_;
  asio::steady_timer deadlineTimer_;
  std::mt19937 random_;
  std::mutex randomMutex_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::atomic<long> cyclesLeft_{0};
  std::atomic<long> cyclesDone_{0};
  std::atomic<long> cyclesFailed_{0};
  std::atomic<int> tasks_{0};
  std::atomic<bool> finished_{false};
  SteadyClock::time_point start_, windowStart_, windowEnd_;
  std::vector<ServerSample> samples_;
  double elapsed_ = 0;
};

Client::Client(Run& run, Kind kind)
    : run_(run), kind_(kind), strand_(asio::make_strand(run.Io())),
      socket_(strand_), timer_(strand_), buffer_(kind == Kind::kSlow ? 4096 : 256 * 1024) {
  static constexpr const char* kNames[] = {"fast", "slow", "cycle", "vanish", "slowloris"};
  result_.kind = kNames[static_cast<int>(kind)];
}

void Client::Start() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    self->started_ = SteadyClock::now();
    if (self->kind_ == Kind::kCycle && !self->run_.TakeCycle()) {
      self->Finish(false, "");
      return;
    }
    self->Connect();
  });
}

void Client::Connect() {
  reader_ = MultipartReader{};
  lastCapture_ = 0;
  sent_ = 0;
  boost::system::error_code ignored;
  socket_.close(ignored);
  request_ = run_.RequestText();
  if (kind_ == Kind::kVanish) PickVanishPoint();
  if (kind_ == Kind::kCycle) cycleMode_ = static_cast<int>(run_.Random() % 4);
  if (kind_ == Kind::kSlow) {
    // A small receive buffer, set before the connection exists so that it
    // also bounds the window: the server meets a full socket soon.
    boost::system::error_code ignored;
    socket_.open(run_.Endpoint().protocol(), ignored);
    socket_.set_option(asio::socket_base::receive_buffer_size(4096), ignored);
  }
  socket_.async_connect(run_.Endpoint(), [self = shared_from_this()](const boost::system::error_code& error) {
    self->OnConnected(error);
  });
}

void Client::PickVanishPoint() {
  vanishAfterParts_ = static_cast<long>(run_.Random() % 3);
  vanishAtByte_ = run_.Random() % 20000;  // into the part's body (or its header when short)
}

void Client::OnConnected(const boost::system::error_code& error) {
  if (stopped_) return;
  if (error) {
    Finish(true, "connect: " + error.message());
    return;
  }
  result_.connected = true;
  if (kind_ == Kind::kSlowloris) {
    SlowlorisWrite();
    Read();
    return;
  }
  if (kind_ == Kind::kCycle && cycleMode_ == 0) {
    // Connect and leave without a word.
    boost::system::error_code ignored;
    socket_.close(ignored);
    run_.CycleDone(false);
    Start();
    return;
  }
  asio::async_write(socket_, asio::buffer(request_),
                    [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                      if (self->stopped_) return;
                      if (error) {
                        self->Finish(true, "write: " + error.message());
                        return;
                      }
                      if (self->kind_ == Kind::kCycle && self->cycleMode_ == 1) {
                        // Ask, then leave before the answer.
                        boost::system::error_code ignored;
                        self->socket_.close(ignored);
                        self->run_.CycleDone(false);
                        self->Start();
                        return;
                      }
                      self->Read();
                    });
}

void Client::SlowlorisWrite() {
  // One byte of an endless header every second.
  static const std::string kHeader =
      "GET /stream HTTP/1.1\r\nHost: localhost\r\nUser-Agent: mjpeg_serve_load slowloris\r\n";
  static const std::string kMore = "X-Padding: slowloris\r\n";
  const char byte = sent_ < kHeader.size() ? kHeader[sent_] : kMore[(sent_ - kHeader.size()) % kMore.size()];
  ++sent_;
  auto data = std::make_shared<char>(byte);
  asio::async_write(socket_, asio::buffer(data.get(), 1),
                    [self = shared_from_this(), data](const boost::system::error_code& error, size_t) {
                      if (self->stopped_ || error) return;  // the read side reports the close
                      self->timer_.expires_after(std::chrono::seconds(1));
                      self->timer_.async_wait([self](const boost::system::error_code& error) {
                        if (!error && !self->stopped_) self->SlowlorisWrite();
                      });
                    });
}

void Client::Read() {
  size_t room = buffer_.size();
  if (kind_ == Kind::kSlow) {
    room = std::min(room, static_cast<size_t>(std::max(1L, run_.Opts().slowBytesPerSecond / 20)));
  }
  socket_.async_read_some(asio::buffer(buffer_.data(), room),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
                            self->OnRead(error, size);
                          });
}

void Client::OnRead(const boost::system::error_code& error, size_t size) {
  if (stopped_) return;
  if (kind_ == Kind::kSlowloris) {
    if (error || size == 0) {
      result_.closedAfter = std::chrono::duration<double>(SteadyClock::now() - started_).count();
      Finish(false, "");
    } else {
      Read();  // an answer (408 or 400) before the close
    }
    return;
  }
  if (error) {
    if (kind_ == Kind::kCycle) {
      run_.CycleDone(true);
      Start();
      return;
    }
    Finish(true, error == asio::error::eof ? "server closed the stream" : "read: " + error.message());
    return;
  }
  result_.bytes += static_cast<long long>(size);
  const auto status = reader_.Feed(buffer_.data(), size, [&](const PartInfo& part) {
    const auto now = SteadyClock::now();
    ++result_.partsTotal;
    if (!part.wellFormed) ++result_.badParts;
    if (part.captureTime > 0 && lastCapture_ > 0) {
      const double interval = part.captureTime - lastCapture_;
      if (interval <= 0) ++result_.repeated;
      const double frames = interval * run_.Opts().fps;
      if (frames > 1.5) result_.missed += static_cast<long>(frames - 0.5);
    }
    lastCapture_ = part.captureTime;
    if (now >= run_.WindowStart() && now <= run_.WindowEnd()) {
      ++result_.parts;
      if (part.captureTime > 0) {
        const double arrival = std::chrono::duration<double>(SystemClock::now().time_since_epoch()).count();
        result_.latencyMs.push_back(static_cast<float>((arrival - part.captureTime) * 1000.0));
      }
    }
  });
  if (status == MultipartReader::Status::kFailed) {
    if (kind_ == Kind::kCycle) {
      run_.CycleDone(true);
      Start();
      return;
    }
    Finish(true, reader_.Failure());
    return;
  }
  if (status == MultipartReader::Status::kEnded) {
    Finish(true, "server ended the stream");
    return;
  }
  if (kind_ == Kind::kCycle && (cycleMode_ == 2 || result_.partsTotal > 0 || reader_.InBody())) {
    // Mode 2 leaves on the first bytes of the answer, mode 3 within the first part.
    boost::system::error_code ignored;
    socket_.close(ignored);
    run_.CycleDone(false);
    Start();
    return;
  }
  // A vanishing client leaves inside the part after its first few, or just
  // after that part when it was shorter than the point picked.
  if (kind_ == Kind::kVanish &&
      (result_.partsTotal > vanishAfterParts_ ||
       (result_.partsTotal == vanishAfterParts_ && reader_.InBody() && reader_.BodyOffset() >= vanishAtByte_))) {
    boost::system::error_code ignored;
    if (run_.Random() % 2 == 0) {
      socket_.set_option(asio::socket_base::linger(true, 0), ignored);  // a reset, not a FIN
    }
    socket_.close(ignored);
    Finish(false, "");
    return;
  }
  if (kind_ == Kind::kSlow) {
    const long rate = run_.Opts().slowBytesPerSecond;
    timer_.expires_after(std::chrono::microseconds(static_cast<long long>(size) * 1000000 / rate));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error && !self->stopped_) self->Read();
    });
    return;
  }
  Read();
}

void Client::Finish(bool failed, const std::string& why) {
  if (stopped_) return;
  stopped_ = true;
  if (failed) {
    result_.failed = true;
    result_.failure = why;
  }
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  if (kind_ == Kind::kCycle || kind_ == Kind::kVanish || kind_ == Kind::kSlowloris) run_.TaskDone();
}

void Client::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
}

void Run::Sample() {
  if (options_.serverPid == 0 || finished_) return;
  ServerSample sample;
  if (SampleServer(options_.serverPid, sample)) {
    sample.seconds = std::chrono::duration<double>(SteadyClock::now() - start_).count();
    samples_.push_back(sample);
  }
  sampleTimer_.expires_after(std::chrono::milliseconds(options_.sampleMs));
  sampleTimer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) Sample();
  });
}

void Run::Finish() {
  if (finished_.exchange(true)) return;
  elapsed_ = std::chrono::duration<double>(SteadyClock::now() - start_).count();
  sampleTimer_.cancel();
  deadlineTimer_.cancel();
  for (auto& client : clients_) {
    asio::post(client->ClientStrand(), [client] { client->Stop(); });
  }
}

int Run::Execute() {
  start_ = SteadyClock::now();
  const bool streaming = options_.fastClients > 0 || options_.slowBytesPerSecond > 0;
  const double length = streaming ? options_.warmup + options_.seconds : options_.timeout;
  windowStart_ = start_ + std::chrono::duration_cast<SteadyClock::duration>(
                              std::chrono::duration<double>(options_.warmup));
  windowEnd_ = start_ + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(length));

  ServerSample first;
  const bool sampled = options_.serverPid != 0 && SampleServer(options_.serverPid, first);
  if (options_.serverPid != 0 && !sampled) {
    std::fprintf(stderr, "mjpeg_serve_load: no process %d\n", options_.serverPid);
    return 2;
  }
  if (sampled) samples_.push_back(first);

  for (int i = 0; i < options_.fastClients; ++i) {
    clients_.push_back(std::make_shared<Client>(*this, Client::Kind::kFast));
  }
  if (options_.slowBytesPerSecond > 0) {
    clients_.push_back(std::make_shared<Client>(*this, Client::Kind::kSlow));
  }
  cyclesLeft_ = options_.cycles;
  const int cycleClients = options_.cycles > 0 ? std::min(options_.cycles, options_.cycleConcurrency) : 0;
  for (int i = 0; i < cycleClients; ++i) clients_.push_back(std::make_shared<Client>(*this, Client::Kind::kCycle));
  for (int i = 0; i < options_.vanish; ++i) clients_.push_back(std::make_shared<Client>(*this, Client::Kind::kVanish));
  for (int i = 0; i < options_.slowloris; ++i) {
    clients_.push_back(std::make_shared<Client>(*this, Client::Kind::kSlowloris));
  }
  tasks_ = cycleClients + options_.vanish + options_.slowloris;
  if (clients_.empty()) Usage("no clients: give --clients, --slow-bps, --cycles, --vanish or --slowloris");
  for (auto& client : clients_) client->Start();

  deadlineTimer_.expires_at(windowEnd_);
  deadlineTimer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) Finish();
  });
  if (sampled) {
    sampleTimer_.expires_after(std::chrono::milliseconds(options_.sampleMs));
    sampleTimer_.async_wait([this](const boost::system::error_code& error) {
      if (!error) Sample();
    });
  }

  std::vector<std::thread> threads;
  for (int i = 1; i < options_.threads; ++i) threads.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& thread : threads) thread.join();
  Report();
  return 0;
}

//------------------------------------------------------------------------------
// The summary: one key=value line per group, and one per client on request.

void Run::Report() {
  const double window = options_.seconds;
  long fast = 0, fastFailed = 0, bad = 0, missed = 0, repeated = 0;
  std::vector<float> latencies, fastRates;
  long long fastBytes = 0;
  std::string firstFailure;
  for (auto& client : clients_) {
    const ClientResult& result = client->Result();
    bad += result.badParts;
    if (result.kind != "fast") continue;
    ++fast;
    if (result.failed) {
      ++fastFailed;
      if (firstFailure.empty()) firstFailure = result.failure;
    }
    missed += result.missed;
    repeated += result.repeated;
    fastBytes += result.bytes;
    fastRates.push_back(static_cast<float>(result.parts / window));
    latencies.insert(latencies.end(), result.latencyMs.begin(), result.latencyMs.end());
  }
  std::printf("elapsed_s=%.2f", elapsed_);
  if (options_.fastClients > 0 || options_.slowBytesPerSecond > 0) std::printf(" window_s=%.2f", window);
  std::printf("\n");
  if (fast > 0) {
    const float rateMin = *std::min_element(fastRates.begin(), fastRates.end());
    std::printf("fast_clients=%ld fast_failed=%ld fps_min=%.2f fps_median=%.2f fps_max=%.2f "
                "bytes_per_s=%.0f missed=%ld repeated=%ld%s%s\n",
                fast, fastFailed, rateMin, Percentile(fastRates, 0.5),
                *std::max_element(fastRates.begin(), fastRates.end()), fastBytes / elapsed_, missed, repeated,
                firstFailure.empty() ? "" : " first_failure=", firstFailure.c_str());
    std::printf("latency_parts=%zu latency_ms_median=%.2f latency_ms_p99=%.2f latency_ms_max=%.2f\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
  }
  std::printf("bad_parts=%ld\n", bad);
  for (auto& client : clients_) {
    const ClientResult& result = client->Result();
    if (result.kind == "slow") {
      std::printf("slow_parts=%ld slow_bytes=%lld slow_bytes_per_s=%.0f slow_failed=%d%s%s\n", result.partsTotal,
                  result.bytes, result.bytes / elapsed_, result.failed ? 1 : 0,
                  result.failed ? " slow_failure=" : "", result.failed ? result.failure.c_str() : "");
    }
  }
  if (options_.cycles > 0) {
    std::printf("cycles=%ld cycles_failed=%ld\n", cyclesDone_.load(), cyclesFailed_.load());
  }
  if (options_.vanish > 0) {
    long done = 0, failed = 0;
    for (auto& client : clients_) {
      const ClientResult& result = client->Result();
      if (result.kind != "vanish") continue;
      (result.failed ? failed : done) += 1;
    }
    std::printf("vanished=%ld vanish_failed=%ld\n", done, failed);
  }
  if (options_.slowloris > 0) {
    long closed = 0;
    double longest = 0;
    for (auto& client : clients_) {
      const ClientResult& result = client->Result();
      if (result.kind != "slowloris" || result.closedAfter < 0) continue;
      ++closed;
      longest = std::max(longest, result.closedAfter);
    }
    std::printf("slowloris=%d slowloris_closed=%ld slowloris_closed_after_s=%.1f\n", options_.slowloris, closed,
                longest);
  }
  if (!samples_.empty()) {
    ServerSample last;
    if (SampleServer(options_.serverPid, last)) {
      last.seconds = std::chrono::duration<double>(SteadyClock::now() - start_).count();
      samples_.push_back(last);
    }
    const ServerSample& begin = samples_.front();
    const ServerSample& end = samples_.back();
    // Memory after warm-up: the first sample past it, and the highest of the
    // last third of the run.
    long warm = end.rssKb, lastThirdMax = 0, highest = 0;
    for (const ServerSample& sample : samples_) {
      highest = std::max(highest, sample.rssKb);
      if (sample.seconds >= options_.warmup && warm == end.rssKb && &sample != &end) warm = sample.rssKb;
      if (sample.seconds >= end.seconds * 2 / 3) lastThirdMax = std::max(lastThirdMax, sample.rssKb);
    }
    std::printf("server_cpu_s=%.2f server_cpu_percent=%.0f server_rss_kb_start=%ld server_rss_kb_warm=%ld "
                "server_rss_kb_max=%ld server_rss_kb_last_third_max=%ld server_rss_kb_end=%ld "
                "server_fds_start=%ld server_fds_end=%ld\n",
                end.cpuSeconds - begin.cpuSeconds,
                100.0 * (end.cpuSeconds - begin.cpuSeconds) / std::max(1e-3, end.seconds - begin.seconds),
                begin.rssKb, warm, highest, lastThirdMax, end.rssKb, begin.descriptors, end.descriptors);
  }
  if (options_.printClients) {
    int index = 0;
    for (auto& client : clients_) {
      const ClientResult& result = client->Result();
      std::printf("client=%d kind=%s parts=%ld parts_total=%ld bytes=%lld fps=%.2f missed=%ld "
                  "latency_ms_median=%.2f failed=%d%s%s\n",
                  index++, result.kind.c_str(), result.parts, result.partsTotal, result.bytes,
                  result.parts / window, result.missed, Percentile(result.latencyMs, 0.5), result.failed ? 1 : 0,
                  result.failed ? " failure=" : "", result.failed ? result.failure.c_str() : "");
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  Run run(options);
  return run.Execute();
}
