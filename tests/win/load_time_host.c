/* A C host linked against mjpeg.dll at load time through its import library
 * libmjpeg.dll.a: the public header alone, no test libraries. Encodes one
 * frame of every format and checks that each is a complete JFIF stream. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mjpeg.h>

enum { Width = 48, Height = 32 };

static int EncodeOne(uint32_t format, uint32_t bytesPerPixelTimesTwo) {
    const uint32_t inputLength = Width * Height * bytesPerPixelTimesTwo / 2;
    EncoderParams params = {Width, Height, (int32_t)(Width * bytesPerPixelTimesTwo / 2), 80};
    EncoderSession* session = NULL;
    uint8_t* input = malloc(inputLength);
    uint8_t* output = malloc(2 * Width * Height);
    uint32_t outputLength = 0;
    int32_t result;
    uint32_t i;
    for (i = 0; i < inputLength; ++i) input[i] = (uint8_t)(i * 7 + i / 97);

    result = MJPEG_CreateEncoderSession(format, &params, NULL, &session);
    if (result == ResultOk) {
        result = MJPEG_Encode(session, input, &inputLength, output, &outputLength);
        MJPEG_DeleteEncoderSession(&session);
    }
    if (result == ResultOk &&
        (outputLength < 623 || output[0] != 0xFF || output[1] != 0xD8 ||
         output[outputLength - 2] != 0xFF || output[outputLength - 1] != 0xD9 ||
         session != NULL)) {
        result = ResultEncodeFailed;
    }
    printf("format %u: result %d, %u bytes\n", (unsigned)format, (int)result,
           (unsigned)outputLength);
    free(input);
    free(output);
    return result == ResultOk;
}

int main(void) {
    /* Bytes per pixel, doubled so that the planar 1.5 is whole. */
    static const uint32_t doubled[6] = {8, 6, 4, 4, 3, 3};
    uint32_t format;
    int passed = 1;
    for (format = FormatBgrx32; format <= FormatYuvPlanar; ++format) {
        passed &= EncodeOne(format, doubled[format]);
    }
    return passed ? EXIT_SUCCESS : EXIT_FAILURE;
}
