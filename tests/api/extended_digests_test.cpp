// The extended interface gives the same bytes on every processor: digests
// (FNV-1a) of a fixed set of frames (every layout and sampling at an odd
// size, ranges and matrices, tiny and wider frames, restart intervals,
// optimised tables, qualities) pinned here, for every processor class this
// processor can run (forced through the test override), for its own
// detection, and for the second frame of each encoder too.
//
// Under an emulated processor (MJPEG_EXPECT_CPU_FEATURES set by
// scripts/test_x86_32.sh) real detection picks the class; the Windows build
// runs the same test under wine (tests/win). A deliberate change of the
// streams moves these values: the failure prints the whole table anew.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "api/extended_frames.h"
#include "simd/cpu_features.h"
#include "simd/processor_classes.h"
#include "support/test_random.h"

namespace mjpegx_test {
namespace {

using mjpeg::CpuFeatures;

// The field order is that of the rows in kFrames and of the text RowText prints. Change all three
// together, or a printed table no longer fits when pasted back.
struct DigestFrame {
  uint32_t layout, sampling, range, matrix;
  uint32_t width, height;
  uint32_t quality, restartRows, flags;
  // The 64-bit hash of the complete encoded stream, so a change in a header byte moves it as much
  // as a change in the picture data.
  uint64_t digest;
};

// RowText prints these short names, so renaming one here means renaming it there as well.
constexpr uint32_t L = MJPEG_RANGE_LIMITED, F = MJPEG_RANGE_FULL, D = MJPEG_RANGE_DEFAULT;
constexpr uint32_t B601 = MJPEG_MATRIX_BT601, B709 = MJPEG_MATRIX_BT709;
constexpr uint32_t S420 = MJPEG_SAMPLING_420, S422 = MJPEG_SAMPLING_422, S444 = MJPEG_SAMPLING_444,
                   SGRAY = MJPEG_SAMPLING_GRAY;
constexpr uint32_t OPT = MJPEG_FLAG_OPTIMIZE_HUFFMAN;

// clang-format off
constexpr DigestFrame kFrames[] = {
    // Every layout and sampling at an odd size.
    {MJPEG_LAYOUT_BGRX, S420, D, B601, 37, 21, 75, 0, 0, 0x606c74d5ef2929d3ull},
    {MJPEG_LAYOUT_BGRX, S422, D, B601, 37, 21, 75, 0, 0, 0xb6e09897db268052ull},
    {MJPEG_LAYOUT_BGRX, S444, D, B601, 37, 21, 75, 0, 0, 0xe87cc7be475cc0c3ull},
    {MJPEG_LAYOUT_BGRX, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x7730c2f7a565837full},
    {MJPEG_LAYOUT_RGBX, S420, D, B601, 37, 21, 75, 0, 0, 0x1f3c5c7cdbf0338bull},
    {MJPEG_LAYOUT_RGBX, S422, D, B601, 37, 21, 75, 0, 0, 0x428bcfaef03d2cc4ull},
    {MJPEG_LAYOUT_RGBX, S444, D, B601, 37, 21, 75, 0, 0, 0xdcb36faec675e2feull},
    {MJPEG_LAYOUT_RGBX, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x82ab640c5bb4d8feull},
    {MJPEG_LAYOUT_BGRA, S420, D, B601, 37, 21, 75, 0, 0, 0xf509459692826f4eull},
    {MJPEG_LAYOUT_BGRA, S422, D, B601, 37, 21, 75, 0, 0, 0x922fa4c36f485d10ull},
    {MJPEG_LAYOUT_BGRA, S444, D, B601, 37, 21, 75, 0, 0, 0x4420719c94484a27ull},
    {MJPEG_LAYOUT_BGRA, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x51a200dcc5b8ff18ull},
    {MJPEG_LAYOUT_RGBA, S420, D, B601, 37, 21, 75, 0, 0, 0xcc2ada791e2ef2adull},
    {MJPEG_LAYOUT_RGBA, S422, D, B601, 37, 21, 75, 0, 0, 0x98b952e5d7177e2cull},
    {MJPEG_LAYOUT_RGBA, S444, D, B601, 37, 21, 75, 0, 0, 0x52d007caf011064cull},
    {MJPEG_LAYOUT_RGBA, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x479d6db2320b3389ull},
    {MJPEG_LAYOUT_BGR24, S420, D, B601, 37, 21, 75, 0, 0, 0x669d80a323e6b3afull},
    {MJPEG_LAYOUT_BGR24, S422, D, B601, 37, 21, 75, 0, 0, 0x7acbdc5c14d98452ull},
    {MJPEG_LAYOUT_BGR24, S444, D, B601, 37, 21, 75, 0, 0, 0xf283e3dac2d2ab01ull},
    {MJPEG_LAYOUT_BGR24, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x9fffea27eda17c61ull},
    {MJPEG_LAYOUT_RGB24, S420, D, B601, 37, 21, 75, 0, 0, 0x9123ac9a1584457dull},
    {MJPEG_LAYOUT_RGB24, S422, D, B601, 37, 21, 75, 0, 0, 0xe7a8361e2adcf9b3ull},
    {MJPEG_LAYOUT_RGB24, S444, D, B601, 37, 21, 75, 0, 0, 0x9e900a9949cdaac0ull},
    {MJPEG_LAYOUT_RGB24, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x2a812bbb75d46502ull},
    {MJPEG_LAYOUT_YUYV, S420, D, B601, 37, 21, 75, 0, 0, 0xaaf6629912bae642ull},
    {MJPEG_LAYOUT_YUYV, S422, D, B601, 37, 21, 75, 0, 0, 0x8df915c78f42c07cull},
    {MJPEG_LAYOUT_YUYV, S444, D, B601, 37, 21, 75, 0, 0, 0x1d22738cd03b0f66ull},
    {MJPEG_LAYOUT_YUYV, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x53db60fa9f2a0cbaull},
    {MJPEG_LAYOUT_UYVY, S420, D, B601, 37, 21, 75, 0, 0, 0xc0e01628ba5b9d89ull},
    {MJPEG_LAYOUT_UYVY, S422, D, B601, 37, 21, 75, 0, 0, 0xca06cedf13137fecull},
    {MJPEG_LAYOUT_UYVY, S444, D, B601, 37, 21, 75, 0, 0, 0x67e6eb2168343c3bull},
    {MJPEG_LAYOUT_UYVY, SGRAY, D, B601, 37, 21, 75, 0, 0, 0xdb79933dfc4750a5ull},
    {MJPEG_LAYOUT_NV12, S420, D, B601, 37, 21, 75, 0, 0, 0x711f6a7dc657c881ull},
    {MJPEG_LAYOUT_NV12, S422, D, B601, 37, 21, 75, 0, 0, 0x8ea9f0c4291657e3ull},
    {MJPEG_LAYOUT_NV12, S444, D, B601, 37, 21, 75, 0, 0, 0xcd20dbb6315c56f8ull},
    {MJPEG_LAYOUT_NV12, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x26d70beca8088e36ull},
    {MJPEG_LAYOUT_NV21, S420, D, B601, 37, 21, 75, 0, 0, 0xf80fb4b9c198cafcull},
    {MJPEG_LAYOUT_NV21, S422, D, B601, 37, 21, 75, 0, 0, 0x11644f3871329d2dull},
    {MJPEG_LAYOUT_NV21, S444, D, B601, 37, 21, 75, 0, 0, 0x0d9cacd26ca94955ull},
    {MJPEG_LAYOUT_NV21, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x525de0248a2fac75ull},
    {MJPEG_LAYOUT_I420, S420, D, B601, 37, 21, 75, 0, 0, 0xdbac5fc6fad05b85ull},
    {MJPEG_LAYOUT_I420, S422, D, B601, 37, 21, 75, 0, 0, 0xe9486779997ef9dbull},
    {MJPEG_LAYOUT_I420, S444, D, B601, 37, 21, 75, 0, 0, 0x7d0c6c0c860deaf5ull},
    {MJPEG_LAYOUT_I420, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x4895628d57365fa7ull},
    {MJPEG_LAYOUT_YV12, S420, D, B601, 37, 21, 75, 0, 0, 0x9d8296b0670624d9ull},
    {MJPEG_LAYOUT_YV12, S422, D, B601, 37, 21, 75, 0, 0, 0x30dda9d27b4a84beull},
    {MJPEG_LAYOUT_YV12, S444, D, B601, 37, 21, 75, 0, 0, 0x902b7c59e8537a96ull},
    {MJPEG_LAYOUT_YV12, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x398cc1ed039d754aull},
    {MJPEG_LAYOUT_I422, S420, D, B601, 37, 21, 75, 0, 0, 0x49ba74280dcf165aull},
    {MJPEG_LAYOUT_I422, S422, D, B601, 37, 21, 75, 0, 0, 0xf063bf634c677abaull},
    {MJPEG_LAYOUT_I422, S444, D, B601, 37, 21, 75, 0, 0, 0x96741afdb0943d26ull},
    {MJPEG_LAYOUT_I422, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x68867600613a5192ull},
    {MJPEG_LAYOUT_I444, S420, D, B601, 37, 21, 75, 0, 0, 0xc32c473410239b32ull},
    {MJPEG_LAYOUT_I444, S422, D, B601, 37, 21, 75, 0, 0, 0x57e03f896f06d7edull},
    {MJPEG_LAYOUT_I444, S444, D, B601, 37, 21, 75, 0, 0, 0xe8a983659193c1e5ull},
    {MJPEG_LAYOUT_I444, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x45ecd5ce57bfa1c4ull},
    {MJPEG_LAYOUT_GRAY, S420, D, B601, 37, 21, 75, 0, 0, 0x5d502a07ef4c678eull},
    {MJPEG_LAYOUT_GRAY, S422, D, B601, 37, 21, 75, 0, 0, 0x4a3d8cc85326fee5ull},
    {MJPEG_LAYOUT_GRAY, S444, D, B601, 37, 21, 75, 0, 0, 0xcc259da0352e5dcdull},
    {MJPEG_LAYOUT_GRAY, SGRAY, D, B601, 37, 21, 75, 0, 0, 0x81cf4963805115c8ull},
    // Ranges and matrices.
    {MJPEG_LAYOUT_YUYV, S422, F, B601, 37, 21, 75, 0, 0, 0xdbdc3a5e5dbd3385ull},
    {MJPEG_LAYOUT_YUYV, S422, L, B709, 37, 21, 75, 0, 0, 0x0f282c83973f672bull},
    {MJPEG_LAYOUT_UYVY, S420, F, B709, 37, 21, 75, 0, 0, 0xe463dfbbed578eb6ull},
    {MJPEG_LAYOUT_NV12, S420, F, B601, 37, 21, 75, 0, 0, 0xe3cdc36c5ad67194ull},
    {MJPEG_LAYOUT_NV21, S420, L, B709, 37, 21, 75, 0, 0, 0x1b9821d536a8266bull},
    {MJPEG_LAYOUT_I420, S420, F, B709, 37, 21, 75, 0, 0, 0x9612b3edc1ced65dull},
    {MJPEG_LAYOUT_YV12, S422, F, B601, 37, 21, 75, 0, 0, 0x7fbf5adc2711e10eull},
    {MJPEG_LAYOUT_I422, S422, L, B709, 37, 21, 75, 0, 0, 0x4f0c368936debceaull},
    {MJPEG_LAYOUT_I444, S444, F, B709, 37, 21, 75, 0, 0, 0x22016848210acafcull},
    {MJPEG_LAYOUT_I444, S420, F, B601, 37, 21, 75, 0, 0, 0xff08be16725fd1d5ull},
    {MJPEG_LAYOUT_GRAY, SGRAY, L, B601, 37, 21, 75, 0, 0, 0x1a11f44c50e9326aull},
    {MJPEG_LAYOUT_GRAY, S420, L, B601, 37, 21, 75, 0, 0, 0x894d8c2ce5866002ull},
    // Tiny frames.
    {MJPEG_LAYOUT_BGRX, S420, D, B601, 1, 1, 75, 0, 0, 0xca7a5103e30f7a4bull},
    {MJPEG_LAYOUT_RGB24, S444, D, B601, 2, 1, 75, 0, 0, 0xb8fea4bc35036d69ull},
    {MJPEG_LAYOUT_YUYV, S422, D, B601, 1, 1, 75, 0, 0, 0x00e9b1c23ec5b6baull},
    {MJPEG_LAYOUT_NV12, S420, D, B601, 2, 1, 75, 0, 0, 0xcfb9aaf4da607351ull},
    {MJPEG_LAYOUT_I420, S420, D, B601, 1, 2, 75, 0, 0, 0xeb102d672f695814ull},
    {MJPEG_LAYOUT_GRAY, SGRAY, D, B601, 1, 1, 75, 0, 0, 0x986f21a8fe937be8ull},
    // Wider frames: whole vectors and their tails.
    {MJPEG_LAYOUT_BGRX, S420, D, B601, 129, 67, 75, 0, 0, 0x4110a36e1d953330ull},
    {MJPEG_LAYOUT_RGBA, S444, D, B601, 129, 67, 75, 0, 0, 0xe4f65a54913958b2ull},
    {MJPEG_LAYOUT_BGR24, S422, D, B601, 129, 67, 75, 0, 0, 0xdf8522b2cade4ca1ull},
    {MJPEG_LAYOUT_RGB24, S420, D, B601, 129, 67, 75, 0, 0, 0xdb8f591702130411ull},
    {MJPEG_LAYOUT_YUYV, S422, D, B601, 129, 67, 75, 0, 0, 0xfa72d9c46f81019bull},
    {MJPEG_LAYOUT_UYVY, S420, D, B601, 129, 67, 75, 0, 0, 0xac982e8e4e0c37dbull},
    {MJPEG_LAYOUT_NV12, S420, D, B601, 129, 67, 75, 0, 0, 0xe5c114b04d1d260eull},
    {MJPEG_LAYOUT_NV21, S444, D, B601, 129, 67, 75, 0, 0, 0x1255b3a80ae401d1ull},
    {MJPEG_LAYOUT_I420, S420, D, B601, 129, 67, 75, 0, 0, 0xe17f955ac2385ab2ull},
    {MJPEG_LAYOUT_YV12, S420, D, B601, 129, 67, 75, 0, 0, 0xe846db484e7da72aull},
    {MJPEG_LAYOUT_I422, S422, D, B601, 129, 67, 75, 0, 0, 0xff95826996af3ddbull},
    {MJPEG_LAYOUT_I444, S444, D, B601, 129, 67, 75, 0, 0, 0x66a387f3f906df69ull},
    {MJPEG_LAYOUT_GRAY, SGRAY, D, B601, 129, 67, 75, 0, 0, 0xc2dbf9844caccf5aull},
    // Restart intervals and optimised tables.
    {MJPEG_LAYOUT_NV12, S420, D, B601, 53, 35, 75, 1, 0, 0x3c9007bb538fd8d0ull},
    {MJPEG_LAYOUT_BGR24, S422, D, B601, 53, 35, 75, 2, 0, 0x09e89fe6a4495456ull},
    {MJPEG_LAYOUT_GRAY, SGRAY, D, B601, 53, 35, 75, 3, 0, 0x11732457b160c9d1ull},
    {MJPEG_LAYOUT_I444, S444, D, B601, 53, 35, 75, 1, OPT, 0x99ccf7dd28a196cdull},
    {MJPEG_LAYOUT_I420, S420, D, B601, 37, 21, 75, 0, OPT, 0xa921ad4e31c82c70ull},
    {MJPEG_LAYOUT_BGRX, S444, D, B601, 53, 35, 75, 0, OPT, 0x089411dd0df9f725ull},
    {MJPEG_LAYOUT_YUYV, S422, D, B601, 129, 67, 75, 2, OPT, 0xa1dc09dfc80141ddull},
    // Qualities.
    {MJPEG_LAYOUT_BGRX, S420, D, B601, 37, 21, 100, 0, 0, 0x6ee61a08581c4b97ull},
    {MJPEG_LAYOUT_NV12, S420, D, B601, 37, 21, 1, 0, 0, 0x527b2958a0420e5eull},
    {MJPEG_LAYOUT_I444, S444, D, B601, 37, 21, 95, 0, 0, 0xf9fe81f2cb8ee1e3ull},
    {MJPEG_LAYOUT_RGB24, S422, D, B601, 37, 21, 30, 0, 0, 0x83ac64a57b64980dull},
};
// clang-format on

// A smooth picture with every seventh row of random bytes, so that the
// converters' clamps and the transform's extremes take part.
Picture DigestPicture(const DigestFrame& f) {
  // The picture depends on nothing but the row's own fields. Any change to the seeds, the row
  // pattern or the order of the steps below moves the pinned digests although the encoder is the
  // same.
  const LayoutInfo& layout = Layout(f.layout);
  // The sampling is not part of this seed, so the frames of one layout, size and range share their
  // smooth base whatever the sampling.
  Picture picture = SmoothPicture(layout, f.width, f.height, f.range, f.width * 7 + f.layout);
  // The sampling goes in here instead, so the random rows differ between samplings.
  mjpeg_test::TestRandom random(f.height * 131 + f.sampling);
  // The generator is captured by reference and runs on from one plane to the next.
  auto roughen = [&](std::vector<uint8_t>& samples, size_t rowBytes) {
    // i / rowBytes is the row number, so rows 3, 10 and 17 of a 21-line plane turn random. Planes
    // of three rows or fewer, as in the tiny frames, stay smooth. An empty plane never enters the
    // loop, so its rowBytes may be 0 without a division by zero.
    for (size_t i = 0; i < samples.size(); ++i)
      if ((i / rowBytes) % 7 == 3) samples[i] = random.Byte();
  };
  // Three bytes a pixel: at a width of 37 a row has 111 bytes, and samples 333 to 443 are row 3.
  roughen(picture.rgb, size_t{f.width} * 3);
  roughen(picture.y, f.width);
  roughen(picture.u, picture.chromaWidth);
  roughen(picture.v, picture.chromaWidth);
  return picture;
}

// Fields not set here keep what BaseConfig gives them, so a change to its defaults can move the
// digests too.
MJPEG_Config DigestConfig(const DigestFrame& f) {
  MJPEG_Config config = BaseConfig(f.layout, f.width, f.height);
  config.sampling = f.sampling;
  config.range = f.range;
  config.matrix = f.matrix;
  config.quality = f.quality;
  config.restartRows = f.restartRows;
  config.flags = f.flags;
  return config;
}

// Prints a frame as a line of kFrames with the given digest in place of its own. The same text
// labels failures and builds the replacement table.
std::string RowText(const DigestFrame& f, uint64_t digest) {
  // Each name lookup ends in a fallback: a range other than L or F prints as D, and a sampling
  // other than the three colour ones as SGRAY. A new constant in the table needs its own branch
  // here.
  auto rangeName = [](uint32_t range) { return range == L ? "L" : range == F ? "F" : "D"; };
  auto samplingName = [](uint32_t s) {
    return s == S420 ? "S420" : s == S422 ? "S422" : s == S444 ? "S444" : "SGRAY";
  };
  char text[200];
  // The digest is padded to 16 digits, which keeps leading zeros as in 0x00e9b1c23ec5b6ba. PRIx64
  // supplies the right length modifier for uint64_t on each platform. Only OPT by itself has a
  // name among the flags, so a frame with other flags needs this line extended.
  std::snprintf(text, sizeof(text),
                "{MJPEG_LAYOUT_%s, %s, %s, %s, %u, %u, %u, %u, %s, 0x%016" PRIx64 "ull},",
                Layout(f.layout).name, samplingName(f.sampling), rangeName(f.range),
                f.matrix == B709 ? "B709" : "B601", f.width, f.height, f.quality, f.restartRows,
                f.flags == OPT ? "OPT" : "0", digest);
  return text;
}

// The digests of the whole set on the processor as it is now (override or
// not): each frame through a new encoder, twice.
std::vector<uint64_t> DigestsOfTheSet(std::vector<uint64_t>* secondFrames) {
  // Results go in table order, one for each frame, because the test matches them to kFrames by
  // index. secondFrames is appended to and never cleared, so it has to arrive empty.
  std::vector<uint64_t> digests;
  for (const DigestFrame& f : kFrames) {
    const MJPEG_Config config = DigestConfig(f);
    // The picture is a temporary that is gone after this line. The buffers held by this pointer
    // are what both encodes read, so it must live until the second is done.
    const std::unique_ptr<FrameBuffers> frame = WriteFrame(DigestPicture(f), Rows::Padded);
    // The encoder is made anew inside this function, so a processor override set by the caller is
    // already in force when it is created and not just when it encodes.
    const Encoder encoder = CreateEncoder(config);
    const EncodeResult first =
        encoder ? EncodeWith(encoder.get(), frame->frame, config) : EncodeResult{};
    // The same frame through the same encoder: tables or buffers left over from the first pass
    // must not change the bytes.
    const EncodeResult second =
        encoder ? EncodeWith(encoder.get(), frame->frame, config) : EncodeResult{};
    // A failed encode is stored as 0 instead of being skipped, which keeps the indexes aligned. No
    // pinned digest is 0, so the failure shows up as a mismatch.
    digests.push_back(first.code == MJPEG_OK ? Fnv1a(first.stream) : 0);
    // If both encodes fail, both values are 0 and agree; the comparison of the first with the
    // pinned digest is then the one that reports it.
    secondFrames->push_back(second.code == MJPEG_OK ? Fnv1a(second.stream) : 0);
  }
  return digests;
}

struct ClassRun {
  std::string name;
  std::optional<CpuFeatures> forced;  // empty: real detection
};

// Lists the runs for this machine. An announced processor gives one run on real detection;
// otherwise there is one for each class the processor can execute, and a last one without an
// override.
std::vector<ClassRun> Runs() {
  std::vector<ClassRun> runs;
  if (const auto expected = mjpeg_test::ExpectedCpuFeatures()) {
    // First makes sure that detection sees the processor that was announced, since the digests
    // would otherwise vouch for another class. It is an EXPECT because the fatal ASSERT macros
    // need a function returning void.
    EXPECT_EQ(*expected, mjpeg::DetectCpuFeatures());
    runs.push_back({"detected (emulated processor)", std::nullopt});
    return runs;
  }
  for (const mjpeg_test::ProcessorClass& processor : mjpeg_test::ProcessorClasses)
    if (mjpeg_test::RunsOnThisProcessor(processor.features))
      runs.push_back({processor.name, processor.features});
  // Without an override the library's own choice is used, so this run also covers a feature mix
  // that matches none of the listed classes.
  runs.push_back({"this processor's own detection", std::nullopt});
  return runs;
}

TEST(ExtendedDigests, TheSameBytesOnEveryProcessorClass) {
  const std::vector<ClassRun> runs = Runs();
  for (const ClassRun& run : runs) {
    SCOPED_TRACE(run.name);
    // Declared inside the loop so that second starts empty for each run, as DigestsOfTheSet needs.
    std::vector<uint64_t> second, digests;
    if (run.forced) {
      // The override lasts as long as this object, so the digests have to be computed inside the
      // block. Moved below it, the call would run on normal detection and the class would go
      // untested.
      mjpeg::ScopedCpuFeaturesOverride processor(*run.forced);
      digests = DigestsOfTheSet(&second);
    } else {
      digests = DigestsOfTheSet(&second);
    }
    std::string table;
    bool same = true;
    for (size_t k = 0; k < std::size(kFrames); ++k) {
      // Matching rows are added too, so the printed table is complete and can replace the rows of
      // kFrames as a whole.
      table += "    " + RowText(kFrames[k], digests[k]) + "\n";
      if (digests[k] != kFrames[k].digest) {
        same = false;
        // Does not stop the test, so one run lists all the frames that moved, which helps to see
        // whether they share a layout, sampling or flag.
        ADD_FAILURE() << RowText(kFrames[k], kFrames[k].digest) << " gives 0x" << std::hex
                      << digests[k];
      }
      // Compared with this run's first digest and not with the pinned one, so a deliberate change
      // of the streams is not reported twice. The 0 only fills the digest column of the label.
      EXPECT_EQ(second[k], digests[k]) << "the second frame of " << RowText(kFrames[k], 0);
    }
    // Printed once for each class that differs. The values may be pinned anew only if all classes
    // print the same table; different tables mean that the bytes depend on the processor.
    if (!same) std::printf("The digests of this class, for kFrames:\n%s", table.c_str());
  }
}

// The set covers every layout with every sampling.
TEST(ExtendedDigests, TheSetCoversEveryLayoutAndSampling) {
  // Walks the shared lists of layouts and samplings, so a layout added there fails here until
  // kFrames has a row for it with each sampling.
  for (const LayoutInfo& layout : kLayouts) {
    for (uint32_t sampling : kSamplings) {
      bool found = false;
      // Only the layout and sampling are compared, so a row of any size, range or quality counts
      // as cover.
      for (const DigestFrame& f : kFrames)
        found = found || (f.layout == layout.code && f.sampling == sampling);
      EXPECT_TRUE(found) << layout.name << " " << SamplingName(sampling);
    }
  }
}

}  // namespace
}  // namespace mjpegx_test
