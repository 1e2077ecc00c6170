// The Huffman entropy encoder: bit patterns with the standard tables, byte
// stuffing, padding, restart markers, the zero-AC shortcut, refusal by the
// destination, the errors of table derivation and coding, and the symbol
// counts of the statistics pass with the tables it leaves in the slots.
#include "codec/entropy_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <vector>

#include "codec/params_tables.h"
#include "simd/processor_classes.h"
#include "stage_test_support.h"
#include "support/compressor_harness.h"
#include "support/test_random.h"

namespace mjpeg_test {
namespace {

using namespace mjpeg;

// A block given by its DC and its non-zero AC values by zig-zag index.
struct BlockSpec {
  int16_t dc;
  std::map<int, int16_t> ac;
};

// A compressor with the front end's parameters and tables, an entropy stage
// and a capturing destination with a staging buffer of `stagingSize` bytes.
class Encoder {
 public:
  explicit Encoder(uint32_t stagingSize = 4096) : destination(context, stagingSize) {
    SetFrontEndParameters(context, 64, 64, 75);
  }

  // Scan of the luminance component alone: one block per MCU. With
  // `gatherStatistics` the pass counts symbols instead of coding them.
  void StartSingleBlockScan(uint32_t restartInterval = 0, bool gatherStatistics = false) {
    context->scanComponentCount = 1;
    context->scanComponents[0] = &context->components[0];
    context->mcuBlockCount = 1;
    context->mcuBlockComponent[0] = 0;
    Start(restartInterval, gatherStatistics);
  }
  // The front end's scan: Y 2 x 2, Cb, Cr. Without `frontEndMcu` it is
  // coded as any other layout.
  void StartFrontEndScan(uint32_t restartInterval = 0, bool gatherStatistics = false,
                         bool frontEndMcu = true) {
    context->scanComponentCount = 3;
    for (int c = 0; c < 3; ++c) context->scanComponents[c] = &context->components[c];
    context->mcuBlockCount = 6;
    constexpr int32_t Layout[6] = {0, 0, 0, 0, 1, 2};
    std::copy(Layout, Layout + 6, context->mcuBlockComponent);
    context->frontEndMcu = frontEndMcu;
    Start(restartInterval, gatherStatistics);
  }
  EntropyStage* stage() { return context->entropyStage; }

  // Codes one MCU of the given blocks; true when it was taken.
  bool CodeMcu(const std::vector<BlockSpec>& blocks) {
    std::vector<std::array<int16_t, 64>> storage(blocks.size());
    std::vector<CoefBlock*> pointers;
    for (size_t b = 0; b < blocks.size(); ++b) {
      storage[b].fill(0);
      storage[b][0] = blocks[b].dc;
      for (const auto& [zigzag, value] : blocks[b].ac)
        storage[b][context->naturalOrder[zigzag]] = value;
      pointers.push_back(reinterpret_cast<CoefBlock*>(storage[b].data()));
    }
    return stage()->codeMcu(context, pointers.data());
  }
  // Codes the MCUs, ends the pass and returns every byte.
  std::vector<uint8_t> CodeAll(const std::vector<std::vector<BlockSpec>>& mcus) {
    for (const std::vector<BlockSpec>& mcu : mcus) EXPECT_TRUE(CodeMcu(mcu));
    stage()->endPass(context);
    return destination.Contents();
  }

  TestCompressor compressor;
  CompressContext* context = compressor.get();
  CaptureDestination destination;
  // The block preparation of the coding pass instead of the kernel table's.
  bool forcePrepareBlock = false;
  BlockPrepRoutine prepareBlock = nullptr;

 private:
  void Start(uint32_t restartInterval, bool gatherStatistics) {
    context->restartInterval = restartInterval;
    context->kernels = SelectKernels(context->cpuFeatures, context->inputColorSpace);
    if (forcePrepareBlock) context->kernels.prepareBlock = prepareBlock;
    InitEntropyStage(context);
    context->destination->onStart(context);
    stage()->beginPass(context, gatherStatistics);
  }
};

//----------------------------------------------------------------------------
// Bit patterns, one luminance block per MCU, standard tables

TEST(EntropyStageTest, BitPatterns) {
  const struct {
    const char* bits;  // before padding
    std::vector<BlockSpec> blocks;
    std::vector<uint8_t> expected;
  } Cases[] = {
      // DC +5 (100 101, EOB 1010), then the same DC: 00 1010, six bits.
      {"1001011010 001010", {{5, {}}, {5, {}}}, {0x96, 0x8A}},
      // The first block is coded against 0; categories 1 and 2.
      {"010 0 1010", {{-1, {}}}, {0x4A}},
      {"010 1 1010", {{1, {}}}, {0x5A}},
      {"011 00 1010 | 1111111", {{-3, {}}}, {0x65, 0x7F}},
      // Only the last coefficient: three runs of sixteen (0xF0), then 0xE1
      // with its extra bit and no end of block. 0xFF gets a 0x00.
      {"00 11111111001 x3 1111111111101011 1",
       {{0, {{63, 1}}}},
       {0x3F, 0xCF, 0xF9, 0xFF, 0x00, 0x3F, 0xFD, 0x7F}},
      {"00 11111111001 x3 1111111111101011 0",
       {{0, {{63, -1}}}},
       {0x3F, 0xCF, 0xF9, 0xFF, 0x00, 0x3F, 0xFD, 0x6F}},
      // Fifteen zeros: symbol 0xF1 directly; sixteen: 0xF0, then 0x01.
      {"00 1111111111110101 1 1010", {{0, {{16, 1}}}}, {0x3F, 0xFD, 0x75}},
      {"00 11111111001 00 0 1010", {{0, {{17, -1}}}}, {0x3F, 0xC8, 0xAF}},
      // The edges of the packed tables: DC differences of magnitude 255 come
      // from the table, 256 are coded in full; AC values of magnitude 15
      // likewise against 16.
      {"111110 11111111 1010", {{255, {}}}, {0xFB, 0xFE, 0xBF}},
      {"111110 00000000 1010", {{-255, {}}}, {0xF8, 0x02, 0xBF}},
      {"1111110 100000000 1010", {{256, {}}}, {0xFD, 0x00, 0xAF}},
      {"1111110 011111111 1010", {{-256, {}}}, {0xFC, 0xFF, 0x00, 0xAF}},
      {"00 1011 1111 1010", {{0, {{1, 15}}}}, {0x2F, 0xEB}},
      {"00 1011 0000 1010", {{0, {{1, -15}}}}, {0x2C, 0x2B}},
      {"00 11010 10000 1010", {{0, {{1, 16}}}}, {0x35, 0x0A}},
      {"00 11010 01111 1010", {{0, {{1, -16}}}}, {0x34, 0xFA}},
      // DC +2047 (category 11): 0xFF is stuffed, 0x7F and 0xFA are not.
      {"111111110 11111111111 1010", {{2047, {}}}, {0xFF, 0x00, 0x7F, 0xFA}},
      // Three pending bits 010 are completed with five 1-bits ...
      {"100 111 1010 | 00 1100 1 1010", {{7, {}}, {7, {{1, 1}}}}, {0x9E, 0x83, 0x5F}},
      // ... and pending 111 make a last byte 0xFF, stuffed.
      {"011 00 1010 | 110 10000 ... 1111111111101011 1",
       {{-3, {}}, {13, {{63, 1}}}},
       {0x65, 0x68, 0x7F, 0x9F, 0xF3, 0xFE, 0x7F, 0xFA, 0xFF, 0x00}},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.bits);
    Encoder encoder;
    encoder.StartSingleBlockScan();
    std::vector<std::vector<BlockSpec>> mcus;
    for (const BlockSpec& block : c.blocks) mcus.push_back({block});
    EXPECT_EQ(Hex(encoder.CodeAll(mcus)), Hex(c.expected));
  }
}

TEST(EntropyStageTest, NothingPendingPadsNothing) {
  Encoder encoder;
  encoder.StartSingleBlockScan();
  EXPECT_EQ(Hex(encoder.CodeAll({{{1, {}}}})), Hex({0x5A}));
  encoder.stage()->endPass(encoder.context);
  EXPECT_EQ(Hex(encoder.destination.Contents()), Hex({0x5A}));
}

//----------------------------------------------------------------------------
// The six-block MCU and restart markers

// Five MCUs whose six blocks all have DC 1 and no AC: after a marker the
// first block of every component is coded against 0 again.
TEST(EntropyStageTest, RestartIntervalTwoOverFiveMcus) {
  const std::vector<std::vector<BlockSpec>> mcus(5, std::vector<BlockSpec>(6, {1, {}}));
  const struct {
    uint32_t interval;
    std::vector<uint8_t> expected;
  } Cases[] = {
      {0, {0x5A, 0x28, 0xA2, 0x98, 0xC2, 0x8A, 0x28, 0xA0, 0x02, 0x8A, 0x28,
           0xA0, 0x02, 0x8A, 0x28, 0xA0, 0x02, 0x8A, 0x28, 0xA0, 0x0F}},
      {2, {0x5A, 0x28, 0xA2, 0x98, 0xC2, 0x8A, 0x28, 0xA0, 0x0F,  // MCUs 1, 2
           0xFF, 0xD0,                                            // RST0
           0x5A, 0x28, 0xA2, 0x98, 0xC2, 0x8A, 0x28, 0xA0, 0x0F,  // MCUs 3, 4
           0xFF, 0xD1,                                            // RST1
           0x5A, 0x28, 0xA2, 0x98, 0xCF}},                        // MCU 5
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.interval);
    Encoder encoder;
    encoder.StartFrontEndScan(c.interval);
    EXPECT_EQ(Hex(encoder.CodeAll(mcus)), Hex(c.expected));
  }
}

TEST(EntropyStageTest, RestartIndexWrapsAfterSeven) {
  Encoder encoder;
  encoder.StartSingleBlockScan(1);
  const std::vector<uint8_t> bytes =
      encoder.CodeAll(std::vector<std::vector<BlockSpec>>(10, {{-1, {}}}));
  std::vector<int> markers;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] != 0x00) markers.push_back(bytes[i + 1]);
  EXPECT_EQ(markers, (std::vector<int>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
                                       0xD7, 0xD0}));
  EXPECT_EQ(bytes.size(), 10 + 2 * 9u);  // one byte 0x4A per MCU, each from 0
}

// A flag of 1 codes the end of block at once: the same bits for a block
// without AC, the loss of the AC part otherwise. Other values code in full.
TEST(EntropyStageTest, ZeroAcFlagCodesTheEndOfBlockAtOnce) {
  const std::vector<BlockSpec> flat(6, {3, {}});
  std::vector<BlockSpec> textured = flat;
  textured[2].ac = {{1, 5}};
  textured[5].ac = {{9, -2}};
  const struct {
    std::array<int32_t, 6> flags;
    const std::vector<BlockSpec>* blocks;
    const std::vector<BlockSpec>* codedAs;
  } Cases[] = {
      {{1, 1, 1, 1, 1, 1}, &flat, &flat},
      {{0, 1, 0, 1, 0, 1}, &flat, &flat},
      {{0, 0, 1, 0, 0, 1}, &textured, &flat},
      {{2, 2, 2, 2, 2, 2}, &textured, &textured},
  };
  auto code = [](const std::vector<BlockSpec>& blocks, std::array<int32_t, 6> flags) {
    Encoder encoder;
    std::copy(flags.begin(), flags.end(), encoder.context->mcuZeroAcFlags);
    encoder.StartFrontEndScan();
    return encoder.CodeAll({blocks});
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(testing::Message() << c.flags[0] << c.flags[1] << c.flags[2]
                                    << c.flags[3] << c.flags[4] << c.flags[5]);
    EXPECT_EQ(Hex(code(*c.blocks, c.flags)), Hex(code(*c.codedAs, {})));
  }
  EXPECT_NE(Hex(code(textured, {})), Hex(code(flat, {})));
}

//----------------------------------------------------------------------------
// The coders of the front end's MCU

// Random MCUs of blocks of one kind each: sparse small values, dense small
// values, values of every category, long zero runs (ZRL), the last position
// set, DC differences beyond the packed DC table.
std::vector<std::vector<BlockSpec>> RandomMcus(TestRandom& random, int count) {
  std::vector<std::vector<BlockSpec>> mcus(count, std::vector<BlockSpec>(6));
  for (std::vector<BlockSpec>& mcu : mcus) {
    for (BlockSpec& block : mcu) {
      const int kind = random.Between(0, 5);
      block.dc = static_cast<int16_t>(kind == 5 ? random.Between(-1024, 1023)
                                                : random.Between(-40, 40));
      const int coefficients = kind == 1 ? random.Between(20, 63) : random.Between(0, 6);
      for (int i = 0; i < coefficients; ++i) {
        const int limit = kind == 2 ? 1023 : kind == 1 ? 15 : 3;
        int16_t value = static_cast<int16_t>(random.Between(-limit, limit));
        if (value == 0) value = 1;
        const int position = kind == 3 ? (i % 2 == 0 ? random.Between(1, 3)
                                                     : random.Between(40, 63))
                                       : random.Between(1, 63);
        block.ac[position] = value;
      }
      if (kind == 4) block.ac[63] = static_cast<int16_t>(random.Between(1, 2));
    }
  }
  return mcus;
}

// Every coder of the front end's MCU gives the bytes of the coder of any
// layout: through the mask routine, the portable preparation and the AVX2
// coder that inlines its preparation, with staging buffers small enough
// that words meet the buffer's end, restart markers and zero-AC flags.
TEST(EntropyStageTest, FrontEndCodersGiveTheBytesOfTheGeneralCoder) {
  TestRandom random(TestSeed());
  std::vector<std::vector<BlockSpec>> mcus = RandomMcus(random, 300);
  // Blocks full of the values at the edges of the small table and of the
  // saturated bytes, each value at every position in turn.
  constexpr int16_t EdgeValues[] = {1, -1, 15, -15, 16, -16, 127, -128, 1023, -1023, 7, -2};
  constexpr int EdgeCount = static_cast<int>(std::size(EdgeValues));
  for (int shift = 0; shift < EdgeCount; ++shift) {
    std::vector<BlockSpec> mcu(6, {static_cast<int16_t>(shift - 5), {}});
    for (int b = 0; b < 6; ++b)
      for (int position = 1; position < 64; ++position)
        if ((position + b) % 7 != 0)
          mcu[b].ac[position] = EdgeValues[(position + shift + b) % EdgeCount];
    mcus.push_back(mcu);
  }
  struct Source {
    const char* name;
    BlockPrepRoutine prepare;
  };
  std::vector<Source> sources = {{"mask routine", nullptr}, {"portable", PrepareAcBlock}};
#if MJPEG_AVX2_KERNELS
  if (RunsOnThisProcessor(CpuAvx2)) sources.push_back({"AVX2", PrepareAcBlockAvx2});
#endif
  constexpr struct {
    uint32_t stagingSize;
    uint32_t restartInterval;
    std::array<int32_t, 6> zeroAcFlags;
  } Cases[] = {
      {4096, 0, {}},
      {5, 0, {}},
      {24, 3, {}},
      {4096, 1, {1, 0, 2, 0, 1, 0}},
  };
  auto code = [&](const auto& c, bool frontEndMcu, BlockPrepRoutine prepare) {
    Encoder encoder(c.stagingSize);
    std::copy(c.zeroAcFlags.begin(), c.zeroAcFlags.end(), encoder.context->mcuZeroAcFlags);
    encoder.forcePrepareBlock = true;
    encoder.prepareBlock = prepare;
    encoder.StartFrontEndScan(c.restartInterval, false, frontEndMcu);
    return encoder.CodeAll(mcus);
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(testing::Message() << "staging " << c.stagingSize << ", restart "
                                    << c.restartInterval << ", flags " << c.zeroAcFlags[0]);
    const std::vector<uint8_t> expected = code(c, false, nullptr);
    ASSERT_GT(expected.size(), 2000u);
    for (const Source& source : sources) {
      SCOPED_TRACE(source.name);
      EXPECT_EQ(Hex(code(c, true, source.prepare)), Hex(expected));
    }
  }
}

//----------------------------------------------------------------------------
// Refusal by the destination

// A destination that refuses the buffer which an MCU fills: the MCU leaves
// stage and destination as they were, and offered again it gives the stream
// of a run without refusal. (Each MCU here is shorter than the staging
// buffer, so the refused buffer is the first one the MCU fills.)
TEST(EntropyStageTest, RefusedMcuLeavesEverythingAsBefore) {
  constexpr uint32_t StagingSize = 24;
  std::vector<std::vector<BlockSpec>> mcus;
  for (int i = 0; i < 40; ++i) {
    std::vector<BlockSpec> mcu(6, {static_cast<int16_t>(i * 9 % 50 - 20), {}});
    mcu[i % 6].ac = {{1, static_cast<int16_t>(i % 7 + 1)}, {20, -3}, {63, 1}};
    mcus.push_back(mcu);
  }
  auto run = [&](int refuseAt, std::vector<uint8_t>* bytes) {
    Encoder encoder(StagingSize);
    encoder.destination.refuseAt = refuseAt;
    encoder.StartFrontEndScan(3);
    int refusals = 0;
    size_t produced = 0;
    for (const auto& mcu : mcus) {
      const EntropyStage before = *encoder.stage();
      const Destination beforeDestination = *encoder.context->destination;
      if (!encoder.CodeMcu(mcu)) {
        ++refusals;
        const EntropyStage& after = *encoder.stage();
        EXPECT_EQ(after.pendingBits, before.pendingBits);
        EXPECT_EQ(after.pendingCount, before.pendingCount);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(after.dcPredictor[c], before.dcPredictor[c]);
        EXPECT_EQ(after.mcusToRestart, before.mcusToRestart);
        EXPECT_EQ(after.restartIndex, before.restartIndex);
        EXPECT_EQ(encoder.context->destination->nextByte, beforeDestination.nextByte);
        EXPECT_EQ(encoder.context->destination->bytesFree, beforeDestination.bytesFree);
        EXPECT_TRUE(encoder.CodeMcu(mcu));
      }
      const size_t total = encoder.destination.Contents().size();
      EXPECT_LE(total - produced, StagingSize);
      produced = total;
    }
    encoder.stage()->endPass(encoder.context);
    *bytes = encoder.destination.Contents();
    return refusals;
  };
  std::vector<uint8_t> reference;
  ASSERT_EQ(run(0, &reference), 0);
  const int fullBuffers = static_cast<int>(reference.size() / StagingSize);
  ASSERT_GT(fullBuffers, 20);
  for (int refuseAt = 1; refuseAt <= fullBuffers; ++refuseAt) {
    SCOPED_TRACE(refuseAt);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(run(refuseAt, &bytes), 1);
    EXPECT_EQ(Hex(bytes), Hex(reference));
  }
}

TEST(EntropyStageTest, RefusedFinalByteIsAnError) {
  Encoder encoder(1);
  encoder.destination.refuseAt = 2;  // the padded last byte
  encoder.StartSingleBlockScan();
  EXPECT_TRUE(encoder.CodeMcu({{-3, {}}}));  // 9 bits
  EXPECT_EQ(CatchRaised([&] { encoder.stage()->endPass(encoder.context); }).code,
            ErrCannotSuspend);
}

//----------------------------------------------------------------------------
// The statistics pass

// Expected counts: symbol and count, by Huffman slot.
using SlotCounts = std::map<int, uint64_t>;

std::vector<uint64_t> AllCounts(const SlotCounts& counts) {
  std::vector<uint64_t> all(256, 0);
  for (const auto& [symbol, count] : counts) all[symbol] = count;
  return all;
}

// The symbols that coding would emit, counted per slot: DC differences
// against the prediction (reset by a restart), runs above 15 as ZRL (0xF0),
// an end of block (0x00) unless the last coefficient is at position 63, the
// end of block alone for a zero-AC flag of 1. No
// byte is written; the pass's end puts the optimal table of each slot's
// counts into the slot, to be written.
TEST(EntropyStageTest, StatisticsPassCountsTheSymbolsOfCoding) {
  const struct {
    const char* name;
    bool frontEnd;  // else one luminance block per MCU
    uint32_t restartInterval;
    std::vector<std::vector<BlockSpec>> mcus;
    SlotCounts dc0, ac0, dc1, ac1;
    std::array<int32_t, 6> zeroAcFlags = {};
  } Cases[] = {
      {"DC differences", false, 0, {{{5, {}}}, {{5, {}}}, {{-3, {}}}}, {{3, 1}, {0, 1}, {4, 1}},
       {{0x00, 3}}, {}, {}},
      {"restart every second MCU", false, 2, std::vector<std::vector<BlockSpec>>(5, {{5, {}}}),
       {{3, 3}, {0, 2}}, {{0x00, 5}}, {}, {}},
      {"15 zeros, 16 zeros", false, 0, {{{0, {{16, 1}}}}, {{0, {{17, -1}}}}}, {{0, 2}},
       {{0xF1, 1}, {0xF0, 1}, {0x01, 1}, {0x00, 2}}, {}, {}},
      {"last coefficient at 63, then at 62", false, 0,
       {{{0, {{1, 300}, {63, -2}}}}, {{0, {{62, 1}}}}}, {{0, 2}},
       {{0x09, 1}, {0xF0, 6}, {0xD2, 1}, {0xD1, 1}, {0x00, 1}}, {}, {}},
      // Cb and Cr share slot 1 and keep their own predictions.
      {"front-end MCUs", true, 0,
       {{{1, {}}, {1, {{2, 3}}}, {1, {}}, {1, {}}, {2, {}}, {2, {}}},
        {{1, {}}, {1, {}}, {1, {}}, {1, {}}, {2, {{1, -1}}}, {-2, {}}}},
       {{1, 1}, {0, 7}}, {{0x00, 8}, {0x12, 1}}, {{2, 2}, {0, 1}, {3, 1}},
       {{0x00, 4}, {0x01, 1}}},
      // A flag of 1 stands for the end of block alone, whatever the AC.
      {"zero-AC flags",
       true,
       0,
       {{{3, {}}, {3, {}}, {3, {{1, 5}}}, {3, {}}, {3, {}}, {3, {{9, -2}}}}},
       {{2, 1}, {0, 3}},
       {{0x00, 4}},
       {{2, 2}},
       {{0x00, 2}},
       {0, 0, 1, 0, 0, 1}},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    CompressContext* context = encoder.context;
    if (c.frontEnd) {
      encoder.StartFrontEndScan(c.restartInterval, true);
    } else {
      encoder.StartSingleBlockScan(c.restartInterval, true);
    }
    std::copy(c.zeroAcFlags.begin(), c.zeroAcFlags.end(), context->mcuZeroAcFlags);
    for (const auto& mcu : c.mcus) EXPECT_TRUE(encoder.CodeMcu(mcu));
    const EntropyStage& stage = *encoder.stage();
    const std::pair<const SymbolCounts*, const SlotCounts*> slots[] = {
        {stage.dcCounts[0], &c.dc0}, {stage.acCounts[0], &c.ac0},
        {stage.dcCounts[1], &c.dc1}, {stage.acCounts[1], &c.ac1}};
    for (const auto& [counts, expected] : slots) {
      if (counts == nullptr) {
        EXPECT_TRUE(expected->empty());
        continue;
      }
      EXPECT_EQ(std::vector<uint64_t>(counts->count, counts->count + 256), AllCounts(*expected));
    }

    // The standard tables of the slots this scan does not use stay.
    HuffTable standardDc1 = *context->dcHuffTables[1];
    encoder.stage()->endPass(context);
    EXPECT_TRUE(encoder.destination.Contents().empty());
    const std::pair<HuffTable*, const SlotCounts*> tables[] = {
        {context->dcHuffTables[0], &c.dc0}, {context->acHuffTables[0], &c.ac0},
        {context->dcHuffTables[1], &c.dc1}, {context->acHuffTables[1], &c.ac1}};
    for (const auto& [table, expected] : tables) {
      if (expected->empty()) continue;
      HuffTable optimal{};
      BuildOptimalHuffTable(AllCounts(*expected).data(), &optimal);
      EXPECT_EQ(Hex({table->counts, table->counts + 17}), Hex({optimal.counts, optimal.counts + 17}));
      EXPECT_EQ(Hex({table->symbols, table->symbols + expected->size()}),
                Hex({optimal.symbols, optimal.symbols + expected->size()}));
      EXPECT_FALSE(table->written);
    }
    if (!c.frontEnd) {
      EXPECT_EQ(Hex({context->dcHuffTables[1]->counts, context->dcHuffTables[1]->counts + 17}),
                Hex({standardDc1.counts, standardDc1.counts + 17}));
    }
  }
}

// Later passes start from zero counts; the coding pass after it codes with
// the slot's new table.
TEST(EntropyStageTest, CodingPassUsesTheGatheredTable) {
  Encoder encoder;
  CompressContext* context = encoder.context;
  const std::vector<std::vector<BlockSpec>> mcus = {{{40, {}}}, {{40, {}}}, {{40, {}}}};
  encoder.StartSingleBlockScan(0, true);
  for (const auto& mcu : {std::vector<BlockSpec>{{1, {{1, 1}}}}, std::vector<BlockSpec>{{0, {}}}})
    EXPECT_TRUE(encoder.CodeMcu(mcu));
  encoder.stage()->beginPass(context, true);  // counts from zero again
  for (const auto& mcu : mcus) EXPECT_TRUE(encoder.CodeMcu(mcu));
  encoder.stage()->endPass(context);
  // DC categories 0 (twice) and 6 (once): codes 0 and 10; the end of block
  // alone: code 0.
  EXPECT_EQ(Hex({context->dcHuffTables[0]->counts + 1, context->dcHuffTables[0]->counts + 17}),
            Hex({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Hex({context->dcHuffTables[0]->symbols, context->dcHuffTables[0]->symbols + 2}),
            Hex({0, 6}));
  EXPECT_EQ(Hex({context->acHuffTables[0]->counts + 1, context->acHuffTables[0]->counts + 3}),
            Hex({1, 0}));
  EXPECT_EQ(context->acHuffTables[0]->symbols[0], 0x00);
  encoder.stage()->beginPass(context, false);
  // 10 101000 0 | 0 0 | 0 0, padded with 1-bits.
  EXPECT_EQ(Hex(encoder.CodeAll(mcus)), Hex({0xA8, 0x07}));
}

// Blocks that coding cannot code fail when counted too; a slot outside 0..3
// fails at the start, while a slot in range without a table gets one.
TEST(EntropyStageTest, StatisticsPassErrors) {
  const struct {
    const char* name;
    int32_t dcSlot, acSlot;
    BlockSpec block;
    int32_t expected, param0;
  } Cases[] = {
      {"DC difference of category 12", 0, 0, {2048, {}}, ErrCoefficientRange, -7},
      {"DC difference of category 12, negative", 0, 0, {-2048, {}}, ErrCoefficientRange, -7},
      {"AC value of category 11", 0, 0, {0, {{5, -1024}}}, ErrCoefficientRange, -7},
      {"AC slot 4", 0, 4, {0, {}}, ErrNoHuffTable, 4},
      {"DC slot -1", -1, 0, {0, {}}, ErrNoHuffTable, -1},
      {"AC slot 2 without a table", 0, 2, {2047, {{1, 1023}}}, 0, 0},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    CompressContext* context = encoder.context;
    context->errorHandler->lastParams[0] = -7;
    context->components[0].dcSlot = c.dcSlot;
    context->components[0].acSlot = c.acSlot;
    if (c.expected == ErrNoHuffTable) {
      const RaisedError error = CatchRaised([&] { encoder.StartSingleBlockScan(0, true); });
      EXPECT_EQ(error.code, c.expected);
      EXPECT_EQ(error.param0, c.param0);
      continue;
    }
    encoder.StartSingleBlockScan(0, true);
    if (c.expected != 0) {
      const RaisedError error = CatchRaised([&] { encoder.CodeMcu({c.block}); });
      EXPECT_EQ(error.code, c.expected);
      EXPECT_EQ(error.param0, c.param0);
      continue;
    }
    ASSERT_EQ(context->acHuffTables[2], nullptr);
    EXPECT_TRUE(encoder.CodeMcu({c.block}));
    encoder.stage()->endPass(context);
    ASSERT_NE(context->acHuffTables[2], nullptr);
    EXPECT_EQ(context->acHuffTables[2]->counts[1], 1);  // 0x0A, then the end of block
    EXPECT_EQ(context->acHuffTables[2]->counts[2], 1);
  }
}

//----------------------------------------------------------------------------
// Errors

TEST(EntropyStageTest, BadTablesFailAtThePassStart) {
  const struct {
    const char* name;
    bool dc;
    std::vector<uint8_t> counts;  // of lengths 1, 2, ...
    std::vector<uint8_t> symbols;
  } Cases[] = {
      {"three codes of one bit", true, {3}, {0, 1, 2}},
      {"two codes of one bit (the second all ones)", true, {2}, {0, 1}},
      {"codes that fill length 3 (the last all ones)", false, {1, 1, 2}, {0x00, 0x01, 0x02, 0x03}},
      {"DC symbol 16", true, {0, 3}, {0, 1, 16}},
      {"AC symbol listed twice", false, {0, 3}, {0x00, 0x01, 0x01}},
      {"257 codes", false, {0, 0, 0, 0, 0, 0, 0, 0, 255, 2}, std::vector<uint8_t>(256, 0)},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    CompressContext* context = encoder.context;
    HuffTable* table = c.dc ? context->dcHuffTables[0] : context->acHuffTables[0];
    std::fill(std::begin(table->counts), std::end(table->counts), 0);
    std::copy(c.counts.begin(), c.counts.end(), table->counts + 1);
    std::copy(c.symbols.begin(), c.symbols.end(), table->symbols);
    EXPECT_EQ(CatchRaised([&] { encoder.StartSingleBlockScan(); }).code, ErrBadHuffTable);
  }
}

// The AC slot is reported as it stands, without adding 16.
TEST(EntropyStageTest, MissingTablesFailWithTheSlot) {
  const struct {
    int32_t dcSlot, acSlot, expected;
  } Cases[] = {{0, 2, 2}, {3, 0, 3}, {0, 4, 4}, {-1, 0, -1}};
  for (const auto& c : Cases) {
    SCOPED_TRACE(testing::Message() << c.dcSlot << " " << c.acSlot);
    Encoder encoder;
    encoder.context->components[0].dcSlot = c.dcSlot;
    encoder.context->components[0].acSlot = c.acSlot;
    const RaisedError error = CatchRaised([&] { encoder.StartSingleBlockScan(); });
    EXPECT_EQ(error.code, ErrNoHuffTable);
    EXPECT_EQ(error.param0, c.expected);
  }
}

TEST(EntropyStageTest, UncodableBlocksFail) {
  const struct {
    const char* name;
    BlockSpec block;
    int32_t expected;
  } Cases[] = {
      {"DC difference of category 12", {2048, {}}, ErrCoefficientRange},
      {"DC difference of category 12, negative", {-2048, {}}, ErrCoefficientRange},
      {"AC value of category 11", {0, {{5, 1024}}}, ErrCoefficientRange},
      {"DC category without a code", {2047, {}}, ErrHuffCodeMissing},
      {"AC symbol without a code", {0, {{1, 0x7F}}}, ErrHuffCodeMissing},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    // Drop the code of DC category 11 (the only one of length 9) and give
    // AC symbol 0x07 (run 0, category 7) a symbol that is never coded.
    encoder.context->dcHuffTables[0]->counts[9] = 0;
    HuffTable* ac = encoder.context->acHuffTables[0];
    for (int i = 0; i < 162; ++i)
      if (ac->symbols[i] == 0x07) ac->symbols[i] = 0xFF;
    encoder.StartSingleBlockScan();
    EXPECT_EQ(CatchRaised([&] { encoder.CodeMcu({c.block}); }).code, c.expected);
  }
}

// Symbols without a code inside the ranges that the coder takes from its
// packed tables (small DC differences, small AC values, the end of block),
// each case with only its symbol dropped: the symbol is replaced by one that
// is never coded.
TEST(EntropyStageTest, UncodableSymbolsOfThePackedTablesFail) {
  const struct {
    const char* name;
    bool dc;
    uint8_t dropped, replacement;
    BlockSpec block;
  } Cases[] = {
      {"DC category 5", true, 5, 15, {-20, {}}},
      {"DC category 0", true, 0, 15, {0, {}}},
      {"AC run 0, category 1", false, 0x01, 0xFE, {0, {{1, 1}}}},
      {"AC run 15, category 1", false, 0xF1, 0xFE, {0, {{16, -1}}}},
      {"end of block", false, 0x00, 0xFE, {0, {{2, -2}}}},
      {"end of block after a zero AC", false, 0x00, 0xFE, {3, {}}},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    HuffTable* table = c.dc ? encoder.context->dcHuffTables[0] : encoder.context->acHuffTables[0];
    for (uint8_t& symbol : table->symbols)
      if (symbol == c.dropped) symbol = c.replacement;
    encoder.StartSingleBlockScan();
    EXPECT_EQ(CatchRaised([&] { encoder.CodeMcu({c.block}); }).code, ErrHuffCodeMissing);
  }
}

TEST(EntropyStageTest, ScratchMemoryRefusedIsOutOfMemory) {
  Encoder encoder;
  encoder.StartSingleBlockScan();  // the code tables now exist in the pool
  for (uint64_t failAt : {1u, 2u}) {
    SCOPED_TRACE(failAt);
    // Tables set anew: the pass must build the code tables again.
    mjpeg::SetStandardHuffTables(encoder.context);
    ScopedHeapFailure failure(failAt);
    EXPECT_EQ(CatchRaised([&] { encoder.stage()->beginPass(encoder.context, false); }).code,
              ErrOutOfMemory);
  }
  encoder.stage()->beginPass(encoder.context, false);  // and works again
  EXPECT_EQ(Hex(encoder.CodeAll({{{1, {}}}})), Hex({0x5A}));
}

// A pass keeps the code tables of unchanged Huffman tables (it asks the heap
// for nothing) and builds them again from a table set anew, which it then
// codes with.
TEST(EntropyStageTest, CodeTablesFollowTheirHuffmanTables) {
  Encoder encoder;
  encoder.StartSingleBlockScan();
  // The destination keeps what every pass wrote.
  const std::string standard = Hex(encoder.CodeAll({{{1, {}}}}));
  {
    ScopedHeapFailure failure(1, true);
    encoder.stage()->beginPass(encoder.context, false);
  }
  EXPECT_EQ(Hex(encoder.CodeAll({{{1, {}}}})), standard + standard);

  // DC category 1 gets the one-bit code 0, the others codes of 5 bits: the
  // block is then 0, its extra bit 1, the end of block 1010 and padding.
  static const uint8_t counts[17] = {0, 1, 0, 0, 0, 11};
  static const uint8_t symbols[12] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  mjpeg::AddHuffTable(encoder.context, &encoder.context->dcHuffTables[0], counts, symbols);
  encoder.stage()->beginPass(encoder.context, false);
  EXPECT_EQ(Hex(encoder.CodeAll({{{1, {}}}})), standard + standard + "6B ");
}

}  // namespace
}  // namespace mjpeg_test
