/* mjpegx.h - the extended interface of the mjpeg encoder library.
 *
 * Turns raw video frames, as capture devices, players and pipelines hold
 * them, into baseline JPEG images: one complete JFIF file per frame, with
 * full-range BT.601 YCbCr as JFIF defines it, so that every decoder shows
 * the right colours.
 *
 * Usage:
 *   1. fill an MJPEG_Config (zero it, set size, width, height and layout;
 *      every other zero field takes its default);
 *   2. MJPEG_MaxFrameSize() for the output buffer's size, then
 *      MJPEG_CreateEncoder();
 *   3. MJPEG_EncodeFrame() once per frame (MJPEG_FillFrame() describes a
 *      frame held in one buffer with compact rows, of
 *      MJPEG_CompactFrameSize() bytes);
 *   4. MJPEG_DeleteEncoder().
 * Every function returns MJPEG_OK or a negative MJPEG_ERROR_ code, which
 * MJPEG_ResultText() names in words.
 *
 * The output is the same on every processor: the same configuration and
 * frame give the same bytes everywhere.
 *
 * Threads: the library shares no mutable state. Distinct encoders may be
 * used on distinct threads at once; one encoder must be used by one thread at
 * a time. The library starts threads only for an encoder whose
 * configuration asks for them (MJPEG_Config.threads above 1):
 * MJPEG_CreateEncoder starts threads - 1 of them, which wait while no frame
 * is being encoded and help the calling thread in each MJPEG_EncodeFrame,
 * and MJPEG_DeleteEncoder ends them.
 *
 * The records below only ever grow at their end; MJPEG_Config carries its
 * size, so a program built against an older header keeps working.
 */
#ifndef MJPEGX_H
#define MJPEGX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define MJPEGX_CALL __cdecl
#  if defined(MJPEGX_BUILDING_LIBRARY)
#    define MJPEGX_API __declspec(dllexport)
#  elif defined(MJPEG_STATIC)
#    define MJPEGX_API
#  else
#    define MJPEGX_API __declspec(dllimport)
#  endif
#else
#  define MJPEGX_CALL
#  if defined(MJPEGX_BUILDING_LIBRARY)
#    define MJPEGX_API __attribute__((visibility("default")))
#  else
#    define MJPEGX_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Input layouts. Rows are top-down: plane[p] points at the first (top) row
 * and stride[p] is the distance in bytes to the next row; a negative stride
 * gives bottom-up rows (plane[p] still points at the top row, which then
 * lies highest in memory). */
enum {
    MJPEG_LAYOUT_BGRX = 1,   /* 32-bit pixels B, G, R, X */
    MJPEG_LAYOUT_RGBX = 2,   /* 32-bit pixels R, G, B, X */
    MJPEG_LAYOUT_BGRA = 3,   /* 32-bit pixels B, G, R, A (alpha ignored) */
    MJPEG_LAYOUT_RGBA = 4,   /* 32-bit pixels R, G, B, A (alpha ignored) */
    MJPEG_LAYOUT_BGR24 = 5,  /* 24-bit pixels B, G, R */
    MJPEG_LAYOUT_RGB24 = 6,  /* 24-bit pixels R, G, B */
    MJPEG_LAYOUT_YUYV = 7,   /* packed 4:2:2, bytes Y0 U Y1 V; a row holds
                                (width + 1) / 2 whole pairs */
    MJPEG_LAYOUT_UYVY = 8,   /* packed 4:2:2, bytes U Y0 V Y1 */
    MJPEG_LAYOUT_NV12 = 9,   /* plane 0: Y; plane 1: U, V interleaved, 4:2:0 */
    MJPEG_LAYOUT_NV21 = 10,  /* plane 0: Y; plane 1: V, U interleaved, 4:2:0 */
    MJPEG_LAYOUT_I420 = 11,  /* planes Y, U, V; 4:2:0 */
    MJPEG_LAYOUT_YV12 = 12,  /* planes Y, V, U (plane 1 is V); 4:2:0 */
    MJPEG_LAYOUT_I422 = 13,  /* planes Y, U, V; 4:2:2 */
    MJPEG_LAYOUT_I444 = 14,  /* planes Y, U, V; 4:4:4 */
    MJPEG_LAYOUT_GRAY = 15   /* plane 0: 8-bit luma */
};
/* Chroma planes of 4:2:0 and 4:2:2 sources with an odd width or height are
 * rounded up: (width + 1) / 2 samples a row, and (height + 1) / 2 rows for
 * 4:2:0. */

/* Output sampling of the JPEG image. */
enum {
    MJPEG_SAMPLING_DEFAULT = 0, /* 4:2:0; grey for MJPEG_LAYOUT_GRAY */
    MJPEG_SAMPLING_420 = 1,
    MJPEG_SAMPLING_422 = 2,
    MJPEG_SAMPLING_444 = 3,
    MJPEG_SAMPLING_GRAY = 4     /* one component: the luma */
};

/* Range of YUV and grey input (RGB input is always full range). */
enum {
    MJPEG_RANGE_DEFAULT = 0, /* limited for YUV layouts, full for grey */
    MJPEG_RANGE_LIMITED = 1, /* Y 16..235, U and V 16..240 (cameras, video) */
    MJPEG_RANGE_FULL = 2     /* 0..255 */
};

/* Matrix of YUV input (ignored for RGB and grey input). */
enum {
    MJPEG_MATRIX_DEFAULT = 0, /* BT.601 */
    MJPEG_MATRIX_BT601 = 1,
    MJPEG_MATRIX_BT709 = 2
};

/* Flags. */
enum {
    MJPEG_FLAG_OPTIMIZE_HUFFMAN = 1, /* Huffman tables of each frame's own
                                        statistics: smaller, slower (two
                                        passes over the frame's blocks) */
    MJPEG_FLAG_FIT_CAPACITY = 2      /* a frame that does not fit the output
                                        buffer is encoded again at lower
                                        qualities, down to minQuality */
};

/* An application (APP1..APP15) or comment segment written after the JFIF
 * segment of every frame. */
typedef struct MJPEG_Segment {
    uint32_t marker;       /* 0xE1..0xEF (APPn) or 0xFE (COM) */
    uint32_t length;       /* bytes at data, 0..65533 */
    const uint8_t* data;   /* the payload (without marker and length); read
                              during MJPEG_CreateEncoder only */
} MJPEG_Segment;

/* Encoder configuration; read during MJPEG_CreateEncoder and
 * MJPEG_MaxFrameSize only. */
typedef struct MJPEG_Config {
    uint32_t size;          /* sizeof(MJPEG_Config) */
    uint32_t width;         /* 1..65500 */
    uint32_t height;        /* 1..65500 */
    uint32_t layout;        /* MJPEG_LAYOUT_ */
    uint32_t sampling;      /* MJPEG_SAMPLING_ */
    uint32_t range;         /* MJPEG_RANGE_ */
    uint32_t matrix;        /* MJPEG_MATRIX_ */
    uint32_t quality;       /* 1..100; 0: 75 */
    uint32_t restartRows;   /* a restart marker every this many MCU rows
                               (16 pixel rows for 4:2:0, else 8); 0: none */
    uint32_t flags;         /* MJPEG_FLAG_ values */
    uint32_t minQuality;    /* lowest quality of MJPEG_FLAG_FIT_CAPACITY,
                               1..100; 0: 1 */
    uint32_t densityUnit;   /* JFIF density: 0 aspect ratio only, 1 dots per
                               inch, 2 dots per cm */
    uint32_t xDensity;      /* 1..65535; 0: 1 */
    uint32_t yDensity;      /* 1..65535; 0: 1 */
    uint32_t segmentCount;  /* entries at segments, at most 16 */
    const MJPEG_Segment* segments;
    uint32_t threads;       /* 0 or 1: each frame is encoded on the calling
                               thread alone; 2..64: each frame's restart
                               intervals are encoded on this many threads (the
                               calling one among them) and joined into one
                               stream. With restartRows 0 the encoder then
                               takes restartRows = ceil(MCU rows / threads).
                               The bytes are those of one thread with the
                               same restartRows (optimised Huffman tables
                               too: of the whole frame's statistics).
                               Intervals of more than 65535 MCUs are encoded
                               on the calling thread alone. Records that end
                               before this field (their size) mean 0. */
} MJPEG_Config;

/* One frame's pixels. Packed layouts use plane 0; NV12 and NV21 planes 0 and
 * 1; planar layouts planes 0, 1 and 2 in the layout's order. A stride of 0
 * means compact rows (width times bytes per pixel of the plane). Every byte
 * of every row of every plane must be readable; no plane may overlap the
 * output buffer. */
typedef struct MJPEG_Frame {
    const uint8_t* plane[3];
    ptrdiff_t stride[3];
    uint32_t quality;       /* 1..100 for this frame and the next ones;
                               0: keep the encoder's current quality */
} MJPEG_Frame;

/* What MJPEG_EncodeFrame wrote. */
typedef struct MJPEG_Encoded {
    size_t length;          /* bytes of the JPEG stream at output */
    uint32_t quality;       /* the quality the frame was encoded at */
} MJPEG_Encoded;

/* An encoder: opaque. */
typedef struct MJPEG_Encoder MJPEG_Encoder;

/* Result codes. */
enum {
    MJPEG_OK = 0,
    MJPEG_ERROR_NULL_POINTER = -1,     /* a required pointer is null */
    MJPEG_ERROR_CONFIG_SIZE = -2,      /* config->size is too small */
    MJPEG_ERROR_DIMENSIONS = -3,       /* width or height outside 1..65500 */
    MJPEG_ERROR_LAYOUT = -4,           /* unknown layout */
    MJPEG_ERROR_SAMPLING = -5,         /* unknown sampling */
    MJPEG_ERROR_RANGE = -6,            /* unknown range */
    MJPEG_ERROR_MATRIX = -7,           /* unknown matrix */
    MJPEG_ERROR_QUALITY = -8,          /* quality or minQuality above 100 */
    MJPEG_ERROR_FLAGS = -9,            /* unknown flags */
    MJPEG_ERROR_DENSITY = -10,         /* density unit above 2 or density
                                          above 65535 */
    MJPEG_ERROR_SEGMENT = -11,         /* a segment of a forbidden marker, too
                                          long, without data, or too many */
    MJPEG_ERROR_STRIDE = -12,          /* a stride shorter than a row */
    MJPEG_ERROR_OVERLAP = -13,         /* an input plane overlaps the output */
    MJPEG_ERROR_TOO_LARGE = -14,       /* the frame's byte counts overflow
                                          this platform's sizes */
    MJPEG_ERROR_OUTPUT_TOO_SMALL = -15,/* the stream does not fit the output
                                          buffer; nothing is reported written */
    MJPEG_ERROR_INPUT_TOO_SHORT = -16, /* MJPEG_FillFrame: the buffer is
                                          shorter than the frame */
    MJPEG_ERROR_OUT_OF_MEMORY = -17,   /* memory could not be allocated */
    MJPEG_ERROR_RESTART = -18,         /* restartRows above 65535 */
    MJPEG_ERROR_INTERNAL = -19,        /* the encoder failed unexpectedly */
    MJPEG_ERROR_THREADS = -20          /* threads above 64, or a thread could
                                          not be started */
};

/* The largest number of bytes that a frame of this configuration can take,
 * at any quality and for any pixels, into *size. */
MJPEGX_API int32_t MJPEGX_CALL MJPEG_MaxFrameSize(const MJPEG_Config* config,
                                                  size_t* size);

/* Creates an encoder into *encoder (set on success only). The tables and
 * buffers of the configuration are built here, once. */
MJPEGX_API int32_t MJPEGX_CALL MJPEG_CreateEncoder(const MJPEG_Config* config,
                                                   MJPEG_Encoder** encoder);

/* Encodes one frame into output[0 .. capacity). Writes nothing beyond
 * capacity. On MJPEG_OK, *result (when not null) tells the length and the
 * quality used. MJPEG_ERROR_OUTPUT_TOO_SMALL leaves *result unset; the
 * encoder stays usable after any error. */
MJPEGX_API int32_t MJPEGX_CALL MJPEG_EncodeFrame(MJPEG_Encoder* encoder,
                                                 const MJPEG_Frame* frame,
                                                 uint8_t* output, size_t capacity,
                                                 MJPEG_Encoded* result);

/* The bytes of one frame with compact rows and planes one after the other
 * (as ffmpeg's rawvideo and YUV4MPEG2 hold them), into *size. */
MJPEGX_API int32_t MJPEGX_CALL MJPEG_CompactFrameSize(const MJPEG_Config* config,
                                                      size_t* size);

/* Describes a frame held in one buffer of `length` bytes with compact rows
 * and planes one after the other (as ffmpeg's rawvideo and YUV4MPEG2 hold
 * them): the plane pointers and strides into *frame, its quality 0. */
MJPEGX_API int32_t MJPEGX_CALL MJPEG_FillFrame(const MJPEG_Config* config,
                                               const uint8_t* buffer, size_t length,
                                               MJPEG_Frame* frame);

/* Releases an encoder; null does nothing. */
MJPEGX_API void MJPEGX_CALL MJPEG_DeleteEncoder(MJPEG_Encoder* encoder);

/* A result code in words (a static string; never null). */
MJPEGX_API const char* MJPEGX_CALL MJPEG_ResultText(int32_t result);

#ifdef __cplusplus
}
#endif

#endif /* MJPEGX_H */
