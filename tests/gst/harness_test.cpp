// The mjpegfastenc element under GstHarness: caps negotiation for every
// format, a change of caps mid-stream, property changes between frames, bad
// caps refused, and frames of any strides and plane offsets encoded as the
// library encodes their compact copy. GStreamer sees a private plugin folder
// (links to the core elements, videotestsrc and the plugin under test) and a
// private registry, so none of its own JPEG elements is ever loaded.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <mjpegx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/decoders.h"

namespace {

//----------------------------------------------------------------------------
// The formats and the geometry of the cases

struct FormatCase {
  const char* name;
  GstVideoFormat format;
  uint32_t layout;
};
constexpr FormatCase kFormats[] = {
    {"BGRx", GST_VIDEO_FORMAT_BGRx, MJPEG_LAYOUT_BGRX},
    {"RGBx", GST_VIDEO_FORMAT_RGBx, MJPEG_LAYOUT_RGBX},
    {"BGRA", GST_VIDEO_FORMAT_BGRA, MJPEG_LAYOUT_BGRA},
    {"RGBA", GST_VIDEO_FORMAT_RGBA, MJPEG_LAYOUT_RGBA},
    {"BGR", GST_VIDEO_FORMAT_BGR, MJPEG_LAYOUT_BGR24},
    {"RGB", GST_VIDEO_FORMAT_RGB, MJPEG_LAYOUT_RGB24},
    {"YUY2", GST_VIDEO_FORMAT_YUY2, MJPEG_LAYOUT_YUYV},
    {"UYVY", GST_VIDEO_FORMAT_UYVY, MJPEG_LAYOUT_UYVY},
    {"NV12", GST_VIDEO_FORMAT_NV12, MJPEG_LAYOUT_NV12},
    {"NV21", GST_VIDEO_FORMAT_NV21, MJPEG_LAYOUT_NV21},
    {"I420", GST_VIDEO_FORMAT_I420, MJPEG_LAYOUT_I420},
    {"YV12", GST_VIDEO_FORMAT_YV12, MJPEG_LAYOUT_YV12},
    {"Y42B", GST_VIDEO_FORMAT_Y42B, MJPEG_LAYOUT_I422},
    {"Y444", GST_VIDEO_FORMAT_Y444, MJPEG_LAYOUT_I444},
    {"GRAY8", GST_VIDEO_FORMAT_GRAY8, MJPEG_LAYOUT_GRAY},
};

struct Size {
  int width;
  int height;
};
constexpr Size kSizes[] = {{1, 1}, {33, 17}, {64, 48}, {321, 3}};

//----------------------------------------------------------------------------
// The private plugin folder and registry, made once before gst_init

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char folder[] = "/tmp/mjpeg_gst_harness_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    const std::string plugins = folder_ + "/plugins";
    ASSERT_EQ(mkdir(plugins.c_str(), 0700), 0);
    const std::string system = MJPEG_GST_SYSTEM_PLUGIN_DIR;
    for (const char* name : {"libgstcoreelements.so", "libgstvideotestsrc.so"}) {
      ASSERT_EQ(access((system + "/" + name).c_str(), R_OK), 0) << system << "/" << name;
      ASSERT_EQ(symlink((system + "/" + name).c_str(), (plugins + "/" + name).c_str()), 0) << name;
    }
    ASSERT_EQ(symlink(MJPEG_GST_PLUGIN, (plugins + "/libgstmjpegfast.so").c_str()), 0);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str(), 1);
    setenv("GST_PLUGIN_PATH_1_0", "", 1);
    setenv("GST_PLUGIN_PATH", "", 1);
    setenv("GST_REGISTRY_1_0", (folder_ + "/registry.bin").c_str(), 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    unsetenv("GST_PLUGIN_SYSTEM_PATH");
    gst_init(nullptr, nullptr);
    ASSERT_EQ(gst_registry_find_plugin(gst_registry_get(), "jpeg"), nullptr);
  }
  void TearDown() override {
    const std::string remove = "rm -rf '" + folder_ + "'";
    if (!folder_.empty() && std::system(remove.c_str()) != 0)
      std::fprintf(stderr, "cannot remove %s\n", folder_.c_str());
  }

 private:
  std::string folder_;
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);

//----------------------------------------------------------------------------
// Frames, encodings and the JPEG segments the checks read

std::string CapsText(const FormatCase& format, Size size, const char* extra = "") {
  return std::string("video/x-raw,format=") + format.name + ",width=" + std::to_string(size.width) +
         ",height=" + std::to_string(size.height) + ",framerate=30/1" + extra;
}

// A frame's planes with compact rows, filled with a deterministic pattern.
struct CompactFrame {
  GstVideoInfo info;
  std::vector<std::vector<uint8_t>> planes;  // in GStreamer's plane order
  std::vector<size_t> rowBytes;
  std::vector<int> rows;
};

CompactFrame MakeFrame(const FormatCase& format, Size size, int seed) {
  CompactFrame frame;
  gst_video_info_set_format(&frame.info, format.format, size.width, size.height);
  const GstVideoFormatInfo* finfo = frame.info.finfo;
  for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&frame.info); ++plane) {
    size_t row = 0;
    int rows = 0;
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
      if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) != plane) continue;
      row = std::max<size_t>(row, size_t(GST_VIDEO_INFO_COMP_WIDTH(&frame.info, c)) *
                                      GST_VIDEO_INFO_COMP_PSTRIDE(&frame.info, c));
      rows = GST_VIDEO_INFO_COMP_HEIGHT(&frame.info, c);
    }
    std::vector<uint8_t> bytes(row * rows);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t x = i % row, y = i / row;
      bytes[i] = uint8_t(40 + (x * 7 + y * 13 + plane * 50 + seed * 31) % 170);
    }
    frame.planes.push_back(std::move(bytes));
    frame.rowBytes.push_back(row);
    frame.rows.push_back(rows);
  }
  return frame;
}

// The frame in one buffer whose rows are `padding` bytes longer than
// compact and whose planes lie `gap` bytes apart, described by a video meta;
// without padding and gap and `meta` false, GStreamer's default layout.
GstBuffer* FrameBuffer(const CompactFrame& frame, size_t padding, size_t gap, bool meta) {
  gsize offsets[GST_VIDEO_MAX_PLANES] = {};
  gint strides[GST_VIDEO_MAX_PLANES] = {};
  size_t total = 0;
  for (size_t p = 0; p < frame.planes.size(); ++p) {
    if (meta) {
      offsets[p] = total + gap;
      strides[p] = gint(frame.rowBytes[p] + padding);
      total = offsets[p] + size_t(strides[p]) * frame.rows[p];
    } else {
      offsets[p] = GST_VIDEO_INFO_PLANE_OFFSET(&frame.info, p);
      strides[p] = GST_VIDEO_INFO_PLANE_STRIDE(&frame.info, p);
    }
  }
  if (!meta) total = GST_VIDEO_INFO_SIZE(&frame.info);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, total, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::memset(map.data, 0xA5, map.size);  // padding that would show in the picture
  for (size_t p = 0; p < frame.planes.size(); ++p) {
    for (int y = 0; y < frame.rows[p]; ++y) {
      std::memcpy(map.data + offsets[p] + size_t(y) * strides[p],
                  frame.planes[p].data() + y * frame.rowBytes[p], frame.rowBytes[p]);
    }
  }
  gst_buffer_unmap(buffer, &map);
  if (meta) {
    gst_buffer_add_video_meta_full(
        buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&frame.info),
        GST_VIDEO_INFO_WIDTH(&frame.info), GST_VIDEO_INFO_HEIGHT(&frame.info),
        GST_VIDEO_INFO_N_PLANES(&frame.info), offsets, strides);
  }
  return buffer;
}

// The library's own encoding of the compact frame.
std::vector<uint8_t> LibraryJpeg(const CompactFrame& frame, uint32_t layout, MJPEG_Config config) {
  config.size = sizeof config;
  config.width = GST_VIDEO_INFO_WIDTH(&frame.info);
  config.height = GST_VIDEO_INFO_HEIGHT(&frame.info);
  config.layout = layout;
  size_t capacity = 0;
  MJPEG_Encoder* encoder = nullptr;
  EXPECT_EQ(MJPEG_MaxFrameSize(&config, &capacity), MJPEG_OK);
  EXPECT_EQ(MJPEG_CreateEncoder(&config, &encoder), MJPEG_OK);
  MJPEG_Frame pixels = {};
  for (size_t p = 0; p < frame.planes.size(); ++p) {
    pixels.plane[p] = frame.planes[p].data();
    pixels.stride[p] = ptrdiff_t(frame.rowBytes[p]);
  }
  std::vector<uint8_t> jpeg(capacity);
  MJPEG_Encoded encoded = {};
  EXPECT_EQ(MJPEG_EncodeFrame(encoder, &pixels, jpeg.data(), jpeg.size(), &encoded), MJPEG_OK);
  MJPEG_DeleteEncoder(encoder);
  jpeg.resize(encoded.length);
  return jpeg;
}

MJPEG_Config DefaultConfig() {
  MJPEG_Config config = {};
  config.quality = 75;
  return config;
}

std::vector<uint8_t> BufferBytes(GstBuffer* buffer) {
  std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

// The payload of the first segment with this marker (0xC0: SOF0, 0xDD: DRI).
std::vector<uint8_t> Segment(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
    const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == marker) return {jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length};
    if (jpeg[i + 1] == 0xDA) break;
    i += 2 + length;
  }
  return {};
}

// Sampling factors of the components ("22 11 11" for 4:2:0), from SOF0.
std::string Sampling(const std::vector<uint8_t>& jpeg) {
  const std::vector<uint8_t> sof = Segment(jpeg, 0xC0);
  if (sof.size() < 6) return "no SOF0";
  std::string text;
  for (int c = 0; c < sof[5] && size_t(8 + 3 * c) < sof.size(); ++c) {
    char factors[4];
    std::snprintf(factors, sizeof factors, "%x%x", sof[7 + 3 * c] >> 4, sof[7 + 3 * c] & 15);
    text += (c ? " " : "") + std::string(factors);
  }
  return text;
}

// One harness around a fresh element.
struct Harness {
  GstHarness* h = gst_harness_new("mjpegfastenc");
  ~Harness() { gst_harness_teardown(h); }
  GstElement* element() const { return h->element; }
  // Pushes the buffer and pulls the one JPEG image that must come out.
  std::vector<uint8_t> Encode(GstBuffer* buffer) {
    EXPECT_EQ(gst_harness_push(h, buffer), GST_FLOW_OK);
    GstBuffer* out = gst_harness_try_pull(h);
    if (!out) {
      ADD_FAILURE() << "no output buffer";
      return {};
    }
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT))
        << "every frame is a key frame";
    std::vector<uint8_t> bytes = BufferBytes(out);
    gst_buffer_unref(out);
    return bytes;
  }
  GstStructure* OutputCaps() const {
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    if (!caps) return nullptr;
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    return s;
  }
};

void ExpectJpegCaps(const Harness& harness, Size size) {
  GstStructure* s = harness.OutputCaps();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(gst_structure_get_name(s), "image/jpeg");
  int width = 0, height = 0, num = 0, den = 0;
  gboolean parsed = FALSE;
  EXPECT_TRUE(gst_structure_get_int(s, "width", &width));
  EXPECT_TRUE(gst_structure_get_int(s, "height", &height));
  EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
  EXPECT_TRUE(gst_structure_get_boolean(s, "parsed", &parsed));
  EXPECT_EQ(width, size.width);
  EXPECT_EQ(height, size.height);
  EXPECT_EQ(num, 30);
  EXPECT_EQ(den, 1);
  EXPECT_TRUE(parsed);
  gst_structure_free(s);
}

//----------------------------------------------------------------------------
// Negotiation

// Every format and size: image/jpeg caps of the frame's size and rate, and
// the library's bytes for the frame, from GStreamer's default layout, from a
// layout with padded rows and gaps between planes, and from compact rows.
TEST(MjpegFastEnc, NegotiatesEveryFormatAndReadsFramesInPlace) {
  for (const FormatCase& format : kFormats) {
    for (Size size : kSizes) {
      SCOPED_TRACE(CapsText(format, size));
      Harness harness;
      gst_harness_set_src_caps_str(harness.h, CapsText(format, size).c_str());
      const CompactFrame frame = MakeFrame(format, size, size.width);
      const std::vector<uint8_t> expected = LibraryJpeg(frame, format.layout, DefaultConfig());
      EXPECT_EQ(harness.Encode(FrameBuffer(frame, 0, 0, false)), expected)
          << "GStreamer's default layout";
      EXPECT_EQ(harness.Encode(FrameBuffer(frame, 37, 11, true)), expected) << "padded rows, gaps";
      EXPECT_EQ(harness.Encode(FrameBuffer(frame, 0, 0, true)), expected) << "compact rows";
      ExpectJpegCaps(harness, size);
      mjpeg_test::RgbImage decoded;
      ASSERT_TRUE(mjpeg_test::DecodeWithStb(expected.data(), expected.size(), &decoded));
      EXPECT_EQ(decoded.width, size.width);
      EXPECT_EQ(decoded.height, size.height);
    }
  }
}

// New caps between frames: the next frames take the new format and size.
TEST(MjpegFastEnc, CapsChangeMidStream) {
  struct Step {
    int format;  // index into kFormats
    Size size;
  };
  constexpr Step kSteps[] = {
      {10, {64, 48}}, {4, {33, 17}}, {6, {321, 3}}, {14, {1, 1}}, {10, {64, 48}}};
  Harness harness;
  int seed = 0;
  for (const Step& step : kSteps) {
    const FormatCase& format = kFormats[step.format];
    SCOPED_TRACE(CapsText(format, step.size));
    gst_harness_set_src_caps_str(harness.h, CapsText(format, step.size).c_str());
    const CompactFrame frame = MakeFrame(format, step.size, ++seed);
    EXPECT_EQ(harness.Encode(FrameBuffer(frame, 0, 0, false)),
              LibraryJpeg(frame, format.layout, DefaultConfig()));
    ExpectJpegCaps(harness, step.size);
  }
}

// Caps the element must refuse: unknown formats, sizes beyond the
// library's, other media types. Nothing comes out.
TEST(MjpegFastEnc, RefusesBadCaps) {
  constexpr const char* kBadCaps[] = {
      "video/x-raw,format=I420_10LE,width=64,height=48,framerate=30/1",
      "video/x-raw,format=ARGB,width=64,height=48,framerate=30/1",
      "video/x-raw,format=NV16,width=64,height=48,framerate=30/1",
      "video/x-raw,format=I420,width=65501,height=16,framerate=30/1",
      "video/x-raw,format=GRAY8,width=16,height=70000,framerate=30/1",
      "video/x-bayer,format=rggb,width=64,height=48,framerate=30/1",
  };
  for (const char* text : kBadCaps) {
    SCOPED_TRACE(text);
    Harness harness;
    GstCaps* caps = gst_caps_from_string(text);
    ASSERT_NE(caps, nullptr);
    EXPECT_FALSE(gst_pad_peer_query_accept_caps(harness.h->srcpad, caps));
    gst_harness_set_src_caps(harness.h, caps);
    EXPECT_EQ(gst_harness_push(harness.h, gst_buffer_new_allocate(nullptr, 64 * 48 * 4, nullptr)),
              GST_FLOW_NOT_NEGOTIATED);
    EXPECT_EQ(gst_harness_buffers_received(harness.h), 0u);
  }
}

//----------------------------------------------------------------------------
// Properties

// Properties set between frames apply from the next frame on, each as the
// library's configuration field it names.
TEST(MjpegFastEnc, PropertyChangesBetweenFrames) {
  struct Change {
    const char* property;
    const char* value;
    void (*apply)(MJPEG_Config*);
    const char* sampling;  // SOF0's factors after the change
  };
  const Change kChanges[] = {
      {"quality", "20", [](MJPEG_Config* c) { c->quality = 20; }, "22 11 11"},
      {"sampling", "4:4:4", [](MJPEG_Config* c) { c->sampling = MJPEG_SAMPLING_444; }, "11 11 11"},
      {"restart-interval", "1", [](MJPEG_Config* c) { c->restartRows = 1; }, "11 11 11"},
      {"sampling", "4:2:2", [](MJPEG_Config* c) { c->sampling = MJPEG_SAMPLING_422; }, "21 11 11"},
      {"optimize-huffman", "true", [](MJPEG_Config* c) { c->flags |= MJPEG_FLAG_OPTIMIZE_HUFFMAN; },
       "21 11 11"},
      {"quality", "95", [](MJPEG_Config* c) { c->quality = 95; }, "21 11 11"},
      {"sampling", "grey", [](MJPEG_Config* c) { c->sampling = MJPEG_SAMPLING_GRAY; }, "11"},
      {"input-range", "full", [](MJPEG_Config* c) { c->range = MJPEG_RANGE_FULL; }, "11"},
      {"sampling", "4:2:0", [](MJPEG_Config* c) { c->sampling = MJPEG_SAMPLING_420; }, "22 11 11"},
      {"input-matrix", "bt709", [](MJPEG_Config* c) { c->matrix = MJPEG_MATRIX_BT709; },
       "22 11 11"},
      {"restart-interval", "0", [](MJPEG_Config* c) { c->restartRows = 0; }, "22 11 11"},
  };
  const FormatCase& format = kFormats[10];  // I420
  const Size size = {64, 48};
  Harness harness;
  gst_harness_set_src_caps_str(harness.h, CapsText(format, size, ",colorimetry=bt601").c_str());
  MJPEG_Config config = DefaultConfig();
  config.range = MJPEG_RANGE_LIMITED;
  config.matrix = MJPEG_MATRIX_BT601;
  const CompactFrame frame = MakeFrame(format, size, 3);
  std::vector<uint8_t> previous = harness.Encode(FrameBuffer(frame, 0, 0, false));
  EXPECT_EQ(previous, LibraryJpeg(frame, format.layout, config));
  for (const Change& change : kChanges) {
    SCOPED_TRACE(std::string(change.property) + "=" + change.value);
    gst_util_set_object_arg(G_OBJECT(harness.element()), change.property, change.value);
    change.apply(&config);
    const std::vector<uint8_t> jpeg = harness.Encode(FrameBuffer(frame, 0, 0, false));
    EXPECT_EQ(jpeg, LibraryJpeg(frame, format.layout, config));
    EXPECT_NE(jpeg, previous);
    EXPECT_EQ(Sampling(jpeg), change.sampling);
    // DRI: the MCUs of one MCU row (4 of 16 pixels' width for 4:2:0 and
    // 4:2:2 at 64 pixels, 8 of 8 for 4:4:4 and grey) or none.
    const std::vector<uint8_t> dri = Segment(jpeg, 0xDD);
    if (config.restartRows == 0) {
      EXPECT_TRUE(dri.empty());
    } else {
      ASSERT_EQ(dri.size(), 2u);
      EXPECT_EQ(
          dri[0] << 8 | dri[1],
          config.sampling == MJPEG_SAMPLING_420 || config.sampling == MJPEG_SAMPLING_422 ? 4 : 8);
    }
    previous = jpeg;
  }
}

// The input range and matrix follow the caps' colorimetry unless the
// properties say otherwise: a flat frame decodes to the colour it means.
TEST(MjpegFastEnc, RangeAndMatrixFromCapsOrProperties) {
  struct Case {
    const char* colorimetry;
    const char* range;   // property value
    const char* matrix;  // property value
    uint8_t y, u, v;     // the frame's samples
    int red, green, blue;
  };
  // Y 16 is black at limited range and 16 at full range. Y 81, U 90, V 240
  // is BT.601's limited-range red; read as BT.709 its green is about 24.
  constexpr Case kCases[] = {
      {"bt601", "auto", "auto", 16, 128, 128, 0, 0, 0},
      {"1:4:0:0", "auto", "auto", 16, 128, 128, 16, 16, 16},
      {"bt601", "full", "auto", 16, 128, 128, 16, 16, 16},
      {"1:4:0:0", "limited", "auto", 16, 128, 128, 0, 0, 0},
      {"bt601", "auto", "auto", 81, 90, 240, 255, 0, 0},
      {"bt709", "auto", "auto", 81, 90, 240, 255, 24, 0},
      {"bt709", "auto", "bt601", 81, 90, 240, 255, 0, 0},
      {"bt601", "auto", "bt709", 81, 90, 240, 255, 24, 0},
  };
  const FormatCase& format = kFormats[13];  // Y444
  const Size size = {16, 16};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.colorimetry) + " input-range=" + c.range +
                 " input-matrix=" + c.matrix);
    Harness harness;
    gst_util_set_object_arg(G_OBJECT(harness.element()), "input-range", c.range);
    gst_util_set_object_arg(G_OBJECT(harness.element()), "input-matrix", c.matrix);
    gst_util_set_object_arg(G_OBJECT(harness.element()), "quality", "95");
    gst_util_set_object_arg(G_OBJECT(harness.element()), "sampling", "4:4:4");
    gst_harness_set_src_caps_str(
        harness.h,
        CapsText(format, size, (std::string(",colorimetry=") + c.colorimetry).c_str()).c_str());
    CompactFrame frame = MakeFrame(format, size, 0);
    std::fill(frame.planes[0].begin(), frame.planes[0].end(), c.y);
    std::fill(frame.planes[1].begin(), frame.planes[1].end(), c.u);
    std::fill(frame.planes[2].begin(), frame.planes[2].end(), c.v);
    const std::vector<uint8_t> jpeg = harness.Encode(FrameBuffer(frame, 0, 0, false));
    mjpeg_test::RgbImage decoded;
    ASSERT_TRUE(mjpeg_test::DecodeWithStb(jpeg.data(), jpeg.size(), &decoded));
    const size_t centre = 3 * (8 * 16 + 8);
    EXPECT_NEAR(decoded.rgb[centre], c.red, 4);
    EXPECT_NEAR(decoded.rgb[centre + 1], c.green, 4);
    EXPECT_NEAR(decoded.rgb[centre + 2], c.blue, 4);
  }
}

//----------------------------------------------------------------------------
// Padded rows from videotestsrc

// videotestsrc's frames of odd widths of BGR, whose rows GStreamer pads to
// four bytes, and of YUY2, whose rows end in half a pair: the element encodes them as the library
// encodes their compact copy, and as it encodes that copy itself.
TEST(MjpegFastEnc, PaddedVideotestsrcRowsEncodeAsCompactOnes) {
  constexpr const char* kSources[] = {"BGR,width=33,height=17", "BGR,width=321,height=3",
                                      "YUY2,width=33,height=17", "YUY2,width=5,height=9"};
  for (const char* source : kSources) {
    SCOPED_TRACE(source);
    const std::string caps = std::string("video/x-raw,format=") + source + ",framerate=30/1";
    GstHarness* test_source =
        gst_harness_new_parse(("videotestsrc pattern=smpte100 ! capsfilter caps=" + caps).c_str());
    gst_harness_play(test_source);
    GstBuffer* padded = gst_harness_pull(test_source);
    ASSERT_NE(padded, nullptr);
    GstCaps* negotiated = gst_caps_from_string(caps.c_str());
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, negotiated));
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR) {
      ASSERT_GT(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), 3 * GST_VIDEO_INFO_WIDTH(&info))
          << "rows not padded";
    }

    // The compact copy of the frame.
    const FormatCase& format =
        GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR ? kFormats[4] : kFormats[6];
    CompactFrame frame =
        MakeFrame(format, {GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)}, 0);
    GstVideoFrame mapped;
    ASSERT_TRUE(gst_video_frame_map(&mapped, &info, padded, GST_MAP_READ));
    for (int y = 0; y < frame.rows[0]; ++y) {
      std::memcpy(frame.planes[0].data() + y * frame.rowBytes[0],
                  static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)) +
                      y * GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0),
                  frame.rowBytes[0]);
    }
    gst_video_frame_unmap(&mapped);

    Harness harness;
    gst_harness_set_src_caps(harness.h, negotiated);
    const std::vector<uint8_t> expected = LibraryJpeg(frame, format.layout, DefaultConfig());
    EXPECT_EQ(harness.Encode(padded), expected) << "videotestsrc's padded rows";
    EXPECT_EQ(harness.Encode(FrameBuffer(frame, 0, 0, true)), expected) << "compact rows";
    gst_harness_teardown(test_source);
  }
}

}  // namespace
