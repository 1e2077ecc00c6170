// Compression parameters: the standard quantization and Huffman tables,
// quality scaling, the colour-space layouts and the defaults.
#include "codec/params_tables.h"

#include <cstdint>
#include <cstring>

namespace mjpeg {

//----------------------------------------------------------------------------
// Standard tables (natural order for the quantizers; counts indexed by code
// length with entry 0 unused, symbols in order of increasing code length)

const uint8_t LuminanceQuantBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99};

// The base for slot 1, which the Cb and Cr components use. A scale factor of 100, which is quality
// 50, keeps these numbers as they are.
const uint8_t ChrominanceQuantBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99};

// Entry n is the number of codes that are n bits long. The sum has to equal the number of symbols:
// here 1 + 5 + 6 = 12, the size of DcSymbols.
const uint8_t DcLuminanceCounts[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1,
                                       1, 0, 0, 0, 0, 0, 0, 0};
// 3 codes of 2 bits and one of each length from 3 to 11, again 12 in all, so both DC tables can
// share DcSymbols.
const uint8_t DcChrominanceCounts[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t DcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The counts add up to 162, of which the last entry, the 16-bit codes, gives 125. AddHuffTable
// copies as many symbols as this sum says, so the two arrays must change together.
const uint8_t AcLuminanceCounts[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3,
                                       5, 5, 4, 4, 0, 0, 1, 0x7d};
// The order is part of the code: the first two symbols get the 2-bit codes, the next one the 3-bit
// code, and so on along AcLuminanceCounts. Reordering the array would change the table even with
// the same values.
const uint8_t AcLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
    0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08,
    0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
    0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4,
    0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// These also add up to 162, with 119 codes of 16 bits.
const uint8_t AcChrominanceCounts[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4,
                                         7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t AcChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41,
    0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91,
    0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
    0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4,
    0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

namespace {

// Guards the setters that call it, so that tables and colour layout cannot change once an image is
// under way.
void RequireStartState(CompressContext* context) {
  if (context->lifecycleState != StateStart)
    RaiseError(context, ErrBadState, context->lifecycleState);
}

// One sampling value serves both directions, so 2 means 2 x 2. One slot number likewise serves the
// quantizer and both Huffman tables, which ties slot 0 and slot 1 to the same component group in
// all three.
void SetComponent(CompressContext* context, int index, int32_t id,
                  int32_t sampling, int32_t tableSlot) {
  ComponentRecord& component = context->components[index];
  component.componentId = id;
  component.hSampling = sampling;
  component.vSampling = sampling;
  component.quantSlot = tableSlot;
  component.dcSlot = tableSlot;
  component.acSlot = tableSlot;
}

}  // namespace

//----------------------------------------------------------------------------
// Quantization tables

QuantTable* AllocQuantTable(CompressContext* context) {
  // Taken from PermanentPool, unlike the stages, which live in ImagePool. The values are not
  // filled in; the caller has to do that.
  QuantTable* const table = static_cast<QuantTable*>(context->memory->takeSmall(
      context, PermanentPool, sizeof(QuantTable)));
  table->written = false;
  return table;
}

void AddQuantTable(CompressContext* context, int32_t slot,
                   const uint8_t* baseTable, int32_t scaleFactor,
                   bool forceBaseline) {
  RequireStartState(context);
  if (slot < 0 || slot > 3) RaiseError(context, ErrBadQuantTableIndex, slot);

  // A reference to the slot itself, so a new table is stored there at once. A table that is
  // already present is overwritten in place.
  QuantTable*& table = context->quantTables[slot];
  if (table == nullptr) table = AllocQuantTable(context);
  for (int i = 0; i < 64; ++i) {
    // The scale is a percentage, and adding 50 rounds to the nearest whole number: base 11 at
    // scale 50 gives (550 + 50) / 100 = 6. The 64-bit product leaves room for large scale factors.
    int64_t value = (int64_t{baseTable[i]} * scaleFactor + 50) / 100;
    // A quantizer of 0 cannot be divided by. Quality 100 has scale 0, so there every entry ends up
    // here and becomes 1.
    if (value <= 0) value = 1;
    if (value > 32767) value = 32767;
    // Values up to 255 fit one byte, so PutDqt reports precision 0 and the frame can still be
    // baseline. At scale 5000 a base of 16 would give 800 and is cut to 255.
    if (forceBaseline && value > 255) value = 255;
    table->values[i] = static_cast<uint16_t>(value);
  }
  // New values need a new segment, even if the old ones were already written.
  table->written = false;
}

// Takes a percentage, where larger means coarser, and not a quality. Slots 0 and 1 match the table
// slots that SetColorSpace gives to its components.
void SetLinearQuality(CompressContext* context, int32_t scaleFactor,
                      bool forceBaseline) {
  AddQuantTable(context, 0, LuminanceQuantBase, scaleFactor, forceBaseline);
  AddQuantTable(context, 1, ChrominanceQuantBase, scaleFactor, forceBaseline);
}

int32_t QualityScaling(int32_t quality) {
  // The lower limit also keeps the division below away from zero.
  if (quality <= 0) quality = 1;
  if (quality > 100) quality = 100;
  // The two halves meet at quality 50 with 100 percent. Quality 25 gives 200, quality 75 gives 50
  // and quality 100 gives 0.
  return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

void SetQuality(CompressContext* context, int32_t quality, bool forceBaseline) {
  SetLinearQuality(context, QualityScaling(quality), forceBaseline);
}

//----------------------------------------------------------------------------
// Huffman tables

HuffTable* AllocHuffTable(CompressContext* context) {
  HuffTable* const table = static_cast<HuffTable*>(context->memory->takeSmall(
      context, PermanentPool, sizeof(HuffTable)));
  // The revision starts at 0 for an empty table, and the first AddHuffTable raises it to 1.
  table->written = false;
  table->revision = 0;
  return table;
}

void AddHuffTable(CompressContext* context, HuffTable** slot,
                  const uint8_t* counts, const uint8_t* symbols) {
  // The caller passes the address of the slot so that a missing table can be created in it. Later
  // calls reuse the same table, and pointers to it stay valid.
  if (*slot == nullptr) *slot = AllocHuffTable(context);
  HuffTable* const table = *slot;
  // Copies the unused entry 0 too, so the source must have as many entries as the table's own
  // array.
  std::memcpy(table->counts, counts, sizeof(table->counts));
  int32_t symbolCount = 0;
  for (int length = 1; length <= 16; ++length) symbolCount += counts[length];
  // Checked before the symbols are copied, because the sum decides how many bytes that copy moves.
  // A symbol is one byte, so there can be at most 256.
  if (symbolCount < 1 || symbolCount > 256) RaiseError(context, ErrBadHuffTable);
  std::memcpy(table->symbols, symbols, static_cast<size_t>(symbolCount));
  table->written = false;
  // Goes up with each refill, so a change can be noticed although the table keeps its address.
  table->revision += 1;
}

// Fills slots 0 and 1 only; a component that used a higher slot would cost the frame its baseline
// marker.
void SetStandardHuffTables(CompressContext* context) {
  AddHuffTable(context, &context->dcHuffTables[0], DcLuminanceCounts, DcSymbols);
  AddHuffTable(context, &context->acHuffTables[0], AcLuminanceCounts,
               AcLuminanceSymbols);
  AddHuffTable(context, &context->dcHuffTables[1], DcChrominanceCounts,
               DcSymbols);
  AddHuffTable(context, &context->acHuffTables[1], AcChrominanceCounts,
               AcChrominanceSymbols);
}

//----------------------------------------------------------------------------
// Colour spaces and defaults

void SetColorSpace(CompressContext* context, ColorSpace colorSpace) {
  RequireStartState(context);
  context->outputColorSpace = colorSpace;
  // Both flags are cleared first, so that a choice made by an earlier call cannot linger.
  context->emitJfif = false;
  context->emitAdobe = false;

  switch (colorSpace) {
    // Nothing is known about the channels, so they are passed on unsubsampled, numbered from 0,
    // all with table slot 0 and without a JFIF or Adobe segment.
    case ColorUnknown: {
      const int32_t count = context->inputComponentCount;
      if (count < 1 || count > MaxComponents)
        RaiseError(context, ErrTooManyComponents, count, MaxComponents);
      context->componentCount = count;
      for (int i = 0; i < count; ++i) SetComponent(context, i, i, 1, 0);
      break;
    }
    case ColorGrayscale:
      context->emitJfif = true;
      context->componentCount = 1;
      SetComponent(context, 0, 1, 1, 0);
      break;
    case ColorRgb:
      context->emitAdobe = true;
      context->componentCount = 3;
      // The component ids are the letters' character codes. No channel is subsampled, and all
      // three share the tables of slot 0.
      SetComponent(context, 0, 'R', 1, 0);
      SetComponent(context, 1, 'G', 1, 0);
      SetComponent(context, 2, 'B', 1, 0);
      break;
    case ColorYcbcr:
    case ColorYuyvRows:
    case ColorUyvy:
      context->emitJfif = true;
      context->componentCount = 3;
      // Y is sampled 2 x 2 and Cb and Cr 1 x 1, which is 4:2:0 with six blocks to an MCU. Callers
      // who want another sampling must change the records after this call.
      SetComponent(context, 0, 1, 2, 0);
      SetComponent(context, 1, 2, 1, 1);
      SetComponent(context, 2, 3, 1, 1);
      break;
    case ColorCmyk:
      context->emitAdobe = true;
      context->componentCount = 4;
      SetComponent(context, 0, 'C', 1, 0);
      SetComponent(context, 1, 'M', 1, 0);
      SetComponent(context, 2, 'Y', 1, 0);
      SetComponent(context, 3, 'K', 1, 0);
      break;
    case ColorYcck:
      context->emitAdobe = true;
      context->componentCount = 4;
      // The first three are laid out as for YCbCr. K is kept at full resolution like Y and uses
      // the same tables, so an MCU has 4 + 1 + 1 + 4 = 10 blocks.
      SetComponent(context, 0, 1, 2, 0);
      SetComponent(context, 1, 2, 1, 1);
      SetComponent(context, 2, 3, 1, 1);
      SetComponent(context, 3, 4, 2, 0);
      break;
    default:
      RaiseError(context, ErrBadJpegColorSpace);
  }
}

void DefaultColorSpace(CompressContext* context) {
  switch (context->inputColorSpace) {
    case ColorUnknown:
      SetColorSpace(context, ColorUnknown);
      break;
    case ColorGrayscale:
      SetColorSpace(context, ColorGrayscale);
      break;
    // RGB and all the YUV layouts are stored as YCbCr; the packed and planar codes only describe
    // how the input is arranged.
    case ColorRgb:
    case ColorYcbcr:
    case ColorYuyvRows:
    case ColorUyvy:
    case ColorYvuPlanar:
    case ColorBgrx:
    case ColorYuyv:
    case ColorYuvPlanar:
      SetColorSpace(context, ColorYcbcr);
      break;
    case ColorCmyk:
      SetColorSpace(context, ColorCmyk);
      break;
    case ColorYcck:
      SetColorSpace(context, ColorYcck);
      break;
    default:
      RaiseError(context, ErrBadInputColorSpace);
  }
}

void SetDefaults(CompressContext* context) {
  // The input colour space must be set before this call, because the last step picks the output
  // layout from it.
  RequireStartState(context);
  // Allocated once and kept by later calls. It has to exist before DefaultColorSpace, since
  // SetComponent writes into these records.
  if (context->components == nullptr)
    context->components =
        static_cast<ComponentRecord*>(context->memory->takeSmall(
            context, PermanentPool, MaxComponents * sizeof(ComponentRecord)));
  context->samplePrecision = 8;
  // Quality 75 halves the base tables (scale 50), and the true keeps the entries within one byte.
  SetQuality(context, 75, true);
  SetStandardHuffTables(context);

  for (int i = 0; i < 16; ++i) {
    context->arithDcLower[i] = 0;
    context->arithDcUpper[i] = 1;
    context->arithAcK[i] = 5;
  }

  // InitMasterStage accepts only a null script, and sets scanCount to 1 itself.
  context->scanScript = nullptr;
  context->scanCount = 0;
  context->rawPlaneInput = false;
  context->arithmeticCoding = false;
  context->optimizeTables = false;
  context->cosited = false;
  context->smoothing = 0;
  context->transformMethod = 0;
  // With both at 0 no restart interval is written. A positive restartRows would replace
  // restartInterval in LayOutScan.
  context->restartInterval = 0;
  context->restartRows = 0;

  context->jfifVersionMajor = 1;
  context->jfifVersionMinor = 1;
  // Unit 0 means that the densities give only the pixel aspect ratio, here 1:1, and no physical
  // size.
  context->densityUnit = 0;
  context->xDensity = 1;
  context->yDensity = 1;

  DefaultColorSpace(context);
}

}  // namespace mjpeg
