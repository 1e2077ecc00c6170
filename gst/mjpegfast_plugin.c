/* mjpegfast_plugin.c - the mjpegfast plugin: registers the mjpegfastenc element. */
#include <gst/video/video.h>

#include "mjpegfastenc.h"

/* Gives GStreamer the entry point that registers the encoder element when the plugin loads.
   GST_PLUGIN_DEFINE uses PACKAGE, so the name is defined ahead of it. */
#define PACKAGE "mjpeg"

static gboolean plugin_init(GstPlugin* plugin) {
  return GST_ELEMENT_REGISTER(mjpegfastenc, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mjpegfast,
                  "Baseline JPEG encoding of raw video frames with the mjpeg library", plugin_init,
                  MJPEG_PLUGIN_VERSION, "MIT/X11", "mjpeg", "mjpeg")
