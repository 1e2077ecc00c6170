// The natural clip: the photographs are read once, scaled with libswscale
// for each frame size, cropped along a pan and converted to each layout.
#include "support/natural_clip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "mjpegx.h"

extern "C" {
#include <libswscale/swscale.h>
}

#define STBI_ONLY_PNG
#define STBI_NO_STDIO_WARNINGS
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#ifndef MJPEG_BENCH_PHOTOS
#error "MJPEG_BENCH_PHOTOS names the folder of the photographs"
#endif

namespace mjpeg_bench {
namespace {

// Rows are tightly packed, width * 3 bytes each; ScaleToBgr derives its source pitch from that.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // top-down R, G, B
};

Picture LoadPhoto(const char* name) {
  const std::string path = std::string(MJPEG_BENCH_PHOTOS) + "/" + name;
  Picture picture;
  int channels = 0;
  // The last argument asks for three channels whatever the file holds, so an alpha channel is
  // dropped and a grey picture expanded; channels receives the file's own count.
  stbi_uc* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 3);
  if (pixels == nullptr) {
    std::fprintf(stderr, "cannot read the photograph %s\n", path.c_str());
    std::exit(1);
  }
  // Copied into the vector so that stb_image's buffer can be released here and the picture manages
  // its own memory.
  picture.rgb.assign(pixels, pixels + size_t(picture.width) * picture.height * 3);
  stbi_image_free(pixels);
  return picture;
}

// Scales an R, G, B photograph into B, G, R rows targetPitch bytes apart.
void ScaleToBgr(const Picture& photo, int width, int height, uint8_t* target,
                int targetPitch) {
  SwsContext* scaler = sws_getContext(photo.width, photo.height, AV_PIX_FMT_RGB24, width,
                                      height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr);
  const uint8_t* sourcePlanes[4] = {photo.rgb.data(), nullptr, nullptr, nullptr};
  const int sourcePitches[4] = {photo.width * 3, 0, 0, 0};
  uint8_t* targetPlanes[4] = {target, nullptr, nullptr, nullptr};
  // This is the row of the whole canvas, not width * 3, so a photograph fills its own band of
  // columns and leaves its neighbour's alone.
  const int targetPitches[4] = {targetPitch, 0, 0, 0};
  sws_scale(scaler, sourcePlanes, sourcePitches, 0, photo.height, targetPlanes, targetPitches);
  sws_freeContext(scaler);
}

// The photographs side by side at a height of 9/8 of the frame's (even), each
// keeping its aspect ratio.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;
};

// The photographs are decoded on the first call, and one canvas is built for each frame height.
// The returned reference stays valid, since adding an entry to a std::map does not move the
// others.
const Canvas& CanvasFor(uint32_t frameHeight) {
  static const Picture photos[] = {LoadPhoto("astronaut.png"), LoadPhoto("coffee.png")};
  static std::map<uint32_t, Canvas> canvases;
  Canvas& canvas = canvases[frameHeight];
  // A new map entry has an empty bgr, which marks a canvas still to be built.
  if (!canvas.bgr.empty()) return canvas;

  // A height of 480 gives 540 and 720 gives 810; 1080 gives 1215, which is rounded down to 1214.
  canvas.height = static_cast<int>(frameHeight * 9 / 8) & ~1;
  int widths[2];
  canvas.width = 0;
  for (int i = 0; i < 2; ++i) {
    // Multiplies before dividing to keep the precision: a 600 x 400 photograph at a canvas height
    // of 540 becomes 540 * 600 / 400 = 810 wide. Odd widths are rounded down to even.
    widths[i] = (canvas.height * photos[i].width / photos[i].height) & ~1;
    canvas.width += widths[i];
  }
  canvas.bgr.resize(size_t(canvas.width) * canvas.height * 3);
  int left = 0;
  for (int i = 0; i < 2; ++i) {
    // The target is the photograph's left edge in the top row; the canvas pitch then carries the
    // scaler down from row to row.
    ScaleToBgr(photos[i], widths[i], canvas.height, canvas.bgr.data() + size_t(left) * 3,
               canvas.width * 3);
    left += widths[i];
  }
  return canvas;
}

// Converts a top-down BGR frame with libswscale.
void ConvertBgr(const std::vector<uint8_t>& bgr, uint32_t width, uint32_t height,
                AVPixelFormat format, uint8_t* const planes[4], const int pitches[4]) {
  SwsContext* converter =
      sws_getContext(int(width), int(height), AV_PIX_FMT_BGR24, int(width), int(height), format,
                     SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* sourcePlanes[4] = {bgr.data(), nullptr, nullptr, nullptr};
  const int sourcePitches[4] = {int(width) * 3, 0, 0, 0};
  sws_scale(converter, sourcePlanes, sourcePitches, 0, int(height), planes, pitches);
  sws_freeContext(converter);
}

// The RGB layouts are written by hand because their rows run bottom-up; the YUV layouts keep the
// top-down order and go through ConvertBgr.
std::vector<uint8_t> InLayout(uint32_t format, uint32_t width, uint32_t height,
                              const std::vector<uint8_t>& bgr) {
  std::vector<uint8_t> frame(LayoutFrameBytes(format, width, height));
  const size_t pixels = size_t(width) * height;
  switch (format) {
    case 0:    // BGRX, bottom-up
    case 1: {  // BGR, bottom-up
      const uint32_t bytesPerPixel = format == 0 ? 4 : 3;
      for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* source = bgr.data() + size_t(row) * width * 3;
        // Mirrors the rows: at a height of 480, source row 0 lands in target row 479 and source
        // row 479 in target row 0.
        uint8_t* target = frame.data() + size_t(height - 1 - row) * width * bytesPerPixel;
        for (uint32_t x = 0; x < width; ++x) {
          // The source already has the B, G, R order of both layouts, so three bytes are copied as
          // they are and the fourth byte of BGRX is cleared.
          std::memcpy(target + x * bytesPerPixel, source + x * 3, 3);
          if (bytesPerPixel == 4) target[x * 4 + 3] = 0;
        }
      }
      break;
    }
    case 2:
    case 3: {
      uint8_t* planes[4] = {frame.data(), nullptr, nullptr, nullptr};
      const int pitches[4] = {int(width) * 2, 0, 0, 0};
      ConvertBgr(bgr, width, height, format == 2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422,
                 planes, pitches);
      break;
    }
    case 4:    // Y, V, U
    case 5: {  // Y, U, V
      uint8_t* const luma = frame.data();
      uint8_t* const second = luma + pixels;
      uint8_t* const third = second + pixels / 4;
      // libswscale expects the pointers in the order Y, U, V. For format 4 the last two are
      // exchanged, so that V lands directly after the luma plane without moving any data.
      uint8_t* planes[4] = {luma, format == 5 ? second : third, format == 5 ? third : second,
                            nullptr};
      const int pitches[4] = {int(width), int(width / 2), int(width / 2), 0};
      ConvertBgr(bgr, width, height, AV_PIX_FMT_YUV420P, planes, pitches);
      break;
    }
    default:
      std::abort();
  }
  return frame;
}

// A top-down BGR frame in an extended layout, compact. The sizes of the
// benchmarks are even, so every chroma plane is exactly half.
std::vector<uint8_t> InExtendedLayout(uint32_t layout, uint32_t width, uint32_t height,
                                      const std::vector<uint8_t>& bgr) {
  // The switch sizes the frame and picks planes, pitches and pixel format; the one conversion at
  // the end does the work for all layouts.
  const size_t pixels = size_t(width) * height;
  const int w = int(width);
  std::vector<uint8_t> frame;
  uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  int pitches[4] = {0, 0, 0, 0};
  AVPixelFormat format = AV_PIX_FMT_NONE;
  auto packed = [&](AVPixelFormat packedFormat, int bytesPerPixel) {
    // Resized before the plane pointers are taken, because resizing may move the vector's memory.
    frame.resize(pixels * size_t(bytesPerPixel));
    planes[0] = frame.data();
    pitches[0] = w * bytesPerPixel;
    format = packedFormat;
  };
  // Planes 1 and 2 of `chromaBytes` each after the luma plane.
  auto planar = [&](AVPixelFormat planarFormat, size_t chromaBytes, int chromaPitch) {
    frame.resize(pixels + 2 * chromaBytes);
    planes[0] = frame.data();
    planes[1] = frame.data() + pixels;
    planes[2] = planes[1] + chromaBytes;
    pitches[0] = w;
    pitches[1] = pitches[2] = chromaPitch;
    format = planarFormat;
  };
  switch (layout) {
    case MJPEG_LAYOUT_BGRX: packed(AV_PIX_FMT_BGR0, 4); break;
    case MJPEG_LAYOUT_RGBX: packed(AV_PIX_FMT_RGB0, 4); break;
    case MJPEG_LAYOUT_BGRA: packed(AV_PIX_FMT_BGRA, 4); break;
    case MJPEG_LAYOUT_RGBA: packed(AV_PIX_FMT_RGBA, 4); break;
    case MJPEG_LAYOUT_BGR24: packed(AV_PIX_FMT_BGR24, 3); break;
    case MJPEG_LAYOUT_RGB24: packed(AV_PIX_FMT_RGB24, 3); break;
    case MJPEG_LAYOUT_YUYV: packed(AV_PIX_FMT_YUYV422, 2); break;
    case MJPEG_LAYOUT_UYVY: packed(AV_PIX_FMT_UYVY422, 2); break;
    case MJPEG_LAYOUT_GRAY: packed(AV_PIX_FMT_GRAY8, 1); break;
    case MJPEG_LAYOUT_NV12:
    case MJPEG_LAYOUT_NV21:
      // Chroma is one plane of interleaved pairs: w / 2 pairs make w bytes a row, over half as
      // many rows as luma. At 640x480 that is 307200 + 153600 = 460800 bytes.
      frame.resize(pixels * 3 / 2);
      planes[0] = frame.data();
      planes[1] = frame.data() + pixels;
      pitches[0] = pitches[1] = w;
      format = layout == MJPEG_LAYOUT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_NV21;
      break;
    case MJPEG_LAYOUT_I420: planar(AV_PIX_FMT_YUV420P, pixels / 4, w / 2); break;
    case MJPEG_LAYOUT_YV12:
      planar(AV_PIX_FMT_YUV420P, pixels / 4, w / 2);
      // Exchanges the pointers so that U is written to the last plane and V to the one after luma.
      std::swap(planes[1], planes[2]);
      break;
    case MJPEG_LAYOUT_I422: planar(AV_PIX_FMT_YUV422P, pixels / 2, w / 2); break;
    // Chroma is not subsampled here, so the three planes are equally large and share one pitch.
    case MJPEG_LAYOUT_I444: planar(AV_PIX_FMT_YUV444P, pixels, w); break;
    default: std::abort();
  }
  ConvertBgr(bgr, width, height, format, planes, pitches);
  return frame;
}

}  // namespace

// Counts whole frames without row padding. The default covers the 4:2:0 layouts: 640x480 needs
// 307200 * 3 / 2 = 460800 bytes.
size_t LayoutFrameBytes(uint32_t format, uint32_t width, uint32_t height) {
  const size_t pixels = size_t(width) * height;
  switch (format) {
    case 0: return 4 * pixels;
    case 1: return 3 * pixels;
    case 2:
    case 3: return 2 * pixels;
    default: return 3 * pixels / 2;
  }
}

int32_t LayoutStride(uint32_t format, uint32_t width) {
  return format == 0 ? int32_t(4 * width) : format == 1 ? int32_t(3 * width) : 0;
}

const char* LayoutName(uint32_t format) {
  for (const LayoutInfo& layout : Layouts)
    if (layout.format == format) return layout.name;
  return "?";
}

// Frame 0 shows the canvas's top left corner and frame ClipFrames - 1 its bottom right. The index
// must lie in that range, and the canvas must be at least as wide as the frame, because the spans
// are unsigned.
std::vector<uint8_t> PanFrameBgr(uint32_t width, uint32_t height, int index) {
  const Canvas& canvas = CanvasFor(height);
  const size_t spanX = size_t(canvas.width) - width;
  const size_t spanY = size_t(canvas.height) - height;
  const size_t left = spanX * index / (ClipFrames - 1);
  // At 480 rows the canvas has 540, so spanY is 60: index 3 starts at row 60 * 3 / 7 = 25 and
  // index 7 at row 60, the last position that fits.
  const size_t top = spanY * index / (ClipFrames - 1);
  std::vector<uint8_t> frame(size_t(width) * height * 3);
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(frame.data() + size_t(row) * width * 3,
                canvas.bgr.data() + ((top + row) * canvas.width + left) * 3, size_t(width) * 3);
  return frame;
}

const Clip& NaturalClip(uint32_t format, uint32_t width, uint32_t height) {
  // The format ~0u stands for no layout, so the first request does not match and builds the clip.
  static Clip clip{~0u, 0, 0, {}};
  if (clip.format == format && clip.width == width && clip.height == height) return clip;
  // Overwrites the static object in place, so a reference from an earlier call now shows the new
  // clip; finish with one clip before asking for another.
  clip = Clip{format, width, height, {}};
  for (int i = 0; i < ClipFrames; ++i)
    clip.frames.push_back(InLayout(format, width, height, PanFrameBgr(width, height, i)));
  return clip;
}

const Clip& NaturalExtendedClip(uint32_t layout, uint32_t width, uint32_t height) {
  // A static of its own, so that a request here leaves the clip returned by NaturalClip untouched.
  static Clip clip{~0u, 0, 0, {}};
  if (clip.format == layout && clip.width == width && clip.height == height) return clip;
  clip = Clip{layout, width, height, {}};
  for (int i = 0; i < ClipFrames; ++i)
    clip.frames.push_back(InExtendedLayout(layout, width, height, PanFrameBgr(width, height, i)));
  return clip;
}

}  // namespace mjpeg_bench
