// Pool allocator: small-piece carving and slop sizes, large pieces, sample
// and block arrays, virtual block arrays, release accounting and errors.
#include "codec/pool_allocator.h"

#include <cstring>

#include <gtest/gtest.h>

#include "codec/compress_context.h"
#include "support/compressor_harness.h"

namespace {

using namespace mjpeg;
using mjpeg_test::CatchRaised;
using mjpeg_test::RaisedError;
using mjpeg_test::ScopedHeapFailure;
using mjpeg_test::TestCompressor;

// Addresses are compared as integers so that alignment can be tested with % and distances taken
// between separate pieces.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Returns true for n = 0, and stops at the first byte that is not zero.
bool AllZero(const void* p, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// The allocator counts its own record in totalAllocated, so the total starts above zero. The later
// tests therefore measure differences from a starting value.
TEST(PoolAllocatorTest, CreatedEmptyWithItsOwnSizeCounted) {
  TestCompressor compressor;
  const PoolAllocator& memory = *compressor->memory;
  EXPECT_EQ(memory.totalAllocated, static_cast<int32_t>(sizeof(PoolAllocator)));
  EXPECT_EQ(memory.maxMemory, 1000000000);
  EXPECT_EQ(memory.reserved, 0u);
  // Index 0 is the permanent pool and index 1 the image pool. Neither owns a piece until the first
  // request reaches it.
  for (int pool = 0; pool < 2; ++pool) {
    EXPECT_EQ(memory.smallPools[pool], nullptr);
    EXPECT_EQ(memory.largeBlocks[pool], nullptr);
  }
  EXPECT_EQ(memory.virtualBlockArrays, nullptr);
}

TEST(PoolAllocatorTest, SmallRequestsAreZeroedAndPacked8BytesApart) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  for (int32_t pool : {PermanentPool, ImagePool}) {
    SCOPED_TRACE(pool);
    uint8_t* first = static_cast<uint8_t*>(
        context->memory->takeSmall(context, pool, 1));
    uint8_t* second = static_cast<uint8_t*>(
        context->memory->takeSmall(context, pool, 1));
    EXPECT_EQ(Address(first) % 8, 0u);
    // One byte was asked for, but the whole rounded 8 bytes have to be zero.
    EXPECT_TRUE(AllZero(first, 8));
    EXPECT_EQ(Address(second), Address(first) + 8);
    // The used count includes the padding: two requests of 1 byte take 2 * 8 = 16.
    EXPECT_EQ(context->memory->smallPools[pool]->used, 16u);
  }
}

// The first piece of a pool carries FirstPoolSlop spare bytes, every later
// one ExtraPoolSlop; requests count rounded up to 8 bytes.
TEST(PoolAllocatorTest, PieceSizesFollowTheSlopOfEachPool) {
  struct Case {
    int32_t pool;
    uint32_t firstSlop;
    uint32_t laterSlop;
  };
  constexpr Case kCases[] = {{ImagePool, 16000, 5000}, {PermanentPool, 1600, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pool);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    PoolAllocator& memory = *context->memory;
    const int32_t start = memory.totalAllocated;

    // The piece is the request, a 16-byte header and the spare bytes: 96 + 16 + 16000 = 16112 for
    // the image pool and 96 + 16 + 1600 = 1712 for the permanent one.
    memory.takeSmall(context, c.pool, 96);
    EXPECT_EQ(memory.totalAllocated - start,
              static_cast<int32_t>(96 + 16 + c.firstSlop));
    // 100 rounds up to 104 and comes out of the spare bytes, leaving 16000 - 104 = 15896 in the
    // image pool. No new piece is needed.
    memory.takeSmall(context, c.pool, 100);
    const PoolPiece* first = memory.smallPools[c.pool];
    EXPECT_EQ(first->used, 96u + 104u);
    EXPECT_EQ(first->left, c.firstSlop - 104);

    const int32_t beforeSecond = memory.totalAllocated;
    // The first piece is now 104 bytes short of this request, so a second one is made and linked
    // behind it. For the image pool it takes 16000 + 16 + 5000 = 21016 bytes.
    memory.takeSmall(context, c.pool, c.firstSlop);  // no longer fits
    const PoolPiece* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(memory.totalAllocated - beforeSecond,
              static_cast<int32_t>(c.firstSlop + 16 + c.laterSlop));
    EXPECT_EQ(second->left, c.laterSlop);

    // In the image pool both pieces have room for 8 bytes, so the growth of the first one shows
    // that the search starts at the oldest.
    memory.takeSmall(context, c.pool, 8);  // the oldest piece serves first
    EXPECT_EQ(first->used, 96u + 104u + 8u);
  }
}

// A refused piece is asked for again with half the spare bytes until the
// spare amount drops below 50.
TEST(PoolAllocatorTest, RefusedSmallPieceHalvesTheSlopThenRaises) {
  struct Case {
    int32_t pool;
    uint64_t heapRequests;  // 16000 .. 62, or 1600 .. 50
  };
  // The image pool tries 16000, 8000, 4000, 2000, 1000, 500, 250, 125 and 62, which is nine
  // requests; the next half, 31, is below 50. The permanent pool goes from 1600 down to exactly 50
  // in six, so 50 itself is still tried.
  constexpr Case kCases[] = {{ImagePool, 9}, {PermanentPool, 6}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pool);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    // The guard comes after the compressor, whose own allocation would otherwise be refused.
    // Requests are counted from here, and the second argument extends the refusal to all of them.
    ScopedHeapFailure refuseAll(1, true);
    const RaisedError error =
        CatchRaised([&] { context->memory->takeSmall(context, c.pool, 8); });
    EXPECT_EQ(error.code, ErrOutOfMemory);
    // The parameter of ErrOutOfMemory tells which step failed. 2 is a small piece refused by the
    // heap; the other numbers appear in the tests below.
    EXPECT_EQ(error.param0, 2);
    EXPECT_EQ(mjpeg::HeapRequestCount(), c.heapRequests);
  }
}

TEST(PoolAllocatorTest, OneRefusalIsAbsorbedByASmallerSlop) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  const int32_t start = context->memory->totalAllocated;
  {
    // Refuses the first request alone, so the second, with half the spare bytes, succeeds.
    ScopedHeapFailure refuseFirst(1);
    context->memory->takeSmall(context, ImagePool, 96);
    EXPECT_EQ(mjpeg::HeapRequestCount(), 2u);
  }
  // The total counts the piece that was really obtained, with 8000 spare bytes, and nothing for
  // the refused one.
  EXPECT_EQ(context->memory->totalAllocated - start, 96 + 16 + 8000);
  EXPECT_EQ(context->memory->smallPools[ImagePool]->left, 8000u);
}

TEST(PoolAllocatorTest, LargeRequestsGetOwnPiecesNewestFirst) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  PoolAllocator& memory = *context->memory;
  const int32_t start = memory.totalAllocated;
  void* first = memory.takeLarge(context, ImagePool, 1000);
  void* second = memory.takeLarge(context, ImagePool, 13);
  // Each large request has its own 16-byte header, and 13 rounds up to 16: (1000 + 16) + (16 + 16)
  // = 1048.
  EXPECT_EQ(memory.totalAllocated - start, 1000 + 16 + 16 + 16);
  // Large pieces are linked in at the head, unlike small ones, which are added at the end. They
  // get no spare bytes, so left is 0.
  const PoolPiece* head = memory.largeBlocks[ImagePool];
  EXPECT_EQ(Address(head) + PieceHeaderSize, Address(second));
  EXPECT_EQ(head->used, 16u);
  EXPECT_EQ(head->left, 0u);
  EXPECT_EQ(Address(head->next) + PieceHeaderSize, Address(first));
  EXPECT_EQ(Address(first) % 8, 0u);
}

TEST(PoolAllocatorTest, ErrorsCarryTheirParameters) {
  struct Case {
    const char* name;
    void (*action)(CompressContext*);
    int32_t code;
    int32_t param0;
  };
  static const Case kCases[] = {
      {"small pool 2",
       [](CompressContext* c) { c->memory->takeSmall(c, 2, 8); },
       ErrBadPoolId, 2},
      {"large pool -1",
       [](CompressContext* c) { c->memory->takeLarge(c, -1, 8); },
       ErrBadPoolId, -1},
      {"release pool 5", [](CompressContext* c) { c->memory->releasePool(c, 5); },
       ErrBadPoolId, 5},
      {"virtual array in the permanent pool",
       [](CompressContext* c) {
         // Virtual arrays are accepted in the image pool only. The parameter 0 is the number of
         // the permanent pool.
         c->memory->requestVirtualBlocks(c, PermanentPool, false, 1, 1, 1);
       },
       ErrBadPoolId, 0},
      {"small above the limit",
       [](CompressContext* c) {
         // One byte above the largest request. MaxRequest is widened first so that the sum is
         // computed in size_t.
         c->memory->takeSmall(c, ImagePool, size_t{MaxRequest} + 1);
       },
       ErrOutOfMemory, 1},
      {"large above the limit",
       [](CompressContext* c) {
         c->memory->takeLarge(c, ImagePool, size_t{MaxRequest} + 1);
       },
       ErrOutOfMemory, 3},
      {"large refused by the heap",
       [](CompressContext* c) {
         // The guard sits inside the action because the compressor is built before it runs.
         // Leaving the lambda through the raised error also ends the refusal.
         ScopedHeapFailure refuse(1);
         c->memory->takeLarge(c, ImagePool, 64);
       },
       ErrOutOfMemory, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestCompressor compressor;
    // A value no case expects, so a matching param0 has to come from the error and not from an
    // earlier state.
    compressor->errorHandler->lastParams[0] = -12345;
    const RaisedError error = CatchRaised([&] { c.action(compressor.get()); });
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.param0, c.param0);
  }
}

// The context is put together by hand, since the failure under test happens inside
// CreateCompressor, which TestCompressor would already have run.
TEST(PoolAllocatorTest, RefusedAllocatorRecordRaisesAndLeavesNoAllocator) {
  ErrorHandler handler{};
  InitErrorHandler(&handler);
  handler.onFatal = mjpeg_test::ThrowRaisedError;
  CompressContext context{};
  context.errorHandler = &handler;
  // Declared outside the block so that the error outlives the guard and the checks run with the
  // heap working again.
  RaisedError error{};
  {
    ScopedHeapFailure refuse(1);
    error = CatchRaised([&] {
      CreateCompressor(&context, CompressorVersion, sizeof(CompressContext));
    });
  }
  EXPECT_EQ(error.code, ErrOutOfMemory);
  EXPECT_EQ(error.param0, 0);
  // The pointer has to be null because DestroyCompressor runs next on this half-built context. It
  // must cope with the lack of an allocator and still reach the destroyed state.
  EXPECT_EQ(context.memory, nullptr);
  DestroyCompressor(&context);
  EXPECT_EQ(context.lifecycleState, StateDestroyed);
}

TEST(PoolAllocatorTest, SampleAndBlockRowsLieBackToBackInOneChunk) {
  struct Case {
    bool blocks;
    uint32_t perRow;
    uint32_t rows;
    // A sample is one byte and a block 128 bytes, 64 coefficients of two bytes each, so a row of 3
    // blocks has 384 bytes.
    uint32_t rowBytes;
  };
  constexpr Case kCases[] = {
      {false, 104, 16, 104}, {false, 1, 3, 1}, {true, 3, 4, 384}, {true, 1, 1, 128}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.blocks ? "blocks " : "samples ")
                                    << c.perRow << " x " << c.rows);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    PoolAllocator& memory = *context->memory;
    // Sized for the largest case, 16 rows; a case with more rows needs a larger array.
    uintptr_t rows[16];
    if (c.blocks) {
      BlockArray array = memory.takeBlockRows(context, ImagePool, c.perRow, c.rows);
      for (uint32_t r = 0; r < c.rows; ++r) rows[r] = Address(array[r]);
    } else {
      SampleArray array =
          memory.takeSampleRows(context, ImagePool, c.perRow, c.rows);
      for (uint32_t r = 0; r < c.rows; ++r) rows[r] = Address(array[r]);
    }
    EXPECT_EQ(memory.lastRowsPerChunk, static_cast<int32_t>(c.rows));
    const PoolPiece* chunk = memory.largeBlocks[ImagePool];
    ASSERT_NE(chunk, nullptr);
    // One large piece holds all the rows, and its used size is just the row data, so the array of
    // row pointers has to be stored elsewhere.
    EXPECT_EQ(chunk->next, nullptr);
    // Only the whole chunk is rounded up to 8, not each row: three rows of 1 byte lie at offsets
    // 0, 1 and 2 and use 8 bytes together.
    EXPECT_EQ(chunk->used, (c.rows * c.rowBytes + 7) / 8 * 8);
    EXPECT_EQ(rows[0], Address(chunk) + PieceHeaderSize);
    for (uint32_t r = 1; r < c.rows; ++r) EXPECT_EQ(rows[r] - rows[r - 1], c.rowBytes);
  }
}

TEST(PoolAllocatorTest, RowsLongerThanOneRequestRaiseRowTooWide) {
  struct Case {
    bool blocks;
    uint32_t perRow;
  };
  // The limit applies to bytes per row, so blocks are divided by 128 to find the first count above
  // it. The last case is 2^25 * 128 = 2^32, which would wrap to 0 in 32-bit arithmetic and pass as
  // a tiny row.
  constexpr Case kCases[] = {
      {false, MaxRequest + 1},
      {false, 0xFFFFFFFFu},
      {true, MaxRequest / 128 + 1},
      {true, 1u << 25},  // 2^32 bytes per row
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.perRow);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    const RaisedError error = CatchRaised([&] {
      if (c.blocks)
        context->memory->takeBlockRows(context, ImagePool, c.perRow, 2);
      else
        context->memory->takeSampleRows(context, ImagePool, c.perRow, 2);
    });
    EXPECT_EQ(error.code, ErrRowTooWide);
  }
}

// Mixes all kinds of request in one image, since a kind whose size is added on taking but not
// subtracted on release would make the total drift from image to image.
TEST(PoolAllocatorTest, ReleasingThePoolsRestoresTheTotal) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  PoolAllocator& memory = *context->memory;
  memory.takeSmall(context, PermanentPool, 500);
  const int32_t betweenImages = memory.totalAllocated;

  memory.takeSmall(context, ImagePool, 20000);
  memory.takeSmall(context, ImagePool, 30);
  memory.takeLarge(context, ImagePool, 5000);
  memory.takeSampleRows(context, ImagePool, 104, 16);
  memory.requestVirtualBlocks(context, ImagePool, true, 2, 4, 2);
  // Materializing comes before the release so that the rows of the virtual array are really
  // allocated and have to be given back too.
  memory.materializeVirtualArrays(context);
  EXPECT_GT(memory.totalAllocated, betweenImages);

  memory.releasePool(context, ImagePool);
  EXPECT_EQ(memory.totalAllocated, betweenImages);
  EXPECT_EQ(memory.smallPools[ImagePool], nullptr);
  EXPECT_EQ(memory.largeBlocks[ImagePool], nullptr);
  // Virtual arrays live in the image pool, so their list has to be emptied with it; a head left
  // behind would point into freed memory.
  EXPECT_EQ(memory.virtualBlockArrays, nullptr);
  EXPECT_NE(memory.smallPools[PermanentPool], nullptr);

  memory.releasePool(context, PermanentPool);
  // Releasing the permanent pool frees its pieces but not the allocator record, so the total
  // returns to the value it had at creation.
  EXPECT_EQ(memory.totalAllocated, static_cast<int32_t>(sizeof(PoolAllocator)));
}

//----------------------------------------------------------------------------
// Virtual block arrays: 6 rows of 2 blocks, accessed 2 rows at a time.

constexpr uint32_t kVirtualRows = 6;
constexpr uint32_t kVirtualBlocks = 2;
// Two blocks of 128 bytes make 256 bytes per row.
constexpr size_t kVirtualRowBytes = kVirtualBlocks * sizeof(CoefBlock);

TEST(PoolAllocatorTest, VirtualArraysAreHeldWholeAfterMaterializing) {
  TestCompressor compressor;
  CompressContext* context = compressor.get();
  PoolAllocator& memory = *context->memory;
  VirtualBlockArray older =
      memory.requestVirtualBlocks(context, ImagePool, false, kVirtualBlocks,
                                  kVirtualRows, 2);
  VirtualBlockArray newer =
      memory.requestVirtualBlocks(context, ImagePool, true, 1, 3, 1);
  EXPECT_EQ(memory.virtualBlockArrays, newer);
  EXPECT_EQ(newer->next, older);
  // A request only notes the dimensions. The window stays null until materializeVirtualArrays
  // allocates the rows, so the access just below has to raise.
  EXPECT_EQ(older->window, nullptr);

  const RaisedError early = CatchRaised(
      [&] { memory.windowVirtualBlocks(context, older, 0, 2, true); });
  EXPECT_EQ(early.code, ErrBadVirtualAccess);

  memory.materializeVirtualArrays(context);
  // Both arrays are held in full, so the window starts at row 0, covers every row and needs no
  // backing store.
  for (VirtualBlockArray array : {older, newer}) {
    ASSERT_NE(array->window, nullptr);
    EXPECT_EQ(array->rowsInMemory, array->rowCount);
    EXPECT_EQ(array->rowsPerChunk, array->rowCount);
    EXPECT_EQ(array->windowStart, 0u);
    EXPECT_EQ(array->firstUnwritten, 0u);
    EXPECT_FALSE(array->dirty);
    EXPECT_FALSE(array->backingOpen);
  }
}

TEST(PoolAllocatorTest, VirtualArrayAccessRules) {
  struct Case {
    const char* name;
    bool preZero;
    uint32_t writtenRows;  // rows 0 .. writtenRows - 1 written beforehand
    uint32_t firstRow;
    uint32_t rowCount;
    bool writable;
    int32_t expectedCode;  // 0: the access succeeds
  };
  // Writes must not leave a gap: starting at row 4 with nothing written skips rows 0 to 3, and
  // pre-zeroing does not excuse that. Reads of unwritten rows need pre-zeroing. 5 + 2 = 7 runs
  // past the 6 rows, and 0xFFFFFFFF + 2 would wrap to 1 in 32 bits, so that end must not be
  // computed naively. Three rows exceed the two declared.
  constexpr Case kCases[] = {
      {"write skipping unwritten rows", true, 0, 4, 2, true, ErrBadVirtualAccess},
      {"write skipping, not pre-zeroed", false, 0, 4, 2, true, ErrBadVirtualAccess},
      {"read unwritten pre-zeroed rows", true, 0, 4, 2, false, 0},
      {"read unwritten rows", false, 0, 0, 2, false, ErrBadVirtualAccess},
      {"read partly unwritten rows", false, 2, 1, 2, false, ErrBadVirtualAccess},
      {"read written rows", false, 2, 0, 2, false, 0},
      {"write the next rows", false, 2, 2, 2, true, 0},
      {"rewrite written rows", false, 4, 0, 2, true, 0},
      {"past the last row", true, 0, 5, 2, false, ErrBadVirtualAccess},
      {"far past the last row", true, 0, 0xFFFFFFFFu, 2, false, ErrBadVirtualAccess},
      {"more rows than declared", true, 0, 0, 3, false, ErrBadVirtualAccess},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestCompressor compressor;
    CompressContext* context = compressor.get();
    PoolAllocator& memory = *context->memory;
    VirtualBlockArray array = memory.requestVirtualBlocks(
        context, ImagePool, c.preZero, kVirtualBlocks, kVirtualRows, 2);
    memory.materializeVirtualArrays(context);
    // Rows are opened in pairs because 2 is the declared maximum per access. Each pair starts
    // where the last one ended, which keeps the rule against gaps, and writtenRows has to be even.
    for (uint32_t row = 0; row < c.writtenRows; row += 2)
      memory.windowVirtualBlocks(context, array, row, 2, true);
    // Fills all rows directly through the window, past the access rules. Any zero bytes found
    // later were therefore written by the access under test and are not left from the allocation.
    for (uint32_t row = 0; row < kVirtualRows; ++row)
      std::memset(array->window[row], 0x55, kVirtualRowBytes);
    const uint32_t unwrittenBefore = array->firstUnwritten;

    if (c.expectedCode != 0) {
      const RaisedError error = CatchRaised([&] {
        memory.windowVirtualBlocks(context, array, c.firstRow, c.rowCount,
                                   c.writable);
      });
      EXPECT_EQ(error.code, c.expectedCode);
      continue;
    }
    BlockArray rows = memory.windowVirtualBlocks(context, array, c.firstRow,
                                                 c.rowCount, c.writable);
    // With the whole array in memory, the result is simply the row pointer at firstRow; nothing is
    // moved or copied.
    EXPECT_EQ(rows, array->window + c.firstRow);
    // The flag stays set once any write access was made, so the rows written beforehand count even
    // when the tested access only reads.
    EXPECT_EQ(array->dirty, c.writable || c.writtenRows > 0);
    const uint32_t end = c.firstRow + c.rowCount;
    // The mark moves forward only for writes that pass it: writing rows 2 and 3 takes it from 2 to
    // 4, while rewriting rows 0 and 1 leaves it at 4. Reading pre-zeroed rows does not move it.
    EXPECT_EQ(array->firstUnwritten,
              c.writable && end > unwrittenBefore ? end : unwrittenBefore);
    for (uint32_t r = 0; r < c.rowCount; ++r) {
      // Rows are cleared when they are first opened and only in a pre-zeroed array. Reading rows 4
      // and 5 with nothing written gives zeros; without pre-zeroing the 0x55 bytes remain.
      const bool zeroed = c.preZero && c.firstRow + r >= unwrittenBefore;
      EXPECT_EQ(AllZero(rows[r], kVirtualRowBytes), zeroed) << "row " << r;
    }
  }
}

TEST(PoolAllocatorTest, RoundingHelpers) {
  struct Case {
    int32_t a, b, divRoundUp, roundUp;
  };
  // Exact multiples stay as they are: 8 gives 1 and 8, while 9 gives 2 and 16. 65500 / 16 is
  // 4093.75, so it rounds to 4094 and 4094 * 16 = 65504.
  constexpr Case kCases[] = {{0, 8, 0, 0},    {1, 8, 1, 8},     {8, 8, 1, 8},
                             {9, 8, 2, 16},   {40, 16, 3, 48},  {24, 16, 2, 32},
                             {65500, 16, 4094, 65504}, {7, 1, 7, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(DivRoundUp(c.a, c.b), c.divRoundUp);
    EXPECT_EQ(RoundUp(c.a, c.b), c.roundUp);
  }
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // Starts and ends inside the array so that the bytes on either side show whether the range was
  // overrun.
  ZeroMemory(bytes + 1, 3);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_TRUE(AllZero(bytes + 1, 3));
  EXPECT_EQ(bytes[4], 5);
}

}  // namespace
