// The buffers of a frame: checks of element type and shape, the planes'
// pointers and strides, and compact copies of planes that are not packed.
#include "frame_input.h"

#include <string>
#include <vector>

#include "errors.h"

namespace py = pybind11;

namespace mjpeg_python {

namespace {

// The element type of a buffer: single bytes ('B', or 'c' of a memoryview
// cast), with or without a byte-order prefix.
bool IsByteFormat(const Py_buffer& view) {
  if (view.itemsize != 1) return false;
  // The buffer protocol defines a null format as unsigned bytes.
  const char* format = view.format == nullptr ? "B" : view.format;
  if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!')
    ++format;
  // The terminator check admits exactly one type letter: "B" and "<B" pass, while "b" (signed) and
  // "?" (bool) fail although their items are also one byte.
  return (format[0] == 'B' || format[0] == 'c') && format[1] == '\0';
}

// Writes the shape as Python prints a tuple, with the trailing comma of a single extent: (921600,)
// but (480, 640).
std::string ShapeText(const Py_buffer& view) {
  std::string text = "(";
  for (int d = 0; d < view.ndim; ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(view.shape[d]);
  }
  return text + (view.ndim == 1 ? ",)" : ")");
}

// For 4 x 2 pixels of rgb24 (2 rows of 12 bytes, elements of 3) this names (2, 4, 3), (2, 12) and
// 24 bytes. With one-byte elements the 3-D form is left out of the text, though ReadPlane takes a
// last axis of 1.
std::string ExpectedShapes(const PlaneShape& plane) {
  const std::string rows = std::to_string(plane.rows);
  std::string text = "a uint8 array of shape ";
  if (plane.elementBytes > 1) {
    text += "(" + rows + ", " + std::to_string(plane.rowBytes / plane.elementBytes) + ", " +
            std::to_string(plane.elementBytes) + ") or ";
  }
  text += "(" + rows + ", " + std::to_string(plane.rowBytes) + "), or a 1-D buffer of " +
          std::to_string(plane.rows * plane.rowBytes) + " bytes";
  return text;
}

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// A buffer of single bytes with shape and strides; raises otherwise.
const Py_buffer& AcquireBytes(HeldBuffer& held, py::handle object, const std::string& label) {
  // The flags ask for strides and format but not for write access, so read-only objects such as
  // bytes are accepted.
  if (!held.Acquire(object.ptr(), PyBUF_RECORDS_RO)) {
    // Only a TypeError is reworded; other failures, such as a BufferError from the exporter, reach
    // the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError,
                    (label + ": a bytes-like object or a uint8 array is required, not '" +
                     TypeName(object) + "'")
                        .c_str());
    throw py::error_already_set();
  }
  const Py_buffer& view = held.view();
  if (!IsByteFormat(view)) {
    ThrowError(label + ": the pixels must be uint8 (buffer format 'B'), not format '" +
               (view.format == nullptr ? "B" : view.format) + "' of " +
               std::to_string(view.itemsize) + "-byte items");
  }
  // A zero-dimensional buffer has no extents, and the shape and stride checks index axis 0.
  if (view.ndim < 1) ThrowError(label + ": a buffer of at least one dimension is required");
  return view;
}

// Null strides mean C order, where an axis steps over the product of the later extents: axis 0 of
// (480, 640, 3) steps 1920 bytes. This counts in bytes only because AcquireBytes admits one-byte
// items alone.
Py_ssize_t StrideOf(const Py_buffer& view, int axis) {
  if (view.strides != nullptr) return view.strides[axis];
  Py_ssize_t stride = 1;
  for (int d = axis + 1; d < view.ndim; ++d) stride *= view.shape[d];
  return stride;
}

// Whether the axis steps by `step` bytes (any step over one element).
bool Steps(const Py_buffer& view, int axis, size_t step) {
  // An axis of one element is never stepped along, so its stride may hold any value and must not
  // force a copy.
  return view.shape[axis] <= 1 || StrideOf(view, axis) == static_cast<Py_ssize_t>(step);
}

bool Is(Py_ssize_t extent, size_t expected) { return static_cast<size_t>(extent) == expected; }

}  // namespace

HeldBuffer::~HeldBuffer() {
  if (held_) PyBuffer_Release(&view_);
}

bool HeldBuffer::Acquire(PyObject* object, int flags) {
  // A failed request leaves nothing to release, so held_ records success for the destructor. Call
  // this once per object: a second export would overwrite the first without releasing it.
  held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
  return held_;
}

FrameInput::FrameInput(py::handle frame, const FrameRequest& request) {
  const FrameShape& shape = request.shape;
  // A tuple or list always means one entry per plane, even for a one-plane layout.
  if (PyTuple_Check(frame.ptr()) || PyList_Check(frame.ptr())) {
    const py::sequence planes = py::reinterpret_borrow<py::sequence>(frame);
    if (planes.size() != static_cast<size_t>(shape.planeCount)) {
      ThrowError(std::string("frame: layout '") + request.layoutName + "' takes " +
                 std::to_string(shape.planeCount) + (shape.planeCount == 1 ? " plane" : " planes") +
                 ", not a sequence of " + std::to_string(planes.size()));
    }
    // Each export keeps its own reference to the exporting object, so the planes outlive the
    // temporary items of the sequence.
    for (int p = 0; p < shape.planeCount; ++p)
      frame_.plane[p] = ReadPlane(p, planes[p], shape.planes[p], &frame_.stride[p]);
  } else if (shape.planeCount == 1) {
    frame_.plane[0] = ReadPlane(0, frame, shape.planes[0], &frame_.stride[0]);
  } else {
    ReadCompactFrame(frame, request);
  }
}

// Matches the shape first, then decides between the caller's memory and a copy. `packed` says
// whether the bytes within a row are adjacent; the distance between rows may be anything but 0, as
// the library takes a stride for it.
const uint8_t* FrameInput::ReadPlane(int index, py::handle object, const PlaneShape& plane,
                                     ptrdiff_t* stride) {
  const Py_buffer& view = AcquireBytes(buffers_[index], object, plane.label);
  const size_t rowBytes = plane.rowBytes;
  const size_t elements = rowBytes / plane.elementBytes;
  bool packed;
  Py_ssize_t rowStride;
  if (view.ndim == 1 && Is(view.shape[0], plane.rows * rowBytes)) {
    // Here the rows have no axis of their own, so the whole buffer must step by 1. A reversed or
    // sliced 1-D view is copied.
    packed = Steps(view, 0, 1);
    rowStride = static_cast<Py_ssize_t>(rowBytes);
  } else if (view.ndim == 2 && Is(view.shape[0], plane.rows) && Is(view.shape[1], rowBytes)) {
    packed = Steps(view, 1, 1);
    rowStride = StrideOf(view, 0);
  } else if (view.ndim == 3 && Is(view.shape[0], plane.rows) && Is(view.shape[1], elements) &&
             Is(view.shape[2], plane.elementBytes)) {
    // Both inner axes must match: the first three channels of an RGBA array have shape (rows,
    // width, 3) but step 4 bytes between pixels, not 3, and so are copied.
    packed = Steps(view, 2, 1) && Steps(view, 1, plane.elementBytes);
    rowStride = StrideOf(view, 0);
  } else {
    ThrowError(std::string(plane.label) + ": expected " + ExpectedShapes(plane) + ", not shape " +
               ShapeText(view));
  }
  // One row: any stride will do. Rows of stride 0 (a broadcast row) would
  // read as compact rows to the library.
  if (plane.rows == 1) rowStride = static_cast<Py_ssize_t>(rowBytes);
  if (rowStride == 0) packed = false;
  if (!packed) {
    *stride = static_cast<ptrdiff_t>(rowBytes);
    return Copy(index);
  }
  *stride = static_cast<ptrdiff_t>(rowStride);
  // With a negative row stride, buf still points at the first row, which is the top row that
  // MJPEG_Frame expects.
  return static_cast<const uint8_t*>(view.buf);
}

void FrameInput::ReadCompactFrame(py::handle object, const FrameRequest& request) {
  const Py_buffer& view = AcquireBytes(buffers_[0], object, "frame");
  const size_t length = static_cast<size_t>(view.len);
  // Items are single bytes, so view.len is also the element count. The length must match exactly;
  // a longer buffer is refused too.
  if (view.ndim != 1 || length != request.compactBytes) {
    ThrowError(std::string("frame: layout '") + request.layoutName + "' takes a tuple of " +
               std::to_string(request.shape.planeCount) + " planes, or a 1-D buffer of exactly " +
               std::to_string(request.compactBytes) +
               " bytes (compact rows, the planes one after the other), not shape " +
               ShapeText(view));
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(view.buf);
  if (!Steps(view, 0, 1)) bytes = Copy(0);
  // The plane pointers set here point into `bytes`, which is the held buffer or copies_[0], so
  // they are valid only as long as this object.
  const int32_t result = MJPEG_FillFrame(request.config, bytes, length, &frame_);
  if (result != MJPEG_OK) ThrowResult(result, "frame");
}

const uint8_t* FrameInput::Copy(int index) {
  const Py_buffer& view = buffers_[index].view();
  copies_[index].reset(new uint8_t[static_cast<size_t>(view.len)]);
  // Order 'C' follows the view's logical order, not its memory order, so reversed or spaced rows
  // come out top-down and compact. That is why ReadPlane reports rowBytes as the stride of a copy.
  if (PyBuffer_ToContiguous(copies_[index].get(), &view, view.len, 'C') != 0)
    throw py::error_already_set();
  copied_ = true;
  return copies_[index].get();
}

// Shows the strides as the library received them; for a plane that ReadPlane copied, that is the
// compact stride, not the caller's.
std::string FrameInput::DescribeStrides(const FrameRequest& request) const {
  std::string text;
  for (int p = 0; p < request.shape.planeCount; ++p) {
    const PlaneShape& plane = request.shape.planes[p];
    if (p > 0) text += "; ";
    text += std::string(plane.label) + ": stride " + std::to_string(frame_.stride[p]) +
            ", rows of " + std::to_string(plane.rowBytes) + " bytes";
  }
  return text;
}

}  // namespace mjpeg_python
