// Processor feature detection: the reader of the identification data, its
// pure decoder, and the per-thread override of the test library.
#include "simd/cpu_features.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mjpeg {

namespace {

constexpr uint32_t kExtendedLeafBase = 0x80000000u;
constexpr uint32_t kLeaf1EdxMmx = 1u << 23;
constexpr uint32_t kLeaf1EdxSse = 1u << 25;
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kAmdExtendedEdxMmxExt = 1u << 22;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint64_t kXcr0SseAndAvxState = (1u << 1) | (1u << 2);
constexpr char kAmdVendor[12] = {'A', 'u', 't', 'h', 'e', 'n',
                                 't', 'i', 'c', 'A', 'M', 'D'};

// The identification instruction exists when the ID bit of the flags
// register can be changed; every 64-bit x86 processor has it.
bool HasIdentificationInstruction() {
#if defined(__x86_64__)
  return true;
#elif defined(__i386__)
  constexpr uint32_t kIdFlag = 1u << 21;
  uint32_t original;
  uint32_t toggled;
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "popfl\n\t"
      : "=&r"(original), "=&r"(toggled)
      : "i"(kIdFlag)
      : "cc");
  return ((original ^ toggled) & kIdFlag) != 0;
#else
  return false;
#endif
}

#if defined(__i386__) || defined(__x86_64__)
// XCR0, which the operating system sets to the register state it saves. The
// instruction is written out, so that no file needs the XSAVE flags.
uint64_t ReadXcr0() {
  uint32_t low, high;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));  // xgetbv
  return (static_cast<uint64_t>(high) << 32) | low;
}
#endif

// AVX2 instructions and the operating system's saving of their registers.
bool Avx2Usable(const CpuidSnapshot& cpu) {
  if (cpu.maxLeaf < 7) return false;
  const uint32_t avx = kLeaf1EcxOsxsave | kLeaf1EcxAvx;
  return (cpu.leaf1Ecx & avx) == avx &&
         (cpu.xcr0 & kXcr0SseAndAvxState) == kXcr0SseAndAvxState &&
         (cpu.leaf7Ebx & kLeaf7EbxAvx2) != 0;
}

#ifdef MJPEG_TEST_HOOKS
struct CpuFeaturesOverride {
  bool active = false;
  CpuFeatures features = 0;
};
thread_local CpuFeaturesOverride cpuOverride;
#endif

}  // namespace

CpuidSnapshot ReadCpuid() {
  CpuidSnapshot cpu{};
  if (!HasIdentificationInstruction()) return cpu;
  cpu.hasCpuid = true;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  cpu.maxLeaf = eax;
  std::memcpy(cpu.vendor, &ebx, 4);
  std::memcpy(cpu.vendor + 4, &edx, 4);
  std::memcpy(cpu.vendor + 8, &ecx, 4);
  if (cpu.maxLeaf == 0) return cpu;

  __cpuid(1, eax, ebx, ecx, edx);
  cpu.leaf1Edx = edx;
  cpu.leaf1Ecx = ecx;
  if (cpu.leaf1Ecx & kLeaf1EcxOsxsave) cpu.xcr0 = ReadXcr0();
  if (cpu.maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    cpu.leaf7Ebx = ebx;
  }
  __cpuid(kExtendedLeafBase, eax, ebx, ecx, edx);
  cpu.maxExtendedLeaf = eax;
  if (cpu.maxExtendedLeaf <= kExtendedLeafBase) return cpu;
  __cpuid(kExtendedLeafBase + 1, eax, ebx, ecx, edx);
  cpu.extended1Edx = edx;
#endif
  return cpu;
}

CpuFeatures DecodeCpuFeatures(const CpuidSnapshot& cpu) {
  if (!cpu.hasCpuid || cpu.maxLeaf == 0) return 0;
  CpuFeatures features = 0;
  if (cpu.leaf1Edx & kLeaf1EdxMmx) features |= CpuMmx;
  if (cpu.leaf1Edx & kLeaf1EdxSse) features |= CpuMmxExt;
  if (cpu.leaf1Edx & kLeaf1EdxSse2) features |= CpuSse2;
  if (Avx2Usable(cpu)) features |= CpuAvx2;
  if (cpu.maxExtendedLeaf <= kExtendedLeafBase) return features;
  if (std::memcmp(cpu.vendor, kAmdVendor, sizeof(kAmdVendor)) == 0 &&
      (cpu.extended1Edx & kAmdExtendedEdxMmxExt))
    features |= CpuMmxExt;
  return features;
}

CpuFeatures DetectCpuFeatures() {
#ifdef MJPEG_TEST_HOOKS
  if (cpuOverride.active) return cpuOverride.features;
#endif
  // Read once per process (the identification instruction is slow under a
  // hypervisor, and every frame asks): its answers do not change while the
  // program runs, so threads that race on the first call store one value.
  constexpr uint32_t kDetected = 0x80000000u;
  static std::atomic<uint32_t> detected{0};
  uint32_t value = detected.load(std::memory_order_relaxed);
  if (value == 0) {
    value = DecodeCpuFeatures(ReadCpuid()) | kDetected;
    detected.store(value, std::memory_order_relaxed);
  }
  return value & ~kDetected;
}

#ifdef MJPEG_TEST_HOOKS
ScopedCpuFeaturesOverride::ScopedCpuFeaturesOverride(CpuFeatures features)
    : previousActive_(cpuOverride.active), previous_(cpuOverride.features) {
  cpuOverride.active = true;
  cpuOverride.features = features;
}

ScopedCpuFeaturesOverride::~ScopedCpuFeaturesOverride() {
  cpuOverride.active = previousActive_;
  cpuOverride.features = previous_;
}

#endif

}  // namespace mjpeg
