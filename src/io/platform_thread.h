// Threads and one lock with a wake-up, the library's only use of the
// operating system's threads (pthreads on POSIX, CreateThread and condition
// variables on Windows).
#pragma once

namespace mjpeg {

struct PlatformThread;
struct PlatformSignal;

using ThreadRoutine = void (*)(void* argument);

// A thread that runs routine(argument), or null when it cannot be started
// (its record comes from the heap layer, so a refused request gives null).
PlatformThread* StartThread(ThreadRoutine routine, void* argument);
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
