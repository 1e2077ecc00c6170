// Portable copies of plane rows: short or unaligned stripes of the planar
// 4:2:0 layouts into the component planes.
#include <cstring>
#include <type_traits>

#include "convert/converters.h"

namespace mjpeg {

// Fills the three component planes from planar 4:2:0 source, one row at a time. CopyPlanes passes
// the memcpy row copier to CopyStripePlanes, which derives each plane's row width and calls the
// copier once for luma, Cb and Cr. The assertions stop the build if a signature no longer matches
// its function pointer type.
static_assert(std::is_same_v<decltype(&CopyPlaneRows), PlaneRowCopier>);
static_assert(std::is_same_v<decltype(&CopyPlanes), PlanarStripeCopier>);

void CopyPlaneRows(SampleArray destinationRows, const uint8_t* source,
                   ptrdiff_t sourcePitch, size_t bytesPerRow, int rowCount) {
  for (int k = 0; k < rowCount; ++k) {
    // Each destination row is found through its own pointer, so only the source rows need a
    // constant spacing.
    std::memcpy(destinationRows[k], source + k * sourcePitch, bytesPerRow);
  }
}

void CopyStripePlanes(PlaneRowCopier copyRows, const uint8_t* luma,
                      const uint8_t* cb, const uint8_t* cr,
                      SampleArray* planes, int lumaRows, int chromaRows,
                      int width) {
  const size_t lumaWidth = static_cast<size_t>(width);
  const size_t chromaWidth = lumaWidth / 2;
  // Width doubles as pitch, so source rows must follow each other without padding: at width 16,
  // luma rows start 16 bytes apart and chroma rows 8.
  copyRows(planes[0], luma, static_cast<ptrdiff_t>(lumaWidth), lumaWidth,
           lumaRows);
  copyRows(planes[1], cb, static_cast<ptrdiff_t>(chromaWidth), chromaWidth,
           chromaRows);
  copyRows(planes[2], cr, static_cast<ptrdiff_t>(chromaWidth), chromaWidth,
           chromaRows);
}

void CopyPlanes(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                SampleArray* planes, int lumaRows, int chromaRows, int width) {
  CopyStripePlanes(CopyPlaneRows, luma, cb, cr, planes, lumaRows, chromaRows,
                   width);
}

}  // namespace mjpeg
