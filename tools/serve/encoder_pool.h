// The encoder pool: raw frames in, each encoded once by one of the workers,
// and the newest encoded frame shared by every viewer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ordered_encoder.h"

namespace mjpeg_serve {

// One encoded frame, as every viewer receives it; never changed once shared.
struct EncodedFrame {
  uint64_t sequence = 0;       // the source's number of the frame
  uint64_t published = 0;      // 1 for the first frame shared, then one more each
  int64_t captureMicros = 0;   // when the source produced it, microseconds since the Unix epoch
  std::vector<uint8_t> jpeg;
  std::string partHeader;      // the multipart header before the JPEG bytes
};
using SharedFrame = std::shared_ptr<const EncodedFrame>;

// "1766729400.123456".
std::string FormatTimestamp(int64_t micros);

// The part header of a /stream part: boundary line, type, length and time.
std::string PartHeader(const std::string& boundary, size_t length, int64_t captureMicros);

// Latest-frame semantics. Submit never waits: while every worker is busy one
// raw frame waits, and a newer one takes its place. A worker that finishes a
// frame older than the one shared already drops it. Memory: one raw frame
// per worker and the one waiting, the newest encoded frame, and the frames
// viewers are still sending.
class EncoderPool {
 public:
  // `dropSameFrames`: a frame whose bytes equal the shared one's is not
  // shared, up to that many times in a row (0: always shared).
  EncoderPool(std::vector<std::unique_ptr<mjpeg_encode::FrameEncoder>> encoders,
              std::string boundary, unsigned dropSameFrames);
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  // Called on a worker thread after each newly shared frame.
  void SetListener(std::function<void()> onShared);
  // Takes the frame in `raw` and gives back a buffer to fill next.
  void Submit(std::vector<uint8_t>* raw, uint64_t sequence, int64_t captureMicros);
  SharedFrame Latest() const;
  // Ends the workers once their frames are done.
  void Stop();

  uint64_t FramesEncoded() const { return encoded_; }
  uint64_t FramesShared() const { return shared_; }
  uint64_t FramesReplaced() const { return replaced_; }  // waited and gave way to newer ones
  uint64_t FramesSame() const { return same_; }          // held back by dropSameFrames
  uint64_t EncodeFailures() const { return failures_; }
  unsigned Workers() const { return static_cast<unsigned>(encoders_.size()); }

 private:
  void Work(mjpeg_encode::FrameEncoder* encoder);
  void Share(std::shared_ptr<EncodedFrame> frame);

  std::vector<std::unique_ptr<mjpeg_encode::FrameEncoder>> encoders_;
  const std::string boundary_;
  const unsigned dropSameFrames_;
  std::function<void()> onShared_;

  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::vector<uint8_t> waiting_;  // the raw frame no worker has taken yet
  bool hasWaiting_ = false;
  uint64_t waitingSequence_ = 0;
  int64_t waitingCapture_ = 0;
  bool stopping_ = false;

  mutable std::mutex latestMutex_;
  SharedFrame latest_;
  unsigned sameRun_ = 0;

  std::atomic<uint64_t> encoded_{0}, shared_{0}, replaced_{0}, same_{0}, failures_{0};
  std::vector<std::thread> workers_;
};

}  // namespace mjpeg_serve
