// Carves fuzzing parameters from the tail of a fuzz input, leaving the head
// as payload: small changes at the end steer the case, the rest stays data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mjpeg_test {

class FuzzDataProducer {
 public:
  FuzzDataProducer(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // A value in [min, max], built from as few tail bytes as the range needs;
  // min once the input is used up.
  uint32_t Uint32InRange(uint32_t min, uint32_t max) {
    const uint32_t range = max - min;
    uint32_t rolling = 0;
    for (uint32_t bits = 0; bits < 32 && (range >> bits) != 0 && size_ != 0; bits += 8) {
      rolling = (rolling << 8) | data_[--size_];
    }
    return range == UINT32_MAX ? rolling : min + rolling % (range + 1);
  }
  uint32_t Uint32() { return Uint32InRange(0, UINT32_MAX); }
  int32_t Int32() { return static_cast<int32_t>(Uint32()); }
  bool Bool() { return Uint32InRange(0, 1) != 0; }

  // The bytes not consumed yet: the head of the input.
  const uint8_t* Remaining() const { return data_; }
  size_t RemainingSize() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace mjpeg_test
