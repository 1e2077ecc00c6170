// mjpegx.dll as a Windows host uses it: loaded by name at run time, its
// seven functions found with GetProcAddress, frames of every layout encoded
// through them as the static library encodes them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/guarded_buffer.h"
#include "support/test_random.h"
#include "win/encoder_dll.h"
#include "win/misaligned_call.h"

namespace mjpeg_test {
namespace {

// Runs the same encoding steps through two tables of function pointers, one from the loaded DLL
// and one from the statically linked library, and compares the streams. ConfigOf turns a
// LayoutCase into an MJPEG_Config, MakeCompactFrame builds the input for it, and EncodeThrough
// carries both through sizing, creation, filling, encoding and deletion on whichever table it is
// given. The fixture owns the DLL and stops a test before a pointer from an incomplete table can
// be called. The fault test calls the functions directly with faulty arguments, and the 32-bit
// test repeats the calls on a shifted stack.
struct LayoutCase {
  uint32_t layout;
  uint32_t sampling;
  uint32_t width;
  uint32_t height;
  uint32_t restartRows;
};

// Every layout, every output sampling, sizes of whole and of partial MCUs.
constexpr LayoutCase kLayouts[] = {
    {MJPEG_LAYOUT_BGRX, MJPEG_SAMPLING_420, 64, 48, 0},
    {MJPEG_LAYOUT_RGBX, MJPEG_SAMPLING_422, 33, 17, 1},
    {MJPEG_LAYOUT_BGRA, MJPEG_SAMPLING_444, 40, 24, 0},
    {MJPEG_LAYOUT_RGBA, MJPEG_SAMPLING_GRAY, 17, 9, 0},
    {MJPEG_LAYOUT_BGR24, MJPEG_SAMPLING_420, 33, 17, 2},
    {MJPEG_LAYOUT_RGB24, MJPEG_SAMPLING_444, 64, 48, 0},
    {MJPEG_LAYOUT_YUYV, MJPEG_SAMPLING_422, 33, 17, 0},
    {MJPEG_LAYOUT_UYVY, MJPEG_SAMPLING_420, 64, 48, 1},
    {MJPEG_LAYOUT_NV12, MJPEG_SAMPLING_420, 33, 17, 0},
    {MJPEG_LAYOUT_NV21, MJPEG_SAMPLING_444, 64, 48, 0},
    {MJPEG_LAYOUT_I420, MJPEG_SAMPLING_420, 64, 48, 0},
    {MJPEG_LAYOUT_YV12, MJPEG_SAMPLING_422, 33, 17, 0},
    {MJPEG_LAYOUT_I422, MJPEG_SAMPLING_422, 40, 24, 3},
    {MJPEG_LAYOUT_I444, MJPEG_SAMPLING_444, 33, 17, 0},
    {MJPEG_LAYOUT_GRAY, MJPEG_SAMPLING_DEFAULT, 64, 48, 0},
};

MJPEG_Config ConfigOf(const LayoutCase& c) {
  // Zeroes the whole record first, so that fields not assigned here, such as flags and threads,
  // hold 0 instead of stack leftovers.
  MJPEG_Config config{};
  config.size = sizeof config;
  config.width = c.width;
  config.height = c.height;
  config.layout = c.layout;
  config.sampling = c.sampling;
  config.restartRows = c.restartRows;
  return config;
}

// A compact frame of content fixed by `seed`.
GuardedBuffer MakeCompactFrame(const ExtendedEntryPoints& api, const MJPEG_Config& config,
                               uint32_t seed) {
  size_t size = 0;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a frame. If the call fails, the failure is recorded and the frame is built
  // from whatever size holds.
  EXPECT_EQ(api.compactFrameSize(&config, &size), MJPEG_OK);
  GuardedBuffer frame(size);
  TestRandom random(seed);
  // A ramp that climbs by 3 per byte and wraps at 256, plus a little noise from the top three bits
  // of a random byte. At i = 100 with noise 5 the sum is 305, stored as 49.
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 3 + (random.Byte() >> 5));
  return frame;
}

struct EncodedFrame {
  int32_t result = 0;
  std::vector<uint8_t> bytes;  // the stream on success
};

// Stops at the first step that fails and returns that step's code with empty bytes. The bound is
// asked for before the encoder exists, so neither early return leaves an encoder behind.
EncodedFrame EncodeThrough(const ExtendedEntryPoints& api, const MJPEG_Config& config,
                           const GuardedBuffer& compact) {
  EncodedFrame encoded;
  size_t bound = 0;
  encoded.result = api.maxFrameSize(&config, &bound);
  if (encoded.result != MJPEG_OK) return encoded;
  MJPEG_Encoder* encoder = nullptr;
  encoded.result = api.createEncoder(&config, &encoder);
  if (encoded.result != MJPEG_OK) return encoded;
  MJPEG_Frame frame;
  // From here on a failure must not return early: the encoder exists, and control has to reach
  // deleteEncoder below. That is why encodeFrame is guarded by a condition instead.
  encoded.result = api.fillFrame(&config, compact.data(), compact.size(), &frame);
  std::vector<uint8_t> output(bound);
  MJPEG_Encoded result{};
  if (encoded.result == MJPEG_OK)
    encoded.result = api.encodeFrame(encoder, &frame, output.data(), output.size(), &result);
  api.deleteEncoder(encoder);
  if (encoded.result == MJPEG_OK)
    encoded.bytes.assign(output.begin(), output.begin() + static_cast<ptrdiff_t>(result.length));
  return encoded;
}

// gtest builds a new fixture for each test, so the DLL is loaded afresh every time. A failed
// ASSERT in SetUp keeps the test body from running, which matters because the bodies call the
// pointers unchecked.
class ExtendedDllHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.loaded()) << "mjpegx.dll not found next to the test program";
    ASSERT_TRUE(dll.complete()) << "an MJPEG_ function is missing from mjpegx.dll";
  }
  const ExtendedEntryPoints& api() const { return dll.entryPoints(); }

  ExtendedEncoderDll dll;
};

TEST_F(ExtendedDllHost, ExportsExactlyTheExtendedInterface) {
  // In alphabetical order, as a Windows export directory keeps its names sorted. The vectors are
  // compared whole, so an extra export, a missing one or a decorated name fails the test.
  const std::vector<std::string> expected = {
      "MJPEG_CompactFrameSize", "MJPEG_CreateEncoder", "MJPEG_DeleteEncoder", "MJPEG_EncodeFrame",
      "MJPEG_FillFrame",        "MJPEG_MaxFrameSize",  "MJPEG_ResultText"};
  EXPECT_EQ(dll.exportedNames(), expected);
}

TEST_F(ExtendedDllHost, CarriesTheProjectVersion) {
  EXPECT_EQ(dll.fileVersion(), MJPEG_EXPECTED_FILE_VERSION);
}

// A complete stream of the frame's size that equals, byte for byte, what the
// static library makes on this processor.
TEST_F(ExtendedDllHost, EncodesEveryLayoutLikeTheStaticLibrary) {
  // Each layout gets its own seed, 11 for the first of the fifteen and 25 for the last, so a
  // failing layout can be reproduced with the same input.
  uint32_t seed = 11;
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << ", sampling " << c.sampling << ", "
                                    << c.width << "x" << c.height);
    const MJPEG_Config config = ConfigOf(c);
    const GuardedBuffer compact = MakeCompactFrame(api(), config, seed++);
    const EncodedFrame fromDll = EncodeThrough(api(), config, compact);
    const EncodedFrame fromStatic = EncodeThrough(StaticExtendedEntryPoints(), config, compact);
    // Only the DLL's result is checked here. A failed static encode has empty bytes, which shows
    // up in the comparison at the end of the loop.
    ASSERT_EQ(fromDll.result, MJPEG_OK) << api().resultText(fromDll.result);
    RgbImage decoded;
    ASSERT_TRUE(DecodeWithStb(fromDll.bytes.data(), fromDll.bytes.size(), &decoded));
    EXPECT_EQ(decoded.width, static_cast<int>(c.width));
    EXPECT_EQ(decoded.height, static_cast<int>(c.height));
    EXPECT_TRUE(fromDll.bytes == fromStatic.bytes)
        << "the DLL's frame differs from the static library's";
  }
}

// The result codes and their words reach the host unchanged, and failed
// calls leave their outputs alone.
TEST_F(ExtendedDllHost, ReportsResultCodesAndTheirWords) {
  MJPEG_Config config = ConfigOf(kLayouts[0]);
  struct Fault {
    const char* name;
    MJPEG_Config config;
    int32_t expected;
  };
  // Each entry copies the valid configuration and then spoils one field of the copy, so the
  // expected code can come from that field alone.
  std::vector<Fault> faults;
  faults.push_back({"short record", config, MJPEG_ERROR_CONFIG_SIZE});
  faults.back().config.size = offsetof(MJPEG_Config, threads) - 1;  // shorter than any release's
  faults.push_back({"width", config, MJPEG_ERROR_DIMENSIONS});
  faults.back().config.width = 65501;
  faults.push_back({"layout", config, MJPEG_ERROR_LAYOUT});
  faults.back().config.layout = 16;
  faults.push_back({"flags", config, MJPEG_ERROR_FLAGS});
  faults.back().config.flags = 4;
  faults.push_back({"restart", config, MJPEG_ERROR_RESTART});
  faults.back().config.restartRows = 65536;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // A marker that is compared but never dereferenced. Starting from null would hide a call that
    // stores null on failure; the 77 in bound serves the same purpose.
    MJPEG_Encoder* const untouched = reinterpret_cast<MJPEG_Encoder*>(0x1234);
    MJPEG_Encoder* encoder = untouched;
    EXPECT_EQ(api().createEncoder(&fault.config, &encoder), fault.expected);
    EXPECT_EQ(encoder, untouched);
    size_t bound = 77;
    EXPECT_EQ(api().maxFrameSize(&fault.config, &bound), fault.expected);
    EXPECT_EQ(bound, 77u);
  }
  EXPECT_EQ(api().createEncoder(nullptr, nullptr), MJPEG_ERROR_NULL_POINTER);
  // Counts upwards, so MJPEG_ERROR_INTERNAL has to be the lowest code. The last pass goes one past
  // MJPEG_OK, where the text must still not be null.
  for (int32_t code = MJPEG_ERROR_INTERNAL; code <= MJPEG_OK + 1; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    // Checked separately because EXPECT_STREQ accepts two null pointers as equal. It compares
    // characters, not addresses, since the DLL and the test program each have their own copy of
    // the text.
    ASSERT_NE(api().resultText(code), nullptr);
    EXPECT_STREQ(api().resultText(code), MJPEG_ResultText(code));
  }

  MJPEG_Encoder* encoder = nullptr;
  ASSERT_EQ(api().createEncoder(&config, &encoder), MJPEG_OK);
  const GuardedBuffer compact = MakeCompactFrame(api(), config, 3);
  MJPEG_Frame frame;
  EXPECT_EQ(api().fillFrame(&config, compact.data(), compact.size() - 1, &frame),
            MJPEG_ERROR_INPUT_TOO_SHORT);
  ASSERT_EQ(api().fillFrame(&config, compact.data(), compact.size(), &frame), MJPEG_OK);
  // Too small for any complete stream: a single 8-bit quantisation table segment already takes 69
  // bytes, 64 of them table entries.
  std::vector<uint8_t> output(64);
  MJPEG_Encoded result = {77, 77};
  EXPECT_EQ(api().encodeFrame(encoder, &frame, output.data(), output.size(), &result),
            MJPEG_ERROR_OUTPUT_TOO_SMALL);
  // Rows of 64 pixels at 4 bytes need 256 bytes, so 255 is one short. The output is still only 64
  // bytes long, so the expected code also shows that the stride is judged before the output space.
  frame.stride[0] = 4 * static_cast<ptrdiff_t>(config.width) - 1;
  EXPECT_EQ(api().encodeFrame(encoder, &frame, output.data(), output.size(), &result),
            MJPEG_ERROR_STRIDE);
  // Checked after both failed calls, so neither of them may have written to the result.
  EXPECT_EQ(result.length, 77u);
  EXPECT_EQ(result.quality, 77u);
  api().deleteEncoder(encoder);
  api().deleteEncoder(nullptr);
}

// 32-bit hosts only: the 64-bit calling convention keeps the stack aligned to
// 16 bytes at every call.
#if defined(__i386__)
// Every layout through the frame functions, called with the stack 4, 8 and
// 12 bytes off its 16-byte alignment: the SSE2 code must not assume more
// than the host gives. The streams equal those of an aligned call.
TEST_F(ExtendedDllHost, RunsOnAStackAlignedToFourBytesOnly) {
  uint32_t seed = 40;
  for (const LayoutCase& c : kLayouts) {
    const MJPEG_Config config = ConfigOf(c);
    const GuardedBuffer compact = MakeCompactFrame(api(), config, seed++);
    const EncodedFrame aligned = EncodeThrough(api(), config, compact);
    ASSERT_EQ(aligned.result, MJPEG_OK);
    for (const uint32_t misalignment : {4u, 8u, 12u}) {
      SCOPED_TRACE(testing::Message()
                   << "layout " << c.layout << ", stack off by " << misalignment);
      MJPEG_Encoder* encoder = nullptr;
      // Each call hands over five words. encodeFrame uses them all, and the shorter argument lists
      // are filled up with zeros.
      ASSERT_EQ(static_cast<int32_t>(CallWithStackMisaligned(
                    reinterpret_cast<const void*>(api().createEncoder),
                    {Word(&config), Word(&encoder), 0, 0, 0}, misalignment)),
                MJPEG_OK);
      MJPEG_Frame frame;
      ASSERT_EQ(static_cast<int32_t>(CallWithStackMisaligned(
                    reinterpret_cast<const void*>(api().fillFrame),
                    {Word(&config), Word(compact.data()), Word(compact.size()), Word(&frame), 0},
                    misalignment)),
                MJPEG_OK);
      // Exactly as long as the aligned stream, so the encoder has no spare room and must still
      // succeed.
      std::vector<uint8_t> output(aligned.bytes.size());
      MJPEG_Encoded result{};
      EXPECT_EQ(static_cast<int32_t>(
                    CallWithStackMisaligned(reinterpret_cast<const void*>(api().encodeFrame),
                                            {Word(encoder), Word(&frame), Word(output.data()),
                                             Word(output.size()), Word(&result)},
                                            misalignment)),
                MJPEG_OK);
      output.resize(result.length);
      EXPECT_TRUE(output == aligned.bytes);
      CallWithStackMisaligned(reinterpret_cast<const void*>(api().deleteEncoder),
                              {Word(encoder), 0, 0, 0, 0}, misalignment);
    }
  }
}
#endif  // defined(__i386__)

}  // namespace
}  // namespace mjpeg_test
