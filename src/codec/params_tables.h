// Compression parameters: quality scaling, the standard tables and the
// colour-space defaults.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

// ITU-T T.81 Annex K base tables (natural order) and Huffman tables.
extern const uint8_t LuminanceQuantBase[64];
extern const uint8_t ChrominanceQuantBase[64];
// Counts are indexed by code length (entry 0 is 0); symbols follow in order
// of increasing code length. Both DC tables share the symbols 0..11.
extern const uint8_t DcLuminanceCounts[17];
extern const uint8_t DcChrominanceCounts[17];
extern const uint8_t DcSymbols[12];
extern const uint8_t AcLuminanceCounts[17];
extern const uint8_t AcLuminanceSymbols[162];
extern const uint8_t AcChrominanceCounts[17];
extern const uint8_t AcChrominanceSymbols[162];

QuantTable* AllocQuantTable(CompressContext* context);
HuffTable* AllocHuffTable(CompressContext* context);
void AddQuantTable(CompressContext* context, int32_t slot,
                   const uint8_t* baseTable, int32_t scaleFactor,
                   bool forceBaseline);
void SetLinearQuality(CompressContext* context, int32_t scaleFactor,
                      bool forceBaseline);
int32_t QualityScaling(int32_t quality);
void SetQuality(CompressContext* context, int32_t quality, bool forceBaseline);
void AddHuffTable(CompressContext* context, HuffTable** slot,
                  const uint8_t* counts, const uint8_t* symbols);
void SetStandardHuffTables(CompressContext* context);
void SetColorSpace(CompressContext* context, ColorSpace colorSpace);
void DefaultColorSpace(CompressContext* context);
void SetDefaults(CompressContext* context);

}  // namespace mjpeg
