// The Python module `mjpeg`: an Encoder class over the extended interface
// (include/mjpegx.h), frames through the buffer protocol.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "errors.h"
#include "frame_input.h"
#include "layouts.h"
#include "mjpegx.h"

namespace py = pybind11;

namespace mjpeg_python {

namespace {

// Becomes the module's __doc__. It states behaviour that Encode below has to keep, such as
// releasing the GIL during encoding and taking turns on a shared encoder, so a change there
// belongs here too.
constexpr const char* kModuleDoc = R"(Baseline JPEG encoding of raw video frames (Motion-JPEG).

One Encoder per stream of frames of one size and layout; Encoder.encode()
turns each frame into one complete JFIF file (full-range BT.601 YCbCr, as
every decoder expects), the same bytes on every processor.

    import mjpeg, numpy as np
    encoder = mjpeg.Encoder(640, 480, 'rgb24', quality=85)
    jpeg = encoder.encode(np.zeros((480, 640, 3), np.uint8))   # bytes

Layouts (ffmpeg's pixel-format names; rows top-down) and their frames, for a
W x H frame, W2 = (W + 1) // 2 and H2 = (H + 1) // 2:

    'bgr0' 'rgb0' 'bgra' 'rgba'  (H, W, 4) or (H, 4W)   alpha ignored
    'bgr24' 'rgb24'              (H, W, 3) or (H, 3W)
    'yuyv422' 'uyvy422'          (H, 2*W2, 2) or (H, 4*W2): whole Y-U-Y-V pairs
    'gray'                       (H, W)
    'nv12' 'nv21'                planes (Y (H, W), UV or VU (H2, W2, 2) or (H2, 2*W2))
    'yuv420p' 'yvu420p'          planes (Y (H, W), U and V (H2, W2)); yvu420p: V first
    'yuv422p'                    planes (Y (H, W), U (H, W2), V (H, W2))
    'yuv444p'                    planes (Y, U, V), each (H, W)

A frame is any object of the buffer protocol with single-byte elements
(bytes, bytearray, memoryview, numpy uint8 arrays): for one-plane layouts the
array above, for the others a tuple of planes (each with its own row stride),
and for every layout one 1-D buffer of exactly Encoder.frame_size bytes
(compact rows, the planes one after the other, as ffmpeg's rawvideo holds
them). Row strides pass through without a copy, negative ones (numpy's
flipud views) too; a plane whose pixels or channels are not packed as the
layout's (a[:, ::2], a[..., ::-1], a broadcast row) is copied into compact
rows first, and Encoder.frames_copied counts such frames.

Errors: mjpeg.Error (a ValueError) for a wrong shape, element type, length,
stride or setting, with the library's words where the library found the
fault; mjpeg.OutputTooSmall (an mjpeg.Error) when the stream does not fit
``out``; TypeError for an object without the buffer protocol; MemoryError.

Threads: encode() releases the GIL while the frame encodes, so encoders on
several threads run in parallel; each encoder has its own lock, so threads
sharing one encoder take turns.)";

// The first line is a signature written by hand, because the module turns pybind11's generated
// ones off. Its names, defaults and keyword-only star must be kept equal to the py::arg list of
// the class binding by whoever changes either.
constexpr const char* kEncoderDoc =
    R"(Encoder(width, height, layout, *, sampling=None, range=None, matrix='bt601', quality=75, restart_rows=0, optimize_huffman=False, threads=1)

An encoder of width x height frames (1..65500 each) of one layout.

layout:           'bgr0' 'rgb0' 'bgra' 'rgba' 'bgr24' 'rgb24' 'yuyv422' 'uyvy422'
                  'nv12' 'nv21' 'yuv420p' 'yvu420p' 'yuv422p' 'yuv444p' 'gray'
sampling:         the JPEG's chroma sampling, '420' '422' '444' or 'gray' (luma
                  only); None: '420', 'gray' for the 'gray' layout
range:            of YUV and grey input, 'limited' (Y 16..235) or 'full'; None:
                  limited for YUV layouts, full for grey (RGB is always full)
matrix:           of YUV input, 'bt601' or 'bt709' (None: 'bt601')
quality:          1..100
restart_rows:     a restart marker every this many MCU rows (0: none)
optimize_huffman: Huffman tables of each frame's own statistics (smaller,
                  slower)
threads:          1: each frame on the calling thread; 2..64: each frame's
                  restart bands on this many threads of the encoder's own
                  (with restart_rows 0 the encoder puts one band on each), the
                  same bytes as one thread with that restart interval

Raises mjpeg.Error for a setting the library does not take.)";

// The signature line is handwritten here too. The two return types follow the two branches of
// Encoder::Encode: bytes without an output buffer, an int length with one.
constexpr const char* kEncodeDoc = R"(encode(frame, quality=None, out=None) -> bytes | int

Encodes one frame (see the module's documentation for the forms a frame takes).

quality: 1..100 for this frame and the frames after it; None keeps the
         encoder's current quality.
out:     None: returns the JPEG file as bytes. A writable contiguous buffer
         (bytearray, memoryview, numpy array): writes the file at its start and
         returns its length; mjpeg.OutputTooSmall when it does not fit
         (Encoder.max_frame_size bytes always suffice). No input plane may
         overlap it.

The GIL is released while the frame encodes.)";

// Saturates instead of truncating: 2^32 + 640 becomes the ceiling, where a plain cast would give a
// plausible 640. The value must not be negative, since -1 would pass the comparison and wrap to
// 4294967295; callers deal with negatives first.
uint32_t ClampToUint32(int64_t value, uint32_t ceiling) {
  return value > static_cast<int64_t>(ceiling) ? ceiling : static_cast<uint32_t>(value);
}

// Turns a Python quality into the library's field. The context starts the error message and names
// the call that failed.
uint32_t QualityArgument(int64_t quality, const char* context) {
  // Zero has to be refused here, because in the library's configuration 0 means the default
  // quality and would be accepted silently.
  if (quality < 1)
    ThrowError(std::string(context) + ": the quality must be 1..100, not " +
               std::to_string(quality));
  // A quality of 250 becomes 101, still above the limit that ResolveSettings checks, so the
  // library refuses it.
  return ClampToUint32(quality, 101);  // above 100: the library's error
}

// Maps an optional name to its code. Both None and a failed lookup amount to 0, so the two are
// told apart by testing the optional first: None leaves the choice to the library, an unknown name
// throws with the list of choices.
uint32_t NamedCode(const std::optional<std::string>& name, uint32_t (*lookup)(const std::string&),
                   const char* what, const char* choices) {
  if (!name) return 0;
  const uint32_t code = lookup(*name);
  if (code == 0)
    ThrowError("Encoder: unknown " + std::string(what) + " '" + *name + "'; one of " + choices);
  return code;
}

// Builds the list for the error message from the table that also fills the module's LAYOUTS, so
// the two agree when a layout is added. The names come out quoted, with single spaces between
// them.
std::string LayoutChoices() {
  std::string text;
  for (const LayoutName& layout : kLayoutNames) {
    if (!text.empty()) text += " ";
    text += std::string("'") + layout.name + "'";
  }
  return text;
}

// Ties one library encoder to one Python object. The constructor fixes the configuration and
// everything derived from it; after that only the quality, the copy counter and the scratch buffer
// change. Encode calls the library under mutex_ with the GIL released, and the getters take no
// lock, which is why the two values they read that can change are atomic.
class Encoder {
 public:
  // Arguments arrive as signed 64-bit integers so that negative and oversized values reach the
  // checks below and get a worded error, where unsigned parameters would make pybind11 reject a
  // negative number as a type mismatch.
  Encoder(int64_t width, int64_t height, const std::string& layout,
          const std::optional<std::string>& sampling, const std::optional<std::string>& range,
          const std::optional<std::string>& matrix, int64_t quality, int64_t restartRows,
          bool optimizeHuffman, int64_t threads) {
    // The library reads the threads field only if this size covers it, so the size must be set
    // before the record is passed on.
    config_.size = sizeof(config_);
    // Sizes outside 0..2^32 become 0, which the library reports in its words.
    config_.width = width < 0 ? 0 : ClampToUint32(width, UINT32_MAX);
    // A height of -1 becomes 0 and one of 2^32 + 480 becomes UINT32_MAX. Both lie outside the
    // range ResolveSettings accepts, so neither turns into a valid size by wrapping.
    config_.height = height < 0 ? 0 : ClampToUint32(height, UINT32_MAX);
    config_.layout = LayoutCode(layout);
    // Code 0 stands for a name that was not found; unlike the settings below, the layout has no
    // default to fall back on.
    if (config_.layout == 0)
      ThrowError("Encoder: unknown layout '" + layout + "'; one of " + LayoutChoices());
    config_.sampling = NamedCode(sampling, SamplingCode, "sampling", "'420' '422' '444' 'gray'");
    config_.range = NamedCode(range, RangeCode, "range", "'limited' 'full'");
    config_.matrix = NamedCode(matrix, MatrixCode, "matrix", "'bt601' 'bt709'");
    config_.quality = QualityArgument(quality, "Encoder");
    if (restartRows < 0) ThrowError("Encoder: restart_rows must not be negative");
    // The library takes at most 65535, so 70000 becomes 65536, one above the limit, and is refused
    // there. Zero passes and means no restart markers were asked for.
    config_.restartRows = ClampToUint32(restartRows, 65536);
    config_.flags = optimizeHuffman ? MJPEG_FLAG_OPTIMIZE_HUFFMAN : 0;
    // The library would read 0 as one thread; here the caller has to say 1.
    if (threads < 1) ThrowError("Encoder: threads must be at least 1");
    config_.threads = ClampToUint32(threads, 65);  // above 64: the library's error

    // Built from the arguments as the caller gave them, not from the clamped fields, so a quality
    // of 250 is reported as 250 and not as 101.
    const std::string detail = std::to_string(width) + "x" + std::to_string(height) + " " + layout +
                               ", quality " + std::to_string(quality) + ", restart_rows " +
                               std::to_string(restartRows);
    // Each call runs only if the one before succeeded, so the first failure is the one reported.
    // Creating the encoder comes last: a constructor that throws gets no destructor call, and a
    // failed size calculation then leaves no encoder behind.
    int32_t result = MJPEG_MaxFrameSize(&config_, &maxFrameSize_);
    if (result == MJPEG_OK) result = MJPEG_CompactFrameSize(&config_, &frameSize_);
    if (result == MJPEG_OK) result = MJPEG_CreateEncoder(&config_, &encoder_);
    if (result != MJPEG_OK) ThrowResult(result, "Encoder", detail);
    // The request keeps a pointer to this object's own config_, so it is valid only while the
    // object stays at its address.
    request_ = {LayoutNameOf(config_.layout), &config_,
                FrameShapeOf(config_.layout, config_.width, config_.height), frameSize_};
    quality_ = config_.quality;
  }

  // A copy would delete the same library encoder twice, and its request_ would still point into
  // the other object's config_.
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder() { MJPEG_DeleteEncoder(encoder_); }

  // Encodes one frame into the shared scratch buffer, returned as bytes, or straight into the
  // caller's buffer, returning the length. Python objects are touched only with the GIL held; the
  // library call runs without it. The mutex is held for a different span in each branch, because
  // only the first still needs shared memory after the library returns.
  py::object Encode(py::handle frame, std::optional<int64_t> quality, py::handle out) {
    // Lives outside the blocks that release the GIL, so it is both built and destroyed with the
    // GIL held.
    FrameInput input(frame, request_);
    // Counted before encoding, so a frame that the library then refuses is included.
    if (input.copied()) ++framesCopied_;
    // Zero can only come from None here, as QualityArgument refuses an explicit 0. It leaves the
    // encoder's current quality in place.
    input.frame().quality = quality ? QualityArgument(*quality, "encode") : 0;
    if (out.is_none()) {
      // Declared outside the inner block but not yet locked: it is taken once the GIL is released
      // and stays held after the GIL is back, until the bytes object has been filled from
      // scratch_. Unlocking earlier would let another thread overwrite the JPEG before it is
      // copied.
      std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
      MJPEG_Encoded encoded{};
      int32_t result;
      {
        // Never wait for the lock with the GIL held: a thread holding the
        // lock takes the GIL back before it lets go of the lock.
        py::gil_scoped_release release;
        lock.lock();
        // Allocated on the first call that needs it and kept for later frames, so an encoder used
        // only with out never pays for it. The check is made under the lock, so two threads cannot
        // both allocate.
        if (!scratch_) scratch_.reset(new (std::nothrow) uint8_t[maxFrameSize_]);
        result = scratch_ ? MJPEG_EncodeFrame(encoder_, &input.frame(), scratch_.get(),
                                              maxFrameSize_, &encoded)
                          : int32_t{MJPEG_ERROR_OUT_OF_MEMORY};
      }
      // The library can report the same out-of-memory code, so the null pointer, not the code,
      // tells that this buffer was the allocation that failed and its size belongs in the message.
      if (!scratch_) {
        lock.unlock();
        ThrowResult(MJPEG_ERROR_OUT_OF_MEMORY, "encode",
                    "an output buffer of " + std::to_string(maxFrameSize_) + " bytes");
      }
      if (result != MJPEG_OK) ThrowEncodeResult(result, input, maxFrameSize_);
      quality_ = encoded.quality;
      // Copies only the encoded length, not the whole buffer, while the lock is still held.
      return py::bytes(reinterpret_cast<const char*>(scratch_.get()), encoded.length);
    }
    HeldBuffer output;
    // Asking for strides lets a non-contiguous view through this step, so that it gets the
    // contiguity error below and not the TypeError meant for read-only or unsuitable objects.
    if (!output.Acquire(out.ptr(), PyBUF_STRIDES | PyBUF_WRITABLE)) {
      // Drops whatever error the failed acquisition left, so the caller sees one wording for every
      // object refused here.
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError,
                      (std::string("out: a writable bytes-like object is required, not '") +
                       Py_TYPE(out.ptr())->tp_name + "'")
                          .c_str());
      throw py::error_already_set();
    }
    const Py_buffer& view = output.view();
    if (!PyBuffer_IsContiguous(&view, 'C')) ThrowError("out: the buffer must be contiguous");
    // The length of a Py_buffer is in bytes whatever the element type: 100 two-byte elements give
    // a capacity of 200.
    const size_t capacity = static_cast<size_t>(view.len);
    uint8_t none = 0;
    uint8_t* const bytes = view.buf != nullptr ? static_cast<uint8_t*>(view.buf) : &none;
    MJPEG_Encoded encoded{};
    int32_t result;
    {
      // The order of these two objects matters. The mutex is locked after the GIL is released and,
      // as destructors run in reverse, unlocked before the GIL is taken back, so this branch never
      // holds one while waiting for the other. Nothing shared is read afterwards, so the lock can
      // end with the block.
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      result = MJPEG_EncodeFrame(encoder_, &input.frame(), bytes, capacity, &encoded);
    }
    if (result != MJPEG_OK) ThrowEncodeResult(result, input, capacity);
    quality_ = encoded.quality;
    return py::int_(encoded.length);
  }

  uint32_t width() const { return config_.width; }
  uint32_t height() const { return config_.height; }
  // The name looked up from the layout code in the constructor, not the caller's string.
  const char* layout() const { return request_.layoutName; }
  // config_ holds 0 when the caller passed None, so this getter, like range and matrix, resolves
  // the default before naming it.
  const char* sampling() const {
    return SamplingNameOf(ResolvedSampling(config_.layout, config_.sampling));
  }
  const char* range() const { return RangeNameOf(ResolvedRange(config_.layout, config_.range)); }
  const char* matrix() const { return MatrixNameOf(ResolvedMatrix(config_.matrix)); }
  uint32_t quality() const { return quality_; }
  // Returns the setting as given. With several threads and 0 here, the library derives an interval
  // in its own copy: 480 rows at 4:2:0 are 30 MCU rows, and 4 threads give (30 + 3) / 4 = 8, while
  // this still returns 0.
  uint32_t restartRows() const { return config_.restartRows; }
  uint32_t threads() const { return config_.threads < 1 ? 1 : config_.threads; }
  bool optimizeHuffman() const { return (config_.flags & MJPEG_FLAG_OPTIMIZE_HUFFMAN) != 0; }
  size_t maxFrameSize() const { return maxFrameSize_; }
  size_t frameSize() const { return frameSize_; }
  uint64_t framesCopied() const { return framesCopied_; }

  // Gives the compact size of each plane, without any stride. A 5 x 3 'yuv420p' frame yields (3,
  // 5), (2, 3), (2, 3), as odd sizes round up when halved.
  py::tuple planeShapes() const {
    py::tuple shapes(request_.shape.planeCount);
    for (int p = 0; p < request_.shape.planeCount; ++p) {
      const PlaneShape& plane = request_.shape.planes[p];
      shapes[p] = py::make_tuple(plane.rows, plane.rowBytes);
    }
    return shapes;
  }

  // Shows resolved settings and the current quality, so the text can change after an encode.
  std::string Repr() const {
    return std::string("<mjpeg.Encoder ") + std::to_string(width()) + "x" +
           std::to_string(height()) + " " + layout() + ", sampling " + sampling() + ", range " +
           range() + ", matrix " + matrix() + ", quality " + std::to_string(quality()) + ">";
  }

 private:
  // Shared by both branches of Encode and called with the GIL held again. Only two codes get extra
  // detail; for the others the detail stays empty. The capacity is that of the buffer actually
  // used, scratch or caller's.
  [[noreturn]] void ThrowEncodeResult(int32_t result, const FrameInput& input,
                                      size_t capacity) const {
    std::string detail;
    if (result == MJPEG_ERROR_STRIDE) detail = input.DescribeStrides(request_);
    if (result == MJPEG_ERROR_OUTPUT_TOO_SMALL) {
      detail = "capacity " + std::to_string(capacity) + " bytes; max_frame_size is " +
               std::to_string(maxFrameSize_);
    }
    ThrowResult(result, "encode", detail);
  }

  // Not modified after the constructor, which lets the getters read it without a lock while
  // another thread encodes.
  MJPEG_Config config_{};
  FrameRequest request_{};
  size_t maxFrameSize_ = 0;
  size_t frameSize_ = 0;
  MJPEG_Encoder* encoder_ = nullptr;
  // Written after a successful encode, so a failed frame leaves the reported quality unchanged.
  std::atomic<uint32_t> quality_{0};
  std::atomic<uint64_t> framesCopied_{0};
  std::mutex mutex_;                    // one frame at a time; guards scratch_
  std::unique_ptr<uint8_t[]> scratch_;  // maxFrameSize_ bytes: encode()'s output
};

}  // namespace

}  // namespace mjpeg_python

// Runs on import: sets the documentation, registers the exceptions, publishes the name tuples,
// then binds the class.
PYBIND11_MODULE(mjpeg, module) {
  using mjpeg_python::Encoder;
  // The docstrings carry signatures in Python's terms.
  py::options options;
  // The setting lasts as long as the options object, so that object has to stay in scope until the
  // last def below.
  options.disable_function_signatures();
  module.doc() = mjpeg_python::kModuleDoc;
  module.attr("__version__") = MJPEG_PYTHON_VERSION;
  mjpeg_python::AddExceptions(module);

  // Filled from the same table as the constructor's error message, in table order.
  py::tuple layouts(std::size(mjpeg_python::kLayoutNames));
  for (size_t i = 0; i < std::size(mjpeg_python::kLayoutNames); ++i)
    layouts[i] = mjpeg_python::kLayoutNames[i].name;
  module.attr("LAYOUTS") = layouts;
  module.attr("SAMPLINGS") = py::make_tuple("420", "422", "444", "gray");

  // The types in py::init must follow the constructor's parameter order, and the py::arg entries
  // the same order. Everything after layout is keyword-only. Encode gets no call guard for the
  // GIL, because it needs the GIL for its buffers and releases it itself.
  py::class_<Encoder>(module, "Encoder", mjpeg_python::kEncoderDoc)
      .def(py::init<int64_t, int64_t, const std::string&, const std::optional<std::string>&,
                    const std::optional<std::string>&, const std::optional<std::string>&, int64_t,
                    int64_t, bool, int64_t>(),
           py::arg("width"), py::arg("height"), py::arg("layout"), py::kw_only(),
           py::arg("sampling") = py::none(), py::arg("range") = py::none(),
           py::arg("matrix") = "bt601", py::arg("quality") = 75, py::arg("restart_rows") = 0,
           py::arg("optimize_huffman") = false, py::arg("threads") = 1)
      .def("encode", &Encoder::Encode, mjpeg_python::kEncodeDoc, py::arg("frame"),
           py::arg("quality") = py::none(), py::arg("out") = py::none())
      .def_property_readonly("width", &Encoder::width, "Frame width in pixels.")
      .def_property_readonly("height", &Encoder::height, "Frame height in pixels.")
      .def_property_readonly("layout", &Encoder::layout, "The input layout's name.")
      .def_property_readonly("sampling", &Encoder::sampling,
                             "The JPEG's sampling: '420', '422', '444' or 'gray'.")
      .def_property_readonly("range", &Encoder::range,
                             "The input's range, 'limited' or 'full' (RGB: always full).")
      .def_property_readonly("matrix", &Encoder::matrix,
                             "The YUV input's matrix, 'bt601' or 'bt709'.")
      .def_property_readonly("quality", &Encoder::quality,
                             "The current quality: the last frame's, or the constructor's.")
      .def_property_readonly("restart_rows", &Encoder::restartRows,
                             "MCU rows between restart markers (0: none).")
      .def_property_readonly("threads", &Encoder::threads,
                             "Threads each frame's restart bands are encoded on (1: the caller's).")
      .def_property_readonly("optimize_huffman", &Encoder::optimizeHuffman,
                             "Whether each frame gets Huffman tables of its own statistics.")
      .def_property_readonly("max_frame_size", &Encoder::maxFrameSize,
                             "The most bytes a JPEG file of this encoder can take.")
      .def_property_readonly("frame_size", &Encoder::frameSize,
                             "Bytes of one frame with compact rows and the planes one after "
                             "the other (the 1-D form of a frame).")
      .def_property_readonly("plane_shapes", &Encoder::planeShapes,
                             "(rows, bytes of a row) of each plane, in the layout's order.")
      .def_property_readonly("frames_copied", &Encoder::framesCopied,
                             "Frames that had a plane copied into compact rows because its "
                             "pixels or channels were not packed as the layout's.")
      .def("__repr__", &Encoder::Repr);
}
