/* The extended interface's header compiled alone as C (together with the
 * fixed interface's header, which must not clash with it), and a C host
 * calling the shared library through it: a zeroed configuration with only
 * size, width, height and layout, a 1x1 frame into a buffer of the size the
 * library asks for, and a result code in words. */
#include "mjpegx.h"
#include "mjpeg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

_Static_assert(MJPEG_OK == 0 && MJPEG_ERROR_NULL_POINTER == -1, "result codes");

int main(void) {
  static const uint8_t pixel[4] = {0, 0, 255, 0}; /* red, B G R X */
  MJPEG_Config config;
  MJPEG_Encoder* encoder = NULL;
  MJPEG_Frame frame;
  MJPEG_Encoded encoded;
  size_t bound = 0;
  uint8_t* output;
  int32_t result;

  memset(&config, 0, sizeof config);
  config.size = sizeof config;
  config.width = 1;
  config.height = 1;
  config.layout = MJPEG_LAYOUT_BGRX;
  if (MJPEG_MaxFrameSize(&config, &bound) != MJPEG_OK ||
      MJPEG_CreateEncoder(&config, &encoder) != MJPEG_OK) {
    fprintf(stderr, "encoder not created\n");
    return 1;
  }
  output = (uint8_t*)malloc(bound);
  memset(&frame, 0, sizeof frame);
  frame.plane[0] = pixel;
  result = output == NULL ? MJPEG_ERROR_OUT_OF_MEMORY
                          : MJPEG_EncodeFrame(encoder, &frame, output, bound, &encoded);
  MJPEG_DeleteEncoder(encoder);
  if (result != MJPEG_OK || encoded.length < 4 || encoded.length > bound || output[0] != 0xFF ||
      output[1] != 0xD8 || output[encoded.length - 2] != 0xFF ||
      output[encoded.length - 1] != 0xD9 || encoded.quality != 75) {
    fprintf(stderr, "frame not encoded: %s\n", MJPEG_ResultText(result));
    free(output);
    return 1;
  }
  printf("C host: one 1x1 frame, %u bytes of at most %u; null encoder: %s\n",
         (unsigned)encoded.length, (unsigned)bound,
         MJPEG_ResultText(MJPEG_EncodeFrame(NULL, &frame, output, bound, &encoded)));
  free(output);
  return 0;
}
