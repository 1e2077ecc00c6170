// The progress line and the closing summary.
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace mjpeg_encode {

namespace {

constexpr int kBarCells = 24;
// With fewer cells than this the bar is dropped altogether, and the room goes to the text.
constexpr int kFewestBarCells = 10;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(double seconds) {
  // Rounds to whole seconds before splitting, so 59.6 gives 60 and reads "1:00", never "0:60";
  // 3725 reads "1:02:05". A negative time counts as 0, which keeps the cast to unsigned in range.
  const uint64_t whole = static_cast<uint64_t>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60),
                  static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

std::string FormatProgressLine(uint64_t frames, std::optional<uint64_t> total,
                               double elapsedSeconds, int columns) {
  // One column stays free: a line that fills the last one wraps on some
  // terminals, and \r then returns to the wrong line.
  const size_t room = static_cast<size_t>(std::max(1, columns - 1));
  // The average since the start, not the current speed. It is 0 until time has passed, which also
  // selects "-:--" for the time left below.
  const double rate = elapsedSeconds > 0 ? frames / elapsedSeconds : 0;
  const std::string fps = "   " + Printf("%.1f fps", rate);
  // Each entry is shorter than the one before it, so the first that fits the room is also the
  // fullest that does.
  std::vector<std::string> lines;  // from the fullest to the barest
  if (!total) {
    const std::string count = std::to_string(frames) + " frames";
    const std::string elapsed = "   " + FormatDuration(elapsedSeconds) + " elapsed";
    lines = {count + fps + elapsed, count + elapsed, count};
  } else {
    // The total may be an estimate that the frames overrun. Capping keeps the bar within its cells
    // and stops the unsigned subtraction for the time left from wrapping.
    const uint64_t shown = std::min(frames, *total);
    const std::string count = std::to_string(shown) + "/" + std::to_string(*total) + " frames";
    const std::string left = "   " + (rate > 0 ? FormatDuration((*total - shown) / rate) + " left"
                                               : std::string("-:-- left"));
    const std::string rest = " " + count + fps + left;
    // The 2 is for the brackets. "120/300 frames   45.2 fps   0:04 left" with its leading space
    // takes 38 characters: 80 columns leave 79 - 2 - 38 = 39, capped to 24 cells; 60 columns leave
    // 19; 50 leave 9, so no bar is offered.
    const int cells = std::min<int>(kBarCells, static_cast<int>(room) - 2 - int(rest.size()));
    if (cells >= kFewestBarCells) {
      // Rounds down, so the bar is full only when the last frame is done: 120 of 300 in 19 cells
      // fills 7. A total of 0 shows a full bar instead of dividing by zero.
      const int filled = *total == 0 ? cells : static_cast<int>(shown * cells / *total);
      lines.push_back("[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]" + rest);
    }
    lines.insert(lines.end(), {count + fps + left, count + left, count});
  }
  for (const std::string& line : lines) {
    if (line.size() <= room) return line;
  }
  // Even the bare count is too wide here, so it is cut to the room, which is at least 1.
  return lines.back().substr(0, room);
}

int TerminalColumns(std::FILE* terminal) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(terminal)));
  if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
    // The window's edges are inclusive, hence the + 1. The window is measured rather than the
    // buffer, which can be wider than what is visible.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
#else
  winsize size{};
  // The call fails when the stream is not a terminal, and some terminals report 0 columns; both
  // fall through to the default.
  if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return kDefaultColumns;
}

std::string FormatFrameStatistics(const RunSummary& summary) {
  // Both averages divide by the frame count, so an empty run ends here.
  if (summary.frames == 0) return "";
  const double bytesPerFrame = double(summary.bytes) / summary.frames;
  // One 1920x1080 frame of 259200 bytes has 2073600 bits for 2073600 pixels, which gives 1.00.
  // pixelsPerFrame must be set by the caller.
  const double bitsPerPixel = summary.bytes * 8.0 / (double(summary.frames) * summary.pixelsPerFrame);
  std::string text = Printf("%.0f", bytesPerFrame) + " bytes per frame on average, " +
                     Printf("%.2f", bitsPerPixel) + " bits per pixel";
  if (summary.elapsedSeconds > 0) {
    text += ", " + Printf("%.1f", summary.frames / summary.elapsedSeconds) + " frames per second";
  }
  return text;
}

ProgressBar::ProgressBar(std::FILE* terminal, std::optional<uint64_t> total, int columns)
    : terminal_(terminal), total_(total), columns_(columns), start_(Clock::now()),
      lastDrawn_(start_) {}

void ProgressBar::Update(uint64_t frames) {
  if (terminal_ == nullptr) return;
  const Clock::time_point now = Clock::now();
  // The first call, and the first after Clear, draws at once, because drawn_ is false then; the
  // interval limits only redraws.
  if (drawn_ && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  drawn_ = true;
  // Measured at each redraw, so a resized window is followed. The width is kept because Clear on
  // Windows must blank as many cells as were drawn.
  drawnColumns_ = columns_ != 0 ? columns_ : TerminalColumns(terminal_);
  const std::string line = FormatProgressLine(frames, total_, ElapsedSeconds(), drawnColumns_);
#ifdef _WIN32
  // The console may not read escape sequences: spaces clear the rest.
  std::fprintf(terminal_, "\r%-*s", std::max(1, drawnColumns_ - 1), line.c_str());
#else
  std::fprintf(terminal_, "\r%s\033[K", line.c_str());
#endif
  std::fflush(terminal_);
}

void ProgressBar::Clear() {
  if (terminal_ == nullptr || !drawn_) return;
#ifdef _WIN32
  std::fprintf(terminal_, "\r%*s\r", std::max(1, drawnColumns_ - 1), "");
#else
  std::fprintf(terminal_, "\r\033[K");
#endif
  std::fflush(terminal_);
  // Makes a second Clear do nothing and lets the next Update draw without waiting for the
  // interval.
  drawn_ = false;
}

double ProgressBar::ElapsedSeconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace mjpeg_encode
