// The module's names for the extended interface's codes, and each layout's
// planes.
#include "layouts.h"

namespace mjpeg_python {

namespace {

struct CodeName {
  const char* name;
  uint32_t code;
};

// The tables leave out the DEFAULT codes, so no name maps to 0 and CodeOf can return 0 for "not
// found".
constexpr CodeName kSamplingNames[] = {{"420", MJPEG_SAMPLING_420},
                                       {"422", MJPEG_SAMPLING_422},
                                       {"444", MJPEG_SAMPLING_444},
                                       {"gray", MJPEG_SAMPLING_GRAY}};
constexpr CodeName kRangeNames[] = {{"limited", MJPEG_RANGE_LIMITED}, {"full", MJPEG_RANGE_FULL}};
constexpr CodeName kMatrixNames[] = {{"bt601", MJPEG_MATRIX_BT601}, {"bt709", MJPEG_MATRIX_BT709}};

// Serves CodeName and LayoutName rows alike, as both have `name` and `code`. The match is exact,
// including case. For sampling, range and matrix, 0 is also the library's default code, so a
// caller must tell an unknown name from an unset one itself.
template <typename Row, size_t N>
uint32_t CodeOf(const Row (&rows)[N], const std::string& name) {
  for (const Row& row : rows)
    if (name == row.name) return row.code;
  return 0;
}

// Returns the table's own string literal, which lives as long as the process, so callers may keep
// the pointer without copying.
template <typename Row, size_t N>
const char* NameOf(const Row (&rows)[N], uint32_t code) {
  for (const Row& row : rows)
    if (row.code == code) return row.name;
  return "";
}

// Relies on the RGB layouts holding the lowest codes, 1 to 6; an RGB layout added with a higher
// code would need its own test here.
bool IsRgbLayout(uint32_t layout) { return layout <= MJPEG_LAYOUT_RGB24; }

// Rounds up, so 5 gives 3 and 4 gives 2. Unlike (n + 1) / 2, it cannot wrap at the largest
// uint32_t.
uint32_t Half(uint32_t n) { return n / 2 + n % 2; }

}  // namespace

// The size is fixed here and in the header, so a new layout changes both. A row left without an
// initializer would have a null name, which CodeOf would compare.
const LayoutName kLayoutNames[15] = {
    {"bgr0", MJPEG_LAYOUT_BGRX},    {"rgb0", MJPEG_LAYOUT_RGBX},    {"bgra", MJPEG_LAYOUT_BGRA},
    {"rgba", MJPEG_LAYOUT_RGBA},    {"bgr24", MJPEG_LAYOUT_BGR24},  {"rgb24", MJPEG_LAYOUT_RGB24},
    {"yuyv422", MJPEG_LAYOUT_YUYV}, {"uyvy422", MJPEG_LAYOUT_UYVY}, {"nv12", MJPEG_LAYOUT_NV12},
    {"nv21", MJPEG_LAYOUT_NV21},    {"yuv420p", MJPEG_LAYOUT_I420}, {"yvu420p", MJPEG_LAYOUT_YV12},
    {"yuv422p", MJPEG_LAYOUT_I422}, {"yuv444p", MJPEG_LAYOUT_I444}, {"gray", MJPEG_LAYOUT_GRAY},
};

uint32_t LayoutCode(const std::string& name) { return CodeOf(kLayoutNames, name); }
const char* LayoutNameOf(uint32_t code) { return NameOf(kLayoutNames, code); }
uint32_t SamplingCode(const std::string& name) { return CodeOf(kSamplingNames, name); }
uint32_t RangeCode(const std::string& name) { return CodeOf(kRangeNames, name); }
uint32_t MatrixCode(const std::string& name) { return CodeOf(kMatrixNames, name); }
const char* SamplingNameOf(uint32_t code) { return NameOf(kSamplingNames, code); }
const char* RangeNameOf(uint32_t code) { return NameOf(kRangeNames, code); }
const char* MatrixNameOf(uint32_t code) { return NameOf(kMatrixNames, code); }

// A setting other than the default passes through unchanged and unchecked.
uint32_t ResolvedSampling(uint32_t layout, uint32_t sampling) {
  if (sampling != MJPEG_SAMPLING_DEFAULT) return sampling;
  return layout == MJPEG_LAYOUT_GRAY ? MJPEG_SAMPLING_GRAY : MJPEG_SAMPLING_420;
}

uint32_t ResolvedRange(uint32_t layout, uint32_t range) {
  if (range != MJPEG_RANGE_DEFAULT) return range;
  // The || binds before the ?:, so grey and RGB share the full range and only YUV layouts get the
  // limited one.
  return layout == MJPEG_LAYOUT_GRAY || IsRgbLayout(layout) ? MJPEG_RANGE_FULL
                                                            : MJPEG_RANGE_LIMITED;
}

uint32_t ResolvedMatrix(uint32_t matrix) {
  // The cast gives both arms the type uint32_t instead of mixing an enumerator with an integer.
  return matrix == MJPEG_MATRIX_DEFAULT ? uint32_t{MJPEG_MATRIX_BT601} : matrix;
}

// Fills only the first planeCount entries; the rest stay zero with null labels, so loops must stop
// at planeCount. The labels end up in error messages.
FrameShape FrameShapeOf(uint32_t layout, uint32_t width, uint32_t height) {
  const uint32_t w = width;
  const uint32_t h = height;
  const size_t halfW = Half(w);
  switch (layout) {
    case MJPEG_LAYOUT_BGRX:
    case MJPEG_LAYOUT_RGBX:
    case MJPEG_LAYOUT_BGRA:
    case MJPEG_LAYOUT_RGBA: return {1, {{"frame", h, size_t{w} * 4, 4}}};
    case MJPEG_LAYOUT_BGR24:
    case MJPEG_LAYOUT_RGB24: return {1, {{"frame", h, size_t{w} * 3, 3}}};
    case MJPEG_LAYOUT_YUYV:
    // Rows hold whole pairs of pixels: width 5 gives 3 pairs, 12 bytes, so the 3-D form is (rows,
    // 6, 2), one pixel wider than the frame.
    case MJPEG_LAYOUT_UYVY: return {1, {{"frame", h, halfW * 4, 2}}};
    case MJPEG_LAYOUT_NV12:
      // A 5 x 3 frame has 3 rows of 5 luma bytes, then 2 rows of 3 chroma pairs, 6 bytes each.
      return {2, {{"plane 0 (Y)", h, w, 1}, {"plane 1 (UV)", Half(h), halfW * 2, 2}}};
    case MJPEG_LAYOUT_NV21:
      return {2, {{"plane 0 (Y)", h, w, 1}, {"plane 1 (VU)", Half(h), halfW * 2, 2}}};
    case MJPEG_LAYOUT_I420:
      return {3,
              {{"plane 0 (Y)", h, w, 1},
               {"plane 1 (U)", Half(h), halfW, 1},
               {"plane 2 (V)", Half(h), halfW, 1}}};
    // The same sizes as I420; only the labels change, as V comes before U.
    case MJPEG_LAYOUT_YV12:
      return {3,
              {{"plane 0 (Y)", h, w, 1},
               {"plane 1 (V)", Half(h), halfW, 1},
               {"plane 2 (U)", Half(h), halfW, 1}}};
    // 4:2:2 halves the chroma width only, so each plane keeps all h rows.
    case MJPEG_LAYOUT_I422:
      return {
          3,
          {{"plane 0 (Y)", h, w, 1}, {"plane 1 (U)", h, halfW, 1}, {"plane 2 (V)", h, halfW, 1}}};
    case MJPEG_LAYOUT_I444:
      return {3, {{"plane 0 (Y)", h, w, 1}, {"plane 1 (U)", h, w, 1}, {"plane 2 (V)", h, w, 1}}};
    // Grey lands here, and so would an unknown code, so the layout must be checked beforehand.
    default: return {1, {{"frame", h, w, 1}}};
  }
}

}  // namespace mjpeg_python
