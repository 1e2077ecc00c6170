// Parallel encoding with in-order delivery.
#include "ordered_encoder.h"

#include <mjpegx.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace mjpeg_encode {

namespace {

struct Job {
  uint64_t index = 0;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> jpeg;
  int32_t result = MJPEG_OK;
  bool inputEnded = false;  // the worker's read found the end of the input here
  std::string endProblem;
};

// The hand-over between the reading thread and the workers.
class JobBoard {
 public:
  void Post(std::unique_ptr<Job> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(std::move(job));
    }
    jobPosted_.notify_one();
  }

  // The next job for a worker; null once the board is closed.
  std::unique_ptr<Job> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    jobPosted_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (closed_) return nullptr;
    std::unique_ptr<Job> job = std::move(waiting_.front());
    waiting_.pop_front();
    return job;
  }

  // Only the job the collecting thread waits for wakes it: the others would
  // wake it for nothing, each time taking a core from a worker.
  void Complete(std::unique_ptr<Job> job) {
    bool awaited = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t index = job->index;
      awaited = awaited_ && *awaited_ == index;
      completed_[index] = std::move(job);
    }
    if (awaited) jobCompleted_.notify_one();
  }

  // Waits for the job with `index` to complete and takes it.
  std::unique_ptr<Job> Collect(uint64_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = index;
    jobCompleted_.wait(lock, [&] { return completed_.count(index) != 0; });
    awaited_.reset();
    std::unique_ptr<Job> job = std::move(completed_[index]);
    completed_.erase(index);
    return job;
  }

  // Workers stop after their current job; waiting jobs are dropped.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    jobPosted_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable jobPosted_;
  std::condition_variable jobCompleted_;
  std::deque<std::unique_ptr<Job>> waiting_;
  std::map<uint64_t, std::unique_ptr<Job>> completed_;
  std::optional<uint64_t> awaited_;  // the job Collect waits for
  bool closed_ = false;
};

}  // namespace

OrderedRunEnd EncodeInOrder(std::vector<std::unique_ptr<FrameEncoder>> encoders,
                            size_t framesInFlight, const NextFrame& next,
                            const DeliverFrame& deliver, const ReadFrame& read) {
  OrderedRunEnd end;
  if (encoders.empty()) return end;
  if (framesInFlight == 0) framesInFlight = 1;
  JobBoard board;
  std::vector<std::thread> workers;
  for (std::unique_ptr<FrameEncoder>& encoder : encoders) {
    workers.emplace_back([&board, &read, encoder = encoder.get()] {
      std::vector<uint8_t> ownFrame;  // the frames this worker reads itself
      while (std::unique_ptr<Job> job = board.Take()) {
        if (!read) {
          job->result = encoder->Encode(job->frame, &job->jpeg);
        } else if (read(job->index, &ownFrame, &job->endProblem)) {
          job->result = encoder->Encode(ownFrame, &job->jpeg);
        } else {
          job->inputEnded = true;
        }
        board.Complete(std::move(job));
      }
    });
  }

  std::vector<std::unique_ptr<Job>> spare;  // finished jobs whose buffers are reused
  uint64_t posted = 0;
  bool inputEnded = false;
  while (true) {
    while (!inputEnded && posted - end.framesDelivered < framesInFlight) {
      std::unique_ptr<Job> job;
      if (spare.empty()) {
        job = std::make_unique<Job>();
      } else {
        job = std::move(spare.back());
        spare.pop_back();
      }
      if (!next(&job->frame)) {
        inputEnded = true;
        break;
      }
      job->index = posted++;
      board.Post(std::move(job));
    }
    if (posted == end.framesDelivered) break;
    std::unique_ptr<Job> job = board.Collect(end.framesDelivered);
    if (job->inputEnded) {
      end.inputEnded = true;
      end.endProblem = std::move(job->endProblem);
      break;
    }
    if (job->result != MJPEG_OK) {
      end.failedFrame = job->index;
      end.failureCode = job->result;
      break;
    }
    if (!deliver(job->jpeg)) {
      end.stoppedByDelivery = true;
      break;
    }
    ++end.framesDelivered;
    spare.push_back(std::move(job));
  }
  board.Close();
  for (std::thread& worker : workers) worker.join();
  return end;
}

}  // namespace mjpeg_encode
