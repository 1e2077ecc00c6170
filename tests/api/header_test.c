/* The public header compiled alone as C, and a C host calling the shared
 * library through it: a session for a 32x32 grey YUYV frame, one frame, the
 * stream's start and end markers. */
#include "mjpeg.h"

#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(EncoderParams) == 16, "EncoderParams is four 32-bit fields");
_Static_assert(ResultOk == 0 && ResultInvalidArgument == -300 && ResultOutOfMemory == -299 &&
                   ResultEncodeFailed == -298,
               "result codes");
_Static_assert(FormatBgrx32 == 0 && FormatBgr24 == 1 && FormatYuyv == 2 && FormatUyvy == 3 &&
                   FormatYvuPlanar == 4 && FormatYuvPlanar == 5,
               "format numbers");

enum { Width = 32, Height = 32 };

int main(void) {
  static uint8_t frame[2 * Width * Height];
  static uint8_t output[2 * Width * Height];
  const EncoderParams params = {Width, Height, 2 * Width, 75};
  EncoderSession* session = NULL;
  const uint32_t inputLength = sizeof frame;
  uint32_t outputLength = 0;
  int32_t result;

  memset(frame, 128, sizeof frame);
  if (MJPEG_CreateEncoderSession(FormatYuyv, &params, NULL, &session) != ResultOk) {
    fprintf(stderr, "session not created\n");
    return 1;
  }
  result = MJPEG_Encode(session, frame, &inputLength, output, &outputLength);
  MJPEG_DeleteEncoderSession(&session);
  if (result != ResultOk || session != NULL || outputLength < 4 || outputLength > sizeof output ||
      output[0] != 0xFF || output[1] != 0xD8 || output[outputLength - 2] != 0xFF ||
      output[outputLength - 1] != 0xD9) {
    fprintf(stderr, "frame not encoded: result %d, length %u\n", (int)result,
            (unsigned)outputLength);
    return 1;
  }
  printf("C host: one %ux%u frame, %u bytes\n", (unsigned)Width, (unsigned)Height,
         (unsigned)outputLength);
  return 0;
}
