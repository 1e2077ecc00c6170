// The constants of the AVX2 pair kernels, apart from the kernels (see
// transform_avx2_constants.h). Built only where the kernels are.
#include "simd/transform_kernels.h"

#if MJPEG_AVX2_KERNELS

#include "simd/transform_avx2_constants.h"

namespace mjpeg {

const TransformAvx2Constants TransformConstantsAvx2 = {
    InBothLanes(FdctColumnMul0707),
    InBothLanes(FdctColumnMul0541),
    InBothLanes(FdctColumnMul1306),
    InBothLanes(FdctColumnMul0383),
    {InBothLanes(FdctRowPairTable.table[0]), InBothLanes(FdctRowPairTable.table[1]),
     InBothLanes(FdctRowPairTable.table[2]), InBothLanes(FdctRowPairTable.table[3])},
    InBothLanes(FdctReplicate(8 * 8 * 128)),
    MirrorShuffle(),
};

}  // namespace mjpeg

#endif  // MJPEG_AVX2_KERNELS
