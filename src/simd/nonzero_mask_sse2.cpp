// NonZeroAcMaskSse2: the block's non-zero coefficients found eight at a time
// in natural order, then moved to their zig-zag positions a row at a time
// through tables.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "simd/entropy_kernels.h"

#include "simd/always_inline.h"

namespace mjpeg {

static_assert(std::is_same_v<decltype(&NonZeroAcMaskSse2), AcMaskRoutine>);

namespace {

// Entry [r][bits]: the zig-zag bits of the AC coefficients of row r whose
// column bits are clear in `bits` (the zero lanes), so that the kernel looks
// up its compare results as they come.
struct RowToZigZag {
  uint64_t entry[8][256];
};

constexpr RowToZigZag MakeRowToZigZag() {
  uint8_t zigZagOf[64] = {};
  for (int k = 0; k < 64; ++k) zigZagOf[ZigZagNaturalIndex[k]] = static_cast<uint8_t>(k);
  RowToZigZag table{};
  for (int row = 0; row < 8; ++row)
    for (int bits = 0; bits < 256; ++bits)
      for (int column = 0; column < 8; ++column)
        if (!(bits & (1 << column)) && row + column > 0)
          table.entry[row][bits] |= uint64_t{1} << zigZagOf[8 * row + column];
  return table;
}

constexpr RowToZigZag RowToZigZagBits = MakeRowToZigZag();

// The zero lanes of two rows, as 16 bits (row `first` in the low byte).
MJPEG_ALWAYS_INLINE uint32_t ZeroBits(const int16_t* block, int first) {
  const __m128i* rows = reinterpret_cast<const __m128i*>(block);
  // Saturating packing keeps every non-zero coefficient non-zero.
  const __m128i packed =
      _mm_packs_epi16(_mm_loadu_si128(rows + first), _mm_loadu_si128(rows + first + 1));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_setzero_si128())));
}

// The zig-zag bits of rows `first` and `first` + 1 from their 16 zero bits.
MJPEG_ALWAYS_INLINE uint64_t PairBits(uint32_t zero, int first) {
  return RowToZigZagBits.entry[first][zero & 0xFF] | RowToZigZagBits.entry[first + 1][zero >> 8];
}

}  // namespace

uint64_t NonZeroAcMaskSse2(const int16_t* block) {
  const uint32_t rows01 = ZeroBits(block, 0);
  const uint32_t rows23 = ZeroBits(block, 2);
  const uint32_t rows45 = ZeroBits(block, 4);
  const uint32_t rows67 = ZeroBits(block, 6);
  uint64_t mask = PairBits(rows01, 0) | PairBits(rows23, 2);
  // The lower half of a block is often empty: its lookups are skipped then.
  if ((rows45 & rows67) != 0xFFFF) mask |= PairBits(rows45, 4) | PairBits(rows67, 6);
  return mask;
}

}  // namespace mjpeg
