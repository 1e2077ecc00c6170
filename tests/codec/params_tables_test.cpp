// Compression parameters: quality scaling, quantizer values, the standard
// Huffman tables, colour-space layouts, defaults and their errors.
#include "codec/params_tables.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/compressor_harness.h"

namespace {

using namespace mjpeg;
using mjpeg_test::CatchRaised;
using mjpeg_test::RaisedError;
using mjpeg_test::TestCompressor;

// A quality below 1 gives the scale of 1, and one above 100 the scale of 100, so callers may pass
// values out of range without an error.
TEST(ParamsTablesTest, QualityScaling) {
  struct Case {
    int32_t quality, scale;
  };
  // The scale is a percentage of the base tables. Below 50 it is 5000 / quality in integer
  // division: 5000 / 49 = 102. From 50 up it is 200 - 2 * quality: 75 gives 50, 99 gives 2 and 100
  // gives 0.
  constexpr Case kCases[] = {{-5, 5000}, {0, 5000}, {1, 5000},  {10, 500},
                             {25, 200},  {49, 102}, {50, 100},  {75, 50},
                             {99, 2},    {100, 0},  {150, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(QualityScaling(c.quality), c.scale);
  }
}

// Spot checks at both ends of the tables. The first eight luminance values are the top row of the
// 8x8 matrix, so the check also pins natural row order; a zigzag table would differ from the third
// value on.
TEST(ParamsTablesTest, BaseTablesMatchTheStandardValues) {
  constexpr uint8_t kLuminanceStart[] = {16, 11, 10, 16, 24, 40, 51, 61};
  constexpr uint8_t kLuminanceEnd[] = {112, 100, 103, 99};
  constexpr uint8_t kChrominanceStart[] = {17, 18, 24, 47, 99};
  EXPECT_TRUE(std::equal(std::begin(kLuminanceStart), std::end(kLuminanceStart),
                         LuminanceQuantBase));
  // Offset 60 is the start of the last four of the 64 entries, the right half of the bottom row.
  EXPECT_TRUE(std::equal(std::begin(kLuminanceEnd), std::end(kLuminanceEnd),
                         LuminanceQuantBase + 60));
  EXPECT_TRUE(std::equal(std::begin(kChrominanceStart),
                         std::end(kChrominanceStart), ChrominanceQuantBase));
  // Row 6, column 5 holds the largest luminance entry. The quality tests use it to exceed 255.
  EXPECT_EQ(LuminanceQuantBase[6 * 8 + 5], 121);
}

// Quantizers after SetQuality, in natural order.
TEST(ParamsTablesTest, QualityGivesTheWorkedQuantizers) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  // Both input fields have to be set before SetDefaults, which derives the output colour space
  // from them.
  context->inputComponentCount = 3;
  context->inputColorSpace = ColorYcbcr;
  SetDefaults(context);

  // Quality 75 is scale 50, and each value is (base * scale + 50) / 100 in integers. Base 16 gives
  // 850 / 100 = 8, base 11 gives 600 / 100 = 6, base 61 gives 3100 / 100 = 31, and chrominance 17
  // gives 900 / 100 = 9.
  SetQuality(context, 75, true);
  constexpr uint16_t kLuminanceRow75[] = {8, 6, 5, 8, 12, 20, 26, 31};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(context->quantTables[0]->values[i], kLuminanceRow75[i]) << i;
  EXPECT_EQ(context->quantTables[1]->values[0], 9);

  // Quality 10 is scale 500, five times the base: 16 becomes 80 and 121 becomes 605. The second
  // value exceeds a byte and survives because forceBaseline is false.
  SetQuality(context, 10, false);
  EXPECT_EQ(context->quantTables[0]->values[0], 80);
  EXPECT_EQ(context->quantTables[0]->values[6 * 8 + 5], 605);

  struct Case {
    int32_t quality;
    bool forceBaseline;
    // Maps a base value to the quantizer expected from it, so one rule covers all 64 entries of
    // both tables.
    uint16_t (*expected)(uint8_t base);
  };
  // Quality 50 is scale 100 and keeps the base. Quality 100 is scale 0, where the lower limit
  // lifts every result to 1. Quality 1 is scale 5000, or 50 times the base: even the smallest
  // luminance base, 10, gives 500, so the baseline limit turns all entries into 255. Without that
  // limit the largest, 121 * 50 = 6050, stays whole.
  static const Case kCases[] = {
      {50, true, [](uint8_t base) { return uint16_t{base}; }},
      {100, true, [](uint8_t) { return uint16_t{1}; }},
      {1, true, [](uint8_t) { return uint16_t{255}; }},
      {1, false, [](uint8_t base) { return static_cast<uint16_t>(base * 50); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " baseline "
                                    << c.forceBaseline);
    SetQuality(context, c.quality, c.forceBaseline);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(context->quantTables[0]->values[i],
                c.expected(LuminanceQuantBase[i])) << i;
      EXPECT_EQ(context->quantTables[1]->values[i],
                c.expected(ChrominanceQuantBase[i])) << i;
    }
    // Refilling a table has to leave it marked as not yet written, or the new values could be
    // taken as already in the output.
    EXPECT_FALSE(context->quantTables[0]->written);
  }
}

// AddQuantTable takes the percentage itself instead of a quality, so scales that QualityScaling
// cannot return, such as negative ones, can reach the limits here.
TEST(ParamsTablesTest, LinearScaleLimitsEveryQuantizer) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  // The other 59 entries are zero and are not checked; the loop below compares just these five.
  constexpr uint8_t kBase[64] = {1, 2, 99, 200, 255};
  struct Case {
    int32_t scale;
    bool forceBaseline;
    uint16_t expected[5];
  };
  // Results are held to 1..32767, or 1..255 with forceBaseline. At scale 149, base 2 gives (298 +
  // 50) / 100 = 3 and base 255 gives 38045 / 100 = 380, cut to 255 for baseline. In the last row
  // 99 * 2000000000 does not fit in 32 bits, so the expected values need wider arithmetic before
  // the limit is applied.
  constexpr Case kCases[] = {
      {-100, false, {1, 1, 1, 1, 1}},
      {0, false, {1, 1, 1, 1, 1}},
      {149, false, {1, 3, 148, 298, 380}},
      {149, true, {1, 3, 148, 255, 255}},
      {20000, false, {200, 400, 19800, 32767, 32767}},
      {2000000000, false, {32767, 32767, 32767, 32767, 32767}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scale);
    // Slot 2 is one that SetDefaults leaves empty. Later cases refill the same slot, so each must
    // overwrite what the one before it stored.
    AddQuantTable(context, 2, kBase, c.scale, c.forceBaseline);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(context->quantTables[2]->values[i], c.expected[i]) << i;
  }
}

// Each AC list holds every baseline AC symbol once; the codes of the
// longest length come in increasing symbol order.
TEST(ParamsTablesTest, StandardHuffmanTables) {
  struct Case {
    const char* name;
    // Indexed by code length: counts[n] is the number of codes n bits long, and entry 0 stays zero
    // because no code has length 0.
    const uint8_t* counts;
    const uint8_t* symbols;
    int symbolCount;
    // Number of 16-bit codes, which is also the length of the symbol list's sorted tail. Zero for
    // the DC tables, whose codes are shorter.
    int longestCount;
  };
  const Case kCases[] = {
      {"DC luminance", DcLuminanceCounts, DcSymbols, 12, 0},
      {"DC chrominance", DcChrominanceCounts, DcSymbols, 12, 0},
      {"AC luminance", AcLuminanceCounts, AcLuminanceSymbols, 162, 125},
      {"AC chrominance", AcChrominanceCounts, AcChrominanceSymbols, 162, 119},
  };
  // An AC symbol holds the zero run in its high four bits and the coefficient size in the low
  // four. Sixteen runs times ten sizes make 160 symbols; end of block (0x00) and the run of
  // sixteen zeros (0xF0) bring the total to 162.
  std::vector<int> acAlphabet = {0x00, 0xF0};
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 10; ++size) acAlphabet.push_back(run << 4 | size);
  // 0xF0 was put in near the front, so the list needs sorting before it can be compared with a
  // sorted symbol list.
  std::sort(acAlphabet.begin(), acAlphabet.end());

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.counts[0], 0);
    int total = 0;
    // The counts decide how many symbols belong to a table, so their sum has to equal the length
    // of the symbol list.
    for (int length = 1; length <= 16; ++length) total += c.counts[length];
    EXPECT_EQ(total, c.symbolCount);
    EXPECT_EQ(c.counts[16], c.longestCount);
    std::vector<int> symbols(c.symbols, c.symbols + c.symbolCount);
    // Both DC tables share one list, the sizes 0 to 11 in order. The AC alphabet does not apply to
    // them, so the case ends here.
    if (c.symbolCount == 12) {
      for (int i = 0; i < 12; ++i) EXPECT_EQ(symbols[i], i);
      continue;
    }
    // This has to run before the sort below, which would make it true for any list. For luminance
    // it covers the last 125 of the 162 symbols.
    EXPECT_TRUE(std::is_sorted(symbols.end() - c.longestCount, symbols.end()));
    // Comparing sorted copies shows that no symbol is missing or repeated, but says nothing about
    // the order in which codes are given out.
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, acAlphabet);
  }
  // The totals checked above would not notice a code moved from one length to another, so the full
  // length distributions are compared as well.
  constexpr uint8_t kAcLuminanceCounts[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3,
                                              5, 5, 4, 4, 0, 0, 1, 125};
  constexpr uint8_t kAcChrominanceCounts[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4,
                                                7, 5, 4, 4, 0, 1, 2, 119};
  constexpr uint8_t kDcChrominanceCounts[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1,
                                                1, 1, 1, 0, 0, 0, 0, 0};
  constexpr uint8_t kDcLuminanceCounts[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1,
                                              1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(kAcLuminanceCounts, kAcLuminanceCounts + 17, AcLuminanceCounts));
  EXPECT_TRUE(std::equal(kAcChrominanceCounts, kAcChrominanceCounts + 17,
                         AcChrominanceCounts));
  EXPECT_TRUE(std::equal(kDcLuminanceCounts, kDcLuminanceCounts + 17, DcLuminanceCounts));
  EXPECT_TRUE(std::equal(kDcChrominanceCounts, kDcChrominanceCounts + 17,
                         DcChrominanceCounts));
  // Symbols are listed from the shortest code to the longest, so their order decides which symbol
  // gets which code. By the luminance counts, 0x01 and 0x02 have two bits, 0x03 has three, and
  // 0x00, 0x04 and 0x11 have four.
  constexpr uint8_t kAcLuminanceShortCodes[] = {0x01, 0x02, 0x03, 0x00, 0x04,
                                                0x11, 0x05, 0x12, 0x21, 0x31};
  constexpr uint8_t kAcChrominanceShortCodes[] = {0x00, 0x01, 0x02, 0x03, 0x11,
                                                  0x04, 0x05, 0x21, 0x31, 0x06};
  EXPECT_TRUE(std::equal(std::begin(kAcLuminanceShortCodes),
                         std::end(kAcLuminanceShortCodes), AcLuminanceSymbols));
  EXPECT_TRUE(std::equal(std::begin(kAcChrominanceShortCodes),
                         std::end(kAcChrominanceShortCodes), AcChrominanceSymbols));
}

TEST(ParamsTablesTest, DefaultsFillTheFrontEndLayout) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  context->inputComponentCount = 3;
  // A packed input format, unlike the output: the defaults have to convert the choice to YCbCr,
  // which is checked near the end.
  context->inputColorSpace = ColorBgrx;
  SetDefaults(context);

  EXPECT_NE(context->components, nullptr);
  EXPECT_EQ(context->samplePrecision, 8);
  EXPECT_EQ(context->quantTables[0]->values[0], 8);  // quality 75
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    // Slot 0 serves luminance and slot 1 chrominance. Slots 2 and 3 stay null until a caller adds
    // a table there.
    const bool filled = slot < 2;
    EXPECT_EQ(context->quantTables[slot] != nullptr, filled);
    EXPECT_EQ(context->dcHuffTables[slot] != nullptr, filled);
    EXPECT_EQ(context->acHuffTables[slot] != nullptr, filled);
  }
  EXPECT_TRUE(std::equal(AcChrominanceSymbols, AcChrominanceSymbols + 162,
                         context->acHuffTables[1]->symbols));
  EXPECT_TRUE(std::equal(DcLuminanceCounts, DcLuminanceCounts + 17,
                         context->dcHuffTables[0]->counts));
  // The standard's default conditioning for arithmetic coding: DC bounds 0 and 1, and AC threshold
  // 5, for all sixteen tables.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(context->arithDcLower[i], 0);
    EXPECT_EQ(context->arithDcUpper[i], 1);
    EXPECT_EQ(context->arithAcK[i], 5);
  }
  EXPECT_EQ(context->scanCount, 0);
  EXPECT_FALSE(context->rawPlaneInput);
  EXPECT_EQ(context->restartInterval, 0u);
  EXPECT_EQ(context->restartRows, 0);
  EXPECT_EQ(context->jfifVersionMajor, 1);
  EXPECT_EQ(context->jfifVersionMinor, 1);
  // In JFIF, unit 0 means the two densities give just the pixel aspect ratio, here 1:1, and no
  // physical resolution.
  EXPECT_EQ(context->densityUnit, 0);
  EXPECT_EQ(context->xDensity, 1);
  EXPECT_EQ(context->yDensity, 1);
  EXPECT_EQ(context->outputColorSpace, ColorYcbcr);
  EXPECT_TRUE(context->emitJfif);
  EXPECT_FALSE(context->emitAdobe);
}

// SetDefaults may be called again on the same compressor. It has to reuse the records it made the
// first time, so pointers held by a caller stay valid and permanent memory does not grow.
TEST(ParamsTablesTest, SecondDefaultsRefillTheSameRecords) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  context->inputComponentCount = 3;
  context->inputColorSpace = ColorYcbcr;
  SetDefaults(context);
  ComponentRecord* components = context->components;
  QuantTable* luminance = context->quantTables[0];
  HuffTable* acChrominance = context->acHuffTables[1];
  // An unchanged total shows that the second call took no new pool memory, even for a record that
  // none of the saved pointers covers.
  const int32_t total = context->memory->totalAllocated;

  // Quality 20 is scale 250, which turns the first value into 40, so the 8 expected later can come
  // only from the second SetDefaults. The written flag is set after this call because SetQuality
  // itself clears it.
  SetQuality(context, 20, true);
  components[0].hSampling = 4;
  acChrominance->counts[1] = 9;
  luminance->written = true;
  SetDefaults(context);

  EXPECT_EQ(context->components, components);
  EXPECT_EQ(context->quantTables[0], luminance);
  EXPECT_EQ(context->acHuffTables[1], acChrominance);
  EXPECT_EQ(context->memory->totalAllocated, total);
  EXPECT_EQ(luminance->values[0], 8);
  EXPECT_FALSE(luminance->written);
  EXPECT_EQ(components[0].hSampling, 2);
  EXPECT_EQ(acChrominance->counts[1], 0);
}

TEST(ParamsTablesTest, ColorSpaceLayouts) {
  struct Component {
    // One slot number stands for the quantizer, DC and AC tables, since each layout uses the same
    // index for all three.
    int32_t id, sampling, slot;
  };
  struct Case {
    ColorSpace code;
    int32_t count;
    bool jfif, adobe;
    Component components[4];
  };
  // Luminance is sampled 2x2 and both chrominance components 1x1, so chrominance has half the
  // resolution in each direction.
  constexpr Component kY{1, 2, 0}, kCb{2, 1, 1}, kCr{3, 1, 1};
  // The ids of RGB and CMYK are the ASCII letters of the components: 82, 71, 66 are R, G, B and
  // 67, 77, 89, 75 are C, M, Y, K. In YCCK the fourth component has the sampling and tables of
  // luminance. Unknown spaces number their components from 0 and get neither marker.
  constexpr Case kCases[] = {
      {ColorGrayscale, 1, true, false, {{1, 1, 0}}},
      {ColorRgb, 3, false, true, {{82, 1, 0}, {71, 1, 0}, {66, 1, 0}}},
      {ColorYcbcr, 3, true, false, {kY, kCb, kCr}},
      {ColorYuyvRows, 3, true, false, {kY, kCb, kCr}},
      {ColorUyvy, 3, true, false, {kY, kCb, kCr}},
      {ColorCmyk, 4, false, true, {{67, 1, 0}, {77, 1, 0}, {89, 1, 0}, {75, 1, 0}}},
      {ColorYcck, 4, false, true, {kY, kCb, kCr, {4, 2, 0}}},
      {ColorUnknown, 4, false, false, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    context->inputComponentCount = 3;
    context->inputColorSpace = ColorYcbcr;
    SetDefaults(context);
    // Only the unknown space takes its component count from the input. The others have to set
    // their own, so grayscale still expects 1 with this value in place.
    context->inputComponentCount = 4;
    // Both flags start as the opposite of what is expected, so a layout that forgot to set one of
    // them would fail.
    context->emitJfif = !c.jfif;
    context->emitAdobe = !c.adobe;
    SetColorSpace(context, c.code);
    EXPECT_EQ(context->outputColorSpace, c.code);
    EXPECT_EQ(context->componentCount, c.count);
    EXPECT_EQ(context->emitJfif, c.jfif);
    EXPECT_EQ(context->emitAdobe, c.adobe);
    for (int i = 0; i < c.count; ++i) {
      SCOPED_TRACE(i);
      const ComponentRecord& record = context->components[i];
      EXPECT_EQ(record.componentId, c.components[i].id);
      EXPECT_EQ(record.hSampling, c.components[i].sampling);
      EXPECT_EQ(record.vSampling, c.components[i].sampling);
      EXPECT_EQ(record.quantSlot, c.components[i].slot);
      EXPECT_EQ(record.dcSlot, c.components[i].slot);
      EXPECT_EQ(record.acSlot, c.components[i].slot);
    }
  }
}

TEST(ParamsTablesTest, DefaultColorSpaceOfEachInput) {
  struct Case {
    ColorSpace input;
    ColorSpace output;  // -1: error 9
  };
  // Grayscale, CMYK, YCCK and unknown input keep their own space. RGB and the packed or planar YUV
  // formats all end as YCbCr. The numbers 7, 8, 14 and -1 are no input spaces and have to raise.
  constexpr Case kCases[] = {
      {ColorUnknown, ColorUnknown}, {ColorGrayscale, ColorGrayscale},
      {ColorRgb, ColorYcbcr},       {ColorYcbcr, ColorYcbcr},
      {ColorCmyk, ColorCmyk},       {ColorYcck, ColorYcck},
      {ColorYuyvRows, ColorYcbcr},  {7, -1},
      {8, -1},                      {ColorUyvy, ColorYcbcr},
      {ColorYvuPlanar, ColorYcbcr}, {ColorBgrx, ColorYcbcr},
      {ColorYuyv, ColorYcbcr},      {ColorYuvPlanar, ColorYcbcr},
      {14, -1},                     {-1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    context->inputComponentCount = 3;
    context->inputColorSpace = ColorYcbcr;
    SetDefaults(context);
    // The input space changes only after valid defaults are in place, so an error in the bad rows
    // comes from the DefaultColorSpace call under test and not from the setup.
    context->inputColorSpace = c.input;
    if (c.output < 0) {
      EXPECT_EQ(CatchRaised([&] { DefaultColorSpace(context); }).code,
                ErrBadInputColorSpace);
      continue;
    }
    DefaultColorSpace(context);
    EXPECT_EQ(context->outputColorSpace, c.output);
  }

  // The same choice made through SetDefaults: the ids 1, 2, 3 show that the YCbCr component layout
  // was filled in, and not just the colour space field.
  TestCompressor compressor;
  compressor->inputComponentCount = 3;
  compressor->inputColorSpace = ColorBgrx;
  SetDefaults(compressor.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(compressor->components[i].componentId, i + 1);
}

TEST(ParamsTablesTest, ErrorsCarryTheirParameters) {
  static const uint8_t kNoCodes[17] = {};
  // 200 codes of 15 bits and 57 of 16 make 257, one more than the 256 values an 8-bit symbol can
  // have.
  static uint8_t kTooManyCodes[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 200, 57};
  struct Case {
    const char* name;
    void (*action)(CompressContext*);
    int32_t code;
    // The marker separates a parameter that an error does not pass from one that it passes as 0,
    // as the case with no components does.
    int32_t param0, param1;  // -777: not passed
  };
  static const Case kCases[] = {
      {"quant slot 4",
       [](CompressContext* c) { AddQuantTable(c, 4, LuminanceQuantBase, 50, true); },
       ErrBadQuantTableIndex, 4, -777},
      {"quant slot -1",
       [](CompressContext* c) { AddQuantTable(c, -1, LuminanceQuantBase, 50, true); },
       ErrBadQuantTableIndex, -1, -777},
      {"Huffman table without codes",
       [](CompressContext* c) { AddHuffTable(c, &c->dcHuffTables[2], kNoCodes, DcSymbols); },
       ErrBadHuffTable, -777, -777},
      {"Huffman table with 257 codes",
       [](CompressContext* c) {
         AddHuffTable(c, &c->acHuffTables[3], kTooManyCodes, AcLuminanceSymbols);
       },
       ErrBadHuffTable, -777, -777},
      {"unknown colour space with no components",
       [](CompressContext* c) {
         // The error reports the count it was given and then the limit. Zero and 11 are the
         // nearest counts outside the accepted range of 1 to 10.
         c->inputComponentCount = 0;
         SetColorSpace(c, ColorUnknown);
       },
       ErrTooManyComponents, 0, 10},
      {"unknown colour space with 11 components",
       [](CompressContext* c) {
         c->inputComponentCount = 11;
         SetColorSpace(c, ColorUnknown);
       },
       ErrTooManyComponents, 11, 10},
      {"defaults in state 102",
       [](CompressContext* c) {
         // The state is set by hand so that the call is refused without running a compression. The
         // error passes back the state it found.
         c->lifecycleState = StateRawOk;
         SetDefaults(c);
       },
       ErrBadState, StateRawOk, -777},
      {"quant table in state 101",
       [](CompressContext* c) {
         c->lifecycleState = StateScanning;
         SetQuality(c, 50, true);
       },
       ErrBadState, StateScanning, -777},
      {"colour space in state 0",
       [](CompressContext* c) {
         c->lifecycleState = StateDestroyed;
         SetColorSpace(c, ColorYcbcr);
       },
       ErrBadState, StateDestroyed, -777},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestCompressor compressor;
    compressor->inputComponentCount = 3;
    compressor->inputColorSpace = ColorYcbcr;
    SetDefaults(compressor.get());
    // The markers go in after the setup and just before the action, so any other value seen
    // afterwards was stored by the error itself.
    compressor.handler().lastParams[0] = -777;
    compressor.handler().lastParams[1] = -777;
    const RaisedError error = CatchRaised([&] { c.action(compressor.get()); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param0);
    EXPECT_EQ(error.param1, c.param1);
  }
}

TEST(ParamsTablesTest, UnknownOutputColorSpaceIsRecordedBeforeTheError) {
  // Of these codes, -1, 7 and 8 are refused as input spaces too.
  for (ColorSpace code : {-1, 7, 8, 10, 13}) {
    SCOPED_TRACE(code);
    TestCompressor compressor;
    compressor->inputComponentCount = 3;
    compressor->inputColorSpace = ColorYcbcr;
    SetDefaults(compressor.get());
    EXPECT_EQ(CatchRaised([&] { SetColorSpace(compressor.get(), code); }).code,
              ErrBadJpegColorSpace);
    // SetColorSpace stores the code and clears both marker flags before it looks at the code.
    // SetDefaults had turned emitJfif on for YCbCr, so finding it off shows that the failed call
    // got that far; the context is not restored after the error.
    EXPECT_EQ(compressor->outputColorSpace, code);
    EXPECT_FALSE(compressor->emitJfif);
    EXPECT_FALSE(compressor->emitAdobe);
  }
}

}  // namespace
