// The frame source loop: reads or renders frames at their rate, stamps each
// with its capture time, and hands it to the encoder pool only when someone
// wants it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "encoder_pool.h"
#include "frame_rate.h"
#include "open_source.h"
#include "options.h"

namespace mjpeg_serve {

// Who wants frames encoded, counted by the HTTP side.
struct Demand {
  std::atomic<int> viewers{0};          // /stream clients
  std::atomic<int> snapshotWaiters{0};  // /snapshot requests waiting for a fresh frame
};

class SourceLoop {
 public:
  // `opened` is the source `options` name; a file is opened again at its end
  // and played from the start, the pattern never ends, standard input ends
  // the loop. Frames come at `options.rate`, else the file's rate, else 30
  // a second; standard input comes as fast as it is written unless
  // options.rate is set.
  SourceLoop(const mjpeg_encode::Options& options, mjpeg_encode::OpenedSource opened,
             bool snapshotIdle, Demand& demand, EncoderPool& pool);
  ~SourceLoop();
  SourceLoop(const SourceLoop&) = delete;
  SourceLoop& operator=(const SourceLoop&) = delete;

  // Runs the loop on a thread of its own; `onEnd` is called there when the
  // input ends or fails (with the problem, empty for a clean end).
  void Start(std::function<void(const std::string& problem)> onEnd);
  // Ends the loop, also while it waits for standard input, and joins it.
  void Stop();

  const std::string& Description() const { return description_; }
  const mjpeg_encode::FrameGeometry& Geometry() const { return geometry_; }
  mjpeg_encode::FrameRate Rate() const { return rate_; }
  bool Paced() const { return paced_; }
  uint64_t FramesIn() const { return framesIn_; }        // read from the source
  uint64_t FramesHanded() const { return framesHanded_; }  // given to the encoders

 private:
  void Run();
  bool Wanted(std::chrono::steady_clock::time_point now) const;
  // The next frame into frame_ when `read`, else passed over; false at the
  // end of a source that does not loop, with `problem` set for an unclean end.
  bool Advance(bool read, std::string* problem);

  mjpeg_encode::Options options_;
  mjpeg_encode::OpenedSource opened_;
  const bool snapshotIdle_;
  Demand& demand_;
  EncoderPool& pool_;
  std::string description_;
  mjpeg_encode::FrameGeometry geometry_;
  mjpeg_encode::FrameRate rate_;
  bool paced_ = true;
  bool loops_ = false;
  std::function<void(const std::string&)> onEnd_;

  std::vector<uint8_t> frame_;
  std::chrono::steady_clock::time_point lastHanded_{};
  std::atomic<uint64_t> framesIn_{0}, framesHanded_{0};

  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mjpeg_serve
