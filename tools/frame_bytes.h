// One input frame as handed to an encoder: bytes the source still holds
// (a mapped input file), or a copy held in `storage`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mjpeg_encode {

struct FrameBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> storage;  // the frame when it had to be copied; reused between frames

  // Points at `storage`, after a source filled it.
  void UseStorage() {
    data = storage.data();
    size = storage.size();
  }
};

}  // namespace mjpeg_encode
