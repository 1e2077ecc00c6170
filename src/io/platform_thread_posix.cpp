// Threads and signals on POSIX: pthreads.
#include <pthread.h>

#include "io/platform_heap.h"
#include "io/platform_thread.h"

namespace mjpeg {

// StartThread allocates this record, the new thread reads it in RunThread and JoinThread releases
// it, so a started thread is joined exactly once and its pointer is invalid afterwards.
struct PlatformThread {
  pthread_t handle;
  ThreadRoutine routine;
  void* argument;
};

struct PlatformSignal {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};

namespace {

// Adapts a ThreadRoutine, which returns nothing, to the signature pthread_create requires.
void* RunThread(void* record) {
  PlatformThread* const thread = static_cast<PlatformThread*>(record);
  thread->routine(thread->argument);
  return nullptr;
}

}  // namespace

ThreadStart StartThread(ThreadRoutine routine, void* argument, PlatformThread** started) {
  auto* thread = static_cast<PlatformThread*>(HeapAllocate(sizeof(PlatformThread)));
  if (thread == nullptr) return ThreadStart::OutOfMemory;
  // Both fields are set before pthread_create, because the new thread may read them before that
  // call returns.
  thread->routine = routine;
  thread->argument = argument;
  if (pthread_create(&thread->handle, nullptr, RunThread, thread) != 0) {
    // No thread exists to use the record, so it is released here and *started stays unwritten.
    HeapRelease(thread);
    return ThreadStart::Refused;
  }
  *started = thread;
  return ThreadStart::Started;
}

void JoinThread(PlatformThread* thread) {
  pthread_join(thread->handle, nullptr);
  HeapRelease(thread);
}

PlatformSignal* CreateSignal() {
  auto* signal = static_cast<PlatformSignal*>(HeapAllocate(sizeof(PlatformSignal)));
  if (signal == nullptr) return nullptr;
  if (pthread_mutex_init(&signal->mutex, nullptr) != 0) {
    HeapRelease(signal);
    return nullptr;
  }
  if (pthread_cond_init(&signal->condition, nullptr) != 0) {
    // The mutex is already initialised at this point, so it is destroyed before its memory is
    // released.
    pthread_mutex_destroy(&signal->mutex);
    HeapRelease(signal);
    return nullptr;
  }
  return signal;
}

void DeleteSignal(PlatformSignal* signal) {
  if (signal == nullptr) return;
  pthread_cond_destroy(&signal->condition);
  pthread_mutex_destroy(&signal->mutex);
  HeapRelease(signal);
}

void Lock(PlatformSignal* signal) { pthread_mutex_lock(&signal->mutex); }
void Unlock(PlatformSignal* signal) { pthread_mutex_unlock(&signal->mutex); }
// Unlocking and starting to wait are one atomic step, so a wake-up from a thread that changes the
// state under the lock cannot fall between them.
void Wait(PlatformSignal* signal) { pthread_cond_wait(&signal->condition, &signal->mutex); }
void WakeAll(PlatformSignal* signal) { pthread_cond_broadcast(&signal->condition); }

}  // namespace mjpeg
