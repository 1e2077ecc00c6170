// Threads and signals on Windows: CreateThread, a critical section and a
// condition variable (all in KERNEL32).
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
// windows.h declares the condition variable functions only for targets from Windows Vista (0x0600)
// on, so this has to come before the include.
#define _WIN32_WINNT 0x0600
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "io/platform_heap.h"
#include "io/platform_thread.h"

namespace mjpeg {

// StartThread stores handle only after CreateThread returns, when the routine may already be
// running, so RunThread reads just the other two fields.
struct PlatformThread {
  HANDLE handle;
  ThreadRoutine routine;
  void* argument;
};

struct PlatformSignal {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE condition;
};

namespace {

DWORD WINAPI RunThread(LPVOID record) {
  PlatformThread* const thread = static_cast<PlatformThread*>(record);
  thread->routine(thread->argument);
  return 0;
}

}  // namespace

ThreadStart StartThread(ThreadRoutine routine, void* argument, PlatformThread** started) {
  auto* thread = static_cast<PlatformThread*>(HeapAllocate(sizeof(PlatformThread)));
  if (thread == nullptr) return ThreadStart::OutOfMemory;
  thread->routine = routine;
  thread->argument = argument;
  thread->handle = CreateThread(nullptr, 0, RunThread, thread, 0, nullptr);
  // CreateThread reports failure with a null handle, not INVALID_HANDLE_VALUE.
  if (thread->handle == nullptr) {
    HeapRelease(thread);
    return ThreadStart::Refused;
  }
  *started = thread;
  return ThreadStart::Started;
}

void JoinThread(PlatformThread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  // Waiting does not close the handle; without this call each joined thread would leave its kernel
  // object open.
  CloseHandle(thread->handle);
  HeapRelease(thread);
}

PlatformSignal* CreateSignal() {
  auto* signal = static_cast<PlatformSignal*>(HeapAllocate(sizeof(PlatformSignal)));
  if (signal == nullptr) return nullptr;
  // Neither initialiser returns a status, so a refused allocation is the one case that gives null
  // here.
  InitializeCriticalSection(&signal->section);
  InitializeConditionVariable(&signal->condition);
  return signal;
}

void DeleteSignal(PlatformSignal* signal) {
  if (signal == nullptr) return;
  // Windows has no call to destroy a condition variable, so only the critical section is deleted.
  DeleteCriticalSection(&signal->section);
  HeapRelease(signal);
}

void Lock(PlatformSignal* signal) { EnterCriticalSection(&signal->section); }
void Unlock(PlatformSignal* signal) { LeaveCriticalSection(&signal->section); }
void Wait(PlatformSignal* signal) {
  // Leaves the section and goes to sleep atomically, then enters it again before returning;
  // INFINITE means there is no timeout.
  SleepConditionVariableCS(&signal->condition, &signal->section, INFINITE);
}
void WakeAll(PlatformSignal* signal) { WakeAllConditionVariable(&signal->condition); }

}  // namespace mjpeg
