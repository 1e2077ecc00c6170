// The pixel-format converters: one stripe of a caller's frame into the Y, Cb
// and Cr planes of one MCU band (4:2:0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/pool_allocator.h"

namespace mjpeg {

// planes[0..2]: Y (16 rows), Cb and Cr (8 rows each). rows: the stripe's row
// count g (1..16); width: the frame width w. The RGB converters take the
// stripe's lowest-addressed byte and the distance between rows (bottom-up:
// stripe row r starts at source + (g - 1 - r) * pitch).
using StripeConverter = void (*)(const uint8_t* source, ptrdiff_t pitch,
                                 SampleArray* planes, int rows, int width);

void ConvertBgrx(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width);
void ConvertBgrxSse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width);
void ConvertBgr(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                int rows, int width);
void ConvertBgrSse2(const uint8_t* source, ptrdiff_t pitch,
                    SampleArray* planes, int rows, int width);
// Packed 4:2:2, top-down: stripe row r starts at source + r * pitch.
void ConvertYuyv(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width);
void ConvertYuyvSse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width);
void ConvertUyvy(const uint8_t* source, ptrdiff_t pitch, SampleArray* planes,
                 int rows, int width);
void ConvertUyvySse2(const uint8_t* source, ptrdiff_t pitch,
                     SampleArray* planes, int rows, int width);

// Copies rowCount rows of bytesPerRow bytes from source (rows sourcePitch
// apart) into destinationRows[0 .. rowCount).
using PlaneRowCopier = void (*)(SampleArray destinationRows,
                                const uint8_t* source, ptrdiff_t sourcePitch,
                                size_t bytesPerRow, int rowCount);
void CopyPlaneRows(SampleArray destinationRows, const uint8_t* source,
                   ptrdiff_t sourcePitch, size_t bytesPerRow, int rowCount);
void CopyPlaneRowsSse2(SampleArray destinationRows, const uint8_t* source,
                       ptrdiff_t sourcePitch, size_t bytesPerRow,
                       int rowCount);

}  // namespace mjpeg
