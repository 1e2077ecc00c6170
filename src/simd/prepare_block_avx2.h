// The steps of PrepareAcBlockAvx2 as an inline function: the block packed to
// saturated bytes, put in zig-zag order by byte shuffles, then its zero lanes
// (one movemask per 32 positions) and its small-table columns (saturating
// arithmetic), and a form that gives each position's small-table offset in
// 16 bits instead of its column. For the *_avx2.cpp files only: the kernel
// itself (simd/prepare_block_avx2.cpp) and the Huffman coder that inlines
// the offset form (codec/entropy_stage_avx2.cpp). Internal linkage, as AVX2
// code must not stand in for baseline code at link time.
#pragma once

#include "simd/entropy_kernels.h"

#if MJPEG_AVX2_KERNELS

#ifndef __AVX2__
#error "simd/prepare_block_avx2.h belongs to the files compiled for AVX2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "simd/always_inline.h"

namespace mjpeg {
namespace {

// After packing rows (0, 1) with (2, 3) and (4, 5) with (6, 7), the four
// 128-bit lanes hold rows (0, 2), (1, 3), (4, 6) and (5, 7), eight bytes
// each. Control [half][source] picks, for the zig-zag positions 32 * half
// to 32 * half + 31, the bytes of that source lane (0x80 elsewhere); each
// 128-bit half of the control works on a copy of the source in both lanes.
struct ZigZagControls {
  alignas(32) uint8_t byte[2][4][32];
};

constexpr ZigZagControls MakeZigZagControls() {
  ZigZagControls controls{};
  for (int k = 0; k < 64; ++k) {
    const int row = ZigZagNaturalIndex[k] / 8, column = ZigZagNaturalIndex[k] % 8;
    const int source = (row >= 4 ? 2 : 0) + (row & 1);
    for (int s = 0; s < 4; ++s)
      controls.byte[k / 32][s][k % 32] =
          static_cast<uint8_t>(s == source ? ((row >> 1) & 1) * 8 + column : 0x80);
  }
  return controls;
}

constexpr ZigZagControls Controls = MakeZigZagControls();

MJPEG_ALWAYS_INLINE __m256i Control(int half, int source) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(Controls.byte[half][source]));
}

// 32 zig-zag positions from the four sources (each in both lanes).
MJPEG_ALWAYS_INLINE __m256i ZigZagHalf(const __m256i* sources, int half) {
  const __m256i low = _mm256_or_si256(_mm256_shuffle_epi8(sources[0], Control(half, 0)),
                                      _mm256_shuffle_epi8(sources[1], Control(half, 1)));
  const __m256i high = _mm256_or_si256(_mm256_shuffle_epi8(sources[2], Control(half, 2)),
                                       _mm256_shuffle_epi8(sources[3], Control(half, 3)));
  return _mm256_or_si256(low, high);
}

// The byte constants of the small-table columns. A caller that prepares
// several blocks makes them once: opaque to the compiler, they stay in their
// registers instead of being built anew for every block.
struct ColumnLimitsAvx2 {
  __m256i limit;    // 15 in every byte
  __m256i outside;  // SmallIndexOutside in every byte

  MJPEG_ALWAYS_INLINE ColumnLimitsAvx2()
      : limit(_mm256_set1_epi8(15)),
        outside(_mm256_set1_epi8(static_cast<char>(SmallIndexOutside))) {}
  MJPEG_ALWAYS_INLINE void MakeOpaque() { __asm__("" : "+x"(limit), "+x"(outside)); }
};

// A block in zig-zag order as saturated bytes, 32 positions a half.
struct ZigZagBytesAvx2 {
  __m256i first;   // positions 0..31
  __m256i second;  // positions 32..63
};

MJPEG_ALWAYS_INLINE ZigZagBytesAvx2 ZigZagBytes(const int16_t* block) {
  const __m256i* const rows = reinterpret_cast<const __m256i*>(block);
  // Saturating packing keeps every value within -15..15 and every other
  // value outside it (and non-zero). vlddqu, as GCC's generic tuning splits
  // a 256-bit unaligned load, and inlined it then goes through the stack.
  const __m256i upper = _mm256_packs_epi16(_mm256_lddqu_si256(rows), _mm256_lddqu_si256(rows + 1));
  const __m256i lower =
      _mm256_packs_epi16(_mm256_lddqu_si256(rows + 2), _mm256_lddqu_si256(rows + 3));
  const __m256i sources[4] = {
      _mm256_permute4x64_epi64(upper, 0x44), _mm256_permute4x64_epi64(upper, 0xEE),
      _mm256_permute4x64_epi64(lower, 0x44), _mm256_permute4x64_epi64(lower, 0xEE)};
  return {ZigZagHalf(sources, 0), ZigZagHalf(sources, 1)};
}

// The mask of the non-zero AC positions (bit k for zig-zag position k).
MJPEG_ALWAYS_INLINE uint64_t NonZeroAcMask(const ZigZagBytesAvx2& bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const uint64_t zeroLanes =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes.first, zero))) |
      uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes.second, zero)))}
          << 32;
  return ~zeroLanes & ~uint64_t{1};
}

// The small-table columns of 32 positions: v + 15 saturates outside
// -113..112; as unsigned bytes, every value outside -15..15 is then 31 or
// more.
MJPEG_ALWAYS_INLINE __m256i SmallColumns(__m256i bytes, const ColumnLimitsAvx2& limits) {
  return _mm256_min_epu8(_mm256_adds_epi8(bytes, limits.limit), limits.outside);
}

// PrepareAcBlockAvx2, for inlining.
MJPEG_ALWAYS_INLINE uint64_t PrepareAcBlockStepsAvx2(const int16_t* block, uint8_t* smallIndex,
                                                     const ColumnLimitsAvx2& limits) {
  const ZigZagBytesAvx2 bytes = ZigZagBytes(block);
  __m256i* const out = reinterpret_cast<__m256i*>(smallIndex);
  _mm256_storeu_si256(out, SmallColumns(bytes.first, limits));
  _mm256_storeu_si256(out + 1, SmallColumns(bytes.second, limits));
  return NonZeroAcMask(bytes);
}

// For every zig-zag position k, column * 64 + k in 16 bits: the small-table
// index of that position's value after a run that ends at position 0, so
// that a coder subtracts the position after the last one coded to get the
// entry's index. Bytes 4 * k are laid out as the 64-bit quarters of a half
// once 0xD8 has permuted them, so that the unpacking of bytes within lanes
// pairs each column with its position in order: column * 256 + 4 * k, a
// shift by 2 from the offset.
struct OffsetPositions {
  alignas(32) uint8_t fourTimes[2][32];
};

constexpr OffsetPositions MakeOffsetPositions() {
  OffsetPositions positions{};
  constexpr int Quarter[4] = {0, 2, 1, 3};
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 32; ++i)
      positions.fourTimes[half][i] =
          static_cast<uint8_t>(4 * (32 * half + 8 * Quarter[i / 8] + i % 8));
  return positions;
}

constexpr OffsetPositions Positions = MakeOffsetPositions();

MJPEG_ALWAYS_INLINE void StoreSmallOffsets(__m256i columns, int half, uint16_t* offset) {
  const __m256i fourTimes =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(Positions.fourTimes[half]));
  const __m256i quarters = _mm256_permute4x64_epi64(columns, 0xD8);
  __m256i* const out = reinterpret_cast<__m256i*>(offset + 32 * half);
  _mm256_store_si256(out, _mm256_srli_epi16(_mm256_unpacklo_epi8(fourTimes, quarters), 2));
  _mm256_store_si256(out + 1, _mm256_srli_epi16(_mm256_unpackhi_epi8(fourTimes, quarters), 2));
}

// PrepareAcBlockStepsAvx2 with the offsets above (`offset` 32-byte aligned)
// in place of the columns.
MJPEG_ALWAYS_INLINE uint64_t PrepareAcOffsetsStepsAvx2(const int16_t* block, uint16_t* offset,
                                                       const ColumnLimitsAvx2& limits) {
  const ZigZagBytesAvx2 bytes = ZigZagBytes(block);
  StoreSmallOffsets(SmallColumns(bytes.first, limits), 0, offset);
  StoreSmallOffsets(SmallColumns(bytes.second, limits), 1, offset);
  return NonZeroAcMask(bytes);
}

}  // namespace
}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
