// A pool of threads kept by an encoder: each frame hands it a count of
// tasks (its restart bands), which the pool's threads and the calling thread
// take in turn until none is left.
#pragma once

#include <cstdint>

namespace mjpeg {

struct BandPool;

// Runs task number `index` on the thread numbered `worker` (0 is the calling
// thread, 1 .. threads - 1 the pool's); a worker runs one task at a time.
using BandTask = void (*)(void* context, uint32_t worker, uint32_t index);

// A pool of threads - 1 started threads into *pool: MJPEG_OK, else
// MJPEG_ERROR_OUT_OF_MEMORY or MJPEG_ERROR_THREADS (a thread the system would
// not start), with nothing left running.
int32_t CreateBandPool(uint32_t threads, BandPool** pool);
// Ends and joins the pool's threads; null is allowed.
void DeleteBandPool(BandPool* pool);

// Calls task(context, worker, index) once for every index below `count`,
// index i on worker i % threads (worker 0 the calling thread), and returns
// when all calls have returned. A task must not throw.
void RunBands(BandPool* pool, BandTask task, void* context, uint32_t count);

}  // namespace mjpeg
