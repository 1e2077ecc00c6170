// The colour converter: the RGB-to-YCbCr table, the portable conversions, the
// packed 4:2:2 unpacking and the choice of a conversion for an image.
#include "codec/scanline_color_stage.h"

#include <cassert>

#include "simd/mmx_state.h"

namespace mjpeg {

namespace {

// JFIF full-range weights times 65536, rounded.
constexpr int32_t kFix0299 = 19595;
// The three luma weights add up to exactly 65536, so equal red, green and blue give back their own
// value: 255 maps to 255 and cannot exceed a byte.
constexpr int32_t kFix0587 = 38470;
constexpr int32_t kFix0114 = 7471;
constexpr int32_t kFix0168 = 11059;
// This weight and the next add up to 32768, as do the two for the other chroma output, so any grey
// pixel cancels to the centre value 128.
constexpr int32_t kFix0331 = 21709;
constexpr int32_t kFix0418 = 27439;
constexpr int32_t kFix0081 = 5329;
constexpr int32_t kHalf = 32768;          // 0.5: rounds the shift
// One less than a full half on purpose. The largest chroma sum is 32768 * 255 + 8421375 =
// 16777215, which shifts to 255; one more would give 256 and wrap to 0 in a byte. The smallest sum
// is 65535, which shifts to 0, so no clamping is needed.
constexpr int32_t kCenterAndHalf = 8421375;  // (128 << 16) + 32767

struct Ycc {
  uint8_t y, cb, cr;
};

// Three lookups and a shift replace the multiplications. The rounding half sits in the blue column
// only, so each sum includes it once. Pure red gives 19595 * 255 + 32768 = 5029493, which shifts
// to 76.
inline uint8_t TableLuma(const int32_t* table, int r, int g, int b) {
  return static_cast<uint8_t>(
      (table[YccRedY + r] + table[YccGreenY + g] + table[YccBlueY + b]) >> 16);
}

// The red share of cr is read from the blue column of cb: both weights are 0.5 and both outputs
// need the same centre and rounding, so one column serves the two. Pure red gives y 76, cb 85, cr
// 255.
inline Ycc TableYcc(const int32_t* table, int r, int g, int b) {
  return {TableLuma(table, r, g, b),
          static_cast<uint8_t>((table[YccRedCb + r] + table[YccGreenCb + g] +
                                table[YccBlueCb + b]) >> 16),
          static_cast<uint8_t>((table[YccBlueCb + r] + table[YccGreenCr + g] +
                                table[YccBlueCr + b]) >> 16)};
}

// The default beginPass for conversions that need no table, so the pointer can be called without a
// test.
void DoNothing(CompressContext*) {}

ColorStage* Stage(CompressContext* context) { return context->colorStage; }

// Both packed byte orders: the kernel of the stage for its whole steps, then
// the portable routine for the pairs after them. A row holds ceil(w / 2)
// whole pairs; the second luma of an odd width's last pair lands one column
// past the image, where the right-edge expansion overwrites it.
void ConvertPackedRows(CompressContext* context, SampleArray inputRows,
                       SampleArray* outputPlanes, uint32_t outputRow,
                       uint32_t rowCount, UnpackPairsRoutine portable) {
  const ColorStage* stage = Stage(context);
  // Rounded up, so an odd last pixel still brings its whole pair: width 35 gives 18 pairs. With a
  // kernel taking 8 pairs per step, that is 2 steps and 2 pairs left for the portable routine.
  const uint32_t pairs = (context->imageWidth + 1) / 2;
  const uint32_t steps = pairs / stage->unpackPairsPerStep;
  const uint32_t vectorPairs = steps * stage->unpackPairsPerStep;
  for (uint32_t i = 0; i < rowCount; ++i) {
    const uint8_t* pixels = inputRows[i];
    uint8_t* luma = outputPlanes[0][outputRow + i];
    uint8_t* cb = outputPlanes[1][outputRow + i];
    uint8_t* cr = outputPlanes[2][outputRow + i];
    // Called even when steps is 0, so a kernel has to accept an empty run.
    stage->unpackPairs(pixels, luma, cb, cr, steps);
    // Counted in output columns, two per pair. The chroma pointers move by the same amount as luma
    // because the unpackers write each chroma sample twice, and the input moves by two bytes per
    // column.
    const uint32_t done = 2 * vectorPairs;
    portable(pixels + 2 * done, luma + done, cb + done, cr + done,
             pairs - vectorPairs);
  }
  // Once after the last row is enough. MMX registers share their storage with the x87
  // floating-point registers, so after an MMX kernel the state has to be emptied before
  // floating-point code runs.
  stage->emptyMmxState();
}

// One row pair of B, G, R, X pixels from column first on, through the table:
// the luma of each pixel and the mean of each 2x2 block's table chroma. An
// odd width's last block repeats its left column for the missing one.
void ConvertBgrxBlocksPortable(const int32_t* table, const uint8_t* top,
                               const uint8_t* bottom, uint8_t* lumaTop,
                               uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr,
                               uint32_t first, uint32_t width) {
  // first has to be even, or the blocks would straddle the pairs that c / 2 assigns to chroma
  // samples.
  for (uint32_t c = first; c < width; c += 2) {
    const uint32_t right = c + 1 < width ? c + 1 : c;
    // Top left, top right, bottom left, bottom right; the luma stores below depend on this order.
    // The fourth byte of a pixel is never read.
    const uint8_t* pixels[4] = {top + 4 * c, top + 4 * right, bottom + 4 * c,
                                bottom + 4 * right};
    int cbSum = 0, crSum = 0;
    Ycc ycc[4];
    for (int p = 0; p < 4; ++p) {
      ycc[p] = TableYcc(table, pixels[p][2], pixels[p][1], pixels[p][0]);
      cbSum += ycc[p].cb;
      crSum += ycc[p].cr;
    }
    lumaTop[c] = ycc[0].y;
    lumaBottom[c] = ycc[2].y;
    // With an odd width the repeated column counts twice in the chroma mean but has no luma of its
    // own to store.
    if (right != c) {
      lumaTop[right] = ycc[1].y;
      lumaBottom[right] = ycc[3].y;
    }
    // The mean is truncated, not rounded: 85, 85, 85 and 86 add up to 341, which gives 85.
    cb[c / 2] = static_cast<uint8_t>(cbSum >> 2);
    cr[c / 2] = static_cast<uint8_t>(crSum >> 2);
  }
}

}  // namespace

//----------------------------------------------------------------------------
// The RGB-to-YCbCr table

void BuildYccTable(CompressContext* context) {
  // Taken from the image pool, so the table disappears with the image and has to be built again
  // for the next one. InitColorStage installs this function as beginPass, and it has to run before
  // the conversions that read the table.
  int32_t* table = static_cast<int32_t*>(context->memory->takeSmall(
      context, ImagePool, YccTableEntries * sizeof(int32_t)));
  Stage(context)->yccTable = table;
  for (int32_t x = 0; x < 256; ++x) {
    table[YccRedY + x] = kFix0299 * x;
    table[YccGreenY + x] = kFix0587 * x;
    // The blue column carries the rounding term for the whole luma sum; adding it to another
    // column as well would shift the result.
    table[YccBlueY + x] = kFix0114 * x + kHalf;
    table[YccRedCb + x] = -kFix0168 * x;
    table[YccGreenCb + x] = -kFix0331 * x;
    // Holds the centre and rounding for chroma. TableYcc also indexes it with red for cr, which is
    // why no separate red column for cr is filled.
    table[YccBlueCb + x] = kHalf * x + kCenterAndHalf;
    table[YccGreenCr + x] = -kFix0418 * x;
    table[YccBlueCr + x] = -kFix0081 * x;
  }
}

//----------------------------------------------------------------------------
// Portable packed 4:2:2 unpacking (one pair per step)

void UnpackYuyv(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                uint32_t stepCount) {
  // Bytes 10, 20, 30, 40 become luma 10 and 30, cb 20 twice and cr 40 twice. Repeating the chroma
  // brings it to full width, so later stages see three planes of equal size.
  for (uint32_t k = 0; k < stepCount; ++k, pixels += 4) {
    luma[2 * k] = pixels[0];
    luma[2 * k + 1] = pixels[2];
    cb[2 * k] = cb[2 * k + 1] = pixels[1];
    cr[2 * k] = cr[2 * k + 1] = pixels[3];
  }
}

void UnpackUyvy(const uint8_t* pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                uint32_t stepCount) {
  // The same step with luma in the odd bytes: 10, 20, 30, 40 become luma 20 and 40, cb 10 twice
  // and cr 30 twice.
  for (uint32_t k = 0; k < stepCount; ++k, pixels += 4) {
    luma[2 * k] = pixels[1];
    luma[2 * k + 1] = pixels[3];
    cb[2 * k] = cb[2 * k + 1] = pixels[0];
    cr[2 * k] = cr[2 * k + 1] = pixels[2];
  }
}

//----------------------------------------------------------------------------
// Conversions

void ColorConvertGray(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount) {
  const uint32_t width = context->imageWidth;
  // The first byte of every pixel is kept and the rest skipped. Grayscale input thus becomes a
  // plain copy, and YCbCr input gives up its luma while its chroma is dropped.
  const uint32_t pixelBytes = static_cast<uint32_t>(context->inputComponentCount);
  for (uint32_t i = 0; i < rowCount; ++i) {
    const uint8_t* in = inputRows[i];
    uint8_t* out = outputPlanes[0][outputRow + i];
    for (uint32_t x = 0; x < width; ++x) out[x] = in[x * pixelBytes];
  }
}

void ColorConvertRgbGray(CompressContext* context, SampleArray inputRows,
                         SampleArray* outputPlanes, uint32_t outputRow,
                         uint32_t rowCount) {
  const uint32_t width = context->imageWidth;
  // Filled in by beginPass; until BuildYccTable has run for this image there is no table to read.
  const int32_t* table = Stage(context)->yccTable;
  for (uint32_t i = 0; i < rowCount; ++i) {
    const uint8_t* in = inputRows[i];
    uint8_t* out = outputPlanes[0][outputRow + i];
    for (uint32_t x = 0; x < width; ++x, in += 3)
      out[x] = TableLuma(table, in[0], in[1], in[2]);
  }
}

void ColorConvertRgbYcc(CompressContext* context, SampleArray inputRows,
                        SampleArray* outputPlanes, uint32_t outputRow,
                        uint32_t rowCount) {
  const uint32_t width = context->imageWidth;
  const int32_t* table = Stage(context)->yccTable;
  // B, G, R pixels, or R, G, B with the legacy byte order.
  const int redByte = context->legacyConverterFlag ? 0 : 2;
  // Red and blue occupy bytes 0 and 2 in either order, so one index fixes the other; green stays
  // in the middle.
  const int blueByte = 2 - redByte;
  for (uint32_t i = 0; i < rowCount; ++i) {
    const uint8_t* in = inputRows[i];
    const uint32_t row = outputRow + i;
    for (uint32_t x = 0; x < width; ++x, in += 3) {
      const Ycc ycc = TableYcc(table, in[redByte], in[1], in[blueByte]);
      outputPlanes[0][row][x] = ycc.y;
      outputPlanes[1][row][x] = ycc.cb;
      outputPlanes[2][row][x] = ycc.cr;
    }
  }
}

void ColorConvertCmykYcck(CompressContext* context, SampleArray inputRows,
                          SampleArray* outputPlanes, uint32_t outputRow,
                          uint32_t rowCount) {
  const uint32_t width = context->imageWidth;
  const int32_t* table = Stage(context)->yccTable;
  // The flag works the opposite way round from ColorConvertRgbYcc: when it is clear, byte 0
  // supplies the red term.
  const int redByte = context->legacyConverterFlag ? 2 : 0;
  const int blueByte = 2 - redByte;
  for (uint32_t i = 0; i < rowCount; ++i) {
    const uint8_t* in = inputRows[i];
    const uint32_t row = outputRow + i;
    for (uint32_t x = 0; x < width; ++x, in += 4) {
      // Each ink value is complemented into a light value before the table is used: ink 0 counts
      // as 255 and ink 255 as 0. The fourth component is passed through unchanged.
      const Ycc ycc = TableYcc(table, 255 - in[redByte], 255 - in[1],
                               255 - in[blueByte]);
      outputPlanes[0][row][x] = ycc.y;
      outputPlanes[1][row][x] = ycc.cb;
      outputPlanes[2][row][x] = ycc.cr;
      outputPlanes[3][row][x] = in[3];
    }
  }
}

void ColorConvertCopy(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount) {
  const uint32_t width = context->imageWidth;
  // Also used as the input's pixel stride. That holds because every colour pair for which
  // ChooseConversion returns this routine has equal input and output counts.
  const uint32_t components = static_cast<uint32_t>(context->componentCount);
  for (uint32_t i = 0; i < rowCount; ++i) {
    // Separates interleaved pixels into planes one component at a time, without changing a value.
    for (uint32_t c = 0; c < components; ++c) {
      const uint8_t* in = inputRows[i] + c;
      uint8_t* out = outputPlanes[c][outputRow + i];
      for (uint32_t x = 0; x < width; ++x) out[x] = in[x * components];
    }
  }
}

void ColorConvertYuyv(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount) {
  ConvertPackedRows(context, inputRows, outputPlanes, outputRow, rowCount,
                    UnpackYuyv);
}

void ColorConvertUyvy(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount) {
  ConvertPackedRows(context, inputRows, outputPlanes, outputRow, rowCount,
                    UnpackUyvy);
}

// Converts and halves the chroma in one go, so it fills planes of two sizes. outputRow counts
// chroma rows, and luma goes to twice that position: outputRow 3 with two input rows writes luma
// rows 6 and 7 and chroma row 3.
void ColorConvertBgrx420(CompressContext* context, SampleArray inputRows,
                         SampleArray* outputPlanes, uint32_t outputRow,
                         uint32_t rowCount) {
  const ColorStage* stage = Stage(context);
  const uint32_t width = context->imageWidth;
  // Without a kernel steps is 0, and the portable routine converts the whole row from column 0.
  const uint32_t steps =
      stage->convertBgrxBlocks != nullptr ? width / BgrxPixelsPerStepSse2 : 0;
  const uint32_t vectorColumns = steps * BgrxPixelsPerStepSse2;
  // Rows are taken in pairs, so rowCount has to be even for the last input row to be converted.
  for (uint32_t k = 0; k < rowCount / 2; ++k) {
    const uint8_t* top = inputRows[2 * k];
    const uint8_t* bottom = inputRows[2 * k + 1];
    uint8_t* lumaTop = outputPlanes[0][2 * outputRow + 2 * k];
    uint8_t* lumaBottom = outputPlanes[0][2 * outputRow + 2 * k + 1];
    uint8_t* cb = outputPlanes[1][outputRow + k];
    uint8_t* cr = outputPlanes[2][outputRow + k];
    if (steps > 0)
      stage->convertBgrxBlocks(top, bottom, lumaTop, lumaBottom, cb, cr, steps);
    // Finishes the columns after the last whole kernel step, and does nothing when the steps
    // covered the width exactly.
    ConvertBgrxBlocksPortable(stage->yccTable, top, bottom, lumaTop,
                              lumaBottom, cb, cr, vectorColumns, width);
  }
}

//----------------------------------------------------------------------------
// Wiring

namespace {

// The components that input code 11 writes straight into the band planes
// must have the sampling it produces: luma at the full resolution, the two
// chroma components halved in both directions.
bool FitsBgrx420Layout(const CompressContext* context) {
  // Reading components 0 to 2 is valid here: the BGRX conversion is chosen only for YCbCr output,
  // for which InitColorStage has already required three components.
  const ComponentRecord* components = context->components;
  const int32_t maxH = context->maxHSampling, maxV = context->maxVSampling;
  if (components[0].hSampling != maxH || components[0].vSampling != maxV)
    return false;
  for (int c = 1; c <= 2; ++c) {
    // Doubling avoids the truncation of a division: with a maximum of 3, a factor of 1 fails here,
    // although 3 / 2 would have matched it. Luma 2x2 with chroma 1x1 passes, chroma 2x1 does not.
    if (2 * components[c].hSampling != maxH ||
        2 * components[c].vSampling != maxV)
      return false;
  }
  return true;
}

bool InputCountFits(ColorSpace input, int32_t count) {
  switch (input) {
    case ColorGrayscale:
      return count == 1;
    case ColorRgb:
    case ColorYcbcr:
    // The packed codes declare the three components they unpack to, although their rows hold only
    // two bytes per pixel.
    case ColorYuyvRows:
    case ColorUyvy:
    case ColorYvuPlanar:
      return count == 3;
    case ColorCmyk:
    case ColorYcck:
      return count == 4;
    default:
      // ColorBgrx lands here too; its conversion reads four bytes per pixel whatever count is
      // declared.
      return count >= 1;
  }
}

// The component count that an output code requires, or 0 for the codes
// outside the table (they take the input's own count).
int32_t RequiredComponents(ColorSpace output) {
  switch (output) {
    case ColorGrayscale:
      return 1;
    case ColorRgb:
    case ColorYcbcr:
      return 3;
    case ColorCmyk:
    case ColorYcck:
      return 4;
    default:
      return 0;
  }
}

// The conversion for a pair of colour spaces, or null when none exists.
ConvertRowsRoutine ChooseConversion(ColorSpace input, ColorSpace output,
                                    bool countsMatch) {
  switch (output) {
    case ColorGrayscale:
      if (input == ColorGrayscale || input == ColorYcbcr) return ColorConvertGray;
      if (input == ColorRgb) return ColorConvertRgbGray;
      return nullptr;
    case ColorRgb:
      return input == ColorRgb ? ColorConvertCopy : nullptr;
    case ColorYcbcr:
      switch (input) {
        case ColorRgb: return ColorConvertRgbYcc;
        case ColorYcbcr: return ColorConvertCopy;
        case ColorYuyvRows:
        // Both codes are read as the same packed rows, with luma in the even bytes.
        case ColorYvuPlanar: return ColorConvertYuyv;
        case ColorUyvy: return ColorConvertUyvy;
        case ColorBgrx: return ColorConvertBgrx420;
        default: return nullptr;
      }
    case ColorCmyk:
      return input == ColorCmyk ? ColorConvertCopy : nullptr;
    case ColorYcck:
      if (input == ColorCmyk) return ColorConvertCmykYcck;
      if (input == ColorYcck) return ColorConvertCopy;
      return nullptr;
    default:
      // Codes without a rule of their own are only copied, and only when both sides agree on the
      // space and the count, since ColorConvertCopy uses one count for both.
      return input == output && countsMatch ? ColorConvertCopy : nullptr;
  }
}

// The bytes a conversion reads from each input row. It has to follow the strides in the routines
// above, so a new conversion needs its case here unless it reads four bytes per pixel.
uint32_t InputRowBytes(const CompressContext* context, ConvertRowsRoutine conversion) {
  const uint32_t width = context->imageWidth;
  if (conversion == ColorConvertGray)
    return width * static_cast<uint32_t>(context->inputComponentCount);
  if (conversion == ColorConvertRgbGray || conversion == ColorConvertRgbYcc)
    return 3 * width;
  // Whole pairs of four bytes: width 35 needs 72 bytes, not 70.
  if (conversion == ColorConvertYuyv || conversion == ColorConvertUyvy)
    return 4 * ((width + 1) / 2);
  if (conversion == ColorConvertCopy)
    return width * static_cast<uint32_t>(context->componentCount);
  return 4 * width;  // CMYK to YCCK and the 2x2 BGRX conversion
}

}  // namespace

// Sets up the colour stage for one image: checks the component counts, picks the conversion, then
// fills in what that conversion uses. The allocator, the kernel table and the sampling factors
// have to be in place first.
void InitColorStage(CompressContext* context) {
  // takeSmall clears what it hands out, so fields set only for some conversions, such as
  // writesBandPlanes and convertBgrxBlocks, start out false or null.
  ColorStage* stage = static_cast<ColorStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(ColorStage)));
  context->colorStage = stage;
  stage->beginPass = DoNothing;

  const ColorSpace input = context->inputColorSpace;
  const ColorSpace output = context->outputColorSpace;
  if (!InputCountFits(input, context->inputComponentCount))
    RaiseError(context, ErrBadInputColorSpace);
  const int32_t required = RequiredComponents(output);
  if (required != 0 && context->componentCount != required)
    RaiseError(context, ErrBadJpegColorSpace);

  const ConvertRowsRoutine conversion = ChooseConversion(
      input, output, context->componentCount == context->inputComponentCount);
  if (conversion == nullptr) RaiseError(context, ErrConversionNotSupported);
  stage->convertRows = conversion;
  stage->inputRowBytes = InputRowBytes(context, conversion);

  // These are the four conversions that read yccTable; another one that uses it has to be added
  // here, or its table pointer stays null.
  if (conversion == ColorConvertRgbGray || conversion == ColorConvertRgbYcc ||
      conversion == ColorConvertCmykYcck || conversion == ColorConvertBgrx420)
    stage->beginPass = BuildYccTable;

  const KernelTable& kernels = context->kernels;
  // For conversions that do not unpack pairs the routine stays null and is never called. The two
  // packed ones replace all three values together, so the step size and the state routine belong
  // to the chosen kernel.
  UnpackChoice unpack = {nullptr, 1, KeepMmxState};
  if (conversion == ColorConvertYuyv) unpack = kernels.unpackYuyv;
  if (conversion == ColorConvertUyvy) unpack = kernels.unpackUyvy;
  stage->unpackPairs = unpack.routine;
  stage->unpackPairsPerStep = unpack.pairsPerStep;
  stage->emptyMmxState = unpack.emptyMmxState;

  if (conversion == ColorConvertBgrx420) {
    if (!FitsBgrx420Layout(context)) RaiseError(context, ErrConversionNotSupported);
    // Set only here: this conversion writes luma and already halved chroma straight into the band
    // planes, which is why the sampling layout is checked first.
    stage->writesBandPlanes = true;
    stage->convertBgrxBlocks = kernels.convertBgrxBlocks;
  }
  assert(stage->beginPass != nullptr && stage->convertRows != nullptr);
}

}  // namespace mjpeg
