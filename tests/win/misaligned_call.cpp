// Calls with the stack aligned to 4 bytes only (32-bit x86).
#include "win/misaligned_call.h"

namespace mjpeg_test {

// Runs a function on a stack that is deliberately off a 16-byte boundary and returns its eax. Five
// argument words are always copied, and the saved stack pointer is put back afterwards.
__attribute__((noinline)) uint32_t CallWithStackMisaligned(const void* function,
                                                           const uint32_t (&arguments)[5],
                                                           uint32_t misalignment) {
  struct {
    const void* function;
    uint32_t arguments[5];
  } call = {function, {arguments[0], arguments[1], arguments[2], arguments[3], arguments[4]}};
  const void* frame = &call;
  uint32_t result;
  // The call block is addressed through edx because esp moves. Subtracting 32 keeps the offset:
  // misalignment 4 leaves esp at 12 modulo 16. The callee preserves esi.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl %%edi, %%esp\n\t"
      "subl $32, %%esp\n\t"
      "movl 4(%%edx), %%eax\n\t"
      "movl %%eax, 0(%%esp)\n\t"
      "movl 8(%%edx), %%eax\n\t"
      "movl %%eax, 4(%%esp)\n\t"
      "movl 12(%%edx), %%eax\n\t"
      "movl %%eax, 8(%%esp)\n\t"
      "movl 16(%%edx), %%eax\n\t"
      "movl %%eax, 12(%%esp)\n\t"
      "movl 20(%%edx), %%eax\n\t"
      "movl %%eax, 16(%%esp)\n\t"
      "call *(%%edx)\n\t"
      "movl %%esi, %%esp"
      : "=a"(result), "+d"(frame), "+D"(misalignment)
      : "m"(call)
      : "ecx", "esi", "memory", "cc");
  return result;
}

}  // namespace mjpeg_test
