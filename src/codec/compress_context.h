// The compressor context, its lifecycle operations and the error model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/color_space.h"
#include "codec/kernel_table.h"
#include "codec/pool_allocator.h"
#include "simd/cpu_features.h"

namespace mjpeg {

struct CompressContext;
struct Destination;
struct MasterStage;
struct MainStage;
struct PrepStage;
struct CoefficientStage;
struct MarkerStage;
struct ColorStage;
struct DownsampleStage;
struct TransformStage;
struct EntropyStage;

//----------------------------------------------------------------------------
// Error codes raised through RaiseError.
enum ErrorCode : int32_t {
  ErrArithNotSupported = 1,
  ErrBadBufferMode = 4,
  ErrCoefficientRange = 6,
  ErrBadHuffTable = 8,
  ErrBadInputColorSpace = 9,
  ErrBadJpegColorSpace = 10,
  ErrMarkerTooLong = 11,
  ErrBadVersion = 12,
  ErrMcuTooBig = 13,
  ErrBadPoolId = 14,
  ErrBadPrecision = 15,
  ErrBadSampling = 18,
  ErrBadState = 20,
  ErrBadContextSize = 21,
  ErrBadVirtualAccess = 22,
  ErrRawRowsTooFew = 23,
  ErrCannotSuspend = 24,
  ErrCositedNotSupported = 25,
  ErrTooManyComponents = 26,
  ErrConversionNotSupported = 27,
  ErrBadQuantTableIndex = 31,
  ErrEmptyImage = 32,
  ErrOutputWrite = 37,
  ErrSamplingNotSupported = 38,
  ErrHuffCodeMissing = 40,
  ErrImageTooBig = 41,
  ErrNotSupported = 48,
  ErrNoBackingStore = 49,
  ErrNoHuffTable = 50,
  ErrNoQuantTable = 52,
  ErrOutOfMemory = 54,
  ErrTooFewRows = 67,
  ErrVirtualNotInMemory = 69,
  ErrRowTooWide = 70,
};

// Lifecycle states.
constexpr int32_t StateDestroyed = 0;
constexpr int32_t StateStart = 100;
constexpr int32_t StateScanning = 101;
constexpr int32_t StateRawOk = 102;
constexpr int32_t StateWritingCoefs = 103;

// The interface version that CreateCompressor accepts.
constexpr int32_t CompressorVersion = 62;

//----------------------------------------------------------------------------
struct ErrorHandler {
  void (*onFatal)(CompressContext* context);  // must not return to the raiser
  void (*onMessage)(CompressContext* context, int32_t level);  // never used
  void (*onReset)(CompressContext* context);
  int32_t lastCode;
  int32_t lastParams[20];  // 80 bytes; integers 0 and 1 carry the parameters
  int32_t verbosity;
  int32_t warnings;
};

struct ProgressRecord {
  void (*onProgress)(CompressContext* context);
  int32_t passCounter;
  int32_t passLimit;
  int32_t completedPasses;
  int32_t totalPasses;
};

// 64 quantizer values in natural (row-major) order.
struct QuantTable {
  uint16_t values[64];
  bool written;
};

struct HuffTable {
  uint8_t counts[17];  // entry L: number of codes of length L; entry 0 is 0
  uint8_t symbols[256];
  bool written;
  uint32_t revision;  // raised whenever counts or symbols are set
};

struct ComponentRecord {
  int32_t componentId;
  int32_t componentIndex;
  int32_t hSampling;
  int32_t vSampling;
  int32_t quantSlot;
  int32_t dcSlot;
  int32_t acSlot;
  uint32_t blockColumns;
  uint32_t blockRows;
  int32_t blockSize;
  uint32_t sampleColumns;
  uint32_t sampleRows;
  bool inUse;
  int32_t mcuBlocksWide;
  int32_t mcuBlocksHigh;
  int32_t mcuBlockTotal;
  int32_t mcuSampleColumns;
  int32_t lastColumnBlocks;
  int32_t lastRowBlocks;
  void* quantTableCopy;
  void* privateData;
};

constexpr int MaxComponents = 10;
constexpr int MaxScanComponents = 4;
constexpr int MaxMcuBlocks = 10;
// MCU positions with a zero-AC flag: the blocks of the front end's MCU.
constexpr int ZeroAcPositions = 6;

struct CompressContext {
  ErrorHandler* errorHandler;
  PoolAllocator* memory;
  ProgressRecord* progress;
  void* userData;
  bool decoderFlag;
  uint8_t naturalOrder[80];
  int32_t lifecycleState;
  Destination* destination;

  uint32_t imageWidth;
  uint32_t imageHeight;
  int32_t inputComponentCount;
  ColorSpace inputColorSpace;
  double gamma;

  int32_t samplePrecision;
  int32_t componentCount;
  ColorSpace outputColorSpace;
  ComponentRecord* components;  // MaxComponents records
  QuantTable* quantTables[4];
  HuffTable* dcHuffTables[4];
  HuffTable* acHuffTables[4];
  uint8_t arithDcLower[16];
  uint8_t arithDcUpper[16];
  uint8_t arithAcK[16];
  int32_t scanCount;
  const void* scanScript;
  bool rawPlaneInput;
  bool arithmeticCoding;
  bool optimizeTables;
  bool cosited;
  int32_t smoothing;
  int32_t transformMethod;
  uint32_t restartInterval;
  int32_t restartRows;

  bool emitJfif;
  uint8_t jfifVersionMajor;
  uint8_t jfifVersionMinor;
  uint8_t densityUnit;
  uint16_t xDensity;
  uint16_t yDensity;
  bool emitAdobe;

  uint32_t rowsAccepted;
  bool progressive;
  int32_t maxHSampling;
  int32_t maxVSampling;
  uint32_t bandCount;
  int32_t scanComponentCount;
  ComponentRecord* scanComponents[MaxScanComponents];
  uint32_t mcuColumns;
  uint32_t mcuRows;
  int32_t mcuBlockCount;
  int32_t mcuBlockComponent[MaxMcuBlocks];
  // The scan's MCU is the front end's 4:2:0 one: three components, the
  // first sampled 2 x 2 and the others 1 x 1, so blocks Y Y Y Y Cb Cr.
  bool frontEndMcu;
  int32_t spectralStart;
  int32_t spectralEnd;
  int32_t approxHigh;
  int32_t approxLow;

  MasterStage* masterStage;
  MainStage* mainStage;
  PrepStage* prepStage;
  CoefficientStage* coefStage;
  MarkerStage* markerStage;
  ColorStage* colorStage;
  DownsampleStage* downsampleStage;
  TransformStage* transformStage;
  EntropyStage* entropyStage;

  void* scriptBuffer;
  int32_t scriptBufferSize;
  bool legacyConverterFlag;
  const uint8_t* customHeader;
  uint32_t customHeaderLength;
  CpuFeatures cpuFeatures;
  // Every kernel of the image, chosen from cpuFeatures and inputColorSpace
  // when an image starts, unless the owner has set both itself and said so
  // with kernelsPreset (the extended interface, once per encoder).
  KernelTable kernels;
  bool kernelsPreset;
  // The owner encodes many images of one set-up (the extended interface):
  // EndFrame keeps the image's stages and memory, and the next BeginFrame
  // restarts them instead of building them anew. stagesKept says that an
  // image's stages are waiting; a failed image drops them.
  bool keepStages;
  bool stagesKept;
  int32_t zeroAcFlags[2];
  int32_t mcuZeroAcFlags[ZeroAcPositions];
  // Symbol counts of a whole frame by Huffman slot, set by an owner that
  // encodes the frame's restart intervals as images of their own (the
  // extended interface's band threads): where a slot's entry is set, the
  // statistics pass builds that slot's optimal table from these 256 counts
  // instead of the image's own. Null: the image's own counts.
  const uint64_t* sharedDcCounts[4];
  const uint64_t* sharedAcCounts[4];
};

//----------------------------------------------------------------------------
// Error model. RaiseError stores the code and parameters and calls onFatal,
// which leaves the raising code for good (it throws); it never returns.
ErrorHandler* InitErrorHandler(ErrorHandler* handler);
void DefaultFatalExit(CompressContext* context);
void ResetErrorHandler(CompressContext* context);
[[noreturn]] void RaiseError(CompressContext* context, int32_t code);
[[noreturn]] void RaiseError(CompressContext* context, int32_t code, int32_t p1);
[[noreturn]] void RaiseError(CompressContext* context, int32_t code, int32_t p1,
                             int32_t p2);

// What DefaultFatalExit throws after destroying the compressor.
struct CompressorAborted {
  int32_t code;
};

// Lifecycle.
void CreateCompressor(CompressContext* context, int32_t version, size_t size);
void MarkTablesWritten(CompressContext* context, bool written);
void BeginFrame(CompressContext* context, bool writeAllTables);
uint32_t WriteRawPlanes(CompressContext* context, SampleArray* planes,
                        uint32_t rowCount);
void EndFrame(CompressContext* context);
void AbortCompressor(CompressContext* context);
void DestroyCompressor(CompressContext* context);

}  // namespace mjpeg
