// CodeMcuFrontEndLayoutAvx2: the front end's MCU coder of
// codec/entropy_coder.h with the AVX2 block preparation inlined, so that no
// call splits the coding of a block and the MCU's tables stay in registers;
// the preparation gives the small-table offsets of the positions rather than
// their columns, which the kernel PrepareAcBlockAvx2 gives.
#include "codec/entropy_stage.h"

#if MJPEG_AVX2_KERNELS

#include <cstdint>

#include "codec/entropy_coder.h"
#include "simd/always_inline.h"
#include "simd/prepare_block_avx2.h"

namespace mjpeg {

namespace {

// The blocks of the MCU coder, through PrepareAcOffsetsStepsAvx2 with its
// constants made once for the MCU.
struct InlinePreparedBlocks {
  static constexpr bool Prepared = true;
  static constexpr bool Offsets = true;
  ColumnLimitsAvx2 limits;

  MJPEG_ALWAYS_INLINE explicit InlinePreparedBlocks(const EntropyStage* /*stage*/) {
    limits.MakeOpaque();
  }
  MJPEG_ALWAYS_INLINE uint64_t operator()(const int16_t* block, uint16_t* offset) const {
    return PrepareAcOffsetsStepsAvx2(block, offset, limits);
  }
  // The index of the lowest set bit of a non-zero mask, by tzcnt without
  // the clearing of the result register that GCC puts before it (against a
  // false dependence of some Intel processors): one instruction less per
  // coefficient. A processor without tzcnt runs it as bsf, which gives the
  // same index for a non-zero mask.
  static MJPEG_ALWAYS_INLINE uint64_t LowestBit(uint64_t mask) {
    uint64_t index;
    __asm__("tzcntq %1, %0" : "=r"(index) : "rm"(mask) : "cc");
    return index;
  }
};

}  // namespace

bool CodeMcuFrontEndLayoutAvx2(CompressContext* context, CoefBlock** blocks) {
  return CodeMcuBlocks<InlinePreparedBlocks>(context, blocks, FrontEndLayout, SixBlockMcu, 3);
}

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
