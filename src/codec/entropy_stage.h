// The baseline Huffman entropy encoder.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

struct HuffCodeTable {
  uint32_t code[256];   // right-aligned code bits
  uint8_t length[256];  // 1..16; 0: the symbol has no code
};

struct EntropyStage {
  void (*beginPass)(CompressContext* context, bool gatherStatistics);
  bool (*codeMcu)(CompressContext* context, CoefBlock** blocks);
  void (*endPass)(CompressContext* context);
  uint32_t pendingBits;  // oldest pending bit at bit 23
  int32_t pendingCount;
  int32_t dcPredictor[MaxScanComponents];
  uint32_t mcusToRestart;
  int32_t restartIndex;
  HuffCodeTable* dcCodeTables[4];
  HuffCodeTable* acCodeTables[4];
};

void InitEntropyStage(CompressContext* context);
void BuildHuffCodeTable(CompressContext* context, bool isDc, int32_t slot,
                        HuffCodeTable** tablePointer);

}  // namespace mjpeg
