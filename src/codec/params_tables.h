// Compression parameters: quality scaling, the standard tables and the
// colour-space defaults.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"

namespace mjpeg {

// ITU-T T.81 Annex K base tables (natural order) and Huffman tables.
extern const uint8_t LuminanceQuantBase[64];
extern const uint8_t ChrominanceQuantBase[64];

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
