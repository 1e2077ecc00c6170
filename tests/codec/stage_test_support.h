// Helpers for the stage tests: a destination that gathers every byte in
// memory and can refuse a full buffer, and planes built from a function.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/compress_context.h"
#include "codec/destination.h"

namespace mjpeg_test {

// A Destination with a staging buffer of any size. Every full buffer is
// appended to `bytes`, except the one of call number `refuseAt` (counted
// from 1), which is refused and left in place as a suspending destination
// would. Contents() adds the bytes still in the staging buffer.
class CaptureDestination {
 public:
  explicit CaptureDestination(mjpeg::CompressContext* context,
                              uint32_t stagingSize = 4096)
      : staging_(stagingSize) {
    link_.owner = this;
    link_.destination.onStart = Start;
    link_.destination.onBufferFull = BufferFull;
    link_.destination.onFinish = Finish;
    context->destination = &link_.destination;
  }

  std::vector<uint8_t> Contents() const {
    std::vector<uint8_t> all = bytes;
    if (link_.destination.nextByte != nullptr)
      all.insert(all.end(), staging_.data(),
                 static_cast<const uint8_t*>(link_.destination.nextByte));
    return all;
  }

  std::vector<uint8_t> bytes;
  int bufferFullCalls = 0;
  int refuseAt = 0;
  bool finished = false;

 private:
  struct Link {  // standard layout: the Destination leads to its owner
    mjpeg::Destination destination;
    CaptureDestination* owner;
  };

  static CaptureDestination* Owner(mjpeg::CompressContext* context) {
    return reinterpret_cast<Link*>(context->destination)->owner;
  }
  static void Start(mjpeg::CompressContext* context) {
    CaptureDestination* self = Owner(context);
    self->link_.destination.nextByte = self->staging_.data();
    self->link_.destination.bytesFree =
        static_cast<uint32_t>(self->staging_.size());
  }
  static bool BufferFull(mjpeg::CompressContext* context) {
    CaptureDestination* self = Owner(context);
    if (++self->bufferFullCalls == self->refuseAt) return false;
    self->bytes.insert(self->bytes.end(), self->staging_.begin(),
                       self->staging_.end());
    Start(context);
    return true;
  }
  static void Finish(mjpeg::CompressContext* context) {
    CaptureDestination* self = Owner(context);
    self->bytes = self->Contents();
    Start(context);
    self->finished = true;
  }

  std::vector<uint8_t> staging_;
  Link link_{};
};

// A plane of `width` x `height` samples, value(x, y) each.
template <typename Value>
std::vector<uint8_t> MakePlane(int width, int height, Value value) {
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(value(x, y));
  return plane;
}

// Row pointers over a plane, for handing it to a stage as a SampleArray.
inline std::vector<mjpeg::SampleRow> RowPointers(std::vector<uint8_t>& plane,
                                                 int width) {
  std::vector<mjpeg::SampleRow> rows(plane.size() / width);
  for (size_t r = 0; r < rows.size(); ++r) rows[r] = plane.data() + r * width;
  return rows;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof(byte), "%02X ", b);
    text += byte;
  }
  return text;
}

}  // namespace mjpeg_test
