/* mjpegfastenc.c - the mjpegfastenc element: a GstVideoEncoder that turns
 * raw video frames into one baseline JPEG image each with the library's
 * extended interface (mjpegx.h), reading the frames in place. */
#include <gst/video/video.h>
#include <mjpegx.h>

#include "mjpegfastenc.h"

/* Connects the library's encoder to GStreamer's video encoder base class. set_format stores the
   input state and builds the library's encoder; handle_frame then maps each raw frame, hands its
   plane pointers and strides to that encoder and finishes the frame with the compressed bytes;
   stop releases both. Properties may be written from other threads, so they are guarded by the
   object lock, and a change mark tells the streaming thread to rebuild the encoder before the next
   frame. Quality travels with each frame and needs no rebuild. */
GST_DEBUG_CATEGORY_STATIC(mjpeg_fast_enc_debug);
/* The debug macros below log to this category, which class_init sets up. */
#define GST_CAT_DEFAULT mjpeg_fast_enc_debug

/*----------------------------------------------------------------------------
 * Properties and their enumerations */

enum {
  PROP_0,
  PROP_QUALITY,
  PROP_SAMPLING,
  PROP_RESTART_INTERVAL,
  PROP_OPTIMIZE_HUFFMAN,
  PROP_INPUT_RANGE,
  PROP_INPUT_MATRIX
};

#define DEFAULT_QUALITY 75
#define DEFAULT_SAMPLING MJPEG_SAMPLING_DEFAULT
#define DEFAULT_RESTART_INTERVAL 0
#define DEFAULT_OPTIMIZE_HUFFMAN FALSE
/* The element's own value for "take it from the caps". It has to differ from the library's range
   and matrix values listed in the same enumerations, or fill_config would read such a choice as
   automatic. */
#define INPUT_FROM_CAPS 0
#define DEFAULT_INPUT_RANGE INPUT_FROM_CAPS
#define DEFAULT_INPUT_MATRIX INPUT_FROM_CAPS

#define GST_TYPE_MJPEG_FAST_SAMPLING (mjpeg_fast_sampling_get_type())
/* Registers the enumeration on the first call and returns the same type afterwards.
   g_once_init_enter admits one thread to the registration while others wait for its result. The
   value table is static because GObject keeps a pointer to it instead of copying it. */
static GType mjpeg_fast_sampling_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {MJPEG_SAMPLING_DEFAULT, "4:2:0, grey for GRAY8 input", "default"},
      {MJPEG_SAMPLING_420, "4:2:0", "4:2:0"},
      {MJPEG_SAMPLING_422, "4:2:2", "4:2:2"},
      {MJPEG_SAMPLING_444, "4:4:4", "4:4:4"},
      {MJPEG_SAMPLING_GRAY, "Grey (luma only)", "grey"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMjpegFastSampling", values));
  }
  return type;
}

#define GST_TYPE_MJPEG_FAST_RANGE (mjpeg_fast_range_get_type())
/* Registered once, in the same way as the sampling type. The "auto" entry exists only in the
   element: fill_config replaces it with a library value. */
static GType mjpeg_fast_range_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {INPUT_FROM_CAPS, "From the caps' colorimetry", "auto"},
      {MJPEG_RANGE_LIMITED, "Limited range (Y 16..235, U and V 16..240)", "limited"},
      {MJPEG_RANGE_FULL, "Full range (0..255)", "full"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMjpegFastRange", values));
  }
  return type;
}

#define GST_TYPE_MJPEG_FAST_MATRIX (mjpeg_fast_matrix_get_type())
/* Registered like the two types above. Only BT.601 and BT.709 can be forced; with "auto",
   matrix_of_colorimetry chooses between the same two. */
static GType mjpeg_fast_matrix_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {{INPUT_FROM_CAPS, "From the caps' colorimetry", "auto"},
                                      {MJPEG_MATRIX_BT601, "BT.601", "bt601"},
                                      {MJPEG_MATRIX_BT709, "BT.709", "bt709"},
                                      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMjpegFastMatrix", values));
  }
  return type;
}

/*----------------------------------------------------------------------------
 * The element's record and pads */

struct _GstMjpegFastEnc {
  /* Must stay the first member, since GObject uses one pointer for the instance and its parent. */
  GstVideoEncoder parent;

  /* Properties, under the object lock. A change of any but the quality
   * makes the next frame rebuild the library's encoder. */
  guint quality;
  guint sampling;
  guint restart_interval;
  gboolean optimize_huffman;
  guint input_range;
  guint input_matrix;
  /* Set by set_property and cleared by fill_config, both under the lock. */
  gboolean settings_changed;

  /* Streaming thread only. */
  GstVideoCodecState* input_state;
  /* Owned by the element. Null until the first successful rebuild_encoder and again after stop. */
  MJPEG_Encoder* encoder;
  /* The library's upper bound for one compressed frame under the encoder's configuration. It sizes
     each output buffer, so it is replaced together with the encoder. */
  size_t frame_capacity;
};

G_DEFINE_TYPE(GstMjpegFastEnc, gst_mjpeg_fast_enc, GST_TYPE_VIDEO_ENCODER);
/* With secondary rank, automatic plugging considers this element after those of primary rank. */
GST_ELEMENT_REGISTER_DEFINE(mjpegfastenc, "mjpegfastenc", GST_RANK_SECONDARY,
                            GST_TYPE_MJPEG_FAST_ENC);

/* Each format listed here needs a case in layout_of_format; without one it would pass negotiation
   and then reach the library as layout 0. */
#define MJPEG_FAST_FORMATS \
  "{ BGRx, RGBx, BGRA, RGBA, BGR, RGB, YUY2, UYVY, NV12, NV21, I420, YV12, Y42B, Y444, GRAY8 }"
/* The size limits of the library itself, so a larger frame is refused during negotiation and not
   in the middle of a stream. */
#define MJPEG_FAST_SIZES "width = (int) [ 1, 65500 ], height = (int) [ 1, 65500 ]"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " MJPEG_FAST_FORMATS ", " MJPEG_FAST_SIZES
                    ", framerate = (fraction) [ 0/1, MAX ]"));

/* "parsed" promises that a buffer carries one whole image, which handle_frame keeps by giving each
   frame its own output buffer. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("image/jpeg, " MJPEG_FAST_SIZES
                    ", framerate = (fraction) [ 0/1, MAX ], parsed = (boolean) true"));

/*----------------------------------------------------------------------------
 * From GStreamer's description of a frame to the library's */

static guint32 layout_of_format(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_BGRx: return MJPEG_LAYOUT_BGRX;
    case GST_VIDEO_FORMAT_RGBx: return MJPEG_LAYOUT_RGBX;
    case GST_VIDEO_FORMAT_BGRA: return MJPEG_LAYOUT_BGRA;
    case GST_VIDEO_FORMAT_RGBA: return MJPEG_LAYOUT_RGBA;
    case GST_VIDEO_FORMAT_BGR: return MJPEG_LAYOUT_BGR24;
    case GST_VIDEO_FORMAT_RGB: return MJPEG_LAYOUT_RGB24;
    case GST_VIDEO_FORMAT_YUY2: return MJPEG_LAYOUT_YUYV;
    case GST_VIDEO_FORMAT_UYVY: return MJPEG_LAYOUT_UYVY;
    case GST_VIDEO_FORMAT_NV12: return MJPEG_LAYOUT_NV12;
    case GST_VIDEO_FORMAT_NV21: return MJPEG_LAYOUT_NV21;
    case GST_VIDEO_FORMAT_I420: return MJPEG_LAYOUT_I420;
    case GST_VIDEO_FORMAT_YV12: return MJPEG_LAYOUT_YV12; /* planes Y, V, U in both */
    case GST_VIDEO_FORMAT_Y42B: return MJPEG_LAYOUT_I422;
    case GST_VIDEO_FORMAT_Y444: return MJPEG_LAYOUT_I444;
    case GST_VIDEO_FORMAT_GRAY8: return MJPEG_LAYOUT_GRAY;
    /* For formats outside the sink template, which negotiation does not let through. */
    default: return 0;
  }
}

static guint32 range_of_colorimetry(const GstVideoColorimetry* colorimetry) {
  switch (colorimetry->range) {
    case GST_VIDEO_COLOR_RANGE_0_255: return MJPEG_RANGE_FULL;
    case GST_VIDEO_COLOR_RANGE_16_235: return MJPEG_RANGE_LIMITED;
    /* An unknown or other range is left to the library's default instead of being guessed here. */
    default: return MJPEG_RANGE_DEFAULT;
  }
}

static guint32 matrix_of_colorimetry(const GstVideoColorimetry* colorimetry) {
  /* Any matrix other than BT.709 counts as BT.601, an unknown one included. */
  return colorimetry->matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? MJPEG_MATRIX_BT709
                                                             : MJPEG_MATRIX_BT601;
}

/* The library's configuration for the stream's frames and the current
 * properties (taken under the object lock, which also clears the change
 * mark). */
static void fill_config(GstMjpegFastEnc* self, const GstVideoInfo* info, MJPEG_Config* config) {
  /* Fields that are not assigned below stay 0. */
  memset(config, 0, sizeof *config);
  config->size = sizeof *config;
  config->width = GST_VIDEO_INFO_WIDTH(info);
  config->height = GST_VIDEO_INFO_HEIGHT(info);
  config->layout = layout_of_format(GST_VIDEO_INFO_FORMAT(info));
  /* One hold of the lock covers all the reads and the clearing of the mark, so the configuration
     is a consistent snapshot of the properties. */
  GST_OBJECT_LOCK(self);
  config->quality = self->quality;
  config->sampling = self->sampling;
  config->restartRows = self->restart_interval;
  config->flags = self->optimize_huffman ? MJPEG_FLAG_OPTIMIZE_HUFFMAN : 0;
  /* A value forced by the property wins over the colorimetry of the caps; the matrix follows the
     same rule. */
  config->range = self->input_range != INPUT_FROM_CAPS ? self->input_range
                                                       : range_of_colorimetry(&info->colorimetry);
  config->matrix = self->input_matrix != INPUT_FROM_CAPS
                       ? self->input_matrix
                       : matrix_of_colorimetry(&info->colorimetry);
  /* Cleared in the same hold of the lock that read the values. A property set after the unlock
     marks the change again and reaches the next frame; clearing later could wipe out that mark and
     lose the change. */
  self->settings_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
}

/* Replaces the library's encoder with one for the input state's frames. */
static gboolean rebuild_encoder(GstMjpegFastEnc* self) {
  MJPEG_Config config;
  /* Needs an input state: set_format stores one before calling, and handle_frame returns early
     without one. */
  fill_config(self, &self->input_state->info, &config);
  size_t capacity = 0;
  MJPEG_Encoder* encoder = NULL;
  int32_t result = MJPEG_MaxFrameSize(&config, &capacity);
  if (result == MJPEG_OK) result = MJPEG_CreateEncoder(&config, &encoder);
  if (result != MJPEG_OK) {
    /* Posts the error on the bus, so the callers only pass the failure on and report nothing
       themselves. */
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (NULL),
                      ("cannot encode %ux%u frames of layout %u: %s", config.width, config.height,
                       config.layout, MJPEG_ResultText(result)));
    return FALSE;
  }
  /* The old encoder goes only once its replacement exists. Encoder and capacity then change
     together, because handle_frame allocates with the one and encodes with the other. */
  MJPEG_DeleteEncoder(self->encoder);
  self->encoder = encoder;
  self->frame_capacity = capacity;
  GST_DEBUG_OBJECT(self,
                   "%ux%u layout %u sampling %u range %u matrix %u restart %u flags %u: "
                   "at most %" G_GSIZE_FORMAT " bytes a frame",
                   config.width, config.height, config.layout, config.sampling, config.range,
                   config.matrix, config.restartRows, config.flags, capacity);
  return TRUE;
}

/*----------------------------------------------------------------------------
 * GstVideoEncoder operations, in the order they run */

static gboolean gst_mjpeg_fast_enc_set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  GstMjpegFastEnc* self = GST_MJPEG_FAST_ENC(encoder);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  /* The element holds its own reference, given up at the next format change, in stop or in
     finalize. */
  self->input_state = gst_video_codec_state_ref(state);
  /* Has to follow the assignment above, because the frame size, format and colorimetry are read
     from input_state. */
  if (!rebuild_encoder(self)) return FALSE;

  /* Size, rate and aspect from the input; the images' colours are full-range
   * BT.601 YCbCr with centred chroma, whatever the input's. */
  GstVideoCodecState* output = gst_video_encoder_set_output_state(
      encoder, gst_caps_new_simple("image/jpeg", "parsed", G_TYPE_BOOLEAN, TRUE, NULL), state);
  /* The output state starts with the colorimetry of the input state, so these fields are
     overwritten before negotiation. Left alone, limited-range BT.709 input would have its images
     described as limited-range BT.709 too. */
  output->info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
  output->info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
  output->info.colorimetry.transfer = GST_VIDEO_TRANSFER_UNKNOWN;
  output->info.colorimetry.primaries = GST_VIDEO_COLOR_PRIMARIES_UNKNOWN;
  output->info.chroma_site = GST_VIDEO_CHROMA_SITE_JPEG;
  /* Gives up the reference that set_output_state returned; the base class keeps one of its own. */
  gst_video_codec_state_unref(output);
  /* Comes last, because negotiation works from the output state completed above. */
  return gst_video_encoder_negotiate(encoder);
}

/* Upstream may hand over frames of any strides and plane offsets. */
static gboolean gst_mjpeg_fast_enc_propose_allocation(GstVideoEncoder* encoder, GstQuery* query) {
  /* Announcing the video meta spares upstream a copy into the default layout: gst_video_frame_map
     in handle_frame takes strides and offsets from that meta. */
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
  /* Chaining up lets the base class add its own answers to the query. */
  return GST_VIDEO_ENCODER_CLASS(gst_mjpeg_fast_enc_parent_class)
      ->propose_allocation(encoder, query);
}

static GstFlowReturn gst_mjpeg_fast_enc_handle_frame(GstVideoEncoder* encoder,
                                                     GstVideoCodecFrame* frame) {
  /* This call owns a reference to the frame, and each return gives it up: the path without an
     input state by unref, the others through gst_video_encoder_finish_frame, which takes the
     reference. */
  GstMjpegFastEnc* self = GST_MJPEG_FAST_ENC(encoder);
  if (!self->input_state) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  /* Copies what this frame needs, so the lock is not held during encoding. A quality set while a
     frame is being encoded applies from the next one. */
  GST_OBJECT_LOCK(self);
  gboolean changed = self->settings_changed;
  guint quality = self->quality;
  GST_OBJECT_UNLOCK(self);
  /* Runs after the unlock because fill_config takes the object lock itself, and that lock is not
     recursive: calling it while holding the lock would deadlock. */
  if (changed && !rebuild_encoder(self)) {
    /* No output buffer is attached at this point, so finishing the frame drops it. */
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }

  /* The frame's planes where they lie, with their own strides (from the
   * buffer's video meta when it has one). */
  GstVideoFrame input;
  if (!gst_video_frame_map(&input, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL), ("cannot map the input frame"));
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }
  MJPEG_Frame pixels;
  /* Planes the format lacks keep a null pointer and a stride of 0: BGRx fills only entry 0, NV12
     entries 0 and 1, I420 all three. */
  memset(&pixels, 0, sizeof pixels);
  for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&input) && plane < 3; ++plane) {
    pixels.plane[plane] = GST_VIDEO_FRAME_PLANE_DATA(&input, plane);
    pixels.stride[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&input, plane);
  }
  /* Uses the copy made under the lock, since another thread may be writing the property now. */
  pixels.quality = quality;

  /* The compressed length is unknown before encoding, so the buffer gets the worst-case size and
     is trimmed once the image is finished. */
  GstFlowReturn flow =
      gst_video_encoder_allocate_output_frame(encoder, frame, self->frame_capacity);
  if (flow != GST_FLOW_OK) {
    /* Unmapped before the frame is finished, because finishing may release the last reference to
       the input buffer. */
    gst_video_frame_unmap(&input);
    gst_video_encoder_finish_frame(encoder, frame);
    return flow;
  }
  GstMapInfo output;
  if (!gst_buffer_map(frame->output_buffer, &output, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&input);
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (NULL), ("cannot map the output buffer"));
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }
  MJPEG_Encoded encoded;
  int32_t result = MJPEG_EncodeFrame(self->encoder, &pixels, output.data, output.size, &encoded);
  /* Both buffers are unmapped before the result is tested, so success and failure share the
     release. The input had to stay mapped this long because the encoder reads its planes in place. */
  gst_buffer_unmap(frame->output_buffer, &output);
  gst_video_frame_unmap(&input);
  if (result != MJPEG_OK) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, (NULL),
                      ("encoding failed: %s", MJPEG_ResultText(result)));
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }
  /* Cuts the buffer from the worst-case capacity to the bytes of the image; otherwise the unused
     tail would go downstream as part of it. */
  gst_buffer_set_size(frame->output_buffer, encoded.length);
  /* Each JPEG image decodes without any other, so each frame is a sync point. Without the mark the
     base class would flag the buffer as a delta unit. */
  GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  return gst_video_encoder_finish_frame(encoder, frame);
}

/* Takes the element back to its state before set_format, while the properties keep their values.
   The fields must be cleared as well as released: finalize releases them too, and handle_frame
   recognises a missing format by the null input_state. */
static gboolean gst_mjpeg_fast_enc_stop(GstVideoEncoder* encoder) {
  GstMjpegFastEnc* self = GST_MJPEG_FAST_ENC(encoder);
  MJPEG_DeleteEncoder(self->encoder);
  self->encoder = NULL;
  self->frame_capacity = 0;
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = NULL;
  return TRUE;
}

/*----------------------------------------------------------------------------
 * GObject plumbing */

static void gst_mjpeg_fast_enc_set_property(GObject* object, guint id, const GValue* value,
                                            GParamSpec* pspec) {
  GstMjpegFastEnc* self = GST_MJPEG_FAST_ENC(object);
  /* May run on an application thread while frames are being encoded, so it only records values;
     the library's encoder is left to the streaming thread. */
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_QUALITY: self->quality = g_value_get_uint(value); break;
    case PROP_SAMPLING: self->sampling = g_value_get_enum(value); break;
    case PROP_RESTART_INTERVAL: self->restart_interval = g_value_get_uint(value); break;
    case PROP_OPTIMIZE_HUFFMAN: self->optimize_huffman = g_value_get_boolean(value); break;
    case PROP_INPUT_RANGE: self->input_range = g_value_get_enum(value); break;
    case PROP_INPUT_MATRIX: self->input_matrix = g_value_get_enum(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  /* Quality is exempt because handle_frame reads it for each frame. Setting another property to
     the value it already has still sets the mark and costs one rebuild. */
  if (id != PROP_QUALITY) self->settings_changed = TRUE;
  GST_OBJECT_UNLOCK(self);
}

/* Returns the properties as they were set: an "auto" range or matrix reads back as "auto", not as
   the value derived from the caps. */
static void gst_mjpeg_fast_enc_get_property(GObject* object, guint id, GValue* value,
                                            GParamSpec* pspec) {
  GstMjpegFastEnc* self = GST_MJPEG_FAST_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_QUALITY: g_value_set_uint(value, self->quality); break;
    case PROP_SAMPLING: g_value_set_enum(value, self->sampling); break;
    case PROP_RESTART_INTERVAL: g_value_set_uint(value, self->restart_interval); break;
    case PROP_OPTIMIZE_HUFFMAN: g_value_set_boolean(value, self->optimize_huffman); break;
    case PROP_INPUT_RANGE: g_value_set_enum(value, self->input_range); break;
    case PROP_INPUT_MATRIX: g_value_set_enum(value, self->input_matrix); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_mjpeg_fast_enc_finalize(GObject* object) {
  GstMjpegFastEnc* self = GST_MJPEG_FAST_ENC(object);
  /* Covers an element that is released with a format still set; after stop both fields are null,
     so nothing is released twice. */
  MJPEG_DeleteEncoder(self->encoder);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  /* Chaining up comes last, because the parent tears down the rest of the instance. */
  G_OBJECT_CLASS(gst_mjpeg_fast_enc_parent_class)->finalize(object);
}

/* GObject supplies zeroed memory, so encoder, input_state and settings_changed start as null and
   FALSE without a line here. The defaults do need assigning: the property specs in class_init only
   describe them, as none is a construct property. */
static void gst_mjpeg_fast_enc_init(GstMjpegFastEnc* self) {
  self->quality = DEFAULT_QUALITY;
  self->sampling = DEFAULT_SAMPLING;
  self->restart_interval = DEFAULT_RESTART_INTERVAL;
  self->optimize_huffman = DEFAULT_OPTIMIZE_HUFFMAN;
  self->input_range = DEFAULT_INPUT_RANGE;
  self->input_matrix = DEFAULT_INPUT_MATRIX;
}

static void gst_mjpeg_fast_enc_class_init(GstMjpegFastEncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);

  /* The property handlers have to be in place before the first property is installed, since
     GObject checks for them at that point. */
  object_class->set_property = gst_mjpeg_fast_enc_set_property;
  object_class->get_property = gst_mjpeg_fast_enc_get_property;
  object_class->finalize = gst_mjpeg_fast_enc_finalize;

  /* Declares that the properties may change while playing, which the object lock and the change
     mark make possible. */
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
  /* GObject fits values to the spec's range before set_property sees them, so that function stores
     them unchecked: 1..100 here, 0..65535 for the restart interval. */
  g_object_class_install_property(
      object_class, PROP_QUALITY,
      g_param_spec_uint("quality", "Quality", "Quality of encoding (1-100)", 1, 100,
                        DEFAULT_QUALITY, flags));
  g_object_class_install_property(
      object_class, PROP_SAMPLING,
      g_param_spec_enum("sampling", "Sampling", "Chroma sampling of the JPEG images",
                        GST_TYPE_MJPEG_FAST_SAMPLING, DEFAULT_SAMPLING, flags));
  g_object_class_install_property(
      object_class, PROP_RESTART_INTERVAL,
      g_param_spec_uint("restart-interval", "Restart interval",
                        "A restart marker every this many MCU rows (0: none)", 0, 65535,
                        DEFAULT_RESTART_INTERVAL, flags));
  g_object_class_install_property(
      object_class, PROP_OPTIMIZE_HUFFMAN,
      g_param_spec_boolean("optimize-huffman", "Optimize Huffman",
                           "Huffman tables from each frame's own statistics (smaller, slower)",
                           DEFAULT_OPTIMIZE_HUFFMAN, flags));
  g_object_class_install_property(
      object_class, PROP_INPUT_RANGE,
      g_param_spec_enum("input-range", "Input range",
                        "Range of YUV and grey input (RGB input is always full range)",
                        GST_TYPE_MJPEG_FAST_RANGE, DEFAULT_INPUT_RANGE, flags));
  g_object_class_install_property(
      object_class, PROP_INPUT_MATRIX,
      g_param_spec_enum("input-matrix", "Input matrix", "Colour matrix of YUV input",
                        GST_TYPE_MJPEG_FAST_MATRIX, DEFAULT_INPUT_MATRIX, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Fast Motion-JPEG encoder", "Codec/Encoder/Image",
      "Encodes raw video frames into baseline JPEG images with the mjpeg library",
      "The mjpeg project");

  /* There is no start handler: the library's encoder depends on the frame size and format, which
     are first known in set_format. */
  encoder_class->set_format = gst_mjpeg_fast_enc_set_format;
  encoder_class->propose_allocation = gst_mjpeg_fast_enc_propose_allocation;
  encoder_class->handle_frame = gst_mjpeg_fast_enc_handle_frame;
  encoder_class->stop = gst_mjpeg_fast_enc_stop;

  /* Marks the enumerations as part of the plugin's public interface, for its generated
     documentation. */
  gst_type_mark_as_plugin_api(GST_TYPE_MJPEG_FAST_SAMPLING, 0);
  gst_type_mark_as_plugin_api(GST_TYPE_MJPEG_FAST_RANGE, 0);
  gst_type_mark_as_plugin_api(GST_TYPE_MJPEG_FAST_MATRIX, 0);
  /* Class initialisation runs before the first instance exists, so the category is ready for each
     instance's messages. */
  GST_DEBUG_CATEGORY_INIT(mjpeg_fast_enc_debug, "mjpegfastenc", 0, "Fast Motion-JPEG encoder");
}
