// The frame source loop.
#include "source_loop.h"

#include <cstdio>
#include <ctime>

#include "demo_pattern.h"
#include "stop_signal.h"

namespace mjpeg_serve {

namespace {

using Clock = std::chrono::steady_clock;

// With no viewer, --snapshot-idle keeps /snapshot this fresh.
constexpr auto kIdleSnapshotInterval = std::chrono::seconds(1);

// Wall-clock time, which the capture stamps and the displayed time of day need. Pacing uses the
// steady clock instead, since setting the system time would make this one jump.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "14:03:27.250": the local time of day, to the millisecond.
std::string TimeOfDay() {
  const int64_t micros = NowMicros();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  // The division cuts rather than rounds: 27,250,999 microseconds give 27,250 milliseconds and
  // then 250, so the part after the point never reaches 1000.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(micros / 1000 % 1000));
  return text;
}

}  // namespace

// `options` is kept as a copy because Advance needs it to open a file again. `demand` and `pool`
// are held by reference and must outlive the loop. `opened` must hold a source, as its geometry is
// read at once.
SourceLoop::SourceLoop(const mjpeg_encode::Options& options, mjpeg_encode::OpenedSource opened,
                       bool snapshotIdle, Demand& demand, EncoderPool& pool)
    : options_(options),
      opened_(std::move(opened)),
      snapshotIdle_(snapshotIdle),
      demand_(demand),
      pool_(pool) {
  geometry_ = opened_.source->Geometry();
  // The rate asked for wins over the one the source declares, and a default FrameRate is the last
  // resort. rate_ is set even for unpaced standard input, where it does not drive the timing.
  rate_ = options_.rate.value_or(opened_.source->DeclaredRate().value_or(
      mjpeg_encode::FrameRate{}));
  if (options_.demo) {
    description_ = "demo pattern";
    // The time of day beside the frame counter shows delay and lost frames by eye.
    if (auto* demo = dynamic_cast<mjpeg_encode::DemoFrameSource*>(opened_.source.get())) {
      demo->ShowClock(TimeOfDay);
    }
  } else if (options_.input == "-") {
    description_ = "standard input";
    paced_ = options_.rate.has_value();
  } else {
    description_ = options_.input;
    loops_ = true;
  }
}

// Destroying a std::thread that is still joinable would end the process, so the thread is joined
// here if the owner has not called Stop.
SourceLoop::~SourceLoop() { Stop(); }

void SourceLoop::Start(std::function<void(const std::string&)> onEnd) {
  onEnd_ = std::move(onEnd);
  thread_ = std::thread([this] { Run(); });
}

void SourceLoop::Stop() {
  {
    // Set under the mutex the loop waits with, so that the change cannot fall between the loop's
    // test of the flag and its sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
  // Makes a second call, or one without Start, harmless. Stop must not be called from onEnd: that
  // runs on this very thread, which cannot join itself.
  if (thread_.joinable()) thread_.join();
}

bool SourceLoop::Wanted(Clock::time_point now) const {
  if (demand_.viewers > 0 || demand_.snapshotWaiters > 0) return true;
  return snapshotIdle_ && now - lastHanded_ >= kIdleSnapshotInterval;
}

// Makes at most two tries. When a looping file ends, it is opened again and the second try takes
// its first frame; if that fails too, the file holds no whole frame, and the loop ends instead of
// reopening it forever.
bool SourceLoop::Advance(bool read, std::string* problem) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Taken anew in each pass, because reopening replaces opened_ and destroys the source this
    // refers to.
    mjpeg_encode::FrameSource& source = *opened_.source;
    const bool got = read ? source.Next(&frame_) : source.Skip(1, problem);
    if (got) return true;
    if (!read) problem->clear();
    // The problem of an input that ended without a frame, or mid-frame.
    if (read) *problem = source.EndProblem();
    // A stop signal keeps an ended file from being opened again during shutdown.
    if (!loops_ || mjpeg_encode::StopSignal() != 0) return false;
    if (attempt == 1) {
      if (problem->empty()) *problem = "no whole frame in " + description_;
      return false;
    }
    mjpeg_encode::OpenedSource again = mjpeg_encode::OpenInput(options_);
    if (!again.source) {
      *problem = again.error;
      return false;
    }
    opened_ = std::move(again);
    problem->clear();
  }
  return false;
}

void SourceLoop::Run() {
  // The time between frames, for example 40 ms at 25 frames a second.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate_.PerSecond()));
  Clock::time_point due = Clock::now();
  std::string problem;
  uint64_t sequence = 0;
  for (;;) {
    if (paced_) {
      std::unique_lock<std::mutex> lock(stopMutex_);
      // Returns true as soon as Stop sets the flag, and false once `due` has passed, which is the
      // normal way on to the next frame.
      if (stopWake_.wait_until(lock, due, [this] { return stopping_; })) return;
    } else {
      std::lock_guard<std::mutex> lock(stopMutex_);
      if (stopping_) return;
    }
    const Clock::time_point now = Clock::now();
    // Behind by more than a frame (a slow disk, a busy machine): go on from
    // now rather than catch up with a burst.
    due = now - due > interval ? now + interval : due + interval;
    // Decided before reading, so that an unwanted frame can be skipped. The source still moves on
    // by one frame, which keeps playback in time while nobody watches.
    const bool wanted = Wanted(now);
    if (!Advance(wanted, &problem)) break;
    ++framesIn_;
    if (!wanted) continue;
    // The sequence counts only submitted frames, so its numbers have no gaps where frames were
    // skipped.
    pool_.Submit(&frame_, sequence++, NowMicros());
    lastHanded_ = now;
    ++framesHanded_;
  }
  {
    // An end brought about by Stop is not reported. The lock is released before onEnd_ runs, so
    // the callback does not hold up other users of the mutex.
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopping_) return;
  }
  if (onEnd_) onEnd_(problem);
}

}  // namespace mjpeg_serve
