/* mjpeg.h - the public interface of the mjpeg encoder library.
 *
 * The library turns raw video frames into baseline JPEG images, one complete
 * JFIF file (start of image to end of image, all tables included, 4:2:0
 * sampling) per frame, for Motion-JPEG recording and streaming.
 *
 * Usage:
 *   1. MJPEG_CreateEncoderSession() for one pixel format, size, stride and
 *      quality;
 *   2. MJPEG_Encode() once per frame;
 *   3. MJPEG_DeleteEncoderSession().
 *
 * Threads: the library starts none and shares no mutable state. Distinct
 * sessions may be used on distinct threads at once; one session must be used
 * by one thread at a time and must not be deleted while a call on it runs.
 *
 * The three functions, the record layout, the format numbers and the result
 * codes below are fixed and will not change.
 */
#ifndef MJPEG_H
#define MJPEG_H

#include <stdint.h>

#if defined(_WIN32)
#  define MJPEG_CALL __cdecl
#  if defined(MJPEG_BUILDING_LIBRARY)
#    define MJPEG_API __declspec(dllexport)
#  elif defined(MJPEG_STATIC)
#    define MJPEG_API
#  else
#    define MJPEG_API __declspec(dllimport)
#  endif
#else
#  define MJPEG_CALL
#  if defined(MJPEG_BUILDING_LIBRARY)
#    define MJPEG_API __attribute__((visibility("default")))
#  else
#    define MJPEG_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An encoder session: opaque, created and released by the library. */
typedef struct EncoderSession EncoderSession;

/* Frame parameters; read only during MJPEG_CreateEncoderSession. 16 bytes. */
typedef struct EncoderParams {
    uint32_t width;   /* frame width in pixels, 1..65500 */
    uint32_t height;  /* frame height in pixels, 1..65500 */
    int32_t stride;   /* bytes from the start of one row to the start of the
                         next, for FormatBgrx32 and FormatBgr24 (at least
                         width * 4 or width * 3); ignored by the YUV formats */
    int32_t quality;  /* JPEG quality, limited to 1..100 when a frame is
                         encoded (0 or 250 are accepted here) */
} EncoderParams;

/* Input pixel formats (the value passed as `format`). */
enum {
    FormatBgrx32 = 0,    /* 32-bit pixels B, G, R, X; rows bottom-up */
    FormatBgr24 = 1,     /* 24-bit pixels B, G, R; rows bottom-up */
    FormatYuyv = 2,      /* packed 4:2:2, bytes Y0 U Y1 V (YUY2); top-down,
                            rows 2 * width bytes apart */
    FormatUyvy = 3,      /* packed 4:2:2, bytes U Y0 V Y1; top-down */
    FormatYvuPlanar = 4, /* planar 4:2:0 (YV12): Y plane (width per row),
                            then V, then U (width / 2 per row); top-down */
    FormatYuvPlanar = 5  /* planar 4:2:0 (I420): Y plane, then U, then V */
};

/* Result codes. */
enum {
    ResultOk = 0,
    ResultInvalidArgument = -300, /* a missing pointer, an unknown format, an
                                     input shorter than the frame needs, a
                                     stride shorter than one row, or no memory
                                     for the frame's output sink */
    ResultOutOfMemory = -299,     /* a session block could not be allocated */
    ResultEncodeFailed = -298     /* the frame could not be encoded: a width or
                                     height of 0 or above 65500, or output
                                     that does not fit the output buffer */
};

/* Opens a session.
 *   format          one of the Format values above (taken as unsigned: any
 *                   other value gives ResultInvalidArgument)
 *   params          the frame parameters; must not be null
 *   qualityOverride null, or a quality that replaces params->quality when it
 *                   is from 1 to 99 (0, 100 and above are ignored)
 *   sessionOut      receives the new session on success only
 * Returns ResultOk, ResultInvalidArgument or ResultOutOfMemory. The size is
 * checked when a frame is encoded, not here. */
MJPEG_API int32_t MJPEG_CALL MJPEG_CreateEncoderSession(
    uint32_t format, const EncoderParams* params,
    const uint32_t* qualityOverride, EncoderSession** sessionOut);

/* Releases the session that *sessionRef holds and stores null there. A null
 * sessionRef or a null *sessionRef does nothing. Always returns 0. */
MJPEG_API int32_t MJPEG_CALL MJPEG_DeleteEncoderSession(
    EncoderSession** sessionRef);

/* Encodes one frame into one complete JFIF stream.
 *   input         the frame's bytes, in the session's format
 *   inputLength   the number of bytes available at input (read only). It
 *                 must cover the frame: 4 or 3 bytes per pixel for the RGB
 *                 formats (with the stride: (height - 1) * stride + width *
 *                 bytes per pixel), 2 bytes per pixel for the 4:2:2 formats,
 *                 3 * width * height / 2 (rounded down) for the planar ones.
 *                 A length of 0 succeeds at once with *outputLength 0.
 *   output        the output buffer: it must hold 2 * width * height bytes.
 *                 A frame whose compressed size exceeds that fails with
 *                 ResultEncodeFailed; nothing is ever written beyond it.
 *   outputLength  receives the compressed length, on success only
 * Returns ResultOk, ResultInvalidArgument (nothing written) or
 * ResultEncodeFailed (the output buffer may hold a partial stream). The
 * session stays usable after any failure. */
MJPEG_API int32_t MJPEG_CALL MJPEG_Encode(
    EncoderSession* session, const uint8_t* input, const uint32_t* inputLength,
    uint8_t* output, uint32_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif /* MJPEG_H */
