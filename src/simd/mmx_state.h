// The MMX state: kernels that use the MMX registers leave it in use, and
// their caller empties it before any floating-point code runs again.
#pragma once

namespace mjpeg {

// Resets the processor's MMX state after a run of kernels (no arguments).
using MmxStateRoutine = void (*)();

// Empties the MMX state so that floating-point code may run again.
void EmptyMmxState();

}  // namespace mjpeg
