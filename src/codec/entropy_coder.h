// The Huffman coder of the entropy stage: the working copy with its bit
// output and byte stuffing, restart markers, and the coding of a block and
// of an MCU. One source for two translation units: codec/entropy_stage.cpp
// builds the portable coders from it and codec/entropy_stage_avx2.cpp the
// front end's coder with the AVX2 block preparation inlined. Everything here
// has internal linkage, so that neither unit's instructions can stand in for
// the other's at link time.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/compress_context.h"
#include "codec/destination.h"
#include "codec/entropy_stage.h"
#include "codec/marker_stage.h"
#include "simd/always_inline.h"

namespace mjpeg {
namespace {

constexpr int SixBlockMcu = 6;      // Y 2 x 2, Cb, Cr
constexpr uint8_t EndOfBlock = 0x00;
constexpr uint8_t ZeroRun16 = 0xF0;

// SmallAcCodes entries: the bits in the upper half, their count (at most
// 20) in the lower half; 0 where the symbol has no code.
constexpr int SmallAcValueLimit = 15;

// Run and value of a small-value entry (run < 64, |value| <= 15): by value,
// then by run, so that a coder holding the value's column (scaled) adds the
// run alone.
inline uint32_t SmallAcIndex(uint32_t run, uint32_t valuePlusLimit) {
  return (valuePlusLimit << 6) | run;
}

//----------------------------------------------------------------------------
// The working copy of an operation: destination pointers, pending bits and
// DC predictions, written back only when the operation has succeeded.
//
// The pending bits sit right-aligned in a 64-bit word, the oldest highest,
// and leave it four bytes at a time once 32 have gathered; the stage keeps
// the word between operations, with fewer than 32 of them.
struct BitWriter {
  CompressContext* context;
  uint8_t* nextByte;
  uint32_t bytesFree;
  uint64_t bits;
  int32_t count;
  int32_t dcPredictor[MaxScanComponents];
};

BitWriter LoadWorkingCopy(CompressContext* context) {
  const EntropyStage* const stage = context->entropyStage;
  const Destination* const destination = context->destination;
  BitWriter w;
  w.context = context;
  w.nextByte = destination->nextByte;
  w.bytesFree = destination->bytesFree;
  w.count = stage->pendingCount;
  w.bits = stage->pendingBits;
  for (int c = 0; c < MaxScanComponents; ++c)
    w.dcPredictor[c] = stage->dcPredictor[c];
  return w;
}

// Requires fewer than 32 pending bits.
void CommitWorkingCopy(const BitWriter& w) {
  EntropyStage* const stage = w.context->entropyStage;
  Destination* const destination = w.context->destination;
  destination->nextByte = w.nextByte;
  destination->bytesFree = w.bytesFree;
  stage->pendingCount = w.count;
  stage->pendingBits = w.bits;
  for (int c = 0; c < MaxScanComponents; ++c)
    stage->dcPredictor[c] = w.dcPredictor[c];
}

// Stores one byte; the byte that fills the staging buffer hands it on at
// once. False when the destination refused.
inline bool EmitByte(BitWriter& w, uint8_t value) {
  *w.nextByte++ = value;
  if (--w.bytesFree == 0) {
    Destination* const destination = w.context->destination;
    if (!destination->onBufferFull(w.context)) return false;
    w.nextByte = destination->nextByte;
    w.bytesFree = destination->bytesFree;
  }
  return true;
}

// A 0xFF byte of coded data is followed by a stuffed 0x00.
inline bool EmitCodedByte(BitWriter& w, uint8_t value) {
  if (!EmitByte(w, value)) return false;
  return value != 0xFF || EmitByte(w, 0x00);
}

inline bool HasFfByte(uint32_t word) {
  const uint32_t inverted = ~word;
  return ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
}

// Emits the oldest 32 pending bits (32 or more are pending).
bool EmitWord(BitWriter& w) {
  w.count -= 32;
  const uint32_t word = static_cast<uint32_t>(w.bits >> w.count);
  if (w.bytesFree > 4 && !HasFfByte(word)) {
    w.nextByte[0] = static_cast<uint8_t>(word >> 24);
    w.nextByte[1] = static_cast<uint8_t>(word >> 16);
    w.nextByte[2] = static_cast<uint8_t>(word >> 8);
    w.nextByte[3] = static_cast<uint8_t>(word);
    w.nextByte += 4;
    w.bytesFree -= 4;
    return true;
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!EmitCodedByte(w, static_cast<uint8_t>(word >> shift))) return false;
  return true;
}

// Appends the low `size` bits of `value` (size <= 27, the bits above zero).
// Only the padding of the last byte uses it; blocks are coded through
// PutBlockBits on positions held in registers. Padding through PutBlockBits
// as well gives the same bytes, but GCC then lays out the block coder
// differently and it runs 0.5% more instructions per pixel, so the two
// stay apart.
inline bool PutBits(BitWriter& w, uint32_t value, int32_t size) {
  w.bits = (w.bits << size) | value;
  w.count += size;
  return w.count < 32 || EmitWord(w);
}

// Emits every whole pending byte, leaving fewer than 8 bits.
bool EmitWholeBytes(BitWriter& w) {
  while (w.count >= 8) {
    w.count -= 8;
    if (!EmitCodedByte(w, static_cast<uint8_t>(w.bits >> w.count)))
      return false;
  }
  return true;
}

// Completes the last byte with 1-bits.
bool PadToByte(BitWriter& w) {
  if (!PutBits(w, 0x7F, 7) || !EmitWholeBytes(w)) return false;
  w.count = 0;
  w.bits = 0;
  return true;
}

bool EmitRestart(BitWriter& w, int32_t index) {
  if (!PadToByte(w)) return false;
  if (!EmitByte(w, 0xFF) || !EmitByte(w, static_cast<uint8_t>(MarkerRst0 + index)))
    return false;
  for (int32_t c = 0; c < w.context->scanComponentCount; ++c)
    w.dcPredictor[c] = 0;
  return true;
}

//----------------------------------------------------------------------------
// Block coding

// Number of significant bits of |value|.
// Without branches: the signs of DC differences follow no pattern.
inline int32_t Category(int32_t value) {
  const uint32_t sign = static_cast<uint32_t>(value >> 31);
  const uint32_t magnitude = (static_cast<uint32_t>(value) ^ sign) - sign;
  // The lowest bit set keeps the count defined for 0.
  return 31 - __builtin_clz((magnitude << 1) | 1);
}

// The low `category` bits of value, or of value - 1 when it is negative.
inline uint32_t ExtraBits(int32_t value, int32_t category) {
  const uint32_t bits = static_cast<uint32_t>(value) + static_cast<uint32_t>(value >> 31);
  return bits & ((1u << category) - 1);
}

// The bit and byte positions of a working copy while an MCU's blocks are
// coded, kept apart from it so that they can live in registers: no pointer
// to them ever leaves the coder. The rare paths (a word with a 0xFF byte, the
// end of the staging buffer) take a copy through the working copy, out of
// line, and the coder takes the copy back.
// The count is held less 32, so that the sign of the sum tells whether a word
// is to leave, and that sum is the shift that brings it down.
struct BlockBits {
  uint64_t bits;
  int32_t beyondWord;  // pending bits - 32: negative between the symbols
  uint8_t* nextByte;
  // The address of the end of the staging buffer less 4 (an address, as
  // the buffer may be shorter): nextByte below it has room to spare.
  uintptr_t spareLimit;

  explicit BlockBits(const BitWriter& w)
      : bits(w.bits),
        beyondWord(w.count - 32),
        nextByte(w.nextByte),
        spareLimit(reinterpret_cast<uintptr_t>(w.nextByte) + w.bytesFree - 4) {}
  void StoreTo(BitWriter& w) const {
    w.bits = bits;
    w.count = beyondWord + 32;
    w.nextByte = nextByte;
    w.bytesFree = static_cast<uint32_t>(spareLimit + 4 - reinterpret_cast<uintptr_t>(nextByte));
  }
  // More than four bytes free in the staging buffer.
  bool HasRoomToSpare() const { return reinterpret_cast<uintptr_t>(nextByte) < spareLimit; }
};

// The oldest 32 of the pending bits as four bytes in stream order.
inline void StoreWord(uint8_t* bytes, uint32_t word) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  std::memcpy(bytes, &word, 4);
}

// The oldest 32 pending bits (32 or more are pending) as four bytes at once,
// when none of them is 0xFF and the staging buffer has room to spare; false
// leaves them pending.
MJPEG_ALWAYS_INLINE bool StoreOldestWord(BlockBits& b) {
  const uint32_t word = static_cast<uint32_t>(b.bits >> b.beyondWord);
  if (__builtin_expect(!b.HasRoomToSpare() || HasFfByte(word), 0)) return false;
  StoreWord(b.nextByte, word);
  b.nextByte += 4;
  b.beyondWord -= 32;
  return true;
}

// EmitWord for a copy of the block's positions, through the working copy.
[[gnu::noinline]] bool EmitBlockWord(BitWriter& w, BlockBits* b) {
  b->StoreTo(w);
  const bool taken = EmitWord(w);
  *b = BlockBits(w);
  return taken;
}

// Emits the oldest 32 pending bits when 32 or more are pending.
MJPEG_ALWAYS_INLINE bool SettleBlockBits(BitWriter& w, BlockBits& b) {
  if (__builtin_expect(b.beyondWord < 0, 1) || StoreOldestWord(b)) return true;
  BlockBits copy = b;
  const bool taken = EmitBlockWord(w, &copy);
  b = copy;
  return taken;
}

// Appends the low `size` bits of `value` (size <= 32, the bits above zero)
// to the block's positions, fewer than 32 being pending.
MJPEG_ALWAYS_INLINE bool PutBlockBits(BitWriter& w, BlockBits& b, uint64_t value,
                                      uint32_t size) {
  b.bits = (b.bits << size) | value;
  b.beyondWord += static_cast<int32_t>(size);
  return SettleBlockBits(w, b);
}

// A packed entry: the bits in the upper half, their count in the lower one.
MJPEG_ALWAYS_INLINE bool PutBlockEntry(BitWriter& w, BlockBits& b, uint64_t entry) {
  return PutBlockBits(w, b, entry >> 32, static_cast<uint32_t>(entry));
}

MJPEG_ALWAYS_INLINE bool PutBlockSymbol(BitWriter& w, BlockBits& b,
                                        const HuffCodeTable* table,
                                        int symbol, int32_t value,
                                        int32_t category) {
  const int32_t length = table->length[symbol];
  if (length == 0) RaiseError(w.context, ErrHuffCodeMissing);
  return PutBlockBits(w, b, (table->code[symbol] << category) | ExtraBits(value, category),
                      static_cast<uint32_t>(length + category));
}

// Codes one non-zero AC coefficient after `run` zeros.
MJPEG_ALWAYS_INLINE bool CodeAcValue(BitWriter& w, BlockBits& b, const HuffCodeTable* acTable,
                                     uint32_t run, int32_t value) {
  for (; run > 15; run -= 16)
    if (!PutBlockSymbol(w, b, acTable, ZeroRun16, 0, 0)) return false;
  const int32_t category = Category(value);
  if (category > 10) RaiseError(w.context, ErrCoefficientRange);
  return PutBlockSymbol(w, b, acTable, static_cast<int>(run) * 16 + category, value, category);
}

// How the coder finds the non-zero AC coefficients of a block: `Blocks`
// gives their mask (as AcMaskRoutine does) and, where Blocks::Prepared,
// writes their small-table columns too (as BlockPrepRoutine does), or where
// Blocks::Offsets, each position's column * 64 + position in 16 bits.

// Through the mask routine of the stage.
struct MaskedBlocks {
  static constexpr bool Prepared = false;
  static constexpr bool Offsets = false;
  AcMaskRoutine acMask;

  explicit MaskedBlocks(const EntropyStage* stage) : acMask(stage->acMask) {}
  uint64_t operator()(const int16_t* block, uint8_t* /*smallIndex*/) const {
    return acMask(block);
  }
};

// Through the preparation routine of the stage.
struct PreparedBlocks {
  static constexpr bool Prepared = true;
  static constexpr bool Offsets = false;
  BlockPrepRoutine prepare;

  explicit PreparedBlocks(const EntropyStage* stage) : prepare(stage->prepareBlock) {}
  uint64_t operator()(const int16_t* block, uint8_t* smallIndex) const {
    return prepare(block, smallIndex);
  }
};

template <typename Blocks>
MJPEG_ALWAYS_INLINE bool CodeBlockBits(BitWriter& w, BlockBits& b,
                                       const int16_t* block,
                                       int32_t dcPredictor,
                                       const ComponentCodes& codes,
                                       const Blocks& blocks, int32_t zeroAc) {
  constexpr bool Prepared = Blocks::Prepared;
  // Differences within the DC table's range take their bits whole from it;
  // the others, and those without a code, are coded in full.
  const int32_t diff = block[0] - dcPredictor;
  const uint32_t dcIndex = static_cast<uint32_t>(diff + DcDifferenceLimit);
  const uint64_t dcEntry =
      dcIndex <= 2 * DcDifferenceLimit ? codes.dcDifferences->entry[dcIndex] : 0;
  if (__builtin_expect(dcEntry != 0, 1)) {
    if (!PutBlockEntry(w, b, dcEntry)) return false;
  } else {
    const int32_t dcCategory = Category(diff);
    if (dcCategory > 11) RaiseError(w.context, ErrCoefficientRange);
    if (!PutBlockSymbol(w, b, codes.dc, dcCategory, diff, dcCategory)) return false;
  }
  if (zeroAc == 1) {
    const uint64_t endOfBlock = codes.smallAc->endOfBlock;
    if (endOfBlock == 0) RaiseError(w.context, ErrHuffCodeMissing);
    return PutBlockEntry(w, b, endOfBlock);
  }

  // The non-zero AC coefficients by their zig-zag positions, lowest first:
  // values within -15..15 after runs below 16 take their bits whole from the
  // small-value table, whose entries for longer runs are 0; the others are
  // coded in full.
  const uint64_t* const small = codes.smallAc->entry;
  uint32_t next = 1;  // the zig-zag position after the last one coded
  if constexpr (Blocks::Offsets) {
    // The offset of a position less the one after the last coded (`after`)
    // is the entry's index: the run is needed only where the entry is 0.
    alignas(32) uint16_t offset[64];
    uint64_t ahead = blocks(block, offset);
    uint64_t after = next;
    while (ahead != 0) {
      const uint64_t position = Blocks::LowestBit(ahead);
      const uint64_t entry = small[offset[position] - after];
      if (__builtin_expect(entry != 0, 1)) {
        if (!PutBlockEntry(w, b, entry)) return false;
      } else if (!CodeAcValue(w, b, codes.ac, static_cast<uint32_t>(position - after),
                              block[ZigZagNaturalIndex[position]])) {
        return false;
      }
      after = position + 1;
      ahead &= ahead - 1;
    }
    next = static_cast<uint32_t>(after);
  } else {
    alignas(32) uint8_t smallIndex[64];
    uint64_t ahead = blocks(block, smallIndex);
    if constexpr (Prepared) {
      // The mask moves along with the position: its bit 0 stands for
      // `next`, so that its trailing zeros count the run.
      ahead >>= 1;
      while (ahead != 0) {
        const uint32_t run = static_cast<uint32_t>(__builtin_ctzll(ahead));
        const uint32_t position = next + run;
        ahead >>= run;
        const uint64_t entry = small[SmallAcIndex(run, smallIndex[position])];
        if (__builtin_expect(entry != 0, 1)) {
          if (!PutBlockEntry(w, b, entry)) return false;
        } else if (!CodeAcValue(w, b, codes.ac, run, block[ZigZagNaturalIndex[position]])) {
          return false;
        }
        next = position + 1;
        ahead >>= 1;  // apart from the shift above: together they may be 64
      }
    } else if (ahead != 0) {
      do {
        const uint32_t position = static_cast<uint32_t>(__builtin_ctzll(ahead));
        const uint32_t run = position - next;
        next = position + 1;
        const int32_t value = block[ZigZagNaturalIndex[position]];
        const uint32_t valuePlusLimit = static_cast<uint32_t>(value + SmallAcValueLimit);
        const uint64_t entry =
            valuePlusLimit <= 2 * SmallAcValueLimit ? small[SmallAcIndex(run, valuePlusLimit)] : 0;
        if (__builtin_expect(entry != 0, 1)) {
          if (!PutBlockEntry(w, b, entry)) return false;
        } else if (!CodeAcValue(w, b, codes.ac, run, value)) {
          return false;
        }
        ahead &= ahead - 1;
      } while (ahead != 0);
    }
  }
  // No end of block after a last coefficient at position 63.
  if (next == 64) return true;
  // Loaded here rather than held through the coefficients.
  const uint64_t endOfBlock = codes.smallAc->endOfBlock;
  if (endOfBlock == 0) RaiseError(w.context, ErrHuffCodeMissing);
  return PutBlockEntry(w, b, endOfBlock);
}

//----------------------------------------------------------------------------
// The coding of an MCU

// The front end's MCU: four luminance blocks, then one of each chroma
// component.
constexpr int32_t FrontEndLayout[SixBlockMcu] = {0, 0, 0, 0, 1, 2};

// Codes one MCU of `blockCount` blocks of the components in `blockComponent`
// (below componentCount); the zero-AC flags exist for the first six
// positions only. Tables and DC predictions are held in locals for the MCU,
// out of reach of the output stores.
template <typename Blocks>
MJPEG_ALWAYS_INLINE bool CodeMcuBlocks(CompressContext* context,
                                       CoefBlock** blocks,
                                       const int32_t* blockComponent,
                                       int32_t blockCount, int32_t componentCount) {
  EntropyStage* const stage = context->entropyStage;
  BitWriter w = LoadWorkingCopy(context);
  if (context->restartInterval != 0 && stage->mcusToRestart == 0 &&
      !EmitRestart(w, stage->restartIndex))
    return false;

  ComponentCodes codes[MaxScanComponents];
  int32_t predictor[MaxScanComponents];
  for (int32_t c = 0; c < componentCount; ++c) {
    codes[c] = stage->scanCodes[c];
    predictor[c] = w.dcPredictor[c];
  }
  const Blocks source(stage);
  BlockBits bits(w);
#pragma GCC unroll 6
  for (int32_t b = 0; b < blockCount; ++b) {
    const int32_t c = blockComponent[b];
    const int16_t* const block = *blocks[b];
    const int32_t zeroAc = b < ZeroAcPositions ? context->mcuZeroAcFlags[b] : 0;
    if (!CodeBlockBits(w, bits, block, predictor[c], codes[c], source, zeroAc))
      return false;
    predictor[c] = block[0];
  }
  bits.StoreTo(w);
  for (int32_t c = 0; c < componentCount; ++c) w.dcPredictor[c] = predictor[c];
  CommitWorkingCopy(w);

  if (context->restartInterval != 0) {
    if (stage->mcusToRestart == 0) {
      stage->mcusToRestart = context->restartInterval;
      stage->restartIndex = (stage->restartIndex + 1) & 7;
    }
    --stage->mcusToRestart;
  }
  return true;
}

}  // namespace
}  // namespace mjpeg
