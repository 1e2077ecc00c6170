// Digests of natural frames, one line per frame, for every processor class
// this processor runs (forced through the static library's test seam),
// layout, size and quality: the speed work keeps every line as it was.
//   mjpeg_natural_digests > digests.txt
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mjpeg.h"
#include "simd/cpu_features.h"
#include "support/natural_clip.h"

namespace {

constexpr mjpeg::CpuFeatures Classes[] = {
    0, mjpeg::CpuMmx, mjpeg::CpuMmx | mjpeg::CpuMmxExt,
    mjpeg::CpuMmx | mjpeg::CpuMmxExt | mjpeg::CpuSse2};
constexpr int FramesPerClip = 2;

uint64_t Fnv1a(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace

int main() {
  using namespace mjpeg_bench;
  const mjpeg::CpuFeatures present = mjpeg::DecodeCpuFeatures(mjpeg::ReadCpuid());
  for (const FrameSize& size : FrameSizes) {
    for (const LayoutInfo& layout : Layouts) {
      const Clip& clip = NaturalClip(layout.format, size.width, size.height);
      std::vector<uint8_t> output(2 * size_t(size.width) * size.height);
      for (const mjpeg::CpuFeatures features : Classes) {
        if ((present & features) != features) continue;
        // The SSE2 class runs its AVX2 kernels where this processor has them,
        // as the library does; the line names the class alone.
        const mjpeg::CpuFeatures avx2 = (features & mjpeg::CpuSse2) ? present & mjpeg::CpuAvx2 : 0;
        const mjpeg::ScopedCpuFeaturesOverride forced(features | avx2);
        for (const int32_t quality : Qualities) {
          const EncoderParams params{size.width, size.height,
                                     LayoutStride(layout.format, size.width), quality};
          EncoderSession* session = nullptr;
          if (MJPEG_CreateEncoderSession(layout.format, &params, nullptr, &session) != ResultOk)
            return 1;
          for (int i = 0; i < FramesPerClip; ++i) {
            const uint32_t inputLength = uint32_t(clip.frames[i].size());
            uint32_t outputLength = 0;
            const int32_t result = MJPEG_Encode(session, clip.frames[i].data(), &inputLength,
                                                output.data(), &outputLength);
            std::printf("features=0x%02x layout=%s size=%s quality=%d frame=%d result=%d "
                        "length=%u fnv1a=%016llx\n",
                        unsigned(features), layout.name, size.name, int(quality), i, int(result),
                        unsigned(outputLength),
                        static_cast<unsigned long long>(Fnv1a(output.data(), outputLength)));
          }
          MJPEG_DeleteEncoderSession(&session);
        }
      }
    }
  }
  return 0;
}
