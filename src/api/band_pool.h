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

// A pool of threads - 1 started threads, or null when memory or a thread
// cannot be had (then nothing is left running).
BandPool* CreateBandPool(uint32_t threads);
// Ends and joins the pool's threads; null is allowed.
void DeleteBandPool(BandPool* pool);

// Calls task(context, worker, index) once for every index below `count`,
// spread over the pool's threads and the calling one, and returns when all
// calls have returned. A task must not throw.
void RunBands(BandPool* pool, BandTask task, void* context, uint32_t count);

}  // namespace mjpeg
