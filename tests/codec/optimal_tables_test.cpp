// Optimal Huffman tables: the table builder on worked counts and on random
// ones (complete codes less the all-ones point, none longer than 16 bits, no
// longer than Huffman's), and raw 4:2:0 planes compressed in two passes, which
// decode to the pixels of the standard tables' stream in a smaller stream
// with its headers once and its restart markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "codec/compress_context.h"
#include "codec/entropy_stage.h"
#include "io/byte_sink.h"
#include "codec/destination.h"
#include "simd/processor_classes.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"
#include "support/decoders.h"
#include "support/test_random.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

using Counts = std::array<uint64_t, 256>;

// Canonical codes of a table, assigned in order of length as a decoder does.
struct CanonicalCode {
  uint8_t symbol;
  int32_t length;
  uint32_t code;
};

std::vector<CanonicalCode> CanonicalCodes(const HuffTable& table) {
  std::vector<CanonicalCode> codes;
  uint32_t code = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    for (int32_t i = 0; i < table.counts[length]; ++i) {
      codes.push_back({table.symbols[codes.size()], length, code});
      ++code;
    }
    code <<= 1;
  }
  return codes;
}

// The sum of 2^(16 - length) over the codes: 65536 for a complete code.
uint32_t KraftUnits(const HuffTable& table) {
  uint32_t units = 0;
  for (int32_t length = 1; length <= 16; ++length) units += table.counts[length] << (16 - length);
  return units;
}

uint64_t CodedBits(const HuffTable& table, const Counts& counts) {
  uint64_t bits = 0;
  for (const CanonicalCode& c : CanonicalCodes(table)) bits += counts[c.symbol] * c.length;
  return bits;
}

// Bits of a Huffman code of the weights without a length limit: the sum of
// the weights of every merge (each merge adds one bit to each code below it).
uint64_t HuffmanBits(std::vector<uint64_t> weights) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> queue(weights.begin(),
                                                                             weights.end());
  uint64_t bits = 0;
  while (queue.size() > 1) {
    const uint64_t a = queue.top();
    queue.pop();
    const uint64_t b = queue.top();
    queue.pop();
    bits += a + b;
    queue.push(a + b);
  }
  return bits;
}

//----------------------------------------------------------------------------
// Worked tables

void OneSymbol(Counts& c) { c[7] = 500; }
void TwoSymbols(Counts& c) {
  c[0] = 3;
  c[1] = 1;
}
void FourSymbols(Counts& c) {
  c[0] = 40;
  c[1] = 30;
  c[2] = 20;
  c[3] = 10;
}
void TwelveEqual(Counts& c) { std::fill(c.begin(), c.begin() + 12, 100); }
void AllSymbolsEqual(Counts& c) { c.fill(1000); }
// 1, 2, 3, 5, 8, ...: each symbol outweighs all smaller ones and the reserved
// point together, so the tree is a chain 20 deep.
void FibonacciChain(Counts& c) {
  c[0] = 1;
  c[1] = 2;
  for (int s = 2; s < 20; ++s) c[s] = c[s - 1] + c[s - 2];
}
void NothingCounted(Counts&) {}

std::vector<uint8_t> Ascending(int first, int count) {
  std::vector<uint8_t> symbols(count);
  for (int i = 0; i < count; ++i) symbols[i] = static_cast<uint8_t>(first + i);
  return symbols;
}

std::vector<uint8_t> Descending(int first, int count) {
  std::vector<uint8_t> symbols = Ascending(first - count + 1, count);
  std::reverse(symbols.begin(), symbols.end());
  return symbols;
}

struct WorkedTable {
  const char* name;
  void (*fill)(Counts&);
  std::array<uint8_t, 16> codesOfLength;  // lengths 1..16
  std::vector<uint8_t> symbols;
};

// Worked by hand from the merges; ties go to the higher symbol, the reserved
// point (256) first.
const WorkedTable WorkedTables[] = {
    // With the reserved point: two codes of 1 bit, one then dropped.
    {"one symbol", OneSymbol, {1}, {7}},
    // 1 and the point merge, then 0 joins: 0 at 1 bit, 1 and the point at 2.
    {"two symbols", TwoSymbols, {1, 1}, {0, 1}},
    {"four symbols", FourSymbols, {1, 1, 1, 1}, {0, 1, 2, 3}},
    // 11 merges with the point, 0 with that pair; pairs (10, 9) .. (2, 1);
    // then (10, 9) + (8, 7), (6, 5) + (4, 3), (2, 1) + (0, 11, point): 0, 1,
    // 2 at 3 bits, 3 .. 11 and the point at 4.
    {"twelve equal counts", TwelveEqual, {0, 0, 3, 9}, Ascending(0, 12)},
    // 255 and the point merge, 0 joins them, the others pair up, and the 128
    // subtrees make a full tree of 7 levels: 0 .. 254 at 8 bits, 255 and the
    // point at 9.
    {"all 256 symbols, equal counts", AllSymbolsEqual, {0, 0, 0, 0, 0, 0, 0, 255, 1},
     Ascending(0, 256)},
    // Lengths 1 .. 19 once (19 .. 1) and 20 twice (0 and the point); shortened,
    // 1 .. 13 once and 16 eight times, the point's dropped.
    {"chain deeper than 16", FibonacciChain, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 7},
     Descending(19, 20)},
    {"nothing counted", NothingCounted, {}, {}},
};

TEST(OptimalTableTest, WorkedTables) {
  for (const WorkedTable& c : WorkedTables) {
    SCOPED_TRACE(c.name);
    Counts counts{};
    c.fill(counts);
    HuffTable table;
    std::fill(std::begin(table.counts), std::end(table.counts), 0xEE);
    table.written = true;
    BuildOptimalHuffTable(counts.data(), &table);
    EXPECT_EQ(table.counts[0], 0);
    EXPECT_EQ(Hex({table.counts + 1, table.counts + 17}),
              Hex({c.codesOfLength.begin(), c.codesOfLength.end()}));
    EXPECT_EQ(Hex({table.symbols, table.symbols + c.symbols.size()}), Hex(c.symbols));
    EXPECT_FALSE(table.written);
  }
}

//----------------------------------------------------------------------------
// Random counts

// A distribution of counts: uniform over a narrow range (where Huffman's
// depth stays far below 16), uniform over a wide one, or powers of two up to
// 2^40 (chains far deeper than 16); on a random subset of the symbols.
enum class Spread { Narrow, Wide, Exponential };

Counts RandomCounts(TestRandom& random, Spread spread, int32_t symbolLimit) {
  Counts counts{};
  const int32_t presence = random.Between(1, 100);  // percent of the symbols counted
  for (int32_t s = 0; s < symbolLimit; ++s) {
    if (random.Between(1, 100) > presence) continue;
    switch (spread) {
      case Spread::Narrow:
        counts[s] = static_cast<uint64_t>(random.Between(1000, 2000));
        break;
      case Spread::Wide:
        counts[s] = static_cast<uint64_t>(random.Between(1, 1000000));
        break;
      case Spread::Exponential:
        counts[s] = uint64_t{1} << random.Between(0, 40);
        break;
    }
  }
  return counts;
}

TEST(OptimalTableTest, RandomCountsGiveCompleteLimitedCodes) {
  TestRandom random(TestSeed());
  SCOPED_TRACE(SeedNote());
  constexpr Spread kSpreads[] = {Spread::Narrow, Spread::Wide, Spread::Exponential};
  for (int round = 0; round < 300; ++round) {
    const Spread spread = kSpreads[round % 3];
    const int32_t symbolLimit = round % 2 == 0 ? 256 : 12;
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Counts counts = RandomCounts(random, spread, symbolLimit);
    HuffTable table{};
    BuildOptimalHuffTable(counts.data(), &table);

    // Every counted symbol once, nothing else.
    const std::vector<CanonicalCode> codes = CanonicalCodes(table);
    std::vector<int> seen(256, 0);
    for (const CanonicalCode& c : codes) ++seen[c.symbol];
    std::vector<uint64_t> weights;
    for (int32_t s = 0; s < 256; ++s) {
      ASSERT_EQ(seen[s], counts[s] > 0 ? 1 : 0) << "symbol " << s;
      if (counts[s] > 0) weights.push_back(counts[s]);
    }
    if (weights.empty()) continue;

    // The code space is full but for the one all-ones point of the longest
    // length, which no symbol has.
    int32_t longest = 16;
    while (table.counts[longest] == 0) --longest;
    EXPECT_EQ(KraftUnits(table), 65536u - (1u << (16 - longest)));
    for (const CanonicalCode& c : codes)
      EXPECT_NE(c.code, (1u << c.length) - 1) << "symbol " << int(c.symbol);

    // Never better than Huffman's code of the counts; within a bit of
    // Huffman's with the point where no length needed shortening.
    const uint64_t bits = CodedBits(table, counts);
    EXPECT_GE(bits, HuffmanBits(weights));
    if (spread == Spread::Narrow) {
      weights.push_back(1);
      EXPECT_LE(bits, HuffmanBits(weights) - 1);
    }
  }
}

//----------------------------------------------------------------------------
// Two passes through the compressor

// The stream of the planes from a fresh compressor with the front end's
// parameters.
std::vector<uint8_t> Compress(const YuvImage& planes, int32_t quality, bool optimizeTables,
                              int32_t restartRows) {
  std::vector<uint8_t> output(size_t(planes.width) * size_t(planes.height) * 4 + 65536);
  struct SinkCloser {
    void operator()(ByteSink* sink) const { CloseSink(sink); }
  };
  const std::unique_ptr<ByteSink, SinkCloser> sink(
      CreateMemorySink(output.data(), static_cast<int32_t>(output.size())));
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  AttachSinkDestination(context, sink.get());
  SetFrontEndParameters(context, static_cast<uint32_t>(planes.width),
                        static_cast<uint32_t>(planes.height), quality);
  context->optimizeTables = optimizeTables;
  context->restartRows = restartRows;
  WriteImage(context, planes);
  output.resize(static_cast<size_t>(SinkPosition(sink.get())));
  return output;
}

// The markers of a stream in order (restart markers included), with the
// payload of each Huffman table segment; empty when the stream is malformed.
struct Segments {
  std::vector<int> markers;
  std::vector<std::vector<uint8_t>> tables;
};

Segments ListSegments(const std::vector<uint8_t>& stream) {
  Segments segments;
  size_t i = 0;
  bool inScan = false;
  while (i + 1 < stream.size()) {
    if (stream[i] != 0xFF) {
      if (!inScan) return {};
      ++i;
      continue;
    }
    const int marker = stream[i + 1];
    if (inScan && marker == 0x00) {
      i += 2;
      continue;
    }
    segments.markers.push_back(marker);
    i += 2;
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) return i == stream.size() ? segments : Segments{};
    if (inScan || i + 2 > stream.size()) return {};
    const size_t length = size_t(stream[i]) << 8 | stream[i + 1];
    if (length < 2 || i + length > stream.size()) return {};
    if (marker == 0xC4) segments.tables.emplace_back(stream.begin() + i + 2, stream.begin() + i + length);
    i += length;
    inScan = marker == 0xDA;
  }
  return {};
}

std::vector<int> HeaderMarkers(bool restarts) {
  std::vector<int> markers = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4};
  if (restarts) markers.push_back(0xDD);
  markers.push_back(0xDA);
  return markers;
}

struct TwoPassCase {
  int width, height;
  bool detailed;
  int32_t quality;
  int32_t restartRows;
};

constexpr TwoPassCase kTwoPassCases[] = {
    {40, 24, false, 75, 0}, {1, 1, true, 50, 0},   {177, 95, true, 50, 0},
    {177, 95, false, 95, 1}, {177, 95, true, 75, 2}, {64, 64, true, 100, 3},
};

class TwoPassTest : public testing::TestWithParam<TwoPassCase> {};

TEST_P(TwoPassTest, DecodesToTheStandardTablesPixelsInFewerBytes) {
  const TwoPassCase& c = GetParam();
  const YuvImage planes = MakeTestPlanes(static_cast<uint32_t>(c.width),
                                         static_cast<uint32_t>(c.height), c.detailed, 7);
  // ffmpeg costs a process per stream: the widest class only.
  const ProcessorClass* widest = nullptr;
  for (const ProcessorClass& processor : ProcessorClasses)
    if (RunsOnThisProcessor(processor.features)) widest = &processor;
  for (const ProcessorClass& processor : ProcessorClasses) {
    if (!RunsOnThisProcessor(processor.features)) continue;
    SCOPED_TRACE(processor.name);
    ScopedCpuFeaturesOverride forced(processor.features);
    const std::vector<uint8_t> standard = Compress(planes, c.quality, false, c.restartRows);
    const std::vector<uint8_t> optimized = Compress(planes, c.quality, true, c.restartRows);
    EXPECT_LT(optimized.size(), standard.size());

    // Headers once, before the scan; a restart marker after each interval.
    const Segments segments = ListSegments(optimized);
    const uint32_t mcuColumns = (c.width + 15) / 16, mcuRows = (c.height + 15) / 16;
    std::vector<int> expected = HeaderMarkers(c.restartRows > 0);
    if (c.restartRows > 0) {
      const uint32_t interval = c.restartRows * mcuColumns;
      const uint32_t intervals = (mcuColumns * mcuRows + interval - 1) / interval;
      for (uint32_t k = 0; k + 1 < intervals; ++k) expected.push_back(0xD0 + k % 8);
    }
    expected.push_back(0xD9);
    EXPECT_EQ(segments.markers, expected);
    EXPECT_EQ(ListSegments(standard).markers, expected);
    // The tables are not the standard ones.
    ASSERT_EQ(segments.tables.size(), 4u);
    EXPECT_NE(segments.tables, ListSegments(standard).tables);

    RgbImage fromStandard, fromOptimized;
    ASSERT_TRUE(DecodeWithStb(standard.data(), standard.size(), &fromStandard));
    ASSERT_TRUE(DecodeWithStb(optimized.data(), optimized.size(), &fromOptimized));
    EXPECT_EQ(fromOptimized.width, c.width);
    EXPECT_EQ(fromOptimized.height, c.height);
    EXPECT_TRUE(fromOptimized.rgb == fromStandard.rgb) << "stb pixels differ";

    if (&processor != widest || !FfmpegAvailable()) continue;
    YuvImage ffmpegStandard, ffmpegOptimized;
    ASSERT_TRUE(DecodeWithFfmpeg(standard.data(), standard.size(), &ffmpegStandard));
    ASSERT_TRUE(DecodeWithFfmpeg(optimized.data(), optimized.size(), &ffmpegOptimized));
    EXPECT_EQ(ffmpegOptimized.width, c.width);
    EXPECT_EQ(ffmpegOptimized.height, c.height);
    EXPECT_TRUE(ffmpegOptimized.y == ffmpegStandard.y) << "ffmpeg luma differs";
    EXPECT_TRUE(ffmpegOptimized.cb == ffmpegStandard.cb) << "ffmpeg Cb differs";
    EXPECT_TRUE(ffmpegOptimized.cr == ffmpegStandard.cr) << "ffmpeg Cr differs";
  }
}

INSTANTIATE_TEST_SUITE_P(SizesContentsQualitiesRestarts, TwoPassTest,
                         testing::ValuesIn(kTwoPassCases),
                         [](const testing::TestParamInfo<TwoPassCase>& info) {
                           const TwoPassCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  (c.detailed ? "Detailed" : "Smooth") + "Q" +
                                  std::to_string(c.quality) + "Restart" +
                                  std::to_string(c.restartRows);
                         });

}  // namespace
}  // namespace mjpeg_test
