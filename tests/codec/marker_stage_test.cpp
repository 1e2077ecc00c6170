// The marker writer: the front end's 623-byte header pinned byte for byte,
// table precision and the frame code, restart interval, custom header and
// segments, the Adobe segment and the errors of the segment writers.
#include "codec/marker_stage.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/master_control.h"
#include "codec/params_tables.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

// Everything before the entropy-coded data of a 40 x 24 front-end frame at
// quality 75.
const std::vector<uint8_t> FrontEndHeader = {
    // SOI
    0xFF, 0xD8,
    // APP0: JFIF 1.01, density unit 1, densities 0, no thumbnail
    0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // DQT 0: luminance quantizers of quality 75, zig-zag order
    0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08,
    0x07, 0x07, 0x07, 0x09, 0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B,
    0x0B, 0x0C, 0x19, 0x12, 0x13, 0x0F, 0x14, 0x1D, 0x1A, 0x1F, 0x1E, 0x1D,
    0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27, 0x20, 0x22, 0x2C, 0x23, 0x1C,
    0x1C, 0x28, 0x37, 0x29, 0x2C, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1F, 0x27,
    0x39, 0x3D, 0x38, 0x32, 0x3C, 0x2E, 0x33, 0x34, 0x32,
    // DQT 1: chrominance
    0xFF, 0xDB, 0x00, 0x43, 0x01, 0x09, 0x09, 0x09, 0x0C, 0x0B, 0x0C, 0x18,
    0x0D, 0x0D, 0x18, 0x32, 0x21, 0x1C, 0x21, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    // SOF0: 8 bits, 24 x 40, Y 2x2 table 0, Cb and Cr 1x1 table 1
    0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x18, 0x00, 0x28, 0x03, 0x01, 0x22,
    0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,
    // DHT DC 0
    0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
    0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // DHT AC 0
    0xFF, 0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04,
    0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02, 0x03,
    0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1,
    0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A,
    0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78,
    0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93,
    0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
    0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
    0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5,
    0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA,
    // DHT DC 1
    0xFF, 0xC4, 0x00, 0x1F, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
    0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // DHT AC 1
    0xFF, 0xC4, 0x00, 0xB5, 0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03,
    0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01, 0x02,
    0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1,
    0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24,
    0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29,
    0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4,
    0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
    0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4,
    0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0xFA,
    // SOS: Y tables 0/0, Cb and Cr 1/1, spectral 0..63
    0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00,
    0x3F, 0x00,
};

TEST(MarkerStageTest, FrontEndFrameStartsWithThePinnedHeader) {
  YuvImage planes;
  planes.width = 40;
  planes.height = 24;
  // The samples stay within a byte: luminance peaks at 39 * 5 + 23 = 218, and the chrominance
  // planes, half as wide and high for 2x2 sampling, range from 89 to 119 and from 131 to 161.
  planes.y = MakePlane(40, 24, [](int x, int y) { return x * 5 + y; });
  planes.cb = MakePlane(20, 12, [](int x, int y) { return 100 + x - y; });
  planes.cr = MakePlane(20, 12, [](int x, int y) { return 150 - x + y; });
  const std::vector<uint8_t> stream = CompressPlanes(planes, 75);
  // The sum of the segments with their markers: 2 + 18 + 2 * 69 + 19 + 2 * (33 + 183) + 14 = 623.
  // A mistyped array fails here rather than as a confusing difference in the stream.
  ASSERT_EQ(FrontEndHeader.size(), 623u);
  // Leaves room for the two bytes of EOI and at least one byte of entropy-coded data, and guards
  // the iterator range and the indexing below.
  ASSERT_GT(stream.size(), 623u + 2);
  EXPECT_EQ(Hex(std::vector<uint8_t>(stream.begin(), stream.begin() + 623)),
            Hex(FrontEndHeader));
  EXPECT_EQ(stream[stream.size() - 2], 0xFF);
  EXPECT_EQ(stream.back(), 0xD9);
}

//----------------------------------------------------------------------------
// The marker stage on its own

struct Segment {
  // The second byte of the marker only; the 0xFF before it is checked while parsing and not
  // stored.
  int marker;
  std::vector<uint8_t> data;  // after the length field
};

// The segments from the start of the bytes up to and including SOS.
std::vector<Segment> ParseSegments(const std::vector<uint8_t>& bytes) {
  std::vector<Segment> segments;
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A wrong byte is reported with its offset and parsing goes on.
    EXPECT_EQ(bytes[i], 0xFF) << "at " << i;
    const int marker = bytes[i + 1];
    i += 2;
    // SOI and EOI stand alone with no length field; reading one would take the next marker for a
    // length.
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back({marker, {}});
      continue;
    }
    // The length is stored high byte first and counts its own two bytes. For SOF0 it is 0x0011 =
    // 17, so the data is the 15 bytes from i + 2 up to i + 17, and that end is also where the next
    // marker starts.
    const size_t length = size_t{bytes[i]} << 8 | bytes[i + 1];
    segments.push_back({marker, std::vector<uint8_t>(bytes.begin() + i + 2,
                                                     bytes.begin() + i + length)});
    i += length;
    // What follows SOS in a full stream is entropy-coded data without length fields, so it cannot
    // be walked as segments.
    if (marker == 0xDA) break;
  }
  return segments;
}

// Reduces the segments to their order, so that a test can compare the whole sequence at once
// before it indexes into single segments.
std::vector<int> Markers(const std::vector<Segment>& segments) {
  std::vector<int> markers;
  for (const Segment& segment : segments) markers.push_back(segment.marker);
  return markers;
}

// A front-end compressor whose scan is laid out and whose marker stage
// writes into a capturing destination.
struct MarkerWriter {
  // A small staging size lets a test force the buffer to be handed on in the middle of a header;
  // the default holds the headers built here in one piece.
  explicit MarkerWriter(uint32_t stagingSize = 4096)
      : destination(context, stagingSize) {
    // Done in the constructor and not in Start, so that a test can replace quality, tables or
    // slots in between and have Start work on the changed context.
    SetFrontEndParameters(context, 40, 24, 75);
  }
  // The scan is chosen and laid out before the marker stage is set up, and the destination is
  // started last. Nothing is emitted yet, so a test may still alter the context and then call
  // single emitters.
  MarkerStage* Start() {
    InitMasterStage(context, false);
    ChooseScan(context);
    LayOutScan(context);
    InitMarkerStage(context);
    context->destination->onStart(context);
    return context->markerStage;
  }
  // Calls the emitters in stream order: image, frame, scan. The raw bytes remain in the
  // destination for tests that need exact offsets. It runs Start itself, so changes to the context
  // have to be made before this call.
  std::vector<Segment> WholeHeader() {
    MarkerStage* stage = Start();
    stage->emitImageStart(context);
    stage->emitFrameSegments(context);
    stage->emitScanSegments(context);
    return ParseSegments(destination.Contents());
  }
  // The order of these members matters: they are initialized as declared, and context must already
  // point into compressor when the destination is constructed from it.
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  CaptureDestination destination;
};

constexpr int Soi = 0xD8, App0 = 0xE0, App14 = 0xEE, Dqt = 0xDB, Sof0 = 0xC0,
              Sof1 = 0xC1, Dht = 0xC4, Dri = 0xDD, Sos = 0xDA;

TEST(MarkerStageTest, SixteenBitQuantizersMakeAnExtendedFrame) {
  // Quality 10 without the baseline limit: both tables exceed 255.
  MarkerWriter writer;
  SetQuality(writer.context, 10, false);
  const std::vector<Segment> segments = writer.WholeHeader();
  ASSERT_EQ(Markers(segments),
            (std::vector<int>{Soi, App0, Dqt, Dqt, Sof1, Dht, Dht, Dht, Dht, Sos}));
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    const Segment& dqt = segments[2 + slot];
    // One byte for precision and slot, then 64 values of two bytes; the length field adds its own
    // two to make 131.
    ASSERT_EQ(dqt.data.size(), 129u);  // length 131
    // The high four bits give the precision, 1 for 16-bit values, and the low four the slot: 0x10,
    // then 0x11.
    EXPECT_EQ(dqt.data[0], 0x10 + slot);
    const QuantTable* table = writer.context->quantTables[slot];
    for (int k = 0; k < 64; ++k) {
      // The segment is in zig-zag order while the table is not, so naturalOrder turns position k
      // into the index within values. Each value takes bytes 1 + 2k and 2 + 2k, high byte first.
      const uint16_t value = table->values[writer.context->naturalOrder[k]];
      EXPECT_EQ(dqt.data[1 + 2 * k], value >> 8) << k;
      EXPECT_EQ(dqt.data[2 + 2 * k], value & 0xFF) << k;
    }
  }
  // The DC quantizer 80, and 605 (base 121) at zig-zag position 56.
  EXPECT_EQ(segments[2].data[1], 0x00);
  // Quality 10 scales the base table by 5000 / 10 = 500 percent: the DC base 16 becomes 80 = 0x50,
  // and 121 becomes 605 = 0x025D, which takes both bytes.
  EXPECT_EQ(segments[2].data[2], 0x50);
  EXPECT_EQ(segments[2].data[1 + 2 * 56], 0x02);
  EXPECT_EQ(segments[2].data[2 + 2 * 56], 0x5D);
}

// The precision is decided per table; a table already written is skipped
// but its precision still counts.
TEST(MarkerStageTest, PrecisionIsPerTableAndCountsWhenSkipped) {
  const struct {
    bool luminanceWritten;
    std::vector<int> markers;
  } Cases[] = {
      {false, {Soi, App0, Dqt, Dqt, Sof1, Dht, Dht, Dht, Dht, Sos}},
      {true, {Soi, App0, Dqt, Sof1, Dht, Dht, Dht, Dht, Sos}},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.luminanceWritten);
    MarkerWriter writer;
    // 256 is the smallest value that does not fit in one byte. Index 63 is last in zig-zag order
    // too, so it is found in the final two bytes, 1 + 2 * 63 = 127 and 128.
    writer.context->quantTables[0]->values[63] = 256;
    // With the flag set, the segment for slot 0 is left out, yet the frame must still be SOF1,
    // since the decoder will use a 16-bit table that it received earlier.
    writer.context->quantTables[0]->written = c.luminanceWritten;
    const std::vector<Segment> segments = writer.WholeHeader();
    ASSERT_EQ(Markers(segments), c.markers);
    if (!c.luminanceWritten) {
      EXPECT_EQ(segments[2].data.size(), 129u);
      EXPECT_EQ(segments[2].data[0], 0x10);
      EXPECT_EQ(segments[2].data[127], 0x01);  // 256, high byte first
      EXPECT_EQ(segments[2].data[128], 0x00);
    }
    // Without the luminance segment the chrominance table moves up from index 3 to 2. It stays at
    // 8 bits, 1 + 64 bytes, although the other table needs 16.
    const Segment& chrominance = segments[c.luminanceWritten ? 2 : 3];
    EXPECT_EQ(chrominance.data.size(), 65u);  // length 67
    EXPECT_EQ(chrominance.data[0], 0x01);
    // Writing a table sets its flag, and skipping one leaves the flag set, so both cases end in
    // the same state.
    EXPECT_TRUE(writer.context->quantTables[0]->written);
    EXPECT_TRUE(writer.context->quantTables[1]->written);
  }
}

// A Huffman slot above 1, of either kind, makes the frame extended.
TEST(MarkerStageTest, HuffmanSlotTwoMakesAnExtendedFrame) {
  for (bool ac : {false, true}) {
    SCOPED_TRACE(ac);
    MarkerWriter writer;
    CompressContext* context = writer.context;
    // Slot 2 gets a copy of the counts and symbols of slot 1, so the table is a valid one and the
    // slot number is what sets this frame apart from a baseline one.
    HuffTable* source = ac ? context->acHuffTables[1] : context->dcHuffTables[1];
    HuffTable** slot = ac ? &context->acHuffTables[2] : &context->dcHuffTables[2];
    AddHuffTable(context, slot, source->counts, source->symbols);
    (ac ? context->components[2].acSlot : context->components[2].dcSlot) = 2;
    const std::vector<Segment> segments = writer.WholeHeader();
    ASSERT_EQ(Markers(segments),
              (std::vector<int>{Soi, App0, Dqt, Dqt, Sof1, Dht, Dht, Dht, Dht, Dht, Sos}));
    // The last of the five DHT segments. The high four bits are the kind, 0 for DC and 1 for AC,
    // and the low four the slot.
    EXPECT_EQ(segments[9].data[0], ac ? 0x12 : 0x02);  // Cr's own table
    const std::vector<uint8_t>& sos = segments[10].data;
    // After the component count come pairs of component id and table byte, so index 6 is the table
    // byte of Cr. DC is in the high four bits and AC in the low: AC slot 2 gives 0x12, DC slot 2
    // gives 0x21.
    EXPECT_EQ(sos[6], ac ? 0x12 : 0x21);
  }
}

TEST(MarkerStageTest, RestartIntervalSegment) {
  const struct {
    uint32_t interval;
    std::vector<int> markers;
  } Cases[] = {
      {0, {Soi, App0, Dqt, Dqt, Sof0, Dht, Dht, Dht, Dht, Sos}},
      {5, {Soi, App0, Dqt, Dqt, Sof0, Dht, Dht, Dht, Dht, Dri, Sos}},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.interval);
    MarkerWriter writer;
    // An interval of 0 means no restarts and no DRI segment; the baseline order of the segments is
    // otherwise the same in both cases.
    writer.context->restartInterval = c.interval;
    EXPECT_EQ(Markers(writer.WholeHeader()), c.markers);
  }
  MarkerWriter writer;
  writer.context->restartInterval = 5;
  writer.WholeHeader();
  const std::vector<uint8_t> bytes = writer.destination.Contents();
  const std::vector<uint8_t> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x05, 0xFF, 0xDA};
  // The SOS segment takes 14 bytes and DRI 6, so the range starts 20 bytes before the end and
  // stops 12 before it. The two extra bytes are the SOS marker, which shows that DRI comes
  // directly before it.
  EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.end() - 14 - 6, bytes.end() - 12)), Hex(dri));
  // The interval is written once while it stays the same.
  writer.context->markerStage->emitScanSegments(writer.context);
  // Contents still includes the first header, so the comparison starts at its old size. The second
  // call adds SOS alone: neither DRI nor the Huffman tables are repeated.
  const std::vector<uint8_t> again = writer.destination.Contents();
  EXPECT_EQ(Hex(std::vector<uint8_t>(again.begin() + bytes.size(), again.end())),
            Hex({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11,
                 0x00, 0x3F, 0x00}));
}

TEST(MarkerStageTest, ImageStartAndEnd) {
  const uint8_t custom[3] = {0xAB, 0xCD, 0xEF};
  // The length 14 already counts the transform byte, which is missing here and appended by
  // withTransform: 1 for YCbCr, 2 for YCCK and 0 for the other color spaces tested.
  const std::vector<uint8_t> adobe = {0xFF, 0xEE, 0x00, 0x0E, 0x41, 0x64, 0x6F, 0x62,
                                      0x65, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> jfif = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                     0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Puts SOI in front, since each expected image start begins with it whatever segments follow.
  auto join = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all = {0xFF, 0xD8};
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto withTransform = [&](uint8_t transform) {
    std::vector<uint8_t> segment = adobe;
    segment.push_back(transform);
    return segment;
  };
  // JFIF with density unit 2, X density 0x0102 and Y density 0x0304.
  std::vector<uint8_t> jfifDensities = jfif;
  // Byte 11 is the density unit, after the marker, the length, the five-byte identifier and the
  // two version bytes. The densities follow, X then Y, high byte first; different bytes in each
  // place would expose a swap.
  jfifDensities[11] = 2;
  jfifDensities[12] = 0x01;
  jfifDensities[13] = 0x02;
  jfifDensities[14] = 0x03;
  jfifDensities[15] = 0x04;
  const struct {
    const char* name;
    bool customHeader, emitJfif, emitAdobe;
    ColorSpace outputColorSpace;
    std::vector<uint8_t> expected;
    // These defaults match the plain JFIF segment above, so only the row with its own densities
    // has to spell them out.
    uint8_t densityUnit = 1;
    uint16_t xDensity = 0, yDensity = 0;
  } Cases[] = {
      {"JFIF", false, true, false, ColorYcbcr, join({jfif})},
      {"JFIF, X and Y densities differing", false, true, false, ColorYcbcr, join({jfifDensities}),
       2, 0x0102, 0x0304},
      {"custom header in place of JFIF", true, true, false, ColorYcbcr,
       join({{0xAB, 0xCD, 0xEF}})},
      {"custom header and Adobe", true, false, true, ColorYcbcr,
       join({{0xAB, 0xCD, 0xEF}, withTransform(1)})},
      {"Adobe, YCbCr", false, false, true, ColorYcbcr, join({withTransform(1)})},
      {"Adobe, YCCK", false, false, true, ColorYcck, join({withTransform(2)})},
      {"Adobe, grayscale", false, false, true, ColorGrayscale, join({withTransform(0)})},
      {"Adobe, RGB", false, false, true, ColorRgb, join({withTransform(0)})},
      {"JFIF and Adobe", false, true, true, ColorYcbcr, join({jfif, withTransform(1)})},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    MarkerWriter writer;
    CompressContext* context = writer.context;
    // Start comes before the settings below, which shows that emitImageStart reads them from the
    // context when it is called.
    MarkerStage* stage = writer.Start();
    context->emitJfif = c.emitJfif;
    context->emitAdobe = c.emitAdobe;
    context->outputColorSpace = c.outputColorSpace;
    context->densityUnit = c.densityUnit;
    context->xDensity = c.xDensity;
    context->yDensity = c.yDensity;
    if (c.customHeader) {
      // The custom bytes are written as they are, with no marker or length, and they replace JFIF
      // even when emitJfif is set. The Adobe segment is independent of them.
      context->customHeader = custom;
      context->customHeaderLength = 3;
    }
    stage->emitImageStart(context);
    EXPECT_EQ(Hex(writer.destination.Contents()), Hex(c.expected));
    const size_t start = writer.destination.Contents().size();
    stage->emitImageEnd(context);
    const std::vector<uint8_t> bytes = writer.destination.Contents();
    EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin() + start, bytes.end())),
              Hex({0xFF, 0xD9}));
  }
}

TEST(MarkerStageTest, CustomSegments) {
  MarkerWriter writer;
  CompressContext* context = writer.context;
  MarkerStage* stage = writer.Start();
  // The length given is that of the data alone; the field holds 3 + 2 = 5.
  stage->beginCustomSegment(context, 0xFE, 3);
  // A value is cut to its low byte, so 0x1FF goes out as 0xFF. The 0x00 after it in the expected
  // bytes is the third value, not stuffing: segment data is written without it.
  for (int value : {0x12, 0x1FF, 0x00}) stage->emitCustomByte(context, value);
  // The largest length that fits: 65533 + 2 = 65535, or 0xFFFF. Just the segment's start is
  // written here, with no data after it.
  stage->beginCustomSegment(context, 0xE1, 65533);
  EXPECT_EQ(Hex(writer.destination.Contents()),
            Hex({0xFF, 0xFE, 0x00, 0x05, 0x12, 0xFF, 0x00, 0xFF, 0xE1, 0xFF, 0xFF}));
  // 65534 is the first length too long for the field. The second value would wrap to 1 if 2 were
  // added in 32 bits, so the limit has to hold for the length as passed in.
  for (uint32_t length : {65534u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(CatchRaised([&] { stage->beginCustomSegment(context, 0xE1, length); }).code,
              ErrMarkerTooLong);
  }
}

// The byte that fills the staging buffer hands it on at once.
TEST(MarkerStageTest, FullStagingBufferIsHandedOnAtOnce) {
  // SOI takes 2 bytes and APP0 18, so the last byte of the image start fills the buffer exactly.
  MarkerWriter writer(20);  // SOI and APP0
  MarkerStage* stage = writer.Start();
  stage->emitImageStart(writer.context);
  // One call and an empty buffer show that the handover happens on the filling byte and does not
  // wait for the next one, which never comes here.
  EXPECT_EQ(writer.destination.bufferFullCalls, 1);
  EXPECT_EQ(writer.context->destination->bytesFree, 20u);
  EXPECT_EQ(writer.destination.bytes.size(), 20u);

  MarkerWriter refusing(20);
  // The same fill, but the destination refuses its first handover. The marker writer cannot pause
  // in the middle of a segment, so the refusal has to surface as an error.
  refusing.destination.refuseAt = 1;
  stage = refusing.Start();
  EXPECT_EQ(CatchRaised([&] { stage->emitImageStart(refusing.context); }).code,
            ErrCannotSuspend);
}

TEST(MarkerStageTest, Errors) {
  const struct {
    const char* name;
    void (*change)(CompressContext* context);
    // The expected first parameter depends on the error. For Huffman tables it is the slot, with
    // 16 added for AC, so AC slot 1 gives 17 and DC slot 1 gives 1. For sizes it is the limit
    // 65535 and not the size that exceeded it.
    int32_t code, param;
  } Cases[] = {
      {"empty AC slot 1", [](CompressContext* c) { c->acHuffTables[1] = nullptr; },
       ErrNoHuffTable, 17},
      {"empty DC slot 1", [](CompressContext* c) { c->dcHuffTables[1] = nullptr; },
       ErrNoHuffTable, 1},
      {"empty quantization slot 2", [](CompressContext* c) { c->components[1].quantSlot = 2; },
       ErrNoQuantTable, 2},
      {"quantization slot 4", [](CompressContext* c) { c->components[0].quantSlot = 4; },
       ErrNoQuantTable, 4},
      {"height above 65535", [](CompressContext* c) { c->imageHeight = 65536; },
       ErrImageTooBig, 65535},
      {"width above 65535", [](CompressContext* c) { c->imageWidth = 70000; },
       ErrImageTooBig, 65535},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    MarkerWriter writer;
    MarkerStage* stage = writer.Start();
    // Applied after Start, so that the setup sees a valid context and the error comes from the
    // emitters under test.
    c.change(writer.context);
    // Both emitters share one call, so a case need not say which of them raises; the second does
    // not run once the first has failed.
    const RaisedError error = CatchRaised([&] {
      stage->emitFrameSegments(writer.context);
      stage->emitScanSegments(writer.context);
    });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param);
  }
  // The frame header's marker and length are out before the size check.
  MarkerWriter writer;
  MarkerStage* stage = writer.Start();
  writer.context->imageHeight = 65536;
  CatchRaised([&] { stage->emitFrameSegments(writer.context); });
  const std::vector<uint8_t> bytes = writer.destination.Contents();
  // Two 8-bit DQT segments of 2 + 67 bytes, then the four bytes checked below. There is no SOI
  // because emitImageStart was not called.
  ASSERT_EQ(bytes.size(), 69u * 2 + 4);
  EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.end() - 4, bytes.end())),
            Hex({0xFF, 0xC0, 0x00, 0x11}));
}

}  // namespace
}  // namespace mjpeg_test
