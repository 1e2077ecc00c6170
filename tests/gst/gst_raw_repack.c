/* gst_raw_repack.c - rewrites raw video frames as GStreamer lays them out
 * (rows and planes padded to its default alignment) with compact rows and
 * planes, in the order of ffmpeg's rawvideo (YV12's chroma planes as U, V).
 *   gst_raw_repack <format> <width> <height> <input> <output>
 * Prints the number of frames. A layout that is compact already (no padding,
 * planes in that order) is renamed rather than copied. */
#include <glib/gstdio.h>
#include <gst/video/video.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: gst_raw_repack <format> <width> <height> <input> <output>\n");
    return 2;
  }
  GstVideoFormat format = gst_video_format_from_string(argv[1]);
  GstVideoInfo info;
  if (format == GST_VIDEO_FORMAT_UNKNOWN ||
      !gst_video_info_set_format(&info, format, (guint)atoi(argv[2]), (guint)atoi(argv[3]))) {
    fprintf(stderr, "gst_raw_repack: bad format or size\n");
    return 2;
  }
  const GstVideoFormatInfo* finfo = info.finfo;
  gboolean compact = format != GST_VIDEO_FORMAT_YV12;
  gsize offset = 0;
  for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
    gsize row = 0;
    guint rows = 0;
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
      if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) != p) continue;
      gsize bytes =
          (gsize)GST_VIDEO_INFO_COMP_WIDTH(&info, c) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, c);
      if (bytes > row) row = bytes;
      rows = GST_VIDEO_INFO_COMP_HEIGHT(&info, c);
    }
    if (GST_VIDEO_INFO_PLANE_OFFSET(&info, p) != offset ||
        (gsize)GST_VIDEO_INFO_PLANE_STRIDE(&info, p) != row) {
      compact = FALSE;
    }
    offset += row * rows;
  }
  if (compact && offset == info.size) {
    GStatBuf status;
    if (g_stat(argv[4], &status) != 0 || status.st_size % info.size != 0 ||
        rename(argv[4], argv[5]) != 0) {
      perror("gst_raw_repack");
      return 1;
    }
    printf("%ld\n", (long)(status.st_size / info.size));
    return 0;
  }
  FILE* input = fopen(argv[4], "rb");
  FILE* output = fopen(argv[5], "wb");
  if (!input || !output) {
    perror("gst_raw_repack");
    return 1;
  }
  guint8* frame = g_malloc(info.size);
  guint planes[GST_VIDEO_MAX_PLANES] = {0, 1, 2, 3};
  if (format == GST_VIDEO_FORMAT_YV12) {
    planes[1] = 2;
    planes[2] = 1;
  }
  long frames = 0;
  while (fread(frame, 1, info.size, input) == info.size) {
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
      guint plane = planes[p];
      /* A compact row: the widest of the plane's components. */
      gsize row = 0;
      guint rows = 0;
      for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo); ++c) {
        if (GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) != plane) continue;
        gsize bytes =
            (gsize)GST_VIDEO_INFO_COMP_WIDTH(&info, c) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, c);
        if (bytes > row) row = bytes;
        rows = GST_VIDEO_INFO_COMP_HEIGHT(&info, c);
      }
      const guint8* start = frame + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane);
      for (guint y = 0; y < rows; ++y) {
        if (fwrite(start + (gsize)y * GST_VIDEO_INFO_PLANE_STRIDE(&info, plane), 1, row, output) !=
            row) {
          perror("gst_raw_repack");
          return 1;
        }
      }
    }
    ++frames;
  }
  g_free(frame);
  fclose(input);
  if (fclose(output) != 0) {
    perror("gst_raw_repack");
    return 1;
  }
  printf("%ld\n", frames);
  return 0;
}
