// The baseline Huffman entropy encoder and its statistics pass.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"
#include "simd/entropy_kernels.h"

namespace mjpeg {

struct HuffCodeTable {
  uint32_t code[256];   // right-aligned code bits
  uint8_t length[256];  // 1..16; 0: the symbol has no code
};

// The code and extra bits of each AC symbol of a run 0..15 and a value
// -15..15, ready to emit, indexed by value and by runs 0..63 (the entries of
// runs 16..63 all 0), and the end of block (see codec/entropy_coder.h for the
// layout).
struct SmallAcCodes {
  uint64_t entry[64 * 32];
  uint64_t endOfBlock;
};

// The code and extra bits of each DC difference -255..255, ready to emit.
constexpr int32_t DcDifferenceLimit = 255;
struct DcDifferenceCodes {
  uint64_t entry[2 * DcDifferenceLimit + 1];
};

// The tables that code the blocks of one scan component.
struct ComponentCodes {
  const HuffCodeTable* dc;
  const HuffCodeTable* ac;
  const DcDifferenceCodes* dcDifferences;
  const SmallAcCodes* smallAc;
};

// How often each symbol of one Huffman slot would be coded: the statistics
// pass gathers them for the slot's optimal table.
struct SymbolCounts {
  uint64_t count[256];
};

// The counts that the blocks of one scan component add to.
struct ComponentCounts {
  SymbolCounts* dc;
  SymbolCounts* ac;
};

// Codes one MCU; false when the destination refused (nothing changed then).
using McuCoder = bool (*)(CompressContext* context, CoefBlock** blocks);

struct EntropyStage {
  void (*beginPass)(CompressContext* context, bool gatherStatistics);
  McuCoder codeMcu;
  void (*endPass)(CompressContext* context);
  uint64_t pendingBits;  // right-aligned (bits above them arbitrary), the oldest highest
  int32_t pendingCount;  // fewer than 32
  int32_t dcPredictor[MaxScanComponents];
  uint32_t mcusToRestart;
  int32_t restartIndex;
  HuffCodeTable* dcCodeTables[4];
  HuffCodeTable* acCodeTables[4];
  SmallAcCodes* smallAcCodes[4];  // by AC Huffman slot, with acCodeTables
  DcDifferenceCodes* dcDifferenceCodes[4];  // by DC Huffman slot, with dcCodeTables
  // The Huffman tables each slot's code tables were built from, and their
  // revisions then: a pass that finds both unchanged keeps the code tables
  // (the same slot in several components, or the next image of kept stages).
  const HuffTable* dcBuiltFrom[4];
  uint32_t dcBuiltRevision[4];
  const HuffTable* acBuiltFrom[4];
  uint32_t acBuiltRevision[4];
  ComponentCodes scanCodes[MaxScanComponents];  // by scan component, set at the pass start
  AcMaskRoutine acMask;           // of the kernel table, set at the pass start
  BlockPrepRoutine prepareBlock;  // of the kernel table (or null), set at the pass start
  // The statistics pass only: counts by Huffman slot, made at its start.
  SymbolCounts* dcCounts[4];
  SymbolCounts* acCounts[4];
  ComponentCounts scanCounts[MaxScanComponents];  // by scan component
};

void InitEntropyStage(CompressContext* context);
#if MJPEG_AVX2_KERNELS
// The front end's MCU (Y 2 x 2, Cb, Cr) coded with PrepareAcBlockAvx2
// inlined (codec/entropy_stage_avx2.cpp): the coding pass's choice wherever
// the kernel table prepares blocks with it.
bool CodeMcuFrontEndLayoutAvx2(CompressContext* context, CoefBlock** blocks);
#endif
void BuildHuffCodeTable(CompressContext* context, bool isDc, int32_t slot,
                        HuffCodeTable** tablePointer);
// The optimal table, with codes of at most 16 bits and none of all 1-bits,
// of symbols 0..255 coded counts[symbol] times each: the counts of each code
// length and the counted symbols by increasing length (by value within one
// length), `written` false. No symbol counted gives a table without codes.
void BuildOptimalHuffTable(const uint64_t* counts, HuffTable* table);

}  // namespace mjpeg
