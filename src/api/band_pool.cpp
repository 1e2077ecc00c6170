// The encoder's pool of band threads: they sleep on one signal between
// frames; a frame raises the generation, and every thread, the calling one
// too, runs its own share of the tasks: thread w the indices w, w + threads,
// w + 2 threads... (the same thread the same bands on every frame, so each
// thread's heap requests are the same on every run). The caller waits until
// every task has finished, so no thread misses a generation.
#include "api/band_pool.h"

#include "io/platform_heap.h"
#include "io/platform_thread.h"
#include "mjpegx.h"

namespace mjpeg {

struct PoolWorker {
  BandPool* pool;
  uint32_t number;
  PlatformThread* thread;
};

struct BandPool {
  PlatformSignal* signal;
  uint32_t threads;
  PoolWorker* workers;  // threads - 1 of them
  // Under the signal's lock:
  uint64_t generation;  // raised by every RunBands
  bool stopping;
  BandTask task;
  void* context;
  uint32_t count;
  uint32_t finished;  // tasks of this generation that have returned
};

namespace {

// Runs the worker's share of the current generation's tasks; called and
// returning with the lock held.
void RunTasksLocked(BandPool* pool, uint32_t worker) {
  const BandTask task = pool->task;
  void* const context = pool->context;
  const uint32_t count = pool->count;
  for (uint32_t index = worker; index < count; index += pool->threads) {
    Unlock(pool->signal);
    task(context, worker, index);
    Lock(pool->signal);
    if (++pool->finished == count) WakeAll(pool->signal);
  }
}

void WorkerLoop(void* argument) {
  PoolWorker* const worker = static_cast<PoolWorker*>(argument);
  BandPool* const pool = worker->pool;
  uint64_t seen = 0;
  Lock(pool->signal);
  for (;;) {
    while (!pool->stopping && pool->generation == seen) Wait(pool->signal);
    if (pool->stopping) break;
    seen = pool->generation;
    RunTasksLocked(pool, worker->number);
  }
  Unlock(pool->signal);
}

void StopWorkers(BandPool* pool, uint32_t started) {
  Lock(pool->signal);
  pool->stopping = true;
  WakeAll(pool->signal);
  Unlock(pool->signal);
  for (uint32_t i = 0; i < started; ++i) JoinThread(pool->workers[i].thread);
}

}  // namespace

int32_t CreateBandPool(uint32_t threads, BandPool** created) {
  auto* pool = static_cast<BandPool*>(HeapAllocateZeroed(sizeof(BandPool)));
  if (pool == nullptr) return MJPEG_ERROR_OUT_OF_MEMORY;
  pool->threads = threads;
  pool->signal = CreateSignal();
  pool->workers =
      static_cast<PoolWorker*>(HeapAllocateZeroed(sizeof(PoolWorker) * (threads - 1)));
  if (pool->signal == nullptr || pool->workers == nullptr) {
    DeleteSignal(pool->signal);
    HeapRelease(pool->workers);
    HeapRelease(pool);
    return MJPEG_ERROR_OUT_OF_MEMORY;
  }
  for (uint32_t i = 0; i + 1 < threads; ++i) {
    PoolWorker* const worker = &pool->workers[i];
    worker->pool = pool;
    worker->number = i + 1;
    const ThreadStart started = StartThread(WorkerLoop, worker, &worker->thread);
    if (started != ThreadStart::Started) {
      StopWorkers(pool, i);
      DeleteSignal(pool->signal);
      HeapRelease(pool->workers);
      HeapRelease(pool);
      return started == ThreadStart::OutOfMemory ? MJPEG_ERROR_OUT_OF_MEMORY
                                                 : MJPEG_ERROR_THREADS;
    }
  }
  *created = pool;
  return MJPEG_OK;
}

void DeleteBandPool(BandPool* pool) {
  if (pool == nullptr) return;
  StopWorkers(pool, pool->threads - 1);
  DeleteSignal(pool->signal);
  HeapRelease(pool->workers);
  HeapRelease(pool);
}

void RunBands(BandPool* pool, BandTask task, void* context, uint32_t count) {
  Lock(pool->signal);
  pool->task = task;
  pool->context = context;
  pool->count = count;
  pool->finished = 0;
  ++pool->generation;
  WakeAll(pool->signal);
  RunTasksLocked(pool, 0);
  while (pool->finished < pool->count) Wait(pool->signal);
  Unlock(pool->signal);
}

}  // namespace mjpeg
