// The throwing compressor fixture and the raw-plane lifecycle driver.
#include "compressor_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "codec/params_tables.h"
#include "io/byte_sink.h"
#include "codec/destination.h"

namespace mjpeg_test {

using namespace mjpeg;

// Takes 4:2:0 planes through the compressor's whole lifecycle and turns its fatal exit into a C++
// exception. TestCompressor installs ThrowRaisedError as that exit, so an error leaves the library
// by unwinding and the destructors on the way clean up. CompressPlanes shows the order of calls:
// open a sink, create the compressor, attach the destination, set the parameters, write the image.
// WriteImage then feeds the planes in bands, padded by FillBand to whole blocks.
void ThrowRaisedError(CompressContext* context) {
  const ErrorHandler& handler = *context->errorHandler;
  throw RaisedError{handler.lastCode, handler.lastParams[0],
                    handler.lastParams[1]};
}

// The handler is complete and attached before CreateCompressor runs, so an error raised during
// creation already throws. context_ points at handler_ in the same object, so a copy would still
// refer to the source's handler.
TestCompressor::TestCompressor() {
  InitErrorHandler(&handler_);
  handler_.onFatal = ThrowRaisedError;
  context_.errorHandler = &handler_;
  CreateCompressor(&context_, CompressorVersion, sizeof(CompressContext));
}

TestCompressor::~TestCompressor() { DestroyCompressor(&context_); }

// Size, component count and colour space are in place before SetDefaults; density, quality and raw
// input come after it, so the defaults cannot replace them.
void SetFrontEndParameters(CompressContext* context, uint32_t width,
                           uint32_t height, int32_t quality,
                           ColorSpace inputColorSpace) {
  context->imageWidth = width;
  context->imageHeight = height;
  context->inputComponentCount = 3;
  context->inputColorSpace = inputColorSpace;
  SetDefaults(context);
  context->densityUnit = 1;
  context->xDensity = 0;
  context->yDensity = 0;
  SetQuality(context, quality, true);
  context->rawPlaneInput = true;
}

namespace {

// Adding 0.5 before the truncating cast rounds to nearest: 99.6 becomes 100. The bounds are tested
// first, so the sum stays below 256.
uint8_t ClampSample(double value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value + 0.5);
}

// The wave stays within 128 +/- 80, that is 48 to 208. state is advanced only for detailed content
// and carries over to the next plane, so the order of the calls is part of the result.
void FillPlane(std::vector<uint8_t>* plane, uint32_t width, uint32_t height,
               bool detailed, uint32_t* state, double phase) {
  plane->resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double value = 128 + 80 * std::sin(x / 9.0 + phase) * std::cos(y / 7.0);
      if (detailed) {
        *state = *state * 1664525u + 1013904223u;
        // Diagonal stripes two samples wide add 30 or -30, and the top five bits of state add -16
        // to 15. The extremes are 2 and 253, so ClampSample never cuts the detail off.
        value += ((x + y) % 4 < 2 ? 30 : -30) + int32_t(*state >> 27) - 16;
      }
      (*plane)[size_t{y} * width + x] = ClampSample(value);
    }
  }
}

// Fills one band of one component from a plane, repeating the plane's last
// row and column beyond its edges.
void FillBand(const std::vector<uint8_t>& plane, uint32_t planeWidth,
              uint32_t planeHeight, uint32_t firstRow, SampleArray band,
              uint32_t bandRows, uint32_t bandColumns) {
  for (uint32_t r = 0; r < bandRows; ++r) {
    // Rows past the end use the last one: with 50 rows and firstRow 48, r = 5 asks for row 53 and
    // gets row 49.
    const uint32_t sourceRow = std::min(firstRow + r, planeHeight - 1);
    const uint8_t* source = plane.data() + size_t{sourceRow} * planeWidth;
    std::memcpy(band[r], source, planeWidth);
    // bandColumns must not be less than planeWidth, or this unsigned difference wraps to a huge
    // length.
    std::memset(band[r] + planeWidth, source[planeWidth - 1],
                bandColumns - planeWidth);
  }
}

}  // namespace

YuvImage MakeTestPlanes(uint32_t width, uint32_t height, bool detailed,
                        uint32_t seed) {
  YuvImage planes;
  planes.width = static_cast<int>(width);
  planes.height = static_cast<int>(height);
  // Halves are rounded up, so a width of 5 has 3 chroma columns and the last one covers a single
  // luma column.
  const uint32_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  uint32_t state = seed;
  FillPlane(&planes.y, width, height, detailed, &state, 0.0);
  FillPlane(&planes.cb, chromaWidth, chromaHeight, detailed, &state, 1.0);
  FillPlane(&planes.cr, chromaWidth, chromaHeight, detailed, &state, 2.0);
  return planes;
}

void WriteImage(CompressContext* context, const YuvImage& planes,
                bool writeAllTables) {
  BeginFrame(context, writeAllTables);
  const std::vector<uint8_t>* sources[3] = {&planes.y, &planes.cb, &planes.cr};
  SampleArray bands[3];
  for (int c = 0; c < 3; ++c) {
    const ComponentRecord& component = context->components[c];
    // The rows come from the context's image pool, so nothing is freed here; one set of bands is
    // refilled for the whole image.
    bands[c] = context->memory->takeSampleRows(
        context, ImagePool, 8 * component.blockColumns,
        8 * static_cast<uint32_t>(component.vSampling));
  }
  const uint32_t bandRows = 8 * static_cast<uint32_t>(context->maxVSampling);
  // With maxVSampling 2 a band is 16 image rows: 16 luma rows and, at vSampling 1, 8 chroma rows.
  // An image of 50 rows needs four bands, the last starting at row 48. The loop ends only if
  // WriteRawPlanes moves rowsAccepted on, as EXPECT_EQ does not stop it.
  while (context->rowsAccepted < context->imageHeight) {
    const uint32_t band = context->rowsAccepted / bandRows;
    for (int c = 0; c < 3; ++c) {
      const ComponentRecord& component = context->components[c];
      const uint32_t rows = 8 * static_cast<uint32_t>(component.vSampling);
      FillBand(*sources[c], component.sampleColumns, component.sampleRows,
               band * rows, bands[c], rows, 8 * component.blockColumns);
    }
    EXPECT_EQ(WriteRawPlanes(context, bands, bandRows), bandRows);
  }
  EndFrame(context);
}

int32_t CompressPlanes(const YuvImage& planes, int32_t quality, uint8_t* buffer,
                       int32_t capacity) {
  struct SinkCloser {
    void operator()(ByteSink* sink) const { CloseSink(sink); }
  };
  // Declared before the compressor and so destroyed after it: the destination's sink stays open
  // until the compressor is gone, also when an error is thrown.
  const std::unique_ptr<ByteSink, SinkCloser> sink(CreateMemorySink(buffer, capacity));
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  AttachSinkDestination(context, sink.get());
  SetFrontEndParameters(context, static_cast<uint32_t>(planes.width),
                        static_cast<uint32_t>(planes.height), quality);
  WriteImage(context, planes);
  return SinkPosition(sink.get());
}

std::vector<uint8_t> CompressPlanes(const YuvImage& planes, int32_t quality) {
  // Four bytes a pixel plus 65536 leaves room for headers even on tiny images: 16x16 gives 66560
  // bytes. The vector is then cut to the stream's length.
  std::vector<uint8_t> output(size_t{static_cast<uint32_t>(planes.width)} *
                                  static_cast<uint32_t>(planes.height) * 4 + 65536);
  output.resize(static_cast<size_t>(CompressPlanes(
      planes, quality, output.data(), static_cast<int32_t>(output.size()))));
  return output;
}

}  // namespace mjpeg_test
