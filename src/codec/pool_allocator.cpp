// The pool memory manager: permanent and per-image pools, sample and block
// arrays, virtual block arrays, and the arithmetic helpers of the stages.
//
// Every piece comes from the heap with a 16-byte PoolPiece header in front of
// the bytes it hands out, so every result is 8-byte aligned. Small requests
// are carved back to back from shared pieces, which are zero-filled when
// obtained and never reused before their pool is released; each large request
// gets a piece of its own. Nothing is freed individually: the ImagePool goes
// at the end of every image, both pools and the allocator record at
// destruction. A virtual block array is always held whole in memory.
#include "codec/pool_allocator.h"

#include <cstring>

#include "codec/compress_context.h"
#include "io/platform_heap.h"

namespace mjpeg {

namespace {

// PoolPiece is declared alignas(8), so even with 4-byte pointers its 12 bytes of fields are padded
// to 16. The constant and the struct have to change together, because PieceMemory steps over the
// header by the constant alone.
static_assert(sizeof(PoolPiece) == PieceHeaderSize,
              "a piece header must keep the handed-out memory 8-byte aligned");

// Caps the size of a single piece, header included: MaxRequest (999999984) plus the 16-byte header
// is exactly this value. The running total is never compared with it.
constexpr int32_t kMaxMemory = 1000000000;
constexpr uint32_t kBlockBytes = sizeof(CoefBlock);
constexpr uint32_t kMaxAccessBands = 1000000000;

// The inverse of nothing kept elsewhere: callers get only this address, so a piece can be released
// only through the lists that hold its header.
uint8_t* PieceMemory(PoolPiece* piece) {
  return reinterpret_cast<uint8_t*>(piece) + PieceHeaderSize;
}

// totalAllocated is a 32-bit count; it wraps instead of overflowing.
void AddToTotal(PoolAllocator* memory, uint64_t bytes) {
  memory->totalAllocated = static_cast<int32_t>(
      static_cast<uint32_t>(memory->totalAllocated) +
      static_cast<uint32_t>(bytes));
}

// Mirrors AddToTotal with the same unsigned wrap, so matching additions and subtractions cancel
// even after the count has wrapped.
void SubtractFromTotal(PoolAllocator* memory, uint64_t bytes) {
  memory->totalAllocated = static_cast<int32_t>(
      static_cast<uint32_t>(memory->totalAllocated) -
      static_cast<uint32_t>(bytes));
}

// The id indexes two-element arrays in the allocator record and the slop tables, so this check has
// to run before the first such access.
void CheckPoolId(CompressContext* context, int32_t pool) {
  if (pool != PermanentPool && pool != ImagePool)
    RaiseError(context, ErrBadPoolId, pool);
}

// A request size as the pool operations take it: sizes that do not fit the
// request limit are passed on as one byte above it, so they are refused.
size_t RequestSize(uint64_t bytes) {
  // The comparison is made in 64 bits, before the narrowing. Where size_t has 32 bits, a plain
  // cast could turn a huge product into a small, acceptable size.
  return bytes > MaxRequest ? static_cast<size_t>(MaxRequest) + 1
                            : static_cast<size_t>(bytes);
}

// Adds 7 and clears the low three bits, which works because PoolAlignment is a power of two: 13
// becomes 20 and then 16, while 16 stays 16.
size_t RoundToAlignment(size_t size) {
  return (size + PoolAlignment - 1) & ~static_cast<size_t>(PoolAlignment - 1);
}

//----------------------------------------------------------------------------
// Pool requests

void* TakeSmall(CompressContext* context, int32_t pool, size_t size) {
  PoolAllocator* const memory = context->memory;
  // Tested before rounding, so the addition in RoundToAlignment cannot overflow. MaxRequest is
  // itself a multiple of 8, so an accepted size is still within the limit after rounding.
  if (size > MaxRequest) RaiseError(context, ErrOutOfMemory, 1);
  size = RoundToAlignment(size);
  CheckPoolId(context, pool);

  // First fit, oldest piece first. If no piece has room, last ends up as the tail of the list, or
  // stays null when the pool is still empty, and both the slop choice and the linking below depend
  // on that.
  PoolPiece* last = nullptr;
  PoolPiece* piece = memory->smallPools[pool];
  while (piece != nullptr && piece->left < size) {
    last = piece;
    piece = piece->next;
  }

  if (piece == nullptr) {
    // The pool's first piece gets the larger slop. In the permanent pool the later slop is 0, so a
    // further piece there holds just the request that caused it.
    uint32_t slop = last == nullptr ? FirstPoolSlop[pool] : ExtraPoolSlop[pool];
    // Keeps the whole piece within kMaxMemory. A request of 999999000 bytes leaves room for 984,
    // so a slop of 1600 is cut to 984; the largest request leaves none.
    const uint32_t room = static_cast<uint32_t>(kMaxMemory) -
                          static_cast<uint32_t>(size + PieceHeaderSize);
    if (slop > room) slop = room;
    size_t pieceBytes;
    for (;;) {
      pieceBytes = size + PieceHeaderSize + slop;
      piece = static_cast<PoolPiece*>(HeapAllocate(pieceBytes));
      if (piece != nullptr) break;
      // When the heap refuses, the spare room is halved and the request tried again: 1600, 800,
      // 400, 200, 100, 50, then failure at 25. A slop that starts below MinSlop therefore gets a
      // single attempt.
      slop /= 2;
      if (slop < MinSlop) RaiseError(context, ErrOutOfMemory, 2);
    }
    AddToTotal(memory, pieceBytes);
    piece->next = nullptr;
    piece->used = 0;
    // The piece is entered with its full capacity free; the common path below then takes the
    // request out of it, just as for an existing piece.
    piece->left = static_cast<uint32_t>(size + slop);
    // Appending at the tail keeps the list oldest first, which the search above relies on to find
    // the tail.
    if (last == nullptr)
      memory->smallPools[pool] = piece;
    else
      last->next = piece;
  }

  // Each request is zeroed as it is handed out, not its piece's spare room,
  // which may never be used.
  void* const result = PieceMemory(piece) + piece->used;
  // used and left move by the same rounded amount, so their sum stays the piece's capacity.
  // ReleasePieces computes the piece's size from that sum.
  piece->used += static_cast<uint32_t>(size);
  piece->left -= static_cast<uint32_t>(size);
  ZeroMemory(result, size);
  return result;
}

// Gives the request a piece of its own and links it at the head of the pool's large list. Unlike
// TakeSmall, it does not clear the memory, so callers have to fill it before reading.
void* TakeLarge(CompressContext* context, int32_t pool, size_t size) {
  PoolAllocator* const memory = context->memory;
  if (size > MaxRequest) RaiseError(context, ErrOutOfMemory, 3);
  size = RoundToAlignment(size);
  CheckPoolId(context, pool);

  const size_t pieceBytes = size + PieceHeaderSize;
  PoolPiece* const piece = static_cast<PoolPiece*>(HeapAllocate(pieceBytes));
  if (piece == nullptr) RaiseError(context, ErrOutOfMemory, 4);
  AddToTotal(memory, pieceBytes);
  piece->used = static_cast<uint32_t>(size);
  // With left at 0, used alone carries the rounded size, and the sum taken in ReleasePieces still
  // matches pieceBytes.
  piece->left = 0;
  piece->next = memory->largeBlocks[pool];
  memory->largeBlocks[pool] = piece;
  return PieceMemory(piece);
}

// An array of rowCount row pointers, rowBytes apart within chunks of as many
// rows as one large request may hold.
template <typename Row>
Row* TakeRows(CompressContext* context, int32_t pool, uint64_t rowBytes,
              uint32_t rowCount) {
  PoolAllocator* const memory = context->memory;
  uint64_t rowsPerChunk = rowCount;
  if (rowBytes != 0) {
    // The largest number of whole rows in one request. With rows of 1000000 bytes that is 999, so
    // 2000 rows come as chunks of 999, 999 and 2. Rows of zero bytes skip this division and share
    // one empty chunk.
    rowsPerChunk = MaxRequest / rowBytes;
    if (rowsPerChunk == 0) RaiseError(context, ErrRowTooWide);
    if (rowsPerChunk > rowCount) rowsPerChunk = rowCount;
  }
  // A side result for MaterializeVirtualArrays, which reads it straight after its TakeBlockRows
  // call; the next row-array request overwrites it.
  memory->lastRowsPerChunk = static_cast<int32_t>(rowsPerChunk);

  Row* const rows = static_cast<Row*>(TakeSmall(
      context, pool, RequestSize(uint64_t{rowCount} * sizeof(Row))));
  uint32_t row = 0;
  while (row < rowCount) {
    const uint32_t chunkRows = static_cast<uint32_t>(
        rowsPerChunk < rowCount - row ? rowsPerChunk : rowCount - row);
    // chunkRows never exceeds MaxRequest / rowBytes, so the product fits one large request and the
    // narrowing to size_t loses nothing.
    uint8_t* chunk = static_cast<uint8_t*>(
        TakeLarge(context, pool, static_cast<size_t>(chunkRows * rowBytes)));
    for (uint32_t k = 0; k < chunkRows; ++k, ++row) {
      rows[row] = reinterpret_cast<Row>(chunk);
      // Rows are packed without padding, so only the first row of a chunk is sure to be 8-byte
      // aligned when rowBytes is not a multiple of 8.
      chunk += rowBytes;
    }
  }
  return rows;
}

SampleArray TakeSampleRows(CompressContext* context, int32_t pool,
                           uint32_t samplesPerRow, uint32_t rowCount) {
  return TakeRows<SampleRow>(context, pool, samplesPerRow, rowCount);
}

BlockArray TakeBlockRows(CompressContext* context, int32_t pool,
                         uint32_t blocksPerRow, uint32_t rowCount) {
  // The product is formed in 64 bits: a block takes 128 bytes, so a count of 33554432 blocks would
  // already wrap a 32-bit size to 0.
  return TakeRows<BlockRow>(context, pool, uint64_t{blocksPerRow} * kBlockBytes,
                            rowCount);
}

//----------------------------------------------------------------------------
// Virtual block arrays

VirtualBlockArray RequestVirtualBlocks(CompressContext* context, int32_t pool,
                                       bool preZero, uint32_t blocksPerRow,
                                       uint32_t rowCount,
                                       uint32_t rowsPerAccess) {
  PoolAllocator* const memory = context->memory;
  // The list of arrays is dropped when the image pool is released, so a record living in any other
  // pool would be lost from it.
  if (pool != ImagePool) RaiseError(context, ErrBadPoolId, pool);
  VirtualBlockArray array = static_cast<VirtualBlockArray>(
      TakeSmall(context, pool, sizeof(VirtualBlockArrayRecord)));
  // A null window marks an array that is requested but not yet materialized; WindowVirtualBlocks
  // refuses it in that state.
  array->window = nullptr;
  array->rowCount = rowCount;
  array->blocksPerRow = blocksPerRow;
  array->rowsPerAccess = rowsPerAccess;
  array->preZero = preZero;
  array->backingOpen = false;
  array->next = memory->virtualBlockArrays;
  memory->virtualBlockArrays = array;
  return array;
}

// Gives storage to the arrays requested since the last call. Those that already have a window are
// skipped in both passes, so calling it again leaves their contents and write positions alone.
void MaterializeVirtualArrays(CompressContext* context) {
  PoolAllocator* const memory = context->memory;
  uint64_t bytesPerAccess = 0;
  for (VirtualBlockArray array = memory->virtualBlockArrays; array != nullptr;
       array = array->next) {
    if (array->window == nullptr)
      bytesPerAccess +=
          uint64_t{array->rowsPerAccess} * array->blocksPerRow * kBlockBytes;
  }
  if (bytesPerAccess == 0) return;

  for (VirtualBlockArray array = memory->virtualBlockArrays; array != nullptr;
       array = array->next) {
    if (array->window != nullptr) continue;
    // The number of access bands, rounded up: 17 rows in bands of 8 give 16 / 8 + 1 = 3.
    const uint32_t bands =
        array->rowsPerAccess == 0
            ? 0
            : (array->rowCount - 1) / array->rowsPerAccess + 1;
    if (bands > kMaxAccessBands) RaiseError(context, ErrNoBackingStore);
    array->rowsInMemory = array->rowCount;
    array->window = TakeBlockRows(context, ImagePool, array->blocksPerRow,
                                  array->rowsInMemory);
    array->rowsPerChunk = static_cast<uint32_t>(memory->lastRowsPerChunk);
    array->windowStart = 0;
    array->firstUnwritten = 0;
    array->dirty = false;
  }
}

// Returns row pointers for rows firstRow to firstRow + rowCount - 1, at most rowsPerAccess of
// them. Rows below firstUnwritten have been handed out for writing; this call moves that mark and
// clears pre-zeroed rows the first time they are opened for writing.
BlockArray WindowVirtualBlocks(CompressContext* context,
                               VirtualBlockArray array, uint32_t firstRow,
                               uint32_t rowCount, bool writable) {
  // Summed in 64 bits so that a large firstRow cannot wrap past the range test.
  const uint64_t end = uint64_t{firstRow} + rowCount;
  if (end > array->rowCount || rowCount > array->rowsPerAccess ||
      array->window == nullptr)
    RaiseError(context, ErrBadVirtualAccess);
  if (firstRow < array->windowStart ||
      end > uint64_t{array->windowStart} + array->rowsInMemory)
    RaiseError(context, ErrVirtualNotInMemory);

  if (array->firstUnwritten < end) {
    uint32_t start = array->firstUnwritten;
    if (array->firstUnwritten < firstRow) {
      // Writing has to proceed without gaps: a writable window starting beyond firstUnwritten
      // would leave skipped rows counted as written though nobody had filled or cleared them.
      if (writable) RaiseError(context, ErrBadVirtualAccess);
      start = firstRow;
    }
    // With firstUnwritten at 4, a writable window over rows 2 to 5 clears only rows 4 and 5 and
    // moves the mark to 6. A read leaves the mark alone, so the same rows are cleared again when
    // they are later opened.
    if (writable) array->firstUnwritten = static_cast<uint32_t>(end);
    if (array->preZero) {
      const size_t rowBytes = size_t{array->blocksPerRow} * kBlockBytes;
      for (uint64_t row = start; row < end; ++row)
        ZeroMemory(array->window[row - array->windowStart], rowBytes);
    } else if (!writable) {
      // Without preZero, rows not yet written have no defined contents, so reading them is an
      // error.
      RaiseError(context, ErrBadVirtualAccess);
    }
  }
  if (writable) array->dirty = true;
  return array->window + (firstRow - array->windowStart);
}

//----------------------------------------------------------------------------
// Release

void ReleasePieces(PoolAllocator* memory, PoolPiece** list) {
  PoolPiece* piece = *list;
  *list = nullptr;
  while (piece != nullptr) {
    // The link lies in the piece's own header, so it has to be read before the piece goes back to
    // the heap.
    PoolPiece* const next = piece->next;
    SubtractFromTotal(memory,
                      uint64_t{piece->used} + piece->left + PieceHeaderSize);
    HeapRelease(piece);
    piece = next;
  }
}

void ReleasePool(CompressContext* context, int32_t pool) {
  PoolAllocator* const memory = context->memory;
  CheckPoolId(context, pool);
  // The array records live in the image pool's small pieces, so the list head has to be cleared
  // along with them or it would point into released memory.
  if (pool == ImagePool) memory->virtualBlockArrays = nullptr;
  ReleasePieces(memory, &memory->largeBlocks[pool]);
  ReleasePieces(memory, &memory->smallPools[pool]);
}

// The record goes last because ReleasePool still reads its lists and updates its total.
void DestroyAllocator(CompressContext* context) {
  ReleasePool(context, ImagePool);
  ReleasePool(context, PermanentPool);
  HeapRelease(context->memory);
  context->memory = nullptr;
}

}  // namespace

//----------------------------------------------------------------------------
// Wiring

void CreateAllocator(CompressContext* context) {
  // Cleared first, so a failed allocation leaves the context with no allocator rather than a stale
  // pointer.
  context->memory = nullptr;
  PoolAllocator* const memory =
      static_cast<PoolAllocator*>(HeapAllocate(sizeof(PoolAllocator)));
  if (memory == nullptr) RaiseError(context, ErrOutOfMemory, 0);

  memory->takeSmall = TakeSmall;
  memory->takeLarge = TakeLarge;
  memory->takeSampleRows = TakeSampleRows;
  memory->takeBlockRows = TakeBlockRows;
  memory->requestVirtualBlocks = RequestVirtualBlocks;
  memory->materializeVirtualArrays = MaterializeVirtualArrays;
  memory->windowVirtualBlocks = WindowVirtualBlocks;
  memory->releasePool = ReleasePool;
  memory->destroyAllocator = DestroyAllocator;
  memory->reserved = 0;
  memory->maxMemory = kMaxMemory;
  for (int32_t pool = PermanentPool; pool <= ImagePool; ++pool) {
    memory->smallPools[pool] = nullptr;
    memory->largeBlocks[pool] = nullptr;
  }
  memory->virtualBlockArrays = nullptr;
  // The count starts with the record itself, so it does not return to zero when both pools are
  // empty.
  memory->totalAllocated = static_cast<int32_t>(sizeof(PoolAllocator));
  memory->lastRowsPerChunk = 0;
  context->memory = memory;
}

int32_t DivRoundUp(int32_t a, int32_t b) { return (a + b - 1) / b; }

// With a = 18 and b = 8, t is 25 and 25 - 1 gives 24. As in DivRoundUp, a + b - 1 has to fit in 32
// bits.
int32_t RoundUp(int32_t a, int32_t b) {
  const int32_t t = a + b - 1;
  return t - t % b;
}

void ZeroMemory(void* target, size_t size) { std::memset(target, 0, size); }

}  // namespace mjpeg
