// mjpeg.dll as a Windows host uses it: loaded by name at run time, its three
// functions found with GetProcAddress, frames encoded through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/decoders.h"
#include "support/frames.h"
#include "win/encoder_dll.h"
#include "win/misaligned_call.h"

namespace mjpeg_test {
namespace {

// When a call fails, result holds its code and bytes stays empty.
struct EncodedFrame {
  int32_t result = 0;
  std::vector<uint8_t> bytes;  // the stream on success
};

// Runs a whole session, create, encode and delete, through whichever set of entry points it is
// given. The tests compare streams from separate calls byte for byte, which works because equal
// arguments, seed included, describe the same frame.
EncodedFrame EncodeThrough(const EncoderEntryPoints& entry, uint32_t format, uint32_t width,
                           uint32_t height, uint32_t seed) {
  const int32_t stride = TightStride(format, width);
  const GuardedBuffer frame = MakeFrame(format, width, height, stride, seed);
  const EncoderParams params = {width, height, stride, 75};
  EncodedFrame encoded;
  EncoderSession* session = nullptr;
  encoded.result = entry.createEncoderSession(format, &params, nullptr, &session);
  // No session exists after a failed create, so there is nothing to delete.
  if (encoded.result != ResultOk) return encoded;
  // Two bytes per pixel must hold the header and the picture, so callers should not go very small:
  // 33x17 gives 1122 bytes, but 16x16 gives only 512, less than the 623-byte header.
  std::vector<uint8_t> output(2 * size_t{width} * height);
  const uint32_t inputLength = static_cast<uint32_t>(frame.size());
  uint32_t outputLength = 0;
  encoded.result = entry.encode(session, frame.data(), &inputLength, output.data(), &outputLength);
  // Deleted before the encode result is looked at, so a failed encode does not leak the session.
  entry.deleteEncoderSession(&session);
  if (encoded.result == ResultOk) encoded.bytes.assign(output.begin(), output.begin() + outputLength);
  return encoded;
}

// GoogleTest builds a new fixture for each test, so each test loads mjpeg.dll anew, and the
// destructor of the dll member lets it go again.
class DllHost : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can call through api()
  // without checking for null. Loading is checked first to tell a missing DLL from one that lacks
  // a function.
  void SetUp() override {
    ASSERT_TRUE(dll.loaded()) << "mjpeg.dll not found next to the test program";
    ASSERT_TRUE(dll.complete()) << "an MJPEG_ function is missing from mjpeg.dll";
  }
  const EncoderEntryPoints& api() const { return dll.entryPoints(); }

  EncoderDll dll;
};

TEST_F(DllHost, ExportsExactlyTheThreeSessionFunctions) {
  // The order counts too. Names come in the order of the DLL's export name table, which is sorted,
  // so this list must stay alphabetical. One export more or less fails the test.
  const std::vector<std::string> expected = {
      "MJPEG_CreateEncoderSession", "MJPEG_DeleteEncoderSession", "MJPEG_Encode"};
  EXPECT_EQ(dll.exportedNames(), expected);
}

TEST_F(DllHost, CarriesTheProjectVersion) {
  // fileVersion returns four numbers joined by dots, or an empty string when the DLL has no
  // version resource, so the expected value must have the same four-part form.
  EXPECT_EQ(dll.fileVersion(), MJPEG_EXPECTED_FILE_VERSION);
}

// Every format at a size of full stripes and at an odd size with a short
// last stripe: a complete JFIF stream that decodes at the frame's size and
// equals, byte for byte, what the static library makes on this processor.
TEST_F(DllHost, EncodesEveryFormatLikeTheStaticLibrary) {
  struct Case {
    uint32_t format;
    uint32_t width;
    uint32_t height;
  };
  // The planar formats use 34x17 where the others use 33x17: their width stays even and only the
  // height is odd.
  constexpr Case kCases[] = {
      {FormatBgrx32, 64, 48},    {FormatBgrx32, 33, 17},   {FormatBgr24, 64, 48},
      {FormatBgr24, 33, 17},     {FormatYuyv, 64, 48},     {FormatYuyv, 33, 17},
      {FormatUyvy, 64, 48},      {FormatUyvy, 33, 17},     {FormatYvuPlanar, 64, 48},
      {FormatYvuPlanar, 34, 17}, {FormatYuvPlanar, 64, 48}, {FormatYuvPlanar, 34, 17},
  };
  // Changes with every case so that no two share a seed, while the DLL and the static library get
  // the same one within a case.
  uint32_t seed = 7;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << "x" << c.height);
    const EncodedFrame fromDll = EncodeThrough(api(), c.format, c.width, c.height, seed);
    const EncodedFrame fromStatic =
        EncodeThrough(StaticLibraryEntryPoints(), c.format, c.width, c.height, seed);
    ++seed;
    ASSERT_EQ(fromDll.result, ResultOk);
    // A stream no longer than the 623-byte header holds no picture data. Stopping here also keeps
    // the indexing below within the vector.
    ASSERT_GT(fromDll.bytes.size(), 623u);
    // A JPEG stream opens with the start-of-image marker FF D8 and closes with the end-of-image
    // marker FF D9. Finding the latter in the last two bytes shows that the reported length
    // neither cuts the stream nor runs past it.
    EXPECT_EQ(fromDll.bytes[0], 0xFF);
    EXPECT_EQ(fromDll.bytes[1], 0xD8);
    EXPECT_EQ(fromDll.bytes[fromDll.bytes.size() - 2], 0xFF);
    EXPECT_EQ(fromDll.bytes.back(), 0xD9);
    RgbImage decoded;
    ASSERT_TRUE(DecodeWithStb(fromDll.bytes.data(), fromDll.bytes.size(), &decoded));
    EXPECT_EQ(decoded.width, static_cast<int>(c.width));
    EXPECT_EQ(decoded.height, static_cast<int>(c.height));
    // Compared inside EXPECT_TRUE so that a mismatch prints this message and not two whole
    // streams.
    EXPECT_TRUE(fromDll.bytes == fromStatic.bytes) << "the DLL's frame differs from the static library's";
  }
}

// The result codes reach the host unchanged through the C calling convention.
TEST_F(DllHost, ReportsArgumentAndEncodingErrors) {
  const EncoderParams params = {16, 16, 64, 75};
  // A made-up address that is only compared, never dereferenced. It shows that a refused create
  // leaves the caller's session pointer as it was, rather than setting it to null.
  EncoderSession* const untouched = reinterpret_cast<EncoderSession*>(0x1234);
  EncoderSession* session = untouched;
  EXPECT_EQ(api().createEncoderSession(FormatBgrx32, nullptr, nullptr, &session),
            ResultInvalidArgument);
  EXPECT_EQ(api().createEncoderSession(6, &params, nullptr, &session), ResultInvalidArgument);
  EXPECT_EQ(api().createEncoderSession(0xFFFFFFFFu, &params, nullptr, &session),
            ResultInvalidArgument);
  EXPECT_EQ(session, untouched);

  session = nullptr;
  ASSERT_EQ(api().createEncoderSession(FormatBgrx32, &params, nullptr, &session), ResultOk);
  ASSERT_NE(session, nullptr);
  const GuardedBuffer frame = MakeFrame(FormatBgrx32, 16, 16, 64, 3);
  std::vector<uint8_t> output(2 * 16 * 16);
  const uint32_t fullLength = static_cast<uint32_t>(frame.size());
  const uint32_t zeroLength = 0;
  // One byte less than the frame needs, the closest length that must still be refused.
  const uint32_t shortLength = fullLength - 1;
  // A marker value: the failing calls below must leave it at 77, and only the successful one may
  // write it.
  uint32_t outputLength = 77;
  EXPECT_EQ(api().encode(session, nullptr, &fullLength, output.data(), &outputLength),
            ResultInvalidArgument);
  EXPECT_EQ(api().encode(session, frame.data(), &shortLength, output.data(), &outputLength),
            ResultInvalidArgument);
  EXPECT_EQ(outputLength, 77u);
  // 2 * 16 * 16 bytes cannot hold the 623-byte header.
  EXPECT_EQ(api().encode(session, frame.data(), &fullLength, output.data(), &outputLength),
            ResultEncodeFailed);
  EXPECT_EQ(outputLength, 77u);
  // An input length of zero is no error: the call succeeds and reports zero bytes of output, even
  // with this small buffer. It also shows that the session still works after the failed encode
  // before it.
  EXPECT_EQ(api().encode(session, frame.data(), &zeroLength, output.data(), &outputLength),
            ResultOk);
  EXPECT_EQ(outputLength, 0u);

  // Deleting sets the caller's pointer to null, so a second delete through the same variable finds
  // nothing to do and returns 0 again. A null address is accepted as well.
  EXPECT_EQ(api().deleteEncoderSession(&session), 0);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(api().deleteEncoderSession(&session), 0);
  EXPECT_EQ(api().deleteEncoderSession(nullptr), 0);
}

// Distinct sessions on distinct threads at once, as a capture host running
// several streams does.
TEST_F(DllHost, EncodesOnSeveralThreadsAtOnce) {
  constexpr uint32_t kFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                   FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
  // together gets its full size before any thread starts, so each thread writes its own element
  // and the vector never reallocates under them. alone is filled on this thread only.
  std::vector<EncodedFrame> alone, together(std::size(kFormats));
  for (const uint32_t format : kFormats) alone.push_back(EncodeThrough(api(), format, 96, 80, format));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run;
    // everything else is shared by reference.
    threads.emplace_back([&, i] {
      for (int repeat = 0; repeat < 8; ++repeat) {
        together[i] = EncodeThrough(api(), kFormats[i], 96, 80, kFormats[i]);
      }
    });
  }
  // All threads must have finished before together is read, and before the locals they refer to go
  // out of scope.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    SCOPED_TRACE(testing::Message() << "format " << kFormats[i]);
    EXPECT_EQ(together[i].result, ResultOk);
    EXPECT_TRUE(together[i].bytes == alone[i].bytes);
  }
}

// 32-bit hosts only: the 64-bit calling convention keeps the stack aligned to
// 16 bytes at every call.
#if defined(__i386__)
// Every format through all three functions, called with the stack 4, 8 and
// 12 bytes off its 16-byte alignment: the SSE2 code must not assume more than
// the host gives. The frames equal those of an aligned call.
TEST_F(DllHost, RunsOnAStackAlignedToFourBytesOnly) {
  constexpr uint32_t kFormats[] = {FormatBgrx32, FormatBgr24,     FormatYuyv,
                                   FormatUyvy,   FormatYvuPlanar, FormatYuvPlanar};
  constexpr uint32_t kWidth = 80, kHeight = 48;
  for (const uint32_t format : kFormats) {
    // The reference stream. The frame made below uses the same seed, format + 20, so the outputs
    // can be compared byte for byte.
    const EncodedFrame aligned = EncodeThrough(api(), format, kWidth, kHeight, format + 20);
    ASSERT_EQ(aligned.result, ResultOk);
    const int32_t stride = TightStride(format, kWidth);
    const GuardedBuffer frame = MakeFrame(format, kWidth, kHeight, stride, format + 20);
    // These are all the offsets from a 16-byte boundary that a stack aligned to 4 bytes can have,
    // besides 0.
    for (const uint32_t misalignment : {4u, 8u, 12u}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", stack off by " << misalignment);
      const EncoderParams params = {kWidth, kHeight, stride, 75};
      EncoderSession* session = nullptr;
      // The helper takes five argument words, so create's four are padded with a zero and delete's
      // one with four. Under the C calling convention the callee ignores extra words and the
      // caller removes them. The result comes back as an unsigned word and is cast to int32_t to
      // compare with the result codes.
      ASSERT_EQ(static_cast<int32_t>(CallWithStackMisaligned(
                    reinterpret_cast<const void*>(api().createEncoderSession),
                    {format, Word(&params), 0, Word(&session), 0}, misalignment)),
                ResultOk);
      std::vector<uint8_t> output(2 * kWidth * kHeight);
      const uint32_t inputLength = static_cast<uint32_t>(frame.size());
      uint32_t outputLength = 0;
      EXPECT_EQ(static_cast<int32_t>(CallWithStackMisaligned(
                    reinterpret_cast<const void*>(api().encode),
                    {Word(session), Word(frame.data()), Word(&inputLength), Word(output.data()),
                     Word(&outputLength)},
                    misalignment)),
                ResultOk);
      // Cut to the reported length first, or the unused rest of the buffer would make the
      // comparison fail.
      output.resize(outputLength);
      EXPECT_TRUE(output == aligned.bytes);
      EXPECT_EQ(CallWithStackMisaligned(reinterpret_cast<const void*>(api().deleteEncoderSession),
                                        {Word(&session), 0, 0, 0, 0}, misalignment),
                0u);
      EXPECT_EQ(session, nullptr);
    }
  }
}
#endif  // defined(__i386__)

// Loading and unloading do nothing of their own: the DLL unloads, loads
// again and encodes as before.
TEST(DllLifetime, UnloadsAndLoadsAgain) {
  // Declared outside the block so that the first stream outlives the DLL that made it.
  std::vector<uint8_t> first;
  {
    EncoderDll dll;
    ASSERT_TRUE(dll.complete());
    const EncodedFrame frame = EncodeThrough(dll.entryPoints(), FormatYuyv, 32, 32, 11);
    ASSERT_EQ(frame.result, ResultOk);
    first = frame.bytes;
    // Called explicitly to check its result. EncodeThrough has already deleted its session, so
    // none outlives the code it needs, and the destructor's own unload then finds nothing loaded.
    EXPECT_TRUE(dll.unload());
  }
  EncoderDll again;
  ASSERT_TRUE(again.complete());
  const EncodedFrame frame = EncodeThrough(again.entryPoints(), FormatYuyv, 32, 32, 11);
  EXPECT_EQ(frame.result, ResultOk);
  EXPECT_TRUE(frame.bytes == first);
}

}  // namespace
}  // namespace mjpeg_test
