/* consumer.c - encodes one generated 64x48 RGB frame through the extended
 * interface (mjpegx.h) and writes it as a JPEG file: a C program that uses
 * the installed library. Usage: consumer_c out.jpg */
#include <mjpegx.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One configuration drives the whole run: it bounds the output size, creates the encoder and
   describes the pixels as a frame, so it is complete before the first library call. The results of
   creating, filling and encoding meet in one check, which runs after the encoder is deleted. The
   exit status is 0 on success, 1 when encoding or writing fails and 2 for wrong arguments. */
enum { kWidth = 64, kHeight = 48 };

/* Red rises to the right, green downwards, blue stays at half. */
static void FillGradient(uint8_t* pixels) {
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      uint8_t* pixel = pixels + 3 * (y * kWidth + x);
      /* Dividing by kWidth - 1 lets the last column reach full red: x = 63 gives 63 * 255 / 63 =
         255, while x = 1 gives 4. */
      pixel[0] = (uint8_t)(x * 255 / (kWidth - 1));
      pixel[1] = (uint8_t)(y * 255 / (kHeight - 1));
      pixel[2] = 128;
    }
  }
}

static int Fail(const char* what, int32_t result) {
  fprintf(stderr, "consumer_c: %s: %s\n", what, MJPEG_ResultText(result));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s out.jpg\n", argv[0]);
    return 2;
  }
  static uint8_t pixels[kWidth * kHeight * 3];
  FillGradient(pixels);

  MJPEG_Config config;
  memset(&config, 0, sizeof config);
  config.size = sizeof config;
  config.width = kWidth;
  config.height = kHeight;
  config.layout = MJPEG_LAYOUT_RGB24;
  config.quality = 90;

  size_t capacity = 0;
  int32_t result = MJPEG_MaxFrameSize(&config, &capacity);
  if (result != MJPEG_OK) return Fail("MJPEG_MaxFrameSize", result);
  uint8_t* jpeg = malloc(capacity);
  if (!jpeg) return Fail("output buffer", MJPEG_ERROR_OUT_OF_MEMORY);

  MJPEG_Encoder* encoder = NULL;
  MJPEG_Frame frame;
  MJPEG_Encoded encoded;
  result = MJPEG_CreateEncoder(&config, &encoder);
  if (result == MJPEG_OK) result = MJPEG_FillFrame(&config, pixels, sizeof pixels, &frame);
  if (result == MJPEG_OK) result = MJPEG_EncodeFrame(encoder, &frame, jpeg, capacity, &encoded);
  /* Deleted before the result is tested, so that success and failure share this one call. */
  MJPEG_DeleteEncoder(encoder);
  if (result != MJPEG_OK) {
    free(jpeg);
    return Fail("encoding", result);
  }

  FILE* file = fopen(argv[1], "wb");
  /* A failed open skips the write, and a short write counts as a failure. The result of fclose
     matters too, because buffered bytes may reach the file only then. */
  int written = file && fwrite(jpeg, 1, encoded.length, file) == encoded.length;
  if (file && fclose(file) != 0) written = 0;
  free(jpeg);
  if (!written) {
    fprintf(stderr, "consumer_c: cannot write %s\n", argv[1]);
    return 1;
  }
  printf("%s: %zu bytes, %ux%u, quality %u\n", argv[1], encoded.length, (unsigned)kWidth,
         (unsigned)kHeight, (unsigned)encoded.quality);
  return 0;
}
