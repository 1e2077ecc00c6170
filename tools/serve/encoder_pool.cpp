// The encoder pool and the newest frame.
#include "encoder_pool.h"

#include <mjpegx.h>

#include <cstdio>

namespace mjpeg_serve {

std::string FormatTimestamp(int64_t micros) {
  char text[32];
  // The fraction is padded to six digits: 5000042 becomes "5.000042", not "5.42".
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000));
  return text;
}

std::string PartHeader(const std::string& boundary, size_t length, int64_t captureMicros) {
  // Ends with the blank line that separates header and JPEG. The line break before the next
  // boundary is not here; the sender adds it after the JPEG.
  return "--" + boundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
         std::to_string(length) + "\r\nX-Timestamp: " + FormatTimestamp(captureMicros) +
         "\r\n\r\n";
}

EncoderPool::EncoderPool(std::vector<std::unique_ptr<mjpeg_encode::FrameEncoder>> encoders,
                         std::string boundary, unsigned dropSameFrames)
    : encoders_(std::move(encoders)),
      boundary_(std::move(boundary)),
      dropSameFrames_(dropSameFrames) {
  // The threads start at once and use the other members, so workers_ is declared last and
  // everything else is built by then. They hold plain pointers into encoders_, which Stop in the
  // destructor keeps valid by joining them first.
  for (auto& encoder : encoders_) workers_.emplace_back([this, e = encoder.get()] { Work(e); });
}

EncoderPool::~EncoderPool() { Stop(); }

void EncoderPool::SetListener(std::function<void()> onShared) {
  std::lock_guard<std::mutex> lock(latestMutex_);
  onShared_ = std::move(onShared);
}

void EncoderPool::Submit(std::vector<uint8_t>* raw, uint64_t sequence, int64_t captureMicros) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (hasWaiting_) ++replaced_;
    // Swapping copies no pixels. The caller gets back an older buffer whose contents and size are
    // left over, and must overwrite them.
    waiting_.swap(*raw);
    hasWaiting_ = true;
    waitingSequence_ = sequence;
    waitingCapture_ = captureMicros;
  }
  queueReady_.notify_one();
}

SharedFrame EncoderPool::Latest() const {
  std::lock_guard<std::mutex> lock(latestMutex_);
  return latest_;
}

void EncoderPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Set under the mutex, so a worker cannot test the condition, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  queueReady_.notify_all();
  for (std::thread& worker : workers_) {
    // Lets Stop run twice, once by hand and once from the destructor. It must not be called on a
    // worker, which would join itself.
    if (worker.joinable()) worker.join();
  }
}

void EncoderPool::Work(mjpeg_encode::FrameEncoder* encoder) {
  std::vector<uint8_t> raw;
  for (;;) {
    auto frame = std::make_shared<EncodedFrame>();
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueReady_.wait(lock, [this] { return stopping_ || hasWaiting_; });
      // Stopping goes first: a raw frame still waiting is left unencoded.
      if (stopping_) return;
      // Leaves this worker's previous buffer in waiting_, from where Submit hands it back to the
      // source, so buffers circulate instead of being allocated for each frame.
      raw.swap(waiting_);
      hasWaiting_ = false;
      frame->sequence = waitingSequence_;
      frame->captureMicros = waitingCapture_;
    }
    if (encoder->Encode(raw, &frame->jpeg) != MJPEG_OK) {
      ++failures_;
      continue;
    }
    ++encoded_;
    frame->partHeader = PartHeader(boundary_, frame->jpeg.size(), frame->captureMicros);
    Share(std::move(frame));
  }
}

void EncoderPool::Share(std::shared_ptr<EncodedFrame> frame) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> lock(latestMutex_);
    // Workers can finish out of order: if frame 8 is out, frame 7 is dropped here.
    if (latest_ && frame->sequence <= latest_->sequence) return;  // a newer one is out already
    // With dropSameFrames 3, three equal frames are held back and the fourth is shared, so viewers
    // of a still picture keep receiving something.
    if (latest_ && dropSameFrames_ != 0 && sameRun_ < dropSameFrames_ &&
        latest_->jpeg == frame->jpeg) {
      ++sameRun_;
      ++same_;
      return;
    }
    sameRun_ = 0;
    // Numbers the shared frames without gaps, unlike `sequence`; viewers count missed frames from
    // it.
    frame->published = latest_ ? latest_->published + 1 : 1;
    latest_ = std::move(frame);
    ++shared_;
    // Copied under the lock and called outside it, since a listener that calls Latest would
    // otherwise lock the same mutex twice.
    notify = onShared_;
  }
  if (notify) notify();
}

}  // namespace mjpeg_serve
