// The baseline Huffman entropy encoder: code tables, bit output with byte
// stuffing, restart markers, the coding of one MCU, and the statistics pass
// with the optimal tables built from it.
#include "codec/entropy_stage.h"

#include <cstring>

#include "codec/entropy_coder.h"
#include "codec/params_tables.h"
#include "codec/pool_allocator.h"
#include "io/platform_heap.h"

namespace mjpeg {

namespace {

// Calls store(value, extraBits) for every value of `category` (1 and above)
// whose magnitude is at most `limit`.
template <typename Store>
inline void ForEachValueOfCategory(int32_t category, int32_t limit, Store store) {
  const int32_t mask = (1 << category) - 1;
  const int32_t highest = mask < limit ? mask : limit;
  for (int32_t magnitude = 1 << (category - 1); magnitude <= highest; ++magnitude) {
    store(magnitude, static_cast<uint32_t>(magnitude));
    store(-magnitude, static_cast<uint32_t>(mask - magnitude));  // ExtraBits(-magnitude)
  }
}

// A packed entry of a code of `length` bits followed by `category` extra bits.
inline uint64_t PackedEntry(uint32_t code, uint32_t length, int32_t category, uint32_t extra) {
  return (uint64_t{(code << category) | extra} << 32) | (length + static_cast<uint32_t>(category));
}

// The code and extra bits of every DC difference within the table's range (0
// where its category has no code, which the general path then reports).
void FillDcDifferenceCodes(const HuffCodeTable* dcTable, DcDifferenceCodes* dc) {
  uint64_t* const entry = dc->entry + DcDifferenceLimit;  // by difference
  const uint32_t zeroLength = dcTable->length[0];
  entry[0] = zeroLength == 0 ? 0 : PackedEntry(dcTable->code[0], zeroLength, 0, 0);
  for (int32_t category = 1; (1 << (category - 1)) <= DcDifferenceLimit; ++category) {
    const uint32_t length = dcTable->length[category];
    const uint32_t code = dcTable->code[category];
    ForEachValueOfCategory(category, DcDifferenceLimit, [&](int32_t diff, uint32_t extra) {
      entry[diff] = length == 0 ? 0 : PackedEntry(code, length, category, extra);
    });
  }
}

// The codes and extra bits of every run 0..15 and value -15..15 (0 for longer
// runs and where the symbol has no code, which the general path then
// reports), and the end of block (0 without a code). `zeroed`: smallAc holds
// only zeros already (the pool hands out zeroed memory).
void FillSmallAcCodes(const HuffCodeTable* acTable, SmallAcCodes* smallAc, bool zeroed) {
  if (!zeroed) std::memset(smallAc, 0, sizeof(SmallAcCodes));
  if (acTable->length[EndOfBlock] != 0)
    smallAc->endOfBlock =
        (uint64_t{acTable->code[EndOfBlock]} << 32) | acTable->length[EndOfBlock];
  for (uint32_t run = 0; run < 16; ++run) {
    for (int32_t category = 1; (1 << (category - 1)) <= SmallAcValueLimit; ++category) {
      const int symbol = static_cast<int>(run) * 16 + category;
      const uint32_t length = acTable->length[symbol];
      if (length == 0) continue;
      const uint32_t code = acTable->code[symbol];
      ForEachValueOfCategory(category, SmallAcValueLimit, [&](int32_t value, uint32_t extra) {
        smallAc->entry[SmallAcIndex(run, static_cast<uint32_t>(value + SmallAcValueLimit))] =
            PackedEntry(code, length, category, extra);
      });
    }
  }
}

//----------------------------------------------------------------------------
// Stage operations

bool CodeMcuFrontEndLayout(CompressContext* context, CoefBlock** blocks) {
  return CodeMcuBlocks<MaskedBlocks>(context, blocks, FrontEndLayout, SixBlockMcu, 3);
}

// The same MCU through the block preparation kernel.
bool CodeMcuFrontEndLayoutPrepared(CompressContext* context, CoefBlock** blocks) {
  return CodeMcuBlocks<PreparedBlocks>(context, blocks, FrontEndLayout, SixBlockMcu, 3);
}

bool CodeMcuAnyLayout(CompressContext* context, CoefBlock** blocks) {
  return CodeMcuBlocks<MaskedBlocks>(context, blocks, context->mcuBlockComponent,
                                     context->mcuBlockCount, MaxScanComponents);
}

void FinishEntropyPass(CompressContext* context) {
  BitWriter w = LoadWorkingCopy(context);
  if (!PadToByte(w)) RaiseError(context, ErrCannotSuspend);
  CommitWorkingCopy(w);
}

// The stage's entry for a Huffman slot, or null for a slot outside 0..3
// (which BuildHuffCodeTable rejects before using the entry).
HuffCodeTable** CodeTableEntry(HuffCodeTable** tables, int32_t slot) {
  return slot >= 0 && slot < 4 ? &tables[slot] : nullptr;
}

//----------------------------------------------------------------------------
// The statistics pass: every symbol that the coding of a block emits, counted
// for its Huffman slot instead of written, with the same decisions (DC
// differences against the prediction, runs above 15 as ZRL, the end of block
// unless the last coefficient is at position 63). The coding routines above
// are left as they are.

// A zero-AC flag of 1 stands for the end of block alone, as in coding.
void CountBlockSymbols(CompressContext* context, const int16_t* block, int32_t dcDifference,
                       const ComponentCounts& counts, AcMaskRoutine acMask, int32_t zeroAc) {
  const int32_t dcCategory = Category(dcDifference);
  if (dcCategory > 11) RaiseError(context, ErrCoefficientRange);
  ++counts.dc->count[dcCategory];
  if (zeroAc == 1) {
    ++counts.ac->count[EndOfBlock];
    return;
  }

  uint64_t* const ac = counts.ac->count;
  uint64_t ahead = acMask(block) >> 1;  // bit 0 stands for the coefficient at `position`
  const uint8_t* position = ZigZagNaturalIndex + 1;
  while (ahead != 0) {
    int run = __builtin_ctzll(ahead);
    ahead = (ahead >> run) >> 1;
    position += run;
    const int32_t category = Category(block[*position++]);
    if (category > 10) RaiseError(context, ErrCoefficientRange);
    for (; run > 15; run -= 16) ++ac[ZeroRun16];
    ++ac[run * 16 + category];
  }
  if (position != ZigZagNaturalIndex + 64) ++ac[EndOfBlock];
}

// Restart intervals reset the predictions where coding writes the markers.
bool CountMcuSymbols(CompressContext* context, CoefBlock** blocks) {
  EntropyStage* const stage = context->entropyStage;
  if (context->restartInterval != 0) {
    if (stage->mcusToRestart == 0) {
      for (int32_t c = 0; c < MaxScanComponents; ++c) stage->dcPredictor[c] = 0;
      stage->mcusToRestart = context->restartInterval;
    }
    --stage->mcusToRestart;
  }
  for (int32_t b = 0; b < context->mcuBlockCount; ++b) {
    const int32_t c = context->mcuBlockComponent[b];
    const int16_t* const block = *blocks[b];
    const int32_t zeroAc = b < ZeroAcPositions ? context->mcuZeroAcFlags[b] : 0;
    CountBlockSymbols(context, block, block[0] - stage->dcPredictor[c], stage->scanCounts[c],
                      stage->acMask, zeroAc);
    stage->dcPredictor[c] = block[0];
  }
  return true;
}

// The table of a slot, made in the permanent pool where the slot has none.
HuffTable* TableForSlot(CompressContext* context, HuffTable** slot) {
  if (*slot == nullptr) *slot = AllocHuffTable(context);
  return *slot;
}

// Replaces the table of every slot that the scan uses by the optimal one for
// its counts (or the owner's shared counts of the slot); the output pass
// writes and codes with it.
void FinishStatisticsPass(CompressContext* context) {
  const EntropyStage* const stage = context->entropyStage;
  bool dcBuilt[4] = {}, acBuilt[4] = {};
  for (int32_t ci = 0; ci < context->scanComponentCount; ++ci) {
    const ComponentRecord* const component = context->scanComponents[ci];
    const int32_t dcSlot = component->dcSlot, acSlot = component->acSlot;
    const uint64_t* const dcShared = context->sharedDcCounts[dcSlot];
    const uint64_t* const acShared = context->sharedAcCounts[acSlot];
    if (!dcBuilt[dcSlot])
      BuildOptimalHuffTable(dcShared != nullptr ? dcShared : stage->dcCounts[dcSlot]->count,
                            TableForSlot(context, &context->dcHuffTables[dcSlot]));
    if (!acBuilt[acSlot])
      BuildOptimalHuffTable(acShared != nullptr ? acShared : stage->acCounts[acSlot]->count,
                            TableForSlot(context, &context->acHuffTables[acSlot]));
    dcBuilt[dcSlot] = acBuilt[acSlot] = true;
  }
}

// The zeroed counts of a slot, made at the first statistics pass.
SymbolCounts* ClearedCounts(CompressContext* context, SymbolCounts** counts, int32_t slot) {
  if (slot < 0 || slot > 3) RaiseError(context, ErrNoHuffTable, slot);
  SymbolCounts*& entry = counts[slot];
  if (entry == nullptr) {
    entry = static_cast<SymbolCounts*>(
        context->memory->takeSmall(context, ImagePool, sizeof(SymbolCounts)));
  }
  std::memset(entry, 0, sizeof(SymbolCounts));
  return entry;
}

void StartStatisticsPass(CompressContext* context) {
  EntropyStage* const stage = context->entropyStage;
  stage->codeMcu = CountMcuSymbols;
  stage->endPass = FinishStatisticsPass;
  for (int32_t ci = 0; ci < context->scanComponentCount; ++ci) {
    const ComponentRecord* const component = context->scanComponents[ci];
    stage->scanCounts[ci] = {ClearedCounts(context, stage->dcCounts, component->dcSlot),
                             ClearedCounts(context, stage->acCounts, component->acSlot)};
  }
  for (int32_t c = 0; c < MaxScanComponents; ++c) stage->dcPredictor[c] = 0;
  stage->acMask = context->kernels.acMask;
  stage->mcusToRestart = context->restartInterval;
  stage->restartIndex = 0;
}

//----------------------------------------------------------------------------

// Whether the code tables of a slot were built from its Huffman table as it
// is now. A slot outside 0..3 never is (BuildHuffCodeTable rejects it).
bool CodeTableCurrent(HuffTable* const* tables, const HuffTable* const* builtFrom,
                      const uint32_t* builtRevision, int32_t slot) {
  if (slot < 0 || slot > 3 || tables[slot] == nullptr) return false;
  return builtFrom[slot] == tables[slot] && builtRevision[slot] == tables[slot]->revision;
}

void NoteCodeTableBuilt(HuffTable* const* tables, const HuffTable** builtFrom,
                        uint32_t* builtRevision, int32_t slot) {
  builtFrom[slot] = tables[slot];
  builtRevision[slot] = tables[slot]->revision;
}

// The coder of the coding pass's MCUs, by their layout and the block
// preparation of the kernel table.
McuCoder SelectMcuCoder(bool frontEndMcu, BlockPrepRoutine prepareBlock) {
  if (!frontEndMcu) return CodeMcuAnyLayout;
  if (prepareBlock == nullptr) return CodeMcuFrontEndLayout;
#if MJPEG_AVX2_KERNELS
  if (prepareBlock == PrepareAcBlockAvx2) return CodeMcuFrontEndLayoutAvx2;
#endif
  return CodeMcuFrontEndLayoutPrepared;
}

void StartEntropyPass(CompressContext* context, bool gatherStatistics) {
  if (gatherStatistics) {
    StartStatisticsPass(context);
    return;
  }
  EntropyStage* const stage = context->entropyStage;
  stage->prepareBlock = context->kernels.prepareBlock;
  stage->codeMcu = SelectMcuCoder(context->frontEndMcu, stage->prepareBlock);
  stage->endPass = FinishEntropyPass;
  for (int32_t ci = context->scanComponentCount - 1; ci >= 0; --ci) {
    const ComponentRecord* const component = context->scanComponents[ci];
    if (!CodeTableCurrent(context->dcHuffTables, stage->dcBuiltFrom, stage->dcBuiltRevision,
                          component->dcSlot)) {
      BuildHuffCodeTable(context, true, component->dcSlot,
                         CodeTableEntry(stage->dcCodeTables, component->dcSlot));
      DcDifferenceCodes*& dcDifferences = stage->dcDifferenceCodes[component->dcSlot];
      if (dcDifferences == nullptr) {
        dcDifferences = static_cast<DcDifferenceCodes*>(
            context->memory->takeSmall(context, ImagePool, sizeof(DcDifferenceCodes)));
      }
      FillDcDifferenceCodes(stage->dcCodeTables[component->dcSlot], dcDifferences);
      NoteCodeTableBuilt(context->dcHuffTables, stage->dcBuiltFrom, stage->dcBuiltRevision,
                         component->dcSlot);
    }
    if (!CodeTableCurrent(context->acHuffTables, stage->acBuiltFrom, stage->acBuiltRevision,
                          component->acSlot)) {
      BuildHuffCodeTable(context, false, component->acSlot,
                         CodeTableEntry(stage->acCodeTables, component->acSlot));
      SmallAcCodes*& smallAc = stage->smallAcCodes[component->acSlot];
      const bool fresh = smallAc == nullptr;
      if (fresh) {
        smallAc = static_cast<SmallAcCodes*>(
            context->memory->takeSmall(context, ImagePool, sizeof(SmallAcCodes)));
      }
      FillSmallAcCodes(stage->acCodeTables[component->acSlot], smallAc, fresh);
      NoteCodeTableBuilt(context->acHuffTables, stage->acBuiltFrom, stage->acBuiltRevision,
                         component->acSlot);
    }
    SmallAcCodes* const smallAc = stage->smallAcCodes[component->acSlot];
    stage->scanCodes[ci] = {stage->dcCodeTables[component->dcSlot],
                            stage->acCodeTables[component->acSlot],
                            stage->dcDifferenceCodes[component->dcSlot], smallAc};
    stage->dcPredictor[ci] = 0;
  }
  stage->acMask = context->kernels.acMask;
  stage->pendingBits = 0;
  stage->pendingCount = 0;
  stage->mcusToRestart = context->restartInterval;
  stage->restartIndex = 0;
}

// Releases the scratch arrays of BuildHuffCodeTable, then raises `code`.
[[noreturn]] void FailCodeTable(CompressContext* context, uint8_t* lengths,
                                uint32_t* codes, int32_t code) {
  HeapRelease(lengths);
  HeapRelease(codes);
  RaiseError(context, code);
}

}  // namespace

//----------------------------------------------------------------------------
// The non-zero AC mask: the portable routine.

uint64_t NonZeroAcMask(const int16_t* block) {
  // Four accumulators, unrolled, keep the loads of the gather in flight.
  uint64_t nonZero[4] = {};
#pragma GCC unroll 16
  for (int k = 0; k < 64; k += 4)
    for (int lane = 0; lane < 4; ++lane)
      nonZero[lane] |=
          static_cast<uint64_t>(block[ZigZagNaturalIndex[k + lane]] != 0) << (k + lane);
  return (nonZero[0] | nonZero[1] | nonZero[2] | nonZero[3]) & ~uint64_t{1};
}

uint64_t PrepareAcBlock(const int16_t* block, uint8_t* smallIndex) {
  for (int k = 0; k < 64; ++k) {
    const int32_t value = block[ZigZagNaturalIndex[k]];
    smallIndex[k] = static_cast<uint8_t>(
        value >= -SmallAcValueLimit && value <= SmallAcValueLimit ? value + SmallAcValueLimit
                                                                   : SmallIndexOutside);
  }
  return NonZeroAcMask(block);
}

//----------------------------------------------------------------------------
// Code tables: canonical codes, assigned in order of length.

void BuildHuffCodeTable(CompressContext* context, bool isDc, int32_t slot,
                        HuffCodeTable** tablePointer) {
  if (slot < 0 || slot > 3) RaiseError(context, ErrNoHuffTable, slot);
  const HuffTable* const source =
      isDc ? context->dcHuffTables[slot] : context->acHuffTables[slot];
  if (source == nullptr) RaiseError(context, ErrNoHuffTable, slot);
  if (*tablePointer == nullptr) {
    *tablePointer = static_cast<HuffCodeTable*>(
        context->memory->takeSmall(context, ImagePool, sizeof(HuffCodeTable)));
  }
  HuffCodeTable* const table = *tablePointer;

  uint8_t* const lengths = static_cast<uint8_t*>(HeapAllocate(257));
  uint32_t* const codes =
      static_cast<uint32_t*>(HeapAllocate(257 * sizeof(uint32_t)));
  if (lengths == nullptr || codes == nullptr)
    FailCodeTable(context, lengths, codes, ErrOutOfMemory);

  int32_t p = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    const int32_t count = source->counts[length];
    if (p + count > 256) FailCodeTable(context, lengths, codes, ErrBadHuffTable);
    for (int32_t i = 0; i < count; ++i)
      lengths[p++] = static_cast<uint8_t>(length);
  }
  lengths[p] = 0;
  const int32_t symbolCount = p;

  uint32_t code = 0;
  int32_t length = lengths[0];
  for (p = 0; lengths[p] != 0; ++length) {
    while (lengths[p] == length) codes[p++] = code++;
    if (code >= (1u << length))
      FailCodeTable(context, lengths, codes, ErrBadHuffTable);
    code <<= 1;
  }

  std::memset(table->length, 0, sizeof(table->length));
  const int32_t symbolLimit = isDc ? 15 : 255;
  for (p = symbolCount - 1; p >= 0; --p) {
    const uint8_t symbol = source->symbols[p];
    if (symbol > symbolLimit || table->length[symbol] != 0)
      FailCodeTable(context, lengths, codes, ErrBadHuffTable);
    table->code[symbol] = codes[p];
    table->length[symbol] = lengths[p];
  }
  HeapRelease(lengths);
  HeapRelease(codes);
}

//----------------------------------------------------------------------------
// Optimal tables (ITU-T T.81 Annex K.2): code lengths by merging the two
// least frequent subtrees, a pseudo-symbol of count 1 holding the all-ones
// code point, lengths above 16 shortened, then the symbols by length.

namespace {

constexpr int32_t ReservedPoint = 256;  // the pseudo-symbol
constexpr int32_t SymbolSlots = 257;
constexpr int32_t MaxCodeLength = 16;

// Code lengths of the counted symbols and of the reserved point (0 for a
// symbol never counted). Each merge joins the subtree of the least frequent
// symbol and that of the next least and makes every code of both one bit
// longer; a subtree is the chain of its symbols through `nextInSubtree`,
// headed by the symbol that carries its count, and `heads` lists the heads
// in increasing order. Ties go to the higher symbol, so the reserved point
// is merged first among the symbols counted once.
void MergeCodeLengths(const uint64_t* counts, int32_t* codeLength) {
  uint64_t frequency[SymbolSlots];
  int32_t nextInSubtree[SymbolSlots];
  int32_t heads[SymbolSlots];
  int32_t headCount = 0;
  for (int32_t s = 0; s < SymbolSlots; ++s) {
    frequency[s] = s == ReservedPoint ? 1 : counts[s];
    codeLength[s] = 0;
    nextInSubtree[s] = -1;
    if (frequency[s] != 0) heads[headCount++] = s;
  }
  while (headCount > 1) {
    int32_t least = -1, second = -1;  // indices into heads
    for (int32_t h = 0; h < headCount; ++h) {
      const uint64_t f = frequency[heads[h]];
      if (least < 0 || f <= frequency[heads[least]]) {
        second = least;
        least = h;
      } else if (second < 0 || f <= frequency[heads[second]]) {
        second = h;
      }
    }
    const int32_t into = heads[least], merged = heads[second];
    frequency[into] += frequency[merged];
    int32_t s = into;
    for (;; s = nextInSubtree[s]) {
      ++codeLength[s];
      if (nextInSubtree[s] < 0) break;
    }
    nextInSubtree[s] = merged;
    for (s = merged; s >= 0; s = nextInSubtree[s]) ++codeLength[s];
    for (int32_t h = second; h + 1 < headCount; ++h) heads[h] = heads[h + 1];
    --headCount;
  }
}

}  // namespace

void BuildOptimalHuffTable(const uint64_t* counts, HuffTable* table) {
  int32_t codeLength[SymbolSlots];
  MergeCodeLengths(counts, codeLength);

  // Codes per length; 257 leaves are at most 256 deep.
  int32_t codesOfLength[SymbolSlots] = {};
  int32_t deepest = 0;
  for (int32_t s = 0; s < SymbolSlots; ++s) {
    if (codeLength[s] > 0) ++codesOfLength[codeLength[s]];
    if (codeLength[s] > deepest) deepest = codeLength[s];
  }

  // The longest codes come in sibling pairs. Each step takes one pair: one
  // of the two takes their parent's place, a bit shorter, and the other goes
  // beside the longest code of at most length - 2, which grows by a bit to
  // make room; the sum of 2^-length stays 1. Such a code exists while any is
  // longer than 16, as 257 codes of two lengths above 15 cannot fill the code
  // space.
  for (int32_t length = deepest; length > MaxCodeLength; --length) {
    while (codesOfLength[length] > 0) {
      int32_t shorter = length - 2;
      while (codesOfLength[shorter] == 0) --shorter;
      codesOfLength[length] -= 2;
      codesOfLength[length - 1] += 1;
      codesOfLength[shorter + 1] += 2;
      codesOfLength[shorter] -= 1;
    }
  }
  // The last code of the longest length is the all-ones one: it goes unused.
  int32_t longest = MaxCodeLength;
  while (longest > 0 && codesOfLength[longest] == 0) --longest;
  if (longest > 0) --codesOfLength[longest];

  table->counts[0] = 0;
  for (int32_t length = 1; length <= MaxCodeLength; ++length)
    table->counts[length] = static_cast<uint8_t>(codesOfLength[length]);
  int32_t p = 0;
  for (int32_t length = 1; length <= deepest; ++length)
    for (int32_t s = 0; s < ReservedPoint; ++s)
      if (codeLength[s] == length) table->symbols[p++] = static_cast<uint8_t>(s);
  table->written = false;
  table->revision += 1;
}

//----------------------------------------------------------------------------
// Wiring

void InitEntropyStage(CompressContext* context) {
  EntropyStage* const stage = static_cast<EntropyStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(EntropyStage)));
  context->entropyStage = stage;
  stage->beginPass = StartEntropyPass;
  for (int slot = 0; slot < 4; ++slot) {
    stage->dcCodeTables[slot] = nullptr;
    stage->acCodeTables[slot] = nullptr;
    stage->smallAcCodes[slot] = nullptr;
    stage->dcDifferenceCodes[slot] = nullptr;
    stage->dcBuiltFrom[slot] = nullptr;
    stage->acBuiltFrom[slot] = nullptr;
  }
  for (ComponentCodes& codes : stage->scanCodes) codes = {};
  for (int slot = 0; slot < 4; ++slot) {
    stage->dcCounts[slot] = nullptr;
    stage->acCounts[slot] = nullptr;
  }
  for (ComponentCounts& counts : stage->scanCounts) counts = {};
}

}  // namespace mjpeg
