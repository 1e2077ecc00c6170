// Rows of 8-bit samples: the form in which planes pass between the front
// end's converters, the compressor's stages and the pixel-row input path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mjpeg {

// One row of 8-bit samples; a SampleArray is an array of row pointers.
using SampleRow = uint8_t*;
using SampleArray = SampleRow*;

// Copies rows sourceIndex + k of sourceRows to rows destinationIndex + k of
// destinationRows, k = 0 .. count - 1 in ascending order, so that a call
// within one array with destinationIndex = sourceIndex + 1 repeats a row.
inline void CopySampleRows(const SampleArray sourceRows, int sourceIndex,
                           SampleArray destinationRows, int destinationIndex, int count,
                           size_t bytesPerRow) {
  for (int k = 0; k < count; ++k) {
    std::memcpy(destinationRows[destinationIndex + k], sourceRows[sourceIndex + k], bytesPerRow);
  }
}

}  // namespace mjpeg
