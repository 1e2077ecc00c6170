// A frame handed to Encoder.encode, read through the buffer protocol: the
// planes of the caller's buffers as MJPEG_EncodeFrame reads them, passed
// without a copy wherever a buffer's rows hold packed elements.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "layouts.h"
#include "mjpegx.h"

namespace mjpeg_python {

// A buffer export, released with the object (which needs the GIL).
class HeldBuffer {
 public:
  HeldBuffer() = default;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer();

  // PyObject_GetBuffer; false with the Python error set.
  bool Acquire(PyObject* object, int flags);
  const Py_buffer& view() const { return view_; }

 private:
  // Not movable either: an export may point into its own Py_buffer.
  Py_buffer view_{};
  bool held_ = false;
};

// What a frame's encoding needs from the Encoder.
struct FrameRequest {
  const char* layoutName;
  const MJPEG_Config* config;  // for MJPEG_FillFrame
  FrameShape shape;
  size_t compactBytes;  // MJPEG_CompactFrameSize
};

// The frame's planes, held until destruction (with the GIL held). The
// constructor raises mjpeg.Error for a wrong shape, element type or length,
// TypeError for an object without the buffer protocol, and MemoryError.
//
// Accepted:
//   - a tuple or list of one buffer per plane;
//   - one buffer for a one-plane layout;
//   - one 1-D buffer of compactBytes bytes (compact rows, planes one after
//     the other) for any layout.
// A plane is a 1-D buffer of rows * rowBytes bytes, a 2-D buffer of shape
// (rows, rowBytes) or a 3-D one of shape (rows, rowBytes / elementBytes,
// elementBytes), of single bytes. Its row stride (strides[0], negative for
// bottom-up rows) goes to the library as it is; a plane whose elements are
// not packed (a step between pixels or channels other than the layout's, or
// rows of stride 0) is copied into compact rows.
class FrameInput {
 public:
  FrameInput(pybind11::handle frame, const FrameRequest& request);

  MJPEG_Frame& frame() { return frame_; }
  bool copied() const { return copied_; }
  // The planes' strides and row lengths, for a stride error's message.
  std::string DescribeStrides(const FrameRequest& request) const;

 private:
  const uint8_t* ReadPlane(int index, pybind11::handle object, const PlaneShape& plane,
                           ptrdiff_t* stride);
  void ReadCompactFrame(pybind11::handle object, const FrameRequest& request);
  const uint8_t* Copy(int index);

  HeldBuffer buffers_[3];
  std::unique_ptr<uint8_t[]> copies_[3];
  MJPEG_Frame frame_{};
  bool copied_ = false;
};

}  // namespace mjpeg_python
