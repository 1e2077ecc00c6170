/* mjpegfastenc.h - the mjpegfastenc element: raw video frames to JPEG images
 * through the library's extended interface. */
#ifndef MJPEGFASTENC_H
#define MJPEGFASTENC_H

#include <gst/video/video.h>

G_BEGIN_DECLS

#define GST_TYPE_MJPEG_FAST_ENC (gst_mjpeg_fast_enc_get_type())
G_DECLARE_FINAL_TYPE(GstMjpegFastEnc, gst_mjpeg_fast_enc, GST, MJPEG_FAST_ENC, GstVideoEncoder)

GST_ELEMENT_REGISTER_DECLARE(mjpegfastenc);

G_END_DECLS

#endif /* MJPEGFASTENC_H */
