// Threads and one lock with a wake-up, the library's only use of the
// operating system's threads (pthreads on POSIX, CreateThread and condition
// variables on Windows).
#pragma once

namespace mjpeg {

struct PlatformThread;
struct PlatformSignal;

using ThreadRoutine = void (*)(void* argument);

enum class ThreadStart { Started, OutOfMemory, Refused };

// Starts a thread that runs routine(argument) into *thread. Its record comes
// from the heap layer (OutOfMemory when refused); Refused: the system would
// not start the thread.
ThreadStart StartThread(ThreadRoutine routine, void* argument, PlatformThread** thread);
// Waits for the thread's routine to return, then releases its record.
void JoinThread(PlatformThread* thread);

// A lock with one condition to wait on, or null.
PlatformSignal* CreateSignal();
void DeleteSignal(PlatformSignal* signal);  // null is allowed
void Lock(PlatformSignal* signal);
void Unlock(PlatformSignal* signal);
// Called with the lock held: releases it until WakeAll, then takes it again
// (spurious returns happen: wait in a loop over the awaited state).
void Wait(PlatformSignal* signal);
void WakeAll(PlatformSignal* signal);

}  // namespace mjpeg
