// The colour converter of the pixel-row input path: turns rows of interleaved
// pixels into the component rows of the JPEG colour space.
#pragma once

#include <cstdint>

#include "codec/compress_context.h"
#include "simd/scanline_kernels.h"

namespace mjpeg {

// Converts rowCount input rows. Conversions that produce full-resolution
// components write rows outputRow + i of every plane for input row i; the
// 2x2 BGRX conversion counts outputRow in row pairs (see writesBandPlanes).
using ConvertRowsRoutine = void (*)(CompressContext* context,
                                    SampleArray inputRows,
                                    SampleArray* outputPlanes,
                                    uint32_t outputRow, uint32_t rowCount);

struct ColorStage {
  void (*beginPass)(CompressContext* context);
  ConvertRowsRoutine convertRows;
  int32_t* yccTable;  // 2048 entries once built; null before
  // True for the conversion that takes input rows in pairs and writes every
  // component at its own sampling, straight into the band planes (input code
  // 11); the others write every component at full resolution.
  bool writesBandPlanes;
  // Bytes of one input row that the conversion reads.
  uint32_t inputRowBytes;
  // The packed 4:2:2 kernel and the pairs it converts per step; the pairs
  // after its last whole step go through the portable routine.
  UnpackPairsRoutine unpackPairs;
  uint32_t unpackPairsPerStep;
  // The vector form of the 2x2 BGRX conversion, or null for the portable one;
  // the columns after its last whole step get the portable result.
  ConvertBgrxBlocksRoutine convertBgrxBlocks;
  MmxStateRoutine emptyMmxState;  // after the unpacking kernel
};

// Offsets of the sub-tables of yccTable (each 256 entries, 16 fraction bits).
constexpr int YccRedY = 0;
constexpr int YccGreenY = 256;
constexpr int YccBlueY = 512;
constexpr int YccRedCb = 768;
constexpr int YccGreenCb = 1024;
constexpr int YccBlueCb = 1280;  // also red to Cr
constexpr int YccGreenCr = 1536;
constexpr int YccBlueCr = 1792;
constexpr int YccTableEntries = 2048;

void InitColorStage(CompressContext* context);
void BuildYccTable(CompressContext* context);

// The conversions that InitColorStage chooses from.
void ColorConvertGray(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount);
void ColorConvertRgbGray(CompressContext* context, SampleArray inputRows,
                         SampleArray* outputPlanes, uint32_t outputRow,
                         uint32_t rowCount);
void ColorConvertRgbYcc(CompressContext* context, SampleArray inputRows,
                        SampleArray* outputPlanes, uint32_t outputRow,
                        uint32_t rowCount);
void ColorConvertCmykYcck(CompressContext* context, SampleArray inputRows,
                          SampleArray* outputPlanes, uint32_t outputRow,
                          uint32_t rowCount);
void ColorConvertCopy(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount);
void ColorConvertYuyv(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount);
void ColorConvertUyvy(CompressContext* context, SampleArray inputRows,
                      SampleArray* outputPlanes, uint32_t outputRow,
                      uint32_t rowCount);
void ColorConvertBgrx420(CompressContext* context, SampleArray inputRows,
                         SampleArray* outputPlanes, uint32_t outputRow,
                         uint32_t rowCount);

}  // namespace mjpeg
