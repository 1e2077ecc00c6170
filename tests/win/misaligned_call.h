// Calls into a DLL with the stack aligned to 4 bytes only, as 32-bit Windows
// hosts may call.
#pragma once

#include <cstdint>

namespace mjpeg_test {

// Calls a C function of up to five 32-bit arguments with the stack pointer
// `misalignment` bytes off a 16-byte boundary at the call, as in a host whose
// compiler keeps only the 4-byte alignment that 32-bit Windows guarantees.
// The function's 32-bit result (eax).
uint32_t CallWithStackMisaligned(const void* function, const uint32_t (&arguments)[5],
                                 uint32_t misalignment);

// A pointer or a 32-bit value as one argument word.
template <typename T>
uint32_t Word(T value) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
}

}  // namespace mjpeg_test
