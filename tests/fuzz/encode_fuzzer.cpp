// Fuzzes the three exported functions. The tail of the input chooses the
// session (format, size, stride, quality, override), the frame (input length,
// content), the processor class and missing pointers; the head is pixel data.
// The input and output are guarded buffers of exactly the stated sizes, so
// that an access past either faults, in the plain replay too, and the
// sanitizers catch the rest. Every result must be
// the one the arguments call for, and every frame that succeeds must decode.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "api/frame_driver.h"
#include "fuzz/fuzz_data_producer.h"
#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "support/decoders.h"
#include "support/guarded_buffer.h"

namespace {

using mjpeg_test::FuzzDataProducer;

// Bounds that keep one run fast: widths and heights up to and past the
// limits are still tried, with the other dimension small.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;
// Cap of 2 MiB on the input length. CarveCase cuts longer lengths down to it, so a case whose
// frame needs more is always a short-input case.
constexpr uint64_t kMaxInputBytes = uint64_t{2} << 20;
constexpr uint32_t kMaxDimension = 65500;
constexpr uint8_t kOutputFill = 0xA5;

// Includes both sides of the 65500 limit and values with the top bit set, which would turn
// negative in a signed 32-bit variable.
constexpr uint32_t kEdgeDimensions[] = {0,     1,     2,      15,         16,        17,
                                        65499, 65500, 65501,  65535,      65536,     100000,
                                        0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
constexpr int32_t kEdgeStrides[] = {0, -1, -4, INT32_MIN, INT32_MAX, 1, 3, 4};
constexpr int32_t kEdgeQualities[] = {0, -1, 100, 101, 250, INT32_MIN, INT32_MAX};
constexpr mjpeg::CpuFeatures kCpuClasses[] = {
    0,
    mjpeg::CpuMmx,
    mjpeg::CpuMmx | mjpeg::CpuMmxExt,
    mjpeg::CpuMmxExt,
    mjpeg::CpuSse2,
    mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2,
};

// CarveCase casts a drawn number to this enum, so None has to stay 0 and the others have to run on
// from 1 without gaps.
enum class MissingPointer { None, Params, SessionOut, Session, Input, InputLength, Output, OutputLength };
enum class Fill { Payload, Noise, Constant, Gradient };

// Everything one run depends on apart from the payload bytes. An empty qualityOverride is passed
// as a null pointer, and an empty cpuFeatures leaves processor detection alone.
struct FuzzCase {
  uint32_t format = 0;
  EncoderParams params{};
  std::optional<uint32_t> qualityOverride;
  uint32_t inputLength = 0;
  Fill fill = Fill::Payload;
  uint32_t fillValue = 0;
  std::optional<mjpeg::CpuFeatures> cpuFeatures;
  MissingPointer missing = MissingPointer::None;
  bool encodeTwice = false;
};

// Prints the case and aborts, so the fuzzing engine records the input as a crash. A case without
// an override prints as "none/0".
[[noreturn]] void Fail(const FuzzCase& c, const char* what, int32_t result) {
  std::fprintf(stderr,
               "mjpeg fuzz finding: %s (result %d; format %u, %ux%u, stride %d, quality %d, "
               "override %s%u, input length %u)\n",
               what, result, c.format, c.params.width, c.params.height, c.params.stride,
               c.params.quality, c.qualityOverride ? "" : "none/", c.qualityOverride.value_or(0),
               c.inputLength);
  std::abort();
}

void Require(bool condition, const FuzzCase& c, const char* what, int32_t result) {
  if (!condition) Fail(c, what, result);
}

bool IsRgb(uint32_t format) { return format == FormatBgrx32 || format == FormatBgr24; }

// The product is taken in 64 bits, since a width of 0xFFFFFFFF at 4 bytes does not fit in 32. The
// 2 bytes for other formats only shape the strides CarveCase tries, because StrideCoversRow
// ignores stride outside RGB.
int64_t RowBytes(uint32_t format, uint32_t width) {
  return int64_t{width} * (format == FormatBgrx32 ? 4 : format == FormatBgr24 ? 3 : 2);
}

// Both sides compare as signed 64-bit values, so a negative stride never covers an RGB row.
bool StrideCoversRow(const FuzzCase& c) {
  return !IsRgb(c.format) || c.params.stride >= RowBytes(c.format, c.params.width);
}

// The bytes a frame of the case reads; for RGB input with a valid stride the
// last row starts (height - 1) strides into the buffer.
uint64_t FrameBytes(const FuzzCase& c) {
  const uint64_t w = c.params.width, h = c.params.height;
  switch (c.format) {
    case FormatBgrx32:
    case FormatBgr24:
      // Without rows, h - 1 would wrap, and a short or negative stride would give a meaningless
      // product, so both cases fall back to the tightly packed size.
      if (h == 0 || !StrideCoversRow(c)) return w * h * (c.format == FormatBgrx32 ? 4 : 3);
      // The last row counts without its padding: 10 x 3 BGR24 at stride 32 needs 2 * 32 + 30 = 94
      // bytes, not 96.
      return (h - 1) * static_cast<uint64_t>(c.params.stride) + RowBytes(c.format, c.params.width);
    case FormatYuyv:
    case FormatUyvy:
      return 2 * w * h;
    default:
      // The division comes last and rounds down: 3 x 3 pixels give 27 / 2 = 13 bytes.
      return 3 * w * h / 2;
  }
}

// Size classes, the cheap ones most often: small, medium, one dimension at
// or past a limit, anything.
enum class SizeClass { Small, Medium, Edge, Wild };

SizeClass PickSizeClass(FuzzDataProducer& tail) {
  // Repeated entries are the weights: four of the eight slots are small, two medium, one edge and
  // one wild.
  constexpr SizeClass kClasses[] = {SizeClass::Small,  SizeClass::Small, SizeClass::Small,
                                    SizeClass::Small,  SizeClass::Medium, SizeClass::Medium,
                                    SizeClass::Edge,   SizeClass::Wild};
  return kClasses[tail.Uint32InRange(0, std::size(kClasses) - 1)];
}

uint32_t PickDimension(FuzzDataProducer& tail, SizeClass sizeClass) {
  switch (sizeClass) {
    case SizeClass::Small: return tail.Uint32InRange(1, 48);
    case SizeClass::Medium: return tail.Uint32InRange(1, 256);
    // This is the partner of an edge dimension. It is kept small, and may be 0, so that the
    // product stays low.
    case SizeClass::Edge: return tail.Uint32InRange(0, 40);
    case SizeClass::Wild: return tail.Uint32InRange(0, 70000);
  }
  return 0;
}

// Draws the whole case from the tail. Each draw uses up input, so adding, removing or reordering
// one changes what saved inputs mean. Format, size and stride must be settled before FrameBytes is
// called for the length.
FuzzCase CarveCase(FuzzDataProducer& tail) {
  FuzzCase c;
  // Choices 0 to 11 cover formats 0 to 5 twice each, 12 gives the first invalid number, 13 the
  // largest, and 14 and 15 any 32-bit value.
  const uint32_t formatChoice = tail.Uint32InRange(0, 15);
  c.format = formatChoice < 12 ? formatChoice % 6 : formatChoice == 12 ? 6
             : formatChoice == 13 ? UINT32_MAX : tail.Uint32();

  const SizeClass sizeClass = PickSizeClass(tail);
  uint32_t& width = c.params.width;
  uint32_t& height = c.params.height;
  if (sizeClass == SizeClass::Edge) {
    const uint32_t edge = kEdgeDimensions[tail.Uint32InRange(0, std::size(kEdgeDimensions) - 1)];
    const bool edgeIsWidth = tail.Bool();
    width = edgeIsWidth ? edge : PickDimension(tail, sizeClass);
    height = edgeIsWidth ? PickDimension(tail, sizeClass) : edge;
  } else {
    width = PickDimension(tail, sizeClass);
    height = PickDimension(tail, sizeClass);
  }
  // The larger dimension is kept and the other shrinks until the product fits: 70000 x 50 becomes
  // 70000 x 3. Beside a huge edge value the other can reach 0, which ExpectedResult then treats as
  // an invalid size.
  if (uint64_t{width} * height > kMaxPixels) {
    if (width >= height) height = static_cast<uint32_t>(kMaxPixels / width);
    else width = static_cast<uint32_t>(kMaxPixels / height);
  }

  const int64_t row = RowBytes(c.format, width);
  // Choices 0 to 3 pack rows tightly, 4 pads them, 5 makes them too short and 6 takes an edge
  // value. A narrow row can go negative in case 5: 3 bytes less 8 is -5.
  switch (tail.Uint32InRange(0, 6)) {
    case 4: c.params.stride = static_cast<int32_t>(row + tail.Uint32InRange(1, 64)); break;
    case 5: c.params.stride = static_cast<int32_t>(row - tail.Uint32InRange(1, 8)); break;
    case 6: c.params.stride = kEdgeStrides[tail.Uint32InRange(0, std::size(kEdgeStrides) - 1)]; break;
    default: c.params.stride = static_cast<int32_t>(row); break;
  }

  // Five of seven choices stay within 1 to 100. The rest may lie far outside, and RunCase still
  // requires session creation to succeed with them.
  switch (tail.Uint32InRange(0, 6)) {
    case 5: c.params.quality = kEdgeQualities[tail.Uint32InRange(0, std::size(kEdgeQualities) - 1)]; break;
    case 6: c.params.quality = tail.Int32(); break;
    default: c.params.quality = static_cast<int32_t>(tail.Uint32InRange(1, 100)); break;
  }
  switch (tail.Uint32InRange(0, 3)) {
    // The range runs one past 100 and down to 0, so both ends of the percentage scale are crossed.
    case 2: c.qualityOverride = tail.Uint32InRange(0, 101); break;
    case 3: c.qualityOverride = tail.Uint32(); break;
    default: break;
  }

  const uint64_t needed = FrameBytes(c);
  uint64_t length = needed;
  // Choices 1 and 2 keep the exact length. The others try an empty input, a few bytes missing, an
  // arbitrary shorter length, a small excess, more than double, and a length unrelated to the
  // frame.
  switch (tail.Uint32InRange(0, 7)) {
    case 0: length = 0; break;
    // The subtraction stops at 0: a frame of 10 bytes with 16 drawn gives an empty input instead
    // of a wrapped length.
    case 3: length = needed - std::min<uint64_t>(needed, tail.Uint32InRange(1, 16)); break;
    case 4: length = tail.Uint32InRange(0, static_cast<uint32_t>(std::min(needed, kMaxInputBytes))); break;
    case 5: length = needed + tail.Uint32InRange(1, 4096); break;
    case 6: length = 2 * needed + tail.Uint32InRange(0, 65536); break;
    case 7: length = tail.Uint32InRange(0, static_cast<uint32_t>(kMaxInputBytes)); break;
    default: break;
  }
  // The cap also applies to exact lengths, so a huge stride over several rows leaves the input
  // short. ExpectedResult compares against this final value and then expects a refusal.
  c.inputLength = static_cast<uint32_t>(std::min(length, kMaxInputBytes));

  c.fill = static_cast<Fill>(tail.Uint32InRange(0, 3));
  c.fillValue = tail.Uint32();
  // Numbers 0 to 5 pick a table entry, 6 takes random feature bits, and 7 leaves the override
  // empty.
  const uint32_t cpuChoice = tail.Uint32InRange(0, std::size(kCpuClasses) + 1);
  if (cpuChoice < std::size(kCpuClasses)) c.cpuFeatures = kCpuClasses[cpuChoice];
  else if (cpuChoice == std::size(kCpuClasses)) c.cpuFeatures = tail.Uint32();
  const uint32_t missingChoice = tail.Uint32InRange(0, 23);
  // Choices 0 to 16 leave every pointer in place; 17 to 23 map to 1 to 7, Params through
  // OutputLength.
  if (missingChoice > 16) c.missing = static_cast<MissingPointer>(missingChoice - 16);
  c.encodeTwice = tail.Bool();
  return c;
}

void FillInput(const FuzzCase& c, const uint8_t* payload, size_t payloadSize, uint8_t* input) {
  const size_t length = c.inputLength;
  switch (c.fill) {
    case Fill::Payload:
      // An empty payload needs its own path, because the loop below advances by payloadSize and
      // would never end.
      if (payloadSize == 0) {
        std::memset(input, 0, length);
        return;
      }
      // Repeats the payload and trims the last copy: 3 bytes into 8 are copied as 3, 3 and 2.
      for (size_t done = 0; done < length; done += payloadSize) {
        std::memcpy(input + done, payload, std::min(payloadSize, length - done));
      }
      return;
    case Fill::Noise: {
      // The xorshift steps below map 0 to 0 forever, so the lowest bit is set to keep the seed
      // nonzero.
      uint32_t state = c.fillValue | 1;
      for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        input[i] = static_cast<uint8_t>(state >> 24);
      }
      return;
    }
    case Fill::Constant:
      std::memset(input, static_cast<uint8_t>(c.fillValue), length);
      return;
    case Fill::Gradient:
      for (size_t i = 0; i < length; ++i) {
        // The multiplier is odd and at most 255. With 1 each value lasts 16 bytes; with 33 the
        // bytes begin 0, 2, 4, 6. Values wrap at 256.
        input[i] = static_cast<uint8_t>((i * ((c.fillValue & 0xFF) | 1)) >> 4);
      }
      return;
  }
}

bool Untouched(const uint8_t* output, size_t size) {
  // Comparing the buffer with itself shifted by one byte shows that all bytes are equal, so
  // checking the first against the fill covers the rest. Size 0 is answered first, as there is no
  // first byte and size - 1 would wrap.
  return size == 0 || (output[0] == kOutputFill && std::memcmp(output, output + 1, size - 1) == 0);
}

// What the case's arguments call for, given that session creation succeeded
// and no pointer is missing.
enum class Expected { Empty, Refused, Failed, RefusedOrFailed, EncodedOrTooBig };

// Empty input is decided before anything else, so it succeeds even with an invalid size or stride.
// When both length and size are wrong, either error is accepted, which leaves the order of the
// encoder's own checks open.
Expected ExpectedResult(const FuzzCase& c) {
  if (c.inputLength == 0) return Expected::Empty;
  const bool lengthOk = StrideCoversRow(c) && c.inputLength >= FrameBytes(c);
  const bool sizeOk = c.params.width >= 1 && c.params.width <= kMaxDimension &&
                      c.params.height >= 1 && c.params.height <= kMaxDimension;
  if (!lengthOk && !sizeOk) return Expected::RefusedOrFailed;
  if (!lengthOk) return Expected::Refused;
  if (!sizeOk) return Expected::Failed;
  return Expected::EncodedOrTooBig;
}

bool ResultAllowed(Expected expected, int32_t result) {
  switch (expected) {
    case Expected::Empty: return result == ResultOk;
    case Expected::Refused: return result == ResultInvalidArgument;
    case Expected::Failed: return result == ResultEncodeFailed;
    case Expected::RefusedOrFailed:
      return result == ResultInvalidArgument || result == ResultEncodeFailed;
    case Expected::EncodedOrTooBig: return result == ResultOk || result == ResultEncodeFailed;
  }
  return false;
}

// A complete stream that stb_image decodes to the frame's size.
void CheckStream(const FuzzCase& c, const uint8_t* stream, uint32_t length, int32_t result) {
  // This has to come first, since the checks below index from the end of the stream and would wrap
  // on a shorter one.
  Require(length >= 4, c, "stream too short", result);
  Require(stream[0] == 0xFF && stream[1] == 0xD8, c, "no start of image", result);
  // The end marker must be the very last two bytes, so a length that counts trailing bytes fails
  // here.
  Require(stream[length - 2] == 0xFF && stream[length - 1] == 0xD9, c, "no end of image", result);
  mjpeg_test::RgbImage image;
  Require(mjpeg_test::DecodeWithStb(stream, length, &image), c, "stb_image refused the frame", result);
  Require(image.width == static_cast<int>(c.params.width) &&
              image.height == static_cast<int>(c.params.height),
          c, "decoded size differs", result);
}

// A frame of valid size and length fails only when its stream does not fit
// 2 * width * height bytes: with room to spare (every block coded at its
// worst, byte stuffing included) it must encode, to more than that.
void CheckTooBig(const FuzzCase& c, EncoderSession* session, const uint8_t* input) {
  // Both dimensions round up to a multiple of 16. A 17 x 16 frame counts as 32 x 16 = 512 pixels
  // and gets 12 * 512 + 4096 = 10240 bytes, against 544 in EncodeFrame.
  const uint64_t paddedPixels = ((uint64_t{c.params.width} + 15) & ~uint64_t{15}) *
                                ((uint64_t{c.params.height} + 15) & ~uint64_t{15});
  const uint32_t capacity = static_cast<uint32_t>(12 * paddedPixels + 4096);
  const std::unique_ptr<uint8_t[]> roomy(new uint8_t[capacity]);
  uint32_t length = 0;
  const int32_t result =
      mjpeg::EncodeFrameWithCapacity(session, input, &c.inputLength, roomy.get(), capacity, &length);
  Require(result == ResultOk, c, "a valid frame failed with room to spare", result);
  // Strictly more, because a stream of exactly 2 * width * height bytes would have fitted and
  // should not have failed.
  Require(length > 2 * uint64_t{c.params.width} * c.params.height, c,
          "a frame that fits its buffer failed", result);
  CheckStream(c, roomy.get(), length, result);
}

struct FrameOutcome {
  int32_t result = 0;
  uint32_t length = 0;
  mjpeg_test::GuardedBuffer bytes;
};

// Encodes once and checks the result against the model in ExpectedResult. The session may already
// have encoded or failed a frame, and the outcome must not depend on that.
FrameOutcome EncodeFrame(const FuzzCase& c, EncoderSession* session, const uint8_t* input,
                         const uint8_t* inputCopy) {
  const size_t outputSize = 2 * size_t{c.params.width} * c.params.height;
  FrameOutcome frame;
  frame.bytes = mjpeg_test::GuardedBuffer(outputSize, kOutputFill);
  // A starting value that shows whether the call wrote the length; on failure it must still be
  // there.
  const uint32_t untouchedLength = 0xDEADBEEF;
  frame.length = untouchedLength;

  frame.result = MJPEG_Encode(c.missing == MissingPointer::Session ? nullptr : session,
                              c.missing == MissingPointer::Input ? nullptr : input,
                              c.missing == MissingPointer::InputLength ? nullptr : &c.inputLength,
                              c.missing == MissingPointer::Output ? nullptr : frame.bytes.data(),
                              c.missing == MissingPointer::OutputLength ? nullptr : &frame.length);
  const int32_t result = frame.result;
  Require(std::memcmp(input, inputCopy, c.inputLength) == 0, c, "the input was modified", result);
  // A missing pointer outranks every other condition: even an empty input, otherwise a success,
  // must be refused. Params and SessionOut never get here, because RunCase returns after creation.
  if (c.missing != MissingPointer::None) {
    Require(result == ResultInvalidArgument, c, "a missing pointer was not refused", result);
    Require(frame.length == untouchedLength, c, "output length written on failure", result);
    Require(Untouched(frame.bytes.data(), outputSize), c, "output written on failure", result);
    return frame;
  }
  const Expected expected = ExpectedResult(c);
  Require(ResultAllowed(expected, result), c, "unexpected result", result);
  if (result != ResultOk) {
    Require(frame.length == untouchedLength, c, "output length written on failure", result);
    // Only a refused frame must leave the output alone. A frame that fails during encoding may
    // already have written part of its stream.
    if (result == ResultInvalidArgument) {
      Require(Untouched(frame.bytes.data(), outputSize), c, "output written on a refused frame", result);
    }
    if (expected == Expected::EncodedOrTooBig) CheckTooBig(c, session, input);
    return frame;
  }
  if (expected == Expected::Empty) {
    Require(frame.length == 0, c, "empty input gave a nonzero length", result);
    Require(Untouched(frame.bytes.data(), outputSize), c, "empty input wrote output", result);
    return frame;
  }
  // Checked before CheckStream, which reads up to this length from the guarded buffer.
  Require(frame.length <= outputSize, c, "length beyond the buffer", result);
  CheckStream(c, frame.bytes.data(), frame.length, result);
  return frame;
}

void RunCase(const FuzzCase& c, const uint8_t* payload, size_t payloadSize) {
  // Lives until the run returns, so creation, both encodes and deletion see the same features and
  // the next input starts without them.
  std::optional<mjpeg::ScopedCpuFeaturesOverride> cpuOverride;
  // Random bits may name AVX2, which only a processor that has it runs.
  const mjpeg::CpuFeatures runnable = mjpeg::DecodeCpuFeatures(mjpeg::ReadCpuid()) | ~mjpeg::CpuAvx2;
  if (c.cpuFeatures) cpuOverride.emplace(*c.cpuFeatures & runnable);

  // A marker address that is never dereferenced. It tells an untouched handle from one that was
  // set, even if it was set to null.
  EncoderSession* const untouchedSession = reinterpret_cast<EncoderSession*>(uintptr_t{0x5E55});
  EncoderSession* session = untouchedSession;
  const int32_t created = MJPEG_CreateEncoderSession(
      c.format, c.missing == MissingPointer::Params ? nullptr : &c.params,
      c.qualityOverride ? &*c.qualityOverride : nullptr,
      c.missing == MissingPointer::SessionOut ? nullptr : &session);
  // Only a null pointer or a format above 5 may stop creation. Bad sizes, strides and qualities
  // must pass here, and size and stride errors show up when a frame is encoded. No session exists
  // on this path, so there is nothing to delete.
  if (c.missing == MissingPointer::Params || c.missing == MissingPointer::SessionOut || c.format > 5) {
    Require(created == ResultInvalidArgument, c, "creation not refused", created);
    Require(session == untouchedSession, c, "session handle written on failure", created);
    return;
  }
  Require(created == ResultOk && session != nullptr && session != untouchedSession, c,
          "creation failed", created);

  mjpeg_test::GuardedBuffer input(c.inputLength);
  FillInput(c, payload, payloadSize, input.data());
  // Kept so that EncodeFrame can tell whether the encoder changed its input.
  const std::unique_ptr<uint8_t[]> inputCopy(new uint8_t[c.inputLength]);
  std::memcpy(inputCopy.get(), input.data(), c.inputLength);
  const FrameOutcome first = EncodeFrame(c, session, input.data(), inputCopy.get());
  if (c.encodeTwice) {
    // Reuses the session and input, so state left over from the first frame, or from the retry in
    // CheckTooBig, shows up as a different result or different bytes.
    const FrameOutcome second = EncodeFrame(c, session, input.data(), inputCopy.get());
    Require(second.result == first.result, c, "the same frame gave another result", second.result);
    if (first.result == ResultOk) {
      Require(second.length == first.length &&
                  std::memcmp(second.bytes.data(), first.bytes.data(), first.length) == 0,
              c, "the same frame gave other bytes", second.result);
    }
  }

  // Deletion must clear the caller's handle, which makes the repeat below a call on a null handle.
  // That call and a null pointer to the handle must both return 0.
  Require(MJPEG_DeleteEncoderSession(&session) == 0 && session == nullptr, c, "deletion failed", 0);
  Require(MJPEG_DeleteEncoderSession(&session) == 0 && session == nullptr, c, "second deletion failed", 0);
  Require(MJPEG_DeleteEncoderSession(nullptr) == 0, c, "deletion of no handle failed", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDataProducer tail(data, size);
  // Carving comes first, because the payload is whatever the choices leave over.
  const FuzzCase c = CarveCase(tail);
  RunCase(c, tail.Remaining(), tail.RemainingSize());
  return 0;
}
