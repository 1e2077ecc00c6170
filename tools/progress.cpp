// The progress line and the closing summary.
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace mjpeg_encode {

namespace {

constexpr int kBarCells = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(double seconds) {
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
                               double elapsedSeconds) {
  const double rate = elapsedSeconds > 0 ? frames / elapsedSeconds : 0;
  const std::string fps = Printf("%.1f fps", rate);
  if (!total) return std::to_string(frames) + " frames   " + fps + "   " +
                     FormatDuration(elapsedSeconds) + " elapsed";
  const uint64_t shown = std::min(frames, *total);
  const int filled = *total == 0 ? kBarCells : static_cast<int>(shown * kBarCells / *total);
  const std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]";
  const std::string left =
      rate > 0 ? FormatDuration((*total - shown) / rate) + " left" : std::string("-:-- left");
  return bar + " " + std::to_string(shown) + "/" + std::to_string(*total) + " frames   " + fps +
         "   " + left;
}

std::string FormatFrameStatistics(const RunSummary& summary) {
  if (summary.frames == 0) return "";
  const double bytesPerFrame = double(summary.bytes) / summary.frames;
  const double bitsPerPixel = summary.bytes * 8.0 / (double(summary.frames) * summary.pixelsPerFrame);
  std::string text = Printf("%.0f", bytesPerFrame) + " bytes per frame on average, " +
                     Printf("%.2f", bitsPerPixel) + " bits per pixel";
  if (summary.elapsedSeconds > 0) {
    text += ", " + Printf("%.1f", summary.frames / summary.elapsedSeconds) + " frames per second";
  }
  return text;
}

ProgressBar::ProgressBar(std::FILE* terminal, std::optional<uint64_t> total)
    : terminal_(terminal), total_(total), start_(Clock::now()), lastDrawn_(start_) {}

void ProgressBar::Update(uint64_t frames) {
  if (terminal_ == nullptr) return;
  const Clock::time_point now = Clock::now();
  if (drawn_ && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  drawn_ = true;
  std::fprintf(terminal_, "\r%s\033[K", FormatProgressLine(frames, total_, ElapsedSeconds()).c_str());
  std::fflush(terminal_);
}

void ProgressBar::Clear() {
  if (terminal_ == nullptr || !drawn_) return;
  std::fprintf(terminal_, "\r\033[K");
  std::fflush(terminal_);
  drawn_ = false;
}

double ProgressBar::ElapsedSeconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace mjpeg_encode
