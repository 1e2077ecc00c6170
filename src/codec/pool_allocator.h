// The pool memory manager: two pools released as a whole, sample and block
// arrays, virtual block arrays, and the small arithmetic helpers of the stages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/sample_rows.h"

namespace mjpeg {

struct CompressContext;

// 64 signed 16-bit coefficients in natural (row-major) order.
using CoefBlock = int16_t[64];
using BlockRow = CoefBlock*;
using BlockArray = BlockRow*;

constexpr int32_t PermanentPool = 0;  // lives until the compressor is destroyed
constexpr int32_t ImagePool = 1;      // released at the end of every image

constexpr uint32_t MaxRequest = 999999984;  // 1000000000 - PieceHeaderSize
constexpr uint32_t PoolAlignment = 8;
constexpr uint32_t PieceHeaderSize = 16;
constexpr uint32_t MinSlop = 50;
constexpr uint32_t FirstPoolSlop[2] = {1600, 16000};
constexpr uint32_t ExtraPoolSlop[2] = {0, 5000};

// A heap piece: this 16-byte header, then the memory handed out.
struct alignas(8) PoolPiece {
  PoolPiece* next;
  uint32_t used;  // bytes handed out
  uint32_t left;  // bytes still free
};

struct VirtualBlockArrayRecord {
  BlockArray window;
  uint32_t rowCount;
  uint32_t blocksPerRow;
  uint32_t rowsPerAccess;
  uint32_t rowsInMemory;
  uint32_t rowsPerChunk;
  uint32_t windowStart;
  uint32_t firstUnwritten;
  bool preZero;
  bool dirty;
  bool backingOpen;
  VirtualBlockArrayRecord* next;
};
using VirtualBlockArray = VirtualBlockArrayRecord*;

struct PoolAllocator {
  void* (*takeSmall)(CompressContext* context, int32_t pool, size_t size);
  void* (*takeLarge)(CompressContext* context, int32_t pool, size_t size);
  SampleArray (*takeSampleRows)(CompressContext* context, int32_t pool,
                                uint32_t samplesPerRow, uint32_t rowCount);
  BlockArray (*takeBlockRows)(CompressContext* context, int32_t pool,
                              uint32_t blocksPerRow, uint32_t rowCount);
  VirtualBlockArray (*requestVirtualBlocks)(CompressContext* context,
                                            int32_t pool, bool preZero,
                                            uint32_t blocksPerRow,
                                            uint32_t rowCount,
                                            uint32_t rowsPerAccess);
  void (*materializeVirtualArrays)(CompressContext* context);
  BlockArray (*windowVirtualBlocks)(CompressContext* context,
                                    VirtualBlockArray array, uint32_t firstRow,
                                    uint32_t rowCount, bool writable);
  void (*releasePool)(CompressContext* context, int32_t pool);
  void (*destroyAllocator)(CompressContext* context);
  uint32_t reserved;
  int32_t maxMemory;
  PoolPiece* smallPools[2];   // oldest first
  PoolPiece* largeBlocks[2];  // newest first
  VirtualBlockArrayRecord* virtualBlockArrays;  // newest first
  int32_t totalAllocated;
  int32_t lastRowsPerChunk;
};

// Run by CreateCompressor: sets context->memory.
void CreateAllocator(CompressContext* context);

// (a + b - 1) / b for a >= 0, b > 0.
int32_t DivRoundUp(int32_t a, int32_t b);
// a rounded up to a multiple of b.
int32_t RoundUp(int32_t a, int32_t b);
void ZeroMemory(void* target, size_t size);

}  // namespace mjpeg
