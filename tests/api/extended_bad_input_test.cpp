// Bad input to the extended interface, one table: each case gives its code
// from every function it reaches, writes nothing to the output (a
// guard-filled buffer stays as it was), leaves *encoder, *size, *frame and
// *result as they were, and leaves the encoder able to encode the next frame
// as before. Then the names of the result codes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "api/extended_frames.h"

namespace mjpegx_test {
namespace {

// The bad-input table is run by taking valid arguments, letting a row's mutation spoil them, and
// passing them to the functions its call bits select. Out-arguments start as sentinel values and
// the output as this guard byte, so a refused call that still wrote something shows up. One
// encoder is used before and after the refusals and its two streams are compared. Separate tests
// take the accepted edges of the ranges, sizes too large for a 32-bit size_t and the result texts.
constexpr uint8_t kGuard = 0x5A;
constexpr size_t kOutputBytes = 4096;
// Width and height of the picture in each bad case. The stride and overlap rows compute from it,
// so a 4-byte layout has rows of 64 bytes and an NV12 chroma plane has 8 rows of 16.
constexpr uint32_t kSide = 16;

// The arguments of one call; a case changes some of them.
struct CallArguments {
  MJPEG_Config config{};
  // Storage behind config.segments when a row sets segments. It has to be filled before its data()
  // is taken, because assigning to the vector may move the elements.
  std::vector<MJPEG_Segment> segments;
  MJPEG_Frame frame{};
  uint8_t* output = nullptr;
  size_t capacity = kOutputBytes;
  const uint8_t* fillBuffer = nullptr;  // MJPEG_FillFrame's buffer
  size_t fillLength = 0;
  // Flags and not null pointers, because the test passes the addresses of its own locals and picks
  // nullptr at the call. nullOut concerns the four configuration calls; MJPEG_EncodeFrame is given
  // a real result in each case.
  bool nullConfig = false, nullOut = false, nullEncoder = false, nullFrame = false;
};

using Mutation = void (*)(CallArguments&);

// Bits, so that one row can go through several functions. EveryConfigCall is 1 + 2 + 4 + 8 = 15
// and leaves out EncodeCall, which takes an encoder and not a configuration.
enum Calls : unsigned {
  MaxSizeCall = 1,
  CreateCall = 2,
  CompactSizeCall = 4,
  FillCall = 8,
  EncodeCall = 16,
  EveryConfigCall = MaxSizeCall | CreateCall | CompactSizeCall | FillCall,
};

// One row: valid arguments for `layout`, spoiled by `mutate`, must give `expected` from each
// function named in `calls`. Mutation is a plain function pointer, so the lambdas in the table
// cannot capture and reach everything through their argument.
struct BadCase {
  const char* name;
  uint32_t layout;
  unsigned calls;
  int32_t expected;
  Mutation mutate;
};

const uint8_t kSegmentBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Puts the segment under test second, behind a well-formed one, so a check that looked at the
// first segment alone would miss it. The vector is assigned before its data() is taken, and `data`
// is stored as a pointer, so the bytes must outlive the call that uses them.
void SetSegment(CallArguments& s, uint32_t marker, uint32_t length, const uint8_t* data) {
  s.segments = {{0xE1, 8, kSegmentBytes}, {marker, length, data}};
  s.config.segmentCount = 2;
  s.config.segments = s.segments.data();
}

// Many rows sit one step outside a limit, such as width 65501 or quality 101, so a limit that is
// off by one fails here. The overlap rows touch the output by a few bytes: the NV12 plane 1 starts
// 7 * 16 + 1 = 113 bytes before it, so its eighth row starts 1 byte before the output and runs 15
// bytes into it. Those addresses are only compared, as the call must refuse them before reading a
// pixel.
const BadCase kCases[] = {
    // The configuration, through every function that reads it.
    {"null config", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.nullConfig = true; }},
    {"null out-argument", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.nullOut = true; }},
    {"config size 0", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_CONFIG_SIZE,
     [](CallArguments& s) { s.config.size = 0; }},
    {"config size one byte short of the first version", MJPEG_LAYOUT_I420, EveryConfigCall,
     MJPEG_ERROR_CONFIG_SIZE,
     [](CallArguments& s) { s.config.size = offsetof(MJPEG_Config, threads) - 1; }},
    {"threads 65", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_THREADS,
     [](CallArguments& s) { s.config.threads = 65; }},
    {"width 0", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_DIMENSIONS,
     [](CallArguments& s) { s.config.width = 0; }},
    {"height 0", MJPEG_LAYOUT_BGRX, EveryConfigCall, MJPEG_ERROR_DIMENSIONS,
     [](CallArguments& s) { s.config.height = 0; }},
    {"width 65501", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_DIMENSIONS,
     [](CallArguments& s) { s.config.width = 65501; }},
    {"height 65501", MJPEG_LAYOUT_GRAY, EveryConfigCall, MJPEG_ERROR_DIMENSIONS,
     [](CallArguments& s) { s.config.height = 65501; }},
    {"layout 0", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_LAYOUT,
     [](CallArguments& s) { s.config.layout = 0; }},
    {"layout 16", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_LAYOUT,
     [](CallArguments& s) { s.config.layout = 16; }},
    {"sampling 5", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SAMPLING,
     [](CallArguments& s) { s.config.sampling = 5; }},
    {"range 3", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_RANGE,
     [](CallArguments& s) { s.config.range = 3; }},
    {"matrix 3", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_MATRIX,
     [](CallArguments& s) { s.config.matrix = 3; }},
    {"flags 4", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_FLAGS,
     [](CallArguments& s) { s.config.flags = 4; }},
    {"flags with the top bit", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_FLAGS,
     [](CallArguments& s) { s.config.flags = MJPEG_FLAG_FIT_CAPACITY | 0x80000000u; }},
    {"quality 101", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_QUALITY,
     [](CallArguments& s) { s.config.quality = 101; }},
    {"minQuality 101", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_QUALITY,
     [](CallArguments& s) { s.config.minQuality = 101; }},
    {"density unit 3", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_DENSITY,
     [](CallArguments& s) { s.config.densityUnit = 3; }},
    {"x density 65536", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_DENSITY,
     [](CallArguments& s) { s.config.xDensity = 65536; }},
    {"y density 65536", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_DENSITY,
     [](CallArguments& s) { s.config.yDensity = 65536; }},
    {"17 segments", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) {
       // Each of the 17 segments is well formed by itself, so the count is the one thing wrong; 16
       // are accepted in the edges test.
       s.segments.assign(17, MJPEG_Segment{0xFE, 8, kSegmentBytes});
       s.config.segmentCount = 17;
       s.config.segments = s.segments.data();
     }},
    {"segments null", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.config.segmentCount = 1; }},
    {"segment of marker 0xE0", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) { SetSegment(s, 0xE0, 8, kSegmentBytes); }},
    {"segment of marker 0xD8", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) { SetSegment(s, 0xD8, 8, kSegmentBytes); }},
    {"segment of marker 0xC4", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) { SetSegment(s, 0xC4, 8, kSegmentBytes); }},
    {"segment of marker 0xFF00", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) { SetSegment(s, 0xFF00, 8, kSegmentBytes); }},
    {"segment of marker 0x1E1", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) { SetSegment(s, 0x1E1, 8, kSegmentBytes); }},
    {"segment of length 65534", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) {
       // Static because SetSegment keeps only the pointer and the functions run after this lambda
       // has returned. A JPEG segment's 16-bit length field counts its own two bytes, so 65534
       // bytes would need 65536, one more than it can hold.
       static const std::vector<uint8_t> bytes(65534, 7);
       SetSegment(s, 0xE2, 65534, bytes.data());
     }},
    {"segment without data", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_SEGMENT,
     [](CallArguments& s) { SetSegment(s, 0xFE, 3, nullptr); }},
    {"restart rows 65536", MJPEG_LAYOUT_I420, EveryConfigCall, MJPEG_ERROR_RESTART,
     [](CallArguments& s) { s.config.restartRows = 65536; }},

    // MJPEG_FillFrame's buffer.
    {"fill: null buffer", MJPEG_LAYOUT_I420, FillCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.fillBuffer = nullptr; }},
    {"fill: one byte short", MJPEG_LAYOUT_I420, FillCall, MJPEG_ERROR_INPUT_TOO_SHORT,
     [](CallArguments& s) { s.fillLength -= 1; }},
    {"fill: one byte short, NV21", MJPEG_LAYOUT_NV21, FillCall, MJPEG_ERROR_INPUT_TOO_SHORT,
     [](CallArguments& s) { s.fillLength -= 1; }},
    {"fill: empty", MJPEG_LAYOUT_YUYV, FillCall, MJPEG_ERROR_INPUT_TOO_SHORT,
     [](CallArguments& s) { s.fillLength = 0; }},

    // The frame and the output, through MJPEG_EncodeFrame.
    {"null encoder", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.nullEncoder = true; }},
    {"null frame", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.nullFrame = true; }},
    {"null output", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.output = nullptr; }},
    {"null plane 0", MJPEG_LAYOUT_BGR24, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.frame.plane[0] = nullptr; }},
    {"null plane 1 of NV12", MJPEG_LAYOUT_NV12, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.frame.plane[1] = nullptr; }},
    {"null plane 1 of I420", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.frame.plane[1] = nullptr; }},
    {"null plane 2 of YV12", MJPEG_LAYOUT_YV12, EncodeCall, MJPEG_ERROR_NULL_POINTER,
     [](CallArguments& s) { s.frame.plane[2] = nullptr; }},
    {"frame quality 101", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_QUALITY,
     [](CallArguments& s) { s.frame.quality = 101; }},
    {"BGRX stride one byte short", MJPEG_LAYOUT_BGRX, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[0] = 4 * kSide - 1; }},
    {"BGR24 stride one byte short, bottom-up", MJPEG_LAYOUT_BGR24, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[0] = -(3 * ptrdiff_t{kSide} - 1); }},
    {"YUYV stride one byte short", MJPEG_LAYOUT_YUYV, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[0] = 2 * kSide - 1; }},
    {"I420 plane 0 stride short", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[0] = kSide - 1; }},
    {"I420 plane 1 stride short", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[1] = kSide / 2 - 1; }},
    {"I420 plane 2 stride short", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[2] = -(ptrdiff_t{kSide} / 2 - 1); }},
    {"NV12 plane 1 stride short", MJPEG_LAYOUT_NV12, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[1] = kSide - 1; }},
    {"I444 plane 2 stride short", MJPEG_LAYOUT_I444, EncodeCall, MJPEG_ERROR_STRIDE,
     [](CallArguments& s) { s.frame.stride[2] = kSide - 1; }},
    {"plane 0 inside the output", MJPEG_LAYOUT_GRAY, EncodeCall, MJPEG_ERROR_OVERLAP,
     [](CallArguments& s) { s.frame.plane[0] = s.output + 100; }},
    {"plane 2 inside the output", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_OVERLAP,
     [](CallArguments& s) { s.frame.plane[2] = s.output + 1000; }},
    {"plane 1 reaching into the output", MJPEG_LAYOUT_NV12, EncodeCall, MJPEG_ERROR_OVERLAP,
     [](CallArguments& s) { s.frame.plane[1] = s.output - 7 * kSide - 1; }},
    {"bottom-up plane ending in the output", MJPEG_LAYOUT_RGBA, EncodeCall, MJPEG_ERROR_OVERLAP,
     [](CallArguments& s) {
       // With a negative stride plane[0] is the top row, at the highest address. The last of the
       // 16 rows starts 15 * 64 bytes lower, at output + capacity - 1, so it shares exactly one
       // byte with the output. A check that took plane[0] as the lowest address would find no
       // overlap.
       s.frame.plane[0] = s.output + s.capacity + 15 * 64 - 1;
       s.frame.stride[0] = -64;
     }},
    {"stride whose rows overflow", MJPEG_LAYOUT_GRAY, EncodeCall, MJPEG_ERROR_TOO_LARGE,
     [](CallArguments& s) { s.frame.stride[0] = std::numeric_limits<ptrdiff_t>::max(); }},
    {"negative stride whose rows overflow", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_TOO_LARGE,
     [](CallArguments& s) { s.frame.stride[1] = -std::numeric_limits<ptrdiff_t>::max(); }},
    {"capacity past the address space", MJPEG_LAYOUT_I420, EncodeCall, MJPEG_ERROR_TOO_LARGE,
     [](CallArguments& s) { s.capacity = std::numeric_limits<size_t>::max(); }},
};

// Starting values for the out-arguments, compared again after each refused call. The encoder
// pointer is a made-up address that is only ever compared, so it must not be dereferenced or
// deleted.
struct Sentinels {
  MJPEG_Encoder* encoder = reinterpret_cast<MJPEG_Encoder*>(uintptr_t{0x1234560});
  size_t size = 0xABCDEF;
  MJPEG_Encoded result = {0x5A5A5A5A, 0xA5A5A5A5};
  MJPEG_Frame frame;
  // Filled as raw memory, padding included, because SameFrame compares raw memory too.
  Sentinels() { std::memset(&frame, 0xC3, sizeof(frame)); }
};

bool SameFrame(const MJPEG_Frame& a, const MJPEG_Frame& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The setup is built anew for each row, so no row sees what an earlier one changed. Results are
// checked with EXPECT, which lets the remaining calls and rows run after a mismatch; ASSERT is
// kept for the setup, without which the row means nothing.
TEST(ExtendedBadInput, EachCaseItsCodeAndNothingWritten) {
  const Sentinels sentinel;
  for (const BadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const LayoutInfo& layout = Layout(c.layout);
    GuardedBuffer output(kOutputBytes, kGuard);
    const Picture picture = SmoothPicture(layout, kSide, kSide, MJPEG_RANGE_DEFAULT, 12);
    const std::unique_ptr<FrameBuffers> buffers = WriteFrame(picture, Rows::Compact);
    ASSERT_NE(buffers->frame.plane[0], nullptr);

    // Kept apart from the mutated copy in `s`: the encoder and the encodes before and after must
    // use a configuration that the row cannot spoil.
    const MJPEG_Config valid = BaseConfig(c.layout, kSide, kSide);
    const Encoder encoder = CreateEncoder(valid);
    ASSERT_NE(encoder, nullptr);
    // The reference stream. It also means the refused call meets an encoder that has already
    // encoded a frame.
    const EncodeResult before = EncodeWith(encoder.get(), buffers->frame, valid);
    ASSERT_EQ(before.code, MJPEG_OK);

    CallArguments s;
    s.config = valid;
    s.frame = buffers->frame;
    s.output = output.data();
    s.fillBuffer = buffers->whole.data();
    s.fillLength = buffers->whole.size();
    // Must come after all the fields are set, since rows derive their values from them: `s.output
    // + 100` for an overlap, or `fillLength -= 1` for a buffer one byte short.
    c.mutate(s);
    const MJPEG_Config* config = s.nullConfig ? nullptr : &s.config;

    // The selected calls run one after another on the same arguments, and each gets a fresh copy
    // of its sentinel.
    if (c.calls & MaxSizeCall) {
      size_t size = sentinel.size;
      EXPECT_EQ(MJPEG_MaxFrameSize(config, s.nullOut ? nullptr : &size), c.expected)
          << "MJPEG_MaxFrameSize";
      EXPECT_EQ(size, sentinel.size);
    }
    if (c.calls & CreateCall) {
      MJPEG_Encoder* created = sentinel.encoder;
      EXPECT_EQ(MJPEG_CreateEncoder(config, s.nullOut ? nullptr : &created), c.expected)
          << "MJPEG_CreateEncoder";
      EXPECT_EQ(created, sentinel.encoder);
    }
    if (c.calls & CompactSizeCall) {
      size_t size = sentinel.size;
      EXPECT_EQ(MJPEG_CompactFrameSize(config, s.nullOut ? nullptr : &size), c.expected)
          << "MJPEG_CompactFrameSize";
      EXPECT_EQ(size, sentinel.size);
    }
    if (c.calls & FillCall) {
      MJPEG_Frame filled = sentinel.frame;
      EXPECT_EQ(MJPEG_FillFrame(config, s.fillBuffer, s.fillLength, s.nullOut ? nullptr : &filled),
                c.expected)
          << "MJPEG_FillFrame";
      EXPECT_TRUE(SameFrame(filled, sentinel.frame));
    }
    if (c.calls & EncodeCall) {
      MJPEG_Encoded result = sentinel.result;
      // The encoder comes from the valid configuration, so the refusal can only come from the
      // frame, the output or the null flags. The capacity passed may be far larger than the real
      // buffer, as in the row that claims the largest size_t.
      EXPECT_EQ(MJPEG_EncodeFrame(s.nullEncoder ? nullptr : encoder.get(),
                                  s.nullFrame ? nullptr : &s.frame, s.output, s.capacity, &result),
                c.expected)
          << "MJPEG_EncodeFrame";
      EXPECT_EQ(result.length, sentinel.result.length);
      EXPECT_EQ(result.quality, sentinel.result.quality);
    }
    // One scan after all the calls covers each of them. It runs over the real buffer size and not
    // `s.capacity`, which a row may have raised to the largest size_t, and stops at the first
    // changed byte to report once per row.
    for (size_t i = 0; i < output.size(); ++i)
      if (output[i] != kGuard) {
        ADD_FAILURE() << "output byte " << i << " written";
        break;
      }
    // Uses the unspoiled frame again, so a difference from `before` can only come from state the
    // refused call left in the encoder.
    const EncodeResult after = EncodeWith(encoder.get(), buffers->frame, valid);
    EXPECT_EQ(after.code, MJPEG_OK);
    EXPECT_EQ(after.stream, before.stream) << "the next frame differs";
  }
}

// The valid edges of the same fields are accepted.
TEST(ExtendedBadInput, TheEdgesOfTheRangesAreAccepted) {
  // The longest payload a segment can carry: 65533 bytes and the two of the length field make
  // 65535, the most that 16 bits hold.
  static const std::vector<uint8_t> longest(65533, 9);
  // Sixteen segments, of which the first three are replaced by edges: an empty one with a null
  // pointer, one of the full 65533 bytes, and one of a single byte. They count only in the "16
  // segments" edge, the one that sets segmentCount.
  std::vector<MJPEG_Segment> segments(16, MJPEG_Segment{0xE5, 20, longest.data()});
  segments[0] = {0xE1, 0, nullptr};
  segments[1] = {0xEF, 65533, longest.data()};
  segments[2] = {0xFE, 1, longest.data()};
  const struct {
    const char* name;
    Mutation mutate;
  } kEdges[] = {
      {"width and height 1", [](CallArguments& s) { s.config.width = s.config.height = 1; }},
      {"quality and minQuality 1",
       [](CallArguments& s) { s.config.quality = 1, s.config.minQuality = 1; }},
      {"quality and minQuality 100",
       [](CallArguments& s) { s.config.quality = 100, s.config.minQuality = 100; }},
      {"density unit 2, densities 65535",
       [](CallArguments& s) {
         s.config.densityUnit = 2, s.config.xDensity = s.config.yDensity = 65535;
       }},
      {"restart rows 65535", [](CallArguments& s) { s.config.restartRows = 65535; }},
      {"larger config record", [](CallArguments& s) { s.config.size = sizeof(MJPEG_Config) + 64; }},
      {"16 segments", [](CallArguments& s) { s.config.segmentCount = 16; }},
  };
  for (const auto& edge : kEdges) {
    SCOPED_TRACE(edge.name);
    CallArguments s;
    s.config = BaseConfig(MJPEG_LAYOUT_GRAY, 8, 8);
    // Set here because the edge lambdas cannot capture `segments`. The mutation follows, so an
    // edge has only to set the count.
    s.config.segments = segments.data();
    edge.mutate(s);
    // A record said to be larger is read only as far as this version knows.
    std::vector<uint8_t> record(s.config.size, 0xEE);
    // The smaller of the two sizes keeps the copy inside both objects. For the larger record, the
    // known fields come first and 64 bytes of 0xEE follow, so code that took the tail for fields
    // would read nonsense instead of zeros.
    std::memcpy(record.data(), &s.config, std::min<size_t>(sizeof(MJPEG_Config), record.size()));
    const MJPEG_Config* config = reinterpret_cast<const MJPEG_Config*>(record.data());
    size_t size = 0;
    EXPECT_EQ(MJPEG_MaxFrameSize(config, &size), MJPEG_OK);
    MJPEG_Encoder* encoder = nullptr;
    ASSERT_EQ(MJPEG_CreateEncoder(config, &encoder), MJPEG_OK);
    // The size is read back from the mutated configuration, because one edge makes the picture 1x1
    // instead of 8x8.
    const Picture picture = SmoothPicture(Layout(MJPEG_LAYOUT_GRAY), s.config.width,
                                          s.config.height, MJPEG_RANGE_DEFAULT, 2);
    // The buffers WriteFrame returns are a temporary that lives until the end of this full
    // expression, long enough for the encode; a reference to the frame kept beyond it would
    // dangle.
    const EncodeResult encoded =
        EncodeWith(encoder, WriteFrame(picture, Rows::Padded)->frame, *config);
    EXPECT_EQ(encoded.code, MJPEG_OK);
    MJPEG_DeleteEncoder(encoder);
  }
  // Deleting a null encoder must do nothing; the check is that the test gets past it.
  MJPEG_DeleteEncoder(nullptr);
}

// Byte counts that do not fit a 32-bit size_t.
TEST(ExtendedBadInput, SizesBeyondThePlatform) {
  // At 4 bytes a pixel this frame takes 65500 * 65500 * 4 = 17,161,000,000 bytes, about four times
  // what 32 bits can count. Only the sizes are asked for here, so the test itself allocates no
  // such buffer.
  MJPEG_Config config = BaseConfig(MJPEG_LAYOUT_BGRX, 65500, 65500);
  // Without chroma subsampling there are three full planes, which is why the bound is compared
  // with 3 bytes a pixel below.
  config.sampling = MJPEG_SAMPLING_444;
  size_t bound = 0, compact = 0;
  const int32_t boundCode = MJPEG_MaxFrameSize(&config, &bound);
  const int32_t compactCode = MJPEG_CompactFrameSize(&config, &compact);
  if (sizeof(size_t) < 8) {
    EXPECT_EQ(boundCode, MJPEG_ERROR_TOO_LARGE);
    EXPECT_EQ(compactCode, MJPEG_ERROR_TOO_LARGE);
    // The refused call must leave the size as it was, not store a truncated one.
    EXPECT_EQ(bound, 0u);
    MJPEG_Encoder* encoder = nullptr;
    EXPECT_EQ(MJPEG_CreateEncoder(&config, &encoder), MJPEG_ERROR_TOO_LARGE);
    EXPECT_EQ(encoder, nullptr);
  } else {
    EXPECT_EQ(boundCode, MJPEG_OK);
    EXPECT_EQ(compactCode, MJPEG_OK);
    // The first factor is 64 bits wide, so the whole product is too; 65500 * 65500 alone is more
    // than a 32-bit int holds.
    EXPECT_GT(bound, uint64_t{65500} * 65500 * 3);
    EXPECT_EQ(compact, uint64_t{65500} * 65500 * 4);
  }
}

// The first loop counts down from MJPEG_OK to MJPEG_ERROR_THREADS, so it relies on the codes being
// consecutive and on that one being the lowest. A new code below it needs this bound and the
// unknown codes of the second loop moved along.
TEST(ExtendedResultText, NamesEveryCodeApart) {
  std::set<std::string> names;
  for (int32_t code = MJPEG_OK; code >= MJPEG_ERROR_THREADS; --code) {
    const char* text = MJPEG_ResultText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_GT(std::strlen(text), 3u) << code;
    // The set holds strings, so two codes with equal text are caught even when their pointers
    // differ.
    EXPECT_TRUE(names.insert(text).second) << code << " shares its name: " << text;
  }
  // Values just outside the known codes at both ends, one further away, and the two extremes of
  // the type. Each must still give a non-null text, though unknown codes may share one among
  // themselves.
  for (int32_t code : {1, MJPEG_ERROR_THREADS - 1, -100, std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::max()}) {
    const char* text = MJPEG_ResultText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_EQ(names.count(text), 0u) << code << " is named like a known code: " << text;
  }
}

}  // namespace
}  // namespace mjpegx_test
